#include "utilities/qel_png/exr/DWARestore.h"

#include <algorithm>
#include <cstring>

namespace QEL {

namespace {

// A zlib stream of stored blocks: a header of 2 bytes, blocks of up to
// 4,000 bytes each after 5 bytes of their own, and the checksum. zlib copies
// a block at a time; glibc copies a few kilobytes with vector moves, larger
// blocks with a string move, which callgrind counts a byte at a time.
constexpr std::uint64_t kStoredBlock = 4000;

std::uint64_t storedBlocks(std::uint64_t bytes) {
    return (bytes + kStoredBlock - 1) / kStoredBlock;
}

std::uint64_t storedBytes(std::uint64_t bytes) {
    return 2 + 5 * storedBlocks(bytes) + bytes + 4;
}

// Where the data of the stream of stored blocks from `at` goes.
SpacedBytes storedData(unsigned char* at) {
    SpacedBytes d;
    d.at = at + 2 + 5;
    d.span = kStoredBlock;
    d.skip = 5;
    return d;
}

// Writes the header, each block's own 5 bytes and the checksum of a stream
// of stored blocks from `at`, its `bytes` bytes of data in place.
void frameStored(unsigned char* at, std::uint64_t bytes, std::uint32_t adler) {
    at[0] = 0x78; // deflate, 32 KiB window; no dictionary, a valid check
    at[1] = 0x01;
    unsigned char* put = at + 2;
    const std::uint64_t blocks = storedBlocks(bytes);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const unsigned length = unsigned(std::min(kStoredBlock, bytes - b * kStoredBlock));
        put[0] = b + 1 == blocks ? 1 : 0; // the last block, stored
        put[1] = static_cast<unsigned char>(length);
        put[2] = static_cast<unsigned char>(length >> 8);
        put[3] = static_cast<unsigned char>(~length);
        put[4] = static_cast<unsigned char>(~length >> 8);
        put += 5 + length;
    }
    for (int i = 0; i < 4; ++i) put[i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
}

void putLe64(unsigned char* p, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
}

} // namespace

DWARestore::DWARestore(RestoredChunk* into, const Stored& stored, std::uint64_t wholeBytes, std::uint64_t acValues,
                       std::uint64_t pixelBytes)
    : into_(into), stored_(stored), wholeBytes_(wholeBytes), acValues_(acValues) {
    if (!into || (wholeBytes == 0 && acValues == 0)) return;
    const std::uint64_t kept = stored.head + stored.dcPacked + stored.runsPacked;
    const std::uint64_t plain[2] = {stored.wholePacked, stored.acPacked};
    const std::uint64_t restored[2] = {wholeBytes > 0 ? storedBytes(wholeBytes) : plain[0],
                                       acValues > 0 ? storedBytes(2 * acValues) : plain[1]};
    if (kept + restored[0] + restored[1] < pixelBytes) {
        wholeStored_ = wholeBytes > 0 ? restored[0] : 0;
        acStored_ = acValues > 0 ? restored[1] : 0;
    } else if (wholeBytes > 0 && kept + restored[0] + plain[1] < pixelBytes) {
        wholeStored_ = restored[0];
    } else if (acValues > 0 && kept + plain[0] + restored[1] < pixelBytes) {
        acStored_ = restored[1];
    }
    if (wholeStored_ == 0 && acStored_ == 0) return;
    size_ = kept + wholeOut() + acOut();
    const std::size_t bytes = std::size_t(size_);
    if (into->capacity < bytes) {
        // An eighth more, for the chunks after (of much the same size). Its
        // pages are made present as the decoded sections reach them; memory
        // kept from a chunk before has those of that chunk already.
        into->bytes.reset();
        into->capacity = 0;
        into->bytes.reset(new char[bytes + bytes / 8]);
        into->capacity = bytes + bytes / 8;
        pages_ = PagesAhead(into->bytes.get(), into->capacity);
    }
    out_ = reinterpret_cast<unsigned char*>(into->bytes.get());
}

SpacedBytes DWARestore::wholeData() const {
    return storedData(out_ + stored_.head);
}

SpacedBytes DWARestore::acData() const {
    return storedData(out_ + stored_.head + wholeOut());
}

void DWARestore::wholeDecoded(std::uint32_t adler) {
    frameStored(out_ + stored_.head, wholeBytes_, adler);
}

void DWARestore::acDecoded(std::uint32_t adler) {
    frameStored(out_ + stored_.head + wholeOut(), 2 * acValues_, adler);
}

void DWARestore::finish() {
    if (!out_) return;
    // The header with the new sections' sizes (AC values re-stored are
    // zlib's), the channel rules, the sections not re-stored as they were,
    // then the DC values and run lengths.
    pages_.reach(out_ + size_);
    const unsigned char* const wholeIn = stored_.data + stored_.head;
    const unsigned char* const acIn = wholeIn + stored_.wholePacked;
    unsigned char* const o = out_;
    std::memcpy(o, stored_.data, std::size_t(stored_.head));
    putLe64(o + 8 * dwa::kWholePacked, wholeOut());
    putLe64(o + 8 * dwa::kAcPacked, acOut());
    if (acStored_ > 0) putLe64(o + 8 * dwa::kAcCoding, 1);
    if (wholeStored_ == 0) std::memcpy(o + stored_.head, wholeIn, std::size_t(stored_.wholePacked));
    if (acStored_ == 0) std::memcpy(o + stored_.head + wholeOut(), acIn, std::size_t(stored_.acPacked));
    std::memcpy(o + stored_.head + wholeOut() + acOut(), acIn + stored_.acPacked,
                std::size_t(stored_.dcPacked + stored_.runsPacked));
    into_->size = std::size_t(size_);
}

} // namespace QEL
