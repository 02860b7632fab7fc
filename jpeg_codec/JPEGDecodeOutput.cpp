// The decoder's output: the band protocol of the tiled writer, the whole-image
// coefficient buffers, the reconstruction of one piece (inverse DCT,
// upsampling, colour conversion) and the final pass after several scans.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "jpeg_codec/JPEGDecoderInternal.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {


bool JPEGDecoder::SupportedOutput() const {
    return ColorSupported(nf_, outCS_);
}

bool JPEGDecoder::ResolveOutput() {
    outCS_ = requestedCS_;
    if (outCS_ == 0) outCS_ = nf_ == 1 ? 2 : nf_ == 4 ? 4
                                                      : 1;
    outChannels_ = (outCS_ == 1 || outCS_ == 5) ? 3 : outCS_ == 2 ? 1
                                                                  : 4;
    colorTransformOff_ = ColorTransformOff();
    if (mode_ == Mode::CoefficientsOnly) return true;
    if (!SupportedOutput()) return Fail(ZVJPEG_ERR_INVALID_ARGUMENT);
    for (int i = 0; i < nf_; ++i)
        if (!quantDefined_[comp_[i].tq]) return Fail(ZVJPEG_ERR_SOF);
    return true;
}

bool JPEGDecoder::BeginBands(int bandHeight, int width) {
    if (writer_.begin && !writer_.begin(writer_.clientData, bandHeight, width)) return Fail(ZVJPEG_ERR_CALLBACK);
    return true;
}

bool JPEGDecoder::GetTile(int y, int rows, int width) {
    ZVJPEGImageContent c = {};
    if (writer_.getTile && !writer_.getTile(writer_.clientData, uint32_t(y & 0xFFFF), uint32_t(width) << 16 | uint32_t(rows), &c))
        return Fail(ZVJPEG_ERR_CALLBACK);
    band_ = c;
    if (mode_ != Mode::CoefficientsOnly) {
        if (band_.channelCount < outChannels_ || band_.channelCount > 4) return Fail(ZVJPEG_ERR_INVALID_ARGUMENT);
        for (int i = 0; i < outChannels_; ++i)
            if (!band_.planes[i]) return Fail(ZVJPEG_ERR_INVALID_ARGUMENT);
    }
    return true;
}

bool JPEGDecoder::TileDone(int y, int rows, int width) {
    if (writer_.tileDone &&
        !writer_.tileDone(writer_.clientData, uint32_t(y & 0xFFFF), uint32_t(width) << 16 | uint32_t(rows), band_))
        return Fail(ZVJPEG_ERR_CALLBACK);
    return true;
}

void JPEGDecoder::EndBands() {
    if (writer_.end) writer_.end(writer_.clientData);
}

size_t JPEGDecoder::StoredBlocks(int c, bool full) const {
    if (full) return size_t(mcuRows_) * size_t(mcuCols_) * comp_[c].h * comp_[c].v;
    return size_t(ownAcross_[c]) * size_t(ownDown_[c]);
}

size_t JPEGDecoder::WholeRowStart(int c, int mcuRow) const {
    if (wholeFull_[c]) return size_t(mcuRow) * size_t(mcuCols_) * comp_[c].h * comp_[c].v * 64;
    return size_t(std::min(mcuRow * comp_[c].v, ownDown_[c])) * size_t(ownAcross_[c]) * 64;
}

bool JPEGDecoder::StoreDataCovers(uint64_t blocks) {
    // What the stream holds from the first such scan's data on, read so far
    // or still to come. The input buffer grows to hold the rest only as fast
    // as data arrives.
    const uint64_t need = (blocks + 7) / 8, read = in_.Position() - storeStart_;
    if (read >= need) return true;
    const size_t rest = size_t(need - read);
    for (size_t ask = std::min(rest, JPEGInputStream::kCapacity);; ask = std::min(rest, 2 * ask)) {
        if (!in_.EnsureSegment(ask)) return false;
        if (ask == rest) return true;
    }
}

bool JPEGDecoder::PrepareWholeBuffers() {
    // Every component has a first DC scan (in a sequential frame, the one
    // scan that holds it), and such a scan codes each block it covers with at
    // least one bit: its own blocks when it codes it alone, the MCUs' padding
    // blocks too when interleaved. AC scans give no such bound: one
    // end-of-band run can cover thousands of blocks. So the stream from the
    // first of these scans on holds a bit for every block the buffers keep,
    // and for the own blocks of components no scan has reached yet; a stream
    // that does not is refused before anything is sized (a few hundred bytes
    // can declare 65,535 x 65,535 samples, and the buffers take 128 bytes a
    // block).
    const bool interleaved = scan_.componentCount > 1;
    bool grow[4] = {};
    bool any = false;
    for (int i = 0; i < scan_.componentCount; ++i) {
        const int c = scan_.components[i].frameIndex;
        if (!whole_[c] || (interleaved && !wholeFull_[c])) grow[c] = any = true;
    }
    if (!any) return true;
    if (!storeUsed_) {
        storeUsed_ = true;
        storeStart_ = in_.Position();
    }
    uint64_t blocks = 0;
    for (int c = 0; c < nf_; ++c) blocks += StoredBlocks(c, grow[c] ? interleaved : wholeFull_[c]);
    if (!StoreDataCovers(blocks)) return Fail(progressive_ ? ZVJPEG_WARN_DATA_ENDED : ZVJPEG_ERR_SCAN_DATA);
    for (int c = 0; c < nf_; ++c)
        if (grow[c] && !AllocateWholeBuffer(c, interleaved)) {
            FreeWholeBuffers();
            return Fail(ZVJPEG_ERR_OUT_OF_MEMORY);
        }
    size_t held = 0;
    for (int c = 0; c < nf_; ++c) held += wholeBytes_[c] + nonZeroBytes_[c];
    wholePeak_ = std::max(wholePeak_, held);
    return true;
}

