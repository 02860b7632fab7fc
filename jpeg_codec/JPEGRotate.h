// Lossless rotation and flip in the DCT domain.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/JPEGEncoder.h"

namespace ZVJPEG {

// Gives the buffer index of each block in the order the decoder delivers them.
class RotateHelper {
public:
    // All four values describe the result, not the source: for a quarter turn h and v are already
    // swapped.
    RotateHelper(int h, int v, int mcusAcross, int mcuRows)
        : h_(h), v_(v), across_(mcusAcross), rows_(mcuRows) {}
    // Must run before the first Next, since the rotated walks do not start at the zero position
    // the fields are given here. Being virtual, it cannot do its work from the base constructor.
    virtual void Init() = 0;
    // Returns the current position and then advances, so it has to be called exactly once for each
    // delivered block of its component.
    virtual size_t Next() = 0;
    virtual ~RotateHelper() = default;

protected:
    // Blocks are stored MCU by MCU, and row by row inside an MCU. With 2x2 blocks and 6 MCUs
    // across, MCU row 1, column 2, block row 1, column 0 is 4 * (6 + 2) + 2 = 34.
    size_t Index() const {
        return size_t(h_ * v_) * (size_t(across_) * mcuRow_ + mcuCol_) + size_t(h_ * blockRow_ + blockCol_);
    }
    int h_, v_, across_, rows_;
    int mcuRow_ = 0, mcuCol_ = 0, blockRow_ = 0, blockCol_ = 0;
    // Used by DefaultRotateHelper alone, which counts up and needs no position.
    size_t placed_ = 0;
};

class DefaultRotateHelper : public RotateHelper {
public:
    using RotateHelper::RotateHelper;
    void Init() override { placed_ = 0; }
    size_t Next() override { return placed_++; }
};

class ClockwiseRotateHelper : public RotateHelper {
public:
    using RotateHelper::RotateHelper;
    void Init() override;
    size_t Next() override;
};

class AntiClockwiseRotateHelper : public RotateHelper {
public:
    using RotateHelper::RotateHelper;
    void Init() override;
    size_t Next() override;
};

class FlipRotateHelper : public RotateHelper {
public:
    using RotateHelper::RotateHelper;
    void Init() override;
    size_t Next() override;
};

// Collects the blocks as a decode handler, then serves them as a DCTReader. Used directly it keeps
// the orientation; the subclasses supply the turns.
class RotateContentHandler : public DefaultDecodeContentHandler, public DCTReader {
public:
    RotateContentHandler();
    ~RotateContentHandler() override;

    void QuantizationTable(int precision, const uint16_t* naturalValues, int tableNumber) override;
    void FrameHeader(int width, int height, const uint8_t* components, int count) override;
    void ScanHeader(const ScanInfo* scan) override;
    void NaturalBlock(const int16_t* coefficients, int component, int stride) override;
    int Status() override { return status_; }
    bool ReadBlocks(int16_t* destination, size_t count, int component) override;

    // Has to move entries the same way as TransformBlock, or quantisers and coefficients no longer
    // match.
    virtual void CopyTable(const uint16_t* source, uint16_t* destination);
    virtual void TransformBlock(const int16_t* source, int16_t* zigzagOut);

    // Describes the result: tables and sampling factors are stored already turned.
    ImageSetup setup_ = {};
    uint16_t resultWidth_ = 0, resultHeight_ = 0;
    int32_t status_ = 0;
    // Totals over all components; they must be equal for the image to be complete.
    size_t blocksReceived_ = 0, blocksExpected_ = 0;

protected:
    // Result geometry for a source of width x height; false when refused.
    virtual bool Geometry(int width, int height, int hmax, int vmax, const uint8_t* comps, int count);
    virtual std::unique_ptr<RotateHelper> MakeHelper(int h, int v, int across, int rows);

    int frameComponents_ = 0;
    // Indexed by component, in step with buffers_; FrameHeader rebuilds both.
    std::vector<std::unique_ptr<RotateHelper>> helpers_;
    // Per component, the result's blocks: allocated when the first block
    // arrives, as zeroed memory whose pages are only touched as blocks
    // arrive (AllocateZeroed), so a frame that declares a huge size but holds
    // little data costs no more than its data.
    struct BlockBuffer {
        struct Free {
            // Kept with the pointer because FreeZeroed needs the size of the allocation.
            size_t bytes;
            void operator()(int16_t* p) const { FreeZeroed(p, bytes); }
        };
        std::unique_ptr<int16_t[], Free> data;
        size_t size = 0; // coefficients
    };
    std::vector<BlockBuffer> buffers_;
};

class ClockwiseRotateContentHandler : public RotateContentHandler {
protected:
    bool Geometry(int width, int height, int hmax, int vmax, const uint8_t* comps, int count) override;
    std::unique_ptr<RotateHelper> MakeHelper(int h, int v, int across, int rows) override;

public:
    void CopyTable(const uint16_t* source, uint16_t* destination) override;
    void TransformBlock(const int16_t* source, int16_t* zigzagOut) override;
};

class AntiClockwiseRotateContentHandler : public RotateContentHandler {
protected:
    bool Geometry(int width, int height, int hmax, int vmax, const uint8_t* comps, int count) override;
    std::unique_ptr<RotateHelper> MakeHelper(int h, int v, int across, int rows) override;

public:
    void CopyTable(const uint16_t* source, uint16_t* destination) override;
    void TransformBlock(const int16_t* source, int16_t* zigzagOut) override;
};

// Inherits CopyTable: a half turn changes signs only, so each quantiser stays in place.
class FlipRotateContentHandler : public RotateContentHandler {
protected:
    bool Geometry(int width, int height, int hmax, int vmax, const uint8_t* comps, int count) override;
    std::unique_ptr<RotateHelper> MakeHelper(int h, int v, int across, int rows) override;

public:
    void TransformBlock(const int16_t* source, int16_t* zigzagOut) override;
};

} // namespace ZVJPEG
