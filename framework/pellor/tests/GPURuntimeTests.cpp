// GPU half of the image runtime on a headless EGL context: texture pool reuse
// and limits, GPU image placement, copies and ownership, and the shader
// program cache.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_core/tests/ExpectThrowWith.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Library.h"

using namespace QEL;

namespace {

using qeltest::expectThrowWith;

// Keeps the calls in order, so the last element is the state after the latest change. The pool
// holds a plain pointer to it, so it must live until that pool is destroyed.
class RecordingListener : public VideoMemory::VideoMemoryListener {
public:
    void videoMemoryChanged(std::size_t inUse, std::size_t free) override {
        calls.push_back({inUse, free});
    }
    std::vector<std::pair<std::size_t, std::size_t>> calls;
};

// Each test gets a fresh offscreen context, current on the test's thread, but neither a pool nor a
// shader manager: a test creates what it needs, and some rely on there being none.
class GPURuntime : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<OGL::ContextOffscreen>();
        context_->makeCurrent();
        OGL::Library::initializeExtensionator(context_.get());
    }
    void TearDown() override {
        // A test may have left another context current, or none. The manager and the pool delete
        // OpenGL objects, so they go while this context is current and still exists; both Destroy
        // calls do nothing when the test created neither.
        context_->makeCurrent();
        ShaderManagerOGL::Destroy();
        TexturePool::Destroy();
        OGL::Library::terminateExtensionator();
        OGL::Context::releaseCurrent();
        context_.reset();
    }
    // Ties the pool to the fixture's context, so Destroy can delete the free textures even when a
    // test has made another context current. A second call without a Destroy between throws.
    void createPool(std::size_t maximumFree = VideoMemory::Configuration::kDefaultMaximumTexturePoolSize,
                    VideoMemory::VideoMemoryListener* listener = nullptr) {
        TexturePool::Configuration configuration;
        configuration.setContext(context_.get());
        configuration.setMaximumFreelistSize(maximumFree);
        configuration.setVideoMemoryListener(listener);
        TexturePool::Create(configuration);
    }
    // Dereferences the instance unchecked, so it may be used only between createPool and Destroy.
    static TexturePool& pool() { return *TexturePool::Instance(); }

    std::unique_ptr<OGL::ContextOffscreen> context_;
};

// Reads level 0 back as tightly packed RGBA bytes, 4 per texel, with texel (x, y) at index (y *
// width + x) * 4. The active unit's 2D binding is 0 afterwards, whatever it was before.
std::vector<unsigned char> readRGBA8(const OGL::Texture2D& texture) {
    std::vector<unsigned char> texels(std::size_t(texture.width()) * texture.height() * 4);
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    // With a larger alignment OpenGL may pad rows: a row of 3 texels is 12 bytes, which an
    // alignment of 8 would stretch to 16 and write past the vector's end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// Asks the driver for the state rather than the wrapper object. Like readRGBA8 it leaves nothing
// bound to the active unit's 2D target, so binding checks must come before it.
GLint texParameter(const OGL::Texture2D& texture, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture.objectID());
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

} // namespace

// --- texture pool

TEST_F(GPURuntime, PoolReusesATextureOfTheSameKindOnly) {
    createPool();
    OGL::Texture2D* a = pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 1u);
    pool().returnTexture2DToPool(a);
    EXPECT_EQ(pool().numberOfFreeTextures(), 1u);

    // The same pointer comes back, the created count stays at 1 and the free list is empty again:
    // the texture moved out of the list and was not copied.
    EXPECT_EQ(pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA8), a);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 1u);
    EXPECT_EQ(pool().numberOfFreeTextures(), 0u);
    pool().returnTexture2DToPool(a);

    // Another size or storage format is a new texture; the free one stays.
    OGL::Texture2D* b = pool().getTexture2DFromPool(8, 16, OGL::Texture::IF_RGBA8);
    // An 8 x 16 RGBA8 texture takes 512 bytes, just like the free 16 x 8 one, and c has the same
    // size as a but another format; so neither bytes nor dimensions alone may decide a match.
    OGL::Texture2D* c = pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA32F);
    EXPECT_NE(b, a);
    EXPECT_NE(c, a);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 3u);
    EXPECT_EQ(pool().numberOfFreeTextures(), 1u);
    pool().returnTexture2DToPool(b);
    pool().returnTexture2DToPool(c);
    // Null must not add an entry: a, b and c make the 3 free textures counted next.
    pool().returnTexture2DToPool(nullptr);
    EXPECT_EQ(pool().numberOfFreeTextures(), 3u);
}

