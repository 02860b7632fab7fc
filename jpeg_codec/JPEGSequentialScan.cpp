// Sequential scans: one block at a time (fast and careful bit reading),
// restart intervals, the single-scan driver that decodes and outputs piece by
// piece, and sequential images coded in several scans.
#include <algorithm>
#include <cstring>

#include "jpeg_codec/JPEGDecoderInternal.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {

// Decodes one block into blk, which must arrive zeroed because just the coded coefficients are
// stored. The bit buffer is worked on in local copies, next bit at the top, and written back
// before returning. The result is the zigzag position after the last one reached, 1 for a block
// with DC alone and 64 for a full one, or -1 when the read must stop.
template <bool kCareful>
int JPEGDecoder::DecodeSequentialBlock(BitReader&, ScanComponent& sc, int16_t* blk) {
    constexpr int kShift = 64 - kFastBits;
    uint64_t buf = bitBuf_;
    int cnt = bitCount_;
    const uint8_t* p = in_.buffer_ + in_.cursor_;
    bool marker = pendingMarker_ >= 0;
    (void)marker;
    // DC
    if (cnt < 32) ZV_REFILL();
    // The next kFastBits bits index the table. With bit 5 set, the entry resolves code and value
    // bits together: the low five bits are the total used and the top 16 the signed difference.
    // Otherwise the low five bits are the code length and bits 8 to 15 the symbol; length 0 leaves
    // the code to DecodeLong.
    const uint32_t de = dcFast_[sc.dcTable][buf >> kShift];
    int diff = 0;
    if (de & 32) {
        diff = int16_t(de >> 16);
        buf <<= de & 31;
        cnt -= int(de & 31);
    } else {
        int s;
        if (de & 31) {
            s = int(de >> 8) & 0xFF;
            buf <<= de & 31;
            cnt -= int(de & 31);
        } else {
            s = DecodeLong(dc_[sc.dcTable], buf, cnt);
            if (s < 0) {
                // A code that matches nothing consumes no bits and fails the
                // read whatever follows: decode nothing more of the frame.
                bitBuf_ = buf;
                bitCount_ = cnt;
                if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
                Fail(ZVJPEG_ERR_HUFFMAN);
                return -1;
            }
        }
        if (s > 16) s = 0;
        // Size 0 must skip this, since shifting a 64-bit value by 64 is undefined. By JPEG's rule
        // a leading 0 bit means negative: with s = 3, bits 101 give 5 and bits 010 give 2 - 7 =
        // -5.
        if (s) {
            diff = Extend(int(buf >> (64 - s)), s);
            buf <<= s;
            cnt -= s;
        }
    }
    // DC is coded as the difference from the component's previous block, so blocks have to be
    // decoded in scan order.
    sc.predictor = int16_t(sc.predictor + diff);
    blk[0] = sc.predictor;
    // AC
    const uint32_t* fast = acFast_[sc.acTable];
    int k = 1;
    int result = -2;
    while (k < 64) {
        // A symbol takes at most a 16-bit code and 15 value bits, so 32 buffered bits cover one
        // turn of the loop.
        if (cnt < 32) ZV_REFILL();
        const uint32_t e = fast[buf >> kShift];
        if (e & 32) {
            // Fast AC entries also hold the zero run, in bits 12 to 15. A run past position 63
            // would index outside the block, so it ends the block at 64 and stores nothing.
            k += (e >> 12) & 15;
            if (k > 63) {
                k = 64;
                break;
            }
            blk[kNaturalOrder[k]] = int16_t(e >> 16);
            buf <<= e & 31;
            cnt -= int(e & 31);
            ++k;
            continue;
        }
        int sym;
        if (e & 31) {
            sym = int(e >> 8) & 0xFF;
            buf <<= e & 31;
            cnt -= int(e & 31);
        } else {
            sym = DecodeLong(ac_[sc.acTable], buf, cnt);
            if (sym < 0) {
                // Accepted, the block ends here; refused, the read fails, so
                // nothing more is decoded.
                if (!Warn(ZVJPEG_WARN_BAD_AC_CODE)) result = -1;
                break;
            }
        }
        if (sym == 0) break;
        // The high four bits are a zero run, the low four the value size. At k = 1, symbol 0x32
        // moves to position 4 and reads two bits; 0xF0 stores nothing and advances 16, 15 here and
        // one at the loop's end.
        k += sym >> 4;
        if (k > 63) {
            k = 64;
            break;
        }
        int size = sym & 15;
        if (size) {
            blk[kNaturalOrder[k]] = int16_t(Extend(int(buf >> (64 - size)), size));
            buf <<= size;
            cnt -= size;
        }
        ++k;
    }
    bitBuf_ = buf;
    bitCount_ = cnt;
    if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
    if (result == -1) return -1;
    if (result == -2) result = k;
    // The block used bits beyond the scan's data (the data ended, or a marker
    // came first): report it once and decode nothing more of this interval.
    if (padBits_ > cnt) {
        // Padding sits behind the real bits, so fewer bits left than were padded means some
        // padding was decoded: with 24 padded and 10 left, 14 were used.
        if (!Warn(ZVJPEG_WARN_DATA_ENDED)) return -1;
        scanDry_ = true;
    }
    return result;
}

