// Decoders and encoders on several threads while another thread starts the
// library again: the shared tables and the SIMD choice must never be written
// under a running codec (ThreadSanitizer checks this in the tsan build).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jpeg_codec/JPEGDSP.h"
#include "jpeg_codec/tests/TestSupport.h"

using namespace zvtest;

namespace {

TEST(Threads, CodecsRunWhileTheLibraryIsStartedAgain) {
    InitOnce();
    Image img = MakePhoto(96, 64, 3, 21);
    TurboParams p;
    p.inSpace = JCS_RGB;
    p.h[0] = p.v[0] = 2;
    std::vector<uint8_t> jpg = TurboEncode(img, p);
    ASSERT_FALSE(jpg.empty());
    Image expected;
    ASSERT_EQ(OurDecode(jpg, 1, expected), 0);

    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Image out;
                if (OurDecode(jpg, 1, out) != 0 || out.pixels != expected.pixels) ++mismatches;
                Image src = MakePhoto(40, 24, 3, uint32_t(t));
                VectorSink sink;
                ZVJPEGEncodeOptions o = {8, 0, 0};
                ZVJPEGEncoderHandle h = nullptr;
                if (ZVJPEGEncoderCreate(sink.Writer(), o, &h) != 0) ++mismatches;
                ZVJPEGImageContent c = {{src.pixels.data(), src.pixels.data() + 1, src.pixels.data() + 2, nullptr},
                                        3,
                                        40 * 3,
                                        3};
                if (ZVJPEGEncoderWriteContent(h, 24u << 16 | 40u, 3, 1, c) != 0) ++mismatches;
                ZVJPEGEncoderRelease(h);
            }
        });
    std::thread starter([&] {
        while (!done.load()) ZVJPEGLibInit();
    });
    for (auto& w : workers) w.join();
    done = true;
    starter.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
