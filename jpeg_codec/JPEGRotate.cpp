/*
 * Rotates a JPEG by quarter turns without leaving the DCT domain: the decoder hands over quantised
 * coefficient blocks, and the encoder writes them out again in new places. RotateContentHandler
 * works out the result's geometry at the frame header, then reorders each block's coefficients and
 * stores it at the index its RotateHelper gives. Tables, sampling factors, block order and
 * coefficients must all follow the same rotation, so each subclass overrides the parts its turn
 * changes. Refusals collect in status_, which Rotate checks after the header and again after the
 * content, before any output is written.
 */
#include "jpeg_codec/JPEGRotate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

// The source's top left block lands at the top right of the result, so the walk starts there.
void ClockwiseRotateHelper::Init() {
    mcuRow_ = 0;
    mcuCol_ = across_ - 1;
    blockRow_ = 0;
    blockCol_ = h_ - 1;
}
// A step right in the source is a step down in the result, and a step down is a step left. For a
// source 3 MCUs wide and 2 high with one block per MCU, the result is 2 wide and 3 high and the
// indices run 1, 3, 5, 0, 2, 4.
size_t ClockwiseRotateHelper::Next() {
    size_t i = Index();
    if (++blockRow_ > v_ - 1) {
        blockRow_ = 0;
        if (--blockCol_ < 0) {
            blockCol_ = h_ - 1;
            if (++mcuRow_ == rows_) {
                mcuRow_ = 0;
                --mcuCol_;
            }
        }
    }
    return i;
}

void AntiClockwiseRotateHelper::Init() {
    mcuRow_ = rows_ - 1;
    mcuCol_ = 0;
    blockRow_ = v_ - 1;
    blockCol_ = 0;
}
// A step right in the source is a step up in the result, and a step down is a step right. The same
// 3 by 2 source gives 4, 2, 0, 5, 3, 1.
size_t AntiClockwiseRotateHelper::Next() {
    size_t i = Index();
    if (--blockRow_ < 0) {
        blockRow_ = v_ - 1;
        if (++blockCol_ == h_) {
            blockCol_ = 0;
            if (--mcuRow_ < 0) {
                mcuRow_ = rows_ - 1;
                ++mcuCol_;
            }
        }
    }
    return i;
}

void FlipRotateHelper::Init() {
    mcuRow_ = rows_ - 1;
    mcuCol_ = across_ - 1;
    blockRow_ = v_ - 1;
    blockCol_ = h_ - 1;
}
// Every counter runs backwards, innermost first, so the index simply falls by one per call from
// the last block to 0.
size_t FlipRotateHelper::Next() {
    size_t i = Index();
    if (--blockCol_ < 0) {
        blockCol_ = h_ - 1;
        if (--blockRow_ < 0) {
            blockRow_ = v_ - 1;
            if (--mcuCol_ < 0) {
                mcuCol_ = across_ - 1;
                --mcuRow_;
            }
        }
    }
    return i;
}

RotateContentHandler::RotateContentHandler() = default;
RotateContentHandler::~RotateContentHandler() = default;

void RotateContentHandler::CopyTable(const uint16_t* s, uint16_t* d) {
    std::memcpy(d, s, 128);
}
// A quarter turn swaps horizontal and vertical frequencies, so each quantiser must move with its
// coefficient: the step at row 0, column 1 goes to row 1, column 0. Without this, blocks would be
// dequantised with the wrong steps.
void ClockwiseRotateContentHandler::CopyTable(const uint16_t* s, uint16_t* d) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) d[r * 8 + c] = s[c * 8 + r];
}
void AntiClockwiseRotateContentHandler::CopyTable(const uint16_t* s, uint16_t* d) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) d[r * 8 + c] = s[c * 8 + r];
}

