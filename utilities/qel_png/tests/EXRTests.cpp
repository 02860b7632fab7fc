/*
 * Checks the EXR loader and saver against image files from the test data, small files written here
 * with OpenEXR, and the saver's own output. Files made with writeWindowed encode position and
 * channel in each value, so a misplaced pixel shows up as a wrong number. Expected failures go
 * through message, which turns an exception into text that can be compared. Files the tests write
 * go into a ScratchFolder declared in each test that needs one.
 */
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <cmath>
#include <cstring>

#include "TestFiles.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Half.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const QEL::LogicalException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "<none>";
}

// Writes an EXR file whose data window starts at (x0, y0), with the named
// channels of the given types; channel c of pixel (x, y) is x + 100 y + 1000 c.
void writeWindowed(const std::string& name, int x0, int y0, int w, int h,
                   const std::vector<std::pair<const char*, Imf::PixelType>>& channels) {
    // The display window is made larger than the data window so that the two cannot be confused.
    // For x0 = 10, y0 = 20, w = 5, h = 3 it spans 20 x 28 pixels, while the data covers columns 10
    // to 14 and rows 20 to 22.
    Imf::Header header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(x0 + w + 4, y0 + h + 4)),
                       Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1)));
    for (auto& c : channels) header.channels().insert(c.first, Imf::Channel(c.second));
    // Both a float and a half copy are filled for each channel, and the slice below picks the one
    // that matches the channel's type. The buffers must outlive writePixels, as the frame buffer
    // only points into them.
    std::vector<std::vector<float>> planes(channels.size(), std::vector<float>(std::size_t(w) * h));
    std::vector<std::vector<QEL::half>> halves(channels.size(), std::vector<QEL::half>(std::size_t(w) * h));
    Imf::FrameBuffer fb;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // x and y count from the data window's corner. The second channel at file position
                // (12, 21) of a window starting at (10, 20) holds 2 + 100 + 1000 = 1102.
                planes[c][std::size_t(y) * w + x] = float(x + 100 * y + 1000 * int(c));
                halves[c][std::size_t(y) * w + x] = QEL::half(planes[c][std::size_t(y) * w + x]);
            }
        const bool half = channels[c].second == Imf::HALF;
        // Slice::Make takes the address of the window's first pixel and works out the shifted
        // origin itself.
        fb.insert(channels[c].first,
                  half ? Imf::Slice::Make(Imf::HALF, halves[c].data(), header.dataWindow(), 2, 2 * std::size_t(w))
                       : Imf::Slice::Make(Imf::FLOAT, planes[c].data(), header.dataWindow(), 4, 4 * std::size_t(w)));
    }
    Imf::OutputFile out(name.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(h);
}

} // namespace

TEST(EXR, EveryTestImageWithRGBLoads) {
    int loaded = 0;
    for (const std::string& f : filesIn(testData("openexr"), ".exr")) {
        QEL::HDRImageData data;
        Imf::InputFile probe(f.c_str());
        // OpenEXR's own reader decides which outcome to expect, so a file without R has to be
        // refused with this exact message rather than skipped.
        if (!probe.header().channels().findChannel("R")) { // luminance files
            EXPECT_EQ(message([&] { QEL::loadEXRImage(f, data); }),
                      "Unsupported HDR pixel format: red channel not found.");
            continue;
        }
        ASSERT_NO_THROW(QEL::loadEXRImage(f, data)) << f;
        EXPECT_GT(data.width_, 0) << f;
        EXPECT_TRUE(data.channels_ == 3 || data.channels_ == 4) << f;
        ++loaded;
    }
    // Without a lower bound the test would pass on an empty or missing folder, where the loop body
    // does not run.
    EXPECT_GE(loaded, 12);
}

TEST(EXR, NaNAndInfinitySurvive) {
    QEL::HDRImageData data;
    QEL::loadEXRImageConvertFloat(testData("openexr/TestImages_BrightRingsNanInf.exr"), data);
    // The type must be settled before the buffer is viewed as floats, so this stops the test on a
    // mismatch.
    ASSERT_EQ(data.pixelType_, QEL::HDR_FLOAT);
    const float* p = reinterpret_cast<const float*>(data.pixelData());
    std::size_t nan = 0, inf = 0;
    for (std::size_t i = 0; i < std::size_t(data.width_) * data.height_ * data.channels_; ++i) {
        // Each test adds 0 or 1. All channels are counted, alpha included if there is one.
        nan += std::isnan(p[i]);
        inf += std::isinf(p[i]);
    }
    EXPECT_GT(nan, 0u);
    EXPECT_GT(inf, 0u);
}

TEST(EXR, DataWindowLandsAtTheStartOfTheBuffer) {
    ScratchFolder dir;
    const std::string name = dir.path("window.exr");
    writeWindowed(name, 10, 20, 5, 3, {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}});
    QEL::HDRImageData data;
    QEL::loadEXRImage(name, data);
    // The size is that of the data window, 5 x 3, not of the display window. These checks stop the
    // test before the loops below could index a buffer of another size.
    ASSERT_EQ(data.width_, 5);
    ASSERT_EQ(data.height_, 3);
    ASSERT_EQ(data.channels_, 3);
    const float* p = reinterpret_cast<const float*>(data.pixelData());
    // Rows are packed without padding and channels interleaved: x = 4, y = 2, c = 1 is at index (2
    // * 5 + 4) * 3 + 1 = 43 and holds 1204.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p[(y * 5 + x) * 3 + c], float(x + 100 * y + 1000 * c));
    // The suite's display-window files: the same rule.
    QEL::HDRImageData suite;
    QEL::loadEXRImage(testData("openexr/DisplayWindow_t09.exr"), suite);
    EXPECT_GT(suite.width_, 0);
}

