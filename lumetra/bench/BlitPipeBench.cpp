// A 1920x1080 half-float host texture through the display pipe with every
// stage on (pre-composite colour transform, checkerboard, tone mapping, final
// colour transform), against the same four stages drawn by hand as plain
// shader passes on the host's context: the same shader texts, the colour
// engine's shader and parameters for the colour stages, the same
// intermediate formats. Both sides end with glFinish.
#include "clx/CLX.h"
#include "dravel/Library.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/Library.h"
#include "lumetra/filters/CLXGLMapping.h"
#include "lumetra/filters/DisplayFiltersGPU.h"
#include "lumetra/kavrin/KVBlitPipe.h"
#include "lumetra/yol/CLXClient.h"
#include "lumetra/yol/YOLClient.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/GLSLObject.h"
#include "qel_ogl/Library.h"
#include "qel_ogl/Texture.h"
#include "yol/YOL.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace QEL;
using YOL_T_NMT::CCLX;

namespace {

// These size the textures, the viewport and the quad alike. One frame is 1920 x 1080 = 2,073,600
// pixels, which is what an iteration adds to the items processed.
constexpr unsigned W = 1920, H = 1080;
constexpr CLX_ProfileCode kSRGB = 0x73524742, kWide = 0x41533938;

// ftransform reads the fixed-function matrix stack, so drawPass has to load both matrices before
// it draws with a program built on this text.
const char* kVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";

// checkerSize is in texture coordinates, so the division gives a square's index. With 16/1920 and
// 16/1080, pixel x = 20 lands in column 1 and y = 5 in row 0; the parities differ, so colorB is
// picked. The source is laid over the square as premultiplied colour: at alpha 1 the square drops
// out, and a black source at alpha 0 shows it in full.
const char* kChecker = R"(
uniform sampler2D source_sampler;
uniform vec4 colorA;
uniform vec4 colorB;
uniform vec2 checkerSize;
void main() {
    vec2 m = mod(floor(gl_TexCoord[0].xy / checkerSize), 2.0);
    vec4 c = m.x == m.y ? colorA : colorB;
    vec4 s = texture2D(source_sampler, gl_TexCoord[0].xy);
    gl_FragData[0] = vec4(s.rgb + (1.0 - s.a) * c.rgb, c.a + (1.0 - c.a) * s.a);
}
)";

// Scales the colour by the ratio of new to old luminance, which keeps the proportions between
// channels until the clamp. The abs keeps the base of pow from going negative, where GLSL leaves
// the result undefined, and the test for zero avoids dividing by a black pixel's luminance. In the
// simple branch a luminance of 1 becomes 0.5.
const char* kToneMapping = R"(
uniform sampler2D hdrSrc_sampler;
uniform float scaling;
uniform float gamma;
uniform bool exposureOrSimple;
uniform vec3 luminanceFactor;
void main() {
    vec4 src = texture2D(hdrSrc_sampler, gl_TexCoord[0].xy);
    float inLum = abs(dot(src.rgb, luminanceFactor));
    float scaled = exposureOrSimple ? pow(inLum * pow(2.0, scaling), gamma) : inLum / (1.0 + inLum);
    src.rgb = inLum > 0.0 ? src.rgb * (scaled / inLum) : vec3(0.0);
    gl_FragData[0] = clamp(src, 0.0, 1.0);
}
)";

