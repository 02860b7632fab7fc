#pragma once
// The rows of an image as a decoder delivers them (PNG: row by row, pass by
// pass for an interlaced file; EXR: a band of chunks at a time) put in their
// places in the destination.
//
// A few kilobytes of compressed data can claim an image of a hundred megabytes
// and more, and only decoding tells a damaged stream from a valid one, so a
// large image's destination is not reserved before its data has shown that it
// decodes: the rows are kept in memory that grows as they arrive until more
// than a quarter of the image has decoded, then the destination is reserved
// and they are moved there. A file damaged early costs about what its intact
// rows hold; a valid one costs the image and a quarter more (a band more, for
// bands larger than that) for a moment. A file whose stored image data is at
// least an eighth of the image's bytes has its destination reserved at once:
// a damaged one costs at most eight times what it stores, and a valid one is
// not copied.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "utilities/qel_png/ImageFileData.h"

namespace QEL {

class RowAssembler {
public:
    // Images of up to this many bytes are reserved at once, and those of up
    // to kStoredRatio times the bytes that store them.
    static constexpr std::size_t kReservedAtOnce = std::size_t(16) << 20;
    static constexpr std::uint64_t kStoredRatio = 8;

    // For rows of `width` pixels of `channels` values of `valueBytes` bytes;
    // `interlaced` for the seven passes of Adam7; `storedBytes`, the bytes
    // of the file that hold them. Images reserved at once reserve the
    // destination here (its exceptions pass on).
    RowAssembler(PixelDestination& destination, std::uint32_t width, std::uint32_t height, int channels, int valueBytes,
                 bool interlaced, std::uint64_t storedBytes);
    ~RowAssembler();
    RowAssembler(const RowAssembler&) = delete;
    RowAssembler& operator=(const RowAssembler&) = delete;

    // The rows the decoder delivers, over all passes.
    std::uint64_t rows() const { return rows_; }
    // Where the next `count` rows go, one after the other, `width` pixels
    // each (several only without interlacing): valid until the next call.
    // Throws std::bad_alloc, or what the destination's reserve throws.
    unsigned char* next(std::uint32_t count = 1);
    // The rows at next() are written.
    void done(std::uint32_t count = 1);
    // The decoder tells when its data for the rows at next() has passed a
    // check (checked()): a band's pages then wait for that too, each part's
    // for the data of its own.
    void waitForChecks() { waitForChecks_ = true; }
    // The data for the pixels of the image's columns [x, x + width) and
    // rows [y, y + height) has passed its check: those of the rows at next()
    // will be written. May be called on any thread while the decoder runs.
    void checked(long long x, long long y, long long width, long long height);
    // After the last row: every row is in the destination.
    void finish();

private:
    // Adam7's passes: first column and row, column and row steps; the
    // pixels and rows the pass has in this image.
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
        std::uint32_t width, height;
    };
    enum class Target { Destination,
                        Staged,
                        RowBuffer };

    const Pass& pass() const { return passes_[pass_]; }
    std::uint32_t imageRow() const { return pass().y0 + row_ * pass().dy; }
    // Room for `bytes` more staged bytes.
    unsigned char* stagedRoom(std::size_t bytes);
    void advance(std::uint32_t count);
    void reserve();
    void place(const unsigned char* row, const Pass& p, std::uint32_t y);

    PixelDestination& destination_;
    std::uint32_t width_, height_;
    int channels_, valueBytes_;
    std::size_t pixelBytes_, rowBytes_;
    std::vector<Pass> passes_; // those with pixels
    std::uint64_t rows_ = 0;

    std::size_t pass_ = 0; // of the next row
    std::uint32_t row_ = 0; // within its pass
    Target target_ = Target::Destination; // of the rows next() gave

    unsigned char* pixels_ = nullptr; // the destination's, once reserved
    // A pass's row narrower than the image, to be spread over its columns.
    std::vector<unsigned char> rowBuffer_;
    // The rows before the reservation, in the order they came. Rows that
    // come one at a time go into one block grown as they arrive; a band of
    // rows gets a block of its own (grown memory is copied wherever it
    // cannot grow in place, its pages touched again), its pages made present
    // at once when a band before it has decoded (and, waiting for checks,
    // each chunk's part once that chunk's data has passed): a file damaged
    // in its first band costs what its decoder wrote, one damaged later a
    // band more, unless its check finds the damage.
    static constexpr std::size_t kBand = std::size_t(1) << 20;
    struct Block {
        unsigned char* bytes;
        std::size_t used, capacity;
        bool grown;
    };
    std::vector<Block> blocks_;
    std::size_t stagedBytes_ = 0, stagedRows_ = 0;
    std::size_t stageLimit_ = 0;
    bool waitForChecks_ = false;
    // A band's block whose pages wait for its data's checks: its size, the
    // image row it starts at and its rows; the bytes at the start of each
    // of its rows whose pages the checks so far made present (the parts of
    // a row are checked left to right).
    std::mutex checks_;
    unsigned char* unchecked_ = nullptr;
    std::size_t uncheckedBytes_ = 0;
    std::uint64_t uncheckedRow_ = 0, uncheckedRows_ = 0;
    std::size_t presentInRows_ = 0;
    // `bytes` more staged, written at the last stagedRoom().
    void staged(std::size_t bytes);
    void freeStaged();
};

} // namespace QEL
