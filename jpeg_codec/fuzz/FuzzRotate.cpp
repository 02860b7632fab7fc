// libFuzzer target: the lossless rotation over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg_codec/ZVJPEG.h"

namespace {
struct Source {
    const uint8_t* data;
    size_t size, pos;
};
struct Sink {
    size_t bytes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (ZVJPEGLibInit(), true);
    (void)init;
    if (size > (1u << 20) || size < 1) return 0;
    // Keep the frame small enough for whole-image buffers.
    for (size_t i = 0; i + 8 < size; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xFC) == 0xC0) {
            size_t h = size_t(data[i + 5]) << 8 | data[i + 6], w = size_t(data[i + 7]) << 8 | data[i + 8];
            if (w * h > (1u << 22)) return 0;
        }
    Source src = {data, size - 1, 0};
    ZVJPEGReader r = {&src,
                      [](void* c, unsigned n) {
                          auto* s = static_cast<Source*>(c);
                          if (s->pos + n > s->size) return false;
                          s->pos += n;
                          return true;
                      },
                      [](void* c, void* d, unsigned cap, unsigned* got) {
                          auto* s = static_cast<Source*>(c);
                          size_t n = cap < s->size - s->pos ? cap : s->size - s->pos;
                          if (n > 777) n = 777;
                          std::memcpy(d, s->data + s->pos, n);
                          s->pos += n;
                          if (got) *got = unsigned(n);
                          return s->pos < s->size;
                      },
                      nullptr};
    Sink sink = {0};
    ZVJPEGWriter w = {&sink,
                      [](void* c, const void*, unsigned n, unsigned*) {
                          static_cast<Sink*>(c)->bytes += n;
                          return true;
                      },
                      nullptr};
    ZVJPEGRotateOptions o;
    ZVJPEGRotateOptionsInitDefault(&o);
    o.rotation = data[size - 1] % 5;
    o.encodeOptions.frameType = (data[size - 1] >> 4) % 4;
    ZVJPEGRotateImage(r, w, o);
    return 0;
}
