#include "jpeg_codec/JPEGEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"

#include <emmintrin.h>

namespace ZVJPEG {

// ---------------------------------------------------------------- quality ladder

namespace {

const uint16_t kLum8[64] = {6,  4,  4,  6,  9,  11, 12, 16, 4,  5,  5,  6,  8,  10, 12, 12, 4,  5,  5,  6,  10, 12,
                            12, 12, 6,  6,  6,  11, 12, 12, 12, 12, 9,  8,  10, 12, 12, 12, 12, 12, 11, 10, 12, 12,
                            12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 12, 12, 12, 12, 12, 12, 12};
const uint16_t kChr8[64] = {7,  7,  13, 24, 20, 20, 17, 17, 7,  12, 16, 14, 14, 12, 12, 12, 13, 16, 14, 14, 12, 12,
                            12, 12, 24, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12,
                            12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12};
const uint16_t kLum12[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, 2,
                             1, 1, 1, 1, 1, 2, 2, 3, 1, 1, 1, 1, 2, 2, 3, 3, 1, 1, 1, 2, 2, 3, 3, 3, 1, 1, 2, 2, 3, 3, 3, 3};
const uint16_t kChr12[64] = {1, 1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 3, 1, 1, 1, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3,
                             2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const uint16_t kFirstRows[13][8] = {
    {32, 33, 51, 81, 66, 39, 34, 17}, {27, 26, 41, 65, 66, 39, 34, 17}, {20, 17, 26, 41, 51, 39, 34, 17},
    {18, 14, 14, 21, 30, 35, 34, 17}, {16, 11, 11, 16, 23, 27, 31, 17}, {12, 8, 8, 12, 17, 21, 24, 17},
    {8, 6, 6, 8, 12, 14, 16, 17},     {10, 7, 7, 10, 15, 18, 20, 17},   {6, 4, 4, 6, 9, 11, 12, 16},
    {4, 3, 3, 4, 6, 7, 8, 10},        {2, 2, 2, 2, 3, 4, 5, 6},         {1, 1, 1, 1, 2, 2, 2, 3},
    {1, 1, 1, 1, 1, 1, 1, 1}};

struct Ladder {
  uint16_t lum[13][64];
  uint16_t chr[13][64];
  Ladder() {
    int sum8 = 0;
    for (int i = 0; i < 8; ++i) sum8 += kFirstRows[8][i];
    for (int l = 0; l < 13; ++l) {
      if (l == 8 || l == 12) {
        std::memcpy(lum[l], l == 8 ? kLum8 : kLum12, sizeof kLum8);
        std::memcpy(chr[l], l == 8 ? kChr8 : kChr12, sizeof kChr8);
        continue;
      }
      int sum = 0;
      for (int i = 0; i < 8; ++i) sum += kFirstRows[l][i];
      double r = double(sum) / sum8;
      for (int k = 0; k < 64; ++k) {
        lum[l][k] = uint16_t(std::clamp(int(std::lround(kLum8[k] * r)), 1, 255));
        chr[l][k] = uint16_t(std::clamp(int(std::lround(kChr8[k] * r)), 1, 255));
      }
      for (int k = 0; k < 8; ++k) lum[l][k] = kFirstRows[l][k];
    }
  }
};
const Ladder& TheLadder() {
  static const Ladder ladder;
  return ladder;
}

const double kFS[8] = {1.0, 1.3870399, 1.3065630, 1.1758755, 1.0, 0.78569496, 0.54119509, 0.27589938};

inline int SizeCategory(int v) {
  unsigned a = unsigned(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

}  // namespace

const uint16_t* QualityTable(int quality, bool chroma) {
  quality = std::clamp(quality, 0, 12);
  return chroma ? TheLadder().chr[quality] : TheLadder().lum[quality];
}

void BuildQualitySetup(int quality, int components, ImageSetup& s) {
  std::memset(&s, 0, sizeof s);
  quality = std::clamp(quality, 0, 12);
  s.componentCount = components;
  std::memcpy(s.quant[0], QualityTable(quality, false), 128);
  if (components == 3) {
    std::memcpy(s.quant[1], QualityTable(quality, true), 128);
    s.tableCount = 2;
    bool sub = quality <= 6;
    s.comp[0] = {sub ? 2 : 1, sub ? 2 : 1, 0};
    s.comp[1] = {1, 1, 1};
    s.comp[2] = {1, 1, 1};
  } else {
    s.tableCount = 1;
    for (int i = 0; i < components; ++i) s.comp[i] = {1, 1, 0};
  }
}

// ---------------------------------------------------------------- output stream

JPEGOutputStream::JPEGOutputStream(const ZVJPEGWriter& w) : clientData_(w.clientData), write_(w.write), close_(w.close) {
  buffer_ = static_cast<uint8_t*>(std::malloc(kCapacity));
  if (!buffer_) throw std::bad_alloc();
}

JPEGOutputStream::~JPEGOutputStream() { std::free(buffer_); }

void JPEGOutputStream::Flush() {
  if (fill_ && !failed_) {
    // A sink that refuses bytes ends the output; the encoder reports it.
    if (!write_ || !write_(clientData_, buffer_, unsigned(fill_), nullptr)) failed_ = true;
  }
  fill_ = 0;
}

void JPEGOutputStream::WriteDirect(const void* data, size_t length) {
  Flush();
  if (length && !failed_) {
    if (!write_ || !write_(clientData_, data, unsigned(length), nullptr)) failed_ = true;
  }
}

// ---------------------------------------------------------------- encoder

JPEGEncoder::JPEGEncoder(const ZVJPEGWriter& writer, const ZVJPEGEncodeOptions& options)
    : out_(writer), options_(options), kernels_(&SelectedKernels()) {
  if (options.frameType <= 1)
    flags_ |= kBaseline;
  else if (options.frameType == 2)
    flags_ |= kExtended;
  else if (options.frameType == 3)
    flags_ |= kProgressive;
  if (options.huffmanMode >= 0 && options.huffmanMode < 2)
    flags_ |= kSampledStats;
  else if (options.huffmanMode == 2)
    flags_ |= kFullStats;
  std::memset(dcT_, 0, sizeof dcT_);
  std::memset(acT_, 0, sizeof acT_);
}

JPEGEncoder::~JPEGEncoder() {
  for (int16_t* p : whole_) AlignedFree(p);
  for (int i = 0; i < 4; ++i) {
    AlignedFree(stripSamples_[i]);
    AlignedFree(rowBlocks_[i]);
  }
}

// SOI goes out with whatever comes first; the colour-transform segment waits
// for the image, whose colour space decides its transform byte (metadata
// written before the image therefore precedes it).
void JPEGEncoder::WriteStart() {
  out_.Marker(0xD8);
  state_ = 1;
}

void JPEGEncoder::WriteColorTransform(int transformByte) {
  out_.Marker(0xEE);
  out_.Word(14);
  out_.WriteDirect(kApp14Identifier, sizeof kApp14Identifier);
  out_.Word(100);
  out_.Word(0xC000);
  out_.Word(0);
  out_.Byte(uint8_t(transformByte));
}

int32_t JPEGEncoder::WriteMetaData(const void* data, uint32_t lengthAndMarker) {
  if (state_ == 4096) return ZVJPEG_ERR_METADATA_AFTER_IMAGE;
  if (state_ == 0) WriteStart();
  unsigned length = lengthAndMarker & 0xFFFF;
  unsigned index = (lengthAndMarker >> 16) & 0xFF;
  if (length > 0xFFFC || !data) return ZVJPEG_ERR_INVALID_ARGUMENT;
  out_.Marker(uint8_t((index - 0x20) & 0xFF));
  out_.Word(uint16_t(length + 2));
  out_.WriteDirect(data, length);
  return out_.Failed() ? ZVJPEG_ERR_CALLBACK : 0;
}

int32_t JPEGEncoder::BulkWriteMetaData(const void* data, unsigned length) {
  if (state_ == 4096) return ZVJPEG_ERR_METADATA_AFTER_IMAGE;
  if (state_ == 0) WriteStart();
  if (!data) return ZVJPEG_ERR_INVALID_ARGUMENT;
  out_.WriteDirect(data, length);
  return out_.Failed() ? ZVJPEG_ERR_CALLBACK : 0;
}

// 8-bit frames require 8-bit tables, so a table goes out with 8-bit values
// whenever all of them fit; only a table taken over from a source that
// already had larger values keeps 16 bits.
void JPEGEncoder::WriteDQT(const ImageSetup& s) {
  bool wide[4] = {};
  int length = 2;
  for (int t = 0; t < s.tableCount; ++t) {
    for (int i = 0; i < 64; ++i) wide[t] |= s.quant[t][i] > 255;
    length += wide[t] ? 129 : 65;
  }
  out_.Marker(0xDB);
  out_.Word(uint16_t(length));
  for (int t = 0; t < s.tableCount; ++t) {
    out_.Byte(uint8_t((wide[t] ? 0x10 : 0x00) | t));
    for (int i = 0; i < 64; ++i) {
      if (wide[t])
        out_.Word(s.quant[t][kNaturalOrder[i]]);
      else
        out_.Byte(uint8_t(s.quant[t][kNaturalOrder[i]]));
    }
  }
  out_.Marker(0xDD);
  out_.Word(4);
  out_.Word(0);
}

void JPEGEncoder::WriteSOF(uint8_t marker) {
  out_.Marker(marker);
  out_.Word(uint16_t(3 * nc_ + 8));
  out_.Byte(8);
  out_.Word(uint16_t(height_));
  out_.Word(uint16_t(width_));
  out_.Byte(uint8_t(nc_));
  for (int i = 0; i < nc_; ++i) {
    out_.Byte(uint8_t(i));
    out_.Byte(uint8_t(h_[i] << 4 | v_[i]));
    out_.Byte(uint8_t(tq_[i]));
  }
}

void JPEGEncoder::BuildTable(Huff& t) {
  uint32_t freq[257];
  std::memcpy(freq, t.freq, sizeof freq);
  freq[256] = 1;
  int codesize[257] = {};
  int others[257];
  for (int i = 0; i < 257; ++i) others[i] = -1;
  for (;;) {
    int c1 = -1, c2 = -1;
    uint32_t v = 0xFFFFFFFFu;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    v = 0xFFFFFFFFu;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) {
      c1 = others[c1];
      ++codesize[c1];
    }
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) {
      c2 = others[c2];
      ++codesize[c2];
    }
  }
  int bits[33] = {};
  for (int i = 0; i <= 256; ++i)
    if (codesize[i]) ++bits[std::min(codesize[i], 32)];
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int i = 16;
  while (i > 0 && bits[i] == 0) --i;
  if (i > 0) bits[i]--;  // the reserved symbol's code
  for (int l = 1; l <= 16; ++l) t.bits[l] = uint8_t(bits[l]);
  int p = 0;
  for (int size = 1; size <= 32; ++size)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == size) t.huffval[p++] = uint8_t(s);
  t.nsyms = p;
  std::memset(t.size, 0, sizeof t.size);
  std::memset(t.code, 0, sizeof t.code);
  int k = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int j = 0; j < t.bits[l]; ++j, ++k) {
      t.code[t.huffval[k]] = uint16_t(code);
      t.size[t.huffval[k]] = uint8_t(l);
      ++code;
    }
    code <<= 1;
  }
}

