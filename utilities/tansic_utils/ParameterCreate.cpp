#include "utilities/tansic_utils/ParameterCreate.h"

#include <cstdlib>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"

namespace QEL::TansicUtils {

namespace {

using Dravel::Parameter;
typedef Tansic::Type::BasicType Code;

template <class T>
bool is(const ParameterPtr& p) {
    return dynamic_cast<const Parameter<T>*>(p.get()) != nullptr;
}

template <class T>
ParameterPtr make(const T& value, const std::string& name) {
    return Parameter<T>::create(value, name);
}

template <class V, class E>
V vectorOf(const std::vector<E>& values) {
    V v;
    for (unsigned i = 0; i < V::size(); ++i) v[i] = values[i];
    return v;
}

template <class M>
M matrixOf(const std::vector<float>& values) {
    M m;
    for (unsigned i = 0; i < M::size() * M::size(); ++i) m.m[i] = values[i];
    return m;
}

enum Family { INT_FAMILY,
              FLOAT_FAMILY,
              MATRIX_FAMILY,
              BOOL_FAMILY,
              NO_FAMILY };

Family familyOf(int code) {
    switch (code) {
    case Tansic::Type::INT:
    case Tansic::Type::INT2:
    case Tansic::Type::INT3:
    case Tansic::Type::INT4:
        return INT_FAMILY;
    case Tansic::Type::FLOAT:
    case Tansic::Type::FLOAT2:
    case Tansic::Type::FLOAT3:
    case Tansic::Type::FLOAT4:
        return FLOAT_FAMILY;
    case Tansic::Type::FLOAT2X2:
    case Tansic::Type::FLOAT3X3:
    case Tansic::Type::FLOAT4X4:
        return MATRIX_FAMILY;
    case Tansic::Type::BOOL:
    case Tansic::Type::BOOL2:
    case Tansic::Type::BOOL3:
    case Tansic::Type::BOOL4:
        return BOOL_FAMILY;
    default:
        return NO_FAMILY;
    }
}

bool isSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '(' || c == ')';
}

} // namespace

Tansic::Type::BasicType parameterBasicType(const ParameterPtr& p) {
    if (is<bool>(p)) return Tansic::Type::BOOL;
    if (is<bool2>(p)) return Tansic::Type::BOOL2;
    if (is<bool3>(p)) return Tansic::Type::BOOL3;
    if (is<bool4>(p)) return Tansic::Type::BOOL4;
    if (is<int>(p)) return Tansic::Type::INT;
    if (is<int2>(p)) return Tansic::Type::INT2;
    if (is<int3>(p)) return Tansic::Type::INT3;
    if (is<int4>(p)) return Tansic::Type::INT4;
    if (is<float>(p)) return Tansic::Type::FLOAT;
    if (is<float2>(p)) return Tansic::Type::FLOAT2;
    if (is<float3>(p)) return Tansic::Type::FLOAT3;
    if (is<float4>(p)) return Tansic::Type::FLOAT4;
    if (is<float2x2>(p)) return Tansic::Type::FLOAT2X2;
    if (is<float3x3>(p)) return Tansic::Type::FLOAT3X3;
    if (is<float4x4>(p)) return Tansic::Type::FLOAT4X4;
    if (is<BoundingRegion>(p)) return Tansic::Type::REGION;
    QEL_THROW_INTERNAL("false");
}

Tansic::Type parameterType(const ParameterPtr& parameter) {
    return Tansic::Type(parameterBasicType(parameter));
}

std::string removeLeadingBlankLines(const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        std::size_t i = start;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && text[i] == '\n') {
            start = i + 1;
            continue;
        }
        break;
    }
    return text.substr(start);
}

std::string trimTrailingSpace(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n')) --end;
    // A text of nothing but spaces and newlines is left as it is.
    if (end == 0) return text;
    return text.substr(0, end);
}

std::string collapseWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pending = false; // a run of white space not yet written
    for (char c : text) {
        if (c == '\n') {
            pending = false;
            out += c;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            pending = true;
        } else {
            if (pending) out += ' ';
            pending = false;
            out += c;
        }
    }
    return out;
}

