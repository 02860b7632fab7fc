#include "utilities/qel_png/RowAssembler.h"

#include "utilities/qel_png/FreshPages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace QEL {

RowAssembler::RowAssembler(PixelDestination& destination, std::uint32_t width, std::uint32_t height, int channels,
                           int valueBytes, bool interlaced, std::uint64_t storedBytes)
    : destination_(destination),
      width_(width),
      height_(height),
      channels_(channels),
      valueBytes_(valueBytes),
      pixelBytes_(std::size_t(channels) * std::size_t(valueBytes)),
      rowBytes_(std::size_t(width) * pixelBytes_) {
    static const std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const std::uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
    const auto& steps = interlaced ? kAdam7 : kWhole;
    const int count = interlaced ? 7 : 1;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t* s = steps[i];
        const std::uint32_t w = width > s[0] ? (width - s[0] + s[2] - 1) / s[2] : 0;
        const std::uint32_t h = height > s[1] ? (height - s[1] + s[3] - 1) / s[3] : 0;
        // The decoder skips passes without pixels.
        if (w == 0 || h == 0) continue;
        passes_.push_back({s[0], s[1], s[2], s[3], w, h});
        rows_ += h;
    }
    const std::size_t imageBytes = rowBytes_ * height;
    stageLimit_ = imageBytes / 4;
    if (imageBytes <= kReservedAtOnce || imageBytes / kStoredRatio <= storedBytes) reserve();
}

RowAssembler::~RowAssembler() {
    freeStaged();
}

void RowAssembler::freeStaged() {
    for (Block& b : blocks_) std::free(b.bytes);
    blocks_.clear();
    stagedBytes_ = stagedRows_ = 0;
}

void RowAssembler::staged(std::size_t bytes) {
    blocks_.back().used += bytes;
    stagedBytes_ += bytes;
}

unsigned char* RowAssembler::next(std::uint32_t count) {
    if (!pixels_ && passes_.size() == 1) {
        // Whole rows: decoded straight into the staged ones.
        target_ = Target::Staged;
        return stagedRoom(std::size_t(count) * rowBytes_);
    }
    if (pixels_ && pass().dx == 1) {
        target_ = Target::Destination;
        return pixels_ + std::size_t(imageRow()) * rowBytes_;
    }
    target_ = Target::RowBuffer;
    if (rowBuffer_.empty()) rowBuffer_.resize(rowBytes_);
    return rowBuffer_.data();
}

void RowAssembler::done(std::uint32_t count) {
    {
        const std::lock_guard<std::mutex> lock(checks_);
        unchecked_ = nullptr;
    }
    if (target_ == Target::Staged) {
        staged(std::size_t(count) * rowBytes_);
        stagedRows_ += count;
        // The first quarter decoded: the image is worth its memory now.
        if (stagedBytes_ > stageLimit_) reserve();
    } else if (target_ == Target::RowBuffer) {
        // A pass's row, its pixels side by side.
        const std::size_t bytes = std::size_t(pass().width) * pixelBytes_;
        if (!pixels_ && stagedBytes_ + bytes > stageLimit_) reserve();
        if (pixels_) {
            place(rowBuffer_.data(), pass(), imageRow());
        } else {
            std::memcpy(stagedRoom(bytes), rowBuffer_.data(), bytes);
            staged(bytes);
            ++stagedRows_;
        }
    }
    advance(count);
}

