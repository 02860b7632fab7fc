// Common ground of trevik: the export mark, the 128-byte line filler and the
// checks that end the process.
#pragma once

#include <cstddef>
#include <cstdint>

#define BASIC_API __attribute__((visibility("default")))

// A 128-byte filler: every class begins with one, and a counter written by
// several threads sits between two, so that it never shares a memory line
// (two 64-byte lines, as adjacent-line prefetch pairs them).
struct cacheline {
    unsigned char _filler[128];
};

namespace basic {

// Writes "basic::assure_failed(<expression>, <file>, <line>)" to standard
// error and aborts. Every failed internal check of the library ends here,
// in release builds too.
[[noreturn]] BASIC_API void assure_failed(const char* expression, const char* file, int line);

} // namespace basic

#define BASIC_ASSURE(e) (__builtin_expect(!!(e), 1) ? void(0) : ::basic::assure_failed(#e, __FILE__, __LINE__))
// A check whose reported text is given rather than taken from the source.
#define BASIC_ASSURE_TEXT(e, text) (__builtin_expect(!!(e), 1) ? void(0) : ::basic::assure_failed(text, __FILE__, __LINE__))
#define BASIC_UNEXPECTED() ::basic::assure_failed("(\"unexpected exception\", 0)", __FILE__, __LINE__)
