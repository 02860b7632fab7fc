/*
 * Checks the texture wrappers against a live headless context: pixels go in through subImage, come
 * back through plain GL calls and are compared exactly. Apart from the code mapping test, the
 * tests run on the HeadlessGL fixture, which makes a new context current before each body;
 * textures are locals, so they are destroyed before that context is. The helpers query GL
 * directly, so a wrapper is not judged by its own bookkeeping. Besides round trips, the tests pin
 * down that uploads and unit changes leave the surrounding GL state as found, and that bad
 * arguments raise ParameterEx while a size over the card's limit raises ResourceEx.
 */
#include "GLTestSupport.h"

#include "qel_ogl/Texture.h"
#include "qel_ogl/TextureUnit.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// Starts from 0 so that a failed query gives a defined value, which also means that 0 alone does
// not prove the query worked.
GLint getInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Here count is the number of T elements, not of pixels, and must cover the whole of level 0,
// since GL writes that much whatever the vector holds. The target's binding is 0 afterwards, so
// callers that still need a binding must set it again.
template <typename T>
std::vector<T> readBack(GLenum target, GLuint id, GLenum format, GLenum type, size_t count) {
    std::vector<T> out(count);
    glBindTexture(target, id);
    // With the default alignment of 4, the 15-byte rows of a 5-pixel RGB image would be padded to
    // 16, and three rows would write 47 bytes into a vector of 45.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, 0, format, type, out.data());
    glBindTexture(target, 0);
    return out;
}

// Bytes step by 37 modulo 256: 11, 48, 85 and so on, with index 7 giving 270 - 256 = 14. As 37 is
// odd, no value repeats within 256 bytes, so shifted rows or swapped channels show up in a
// comparison.
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 37 + 11);
    return v;
}

} // namespace

using Textures = HeadlessGL;

