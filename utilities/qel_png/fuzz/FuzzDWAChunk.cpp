// libFuzzer target: the check of one DWA chunk before OpenEXR decodes it.
#include "DWAInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    qelpng_fuzz::checkChunkInput(data, size);
    return 0;
}