// A free texture of another share group is another object (or none) under
// the current context: it is not handed out there, but is in its own group.
TEST_F(GPURuntime, PoolReusesATextureOnlyInItsOwnShareGroup) {
    createPool();
    OGL::Texture2D* mine = pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA8);
    pool().returnTexture2DToPool(mine);

    // The first context shares with nobody, the second with the fixture's context; the same
    // request is then made under each of them.
    OGL::ContextOffscreen separate, shared(context_.get());
    separate.makeCurrent();
    OGL::Texture2D* theirs = pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA8);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(glIsTexture(theirs->objectID()));
    // The name is kept because the purge below deletes the texture object, after which it can no
    // longer be asked.
    const GLuint theirName = theirs->objectID();
    pool().returnTexture2DToPool(theirs);

    // The free list now holds mine and then theirs. The search starts at the newest, so it has to
    // step over theirs, which matches in size and format, to reach mine.
    shared.makeCurrent();
    EXPECT_EQ(pool().getTexture2DFromPool(16, 8, OGL::Texture::IF_RGBA8), mine);
    pool().returnTexture2DToPool(mine);
    // Purged under the pool's context, the other group's texture waits for its own.
    context_->makeCurrent();
    pool().purge();
    // Checked only with the other context current, because texture names mean something only
    // within their share group.
    separate.makeCurrent();
    EXPECT_FALSE(glIsTexture(theirName));
    context_->makeCurrent();
}

// The two are asked for again in the opposite order of their return, and each request must find
// its own texture. The created count of 2 shows that nothing was made anew.
TEST_F(GPURuntime, PoolServesEachKindFromItsOwnList) {
    createPool();
    OGL::Texture1D* t1 = pool().getTexture1DFromPool(32, OGL::Texture::IF_RGBA8);
    OGL::Texture3D* t3 = pool().getTexture3DFromPool(4, 4, 4, OGL::Texture::IF_RGBA8);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(t1->target(), GLenum(GL_TEXTURE_1D));
    EXPECT_EQ(t3->target(), GLenum(GL_TEXTURE_3D));
    pool().returnTexture1DToPool(t1);
    pool().returnTexture3DToPool(t3);
    EXPECT_EQ(pool().getTexture3DFromPool(4, 4, 4, OGL::Texture::IF_RGBA8), t3);
    EXPECT_EQ(pool().getTexture1DFromPool(32, OGL::Texture::IF_RGBA8), t1);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 2u);
    pool().returnTexture1DToPool(t1);
    pool().returnTexture3DToPool(t3);
}