// Casts raw numbers instead of using the enumerators, so renumbering an enumerator cannot slip
// through. The mapping is tested without the fixture, hence without a context.
TEST(TextureCodes, WrapperCodesMapToOpenGL) {
    struct {
        Texture::Format code;
        GLenum gl;
    } formats[] = {
        {Texture::Format(4), GL_ALPHA}, {Texture::Format(5), GL_RGB}, {Texture::Format(6), GL_BGR}, {Texture::Format(7), GL_RGBA}, {Texture::Format(8), GL_BGRA}, {Texture::Format(9), GL_LUMINANCE}, {Texture::Format(10), GL_LUMINANCE_ALPHA}};
    for (auto f : formats)
        EXPECT_EQ(Texture::Format2GL(f.code), f.gl) << f.code;
    struct {
        Texture::Type code;
        GLenum gl;
    } types[] = {{Texture::Type(0), GL_UNSIGNED_BYTE},
                 {Texture::Type(3), GL_UNSIGNED_SHORT},
                 {Texture::Type(7), GL_FLOAT},
                 {Texture::Type(20), GL_HALF_FLOAT}};
    for (auto t : types)
        EXPECT_EQ(Texture::Type2GL(t.code), t.gl) << t.code;
    struct {
        Texture::InternalFormat code;
        GLenum gl;
    } internals[] = {
        {Texture::InternalFormat(0), GL_ALPHA}, {Texture::InternalFormat(26), GL_RGB8}, {Texture::InternalFormat(34), GL_RGBA8}, {Texture::InternalFormat(38), GL_RGBA32F}, {Texture::InternalFormat(39), GL_RGB32F}, {Texture::InternalFormat(44), GL_RGBA16F}, {Texture::InternalFormat(45), GL_RGB16F}, {Texture::InternalFormat(43), GL_LUMINANCE_ALPHA32F_ARB}};
    for (auto i : internals)
        EXPECT_EQ(Texture::InternalFormat2GL(i.code), i.gl) << i.code;
    EXPECT_EQ(Texture::Filter2GL(Texture::Filter(0)), static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(Texture::Filter2GL(Texture::Filter(1)), static_cast<GLenum>(GL_LINEAR));
    EXPECT_EQ(Texture::Wrap2GL(Texture::Wrap(2)), static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    // Size is channels times bytes per channel, 3 * 1 and 4 * 2, except for packed types:
    // UNSIGNED_INT_8_8_8_8_REV holds the whole pixel in one 4-byte integer, so it is 4 and not 16.
    EXPECT_EQ(Texture::bytesPerPixel(Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_BYTE), 3u);
    EXPECT_EQ(Texture::bytesPerPixel(Texture::FORMAT_RGBA, Texture::TYPE_HALF_FLOAT), 8u);
    EXPECT_EQ(Texture::bytesPerPixel(Texture::FORMAT_BGRA, Texture::TYPE_UNSIGNED_INT_8_8_8_8_REV), 4u);

    // Codes that name no format must throw rather than yield some GL enum; the first two messages
    // also have to quote the offending number.
    expectThrowWith<ParameterEx>([] { Texture::Format2GL(Texture::Format(12)); }, "Invalid texture format code 12");
    expectThrowWith<ParameterEx>([] { Texture::Type2GL(Texture::Type(-1)); }, "Invalid pixel type code -1");
    expectThrowWith<ParameterEx>([] { Texture::InternalFormat2GL(Texture::InternalFormat(54)); }, "internal format");
}

// Every upload format the runtime uses, read back in the same format: exact
// for 8-bit, 16-bit, half and float data. Width 5 makes RGB rows odd-sized.
TEST_F(Textures, UploadAndReadBackRoundTripEveryFormat) {
    // Each internal format is at least as precise as the data uploaded to it, otherwise rounding
    // in the texture would break the exact comparison.
    struct Case {
        Texture::InternalFormat internal;
        Texture::Format format;
        Texture::Type type;
    } cases[] = {
        {Texture::IF_RGBA8, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_RGBA8, Texture::FORMAT_BGRA, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_RGB8, Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_RGB8, Texture::FORMAT_BGR, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_LUMINANCE8, Texture::FORMAT_LUMINANCE, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_LUMINANCE8_ALPHA8, Texture::FORMAT_LUMINANCE_ALPHA, Texture::TYPE_UNSIGNED_BYTE},
        {Texture::IF_RGBA16, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_SHORT},
        {Texture::IF_RGB16, Texture::FORMAT_RGB, Texture::TYPE_UNSIGNED_SHORT},
        {Texture::IF_RGBA16F, Texture::FORMAT_RGBA, Texture::TYPE_HALF_FLOAT},
        {Texture::IF_RGB16F, Texture::FORMAT_RGB, Texture::TYPE_HALF_FLOAT},
        {Texture::IF_RGBA32F, Texture::FORMAT_RGBA, Texture::TYPE_FLOAT},
        {Texture::IF_RGB32F, Texture::FORMAT_RGB, Texture::TYPE_FLOAT},
        {Texture::IF_LUMINANCE_ALPHA32F, Texture::FORMAT_LUMINANCE_ALPHA, Texture::TYPE_FLOAT},
    };
    const unsigned int w = 5, h = 3;
    for (const Case& c : cases) {
        // Adds the codes of the running case to a failure message, as all cases share one
        // expectation.
        SCOPED_TRACE(testing::Message() << "internal " << c.internal << " format " << c.format << " type " << c.type);
        // For example, 5 * 3 pixels of RGBA halves take 15 * 8 = 120 bytes.
        const size_t bytes = w * h * Texture::bytesPerPixel(c.format, c.type);
        std::vector<unsigned char> data = pattern(bytes);
        if (c.type == Texture::TYPE_FLOAT) {
            // Replaces the byte pattern, whose bits could form NaNs that need not survive a round
            // trip. The values start at -2.0 and pass 1.0, so clamping to 0..1 would be noticed.
            auto* f = reinterpret_cast<float*>(data.data());
            for (size_t i = 0; i < bytes / 4; ++i)
                f[i] = static_cast<float>(i) * 0.37f - 2.0f;
        } else if (c.type == Texture::TYPE_HALF_FLOAT) {
            // Built from bits, as there is no native half type here. The largest case has 60
            // halves and ends at 0x3000 + 59 * 0x35 = 0x3C37, below 0x7C00 where infinities and
            // NaNs begin.
            auto* half = reinterpret_cast<std::uint16_t*>(data.data());
            for (size_t i = 0; i < bytes / 2; ++i)
                half[i] = static_cast<std::uint16_t>(0x3000 + i * 0x35); // finite halves around 0.1 .. 8
        }
        Texture2D texture(c.internal, w, h);
        texture.subImage(0, 0, 0, w, h, c.format, c.type, data.data());
        // Compares raw bytes for all types, so floats must match bit for bit and not just within a
        // tolerance.
        EXPECT_EQ(readBack<unsigned char>(GL_TEXTURE_2D, texture.objectID(), Texture::Format2GL(c.format),
                                          Texture::Type2GL(c.type), bytes),
                  data);
    }
}

TEST_F(Textures, PaddedRowsAndOffsetsSurviveTheUpload) {
    Texture2D texture(Texture::IF_RGBA8, 4, 4);
    const std::vector<unsigned char> zeros(4 * 4 * 4, 0);
    // Gives the texels outside the later region a known value, so a stray write can be seen.
    texture.subImage(0, 0, 0, 4, 4, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, zeros.data());

    // Source rows of 7 pixels; the region starts 2 pixels and 1 row in.
    std::vector<unsigned char> source(7 * 4 * 4);
    // The 7 * 4 * 4 = 112 bytes all differ, so each value read back tells which source byte it
    // came from.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i);
    // The first pixel taken is row 1, column 2 of the source, at byte (1 * 7 + 2) * 4 = 36.
    PixelUnpackParameters unpack;
    unpack.rowLength = 7;
    unpack.skipPixels = 2;
    unpack.skipRows = 1;
    // Level 0, offset (1, 2), size 3 x 2: this fills columns 1 to 3 of rows 2 and 3, right up to
    // the texture's edge.
    texture.subImage(0, 1, 2, 3, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, source.data(), unpack);

    auto texels = readBack<unsigned char>(GL_TEXTURE_2D, texture.objectID(), GL_RGBA, GL_UNSIGNED_BYTE, 64);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                // Undoes the destination offset and adds the skips. Texel (1, 2) comes from source
                // (2, 1), byte 36, and texel (3, 3) from source (4, 2), byte 72. Outside the
                // region these may be negative, so they are used only when inside is true.
                const int sx = x - 1 + 2, sy = y - 2 + 1;
                const unsigned char want = inside ? source[(sy * 7 + sx) * 4 + c] : 0;
                EXPECT_EQ(texels[(y * 4 + x) * 4 + c], want) << x << "," << y << "," << c;
            }
}

TEST_F(Textures, UploadsLeaveUnpackStateAndBindingsAsTheyWere) {
    Texture2D bound(Texture::IF_RGBA8, 2, 2);
    glBindTexture(GL_TEXTURE_2D, bound.objectID());
    // Neither 13 nor 8 is GL's default (0 and 4), so code that resets the state to defaults
    // instead of restoring it would fail.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 13);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);

    Texture2D other(Texture::IF_RGBA8, 2, 2);
    const unsigned char pixels[16] = {};
    PixelUnpackParameters unpack;
    // A row length of its own forces the upload to change the very state that is checked
    // afterwards.
    unpack.rowLength = 2;
    other.subImage(0, 0, 0, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, pixels, unpack);
    other.setFilter(Texture::FILTER_NEAREST, Texture::FILTER_NEAREST);
    other.setWrap(Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_REPEAT);
    other.setBorderColor(0, 0, 0, 0);

    // Checked before anything is bound by hand: the constructor, the upload and the three setters
    // for the other texture must all have put the earlier binding back.
    EXPECT_EQ(static_cast<GLuint>(getInteger(GL_TEXTURE_BINDING_2D)), bound.objectID());
    EXPECT_EQ(getInteger(GL_UNPACK_ROW_LENGTH), 13);
    EXPECT_EQ(getInteger(GL_UNPACK_ALIGNMENT), 8);

    // Parameter queries answer for the bound texture, so the other one has to be bound first. S
    // and T were given different modes so that swapping them would show.
    glBindTexture(GL_TEXTURE_2D, other.objectID());
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(Textures, NewTexturesAreCompleteWithoutMipmaps) {
    Texture2D plain(Texture::IF_RGBA8, 3, 3);
    glBindTexture(GL_TEXTURE_2D, plain.objectID());
    EXPECT_EQ(getInteger(GL_TEXTURE_BINDING_2D), static_cast<GLint>(plain.objectID()));
    GLint filter = 0;
    // GL's own default minifying filter uses mipmaps, and a texture with level 0 only is
    // incomplete under it and does not sample properly. The wrapper therefore has to set GL_LINEAR
    // itself.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(plain.format(), Texture::IF_RGBA8);
    EXPECT_EQ(plain.width(), 3u);
    EXPECT_FALSE(plain.hasMipmaps());

    // An 8 x 8 texture has levels of 8, 4, 2 and 1 pixels, numbered 0 to 3. Level 3 thus accepts a
    // single pixel, and level 4 is the first one refused.
    Texture2D mipmapped(Texture::IF_RGBA8, 8, 8, true);
    const std::vector<unsigned char> white(8 * 8 * 4, 255);
    mipmapped.subImage(0, 0, 0, 8, 8, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, white.data());
    mipmapped.subImage(3, 0, 0, 1, 1, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, white.data());
    expectThrowWith<ParameterEx>(
        [&] { mipmapped.subImage(4, 0, 0, 1, 1, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, white.data()); },
        "level out of range");
}

TEST_F(Textures, BadRegionsAreRefusedAndChangeNothing) {
    Texture2D texture(Texture::IF_RGBA8, 4, 4);
    // The refused uploads carry ones over a texture of zeros, so even a partial write would show
    // in the final read.
    const std::vector<unsigned char> zeros(64, 0), ones(64, 1);
    texture.subImage(0, 0, 0, 4, 4, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, zeros.data());
    const auto rgba = Texture::FORMAT_RGBA;
    const auto ub = Texture::TYPE_UNSIGNED_BYTE;
    // Offset and size count together: 2 + 3 = 5 exceeds the width of 4, though each alone would
    // fit. The next two cases try a negative offset and a height of 5.
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 2, 0, 3, 1, rgba, ub, ones.data()); }, "outside the texture");
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, -1, 0, 1, 1, rgba, ub, ones.data()); }, "outside the texture");
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 1, 5, rgba, ub, ones.data()); }, "outside the texture");
    // Made without mipmaps, the texture has level 0 only.
    expectThrowWith<ParameterEx>([&] { texture.subImage(1, 0, 0, 1, 1, rgba, ub, ones.data()); }, "level out of range");
    // Null is refused when there are pixels to copy; the empty region at the end of the test
    // accepts it.
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 1, 1, rgba, ub, static_cast<const void*>(nullptr)); },
                                 "No pixel data");
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 1, 1, rgba, Texture::TYPE_BITMAP, ones.data()); },
                                 "Bitmap");
    // GL allows row alignments of 1, 2, 4 and 8 only.
    PixelUnpackParameters badAlignment;
    badAlignment.alignment = 3;
    expectThrowWith<ParameterEx>([&] { texture.subImage(0, 0, 0, 1, 1, rgba, ub, ones.data(), badAlignment); },
                                 "alignment");
    // One read covers all the refusals above, as any of them that wrote something would leave a
    // nonzero byte.
    EXPECT_EQ(readBack<unsigned char>(GL_TEXTURE_2D, texture.objectID(), GL_RGBA, GL_UNSIGNED_BYTE, 64), zeros);
    // Offset 4 with size 0 still fits, since 4 + 0 does not exceed 4. An exception here would fail
    // the test.
    texture.subImage(0, 4, 4, 0, 0, rgba, ub, static_cast<const void*>(nullptr)); // empty region: nothing to do
}

