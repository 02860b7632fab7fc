#pragma once
// Part 0's chunk offset table and its chunks' leaders, read from the file
// and checked before any chunk is decoded: every entry points past the
// offset tables and inside the file, no two at one place; each chunk's
// leader names its place in the table, and its data ends before the next
// chunk of the file (of any part) starts. A reader that trusted the table
// would read a chunk from another's bytes, or (OpenEXR's classic reader)
// rebuild a table it finds damaged and load the repaired file. Failures
// throw QEL::ParameterException ("Cannot read EXR file \"<name>\": ...").
#include <cstdint>
#include <string>
#include <vector>

namespace QEL {

// The tables as the headers describe them.
struct ChunkTableShape {
    bool multipart = false; // chunk leaders then start with the part's number
    bool tiled = false;
    // Entries of each part's table, part 0's first; the tables follow one
    // another from the end of the headers.
    std::vector<unsigned long long> lengths;
    // Part 0's chunks of the full-resolution level, which its table lists
    // first: tiles across and down, or 1 and the chunks of lines.
    long long across = 1, down = 1;
    long long firstLine = 0, lines = 1; // scan lines: the data window's first line, lines per chunk

    long long count() const { return across * down; }
    // The bytes of a chunk's leader.
    std::uint64_t leaderBytes() const { return (multipart ? 4 : 0) + (tiled ? 16 : 4) + 4; }
};

// Where a chunk of part 0 starts, and where the next chunk of the file (or
// the file's end) starts, which its data must not pass.
struct ChunkPlace {
    std::uint64_t at = 0, limit = 0;
};

// Reads every part's table, starting at `tableStart`, in one pass through
// the descriptor `fd` of the file of `fileBytes` bytes; fills `places` with
// part 0's chunks of the full-resolution level in table order. False when an
// entry of part 0 is empty (0 or less: the file was not written to its end)
// or the tables run past the file.
bool readChunkTable(int fd, unsigned long long fileBytes, unsigned long long tableStart, const ChunkTableShape& shape,
                    const std::string& fileName, std::vector<ChunkPlace>& places);

// Reads the leader of chunk `i` (of `places`) and checks it; returns the
// size of its data.
std::int32_t checkChunkLeader(int fd, unsigned long long fileBytes, const ChunkTableShape& shape,
                              const std::vector<ChunkPlace>& places, long long i, const std::string& fileName);

} // namespace QEL
