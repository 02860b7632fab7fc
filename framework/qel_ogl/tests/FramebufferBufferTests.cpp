/*
 * Checks framebuffers and pixel buffers by their effect on real GL state: a texture is rendered to
 * or uploaded to, read back and compared byte by byte. The binding queries around these steps show
 * which calls leave something bound and which restore what was there. Further tests cover range
 * checks on uploads, the byte arithmetic of PixelUnpackParameters, and, at compile time, which
 * wrappers can be copied.
 */
#include "GLTestSupport.h"

#include "qel_ogl/Buffer.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/Texture.h"

#include <cstring>
#include <type_traits>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// The value starts at 0, so a failed query reads as 0 and not as garbage.
GLint getInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Returns level 0 as tightly packed RGBA bytes. It binds the texture to read it and leaves the 2D
// binding at 0, so callers must not count on an earlier binding.
std::vector<unsigned char> readRGBA(const Texture2D& texture) {
    std::vector<unsigned char> out(texture.width() * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

} // namespace

using Framebuffers = HeadlessGL;
using Buffers = HeadlessGL;

TEST_F(Framebuffers, RendersIntoAnAttachedTexture) {
    ASSERT_TRUE(Framebuffer::isSupported());
    Texture2D texture(Texture::IF_RGBA8, 3, 2);
    Framebuffer framebuffer;
    // A framebuffer with no attachment is never complete. isComplete() reports that, while
    // checkStatus() throws with the reason.
    EXPECT_FALSE(framebuffer.isComplete());
    expectThrowWith<ResourceEx>([&] { framebuffer.checkStatus(); }, "missing attachment");

    framebuffer.attach(texture, 0, 0);
    // attach() leaves the framebuffer bound, and the viewport and clear below rely on that to
    // reach the texture.
    EXPECT_EQ(static_cast<GLuint>(getInteger(GL_FRAMEBUFFER_BINDING)), framebuffer.objectID());
    framebuffer.checkStatus();
    glViewport(0, 0, 3, 2);
    // Green of 0.5 is 127.5 in eight bits and may round either way, hence the tolerance of 1
    // around 128 below.
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Removing the only attachment makes the framebuffer incomplete again, while the texture keeps
    // what was drawn.
    framebuffer.detach(0);
    EXPECT_FALSE(framebuffer.isComplete());
    framebuffer.unbind();
    EXPECT_EQ(getInteger(GL_FRAMEBUFFER_BINDING), 0);

    const auto texels = readRGBA(texture);
    for (size_t i = 0; i < texels.size(); i += 4) {
        EXPECT_EQ(texels[i], 255);
        EXPECT_NEAR(texels[i + 1], 128, 1);
        EXPECT_EQ(texels[i + 2], 0);
        EXPECT_EQ(texels[i + 3], 255);
    }
    expectThrowWith<ParameterEx>([&] { framebuffer.attach(texture, 1000); }, "attachment 1000 does not exist");
}

// Goes through the 8-bit, half-float and float formats; the streamed format number tells which one
// failed.
TEST_F(Framebuffers, FloatTargetsAreComplete) {
    for (auto format : {Texture::IF_RGBA8, Texture::IF_RGBA16F, Texture::IF_RGBA32F}) {
        Texture2D texture(format, 4, 4);
        Framebuffer framebuffer;
        framebuffer.attach(texture);
        EXPECT_TRUE(framebuffer.isComplete()) << format;
        framebuffer.unbind();
    }
}

// Framebuffer objects are never shared between contexts: the same name can
// mean another object in another context.
TEST_F(Framebuffers, DestroyedUnderAnotherContextTheyLeaveThatContextsObjectAlone) {
    auto mine = std::make_unique<Framebuffer>();
    const GLuint myName = mine->objectID();

    ContextOffscreen other;
    other.makeCurrent();
    Framebuffer theirs;
    // A generated framebuffer name becomes an object only once bound; without this the
    // glIsFramebuffer checks would fail.
    theirs.bind();
    theirs.unbind();
    ASSERT_TRUE(glIsFramebuffer(theirs.objectID()));
    // The test proves something only if the names collide: deleting by name alone would then hit
    // the wrong object.
    EXPECT_EQ(theirs.objectID(), myName) << "the test wants both contexts to use the same name";

    // Must not delete anything in the current context, where the same name now belongs to the
    // other framebuffer.
    mine.reset(); // its own context is not current
    EXPECT_TRUE(glIsFramebuffer(theirs.objectID()));
    EXPECT_TRUE(theirs.owner().sameContext(other.native()));

    // Hands the fixture back its own context.
    context().makeCurrent();
}

TEST_F(Buffers, UploadThroughAPixelUnpackBuffer) {
    ASSERT_TRUE(Buffer::isSupported());
    // 16 leading bytes, then 16 for 2 x 2 RGBA texels. The fill 3 * i + 1 stays below 256 and
    // never repeats, so a wrong offset shows up: the first texel starts with 3 * 16 + 1 = 49.
    std::vector<unsigned char> pixels(16 + 2 * 2 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(3 * i + 1);
    // Raw numbers are cast on purpose here, so the value 0 has to remain a valid type and usage.
    Buffer buffer(Buffer::Type(0), pixels.size(), pixels.data(), Buffer::Usage(0));
    EXPECT_EQ(buffer.size(), pixels.size());
    EXPECT_EQ(getInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), 0); // creation leaves no buffer bound

    Texture2D texture(Texture::IF_RGBA8, 2, 2);
    texture.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, buffer, 16);
    EXPECT_EQ(getInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
    EXPECT_EQ(readRGBA(texture), std::vector<unsigned char>(pixels.begin() + 16, pixels.end()));

    // Refill it by mapping, as a streaming upload does.
    auto* mapped = static_cast<unsigned char*>(buffer.map(GL_WRITE_ONLY));
    ASSERT_NE(mapped, nullptr);
    std::memset(mapped, 7, buffer.size());
    // Unmapping comes before the upload, because GL may not read from a buffer that is still
    // mapped.
    EXPECT_TRUE(buffer.unmap());
    texture.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, buffer, 0);
    Buffer::bindDefaultUnpackBuffer();
    EXPECT_EQ(readRGBA(texture), std::vector<unsigned char>(16, 7));

    // While a buffer is bound for unpacking, client-memory uploads still read client memory.
    buffer.bind();
    // If the bound buffer were left in place, GL would take the client pointer as an offset into
    // it.
    const std::vector<unsigned char> client(16, 42);
    texture.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, client.data());
    EXPECT_EQ(static_cast<GLuint>(getInteger(GL_PIXEL_UNPACK_BUFFER_BINDING)), buffer.objectID());
    Buffer::bindDefaultUnpackBuffer();
    EXPECT_EQ(readRGBA(texture), client);
}

