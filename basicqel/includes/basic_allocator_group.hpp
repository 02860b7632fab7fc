// Ties each thread to an allocator of its own and owns the global and the
// default allocator. Built on first use, never destroyed.
#pragma once

#include "basic_allocator.hpp"

namespace basic {

class BASIC_API allocator_group {
public:
    // The instance, built first if needed.
    static allocator_group* global();

    // The calling thread's allocator, or null when it has none (it then uses
    // the default allocator, under a lock shared by all such threads).
    allocator* specific_allocator() const;
    void specific_allocator(allocator* a);
    allocator* global_allocator() const { return _global_allocator; }
    allocator* default_allocator() const { return _default_allocator; }

    // Gives the calling thread an allocator of its own: a released one, with
    // its blocks, or a new one.
    void acquire_allocator();
    // Hands the calling thread's allocator back for reuse; the thread then
    // uses the default allocator until it acquires one again.
    void release_allocator();
    void activate_allocator();
    void deactivate_allocator(bool keep_cache);
    void flush_allocator(bool keep_cache);

    // Serialises the threads that have no allocator of their own.
    semaphore& default_users() { return _default_users; }

    // Pointer to the instance; null until it is built.
    static allocator_group* _global;

    // Bytes in use (or capacity) over all allocators.
    size_t _sum(bool capacity) const;

private:
    allocator_group(allocator* global, allocator* fallback);
    ~allocator_group() = default;
    allocator* _acquire_allocator();
    void _release_allocator(allocator* a);
    static void _construct_globals();
    static void* operator new(size_t n);
    static void operator delete(void* p) noexcept;
    friend class allocator;

    cacheline _line0;
    allocator* _global_allocator;
    allocator* _default_allocator;
    allocator* _all = nullptr; // guarded by the global allocator's lock
    allocator* _released = nullptr; // likewise
    semaphore _default_users;
    cacheline _line1;
};

} // namespace basic