// The source is in natural row order and the result in zigzag order; kZigZagOrder maps a natural
// index to its zigzag position.
void RotateContentHandler::TransformBlock(const int16_t* s, int16_t* zz) {
    for (int k = 0; k < 64; ++k) zz[kZigZagOrder[k]] = s[k];
}
// A clockwise turn is a transpose followed by a left-right mirror, and mirroring negates the odd
// horizontal frequencies. Source entry 8 (row 1, column 0) therefore lands at row 0, column 1 with
// its sign changed, while entry 1 lands at row 1, column 0 unchanged.
void ClockwiseRotateContentHandler::TransformBlock(const int16_t* s, int16_t* zz) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int x = s[u * 8 + v];
            zz[kZigZagOrder[v * 8 + u]] = int16_t((u & 1) ? -x : x);
        }
}
// Transpose followed by a top-bottom mirror, so here the odd vertical frequencies change sign
// instead.
void AntiClockwiseRotateContentHandler::TransformBlock(const int16_t* s, int16_t* zz) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int x = s[u * 8 + v];
            zz[kZigZagOrder[v * 8 + u]] = int16_t((v & 1) ? -x : x);
        }
}
// Mirrors in both directions without a transpose. Where u and v are both odd the two sign changes
// cancel, so only an odd sum negates.
void FlipRotateContentHandler::TransformBlock(const int16_t* s, int16_t* zz) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int x = s[v * 8 + u];
            zz[kZigZagOrder[v * 8 + u]] = int16_t(((u + v) & 1) ? -x : x);
        }
}

// Table numbers outside 0 to 3 are ignored. The count is the highest number seen plus one, so
// tables 0 and 2 alone give 3.
void RotateContentHandler::QuantizationTable(int, const uint16_t* values, int tq) {
    if (tq < 0 || tq > 3) return;
    CopyTable(values, setup_.quant[tq]);
    setup_.tableCount = std::max(setup_.tableCount, tq + 1);
}

bool RotateContentHandler::Geometry(int w, int h, int, int, const uint8_t* comps, int n) {
    resultWidth_ = uint16_t(w);
    resultHeight_ = uint16_t(h);
    // Each component takes four bytes in comps; bytes 1, 2 and 3 are the horizontal factor, the
    // vertical factor and the quantiser table number.
    for (int i = 0; i < n; ++i) setup_.comp[i] = {comps[4 * i + 1], comps[4 * i + 2], comps[4 * i + 3]};
    return true;
}
bool FlipRotateContentHandler::Geometry(int w, int h, int hmax, int vmax, const uint8_t* comps, int n) {
    // Padding of partial MCUs is only allowed at the right and bottom edges. A half turn would
    // move it to the left and top, so both dimensions must be whole MCUs.
    if (w % (8 * hmax) || h % (8 * vmax)) return false;
    return RotateContentHandler::Geometry(w, h, hmax, vmax, comps, n);
}
bool ClockwiseRotateContentHandler::Geometry(int w, int h, int, int vmax, const uint8_t* comps, int n) {
    // The source's bottom edge becomes the left edge, so the height must be whole MCUs: with vmax
    // 2, 96 passes and 100 is refused. A partial last column is fine, as it ends up at the bottom.
    if (h % (8 * vmax)) return false;
    resultWidth_ = uint16_t(h);
    resultHeight_ = uint16_t(w);
    for (int i = 0; i < n; ++i) setup_.comp[i] = {comps[4 * i + 2], comps[4 * i + 1], comps[4 * i + 3]};
    return true;
}
bool AntiClockwiseRotateContentHandler::Geometry(int w, int h, int hmax, int, const uint8_t* comps, int n) {
    // Here the source's right edge becomes the top, so it is the width that must be whole MCUs.
    if (w % (8 * hmax)) return false;
    resultWidth_ = uint16_t(h);
    resultHeight_ = uint16_t(w);
    for (int i = 0; i < n; ++i) setup_.comp[i] = {comps[4 * i + 2], comps[4 * i + 1], comps[4 * i + 3]};
    return true;
}

std::unique_ptr<RotateHelper> RotateContentHandler::MakeHelper(int h, int v, int a, int r) {
    return std::make_unique<DefaultRotateHelper>(h, v, a, r);
}
std::unique_ptr<RotateHelper> ClockwiseRotateContentHandler::MakeHelper(int h, int v, int a, int r) {
    return std::make_unique<ClockwiseRotateHelper>(h, v, a, r);
}
std::unique_ptr<RotateHelper> AntiClockwiseRotateContentHandler::MakeHelper(int h, int v, int a, int r) {
    return std::make_unique<AntiClockwiseRotateHelper>(h, v, a, r);
}
std::unique_ptr<RotateHelper> FlipRotateContentHandler::MakeHelper(int h, int v, int a, int r) {
    return std::make_unique<FlipRotateHelper>(h, v, a, r);
}

