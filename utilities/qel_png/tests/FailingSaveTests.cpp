// Saves that cannot complete: each is reported as a failure, and the file it
// would have replaced keeps every byte it had.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

// Noise compresses badly: tens of kilobytes in every format.
std::vector<unsigned char> noise(std::size_t n) {
    std::mt19937 random(7);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(random());
    return v;
}

enum class Kind { PNG,
                  JPEG,
                  EXRHalf,
                  EXRFloat };

// True when the save reported success.
bool save(Kind kind, const std::string& name, std::string& why) {
    const int w = 160, h = 160;
    static const std::vector<unsigned char> bytes = noise(std::size_t(w) * h * 16);
    QEL::PixelView v;
    v.pixels = bytes.data();
    v.width = w;
    v.height = h;
    v.channels = 4;
    try {
        switch (kind) {
        case Kind::PNG:
            v.rowBytes = std::size_t(w) * 4;
            return QEL::writePNG(name, v, &why);
        case Kind::JPEG:
            v.rowBytes = std::size_t(w) * 4;
            return QEL::writeJPG(name, v);
        case Kind::EXRHalf:
        case Kind::EXRFloat: {
            const bool f = kind == Kind::EXRFloat;
            v.valueBytes = f ? 4 : 2;
            v.rowBytes = std::size_t(w) * 4 * v.valueBytes;
            return QEL::saveEXRImage(name, v, f ? QEL::HDR_FLOAT : QEL::HDR_HALF);
        }
        }
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return false;
}

const char* extension(Kind k) {
    return k == Kind::PNG ? ".png" : k == Kind::JPEG ? ".jpg"
                                                     : ".exr";
}

const Kind kKinds[] = {Kind::PNG, Kind::JPEG, Kind::EXRHalf, Kind::EXRFloat};

} // namespace

TEST(FailingSave, UnwritableFolderIsReported) {
    ScratchFolder dir;
    writeBytes(dir.path("file"), {'x'});
    for (Kind k : kKinds) {
        for (const std::string& name :
             {dir.path("missing/out") + extension(k), dir.path("file/out") + extension(k)}) {
            std::string why;
            EXPECT_FALSE(save(k, name, why)) << name;
            EXPECT_NE(why.find("Cannot"), std::string::npos) << why;
        }
    }
}

// Every format says why the system refused the write, not only that it failed.
TEST(FailingSave, FullDiskIsReportedAndTheEarlierFileSurvives) {
    for (Kind k : kKinds) {
        FullDisk disk(16);
        const std::string name = disk.path(std::string("out") + extension(k));
        const std::vector<unsigned char> earlier(3000, 'e');
        writeBytes(name, earlier);
        ASSERT_EQ(readBytes(name), earlier) << "the small earlier file must fit";
        std::string why;
        EXPECT_FALSE(save(k, name, why)) << extension(k);
        // A full tmpfs where we may mount one, else a file size limit.
        const std::string reason = std::strerror(disk.mounted() ? ENOSPC : EFBIG);
        EXPECT_NE(why.find(reason), std::string::npos) << extension(k) << ": " << why;
        EXPECT_NE(why.find(name), std::string::npos) << extension(k) << ": " << why;
        EXPECT_EQ(readBytes(name), earlier) << extension(k) << ": " << why;
        EXPECT_EQ(filesIn(std::filesystem::path(name).parent_path().string()).size(), 1u) << "temporary file left";
    }
}

TEST(FailingSave, SuccessReplacesTheEarlierFileWhole) {
    ScratchFolder dir;
    for (Kind k : kKinds) {
        const std::string name = dir.path(std::string("out") + extension(k));
        writeBytes(name, std::vector<unsigned char>(1 << 20, 'e')); // longer than the new file
        std::string why;
        ASSERT_TRUE(save(k, name, why)) << why;
        const std::vector<unsigned char> now = readBytes(name);
        EXPECT_LT(now.size(), std::size_t(1) << 20);
        EXPECT_NE(now[0], 'e');
    }
    EXPECT_EQ(filesIn(dir.folder()).size(), 4u - 1u); // the two EXR saves share a name
}