TEST_F(Buffers, RangesOutsideTheBufferAreRefused) {
    // 16 bytes are exactly 2 x 2 RGBA texels, so an offset of 1 is already too far. An offset of
    // 100 lies past the end, where an unsigned size minus offset would wrap to a huge value.
    Buffer buffer(Buffer::TYPE_PIXEL_UNPACK, 16);
    Texture2D texture(Texture::IF_RGBA8, 2, 2);
    const auto rgba = Texture::FORMAT_RGBA;
    const auto ub = Texture::TYPE_UNSIGNED_BYTE;
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 2, 2, rgba, ub, buffer, 1); }, "smaller than the region");
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 2, 2, rgba, ub, buffer, 100); }, "smaller than the region");
    PixelUnpackParameters padded;
    // With rows of 3 pixels the region ends at 3 * 4 + 2 * 4 = 20 bytes, more than the 16 there
    // are.
    padded.rowLength = 3;
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 2, 2, rgba, ub, buffer, 0, padded); },
                                 "smaller than the region");
    const unsigned char bytes[4] = {};
    // 14 + 4 = 18 passes the end and is refused; 12 + 4 = 16 below just fits.
    expectThrowWith<ParameterEx>([&] { buffer.setSubData(14, 4, bytes); }, "outside the buffer");
    buffer.setSubData(12, 4, bytes);
    buffer.map(GL_READ_WRITE);
    // Mapping twice is refused, and the first mapping survives the refusal, as the unmap below
    // shows.
    expectThrowWith<InternalEx>([&] { buffer.map(GL_READ_WRITE); }, "not mapped already");
    EXPECT_TRUE(buffer.unmap());
    expectThrowWith<ParameterEx>([&] { buffer.map(GL_RGBA); }, "access mode");
    Buffer empty(Buffer::TYPE_PIXEL_UNPACK, 0);
    expectThrowWith<ParameterEx>([&] { empty.map(GL_WRITE_ONLY); }, "empty buffer");
    expectThrowWith<ParameterEx>([] { Buffer::Type2GL(Buffer::Type(4)); }, "buffer type");
}

TEST(PixelUnpack, DefaultsDescribeTightRowsAndCopiesTakeAllSeven) {
    PixelUnpackParameters defaults;
    EXPECT_EQ(defaults.alignment, 1);
    // 5 pixels of 3 bytes are 15 per row, 45 for three rows. With an alignment of 4 the first two
    // rows would take 16 bytes each.
    EXPECT_EQ(defaults.byteCount(5, 3, 1, 3), 45u); // odd RGB rows, no padding

    PixelUnpackParameters p;
    p.rowLength = 10;
    p.imageHeight = 4;
    p.skipPixels = 1;
    p.skipRows = 2;
    p.skipImages = 1;
    p.alignment = 8;
    p.swapBytes = 1;
    PixelUnpackParameters copy;
    copy = p;
    // Compares raw bytes, so a field left out of the assignment would show up.
    EXPECT_EQ(std::memcmp(&copy, &p, sizeof p), 0);
    // Rows of 10 RGB pixels padded to 32 bytes; the last row read is image 1+1, row 2+3-1.
    EXPECT_EQ(p.byteCount(4, 3, 2, 3), ((1 + 2 - 1) * 4 + 2 + 3 - 1) * 32u + (1 + 4) * 3u);
    // An empty region needs no bytes, even though the skips alone would move the start forward.
    EXPECT_EQ(p.byteCount(0, 3, 1, 3), 0u);
}

// Wrappers that own a GL name cannot be copied at all, so no two of them can
// delete one name; GLSL objects and off-screen contexts copy by sharing.
static_assert(!std::is_copy_constructible_v<Texture2D> && !std::is_copy_assignable_v<Texture2D>);
static_assert(!std::is_copy_constructible_v<Framebuffer> && !std::is_copy_assignable_v<Framebuffer>);
static_assert(!std::is_copy_constructible_v<Buffer> && !std::is_copy_assignable_v<Buffer>);
static_assert(!std::is_copy_constructible_v<ContextWrapped> && !std::is_copy_assignable_v<ContextWrapped>);
static_assert(!std::is_copy_constructible_v<ContextWindowed>);
// The exception among these wrappers: its copies share one native context, so copying cannot lead
// to a double destroy.
static_assert(std::is_copy_constructible_v<ContextOffscreen> && std::is_copy_assignable_v<ContextOffscreen>);
