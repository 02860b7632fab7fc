// The engine's shaders run on OpenGL as the colour nodes run them: the
// engine's function before a main that converts the input texture. Their
// pixels are checked against LittleCMS converting the same colours.
#include "clx/tests/CLXTestSupport.h"

#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace clxtest;

// Checks the engine's generated GLSL by drawing with it and reading the pixels back. A fixed grid
// of colours becomes a float texture; the fixture wraps the engine's function in a small main,
// binds the matrix or table the engine describes, draws one quad into a float target and returns
// the result. The test then converts the same grid with LittleCMS and compares the two value by
// value. The engine must be started and the offscreen context current before a shader can be built
// and run, and teardown undoes both in reverse.
constexpr int kSteps = 8; // colours per channel: 512 pixels
// Red and green share the row and blue picks it: x = r + 8 * g, y = b. Colour r 3, g 2, b 5 is
// texel (19, 5), whose values start at index 4 * (5 * 64 + 19) = 1356.
constexpr int kWidth = kSteps * kSteps, kHeight = kSteps;

// A compile error is recorded as a test failure with the log and the source, but the shader name
// is still returned, so the caller goes on and deletes it as usual.
GLuint compile(GLenum kind, const std::string& source) {
    GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log << "\n"
                      << source;
    }
    return shader;
}

class ShaderGPUTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        context_ = std::make_unique<QEL::OGL::ContextOffscreen>();
        context_->makeCurrent();
    }
    void TearDown() override {
        // The context is released from the thread before it is destroyed, and the engine stops
        // last.
        QEL::OGL::Context::releaseCurrent();
        context_.reset();
        EngineTest::TearDown();
    }

    // The colours of the test image, red fastest.
    static std::vector<float> colours() {
        std::vector<float> rgba;
        for (int b = 0; b < kSteps; ++b)
            for (int g = 0; g < kSteps; ++g)
                for (int r = 0; r < kSteps; ++r)
                    rgba.insert(rgba.end(), {float(r) / (kSteps - 1), float(g) / (kSteps - 1),
                                             float(b) / (kSteps - 1), 1.0f});
        return rgba;
    }

    // Converts the test image with the engine's shader of `t`, on the GPU.
    std::vector<float> run(CLXTransform t) {
        auto newShader = shaderProc<CLXNewShaderProc>("NewShader", "CLXNewShaderProc");
        auto strings = shaderProc<CLXStringsProc>("Strings", "CLXStringsProc");
        auto count = shaderProc<CLXNumParametersProc>("NumParameters", "CLXNumParametersProc");
        auto parameter = shaderProc<CLXParameterProc>("Parameter", "CLXParameterProc");
        auto copyData = shaderProc<CLXCopyDataProc>("CopyData", "CLXCopyDataProc");
        auto releaseContainer = reinterpret_cast<YOLReleaseContainerProc>(
            get_("YOLContainerInterface", "Release", "YOLReleaseContainerProc"));

        YOLContainerRef shader = nullptr;
        // A null status means success here; an error would be a YOL error object.
        EXPECT_EQ(newShader(CLX_ShaderFamilyFunction, t, nullptr, &shader), nullptr);
        CLXString name = nullptr, code = nullptr;
        strings(shader, &name, &code, nullptr);
        // The engine's function has to stand before the main that calls it. text() also releases
        // the string it reads, so name and code may each be read just once.
        const std::string fragment = text(code) +
                                     "uniform sampler2D input_texture;\nvoid main(void)\n{\n   vec4 color = "
                                     "texture2D(input_texture, vec2(gl_TexCoord[0]));\n   " +
                                     text(name) + "(color);\n   gl_FragColor = color;\n}\n";
        GLuint program = glCreateProgram();
        // Positions pass through untransformed, so a quad from -1 to 1 covers the whole viewport.
        GLuint vs = compile(GL_VERTEX_SHADER,
                            "void main(void) { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }");
        GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        glUseProgram(program);

        std::vector<float> input = colours();
        GLuint textures[3] = {};
        glGenTextures(3, textures);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        // Nearest sampling hands the shader the exact texel instead of a blend. The default
        // minifying filter also expects mipmaps, and with level 0 alone the texture would be
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, input.data());
        glUniform1i(glGetUniformLocation(program, "input_texture"), 0);

        int32_t n = 0;
        count(shader, &n);
        // Unit 0 holds the input image, so tables start at unit 1.
        int unit = 1;
        for (int32_t i = 0; i < n; ++i) {
            _t_CLX_ShaderParameterData record{};
            parameter(shader, i, &record);
            const GLint location = glGetUniformLocation(program, text(record.name).c_str());
            // GL gives -1 for a name that is no active uniform, so this also catches a parameter
            // that the shader declares but does not use.
            EXPECT_GE(location, 0);
            if (record.kind == CLX_ParamMatrix33) {
                float m[9];
                copyData(shader, i, m, nullptr);
                // GL_FALSE means the nine floats are handed over as the column-major order GLSL
                // expects.
                glUniformMatrix3fv(location, 1, GL_FALSE, m);
            } else if (record.kind == CLX_ParamTexture3D) {
                // Size, format, filters and wrapping all come from the engine's record, so a wrong
                // field there shows up in the pixels.
                const _t_CGMTextureCreateParams& r = record.texture;
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(r.target, textures[2]);
                glTexParameteri(r.target, GL_TEXTURE_MIN_FILTER, r.filter1);
                glTexParameteri(r.target, GL_TEXTURE_MAG_FILTER, r.filter2);
                glTexParameteri(r.target, GL_TEXTURE_WRAP_S, r.wrapS);
                glTexParameteri(r.target, GL_TEXTURE_WRAP_T, r.wrapT);
                glTexParameteri(r.target, GL_TEXTURE_WRAP_R, r.wrapR);
                glTexImage3D(r.target, r.level, r.internalFormat, r.width, r.height, r.depth, 0, r.format, r.type,
                             r.data);
                glUniform1i(location, unit++);
                // Back to unit 0, so that the 2D binds below act on the unit input_texture
                // samples.
                glActiveTexture(GL_TEXTURE0);
            }
        }

        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        // Float storage keeps results below 0 and above 1, which the exact cases compare as well.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        // Attaching the target left it bound on unit 0. Without this bind the shader would sample
        // the very texture it draws into.
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        // With the viewport as large as the image, pixel 19 samples at 19.5 / 64, the centre of
        // texel 19. Texture row 0 lands on the bottom row, which glReadPixels returns first, so
        // the output has the order of the input.
        glViewport(0, 0, kWidth, kHeight);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<float> output(input.size());
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, output.data());
        // GL keeps an error until it is read, so this one check covers the calls made since the
        // start of the run.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(3, textures);
        glUseProgram(0);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        // The shader is released after the draw, since the record's table pointer had to stay
        // valid until glTexImage3D copied it.
        releaseContainer(shader);
        return output;
    }

    std::unique_ptr<QEL::OGL::ContextOffscreen> context_;
};

