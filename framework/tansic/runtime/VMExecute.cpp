/*
 * Offers one interpreter in two builds: blocks go to the AVX2 build when the processor has it and
 * to the generic one otherwise, while single lanes and pixel loads stay with the generic build.
 */
#include "tansic/runtime/VMExecute.h"

#define VM_ISA generic
#include "tansic/runtime/VMExecuteImpl.inc"
#undef VM_ISA

namespace QEL {
namespace Tansic {
namespace VM {

namespace avx2 {
void executeBlock(const Code& code, Env& env);
}

namespace {
bool hasAVX2() {
    // Static, so the processor is asked once.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
} // namespace

void executeBlock(const Code& code, Env& env) {
    if (hasAVX2())
        avx2::executeBlock(code, env);
    else
        generic::executeBlock(code, env);
}

void executeSingle(const Code& code, Env& env) {
    generic::executeSingle(code, env);
}

void loadPixel(const ImageView& img, int x, int y, float rgba[4]) {
    generic::loadPixel(img, x, y, rgba);
}

} // namespace VM
} // namespace Tansic
} // namespace QEL
