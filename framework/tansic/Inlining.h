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

// The tree of a function with every call inlined.
struct InlinedTree {
    std::uint64_t nodes = 0; // at most 2^62
    std::int64_t depth = 0; // levels below the function
    std::int64_t calls = 0; // in the longest chain of nested calls
};
InlinedTree inlinedTree(const FunctionDecl& entry);

// Why inlining the calls of a function would go too far; empty when it
// stays inside the bounds.
struct InliningLimit {
    int line = 0; // of the call that takes it too far
    std::string why;
    explicit operator bool() const { return !why.empty(); }
};

// The tree of `entry` with every call inlined: calls nested more than
// kMaxInlinedCalls deep, deeper than kMaxInlinedDepth, or (with `nodeBudget`
// > 0) more than `nodeBudget` nodes? Work and memory follow the text: each
// function's tree is walked once.
InliningLimit checkInlining(const FunctionDecl& entry, std::uint64_t nodeBudget = 0);

} // namespace Tansic
} // namespace QEL
