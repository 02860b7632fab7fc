#include "utilities/qel_png/FreshPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace QEL {

namespace {

// Small blocks lie in pages the allocator has touched already.
constexpr std::size_t kSmall = std::size_t(256) << 10;

std::uintptr_t pageBytes() {
    return std::uintptr_t(::sysconf(_SC_PAGESIZE));
}

void populate(std::uintptr_t first, std::uintptr_t end) {
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// The whole pages within `bytes` bytes from `at`: [first, end).
void wholePages(const void* at, std::size_t bytes, std::uintptr_t& first, std::uintptr_t& end) {
    const std::uintptr_t page = pageBytes();
    first = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
    end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(page - 1);
}

} // namespace

void makePagesPresent(void* at, std::size_t bytes) {
    if (bytes < kSmall) return;
    std::uintptr_t first = 0, end = 0;
    wholePages(at, bytes, first, end);
    populate(first, end);
}

void makePagesOfPartPresent(const void* from, const void* to, const void* presentTo) {
    // A call costs about half a fault more than the pages it makes present
    // (here 1.9 us a page, 1.6 us a call, 2.9 us a fault): a part of fewer
    // pages' bytes than this is left to its faults.
    constexpr std::uintptr_t kFewest = 4;
    const std::uintptr_t page = pageBytes();
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(from), b = reinterpret_cast<std::uintptr_t>(to);
    if (b < a + kFewest * page) return;
    std::uintptr_t first = a & ~(page - 1);
    if (presentTo) first = std::max(first, (reinterpret_cast<std::uintptr_t>(presentTo) + page - 1) & ~(page - 1));
    populate(first, (b + page - 1) & ~(page - 1));
}

PagesAhead::PagesAhead(void* at, std::size_t bytes) {
    if (bytes < kSmall) return;
    // The partial pages at either end are left to their faults (the first
    // holds the allocator's own bytes).
    wholePages(at, bytes, present_, end_);
    if (present_ >= end_) present_ = UINTPTR_MAX;
}

void PagesAhead::advance(std::uintptr_t end) {
    const std::uintptr_t page = pageBytes();
    const std::uintptr_t wanted = std::max(end, present_ + kStep);
    const std::uintptr_t to = std::min(end_, (wanted + page - 1) & ~(page - 1));
    populate(present_, to);
    present_ = to == end_ ? UINTPTR_MAX : to;
}

} // namespace QEL
