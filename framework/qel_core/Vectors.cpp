#include "qel_core/Vectors.h"

#include <ostream>

#include "qel_core/Matrices.h"

namespace QEL {

namespace {

template <typename V>
std::ostream& writeVector(std::ostream& os, const V& v) {
    os << '(';
    for (unsigned i = 0; i < V::size(); ++i) {
        if (i) os << ", ";
        if constexpr (std::is_same_v<typename V::value_type, bool>)
            os << (v[i] ? 1 : 0);
        else
            os << v[i];
    }
    return os << ')';
}

template <unsigned N>
std::ostream& writeMatrix(std::ostream& os, const FloatMatrix<N>& m) {
    os << '(';
    for (unsigned r = 0; r < N; ++r) {
        if (r) os << ", ";
        writeVector(os, m.row(r));
    }
    return os << ')';
}

} // namespace

std::ostream& operator<<(std::ostream& os, const float2& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const float3& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const float4& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const int2& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const int3& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const int4& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const size2& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const size3& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const size4& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const bool2& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const bool3& v) {
    return writeVector(os, v);
}
std::ostream& operator<<(std::ostream& os, const bool4& v) {
    return writeVector(os, v);
}

std::ostream& operator<<(std::ostream& os, const float2x2& m) {
    return writeMatrix(os, m);
}
std::ostream& operator<<(std::ostream& os, const float3x3& m) {
    return writeMatrix(os, m);
}
std::ostream& operator<<(std::ostream& os, const float4x4& m) {
    return writeMatrix(os, m);
}

} // namespace QEL
