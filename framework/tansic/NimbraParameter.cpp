#include "tansic/NimbraParameter.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dravel/parameters/Parameter.h"
#include "tansic/Builtins.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {

using Dravel::Parameter;
using Dravel::ParameterBase;
typedef boost::shared_ptr<ParameterBase> ParameterPtr;

// Scalar components of a value: float, int or bool as read from text or a constant.
struct Components {
    std::vector<float> f;
    std::vector<int> i;
    std::vector<bool> b;
    // whether each text token is a whole float (int) number in range
    std::vector<bool> fOk, iOk;
    std::size_t size() const { return f.size(); }
};

template <class T>
struct Traits;

template <>
struct Traits<bool> {
    static bool make(const Components& c, std::size_t o) { return c.b[o]; }
    static bool ok(const Components&, std::size_t) { return true; }
    static const int n = 1;
};
template <>
struct Traits<int> {
    static int make(const Components& c, std::size_t o) { return c.i[o]; }
    static bool ok(const Components& c, std::size_t o) { return c.iOk.empty() || c.iOk[o]; }
    static const int n = 1;
};
template <>
struct Traits<float> {
    static float make(const Components& c, std::size_t o) { return c.f[o]; }
    static bool ok(const Components& c, std::size_t o) { return c.fOk.empty() || c.fOk[o]; }
    static const int n = 1;
};
template <class E, template <class> class V, int N>
struct VectorTraits {
    static V<E> make(const Components& c, std::size_t o) {
        V<E> v;
        for (int k = 0; k < N; ++k)
            v[k] = Traits<E>::make(c, o + k);
        return v;
    }
    static bool ok(const Components& c, std::size_t o) {
        for (int k = 0; k < N; ++k)
            if (!Traits<E>::ok(c, o + k))
                return false;
        return true;
    }
    static const int n = N;
};
template <class E>
struct Traits<Vector2<E>> : VectorTraits<E, Vector2, 2> {};
template <class E>
struct Traits<Vector3<E>> : VectorTraits<E, Vector3, 3> {};
template <class E>
struct Traits<Vector4<E>> : VectorTraits<E, Vector4, 4> {};
template <unsigned N>
struct Traits<FloatMatrix<N>> {
    // kernel values are column by column; the matrix stores rows
    static FloatMatrix<N> make(const Components& c, std::size_t o) {
        FloatMatrix<N> m;
        for (unsigned col = 0; col < N; ++col)
            for (unsigned row = 0; row < N; ++row)
                m(row, col) = c.f[o + col * N + row];
        return m;
    }
    static bool ok(const Components& c, std::size_t o) {
        for (unsigned k = 0; k < N * N; ++k)
            if (!Traits<float>::ok(c, o + k))
                return false;
        return true;
    }
    static const int n = N * N;
};

template <class T>
bool isType(const ParameterPtr& p) {
    return boost::dynamic_pointer_cast<Parameter<T>>(p).get() != 0;
}

template <class T>
const T& valueOf(const ParameterPtr& p) {
    return boost::dynamic_pointer_cast<Parameter<T>>(p)->value();
}

// Creation for value type T (and arrays of T).
template <class T, bool Interval>
ParameterPtr create(const std::string& name, const Tansic::Type& type, const Components* def, const ParameterPtr& minP,
                    const ParameterPtr& maxP, const std::string& description) {
    T value{};
    if (def)
        value = Traits<T>::make(*def, 0);
    if (type.isArray()) {
        std::vector<T> list(static_cast<std::size_t>(type.arraySize()), value);
        return Parameter<std::vector<T>>::create(list, name, description);
    }
    if constexpr (Interval) {
        if (minP && maxP)
            return Dravel::IntervalParameter<T>::create(value, valueOf<T>(minP), valueOf<T>(maxP), name, description);
    }
    return Parameter<T>::create(value, name, description);
}

template <class T, bool Interval>
ParameterPtr createFromText(const std::string& name, const Tansic::Type& type, const Components& c) {
    if (c.size() == 0)
        return create<T, Interval>(name, type, 0, ParameterPtr(), ParameterPtr(), "");
    if (static_cast<int>(c.size()) != Traits<T>::n || !Traits<T>::ok(c, 0))
        return ParameterPtr();
    return create<T, Interval>(name, type, &c, ParameterPtr(), ParameterPtr(), "");
}

template <class T, bool Interval>
ParameterPtr createFromMetadata(const std::string& name, const Tansic::Type& type, const Tansic::ParserMetadataList& md) {
    ParameterPtr def, minP, maxP;
    std::string description;
    for (const Tansic::ParserMetadataEntry& e : md) {
        ParameterPtr p = e.parameter();
        if (!p)
            continue;
        const std::string key = p->name();
        if (key == "defaultValue" || key == "minValue" || key == "maxValue") {
            if (!isType<T>(p))
                return ParameterPtr();
            (key == "defaultValue" ? def : key == "minValue" ? minP
                                                             : maxP) = p;
        } else if (key == "description") {
            if (auto s = boost::dynamic_pointer_cast<Parameter<std::string>>(p))
                description = s->value();
        }
    }
    T value{};
    if (def)
        value = valueOf<T>(def);
    if (type.isArray()) {
        std::vector<T> list(static_cast<std::size_t>(type.arraySize()), value);
        return Parameter<std::vector<T>>::create(list, name, description);
    }
    if constexpr (Interval) {
        if (minP && maxP)
            return Dravel::IntervalParameter<T>::create(value, valueOf<T>(minP), valueOf<T>(maxP), name, description);
    }
    return Parameter<T>::create(value, name, description);
}