// Copies an engine string into a zero-filled buffer and cuts it at the first NUL. The reference to
// s stays with the caller, who releases it after the copy.
std::string engineText(CLXString s, uint32_t capacity) {
    std::string text(capacity, '\0');
    CCLX().StringASCII()(s, text.data(), nullptr, capacity);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Pairs a fragment text with the shared vertex shader. The pointers in f borrow from the argument,
// so they are good only during this call.
std::unique_ptr<OGL::Program> program(const std::string& fragment) {
    auto p = std::make_unique<OGL::Program>();
    const GLchar* v[] = {kVertex};
    const GLchar* f[] = {fragment.c_str()};
    p->loadVertexShader(1, v, nullptr);
    p->loadFragmentShader(1, f, nullptr);
    p->link(true);
    return p;
}

// A colour stage by hand: the engine's shader function and its parameters.
struct ColourPass {
    // The program and tables are filled once in the constructor; a pass then enables prog, calls
    // bindTables and draws.
    std::unique_ptr<OGL::Program> prog;
    std::vector<std::unique_ptr<OGL::Texture>> textures;
    // Runs parallel to textures: units[i] is the texture unit that the sampler for textures[i] was
    // set to.
    std::vector<unsigned> units;

    explicit ColourPass(CLXTransform transform) {
        YOL_T_NMT::CYOLContainer shader;
        YOL_T_NMT::NewCLXShader(CLX_ShaderFamilyFunction, transform, nullptr, shader);
        YOL_T_NMT::CLXShaderInterface* engine = YOL_T_NMT::AcquireCLXShaderInterface();
        int32_t count = 0;
        engine->NumParameters()(shader.get(), &count);
        CLXString name = nullptr, code = nullptr, third = nullptr;
        engine->Strings()(shader.get(), &name, &code, &third);
        const std::string function = engineText(name, 64), text = engineText(code, 8192);
        // The names and code have been copied into std::string by now, so the references can go.
        // third is not used, but it is released with the others.
        for (CLXString s : {name, code, third})
            if (s) CCLX().UnReferenceString()(s);
        // Wraps the engine's function in a main that reads one texel and writes one colour. The
        // function's result is not taken from a return value: it has to change color through its
        // argument.
        prog = program(text + "uniform sampler2D input_texture;\nvoid main(void)\n{\n"
                              "   vec4 color = texture2D(input_texture, vec2(gl_TexCoord[0]));\n   " +
                       function + "(color);\n   gl_FragColor = color;\n}\n");
        prog->setUniformSampler2D("input_texture", 0);
        // Unit 0 is kept for the image that drawPass binds, so lookup tables are numbered from 1
        // in the order in which the parameters come.
        unsigned unit = 1;
        for (int i = 0; i < count; ++i) {
            _t_CLX_ShaderParameterData record{};
            engine->Parameter()(shader.get(), i, &record);
            const std::string uniform = engineText(record.name, 64);
            if (record.name) CCLX().UnReferenceString()(record.name);
            const _t_CGMTextureCreateParams& t = record.texture;
            // A matrix becomes a uniform straight away, while 1D and 3D tables become textures
            // with a unit of their own. A parameter of another kind falls through and takes no
            // unit.
            if (record.kind == CLX_ParamMatrix33) {
                float m[9];
                uint32_t size = sizeof m;
                engine->CopyData()(shader.get(), i, m, &size);
                prog->setUniformMatrix3(uniform.c_str(), m);
            } else if (record.kind == CLX_ParamTexture1D) {
                const auto first = CLXGL::filter(t.filter1), second = CLXGL::filter(t.filter2);
                auto tex = std::make_unique<OGL::Texture1D>(
                    CLXGL::escalate1D(CLXGL::internalFormat(t.internalFormat), CLXGL::type(t.type), first, second, true),
                    unsigned(t.width));
                tex->setFilter(first, second);
                tex->setWrap(CLXGL::wrap(t.wrapS));
                tex->subImage(t.level, 0, unsigned(t.width), CLXGL::format(t.format), CLXGL::type(t.type), t.data);
                prog->setUniformSampler1D(uniform.c_str(), unit);
                units.push_back(unit++);
                textures.push_back(std::move(tex));
            } else if (record.kind == CLX_ParamTexture3D) {
                auto tex = std::make_unique<OGL::Texture3D>(CLXGL::internalFormat(t.internalFormat), unsigned(t.width),
                                                            unsigned(t.height), unsigned(t.depth));
                tex->setFilter(CLXGL::filter(t.filter1), CLXGL::filter(t.filter2));
                tex->setWrap(CLXGL::wrap(t.wrapS), CLXGL::wrap(t.wrapT), CLXGL::wrap(t.wrapR));
                tex->subImage(t.level, 0, 0, 0, unsigned(t.width), unsigned(t.height), unsigned(t.depth),
                              CLXGL::format(t.format), CLXGL::type(t.type), t.data);
                prog->setUniformSampler3D(uniform.c_str(), unit);
                units.push_back(unit++);
                textures.push_back(std::move(tex));
            }
        }
    }
    // Has to be called again before each draw with this stage, because both colour stages number
    // their tables from unit 1 and so displace each other's bindings. It leaves unit 0 active.
    void bindTables() const {
        for (std::size_t i = 0; i < textures.size(); ++i) {
            glActiveTexture(GL_TEXTURE0 + units[i]);
            glBindTexture(textures[i]->target(), textures[i]->objectID());
        }
        glActiveTexture(GL_TEXTURE0);
    }
};

// Holds what both benchmarks share, so libraries, contexts, textures and transforms are made once
// for the whole run. The order of construction matters: the address getter feeds the later
// start-up calls, and a context is current before the extensionator and the libraries are
// initialised.
struct Setup {
    Setup() {
        yol = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        CLXStartup(yol, 0);
        YOL_T_NMT::InitializeClient(yol);
        SetYOLGetAddressProc(yol);
        library = std::make_unique<OGL::ContextOffscreen>();
        library->makeCurrent();
        OGL::Library::initializeExtensionator(library.get());
        Dravel::Library::initialize();
        Lumetra::Library::initialize(library.get(), VideoMemory::Configuration());
        host = std::make_unique<OGL::ContextOffscreen>(library.get());
        // The host context stays current from here on, so the textures below and the hand-drawn
        // passes belong to it.
        host->makeCurrent();

        std::vector<unsigned short> half(std::size_t(W) * H * 4);
        // Alpha is 0x3C00, which is 1.0 in half float. The other channels run over the bit
        // patterns 0x3000 to 0x3FFF, from 0.125 to just under 2: i = 0 gives 0x3000 and i = 585
        // gives 0x3FFF. The frame therefore holds values above 1 and no NaN or infinity.
        for (std::size_t i = 0; i < half.size(); ++i) half[i] = (i % 4 == 3) ? 0x3C00 : uint16_t(0x3000 + (i * 7) % 0x1000);
        source = std::make_unique<OGL::Texture2D>(OGL::Texture::IF_RGBA16F, W, H);
        source->subImage(0, 0, 0, W, H, OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_HALF_FLOAT, half.data());
        destination = std::make_unique<OGL::Texture2D>(OGL::Texture::IF_RGBA16F, W, H);
        YOL_T_NMT::AcquireCCLX();
        pre = makeTransform(kSRGB, kWide);
        // The same two codes the other way round, so the final stage converts back from the space
        // the first one converted to.
        fin = makeTransform(kWide, kSRGB);
    }
    // Undoes the constructor roughly backwards. The textures go while the host context is current,
    // and host goes before library, from which it was made. The resets are explicit because
    // members are otherwise destroyed after this body, when CLX and YOL have already been shut
    // down.
    ~Setup() {
        host->makeCurrent();
        CCLX().UnReferenceTransform()(pre);
        CCLX().UnReferenceTransform()(fin);
        source.reset();
        destination.reset();
        OGL::Context::releaseCurrent();
        Lumetra::Library::terminate();
        Dravel::Library::terminate();
        OGL::Library::terminateExtensionator();
        YOL_T_NMT::TerminateClient();
        SetYOLGetAddressProc(nullptr);
        OGL::Context::releaseCurrent();
        host.reset();
        library.reset();
        CLXShutdown();
        YOLShutdown();
    }
    // The caller owns the returned reference and has to release it, as the destructor does for pre
    // and fin. The two profiles are needed only to make the transform and are released here.
    static CLXTransform makeTransform(CLX_ProfileCode from, CLX_ProfileCode to) {
        CLXProfile a = nullptr, b = nullptr;
        CCLX().ProfileFromCode()(&a, from);
        CCLX().ProfileFromCode()(&b, to);
        CLXTransform t = nullptr;
        CCLX().MakeColorTransform()(&t, a, b, 1, nullptr);
        CCLX().UnReferenceProfile()(a);
        CCLX().UnReferenceProfile()(b);
        return t;
    }

    YOLGetAddressProc yol = nullptr;
    std::unique_ptr<OGL::ContextOffscreen> library, host;
    std::unique_ptr<OGL::Texture2D> source, destination;
    CLXTransform pre = nullptr, fin = nullptr;
};

// Benchmark functions receive nothing but their state, so main passes the shared setup through
// this pointer. It is valid only while main runs the benchmarks.
Setup* gSetup = nullptr;

void BM_BlitPipeAllStages(benchmark::State& state) {
    Setup& s = *gSetup;
    KVBlitPipe pipe(s.host.get(), false);
    pipe.setPrecision(ImageFilter::PRECISION_HALF);
    pipe.setPreCompositeCLXTransform(s.pre);
    pipe.setFinalCLXTransform(s.fin);
    // The stages are inserted in the order in which the hand-drawn passes run, so both sides do
    // the same chain.
    pipe.insertPreCompositeCLXTransformNode();
    pipe.insertCheckerBoardNode();
    pipe.insertHDRTonemapNode();
    pipe.insertFinalCLXTransformNode();
    const BoundingRegion all(0, 0, float(W), float(H));
    pipe.process(all, s.source.get(), all, s.destination.get()); // shaders built, pool warm
    for (auto _ : state) {
        pipe.process(all, s.source.get(), all, s.destination.get());
        // GL calls may return before the GPU has done the work; waiting here puts the whole frame
        // inside the iteration that issued it.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(W) * H);
}

// Draws in over the whole of out with the program the caller has enabled. The two must be
// different textures, since GL leaves reading from the attached target undefined.
void drawPass(OGL::Framebuffer& fb, const OGL::Texture2D& in, const OGL::Texture2D& out) {
    fb.attach(out, 0, 0);
    glViewport(0, 0, GLsizei(W), GLsizei(H));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, so the W by H quad fills the viewport and each pixel centre falls on
    // the centre of its own texel.
    glOrtho(0, W, 0, H, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, in.objectID());
    // GL's default minifying filter expects mipmaps, and only level 0 is used here. Nearest also
    // gives the exact texel with no blending.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(float(W), 0);
    glTexCoord2f(1, 1);
    glVertex2f(float(W), float(H));
    glTexCoord2f(0, 1);
    glVertex2f(0, float(H));
    glEnd();
}

void BM_HandDrawnPasses(benchmark::State& state) {
    Setup& s = *gSetup;
    ColourPass pre(s.pre), fin(s.fin);
    auto checker = program(kChecker);
    checker->setUniformSampler2D("source_sampler", 0);
    checker->setUniform("colorA", 1.f, 1.f, 1.f, 1.f);
    checker->setUniform("colorB", 0.8f, 0.8f, 0.8f, 1.f);
    checker->setUniform("checkerSize", 16.f / W, 16.f / H);
    auto tone = program(kToneMapping);
    tone->setUniformSampler2D("hdrSrc_sampler", 0);
    // With the exposure branch on, scaling 0 and gamma 1 give pow(inLum * 1, 1) = inLum, so the
    // ratio is 1 and only the clamp alters the image. The shader still does the full arithmetic.
    tone->setUniform("scaling", 0.f);
    tone->setUniform("gamma", 1.f);
    tone->setUniform("exposureOrSimple", GLint(1));
    tone->setUniform("luminanceFactor", 0.3f, 0.59f, 0.11f);
    // The pipe's intermediate formats: half float, the final stage 8-bit.
    OGL::Texture2D a(OGL::Texture::IF_RGBA16F, W, H), b(OGL::Texture::IF_RGBA16F, W, H);
    OGL::Framebuffer fb;
    // Two intermediates are enough for four passes: source to a, a to b, b to a, then a to the
    // destination. Checker and tone mapping sample only unit 0, so the tables left bound by the
    // first stage do not affect them.
    auto run = [&] {
        pre.prog->enable();
        pre.bindTables();
        drawPass(fb, *s.source, a);
        checker->enable();
        drawPass(fb, a, b);
        tone->enable();
        drawPass(fb, b, a);
        fin.prog->enable();
        fin.bindTables();
        drawPass(fb, a, *s.destination);
        fin.prog->disable();
        fb.detach(0);
        fb.unbind();
        glFinish();
    };
    // One untimed run, so that first-use costs stay out of the loop, as on the pipe's side.
    run();
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations() * int64_t(W) * H);
}

// Wall time is measured because much of a frame is spent waiting in glFinish, which CPU time may
// not count.
BENCHMARK(BM_BlitPipeAllStages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandDrawnPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to exist before the benchmarks run and outlive them; it is torn down when main returns,
    // after gSetup has been cleared.
    Setup setup;
    gSetup = &setup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup = nullptr;
    return 0;
}