TEST_F(GPURuntime, ReusedTextureComesBackWithDefaultSampling) {
    createPool();
    OGL::Texture2D* t = pool().getTexture2DFromPool(4, 4, OGL::Texture::IF_RGBA8);
    // Both settings differ from what the pool hands out, so the checks below fail if the reuse
    // path leaves the sampling state alone.
    t->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    t->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE, OGL::Texture::WRAP_CLAMP_TO_EDGE);
    pool().returnTexture2DToPool(t);
    // Has to be the same texture: the state of a newly made one would say nothing about the reset.
    ASSERT_EQ(pool().getTexture2DFromPool(4, 4, OGL::Texture::IF_RGBA8), t);
    EXPECT_EQ(texParameter(*t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(*t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(*t, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texParameter(*t, GL_TEXTURE_WRAP_T), GL_REPEAT);
    pool().returnTexture2DToPool(t);
}

TEST_F(GPURuntime, FreeListKeepsAtMostItsLimitDroppingTheOldestFirst) {
    // 8 * 8 texels of 4 bytes make 256, so the limit below is 512 and the three textures in use
    // add up to 768.
    const std::size_t one = TexturePool::textureBytes(8, 8, 1, OGL::Texture::IF_RGBA8);
    RecordingListener listener;
    createPool(2 * one, &listener);
    OGL::Texture2D* a = pool().getTexture2DFromPool(8, 8, OGL::Texture::IF_RGBA8);
    OGL::Texture2D* b = pool().getTexture2DFromPool(8, 8, OGL::Texture::IF_RGBA8);
    OGL::Texture2D* c = pool().getTexture2DFromPool(8, 8, OGL::Texture::IF_RGBA8);
    EXPECT_EQ(pool().bytesInUse(), 3 * one);
    // Read now, since a is deleted inside the pool when c comes back and its object must not be
    // touched after that.
    const GLuint aName = a->objectID();
    pool().returnTexture2DToPool(a);
    pool().returnTexture2DToPool(b);
    // The free bytes reach 768, above 512; a has the lowest return number and goes, which leaves b
    // and c with exactly 512. A sum equal to the limit is kept.
    pool().returnTexture2DToPool(c); // over the limit: a goes
    EXPECT_EQ(pool().numberOfFreeTextures(), 2u);
    EXPECT_EQ(pool().bytesFree(), 2 * one);
    EXPECT_EQ(pool().bytesInUse(), 0u);
    EXPECT_FALSE(glIsTexture(aName));
    ASSERT_FALSE(listener.calls.empty());
    // The listener hears of a return after the trimming, so its last call shows 512 free bytes and
    // not the 768 reached in between.
    EXPECT_EQ(listener.calls.back(), std::make_pair(std::size_t(0), 2 * one));

    // A pool that keeps nothing deletes every returned texture.
    TexturePool::Destroy();
    // With a limit of 0 even one texture of 256 bytes is too much, so the return itself deletes
    // it; its name is therefore read before it is given back.
    createPool(0);
    OGL::Texture2D* d = pool().getTexture2DFromPool(8, 8, OGL::Texture::IF_RGBA8);
    const GLuint dName = d->objectID();
    pool().returnTexture2DToPool(d);
    EXPECT_EQ(pool().numberOfFreeTextures(), 0u);
    EXPECT_FALSE(glIsTexture(dName));
}

TEST_F(GPURuntime, PoolLifeCycle) {
    EXPECT_EQ(TexturePool::Instance(), nullptr);
    TexturePool::Destroy(); // nothing to destroy: no failure
    createPool();
    // The refusal comes before anything is replaced, so the first pool goes on serving the
    // requests below.
    expectThrowWith<InternalException>([&] { createPool(); }, "TexturePool already created");
    OGL::Texture2D* t = pool().getTexture2DFromPool(4, 4, OGL::Texture::IF_RGBA8);
    const GLuint name = t->objectID();
    pool().returnTexture2DToPool(t);
    // Destroy deletes the free textures under the configured context, and
    // puts back the context that was current (none here).
    OGL::Context::releaseCurrent();
    TexturePool::Destroy();
    EXPECT_EQ(TexturePool::Instance(), nullptr);
    EXPECT_EQ(OGL::NativeContext::current().backend, OGL::BACKEND_NONE);
    // glIsTexture needs a current context, and only one of the texture's share group can tell
    // whether the name is still in use.
    context_->makeCurrent();
    EXPECT_FALSE(glIsTexture(name));
}

// One texel beyond the driver's limit fails for its size, not for lack of memory, so the second
// attempt after the purge fails too. The pool answers with null, while an image asking for that
// size must throw.
TEST_F(GPURuntime, TooLargeATextureGivesNull) {
    createPool();
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    EXPECT_EQ(pool().getTexture2DFromPool(unsigned(limit) + 1, 1, OGL::Texture::IF_RGBA8), nullptr);
    expectThrowWith<ResourceException>(
        [&] { ImageGPU image(int2(0, 0), size2(unsigned(limit) + 1, 1u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1)); },
        "No texture for the image");
}

// --- GPU images

TEST_F(GPURuntime, ImageTakesItsTextureFromThePoolAndGivesItBack) {
    createPool();
    OGL::Texture2D* texture = nullptr;
    {
        // The inner scope ends the image's life before the free list is counted. The negative
        // offset only places the image in its plane and does not affect the texture's size.
        ImageGPU image(int2(-3, 5), size2(7u, 2u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(2, 2));
        texture = image.texture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format(), OGL::Texture::IF_RGBA32F);
        EXPECT_EQ(image.allocatedWidth(), 7u);
        EXPECT_EQ(image.allocatedHeight(), 2u);
        EXPECT_EQ(image.offset(), int2(-3, 5));
        EXPECT_EQ(image.pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA32F);
    }
    EXPECT_EQ(pool().numberOfFreeTextures(), 1u);
    // Another offset and pixel size, but the same width, height and format, which are what the
    // pool compares; so the texture of the image that is gone serves again.
    ImageGPU again(int2(0, 0), size2(7u, 2u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1, 1));
    EXPECT_EQ(again.texture(), texture);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 1u);
}

TEST_F(GPURuntime, ReleasedTextureBelongsToTheCaller) {
    createPool();
    // Owns the texture after the release and deletes it at the end of the test body, before
    // TearDown takes the context away.
    std::unique_ptr<OGL::Texture2D> texture;
    {
        ImageGPU image(int2(0, 0), size2(4u, 4u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
        texture.reset(image.release());
        EXPECT_EQ(image.texture(), nullptr);
        EXPECT_EQ(image.allocatedWidth(), 0u);
    }
    // Nothing came back when the image went, because it had already given the texture up.
    EXPECT_EQ(pool().numberOfFreeTextures(), 0u);
    EXPECT_TRUE(glIsTexture(texture->objectID()));
}

// No pool is created here, so there is no free list to go to: the texture must exist with the
// image and be deleted with it.
TEST_F(GPURuntime, ImageWithoutPoolOwnsItsTexture) {
    GLuint name = 0;
    {
        ImageGPU image(int2(0, 0), size2(4u, 4u), ImageGPU::PIXEL_FORMAT_LUMINANCE8, float2(1, 1));
        ASSERT_NE(image.texture(), nullptr);
        name = image.texture()->objectID();
        EXPECT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GPURuntime, ImageFormatsAndRefusals) {
    createPool();
    // The position in this table is the number of the pixel format, since the loop casts f
    // straight to the enum. Its order must follow the enum's.
    const OGL::Texture::InternalFormat expected[] = {
        OGL::Texture::IF_RGBA8, OGL::Texture::IF_RGBA16F, OGL::Texture::IF_RGBA32F,
        OGL::Texture::IF_RGB8, OGL::Texture::IF_RGB16F, OGL::Texture::IF_RGB32F,
        OGL::Texture::IF_LUMINANCE8, OGL::Texture::IF_LUMINANCE16F, OGL::Texture::IF_LUMINANCE32F,
        OGL::Texture::IF_LUMINANCE8_ALPHA8, OGL::Texture::IF_LUMINANCE_ALPHA16F, OGL::Texture::IF_LUMINANCE_ALPHA32F};
    for (int f = 0; f < 12; ++f) {
        ImageGPU image(int2(0, 0), size2(3u, 3u), ImageGPU::tePixelFormat(f), float2(1, 1));
        EXPECT_EQ(image.texture()->format(), expected[f]) << "format " << f;
    }
    // 12 is the first number past the table, 13 lies further out and -1 lies below it, so both
    // ends of the range check are tried.
    for (int f : {12, 13, -1}) {
        expectThrowWith<ParameterException>(
            [&] { ImageGPU image(int2(0, 0), size2(3u, 3u), ImageGPU::tePixelFormat(f), float2(1, 1)); },
            "Invalid GPU pixel format.");
    }
    // An image without pixels is valid and has no texture. The count of 12 shows that it and the
    // refused formats made none, and that no format was served by a free texture of another one.
    ImageGPU empty(int2(4, 4), size2(0u, 0u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    EXPECT_EQ(empty.texture(), nullptr);
    EXPECT_EQ(pool().numberOfTexturesCreated(), 12u);
}

// Data placed in the image plane: the part inside the image lands at
// texel (x - offsetX, y - offsetY); rows may be padded.
TEST_F(GPURuntime, CopyImageDataPlacesClipsAndSkipsPadding) {
    createPool();
    ImageGPU image(int2(10, 20), size2(4u, 3u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    // A texture from the pool has undefined contents, so all 4 * 3 * 4 = 48 bytes are cleared
    // first; otherwise the texels outside the block could not be expected to be 0.
    const std::vector<unsigned char> zeros(4 * 3 * 4, 0);
    image.copyImageData(zeros.data(), int2(10, 20), size2(4u, 3u), float2(1, 1), GL_RGBA, GL_UNSIGNED_BYTE, 0);

    // A 3 x 3 block of luminance bytes at (12, 19), rows 5 pixels long: its
    // left column and top row... here the row y = 19 lies outside the image.
    std::vector<unsigned char> data(5 * 3);
    // Values 100 to 114 in memory order, all different and none 0, so a texel taken from the wrong
    // row, column or padding pixel shows up.
    for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(100 + i);
    // Data columns 0 to 2 lie at x = 12 to 14, and the image ends at x = 13, so the last column is
    // clipped as well as the first row.
    image.copyImageData(data.data(), int2(12, 19), size2(3u, 3u), float2(1, 1), GL_LUMINANCE, GL_UNSIGNED_BYTE, 5);

    const std::vector<unsigned char> texels = readRGBA8(*image.texture());
    auto red = [&](unsigned x, unsigned y) { return texels[(y * 4 + x) * 4]; };
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 4; ++x) {
            // Image pixel (10 + x, 20 + y) came from data (x - 2, y + 1) when that is inside.
            const int dx = int(x) - 2, dy = int(y) + 1;
            // Texel (2, 0) gets data (0, 1), which is 100 + 5 = 105; texel (3, 1) gets data (1,
            // 2), which is 111. Columns 0 and 1 and row 2 lie outside the block and stay 0. dy
            // needs no lower check, as it is at least 1.
            const unsigned char want = (dx >= 0 && dx < 3 && dy < 3) ? static_cast<unsigned char>(100 + dy * 5 + dx) : 0;
            EXPECT_EQ(red(x, y), want) << x << "," << y;
        }

    // The back-to-back overload with data covering no pixel of the image changes nothing.
    const float far[2] = {1.0f, 1.0f};
    // One pixel of luminance and alpha as floats takes the two values of the array, so the data is
    // complete; only its place, far from the image, keeps it from being copied.
    image.copyImageData(int2(100, 100), size2(1u, 1u), GL_LUMINANCE_ALPHA, GL_FLOAT, far, float2(1, 1));
    EXPECT_EQ(readRGBA8(*image.texture()), texels);
}

TEST_F(GPURuntime, CopyImageDataRefusesBadArguments) {
    createPool();
    ImageGPU image(int2(0, 0), size2(4u, 4u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    // Exactly 4 * 4 pixels of 4 bytes. Each call below spoils one argument of an otherwise valid
    // copy, so the expected message names the check that refused it.
    const std::vector<unsigned char> data(64, 7);
    expectThrowWith<ParameterException>(
        [&] { image.copyImageData(data.data(), int2(0, 0), size2(4u, 4u), float2(2, 2), GL_RGBA, GL_UNSIGNED_BYTE, 0); },
        "pixel size");
    expectThrowWith<ParameterException>(
        [&] { image.copyImageData(nullptr, int2(0, 0), size2(4u, 4u), float2(1, 1), GL_RGBA, GL_UNSIGNED_BYTE, 0); },
        "no pixel data");
    // A row length of 3 is shorter than the 4 pixels of a row, so rows would overlap; 0 means rows
    // that follow each other directly.
    expectThrowWith<ParameterException>(
        [&] { image.copyImageData(data.data(), int2(0, 0), size2(4u, 4u), float2(1, 1), GL_RGBA, GL_UNSIGNED_BYTE, 3); },
        "row length");
    // GL_RGBA8 names a storage format, not a layout of client data, and below GL_RGBA is no
    // component type: real OpenGL constants in the wrong place must be refused too.
    expectThrowWith<ParameterException>(
        [&] { image.copyImageData(data.data(), int2(0, 0), size2(4u, 4u), float2(1, 1), GL_RGBA8, GL_UNSIGNED_BYTE, 0); },
        "unknown pixel data format");
    expectThrowWith<ParameterException>(
        [&] { image.copyImageData(data.data(), int2(0, 0), size2(4u, 4u), float2(1, 1), GL_RGBA, GL_RGBA, 0); },
        "unknown pixel data type");
    // The wrap and filter constants are swapped, each valid only for the other call.
    expectThrowWith<ParameterException>([&] { image.setWrap(GL_LINEAR, GL_REPEAT); }, "unknown wrap mode");
    expectThrowWith<ParameterException>([&] { image.setFilter(GL_REPEAT, GL_LINEAR); }, "unknown filter");
}

TEST_F(GPURuntime, CopiesAreDeepAndOwnTheirTexture) {
    createPool();
    ImageGPU original(int2(1, 2), size2(3u, 2u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    std::vector<unsigned char> pixels(3 * 2 * 4);
    // The highest value is 23 * 7 = 161, so nothing wraps round a byte and the 24 bytes all
    // differ.
    for (unsigned i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    original.copyImageData(pixels.data(), int2(1, 2), size2(3u, 2u), float2(1, 1), GL_RGBA, GL_UNSIGNED_BYTE, 0);

    ImageGPU copy(original);
    ASSERT_NE(copy.texture(), nullptr);
    EXPECT_NE(copy.texture(), original.texture());
    EXPECT_EQ(copy.offset(), original.offset());
    EXPECT_EQ(copy.size(), original.size());
    EXPECT_EQ(readRGBA8(*copy.texture()), pixels);

    const std::vector<unsigned char> other(pixels.size(), 1);
    // Writing into the copy and then reading the original shows that they do not share a texture,
    // which comparing pointers alone would not prove.
    copy.copyImageData(other.data(), int2(1, 2), size2(3u, 2u), float2(1, 1), GL_RGBA, GL_UNSIGNED_BYTE, 0);
    EXPECT_EQ(readRGBA8(*original.texture()), pixels);

    // Starts with another size and format, so the assignment cannot write into the existing
    // texture and has to replace it.
    ImageGPU assigned(int2(0, 0), size2(1u, 1u), ImageGPU::PIXEL_FORMAT_RGBA32F, float2(1, 1));
    assigned = original;
    EXPECT_EQ(assigned.pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(assigned.size(), size2(3u, 2u));
    EXPECT_EQ(readRGBA8(*assigned.texture()), pixels);
    // The 1 x 1 float texture went back to the pool.
    EXPECT_EQ(pool().numberOfFreeTextures(), 1u);
}

TEST_F(GPURuntime, BindOnAUnitOrTheActiveOne) {
    createPool();
    ImageGPU image(int2(0, 0), size2(2u, 2u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1, 1));
    const GLint name = GLint(image.texture()->objectID());
    // Asks what is bound on a unit without disturbing the test: OpenGL answers only for the active
    // unit, so the lambda switches to the wanted one and then back.
    auto boundOn = [](GLenum unit) {
        GLint active = 0, bound = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glActiveTexture(GLenum(active));
        return bound;
    };
    // Unit 1 is active while the image is bound on unit 2, so a bind that ignored its argument
    // would show up on unit 1.
    glActiveTexture(GL_TEXTURE1);
    image.bind(2);
    EXPECT_EQ(boundOn(GL_TEXTURE2), name);
    EXPECT_EQ(boundOn(GL_TEXTURE1), 0);
    image.enable(2);
    // Whether 2D texturing is enabled is also kept per unit and asked of the active one. Unit 1 is
    // made active again before the next calls.
    glActiveTexture(GL_TEXTURE2);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glActiveTexture(GL_TEXTURE1);
    image.disable(2);
    // Takes no unit, yet it must clear unit 2, where the image was bound, and not the active unit
    // 1.
    image.unbind();
    EXPECT_EQ(boundOn(GL_TEXTURE2), 0);

    image.bind(-1); // the active unit, which stays active
    EXPECT_EQ(boundOn(GL_TEXTURE1), name);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);
    image.setWrap(GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT);
    image.setFilter(GL_NEAREST, GL_NEAREST);
    image.unbind();
    EXPECT_EQ(boundOn(GL_TEXTURE1), 0);
    // Filter and wrap belong to the texture and not to the unit, so they can be read after the
    // unbind.
    EXPECT_EQ(texParameter(*image.texture(), GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texParameter(*image.texture(), GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
    EXPECT_EQ(texParameter(*image.texture(), GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

// --- shader programs

namespace {
// Without a #version line these are GLSL 1.10 texts, in which ftransform and gl_FragColor are
// built in. The two fragment texts differ only in colour, which is enough for two cache keys.
const char* kVertex = "void main() { gl_Position = ftransform(); }";
const char* kRed = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
const char* kGreen = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";

// Adds to what the proxy holds and replaces nothing, so it is meant for a fresh proxy; each call
// also drops a registration.
void fill(ShaderProgramProxyOGL& proxy, const char* fragment) {
    proxy.add(VertexShaderSourceOGL(kVertex));
    proxy.add(FragmentShaderSourceOGL(fragment));
}
} // namespace

TEST_F(GPURuntime, ShaderManagerLinksEachSourceTextOnce) {
    ShaderManagerOGL::Create();
    expectThrowWith<InternalException>([] { ShaderManagerOGL::Create(); }, "ShaderManagerOGL already created");
    ShaderManagerOGL& manager = *ShaderManagerOGL::Instance();
    ShaderProgramProxyOGL a, b, c;
    fill(a, kRed);
    fill(b, kRed);
    fill(c, kGreen);
    EXPECT_FALSE(a.isRegistered());
    manager.RegisterShaderProgram(a);
    // b has the same texts as a, so it gets a's program from the cache and the count stays at 1; c
    // brings a new fragment text and raises it to 2.
    manager.RegisterShaderProgram(b);
    EXPECT_TRUE(a.isRegistered());
    EXPECT_EQ(manager.numberOfProgramsLinked(), 1u);
    manager.RegisterShaderProgram(c);
    EXPECT_EQ(manager.numberOfProgramsLinked(), 2u);
    EXPECT_EQ(manager.numberOfPrograms(), 2u);

    // The three locks can be held together because each proxy has its own mutex. All three are
    // registered already, so locking builds nothing.
    ShaderProgramProxyOGLAutoLock lockA(a);
    ShaderProgramProxyOGLAutoLock lockB(b);
    ShaderProgramProxyOGLAutoLock lockC(c);
    EXPECT_EQ(lockA.getProgram(), lockB.getProgram());
    EXPECT_NE(lockA.getProgram(), lockC.getProgram());
    EXPECT_TRUE(lockA.getProgram()->isLinked());

    // The same texts split differently between stages are another program.
    ShaderProgramProxyOGL d;
    // Without a vertex source the key lacks its V part. Only the keys are compared; d is not
    // registered.
    d.add(FragmentShaderSourceOGL(kRed));
    EXPECT_NE(d.key(), a.key());
}

TEST_F(GPURuntime, CompileErrorThrowsWithTheLogAndCachesNothing) {
    ShaderManagerOGL::Create();
    ShaderProgramProxyOGL broken;
    // The undeclared name makes the driver reject the text. The exception leaves before the cache
    // and the proxy are written, which the next two checks confirm.
    broken.add(FragmentShaderSourceOGL("void main() { gl_FragColor = undefinedThing; }"));
    EXPECT_THROW(ShaderManagerOGL::Instance()->RegisterShaderProgram(broken), InternalException);
    EXPECT_FALSE(broken.isRegistered());
    EXPECT_EQ(ShaderManagerOGL::Instance()->numberOfPrograms(), 0u);
    // Refused before a key is made: the key of a proxy without sources would be an empty string.
    ShaderProgramProxyOGL empty;
    expectThrowWith<ParameterException>([&] { ShaderManagerOGL::Instance()->RegisterShaderProgram(empty); },
                                        "at least one shader source");
}

TEST_F(GPURuntime, ProxyOfAnEarlierManagerRegistersAgainUnderTheLock) {
    ShaderProgramProxyOGL proxy;
    fill(proxy, kRed);
    // The lock's constructor throws after it has taken the proxy's mutex. The guard member is
    // already built, so unwinding releases it and the proxy can be locked again below.
    expectThrowWith<InternalException>([&] { ShaderProgramProxyOGLAutoLock lock(proxy); },
                                       "ShaderManagerOGL not created");
    ShaderManagerOGL::Create();
    ShaderManagerOGL::Instance()->RegisterShaderProgram(proxy);
    // The copy takes over program and generation, so it counts as registered without asking the
    // manager, and it goes stale together with the original.
    ShaderProgramProxyOGL copy(proxy);
    EXPECT_TRUE(copy.isRegistered());
    EXPECT_EQ(copy.key(), proxy.key());

    // A restart of the library: the old program is gone with its manager.
    ShaderManagerOGL::Destroy();
    ShaderManagerOGL::Create();
    // The proxy still holds the old pointer, but the new manager has a higher generation, so the
    // pointer is not used.
    EXPECT_FALSE(proxy.isRegistered());
    {
        ShaderProgramProxyOGLAutoLock lock(proxy);
        ASSERT_NE(lock.getProgram(), nullptr);
        EXPECT_TRUE(glIsProgram(lock.getProgram()->objectID()));
    }
    { ShaderProgramProxyOGLAutoLock lock(copy); }
    // Locking the stale copy registers it as well, but with the same texts, so it finds the
    // program just linked for the proxy. The count belongs to the new manager and started at 0.
    EXPECT_EQ(ShaderManagerOGL::Instance()->numberOfProgramsLinked(), 1u);
}

// --- builds on the manager's builder thread

namespace {

// Holds the builder's builds until released (at the latest when it goes):
// the driver's long compile, for as long as a test needs it.
class HeldBuilds {
public:
    // Needs a manager. The hook holds the state by shared_ptr and stays installed after this
    // object is gone; since released is not set back, later builds then pass straight through.
    HeldBuilds() {
        ShaderManagerOGL::Instance()->SetBuildHook([state = state_](const std::string&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    // Also runs when a failed ASSERT leaves the test early. Without it the builder would stay in
    // the hook, and destroying the manager, which waits for the build under way, would not end.
    ~HeldBuilds() { release(); }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    // True once a build has reached the hook, which proves that it is under way and not merely
    // queued. held is not lowered, so it stays true after the release; false means that a minute
    // passed.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->held > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Asks until the program is there (the build ended), at most a minute.
bool registerWhenBuilt(ShaderProgramProxyOGL& proxy) {
    ShaderManagerOGL& manager = *ShaderManagerOGL::Instance();
    // 6000 rounds of at most 10 ms make the minute. A wait returns early when the build ends, so
    // the program is fetched promptly; the exception of a failed build leaves through this
    // function.
    for (int i = 0; i < 6000; ++i) {
        if (manager.RegisterShaderProgramWhenBuilt(proxy)) return true;
        manager.WaitForBuild(proxy, std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// The driver's compile and link run on the builder's thread, on a context of
// its own: while a build is held there, the asking thread goes on with its
// own context (it draws, asks again and is told to wait); once the build
// ends the program is there for its context and any later asker, linked once.
TEST_F(GPURuntime, ABuildOnTheBuilderThreadHoldsNotTheAskingThread) {
    ShaderManagerOGL::Create();
    ShaderManagerOGL& manager = *ShaderManagerOGL::Instance();
    ShaderProgramProxyOGL red, alsoRed;
    fill(red, kRed);
    fill(alsoRed, kRed);
    {
        HeldBuilds held;
        // False means ordered but not finished. The builder may not have started yet, so the test
        // waits for the hook before it relies on a build being held.
        EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(red));
        ASSERT_TRUE(held.waitHeld());
        // this thread's context is its own meanwhile
        EXPECT_TRUE(context_->isCurrent());
        // Real work in this thread's context, with glFinish making the driver complete it: were
        // the context blocked by the build, the test would stop here.
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
        glFinish();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // The build is still held, so this has to come back by its timeout, and the two requests
        // after it must answer at once.
        manager.WaitForBuild(red, std::chrono::milliseconds(50));
        EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(red));
        EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(alsoRed)); // the same build
        EXPECT_FALSE(red.isRegistered());
        EXPECT_EQ(manager.numberOfProgramsLinked(), 0u);
    }
    ASSERT_TRUE(registerWhenBuilt(red));
    // One request is enough here: the program is in the cache under the same key, so it is handed
    // over without another build.
    ASSERT_TRUE(manager.RegisterShaderProgramWhenBuilt(alsoRed));
    EXPECT_EQ(manager.numberOfProgramsLinked(), 1u);
    ShaderProgramProxyOGLAutoLock lock(red);
    ASSERT_NE(lock.getProgram(), nullptr);
    EXPECT_TRUE(lock.getProgram()->isLinked());
    // a name of the share group: usable in the asking thread's context
    EXPECT_TRUE(glIsProgram(lock.getProgram()->objectID()));
    // Using the program shows more than its name being known: the linked state made on the
    // builder's context has to work in this one.
    lock.getProgram()->enable();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    lock.getProgram()->disable();
    // what another caller waits for synchronously comes from the cache
    ShaderProgramProxyOGL third;
    fill(third, kRed);
    manager.RegisterShaderProgram(third);
    EXPECT_EQ(manager.numberOfProgramsLinked(), 1u);
}

// A build that fails gives its log to the first caller that asks once it
// ended, as the synchronous registration does; nothing is kept, and the next
// request builds anew. A synchronous registration of texts built meanwhile
// waits for that build instead of building them twice.
TEST_F(GPURuntime, ABuildThatFailsTellsItsLogOnceAndSynchronousAskersShareABuild) {
    ShaderManagerOGL::Create();
    ShaderManagerOGL& manager = *ShaderManagerOGL::Instance();
    ShaderProgramProxyOGL broken;
    broken.add(FragmentShaderSourceOGL("void main() { gl_FragColor = undefinedThing; }"));
    std::string log;
    try {
        // Expected to throw from one of its rounds, so the line after it is reached only if the
        // faulty text was accepted.
        registerWhenBuilt(broken);
        ADD_FAILURE() << "the broken text was built";
    } catch (const InternalException& e) {
        log = e.what();
    }
    // Relies on the driver's log naming the undeclared identifier, which shows that the log
    // crossed from the builder's thread.
    EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
    EXPECT_FALSE(broken.isRegistered());
    EXPECT_EQ(manager.numberOfPrograms(), 0u);
    // Collecting the error removed the failed entry, so this starts a second build and answers
    // false instead of throwing the old log.
    EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(broken)) << "a new request builds anew";
    // Collects the second failure as well, so no earlier build is left before the builds are held
    // below.
    EXPECT_THROW(registerWhenBuilt(broken), InternalException);

    ShaderProgramProxyOGL green, waiting;
    fill(green, kGreen);
    fill(waiting, kGreen);
    {
        HeldBuilds held;
        EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(green));
        ASSERT_TRUE(held.waitHeld());
        // This thread is about to block in the synchronous registration, so another one has to let
        // the build go. The 100 ms give it time to start waiting; should it be later than that, it
        // finds the program in the cache.
        std::thread letGo([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held.release();
        });
        manager.RegisterShaderProgram(waiting);
        // Joined before held goes out of scope, because the thread uses it by reference.
        letGo.join();
    }
    EXPECT_TRUE(waiting.isRegistered());
    EXPECT_TRUE(manager.RegisterShaderProgramWhenBuilt(green));
    // green and waiting share one link, and the two failed builds do not count.
    EXPECT_EQ(manager.numberOfProgramsLinked(), 1u);
}

// The manager goes while a build is held and another waits: the one under
// way ends (the hook lets it go), the waiting one is dropped, and the
// builder's context and thread go with the manager.
TEST_F(GPURuntime, TheManagerGoesWithABuildUnderWayAndOneWaiting) {
    ShaderManagerOGL::Create();
    ShaderManagerOGL& manager = *ShaderManagerOGL::Instance();
    ShaderProgramProxyOGL red, green;
    fill(red, kRed);
    fill(green, kGreen);
    // Declared outside any inner scope so that it is still there when the other thread releases it
    // during Destroy.
    HeldBuilds held;
    EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(red));
    ASSERT_TRUE(held.waitHeld());
    // Ordered while red occupies the builder, so it is waiting in line when the manager goes.
    EXPECT_FALSE(manager.RegisterShaderProgramWhenBuilt(green));
    // Destroy blocks this thread until the held build ends, so the release has to come from a
    // second one.
    std::thread letGo([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.release();
    });
    ShaderManagerOGL::Destroy();
    letGo.join();
    EXPECT_EQ(ShaderManagerOGL::Instance(), nullptr);
    // Stopping the builder must leave this thread's current context alone. The manager reference
    // is no longer valid here, so the check before this one goes through Instance().
    EXPECT_TRUE(context_->isCurrent());
}
