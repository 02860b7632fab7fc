// Buffered input of the decoder over the caller's ZVJPEGReader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

class JPEGInputStream {
public:
    static constexpr size_t kCapacity = 4096;
    explicit JPEGInputStream(const ZVJPEGReader& reader);
    ~JPEGInputStream();
    JPEGInputStream(const JPEGInputStream&) = delete;
    JPEGInputStream& operator=(const JPEGInputStream&) = delete;

    // True when n unread bytes are buffered, reading more when needed.
    bool Ensure(size_t n) { return valid_ - cursor_ >= n || Fill(n); }
    // Ensure for a whole marker segment, which may exceed the usual capacity.
    bool EnsureSegment(size_t n);
    bool ReadExact(void* destination, size_t n);
    bool Skip(size_t n);
    int NextHalfByte();
    size_t Available() const { return valid_ - cursor_; }
    // Bytes of the stream consumed so far.
    uint64_t Position() const { return discarded_ + cursor_; }
    const uint8_t* Data() const { return buffer_ + cursor_; }
    uint8_t Byte() { return buffer_[cursor_++]; }
    uint16_t Word() {
        uint16_t w = uint16_t(buffer_[cursor_] << 8 | buffer_[cursor_ + 1]);
        cursor_ += 2;
        return w;
    }
    void Advance(size_t n) { cursor_ += n; }
    void ClearHalfByte() { halfStored_ = false; }

    bool Fill(size_t n);

    uint8_t* buffer_ = nullptr;
    size_t cursor_ = 0;
    size_t valid_ = 0;
    size_t capacity_ = kCapacity;
    uint64_t discarded_ = 0; // consumed bytes no longer in the buffer
    ZVJPEGReader reader_;
    bool moreData_ = true;
    bool halfStored_ = false;
    uint8_t half_ = 0;
};

} // namespace ZVJPEG
