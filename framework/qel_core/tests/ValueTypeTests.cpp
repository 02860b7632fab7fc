/*
 * Checks the vector and matrix types, the thread identifier and the stored address procedure. Part
 * of it concerns memory layout: components and elements must lie in order without gaps, which the
 * tests verify by reading through plain pointers. Comparisons are exact, which works since the
 * chosen values have exact float representations.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "qel_core/Matrices.h"
#include "qel_core/ThreadID.h"
#include "qel_core/Vectors.h"
#include "qel_core/YOLGetAddress.h"

using namespace QEL;

namespace {

TEST(Vectors, DefaultConstructionIsZero) {
    float3 f;
    EXPECT_EQ(f, float3(0, 0, 0));
    bool4 b;
    EXPECT_EQ(b, bool4(false, false, false, false));
    // Elements of a plain array must be zero too, though nothing initialises them explicitly.
    int4 arr[3];
    for (const auto& v : arr) EXPECT_EQ(v, int4(0));
    size2 s;
    EXPECT_EQ(s, size2(0u, 0u));
    EXPECT_EQ(float4(2.5f), float4(2.5f, 2.5f, 2.5f, 2.5f));
    EXPECT_EQ(float2::size(), 2u);
    EXPECT_EQ(float3::size(), 3u);
    EXPECT_EQ(float4::size(), 4u);
}

TEST(Vectors, ComponentsInOrderWithoutGaps) {
    float4 v(1, 2, 3, 4);
    const float* p = &v.x;
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i], float(i + 1));
        EXPECT_EQ(p[i], float(i + 1));
    }
    v[2] = 9;
    EXPECT_EQ(v.z, 9.0f);
    bool3 b(true, false, true);
    // The third byte is the third component only if each bool takes one byte and nothing pads
    // them.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&b)[2], 1);
}

TEST(Vectors, ArithmeticIsComponentWise) {
    EXPECT_EQ(float2(1, 2) + float2(3, 5), float2(4, 7));
    EXPECT_EQ(int3(5, 6, 7) - int3(1, 1, 1), int3(4, 5, 6));
    EXPECT_EQ(float2(1, 2) * 2.0f, float2(2, 4));
    EXPECT_EQ(2.0f * float2(1, 2), float2(2, 4));
    EXPECT_EQ(float4(2, 4, 6, 8) / float4(2), float4(1, 2, 3, 4));
    EXPECT_EQ(-int2(1, -2), int2(-1, 2));
    float2 a(1, 1);
    a += float2(1, 2);
    a *= 3.0f;
    EXPECT_EQ(a, float2(6, 9));
    EXPECT_NE(float2(1, 2), float2(1, 3));
    EXPECT_EQ(float2(int2(3, -4)), float2(3.0f, -4.0f));
}

TEST(Vectors, Streams) {
    std::ostringstream os;
    os << float2(1.5f, 2) << ' ' << int3(1, 2, 3) << ' ' << bool2(true, false) << ' ' << size2(4u, 5u);
    EXPECT_EQ(os.str(), "(1.5, 2) (1, 2, 3) (1, 0) (4, 5)");
}

TEST(Matrices, RowMajorElementAccess) {
    float3x3 m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(m(1, 2), 6.0f); // row 1, column 2 = index 3 * 1 + 2
    EXPECT_EQ(m.data()[3 * 1 + 2], 6.0f);
    m(2, 0) = 70;
    EXPECT_EQ(m.data()[6], 70.0f);
    EXPECT_EQ(m.row(0), float3(1, 2, 3));
    EXPECT_EQ(m.column(0), float3(1, 4, 70));
    EXPECT_EQ(float4x4(), float4x4{});
    EXPECT_EQ(float4x4()(3, 3), 0.0f);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(float2x2::identity(), (float2x2{1, 0, 0, 1}));
    EXPECT_EQ(float2x2::fromRows({float2(1, 2), float2(3, 4)}), (float2x2{1, 2, 3, 4}));
    EXPECT_EQ(sizeof(float2x2), 2 * sizeof(float2));
}

TEST(Matrices, ProductsAndTranspose) {
    float2x2 a{1, 2, 3, 4};
    float2x2 b{0, 1, 1, 0};
    // b swaps the columns of a, so the row (1, 2) turns into (2, 1).
    EXPECT_EQ(a * b, (float2x2{2, 1, 4, 3}));
    EXPECT_EQ(a * float2(1, 1), float2(3, 7));
    EXPECT_EQ(a.transposed(), (float2x2{1, 3, 2, 4}));
    EXPECT_EQ(float4x4::identity() * float4(1, 2, 3, 4), float4(1, 2, 3, 4));
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "((1, 2), (3, 4))");
}

TEST(ThreadID, IdentifiesTheConstructingThread) {
    ThreadID here;
    EXPECT_EQ(here, ThreadID::current());
    ThreadID there(0);
    std::thread t([&] { there = ThreadID(); });
    // Joining first makes the thread's write to there complete and visible before the comparison.
    t.join();
    EXPECT_NE(here, there);
}

// Serves only as a distinct address to store; no test here calls it.
void* fakeGetAddress(const char*, const char*, const char*) {
    return nullptr;
}

TEST(YOLGetAddress, StoresTheProcedure) {
    SetYOLGetAddressProc(&fakeGetAddress);
    EXPECT_EQ(GetYOLGetAddressProc(), &fakeGetAddress);
    // The stored procedure outlives the test, so null replaces the fake, which also shows that
    // null can be stored.
    SetYOLGetAddressProc(nullptr);
    EXPECT_EQ(GetYOLGetAddressProc(), nullptr);
}

} // namespace
