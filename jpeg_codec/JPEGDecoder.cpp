/*
 * Decodes Huffman-coded sequential and progressive JPEG streams, pulled through a reader callback,
 * into colour tiles, one-sample-per-block tiles or raw coefficients. ReadHeader walks the markers
 * up to the first scan, and ReadContent resumes at that point; both run MarkerLoop, which hands
 * each segment to its parser and each scan to DecodeScan. A sequential scan that holds all the
 * frame's components is decoded and written out piece by piece, while other scans collect
 * coefficients in whole-image buffers that FinalPass converts after the last marker. The block
 * decoders share bitBuf_, bitCount_, padBits_ and pendingMarker_, which DecodeScan resets for each
 * scan. Failures travel through status_, which MarkerLoop tests after each segment, and a decoder
 * reads its stream once.
 */
#include "jpeg_codec/JPEGDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDSP.h"

namespace ZVJPEG {

namespace {
constexpr int kPieceWidth = 384;  // samples across one piece
// 48 divides evenly by 1, 2, 3 and 4, the horizontal sampling factors ParseFrame accepts, so a
// piece holds a whole number of MCUs whatever hmax_ is: 24 MCUs for a factor of 2, 16 for a factor
// of 3.
constexpr int kPieceBlocks = 48;  // blocks of 8 across one piece

// Turns s magnitude bits into a signed value: the lower half of the range stands for negatives.
// With s = 3, bits 101 (5) stay 5, while 010 (2) is below 4 and becomes 2 - 8 + 1 = -5. s must be
// at least 1, because the code shifts by s - 1; callers handle size 0 themselves.
inline int Extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }
}  // namespace

// The address of this one instance doubles as a flag. Scan code compares handler_ with it to
// decide whether blocks need to be reordered and reported at all.
DefaultDecodeContentHandler* SharedDefaultContentHandler() {
  static DefaultDecodeContentHandler handler;
  return &handler;
}

// ---------------------------------------------------------------- input stream

JPEGInputStream::JPEGInputStream(const ZVJPEGReader& reader) : reader_(reader) {
  buffer_ = static_cast<uint8_t*>(std::malloc(kCapacity));
  if (!buffer_) throw std::bad_alloc();
}

// Makes a whole marker segment available in one contiguous run, so a parser can index and read it
// without further checks. The buffer may move in realloc, so pointers taken from buffer_ before
// this call must not be used after it. buffer_ is replaced after the null check, so it stays owned
// and freeable if growth fails.
bool JPEGInputStream::EnsureSegment(size_t n) {
  if (n > capacity_) {
    // A marker segment is at most 65,533 bytes; the buffer grows to hold it.
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer_, n));
    if (!grown) throw std::bad_alloc();
    buffer_ = grown;
    capacity_ = n;
  }
  return Ensure(n);
}

JPEGInputStream::~JPEGInputStream() { std::free(buffer_); }

// Guarantees n contiguous unread bytes at cursor_, or returns false. A refill first slides the
// unread bytes to the front and sets cursor_ to 0, so saved cursor values and pointers into the
// buffer are stale afterwards. It then fills up to the full capacity rather than stopping at n,
// which keeps reader calls few.
bool JPEGInputStream::Ensure(size_t n) {
  if (valid_ - cursor_ >= n) return true;
  if (!moreData_) return false;
  size_t unread = valid_ - cursor_;
  std::memmove(buffer_, buffer_ + cursor_, unread);
  cursor_ = 0;
  valid_ = unread;
  bool more = true;
  while (valid_ < capacity_ && more) {
    if (!reader_.read) {
      more = false;
      break;
    }
    unsigned got = 0;
    more = reader_.read(reader_.clientData, buffer_ + valid_, unsigned(capacity_ - valid_), &got);
    // The reader's reported count is clamped to the space it was offered, so valid_ cannot pass
    // capacity_.
    got = std::min<unsigned>(got, unsigned(capacity_ - valid_));
    valid_ += got;
    if (got == 0) break;  // a source that delivers nothing makes no progress
  }
  // This depends on whether the request was met, not on what the reader returned. One unmet
  // request ends the refilling: later Ensure calls can be satisfied just from the bytes still
  // buffered. Near the end, Ensure(1024) therefore fails for block after block without calling the
  // reader again.
  moreData_ = valid_ - cursor_ >= n;
  return moreData_;
}

// Drains the buffer first, then reads the remainder straight into the destination, so large
// metadata need not fit in the buffer. On a short read it returns false with the first part of the
// destination already written.
bool JPEGInputStream::ReadExact(void* destination, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  size_t have = std::min(n, valid_ - cursor_);
  std::memcpy(d, buffer_ + cursor_, have);
  cursor_ += have;
  if (have == n) return true;
  cursor_ = valid_ = 0;
  size_t done = have;
  while (done < n && moreData_ && reader_.read) {
    unsigned got = 0;
    bool more = reader_.read(reader_.clientData, d + done, unsigned(std::min<size_t>(n - done, 0xFFFFFFFFu)), &got);
    got = unsigned(std::min<size_t>(got, n - done));
    done += got;
    if (!more) moreData_ = false;
    if (got == 0) break;
  }
  return done == n;
}

// Buffered bytes are dropped first and just the remainder goes to the reader's skip callback.
// Without that callback a skip past the buffer returns false, with the buffer already emptied.
bool JPEGInputStream::Skip(size_t n) {
  if (valid_ - cursor_ >= n) {
    cursor_ += n;
    return true;
  }
  n -= valid_ - cursor_;
  cursor_ = valid_ = 0;
  if (!reader_.skip) return false;
  bool ok = reader_.skip(reader_.clientData, unsigned(n));
  if (!ok) moreData_ = false;
  return ok;
}

// Yields the high half first and keeps the low half for the next call: byte 0x4A gives 4, then 10.
// The stored half belongs to a byte that is already consumed, so byte reads made in between do not
// disturb it.
int JPEGInputStream::NextHalfByte() {
  if (halfStored_) {
    halfStored_ = false;
    return half_;
  }
  uint8_t b = Byte();
  half_ = b & 15;
  halfStored_ = true;
  return b >> 4;
}

// ---------------------------------------------------------------- piece buffers

struct JPEGDecoder::PieceBuffers {
  int16_t* coef[4] = {};
  uint8_t* count[4] = {};
  int16_t* samples[4] = {};
  int16_t* up[4] = {};
  int16_t* dcRows[4] = {};
  int blocksAcross[4] = {};
  int16_t zigzag[64];
  ~PieceBuffers() {
    for (int i = 0; i < 4; ++i) {
      AlignedFree(coef[i]);
      AlignedFree(count[i]);
      AlignedFree(samples[i]);
      AlignedFree(up[i]);
      AlignedFree(dcRows[i]);
    }
  }
};

struct JPEGDecoder::BitReader {};

// ---------------------------------------------------------------- decoder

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

JPEGDecoder::~JPEGDecoder() {
  FreeWholeBuffers();
  delete piece_;
  // The reader's client data is released after the decoder's own buffers are gone, and once per
  // decoder. No read or skip callback may run after this.
  if (readerRecord_.release) readerRecord_.release(readerRecord_.clientData);
}

void JPEGDecoder::SetContentHandler(DecodeContentHandler* handler) {
  // A null handler selects the shared default, so handler_ can be called everywhere without a null
  // test.
  handler_ = handler ? handler : SharedDefaultContentHandler();
}

