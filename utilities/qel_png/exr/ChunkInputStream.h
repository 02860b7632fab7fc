#pragma once
// The stream through which OpenEXR's classic reader reads a file. It offers
// itself as memory-mapped: the reader then takes each chunk's stored bytes
// from here instead of reading them into buffers of its own, which it sizes
// by the compression's nominal chunk or the full tile (up to 2 GiB for a
// file of a few kilobytes). Each chunk is read into memory of its stored
// size (or of the bytes handed over in its place), held until release() and
// then kept for the chunks after: fresh memory for each chunk would cost its
// pages again every time.
#include <ImfIO.h>

#include <cstdint>
#include <cstdio>
#include <exception>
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

    // Memory for a chunk's bytes.
    struct Memory {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };

    // Has `prepare` take, in place of `check`, each chunk whose data size
    // OpenEXR reads at one of `sizeFields` (ascending), as it reads that
    // size: it gets the chunk's `n` stored bytes (read from `at`) and may
    // put `handed` bytes in their place into `other` (growing it as it
    // needs), whose size OpenEXR then reads; `handed` 0 hands on the stored
    // bytes. What it throws is thrown when OpenEXR asks for the chunk's
    // bytes, as a refusal of `check` is: OpenEXR's own checks of the size
    // come first.
    using ChunkPrepare =
        std::function<void(std::uint64_t at, const char* data, std::size_t n, Memory& other, std::size_t& handed)>;
    void prepareChunks(std::vector<std::uint64_t> sizeFields, ChunkPrepare prepare) {
        sizeFields_ = std::move(sizeFields);
        prepare_ = std::move(prepare);
    }

    // Lets go of the chunks read so far. OpenEXR's interface keeps them to
    // the stream's end; its readers use a chunk's bytes only while they
    // decode that chunk, and read them again for another call, so between
    // calls that read different chunks nothing refers to them.
    void release();

private:
    void readAt(char* to, std::size_t n);
    void readFrom(char* to, std::size_t n, std::uint64_t from);
    void prepare(char size[4]);
    // Memory of `n` bytes or more from `spare`: the least that holds them,
    // else new in place of the largest (so that no more is kept than the
    // chunks of one call took), with an eighth more for the next chunk.
    static Memory take(std::vector<Memory>& spare, std::size_t n);

    // A chunk prepared as OpenEXR read its size, until it asks for its bytes.
    struct Prepared {
        bool active = false;
        std::uint64_t at = 0; // of its stored bytes
        std::size_t stored = 0, size = 0; // stored, and handed over
        Memory memory;
        bool other = false; // the memory holds other bytes
        std::exception_ptr failure;
    };

    int fd_;
    unsigned long long size_;
    uint64_t at_ = 0;
    // Chunks' stored bytes, and other bytes handed on in their place: two
    // kinds of memory, of sizes of their own.
    std::vector<Memory> held_, spare_, heldOther_, spareOther_;
    ChunkCheck check_;
    std::vector<std::uint64_t> sizeFields_;
    ChunkPrepare prepare_;
    Prepared prepared_;
};

} // namespace QEL