// Called after each coded unit: an MCU, or a single block in a one-component pass of
// DecodeSequentialRange. True means carry on; false means an interval is complete but no restart
// marker follows, which also happens at the regular end of a scan.
bool JPEGDecoder::RestartCheck(BitReader&) {
    if (restartInterval_ == 0) return true;
    if (--restartsLeft_ > 0) return true;
    restartsLeft_ = restartInterval_;
    // Restart markers are byte aligned, so the old interval's leftover bits are dropped before the
    // search.
    bitBuf_ = 0;
    bitCount_ = 0;
    padBits_ = 0;
    int marker = SearchMarker();
    if (marker >= 0xD0 && marker <= 0xD7) {
        // The new interval does not depend on the one before: prediction starts from 0, and an
        // earlier interval that ran dry no longer stops decoding.
        for (int i = 0; i < scan_.componentCount; ++i) scan_.components[i].predictor = 0;
        eobRun_ = 0;
        scanDry_ = false;
        return true;
    }
    // Leave any other marker for the marker loop.
    if (marker >= 0 && in_.cursor_ >= 2 && in_.buffer_[in_.cursor_ - 2] == 0xFF) in_.cursor_ -= 2;
    return false;
}

// Here left counts the units not yet decoded. With 100 units and an interval of 10, RestartCheck
// returns false after unit 100 with left = 0, a normal end that gives no warning. False is
// returned when the warning is refused, and the read then fails.
bool JPEGDecoder::ScanEndsEarly(uint64_t left) {
    // Reported once: an interval whose data ran out has been already.
    if (left > 0 && !scanDry_ && !Warn(ZVJPEG_WARN_DATA_ENDED)) return false;
    scanEnded_ = true;
    return true;
}

bool JPEGDecoder::DecodeScan() {
    if (!frameRead_ || width_ == 0 || height_ == 0) return Fail(NoFrameStatus());
    if (!progressive_) {
        // A sequential frame codes each component in one scan; a second scan
        // of one is damaged (and would decode, or output, the frame again).
        unsigned named = 0;
        // One bit per frame component: a scan of components 1 and 2 gives binary 110, and any
        // overlap with earlier scans is refused.
        for (int i = 0; i < scan_.componentCount; ++i) named |= 1u << scan_.components[i].frameIndex;
        if (named & sequentialScanned_) return Fail(ZVJPEG_ERR_SOS);
        sequentialScanned_ |= named;
    }
    if (++scans_ > kMostScans) return Unsupported(ZVJPEG_ERR_SOS, "not supported: a frame of more than 100 scans");
    // A progressive scan that refines DC (ah not 0) needs no Huffman table, so it must not be
    // refused for lacking one.
    bool dcNeeded = !progressive_ || (scan_.ss == 0 && scan_.ah == 0);
    bool acNeeded = !progressive_ || scan_.ss > 0;
    if (progressive_) {
        // A progressive scan holds either DC alone (ss = se = 0) or an AC band of one component
        // within positions 1 to 63.
        if (scan_.ss > scan_.se || scan_.se > 63 || (scan_.ss == 0 && scan_.se != 0) ||
            (scan_.ss > 0 && scan_.componentCount != 1) || scan_.al > 13)
            return Fail(ZVJPEG_ERR_SOS);
    }
    for (int i = 0; i < scan_.componentCount; ++i) {
        if (dcNeeded && !dc_[scan_.components[i].dcTable].defined) return Fail(ZVJPEG_ERR_HUFFMAN);
        if (acNeeded && !ac_[scan_.components[i].acTable].defined) return Fail(ZVJPEG_ERR_HUFFMAN);
    }
    // Bit and restart state lives in members across blocks and rows, so leftovers of an earlier
    // scan must be cleared here.
    bitBuf_ = 0;
    bitCount_ = 0;
    pendingMarker_ = -1;
    padBits_ = 0;
    eobRun_ = 0;
    scanDry_ = false;
    scanEnded_ = false;
    restartsLeft_ = restartInterval_;
    scanOutput_ = true;
    // A scan holding the whole frame can be output piece by piece; otherwise coefficients have to
    // be kept for the full image.
    if (!progressive_ && scan_.componentCount == nf_) return RunSingleScan();
    if (!PrepareWholeBuffers()) return false;
    if (progressive_) return RunProgressiveScan();
    return RunMultiScanSequential();
}

