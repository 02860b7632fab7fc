// Small valid EXR files damaged one byte or one bit at a time, every byte of
// their offset tables and chunks: every damaged file is refused, or loads
// the same bytes whatever the memory the decoders were given held before.
// Each file is loaded three times, every block malloc and its kin hand out
// filled first with 0x00, then 0xff, then 0x5a (AllocationCounter.h): a
// byte of the image that no decoder wrote differs between them. DWA files
// in scan lines and tiles (OpenEXR's classic reader decodes them), and
// uncompressed and B44 files (its core library).
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "EXRFiles.h"
#include "EXRLayout.h"
#include "EXRShapes.h"
#include "TestFiles.h"
#include "utilities/qel_png/exr/EXR.h"

using namespace qelpng_test;

namespace {

// The damages of the byte at `at`: each of its bits flipped, the byte one
// more and one less, and the 32-bit number starting there 31 more.
constexpr int kDamages = 11;

// What fresh memory holds on each load: 0x0000 and 0xffff both read as DWA
// AC values that leave a block black, 0x5a5a as a live one.
constexpr int kFills[3] = {0x00, 0xff, 0x5a};

bool damage(std::vector<unsigned char>& b, std::size_t at, int kind) {
    const unsigned char before = b[at];
    if (kind < 8) {
        b[at] ^= static_cast<unsigned char>(1u << kind);
    } else if (kind == 8) {
        ++b[at];
    } else if (kind == 9) {
        --b[at];
    } else {
        if (at + 4 > b.size()) return false;
        std::uint32_t v = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                          std::uint32_t(b[at + 3]) << 24;
        v += 31;
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
        return true;
    }
    return b[at] != before;
}

// The image's bytes, or nothing when the file is refused; fresh memory
// filled with `fill` while it loads.
std::optional<std::vector<unsigned char>> load(const std::string& path, int fill) {
    std::optional<std::vector<unsigned char>> out;
    fillNewAllocations(fill);
    try {
        QEL::HDRImageData data;
        QEL::loadEXRImage(path, data);
        const auto* p = reinterpret_cast<const unsigned char*>(data.pixelData());
        const std::size_t n = std::size_t(data.width_) * data.height_ * data.channels_ *
                              (data.pixelType_ == QEL::HDR_HALF ? 2 : 4);
        out.emplace(p, p + n);
    } catch (const std::exception&) {
    }
    fillNewAllocations(-1);
    return out;
}

// A DWAA image of R, G, B and Y, 16 x 16, whose AC values are many and
// varied (the test pattern is noise, which DWA stores raw): R, G and B
// decoded together, then Y.
std::vector<unsigned char> smoothDWA(const std::string& path) {
    const int w = 16, h = 16;
    const char* names[4] = {"R", "G", "B", "Y"};
    Imf::Header header(w, h);
    header.compression() = Imf::DWAA_COMPRESSION;
    std::vector<Imath::half> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[(std::size_t(y) * w + x) * 4 + std::size_t(c)] =
                    Imath::half(0.5f + 0.4f * std::sin(0.3f * float(x) + float(c)) * std::cos(0.2f * float(y)) +
                                0.004f * valueAt(x, y, c));
    Imf::FrameBuffer frame;
    for (int c = 0; c < 4; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::HALF));
        frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + c), 8, 8 * std::size_t(w)));
    }
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(h);
    }
    return readBytes(path);
}

struct Base {
    std::string what;
    std::vector<unsigned char> bytes;
};

constexpr std::size_t kBases = 9;

