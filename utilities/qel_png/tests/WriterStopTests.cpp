// A save can be called off until its file is in place: each writer asks its
// stop before it starts, between pieces of its encoding and, last, once the
// data is on disk just before the rename. Called off at any of these asks,
// the save throws the early-termination condition, the old file keeps its
// bytes and nothing is left beside it; never called off, it writes what an
// unstopped save writes. The stop given once every byte is on disk is seen by
// the last ask alone, the one that covers the end of the encoding, the flush,
// the sync and the close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qel_core/Exceptions.h"
#include "utilities/qel_png/JPEG.h"
#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"
#include "utilities/qel_png/tests/TestFiles.h"

using namespace QEL;
using qelpng_test::ScratchFolder;

namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Writer {
    const char* name;
    int valueBytes;
    std::function<void(const std::string&, const PixelView&, const SaveStop&)> write;
};

const Writer kWriters[] = {
    {"PNG", 1,
     [](const std::string& file, const PixelView& v, const SaveStop& stop) {
         std::string why;
         if (!writePNG(file, v, &why, kFilePNGLevel, stop)) throw std::runtime_error(why);
     }},
    {"JPEG", 1,
     [](const std::string& file, const PixelView& v, const SaveStop& stop) {
         writeJPG(file, v, kFileJPEGQuality, stop);
     }},
    {"EXR", 4,
     [](const std::string& file, const PixelView& v, const SaveStop& stop) {
         saveEXRImage(file, v, HDR_FLOAT, stop);
     }},
};

// Whether a file beside `target` holds `whole`, byte for byte: the data of
// a save is then all on disk, and only its rename is still to come.
bool besideHolds(const std::string& folder, const std::string& target, const std::string& whole) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == std::filesystem::path(target).filename() || !entry.is_regular_file()) continue;
        if (entry.file_size() == whole.size() && bytesOf(entry.path().string()) == whole) return true;
    }
    return false;
}

// When a save is called off: from the nth ask of its stop on, or from the
// first ask that finds its data on disk, which must be the nth.
struct Moment {
    const char* name;
    int ask;
    bool onDisk;
};

} // namespace

TEST(WriterStop, CalledOffAtAnyAskWritesNothing) {
    // large enough for several pieces of encoding in every format
    const int width = 300, height = 200, channels = 4;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        std::vector<unsigned char> pixels(std::size_t(width) * height * channels * w.valueBytes);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
        if (w.valueBytes == 4) {
            auto* f = reinterpret_cast<float*>(pixels.data());
            for (std::size_t i = 0; i < pixels.size() / 4; ++i) f[i] = float(i % 97) / 97.0f;
        }
        PixelView v;
        v.pixels = pixels.data();
        v.width = width;
        v.height = height;
        v.channels = channels;
        v.valueBytes = w.valueBytes;
        v.rowBytes = std::size_t(width) * channels * w.valueBytes;
        ScratchFolder dir;
        const std::string target = dir.path(std::string("old.") + (w.valueBytes == 4 ? "exr" : "img"));

        // how many times an unstopped save asks, and what it writes
        int asks = 0;
        w.write(target, v, [&] {
            ++asks;
            return false;
        });
        const std::string whole = bytesOf(target);
        ASSERT_GT(whole.size(), 100u);
        ASSERT_GE(asks, 4) << "too few asks to stop the encoding part way";

        const Moment moments[] = {
            {"the first ask", 1, false},
            {"the second ask", 2, false},
            {"half way", asks / 2, false},
            {"the ask before the last", asks - 1, false},
            {"the last ask", asks, false},
            // a count follows the writer under test, the bytes on disk do not
            {"every byte on disk", asks, true},
        };
        for (const Moment& m : moments) {
            SCOPED_TRACE(std::string("called off from ") + m.name + ", ask " + std::to_string(m.ask) + " of " +
                         std::to_string(asks));
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "the old picture";
            int asked = 0, calledOffAt = 0;
            try {
                w.write(target, v, [&] {
                    ++asked;
                    const bool now = m.onDisk ? besideHolds(dir.folder(), target, whole) : asked >= m.ask;
                    if (!calledOffAt && now) calledOffAt = asked;
                    return calledOffAt != 0;
                });
                ADD_FAILURE() << "the save was not called off";
            } catch (const CPURuntimeException& e) {
                EXPECT_EQ(e.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
            }
            EXPECT_EQ(calledOffAt, m.ask);
            if (calledOffAt) {
                EXPECT_EQ(asked, calledOffAt) << "the save went on after it was called off";
            }
            const std::string kept = bytesOf(target);
            EXPECT_TRUE(kept == "the old picture") << "the old file was replaced by " << kept.size() << " bytes";
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.folder()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
        // a stop that never comes changes nothing
        w.write(target, v, [] { return false; });
        EXPECT_EQ(bytesOf(target), whole);
    }
}
