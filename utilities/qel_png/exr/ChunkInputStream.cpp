#include "utilities/qel_png/exr/ChunkInputStream.h"

#include "utilities/qel_png/FreshPages.h"

#include <unistd.h>

#include <Iex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QEL {

ChunkInputStream::ChunkInputStream(std::FILE* file, unsigned long long fileBytes, const std::string& fileName)
    : Imf::IStream(fileName.c_str()), fd_(::fileno(file)), size_(fileBytes) {}

void ChunkInputStream::readFrom(char* to, std::size_t n, std::uint64_t from) {
    if (from > size_ || n > size_ - from) throw Iex::InputExc("Unexpected end of file.");
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, to + done, n - done, off_t(from + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Iex::InputExc(std::string("Cannot read the file: ") + std::strerror(errno));
        if (got == 0) throw Iex::InputExc("Unexpected end of file.");
        done += std::size_t(got);
    }
}

void ChunkInputStream::readAt(char* to, std::size_t n) {
    readFrom(to, n, at_);
    at_ += n;
}

ChunkInputStream::Memory ChunkInputStream::take(std::vector<Memory>& spare, std::size_t n) {
    auto fits = spare.end();
    for (auto m = spare.begin(); m != spare.end(); ++m)
        if (m->capacity >= n && (fits == spare.end() || m->capacity < fits->capacity)) fits = m;
    Memory memory;
    if (fits != spare.end()) {
        memory = std::move(*fits);
        spare.erase(fits);
        return memory;
    }
    if (!spare.empty())
        spare.erase(std::max_element(spare.begin(), spare.end(),
                                     [](const Memory& a, const Memory& b) { return a.capacity < b.capacity; }));
    const std::size_t capacity = n + n / 8 + 1;
    memory.bytes.reset(new char[capacity]);
    makePagesPresent(memory.bytes.get(), capacity);
    memory.capacity = capacity;
    return memory;
}

void ChunkInputStream::release() {
    for (Memory& m : held_) spare_.push_back(std::move(m));
    for (Memory& m : heldOther_) spareOther_.push_back(std::move(m));
    held_.clear();
    heldOther_.clear();
    if (prepared_.active && prepared_.memory.bytes)
        (prepared_.other ? spareOther_ : spare_).push_back(std::move(prepared_.memory));
    prepared_ = Prepared();
}

char* ChunkInputStream::readMemoryMapped(int n) {
    if (n < 0) throw Iex::InputExc("Unexpected data block length.");
    if (prepared_.active && prepared_.at == at_ && prepared_.size == std::size_t(n)) {
        Prepared chunk = std::move(prepared_);
        prepared_ = Prepared();
        if (chunk.failure) std::rethrow_exception(chunk.failure);
        at_ += chunk.stored;
        std::vector<Memory>& held = chunk.other ? heldOther_ : held_;
        held.push_back(std::move(chunk.memory));
        return held.back().bytes.get();
    }
    // Checked before the memory is taken: a chunk holds no more than the file.
    if (at_ > size_ || std::size_t(n) > size_ - at_) throw Iex::InputExc("Unexpected end of file.");
    Memory chunk = take(spare_, std::size_t(n));
    const std::uint64_t start = at_;
    readAt(chunk.bytes.get(), std::size_t(n));
    if (check_) check_(start, chunk.bytes.get(), std::size_t(n));
    held_.push_back(std::move(chunk));
    return held_.back().bytes.get();
}

bool ChunkInputStream::read(char c[], int n) {
    if (n < 0) throw Iex::InputExc("Unexpected data block length.");
    const bool sizeField =
        prepare_ && n == 4 && std::binary_search(sizeFields_.begin(), sizeFields_.end(), std::uint64_t(at_));
    readAt(c, std::size_t(n));
    if (sizeField) prepare(c);
    return at_ < size_;
}

void ChunkInputStream::prepare(char size[4]) {
    if (prepared_.active && prepared_.memory.bytes)
        (prepared_.other ? spareOther_ : spare_).push_back(std::move(prepared_.memory));
    prepared_ = Prepared();
    const auto* b = reinterpret_cast<const unsigned char*>(size);
    const std::int32_t stored =
        std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
    // A size the file cannot hold is OpenEXR's to refuse, or readMemoryMapped's.
    if (stored < 0 || at_ > size_ || std::uint64_t(stored) > size_ - at_) return;
    Memory chunk = take(spare_, std::size_t(stored));
    readFrom(chunk.bytes.get(), std::size_t(stored), at_);
    prepared_.active = true;
    prepared_.at = at_;
    prepared_.stored = std::size_t(stored);
    prepared_.size = prepared_.stored;
    // Other bytes go into the largest memory kept for them, grown as they
    // need.
    Memory other;
    if (!spareOther_.empty()) {
        other = std::move(spareOther_.back());
        spareOther_.pop_back();
    }
    std::size_t handed = 0;
    try {
        prepare_(at_, chunk.bytes.get(), prepared_.stored, other, handed);
    } catch (...) {
        prepared_.failure = std::current_exception();
        spare_.push_back(std::move(chunk));
        if (other.bytes) spareOther_.push_back(std::move(other));
        return;
    }
    if (handed == 0) {
        prepared_.memory = std::move(chunk);
        if (other.bytes) spareOther_.push_back(std::move(other));
        return;
    }
    prepared_.memory = std::move(other);
    prepared_.other = true;
    prepared_.size = handed;
    spare_.push_back(std::move(chunk));
    for (int i = 0; i < 4; ++i) size[i] = static_cast<char>(handed >> (8 * i));
}

} // namespace QEL
