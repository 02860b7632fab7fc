// The decoder's marker loop: frame, table, restart, scan and APPn segments,
// the header read and the content read that drives the scans.
#include <algorithm>
#include <cstring>

#include "jpeg_codec/JPEGDecoderInternal.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {

// Walks the stream marker by marker and turns its segments into decoder state, telling the content
// handler about them on the way. ReadHeader runs MarkerLoop up to the first SOS; ReadContent
// resumes at that SOS, decodes the scans and, where coefficients were stored, renders or hands
// them out after the last one. The segment parsers record failure in status_, which the loop tests
// after each segment. parse_ tracks how far the stream has been used, since it can be read just
// once.
DefaultDecodeContentHandler* SharedDefaultContentHandler() {
    static DefaultDecodeContentHandler handler;
    return &handler;
}

JPEGDecoder::JPEGDecoder(const ZVJPEGReader& reader, const ZVJPEGDecodeOptions& options, bool strict,
                         ZVJPEGWarningHandler* warningHandler)
    : readerRecord_(reader),
      options_(options),
      strict_(strict),
      warningHandler_(warningHandler),
      in_(reader),
      handler_(SharedDefaultContentHandler()),
      kernels_(&SelectedKernels()) {
    std::memset(quantF_, 0, sizeof quantF_);
    std::memset(quantM_, 0, sizeof quantM_);
    std::memset(quantSplit_, 0, sizeof quantSplit_);
    std::memset(dc_, 0, sizeof dc_);
    std::memset(ac_, 0, sizeof ac_);
}

// The decoder owns the caller's reader and releases it here. in_ holds its own copy of the record,
// but its destructor frees only the buffer.
JPEGDecoder::~JPEGDecoder() {
    FreeWholeBuffers();
    delete piece_;
    if (readerRecord_.release) readerRecord_.release(readerRecord_.clientData);
}

void JPEGDecoder::SetContentHandler(DecodeContentHandler* handler) {
    // Null brings back the shared handler, so the parsers can call through handler_ without a null
    // test.
    handler_ = handler ? handler : SharedDefaultContentHandler();
}

// True means the decode may go on. Strict mode turns each warning into a failure; otherwise the
// caller's handler decides, and its refusal makes the warning the final status.
bool JPEGDecoder::Warn(int32_t status) {
    if (strict_) return Fail(status);
    if (warningHandler_ && warningHandler_->warning) {
        if (!warningHandler_->warning(warningHandler_->clientData, status)) return Fail(status);
        return true;
    }
    // Missing data stops the decode unless a handler accepted it: going on
    // would invent the rest of the image from zero bits (for a huge frame,
    // for seconds) and report the damaged file as whole.
    if (status == ZVJPEG_WARN_DATA_ENDED) return Fail(status);
    return true;
}

// Returns the code after the next 0xFF, passing over whatever lies before it, or -1 when the data
// runs out. FF FF DB gives 0xDB. A stuffed FF 00 gives 0, which MarkerLoop ignores.
int JPEGDecoder::SearchMarker() {
    pendingMarker_ = -1;
    if (!in_.Ensure(4)) return -1;
    for (;;) {
        if (!in_.Ensure(1)) return -1;
        if (in_.Byte() != 0xFF) continue;
        int code;
        do {
            if (!in_.Ensure(1)) return -1;
            code = in_.Byte();
        } while (code == 0xFF); // fill bytes before a marker
        return code;
    }
}

// For a frame 100 wide with hmax_ 2, an MCU is 16 pixels across, so mcuCols_ is 115 / 16 = 7 and
// paddedW_ is 14, counted in blocks and not pixels. ownAcross_ leaves out the MCU padding: a
// component with h 2 has 13 blocks across, one with h 1 has 50 samples and so 7 blocks.
void JPEGDecoder::ComputeGeometry() {
    hmax_ = vmax_ = 1;
    for (int i = 0; i < nf_; ++i) {
        hmax_ = std::max<int>(hmax_, comp_[i].h);
        vmax_ = std::max<int>(vmax_, comp_[i].v);
    }
    mcuCols_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
    mcuRows_ = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
    paddedW_ = hmax_ * mcuCols_;
    paddedH_ = vmax_ * mcuRows_;
    for (int i = 0; i < nf_; ++i) {
        ownAcross_[i] = ((width_ * comp_[i].h + hmax_ - 1) / hmax_ + 7) / 8;
        ownDown_[i] = ((height_ * comp_[i].v + vmax_ - 1) / vmax_ + 7) / 8;
    }
}