void JPEGEncoder::WriteDHT() {
  int len = 2;
  for (int pass = 0; pass < 2; ++pass)
    for (int t = 0; t < 4; ++t) {
      Huff& h = pass ? acT_[t] : dcT_[t];
      if (h.used) len += 17 + h.nsyms;
    }
  out_.Marker(0xC4);
  out_.Word(uint16_t(len));
  for (int pass = 0; pass < 2; ++pass)
    for (int t = 0; t < 4; ++t) {
      Huff& h = pass ? acT_[t] : dcT_[t];
      if (!h.used) continue;
      out_.Byte(uint8_t(pass << 4 | t));
      for (int l = 1; l <= 16; ++l) out_.Byte(h.bits[l]);
      // Symbols by increasing code size, then value: the order of huffval.
      for (int s = 0; s < h.nsyms; ++s) out_.Byte(h.huffval[s]);
    }
}

void JPEGEncoder::WriteSOS(int ns, const int* comps, const int* dcT, const int* acT, int ss, int se) {
  out_.Marker(0xDA);
  out_.Word(uint16_t(2 * ns + 6));
  out_.Byte(uint8_t(ns));
  for (int i = 0; i < ns; ++i) {
    out_.Byte(uint8_t(comps[i]));
    out_.Byte(uint8_t(dcT[i] << 4 | acT[i]));
  }
  out_.Byte(uint8_t(ss));
  out_.Byte(uint8_t(se));
  out_.Byte(0);
}