TEST_F(Textures, OversizedTexturesAreRefusedAsResourceErrors) {
    // The limit is asked of the driver, so limit + 1 is the smallest refused width on any card. A
    // height of 1 keeps the other dimension valid.
    const GLint limit = getInteger(GL_MAX_TEXTURE_SIZE);
    expectThrowWith<ResourceEx>([&] { Texture2D t(Texture::IF_RGBA8, static_cast<unsigned>(limit) + 1, 1); },
                                "exceeds the card's limit");
    // The refusal must not leave a GL error pending, which a later, unrelated glGetError would
    // report.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Textures, OneDimensionalAlphaLookupTable) {
    // As the brightness and contrast node builds its table: internal format 0,
    // format 4, type 0, nearest filtering, clamped.
    Texture1D table(Texture::InternalFormat(0), 256, false);
    // A falling ramp, 255 at index 0 down to 0 at index 255, differs from both an empty and a
    // reversed table.
    std::vector<unsigned char> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(255 - i);
    table.subImage(0, 0, 256, Texture::Format(4), Texture::Type(0), bytes.data(), PixelUnpackParameters());
    table.setFilter(Texture::Filter(0), Texture::Filter(0));
    table.setWrap(Texture::Wrap(2));
    EXPECT_EQ(readBack<unsigned char>(GL_TEXTURE_1D, table.objectID(), GL_ALPHA, GL_UNSIGNED_BYTE, 256), bytes);
}

