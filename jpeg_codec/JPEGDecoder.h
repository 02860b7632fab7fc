// The decoder object behind a decoder handle: buffered input, marker parsing,
// entropy decoding, inverse DCT, upsampling and colour conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_codec/JPEGInputStream.h"
#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

struct DSPKernels;

struct HuffmanDecodeTable {
    // Lookup by the next 8 bits. codeLength 0 marks a code longer than 8 bits.
    // totalBits != 0 marks a combined AC entry (code and magnitude in one).
    struct Entry {
        uint8_t codeLength;
        uint8_t symbol;
        uint8_t totalBits;
        int8_t value;
    };
    Entry lookup[256];
    uint32_t bound[17]; // left-justified code following the last code of each length
    uint32_t firstCode[17]; // left-justified first code of each length
    uint16_t valueOffset[17];
    uint16_t count[17];
    uint8_t symbols[256];
    uint8_t shortest;
    uint8_t longest;
    bool defined;
};

struct ScanComponent {
    int frameIndex;
    int h, v;
    int16_t predictor;
    int dcTable, acTable;
};

struct ScanInfo {
    int componentCount;
    ScanComponent components[4];
    int mcuH, mcuV;
    int ss, se, ah, al;
};

// Notification interface; the decoder calls the slots as it parses.
class DecodeContentHandler {
public:
    virtual void StartOfImage() = 0;
    virtual void EndOfImage() = 0;
    virtual void QuantizationTable(int precision, const uint16_t* naturalValues, int tableNumber) = 0;
    virtual void RestartInterval(int interval) = 0;
    virtual void FrameHeader(int width, int height, const uint8_t* components, int count) = 0;
    virtual void Reserved5(int, int, int, int) = 0;
    virtual void DCHuffmanTable(const HuffmanDecodeTable* table, int size) = 0;
    virtual void ACHuffmanTable(const HuffmanDecodeTable* table, int size) = 0;
    virtual void ScanHeader(const ScanInfo* scan) = 0;
    virtual void ZigZagBlock(const int16_t* coefficients, int component, int stride) = 0;
    virtual void NaturalBlock(const int16_t* coefficients, int component, int stride) = 0;
    virtual void Reserved11(int, int, int, int) = 0;
    virtual void Reserved12(int, int, int, int) = 0;
    virtual void Reserved13(int, int, int, int) = 0;
    virtual int Status() = 0;
    virtual ~DecodeContentHandler() = default;
};

class DefaultDecodeContentHandler : public DecodeContentHandler {
public:
    void StartOfImage() override {}
    void EndOfImage() override {}
    void QuantizationTable(int, const uint16_t*, int) override {}
    void RestartInterval(int) override {}
    void FrameHeader(int, int, const uint8_t*, int) override {}
    void Reserved5(int, int, int, int) override {}
    void DCHuffmanTable(const HuffmanDecodeTable*, int) override {}
    void ACHuffmanTable(const HuffmanDecodeTable*, int) override {}
    void ScanHeader(const ScanInfo*) override {}
    void ZigZagBlock(const int16_t*, int, int) override {}
    void NaturalBlock(const int16_t*, int, int) override {}
    void Reserved11(int, int, int, int) override {}
    void Reserved12(int, int, int, int) override {}
    void Reserved13(int, int, int, int) override {}
    int Status() override { return 0; }
};

DefaultDecodeContentHandler* SharedDefaultContentHandler();

class JPEGDecoder {
public:
    enum class Mode { Pixels,
                      BlockScale,
                      CoefficientsOnly };

    JPEGDecoder(const ZVJPEGReader& reader, const ZVJPEGDecodeOptions& options, bool strict,
                ZVJPEGWarningHandler* warningHandler);
    ~JPEGDecoder();
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    void SetContentHandler(DecodeContentHandler* handler);
    int32_t ReadHeader(ZVJPEGHeader* header, ZVJPEGMetaDataHandler* metadata);
    int32_t ReadContent(int32_t colorSpace, const ZVJPEGTiledContentWriter& writer, Mode mode);

    bool Fail(int32_t status) {
        status_ = status;
        return false;
    }
    bool Unsupported(int32_t status, const char* text) {
        unsupported_ = text;
        return Fail(status);
    }
    // False when decoding must stop (the status is then stored).
    bool Warn(int32_t status);

