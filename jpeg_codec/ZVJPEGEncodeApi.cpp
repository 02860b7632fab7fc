// Encoder functions of the flat interface.
#include <new>

#include "jpeg_codec/JPEGEncoder.h"
#include "jpeg_codec/ZVJPEG.h"

struct ZVJPEGEncoderCell {
    ZVJPEG::JPEGEncoder* encoder;
};

namespace {
bool OffsetTile(void* client, uint32_t position, uint32_t, ZVJPEGImageContent* content) {
    const auto* whole = static_cast<const ZVJPEGImageContent*>(client);
    *content = *whole;
    size_t x = position >> 16, y = position & 0xFFFF;
    for (int c = 0; c < whole->channelCount && c < 4; ++c)
        if (whole->planes[c]) content->planes[c] = whole->planes[c] + x * whole->pixelStride + y * whole->rowStride;
    return true;
}
bool BeginTrue(void*, int32_t, int32_t) {
    return true;
}
void Nothing(void*) {}
} // namespace

extern "C" {

int32_t ZVJPEGEncoderCreate(ZVJPEGWriter writer, ZVJPEGEncodeOptions options, ZVJPEGEncoderHandle* out) {
    if (!out) return ZVJPEG_ERR_INVALID_ARGUMENT;
    *out = nullptr;
    ZVJPEG::JPEGEncoder* e = nullptr;
    try {
        e = new ZVJPEG::JPEGEncoder(writer, options);
    } catch (const std::bad_alloc&) {
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
    auto* cell = new (std::nothrow) ZVJPEGEncoderCell{e};
    if (!cell) {
        delete e;
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
    *out = cell;
    return 0;
}

int32_t ZVJPEGEncoderWriteTiledContent(ZVJPEGEncoderHandle encoder, uint32_t size, int32_t channels,
                                       int32_t colorSpace, ZVJPEGTiledContentReader reader) {
    if (!encoder || !encoder->encoder || colorSpace == 0) return ZVJPEG_ERR_INVALID_ARGUMENT;
    try {
        return encoder->encoder->WriteContent(size, channels, colorSpace, reader);
    } catch (const std::bad_alloc&) {
        return ZVJPEG_ERR_OUT_OF_MEMORY;
    }
}

int32_t ZVJPEGEncoderWriteContent(ZVJPEGEncoderHandle encoder, uint32_t size, int32_t channels, int32_t colorSpace,
                                  ZVJPEGImageContent content) {
    if (!encoder || !encoder->encoder || colorSpace == 0) return ZVJPEG_ERR_INVALID_ARGUMENT;
    auto* copy = new (std::nothrow) ZVJPEGImageContent(content);
    if (!copy) return ZVJPEG_ERR_OUT_OF_MEMORY;
    ZVJPEGTiledContentReader r = {copy, BeginTrue, OffsetTile, Nothing};
    int32_t s = ZVJPEGEncoderWriteTiledContent(encoder, size, channels, colorSpace, r);
    delete copy;
    return s;
}

int32_t ZVJPEGEncoderWriteMetaData(ZVJPEGEncoderHandle encoder, const void* data, uint32_t lengthAndMarker) {
    if (!encoder || !encoder->encoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    return encoder->encoder->WriteMetaData(data, lengthAndMarker);
}

int32_t ZVJPEGEncoderBulkWriteMetaData(ZVJPEGEncoderHandle encoder, const void* bytes, unsigned length) {
    if (!encoder || !encoder->encoder) return ZVJPEG_ERR_INVALID_ARGUMENT;
    return encoder->encoder->BulkWriteMetaData(bytes, length);
}

void ZVJPEGEncoderRelease(ZVJPEGEncoderHandle encoder) {
    if (!encoder) return;
    delete encoder->encoder;
    delete encoder;
}

} // extern "C"
