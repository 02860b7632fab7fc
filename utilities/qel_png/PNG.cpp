#include "utilities/qel_png/PNG.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "qel_core/Exceptions.h"
#include "utilities/qel_png/FileReplacement.h"
#include "utilities/qel_png/ImageFileInput.h"
#include "utilities/qel_png/RowAssembler.h"

namespace QEL {

namespace {

// libpng reports errors through these functions and expects them not to
// return: the text is kept and control goes back to the setjmp of the running
// call. Nothing with a destructor lives between the two, so the jump skips no
// clean-up.
struct ErrorBuffer {
    char* text;
    std::size_t size;
};

[[noreturn]] void onWriteError(png_structp png, png_const_charp message) {
    auto* buffer = static_cast<ErrorBuffer*>(png_get_error_ptr(png));
    if (buffer && buffer->text) std::snprintf(buffer->text, buffer->size, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

[[noreturn]] void onReadError(png_structp png, png_const_charp message) {
    auto* p = static_cast<pngInfo*>(png_get_error_ptr(png));
    if (p) std::snprintf(p->message, sizeof p->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Warnings (a known odd colour profile, a bad ancillary chunk) do not stop a
// read; they are not the user's business here.
void onWarning(png_structp, png_const_charp) {}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string corrupt(const char* fileName, const char* detail) {
    // libpng's own allocation failures ("Out of memory", "Insufficient
    // memory for ...") are said as such.
    if (detail && (std::strstr(detail, "memory") || std::strstr(detail, "Memory"))) return notEnoughMemoryText(fileName);
    return std::string("Cannot read PNG file \"") + fileName + "\": " + (detail && *detail ? detail : "it is damaged");
}

// Limits on what libpng allocates for a chunk and how many ancillary chunks
// it keeps, set on every read: a header cannot make it allocate more than a
// few megabytes before the file runs out (its text, profile and unknown
// chunks are read whole into memory).
constexpr png_alloc_size_t kChunkBytesLimit = png_alloc_size_t(8) << 20;
constexpr png_uint_32 kChunkCountLimit = 1000;
constexpr png_uint_32 kSideLimit = 1000000;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks up to IEND and adds up the image data chunks' bytes.
// False when a chunk runs past the end of the file: libpng would allocate
// what its length field says before it found the file too short. Read
// through the descriptor at explicit offsets, so the stream libpng reads from
// keeps its position.
bool scanChunks(std::FILE* file, unsigned long long& imageData) {
    const unsigned long long fileBytes = openFileBytes(file);
    const int fd = ::fileno(file);
    unsigned char window[16384];
    unsigned long long windowStart = 0, windowBytes = 0;
    imageData = 0;
    for (unsigned long long at = 8; at + 8 <= fileBytes;) {
        if (at < windowStart || at + 8 > windowStart + windowBytes) {
            const ssize_t n = ::pread(fd, window, sizeof window, off_t(at));
            if (n < 8) break;
            windowStart = at;
            windowBytes = (unsigned long long)n;
        }
        const unsigned char* header = window + (at - windowStart);
        const unsigned long long length = be32(header);
        if (at + 12 + length > fileBytes) return false;
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        if (std::memcmp(header + 4, "IDAT", 4) == 0) imageData += length;
        at += 12 + length;
    }
    return true;
}

// A header whose sides PNG allows but this program does not take: libpng
// would refuse it as "Invalid IHDR data", which hides the reason. Empty for
// any other header (libpng judges those).
std::string sideRefusal(std::FILE* file) {
    unsigned char h[16];
    if (::pread(::fileno(file), h, sizeof h, 8) != ssize_t(sizeof h) || std::memcmp(h + 4, "IHDR", 4) != 0) return {};
    const std::uint32_t width = be32(h + 8), height = be32(h + 12);
    const auto allowed = [](std::uint32_t side) { return side > 0 && side <= PNG_UINT_31_MAX; };
    if (!allowed(width) || !allowed(height) || (width <= kSideLimit && height <= kSideLimit)) return {};
    static_assert(kSideLimit == 1000000, "the text below says the limit");
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, larger than this program takes (1,000,000 pixels a side)";
}

// The bytes of the decompressed image stream: every row of every interlace
// pass with its filter byte, at the file's own bit depth and sample count
// (before palettes and low bit depths are widened).
unsigned __int128 storedImageBytes(png_uint_32 width, png_uint_32 height, int bitDepth, int colorType,
                                   bool interlaced) {
    const int samples = colorType == PNG_COLOR_TYPE_RGB          ? 3
                        : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                        : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                 : 1; // grey, palette
    const unsigned __int128 bits = unsigned(samples * bitDepth);
    auto rows = [&](unsigned __int128 w, unsigned __int128 h) -> unsigned __int128 {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (!interlaced) return rows(width, height);
    // Adam7: first column and row, column and row steps of the seven passes.
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    unsigned __int128 total = 0;
    for (const auto& p : pass) {
        const png_uint_32 w = width > png_uint_32(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const png_uint_32 h = height > png_uint_32(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(w, h);
    }
    return total;
}

// zlib packs at most 1032 bytes into one (a 258-byte match in two bits), so
// the image data chunks bound the rows they can hold exactly: a header that
// claims more is damaged, and is refused before its pixels are allocated.
constexpr unsigned kDeflateRatio = 1032;

bool imageDataSuffices(const pngInfo* p) {
    png_const_structrp png = static_cast<png_const_structrp>(p->readStruct);
    png_const_inforp info = static_cast<png_const_inforp>(p->infoStruct);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const unsigned __int128 stored = storedImageBytes(p->width, p->height, p->bitDepth, p->colorType, interlaced);
    return stored <= (unsigned __int128)p->imageDataBytes * kDeflateRatio;
}

// Reads the header; a C-style frame for setjmp.
bool readHeader(pngInfo* p) {
    png_structp png = static_cast<png_structp>(p->readStruct);
    png_infop info = static_cast<png_infop>(p->infoStruct);
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kSideLimit, kSideLimit);
    png_set_chunk_malloc_max(png, kChunkBytesLimit);
    png_set_chunk_cache_max(png, kChunkCountLimit);
    png_init_io(png, p->file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    p->width = png_get_image_width(png, info);
    p->height = png_get_image_height(png, info);
    p->bitDepth = png_get_bit_depth(png, info);
    p->colorType = png_get_color_type(png, info);
    return true;
}

// Reads the rows into the destination through the assembler it makes in
// `assembler`; returns false after a libpng error. A C-style frame for
// setjmp: only trivially destructible locals (the assembler lives in the
// caller's frame).
bool readRows(pngInfo* p, bool fourChannels, PixelDestination& destination, std::optional<RowAssembler>& assembler,
              std::string* error, const char* fileName) {
    png_structp png = static_cast<png_structp>(p->readStruct);
    png_infop info = static_cast<png_infop>(p->infoStruct);
    if (setjmp(png_jmpbuf(png))) {
        setError(error, corrupt(fileName, p->message));
        return false;
    }
    const int colorType = p->colorType;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && p->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) png_set_tRNS_to_alpha(png);
    if (p->bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (fourChannels && !alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Interlaced rows come pass by pass, each pass's pixels side by side;
    // the assembler puts them in their places.
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (checkedImageBytes(p->width, p->height, channels, 1) == 0) {
        setError(error, corrupt(fileName, imageSizeRefusal()));
        return false;
    }
    if (!imageDataSuffices(p)) {
        setError(error, corrupt(fileName, "its image data is too short for the size its header gives (damaged or cut short)"));
        return false;
    }
    if (channels < 3 || rowBytes != std::size_t(p->width) * channels) {
        setError(error, corrupt(fileName, "unexpected row layout after conversion"));
        return false;
    }
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    RowAssembler& rows = assembler.emplace(destination, p->width, p->height, channels, 1, interlaced, p->imageDataBytes);
    for (std::uint64_t i = 0, n = rows.rows(); i < n; ++i) {
        png_read_row(png, rows.next(), nullptr);
        rows.done();
    }
    rows.finish();
    png_read_end(png, static_cast<png_infop>(p->endInfoStruct));
    return true;
}

// Storage for the record readers: the record changes only after a whole read.
class RecordDestination : public PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        buffer.reset(new unsigned char[std::size_t(w) * h * c * valueBytes]);
        width = w;
        height = h;
        channels = c;
        return buffer.get();
    }
    void commit(ImageFileData& data) {
        ImageFileData result(buffer.release(), width, height, channels);
        std::swap(data.width, result.width);
        std::swap(data.height, result.height);
        std::swap(data.channels, result.channels);
        std::swap(data.pixels, result.pixels);
    }
    std::unique_ptr<unsigned char[]> buffer;
    int width = 0, height = 0, channels = 0;
};

} // namespace

bool openPNG(const char* fileName, pngInfo* p, std::string* error) {
    *p = pngInfo();
    p->file = openImageFile(fileName, error);
    if (!p->file) return false;
    png_byte signature[8];
    if (std::fread(signature, 1, 8, p->file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(p->file);
        p->file = nullptr;
        setError(error, std::string("\"") + fileName + "\" is not a PNG file");
        return false;
    }
    if (!scanChunks(p->file, p->imageDataBytes)) {
        std::fclose(p->file);
        p->file = nullptr;
        setError(error, corrupt(fileName, "a chunk runs past the end of the file (damaged or cut short)"));
        return false;
    }
    const std::string tooLarge = sideRefusal(p->file);
    if (!tooLarge.empty()) {
        std::fclose(p->file);
        p->file = nullptr;
        setError(error, corrupt(fileName, tooLarge.c_str()));
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, p, onReadError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
    if (!endInfo) {
        png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
        std::fclose(p->file);
        p->file = nullptr;
        setError(error, corrupt(fileName, "not enough memory"));
        return false;
    }
    p->readStruct = png;
    p->infoStruct = info;
    p->endInfoStruct = endInfo;
    if (!readHeader(p)) {
        setError(error, corrupt(fileName, p->message));
        closePNG(p);
        return false;
    }
    return true;
}

void closePNG(pngInfo* p) {
    png_structp png = static_cast<png_structp>(p->readStruct);
    if (png) {
        png_infop info = static_cast<png_infop>(p->infoStruct);
        png_infop endInfo = static_cast<png_infop>(p->endInfoStruct);
        png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    }
    p->readStruct = p->infoStruct = p->endInfoStruct = nullptr;
    if (p->file) std::fclose(p->file);
    p->file = nullptr;
}

bool getPNGInfo(const char* fileName, int* width, int* height, int* channels, std::string* error) {
    pngInfo p;
    if (!openPNG(fileName, &p, error)) return false;
    *channels = p.colorType == PNG_COLOR_TYPE_RGB ? 3 : p.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                                                : 0;
    *width = int(p.width);
    *height = int(p.height);
    closePNG(&p);
    return true;
}

bool readPNG(const char* fileName, bool fourChannels, PixelDestination& destination, std::string* error) {
    pngInfo p;
    if (!openPNG(fileName, &p, error)) return false;
    bool ok = false;
    std::optional<RowAssembler> assembler;
    try {
        ok = readRows(&p, fourChannels, destination, assembler, error, fileName);
    } catch (const std::bad_alloc&) {
        setError(error, notEnoughMemoryText(fileName));
    } catch (...) {
        closePNG(&p);
        throw;
    }
    closePNG(&p);
    return ok;
}

bool loadPNG(const char* fileName, ImageFileData* data, std::string* error) {
    RecordDestination destination;
    if (!readPNG(fileName, false, destination, error)) return false;
    destination.commit(*data);
    return true;
}

bool loadPNG4Channel(const char* fileName, ImageFileData* data, std::string* error) {
    if (!loadPNG(fileName, data, error)) return false;
    if (data->channels != 4) data->convertTo4Channel();
    return true;
}

namespace {

struct WriteState {
    FileReplacement* target;
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, state->target->file()) != length) {
        state->target->markFailed(errno);
        png_error(png, "Write Error");
    }
}

void flushData(png_structp png) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fflush(state->target->file()) != 0) state->target->markFailed(errno);
}

enum class Encoded { Done, Failed, Stopped };

// A C-style frame for setjmp, as readRows. A stop is only noted here: libpng's
// structures are freed by the caller before it throws.
Encoded encodeRows(png_structp png, png_infop info, const PixelView& v, int compressionLevel, char* message,
                   std::size_t messageSize, const FileReplacement& target) {
    ErrorBuffer buffer{message, messageSize};
    png_set_error_fn(png, &buffer, onWriteError, onWarning);
    if (setjmp(png_jmpbuf(png))) return Encoded::Failed;
    png_set_compression_level(png, compressionLevel);
    const int colorType = v.channels == 3 ? PNG_COLOR_TYPE_RGB : v.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                                                                 : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, png_uint_32(v.width), png_uint_32(v.height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (v.bgrOrder) png_set_bgr(png);
    for (int y = 0; y < v.height; ++y) {
        if (target.stopped()) return Encoded::Stopped;
        png_write_row(png, const_cast<png_bytep>(v.pixels + std::size_t(y) * v.rowBytes));
    }
    png_write_end(png, info);
    return Encoded::Done;
}

} // namespace

bool writePNG(const std::string& fileName, const PixelView& v, std::string* error, int compressionLevel,
              const SaveStop& stop) {
    if (v.valueBytes != 1 || (v.channels != 1 && v.channels != 3 && v.channels != 4) || !v.pixels ||
        checkedImageBytes(v.width, v.height, v.channels, 1) == 0 || v.rowBytes < std::size_t(v.width) * v.channels) {
        setError(error, "Cannot write PNG file \"" + fileName + "\": unsupported image layout");
        return false;
    }
    throwIfStopped(stop);
    try {
        FileReplacement target(fileName, stop);
        WriteState state{&target};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onWriteError, onWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!info) {
            png_destroy_write_struct(png ? &png : nullptr, nullptr);
            setError(error, "Cannot write PNG file \"" + fileName + "\": not enough memory");
            return false;
        }
        png_set_write_fn(png, &state, writeData, flushData);
        char message[160] = {};
        const Encoded encoded = encodeRows(png, info, v, compressionLevel, message, sizeof message, target);
        png_destroy_write_struct(&png, &info);
        if (encoded == Encoded::Stopped) throwSaveStopped();
        if (encoded != Encoded::Done) {
            // A refused write stops libpng with a bare "Write Error": give the system's reason.
            setError(error, target.failure() ? fileErrorText("Cannot write", fileName, target.failure())
                                             : "Cannot write PNG file \"" + fileName + "\": " + message);
            return false;
        }
        target.commit();
    } catch (const CPURuntimeException&) {
        throw; // the stop, which is no failure
    } catch (const std::exception& e) {
        setError(error, e.what());
        return false;
    }
    return true;
}

bool savePNG(const char* fileName, const ImageFileData& data, std::string* error) {
    PixelView v;
    v.pixels = data.pixelData();
    v.width = data.width;
    v.height = data.height;
    v.channels = data.channels;
    v.rowBytes = std::size_t(data.width > 0 ? data.width : 0) * std::size_t(data.channels > 0 ? data.channels : 0);
    return writePNG(fileName, v, error);
}

bool savePNG3Channel(const char* fileName, const ImageFileData& data, std::string* error) {
    ImageFileData copy(data);
    copy.convertTo3Channel();
    return savePNG(fileName, copy, error);
}

} // namespace QEL