    // Frame facts for the rotation.
    bool Progressive() const { return progressive_; }
    // True when three or four components are stored without colour transform.
    bool ColorTransformOff() const;
    // The transform byte of the last colour-transform segment, -1 when none.
    int App14Transform() const { return app14Transform_; }
    // Why the last failure happened, when the stream uses what is not
    // supported (rather than being corrupt); null otherwise.
    const char* UnsupportedText() const { return unsupported_; }
    int ComponentCount() const { return nf_; }
    // The most the whole-image coefficient buffers held at once, in bytes.
    size_t WholeBufferPeak() const { return wholePeak_; }
    // Blocks the scans have entropy-decoded (or begun to) so far; blocks
    // passed over without a look at the data are not counted.
    uint64_t BlocksVisited() const { return blocksVisited_; }
    // The scans a frame may have. Each scan visits the blocks of its
    // components, and a scan of a few bytes can cover the whole frame (an end
    // of band run of 32,767 blocks takes a few bits), so the scans bound the
    // work of a read. libjpeg's progressive script writes 10, this codec's
    // encoder at most 9.
    static constexpr int kMostScans = 100;
    int32_t Status() const { return status_; }

    struct FrameComponent {
        uint8_t id, h, v, tq;
    };

private:
    enum class ParseState { NotStarted,
                            StoppedAtFirstSOS,
                            ScansDecoded };
    enum class LoopMode { Header,
                          Content };

    struct BitReader;
    struct PieceBuffers;

    int SearchMarker();
    int32_t MarkerLoop(LoopMode mode, int firstMarker);
    bool ParseFrame();
    bool ParseDQT(size_t payload);
    bool ParseDHT(size_t payload);
    bool ParseSOS(size_t payload);
    bool ParseAPP(int n, size_t payload);

    bool DecodeScan();
    bool RunSingleScan();
    bool RunMultiScanSequential();
    bool RunProgressiveScan();
    bool FinalPass();
    // Gives the scan's components the whole-image buffers it writes, once the
    // stream is seen to hold a bit for every block they and the frame's
    // other components keep.
    bool PrepareWholeBuffers();
    // Whether the stream from the first scan that used the buffers on holds
    // `blocks` bits.
    bool StoreDataCovers(uint64_t blocks);
    bool AllocateWholeBuffer(int c, bool full);
    // Blocks of component c's buffer in either layout.
    size_t StoredBlocks(int c, bool full) const;
    // First coefficient of MCU row mcuRow in component c's buffer.
    size_t WholeRowStart(int c, int mcuRow) const;
    // Zeroes component c's whole-image rows up to MCU row rowEnd (exclusive)
    // that are not zeroed yet.
    void ZeroWholeRows(int c, int rowEnd);
    void FreeWholeBuffers();

    bool ResolveOutput();
    bool BeginBands(int bandHeight, int width);
    bool GetTile(int y, int rows, int width);
    bool TileDone(int y, int rows, int width);
    void EndBands();

    template <bool kCareful>
    int DecodeSequentialBlock(BitReader& br, ScanComponent& sc, int16_t* natural);
    bool RestartCheck(BitReader& br);
    bool DecodeSequentialRange(BitReader& br, int bandMcuRow0, int bandMcuRow1);
    bool DecodeProgressiveRange(BitReader& br);
    template <bool kCareful>
    bool DecodeProgressiveBlock(ScanComponent& sc, int16_t* blk);
    // The record of which AC coefficients of a block of component c's store
    // are not zero (progressive frames).
    uint64_t& NonZero(int c, const int16_t* blk) { return nonZero_[c][size_t(blk - whole_[c]) >> 6]; }
    // Whether a restart check that found no restart marker ends a sequential
    // scan early (before its last unit, `left` more to come): its data is
    // missing, reported as such. False when decoding must stop.
    bool ScanEndsEarly(uint64_t left);
    // -7, for no frame or a size of 0. A height of 0 with a width is a
    // frame whose height a DNL segment gives: not supported, and said so.
    int32_t NoFrameStatus();

    void OutputPiece(int mcuRow, int mcu0, int mcuCount, bool fromWhole);
    // A block a scan writes: in the MCU layout, or one the component's own
    // grid holds.
    int16_t* WholeBlock(int c, int mcuRow, int mcuCol, int v, int h);
    // Any block of the MCU layout for reading; padding a buffer does not
    // hold (or a component no scan reached) reads as zero.
    const int16_t* StoredBlock(int c, int mcuRow, int mcuCol, int v, int h) const;

    void ComputeGeometry();
    bool SupportedOutput() const;

