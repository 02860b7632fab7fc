/*
 * Wraps the codec's flat C interface in C++ classes. The callback classes each fill a record of
 * plain functions that turn clientData back into the object and call its method of the same
 * purpose. Decoder and Encoder own a handle, pass those records to the C functions and release the
 * handle when destroyed. A nonzero status becomes an Exception, except in RotateImage, which
 * returns it.
 */
#include "jpeg_codec/ZVJPEGClasses.h"

namespace ZVJPEG {

namespace {
// Serves Encoder; inside Decoder the member function Check hides this one and adds the failure's
// details.
inline void Check(int32_t status) {
    if (status != 0) throw Exception(status);
}
} // namespace

Reader::Reader() {
    // The record carries this object's address, so the object must stay in place while the codec
    // may still call it.
    record_.clientData = this;
    // A lambda without captures converts to a plain function pointer, as the C record needs; the
    // object can therefore come in through clientData alone.
    record_.skip = [](void* c, unsigned n) { return static_cast<Reader*>(c)->Skip(n); };
    record_.read = [](void* c, void* b, unsigned cap, unsigned* got) { return static_cast<Reader*>(c)->Read(b, cap, got); };
    record_.release = [](void* c) { static_cast<Reader*>(c)->Release(); };
}

Writer::Writer() {
    record_.clientData = this;
    record_.write = [](void* c, const void* d, unsigned n, unsigned* w) { return static_cast<Writer*>(c)->Write(d, n, w); };
    record_.close = [](void* c) { static_cast<Writer*>(c)->Close(); };
}

WarningHandler::WarningHandler() {
    record_.clientData = this;
    record_.warning = [](void* c, int32_t s) { return static_cast<WarningHandler*>(c)->Warning(s); };
}

MetaDataHandler::MetaDataHandler() {
    record_.clientData = this;
    record_.requestBuffer = [](void* c, uint8_t n, uint16_t len, void** buf) {
        static_cast<MetaDataHandler*>(c)->RequestBuffer(n, len, buf);
    };
    record_.deliver = [](void* c, uint8_t n, uint16_t len, void* buf, bool complete) {
        static_cast<MetaDataHandler*>(c)->Deliver(n, len, buf, complete);
    };
}

TiledContentReader::TiledContentReader() {
    record_.clientData = this;
    record_.begin = [](void* c, int32_t h, int32_t w) {
        return static_cast<TiledContentReader*>(c)->Begin(unsigned(h), unsigned(w));
    };
    record_.getTile = [](void* c, uint32_t p, uint32_t s, ZVJPEGImageContent* ct) {
        return static_cast<TiledContentReader*>(c)->GetTile(p, s, ct);
    };
    record_.end = [](void* c) { static_cast<TiledContentReader*>(c)->End(); };
}

TiledContentWriter::TiledContentWriter() {
    record_.clientData = this;
    record_.begin = [](void* c, int32_t h, int32_t w) {
        return static_cast<TiledContentWriter*>(c)->Begin(unsigned(h), unsigned(w));
    };
    record_.getTile = [](void* c, uint32_t p, uint32_t s, ZVJPEGImageContent* ct) {
        return static_cast<TiledContentWriter*>(c)->GetTile(p, s, ct);
    };
    // Unlike getTile, which fills the content through a pointer, this receives it by value.
    record_.tileDone = [](void* c, uint32_t p, uint32_t s, ZVJPEGImageContent ct) {
        return static_cast<TiledContentWriter*>(c)->TileDone(p, s, ct);
    };
    record_.end = [](void* c) { static_cast<TiledContentWriter*>(c)->End(); };
}

Decoder::Decoder(const void* data, unsigned size, ZVJPEGDecodeOptions options, bool lenient, WarningHandler* handler) {
    Check(ZVJPEGDecoderCreateUsingData(data, size, options, lenient, handler ? &handler->Record() : nullptr, &handle_));
}

Decoder::Decoder(Reader& reader, ZVJPEGDecodeOptions options, bool lenient, WarningHandler* handler) {
    Check(ZVJPEGDecoderCreate(reader.Record(), options, lenient, handler ? &handler->Record() : nullptr, &handle_));
}

Decoder::~Decoder() {
    if (handle_) ZVJPEGDecoderRelease(handle_);
}

// Asks the handle what lay behind its last failure. A null handle yields -102, a negative kind,
// which is thrown as ZVJPEG_FAILURE_OTHER with no text.
void Decoder::Check(int32_t status) const {
    if (status == 0) return;
    const char* text = nullptr;
    int32_t kind = ZVJPEGDecoderFailureDetail(handle_, &text);
    throw Exception(status, kind < 0 ? int32_t(ZVJPEG_FAILURE_OTHER) : kind, kind < 0 ? nullptr : text);
}

// A failed read throws, so a partly filled header is not returned. Passing null for metadata means
// no handler is given to the codec.
ZVJPEGHeader Decoder::ReadHeader(MetaDataHandler* metadata) {
    ZVJPEGHeader header = {};
    Check(ZVJPEGDecoderReadHeader(handle_, metadata ? &metadata->Record() : nullptr, &header));
    return header;
}

void Decoder::ReadTiledContent(int colorSpace, TiledContentWriter& writer) {
    Check(ZVJPEGDecoderReadTiledContent(handle_, colorSpace, writer.Record()));
}

void Decoder::ReadContent(int colorSpace, ZVJPEGImageContent content) {
    Check(ZVJPEGDecoderReadContent(handle_, colorSpace, content));
}

Encoder::Encoder(Writer& writer, ZVJPEGEncodeOptions options) {
    handle_ = nullptr;
    Check(ZVJPEGEncoderCreate(writer.Record(), options, &handle_));
}

Encoder::~Encoder() {
    if (handle_) ZVJPEGEncoderRelease(handle_);
}

// The low 16 bits are the payload length and the next eight the segment index: 0x0001000A is 10
// bytes for index 1, which JPEGEncoder writes under marker 0xE1. It has to come before the image,
// or the status is -104.
void Encoder::WriteMetaData(const void* data, unsigned lengthAndMarker) {
    Check(ZVJPEGEncoderWriteMetaData(handle_, data, lengthAndMarker));
}

// JPEGEncoder writes these bytes as they are, adding no marker or length, so data must already
// hold complete segments.
void Encoder::BulkWriteMetaData(const void* data, unsigned length) {
    Check(ZVJPEGEncoderBulkWriteMetaData(handle_, data, length));
}

void Encoder::WriteTiledContent(unsigned size, int channels, int colorSpace, TiledContentReader& reader) {
    Check(ZVJPEGEncoderWriteTiledContent(handle_, size, channels, colorSpace, reader.Record()));
}

void Encoder::WriteContent(unsigned size, int channels, int colorSpace, ZVJPEGImageContent content) {
    Check(ZVJPEGEncoderWriteContent(handle_, size, channels, colorSpace, content));
}

// Being noexcept, it reports failure by status alone; an exception that reached it from a Reader
// or Writer method would terminate the program.
int32_t RotateImage(Reader& reader, Writer& writer, ZVJPEGRotateOptions options) noexcept {
    return ZVJPEGRotateImage(reader.Record(), writer.Record(), options);
}

} // namespace ZVJPEG
