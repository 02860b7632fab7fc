#include "jpeg_codec/JPEGCommon.h"

#include <algorithm>

namespace ZVJPEG {

const uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

const uint8_t kZigZagOrder[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

LibTables gTables;
bool gUseSSE2 = false;
bool gUseAVX2 = false;

bool SIMDAvailable() {
#if defined(__SSE2__)
  // x86-64 always executes SSE2.
  return true;
#else
  return false;
#endif
}

bool AVX2Available() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void SetSIMDEnabled(bool enabled) {
  gUseSSE2 = enabled && SIMDAvailable();
  gUseAVX2 = gUseSSE2 && AVX2Available();
}

void SetAVX2Enabled(bool enabled) { gUseAVX2 = enabled && gUseSSE2 && AVX2Available(); }

void BuildLibTables() {
  LibTables& t = gTables;
  for (int i = -256; i < 512; ++i) t.rangeLimit[i + 256] = uint8_t(std::clamp(i, 0, 255));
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
  t.built = true;
  SetSIMDEnabled(true);
}

}  // namespace ZVJPEG
