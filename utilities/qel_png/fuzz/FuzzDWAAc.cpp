// libFuzzer target: the DWA chunk check's decoder of Huffman-coded AC values.
#include "DWAInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    qelpng_fuzz::decodeAcInput(data, size);
    return 0;
}
