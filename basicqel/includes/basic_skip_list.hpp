// An ordered skip list whose nodes come from the library's allocator. It
// does not lock; its owner does.
#pragma once

#include "basic_allocator_support.hpp"

#include <functional>
#include <new>
#include <utility>

namespace basic {

namespace detail {

// The multiplicative congruential generator x <- x * 16807 mod (2^31 - 1),
// exact with a 64-bit product.
inline uint32_t park_miller(uint32_t x) {
    // 2^31 leaves remainder 1, so the bits above the low 31 can be added back in. From x =
    // 282475249 the product is 4747561509943: high part 2210 plus low part 1622647863 gives
    // 1622650073.
    const uint64_t p = uint64_t(x) * 16807u;
    uint64_t s = (p & 0x7FFFFFFFu) + (p >> 31);
    // One subtraction is enough: for x below the modulus the high part is at most 16806. Zero maps
    // to zero, so a seed must not be 0.
    if (s > 0x7FFFFFFFu)
        s -= 0x7FFFFFFFu;
    return uint32_t(s);
}

} // namespace detail

// Compare is the owner's strict order; equal elements keep their insertion
// order unless an insertion passes an order of its own.
template <class T, class Compare = std::less<T>>
class skip_list {
    struct links {
        links* _back; // previous node on level 0; the end node for the first
        unsigned _levels; // 0 for the end node
    };
    // _links must stay the first member, because links* and node* are cast into each other.
    struct node {
        links _links;
        T _value;
        template <class... A>
        explicit node(unsigned levels, A&&... a)
            : _links{nullptr, levels}, _value(std::forward<A>(a)...) {}
    };
    // Two 4-byte fields keep the pointer array that follows at offset 8; a third would misalign it
    // where pointers take 8 bytes.
    struct header {
        unsigned _used;
        unsigned _allocated;
    };
    static constexpr unsigned max_levels = 32;

    // The forward pointers lie directly behind the node in the same allocation. The end node is a
    // bare links with none, so each walk compares with &_end before going on.
    static links** forward(links* l) {
        return reinterpret_cast<links**>(reinterpret_cast<char*>(l) + sizeof(node));
    }
    static links** forward(header* h) {
        return reinterpret_cast<links**>(reinterpret_cast<char*>(h) + sizeof(header));
    }
    static T& value(links* l) { return reinterpret_cast<node*>(l)->_value; }

public:
    class iterator {
    public:
        iterator() = default;
        T& operator*() const { return value(_p); }
        T* operator->() const { return &value(_p); }
        iterator& operator++() {
            _p = forward(_p)[0];
            return *this;
        }
        // Stepping back from end() gives the last element, and from the first element gives end().
        iterator& operator--() {
            _p = _p->_back;
            return *this;
        }
        bool operator==(const iterator& o) const { return _p == o._p; }
        bool operator!=(const iterator& o) const { return _p != o._p; }
        explicit operator bool() const { return _p != nullptr; }

    private:
        friend class skip_list;
        explicit iterator(links* p)
            : _p(p) {}
        links* _p = nullptr;
    };

    explicit skip_list(Compare compare = Compare())
        : _compare(compare) {
        _end._back = &_end;
        _end._levels = 0;
    }
    // Nodes and header store the address of _end, which a copy would not share.
    skip_list(const skip_list&) = delete;
    skip_list& operator=(const skip_list&) = delete;
    ~skip_list() {
        clear();
        allocator_support::deallocate(_header);
    }

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    iterator begin() { return iterator(_header ? forward(_header)[0] : &_end); }
    iterator end() { return iterator(&_end); }
    // Needs a non-empty list: the header is null before the first insertion, and after clear this
    // would read a value from the end node.
    T& front() { return value(forward(_header)[0]); }
    unsigned levels_in_use() const { return _header ? _header->_used : 0; }
    unsigned levels_allocated() const { return _header ? _header->_allocated : 0; }

    iterator insert(const T& e) { return insert(e, _compare); }

    // Inserts after every element that `before` does not put e in front of.
    template <class Before>
    iterator insert(const T& e, Before before) {
        if (!_header) {
            _header = new_header(2);
        } else if (_header->_allocated < max_levels && _count == (size_t(1) << _header->_allocated)) {
            // Levels double at 4, 16, 256 and 65536 elements, up to 32. This must precede taking
            // fw, since grow frees the old header.
            grow();
        }
        links** update[max_levels];
        links* update_node = nullptr; // the level-0 predecessor, null for the header
        links** fw = forward(_header);
        for (int l = int(_header->_used) - 1; l >= 0; --l) {
            // Passing equal elements puts e behind them: 5 into 3, 5, 7 stops at 7. A custom order
            // may differ from _compare only among equals, because erase and lower_bound rely on
            // _compare.
            while (fw[l] != &_end && !before(e, value(fw[l]))) {
                update_node = fw[l];
                fw = forward(fw[l]);
            }
            update[l] = fw;
        }
        const unsigned level = random_level();
        // Levels not yet in use hold &_end in the header, so the header is the predecessor there.
        for (unsigned l = _header->_used; l < level; ++l)
            update[l] = forward(_header);
        if (level > _header->_used)
            _header->_used = level;
        node* n = new_node(level, e);
        links* nl = &n->_links;
        for (unsigned l = 0; l < level; ++l) {
            forward(nl)[l] = update[l][l];
            update[l][l] = nl;
        }
        nl->_back = update_node ? update_node : &_end;
        // When the new node is last this sets _end._back, which keeps stepping back from end()
        // right.
        forward(nl)[0]->_back = nl;
        ++_count;
        return iterator(nl);
    }

