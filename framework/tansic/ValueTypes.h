// The kernel value types a node parameter can hold (bool to float4x4, basic
// type codes 0 to 14) and one visitor over them. Everything that must find
// the C++ type behind a basic type code, or the kernel type behind a node
// parameter, goes through here, so a new value type is added in one place.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "tansic/Info.h"

namespace QEL {
namespace Tansic {

// In basic type order: a type's position in the list is its code.
typedef std::tuple<bool, int, float, bool2, bool3, bool4, int2, int3, int4, float2, float3, float4, float2x2, float3x3,
                   float4x4>
    KernelValueTypes;

constexpr std::size_t kValueTypeCount = std::tuple_size_v<KernelValueTypes>;

template <class T>
struct ValueTag {
    typedef T type;
};

// The basic type code of a value type of the list.
template <class T, std::size_t I = 0>
constexpr Type::BasicType basicTypeOf() {
    if constexpr (I == kValueTypeCount) {
        static_assert(I != kValueTypeCount, "not a kernel value type");
        return Type::REGION;
    } else if constexpr (std::is_same_v<T, std::tuple_element_t<I, KernelValueTypes>>) {
        return Type::BasicType(I);
    } else {
        return basicTypeOf<T, I + 1>();
    }
}

// The layout of a value type: its scalar element (bool, int or float) and
// how many of them it holds.
template <class T>
struct ValueLayout {
    typedef T Element;
    static constexpr int components = 1;
    static constexpr bool matrix = false;
};
template <template <class> class V, class E>
struct ValueLayout<V<E>> { // the vectors
    typedef E Element;
    static constexpr int components = int(V<E>::size());
    static constexpr bool matrix = false;
};
template <unsigned N>
struct ValueLayout<FloatMatrix<N>> {
    typedef float Element;
    static constexpr int components = int(N * N);
    static constexpr bool matrix = true;
};

// Calls f(k, component) for every scalar of the value in kernel order:
// vectors by index, matrices column by column (the matrix stores rows).
template <class T, class Fn>
void forEachComponent(T& value, Fn&& f) {
    typedef std::remove_const_t<T> V;
    if constexpr (ValueLayout<V>::components == 1) {
        f(0, value);
    } else if constexpr (ValueLayout<V>::matrix) {
        constexpr unsigned n = V::size();
        for (unsigned c = 0; c < n; ++c)
            for (unsigned r = 0; r < n; ++r)
                f(int(c * n + r), value(r, c));
    } else {
        for (unsigned k = 0; k < V::size(); ++k)
            f(int(k), value[k]);
    }
}

namespace detail {

template <class Fn, std::size_t... I>
bool visitCode(int code, Fn& f, std::index_sequence<I...>) {
    return ((code == int(I) ? (static_cast<void>(f(ValueTag<std::tuple_element_t<I, KernelValueTypes>>())), true) : false) ||
            ...);
}

template <class Base, class Fn, std::size_t... I>
bool visitParameter(Base* p, Fn& f, std::index_sequence<I...>) {
    auto tryOne = [&](auto tag) {
        typedef typename decltype(tag)::type T;
        typedef std::conditional_t<std::is_const_v<Base>, const Dravel::Parameter<T>, Dravel::Parameter<T>> Typed;
        if (Typed* typed = dynamic_cast<Typed*>(p)) {
            f(tag, *typed);
            return true;
        }
        return false;
    };
    return (tryOne(ValueTag<std::tuple_element_t<I, KernelValueTypes>>()) || ...);
}

} // namespace detail

// Calls f(ValueTag<T>()) for the value type of the code; false (and no call)
// for the codes that have none (images, regions).
template <class Fn>
bool visitValueType(Type::BasicType code, Fn&& f) {
    return detail::visitCode(int(code), f, std::make_index_sequence<kValueTypeCount>());
}

// Calls f(ValueTag<T>(), parameter as Dravel::Parameter<T>&) for the value
// type the parameter holds (an interval parameter counts as its plain
// class); false (and no call) for a parameter of any other value type and
// for a null pointer.
template <class Base, class Fn>
bool visitParameterValue(Base* parameter, Fn&& f) {
    static_assert(std::is_base_of_v<Dravel::ParameterBase, std::remove_const_t<Base>>);
    return parameter && detail::visitParameter(parameter, f, std::make_index_sequence<kValueTypeCount>());
}

// The basic type code of the value type a parameter holds; false for others.
inline bool parameterValueType(const Dravel::ParameterBase* parameter, Type::BasicType& code) {
    return visitParameterValue(parameter, [&](auto tag, const auto&) {
        code = basicTypeOf<typename decltype(tag)::type>();
    });
}

} // namespace Tansic
} // namespace QEL