// Calls F<T, Interval> for the value type of `type`.
template <template <class, bool> class F, class... A>
ParameterPtr dispatch(const Tansic::Type& type, A&&... args) {
    switch (type.basicType()) {
    case Tansic::Type::BOOL:
        return F<bool, false>::run(type, args...);
    case Tansic::Type::INT:
        return F<int, true>::run(type, args...);
    case Tansic::Type::FLOAT:
        return F<float, true>::run(type, args...);
    case Tansic::Type::BOOL2:
        return F<bool2, false>::run(type, args...);
    case Tansic::Type::BOOL3:
        return F<bool3, false>::run(type, args...);
    case Tansic::Type::BOOL4:
        return F<bool4, false>::run(type, args...);
    case Tansic::Type::INT2:
        return F<int2, false>::run(type, args...);
    case Tansic::Type::INT3:
        return F<int3, false>::run(type, args...);
    case Tansic::Type::INT4:
        return F<int4, false>::run(type, args...);
    case Tansic::Type::FLOAT2:
        return F<float2, true>::run(type, args...);
    case Tansic::Type::FLOAT3:
        return F<float3, true>::run(type, args...);
    case Tansic::Type::FLOAT4:
        return F<float4, true>::run(type, args...);
    case Tansic::Type::FLOAT2X2:
        return F<float2x2, false>::run(type, args...);
    case Tansic::Type::FLOAT3X3:
        return F<float3x3, false>::run(type, args...);
    case Tansic::Type::FLOAT4X4:
        return F<float4x4, false>::run(type, args...);
    default:
        return ParameterPtr();
    }
}

template <class T, bool Interval>
struct FromText {
    static ParameterPtr run(const Tansic::Type& type, const std::string& name, const Components& c) {
        return createFromText<T, Interval>(name, type, c);
    }
};

template <class T, bool Interval>
struct FromMetadata {
    static ParameterPtr run(const Tansic::Type& type, const std::string& name, const Tansic::ParserMetadataList& md) {
        return createFromMetadata<T, Interval>(name, type, md);
    }
};

template <class T, bool Interval>
struct FromConstant {
    static ParameterPtr run(const Tansic::Type& type, const std::string& name, const Components& c) {
        (void)type;
        return Parameter<T>::create(Traits<T>::make(c, 0), name);
    }
};

// A whole token as a finite float; false for anything else (trailing text,
// out of range, not a number).
bool toFloat(const std::string& tok, float& out) {
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(tok.c_str(), &end);
    out = 0.0f;
    if (end != tok.c_str() + tok.size() || !std::isfinite(d) || std::fabs(d) > FLT_MAX ||
        (errno == ERANGE && std::fabs(d) > 1.0))
        return false;
    out = static_cast<float>(d);
    return true;
}

// A whole token as a decimal int in range.
bool toInt(const std::string& tok, int& out) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(tok.c_str(), &end, 10);
    out = 0;
    if (end != tok.c_str() + tok.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

Components split(const std::string& text) {
    Components c;
    std::string tok;
    auto flush = [&] {
        if (tok.empty())
            return;
        float f;
        int i;
        c.fOk.push_back(toFloat(tok, f));
        c.iOk.push_back(toInt(tok, i));
        c.f.push_back(f);
        c.i.push_back(i);
        c.b.push_back(tok == "true");
        tok.clear();
    };
    for (char ch : text) {
        if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '(' || ch == ')')
            flush();
        else
            tok += ch;
    }
    flush();
    return c;
}

} // namespace

void NimbraParameter::initialize() {
    Tansic::builtinTable();
}

boost::shared_ptr<Dravel::ParameterBase> NimbraParameter::constructParameter(const std::string& name,
                                                                             const Tansic::Type& type,
                                                                             const std::string& defaultText) {
    return dispatch<FromText>(type, name, split(defaultText));
}

boost::shared_ptr<Dravel::ParameterBase> NimbraParameter::constructIntervalParameter(
    const std::string& name, const Tansic::Type& type, const Tansic::ParserMetadataList& metadata) {
    return dispatch<FromMetadata>(type, name, metadata);
}

namespace Tansic {

ParserMetadataEntry makeMetadataEntry(const MetadataValue& m) {
    if (m.isString || !m.constant)
        return ParserMetadataEntry(Dravel::Parameter<std::string>::create(m.text, m.key));
    const TIntermConstantUnion& k = *m.constant;
    Components c;
    for (int i = 0; i < k.type().getObjectSize(); ++i) {
        const constUnion& v = k.value(i);
        c.f.push_back(v.getType() == EbtFloat ? v.getFConst() : static_cast<float>(v.getIConst()));
        c.i.push_back(v.getType() == EbtInt ? v.getIConst() : 0);
        c.b.push_back(v.getType() == EbtBool ? v.getBConst() : false);
    }
    TType t = k.type();
    t.clearArrayness();
    return ParserMetadataEntry(dispatch<FromConstant>(parameterType(t), m.key, c));
}

} // namespace Tansic
} // namespace QEL
