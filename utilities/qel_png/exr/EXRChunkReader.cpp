#include "utilities/qel_png/exr/EXRChunkReader.h"

#include <openexr.h>
#include <unistd.h>

#include <ImfThreading.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "qel_core/Exceptions.h"
#include "utilities/qel_png/ImageFileInput.h"
#include "utilities/qel_png/exr/ChunkTable.h"

namespace QEL {

struct EXRChunkReader::Context {
    int fd = -1;
    unsigned long long fileBytes = 0;
    std::string fileName;
    // Chunks may be decoded on several threads: the reports are kept under
    // the lock.
    mutable std::mutex reports;
    std::string lastError; // the library's last report, for the refusal
    // The library also says "out of memory" of data that does not unpack to
    // the chunk's size; its own allocations that failed say "allocate".
    bool allocationFailed = false;
    exr_context_t exr = nullptr;
    // The offset tables, and part 0's chunks of the full-resolution level
    // in table order (ChunkTable.h). Filled by complete().
    ChunkTableShape table;
    std::vector<ChunkPlace> places;

    ~Context() {
        if (exr) exr_finish(&exr);
    }

    [[noreturn]] void refuse(const std::string& reason) const {
        QEL_THROW_PARAMETER("Cannot read EXR file \"" + fileName + "\": " + reason);
    }
    [[noreturn]] void fail(exr_result_t result) const {
        std::string reason;
        bool memory = false;
        {
            const std::lock_guard<std::mutex> lock(reports);
            reason = lastError.empty() ? exr_get_default_error_message(result) : lastError;
            memory = result == EXR_ERR_OUT_OF_MEMORY && allocationFailed;
        }
        if (memory) QEL_THROW_RESOURCE(notEnoughMemoryText(fileName));
        refuse(reason);
    }
    void check(exr_result_t result) const {
        if (result != EXR_ERR_SUCCESS) fail(result);
    }
};

namespace {

using Context = EXRChunkReader::Context;

// Reads at explicit offsets, from several threads if the library likes:
// pread keeps no position to share.
int64_t readBytes(const Context& c, void* buffer, uint64_t size, uint64_t offset) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(c.fd, static_cast<char*>(buffer) + done, std::size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

int64_t readAt(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
               exr_stream_error_func_ptr_t) {
    return readBytes(*static_cast<const Context*>(user), buffer, size, offset);
}

int64_t fileSize(exr_const_context_t, void* user) {
    return int64_t(static_cast<const Context*>(user)->fileBytes);
}

// OpenEXR's writers store a chunk raw when packing does not make it smaller
// (its stored size is then its unpacked size), and its classic reader reads
// such a chunk raw. The core library of OpenEXR 3.1 unpacks a raw B44 chunk
// as packed data anyway; by then the pipeline's unpacked buffer is the
// packed one.
exr_result_t keepRaw(exr_decode_pipeline_t* decode) {
    if (decode->unpacked_buffer != decode->packed_buffer) {
        if (!decode->unpacked_buffer || decode->unpacked_alloc_size < decode->chunk.unpacked_size)
            return EXR_ERR_CORRUPT_CHUNK;
        std::memcpy(decode->unpacked_buffer, decode->packed_buffer, std::size_t(decode->chunk.unpacked_size));
    }
    return EXR_ERR_SUCCESS;
}

// Kept instead of printed: the refusal says it.
void keepError(exr_const_context_t exr, exr_result_t code, const char* message) {
    void* user = nullptr;
    if (!exr || exr_get_user_data(exr, &user) != EXR_ERR_SUCCESS || !user || !message) return;
    auto* c = static_cast<Context*>(user);
    const std::lock_guard<std::mutex> lock(c->reports);
    c->lastError = message;
    if (code == EXR_ERR_OUT_OF_MEMORY && std::strstr(message, "allocate")) c->allocationFailed = true;
}

const char* const kLonger = "a chunk holds more bytes than its pixels (damaged)";
const char* const kShorter = "a chunk holds fewer bytes than its pixels (damaged)";
const char* const kBlocks = "a chunk's B44 blocks do not fill its stored bytes (damaged)";

// Whether a B44 or B44A chunk's blocks take exactly its stored bytes. The
// core library's unpacker stops where its blocks end: data beyond them would
// load as pixels other than the file's (OpenEXR's classic reader refuses
// it). Each channel's samples in the chunk, in the chunk's channel order:
// halves in blocks of 4 x 4, each 14 bytes, or 3 when its third byte marks
// it flat; other types raw.
bool b44BlocksFill(const exr_decode_pipeline_t& decode) {
    const auto* p = static_cast<const unsigned char*>(decode.packed_buffer);
    uint64_t at = 0;
    const uint64_t size = decode.chunk.packed_size;
    for (int i = 0; i < decode.channel_count; ++i) {
        const exr_coding_channel_info_t& ch = decode.channels[i];
        const uint64_t width = uint64_t(std::max(ch.width, 0)), height = uint64_t(std::max(ch.height, 0));
        if (ch.data_type != EXR_PIXEL_HALF) {
            at += width * height * uint64_t(ch.bytes_per_element);
            if (at > size) return false;
            continue;
        }
        const uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
        for (uint64_t b = 0; b < blocks; ++b) {
            if (size - at < 3) return false;
            const uint64_t block = p[at + 2] >= (13 << 2) ? 3 : 14;
            if (size - at < block) return false;
            at += block;
        }
    }
    return at == size;
}

// One decode pipeline, freed on every path.
class Pipeline {
public:
    explicit Pipeline(const Context& c)
        : context_(c) {}
    ~Pipeline() {
        if (started_) exr_decoding_destroy(context_.exr, &decode_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Points R, G, B and A of the chunk at their places in the image (the
    // chunk's first pixel at `origin`); the other channels are skipped.
    void run(const exr_chunk_info_t& chunk, unsigned char* origin, int channels, int valueType,
             std::size_t rowBytes) {
        if (started_) {
            context_.check(exr_decoding_update(context_.exr, 0, &chunk, &decode_));
        } else {
            started_ = true; // what a failed start allocated is freed too
            context_.check(exr_decoding_initialize(context_.exr, 0, &chunk, &decode_));
        }
        const int valueBytes = valueType == EXR_PIXEL_HALF ? 2 : 4;
        static const char* const kNames[4] = {"R", "G", "B", "A"};
        for (int i = 0; i < decode_.channel_count; ++i) {
            exr_coding_channel_info_t& ch = decode_.channels[i];
            ch.decode_to_ptr = nullptr;
            for (int c = 0; c < channels; ++c) {
                if (std::strcmp(ch.channel_name, kNames[c]) != 0) continue;
                ch.decode_to_ptr = origin + c * valueBytes;
                ch.user_pixel_stride = channels * valueBytes;
                ch.user_line_stride = int32_t(rowBytes);
                ch.user_bytes_per_element = int16_t(valueBytes);
                ch.user_data_type = uint16_t(valueType);
            }
        }
        if (!routinesChosen_) {
            context_.check(exr_decoding_choose_default_routines(context_.exr, 0, &decode_));
            unpack_ = decode_.decompress_fn;
            routinesChosen_ = true;
        }
        // The decoder takes the chunk's unpacked size from its pixels and
        // reads what is stored into a buffer of that size: a chunk that
        // holds fewer bytes and is not unpacked would leave the rest of it
        // unwritten, and one that holds more was not written by any writer.
        if (chunk.packed_size > chunk.unpacked_size) context_.refuse(kLonger);
        if (!unpack_ && chunk.packed_size != chunk.unpacked_size) context_.refuse(kShorter);
        if (unpack_) {
            const bool b44 = chunk.compression == EXR_COMPRESSION_B44 || chunk.compression == EXR_COMPRESSION_B44A;
            decode_.decompress_fn = chunk.packed_size == chunk.unpacked_size ? keepRaw : b44 ? unpackB44 : unpack_;
        }
        decode_.decoding_user_data = this;
        blocksFill_ = true;
        const exr_result_t result = exr_decoding_run(context_.exr, 0, &decode_);
        if (!blocksFill_) context_.refuse(kBlocks);
        context_.check(result);
    }

private:
    static exr_result_t unpackB44(exr_decode_pipeline_t* decode) {
        auto* self = static_cast<Pipeline*>(decode->decoding_user_data);
        self->blocksFill_ = b44BlocksFill(*decode);
        return self->blocksFill_ ? self->unpack_(decode) : EXR_ERR_CORRUPT_CHUNK;
    }

    const Context& context_;
    exr_decode_pipeline_t decode_ = EXR_DECODE_PIPELINE_INITIALIZER;
    bool started_ = false;
    bool routinesChosen_ = false;
    bool blocksFill_ = true;
    exr_result_t (*unpack_)(exr_decode_pipeline_t*) = nullptr; // the compression's own
};

} // namespace

EXRChunkReader::EXRChunkReader(std::FILE* file, unsigned long long fileBytes, const std::string& fileName)
    : context_(new Context) {
    Context& c = *context_;
    c.fd = ::fileno(file);
    c.fileBytes = fileBytes;
    c.fileName = fileName;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &c;
    init.read_fn = readAt;
    init.size_fn = fileSize;
    init.error_handler_fn = keepError;
    const exr_result_t result = exr_start_read(&c.exr, fileName.c_str(), &init);
    if (result == EXR_ERR_OUT_OF_MEMORY && c.allocationFailed) c.fail(result);
    if (result != EXR_ERR_SUCCESS) {
        // Headers the classic reader may still take (it reads a deep part
        // without the version attribute its own writer leaves out).
        if (c.exr) exr_finish(&c.exr);
        c.exr = nullptr;
    }
}

EXRChunkReader::~EXRChunkReader() = default;

bool EXRChunkReader::tookHeaders() const {
    const Context& c = *context_;
    exr_storage_t storage;
    if (!c.exr || exr_get_storage(c.exr, 0, &storage)) return false;
    return storage == EXR_STORAGE_SCANLINE || storage == EXR_STORAGE_TILED;
}

bool EXRChunkReader::decodes() const {
    const Context& c = *context_;
    if (!c.exr) return false;
    exr_storage_t storage;
    exr_compression_t compression;
    if (exr_get_storage(c.exr, 0, &storage) || exr_get_compression(c.exr, 0, &compression)) return false;
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) return false;
    return compression != EXR_COMPRESSION_DWAA && compression != EXR_COMPRESSION_DWAB;
}

int EXRChunkReader::channelType(const char* name) const {
    const exr_attr_chlist_t* list = nullptr;
    if (exr_get_channels(context_->exr, 0, &list) || !list) return kMissing;
    for (int i = 0; i < list->num_channels; ++i)
        if (list->entries[i].name.str && std::strcmp(list->entries[i].name.str, name) == 0)
            return int(list->entries[i].pixel_type);
    return kMissing;
}

namespace {

struct Window {
    long long xMin, yMin, width, height;
};

Window dataWindow(const Context& c) {
    exr_attr_box2i_t box;
    c.check(exr_get_data_window(c.exr, 0, &box));
    return {box.min.x, box.min.y, (long long)box.max.x - box.min.x + 1, (long long)box.max.y - box.min.y + 1};
}

// The chunks of the full-resolution level: scan-line chunks of `lines`
// lines, or tiles of tileWidth x tileHeight; in offset table order.
struct Layout {
    bool tiled = false;
    long long lines = 1;
    long long tileWidth = 1, tileHeight = 1;
    long long across = 1, down = 1; // chunks

    long long count() const { return across * down; }
};

Layout layoutOf(const Context& c, const Window& w) {
    Layout l;
    exr_storage_t storage;
    c.check(exr_get_storage(c.exr, 0, &storage));
    l.tiled = storage == EXR_STORAGE_TILED;
    if (l.tiled) {
        uint32_t tw = 0, th = 0;
        exr_tile_level_mode_t levels;
        exr_tile_round_mode_t rounding;
        c.check(exr_get_tile_descriptor(c.exr, 0, &tw, &th, &levels, &rounding));
        if (tw == 0 || th == 0) c.refuse("its tile size is 0");
        l.tileWidth = tw;
        l.tileHeight = th;
        l.across = (w.width + l.tileWidth - 1) / l.tileWidth;
        l.down = (w.height + l.tileHeight - 1) / l.tileHeight;
    } else {
        int32_t lines = 0;
        c.check(exr_get_scanlines_per_chunk(c.exr, 0, &lines));
        if (lines < 1) c.refuse("its compression is not one this program reads");
        l.lines = lines;
        l.down = (w.height + l.lines - 1) / l.lines;
    }
    return l;
}

} // namespace

long long EXRChunkReader::width() const {
    return dataWindow(*context_).width;
}

long long EXRChunkReader::height() const {
    return dataWindow(*context_).height;
}

bool EXRChunkReader::complete(unsigned long long tableStart) {
    Context& c = *context_;
    const Window w = dataWindow(c);
    const Layout layout = layoutOf(c, w);
    unsigned char version[4];
    if (readBytes(c, version, 4, 4) != 4) return false;
    ChunkTableShape& t = c.table;
    t.multipart = (version[1] & 0x10) != 0;
    t.tiled = layout.tiled;
    t.across = layout.across;
    t.down = layout.down;
    t.firstLine = w.yMin;
    t.lines = layout.lines;
    int parts = 0;
    c.check(exr_get_count(c.exr, &parts));
    t.lengths.clear();
    for (int p = 0; p < parts; ++p) {
        int32_t n = 0;
        c.check(exr_get_chunk_count(c.exr, p, &n));
        if (n < 0) c.refuse("its header is damaged");
        t.lengths.push_back((unsigned long long)n);
    }
    return readChunkTable(c.fd, c.fileBytes, tableStart, t, c.fileName, c.places);
}

namespace {

// Chunk i of the full-resolution level, once its leader is found to be its
// place in the offset table and its data to end before the next chunk: the
// library's description of it, and where its first pixel lies in the image.
struct PlacedChunk {
    exr_chunk_info_t info;
    long long x0 = 0, y0 = 0;
};

PlacedChunk placedChunk(const Context& c, const Window& w, const Layout& layout, long long i) {
    const long long down = i / layout.across, across = i % layout.across;
    const uint64_t leader = c.table.leaderBytes();
    const int32_t stored = checkChunkLeader(c.fd, c.fileBytes, c.table, c.places, i, c.fileName);
    const ChunkPlace& place = c.places[std::size_t(i)];
    PlacedChunk p;
    exr_chunk_info_t& chunk = p.info;
    if (layout.tiled) {
        c.check(exr_read_tile_chunk_info(c.exr, 0, int(across), int(down), 0, 0, &chunk));
        p.x0 = across * layout.tileWidth;
        p.y0 = down * layout.tileHeight;
    } else {
        c.check(exr_read_scanline_chunk_info(c.exr, 0, int(w.yMin + down * layout.lines), &chunk));
        p.y0 = (long long)chunk.start_y - w.yMin;
    }
    // The library read the same chunk (it rebuilds offset tables it finds
    // damaged: this one it must have taken as it is).
    if (chunk.data_offset != place.at + leader || chunk.packed_size != uint64_t(stored))
        c.refuse("its offset table is damaged");
    // The chunk's pixels must lie in the image: they are written straight
    // into it.
    if (chunk.width < 1 || chunk.height < 1 || p.x0 < 0 || p.y0 < 0 || p.x0 + chunk.width > w.width ||
        p.y0 + chunk.height > w.height || (!layout.tiled && chunk.width != w.width))
        c.refuse("a chunk lies outside the image (damaged)");
    return p;
}

// Decodes chunks first, first + step, ... of the full-resolution level
// straight into the image.
void decodeChunks(const Context& c, const Window& w, const Layout& layout, unsigned char* pixels, int channels,
                  int valueType, long long first, long long step, const std::atomic<bool>& stop) {
    const std::size_t pixelBytes = std::size_t(channels) * (valueType == EXR_PIXEL_HALF ? 2 : 4);
    const std::size_t rowBytes = pixelBytes * std::size_t(w.width);
    Pipeline pipeline(c);
    for (long long i = first; i < layout.count() && !stop.load(std::memory_order_relaxed); i += step) {
        const PlacedChunk p = placedChunk(c, w, layout, i);
        pipeline.run(p.info, pixels + std::size_t(p.y0) * rowBytes + std::size_t(p.x0) * pixelBytes, channels,
                     valueType, rowBytes);
    }
}

} // namespace

void EXRChunkReader::checkChunks() const {
    const Context& c = *context_;
    const Window w = dataWindow(c);
    const Layout layout = layoutOf(c, w);
    for (long long i = 0; i < layout.count(); ++i) placedChunk(c, w, layout, i);
}

void EXRChunkReader::read(int valueType, PixelDestination& destination) {
    const Context& c = *context_;
    const Window w = dataWindow(c);
    const Layout layout = layoutOf(c, w);
    const int channels = channelType("A") != kMissing ? 4 : 3;
    unsigned char* pixels =
        destination.reserve(int(w.width), int(w.height), channels, valueType == EXR_PIXEL_HALF ? 2 : 4);
    // As many threads as OpenEXR's global thread count says (the host's
    // choice, 0 unless it made one), each with its own pipeline.
    const long long threads = std::min<long long>(std::max(Imf::globalThreadCount(), 1), layout.count());
    std::atomic<bool> stop(false);
    if (threads <= 1) {
        decodeChunks(c, w, layout, pixels, channels, valueType, 0, 1, stop);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    auto work = [&](long long first) {
        try {
            decodeChunks(c, w, layout, pixels, channels, valueType, first, threads, stop);
        } catch (...) {
            failures[std::size_t(first)] = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> helpers;
    for (long long t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

} // namespace QEL