bool JPEGDecoder::RunSingleScan() {
    if (!ResolveOutput()) return false;
    delete piece_;
    // Nulled before new, so that a throwing allocation does not leave piece_ pointing at freed
    // memory.
    piece_ = nullptr;
    piece_ = new PieceBuffers();
    PieceBuffers& pb = *piece_;
    for (int c = 0; c < nf_; ++c) {
        int H = comp_[c].h, V = comp_[c].v;
        // Dividing first keeps a piece to whole MCUs. With hmax_ = 2, a component with h = 1 gets
        // half of kPieceBlocks.
        pb.blocksAcross[c] = kPieceBlocks / hmax_ * H;
        size_t blocks = size_t(pb.blocksAcross[c]) * V;
        pb.coef[c] = static_cast<int16_t*>(AlignedAllocOrThrow((blocks * 64 + 32) * 2));
        pb.count[c] = static_cast<uint8_t*>(AlignedAllocOrThrow(blocks));
        pb.samples[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceWidth) * V * 8 * 2 + 64));
        pb.up[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceWidth) * vmax_ * 8 * 2 + 64));
        pb.dcRows[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceBlocks) * vmax_ * 2 + 64));
    }
    bool block = mode_ == Mode::BlockScale;
    int bandH = block ? vmax_ : vmax_ * 8;
    int outW = block ? paddedW_ : width_;
    int outH = block ? paddedH_ : height_;
    bool ok = BeginBands(bandH, outW);
    bool custom = handler_ != SharedDefaultContentHandler();
    bool finished = false;
    BitReader br;
    const int pieceMcus = kPieceBlocks / hmax_;
    for (int row = 0; ok && row < mcuRows_; ++row) {
        int y = row * bandH;
        // The last band may be shorter: for 100 rows in bands of 16, the seventh starts at 96 and
        // has 4.
        int rows = std::min(bandH, outH - y);
        if (!GetTile(y, rows, outW)) {
            ok = false;
            break;
        }
        for (int mcu0 = 0; ok && mcu0 < mcuCols_; mcu0 += pieceMcus) {
            int n = std::min(pieceMcus, mcuCols_ - mcu0);
            for (int c = 0; c < nf_; ++c) {
                // Each block takes 128 bytes, 64 coefficients of two bytes. A count of 1 marks
                // blocks not decoded as having no AC.
                std::memset(pb.coef[c], 0, size_t(pb.blocksAcross[c]) * comp_[c].v * 128);
                std::memset(pb.count[c], 1, size_t(pb.blocksAcross[c]) * comp_[c].v);
            }
            for (int m = 0; m < n && !finished; ++m) {
                for (int i = 0; i < scan_.componentCount; ++i) {
                    ScanComponent& sc = scan_.components[i];
                    int c = sc.frameIndex;
                    for (int v = 0; v < sc.v; ++v) {
                        for (int h = 0; h < sc.h; ++h) {
                            // Blocks lie in raster order across the piece: with 16 across and h =
                            // 2, MCU 3 starts its second block row at 16 + 6 = 22.
                            size_t bi = size_t(v) * pb.blocksAcross[c] + size_t(m) * sc.h + h;
                            int16_t* blk = pb.coef[c] + bi * 64;
                            if (!scanDry_) ++blocksVisited_;
                            // 1024 bytes are ample for the fast form: 64 symbols of at most 32
                            // bits make 256 bytes, or 512 if each byte were a stuffed 0xFF.
                            int count = scanDry_           ? 1
                                        : in_.Ensure(1024) ? DecodeSequentialBlock<false>(br, sc, blk)
                                                           : DecodeSequentialBlock<true>(br, sc, blk);
                            if (count < 0) {
                                ok = false;
                                break;
                            }
                            pb.count[c][bi] = uint8_t(count);
                            if (custom) {
                                for (int z = 0; z < 64; ++z) pb.zigzag[z] = blk[kNaturalOrder[z]];
                                handler_->ZigZagBlock(pb.zigzag, c, 1);
                                handler_->NaturalBlock(blk, c, 1);
                            }
                        }
                        if (!ok) break;
                    }
                    if (!ok) break;
                }
                if (!ok) break;
                if (!RestartCheck(br)) {
                    // Units after this one have no data: missing, not zero.
                    const uint64_t done = uint64_t(row) * uint64_t(mcuCols_) + uint64_t(mcu0 + m) + 1;
                    if (!ScanEndsEarly(uint64_t(mcuRows_) * uint64_t(mcuCols_) - done)) {
                        ok = false;
                        break;
                    }
                    // Decoding stops, but the outer loops go on with cleared buffers so that the
                    // remaining bands are still handed out.
                    finished = true;
                }
            }
            if (!ok) break;
            if (mode_ != Mode::CoefficientsOnly) OutputPiece(row, mcu0, n, false);
        }
        if (ok && !TileDone(y, rows, outW)) ok = false;
    }
    // Reached after failures too, including a BeginBands that returned false.
    EndBands();
    delete piece_;
    piece_ = nullptr;
    return ok;
}

