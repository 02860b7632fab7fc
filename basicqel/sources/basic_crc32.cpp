/*
 * Computes a table-driven CRC-32, one byte per step, using a table the compiler builds from the
 * reflected polynomial 0xEDB88320.
 */
#include "basic_crc32.hpp"

namespace basic {

namespace {
struct table_maker {
    uint32_t t[256];
    constexpr table_maker()
        : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // For n = 128, seven shifts bring the set bit down to 1 and the eighth step yields
            // t[128] = 0xEDB88320.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
constexpr table_maker made;
} // namespace

// Constant-initialised, so it is usable before any static constructor runs.
const uint32_t crc32::_table[256] = {
#define R(i) made.t[i], made.t[i + 1], made.t[i + 2], made.t[i + 3], made.t[i + 4], made.t[i + 5], made.t[i + 6], made.t[i + 7]
#define R64(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R
};

// Continues from _register, so data may arrive in pieces; no final inversion happens here.
void crc32::encode(const unsigned char* first, const unsigned char* last) {
    uint32_t r = _register;
    for (; first != last; ++first)
        r = (r >> 8) ^ _table[(r ^ *first) & 0xFFu];
    _register = r;
}

} // namespace basic