    // The first element that is not ordered before key.
    template <class K, class Less>
    iterator lower_bound(const K& key, Less less) {
        if (!_header)
            return end();
        links** fw = forward(_header);
        for (int l = int(_header->_used) - 1; l >= 0; --l)
            while (fw[l] != &_end && less(value(fw[l]), key))
                fw = forward(fw[l]);
        // In 3, 5, 5, 8 the key 5 gives the first 5, 6 gives 8, and 9 gives end().
        return iterator(fw[0]);
    }
    iterator lower_bound(const T& key) { return lower_bound(key, _compare); }

    // Equal elements are told apart by identity: the walk passes equal
    // elements until it reaches the node itself.
    void erase(iterator it) {
        // The iterator must name an element of this list, not end().
        links* target = it._p;
        const T& v = value(target);
        links** update[max_levels];
        links** fw = forward(_header);
        for (int l = int(_header->_used) - 1; l >= 0; --l) {
            while (fw[l] != &_end && fw[l] != target && _compare(value(fw[l]), v))
                fw = forward(fw[l]);
            // Only levels that link the target may walk through equals. With equals A, B, C and
            // only C on level 1, erasing B stays in front of C there and steps over A on level 0.
            if (unsigned(l) < target->_levels)
                while (fw[l] != target)
                    fw = forward(fw[l]);
            update[l] = fw;
        }
        for (unsigned l = 0; l < target->_levels; ++l)
            update[l][l] = forward(target)[l];
        forward(target)[0]->_back = target->_back;
        delete_node(target);
        --_count;
        // Drops top levels left empty but keeps one, so later walks start no higher than needed.
        while (_header->_used > 1 && forward(_header)[_header->_used - 1] == &_end)
            --_header->_used;
    }

    void clear() {
        if (!_header)
            return;
        links* p = forward(_header)[0];
        while (p != &_end) {
            // Read before the node is freed.
            links* next = forward(p)[0];
            delete_node(p);
            p = next;
        }
        _count = 0;
        _header->_used = 1;
        for (unsigned l = 0; l < _header->_allocated; ++l)
            forward(_header)[l] = &_end;
        _end._back = &_end;
    }

private:
    header* new_header(unsigned allocated) {
        void* m = allocator_support::allocate(sizeof(header) + allocated * sizeof(links*));
        header* h = new (m) header{1, allocated};
        for (unsigned l = 0; l < allocated; ++l)
            forward(h)[l] = &_end;
        return h;
    }
    template <class... A>
    static node* new_node(unsigned levels, A&&... a) {
        void* m = allocator_support::allocate(sizeof(node) + levels * sizeof(links*));
        // Placement new does not give back the raw memory when T's constructor throws, so it is
        // freed here.
        try {
            return new (m) node(levels, std::forward<A>(a)...);
        } catch (...) {
            allocator_support::deallocate(m);
            throw;
        }
    }
    static void delete_node(links* l) {
        node* n = reinterpret_cast<node*>(l);
        n->~node();
        allocator_support::deallocate(n);
    }
    void grow() {
        // No node points at the header, as the first one's _back is &_end, so it can be replaced
        // while iterators stay valid.
        header* h = new_header(_header->_allocated * 2);
        h->_used = _header->_used;
        for (unsigned l = 0; l < _header->_allocated; ++l)
            forward(h)[l] = forward(_header)[l];
        allocator_support::deallocate(_header);
        _header = h;
    }
    // Never the highest allocated level.
    unsigned random_level() {
        if (_count < 2 || _header->_allocated < 2)
            return 1;
        unsigned n = 1;
        while (n < _header->_allocated) {
            _state = detail::park_miller(_state);
            // Goes on for about half of the draws. With 4 levels allocated and _state 1, the draws
            // 16807 and 282475249 pass and 1622650073 stops at n = 3, giving level 2.
            if (_state > 0x3FFFFFFFu)
                break;
            ++n;
        }
        return n > 1 ? n - 1 : 1;
    }

    size_t _count = 0;
    header* _header = nullptr;
    links _end;
    uint32_t _state = 1;
    Compare _compare;
};

} // namespace basic
