#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Process-wide by nature: the allocator is the process's. Atomic, since
// OpenEXR and the chunk reader allocate on their own threads too.
std::atomic<long long> held{0};
std::atomic<long long> peakHeld{0};
std::atomic<long long> startHeld{0};
std::atomic<std::size_t> largest{0};
// What fresh blocks are filled with, or -1. Process-wide as the allocator
// is; atomic for the allocations made on other threads.
std::atomic<int> fillByte{-1};

void filled(void* p, std::size_t from, std::size_t to) {
    const int byte = fillByte.load(std::memory_order_relaxed);
    if (p && byte >= 0 && to > from) std::memset(static_cast<char*>(p) + from, byte, to - from);
}

void requested(std::size_t bytes) {
    std::size_t most = largest.load(std::memory_order_relaxed);
    while (bytes > most && !largest.compare_exchange_weak(most, bytes, std::memory_order_relaxed)) {
    }
}

void counted(std::size_t bytes) {
    const long long now = held.fetch_add((long long)bytes, std::memory_order_relaxed) + (long long)bytes;
    long long peak = peakHeld.load(std::memory_order_relaxed);
    while (now > peak && !peakHeld.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void released(std::size_t bytes) {
    held.fetch_sub((long long)bytes, std::memory_order_relaxed);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QELPNG_SANITIZER_RUNTIME)

// The sanitizers own malloc; they report to hooks instead.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

#ifndef __SANITIZE_THREAD__
// 128 KiB less the largest red zone (2 KiB) and alignment.
constexpr std::size_t kLargestFilled = (std::size_t(128) << 10) - (std::size_t(4) << 10);
#endif

// Called for the allocations that succeed.
void onMalloc(const volatile void* p, std::size_t size) {
    requested(size);
    if (p) counted(size);
#ifndef __SANITIZE_THREAD__
    // The address sanitizer copies realloc's contents after this hook, and
    // zeroes calloc's blocks after it only when they come from its primary
    // allocator (blocks of up to 128 KiB with their red zones); a larger
    // block is a fresh mapping, zero already, which a fill would spoil. So
    // only blocks surely of the primary allocator are filled (a larger one
    // holds zeros, never an earlier block's bytes). The thread sanitizer
    // calls this after both, so that build fills nothing.
    if (size <= kLargestFilled) filled(const_cast<void*>(p), 0, size);
#endif
}

void onFree(const volatile void* p) {
    if (p) released(__sanitizer_get_allocated_size(p));
}

// Before main: blocks of the sanitizer's own start are freed uncounted.
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

} // namespace

namespace qelpng_test {
const char* allocationCountingMethod() {
    return kHooksInstalled ? "the sanitizer's allocator hooks" : "nothing (the sanitizer took no hooks)";
}
} // namespace qelpng_test

#else

// glibc lets a program replace malloc and its kin (its manual, "Replacing
// malloc"); these forward to its own allocator and count on the way. The
// size freed is the block's usable size, as is the size counted.
extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

// A request that fails counts as the largest too.
void* malloc(std::size_t n) {
    requested(n);
    void* p = __libc_malloc(n);
    if (p) counted(malloc_usable_size(p));
    if (p) filled(p, 0, malloc_usable_size(p));
    return p;
}

void free(void* p) {
    if (p) released(malloc_usable_size(p));
    __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) {
    // A product that does not fit is a request no allocator grants.
    if (size != 0 && count > SIZE_MAX / size) {
        requested(SIZE_MAX);
        errno = ENOMEM;
        return nullptr;
    }
    requested(count * size);
    void* p = __libc_calloc(count, size);
    if (p) counted(malloc_usable_size(p));
    return p;
}

void* realloc(void* old, std::size_t n) {
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    requested(n);
    void* p = __libc_realloc(old, n);
    if (p || n == 0) released(before);
    if (p) counted(malloc_usable_size(p));
    if (p) filled(p, before, malloc_usable_size(p));
    return p;
}

void* memalign(std::size_t alignment, std::size_t n) {
    requested(n);
    void* p = __libc_memalign(alignment, n);
    if (p) counted(malloc_usable_size(p));
    if (p) filled(p, 0, malloc_usable_size(p));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    return memalign(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t n) {
    return memalign(4096, n);
}

void* pvalloc(std::size_t n) {
    return memalign(4096, (n + 4095) & ~std::size_t(4095));
}
}

namespace qelpng_test {
const char* allocationCountingMethod() {
    return "malloc and its kin, replaced";
}
} // namespace qelpng_test

#endif

namespace qelpng_test {

void startCountingAllocations() {
    const long long now = held.load();
    startHeld = now;
    peakHeld = now;
    largest = 0;
}

void fillNewAllocations(int byte) {
    fillByte = byte;
}

bool allocationsFilled() {
#ifdef __SANITIZE_THREAD__
    return false;
#else
    return true;
#endif
}

AllocationFigures countedAllocations() {
    AllocationFigures f;
    f.largest = largest.load();
    const long long peak = peakHeld.load() - startHeld.load();
    f.peak = peak > 0 ? std::size_t(peak) : 0;
    return f;
}

} // namespace qelpng_test