// Decodes MCU rows row0 up to but not including row1 into the whole-image buffers. Bit position,
// predictors and restart count stay in members, so calls must follow in row order. True also
// covers a scan that ended early with the warning accepted.
bool JPEGDecoder::DecodeSequentialRange(BitReader& br, int row0, int row1) {
    bool custom = handler_ != SharedDefaultContentHandler() && mode_ != Mode::CoefficientsOnly;
    int16_t zz[64];
    auto one = [&](ScanComponent& sc, int16_t* blk) -> bool {
        if (scanDry_) return true;
        ++blocksVisited_;
        int count = in_.Ensure(1024) ? DecodeSequentialBlock<false>(br, sc, blk)
                                     : DecodeSequentialBlock<true>(br, sc, blk);
        if (count < 0) return false;
        if (custom) {
            for (int z = 0; z < 64; ++z) zz[z] = blk[kNaturalOrder[z]];
            handler_->ZigZagBlock(zz, sc.frameIndex, 1);
            handler_->NaturalBlock(blk, sc.frameIndex, 1);
        }
        return true;
    };
    if (scan_.componentCount > 1) {
        for (int i = 0; i < scan_.componentCount; ++i) ZeroWholeRows(scan_.components[i].frameIndex, row1);
        for (int row = row0; row < row1; ++row)
            for (int col = 0; col < mcuCols_; ++col) {
                for (int i = 0; i < scan_.componentCount; ++i) {
                    ScanComponent& sc = scan_.components[i];
                    for (int v = 0; v < sc.v; ++v)
                        for (int h = 0; h < sc.h; ++h)
                            if (!one(sc, WholeBlock(sc.frameIndex, row, col, v, h))) return false;
                }
                if (!RestartCheck(br)) {
                    const uint64_t done = uint64_t(row) * uint64_t(mcuCols_) + uint64_t(col) + 1;
                    return ScanEndsEarly(uint64_t(mcuRows_) * uint64_t(mcuCols_) - done);
                }
            }
        return true;
    }
    ScanComponent& sc = scan_.components[0];
    int c = sc.frameIndex, H = comp_[c].h, V = comp_[c].v;
    // A one-component scan codes just the blocks that cover the image, without MCU padding. Width
    // 17 with H = hmax_ = 2 gives 17 samples and 3 blocks, though two MCUs span 4.
    int bw = ((width_ * H + hmax_ - 1) / hmax_ + 7) / 8;
    int bh = ((height_ * V + vmax_ - 1) / vmax_ + 7) / 8;
    ZeroWholeRows(c, row1);
    for (int r = row0 * V; r < std::min(row1 * V, bh); ++r)
        for (int b = 0; b < bw; ++b) {
            // Maps the block's raster place to its MCU: with H = V = 2, block row 5, column 3 is
            // MCU row 2, column 1, at v = 1, h = 1.
            if (!one(sc, WholeBlock(c, r / V, b / H, r % V, b % H))) return false;
            if (!RestartCheck(br)) {
                const uint64_t done = uint64_t(r) * uint64_t(bw) + uint64_t(b) + 1;
                return ScanEndsEarly(uint64_t(bh) * uint64_t(bw) - done);
            }
        }
    return true;
}

bool JPEGDecoder::RunMultiScanSequential() {
    if (!ResolveOutput()) return false;
    bool block = mode_ == Mode::BlockScale;
    int bandH = block ? vmax_ : vmax_ * 8;
    int outW = block ? paddedW_ : width_;
    int outH = block ? paddedH_ : height_;
    bool ok = BeginBands(bandH, outW);
    BitReader br;
    for (int row = 0; ok && row < mcuRows_; ++row) {
        int y = row * bandH;
        int rows = std::min(bandH, outH - y);
        if (!GetTile(y, rows, outW)) {
            ok = false;
            break;
        }
        int32_t before = status_;
        // Once the scan's data has ended, its bands pass with nothing decoded.
        if (!scanEnded_ && !DecodeSequentialRange(br, row, row + 1)) {
            // A refused end-of-data warning, or a failure that set no new status, is reported as a
            // scan data error; another status set during the row is kept.
            if (status_ == ZVJPEG_WARN_DATA_ENDED || status_ == before) status_ = ZVJPEG_ERR_SCAN_DATA;
            ok = false;
            break;
        }
        if (!TileDone(y, rows, outW)) ok = false;
    }
    EndBands();
    return ok;
}

// One block of a progressive scan. The fast form (kCareful false) runs with
// at least 1024 bytes buffered, more than any block consumes.

} // namespace ZVJPEG
