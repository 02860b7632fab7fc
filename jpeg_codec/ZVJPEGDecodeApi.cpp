// Library, option and decoder functions of the flat interface.
#include <cstdlib>
#include <cstring>
#include <new>

#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGDecoder.h"
#include "jpeg_codec/ZVJPEG.h"

struct ZVJPEGDecoderCell {
    ZVJPEG::JPEGDecoder* decoder;
    int32_t last; // status of the last header or content read
};

namespace {

struct MemorySource {
    const uint8_t* data;
    unsigned size;
    unsigned position;
};

bool MemorySkip(void* client, unsigned count) {
    auto* m = static_cast<MemorySource*>(client);
    if (!m) return true;
    if (uint64_t(m->position) + count > m->size) return false;
    m->position += count;
    return true;
}

bool MemoryRead(void* client, void* destination, unsigned capacity, unsigned* delivered) {
    auto* m = static_cast<MemorySource*>(client);
    if (!m) return true;
    unsigned n = capacity;
    if (uint64_t(m->position) + n >= m->size) n = m->size - m->position;
    if (n > 1024) n = 1024;
    if (n) std::memcpy(destination, m->data + m->position, n);
    m->position += n;
    if (delivered) *delivered = n;
    return m->position < m->size;
}

void MemoryRelease(void* client) {
    delete static_cast<MemorySource*>(client);
}

// Whole-image adapter: every band is the caller's memory offset to the band's origin.
bool OffsetTile(void* client, uint32_t position, uint32_t, ZVJPEGImageContent* content) {
    const auto* whole = static_cast<const ZVJPEGImageContent*>(client);
    *content = *whole;
    size_t x = position >> 16, y = position & 0xFFFF;
    for (int c = 0; c < whole->channelCount && c < 4; ++c)
        if (whole->planes[c]) content->planes[c] = whole->planes[c] + x * whole->pixelStride + y * whole->rowStride;
    return true;
}
bool AlwaysTrue2(void*, int32_t, int32_t) {
    return true;
}
bool AlwaysTrueDone(void*, uint32_t, uint32_t, ZVJPEGImageContent) {
    return true;
}
void Nothing(void*) {}

int32_t CreateDecoder(const ZVJPEGReader& reader, ZVJPEGDecodeOptions options, bool lenient,
                      ZVJPEGWarningHandler* handler, ZVJPEGDecoderHandle* out) {
    ZVJPEG::JPEGDecoder* d = nullptr;
    try {
        d = new ZVJPEG::JPEGDecoder(reader, options, !lenient, handler);
    } catch (const std::bad_alloc&) {
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
    auto* cell = new (std::nothrow) ZVJPEGDecoderCell{d, 0};
    if (!cell) {
        delete d;
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
    *out = cell;
    return 0;
}

} // namespace

extern "C" {

// The shared tables are built at compile time and the SIMD routines are
// chosen by each decoder and encoder, so there is nothing left to start.
int32_t ZVJPEGLibInit(void) {
    return 0;
}

void ZVJPEGLibTerminate(void) {}

int32_t ZVJPEGDecodeOptionsInitDefault(ZVJPEGDecodeOptions* options) {
    if (!options) return ZVJPEG_ERR_INVALID_ARGUMENT;
    options->scaleX = 1;
    options->scaleY = 1;
    return 0;
}

int32_t ZVJPEGEncodeOptionsInitDefault(ZVJPEGEncodeOptions* options) {
    if (!options) return ZVJPEG_ERR_INVALID_ARGUMENT;
    options->quality = 8;
    options->frameType = 0;
    options->huffmanMode = 0;
    return 0;
}

int32_t ZVJPEGRotateOptionsInitDefault(ZVJPEGRotateOptions* options) {
    if (!options) return ZVJPEG_ERR_INVALID_ARGUMENT;
    options->rotation = 1;
    return ZVJPEGEncodeOptionsInitDefault(&options->encodeOptions);
}

int32_t ZVJPEGDecoderCreate(ZVJPEGReader reader, ZVJPEGDecodeOptions options, bool lenient,
                            ZVJPEGWarningHandler* handler, ZVJPEGDecoderHandle* out) {
    if (!out) return ZVJPEG_ERR_INVALID_ARGUMENT;
    return CreateDecoder(reader, options, lenient, handler, out);
}

int32_t ZVJPEGDecoderCreateUsingData(const void* data, unsigned size, ZVJPEGDecodeOptions options, bool lenient,
                                     ZVJPEGWarningHandler* handler, ZVJPEGDecoderHandle* out) {
    if (!out || (!data && size)) return ZVJPEG_ERR_INVALID_ARGUMENT;
    auto* m = new (std::nothrow) MemorySource{static_cast<const uint8_t*>(data), size, 0};
    if (!m) return ZVJPEG_ERR_OUT_OF_MEMORY;
    ZVJPEGReader r = {m, MemorySkip, MemoryRead, MemoryRelease};
    int32_t s = CreateDecoder(r, options, lenient, handler, out);
    if (s) delete m;
    return s;
}

int32_t ZVJPEGDecoderReadHeader(ZVJPEGDecoderHandle decoder, ZVJPEGMetaDataHandler* metadata, ZVJPEGHeader* header) {
    if (!decoder || !decoder->decoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    try {
        return decoder->last = decoder->decoder->ReadHeader(header, metadata);
    } catch (const std::bad_alloc&) {
        return decoder->last = ZVJPEG_ERR_OUT_OF_MEMORY;
    }
}

int32_t ZVJPEGDecoderReadTiledContent(ZVJPEGDecoderHandle decoder, int32_t colorSpace,
                                      ZVJPEGTiledContentWriter writer) {
    if (!decoder || !decoder->decoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    try {
        return decoder->last = decoder->decoder->ReadContent(colorSpace, writer, ZVJPEG::JPEGDecoder::Mode::Pixels);
    } catch (const std::bad_alloc&) {
        return decoder->last = ZVJPEG_ERR_OUT_OF_MEMORY;
    }
}

int32_t ZVJPEGDecoderReadContent(ZVJPEGDecoderHandle decoder, int32_t colorSpace, ZVJPEGImageContent content) {
    if (!decoder || !decoder->decoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    auto* copy = new (std::nothrow) ZVJPEGImageContent(content);
    if (!copy) return decoder->last = ZVJPEG_ERR_OUT_OF_MEMORY;
    ZVJPEGTiledContentWriter w = {copy, AlwaysTrue2, OffsetTile, AlwaysTrueDone, Nothing};
    int32_t s = ZVJPEGDecoderReadTiledContent(decoder, colorSpace, w);
    delete copy;
    return s;
}

int32_t ZVJPEGDecoderFailureDetail(ZVJPEGDecoderHandle decoder, const char** text) {
    if (!decoder || !decoder->decoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    int32_t s = decoder->last;
    int32_t kind;
    const char* message;
    if (s == 0) {
        kind = ZVJPEG_FAILURE_NONE;
        message = "no failure";
    } else if (decoder->decoder->UnsupportedText()) {
        kind = ZVJPEG_FAILURE_UNSUPPORTED;
        message = decoder->decoder->UnsupportedText();
    } else if (s == ZVJPEG_ERR_INVALID_ARGUMENT || s == ZVJPEG_ERR_OUT_OF_MEMORY || s == ZVJPEG_ERR_CALLBACK) {
        kind = ZVJPEG_FAILURE_OTHER;
        message = s == ZVJPEG_ERR_INVALID_ARGUMENT ? "invalid argument"
                  : s == ZVJPEG_ERR_OUT_OF_MEMORY  ? "out of memory"
                                                   : "stopped by a callback";
    } else {
        kind = ZVJPEG_FAILURE_CORRUPT;
        message = s == ZVJPEG_WARN_DATA_ENDED || s == ZVJPEG_ERR_SCAN_DATA ? "corrupt: the data ended early"
                                                                           : "corrupt JPEG data";
    }
    if (text) *text = message;
    return kind;
}

void ZVJPEGDecoderRelease(ZVJPEGDecoderHandle decoder) {
    if (!decoder) return;
    delete decoder->decoder;
    decoder->decoder = nullptr;
    delete decoder;
}

} // extern "C"