// Reads without bounds tests: MarkerLoop has already checked that the payload holds 6 bytes plus 3
// for each component.
bool JPEGDecoder::ParseFrame() {
    int precision = in_.Byte();
    height_ = in_.Word();
    width_ = in_.Word();
    int nf = in_.Byte();
    if (nf == 0 || nf > 4) return Fail(ZVJPEG_ERR_COMPONENTS);
    // Only 8-bit samples are decoded; other precisions would come out wrong.
    if (precision != 8) return Unsupported(ZVJPEG_ERR_SOF, "not supported: sample precision other than 8 bits");
    nf_ = nf;
    colorSpaceCode_ = nf == 1 ? 2 : nf == 3 ? 1
                                : nf == 4   ? 4
                                            : 0;
    for (int i = 0; i < nf; ++i) {
        comp_[i].id = in_.Byte();
        int hv = in_.Byte();
        comp_[i].h = uint8_t(hv >> 4);
        comp_[i].v = uint8_t(hv & 15);
        comp_[i].tq = in_.Byte();
        if (comp_[i].h == 0 || comp_[i].v == 0 || comp_[i].h > 4 || comp_[i].v > 4 || comp_[i].tq > 3)
            return Fail(ZVJPEG_ERR_SOF);
        // A lone component is coded one block per MCU whatever its factors say, so they become 1
        // and the MCU is 8 by 8. This comes after the range test, so a factor of 0 is still
        // refused.
        if (nf == 1) comp_[0].h = comp_[0].v = 1;
    }
    // Needs the factors checked above, as it divides by their maxima, and has to precede the ratio
    // test below, which uses those maxima. Factors 3 and 2 together fail that test, since 3 % 2 is
    // 1.
    ComputeGeometry();
    // Replication upsampling needs whole ratios.
    for (int i = 0; i < nf; ++i)
        if (hmax_ % comp_[i].h || vmax_ % comp_[i].v) return Fail(ZVJPEG_ERR_SOF);
    FreeWholeBuffers();
    sequentialScanned_ = 0;
    frameRead_ = true;
    // Four bytes for each component, and nf is at most 4 here.
    uint8_t records[16];
    for (int i = 0; i < nf; ++i) {
        records[4 * i] = comp_[i].id;
        records[4 * i + 1] = comp_[i].h;
        records[4 * i + 2] = comp_[i].v;
        records[4 * i + 3] = comp_[i].tq;
    }
    handler_->FrameHeader(width_, height_, records, nf);
    // The handler can stop the decode by reporting a status of its own.
    int s = handler_->Status();
    if (s) return Fail(s);
    return true;
}

// One segment may carry several tables, each a byte of precision and slot followed by 64 or 128
// bytes: a payload of 130 holds two 8-bit tables. `left` is tested before each table, so the reads
// stay inside the segment.
bool JPEGDecoder::ParseDQT(size_t payload) {
    size_t left = payload;
    while (left > 0) {
        int pqtq = in_.Byte();
        --left;
        int pq = pqtq >> 4, tq = pqtq & 15;
        if (tq > 3) return Fail(ZVJPEG_ERR_DQT_TABLE);
        if (pq > 1) return Fail(ZVJPEG_ERR_DQT_PRECISION);
        size_t need = pq ? 128 : 64;
        if (left < need) return Fail(ZVJPEG_ERR_DQT_SHORT);
        uint16_t natural[64];
        // Values arrive in zig-zag order and are stored by natural position, the order in which
        // the multiplier builder and the handler receive them.
        for (int i = 0; i < 64; ++i) natural[kNaturalOrder[i]] = pq ? in_.Word() : in_.Byte();
        left -= need;
        BuildDecodeMultipliers(natural, quantF_[tq], quantM_[tq]);
        SplitMultipliers(quantM_[tq], quantSplit_[tq]);
        quantDefined_[tq] = true;
        handler_->QuantizationTable(pq, natural, tq);
    }
    return true;
}

