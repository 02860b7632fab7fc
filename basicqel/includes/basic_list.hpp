// A circular doubly linked list whose nodes come from the library's
// allocator; the list object is its own sentinel.
#pragma once

#include "basic_allocator_support.hpp"

#include <new>

namespace basic {

// Keeps copies of its values in separately allocated nodes, linked in a ring through a sentinel
// that holds no value. Insertion and removal therefore need no special case at either end. An
// iterator is a bare link pointer and stays usable until its own node is erased. The destructor
// and clear both go through the range erase.
template <class T>
class list {
    struct link {
        link* _next;
        link* _previous;
    };
    struct node : link {
        T _value;
        explicit node(const T& v)
            : link{nullptr, nullptr}, _value(v) {}
        BASIC_LIBRARY_NEW
    };

public:
    class iterator {
    public:
        iterator() = default;
        T& operator*() const { return static_cast<node*>(_p)->_value; }
        T* operator->() const { return &static_cast<node*>(_p)->_value; }
        iterator& operator++() {
            _p = _p->_next;
            return *this;
        }
        iterator& operator--() {
            _p = _p->_previous;
            return *this;
        }
        bool operator==(const iterator& o) const { return _p == o._p; }
        bool operator!=(const iterator& o) const { return _p != o._p; }

    private:
        friend class list;
        explicit iterator(link* p)
            : _p(p) {}
        link* _p = nullptr;
    };

    list() { _sentinel._next = _sentinel._previous = &_sentinel; }
    list(const list& o)
        : list() {
        // The delegated constructor has already finished, so if a copy throws, the destructor runs
        // and frees the nodes added so far.
        for (const link* p = o._sentinel._next; p != &o._sentinel; p = p->_next)
            push_back(static_cast<const node*>(p)->_value);
    }
    list& operator=(const list&) = delete;
    ~list() { erase(begin(), end()); }

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    iterator begin() { return iterator(_sentinel._next); }
    iterator end() { return iterator(&_sentinel); }
    // The list must not be empty: the sentinel would be cast to a node though it has no value.
    T& front() { return static_cast<node*>(_sentinel._next)->_value; }
    T& back() { return static_cast<node*>(_sentinel._previous)->_value; }

    void push_back(const T& v) {
        // Allocation and copying come before any link changes, so an exception leaves the list as
        // it was.
        node* n = new node(v);
        n->_next = &_sentinel;
        n->_previous = _sentinel._previous;
        _sentinel._previous->_next = n;
        _sentinel._previous = n;
        ++_count;
    }
    iterator erase(iterator first, iterator last) {
        link* p = first._p;
        if (p == last._p)
            return last;
        // The whole range is cut out of the ring first, then its nodes are deleted one by one;
        // last itself stays.
        p->_previous->_next = last._p;
        last._p->_previous = p->_previous;
        while (p != last._p) {
            // Read before the delete, as the link is freed with the node.
            link* next = p->_next;
            delete static_cast<node*>(p);
            --_count;
            p = next;
        }
        return last;
    }
    iterator erase(iterator it) {
        iterator next = it;
        ++next;
        return erase(it, next);
    }
    void clear() { erase(begin(), end()); }

private:
    link _sentinel;
    size_t _count = 0;
};

} // namespace basic