struct Case {
    const char* from;
    const char* to;
    CLX_RenderIntent intent;
    bool lookupTable;
    // Largest difference allowed in a colour channel, on a scale where 1 is full intensity.
    float tolerance;
};

TEST_F(ShaderGPUTest, PixelsAgreeWithLittleCMS) {
    // The table interpolates between grid points, so it is allowed 2 / 255, about 0.0078, where
    // the exact shaders must stay within 0.001 or less.
    const Case cases[] = {
        {"sRGB", "sRGB", 1, false, 1e-4f},
        {"sRGB", "AS98", 1, false, 1e-3f},
        {"AS98", "sRGB", 1, false, 1e-3f},
        {"sRGB", "cmat", 1, false, 1e-3f},
        {"sRGB", "cmat", 3, false, 1e-3f},
        {"r7hf", "rRGB", 0, false, 1e-3f},
        {"sRGB", "AS98", 1, true, 2.0f / 255},
        {"r7hf", "AS98", 3, true, 2.0f / 255},
    };
    const std::vector<float> input = colours();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " intent " + std::to_string(c.intent) +
                     (c.lookupTable ? " (lookup table)" : ""));
        _t_CLX_Options force{1, {{0x666C7574, 1}}};
        CLXTransform t = transform(code(c.from), code(c.to), c.intent, c.lookupTable ? &force : nullptr);
        ASSERT_NE(t, nullptr);
        const std::vector<float> gpu = run(t);
        release(t);

        cmsHPROFILE a = referenceProfile(code(c.from)), b = referenceProfile(code(c.to));
        // The same intent number goes to the engine and to LittleCMS, so both must count intents
        // alike.
        cmsHTRANSFORM x = cmsCreateTransform(a, TYPE_RGBA_FLT, b, TYPE_RGBA_FLT, c.intent, cmsFLAGS_NOCACHE);
        std::vector<float> expected(input.size());
        // The count is in pixels, not floats: 2048 / 4 = 512.
        cmsDoTransform(x, input.data(), expected.data(), cmsUInt32Number(input.size() / 4));
        cmsDeleteTransform(x);
        cmsCloseProfile(a);
        cmsCloseProfile(b);

        float worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            // Alpha is left out because LittleCMS does not write the extra channel without a
            // copy-alpha flag, so it stays 0 in expected while the GPU carries 1.
            if (i % 4 == 3)
                continue;
            // The lookup table covers 0..1: compare where LittleCMS stays in it.
            if (c.lookupTable && (expected[i] < 0 || expected[i] > 1))
                continue;
            const float d = std::abs(gpu[i] - expected[i]);
            // Keeping the largest difference and its index gives one message per case rather than
            // one for each bad value.
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "channel value " << at << ": gpu " << gpu[at] << " reference "
                                      << expected[at] << " input " << input[at];
        // A profile converted to itself must also return the input. This loop includes alpha, so
        // it checks that the shader leaves alpha alone.
        if (std::string(c.from) == c.to) {
            for (size_t i = 0; i < input.size(); ++i)
                EXPECT_NEAR(gpu[i], input[i], 1e-4f) << i;
        }
    }
}

} // namespace