    ZVJPEGReader readerRecord_;
    ZVJPEGDecodeOptions options_;
    bool strict_;
    ZVJPEGWarningHandler* warningHandler_;
    ZVJPEGMetaDataHandler* metadata_ = nullptr;
    JPEGInputStream in_;
    DecodeContentHandler* handler_;
    const DSPKernels* kernels_;
    int32_t status_ = 0;

    // Frame
    bool frameRead_ = false;
    uint16_t width_ = 0, height_ = 0;
    int nf_ = 0;
    FrameComponent comp_[4] = {};
    int hmax_ = 1, vmax_ = 1;
    int paddedW_ = 0, paddedH_ = 0;
    int mcuCols_ = 0, mcuRows_ = 0;
    // Each component's own blocks, across and down (T.81 A.2.2): what a scan
    // of it alone codes.
    int ownAcross_[4] = {}, ownDown_[4] = {};
    int colorSpaceCode_ = 0;
    bool progressive_ = false;

    // Tables
    float quantF_[4][64];
    int32_t quantM_[4][64];
    int16_t quantSplit_[4][128];
    bool quantDefined_[4] = {};
    HuffmanDecodeTable dc_[4];
    HuffmanDecodeTable ac_[4];
    // Wider lookups by the next kFastBits bits. An entry holds the bits it
    // consumes (bits 0-4; 0 for a longer code), a flag for a combined entry
    // that also carries the magnitude (bit 5), the symbol (bits 8-15) and, when
    // combined, the extended value (bits 16-31).
    static constexpr int kFastBits = 10;
    uint32_t dcFast_[4][1 << kFastBits];
    uint32_t acFast_[4][1 << kFastBits];
    uint16_t restartInterval_ = 0;
    int restartsLeft_ = 0;

    ScanInfo scan_ = {};
    bool colorTransformOff_ = false; // fixed for a content read
    int app14Transform_ = -1;
    bool jfif_ = false; // an APP0 segment of the interchange format was seen
    bool soiSeen_ = false;
    const char* unsupported_ = nullptr;
    ParseState parse_ = ParseState::NotStarted;

    // Bit reader persistent state
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    int pendingMarker_ = -1;
    int64_t padBits_ = 0;
    // The scan's data ran out before its blocks did; the rest of the interval
    // is not entropy-decoded (its blocks stay zero).
    bool scanDry_ = false;
    int eobRun_ = 0;
    int scans_ = 0; // of the frame, decoded or begun
    // Components of a sequential frame a scan has coded (bit per component):
    // each is coded in one scan only.
    unsigned sequentialScanned_ = 0;
    // The sequential scan's data ended at a marker other than a restart
    // marker; its other units are not decoded.
    bool scanEnded_ = false;
    uint64_t blocksVisited_ = 0;

    // Content read
    Mode mode_ = Mode::Pixels;
    bool blockScale_ = false;
    int requestedCS_ = 0;
    int outCS_ = 0;
    int outChannels_ = 0;
    ZVJPEGTiledContentWriter writer_ = {};
    ZVJPEGImageContent band_ = {};
    bool scanOutput_ = false; // some scan's data reached the output or the buffers
    bool headerRead_ = false;

    // Whole-image coefficient buffers (progressive, several scans). A
    // component's buffer is made at the first scan that codes it: the MCU
    // layout when that scan is interleaved (which codes the MCUs' padding
    // blocks too), else only its own blocks, in block rows, moved to the MCU
    // layout should an interleaved scan of it follow. So the buffers hold
    // what the stream codes.
    int16_t* whole_[4] = {};
    bool wholeFull_[4] = {}; // MCU layout; else own blocks only
    int zeroedRows_[4] = {}; // MCU rows of each whole-image buffer zeroed so far
    size_t wholeBytes_[4] = {}; // size of each whole-image buffer
    // Progressive frames: for each block of a component's buffer (same
    // index), bit z set when the coefficient at zig-zag position z (1 to 63)
    // is not zero, kept as coefficients are decoded. A pass over blocks with
    // nothing in a scan's band reads these 8 bytes a block, not the block.
    uint64_t* nonZero_[4] = {};
    size_t nonZeroBytes_[4] = {};
    size_t wholePeak_ = 0;
    bool storeUsed_ = false; // some scan decoded into the buffers
    uint64_t storeStart_ = 0; // stream position of that first scan's data

    // Working buffers of one piece
    PieceBuffers* piece_ = nullptr;
};

} // namespace ZVJPEG
