// Every file of the PNG suite against libpng's own simplified decoder, and
// every deliberately broken one refused with a reason.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "TestFiles.h"
#include "utilities/qel_png/PNG.h"

using namespace qelpng_test;

namespace {

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The file without its colour-space chunks: the file layer does not apply
// gamma, so the reference must not either (the simplified decoder assumes
// sRGB when a file says nothing).
std::vector<unsigned char> withoutColourSpace(const std::vector<unsigned char>& file) {
    std::vector<unsigned char> out(file.begin(), file.begin() + 8);
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::size_t end = std::min(file.size(), at + 12 + length);
        if (type != "gAMA" && type != "sRGB" && type != "iCCP" && type != "cHRM")
            out.insert(out.end(), file.begin() + long(at), file.begin() + long(end));
        at = end;
    }
    return out;
}

struct Reference {
    bool ok = false;
    std::vector<unsigned char> pixels; // 8-bit, or 16-bit linear (premultiplied when with alpha)
    int width = 0, height = 0;
    bool sixteenBit = false;
};

// 8-bit files are decoded to 8 bits. 16-bit files are decoded to 16-bit
// linear values (no gamma chunk left, so the values are the file's): the
// simplified decoder's 16-to-8-bit path gives wrong values for interlaced files.
Reference referenceDecode(const std::string& path, int channels) {
    Reference r;
    const std::vector<unsigned char> bytes = withoutColourSpace(readBytes(path));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return r;
    r.sixteenBit = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    if (r.sixteenBit)
        image.format = channels == 4 ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_LINEAR_RGB;
    else
        image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    r.pixels.resize(PNG_IMAGE_SIZE(image));
    r.ok = png_image_finish_read(&image, nullptr, r.pixels.data(), 0, nullptr) != 0;
    r.width = int(image.width);
    r.height = int(image.height);
    png_image_free(&image);
    return r;
}

// The largest difference between our 8-bit pixels and the reference, less
// the tolerance each pixel allows (so <= 0 everywhere means a match).
// 16-bit channels are cut to their high byte; where the reference is
// premultiplied, un-premultiplying it costs up to 256 / alpha 8-bit steps.
int worstExcess(const QEL::ImageFileData& data, const Reference& ref, std::size_t& where) {
    const int c = data.channels;
    const std::size_t n = std::size_t(data.width) * data.height;
    int worst = -1000;
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < c; ++k) {
            int expected = 0, tolerance = 0;
            if (!ref.sixteenBit) {
                expected = ref.pixels[i * c + k];
            } else {
                const auto* p = reinterpret_cast<const std::uint16_t*>(ref.pixels.data()) + i * c;
                const unsigned alpha = c == 4 ? p[3] : 65535u;
                if (k == 3 || c == 3) {
                    expected = p[k] >> 8;
                } else if (alpha == 0) {
                    continue; // no colour is left to compare
                } else {
                    expected = int(std::min<unsigned>(65535u, (p[k] * 65535u + alpha / 2) / alpha)) >> 8;
                    tolerance = 1 + int(65536u / alpha);
                }
            }
            const int excess = std::abs(int(data.pixels[i * c + k]) - expected) - tolerance;
            if (excess > worst) {
                worst = excess;
                where = i * c + k;
            }
        }
    }
    return worst;
}

class PNGSuite : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> suiteFiles(bool broken) {
    std::vector<std::string> out;
    for (const std::string& f : filesIn(testData("pngsuite"), ".png")) {
        if ((baseName(f)[0] == 'x') == broken) out.push_back(f);
    }
    return out;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = baseName(info.param);
    return n.substr(0, n.size() - 4);
}

} // namespace

TEST(PNGSuiteFiles, AreAllThere) {
    EXPECT_GE(suiteFiles(false).size(), 150u);
    EXPECT_GE(suiteFiles(true).size(), 14u);
}

class PNGSuiteGood : public PNGSuite {};

TEST_P(PNGSuiteGood, MatchesLibpngsSimplifiedDecode) {
    const std::string path = GetParam();
    for (bool four : {false, true}) {
        QEL::ImageFileData data;
        std::string error;
        const bool loaded = four ? QEL::loadPNG4Channel(path.c_str(), &data, &error)
                                 : QEL::loadPNG(path.c_str(), &data, &error);
        ASSERT_TRUE(loaded) << error;
        ASSERT_TRUE(data.channels == 3 || data.channels == 4);
        if (four) {
            EXPECT_EQ(data.channels, 4);
        }
        const Reference ref = referenceDecode(path, data.channels);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(data.width, ref.width);
        ASSERT_EQ(data.height, ref.height);
        std::size_t where = 0;
        EXPECT_LE(worstExcess(data, ref, where), 0) << "at byte " << where << " (" << data.channels << " channels)";
    }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, PNGSuiteGood, ::testing::ValuesIn(suiteFiles(false)), testName);

class PNGSuiteBroken : public PNGSuite {};

TEST_P(PNGSuiteBroken, IsRefusedWithAReason) {
    const std::string path = GetParam();
    QEL::ImageFileData data;
    std::string error;
    EXPECT_FALSE(QEL::loadPNG(path.c_str(), &data, &error));
    EXPECT_EQ(data.pixelData(), nullptr);
    EXPECT_NE(error.find(baseName(path)), std::string::npos) << error;
    EXPECT_GT(error.size(), baseName(path).size() + 20) << error;
}

INSTANTIATE_TEST_SUITE_P(PngSuite, PNGSuiteBroken, ::testing::ValuesIn(suiteFiles(true)), testName);
