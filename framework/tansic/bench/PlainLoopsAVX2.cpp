// The loops built for AVX2, like the interpreter's AVX2 build.
#define PLAIN_ISA avx2
#include "PlainLoops.inc"
