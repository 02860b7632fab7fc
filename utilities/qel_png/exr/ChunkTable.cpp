#include "utilities/qel_png/exr/ChunkTable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

const char* const kIntoHeaders = "its offset table points into its headers (damaged)";
const char* const kPastTheEnd = "its offset table points past the end of the file (damaged or cut short)";

[[noreturn]] void refuse(const std::string& fileName, const std::string& reason) {
    QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": " + reason);
}

// Reads at an explicit offset: pread keeps no position to share.
bool readAt(int fd, void* buffer, std::uint64_t size, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, std::size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::uint64_t(n);
    }
    return true;
}

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | p[b];
    return v;
}

std::int32_t le32(const unsigned char* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

} // namespace

bool readChunkTable(int fd, unsigned long long fileBytes, unsigned long long tableStart, const ChunkTableShape& shape,
                    const std::string& fileName, std::vector<ChunkPlace>& places) {
    // Every part's table lies between the headers and the first chunk.
    unsigned long long tables = 0;
    for (unsigned long long n : shape.lengths) {
        // The tables' entries are 8 bytes each. Whatever this refuses, the
        // test of the tables' end below refuses too: it only keeps the sum
        // within 64 bits, which no file's counts can pass (fewer than 2^31
        // parts of fewer than 2^31 chunks each).
        if (n > fileBytes / 8 - tables) return false;
        tables += n;
    }
    const unsigned long long listed = shape.lengths.empty() ? 0 : shape.lengths[0];
    // The full-resolution level's entries come first in every level mode.
    if ((unsigned long long)shape.count() > listed) refuse(fileName, "its header is damaged");
    if (tableStart > fileBytes || tables > (fileBytes - tableStart) / 8) return false;
    const std::uint64_t tableEnd = tableStart + tables * 8, leader = shape.leaderBytes();
    // One pass over every part's table: part 0's entries are its chunks;
    // the other parts' chunks bound where part 0's may end.
    std::vector<std::uint64_t> starts;
    starts.reserve(std::size_t(tables));
    std::vector<unsigned char> piece(std::size_t(8) * 4096);
    for (unsigned long long done = 0; done < tables;) {
        const unsigned long long n = std::min<unsigned long long>(tables - done, 4096);
        if (!readAt(fd, piece.data(), n * 8, tableStart + done * 8)) return false;
        for (unsigned long long i = 0; i < n; ++i) {
            const std::uint64_t at = le64(&piece[i * 8]);
            if (done + i >= listed) {
                if (at >= tableEnd && at < fileBytes) starts.push_back(at);
                continue;
            }
            // A writer that stopped early leaves its entries 0.
            if (std::int64_t(at) <= 0) return false;
            if (at < tableEnd) refuse(fileName, kIntoHeaders);
            if (fileBytes < leader || at > fileBytes - leader) refuse(fileName, kPastTheEnd);
            starts.push_back(at);
        }
        done += n;
    }
    places.assign(std::size_t(shape.count()), ChunkPlace());
    // No file reaches this: each of part 0's `listed` entries, at least its
    // chunks (above), gave a start or ended the read. It keeps the places
    // within `starts` should that change.
    if (starts.size() < places.size()) return false;
    for (std::size_t i = 0; i < places.size(); ++i) places[i].at = starts[i];
    // Each chunk's data ends before the next chunk of the file starts.
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end())
        refuse(fileName, "its offset table lists two chunks at one place (damaged)");
    for (ChunkPlace& p : places) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), p.at);
        p.limit = next == starts.end() ? fileBytes : *next;
    }
    return true;
}

std::int32_t checkChunkLeader(int fd, unsigned long long fileBytes, const ChunkTableShape& shape,
                              const std::vector<ChunkPlace>& places, long long i, const std::string& fileName) {
    const long long down = i / shape.across, across = i % shape.across;
    const std::uint64_t leader = shape.leaderBytes();
    // The chunk's leader says which chunk it is: the one at this place of
    // the table (of part 0, at its full resolution).
    const ChunkPlace& place = places[std::size_t(i)];
    unsigned char bytes[24];
    if (!readAt(fd, bytes, leader, place.at)) refuse(fileName, kPastTheEnd);
    const long long expected[4] = {shape.tiled ? across : shape.firstLine + down * shape.lines, down, 0, 0};
    const unsigned char* field = bytes;
    bool matches = !shape.multipart || le32(field) == 0;
    if (shape.multipart) field += 4;
    for (int f = 0; f < (shape.tiled ? 4 : 1); ++f, field += 4) matches = matches && le32(field) == expected[f];
    if (!matches) refuse(fileName, "a chunk's own coordinates differ from its place in the offset table (damaged)");
    // Its data ends before the next chunk.
    const std::int32_t stored = le32(field);
    if (stored < 0 || place.at + leader + std::uint64_t(stored) > place.limit)
        refuse(fileName, place.limit == fileBytes ? "a chunk runs past the end of the file (damaged or cut short)"
                                                  : "a chunk runs into the next one (damaged)");
    return stored;
}

} // namespace QEL