// Decides whether decoding may go on after a recoverable problem. Strict mode, or a warning
// callback that returns false, turns the warning into a failure with the same status code; with no
// callback installed, decoding continues. Callers must stop when the result is false.
bool JPEGDecoder::Warn(int32_t status) {
  if (strict_) return Fail(status);
  if (warningHandler_ && warningHandler_->warning) {
    if (!warningHandler_->warning(warningHandler_->clientData, status)) return Fail(status);
  }
  return true;
}

// Scans forward to the next 0xFF and returns the code byte after it, leaving the cursor just
// behind that code. It returns -1 at the end of the data, or when fewer than four bytes remain on
// entry. A stuffed 0xFF 0x00 comes back as 0, which MarkerLoop passes over. Clearing
// pendingMarker_ here lets the bit refills take real data again after a restart marker.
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
    } while (code == 0xFF);  // fill bytes before a marker
    return code;
  }
}

void JPEGDecoder::ComputeGeometry() {
  hmax_ = vmax_ = 1;
  for (int i = 0; i < nf_; ++i) {
    hmax_ = std::max<int>(hmax_, comp_[i].h);
    vmax_ = std::max<int>(vmax_, comp_[i].v);
  }
  // Rounds up to whole MCUs. A width of 100 with hmax_ 2 gives (100 + 15) / 16 = 7 columns.
  // paddedW_ and paddedH_ count 8x8 blocks, not pixels, so paddedW_ is 14 here.
  mcuCols_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
  mcuRows_ = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
  paddedW_ = hmax_ * mcuCols_;
  paddedH_ = vmax_ * mcuRows_;
}

// Reads the frame header and fixes the geometry. MarkerLoop must have buffered the segment and
// checked its length against the component count, because the reads here are not checked one by
// one.
bool JPEGDecoder::ParseFrame() {
  int precision = in_.Byte();
  height_ = in_.Word();
  width_ = in_.Word();
  int nf = in_.Byte();
  if (nf == 0 || nf > 4) return Fail(ZVJPEG_ERR_COMPONENTS);
  // Only 8-bit samples are decoded; other precisions would come out wrong.
  if (precision != 8) return Unsupported(ZVJPEG_ERR_SOF, "not supported: sample precision other than 8 bits");
  nf_ = nf;
  colorSpaceCode_ = nf == 1 ? 2 : nf == 3 ? 1 : nf == 4 ? 4 : 0;
  for (int i = 0; i < nf; ++i) {
    comp_[i].id = in_.Byte();
    int hv = in_.Byte();
    comp_[i].h = uint8_t(hv >> 4);
    comp_[i].v = uint8_t(hv & 15);
    comp_[i].tq = in_.Byte();
    if (comp_[i].h == 0 || comp_[i].v == 0 || comp_[i].h > 4 || comp_[i].v > 4 || comp_[i].tq > 3)
      return Fail(ZVJPEG_ERR_SOF);
    // With a single component, each MCU is one block whatever factors the header states, so they
    // are forced to 1x1 after the range check. Leaving them at 2x2, for example, would round the
    // image up to 16-pixel units and misplace the blocks.
    if (nf == 1) comp_[0].h = comp_[0].v = 1;
  }
  ComputeGeometry();
  // Replication upsampling needs whole ratios.
  for (int i = 0; i < nf; ++i)
    if (hmax_ % comp_[i].h || vmax_ % comp_[i].v) return Fail(ZVJPEG_ERR_SOF);
  FreeWholeBuffers();
  frameRead_ = true;
  uint8_t records[16];
  for (int i = 0; i < nf; ++i) {
    records[4 * i] = comp_[i].id;
    records[4 * i + 1] = comp_[i].h;
    records[4 * i + 2] = comp_[i].v;
    records[4 * i + 3] = comp_[i].tq;
  }
  handler_->FrameHeader(width_, height_, records, nf);
  int s = handler_->Status();
  if (s) return Fail(s);
  return true;
}

// One segment may carry several tables, each with a precision and slot byte followed by 64 or 128
// bytes, so an 8-bit table takes 65 bytes of payload. Values arrive in zigzag order and are stored
// by natural position before the multipliers are built. Redefining a slot replaces its earlier
// table.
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
    for (int i = 0; i < 64; ++i) natural[kNaturalOrder[i]] = pq ? in_.Word() : in_.Byte();
    left -= need;
    BuildDecodeMultipliers(natural, quantF_[tq], quantM_[tq]);
    SplitMultipliers(quantM_[tq], quantSplit_[tq]);
    quantDefined_[tq] = true;
    handler_->QuantizationTable(pq, natural, tq);
  }
  return true;
}

// Reads one or more Huffman tables and builds three views of each: per-length limits for
// DecodeLong, an 8-bit lookup inside the table, and the wider dcFast_ or acFast_ lookup used by
// the block decoders. Code lengths are checked before symbols are stored, so idx cannot exceed
// 256.
bool JPEGDecoder::ParseDHT(size_t payload) {
  size_t left = payload;
  while (left >= 17) {
    int tcth = in_.Byte();
    int tc = tcth >> 4, th = tcth & 15;
    if (th > 3 || tc > 1) return Fail(ZVJPEG_ERR_HUFFMAN);
    uint8_t counts[17] = {};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += counts[l] = in_.Byte();
    left -= 17;
    // Counts that announce more symbols than the segment or the code space hold.
    if (total > 256 || size_t(total) > left) return Fail(ZVJPEG_ERR_HUFFMAN);
    HuffmanDecodeTable& t = tc ? ac_[th] : dc_[th];
    std::memset(&t, 0, sizeof t);
    uint32_t code = 0;
    int idx = 0;
    for (int l = 1; l <= 16; ++l) {
      // Codes are canonical: consecutive within a length, then doubled for the next. Limits are
      // left-aligned to 16 bits for comparison with a 16-bit window. With one 2-bit code and five
      // 3-bit codes, length 2 covers 0x0000 up to 0x4000; length 3 then starts at code 2, which is
      // 0x4000, ends before 7 << 13 = 0xE000, and takes its symbols from index 1.
      t.firstCode[l] = code << (16 - l);
      t.valueOffset[l] = uint16_t(idx);
      t.count[l] = counts[l];
      if (counts[l]) {
        if (!t.shortest) t.shortest = uint8_t(l);
        t.longest = uint8_t(l);
      }
      for (int j = 0; j < counts[l]; ++j) t.symbols[idx++] = in_.Byte();
      code += counts[l];
      // More codes than l bits can express would make the fills below run past the end of the
      // lookup arrays. Equality is allowed, since it means the code space is exactly full.
      if (code > (1u << l)) return Fail(ZVJPEG_ERR_HUFFMAN);
      t.bound[l] = code << (16 - l);
      code <<= 1;
    }
    // Raising the limit of the longest length sends nearly every unmatched window to the index
    // test in DecodeLong, which rejects it there.
    if (t.longest) t.bound[t.longest] = 0xFFFF;
    left -= size_t(total);
    for (int l = 1; l <= 8; ++l) {
      for (int j = 0; j < counts[l]; ++j) {
        int sym = t.symbols[t.valueOffset[l] + j];
        uint32_t cv = (t.firstCode[l] >> (16 - l)) + j;
        int base = int(cv << (8 - l));
        // A code shorter than 8 bits owns every index that begins with it: a 5-bit code fills 2^3
        // = 8 entries. For AC symbols whose magnitude bits also fit, the entry carries the
        // finished value and the total length as well.
        for (int k = 0; k < (1 << (8 - l)); ++k) {
          HuffmanDecodeTable::Entry e = {uint8_t(l), uint8_t(sym), 0, 0};
          int size = sym & 15;
          if (tc == 1 && sym != 0 && l + size <= 8) {
            int bits = size ? ((base + k) >> (8 - l - size)) & ((1 << size) - 1) : 0;
            e.totalBits = uint8_t(l + size);
            e.value = int8_t(size ? Extend(bits, size) : 0);
          }
          t.lookup[base + k] = e;
        }
      }
    }
    // The wider lookup: combined entries for every code whose magnitude bits
    // also fit the index (DC differences too).
    uint32_t* fast = tc ? acFast_[th] : dcFast_[th];
    std::memset(fast, 0, sizeof(uint32_t) << kFastBits);
    for (int l = 1; l <= kFastBits; ++l) {
      for (int j = 0; j < counts[l]; ++j) {
        int sym = t.symbols[t.valueOffset[l] + j];
        uint32_t cv = (t.firstCode[l] >> (16 - l)) + j;
        int base = int(cv << (kFastBits - l));
        int size = tc ? (sym & 15) : sym;
        // Entry layout: bits 0 to 4 hold the bits to consume, bit 5 marks a combined entry, bits 8
        // to 15 hold the symbol and bits 16 to 31 the signed value. If it fits the index, a 2-bit
        // code for symbol 0x12 followed by magnitude bits 11 becomes 0x00031224: consume 4 bits,
        // skip one coefficient, store 3. AC symbol 0 is left uncombined so that the decoder sees
        // it as end of block. A zero entry means that no code this short matches.
        bool combined = tc ? sym != 0 && l + size <= kFastBits : l + size <= kFastBits;
        for (int k = 0; k < (1 << (kFastBits - l)); ++k) {
          uint32_t e = uint32_t(l) | uint32_t(sym) << 8;
          if (combined) {
            int value = size ? Extend((k >> (kFastBits - l - size)) & ((1 << size) - 1), size) : 0;
            e = uint32_t(l + size) | 32u | uint32_t(sym) << 8 | uint32_t(uint16_t(int16_t(value))) << 16;
          }
          fast[base + k] = e;
        }
      }
    }
    t.defined = true;
    if (tc)
      handler_->ACHuffmanTable(&t, 4);
    else
      handler_->DCHuffmanTable(&t, 4);
  }
  return true;
}