// Black DWA files as OpenEXR's writer stores them, and small files of the
// other compressions of the test pattern (DWA stores such small chunks
// raw).
std::vector<Base> bases(const ScratchFolder& dir) {
    std::vector<Base> out;
    auto black = [&](const char* what, Imf::Compression c, int width, int height, std::vector<EXRChannel> channels,
                     unsigned tileWidth = 0, unsigned tileHeight = 0) {
        EXRPartLayout p;
        p.width = width;
        p.height = height;
        p.compression = c;
        p.channels = std::move(channels);
        p.tileWidth = tileWidth;
        p.tileHeight = tileHeight;
        out.push_back({what, exrFile(p, writtenChunks(p))});
    };
    black("DWAA scan lines, RGBA half, two chunks", Imf::DWAA_COMPRESSION, 16, 40, rgbChannels(Imf::HALF, true));
    black("DWAB scan lines, RGB float, a depth kept whole", Imf::DWAB_COMPRESSION, 24, 9,
          {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"Z", Imf::FLOAT}});
    black("DWAA tiles, RGBA half", Imf::DWAA_COMPRESSION, 16, 8, rgbChannels(Imf::HALF, true), 8, 8);
    black("DWAB tiles, RGB float", Imf::DWAB_COMPRESSION, 32, 8, rgbChannels(Imf::FLOAT), 16, 8);
    const Shape shapes[] = {
        {"uncompressed scan lines", Imf::NO_COMPRESSION, Storage::ScanLines, 0, 0, 5, 3, rgb(Imf::HALF)},
        {"uncompressed tiles", Imf::NO_COMPRESSION, Storage::OneLevel, 0, 0, 9, 5, rgb(Imf::HALF), 8, 4},
        {"B44 scan lines", Imf::B44_COMPRESSION, Storage::ScanLines, 0, 0, 8, 8, rgb(Imf::HALF)},
        {"B44A tiles", Imf::B44A_COMPRESSION, Storage::OneLevel, 0, 0, 9, 6, rgb(Imf::HALF), 8, 4},
    };
    out.push_back({"DWAA scan lines, R, G, B and Y of smooth content", smoothDWA(dir.path("smooth.exr"))});
    for (const Shape& s : shapes) {
        writeShape(dir.path("base.exr"), s);
        out.push_back({s.what, readBytes(dir.path("base.exr"))});
    }
    return out;
}

} // namespace

// One half of a base a test, so that the damages run several at once: the
// sweep of all of them in one process took over ten minutes in a sanitizer
// build on a loaded machine.
class DamagedFiles : public testing::TestWithParam<std::size_t> {};

TEST_P(DamagedFiles, AreRefusedOrLoadTheSameBytesOnEveryLoad) {
    ScratchFolder dir;
    const std::string path = dir.path("damaged.exr");
    const std::vector<Base> all = bases(dir);
    ASSERT_EQ(all.size(), kBases);
    {
        const Base& b = all[GetParam() / 2];
        SCOPED_TRACE(b.what);
        const std::vector<unsigned char>& intact = b.bytes;
        writeBytes(path, intact);
        ASSERT_TRUE(load(path, 0x00)) << "the intact file is refused";
        int files = 0, loaded = 0;
        // From the offset table on: the headers' damages are refused or
        // read as other attributes.
        // The first or the second half of the bytes.
        const std::size_t first = EXRLayout(intact).tableEntry(0), middle = first + (intact.size() - first) / 2;
        const std::size_t from = GetParam() % 2 ? middle : first, to = GetParam() % 2 ? intact.size() : middle;
        for (std::size_t at = from; at < to; ++at)
            for (int kind = 0; kind < kDamages; ++kind) {
                std::vector<unsigned char> bytes = intact;
                if (!damage(bytes, at, kind)) continue;
                ++files;
                writeBytes(path, bytes);
                // Loaded under every fill or under none: memory read
                // unwritten may also decide whether a decoder refuses. (A
                // build that fills nothing loads once.)
                const int fills = allocationsFilled() ? 3 : 1;
                std::optional<std::vector<unsigned char>> images[3];
                bool any = false;
                for (int i = 0; i < fills; ++i) {
                    images[i] = load(path, kFills[i]);
                    any = any || images[i];
                }
                if (!any) continue;
                ++loaded;
                for (int i = 1; i < fills; ++i)
                    if (images[i] != images[0]) {
                        ADD_FAILURE() << "byte " << at << ", damage " << kind << ": "
                                      << (images[i] && images[0] ? "the image differs between fills"
                                                                 : "one fill loads, another is refused");
                        break;
                    }
            }
        std::printf("  %-56s %6d damaged files, %5d loaded\n", b.what.c_str(), files, loaded);
    }
}

INSTANTIATE_TEST_SUITE_P(EachBase, DamagedFiles, testing::Range(std::size_t(0), 2 * kBases));
