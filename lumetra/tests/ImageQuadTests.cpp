// The image quad's geometry and texture coordinates (no OpenGL needed).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lumetra/geometry/ImageQuad.h"
#include "qel_core/Exceptions.h"

using namespace QEL;

namespace {

// Copies the vertex range into a vector so that one comparison checks the count, the values and
// the order of the corners.
std::vector<float2> vertices(const ImageQuad& q) {
    return std::vector<float2>(q.verticesBegin(), q.verticesEnd());
}

// Looks for the text anywhere in the message, so the exception may add more around it. Only
// InternalException is caught here; another type leaves the helper and fails the test through
// gtest.
template <typename F>
void expectInternal(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

} // namespace

TEST(ImageQuad, PlacesFourVerticesCounterClockwise) {
    ImageQuad q(float2(1, 1), float2(2, 3));
    EXPECT_EQ(q.numberOfVertices(), 4u);
    EXPECT_FALSE(q.hasTextureCoordinates());
    // Corner (1, 1) plus size (2, 3) puts the opposite corner at (3, 4); the order starts at the
    // lower left.
    EXPECT_EQ(vertices(q), (std::vector<float2>{{1, 1}, {3, 1}, {3, 4}, {1, 4}}));
    q.setLowerLeft(float2(5, 5));
    EXPECT_EQ(vertices(q), (std::vector<float2>{{5, 5}, {7, 5}, {7, 8}, {5, 8}}));
    q.setSize(float2(4, 4));
    // Resizing keeps the lower left corner fixed, just as moving the quad kept its size.
    EXPECT_EQ(vertices(q), (std::vector<float2>{{5, 5}, {9, 5}, {9, 9}, {5, 9}}));
    EXPECT_EQ(q.lowerLeft(), float2(5, 5));
    EXPECT_EQ(q.size(), float2(4, 4));
}

TEST(ImageQuad, RefusesNegativeSizes) {
    ImageQuad q(float2(0, 0), float2(1, 1));
    expectInternal([&] { q.set(float2(0, 0), float2(-1, 1)); }, "0.f <= rSize.x && 0.f <= rSize.y");
    expectInternal([&] { q.setSize(float2(1, -0.5f)); }, "rSize.x >= 0.f && rSize.y >= 0.f");
    // Every ordered comparison with NaN is false, so the >= check refuses it as well.
    expectInternal([&] { q.setSize(float2(std::numeric_limits<float>::quiet_NaN(), 1)); },
                   "rSize.x >= 0.f && rSize.y >= 0.f");
    expectInternal([] { ImageQuad bad(float2(0, 0), float2(0, -2)); }, "0.f <= rSize.x && 0.f <= rSize.y");
    // The refused calls left the old size in place.
    EXPECT_EQ(q.size(), float2(1, 1));
}

TEST(ImageQuad, TextureCoordinatesAreMadeOnceAndCopiedWithTheQuad) {
    ImageQuad q(float2(0, 0), float2(2, 2));
    expectInternal([&] { q.textureCoordinatesBegin(); }, "hasTextureCoordinates()");
    // The cast selects the const overload, which has the same precondition.
    expectInternal([&] { static_cast<const ImageQuad&>(q).textureCoordinatesEnd(); }, "hasTextureCoordinates()");
    q.createTextureCoordinates();
    EXPECT_EQ(std::vector<float2>(q.textureCoordinatesBegin(), q.textureCoordinatesEnd()),
              std::vector<float2>(4, float2(0, 0)));
    // A second call throws instead of resetting the coordinates.
    expectInternal([&] { q.createTextureCoordinates(); }, "!hasTextureCoordinates()");
    *q.textureCoordinatesBegin() = float2(0.5f, 0.25f);
    // Copied between two writes to the original: the copy must keep (0.5, 0.25) after the original
    // becomes (1, 1), which proves it has its own coordinates.
    ImageQuad copy(q);
    *q.textureCoordinatesBegin() = float2(1, 1);
    EXPECT_EQ(*copy.textureCoordinatesBegin(), float2(0.5f, 0.25f));
}
