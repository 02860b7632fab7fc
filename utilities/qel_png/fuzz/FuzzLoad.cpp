// libFuzzer target: the PNG and EXR readers of the image file layer.
#include "LoadOne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    qelpng_fuzz::loadOne(data, size);
    return 0;
}