// The caller keeps at least 1024 bytes free in the stream buffer, more than
// one block can produce, so bytes go in without a capacity check.
inline void JPEGEncoder::PutBits(uint32_t value, int n) {
  acc_ = (acc_ << n) | (value & ((1u << n) - 1));
  accBits_ += n;
  if (accBits_ >= 32) {
    accBits_ -= 32;
    uint32_t w = uint32_t(acc_ >> accBits_);
    uint32_t inv = ~w;
    uint8_t* d = out_.buffer_ + out_.fill_;
    if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
      uint32_t be = __builtin_bswap32(w);
      std::memcpy(d, &be, 4);
      out_.fill_ += 4;
    } else {
      for (int s = 24; s >= 0; s -= 8) {
        uint8_t b = uint8_t(w >> s);
        *d++ = b;
        if (b == 0xFF) *d++ = 0;
      }
      out_.fill_ = size_t(d - out_.buffer_);
    }
  }
}

void JPEGEncoder::FlushBits() {
  while (accBits_ >= 8) {
    accBits_ -= 8;
    uint8_t b = uint8_t(acc_ >> accBits_);
    out_.Byte(b);
    if (b == 0xFF) out_.Byte(0);
  }
  if (accBits_ > 0) {
    // Pad the last byte with 1-bits, as decoders expect.
    uint8_t b = uint8_t((acc_ << (8 - accBits_)) | ((1u << (8 - accBits_)) - 1));
    out_.Byte(b);
    if (b == 0xFF) out_.Byte(0);
  }
  accBits_ = 0;
  acc_ = 0;
}

