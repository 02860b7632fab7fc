// Buffered output of the encoder over the caller's ZVJPEGWriter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_codec/ZVJPEG.h"

namespace ZVJPEG {

// Gathers the encoder's bytes in a buffer and hands them to the caller's write callback when it is
// full. WriteDirect flushes first, so large blocks keep their place in the output. After a refused
// write failed_ stays set and later bytes are dropped, so callers may keep writing and test Failed
// at the end.
class JPEGOutputStream {
public:
    static constexpr size_t kCapacity = 65536;
    explicit JPEGOutputStream(const ZVJPEGWriter& writer);
    virtual ~JPEGOutputStream();
    JPEGOutputStream(const JPEGOutputStream&) = delete;
    JPEGOutputStream& operator=(const JPEGOutputStream&) = delete;
    // An override has to leave room in the buffer, as Byte stores right after calling it.
    virtual void Flush();
    virtual void WriteDirect(const void* data, size_t length);
    void Byte(uint8_t b) {
        if (fill_ == kCapacity) Flush();
        buffer_[fill_++] = b;
    }
    void Word(uint16_t w) {
        // High byte first, as JPEG requires.
        Byte(uint8_t(w >> 8));
        Byte(uint8_t(w));
    }
    void Marker(uint8_t code) {
        Byte(0xFF);
        Byte(code);
    }
    size_t Free() const { return kCapacity - fill_; }
    bool Failed() const { return failed_; }

    void* clientData_;
    bool (*write_)(void*, const void*, unsigned, unsigned*);
    void (*close_)(void*);
    uint8_t* buffer_;
    size_t fill_ = 0;
    bool failed_ = false;
};

} // namespace ZVJPEG
