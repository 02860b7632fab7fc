// The marker segments the encoder writes: SOI, the colour-transform segment,
// caller metadata, DQT, DRI, SOFn, DHT and SOS.
#include "jpeg_codec/JPEGCommon.h"
#include "jpeg_codec/JPEGEncoder.h"

namespace ZVJPEG {

// SOI goes out with whatever comes first; the colour-transform segment waits
// for the image, whose colour space decides its transform byte (metadata
// written before the image therefore precedes it).
void JPEGEncoder::WriteStart() {
    out_.Marker(0xD8);
    state_ = 1;
}

void JPEGEncoder::WriteColorTransform(int transformByte) {
    out_.Marker(0xEE);
    out_.Word(14);
    out_.WriteDirect(kApp14Identifier, sizeof kApp14Identifier);
    out_.Word(100);
    out_.Word(0xC000);
    out_.Word(0);
    out_.Byte(uint8_t(transformByte));
}

int32_t JPEGEncoder::WriteMetaData(const void* data, uint32_t lengthAndMarker) {
    if (state_ == 4096) return ZVJPEG_ERR_METADATA_AFTER_IMAGE;
    if (state_ == 0) WriteStart();
    unsigned length = lengthAndMarker & 0xFFFF;
    unsigned index = (lengthAndMarker >> 16) & 0xFF;
    if (length > 0xFFFC || !data) return ZVJPEG_ERR_INVALID_ARGUMENT;
    out_.Marker(uint8_t((index - 0x20) & 0xFF));
    out_.Word(uint16_t(length + 2));
    out_.WriteDirect(data, length);
    return out_.Failed() ? ZVJPEG_ERR_CALLBACK : 0;
}

int32_t JPEGEncoder::BulkWriteMetaData(const void* data, unsigned length) {
    if (state_ == 4096) return ZVJPEG_ERR_METADATA_AFTER_IMAGE;
    if (state_ == 0) WriteStart();
    if (!data) return ZVJPEG_ERR_INVALID_ARGUMENT;
    out_.WriteDirect(data, length);
    return out_.Failed() ? ZVJPEG_ERR_CALLBACK : 0;
}

// 8-bit frames require 8-bit tables, so a table goes out with 8-bit values
// whenever all of them fit; only a table taken over from a source that
// already had larger values keeps 16 bits.
void JPEGEncoder::WriteDQT(const ImageSetup& s) {
    bool wide[4] = {};
    int length = 2;
    for (int t = 0; t < s.tableCount; ++t) {
        for (int i = 0; i < 64; ++i) wide[t] |= s.quant[t][i] > 255;
        length += wide[t] ? 129 : 65;
    }
    out_.Marker(0xDB);
    out_.Word(uint16_t(length));
    for (int t = 0; t < s.tableCount; ++t) {
        out_.Byte(uint8_t((wide[t] ? 0x10 : 0x00) | t));
        for (int i = 0; i < 64; ++i) {
            if (wide[t])
                out_.Word(s.quant[t][kNaturalOrder[i]]);
            else
                out_.Byte(uint8_t(s.quant[t][kNaturalOrder[i]]));
        }
    }
    out_.Marker(0xDD);
    out_.Word(4);
    out_.Word(0);
}

void JPEGEncoder::WriteSOF(uint8_t marker) {
    out_.Marker(marker);
    out_.Word(uint16_t(3 * nc_ + 8));
    out_.Byte(8);
    out_.Word(uint16_t(height_));
    out_.Word(uint16_t(width_));
    out_.Byte(uint8_t(nc_));
    for (int i = 0; i < nc_; ++i) {
        out_.Byte(uint8_t(i));
        out_.Byte(uint8_t(h_[i] << 4 | v_[i]));
        out_.Byte(uint8_t(tq_[i]));
    }
}

void JPEGEncoder::WriteDHT() {
    int len = 2;
    for (int pass = 0; pass < 2; ++pass)
        for (int t = 0; t < 4; ++t) {
            Huff& h = pass ? acT_[t] : dcT_[t];
            if (h.used) len += 17 + h.nsyms;
        }
    out_.Marker(0xC4);
    out_.Word(uint16_t(len));
    for (int pass = 0; pass < 2; ++pass)
        for (int t = 0; t < 4; ++t) {
            Huff& h = pass ? acT_[t] : dcT_[t];
            if (!h.used) continue;
            out_.Byte(uint8_t(pass << 4 | t));
            for (int l = 1; l <= 16; ++l) out_.Byte(h.bits[l]);
            // Symbols by increasing code size, then value: the order of huffval.
            for (int s = 0; s < h.nsyms; ++s) out_.Byte(h.huffval[s]);
        }
}

void JPEGEncoder::WriteSOS(int ns, const int* comps, const int* dcT, const int* acT, int ss, int se) {
    out_.Marker(0xDA);
    out_.Word(uint16_t(2 * ns + 6));
    out_.Byte(uint8_t(ns));
    for (int i = 0; i < ns; ++i) {
        out_.Byte(uint8_t(comps[i]));
        out_.Byte(uint8_t(dcT[i] << 4 | acT[i]));
    }
    out_.Byte(uint8_t(ss));
    out_.Byte(uint8_t(se));
    out_.Byte(0);
}

} // namespace ZVJPEG