void JPEGEncoder::CountBlock(const int16_t* zz, int16_t& pred, Huff& dc, Huff& ac) {
  int diff = int16_t(zz[0] - pred);
  pred = zz[0];
  dc.freq[SizeCategory(diff)]++;
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int v = zz[k];
    if (!v) {
      ++run;
      continue;
    }
    while (run > 15) {
      ac.freq[0xF0]++;
      run -= 16;
    }
    ac.freq[(run << 4) | SizeCategory(v)]++;
    run = 0;
  }
  if (run) ac.freq[0]++;
}

void JPEGEncoder::CodeBlock(const int16_t* zz, int16_t& pred, const Huff& dc, const Huff& ac) {
  if (out_.Free() < 1024) out_.Flush();
  int diff = int16_t(zz[0] - pred);
  pred = zz[0];
  int s = SizeCategory(diff);
  PutBits(dc.code[s], dc.size[s]);
  if (s) PutBits(uint32_t(diff < 0 ? diff - 1 : diff), s);
  // Bit k set for each non-zero coefficient k.
  uint64_t nz = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 8 * i));
    __m128i eq = _mm_cmpeq_epi16(v, zero);
    unsigned m = unsigned(_mm_movemask_epi8(_mm_packs_epi16(eq, zero))) & 0xFF;
    nz |= uint64_t(~m & 0xFF) << (8 * i);
  }
  nz &= ~uint64_t(1);
  int last = 0;
  while (nz) {
    int k = __builtin_ctzll(nz);
    nz &= nz - 1;
    int run = k - last - 1;
    while (run > 15) {
      PutBits(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    int v = zz[k];
    int sz = SizeCategory(v);
    int sym = (run << 4) | sz;
    PutBits(ac.code[sym], ac.size[sym]);
    PutBits(uint32_t(v < 0 ? v - 1 : v), sz);
    last = k;
  }
  if (last != 63) PutBits(ac.code[0], ac.size[0]);
}

void JPEGEncoder::TransformBlock(const int16_t* in, int16_t* out, int tq) {
  kernels_->fdct(in, mult_[tq], multT_[tq], out);
}

int16_t* JPEGEncoder::Block(int c, int mcuRow, int mcuCol, int v, int h) {
  return whole_[c] + ((size_t(mcuRow) * mcuCols_ + mcuCol) * size_t(h_[c] * v_[c]) + size_t(v * h_[c] + h)) * 64;
}

int32_t JPEGEncoder::ReadStrip(int strip, ZVJPEGImageContent& content) {
  if (!reader_->getTile) return ZVJPEG_ERR_INVALID_ARGUMENT;
  content = ZVJPEGImageContent{};
  uint32_t pos = uint32_t(strip * 8 * vmax_) & 0xFFFF;
  uint32_t size = uint32_t(width_) << 16 | uint32_t(8 * vmax_);
  if (!reader_->getTile(reader_->clientData, pos, size, &content)) return ZVJPEG_ERR_CALLBACK;
  int need = (flags_ & kGrey) ? 1 : (flags_ & kCMYK) ? 4 : 3;
  for (int i = 0; i < need; ++i)
    if (!content.planes[i]) return ZVJPEG_ERR_INVALID_ARGUMENT;
  return 0;
}

// Converts the MCUs mcu0, mcu0 + step, ... of one strip into natural-order
// sample blocks; dst[c] holds the strip's V block rows of the component.
void JPEGEncoder::ConvertStrip(const ZVJPEGImageContent& ct, int strip, int mcu0, int step, int16_t** dst, bool) {
  const LibTables& T = gTables;
  const int ps = ct.pixelStride;
  const size_t rs = ct.rowStride;
  const int y0 = strip * 8 * vmax_;
  const int rowsAvail = std::min(8 * vmax_, height_ - y0);
  for (int mcu = mcu0; mcu < mcuCols_; mcu += step) {
    const int x0 = mcu * 8 * hmax_;
    if ((flags_ & kRGB) && hmax_ == 1 && vmax_ == 1 && x0 + 8 <= width_ && rowsAvail == 8) {
      // Whole 8x8 RGB block inside the image: no edge replication needed.
      int16_t* b0 = dst[0] + size_t(mcu) * 64;
      int16_t* b1 = dst[1] + size_t(mcu) * 64;
      int16_t* b2 = dst[2] + size_t(mcu) * 64;
      for (int yy = 0; yy < 8; ++yy) {
        const uint8_t* pr = ct.planes[0] + size_t(yy) * rs + size_t(x0) * ps;
        const uint8_t* pg = ct.planes[1] + size_t(yy) * rs + size_t(x0) * ps;
        const uint8_t* pb = ct.planes[2] + size_t(yy) * rs + size_t(x0) * ps;
        for (int xx = 0; xx < 8; ++xx) {
          int r = pr[xx * ps], g = pg[xx * ps], bl = pb[xx * ps];
          b0[yy * 8 + xx] = int16_t(T.encRY[r] + T.encGY[g] + T.encBY[bl] - 32768);
          b1[yy * 8 + xx] = int16_t(T.encRCb[r] + T.encGCb[g] + T.encBCb[bl]);
          b2[yy * 8 + xx] = int16_t(T.encRCr[r] + T.encGCr[g] + T.encBCr[bl]);
        }
      }
      continue;
    }
    for (int yy = 0; yy < 8 * vmax_; ++yy) {
      int sy = std::min(yy, rowsAvail - 1);
      const size_t rowOff = size_t(sy) * rs;
      for (int xx = 0; xx < 8 * hmax_; ++xx) {
        int sx = std::min(x0 + xx, width_ - 1);
        size_t o = rowOff + size_t(sx) * ps;
        int c0v, c1v, c2v, c3v = 0;
        if (flags_ & kGrey) {
          c0v = (int(ct.planes[0][o]) - 128) * 256;
          c1v = c2v = 0;
        } else {
          int r = ct.planes[0][o], g = ct.planes[1][o], bl = ct.planes[2][o];
          if (flags_ & kCMYK) {
            r = 255 - r;
            g = 255 - g;
            bl = 255 - bl;
            c3v = (int(ct.planes[3][o]) - 128) * 256;
          }
          c0v = T.encRY[r] + T.encGY[g] + T.encBY[bl] - 32768;
          c1v = T.encRCb[r] + T.encGCb[g] + T.encBCb[bl];
          c2v = T.encRCr[r] + T.encGCr[g] + T.encBCr[bl];
        }
        // Component 0 is always at full resolution.
        {
          int bh = xx / 8, bv = yy / 8;
          int16_t* b = dst[0] + ((size_t(bv) * mcuCols_ * h_[0]) + size_t(mcu) * h_[0] + bh) * 64;
          b[(yy % 8) * 8 + (xx % 8)] = int16_t(c0v);
        }
        if (nc_ >= 3 && h_[1] == hmax_) {
          size_t bi = size_t(mcu) * 64 + size_t(yy % 8) * 8 + (xx % 8);
          dst[1][bi] = int16_t(c1v);
          dst[2][bi] = int16_t(c2v);
          if (nc_ == 4) dst[3][bi] = int16_t(c3v);
        }
      }
    }
    if (nc_ == 3 && h_[1] != hmax_) {
      // Chroma from the floor of the mean of each 2x2 pixel group.
      for (int yy = 0; yy < 8; ++yy) {
        int sy0 = std::min(2 * yy, rowsAvail - 1), sy1 = std::min(2 * yy + 1, rowsAvail - 1);
        for (int xx = 0; xx < 8; ++xx) {
          int sx0 = std::min(x0 + 2 * xx, width_ - 1), sx1 = std::min(x0 + 2 * xx + 1, width_ - 1);
          int sum[3] = {0, 0, 0};
          for (int c = 0; c < 3; ++c) {
            const uint8_t* p = ct.planes[c];
            sum[c] = p[sy0 * rs + size_t(sx0) * ps] + p[sy0 * rs + size_t(sx1) * ps] + p[sy1 * rs + size_t(sx0) * ps] +
                     p[sy1 * rs + size_t(sx1) * ps];
          }
          int r = sum[0] >> 2, g = sum[1] >> 2, bl = sum[2] >> 2;
          size_t bi = size_t(mcu) * 64 + size_t(yy) * 8 + xx;
          dst[1][bi] = int16_t(T.encRCb[r] + T.encGCb[g] + T.encBCb[bl]);
          dst[2][bi] = int16_t(T.encRCr[r] + T.encGCr[g] + T.encBCr[bl]);
        }
      }
    }
  }
}

int32_t JPEGEncoder::WriteContent(uint32_t size, int channels, int colorSpace, const ZVJPEGTiledContentReader& reader) {
  ImageSetup setup;
  int comps = colorSpace == 2 ? 1 : colorSpace == 4 ? 4 : 3;
  BuildQualitySetup(options_.quality, comps, setup);
  // CMYK input is written as YCCK (transform 2); grey and YCbCr say 1.
  return Encode(size, channels, colorSpace, setup, &reader, nullptr, colorSpace == 4 ? 2 : 1);
}

int32_t JPEGEncoder::WriteBlocks(uint32_t size, int channels, int colorSpace, const ImageSetup& setup,
                                 DCTReader& blocks, int transformByte) {
  return Encode(size, channels, colorSpace, setup, nullptr, &blocks, transformByte);
}

int32_t JPEGEncoder::Encode(uint32_t size, int channels, int colorSpace, const ImageSetup& setup,
                            const ZVJPEGTiledContentReader* reader, DCTReader* blocks, int transformByte) {
  if (state_ == 4096) return ZVJPEG_ERR_INVALID_ARGUMENT;  // one image per encoder
  width_ = int(size & 0xFFFF);
  height_ = int(size >> 16);
  if (width_ == 0 || height_ == 0) return ZVJPEG_ERR_INVALID_ARGUMENT;
  flags_ &= ~(kGrey | kRGB | kCMYK | kDCTInput);
  flags_ |= colorSpace == 2 ? kGrey : colorSpace == 4 ? kCMYK : kRGB;
  if (blocks) flags_ |= kDCTInput | kFullStats;
  if (flags_ & (kExtended | kProgressive)) flags_ = (flags_ & ~kSampledStats) | kFullStats;
  if (!(flags_ & (kSampledStats | kFullStats))) flags_ |= kSampledStats;
  if (flags_ & kFullStats) flags_ &= ~kSampledStats;
  if (setup.componentCount != channels || channels < 1 || channels > 4 || setup.tableCount < 1 ||
      setup.tableCount > 4)
    return ZVJPEG_ERR_INVALID_ARGUMENT;
  nc_ = channels;
  hmax_ = vmax_ = 1;
  for (int i = 0; i < nc_; ++i) {
    h_[i] = setup.comp[i].h;
    v_[i] = setup.comp[i].v;
    tq_[i] = setup.comp[i].tq;
    if (h_[i] < 1 || h_[i] > 4 || v_[i] < 1 || v_[i] > 4 || tq_[i] < 0 || tq_[i] >= setup.tableCount)
      return ZVJPEG_ERR_INVALID_ARGUMENT;
    hmax_ = std::max(hmax_, h_[i]);
    vmax_ = std::max(vmax_, v_[i]);
  }
  mcuCols_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
  mcuRows_ = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
  reader_ = reader;
  try {
    bool wholeImage = (flags_ & (kFullStats | kProgressive | kDCTInput)) != 0;
    whole_.assign(nc_, nullptr);
    for (int c = 0; c < nc_; ++c) {
      size_t blocksN = size_t(mcuCols_) * mcuRows_ * h_[c] * v_[c];
      if (wholeImage) whole_[c] = static_cast<int16_t*>(AlignedAllocOrThrow(blocksN * 128));
      if (!blocks) {
        stripSamples_[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(mcuCols_) * h_[c] * v_[c] * 128));
        rowBlocks_[c] = static_cast<int16_t*>(AlignedAllocOrThrow(size_t(mcuCols_) * h_[c] * v_[c] * 128));
      }
    }
  } catch (const std::bad_alloc&) {
    return ZVJPEG_ERR_OUT_OF_MEMORY;
  }
  if (blocks) {
    for (int c = 0; c < nc_; ++c)
      if (!blocks->ReadBlocks(whole_[c], size_t(mcuCols_) * mcuRows_ * h_[c] * v_[c] * 64, c))
        return ZVJPEG_ERR_INVALID_ARGUMENT;
  }
  if (state_ == 0) WriteStart();
  WriteColorTransform(transformByte);
  ImageSetup s = setup;
  WriteDQT(s);
  for (int t = 0; t < s.tableCount; ++t)
    for (int k = 0; k < 64; ++k) {
      int r = k / 8, c = k % 8;
      int q = std::max<int>(1, s.quant[t][k]);
      scaled_[t][k] = float(kFS[r] * kFS[c] * 8.0 * q);
      mult_[t][k] = int32_t(65536.0f / scaled_[t][k] + 0.5f);
    }
  for (int t = 0; t < s.tableCount; ++t)
    for (int k = 0; k < 64; ++k) multT_[t][(k % 8) * 8 + k / 8] = mult_[t][k];
  if (!blocks && reader_->begin && !reader_->begin(reader_->clientData, 8 * vmax_, width_))
    return ZVJPEG_ERR_CALLBACK;
  int32_t status;
  if (flags_ & kProgressive)
    status = Progressive();
  else
    status = Baseline(!(flags_ & kBaseline));
  FlushBits();
  out_.Marker(0xD9);
  out_.Flush();
  state_ = 4096;
  if (!blocks && reader_->end) reader_->end(reader_->clientData);
  if (out_.close_) out_.close_(out_.clientData_);
  if (status == 0 && out_.Failed()) status = ZVJPEG_ERR_CALLBACK;
  return status;
}

