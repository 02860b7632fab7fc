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

struct LibTables {
  // Range limit indexed -256 .. 511 (offset 256).
  uint8_t rangeLimit[768];
  // Chroma products indexed by a x8-scale sample -1344 .. 1336 (offset 1344).
  int32_t crR[2681], cbB[2681], crG[2681], cbG[2681];
  // Encoder colour products, 9 tables of 256.
  int32_t encRY[256], encGY[256], encBY[256];
  int32_t encRCb[256], encGCb[256], encBCb[256];
  int32_t encRCr[256], encGCr[256], encBCr[256];
  bool built = false;
};

extern LibTables gTables;
extern bool gUseSSE2;
// AVX2 variants of the SSE2 routines (same results), chosen once at start
// when the processor has AVX2; never without gUseSSE2.
extern bool gUseAVX2;

void BuildLibTables();
// Tests use this to force the scalar routines.
void SetSIMDEnabled(bool enabled);
bool SIMDAvailable();
bool AVX2Available();
// Tests use this to compare the AVX2 routines with the SSE2 ones.
void SetAVX2Enabled(bool enabled);

inline void* AlignedAlloc(size_t bytes) {
  if (bytes == 0) bytes = 64;
  size_t rounded = (bytes + 63) & ~size_t(63);
  if (rounded < bytes) return nullptr;
  return std::aligned_alloc(64, rounded);
}
inline void AlignedFree(void* p) { std::free(p); }

// Throws std::bad_alloc on failure; the interface turns that into -103.
inline void* AlignedAllocOrThrow(size_t bytes) {
  void* p = AlignedAlloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace ZVJPEG
