// Runs the decoder and the rotation over every file of the fuzz corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>

#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

TEST(FuzzCorpus, EveryFileDecodesWithoutCrashing) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(JPEG_CODEC_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Image out;
        ZVJPEGDecodeOptions o = {1, 1};
        ZVJPEGDecoderHandle h = nullptr;
        ZVJPEGHeader hd = {};
        // This handle serves just to learn the frame size that sets huge. The result of the header
        // read is not checked, because a corpus file may be broken; hd starts zeroed for that
        // reason.
        ASSERT_EQ(ZVJPEGDecoderCreateUsingData(d.data(), unsigned(d.size()), o, true, nullptr, &h), 0);
        ZVJPEGDecoderReadHeader(h, nullptr, &hd);
        ZVJPEGDecoderRelease(h);
        // Frames too large for whole-image memory decode into one reused row.
        const bool huge = size_t(hd.width) * hd.height > (size_t(1) << 24);
        for (int cs : {0, 1, 2, 4, 5})
            for (bool lenient : {true, false}) {
                int32_t s = huge ? OurDecodeOneRow(d, cs, lenient) : OurDecode(d, cs, out, lenient);
                // Status 0 and negative statuses both pass, so a file may be refused; a positive
                // value fails.
                EXPECT_LE(s, 0) << entry.path();
                EXPECT_LE(OurDecodeOneRow(d, cs, lenient, nullptr, 8), 0) << entry.path();
            }
        for (int rotation = 0; rotation < 4; ++rotation) {
            MemorySource src{&d};
            ZVJPEGReader r = ReaderOver(src, false);
            VectorSink sink;
            ZVJPEGRotateOptions o;
            // The defaults must come first, since filling them in after the next line could
            // overwrite the chosen rotation.
            ZVJPEGRotateOptionsInitDefault(&o);
            o.rotation = rotation;
            EXPECT_LE(ZVJPEGRotateImage(r, sink.Writer(), o), 0) << entry.path();
        }
        ++files;
    }
    // Without this floor an empty corpus directory would run no loop body and still pass.
    EXPECT_GE(files, 5);
}
