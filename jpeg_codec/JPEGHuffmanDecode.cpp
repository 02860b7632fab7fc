// Huffman tables of the decoder, built from DHT segments: the canonical codes
// with their bounds, the 8-bit lookup and the wider combined lookups.
#include <cstring>

#include "jpeg_codec/JPEGDecoderInternal.h"

namespace ZVJPEG {

bool JPEGDecoder::ParseDHT(size_t payload) {
    size_t left = payload;
    while (left >= 17) {
        int tcth = in_.Byte();
        int tc = tcth >> 4, th = tcth & 15;
        if (th > 3 || tc > 1) return Fail(ZVJPEG_ERR_HUFFMAN);
        uint8_t counts[17] = {};
        int total = 0;
        for (int l = 1; l <= 16; ++l) total += counts[l] = in_.Byte();
        left -= 17;
        // Counts that announce more symbols than the segment or the code space hold.
        if (total > 256 || size_t(total) > left) return Fail(ZVJPEG_ERR_HUFFMAN);
        HuffmanDecodeTable& t = tc ? ac_[th] : dc_[th];
        std::memset(&t, 0, sizeof t);
        uint32_t code = 0;
        int idx = 0;
        for (int l = 1; l <= 16; ++l) {
            t.firstCode[l] = code << (16 - l);
            t.valueOffset[l] = uint16_t(idx);
            t.count[l] = counts[l];
            if (counts[l]) {
                if (!t.shortest) t.shortest = uint8_t(l);
                t.longest = uint8_t(l);
            }
            for (int j = 0; j < counts[l]; ++j) t.symbols[idx++] = in_.Byte();
            code += counts[l];
            if (code > (1u << l)) return Fail(ZVJPEG_ERR_HUFFMAN);
            t.bound[l] = code << (16 - l);
            code <<= 1;
        }
        if (t.longest) t.bound[t.longest] = 0xFFFF;
        left -= size_t(total);
        for (int l = 1; l <= 8; ++l) {
            for (int j = 0; j < counts[l]; ++j) {
                int sym = t.symbols[t.valueOffset[l] + j];
                uint32_t cv = (t.firstCode[l] >> (16 - l)) + j;
                int base = int(cv << (8 - l));
                for (int k = 0; k < (1 << (8 - l)); ++k) {
                    HuffmanDecodeTable::Entry e = {uint8_t(l), uint8_t(sym), 0, 0};
                    int size = sym & 15;
                    if (tc == 1 && sym != 0 && l + size <= 8) {
                        int bits = size ? ((base + k) >> (8 - l - size)) & ((1 << size) - 1) : 0;
                        e.totalBits = uint8_t(l + size);
                        e.value = int8_t(size ? Extend(bits, size) : 0);
                    }
                    t.lookup[base + k] = e;
                }
            }
        }
        // The wider lookup: combined entries for every code whose magnitude bits
        // also fit the index (DC differences too).
        uint32_t* fast = tc ? acFast_[th] : dcFast_[th];
        std::memset(fast, 0, sizeof(uint32_t) << kFastBits);
        for (int l = 1; l <= kFastBits; ++l) {
            for (int j = 0; j < counts[l]; ++j) {
                int sym = t.symbols[t.valueOffset[l] + j];
                uint32_t cv = (t.firstCode[l] >> (16 - l)) + j;
                int base = int(cv << (kFastBits - l));
                int size = tc ? (sym & 15) : sym;
                bool combined = tc ? sym != 0 && l + size <= kFastBits : l + size <= kFastBits;
                for (int k = 0; k < (1 << (kFastBits - l)); ++k) {
                    uint32_t e = uint32_t(l) | uint32_t(sym) << 8;
                    if (combined) {
                        int value = size ? Extend((k >> (kFastBits - l - size)) & ((1 << size) - 1), size) : 0;
                        e = uint32_t(l + size) | 32u | uint32_t(sym) << 8 | uint32_t(uint16_t(int16_t(value))) << 16;
                    }
                    fast[base + k] = e;
                }
            }
        }
        t.defined = true;
        if (tc)
            handler_->ACHuffmanTable(&t, 4);
        else
            handler_->DCHuffmanTable(&t, 4);
    }
    return true;
}

} // namespace ZVJPEG
