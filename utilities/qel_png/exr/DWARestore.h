#pragma once
// A DWA chunk handed on to OpenEXR with the sections its check decoded (the
// channels kept whole, the AC values) re-stored as zlib streams of stored
// blocks, which OpenEXR's inflater only copies: what the check decodes is
// decoded once. Such a chunk must stay smaller than its pixels' bytes
// (OpenEXR reads a chunk of that size as raw pixels): a section that would
// pass that goes on as it was stored.
//
// The memory the chunk is assembled in is reserved from its header's counts
// before any section is decoded; its pages are made present only as decoded
// bytes are about to fill them. A chunk whose sections turn out damaged
// costs in resident memory what was decoded of them, not what its header
// counts.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "utilities/qel_png/FreshPages.h"
#include "utilities/qel_png/exr/DWAAcValues.h"

namespace QEL {

namespace dwa {

// A DWA chunk's header: eleven 64-bit little-endian fields. The channel
// rules follow from version 2 on, then the sections in this order: zlib
// data of the channels kept whole, the AC values, the DC values, the
// run-length data.
enum Field {
    kVersion,
    kWholeUnpacked,
    kWholePacked,
    kAcPacked,
    kDcPacked,
    kRunsPacked,
    kRunsUnpacked,
    kRunsRaw,
    kAcCount,
    kDcCount,
    kAcCoding,
    kFields
};
constexpr std::size_t kHeaderBytes = kFields * 8;

} // namespace dwa

// The bytes OpenEXR decodes in a chunk's place, in memory of `capacity`
// bytes, which the re-store takes when it holds them (else it replaces it).
struct RestoredChunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0; // 0: the chunk goes on as stored
};

class DWARestore {
public:
    // A chunk's stored bytes from `data`: its header and channel rules
    // (`head` bytes), then its four sections of the sizes its header gives.
    struct Stored {
        const unsigned char* data = nullptr;
        std::uint64_t head = 0;
        std::uint64_t wholePacked = 0, acPacked = 0, dcPacked = 0, runsPacked = 0;
    };

    // Chooses what of `stored` goes on re-stored through `into` (null:
    // nothing): the channels kept whole, `wholeBytes` decoded (0: none),
    // and `acValues` AC values the check decodes (0: none); both where the
    // chunk then stays smaller than its `pixelBytes`, else one alone, the
    // channels kept whole first. Reserves the memory for that (std::bad_alloc
    // passes on), its pages not yet present.
    DWARestore(RestoredChunk* into, const Stored& stored, std::uint64_t wholeBytes, std::uint64_t acValues,
               std::uint64_t pixelBytes);

    bool restoresWhole() const { return wholeStored_ > 0; }
    bool restoresAc() const { return acStored_ > 0; }

    // Where the decoded channels kept whole go, and the AC values: the data
    // of their stored blocks. Only for the sections re-stored.
    SpacedBytes wholeData() const;
    SpacedBytes acData() const;
    // The memory's pages, made present as a decoder reaches them (it calls
    // reach() before each piece it writes).
    PagesAhead& pages() { return pages_; }

    // A re-stored section's data are in place, their Adler-32 sum `adler`:
    // its stream's header, blocks' own bytes and checksum are written.
    void wholeDecoded(std::uint32_t adler);
    void acDecoded(std::uint32_t adler);

    // Every section is checked: with a section re-stored, the chunk is
    // assembled (the header with the new sections' sizes, the channel
    // rules, the sections) and handed on through `into`.
    void finish();

private:
    // The sizes the two sections have in the chunk handed on.
    std::uint64_t wholeOut() const { return wholeStored_ > 0 ? wholeStored_ : stored_.wholePacked; }
    std::uint64_t acOut() const { return acStored_ > 0 ? acStored_ : stored_.acPacked; }

    RestoredChunk* into_;
    Stored stored_;
    std::uint64_t wholeBytes_, acValues_;
    std::uint64_t wholeStored_ = 0, acStored_ = 0; // 0: goes on as stored
    std::uint64_t size_ = 0; // of the chunk handed on
    unsigned char* out_ = nullptr;
    PagesAhead pages_;
};

} // namespace QEL
