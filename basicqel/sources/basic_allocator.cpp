/*
 * Serves small allocations from fixed-size blocks, each cut into equal elements of one size class.
 * A class keeps its blocks with room apart from its full ones, while emptied blocks gather in one
 * shared list, to be recut for another class or given to the parent allocator. An element freed
 * through a foreign allocator is cached there, handed in a chain to the owner's pending list, and
 * taken in by the owner later, or at once if the owner is idle. While an allocator is active, its
 * user works the block lists without the lock, which guards the pending list, the activation flag
 * and a parent's empty blocks.
 */
#include "basic_allocator.hpp"
#include "basic_mutex.hpp"

#include <cmath>
#include <cstdlib>
#include <new>

namespace basic {

namespace detail {

const uint16_t class_size[class_count] = {8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
// Alignment of the user address, which lies 8 bytes into an element. Each entry divides its class
// size, so stepping by the size keeps every element aligned: 96-byte elements keep 32, 384-byte
// ones 128.
const uint16_t class_alignment[class_count] = {8, 16, 8, 32, 16, 64, 32, 128, 64, 128, 128, 128, 128, 128, 128, 128, 128, 128};

namespace {
struct class_table {
    uint8_t t[largest_element / 8 + 1];
    constexpr class_table()
        : t() {
        unsigned c = 0;
        for (unsigned i = 0; i <= largest_element / 8; ++i) {
            // Class sizes ascend, so c only moves up. Entry 5 stands for 40 bytes: 32 is too
            // small, so it gets class 4, 48 bytes.
            while (i * 8 > class_size[c])
                ++c;
            t[i] = uint8_t(c);
        }
    }
};
constexpr class_table classes;
} // namespace

const uint8_t class_of[largest_element / 8 + 1] = {
#define C(i) classes.t[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192), C64(256), C64(320), C64(384), C64(448), C(512)
#undef C64
#undef C8
#undef C
};

} // namespace detail

using detail::block;
using detail::element;

namespace {

void init_sentinel(block* s) {
    s->_owner = nullptr;
    s->_free = nullptr;
    s->_block_size = 0;
    s->_element_size = 0;
    s->_block_alignment = 0;
    s->_next = s->_previous = s;
    // Equal counters make the sentinel look like a full block, so allocation can compare the first
    // block's _used and _capacity without testing for an empty list.
    s->_used = s->_capacity = 0;
    s->_class = 0;
}

bool is_empty_list(const block* s) {
    return s->_next == s;
}

} // namespace

allocator::allocator(allocator* parent)
    : _lock(1), _parent(parent) {
    for (unsigned c = 0; c < detail::class_count; ++c) {
        init_sentinel(&_full[c]);
        init_sentinel(&_available[c]);
    }
    init_sentinel(&_empty);
}

allocator::~allocator() {
    auto free_list = [](block* sentinel) {
        for (block* b = sentinel->_next; b != sentinel;) {
            block* next = b->_next;
            std::free(b);
            b = next;
        }
    };
    for (unsigned c = 0; c < detail::class_count; ++c) {
        free_list(&_full[c]);
        free_list(&_available[c]);
    }
    free_list(&_empty);
}

void allocator::_unlink(block* b) {
    b->_previous->_next = b->_next;
    b->_next->_previous = b->_previous;
}

void allocator::_link_front(block* list, block* b) {
    b->_next = list->_next;
    b->_previous = list;
    list->_next->_previous = b;
    list->_next = b;
}

// Also keeps the lowest capacity seen since recycle last reset it. Load and store are separate
// steps, so writers must already exclude each other; the atomics serve threads that only read the
// totals.
void allocator::_lower_capacity(size_t by) {
    const size_t cap = _capacity.load(std::memory_order_relaxed) - by;
    _capacity.store(cap, std::memory_order_relaxed);
    if (cap < _minimum_capacity.load(std::memory_order_relaxed))
        _minimum_capacity.store(cap, std::memory_order_relaxed);
}

void allocator::_raise_capacity(size_t by) {
    _capacity.store(_capacity.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Cuts b into elements of class c; the free list runs from the highest
// address down. The owner and list links are the caller's.
void allocator::_format(block* b, unsigned c) {
    const size_t size = detail::class_size[c];
    const size_t alignment = detail::class_alignment[c];
    b->_block_size = detail::block_bytes;
    b->_element_size = size;
    b->_block_alignment = alignment;
    b->_class = c;
    b->_used = 0;
    b->_capacity = 0;
    b->_free = nullptr;
    char* const base = reinterpret_cast<char*>(b);
    // Rounds the first user address up, leaving 8 bytes before it for the element header. With
    // alignment 128, an address ending up at 200 becomes 256 and the element starts at 248.
    const uintptr_t first_user = (reinterpret_cast<uintptr_t>(base + sizeof(block)) + 8 + alignment - 1) & ~uintptr_t(alignment - 1);
    char* e = reinterpret_cast<char*>(first_user - 8);
    BASIC_ASSURE(((reinterpret_cast<size_t>(e) + 8) & (b->_block_alignment - 1)) == 0);
    char* const end = base + detail::block_bytes - detail::block_tail;
    // Only whole elements count towards _capacity, so _used meets it exactly when the last one is
    // taken.
    for (; e + size <= end; e += size) {
        element* el = reinterpret_cast<element*>(e);
        el->_block = b;
        el->_next = b->_free;
        b->_free = el;
        b->_capacity += size;
    }
}

size_t allocator::empty_blocks() const {
    size_t n = 0;
    for (const block* b = _empty._next; b != &_empty; b = b->_next)
        ++n;
    return n;
}

bool allocator::activated() {
    scoped_lock<semaphore> hold(_lock);
    return _activated;
}

void allocator::_to_full(block* b, unsigned c) {
    _unlink(b);
    _link_front(&_full[c], b);
}

element* allocator::_take(block* b, unsigned c) {
    const size_t size = b->_element_size;
    _bytes_in_use.store(_bytes_in_use.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    b->_used += size;
    element* e = b->_free;
    b->_free = e->_next;
    if (b->_used == b->_capacity)
        _to_full(b, c);
    return e;
}

element* allocator::allocate_element_slow(size_t request) {
    if (_pending_bytes.load(std::memory_order_relaxed) >= detail::hand_over_bytes)
        _take_pending();
    const unsigned c = detail::class_of[request >> 3];
    // Looking at the first block is enough: full blocks are moved out of this list, so no room
    // here means the list is empty.
    block* b = _available[c]._next;
    if (b->_used != b->_capacity)
        return _take(b, c);
    return _allocate_slow(c);
}

void allocator::free_element_slow(element* e) {
    block* b = e->_block;
    // Read without a lock: a block changes owner only while it is empty, and this element still
    // counts in _used.
    allocator* owner = b->_owner;
    if (owner != this) {
        _remote_free(e, b, owner);
        return;
    }
    const size_t size = b->_element_size;
    e->_next = b->_free;
    b->_free = e;
    b->_used -= size;
    _bytes_in_use.store(_bytes_in_use.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
    // Nothing needs moving when the block has live elements, already heads its class and no empty
    // block waits. A block that was full still sits in _full, fails this test and is relinked
    // below.
    if (b->_used != 0 && _available[b->_class]._next == b && _empty._next == &_empty)
        return;
    _after_local_free(b, false);
}

// Tries the cheapest source first: own empty blocks, room opened by pending frees, an empty block
// of the parent, then malloc. The second round is there because taking in pending frees can empty
// blocks of other classes.
element* allocator::_allocate_slow(unsigned c) {
    const size_t size = detail::class_size[c];
    for (int round = 0; round < 2; ++round) {
        if (!is_empty_list(&_empty)) {
            block* e = _empty._next;
            // Subtracted before formatting and added back after it, because a recut block may hold
            // a different number of usable bytes.
            _lower_capacity(e->_capacity);
            _unlink(e);
            if (e->_element_size != size)
                _format(e, c);
            _link_front(&_available[c], e);
            _raise_capacity(e->_capacity);
            return _take(e, c);
        }
        // Memory freed by other threads may already be waiting.
        if (round == 0 && _pending_bytes.load(std::memory_order_relaxed) != 0) {
            _take_pending();
            block* b = _available[c]._next;
            if (b->_used != b->_capacity)
                return _take(b, c);
            continue;
        }
        break;
    }
    block* b = nullptr;
    if (allocator* g = _parent) {
        // The lock covers only the unlinking. The block has no live elements, so cutting it and
        // changing its owner can wait until the lock is released.
        g->_lock.acquire();
        if (!is_empty_list(&g->_empty)) {
            b = g->_empty._next;
            g->_lower_capacity(b->_capacity);
            _unlink(b);
        }
        g->_lock.release();
    }
    if (b) {
        // An empty block of the right class keeps its free list as it is.
        if (b->_element_size != size)
            _format(b, c);
    } else {
        void* memory = std::malloc(detail::block_bytes);
        if (!memory)
            throw std::bad_alloc();
        b = static_cast<block*>(memory);
        _format(b, c);
    }
    b->_owner = this;
    _link_front(&_available[c], b);
    _raise_capacity(b->_capacity);
    return _take(b, c);
}

// locked: the caller holds this allocator's lock on behalf of its idle
// thread; then no other allocator's lock may be taken (only the parent's,
// which comes after every allocator's own in the lock order), so the cache
// of this allocator is left alone.
void allocator::_local_free(element* e, block* b, bool locked) {
    const size_t size = b->_element_size;
    e->_next = b->_free;
    b->_free = e;
    b->_used -= size;
    _bytes_in_use.store(_bytes_in_use.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
    _after_local_free(b, locked);
}

// Moves b to the list its fill calls for. A block with live elements goes to the front, where the
// next allocation of its class finds it. An emptied block stays put if it is the only one
// available in its class.
void allocator::_after_local_free(block* b, bool locked) {
    block* const available = &_available[b->_class];
    if (b->_used != 0) {
        if (available->_next != b) {
            _unlink(b);
            _link_front(available, b);
        }
    } else if (!(available->_next == b && b->_next == available)) {
        _unlink(b);
        _link_front(&_empty, b);
    }
    // At most one block goes per free, and only while the bytes in use plus reserve_bytes are
    // below five sevenths of the capacity: for a capacity of 700000 the limit is 500000. Dividing
    // first avoids overflow.
    if (_parent && !is_empty_list(&_empty) &&
        _bytes_in_use.load(std::memory_order_relaxed) + detail::reserve_bytes < _capacity.load(std::memory_order_relaxed) / 7 * 5) {
        if (!locked)
            _hand_over_all();
        _give_empty_block_to_parent();
    }
}

void allocator::_give_empty_block_to_parent() {
    block* b = _empty._next;
    _unlink(b);
    _lower_capacity(b->_capacity);
    allocator* p = _parent;
    p->_lock.acquire();
    b->_owner = p;
    _link_front(&p->_empty, b);
    p->_raise_capacity(b->_capacity);
    p->_lock.release();
}

// Gathers foreign elements by owner, so one lock acquisition serves many frees. Entries fill from
// the front, so the first unowned entry proves that no later one matches. When other owners hold
// all entries, every chain is handed over first.
void allocator::_remote_free(element* e, block* b, allocator* owner) {
    cache_entry* entry = nullptr;
    for (cache_entry& c : _cache)
        if (c._owner == owner || c._owner == nullptr) {
            entry = &c;
            break;
        }
    if (!entry) {
        _hand_over_all();
        entry = &_cache[0];
    } else if (entry->_owner == owner && entry->_bytes >= detail::hand_over_bytes) {
        _hand_over(*entry);
    }
    entry->_owner = owner;
    e->_next = entry->_first;
    entry->_first = e;
    if (!entry->_last)
        entry->_last = e;
    entry->_bytes += b->_element_size;
}

// Links the chain into the owner's pending list. An owner whose thread is
// idle takes it in at once, under its lock; nothing in that path takes a
// second allocator's lock, so two threads handing chains to each other's
// idle owners cannot deadlock.
void allocator::_hand_over(cache_entry& entry) {
    allocator* o = entry._owner;
    if (!o)
        return;
    o->_lock.acquire();
    entry._last->_next = o->_pending;
    o->_pending = entry._first;
    o->_pending_bytes.store(o->_pending_bytes.load(std::memory_order_relaxed) + entry._bytes, std::memory_order_relaxed);
    if (!o->_activated) {
        element* chain = o->_pending;
        o->_pending = nullptr;
        o->_pending_bytes.store(0, std::memory_order_relaxed);
        o->_free_chain_locked(chain);
    }
    o->_lock.release();
    entry = cache_entry{};
}

void allocator::_hand_over_all() {
    for (cache_entry& c : _cache)
        _hand_over(c);
}

void allocator::_free_chain_locked(element* chain) {
    while (chain) {
        // Read first, because the free reuses _next as the link of the block's free list.
        element* next = chain->_next;
        _local_free(chain, chain->_block, true);
        chain = next;
    }
}

// Detaches the chain under the lock but frees it outside, because these frees may hand over cached
// chains and so take other allocators' locks.
void allocator::_take_pending() {
    _lock.acquire();
    element* chain = _pending;
    _pending = nullptr;
    _pending_bytes.store(0, std::memory_order_relaxed);
    _lock.release();
    while (chain) {
        element* next = chain->_next;
        _local_free(chain, chain->_block, false);
        chain = next;
    }
}

void allocator::activate() {
    scoped_lock<semaphore> hold(_lock);
    BASIC_ASSURE(!_activated);
    _activated = true;
}

// Cached chains go out before this allocator's lock is taken, since handing over takes the owners'
// locks and two threads could otherwise wait for each other.
void allocator::deactivate(bool keep_cache) {
    if (_pending_bytes.load(std::memory_order_relaxed) != 0)
        _take_pending();
    if (!keep_cache)
        _hand_over_all();
    scoped_lock<semaphore> hold(_lock);
    BASIC_ASSURE(_activated);
    _activated = false;
    // Chains handed in since the pending list was taken in: from now on
    // hand-overs free directly, so these are freed the same way.
    element* chain = _pending;
    _pending = nullptr;
    _pending_bytes.store(0, std::memory_order_relaxed);
    _free_chain_locked(chain);
}

void allocator::flush(bool keep_cache) {
    if (_pending_bytes.load(std::memory_order_relaxed) != 0)
        _take_pending();
    if (!keep_cache)
        _hand_over_all();
}

// Returns empty blocks to the heap; does nothing for an allocator with a parent. The budget is a
// share of the unused capacity: 1000000 with 200000 in use and a fraction of 0.3 gives 240000.
// With use_minimum the lowest capacity since the last such call is the base, so a short peak does
// not count.
void allocator::recycle(double fraction, bool use_minimum) {
    if (_parent)
        return;
    _lock.acquire();
    const size_t in_use = _bytes_in_use.load(std::memory_order_relaxed);
    const size_t reference = use_minimum ? _minimum_capacity.load(std::memory_order_relaxed) : _capacity.load(std::memory_order_relaxed);
    const size_t surplus = reference > in_use ? reference - in_use : 0;
    const double wanted = std::nearbyint(double(surplus) * fraction);
    // The negated test sends a NaN to 0 as well. Huge values are capped, because converting a
    // double beyond the range of size_t is undefined.
    size_t budget = !(wanted > 0) ? 0 : wanted >= 1.8e19 ? SIZE_MAX
                                                         : size_t(wanted);
    while (!is_empty_list(&_empty) && in_use + detail::reserve_bytes < _capacity.load(std::memory_order_relaxed) / 7 * 5 &&
           _empty._next->_capacity <= budget) {
        block* b = _empty._next;
        _lower_capacity(b->_capacity);
        budget -= b->_capacity;
        _unlink(b);
        // Released during the heap call so that threads wanting a block need not wait; the loop
        // then reads the list and the capacity afresh.
        _lock.release();
        std::free(b);
        _lock.acquire();
    }
    if (use_minimum)
        _minimum_capacity.store(_capacity.load(std::memory_order_relaxed), std::memory_order_relaxed);
    _lock.release();
}

} // namespace basic
