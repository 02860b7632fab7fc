// A type-erased value held on the library's heap; the tokens of petri nets.
#pragma once

#include "basic_allocator_support.hpp"

#include <type_traits>
#include <typeinfo>
#include <utility>

namespace basic {

// Holds one copyable value of any type behind a virtual base, so containers and functions can pass
// it without knowing its type. Construction wraps the decayed value in a typed holder, copying
// clones that holder, and moving passes the pointer on. Each object owns its holder alone, and a
// null pointer means empty. Readers get the value back by naming its type.
class any {
public:
    struct holder {
        virtual ~holder() = default;
        virtual const std::type_info& type() const = 0;
        virtual holder* clone() const = 0;
        BASIC_LIBRARY_NEW
    };

    any() = default;
    // The constraint keeps a non-const any from matching here, which would wrap it in a second any
    // instead of copying it.
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, any>>>
    any(V&& v)
        : _holder(new holder_of<std::decay_t<V>>(std::forward<V>(v))) {}
    any(const any& o)
        : _holder(o._holder ? o._holder->clone() : nullptr) {}
    any(any&& o) noexcept
        : _holder(o._holder) { o._holder = nullptr; }
    any& operator=(const any& o) {
        // The clone is made before the old holder is touched, so an exception leaves the target
        // unchanged.
        any(o).swap(*this);
        return *this;
    }
    any& operator=(any&& o) noexcept {
        any(std::move(o)).swap(*this);
        return *this;
    }
    ~any() { delete _holder; }

    bool empty() const { return _holder == nullptr; }
    const std::type_info& type() const { return _holder ? _holder->type() : typeid(void); }
    void swap(any& o) noexcept { std::swap(_holder, o._holder); }

    // The holder itself, for the places that move and clone tokens.
    holder*& _content() { return _holder; }
    const holder* _content() const { return _holder; }

    template <class V>
    V* get() {
        // The type must match exactly: after any(5), get<int>() finds the value but get<long>()
        // returns null.
        return _holder && _holder->type() == typeid(V) ? &static_cast<holder_of<V>*>(_holder)->_value : nullptr;
    }
    template <class V>
    const V* get() const {
        return _holder && _holder->type() == typeid(V) ? &static_cast<const holder_of<V>*>(_holder)->_value : nullptr;
    }

private:
    template <class V>
    struct holder_of : holder {
        template <class A>
        explicit holder_of(A&& a)
            : _value(std::forward<A>(a)) {}
        const std::type_info& type() const override { return typeid(V); }
        holder* clone() const override { return new holder_of(_value); }
        V _value;
    };

    holder* _holder = nullptr;
};

template <class V>
V* any_cast(any* a) {
    return a ? a->template get<V>() : nullptr;
}
template <class V>
const V* any_cast(const any* a) {
    return a ? a->template get<V>() : nullptr;
}

} // namespace basic
