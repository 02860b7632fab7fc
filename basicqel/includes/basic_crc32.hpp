// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320).
#pragma once

#include "basic_config.hpp"

namespace basic {

// Computes a checksum byte by byte through a 256-entry table. Call start, then encode as often as
// needed, then stop, and read value last. Wider values are split into bytes and ranges are fed in
// element by element, so the result depends on order but not on how the bytes were grouped into
// calls.
class BASIC_API crc32 {
public:
    static const uint32_t _table[256];

    crc32() = default;
    void start() { _register = 0xFFFFFFFFu; }
    // Inverts the register in place, so a second call would undo the first. With no bytes encoded,
    // 0xFFFFFFFF becomes 0.
    void stop() { _register = ~_register; }
    uint32_t value() const { return _register; }

    void encode(unsigned char b) { _register = (_register >> 8) ^ _table[(_register ^ b) & 0xFFu]; }
    // The cast selects the table overload; without it this would call itself forever.
    void encode(char b) { encode(static_cast<unsigned char>(b)); }
    void encode(const unsigned char* first, const unsigned char* last);
    void encode(const char* first, const char* last) {
        encode(reinterpret_cast<const unsigned char*>(first), reinterpret_cast<const unsigned char*>(last));
    }
    // 32-bit values go in most significant byte first; a pointer as its low
    // 32 bits.
    void encode(unsigned int v) {
        encode(static_cast<unsigned char>(v >> 24));
        encode(static_cast<unsigned char>(v >> 16));
        encode(static_cast<unsigned char>(v >> 8));
        encode(static_cast<unsigned char>(v));
    }
    void encode(int v) { encode(static_cast<unsigned int>(v)); }
    void encode(const void* p) { encode(static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p))); }
    void encode(const unsigned int* first, const unsigned int* last) {
        for (; first != last; ++first) encode(*first);
    }
    void encode(const int* first, const int* last) {
        for (; first != last; ++first) encode(*first);
    }
    void encode(const void* const* first, const void* const* last) {
        for (; first != last; ++first) encode(*first);
    }

private:
    uint32_t _register = 0;
};

} // namespace basic
