#include "basic_allocator_support.hpp"
#include "basic_allocator_group.hpp"
#include "basic_allocator_slot.hpp"
#include "basic_mutex.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace basic {

namespace {

// Heap sizes of all live large allocations; process-wide like the heap.
std::atomic<uint64_t> large_bytes{0};

// Large block header, directly before the user's bytes: the distance from
// the heap block's start, and a zero where a small element keeps its block.
struct large_header {
    uint64_t distance;
    uint64_t zero;
};

constexpr size_t large_extra = 136;
// Requests beyond this would overflow the size arithmetic below.
constexpr size_t largest_request = SIZE_MAX - 15 - large_extra;

// The request for n bytes (n at most largest_request): n plus the 8-byte
// element header, rounded up to a multiple of 8. The smallest element used
// is 16 bytes: an 8-byte element would have no room for the free-list link.
inline size_t request_of(size_t n) {
    const size_t request = (n + 15) & ~size_t(7);
    return request < 16 ? 16 : request;
}

// The common case without a call: a thread with its own allocator whose
// first block of the class has room. Null when the full path is needed.
inline void* try_allocate_fast(size_t n) {
    if (__builtin_expect(n > detail::largest_element - 8, 0))
        return nullptr;
    allocator* a = detail::allocator_slot;
    if (__builtin_expect(!a, 0))
        return nullptr;
    detail::element* e = a->try_allocate_element(request_of(n));
    return e ? reinterpret_cast<char*>(e) + 8 : nullptr;
}

// Likewise for a free that stays on the calling thread and moves no block.
inline bool try_deallocate_fast(void* p) {
    if (__builtin_expect(!p, 0))
        return true;
    detail::element* e = reinterpret_cast<detail::element*>(static_cast<char*>(p) - 8);
    allocator* a = detail::allocator_slot;
    return e->_block && a && a->try_free_element(e);
}

void* allocate_small(size_t request) {
    if (allocator* a = detail::allocator_slot)
        return reinterpret_cast<char*>(a->allocate_element(request)) + 8;
    allocator_group* group = allocator_group::global();
    scoped_lock<semaphore> users(group->default_users());
    return reinterpret_cast<char*>(group->default_allocator()->allocate_element(request)) + 8;
}

void* allocate_large(size_t request) {
    char* b = static_cast<char*>(std::malloc(request + large_extra));
    if (!b)
        throw std::bad_alloc();
    large_bytes.fetch_add(malloc_usable_size(b), std::memory_order_relaxed);
    const size_t d = (128 - ((reinterpret_cast<uintptr_t>(b) + 16) & 127)) & 127;
    large_header* h = reinterpret_cast<large_header*>(b + d);
    h->distance = d;
    h->zero = 0;
    BASIC_ASSURE((reinterpret_cast<size_t>(h + 1) & (sizeof(cacheline) - 1)) == 0);
    return h + 1;
}

} // namespace

void* allocator_support::allocate(size_t n) {
    if (void* p = try_allocate_fast(n))
        return p;
    if (n > largest_request)
        throw std::bad_alloc();
    const size_t request = request_of(n);
    if (request <= detail::largest_element)
        return allocate_small(request);
    return allocate_large(request);
}

void* allocator_support::allocate_nothrow(size_t n) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void allocator_support::deallocate(void* p) noexcept {
    if (try_deallocate_fast(p))
        return;
    char* const user = static_cast<char*>(p);
    detail::element* e = reinterpret_cast<detail::element*>(user - 8);
    if (!e->_block) {
        const large_header* h = reinterpret_cast<const large_header*>(user) - 1;
        char* b = user - sizeof(large_header) - h->distance;
        large_bytes.fetch_sub(malloc_usable_size(b), std::memory_order_relaxed);
        std::free(b);
        return;
    }
    if (allocator* a = detail::allocator_slot) {
        a->free_element(e);
        return;
    }
    allocator_group* group = __atomic_load_n(&allocator_group::_global, __ATOMIC_ACQUIRE);
    scoped_lock<semaphore> users(group->default_users());
    group->default_allocator()->free_element(e);
}

size_t allocator_support::size(const void* p) noexcept {
    if (!p)
        return 0;
    const char* q = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(7));
    const detail::element* e = reinterpret_cast<const detail::element*>(q - 8);
    if (e->_block)
        return e->_block->_element_size - 8;
    const large_header* h = reinterpret_cast<const large_header*>(q) - 1;
    const char* b = q - sizeof(large_header) - h->distance;
    return malloc_usable_size(const_cast<char*>(b)) - h->distance - sizeof(large_header);
}

size_t allocator_support::allocated_size() {
    allocator_group* group = allocator_group::global();
    return group->_sum(false) + size_t(large_bytes.load(std::memory_order_relaxed));
}

size_t allocator_support::allocated_capacity() {
    allocator_group* group = allocator_group::global();
    return group->_sum(true) + size_t(large_bytes.load(std::memory_order_relaxed));
}

} // namespace basic

extern "C" {

void* basic_malloc(size_t n) {
    if (void* p = basic::try_allocate_fast(n))
        return p;
    return basic::allocator_support::allocate_nothrow(n);
}

void* basic_calloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* p = basic::allocator_support::allocate_nothrow(total);
    if (p)
        std::memset(p, 0, total);
    return p;
}

void* basic_realloc(void* p, size_t n) {
    void* q = basic::allocator_support::allocate_nothrow(n);
    if (p && q) {
        const size_t old = basic::allocator_support::size(p);
        std::memcpy(q, p, old < n ? old : n);
        basic::allocator_support::deallocate(p);
    }
    return q;
}

void basic_free(void* p) {
    if (!basic::try_deallocate_fast(p))
        basic::allocator_support::deallocate(p);
}

} // extern "C"