// Finds the colour hints in APP0 and APP14 and offers each payload to the caller's metadata
// handler. A payload cut short is not an error here; the marker search that follows runs into the
// end of the data.
bool JPEGDecoder::ParseAPP(int n, size_t payload) {
    int transform = -1;
    bool jfif = false;
    auto test = [&](const uint8_t* p, size_t len) {
        // The transform value is byte 11 of the payload, hence the minimum of 12 bytes.
        if (n == 14 && len >= 12 && std::memcmp(p, kApp14Identifier, sizeof kApp14Identifier) == 0) transform = p[11];
        if (n == 0 && len >= sizeof kJfifIdentifier && std::memcmp(p, kJfifIdentifier, sizeof kJfifIdentifier) == 0)
            jfif = true;
    };
    // Bytes the colour tests look at when no handler takes the payload.
    const size_t peek = n == 14 ? 12 : n == 0 ? sizeof kJfifIdentifier : 0;
    void* buffer = nullptr;
    if (metadata_ && metadata_->requestBuffer) metadata_->requestBuffer(metadata_->clientData, uint8_t(n), uint16_t(payload), &buffer);
    // A buffer left null means the caller declines this payload, which is then peeked at or
    // skipped.
    if (buffer) {
        bool ok = in_.ReadExact(buffer, payload);
        if (metadata_->deliver) metadata_->deliver(metadata_->clientData, uint8_t(n), uint16_t(payload), buffer, ok);
        // Only a complete payload is examined, as the tail of a short one was never written.
        if (ok) test(static_cast<const uint8_t*>(buffer), payload);
    } else if (peek && payload >= peek) {
        uint8_t local[12];
        if (in_.ReadExact(local, peek)) {
            test(local, peek);
            in_.Skip(payload - peek);
        }
    } else {
        in_.Skip(payload);
    }
    if (n == 14) app14Transform_ = transform;
    // Only ever set, so a later APP0 of another kind does not undo it.
    if (jfif) jfif_ = true;
    return true;
}

// Builds the scan in a local and copies it to scan_ once the checks have passed, so a refused
// header leaves the previous scan in place.
bool JPEGDecoder::ParseSOS(size_t payload) {
    int ns = in_.Byte();
    // The payload is a count, two bytes for each component and three closing bytes, so three
    // components need at least 10.
    if (ns == 0 || ns > 4 || payload < size_t(1 + 2 * ns + 3)) return Fail(ZVJPEG_ERR_SOS);
    ScanInfo s = {};
    s.componentCount = ns;
    for (int i = 0; i < ns; ++i) {
        int cs = in_.Byte();
        int tdta = in_.Byte();
        int idx = -1;
        for (int j = 0; j < nf_; ++j)
            if (comp_[j].id == cs) {
                idx = j;
                break;
            }
        if (idx < 0 || (tdta >> 4) > 3 || (tdta & 15) > 3) return Fail(ZVJPEG_ERR_SOS);
        // A component named twice would be decoded twice into the same blocks.
        for (int j = 0; j < i; ++j)
            if (s.components[j].frameIndex == idx) return Fail(ZVJPEG_ERR_SOS);
        ScanComponent& c = s.components[i];
        c.frameIndex = idx;
        c.dcTable = tdta >> 4;
        c.acTable = tdta & 15;
        // A scan of one component is not interleaved: its unit is a single block, whatever the
        // component's factors in the frame.
        c.h = ns == 1 ? 1 : comp_[idx].h;
        c.v = ns == 1 ? 1 : comp_[idx].v;
        c.predictor = 0;
    }
    if (ns > 1) {
        int blocks = 0;
        // Factors 2x2, 1x1 and 1x1 give 4 + 1 + 1 = 6 blocks.
        for (int i = 0; i < ns; ++i) blocks += s.components[i].h * s.components[i].v;
        // An interleaved MCU holds at most 10 blocks.
        if (blocks > 10) return Fail(ZVJPEG_ERR_SOS);
    }
    s.mcuH = ns == 1 ? 1 : hmax_;
    s.mcuV = ns == 1 ? 1 : vmax_;
    s.ss = in_.Byte();
    s.se = in_.Byte();
    int ahal = in_.Byte();
    // Two 4-bit fields share the byte: 0x21 gives ah 2 and al 1. The progressive decoder takes ah
    // 0 as a first scan and other values as a refinement.
    s.ah = ahal >> 4;
    s.al = ahal & 15;
    scan_ = s;
    handler_->ScanHeader(&scan_);
    return true;
}