// Offers each application segment to the metadata handler. If the handler supplies a buffer, the
// payload is read into it and delivered along with a success flag; otherwise the payload is
// skipped. The buffer must have room for the full payload size passed in the request.
bool JPEGDecoder::ParseAPP(int n, size_t payload) {
  int transform = -1;
  auto test = [&](const uint8_t* p, size_t len) {
    if (len >= 12 && std::memcmp(p, kApp14Identifier, sizeof kApp14Identifier) == 0) transform = p[11];
  };
  void* buffer = nullptr;
  if (metadata_ && metadata_->requestBuffer) metadata_->requestBuffer(metadata_->clientData, uint8_t(n), uint16_t(payload), &buffer);
  if (buffer) {
    bool ok = in_.ReadExact(buffer, payload);
    if (metadata_->deliver) metadata_->deliver(metadata_->clientData, uint8_t(n), uint16_t(payload), buffer, ok);
    if (n == 14 && ok) test(static_cast<const uint8_t*>(buffer), payload);
  } else if (n == 14 && payload >= 12) {
    // Without a caller's buffer, just the 12 bytes needed for the colour-transform test are read
    // and the rest is skipped.
    uint8_t local[12];
    if (in_.ReadExact(local, 12)) {
      test(local, 12);
      in_.Skip(payload - 12);
    }
  } else {
    in_.Skip(payload);
  }
  // Assigned for each segment with this number, even when the identifier does not match. The last
  // such segment decides, and a mismatch resets the value to -1, meaning unknown.
  if (n == 14) app14Transform_ = transform;
  return true;
}

// Builds the scan description in a local and copies it to scan_ once everything has been checked,
// so a rejected header leaves the former scan_ in place. Components are matched by identifier to
// frame positions, and a component listed twice is refused.
bool JPEGDecoder::ParseSOS(size_t payload) {
  int ns = in_.Byte();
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
    for (int j = 0; j < i; ++j)
      if (s.components[j].frameIndex == idx) return Fail(ZVJPEG_ERR_SOS);
    ScanComponent& c = s.components[i];
    c.frameIndex = idx;
    c.dcTable = tdta >> 4;
    c.acTable = tdta & 15;
    // A scan with one component is not interleaved: its unit is a single block, whatever the
    // frame's sampling factors say. The run methods go back to comp_ for the real factors when
    // they place such blocks.
    c.h = ns == 1 ? 1 : comp_[idx].h;
    c.v = ns == 1 ? 1 : comp_[idx].v;
    c.predictor = 0;
  }
  if (ns > 1) {
    int blocks = 0;
    for (int i = 0; i < ns; ++i) blocks += s.components[i].h * s.components[i].v;
    // An interleaved MCU holds at most 10 blocks.
    if (blocks > 10) return Fail(ZVJPEG_ERR_SOS);
  }
  s.mcuH = ns == 1 ? 1 : hmax_;
  s.mcuV = ns == 1 ? 1 : vmax_;
  s.ss = in_.Byte();
  s.se = in_.Byte();
  int ahal = in_.Byte();
  s.ah = ahal >> 4;
  s.al = ahal & 15;
  scan_ = s;
  handler_->ScanHeader(&scan_);
  return true;
}

// The segment dispatcher shared by header and content reading. The value first, when not negative,
// is a marker already taken from the stream whose length field has yet to be read. Results of the
// parsers are ignored below, since a failure shows up in status_ and ends the loop after the
// switch.
int32_t JPEGDecoder::MarkerLoop(LoopMode lm, int first) {
  if (!soiSeen_) {
    // A stream starts with SOI; anything else is not JPEG data.
    if (!in_.Ensure(2) || in_.buffer_[in_.cursor_] != 0xFF || in_.buffer_[in_.cursor_ + 1] != 0xD8)
      return Fail(ZVJPEG_ERR_NO_FRAME), status_;
    soiSeen_ = true;
  }
  int marker = first >= 0 ? first : SearchMarker();
  while (marker >= 0) {
    if (marker == 0xDA && lm == LoopMode::Header) {
      // The 0xDA marker itself has been consumed and its length field has not. ReadContent relies
      // on exactly this position when it passes 0xDA back in.
      parse_ = ParseState::StoppedAtFirstSOS;
      return 0;
    }
    bool segment = !(marker == 0 || (marker >= 0xD0 && marker <= 0xD9));
    size_t payload = 0;
    if (segment) {
      if (!in_.Ensure(2)) {
        Warn(ZVJPEG_WARN_DATA_ENDED);
        return status_;
      }
      int len = in_.Word();
      // The length field counts its own two bytes. A value below 2 is treated as an empty payload
      // so that the subtraction cannot wrap.
      payload = len >= 2 ? size_t(len - 2) : 0;
      bool buffered = (marker >= 0xC0 && marker <= 0xC2) || marker == 0xC4 || marker == 0xDB || marker == 0xDD ||
                      (marker == 0xDA && lm == LoopMode::Content);
      if (buffered && !in_.EnsureSegment(payload)) {
        Warn(ZVJPEG_WARN_DATA_ENDED);
        return status_;
      }
    }
    // Valid as an offset because the segment was buffered just above and the table and header
    // parsers do not refill. Resetting the cursor to segStart + payload afterwards skips any bytes
    // a parser left unread.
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
          // The component count sits in byte 5, behind precision, height and width. It is read
          // ahead to check the length before ParseFrame consumes anything: three components need 6
          // + 9 = 15 bytes.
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
          restartInterval_ = in_.Word();
          handler_->RestartInterval(restartInterval_);
        }
        in_.cursor_ = segStart + payload;
        break;
      case 0xDA:
        if (ParseSOS(payload)) {
          // The cursor must step over the header before DecodeScan starts. Entropy decoding
          // refills the buffer and moves its contents, after which segStart no longer points into
          // this segment.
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
    if (status_) return status_;
    marker = SearchMarker();
  }
  return status_;
}

