// Object layer over the codec's function interface: sources, sinks and
// handlers as virtual classes, owning wrappers around the handles.
#pragma once

#include <cstdint>
#include <exception>

#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

// Holds the callback record whose clientData points back at the object.
template <typename T>
class BaseRef {
public:
    T& Record() { return record_; }
    const T& Record() const { return record_; }

protected:
    T record_ = {};
};

class Reader : public BaseRef<ZVJPEGReader> {
public:
    Reader();
    virtual ~Reader() {}
    virtual bool Skip(unsigned count) = 0;
    virtual bool Read(void* buffer, unsigned capacity, unsigned* delivered) = 0;
    virtual void Release() = 0;
};

class Writer : public BaseRef<ZVJPEGWriter> {
public:
    Writer();
    virtual ~Writer() {}
    virtual bool Write(const void* data, unsigned length, unsigned* written) = 0;
    virtual void Close() = 0;
};

class WarningHandler : public BaseRef<ZVJPEGWarningHandler> {
public:
    WarningHandler();
    virtual ~WarningHandler() {}
    virtual bool Warning(int status) = 0;
};

class MetaDataHandler : public BaseRef<ZVJPEGMetaDataHandler> {
public:
    MetaDataHandler();
    virtual ~MetaDataHandler() {}
    virtual void RequestBuffer(int appIndex, unsigned length, void** buffer) = 0;
    virtual void Deliver(int appIndex, unsigned length, void* buffer, bool complete) = 0;
};

class TiledContentReader : public BaseRef<ZVJPEGTiledContentReader> {
public:
    TiledContentReader();
    virtual ~TiledContentReader() {}
    virtual bool Begin(unsigned bandHeight, unsigned width) = 0;
    virtual bool GetTile(unsigned position, unsigned size, ZVJPEGImageContent* content) = 0;
    virtual void End() = 0;
};

class TiledContentWriter : public BaseRef<ZVJPEGTiledContentWriter> {
public:
    TiledContentWriter();
    virtual ~TiledContentWriter() {}
    virtual bool Begin(unsigned bandHeight, unsigned width) = 0;
    virtual bool GetTile(unsigned position, unsigned size, ZVJPEGImageContent* content) = 0;
    virtual bool TileDone(unsigned position, unsigned size, ZVJPEGImageContent content) = 0;
    virtual void End() = 0;
};

// A failed codec call. Thrown by value, so that nothing is left to free.
// Decoder failures carry their kind (a ZVJPEG_FAILURE_ value), so that a
// caller can tell data it cannot decode from corrupt data; what() says why.
class Exception : public std::exception {
public:
    explicit Exception(int32_t status, int32_t kind = ZVJPEG_FAILURE_OTHER, const char* text = nullptr)
        : status_(status), kind_(kind), text_(text) {}
    int32_t Status() const { return status_; }
    int32_t Kind() const { return kind_; }
    bool NotSupported() const { return kind_ == ZVJPEG_FAILURE_UNSUPPORTED; }
    const char* what() const noexcept override { return text_ ? text_ : std::exception::what(); }

private:
    int32_t status_;
    int32_t kind_;
    const char* text_; // static text, or null
};

class Decoder {
public:
    Decoder(const void* data, unsigned size, ZVJPEGDecodeOptions options, bool lenient, WarningHandler* handler);
    Decoder(Reader& reader, ZVJPEGDecodeOptions options, bool lenient, WarningHandler* handler);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    ZVJPEGHeader ReadHeader(MetaDataHandler* metadata);
    void ReadTiledContent(int colorSpace, TiledContentWriter& writer);
    void ReadContent(int colorSpace, ZVJPEGImageContent content);

private:
    void Check(int32_t status) const;
    ZVJPEGDecoderHandle handle_ = nullptr;
};

class Encoder {
public:
    Encoder(Writer& writer, ZVJPEGEncodeOptions options);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void WriteMetaData(const void* data, unsigned lengthAndMarker);
    void BulkWriteMetaData(const void* data, unsigned length);
    void WriteTiledContent(unsigned size, int channels, int colorSpace, TiledContentReader& reader);
    void WriteContent(unsigned size, int channels, int colorSpace, ZVJPEGImageContent content);

private:
    ZVJPEGEncoderHandle handle_ = nullptr;
};

// Returns the codec status; throws nothing.
int32_t RotateImage(Reader& reader, Writer& writer, ZVJPEGRotateOptions options) noexcept;

} // namespace ZVJPEG