Tokens splitValueTokens(const std::string& text) {
    Tokens tokens;
    std::string current;
    for (char c : text) {
        if (isSeparator(c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

std::vector<float> toFloats(const Tokens& tokens) {
    std::vector<float> values;
    for (const std::string& t : tokens) values.push_back(float(std::atof(t.c_str())));
    return values;
}

std::vector<int> toInts(const Tokens& tokens) {
    std::vector<int> values;
    for (const std::string& t : tokens) values.push_back(std::atoi(t.c_str()));
    return values;
}

std::vector<bool> toBools(const Tokens& tokens) {
    std::vector<bool> values;
    for (const std::string& t : tokens) values.push_back(t == "true");
    return values;
}

std::vector<float> textToFloats(const std::string& text) {
    return toFloats(splitValueTokens(text));
}
std::vector<int> textToInts(const std::string& text) {
    return toInts(splitValueTokens(text));
}
std::vector<bool> textToBools(const std::string& text) {
    return toBools(splitValueTokens(text));
}

ParameterPtr createIntParameter(const std::vector<int>& v, const std::string& name) {
    switch (v.size()) {
    case 1:
        return make(v[0], name);
    case 2:
        return make(vectorOf<int2>(v), name);
    case 3:
        return make(vectorOf<int3>(v), name);
    case 4:
        return make(vectorOf<int4>(v), name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createFloatVectorParameter(const std::vector<float>& v, const std::string& name) {
    switch (v.size()) {
    case 1:
        return make(v[0], name);
    case 2:
        return make(vectorOf<float2>(v), name);
    case 3:
        return make(vectorOf<float3>(v), name);
    case 4:
        return make(vectorOf<float4>(v), name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createMatrixParameter(const std::vector<float>& v, const std::string& name) {
    switch (v.size()) {
    case 4:
        return make(matrixOf<float2x2>(v), name);
    case 9:
        return make(matrixOf<float3x3>(v), name);
    case 16:
        return make(matrixOf<float4x4>(v), name);
    default:
        return ParameterPtr();
    }
}

ParameterPtr createBoolParameter(const std::vector<bool>& v, const std::string& name) {
    switch (v.size()) {
    case 1:
        return make(bool(v[0]), name);
    case 2:
        return make(bool2(v[0], v[1]), name);
    case 3:
        return make(bool3(v[0], v[1], v[2]), name);
    case 4:
        return make(bool4(v[0], v[1], v[2], v[3]), name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createFloatParameter(const std::vector<float>& values, const std::string& name,
                                  const Tansic::Type& type) {
    switch (familyOf(type.basicType())) {
    case FLOAT_FAMILY:
        return createFloatVectorParameter(values, name);
    case MATRIX_FAMILY:
        return createMatrixParameter(values, name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createParameter(const Tokens& tokens, const std::string& name, const Tansic::Type& type) {
    if (type.basicType() > Tansic::Type::FLOAT4X4) QEL_THROW_INTERNAL("false");
    switch (familyOf(type.basicType())) {
    case INT_FAMILY:
        return createIntParameter(toInts(tokens), name);
    case FLOAT_FAMILY:
        return createFloatVectorParameter(toFloats(tokens), name);
    case MATRIX_FAMILY:
        return createMatrixParameter(toFloats(tokens), name);
    case BOOL_FAMILY:
        return createBoolParameter(toBools(tokens), name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

ParameterPtr createDefaultParameter(const std::string& name, const Tansic::Type& type) {
    if (type.basicType() > Tansic::Type::FLOAT4X4) QEL_THROW_INTERNAL("false");
    const std::size_t n = std::size_t(type.nElements());
    switch (familyOf(type.basicType())) {
    case INT_FAMILY:
        return createIntParameter(std::vector<int>(n, 0), name);
    case FLOAT_FAMILY:
        return createFloatVectorParameter(std::vector<float>(n, 0.0f), name);
    case MATRIX_FAMILY:
        return createMatrixParameter(std::vector<float>(n, 0.0f), name);
    case BOOL_FAMILY:
        return createBoolParameter(std::vector<bool>(n, false), name);
    default:
        QEL_THROW_INTERNAL("false");
    }
}

bool isParameterOfBasicType(int code, const ParameterPtr& p) {
    switch (code) {
    case Tansic::Type::BOOL:
        return is<bool>(p);
    case Tansic::Type::INT:
        return is<int>(p);
    case Tansic::Type::FLOAT:
        return is<float>(p);
    case Tansic::Type::BOOL2:
        return is<bool2>(p);
    case Tansic::Type::BOOL3:
        return is<bool3>(p);
    case Tansic::Type::BOOL4:
        return is<bool4>(p);
    case Tansic::Type::INT2:
        return is<int2>(p);
    case Tansic::Type::INT3:
        return is<int3>(p);
    case Tansic::Type::INT4:
        return is<int4>(p);
    case Tansic::Type::FLOAT2:
        return is<float2>(p);
    case Tansic::Type::FLOAT3:
        return is<float3>(p);
    case Tansic::Type::FLOAT4:
        return is<float4>(p);
    case Tansic::Type::FLOAT2X2:
        return is<float2x2>(p);
    case Tansic::Type::FLOAT3X3:
        return is<float3x3>(p);
    case Tansic::Type::FLOAT4X4:
        return is<float4x4>(p);
    default:
        return false;
    }
}

} // namespace QEL::TansicUtils
