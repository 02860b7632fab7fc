// Optimal Huffman tables of the encoder from symbol statistics: code sizes,
// limited to 16 bits, and canonical codes.
#include <algorithm>
#include <cstring>

#include "jpeg_codec/JPEGEncoder.h"

namespace ZVJPEG {

void JPEGEncoder::BuildTable(Huff& t) {
    uint32_t freq[257];
    std::memcpy(freq, t.freq, sizeof freq);
    freq[256] = 1;
    int codesize[257] = {};
    int others[257];
    for (int i = 0; i < 257; ++i) others[i] = -1;
    for (;;) {
        int c1 = -1, c2 = -1;
        uint32_t v = 0xFFFFFFFFu;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        v = 0xFFFFFFFFu;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    int bits[33] = {};
    for (int i = 0; i <= 256; ++i)
        if (codesize[i]) ++bits[std::min(codesize[i], 32)];
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int i = 16;
    while (i > 0 && bits[i] == 0) --i;
    if (i > 0) bits[i]--; // the reserved symbol's code
    for (int l = 1; l <= 16; ++l) t.bits[l] = uint8_t(bits[l]);
    int p = 0;
    for (int size = 1; size <= 32; ++size)
        for (int s = 0; s < 256; ++s)
            if (codesize[s] == size) t.huffval[p++] = uint8_t(s);
    t.nsyms = p;
    std::memset(t.size, 0, sizeof t.size);
    std::memset(t.code, 0, sizeof t.code);
    int k = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int j = 0; j < t.bits[l]; ++j, ++k) {
            t.code[t.huffval[k]] = uint16_t(code);
            t.size[t.huffval[k]] = uint8_t(l);
            ++code;
        }
        code <<= 1;
    }
}

} // namespace ZVJPEG
