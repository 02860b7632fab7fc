#include "basic_allocator_group.hpp"
#include "basic_allocator_slot.hpp"
#include "basic_mutex.hpp"

#include <cstdlib>
#include <new>

namespace basic {

namespace detail {
constinit thread_local allocator* allocator_slot = nullptr;
}

namespace {

using detail::allocator_slot;
volatile unsigned construct_once = 0;

allocator* new_allocator(allocator* parent) {
    void* memory = std::malloc(sizeof(allocator));
    if (!memory)
        throw std::bad_alloc();
    return new (memory) allocator(parent);
}

} // namespace

// Process-wide: the allocators are shared by every thread of the process and
// outlive them; built once under call_once, never destroyed.
allocator_group* allocator_group::_global = nullptr;

void* allocator_group::operator new(size_t n) {
    if (void* p = std::malloc(n))
        return p;
    throw std::bad_alloc();
}

void allocator_group::operator delete(void* p) noexcept {
    std::free(p);
}

allocator_group::allocator_group(allocator* global, allocator* fallback)
    : _global_allocator(global), _default_allocator(fallback), _default_users(1) {}

void allocator_group::_construct_globals() {
    try {
        allocator* global = new_allocator(nullptr);
        allocator* fallback = new_allocator(global);
        allocator_group* group = new allocator_group(global, fallback);
        global->_next_all = fallback;
        group->_all = global;
        __atomic_store_n(&_global, group, __ATOMIC_RELEASE);
    } catch (...) {
        BASIC_UNEXPECTED();
    }
}

allocator_group* allocator_group::global() {
    allocator_group* g = __atomic_load_n(&_global, __ATOMIC_ACQUIRE);
    if (__builtin_expect(g != nullptr, 1))
        return g;
    call_once(_construct_globals, construct_once);
    return __atomic_load_n(&_global, __ATOMIC_ACQUIRE);
}

allocator* allocator_group::specific_allocator() const {
    return allocator_slot;
}

void allocator_group::specific_allocator(allocator* a) {
    allocator_slot = a;
}

allocator* allocator_group::_acquire_allocator() {
    allocator* g = _global_allocator;
    g->_lock.acquire();
    allocator* a = _released;
    if (a) {
        _released = a->_next_released;
        a->_next_released = nullptr;
    }
    g->_lock.release();
    if (a) {
        a->activate();
        return a;
    }
    a = new_allocator(g);
    g->_lock.acquire();
    a->_next_all = _all;
    _all = a;
    g->_lock.release();
    return a;
}

void allocator_group::_release_allocator(allocator* a) {
    a->deactivate(false);
    allocator* g = _global_allocator;
    g->_lock.acquire();
    a->_next_released = _released;
    _released = a;
    g->_lock.release();
}

void allocator_group::acquire_allocator() {
    allocator_slot = _acquire_allocator();
}

void allocator_group::release_allocator() {
    allocator* a = allocator_slot;
    if (!a)
        return;
    // Cleared first: frees that follow (thread-exit clean-up) go to the
    // default allocator under its lock, never into an allocator that
    // another thread may have acquired meanwhile.
    allocator_slot = nullptr;
    _release_allocator(a);
}

// The default allocator stays active: its lists are guarded by the lock of
// its users, not by activation, so these only flush it.
void allocator_group::activate_allocator() {
    if (allocator* a = allocator_slot)
        a->activate();
}

void allocator_group::deactivate_allocator(bool keep_cache) {
    if (allocator* a = allocator_slot) {
        a->deactivate(keep_cache);
        return;
    }
    flush_allocator(keep_cache);
}

void allocator_group::flush_allocator(bool keep_cache) {
    if (allocator* a = allocator_slot) {
        a->flush(keep_cache);
        return;
    }
    scoped_lock<semaphore> users(_default_users);
    _default_allocator->flush(keep_cache);
}

} // namespace basic

namespace basic {

size_t allocator_group::_sum(bool capacity) const {
    allocator* g = _global_allocator;
    scoped_lock<semaphore> hold(g->_lock);
    size_t total = 0;
    for (const allocator* a = _all; a; a = a->_next_all)
        total += capacity ? a->capacity() : a->bytes_in_use();
    return total;
}

} // namespace basic
