// The corpus on the CPU runtime and on the GLSL runtime (Mesa, headless EGL):
// both agree within float rounding; the generated GLSL compiles.
#include <memory>

#include "Corpus.h"
#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Library.h"
#include "qel_ogl/Texture.h"
#include "tansic/runtime/GLSLRuntime.h"

using namespace RuntimeTest;

namespace {

class GPU : public ::testing::Test {
protected:
    void SetUp() override
    {
        context_ = std::make_unique<OGL::ContextOffscreen>();
        context_->makeCurrent();
        OGL::Library::initializeExtensionator(context_.get());
        ShaderManagerOGL::Create();
    }
    void TearDown() override
    {
        ShaderManagerOGL::Destroy();
        OGL::Library::terminateExtensionator();
        context_.reset();
    }

    static boost::shared_ptr<ImageGPU> upload(const ImageCPU& img)
    {
        boost::shared_ptr<ImageGPU> g(new ImageGPU(img.offset(), img.size(), ImageGPU::PIXEL_FORMAT_RGBA32F, img.pixelSize()));
        g->copyImageData(img.offset(), img.size(), GL_RGBA, GL_FLOAT, img.pixels(), img.pixelSize());
        return g;
    }
    static std::vector<float> readBack(const ImageGPU& img)
    {
        const OGL::Texture2D* t = img.texture();
        std::vector<float> all(std::size_t(t->width()) * t->height() * 4);
        glBindTexture(GL_TEXTURE_2D, t->objectID());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<float> out(std::size_t(img.width()) * img.height() * 4);
        for (unsigned y = 0; y < img.height(); ++y)
            std::memcpy(&out[std::size_t(y) * img.width() * 4], &all[std::size_t(y) * t->width() * 4], img.width() * 16);
        return out;
    }

    std::unique_ptr<OGL::ContextOffscreen> context_;
};

// Float rounding carried through the kernel. Every corpus kernel agrees
// within 1e-6 + 2e-6 relative except the trigonometric sum of MathBuiltins:
// Mesa's sin/tan/asin/acos differ from the C library's by up to about
// 1.2e-5 relative, so the bound is 2e-5.
bool close(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= 2e-5f + 2e-5f * std::fmax(std::fabs(a), std::fabs(b));
}

TEST_F(GPU, CorpusAgreesWithTheCPURuntime)
{
    for (const CorpusEntry& e : corpus()) {
        SCOPED_TRACE(e.name);
        auto k = compileWithLibrary(e.text, e.library);
        if (!k->isValid())
            continue;
        KernelRun run;
        if (e.parameters)
            e.parameters(run.parameters);
        boost::shared_ptr<GPUInputOutputImageSet> gset(new GPUInputOutputImageSet);
        for (std::size_t i = 0; i < e.inputs.size(); ++i) {
            const int seed = int(i) + 1;
            const float2 ps = i == 1 ? float2(1.25f, 0.75f) : float2(1.0f, 1.0f);
            auto img = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 37, 23,
                                 [seed](int x, int y, int c) { return noise(x, y, c, seed); }, int(i) * 2 - 3,
                                 int(i) - 1, ps);
            run.inputs.push_back({e.inputs[i], img});
            gset->setInput(e.inputs[i], upload(*img));
        }
        auto cpu = runCPU(k, run, ImageCPU::PIXEL_FORMAT_RGBA32F, 41, 29, -2, 1);

        GLSLPerPixelFunctionsBackEndCompiler glsl(k);
        GLSLPerPixelRuntime rt(glsl.perPixelCompiledFunctions());
        if (!rt.willRunInHardware()) {
            ADD_FAILURE() << rt.lastError() << "\n" << glsl.perPixelCompiledFunctions()->glslSource();
            continue;
        }
        boost::shared_ptr<ImageGPU> out(new ImageGPU(int2(-2, 1), size2(41u, 29u), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                                     float2(1.0f, 1.0f)));
        gset->setOutput(k->program().outputs[0]->name(), out);
        rt.run(run.parameters, run.dependents, gset);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::vector<float> gpu = readBack(*out);
        int bad = 0;
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 41; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float a = floatAt(*cpu, x, y, c), b = gpu[(std::size_t(y) * 41 + x) * 4 + c];
                    if (!close(a, b) && bad++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": CPU " << a << " GPU " << b;
                }
        EXPECT_EQ(bad, 0) << glsl.perPixelCompiledFunctions()->glslSource();
    }
}

TEST_F(GPU, ShaderThatFailsToCompileReportsItsLog)
{
    boost::shared_ptr<const GLSLPerPixelCompiledFunctions> broken(
        new GLSLPerPixelCompiledFunctions("#version 120\nvoid main() { gl_FragColor = undefinedThing; }\n",
                                          KernelInterface()));
    GLSLPerPixelRuntime rt(broken);
    EXPECT_FALSE(rt.willRunInHardware());
    EXPECT_NE(rt.lastError().find("undefinedThing"), std::string::npos) << rt.lastError();
    boost::shared_ptr<GPUInputOutputImageSet> set(new GPUInputOutputImageSet);
    KernelInterface intf;
    EXPECT_THROW(rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set), QEL::ExceptionBase);
}

} // namespace

namespace {

// The GLSL of every valid kernel of the tree compiles and links on Mesa.
TEST_F(GPU, GeneratedGLSLBuildsForEveryKernelOfTheTree)
{
    for (const auto& nk : treeKernels()) {
        if (!nk.second->program().findEntry(EntryPoint::EvaluatePixel))
            continue;
        GLSLPerPixelFunctionsBackEndCompiler g(nk.second);
        GLSLPerPixelRuntime rt(g.perPixelCompiledFunctions());
        EXPECT_TRUE(rt.willRunInHardware()) << nk.first << ": " << rt.lastError() << "\n"
                                            << g.perPixelCompiledFunctions()->glslSource();
    }
}

} // namespace
