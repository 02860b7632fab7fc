// What a function stands for once every call in it is replaced by the
// callee's body, as the back ends inline (the register programs of the CPU
// and byte-code back ends here, the GPU driver's compiler from the GLSL
// text), measured on the call graph before anything is inlined. Helpers may
// call helpers, so a text of a few kilobytes can stand for billions of
// nodes (each helper calling the one before twice), or nest calls deeper
// than the native stack of a lowering that recurses into every call.
#pragma once

#include <cstdint>
#include <string>

#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

// Calls nested in calls, as the parser bounds the nesting of statements and
// expressions: the GPU driver's compiler inlines a chain of calls in time
// that grows with the square of its length (380 one-line helpers, a 19 KB
// text, took it 1 to 2.3 s on a loaded machine, 127 of them 0.05 s).
constexpr int kMaxInlinedCalls = 128;

// Levels of the typed tree, counted through every inlined call (a call at
// level L adds the callee's levels to L), that a back end follows. The
// register-program lowering recurses once a level, at about 0.5 KB of
// native stack (3.3 KB with ASan), so this bounds its stack to 0.8 MB (5 MB).
// A function alone nests at most about 1,150 levels (the parser's bounds).
constexpr int kMaxInlinedDepth = 1536;

// Loops nested in loops, calls followed. The GPU driver's compile (llvmpipe)
// doubles its time and memory with each level, whatever the loops count:
// 12 loops around 8 statements took it 0.4 s, 14 took 1.1 s, 16 2.2 s and
// 148 MB, 18 9 s and 520 MB. The CPU back ends take the same bound, so that
// both paths compile the same kernels.
constexpr int kMaxNestedLoops = 12;

// Values held in a function's local arrays (and array arguments) at once,
// calls followed. Every back end keeps an array in registers or memory for
// each pixel it computes at a time: 16,384 values are 8 MB for each of the
// CPU interpreter's blocks of 128 pixels, and 0.5 to 1 MB of the stack of
// the machine code's (8 or 16 pixels). The language allows 65,536 elements
// of float4x4; a float4 array of 4,096 elements is the largest this takes.
constexpr std::int64_t kMaxArrayValues = 16384;

// The work the GPU driver's compile and link, and its first draw (where
// llvmpipe makes the machine code), cost at most, in the units of
// checkDriverWork below: the dearest kernels it lets through took about a
// second (up to 1.5 s for a chain of samples each read where the one before
// says), and the library's dearest, a fractal noise of 132 table reads,
// 0.9 s at 38,700.
constexpr std::uint64_t kMaxDriverWork = 40960;

// The tree of a function with every call inlined.
struct InlinedTree {
    std::uint64_t nodes = 0; // at most 2^62
    std::int64_t depth = 0; // levels below the function
    std::int64_t calls = 0; // in the longest chain of nested calls
    std::int64_t loops = 0; // nested in one another, at most
    std::int64_t arrayValues = 0; // in arrays at once, at most
    std::uint64_t driverWork = 0; // see checkDriverWork
};
InlinedTree inlinedTree(const FunctionDecl& entry);

// Why inlining the calls of a function would go too far; empty when it
// stays inside the bounds.
struct InliningLimit {
    int line = 0; // of the call, loop, array or statement that takes it too far
    std::string why;
    explicit operator bool() const { return !why.empty(); }
};

// The bounds every back end that inlines takes, in this order: calls nested
// more than kMaxInlinedCalls deep, deeper than kMaxInlinedDepth, loops
// nested more than kMaxNestedLoops deep, more than kMaxArrayValues values in
// arrays at once. Work and memory follow the text: each function's tree is
// walked once.
InliningLimit checkInlining(const FunctionDecl& entry);

// The GPU driver's work on the GLSL text of `entry`, weighed node by node
// with every call inlined as the driver inlines it, against `budget`. The
// weights were measured on llvmpipe (Mesa's software driver), each at the
// size of one kind of kernel it compiles, links and first draws in about a
// second (its time grows faster than the program): a node 1 (a matrix's N
// columns N), a product of N x N matrices 4 N^3 and of a matrix and a
// vector 4 N^2, a nearest sample 250 and a linear one 1,064 (four reads),
// the accurate forms the GLSL back end writes of asin 100, atan(y, x) 150,
// acos 190, exp 300, log and log2 380 and pow 1,500 a component, a local
// array 48 a value where it is declared (its zeroing loop) and a quarter
// more at each index computed as the program runs, an array argument 1 a
// value, a loop 120, the values held in variables at once 12 each, at
// most; and a node in loops nested d deep 2^d / 32 more. Checks
// checkInlining first.
InliningLimit checkDriverWork(const FunctionDecl& entry, std::uint64_t budget = kMaxDriverWork);

} // namespace Tansic
} // namespace QEL