// Runs once per decoder; a later call replaces the metadata handler, returns 0 and leaves the
// header argument untouched. On the first call the fields are filled in even when the result is an
// error, so the caller must check the return value before using them.
int32_t JPEGDecoder::ReadHeader(ZVJPEGHeader* header, ZVJPEGMetaDataHandler* metadata) {
  metadata_ = metadata;
  if (headerRead_ || parse_ != ParseState::NotStarted) return 0;
  headerRead_ = true;
  int32_t r = MarkerLoop(LoopMode::Header, -1);
  // Any scale other than 1 in either direction selects output of one sample per block, and the
  // reported size is then the padded block count. A 100-pixel-wide 4:2:0 image reports a width of
  // 14.
  blockScale_ = options_.scaleX != 1 || options_.scaleY != 1;
  if (header) {
    header->width = uint16_t(blockScale_ ? paddedW_ : width_);
    header->height = uint16_t(blockScale_ ? paddedH_ : height_);
    header->componentCount = uint8_t(nf_);
    header->colorSpace = colorSpaceCode_;
  }
  if (r) return r;
  if (!frameRead_ || width_ == 0 || height_ == 0) return ZVJPEG_ERR_NO_FRAME;
  return 0;
}

int32_t JPEGDecoder::ReadContent(int32_t colorSpace, const ZVJPEGTiledContentWriter& writer, Mode mode) {
  if (colorSpace != 0 && colorSpace != 1 && colorSpace != 2 && colorSpace != 4 && colorSpace != 5)
    return ZVJPEG_ERR_INVALID_ARGUMENT;
  // A decoder reads its stream once.
  if (parse_ == ParseState::ScansDecoded) return ZVJPEG_ERR_INVALID_ARGUMENT;
  if (status_) return status_;
  requestedCS_ = colorSpace;
  writer_ = writer;
  mode_ = mode == Mode::CoefficientsOnly ? mode : (blockScale_ ? Mode::BlockScale : Mode::Pixels);
  int first = parse_ == ParseState::StoppedAtFirstSOS && frameRead_ ? 0xDA : -1;
  // Set before decoding starts, so a failed attempt cannot be repeated on a stream that is already
  // partly consumed.
  parse_ = ParseState::ScansDecoded;
  int32_t r = MarkerLoop(LoopMode::Content, first);
  // Whole-image buffers exist if some scan was progressive or covered just part of the components.
  // Scans handled by RunSingleScan have already written their output by now.
  bool anyWhole = whole_[0] != nullptr;
  if (r == 0 && anyWhole && mode_ != Mode::CoefficientsOnly) {
    FinalPass();
    r = status_;
  } else if (r == 0 && anyWhole && handler_ != SharedDefaultContentHandler()) {
    // Coefficient readers get the blocks after the last scan, in frame MCU order.
    for (int row = 0; row < mcuRows_; ++row)
      for (int col = 0; col < mcuCols_; ++col)
        for (int c = 0; c < nf_; ++c)
          for (int v = 0; v < comp_[c].v; ++v)
            for (int h = 0; h < comp_[c].h; ++h) handler_->NaturalBlock(WholeBlock(c, row, col, v, h), c, 1);
  }
  FreeWholeBuffers();
  delete piece_;
  piece_ = nullptr;
  if (r) return r;
  if (!frameRead_ || width_ == 0 || height_ == 0) return ZVJPEG_ERR_NO_FRAME;
  // The data ended before any scan: nothing was written.
  if (!scanOutput_) return ZVJPEG_WARN_DATA_ENDED;
  return 0;
}

// ---------------------------------------------------------------- output

bool JPEGDecoder::SupportedOutput() const { return ColorSupported(nf_, outCS_); }

bool JPEGDecoder::ColorTransformOff() const {
  if (app14Transform_ >= 0) return app14Transform_ == 0;
  // Without the colour-transform segment, three components named 'R', 'G'
  // and 'B' are stored as RGB by long-standing convention.
  return nf_ == 3 && comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B';
}

