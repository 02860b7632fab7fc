#define PLAIN_ISA generic
#include "PlainLoops.inc"
#undef PLAIN_ISA

namespace PlainLoops {

namespace avx2 {
void premultiply(const Frame&, unsigned, unsigned);
void gaussian(const Frame&, unsigned, unsigned);
void hsl(const Frame&, unsigned, unsigned);
void blend(const Frame&, unsigned, unsigned);
} // namespace avx2

namespace {
bool hasAVX2() {
    return __builtin_cpu_supports("avx2");
}
} // namespace

Loop premultiply() {
    return hasAVX2() ? &avx2::premultiply : &generic::premultiply;
}
Loop gaussian() {
    return hasAVX2() ? &avx2::gaussian : &generic::gaussian;
}
Loop hsl() {
    return hasAVX2() ? &avx2::hsl : &generic::hsl;
}
Loop blend() {
    return hasAVX2() ? &avx2::blend : &generic::blend;
}
const char* isa() {
    return hasAVX2() ? "avx2" : "generic";
}

} // namespace PlainLoops