// Handles segments until EOI, a failure, the end of the data or, in Header mode, the first SOS.
// `first` is a marker whose two bytes have already been consumed, or -1 to search for one.
int32_t JPEGDecoder::MarkerLoop(LoopMode lm, int first) {
    if (!soiSeen_) {
        // A stream starts with SOI; anything else is not JPEG data.
        if (!in_.Ensure(2) || in_.buffer_[in_.cursor_] != 0xFF || in_.buffer_[in_.cursor_ + 1] != 0xD8)
            return Fail(ZVJPEG_ERR_NO_FRAME), status_;
        soiSeen_ = true;
    }
    int marker = first >= 0 ? first : SearchMarker();
    while (marker >= 0) {
        // Stops with the marker consumed but its length unread, which is why ReadContent passes
        // 0xDA back in as `first`.
        if (marker == 0xDA && lm == LoopMode::Header) {
            parse_ = ParseState::StoppedAtFirstSOS;
            return 0;
        }
        // Stuffed zeros, restart markers, SOI and EOI have no length field; reading one would
        // swallow the data behind them.
        bool segment = !(marker == 0 || (marker >= 0xD0 && marker <= 0xD9));
        size_t payload = 0;
        if (segment) {
            if (!in_.Ensure(2)) {
                Warn(ZVJPEG_WARN_DATA_ENDED);
                return status_;
            }
            int len = in_.Word();
            // The length counts its own two bytes, so 67 means a payload of 65.
            payload = len >= 2 ? size_t(len - 2) : 0;
            // These segments are parsed straight from the buffer and must be there whole. The
            // others, such as APPn, are skipped or copied out without growing it.
            bool buffered = (marker >= 0xC0 && marker <= 0xC2) || marker == 0xC4 || marker == 0xDB || marker == 0xDD ||
                            (marker == 0xDA && lm == LoopMode::Content);
            if (buffered && !in_.EnsureSegment(payload)) {
                Warn(ZVJPEG_WARN_DATA_ENDED);
                return status_;
            }
        }
        // An index into the buffer, so it holds only until a refill moves the bytes. For segments
        // buffered whole, the cursor is later set to segStart + payload, which lands on the next
        // marker even if the parser read less.
        size_t segStart = in_.cursor_;
        switch (marker) {
        case 0xD8:
            handler_->StartOfImage();
            break;
        case 0xD9:
            handler_->EndOfImage();
            return status_;
        case 0xC0:
        case 0xC1:
        case 0xC2:
            // One frame per stream: the caller's memory was sized from the first.
            if (frameRead_) {
                Fail(ZVJPEG_ERR_SOF);
                break;
            }
            progressive_ = marker == 0xC2;
            if (payload < 6) {
                Fail(ZVJPEG_ERR_SOF);
                break;
            } else {
                // The component count follows one byte of precision and two each of height and
                // width, hence offset 5. Peeking at it allows the length check before ParseFrame
                // reads: three components need 15 bytes.
                int nfPeek = in_.buffer_[segStart + 5];
                if (nfPeek == 0 || nfPeek > 4) {
                    Fail(ZVJPEG_ERR_COMPONENTS);
                    break;
                }
                if (payload < size_t(6 + 3 * nfPeek)) {
                    Fail(ZVJPEG_ERR_SOF);
                    break;
                }
            }
            ParseFrame();
            in_.cursor_ = segStart + payload;
            break;
        case 0xC3:
        case 0xC7:
        case 0xCB:
        case 0xCF:
            Unsupported(ZVJPEG_ERR_SOF, "not supported: lossless frame");
            break;
        case 0xC5:
        case 0xC6:
        case 0xDE:
        case 0xDF:
            Unsupported(ZVJPEG_ERR_SOF, "not supported: hierarchical frame");
            break;
        case 0xC9:
        case 0xCA:
        case 0xCD:
        case 0xCE:
            Unsupported(ZVJPEG_ERR_SOF, "not supported: arithmetic coding");
            break;
        case 0xC4:
            ParseDHT(payload);
            in_.cursor_ = segStart + payload;
            break;
        case 0xDB:
            ParseDQT(payload);
            in_.cursor_ = segStart + payload;
            break;
        case 0xDD:
            if (payload >= 2) {
                // An interval of 0 turns restarts off again.
                restartInterval_ = in_.Word();
                handler_->RestartInterval(restartInterval_);
            }
            in_.cursor_ = segStart + payload;
            break;
        case 0xDA:
            if (ParseSOS(payload)) {
                // The entropy-coded data starts right behind the header, so the cursor has to be
                // there before DecodeScan.
                in_.cursor_ = segStart + payload;
                DecodeScan();
            }
            break;
        default:
            if (marker >= 0xE0 && marker <= 0xEF) {
                ParseAPP(marker - 0xE0, payload);
            } else if (segment) {
                in_.Skip(payload);
            }
            break;
        }
        // The parsers' return values are mostly ignored above; this test is what ends the loop
        // after a failure.
        if (status_) return status_;
        marker = SearchMarker();
    }
    return status_;
}

