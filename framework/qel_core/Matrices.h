/*
 * Provides one matrix template for three sizes: N sets the length of the element array and,
 * through a small trait, the vector type used for rows, columns and the matrix-vector product.
 * Elements are reached by (row, column) or by pointer, while the products and the transpose build
 * new values and leave their operands unchanged. The arithmetic is constexpr, so matrices can be
 * computed at compile time.
 */
#pragma once
// Square single-precision matrices float2x2, float3x3, float4x4.
// Storage is row-major without gaps: element (row, column) is the float at
// index N * row + column. Default construction gives the zero matrix.
#include <cstddef>
#include <initializer_list>
#include <iosfwd>

#include "qel_core/Vectors.h"

namespace QEL {

// Left undefined on purpose of selection: an N other than 2, 3 or 4 has no vector type, so
// FloatMatrix<N> fails to compile.
template <unsigned N>
struct MatrixRowType;
template <>
struct MatrixRowType<2> { typedef float2 type; };
template <>
struct MatrixRowType<3> { typedef float3 type; };
template <>
struct MatrixRowType<4> { typedef float4 type; };

template <unsigned N>
struct FloatMatrix {
    typedef typename MatrixRowType<N>::type vector_type;
    float m[N * N];

    constexpr FloatMatrix()
        : m() {}
    // Elements given row by row; a shorter list leaves the rest zero.
    constexpr FloatMatrix(std::initializer_list<float> rowMajor)
        : m() {
        unsigned i = 0;
        for (float v : rowMajor) {
            // Surplus values are ignored; without this stop, a list longer than N * N would write
            // past the array.
            if (i == N * N) break;
            m[i++] = v;
        }
    }
    ~FloatMatrix() = default;

    static constexpr unsigned size() { return N; }
    static constexpr FloatMatrix identity() {
        FloatMatrix r;
        // The diagonal lies N + 1 floats apart: indices 0, 4 and 8 for N = 3.
        for (unsigned i = 0; i < N; ++i) r.m[N * i + i] = 1.0f;
        return r;
    }
    static constexpr FloatMatrix fromRows(const vector_type (&rows)[N]) {
        FloatMatrix r;
        for (unsigned i = 0; i < N; ++i)
            for (unsigned j = 0; j < N; ++j) r.m[N * i + j] = rows[i][j];
        return r;
    }

    // Both indices must be below N, and nothing checks them. In a float3x3, (1, 2) is m[5].
    constexpr float& operator()(unsigned row, unsigned column) { return m[N * row + column]; }
    constexpr const float& operator()(unsigned row, unsigned column) const { return m[N * row + column]; }
    constexpr float* data() { return m; }
    constexpr const float* data() const { return m; }

    constexpr vector_type row(unsigned r) const {
        vector_type v;
        for (unsigned j = 0; j < N; ++j) v[j] = m[N * r + j];
        return v;
    }
    constexpr vector_type column(unsigned c) const {
        vector_type v;
        for (unsigned i = 0; i < N; ++i) v[i] = m[N * i + c];
        return v;
    }
    // Swaps the index roles into a separate result, so no element is overwritten before it is
    // read: in a float3x3, index 2 goes to index 6.
    constexpr FloatMatrix transposed() const {
        FloatMatrix r;
        for (unsigned i = 0; i < N; ++i)
            for (unsigned j = 0; j < N; ++j) r.m[N * j + i] = m[N * i + j];
        return r;
    }
};

typedef FloatMatrix<2> float2x2;
typedef FloatMatrix<3> float3x3;
typedef FloatMatrix<4> float4x4;

// Exact float comparison without tolerance: +0 equals -0, and a matrix holding a NaN differs even
// from itself.
template <unsigned N>
constexpr bool operator==(const FloatMatrix<N>& a, const FloatMatrix<N>& b) {
    for (unsigned i = 0; i < N * N; ++i)
        if (!(a.m[i] == b.m[i])) return false;
    return true;
}
template <unsigned N>
constexpr bool operator!=(const FloatMatrix<N>& a, const FloatMatrix<N>& b) {
    return !(a == b);
}

// Row of a times column of b. With vectors as columns, a * b applies b first and then a, so the
// order of factors matters.
template <unsigned N>
constexpr FloatMatrix<N> operator*(const FloatMatrix<N>& a, const FloatMatrix<N>& b) {
    FloatMatrix<N> r;
    for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < N; ++j) {
            float s = 0.0f;
            for (unsigned k = 0; k < N; ++k) s += a(i, k) * b(k, j);
            r(i, j) = s;
        }
    return r;
}

// The vector as a column: (M v)_i = sum_k M(i, k) v_k.
template <unsigned N>
constexpr typename FloatMatrix<N>::vector_type operator*(const FloatMatrix<N>& a,
                                                         const typename FloatMatrix<N>::vector_type& v) {
    typename FloatMatrix<N>::vector_type r;
    for (unsigned i = 0; i < N; ++i) {
        float s = 0.0f;
        for (unsigned k = 0; k < N; ++k) s += a(i, k) * v[k];
        r[i] = s;
    }
    return r;
}

// Written row by row: "((a, b), (c, d))".
std::ostream& operator<<(std::ostream& os, const float2x2& m);
std::ostream& operator<<(std::ostream& os, const float3x3& m);
std::ostream& operator<<(std::ostream& os, const float4x4& m);

// Code that takes data() can rely on 16 consecutive floats.
static_assert(sizeof(float4x4) == 16 * sizeof(float), "matrices are stored without gaps");

} // namespace QEL
