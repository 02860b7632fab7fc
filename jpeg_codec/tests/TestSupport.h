// Reference encoder/decoder (libjpeg-turbo) and helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_codec/ZVJPEG.h"

namespace zvtest {

// "At once" for a refused or stopped decode: 100 ms, or 2 s in sanitizer
// builds, which run several times slower and map shadow memory for every
// allocation (decoding a whole declared frame takes 20 s and more there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kAtOnceMs = 2000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double kAtOnceMs = 2000;
#else
constexpr double kAtOnceMs = 100;
#endif
#else
constexpr double kAtOnceMs = 100;
#endif

// The processor time this process has used, in milliseconds: what a test's
// "at once" is measured in, since the wall clock of a loaded machine also
// counts the time other programs had the processors.
double ProcessorMs();

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels; // interleaved
};

// Smooth gradients with edges and noise, like a photo.
Image MakePhoto(int width, int height, int channels, uint32_t seed = 1);

struct TurboParams {
    int quality = 90;
    int inSpace = 2; // J_COLOR_SPACE of the input
    int jpegSpace = 3; // J_COLOR_SPACE written (JCS_YCbCr)
    int h[4] = {1, 1, 1, 1};
    int v[4] = {1, 1, 1, 1};
    bool progressive = false;
    // Progressive scans: the library's script (its first DC scan
    // interleaved), every scan of one component, or luma's first DC scan
    // alone and the other DC scans interleaved (three components).
    enum class Script { Library,
                        EachAlone,
                        LumaAloneFirst };
    Script script = Script::Library;
    bool multiScan = false; // one sequential scan per component
    int restartInterval = 0;
    bool optimize = false;
    bool forceBaseline = true;
};

std::vector<uint8_t> TurboEncode(const Image& img, const TurboParams& p);

struct Coefficients {
    int width = 0, height = 0, components = 0;
    std::vector<int> h, v, widthInBlocks, heightInBlocks, quantTable;
    std::vector<std::vector<int16_t>> blocks; // per component, block rows of widthInBlocks, natural order
    std::vector<std::vector<uint16_t>> quant; // per component, natural order
    bool progressive = false;
};

// The transform byte of a stream's APP14 colour-transform segment, -1 when
// it has none; and the precision (Pq) of each DQT table in order.
int App14Transform(const std::vector<uint8_t>& data);
std::vector<int> QuantPrecisions(const std::vector<uint8_t>& data);
// The marker segments before the first SOS, as {marker, payload}.
std::vector<std::pair<int, std::vector<uint8_t>>> HeaderSegments(const std::vector<uint8_t>& data);

// Returns false when libjpeg-turbo refuses the data.
bool TurboCoefficients(const std::vector<uint8_t>& data, Coefficients& out);
bool TurboDecode(const std::vector<uint8_t>& data, int outSpace, Image& out);

// Our decoder: whole image into interleaved memory.
int32_t OurDecode(const std::vector<uint8_t>& data, int colorSpace, Image& out, bool lenient = true);
// Our whole-image read into memory whose rows all alias one row buffer, so
// that frames of any declared size need no image memory. scale 8 selects
// block-scale decoding.
int32_t OurDecodeOneRow(const std::vector<uint8_t>& data, int colorSpace, bool lenient,
                        ZVJPEGWarningHandler* handler = nullptr, int scale = 1);
// Our coefficient-only read; out holds the reference layout (h, v, blocks) on entry.
int32_t OurCoefficients(const std::vector<uint8_t>& data, Coefficients& out);

// Points `content` at `band`, sized for a band of `size` (width << 16 |
// rows) of four interleaved channels: what a tiled read's getTile gives.
void LendBand(std::vector<uint8_t>& band, uint32_t size, ZVJPEGImageContent* content);

struct DiffStats {
    int maxDiff = 0;
    double meanDiff = 0;
};
DiffStats Compare(const Image& a, const Image& b);

// Reads a byte vector through the codec's reader callbacks. With `withSkip`
// false the reader offers no skip callback, so the decoder reads what it skips.
struct MemorySource {
    const std::vector<uint8_t>* data;
    size_t position = 0;
};
ZVJPEGReader ReaderOver(MemorySource& source, bool withSkip = true);

struct VectorSink {
    std::vector<uint8_t> bytes;
    bool failWrites = false;
    int closeCount = 0;
    ZVJPEGWriter Writer();
};

void InitOnce();

} // namespace zvtest
