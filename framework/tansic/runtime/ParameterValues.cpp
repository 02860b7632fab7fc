#include "tansic/runtime/ParameterValues.h"

#include <cstring>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"

namespace QEL {
namespace Tansic {

namespace {

template <class T>
struct Tag {
    typedef T type;
};

std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float floatOf(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void put(float v, std::uint32_t* o) {
    *o = bitsOf(v);
}
void put(int v, std::uint32_t* o) {
    *o = static_cast<std::uint32_t>(v);
}
void put(bool v, std::uint32_t* o) {
    *o = v ? 0xffffffffu : 0u;
}
void get(float& v, const std::uint32_t* o) {
    v = floatOf(*o);
}
void get(int& v, const std::uint32_t* o) {
    v = static_cast<int>(*o);
}
void get(bool& v, const std::uint32_t* o) {
    v = *o != 0;
}

template <class T>
struct Scalars {
    static constexpr int n = 1;
    static void write(const T& v, std::uint32_t* o) { put(v, o); }
    static void read(T& v, const std::uint32_t* o) { get(v, o); }
};
template <template <class> class V, class E>
struct VecScalars {
    static void write(const V<E>& v, std::uint32_t* o) {
        for (unsigned k = 0; k < V<E>::size(); ++k)
            put(v[k], o + k);
    }
    static void read(V<E>& v, const std::uint32_t* o) {
        for (unsigned k = 0; k < V<E>::size(); ++k)
            get(v[k], o + k);
    }
};
template <class E>
struct Scalars<Vector2<E>> : VecScalars<Vector2, E> {
    static constexpr int n = 2;
};
template <class E>
struct Scalars<Vector3<E>> : VecScalars<Vector3, E> {
    static constexpr int n = 3;
};
template <class E>
struct Scalars<Vector4<E>> : VecScalars<Vector4, E> {
    static constexpr int n = 4;
};
template <unsigned N>
struct Scalars<FloatMatrix<N>> {
    static constexpr int n = N * N;
    static void write(const FloatMatrix<N>& m, std::uint32_t* o) {
        for (unsigned c = 0; c < N; ++c)
            for (unsigned r = 0; r < N; ++r)
                put(m(r, c), o + c * N + r);
    }
    static void read(FloatMatrix<N>& m, const std::uint32_t* o) {
        for (unsigned c = 0; c < N; ++c)
            for (unsigned r = 0; r < N; ++r)
                get(m(r, c), o + c * N + r);
    }
};

template <class Fn>
bool withType(Type::BasicType t, Fn&& f) {
    switch (t) {
    case Type::BOOL:
        f(Tag<bool>());
        return true;
    case Type::INT:
        f(Tag<int>());
        return true;
    case Type::FLOAT:
        f(Tag<float>());
        return true;
    case Type::BOOL2:
        f(Tag<bool2>());
        return true;
    case Type::BOOL3:
        f(Tag<bool3>());
        return true;
    case Type::BOOL4:
        f(Tag<bool4>());
        return true;
    case Type::INT2:
        f(Tag<int2>());
        return true;
    case Type::INT3:
        f(Tag<int3>());
        return true;
    case Type::INT4:
        f(Tag<int4>());
        return true;
    case Type::FLOAT2:
        f(Tag<float2>());
        return true;
    case Type::FLOAT3:
        f(Tag<float3>());
        return true;
    case Type::FLOAT4:
        f(Tag<float4>());
        return true;
    case Type::FLOAT2X2:
        f(Tag<float2x2>());
        return true;
    case Type::FLOAT3X3:
        f(Tag<float3x3>());
        return true;
    case Type::FLOAT4X4:
        f(Tag<float4x4>());
        return true;
    default:
        return false;
    }
}

} // namespace

bool parameterScalars(const Dravel::ParameterBase& p, const Type& type, std::uint32_t* out, int count) {
    std::memset(out, 0, sizeof(std::uint32_t) * count);
    bool ok = false;
    withType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            if (auto* a = dynamic_cast<const Dravel::Parameter<std::vector<T>>*>(&p)) {
                const std::vector<T>& v = a->value();
                for (std::size_t i = 0; i < v.size() && int(i + 1) * n <= count; ++i) {
                    const T e = v[i];
                    Scalars<T>::write(e, out + i * n);
                }
                ok = true;
            }
        } else if (auto* s = dynamic_cast<const Dravel::Parameter<T>*>(&p)) {
            if (n <= count)
                Scalars<T>::write(s->value(), out);
            ok = true;
        }
    });
    return ok;
}

void defaultScalars(const ParameterInfo& info, std::uint32_t* out, int count) {
    std::memset(out, 0, sizeof(std::uint32_t) * count);
    boost::shared_ptr<Dravel::ParameterBase> value;
    for (const ParserMetadataEntry& e : info.metadata())
        if (e.parameter() && e.parameter()->name() == "defaultValue")
            value = e.parameter();
    const Type element(info.type().basicType());
    const int n = element.nElements();
    if (!value || n <= 0 || n > count)
        return;
    if (!parameterScalars(*value, element, out, n))
        return;
    for (int k = n; k < count; ++k)
        out[k] = out[k % n];
}

boost::shared_ptr<Dravel::ParameterBase> makeParameter(const std::string& name, const Type& type,
                                                       const std::uint32_t* scalars) {
    boost::shared_ptr<Dravel::ParameterBase> result;
    withType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            std::vector<T> v(type.arraySize());
            for (int i = 0; i < type.arraySize(); ++i) {
                T e{};
                Scalars<T>::read(e, scalars + i * n);
                v[i] = e;
            }
            result = Dravel::Parameter<std::vector<T>>::create(v, name);
        } else {
            T v{};
            Scalars<T>::read(v, scalars);
            result = Dravel::Parameter<T>::create(v, name);
        }
    });
    return result;
}

bool assignParameter(Dravel::ParameterBase& p, const Type& type, const std::uint32_t* scalars) {
    bool ok = false;
    withType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            if (auto* a = dynamic_cast<Dravel::Parameter<std::vector<T>>*>(&p)) {
                std::vector<T> v(type.arraySize());
                for (int i = 0; i < type.arraySize(); ++i) {
                    T e{};
                    Scalars<T>::read(e, scalars + i * n);
                    v[i] = e;
                }
                a->setValue(v);
                ok = true;
            }
        } else if (auto* s = dynamic_cast<Dravel::Parameter<T>*>(&p)) {
            T v{};
            Scalars<T>::read(v, scalars);
            s->setValue(v);
            ok = true;
        }
    });
    return ok;
}

} // namespace Tansic
} // namespace QEL
