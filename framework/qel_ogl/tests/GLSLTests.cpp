/*
 * Checks shaders, programs, uniforms and the exported C entry points, mostly by drawing.
 * makeProgram joins the common vertex shader to a test's fragment shader, and RenderTarget draws
 * one quad with the program in use and returns a pixel, so the expected colours are the shader's
 * arithmetic scaled to 0..255. A program must be linked before it is enabled or given uniforms,
 * and enabled before draw(). The other tests check error logs, shared program names and the
 * forwarding of each entry point used.
 */
#include "GLTestSupport.h"

#include "qel_ogl/EntryPoints.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Texture.h"
#include "qel_ogl/TextureUnit.h"

#include <array>
#include <vector>

using namespace QEL::OGL;
using namespace ogltest;

namespace {

// ftransform() applies the fixed-function matrices, so the projection set up by RenderTarget
// places the quad.
const char* kVertex = "void main(void){gl_TexCoord[0] = gl_MultiTexCoord0;gl_Position = ftransform();}";

Program makeProgram(const char* fragment) {
    Program program;
    program.loadVertexShader(1, &kVertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    // With true a failed link throws, so callers get a program that is ready to enable.
    program.link(true);
    return program;
}

// Draws one full-size quad into a 4 x 4 RGBA8 target and returns the pixel at (1, 1).
class RenderTarget {
public:
    RenderTarget()
        : texture_(Texture::IF_RGBA8, 4, 4) {
        framebuffer_.attach(texture_);
        framebuffer_.checkStatus();
        glViewport(0, 0, 4, 4);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel here, so the vertices from 0 to 4 in draw() cover the whole
        // target.
        glOrtho(0, 4, 0, 4, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Uses whatever program and uniforms are current, so a test can change a uniform and draw
    // again.
    std::array<int, 4> draw() {
        framebuffer_.bind();
        // Clears to zero in all channels, so a quad that is not drawn reads back as {0, 0, 0, 0}
        // and not as the result of the previous draw.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(1, 0);
        glVertex2f(4, 0);
        glTexCoord2f(1, 1);
        glVertex2f(4, 4);
        glTexCoord2f(0, 1);
        glVertex2f(0, 4);
        glEnd();
        unsigned char pixel[4] = {};
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        framebuffer_.unbind();
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    }

private:
    // Declared before the framebuffer, so it exists when attached and is destroyed after it.
    Texture2D texture_;
    Framebuffer framebuffer_;
};

// Allows 1 per channel, because values such as 0.5 * 255 = 127.5 may round either way.
void expectNear(const std::array<int, 4>& got, const std::array<int, 4>& want) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1) << "channel " << i;
}

} // namespace

using GLSL = HeadlessGL;

TEST_F(GLSL, CompileErrorsCarryTheCompilerLog) {
    const char* broken = "void main(void){gl_FragColor = vec4(undefinedThing);}";
    Program program;
    expectThrowWith<InternalEx>([&] { program.loadFragmentShader(1, &broken, nullptr); }, "fragment shader failed to compile");
    // The same program is tried again: the failed load must leave it usable, and the message must
    // carry the compiler's own words besides the fixed text.
    expectThrowWith<InternalEx>([&] { program.loadFragmentShader(1, &broken, nullptr); }, "undefinedThing");

    FragmentShader shader;
    // With false a failure is returned and not thrown; the log is then read from the shader.
    EXPECT_FALSE(shader.compile(1, &broken, nullptr, false));
    EXPECT_FALSE(shader.isCompiled());
    EXPECT_NE(shader.infoLog().find("undefinedThing"), std::string::npos);
}

TEST_F(GLSL, LinkErrorsCarryTheLinkerLog) {
    // The helper is declared but never defined, so the shader compiles and the error appears only
    // at link time.
    const char* fragment = "vec4 missingHelper(void);void main(void){gl_FragColor = missingHelper();}";
    Program program;
    program.loadVertexShader(1, &kVertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    EXPECT_FALSE(program.link(false));
    EXPECT_FALSE(program.isLinked());
    EXPECT_NE(program.infoLog().find("missingHelper"), std::string::npos) << program.infoLog();
    expectThrowWith<InternalEx>([&] { program.link(true); }, "failed to link");
    expectThrowWith<InternalEx>([&] { program.link(true); }, "missingHelper");
    // Using an unlinked program throws before GL is asked, and the message names the failed
    // condition.
    expectThrowWith<InternalEx>([&] { program.enable(); }, "isLinked");
    expectThrowWith<InternalEx>([&] { program.setUniform("x", 1.0f); }, "isLinked");

    Program empty;
    // A program without shaders fails to link quietly when told not to throw.
    EXPECT_FALSE(empty.link(false));
}

TEST_F(GLSL, ShaderStringsAreJoinedInOrder) {
    // As the box blur passes its vertex shader: five strings.
    const char* parts[] = {"void main(void)", "{", "gl_TexCoord[0] = gl_MultiTexCoord0;", "gl_Position = ftransform();",
                           "}"};
    const char* fragment = "void main(void){gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);}";
    Program program;
    // Null lengths mean that each string ends at its terminating zero.
    program.loadVertexShader(5, parts, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    EXPECT_TRUE(program.link(true));
    // Given a length, the compiler sees only the first three characters, which is no valid shader.
    const GLint lengths[] = {3};
    const char* shortText = "voi and the rest is cut off";
    FragmentShader truncated;
    EXPECT_FALSE(truncated.compile(1, &shortText, lengths, false));
    // A count of zero is refused before the strings are looked at.
    expectThrowWith<ParameterEx>([&] { program.loadVertexShader(0, parts, nullptr); }, "at least one source");
}

// Each uniform type feeds the pixel. Red and alpha are 1.0 * 0.5 = 0.5, or 128; green is replaced
// by two.y = 0.25, or 64, only if mode arrives as 2; blue is three.z + m[3][1] = 0.125 + 0.5 =
// 0.625, or 159.
TEST_F(GLSL, TypedUniformsReachTheShader) {
    RenderTarget target;
    Program program = makeProgram(
        "uniform vec4 color; uniform float scale; uniform int mode; uniform vec2 two; uniform vec3 three;"
        "uniform mat4 m;"
        "void main(void){"
        "  vec4 c = color * scale;"
        "  if (mode == 2) c.g = two.y;"
        "  c.b = three.z + m[3][1];"
        "  gl_FragColor = c;"
        "}");
    program.enable();
    program.setUniform("color", 1.0f, 0.5f, 0.0f, 1.0f);
    program.setUniform("scale", 0.5f);
    program.setUniform("mode", 2);
    program.setUniform("two", 0.0f, 0.25f);
    program.setUniform("three", 0.0f, 0.0f, 0.125f);
    GLfloat matrix[16] = {};
    // The index is column * 4 + row: 3 * 4 + 1 = 13.
    matrix[13] = 0.5f; // column 3, row 1 in OpenGL's column order
    program.setUniformMatrix4("m", matrix);
    program.setUniform("not_in_the_program", 3.0f); // ignored, as OpenGL does
    expectNear(target.draw(), {128, 64, 159, 128});

    // The transposed form reads the same values as rows.
    GLfloat rows[16] = {};
    // By rows the same element sits at row * 4 + column: 1 * 4 + 3 = 7.
    rows[7] = 0.5f; // row 1, column 3
    program.setUniformMatrix4("m", rows, true);
    expectNear(target.draw(), {128, 64, 159, 128});
    program.disable();
}

TEST_F(GLSL, SettingAUniformLeavesTheProgramInUseAlone) {
    Program first = makeProgram("uniform float v;void main(void){gl_FragColor = vec4(v);}");
    Program second = makeProgram("uniform float v;void main(void){gl_FragColor = vec4(v);}");
    first.enable();
    // Set while the other program is in use. The value must land in the second program, and the
    // first must still be the current one afterwards.
    second.setUniform("v", 0.75f);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), first.objectID());
    GLfloat value = 0;
    // Reads by program name, so neither program has to be made current. The first one still holds
    // 0, the value linking gives a uniform.
    glGetUniformfv(second.objectID(), second.uniformLocation("v"), &value);
    EXPECT_FLOAT_EQ(value, 0.75f);
    glGetUniformfv(first.objectID(), first.uniformLocation("v"), &value);
    EXPECT_FLOAT_EQ(value, 0.0f);
    first.disable();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(GLSL, SamplerUniformsSelectTheTextureUnit) {
    RenderTarget target;
    Texture2D texture(Texture::IF_RGBA8, 1, 1);
    const unsigned char texel[] = {200, 100, 50, 255};
    texture.subImage(0, 0, 0, 1, 1, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE, texel);
    // Binds on unit 3 without making that unit active; the sampler uniform then takes the unit's
    // index, not a GL_TEXTURE enum.
    TextureUnit::Unit(3).bind(texture);
    Program program = makeProgram(
        "uniform sampler2D image;void main(void){gl_FragColor = texture2D(image, gl_TexCoord[0].st);}");
    program.enable();
    program.setUniformSampler2D("image", 3);
    expectNear(target.draw(), {200, 100, 50, 255});
    program.setUniformSampler2D("image", 2); // nothing bound there: black
    // Sampling without a complete texture gives (0, 0, 0, 1), so alpha is 255. That tells it from
    // the cleared target, whose alpha is 0.
    expectNear(target.draw(), {0, 0, 0, 255});
    program.disable();
}

// The name must live as long as any holder and go with the last one. The holders leave in
// different ways: by scope, by reassignment and at the end of the block.
TEST_F(GLSL, CopiesShareOneProgramNameThatIsDeletedOnce) {
    GLuint id = 0;
    {
        Program original = makeProgram("void main(void){gl_FragColor = vec4(1.0);}");
        id = original.objectID();
        Program assigned;
        assigned = original;
        EXPECT_EQ(assigned.objectID(), id);
        EXPECT_TRUE(assigned.isLinked());
        {
            Program copy(original);
            EXPECT_EQ(copy.objectID(), id);
        }
        EXPECT_TRUE(glIsProgram(id)); // a copy going does not delete the shared name
        original = Program(); // nor does reassigning one holder
        // A program that holds no GL object reports the name 0.
        EXPECT_EQ(original.objectID(), 0u);
        EXPECT_TRUE(glIsProgram(id));
        assigned.enable();
        assigned.disable();
    }
    // The last holder, the assigned copy, went with the block above, and the name with it.
    EXPECT_FALSE(glIsProgram(id));
}

TEST_F(GLSL, ExportedEntryPointsForwardToTheContext) {
    RenderTarget target;
    // With i = 0 the product drops out and m[0][0] adds 0.25 to each channel: 0.25, 0.5, 0.75 and
    // 1.25, which is clamped to 1. That gives 64, 128, 191 and 255.
    Program program = makeProgram(
        "uniform vec4 color; uniform float f; uniform int i; uniform mat4 m;"
        "void main(void){gl_FragColor = color + vec4(f * float(i) + m[0][0]);}");
    program.enable();
    const GLuint id = program.objectID();
    _cgmUniform4fARB(_cgmGetUniformLocationARB(id, "color"), 0.0f, 0.25f, 0.5f, 1.0f);
    _cgmUniform1fARB(_cgmGetUniformLocationARB(id, "f"), 0.125f);
    _cgmUniform1iARB(_cgmGetUniformLocationARB(id, "i"), 0);
    // Sets element 0 only; the remaining fifteen are zero.
    GLfloat matrix[16] = {0.25f};
    _cgmUniformMatrix4fvARB(_cgmGetUniformLocationARB(id, "m"), 1, GL_FALSE, matrix);
    expectNear(target.draw(), {64, 128, 191, 255});
    // Starts at -1, so the 0 read back must come from GL.
    GLint i = -1;
    glGetUniformiv(id, _cgmGetUniformLocationARB(id, "i"), &i);
    EXPECT_EQ(i, 0);
    program.disable();

    const GLfloat coordinate[] = {0.25f, 0.75f};
    // The query for current texture coordinates answers for the active unit, so unit 1 has to be
    // active when it is read.
    glActiveTexture(GL_TEXTURE1);
    _cgmMultiTexCoord2fv(GL_TEXTURE1, coordinate);
    GLfloat current[4] = {};
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, current);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_FLOAT_EQ(current[0], 0.25f);
    EXPECT_FLOAT_EQ(current[1], 0.75f);

    GLuint framebuffer = 0, buffer = 0;
    _cgmGenFramebuffersEXT(1, &framebuffer);
    _cgmBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    // Nothing is attached yet, so the forwarded check must give this exact status; after the
    // texture is attached it must turn to complete.
    EXPECT_EQ(_cgmCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
    Texture2D texture(Texture::IF_RGBA8, 2, 2);
    _cgmFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture.objectID(), 0);
    EXPECT_EQ(_cgmCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    // Unbound before deletion, so the default framebuffer is current again for what follows.
    _cgmBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    _cgmDeleteFramebuffersEXT(1, &framebuffer);
    EXPECT_FALSE(glIsFramebuffer(framebuffer));

    const unsigned char bytes[] = {1, 2, 3, 4};
    _cgmGenBuffersARB(1, &buffer);
    _cgmBindBufferARB(GL_PIXEL_UNPACK_BUFFER, buffer);
    // A null pointer reserves the four bytes without filling them; the next call writes them, so
    // the mapped bytes show that both calls got through.
    _cgmBufferDataARB(GL_PIXEL_UNPACK_BUFFER, 4, nullptr, GL_STREAM_DRAW);
    _cgmBufferSubDataARB(GL_PIXEL_UNPACK_BUFFER, 0, 4, bytes);
    auto* mapped = static_cast<unsigned char*>(_cgmMapBufferARB(GL_PIXEL_UNPACK_BUFFER, GL_READ_ONLY));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(mapped, mapped + 4), std::vector<unsigned char>(bytes, bytes + 4));
    EXPECT_TRUE(_cgmUnmapBufferARB(GL_PIXEL_UNPACK_BUFFER));
    // Leaves no unpack buffer bound, since later uploads would otherwise take their pointers as
    // offsets into it.
    _cgmBindBufferARB(GL_PIXEL_UNPACK_BUFFER, 0);
    _cgmDeleteBuffersARB(1, &buffer);
}