bool JPEGDecoder::AllocateWholeBuffer(int c, bool full) {
    const size_t hv = size_t(comp_[c].h) * comp_[c].v;
    const size_t rows = StoredBlocks(c, full) * 64;
    const size_t n = rows + 16 * hv + 32;
    const size_t bytes = n * sizeof(int16_t);
    // A progressive frame's records of which coefficients are set, one for
    // each block; zero as the blocks are.
    const size_t recordBytes = progressive_ ? StoredBlocks(c, full) * sizeof(uint64_t) : 0;
    if (whole_[c]) {
        // Own blocks so far, now in an interleaved scan: into the MCU layout.
        ZeroWholeRows(c, mcuRows_);
        auto* moved = static_cast<int16_t*>(AllocateZeroed(bytes));
        if (!moved) return false;
        auto* movedRecords = static_cast<uint64_t*>(recordBytes ? AllocateZeroed(recordBytes) : nullptr);
        if (recordBytes && !movedRecords) {
            FreeZeroed(moved, bytes);
            return false;
        }
        size_t held = bytes + recordBytes;
        for (int i = 0; i < nf_; ++i) held += wholeBytes_[i] + nonZeroBytes_[i];
        wholePeak_ = std::max(wholePeak_, held);
        const int H = comp_[c].h, V = comp_[c].v;
        for (int r = 0; r < ownDown_[c]; ++r)
            for (int b = 0; b < ownAcross_[c]; ++b) {
                const size_t to = (size_t(r / V) * mcuCols_ + b / H) * hv + size_t(r % V * H + b % H);
                const size_t from = size_t(r) * ownAcross_[c] + b;
                std::memcpy(moved + to * 64, whole_[c] + from * 64, 64 * sizeof(int16_t));
                if (movedRecords) movedRecords[to] = nonZero_[c][from];
            }
        FreeZeroed(whole_[c], wholeBytes_[c]);
        FreeZeroed(nonZero_[c], nonZeroBytes_[c]);
        whole_[c] = moved;
        wholeBytes_[c] = bytes;
        nonZero_[c] = movedRecords;
        nonZeroBytes_[c] = recordBytes;
        wholeFull_[c] = true;
        zeroedRows_[c] = mcuRows_;
        return true;
    }
    wholeBytes_[c] = bytes;
    wholeFull_[c] = full;
    if (recordBytes) {
        nonZero_[c] = static_cast<uint64_t*>(AllocateZeroed(recordBytes));
        if (!nonZero_[c]) return false;
        nonZeroBytes_[c] = recordBytes;
    }
    if (bytes >= kMappedBytes) {
        // Fresh pages, zero already (from some 11,500 x 11,500 samples).
        whole_[c] = static_cast<int16_t*>(AllocateZeroed(bytes));
        zeroedRows_[c] = mcuRows_;
        return whole_[c] != nullptr;
    }
    // Zeroed row by row as scans reach them (ZeroWholeRows): zeroing all of
    // it here would stream the whole buffer through the cache once more
    // before the first scan.
    whole_[c] = static_cast<int16_t*>(std::malloc(bytes));
    if (!whole_[c]) return false;
    std::memset(whole_[c] + rows, 0, (n - rows) * sizeof(int16_t));
    zeroedRows_[c] = 0;
    return true;
}

void JPEGDecoder::ZeroWholeRows(int c, int rowEnd) {
    if (!whole_[c] || rowEnd <= zeroedRows_[c]) return;
    const size_t from = WholeRowStart(c, zeroedRows_[c]);
    std::memset(whole_[c] + from, 0, (WholeRowStart(c, rowEnd) - from) * sizeof(int16_t));
    zeroedRows_[c] = rowEnd;
}

void JPEGDecoder::FreeWholeBuffers() {
    for (int c = 0; c < 4; ++c) {
        // Heap memory below the mapping size either way.
        FreeZeroed(whole_[c], wholeBytes_[c]);
        whole_[c] = nullptr;
        wholeBytes_[c] = 0;
        FreeZeroed(nonZero_[c], nonZeroBytes_[c]);
        nonZero_[c] = nullptr;
        nonZeroBytes_[c] = 0;
        wholeFull_[c] = false;
    }
    storeUsed_ = false;
}