// Fixes output colour space, channel count and colour transform for the scan about to be written.
// A request of 0 picks by component count: 1 gives code 2, 4 gives code 4, anything else code 1.
// Coefficient reading returns before the colour and quantization checks, because it produces no
// samples.
bool JPEGDecoder::ResolveOutput() {
  outCS_ = requestedCS_;
  if (outCS_ == 0) outCS_ = nf_ == 1 ? 2 : nf_ == 4 ? 4 : 1;
  outChannels_ = (outCS_ == 1 || outCS_ == 5) ? 3 : outCS_ == 2 ? 1 : 4;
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
  // Position and size travel as packed words: a band 100 samples wide and 16 rows high is sent as
  // 0x00640010.
  if (writer_.getTile && !writer_.getTile(writer_.clientData, uint32_t(y & 0xFFFF), uint32_t(width) << 16 | uint32_t(rows), &c))
    return Fail(ZVJPEG_ERR_CALLBACK);
  band_ = c;
  if (mode_ != Mode::CoefficientsOnly) {
    // The tile may offer more channels than needed, up to four, but each of the first outChannels_
    // planes must be present, since the colour conversion writes to them.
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

// Blocks are stored MCU by MCU, the blocks of one MCU side by side. For 2x2 sampling and 7 MCU
// columns, MCU row 1, column 2, v = 1, h = 0 is block (7 + 2) * 4 + 2 = 38, at coefficient 38 * 64
// = 2432.
int16_t* JPEGDecoder::WholeBlock(int c, int mcuRow, int mcuCol, int v, int h) {
  int H = comp_[c].h, V = comp_[c].v;
  return whole_[c] + ((size_t(mcuRow) * mcuCols_ + mcuCol) * size_t(H * V) + size_t(v * H + h)) * 64;
}

bool JPEGDecoder::AllocateWholeBuffers() {
  // Later scans add to the same coefficients, so existing buffers are kept. whole_[0] stands for
  // the full set, which is why a partial allocation is freed completely below.
  if (whole_[0]) return true;
  for (int c = 0; c < nf_; ++c) {
    size_t hv = size_t(comp_[c].h) * comp_[c].v;
    size_t n = size_t(mcuRows_) * size_t(mcuCols_) * hv * 64 + 16 * hv + 32;
    // Zeroed memory matters: blocks that no scan reaches must read as zero, and the refinement
    // scans tell new coefficients from known ones by testing for zero.
    whole_[c] = static_cast<int16_t*>(std::calloc(n, sizeof(int16_t)));
    if (!whole_[c]) {
      FreeWholeBuffers();
      return Fail(ZVJPEG_ERR_OUT_OF_MEMORY);
    }
  }
  return true;
}

void JPEGDecoder::FreeWholeBuffers() {
  for (auto& w : whole_) {
    std::free(w);
    w = nullptr;
  }
}

// Turns the coefficients of n MCUs, starting at mcu0, into samples in the current band. They come
// from the piece buffers, or from the whole-image buffers when fromWhole is set, and in that case
// pb.coef, pb.count and pb.blocksAcross are not touched.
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
    // Multipliers are looked up at output time. When FinalPass calls this after the last scan, the
    // tables then in force apply to all the coefficients, whichever scan delivered them.
    const int32_t* m = quantM_[comp_[c].tq];
    const int16_t* split = quantSplit_[comp_[c].tq];
    for (int v = 0; v < V; ++v) {
      for (int b = 0; b < n * H; ++b) {
        const int16_t* coef;
        int count;
        if (fromWhole) {
          coef = WholeBlock(c, mcuRow, mcu0 + b / H, v, b % H);
          count = ClassifyBlock(coef);
        } else {
          size_t bi = size_t(v) * pb.blocksAcross[c] + b;
          coef = pb.coef[c] + bi * 64;
          count = pb.count[c][bi];
        }
        if (pixels) {
          kernels_->idct(coef, m, split, count, pb.samples[c] + v * 8 * kPieceWidth + b * 8, kPieceWidth);
        } else {
          // At block scale the DC coefficient alone gives the sample. It is repeated over rh by rv
          // positions, so subsampled chroma lines up with luma without a separate upsampling step.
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
    // Decoded MCUs can reach past the right and bottom edges, so the copy is clipped to the image.
    // For a width of 390 with hmax_ 2, the second piece starts at x0 = 384 and holds one MCU of 16
    // columns, of which 6 are written.
    int cols = std::min(n * hmax_ * 8, int(width_) - x0);
    int rows = std::min(vmax_ * 8, int(height_) - mcuRow * vmax_ * 8);
    if (halfWidth) {
      // The third argument is the vertical chroma ratio: 2 for 4:2:0, 1 for 4:2:2.
      ConvertYCCHalfWidth(*kernels_, planes, vmax_ / comp_[1].v, cols, rows, band_, x0);
      return;
    }
    ConvertColor(*kernels_, nf_, outCS_, colorTransformOff_, planes, cols, rows, band_, x0);
  } else {
    planes.stride = kPieceBlocks;
    ConvertColor(*kernels_, nf_, outCS_, colorTransformOff_, planes, n * hmax_, vmax_, band_, mcu0 * hmax_);
  }
}

// ---------------------------------------------------------------- entropy decoding

#define ZV_FILL()                                                                  \
  do {                                                                             \
    if (pendingMarker_ < 0 && in_.valid_ - in_.cursor_ >= 18) {                    \
      const uint8_t* p_ = in_.buffer_ + in_.cursor_;                               \
      while (cnt <= 56) {                                                          \
        uint32_t b_ = *p_;                                                         \
        if (b_ != 0xFF) {                                                          \
          ++p_;                                                                    \
        } else if (p_[1] == 0) {                                                   \
          p_ += 2;                                                                 \
        } else {                                                                   \
          pendingMarker_ = p_[1];                                                  \
          padBits_ += 64 - cnt;                                                    \
          cnt = 64;                                                                \
          break;                                                                   \
        }                                                                          \
        buf |= uint64_t(b_) << (56 - cnt);                                         \
        cnt += 8;                                                                  \
      }                                                                            \
      in_.cursor_ = size_t(p_ - in_.buffer_);                                      \
    } else {                                                                       \
      while (cnt <= 56) {                                                          \
        uint32_t b_ = SlowByte();                                                  \
        buf |= uint64_t(b_) << (56 - cnt);                                         \
        cnt += 8;                                                                  \
      }                                                                            \
    }                                                                              \
  } while (0)

// Refill for blocks decoded with at least 1024 bytes buffered (more than a
// block can consume): no end-of-data checks. Eight bytes without 0xFF go in
// at once; the bits loaded past the count are the stream's next bits, so a
// later refill ORs the same values over them.
#define ZV_FILL_FAST()                                                             \
  do {                                                                             \
    if (!marker) {                                                                 \
      uint64_t w_;                                                                 \
      std::memcpy(&w_, p, 8);                                                      \
      const uint64_t n_ = ~w_;                                                     \
      if (((n_ - 0x0101010101010101ull) & ~n_ & 0x8080808080808080ull) == 0) {     \
        buf |= __builtin_bswap64(w_) >> cnt;                                       \
        p += (63 - cnt) >> 3;                                                      \
        cnt |= 56;                                                                 \
        break;                                                                     \
      }                                                                            \
    }                                                                              \
    while (cnt <= 56) {                                                            \
      uint32_t b_ = 0;                                                             \
      if (!marker) {                                                               \
        b_ = *p;                                                                   \
        if (b_ != 0xFF) {                                                          \
          ++p;                                                                     \
        } else if (p[1] == 0) {                                                    \
          p += 2;                                                                  \
        } else {                                                                   \
          marker = true;                                                           \
          pendingMarker_ = p[1];                                                   \
          b_ = 0;                                                                  \
        }                                                                          \
      }                                                                            \
      if (marker) padBits_ += 8;                                                   \
      buf |= uint64_t(b_) << (56 - cnt);                                           \
      cnt += 8;                                                                    \
    }                                                                              \
  } while (0)

// Tops up the caller's locals buf and cnt to at least 56 bits. The careful form advances
// in_.cursor_ itself, while the fast form advances the local pointer p, which the caller must
// write back. At a marker both stop in front of its 0xFF and supply zero bits instead, counted in
// padBits_. In the fast form's eight-byte step, cnt = 30 loads (63 - 30) >> 3 = 4 bytes and 30 |
// 56 gives 62.
#define ZV_REFILL()      \
  do {                   \
    if (kCareful)        \
      ZV_FILL();         \
    else                 \
      ZV_FILL_FAST();    \
  } while (0)

namespace {
// Finds codes of 9 bits or more by comparing the next 16 bits with each length's limit. If the
// single 9-bit code starts at 0xFF00 and is the longest, window 0xFF23 gives index 0x23 >> 7 = 0
// and matches, while 0xFF80 gives index 1, equal to the count, and is rejected. It returns -1
// without consuming any bits when nothing fits.
inline int DecodeLong(const HuffmanDecodeTable& t, uint64_t& buf, int& cnt) {
  uint32_t w = uint32_t(buf >> 48);
  for (int l = 9; l <= t.longest; ++l) {
    if (w < t.bound[l]) {
      int64_t idx = (int64_t(w) - int64_t(t.firstCode[l])) >> (16 - l);
      if (idx < 0 || idx >= t.count[l]) return -1;
      buf <<= l;
      cnt -= l;
      return t.symbols[t.valueOffset[l] + idx];
    }
  }
  return -1;
}
}  // namespace

// Reads one byte for the bit buffer when the buffered data runs low.
static inline uint32_t SlowByteImpl(JPEGInputStream& in, int& pendingMarker, int64_t& padBits) {
  // Bits after a marker are not data: count them like bits past the end.
  if (pendingMarker >= 0) {
    padBits += 8;
    return 0;
  }
  // Near the end of the data the request for three bytes fails while one or two are still
  // buffered. Those are still used; padding starts once the buffer is empty.
  if (!in.Ensure(3) && in.Available() == 0) {
    padBits += 8;
    return 0;
  }
  uint8_t b = in.buffer_[in.cursor_];
  if (b != 0xFF) {
    ++in.cursor_;
    return b;
  }
  // A 0xFF byte means nothing until the next byte is seen: 0x00 makes it data, anything else a
  // marker. If no byte follows, it is dropped and zero bits take its place.
  in.Ensure(6);
  if (in.Available() < 2) {
    ++in.cursor_;
    padBits += 8;
    return 0;
  }
  uint8_t c = in.buffer_[in.cursor_ + 1];
  if (c == 0) {
    in.cursor_ += 2;
    return 0xFF;
  }
  // The cursor stays on the 0xFF, so SearchMarker can find this marker again when the scan or
  // restart interval ends.
  pendingMarker = c;
  return 0;
}
#define SlowByte() SlowByteImpl(in_, pendingMarker_, padBits_)

// Decodes one block into blk, which must be all zero, as just the coded coefficients are written.
// The return value is one past the last position reached, in zigzag order: 1 for a block with DC
// alone, up to 64. It is -1 when the data ran out and the warning was refused. The fast form needs
// 1024 bytes buffered on entry, which callers establish with Ensure.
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
        // An unmatched DC code records an error but the block is still finished with a difference
        // of 0. MarkerLoop returns the status once the scan is over.
        Fail(ZVJPEG_ERR_HUFFMAN);
        s = 0;
      }
    }
    if (s > 16) s = 0;
    // The test for zero is needed: buf >> (64 - s) would shift by the full word width for s = 0.
    if (s) {
      diff = Extend(int(buf >> (64 - s)), s);
      buf <<= s;
      cnt -= s;
    }
  }
  sc.predictor = int16_t(sc.predictor + diff);
  blk[0] = sc.predictor;
  // AC
  const uint32_t* fast = acFast_[sc.acTable];
  int k = 1;
  int result = -2;
  while (k < 64) {
    if (cnt < 32) ZV_REFILL();
    const uint32_t e = fast[buf >> kShift];
    if (e & 32) {
      // Bits 12 to 15 of the entry are the run of zeros. Symbol 0xF0 works here too: it skips 15
      // positions, writes 0 to a coefficient that is already zero and steps on, 16 positions in
      // all.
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
        if (!Warn(ZVJPEG_WARN_BAD_AC_CODE)) result = 0;
        break;
      }
    }
    // Symbol 0 ends the block, and the remaining coefficients keep the zeros they were given
    // before the call.
    if (sym == 0) break;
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
  // The fast form worked on its own pointer, so the cursor is stored here. The careful form has
  // moved in_.cursor_ itself, possibly sliding the buffer as well, which leaves p out of date.
  if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
  if (result == -2) result = k;
  // The block used bits beyond the scan's data (the data ended, or a marker
  // came first): report it once and decode nothing more of this interval.
  if (padBits_ > cnt) {
    if (!Warn(ZVJPEG_WARN_DATA_ENDED)) return -1;
    scanDry_ = true;
  }
  return result;
}

