// The per-thread small-object allocator: 18 size classes of elements cut
// from 64 KiB blocks. The owning thread allocates and frees without locking;
// other threads' frees gather in their per-thread caches and reach the owner
// in bulk through its pending list.
#pragma once

#include "basic_semaphore.hpp"

#include <atomic>

namespace basic {

class allocator;
class allocator_group;

namespace detail {

// While free, _next links the element into its block's free list or a
// remote-free chain; the user's bytes begin at &_next.
struct element {
    struct block* _block;
    element* _next;
};

// Invariant: used = element size x elements handed out (including those in
// remote caches and pending lists); a list sentinel has block size 0 and
// used = capacity = 0, so it looks full.
// The fields other threads read when they free an element (owner, sizes)
// sit in a line apart from those the owner writes on every allocation, so
// remote frees do not pull the owner's line away.
struct block {
    cacheline _line;
    allocator* _owner;
    size_t _block_size;
    size_t _element_size;
    size_t _block_alignment;
    unsigned _class;
    cacheline _line1;
    element* _free;
    block* _next;
    block* _previous;
    size_t _used;
    size_t _capacity;
};

constexpr size_t block_bytes = 65536;
constexpr size_t block_tail = 128;
constexpr unsigned class_count = 18;
constexpr size_t largest_element = 4096;
// Bytes of cached remote frees for one owner before they are handed over.
constexpr size_t hand_over_bytes = 0x40000;
// Empty capacity kept before blocks go back to the parent.
constexpr size_t reserve_bytes = 748980;

BASIC_API extern const uint16_t class_size[class_count];
BASIC_API extern const uint16_t class_alignment[class_count];
// The class of a request (a multiple of 8, at most 4096), indexed by request / 8.
BASIC_API extern const uint8_t class_of[largest_element / 8 + 1];

} // namespace detail

class BASIC_API allocator {
public:
    // Created active, with no blocks; linked into the list of all allocators.
    // The global allocator has no parent.
    explicit allocator(allocator* parent);
    // The library never destroys its allocators; one built on its own frees
    // its blocks, whatever they still hold.
    ~allocator();
    allocator(const allocator&) = delete;
    allocator& operator=(const allocator&) = delete;

    // An element for a request r (r a multiple of 8, 16 <= r <= 4096); the
    // user's address is the element + 8. Raises std::bad_alloc.
    detail::element* allocate_element(size_t request) {
        if (detail::element* e = try_allocate_element(request))
            return e;
        return allocate_element_slow(request);
    }
    // The same when the first available block of the class has room and no
    // pending list is due: no call, no lock. Null otherwise.
    detail::element* try_allocate_element(size_t request) {
        if (__builtin_expect(_pending_bytes.load(std::memory_order_relaxed) >= detail::hand_over_bytes, 0))
            return nullptr;
        const unsigned c = detail::class_of[request >> 3];
        detail::block* b = _available[c]._next;
        if (__builtin_expect(b->_used == b->_capacity, 0))
            return nullptr;
        const size_t size = b->_element_size;
        _bytes_in_use.store(_bytes_in_use.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
        const size_t used = b->_used + size;
        b->_used = used;
        detail::element* e = b->_free;
        b->_free = e->_next;
        if (__builtin_expect(used == b->_capacity, 0))
            _to_full(b, c);
        return e;
    }
    // The full path, for when the try above returned null.
    detail::element* allocate_element_slow(size_t request);

    // Frees e on a thread whose allocator is this one.
    void free_element(detail::element* e) {
        if (!try_free_element(e))
            free_element_slow(e);
    }
    // The same for a local free that moves no block; false (nothing done)
    // otherwise.
    bool try_free_element(detail::element* e) {
        detail::block* b = e->_block;
        // Nothing to move: the element is this allocator's, its block is first
        // on its available list, and there are no empty blocks to give back.
        // A block this free empties stays where it is only when it is the
        // list's sole block (as the full path leaves it); a thread that frees
        // all it holds of a class then stays on this path.
        detail::block* const available = &_available[b->_class];
        if (__builtin_expect(b->_owner != this || available->_next != b || _empty._next != &_empty ||
                                 (b->_used == b->_element_size && b->_next != available),
                             0))
            return false;
        const size_t size = b->_element_size;
        e->_next = b->_free;
        b->_free = e;
        b->_used -= size;
        _bytes_in_use.store(_bytes_in_use.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
        return true;
    }
    void free_element_slow(detail::element* e);

    void activate();
    void deactivate(bool keep_cache);
    void flush(bool keep_cache);
    // Global allocator only: returns surplus empty blocks to the process heap.
    void recycle(double fraction, bool use_minimum);

    // Observers (figures of the moment).
    size_t bytes_in_use() const { return _bytes_in_use.load(std::memory_order_relaxed); }
    size_t capacity() const { return _capacity.load(std::memory_order_relaxed); }
    size_t minimum_capacity() const { return _minimum_capacity.load(std::memory_order_relaxed); }
    size_t pending_bytes() const { return _pending_bytes.load(std::memory_order_relaxed); }
    // Blocks on the empty list; only meaningful to the thread that uses the
    // allocator, or while nothing else does.
    size_t empty_blocks() const;
    bool activated();
    allocator* parent() const { return _parent; }

private:
    friend class allocator_group;

    struct cache_entry {
        allocator* _owner;
        detail::element* _first;
        detail::element* _last;
        size_t _bytes;
    };

    detail::element* _take(detail::block* b, unsigned c);
    void _to_full(detail::block* b, unsigned c);
    void _after_local_free(detail::block* b, bool locked);
    detail::element* _allocate_slow(unsigned c);
    void _format(detail::block* b, unsigned c);
    void _local_free(detail::element* e, detail::block* b, bool locked);
    void _remote_free(detail::element* e, detail::block* b, allocator* owner);
    void _hand_over(cache_entry& entry);
    void _hand_over_all();
    void _take_pending();
    void _free_chain_locked(detail::element* chain);
    void _give_empty_block_to_parent();
    void _lower_capacity(size_t by);
    void _raise_capacity(size_t by);
    static void _unlink(detail::block* b);
    static void _link_front(detail::block* list, detail::block* b);

    cacheline _line0;
    semaphore _lock;
    allocator* _parent;
    allocator* _next_all = nullptr;
    allocator* _next_released = nullptr;
    std::atomic<size_t> _bytes_in_use{0};
    std::atomic<size_t> _capacity{0};
    std::atomic<size_t> _minimum_capacity{0};
    bool _activated = true;
    // Written by other threads handing chains over.
    cacheline _line2;
    detail::element* _pending = nullptr;
    std::atomic<size_t> _pending_bytes{0};
    cacheline _line3;
    cache_entry _cache[4] = {};
    detail::block _full[detail::class_count];
    detail::block _available[detail::class_count];
    detail::block _empty;
    cacheline _line1;
};

} // namespace basic