// Lays out the result from the source frame. A 100 by 96 source with 2x2 luminance and two 1x1
// chrominance components, turned clockwise, becomes 96 by 100: 6 MCUs across, 7 rows, 168 + 42 +
// 42 = 252 blocks expected. On refusal helpers_ stays empty, so no block can be stored.
void RotateContentHandler::FrameHeader(int w, int h, const uint8_t* comps, int n) {
    int hmax = 1, vmax = 1;
    for (int i = 0; i < n; ++i) {
        hmax = std::max<int>(hmax, comps[4 * i + 1]);
        vmax = std::max<int>(vmax, comps[4 * i + 2]);
    }
    helpers_.clear();
    buffers_.clear();
    blocksExpected_ = blocksReceived_ = 0;
    frameComponents_ = n;
    setup_.componentCount = n;
    if (!Geometry(w, h, hmax, vmax, comps, n)) {
        status_ = ZVJPEG_ERR_ROTATE_REFUSED;
        return;
    }
    int rh = 1, rv = 1;
    for (int i = 0; i < n; ++i) {
        // Taken from setup_, not comps, because Geometry may have swapped the factors.
        rh = std::max(rh, setup_.comp[i].h);
        rv = std::max(rv, setup_.comp[i].v);
    }
    int across = (resultWidth_ + 8 * rh - 1) / (8 * rh);
    int rows = (resultHeight_ + 8 * rv - 1) / (8 * rv);
    for (int i = 0; i < n; ++i) {
        auto helper = MakeHelper(setup_.comp[i].h, setup_.comp[i].v, across, rows);
        helper->Init();
        helpers_.push_back(std::move(helper));
        size_t blocks = size_t(across) * rows * setup_.comp[i].h * setup_.comp[i].v;
        BlockBuffer b;
        b.size = blocks * 64;
        buffers_.push_back(std::move(b));
        blocksExpected_ += blocks;
    }
}

void RotateContentHandler::ScanHeader(const ScanInfo* scan) {
    // Blocks of a source coded in several scans do not arrive in frame order.
    if (scan->componentCount != frameComponents_) status_ = ZVJPEG_ERR_ROTATE_REFUSED;
}

void RotateContentHandler::NaturalBlock(const int16_t* c, int component, int) {
    // Once a refusal is set, later blocks are dropped and the first status is kept.
    if (status_ || component < 0 || size_t(component) >= helpers_.size()) return;
    // More blocks than the frame holds (a second scan of every component): refused.
    if (blocksReceived_ >= blocksExpected_) {
        status_ = ZVJPEG_ERR_ROTATE_REFUSED;
        return;
    }
    size_t index = helpers_[component]->Next();
    auto& buf = buffers_[component];
    if (!buf.data) {
        // Allocated with the first block, not with the frame header.
        const size_t bytes = buf.size * sizeof(int16_t);
        buf.data = std::unique_ptr<int16_t[], BlockBuffer::Free>(static_cast<int16_t*>(AllocateZeroed(bytes)),
                                                                 BlockBuffer::Free{bytes});
        if (!buf.data) throw std::bad_alloc();
    }
    // The total check above does not catch one component getting more than its share. The first
    // block past a component's end gives an index out of range, either beyond the buffer or
    // wrapped to a huge unsigned value.
    if (index >= buf.size / 64) {
        status_ = ZVJPEG_ERR_ROTATE_REFUSED;
        return;
    }
    TransformBlock(c, buf.data.get() + index * 64);
    ++blocksReceived_;
}

// count is in coefficients, 64 per block. Each call copies from the start of the component's
// buffer, and a component that received no block has no data and fails.
bool RotateContentHandler::ReadBlocks(int16_t* d, size_t count, int component) {
    if (component < 0 || size_t(component) >= buffers_.size() || !buffers_[component].data ||
        count > buffers_[component].size)
        return false;
    std::memcpy(d, buffers_[component].data.get(), count * 2);
    return true;
}

} // namespace ZVJPEG

