// The interpreter built for AVX2 (eight lanes per instruction); chosen at run
// time when the processor has it. No FMA: results stay those of the generic build.
#define VM_ISA avx2
#include "tansic/runtime/VMExecuteImpl.inc"