int32_t JPEGEncoder::Baseline(bool extended) {
  int dcSel[4], acSel[4], ids[4];
  for (int c = 0; c < nc_; ++c) {
    ids[c] = c;
    dcSel[c] = acSel[c] = extended ? c : (c == 0 ? 0 : 1);
    dcT_[dcSel[c]].used = acT_[acSel[c]].used = true;
  }
  WriteSOF(extended ? 0xC1 : 0xC0);
  int16_t pred[4] = {};
  int16_t tmp[64];
  ZVJPEGImageContent ct;
  int32_t st;
  auto buildAndHeader = [&] {
    for (int t = 0; t < 4; ++t) {
      if (dcT_[t].used) BuildTable(dcT_[t]);
      if (acT_[t].used) BuildTable(acT_[t]);
    }
    WriteDHT();
    WriteSOS(nc_, ids, dcSel, acSel, 0, 63);
  };
  if (flags_ & kSampledStats) {
    for (int strip = 0; strip < mcuRows_; ++strip) {
      if ((st = ReadStrip(strip, ct))) return st;
      ConvertStrip(ct, strip, 0, 10, stripSamples_, false);
      for (int mcu = 0; mcu < mcuCols_; mcu += 10)
        for (int c = 0; c < nc_; ++c)
          for (int v = 0; v < v_[c]; ++v)
            for (int h = 0; h < h_[c]; ++h) {
              TransformBlock(stripSamples_[c] + ((size_t(v) * mcuCols_ * h_[c]) + size_t(mcu) * h_[c] + h) * 64,
                             tmp, tq_[c]);
              CountBlock(tmp, pred[c], dcT_[dcSel[c]], acT_[acSel[c]]);
            }
    }
    for (int t = 0; t < 4; ++t) {
      if (dcT_[t].used)
        for (int s = 0; s <= 11; ++s) dcT_[t].freq[s]++;
      if (acT_[t].used) {
        for (int r = 0; r < 16; ++r)
          for (int s = 1; s <= 10; ++s) acT_[t].freq[r << 4 | s]++;
        acT_[t].freq[0xF0]++;
        acT_[t].freq[0]++;
      }
    }
    buildAndHeader();
    std::fill(pred, pred + 4, 0);
    for (int strip = 0; strip < mcuRows_; ++strip) {
      if ((st = ReadStrip(strip, ct))) return st;
      ConvertStrip(ct, strip, 0, 1, stripSamples_, false);
      for (int mcu = 0; mcu < mcuCols_; ++mcu)
        for (int c = 0; c < nc_; ++c)
          for (int v = 0; v < v_[c]; ++v)
            for (int h = 0; h < h_[c]; ++h) {
              TransformBlock(stripSamples_[c] + ((size_t(v) * mcuCols_ * h_[c]) + size_t(mcu) * h_[c] + h) * 64,
                             tmp, tq_[c]);
              CodeBlock(tmp, pred[c], dcT_[dcSel[c]], acT_[acSel[c]]);
            }
    }
    return 0;
  }
  // Full statistics: keep every block, count, then code.
  if (flags_ & kDCTInput) {
    // Blocks were read by the caller into whole_ before.
  } else {
    for (int strip = 0; strip < mcuRows_; ++strip) {
      if ((st = ReadStrip(strip, ct))) return st;
      ConvertStrip(ct, strip, 0, 1, stripSamples_, false);
      for (int mcu = 0; mcu < mcuCols_; ++mcu)
        for (int c = 0; c < nc_; ++c)
          for (int v = 0; v < v_[c]; ++v)
            for (int h = 0; h < h_[c]; ++h)
              TransformBlock(stripSamples_[c] + ((size_t(v) * mcuCols_ * h_[c]) + size_t(mcu) * h_[c] + h) * 64,
                             Block(c, strip, mcu, v, h), tq_[c]);
    }
  }
  for (int row = 0; row < mcuRows_; ++row)
    for (int mcu = 0; mcu < mcuCols_; ++mcu)
      for (int c = 0; c < nc_; ++c)
        for (int v = 0; v < v_[c]; ++v)
          for (int h = 0; h < h_[c]; ++h) CountBlock(Block(c, row, mcu, v, h), pred[c], dcT_[dcSel[c]], acT_[acSel[c]]);
  buildAndHeader();
  std::fill(pred, pred + 4, 0);
  for (int row = 0; row < mcuRows_; ++row)
    for (int mcu = 0; mcu < mcuCols_; ++mcu)
      for (int c = 0; c < nc_; ++c)
        for (int v = 0; v < v_[c]; ++v)
          for (int h = 0; h < h_[c]; ++h) CodeBlock(Block(c, row, mcu, v, h), pred[c], dcT_[dcSel[c]], acT_[acSel[c]]);
  return 0;
}

