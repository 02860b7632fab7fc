/*
 * Converts typed parameter values to and from the flat 32-bit words a register program works on.
 * visitValueType turns the run-time basic type into a C++ type, and a dynamic_cast to the
 * parameter class of that type decides whether the value matches; nothing is converted between
 * types. Scalars does the word-by-word copying in both directions, so reading and writing use the
 * same component order.
 */
#include "tansic/runtime/ParameterValues.h"

#include <cstring>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "tansic/ValueTypes.h"

namespace QEL {
namespace Tansic {

namespace {

// Copies the bits without converting the number: 1.0f becomes 0x3f800000. memcpy avoids reading a
// float through a pointer of another type.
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
// Any non-zero word counts as true, not only the all-ones that put writes.
void get(bool& v, const std::uint32_t* o) {
    v = *o != 0;
}

// The scalars of one value, in kernel order.
template <class T>
struct Scalars {
    static constexpr int n = ValueLayout<T>::components;
    static void write(const T& v, std::uint32_t* o) {
        forEachComponent(v, [&](int k, const auto& c) { put(c, o + k); });
    }
    static void read(T& v, const std::uint32_t* o) {
        forEachComponent(v, [&](int k, auto& c) { get(c, o + k); });
    }
};

} // namespace

bool parameterScalars(const Dravel::ParameterBase& p, const Type& type, std::uint32_t* out, int count) {
    std::memset(out, 0, sizeof(std::uint32_t) * count);
    bool ok = false;
    visitValueType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            if (auto* a = dynamic_cast<const Dravel::Parameter<std::vector<T>>*>(&p)) {
                const std::vector<T>& v = a->value();
                // Stops at the shorter of value and room: a two-element float3 value with count 12
                // fills words 0 to 5 and leaves 6 to 11 zero, and elements beyond the room are
                // dropped.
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
    // Drops the array part: the annotation holds one element's value, which is repeated below.
    const Type element(info.type().basicType());
    const int n = element.nElements();
    if (!value || n <= 0 || n > count)
        return;
    if (!parameterScalars(*value, element, out, n))
        return;
    // Only the first n words are read: with n = 3 and count = 6, words 3 to 5 repeat 0 to 2.
    for (int k = n; k < count; ++k)
        out[k] = out[k % n];
}

boost::shared_ptr<Dravel::ParameterBase> makeParameter(const std::string& name, const Type& type,
                                                       const std::uint32_t* scalars) {
    boost::shared_ptr<Dravel::ParameterBase> result;
    visitValueType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            std::vector<T> v(type.arraySize());
            for (int i = 0; i < type.arraySize(); ++i) {
                // Read into a local first, since an element of vector<bool> is a proxy and cannot
                // bind to the T& that read takes.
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
    visitValueType(type.basicType(), [&](auto tag) {
        typedef typename decltype(tag)::type T;
        const int n = Scalars<T>::n;
        if (type.isArray()) {
            if (auto* a = dynamic_cast<Dravel::Parameter<std::vector<T>>*>(&p)) {
                // Sized by the kernel's type, so the old value's length does not survive: a
                // parameter holding five elements gets two from a float[2] output.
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