namespace {
int32_t Rotate(const ZVJPEGReader& reader, const ZVJPEGWriter& writer, const ZVJPEGRotateOptions& options) {
    using namespace ZVJPEG;
    std::unique_ptr<RotateContentHandler> handler;
    switch (options.rotation) {
    case 0:
        handler = std::make_unique<RotateContentHandler>();
        break;
    case 1:
        handler = std::make_unique<ClockwiseRotateContentHandler>();
        break;
    case 2:
        handler = std::make_unique<FlipRotateContentHandler>();
        break;
    case 3:
        handler = std::make_unique<AntiClockwiseRotateContentHandler>();
        break;
    default:
        return ZVJPEG_ERR_INVALID_ARGUMENT;
    }
    // The block writer has no progressive form: refuse before anything is read or written.
    if (options.encodeOptions.frameType == 3) return ZVJPEG_ERR_INVALID_ARGUMENT;
    ZVJPEGDecodeOptions dopt = {1, 1};
    JPEGDecoder decoder(reader, dopt, true, nullptr);
    // Attached before ReadHeader, as the handler needs the tables and the frame header. It is
    // declared ahead of the decoder and so outlives it.
    decoder.SetContentHandler(handler.get());
    ZVJPEGHeader header = {};
    // The source's APPn segments go to the result unchanged, except the
    // colour-transform segment, which the encoder writes itself.
    struct Kept {
        std::vector<uint8_t> segments;
        std::vector<uint8_t> payload;
    } kept;
    ZVJPEGMetaDataHandler metadata = {
        &kept,
        [](void* c, uint8_t, uint16_t length, void** buffer) {
            auto* k = static_cast<Kept*>(c);
            // At least one byte, so that an empty segment still gets a real buffer.
            k->payload.resize(length ? length : 1);
            *buffer = k->payload.data();
        },
        [](void* c, uint8_t n, uint16_t length, void*, bool complete) {
            auto* k = static_cast<Kept*>(c);
            // The stored length field counts its own two bytes, so a payload over 0xFFFD would
            // overflow 16 bits. A payload of 12 bytes in APP1 gets the head FF E1 00 0E.
            if (n == 14 || !complete || length > 0xFFFD) return;
            const uint8_t head[4] = {0xFF, uint8_t(0xE0 + n), uint8_t((length + 2) >> 8), uint8_t(length + 2)};
            k->segments.insert(k->segments.end(), head, head + 4);
            k->segments.insert(k->segments.end(), k->payload.begin(), k->payload.begin() + length);
        }};
    int32_t r = decoder.ReadHeader(&header, &metadata);
    if (r) return r;
    if (handler->status_) return handler->status_;
    // Progressive sources deliver no blocks in frame order.
    if (decoder.Progressive()) return ZVJPEG_ERR_ROTATE_REFUSED;
    ZVJPEGTiledContentWriter none = {};
    r = decoder.ReadContent(0, none, JPEGDecoder::Mode::CoefficientsOnly);
    if (r) return r;
    if (handler->status_) return handler->status_;
    // A block that never arrived would remain zero in its buffer, so an incomplete image is
    // refused rather than written.
    if (handler->blocksReceived_ != handler->blocksExpected_ || handler->blocksExpected_ == 0)
        return ZVJPEG_ERR_ROTATE_REFUSED;
    JPEGEncoder encoder(writer, options.encodeOptions);
    // Height in the upper 16 bits, width in the lower: 96 wide by 100 high is 0x00640060.
    uint32_t size = uint32_t(handler->resultHeight_) << 16 | handler->resultWidth_;
    // The result keeps the source's colour transform, stated as the decoder
    // read it: the source's own byte, else 0 for components named R, G, B,
    // 2 for four components (YCCK) and 1 for the rest.
    int transformByte = decoder.App14Transform();
    if (transformByte < 0)
        transformByte = decoder.ColorTransformOff() ? 0 : header.componentCount == 4 ? 2
                                                                                     : 1;
    if (!kept.segments.empty()) {
        r = encoder.BulkWriteMetaData(kept.segments.data(), unsigned(kept.segments.size()));
        if (r) return r;
    }
    // The handler now acts as the DCTReader from which the encoder takes the reordered blocks.
    return encoder.WriteBlocks(size, header.componentCount, header.colorSpace, handler->setup_, *handler, transformByte);
}
} // namespace

extern "C" int32_t ZVJPEGRotateImage(ZVJPEGReader reader, ZVJPEGWriter writer, ZVJPEGRotateOptions options) {
    if (options.rotation < 0 || options.rotation > 3) return ZVJPEG_ERR_INVALID_ARGUMENT;
    try {
        return Rotate(reader, writer, options);
    } catch (const std::bad_alloc&) {
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
}
