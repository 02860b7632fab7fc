// libFuzzer target: the decoder over arbitrary bytes, in both modes and
// every output colour space the header allows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_codec/ZVJPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (ZVJPEGLibInit(), true);
    (void)init;
    if (size > (1u << 20)) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        ZVJPEGDecodeOptions o = {1, 1};
        if (pass == 1 && size > 0) o.scaleX = o.scaleY = 8;
        ZVJPEGDecoderHandle h = nullptr;
        if (ZVJPEGDecoderCreateUsingData(data, unsigned(size), o, pass == 0, nullptr, &h)) return 0;
        ZVJPEGHeader hd = {};
        // Decoding time follows the frame's size; keep frames small (block scale
        // reports the size in blocks).
        size_t limit = pass == 1 ? (1u << 16) : (1u << 22);
        if (ZVJPEGDecoderReadHeader(h, nullptr, &hd) == 0 && size_t(hd.width) * hd.height <= limit) {
            int cs = size ? data[size - 1] % 6 : 0;
            int ch = cs == 2 ? 1 : cs == 4 ? 4
                               : cs == 0   ? (hd.componentCount == 1 ? 1 : hd.componentCount == 4 ? 4
                                                                                                  : 3)
                                           : 3;
            std::vector<uint8_t> px(size_t(hd.width) * hd.height * ch + 1);
            ZVJPEGImageContent c = {};
            for (int i = 0; i < ch; ++i) c.planes[i] = px.data() + i;
            c.pixelStride = uint16_t(ch);
            c.rowStride = uint32_t(hd.width) * ch;
            c.channelCount = uint8_t(ch);
            ZVJPEGDecoderReadContent(h, cs, c);
        }
        ZVJPEGDecoderRelease(h);
    }
    return 0;
}