// Call after each MCU, including those passed over while scanDry_ is set, so that the count stays
// in step with the stream. When an interval is complete it drops leftover bits and looks for the
// restart marker; finding one resets predictors, the end-of-band run and scanDry_, so decoding
// recovers after damaged data. It returns false when the scan is over.
bool JPEGDecoder::RestartCheck(BitReader&) {
  if (restartInterval_ == 0) return true;
  if (--restartsLeft_ > 0) return true;
  restartsLeft_ = restartInterval_;
  bitBuf_ = 0;
  bitCount_ = 0;
  padBits_ = 0;
  int marker = SearchMarker();
  if (marker >= 0xD0 && marker <= 0xD7) {
    for (int i = 0; i < scan_.componentCount; ++i) scan_.components[i].predictor = 0;
    eobRun_ = 0;
    scanDry_ = false;
    return true;
  }
  // Leave any other marker for the marker loop.
  if (marker >= 0 && in_.cursor_ >= 2 && in_.buffer_[in_.cursor_ - 2] == 0xFF) in_.cursor_ -= 2;
  return false;
}

// Checks the scan against the frame and tables, resets the entropy state and picks one of three
// paths. The table checks must come first, because the block decoders use the lookups without
// testing whether they were defined.
bool JPEGDecoder::DecodeScan() {
  if (!frameRead_ || width_ == 0 || height_ == 0) return Fail(ZVJPEG_ERR_NO_FRAME);
  // A DC refinement scan reads plain bits and needs no Huffman table, and a progressive scan that
  // starts above coefficient 0 needs just an AC table.
  bool dcNeeded = !progressive_ || (scan_.ss == 0 && scan_.ah == 0);
  bool acNeeded = !progressive_ || scan_.ss > 0;
  if (progressive_) {
    if (scan_.ss > scan_.se || scan_.se > 63 || (scan_.ss == 0 && scan_.se != 0) ||
        (scan_.ss > 0 && scan_.componentCount != 1) || scan_.al > 13)
      return Fail(ZVJPEG_ERR_SOS);
  }
  for (int i = 0; i < scan_.componentCount; ++i) {
    if (dcNeeded && !dc_[scan_.components[i].dcTable].defined) return Fail(ZVJPEG_ERR_HUFFMAN);
    if (acNeeded && !ac_[scan_.components[i].acTable].defined) return Fail(ZVJPEG_ERR_HUFFMAN);
  }
  bitBuf_ = 0;
  bitCount_ = 0;
  pendingMarker_ = -1;
  padBits_ = 0;
  eobRun_ = 0;
  scanDry_ = false;
  restartsLeft_ = restartInterval_;
  scanOutput_ = true;
  if (!progressive_ && scan_.componentCount == nf_) return RunSingleScan();
  if (!AllocateWholeBuffers()) return false;
  if (progressive_) return RunProgressiveScan();
  return RunMultiScanSequential();
}