int32_t JPEGEncoder::Progressive() {
  WriteSOF(0xC2);
  if (flags_ & kDCTInput) return ZVJPEG_ERR_INVALID_ARGUMENT;
  ZVJPEGImageContent ct;
  int32_t st;
  for (int strip = 0; strip < mcuRows_; ++strip) {
    if ((st = ReadStrip(strip, ct))) return st;
    ConvertStrip(ct, strip, 0, 1, stripSamples_, false);
    for (int mcu = 0; mcu < mcuCols_; ++mcu)
      for (int c = 0; c < nc_; ++c)
        for (int v = 0; v < v_[c]; ++v)
          for (int h = 0; h < h_[c]; ++h)
            TransformBlock(stripSamples_[c] + ((size_t(v) * mcuCols_ * h_[c]) + size_t(mcu) * h_[c] + h) * 64,
                           Block(c, strip, mcu, v, h), tq_[c]);
  }
  auto dcSel = [](int c) { return (c == 0 || c == 3) ? 0 : 1; };
  auto acSel = [](int c, int band) { return ((c == 0 || c == 3) ? 0 : 1) + (band ? 2 : 0); };
  for (int t = 0; t < 4; ++t) dcT_[t].used = acT_[t].used = true;
  dcT_[2].used = dcT_[3].used = false;
  dcT_[0].used = dcT_[1].used = true;
  // DC statistics in the order of the DC scan.
  int16_t pred[4] = {};
  for (int row = 0; row < mcuRows_; ++row)
    for (int mcu = 0; mcu < mcuCols_; ++mcu)
      for (int c = 0; c < nc_; ++c)
        for (int v = 0; v < v_[c]; ++v)
          for (int h = 0; h < h_[c]; ++h) {
            int16_t dc = Block(c, row, mcu, v, h)[0];
            dcT_[dcSel(c)].freq[SizeCategory(int16_t(dc - pred[c]))]++;
            pred[c] = dc;
          }
  // Band scans: count (emit = false) then code (emit = true).
  auto bandScan = [&](int c, int ss, int se, Huff& t, bool emit) {
    int compW = (width_ * h_[c] + hmax_ - 1) / hmax_, compH = (height_ * v_[c] + vmax_ - 1) / vmax_;
    int bw = (compW + 7) / 8, bh = (compH + 7) / 8;
    int eobrun = 0;
    auto flushRun = [&] {
      if (!eobrun) return;
      int n = 31 - __builtin_clz(unsigned(eobrun));
      if (emit) {
        PutBits(t.code[n << 4], t.size[n << 4]);
        if (n) PutBits(uint32_t(eobrun), n);
      } else {
        t.freq[n << 4]++;
      }
      eobrun = 0;
    };
    for (int br = 0; br < bh; ++br)
      for (int bc = 0; bc < bw; ++bc) {
        if (emit && out_.Free() < 1024) out_.Flush();
        const int16_t* zz = Block(c, br / v_[c], bc / h_[c], br % v_[c], bc % h_[c]);
        int run = 0;
        for (int k = ss; k <= se; ++k) {
          int v = zz[k];
          if (!v) {
            ++run;
            continue;
          }
          flushRun();
          while (run > 15) {
            if (emit)
              PutBits(t.code[0xF0], t.size[0xF0]);
            else
              t.freq[0xF0]++;
            run -= 16;
          }
          int sz = SizeCategory(v);
          if (emit) {
            PutBits(t.code[run << 4 | sz], t.size[run << 4 | sz]);
            PutBits(uint32_t(v < 0 ? v - 1 : v), sz);
          } else {
            t.freq[run << 4 | sz]++;
          }
          run = 0;
        }
        if (run) {
          if (++eobrun == 32767) flushRun();
        }
      }
    flushRun();
  };
  for (int c = 0; c < nc_; ++c) {
    bandScan(c, 1, 5, acT_[acSel(c, 0)], false);
    bandScan(c, 6, 63, acT_[acSel(c, 1)], false);
  }
  for (int t = 0; t < 4; ++t) {
    if (dcT_[t].used) BuildTable(dcT_[t]);
    BuildTable(acT_[t]);
  }
  WriteDHT();
  // DC scan
  {
    int ids[4], dcs[4], acs[4];
    for (int c = 0; c < nc_; ++c) {
      ids[c] = c;
      dcs[c] = dcSel(c);
      acs[c] = 0;
    }
    WriteSOS(nc_, ids, dcs, acs, 0, 0);
    std::fill(pred, pred + 4, 0);
    for (int row = 0; row < mcuRows_; ++row)
      for (int mcu = 0; mcu < mcuCols_; ++mcu) {
        if (out_.Free() < 1024) out_.Flush();
        for (int c = 0; c < nc_; ++c)
          for (int v = 0; v < v_[c]; ++v)
            for (int h = 0; h < h_[c]; ++h) {
              int16_t dc = Block(c, row, mcu, v, h)[0];
              int diff = int16_t(dc - pred[c]);
              pred[c] = dc;
              const Huff& t = dcT_[dcSel(c)];
              int s = SizeCategory(diff);
              PutBits(t.code[s], t.size[s]);
              if (s) PutBits(uint32_t(diff < 0 ? diff - 1 : diff), s);
            }
      }
    FlushBits();
  }
  for (int band = 0; band < 2; ++band)
    for (int c = 0; c < nc_; ++c) {
      int id = c, dz = 0, a = acSel(c, band);
      WriteSOS(1, &id, &dz, &a, band ? 6 : 1, band ? 63 : 5);
      bandScan(c, band ? 6 : 1, band ? 63 : 5, acT_[a], true);
      FlushBits();
    }
  return 0;
}

}  // namespace ZVJPEG
