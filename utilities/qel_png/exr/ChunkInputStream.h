#pragma once
// The stream through which OpenEXR's classic reader reads a file. It offers
// itself as memory-mapped: the reader then takes each chunk's stored bytes
// from here instead of reading them into buffers of its own, which it sizes
// by the compression's nominal chunk or the full tile (up to 2 GiB for a
// file of a few kilobytes). Each chunk is read into memory of its stored
// size, held until release().
#include <ImfIO.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QEL {

class ChunkInputStream : public Imf::IStream {
public:
    // Over the open file of `fileBytes` bytes, read through its descriptor
    // at explicit offsets; the stream's own position is not used.
    ChunkInputStream(std::FILE* file, unsigned long long fileBytes, const std::string& fileName);

    bool isMemoryMapped() const override { return true; }
    // Throws Iex::InputExc past the end of the file or on a read error.
    char* readMemoryMapped(int n) override;
    bool read(char c[], int n) override;
    uint64_t tellg() override { return at_; }
    void seekg(uint64_t pos) override { at_ = pos; }
    void clear() override {}

    // Has `check` see each chunk's stored bytes (`n` of them, read from
    // `at`) before they are handed to OpenEXR's decoder; it throws to refuse
    // the chunk.
    using ChunkCheck = std::function<void(std::uint64_t at, const char* data, std::size_t n)>;
    void checkEachChunk(ChunkCheck check) { check_ = std::move(check); }

    // Frees the chunks read so far. OpenEXR's interface keeps them to the
    // stream's end; its readers use a chunk's bytes only while they decode
    // that chunk, and read them again for another call, so between calls
    // that read different chunks nothing refers to them.
    void release() { held_.clear(); }

private:
    void readAt(char* to, std::size_t n);

    int fd_;
    unsigned long long size_;
    uint64_t at_ = 0;
    std::vector<std::unique_ptr<char[]>> held_;
    ChunkCheck check_;
};

} // namespace QEL
