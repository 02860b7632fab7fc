// Tables and helpers shared by the decoder, the encoder and the rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ZVJPEG {

// zigzag index -> natural (row-major) index; 16 spare entries guard runs past 63.
extern const uint8_t kNaturalOrder[64 + 16];
// natural index -> zigzag index
extern const uint8_t kZigZagOrder[64];

// Identifier that opens the APP14 colour-transform segment.
inline constexpr uint8_t kApp14Identifier[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};
// Identifier that opens the APP0 segment of the interchange format (T.871),
// whose three components are always YCbCr.
inline constexpr uint8_t kJfifIdentifier[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};

// Lookup tables shared by every decoder and encoder. They are computed at
// compile time, so no thread ever writes them.
struct LibTables {
    // Range limit indexed -256 .. 511 (offset 256).
    uint8_t rangeLimit[768];
    // Chroma products indexed by a x8-scale sample -1344 .. 1336 (offset 1344).
    int32_t crR[2681], cbB[2681], crG[2681], cbG[2681];
    // Encoder colour products, 9 tables of 256.
    int32_t encRY[256], encGY[256], encBY[256];
    int32_t encRCb[256], encGCb[256], encBCb[256];
    int32_t encRCr[256], encGCr[256], encBCr[256];
};

constexpr LibTables MakeLibTables() {
    LibTables t{};
    for (int i = -256; i < 512; ++i) t.rangeLimit[i + 256] = uint8_t(i < 0 ? 0 : i > 255 ? 255
                                                                                         : i);
    for (int i = -1344; i <= 1336; ++i) {
        t.crR[i + 1344] = i * 91881;
        t.cbB[i + 1344] = i * 116130;
        t.crG[i + 1344] = i * 46802;
        t.cbG[i + 1344] = i * 22554;
    }
    for (int i = 0; i < 256; ++i) {
        t.encRY[i] = 77 * i;
        t.encGY[i] = 150 * i;
        t.encBY[i] = 29 * i;
        t.encRCb[i] = -43 * i;
        t.encGCb[i] = -85 * i;
        t.encBCb[i] = 128 * i;
        t.encRCr[i] = 128 * i;
        t.encGCr[i] = -107 * i;
        t.encBCr[i] = -21 * i;
    }
    return t;
}

extern const LibTables gTables;

inline void* AlignedAlloc(size_t bytes) {
    if (bytes == 0) bytes = 64;
    size_t rounded = (bytes + 63) & ~size_t(63);
    if (rounded < bytes) return nullptr;
    return std::aligned_alloc(64, rounded);
}
inline void AlignedFree(void* p) {
    std::free(p);
}

// Whole-image block buffers of this size and more are fresh mapped pages:
// only the pages written cost memory and time, so a frame that declares a huge
// size but holds little data stays cheap (also under the address sanitizer,
// whose calloc touches every page).
inline constexpr size_t kMappedBytes = size_t(256) << 20;
// Zeroed memory, mapped pages from kMappedBytes on and calloc below; null on failure.
void* AllocateZeroed(size_t bytes);
// Frees what AllocateZeroed gave for the same byte count.
void FreeZeroed(void* p, size_t bytes);

// Throws std::bad_alloc on failure; the interface turns that into -103.
inline void* AlignedAllocOrThrow(size_t bytes) {
    void* p = AlignedAlloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace ZVJPEG
