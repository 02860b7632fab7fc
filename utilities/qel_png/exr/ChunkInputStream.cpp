#include "utilities/qel_png/exr/ChunkInputStream.h"

#include <unistd.h>

#include <Iex.h>

#include <cerrno>
#include <cstring>

namespace QEL {

ChunkInputStream::ChunkInputStream(std::FILE* file, unsigned long long fileBytes, const std::string& fileName)
    : Imf::IStream(fileName.c_str()), fd_(::fileno(file)), size_(fileBytes) {}

void ChunkInputStream::readAt(char* to, std::size_t n) {
    if (at_ > size_ || n > size_ - at_) throw Iex::InputExc("Unexpected end of file.");
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, to + done, n - done, off_t(at_ + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Iex::InputExc(std::string("Cannot read the file: ") + std::strerror(errno));
        if (got == 0) throw Iex::InputExc("Unexpected end of file.");
        done += std::size_t(got);
    }
    at_ += n;
}

char* ChunkInputStream::readMemoryMapped(int n) {
    if (n < 0) throw Iex::InputExc("Unexpected data block length.");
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
    readAt(c, std::size_t(n));
    return at_ < size_;
}

} // namespace QEL
