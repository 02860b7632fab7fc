// Allocation entry points: up to 4088 bytes from the calling thread's
// allocator, larger requests from the process heap with 128-byte alignment.
#pragma once

#include "basic_config.hpp"

#include <cstddef>
#include <new>

namespace basic {

class BASIC_API allocator_support {
public:
    // Raises std::bad_alloc when memory runs out or the request cannot be represented.
    static void* allocate(size_t n);
    static void* allocate_nothrow(size_t n) noexcept;
    static void deallocate(void* p) noexcept;
    static size_t size(const void* p) noexcept;
    static size_t allocated_size();
    static size_t allocated_capacity();
};

} // namespace basic

// Objects the library creates with new live in its own allocator.
#define BASIC_LIBRARY_NEW                                     \
    static void* operator new(size_t n) {                     \
        return ::basic::allocator_support::allocate(n);       \
    }                                                         \
    static void operator delete(void* p) noexcept {           \
        ::basic::allocator_support::deallocate(p);            \
    }                                                         \
    static void* operator new(size_t, void* where) noexcept { \
        return where;                                         \
    }                                                         \
    static void operator delete(void*, void*) noexcept {}

extern "C" {
BASIC_API void* basic_malloc(size_t n);
// Returns null when count x size does not fit a size_t.
BASIC_API void* basic_calloc(size_t count, size_t size);
BASIC_API void* basic_realloc(void* p, size_t n);
BASIC_API void basic_free(void* p);
}
