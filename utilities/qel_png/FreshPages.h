#pragma once
// Memory a decoder is about to fill whole: its pages are made present in
// one call instead of one fault each as the decoder reaches them (a fault
// costs more than the page's bytes take to write). Contents are left as
// they are; a kernel that cannot do it leaves the pages to their faults.
//
// Only for bytes the decoder is sure to write: a page made present is paid
// for in real memory whether it is written or not, so memory sized from a
// file's own counts before its data has decoded has its pages made present
// as the decoded bytes reach them (PagesAhead), never all at once.
#include <cstddef>
#include <cstdint>

namespace QEL {

void makePagesPresent(void* at, std::size_t bytes);

// For memory a decoder writes in parts (a tile's rows): makes present the
// pages that hold any of the bytes [from, to), but those that hold a byte
// before `presentTo`, made present with a part before (null: none). A part
// of less than four pages' bytes is left to its faults, which cost less
// than a call for so few.
void makePagesOfPartPresent(const void* from, const void* to, const void* presentTo = nullptr);

// Memory of `bytes` bytes from `at`, written from its start on (or from
// anywhere within its first step), whose pages are made present a step at a
// time just ahead of what is written: a fill that stops early has cost the
// pages it reached and at most a step more.
class PagesAhead {
public:
    // Makes nothing present.
    PagesAhead() = default;
    PagesAhead(void* at, std::size_t bytes);

    // The bytes before `end` are about to be written.
    void reach(const void* end) {
        if (reinterpret_cast<std::uintptr_t>(end) > present_) advance(reinterpret_cast<std::uintptr_t>(end));
    }

    // What each call makes present, at the least: a few system calls for
    // the megabytes of a valid chunk.
    static constexpr std::size_t kStep = std::size_t(1) << 20;

private:
    void advance(std::uintptr_t end);

    // Present below `present_`, up to `end_` (whole pages); all of it once
    // `present_` is the largest address.
    std::uintptr_t present_ = UINTPTR_MAX, end_ = 0;
};

} // namespace QEL
