// A save can be called off until its file is in place: each writer asks its
// stop before it starts, between pieces of its encoding and, last, once the
// data is on disk just before the rename. Called off at any of these asks,
// the save throws the early-termination condition, the old file keeps its
// bytes and nothing is left beside it; never called off, it writes what an
// unstopped save writes.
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

        for (const int from : {1, 2, asks / 2, asks - 1, asks}) {
            SCOPED_TRACE("called off from ask " + std::to_string(from) + " of " + std::to_string(asks));
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "the old picture";
            int asked = 0;
            try {
                w.write(target, v, [&] { return ++asked >= from; });
                ADD_FAILURE() << "the save was not called off";
            } catch (const CPURuntimeException& e) {
                EXPECT_EQ(e.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
            }
            EXPECT_EQ(asked, from) << "the save went on after it was called off";
            EXPECT_EQ(bytesOf(target), "the old picture");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.folder()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
        // a stop that never comes changes nothing
        w.write(target, v, [] { return false; });
        EXPECT_EQ(bytesOf(target), whole);
    }
}