int32_t JPEGDecoder::ReadHeader(ZVJPEGHeader* header, ZVJPEGMetaDataHandler* metadata) {
    metadata_ = metadata;
    if (headerRead_ || parse_ != ParseState::NotStarted) return 0;
    headerRead_ = true;
    int32_t r = MarkerLoop(LoopMode::Header, -1);
    blockScale_ = options_.scaleX != 1 || options_.scaleY != 1;
    // Filled in before the result is tested, so the caller sees what was learned even when the
    // read fails.
    if (header) {
        // With block scaling the size is in blocks, MCU padding included: a 100-pixel width with
        // hmax_ 2 is reported as 14.
        header->width = uint16_t(blockScale_ ? paddedW_ : width_);
        header->height = uint16_t(blockScale_ ? paddedH_ : height_);
        header->componentCount = uint8_t(nf_);
        header->colorSpace = colorSpaceCode_;
    }
    if (r) return r;
    if (!frameRead_ || width_ == 0 || height_ == 0) return NoFrameStatus();
    return 0;
}

// Gives the caller a reason when only the height is missing; the status is the same either way.
int32_t JPEGDecoder::NoFrameStatus() {
    if (frameRead_ && width_ != 0 && height_ == 0)
        unsupported_ = "not supported: a frame height of 0, which a DNL segment would give";
    return ZVJPEG_ERR_NO_FRAME;
}

int32_t JPEGDecoder::ReadContent(int32_t colorSpace, const ZVJPEGTiledContentWriter& writer, Mode mode) {
    if (colorSpace != 0 && colorSpace != 1 && colorSpace != 2 && colorSpace != 4 && colorSpace != 5)
        return ZVJPEG_ERR_INVALID_ARGUMENT;
    // A decoder reads its stream once.
    if (parse_ == ParseState::ScansDecoded) return ZVJPEG_ERR_INVALID_ARGUMENT;
    // A failure from the header read comes back here without touching the stream again.
    if (status_) return status_;
    requestedCS_ = colorSpace;
    writer_ = writer;
    // A request for coefficients wins over scaling; otherwise the scale options seen by ReadHeader
    // choose the mode.
    mode_ = mode == Mode::CoefficientsOnly ? mode : (blockScale_ ? Mode::BlockScale : Mode::Pixels);
    int first = parse_ == ParseState::StoppedAtFirstSOS && frameRead_ ? 0xDA : -1;
    // Set before the loop, so a failed attempt counts as the one read too.
    parse_ = ParseState::ScansDecoded;
    int32_t r = MarkerLoop(LoopMode::Content, first);
    bool anyWhole = storeUsed_;
    if (r == 0 && anyWhole && mode_ != Mode::CoefficientsOnly) {
        // Stored coefficients are complete only after the last scan, as later scans may refine
        // them, so the pixels are made here.
        FinalPass();
        r = status_;
    } else if (r == 0 && anyWhole && handler_ != SharedDefaultContentHandler()) {
        // Coefficient readers get the blocks after the last scan, in frame MCU order.
        for (int c = 0; c < nf_; ++c) ZeroWholeRows(c, mcuRows_);
        for (int row = 0; row < mcuRows_; ++row)
            for (int col = 0; col < mcuCols_; ++col)
                for (int c = 0; c < nf_; ++c)
                    for (int v = 0; v < comp_[c].v; ++v)
                        for (int h = 0; h < comp_[c].h; ++h) handler_->NaturalBlock(StoredBlock(c, row, col, v, h), c, 1);
    }
    FreeWholeBuffers();
    delete piece_;
    // Cleared so that the destructor does not delete it a second time.
    piece_ = nullptr;
    if (r) return r;
    if (!frameRead_ || width_ == 0 || height_ == 0) return NoFrameStatus();
    // The data ended before any scan: nothing was written.
    if (!scanOutput_) return ZVJPEG_WARN_DATA_ENDED;
    return 0;
}

bool JPEGDecoder::ColorTransformOff() const {
    // An APP14 transform value outranks both the JFIF marker and the component names; 0 means the
    // samples are stored untransformed.
    if (app14Transform_ >= 0) return app14Transform_ == 0;
    // The interchange format's three components are YCbCr whatever their names.
    if (jfif_) return false;
    // Without either segment, three components named 'R', 'G' and 'B' are
    // stored as RGB by long-standing convention.
    return nf_ == 3 && comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B';
}

} // namespace ZVJPEG