void JPEGDecoder::OutputPiece(int mcuRow, int mcu0, int n, bool fromWhole) {
    PieceBuffers& pb = *piece_;
    ColorPlanes planes = {};
    bool pixels = mode_ == Mode::Pixels;
    // 4:2:0 and 4:2:2 YCbCr to RGB: chroma is read at half width, not upsampled.
    const bool halfWidth = pixels && kernels_->yccHalfRow && nf_ == 3 && outCS_ == ZVJPEG_CS_RGB && !colorTransformOff_ &&
                           comp_[0].h == hmax_ && comp_[0].v == vmax_ && hmax_ == 2 && comp_[1].h == 1 &&
                           comp_[2].h == 1 && comp_[1].v == comp_[2].v;
    for (int c = 0; c < nf_; ++c) {
        int H = comp_[c].h, V = comp_[c].v, rh = hmax_ / H, rv = vmax_ / V;
        const int32_t* m = quantM_[comp_[c].tq];
        const int16_t* split = quantSplit_[comp_[c].tq];
        for (int v = 0; v < V; ++v) {
            for (int b = 0; b < n * H; ++b) {
                const int16_t* coef;
                int count;
                if (fromWhole) {
                    coef = StoredBlock(c, mcuRow, mcu0 + b / H, v, b % H);
                    count = ClassifyBlock(coef);
                } else {
                    size_t bi = size_t(v) * pb.blocksAcross[c] + b;
                    coef = pb.coef[c] + bi * 64;
                    count = pb.count[c][bi];
                }
                if (pixels) {
                    kernels_->idct(coef, m, split, count, pb.samples[c] + v * 8 * kPieceWidth + b * 8, kPieceWidth);
                } else {
                    int16_t dcv = DCSample(coef[0], m[0]);
                    for (int yy = v * rv; yy < (v + 1) * rv; ++yy)
                        for (int xx = b * rh; xx < (b + 1) * rh; ++xx) pb.dcRows[c][yy * kPieceBlocks + xx] = dcv;
                }
            }
        }
        if (pixels) {
            if (halfWidth && c > 0) {
                planes.p[c] = pb.samples[c];
            } else if (rh > 1 || rv > 1) {
                Upsample(*kernels_, pb.samples[c], kPieceWidth, pb.up[c], kPieceWidth, n * hmax_ * 8, vmax_ * 8, rh, rv);
                planes.p[c] = pb.up[c];
            } else {
                planes.p[c] = pb.samples[c];
            }
        } else {
            planes.p[c] = pb.dcRows[c];
        }
    }
    if (pixels) {
        planes.stride = kPieceWidth;
        int x0 = mcu0 * hmax_ * 8;
        int cols = std::min(n * hmax_ * 8, int(width_) - x0);
        int rows = std::min(vmax_ * 8, int(height_) - mcuRow * vmax_ * 8);
        if (halfWidth) {
            ConvertYCCHalfWidth(*kernels_, planes, vmax_ / comp_[1].v, cols, rows, band_, x0);
            return;
        }
        ConvertColor(*kernels_, nf_, outCS_, colorTransformOff_, planes, cols, rows, band_, x0);
    } else {
        planes.stride = kPieceBlocks;
        ConvertColor(*kernels_, nf_, outCS_, colorTransformOff_, planes, n * hmax_, vmax_, band_, mcu0 * hmax_);
    }
}

bool JPEGDecoder::FinalPass() {
    if (!ResolveOutput()) return false;
    delete piece_;
    piece_ = new PieceBuffers();
    PieceBuffers& pb = *piece_;
    for (int c = 0; c < nf_; ++c) {
        int V = comp_[c].v;
        pb.samples[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceWidth) * V * 8 * 2 + 64));
        pb.up[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceWidth) * vmax_ * 8 * 2 + 64));
        pb.dcRows[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(kPieceBlocks) * vmax_ * 2 + 64));
    }
    bool block = mode_ == Mode::BlockScale;
    int bandH = block ? vmax_ : vmax_ * 8;
    int outW = block ? paddedW_ : width_;
    int outH = block ? paddedH_ : height_;
    bool ok = BeginBands(bandH, outW);
    const int pieceMcus = kPieceBlocks / hmax_;
    for (int row = 0; ok && row < mcuRows_; ++row) {
        int y = row * bandH;
        int rows = std::min(bandH, outH - y);
        if (!GetTile(y, rows, outW)) {
            ok = false;
            break;
        }
        // Rows no scan reached are still to be zeroed.
        for (int c = 0; c < nf_; ++c) ZeroWholeRows(c, row + 1);
        for (int mcu0 = 0; mcu0 < mcuCols_; mcu0 += pieceMcus)
            OutputPiece(row, mcu0, std::min(pieceMcus, mcuCols_ - mcu0), true);
        if (!TileDone(y, rows, outW)) ok = false;
    }
    EndBands();
    delete piece_;
    piece_ = nullptr;
    return ok;
}

} // namespace ZVJPEG