unsigned char* RowAssembler::stagedRoom(std::size_t bytes) {
    if (!blocks_.empty() && blocks_.back().capacity - blocks_.back().used >= bytes)
        return blocks_.back().bytes + blocks_.back().used;
    if (bytes < kBand) {
        // Rows one at a time: one block, doubling up to the limit, grown in
        // place where the allocator can.
        if (blocks_.empty() || !blocks_.back().grown) blocks_.push_back({nullptr, 0, 0, true});
        Block& b = blocks_.back();
        const std::size_t capacity =
            std::max(b.used + bytes, std::min(stageLimit_, std::max<std::size_t>(2 * b.capacity, 1 << 20)));
        auto* grown = static_cast<unsigned char*>(std::realloc(b.bytes, capacity));
        if (!grown) throw std::bad_alloc();
        b.bytes = grown;
        b.capacity = capacity;
        return b.bytes + b.used;
    }
    // A band of rows: a block of its own, filled whole by the decoder. Its
    // pages are made present in one call once a band before it has decoded
    // (waiting for checks, each chunk's part as its data passes); the
    // first band's data may be damaged before any of it is written (a file
    // of a few kilobytes can claim a band of hundreds of megabytes), so its
    // pages are left to their faults as the decoder writes them.
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block) throw std::bad_alloc();
    const bool decoded = stagedBytes_ > 0;
    blocks_.push_back({block, 0, bytes, false});
    if (decoded && !waitForChecks_) makePagesPresent(block, bytes);
    if (decoded && waitForChecks_) {
        const std::lock_guard<std::mutex> lock(checks_);
        unchecked_ = block;
        uncheckedBytes_ = bytes;
        uncheckedRow_ = stagedRows_;
        uncheckedRows_ = bytes / rowBytes_;
        presentInRows_ = 0;
    }
    return block;
}

void RowAssembler::checked(long long x, long long y, long long width, long long height) {
    const std::lock_guard<std::mutex> lock(checks_);
    if (!unchecked_) return;
    const long long top = std::max(y, (long long)uncheckedRow_);
    const long long bottom = std::min(y + height, (long long)(uncheckedRow_ + uncheckedRows_));
    const long long left = std::max(x, 0LL), right = std::min(x + width, (long long)width_);
    if (top >= bottom || left >= right) return;
    const std::size_t rows = std::size_t(bottom - top);
    if (rows == uncheckedRows_ && left == 0 && right == (long long)width_) {
        // The whole band (a chunk of scan lines).
        makePagesPresent(unchecked_, uncheckedBytes_);
        unchecked_ = nullptr;
        return;
    }
    unsigned char* const first = unchecked_ + std::size_t(top - (long long)uncheckedRow_) * rowBytes_;
    const std::size_t from = std::size_t(left) * pixelBytes_, to = std::size_t(right) * pixelBytes_;
    if (from == 0 && to == rowBytes_) {
        // Whole rows of the band.
        makePagesOfPartPresent(first, first + rows * rowBytes_);
        return;
    }
    // A tile: its part of each row. One next to those checked before it
    // leaves out the pages they made present.
    const bool next = rows == uncheckedRows_ && from <= presentInRows_ && presentInRows_ > 0;
    for (std::size_t r = 0; r < rows; ++r) {
        unsigned char* const row = first + r * rowBytes_;
        makePagesOfPartPresent(row + from, row + to, next ? row + presentInRows_ : nullptr);
    }
    if (rows == uncheckedRows_ && from <= presentInRows_) presentInRows_ = std::max(presentInRows_, to);
}

void RowAssembler::advance(std::uint32_t count) {
    row_ += count;
    while (pass_ < passes_.size() && row_ >= passes_[pass_].height) {
        row_ -= passes_[pass_].height;
        ++pass_;
    }
}

void RowAssembler::finish() {
    if (!pixels_) reserve();
}

void RowAssembler::reserve() {
    pixels_ = destination_.reserve(int(width_), int(height_), channels_, valueBytes_);
    // The staged rows, in the order they came: from the first pass on. No
    // row spans two blocks: each was given room for whole rows.
    std::size_t p = 0;
    std::uint32_t r = 0;
    for (const Block& block : blocks_)
        for (const unsigned char* from = block.bytes; from < block.bytes + block.used;) {
            const Pass& pass = passes_[p];
            place(from, pass, pass.y0 + r * pass.dy);
            from += std::size_t(pass.width) * pixelBytes_;
            if (++r == pass.height) {
                r = 0;
                ++p;
            }
        }
    freeStaged();
}

void RowAssembler::place(const unsigned char* row, const Pass& p, std::uint32_t y) {
    unsigned char* to = pixels_ + std::size_t(y) * rowBytes_;
    if (p.dx == 1) {
        std::memcpy(to, row, rowBytes_);
        return;
    }
    const std::size_t step = std::size_t(p.dx) * pixelBytes_;
    to += std::size_t(p.x0) * pixelBytes_;
    for (std::uint32_t i = 0; i < p.width; ++i, to += step, row += pixelBytes_) std::memcpy(to, row, pixelBytes_);
}

} // namespace QEL