TEST_F(Textures, ThreeDimensionalAndRectangleTextures) {
    // Fatal checks, because without support for these targets the rest of the test has no meaning.
    ASSERT_TRUE(Texture3D::isSupported());
    ASSERT_TRUE(TextureRECT::isSupported());
    Texture3D volume(Texture::IF_RGBA8, 2, 2, 2);
    const std::vector<unsigned char> voxels = pattern(2 * 2 * 2 * 4);
    // Offsets and sizes now have three parts each; the 2 x 2 x 2 volume takes 32 bytes.
    volume.subImage(0, 0, 0, 0, 2, 2, 2, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, voxels.data());
    volume.setWrap(Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_CLAMP_TO_EDGE, Texture::WRAP_CLAMP_TO_EDGE);
    EXPECT_EQ(readBack<unsigned char>(GL_TEXTURE_3D, volume.objectID(), GL_RGBA, GL_UNSIGNED_BYTE, voxels.size()),
              voxels);

    TextureRECT rectangle(Texture::IF_RGBA32F, 3, 2);
    // The 24 values run from 100 down to 77, far outside 0..1, so storage that clamps or
    // normalizes would change them.
    std::vector<float> values(3 * 2 * 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 100.0f - static_cast<float>(i);
    rectangle.subImage(0, 0, 3, 2, Texture::FORMAT_RGBA, Texture::TYPE_FLOAT, values.data());
    EXPECT_EQ(readBack<float>(GL_TEXTURE_RECTANGLE, rectangle.objectID(), GL_RGBA, GL_FLOAT, values.size()), values);
    EXPECT_EQ(rectangle.format(), Texture::InternalFormat(38));
    // Rectangle textures have neither repeating wrap modes nor mipmaps in GL, so the wrapper must
    // turn both settings down with its own exception.
    expectThrowWith<ParameterEx>([&] { rectangle.setWrap(Texture::WRAP_REPEAT); }, "only clamp");
    expectThrowWith<ParameterEx>(
        [&] { rectangle.setFilter(Texture::FILTER_LINEAR_MIPMAP_LINEAR, Texture::FILTER_LINEAR); }, "no mipmaps");
}

TEST_F(Textures, TextureUnitsBindAndEnableWithoutChangingTheActiveUnit) {
    Texture2D texture(Texture::IF_RGBA8, 1, 1);
    // Unit 0 is active while unit 2 is changed, so the checks that follow show both that the
    // active unit was restored and that unit 0 itself was not touched.
    TextureState::setActiveTexture(0);
    TextureUnit::Unit unit(2);
    unit.bind(texture);
    unit.enable2D();
    EXPECT_EQ(TextureState::activeTexture(), 0u);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(getInteger(GL_TEXTURE_BINDING_2D), 0);

    // Enable flags and bindings are kept per unit and queries answer for the active one, so unit 2
    // must be active for its changes to be seen.
    TextureState::setActiveTexture(2);
    EXPECT_EQ(TextureState::activeTexture(), 2u);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(static_cast<GLuint>(getInteger(GL_TEXTURE_BINDING_2D)), texture.objectID());
    // Takes no unit argument; the mode is expected on the active unit, which is 2 here.
    Texture::setEnv_DEPRECATED_1_0(GL_REPLACE);
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_REPLACE);

    // Repeats the check in the other direction with unit 1 active, so code that always goes back
    // to unit 0 would fail.
    TextureState::setActiveTexture(1);
    unit.bind2DDefault();
    unit.disable2D();
    EXPECT_EQ(TextureState::activeTexture(), 1u);
    TextureState::setActiveTexture(2);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(getInteger(GL_TEXTURE_BINDING_2D), 0);

    unit.bind(static_cast<const Texture2D*>(nullptr)); // null binds the default texture
    EXPECT_EQ(getInteger(GL_TEXTURE_BINDING_2D), 0);

    // A unit number beyond the card's range must throw both when made active and when used through
    // a Unit, and the last check shows that unit 2 is still active after both failures.
    expectThrowWith<ParameterEx>([] { TextureState::setActiveTexture(100000); }, "does not exist");
    expectThrowWith<ParameterEx>([] { TextureUnit::Unit(100000).enable2D(); }, "does not exist");
    EXPECT_EQ(TextureState::activeTexture(), 2u);
}