TEST(EXR, ChannelRulesAndMessages) {
    ScratchFolder dir;
    const std::string mixed = dir.path("mixed.exr"), noBlue = dir.path("rg.exr"), rgba = dir.path("rgba.exr");
    // One file per rule: colour channels of different types are refused, a missing blue channel is
    // refused, and an alpha whose type differs from the colours is accepted and converted.
    writeWindowed(mixed, 0, 0, 2, 2, {{"R", Imf::HALF}, {"G", Imf::FLOAT}, {"B", Imf::HALF}});
    writeWindowed(noBlue, 0, 0, 2, 2, {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}});
    writeWindowed(rgba, 0, 0, 2, 2, {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::FLOAT}});
    QEL::HDRImageData data;
    EXPECT_EQ(message([&] { QEL::loadEXRImage(mixed, data); }),
              "Heterogenous pixel types in EXR image.  Unsupported format.");
    EXPECT_EQ(message([&] { QEL::loadEXRImage(noBlue, data); }), "Enforce channelPtr != NULL");
    QEL::loadEXRImage(rgba, data);
    EXPECT_EQ(data.channels_, 4);
    EXPECT_EQ(data.pixelType_, QEL::HDR_HALF);
    // Index 3 is alpha of the first pixel, written as 0 + 0 + 1000 * 3. Halves between 2048 and
    // 4096 are 2 apart, so 3000 survives the conversion from float exactly.
    EXPECT_EQ(float(reinterpret_cast<const QEL::half*>(data.pixelData())[3]), 3000.0f); // alpha read as half
    writeBytes(dir.path("fake.exr"), {'n', 'o', 't', ' ', 'e', 'x', 'r'});
    EXPECT_EQ(message([&] { QEL::loadEXRImage(dir.path("fake.exr"), data); }), "verifyExrFile( sFileName.c_str() )");
    const std::string missing = message([&] { QEL::loadEXRImage(dir.path("none.exr"), data); });
    // Only part of the text is compared, so the rest of the message, including a prefix added by
    // message, may vary.
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
}

TEST(EXR, RoundTripsHalfAndFloat) {
    ScratchFolder dir;
    for (QEL::HDRPixelType type : {QEL::HDR_HALF, QEL::HDR_FLOAT})
        for (int channels : {3, 4}) {
            const int w = 9, h = 4, n = w * h * channels;
            const int bytes = type == QEL::HDR_FLOAT ? 4 : 2;
            auto* p = new unsigned char[std::size_t(n) * bytes];
            for (int i = 0; i < n; ++i) {
                // Infinity and NaN sit at indices 3 and 5, which are red and blue of the second
                // pixel with three channels, but alpha of the first and green of the second with
                // four. The other values are multiples of 0.25 up to 32.75, which half holds
                // exactly.
                const float v = i == 3 ? INFINITY : i == 5 ? NAN
                                                           : float(i) * 0.25f - 3.0f;
                if (type == QEL::HDR_FLOAT)
                    reinterpret_cast<float*>(p)[i] = v;
                else
                    reinterpret_cast<QEL::half*>(p)[i] = QEL::half(v);
            }
            const QEL::HDRImageData in(p, w, h, channels, type);
            const std::string name = dir.path("rt.EXR"); // any case
            ASSERT_TRUE(QEL::saveEXRImage(name, in));
            QEL::HDRImageData out;
            QEL::loadEXRImage(name, out);
            EXPECT_EQ(out.pixelType_, type);
            EXPECT_EQ(out.channels_, channels);
            ASSERT_EQ(out.width_ * out.height_, w * h);
            // Compares bytes because NaN is unequal to itself; this also requires the NaN's bit
            // pattern to be kept.
            EXPECT_EQ(0, std::memcmp(in.pixelData(), out.pixelData(), std::size_t(n) * bytes));
        }
}

TEST(EXR, SaveRefusesBeforeWriting) {
    ScratchFolder dir;
    // 2 x 2 pixels of three 4-byte floats. The contents are left unset, as both saves are expected
    // to be refused before pixels matter.
    auto* p = new unsigned char[4 * 3 * 4];
    const QEL::HDRImageData in(p, 2, 2, 3, QEL::HDR_FLOAT);
    EXPECT_EQ(message([&] { QEL::saveEXRImage(dir.path("x.png"), in); }),
              "HDR image must be saved with a .exr extension");
    // The name used with this image has the right extension, so the two channels are the only
    // reason left to refuse it.
    const QEL::HDRImageData two(new unsigned char[16], 2, 1, 2, QEL::HDR_FLOAT);
    EXPECT_EQ(message([&] { QEL::saveEXRImage(dir.path("x.exr"), two); }), "saveHDRImage: Unsupported channel count.");
    // A refused save must not leave an empty or temporary file behind either.
    EXPECT_TRUE(filesIn(dir.folder()).empty());
}
