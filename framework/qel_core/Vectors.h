#pragma once
// Small vector value types: float2..4, int2..4, size2..4 (unsigned), bool2..4.
// Components are stored in the order x, y, z, w without gaps; default
// construction sets every component to zero (false).
#include <cstddef>
#include <iosfwd>
#include <type_traits>

namespace QEL {

namespace detail {
template <typename T>
inline constexpr bool isArithmeticComponent = !std::is_same_v<T, bool>;
}

template <typename T>
struct Vector2 {
    typedef T value_type;
    T x, y;

    constexpr Vector2()
        : x(), y() {}
    explicit constexpr Vector2(T v)
        : x(v), y(v) {}
    constexpr Vector2(T x_, T y_)
        : x(x_), y(y_) {}
    template <typename U>
    explicit constexpr Vector2(const Vector2<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) {}

    static constexpr unsigned size() { return 2; }
    constexpr T& operator[](unsigned i) { return this->*members[i]; }
    constexpr const T& operator[](unsigned i) const { return this->*members[i]; }

private:
    static constexpr T Vector2::*members[2] = {&Vector2::x, &Vector2::y};
};

template <typename T>
struct Vector3 {
    typedef T value_type;
    T x, y, z;

    constexpr Vector3()
        : x(), y(), z() {}
    explicit constexpr Vector3(T v)
        : x(v), y(v), z(v) {}
    constexpr Vector3(T x_, T y_, T z_)
        : x(x_), y(y_), z(z_) {}
    template <typename U>
    explicit constexpr Vector3(const Vector3<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}

    static constexpr unsigned size() { return 3; }
    constexpr T& operator[](unsigned i) { return this->*members[i]; }
    constexpr const T& operator[](unsigned i) const { return this->*members[i]; }

private:
    static constexpr T Vector3::*members[3] = {&Vector3::x, &Vector3::y, &Vector3::z};
};

template <typename T>
struct Vector4 {
    typedef T value_type;
    T x, y, z, w;

    constexpr Vector4()
        : x(), y(), z(), w() {}
    explicit constexpr Vector4(T v)
        : x(v), y(v), z(v), w(v) {}
    constexpr Vector4(T x_, T y_, T z_, T w_)
        : x(x_), y(y_), z(z_), w(w_) {}
    template <typename U>
    explicit constexpr Vector4(const Vector4<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)), w(static_cast<T>(o.w)) {}

    static constexpr unsigned size() { return 4; }
    constexpr T& operator[](unsigned i) { return this->*members[i]; }
    constexpr const T& operator[](unsigned i) const { return this->*members[i]; }

private:
    static constexpr T Vector4::*members[4] = {&Vector4::x, &Vector4::y, &Vector4::z, &Vector4::w};
};

typedef Vector2<float> float2;
typedef Vector3<float> float3;
typedef Vector4<float> float4;
typedef Vector2<int> int2;
typedef Vector3<int> int3;
typedef Vector4<int> int4;
typedef Vector2<unsigned int> size2;
typedef Vector3<unsigned int> size3;
typedef Vector4<unsigned int> size4;
typedef Vector2<bool> bool2;
typedef Vector3<bool> bool3;
typedef Vector4<bool> bool4;

template <typename V>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<Vector2<T>> : std::true_type {};
template <typename T>
struct IsVector<Vector3<T>> : std::true_type {};
template <typename T>
struct IsVector<Vector4<T>> : std::true_type {};

// Component-wise helpers shared by the operators below.
template <typename V, typename F>
constexpr V mapComponents(const V& a, const V& b, F f) {
    V r;
    for (unsigned i = 0; i < V::size(); ++i) r[i] = f(a[i], b[i]);
    return r;
}

// Equality is exact, component by component (float: IEEE comparison, so a
// NaN component never compares equal).
template <typename V, std::enable_if_t<IsVector<V>::value, int> = 0>
constexpr bool operator==(const V& a, const V& b) {
    for (unsigned i = 0; i < V::size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}
template <typename V, std::enable_if_t<IsVector<V>::value, int> = 0>
constexpr bool operator!=(const V& a, const V& b) {
    return !(a == b);
}

#define QEL_VECTOR_OPERATOR(op)                                                                       \
    template <typename V, std::enable_if_t<IsVector<V>::value &&                                      \
                                               detail::isArithmeticComponent<typename V::value_type>, \
                                           int> = 0>                                                  \
    constexpr V operator op(const V& a, const V& b) {                                                 \
        return mapComponents(a, b, [](auto p, auto q) { return static_cast<decltype(p)>(p op q); });  \
    }                                                                                                 \
    template <typename V, std::enable_if_t<IsVector<V>::value &&                                      \
                                               detail::isArithmeticComponent<typename V::value_type>, \
                                           int> = 0>                                                  \
    constexpr V operator op(const V& a, typename V::value_type s) {                                   \
        return a op V(s);                                                                             \
    }                                                                                                 \
    template <typename V, std::enable_if_t<IsVector<V>::value &&                                      \
                                               detail::isArithmeticComponent<typename V::value_type>, \
                                           int> = 0>                                                  \
    constexpr V operator op(typename V::value_type s, const V& a) {                                   \
        return V(s) op a;                                                                             \
    }                                                                                                 \
    template <typename V, std::enable_if_t<IsVector<V>::value &&                                      \
                                               detail::isArithmeticComponent<typename V::value_type>, \
                                           int> = 0>                                                  \
    constexpr V& operator op##=(V& a, const V& b) {                                                   \
        return a = a op b;                                                                            \
    }                                                                                                 \
    template <typename V, std::enable_if_t<IsVector<V>::value &&                                      \
                                               detail::isArithmeticComponent<typename V::value_type>, \
                                           int> = 0>                                                  \
    constexpr V& operator op##=(V& a, typename V::value_type s) {                                     \
        return a = a op V(s);                                                                         \
    }

QEL_VECTOR_OPERATOR(+)
QEL_VECTOR_OPERATOR(-)
QEL_VECTOR_OPERATOR(*)
QEL_VECTOR_OPERATOR(/)
#undef QEL_VECTOR_OPERATOR

template <typename V, std::enable_if_t<IsVector<V>::value && detail::isArithmeticComponent<typename V::value_type>, int> = 0>
constexpr V operator-(const V& a) {
    V r;
    for (unsigned i = 0; i < V::size(); ++i) r[i] = static_cast<typename V::value_type>(-a[i]);
    return r;
}

// Written as "(x, y, ...)"; bools as 0/1.
std::ostream& operator<<(std::ostream& os, const float2& v);
std::ostream& operator<<(std::ostream& os, const float3& v);
std::ostream& operator<<(std::ostream& os, const float4& v);
std::ostream& operator<<(std::ostream& os, const int2& v);
std::ostream& operator<<(std::ostream& os, const int3& v);
std::ostream& operator<<(std::ostream& os, const int4& v);
std::ostream& operator<<(std::ostream& os, const size2& v);
std::ostream& operator<<(std::ostream& os, const size3& v);
std::ostream& operator<<(std::ostream& os, const size4& v);
std::ostream& operator<<(std::ostream& os, const bool2& v);
std::ostream& operator<<(std::ostream& os, const bool3& v);
std::ostream& operator<<(std::ostream& os, const bool4& v);

static_assert(sizeof(float4) == 4 * sizeof(float), "vectors are stored without gaps");
static_assert(sizeof(bool4) == 4, "bool vectors take one byte per component");

} // namespace QEL
