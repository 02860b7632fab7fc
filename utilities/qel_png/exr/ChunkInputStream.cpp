#include "utilities/qel_png/exr/ChunkInputStream.h"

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

char* ChunkInputStream::readMemoryMapped(int n) {
    if (n < 0) throw Iex::InputExc("Unexpected data block length.");
    if (prepared_.active && prepared_.at == at_ && prepared_.size == std::size_t(n)) {
        Prepared chunk = std::move(prepared_);
        prepared_ = Prepared();
        if (chunk.failure) std::rethrow_exception(chunk.failure);
        at_ += chunk.stored;
        held_.push_back(std::move(chunk.bytes));
        return held_.back().get();
    }
    // Checked before the memory is taken: a chunk holds no more than the file.
    if (at_ > size_ || std::size_t(n) > size_ - at_) throw Iex::InputExc("Unexpected end of file.");
    std::unique_ptr<char[]> chunk(new char[n > 0 ? std::size_t(n) : 1]);
    const std::uint64_t start = at_;
    readAt(chunk.get(), std::size_t(n));
    if (check_) check_(start, chunk.get(), std::size_t(n));
    held_.push_back(std::move(chunk));
    return held_.back().get();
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
    prepared_ = Prepared();
    const auto* b = reinterpret_cast<const unsigned char*>(size);
    const std::int32_t stored =
        std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
    // A size the file cannot hold is OpenEXR's to refuse, or readMemoryMapped's.
    if (stored < 0 || at_ > size_ || std::uint64_t(stored) > size_ - at_) return;
    std::unique_ptr<char[]> chunk(new char[stored > 0 ? std::size_t(stored) : 1]);
    readFrom(chunk.get(), std::size_t(stored), at_);
    prepared_.active = true;
    prepared_.at = at_;
    prepared_.stored = std::size_t(stored);
    std::size_t handed = prepared_.stored;
    try {
        prepare_(at_, chunk, handed);
    } catch (...) {
        prepared_.failure = std::current_exception();
        prepared_.size = prepared_.stored;
        return;
    }
    prepared_.bytes = std::move(chunk);
    prepared_.size = handed;
    for (int i = 0; i < 4; ++i) size[i] = static_cast<char>(handed >> (8 * i));
}

} // namespace QEL