// Decodes and outputs a sequential scan that contains all the components, using memory for one
// piece rather than for the whole image. Each MCU row is one band: fetch the tile, decode and
// convert its pieces, then report the tile as done.
bool JPEGDecoder::RunSingleScan() {
  if (!ResolveOutput()) return false;
  delete piece_;
  piece_ = nullptr;
  piece_ = new PieceBuffers();
  PieceBuffers& pb = *piece_;
  for (int c = 0; c < nf_; ++c) {
    int H = comp_[c].h, V = comp_[c].v;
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
    int rows = std::min(bandH, outH - y);
    if (!GetTile(y, rows, outW)) {
      ok = false;
      break;
    }
    for (int mcu0 = 0; ok && mcu0 < mcuCols_; mcu0 += pieceMcus) {
      int n = std::min(pieceMcus, mcuCols_ - mcu0);
      for (int c = 0; c < nf_; ++c) {
        // A block is 64 two-byte coefficients, 128 bytes. Clearing per piece is required because
        // the decoder writes coded coefficients alone, and a count of 1 makes blocks that are not
        // decoded come out as DC-only zero blocks.
        std::memset(pb.coef[c], 0, size_t(pb.blocksAcross[c]) * comp_[c].v * 128);
        std::memset(pb.count[c], 1, size_t(pb.blocksAcross[c]) * comp_[c].v);
      }
      for (int m = 0; m < n && !finished; ++m) {
        for (int i = 0; i < scan_.componentCount; ++i) {
          ScanComponent& sc = scan_.components[i];
          int c = sc.frameIndex;
          for (int v = 0; v < sc.v; ++v) {
            for (int h = 0; h < sc.h; ++h) {
              size_t bi = size_t(v) * pb.blocksAcross[c] + size_t(m) * sc.h + h;
              int16_t* blk = pb.coef[c] + bi * 64;
              // Ensure may slide the buffer, so it has to run before the block decoder takes its
              // pointer from the cursor. If 1024 bytes cannot be had, the careful form checks for
              // the end of the data as it refills.
              int count = scanDry_          ? 1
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
        // When the scan ends early, the remaining MCUs keep their zero blocks and the remaining
        // rows are still converted and delivered, so the caller gets every tile.
        if (!RestartCheck(br)) finished = true;
      }
      if (!ok) break;
      if (mode_ != Mode::CoefficientsOnly) OutputPiece(row, mcu0, n, false);
    }
    if (ok && !TileDone(y, rows, outW)) ok = false;
  }
  EndBands();
  delete piece_;
  piece_ = nullptr;
  return ok;
}

bool JPEGDecoder::DecodeSequentialRange(BitReader& br, int row0, int row1) {
  // In coefficient mode, ReadContent hands out the blocks from the whole-image buffers after the
  // last scan. Reporting them here as well would deliver them twice.
  bool custom = handler_ != SharedDefaultContentHandler() && mode_ != Mode::CoefficientsOnly;
  int16_t zz[64];
  auto one = [&](ScanComponent& sc, int16_t* blk) -> bool {
    if (scanDry_) return true;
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
    for (int row = row0; row < row1; ++row)
      for (int col = 0; col < mcuCols_; ++col) {
        for (int i = 0; i < scan_.componentCount; ++i) {
          ScanComponent& sc = scan_.components[i];
          for (int v = 0; v < sc.v; ++v)
            for (int h = 0; h < sc.h; ++h)
              if (!one(sc, WholeBlock(sc.frameIndex, row, col, v, h))) return false;
        }
        if (!RestartCheck(br)) return true;
      }
    return true;
  }
  ScanComponent& sc = scan_.components[0];
  int c = sc.frameIndex, H = comp_[c].h, V = comp_[c].v;
  // A scan with one component codes just the blocks that cover that component's own size, not the
  // MCU padding. At width 100 with hmax_ 2, luma (H = 2) has 13 blocks per row and chroma (H = 1)
  // has 7, although the buffer has room for 14 luma blocks.
  int bw = ((width_ * H + hmax_ - 1) / hmax_ + 7) / 8;
  int bh = ((height_ * V + vmax_ - 1) / vmax_ + 7) / 8;
  for (int r = row0 * V; r < std::min(row1 * V, bh); ++r)
    for (int b = 0; b < bw; ++b) {
      // Converts a raster block position into the buffer's MCU order: the quotients pick the MCU,
      // the remainders the block inside it.
      if (!one(sc, WholeBlock(c, r / V, b / H, r % V, b % H))) return false;
      if (!RestartCheck(br)) return true;
    }
  return true;
}

// Decodes one sequential scan that holds part of the components into the whole-image buffers. The
// writer callbacks run for each such scan, but no samples are stored in the tiles here; FinalPass
// goes through the bands again and fills them.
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
    if (!DecodeSequentialRange(br, row, row + 1)) {
      // If decoding stopped without a new status, or with nothing more than the data-ended
      // warning, the result becomes a scan data error, so the caller does not mistake the stop for
      // a mild warning.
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
template <bool kCareful>
bool JPEGDecoder::DecodeProgressiveBlock(ScanComponent& sc, int16_t* blk) {
  constexpr int kShift = 64 - kFastBits;
  const ScanInfo& s = scan_;
  const int al = s.al;
  uint64_t buf = bitBuf_;
  int cnt = bitCount_;
  const uint8_t* p = in_.buffer_ + in_.cursor_;
  bool marker = pendingMarker_ >= 0;
  (void)marker;
// Reads n bits into out. Zero bits must give 0 without reaching the shift, since shifting by 64 is
// undefined; run lengths of 0 make this case common.
#define ZV_BITS(n, out)                    \
  do {                                     \
    const int n_ = (n);                    \
    if (n_ == 0) {                         \
      out = 0;                             \
      break;                               \
    }                                      \
    if (cnt < 32) ZV_REFILL();             \
    out = int(buf >> (64 - n_));           \
    buf <<= n_;                            \
    cnt -= n_;                             \
  } while (0)
  // Symbol of an AC table by its wider lookup; a code that matches nothing
  // reads as 0 (end of block).
  auto acSymbol = [&](const uint32_t e) -> int {
    if (e & 31) {
      int sym = int(e >> 8) & 0xFF;
      // A combined entry's length includes the magnitude bits, which must stay in the buffer for
      // the caller. An entry of 4 bits for a symbol of size 2 therefore consumes 2.
      int code = int(e & 31) - ((e & 32) ? (sym & 15) : 0);
      buf <<= code;
      cnt -= code;
      return sym;
    }
    int sym = DecodeLong(ac_[sc.acTable], buf, cnt);
    return sym < 0 ? 0 : sym;
  };
  if (s.ss == 0) {
    if (s.ah == 0) {
      if (cnt < 32) ZV_REFILL();
      const uint32_t de = dcFast_[sc.dcTable][buf >> kShift];
      int diff = 0;
      if (de & 32) {
        diff = int16_t(de >> 16);
        buf <<= de & 31;
        cnt -= int(de & 31);
      } else {
        int t;
        if (de & 31) {
          t = int(de >> 8) & 0xFF;
          buf <<= de & 31;
          cnt -= int(de & 31);
        } else {
          t = DecodeLong(dc_[sc.dcTable], buf, cnt);
          if (t < 0) {
            Fail(ZVJPEG_ERR_HUFFMAN);
            t = 0;
          }
        }
        if (t > 16) t = 0;
        if (t) {
          int v;
          ZV_BITS(t, v);
          diff = Extend(v, t);
        }
      }
      sc.predictor = int16_t(sc.predictor + diff);
      // The predictor runs on unscaled values and is scaled on storing: 3 with al = 1 is stored as
      // 6. Multiplying avoids shifting a negative number.
      blk[0] = int16_t(int(sc.predictor) * (1 << al));
    } else {
      int bit;
      ZV_BITS(1, bit);
      // Refinement fills in one lower bit, and the OR also works on negative values in two's
      // complement: -6 with bit 0 set becomes -5.
      if (bit) blk[0] = int16_t(blk[0] | (1 << al));
    }
  } else if (s.ah == 0) {
    if (eobRun_ > 0) {
      --eobRun_;
    } else {
      const uint32_t* fast = acFast_[sc.acTable];
      const int se = s.se;
      for (int k = s.ss; k <= se;) {
        if (cnt < 32) ZV_REFILL();
        const uint32_t e = fast[buf >> kShift];
        // Only symbols with a nonzero size take the short cut. In a progressive scan size 0 stands
        // for an end-of-band run or 16 zeros, which the code below tells apart.
        if ((e & 32) && (e & 0x0F00)) {
          // Run, size and value in one entry.
          k += (e >> 12) & 15;
          if (k > se) {
            acSymbol(e);
            break;
          }
          blk[kNaturalOrder[k]] = int16_t(int(int16_t(e >> 16)) * (1 << al));
          buf <<= e & 31;
          cnt -= int(e & 31);
          ++k;
          continue;
        }
        int sym = acSymbol(e);
        int r = sym >> 4, size = sym & 15;
        if (size) {
          k += r;
          if (k > se) break;
          int v;
          ZV_BITS(size, v);
          blk[kNaturalOrder[k]] = int16_t(Extend(v, size) * (1 << al));
          ++k;
        } else if (r < 15) {
          int v;
          ZV_BITS(r, v);
          // The run counts the blocks after this one, as this block simply stops here. For r = 2
          // with extra bits 01 it is 4 - 1 + 1 = 4 further blocks.
          eobRun_ = (1 << r) - 1 + v;
          break;
        } else {
          k += 16;
        }
      }
    }
  } else {
    const int p1 = 1 << al, m1 = -(1 << al);
    const int se = s.se;
    int k = s.ss;
    if (eobRun_ == 0) {
      const uint32_t* fast = acFast_[sc.acTable];
      for (; k <= se;) {
        if (cnt < 32) ZV_REFILL();
        int sym = acSymbol(fast[buf >> kShift]);
        int r = sym >> 4, size = sym & 15;
        int value = 0;
        if (size) {
          int bit;
          // The sign bit of a new coefficient comes before the correction bits of the coefficients
          // passed on the way to it, so it has to be read before the loop below.
          ZV_BITS(1, bit);
          value = bit ? p1 : m1;
        } else if (r != 15) {
          int v;
          ZV_BITS(r, v);
          // Unlike in the first pass, the run includes the current block: r = 2 with extra bits 01
          // gives 5. The block still needs its correction bits, and the loop at the end reads them
          // and then counts it off.
          eobRun_ = (1 << r) + v;
          break;
        }
        // Walks to the place of the new coefficient. Nonzero coefficients on the way take one
        // correction bit each and do not count towards the run; zeros do. With r = 2, two zeros
        // are passed and the third ends the loop. For symbol 0xF0 the loop stops at the sixteenth
        // zero, where value is 0 and nothing is stored.
        while (k <= se) {
          int16_t* coef = blk + kNaturalOrder[k];
          if (*coef) {
            int bit;
            ZV_BITS(1, bit);
            // The correction moves the value away from zero, so with p1 = 2, 4 becomes 6 and -4
            // becomes -6. A coefficient that already has this bit is left alone.
            if (bit && (*coef & p1) == 0) *coef = int16_t(*coef + (*coef >= 0 ? p1 : m1));
          } else {
            if (--r < 0) break;
          }
          ++k;
        }
        if (value && k <= se) blk[kNaturalOrder[k]] = int16_t(value);
        ++k;
      }
    }
    // Inside an end-of-band run no new coefficients appear, but the nonzero ones from k to the end
    // of the band still have a correction bit each in the stream.
    if (eobRun_ > 0) {
      for (; k <= se; ++k) {
        int16_t* coef = blk + kNaturalOrder[k];
        if (*coef) {
          int bit;
          ZV_BITS(1, bit);
          if (bit && (*coef & p1) == 0) *coef = int16_t(*coef + (*coef >= 0 ? p1 : m1));
        }
      }
      --eobRun_;
    }
  }
#undef ZV_BITS
  bitBuf_ = buf;
  bitCount_ = cnt;
  if (!kCareful) in_.cursor_ = size_t(p - in_.buffer_);
  if (padBits_ > cnt) {
    if (!Warn(ZVJPEG_WARN_DATA_ENDED)) return false;
    scanDry_ = true;
  }
  return true;
}

// Runs one progressive scan over the whole-image buffers, adding to what earlier scans left there.
// It writes no output and makes no writer calls; FinalPass does both after the last scan.
bool JPEGDecoder::RunProgressiveScan() {
  ScanInfo& s = scan_;
  auto decodeBlock = [&](ScanComponent& sc, int16_t* blk) -> bool {
    if (scanDry_) return true;
    return in_.Ensure(1024) ? DecodeProgressiveBlock<false>(sc, blk) : DecodeProgressiveBlock<true>(sc, blk);
  };
  BitReader br;
  if (s.componentCount > 1) {
    for (int row = 0; row < mcuRows_; ++row)
      for (int col = 0; col < mcuCols_; ++col) {
        for (int i = 0; i < s.componentCount; ++i) {
          ScanComponent& sc = s.components[i];
          for (int v = 0; v < sc.v; ++v)
            for (int h = 0; h < sc.h; ++h)
              if (!decodeBlock(sc, WholeBlock(sc.frameIndex, row, col, v, h))) return false;
        }
        if (!RestartCheck(br)) return true;
      }
    return true;
  }
  ScanComponent& sc = s.components[0];
  int c = sc.frameIndex, H = comp_[c].h, V = comp_[c].v;
  int bw = ((width_ * H + hmax_ - 1) / hmax_ + 7) / 8;
  int bh = ((height_ * V + vmax_ - 1) / vmax_ + 7) / 8;
  // Offsets of the blocks of one block row within the whole-image buffer.
  std::vector<size_t> colOffset(static_cast<size_t>(bw));
  // With 2x2 sampling, block column 3 is the second block of MCU 1, so its offset is (1 * 4 + 1) *
  // 64 = 320. The row inside the MCU is already part of rowBase.
  for (int b = 0; b < bw; ++b) colOffset[b] = (size_t(b / H) * size_t(H * V) + size_t(b % H)) * 64;
  const bool firstAC = s.ss > 0 && s.ah == 0;
  for (int r = 0; r < bh; ++r) {
    int16_t* rowBase = WholeBlock(c, r / V, 0, r % V, 0);
    for (int b = 0; b < bw; ++b) {
      // Passes over whole stretches of a run without a decoder call. This holds for first AC scans
      // alone, since refinement reads bits even inside a run, and without restart intervals, since
      // RestartCheck has to count each block.
      if (firstAC && restartInterval_ == 0 && eobRun_ > 0 && padBits_ <= bitCount_) {
        // Blocks inside an end-of-band run keep their coefficients.
        int skip = std::min(eobRun_, bw - b);
        eobRun_ -= skip;
        b += skip - 1;
        continue;
      }
      if (!decodeBlock(sc, rowBase + colOffset[b])) return false;
      if (restartInterval_ && !RestartCheck(br)) return true;
    }
  }
  return true;
}

// Converts the collected coefficients to output, band by band, once all scans have been read. The
// coefficient and count arrays of the piece stay unallocated, because OutputPiece reads the
// whole-image buffers instead and works out each block's count itself.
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
    for (int mcu0 = 0; mcu0 < mcuCols_; mcu0 += pieceMcus)
      OutputPiece(row, mcu0, std::min(pieceMcus, mcuCols_ - mcu0), true);
    if (!TileDone(y, rows, outW)) ok = false;
  }
  // Runs after a failed begin or tile as well, so the writer's end callback is called once for
  // each begin attempt.
  EndBands();
  delete piece_;
  piece_ = nullptr;
  return ok;
}

}  // namespace ZVJPEG
