/*
 * Four image filters that draw their input through a GLSL program: a box blur along one axis, a
 * tint, a brightness and contrast table and a colour filter. Tint and brightness-contrast enable
 * and fill their program in preProcess, draw with it in internalProcess and disable it in
 * postProcess, so the three must run in that order; blur and colour filter set theirs up in
 * internalProcess. Blur and brightness-contrast own their programs per node, while tint nodes
 * share one proxy under a mutex and colour filters share another.
 */
#include "utilities/lumetra_utils/filters/UtilityFiltersGPU.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "pellor/ShaderManagerOGL.h"
#include "pellor/ShaderProgramProxyOGL.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/PixelUnpackParameters.h"
#include "qel_ogl/TextureUnit.h"
#include "utilities/lumetra_utils/filters/EmbeddedShaders.h"

namespace QEL {

namespace {

namespace Shaders = LumetraUtils::Shaders;

void loadAndLink(OGL::Program& program, const char* vertex, const char* fragment) {
    program.loadVertexShader(1, &vertex, nullptr);
    program.loadFragmentShader(1, &fragment, nullptr);
    program.link(true);
}

} // namespace

// ------------------------------------------------------------ box blur

DiscreteBoxBlurGPU::DiscreteBoxBlurGPU()
    : SimpleFilterGPU("QEL::DiscreteBoxBlurGPU") {
    spRadius_ = Dravel::IntervalParameter<int>::create(0, 0, 50, "Radius");
    pRadius_ = spRadius_.get();
    registerParameter(pRadius_);
    spVertical_ = Dravel::Parameter<bool>::create(false, "Vertical Blur (default horizontal)");
    pVertical_ = spVertical_.get();
    registerParameter(pVertical_);
    spFast_ = Dravel::Parameter<bool>::create(false, "Fast and sloopy (default off)");
    pFast_ = spFast_.get();
    registerParameter(pFast_);
    try {
        loadAndLink(exact_, Shaders::SimpleVertex, Shaders::BoxBlurExact);
        loadAndLink(fast_, Shaders::SimpleVertex, Shaders::BoxBlurFast);
    } catch (...) {
        hardware_ = false;
    }
}

DiscreteBoxBlurGPU::~DiscreteBoxBlurGPU() = default;

void DiscreteBoxBlurGPU::preProcess() {
    Dravel::Node::preProcess();
}

// A full box needs a horizontal and a vertical node in turn. Samples go out in pairs from the
// centre: the first two components of a direction are the step one way, the last two the opposite
// step, and the unused axis stays 0.
void DiscreteBoxBlurGPU::internalProcess() {
    preRender();
    const ImageGPU& in = inputImage();
    in.bind(0);
    in.enable(0);
    ImageGPU& input = const_cast<ImageGPU&>(in);
    {
        // The environment belongs to the active unit: make it unit 0.
        GLint active = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0);
        input.setEnvironment(GL_MODULATE);
        glActiveTexture(GLenum(active));
    }
    input.setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);

    const int r = pRadius_->value();
    const bool vertical = pVertical_->value();
    // One texel in texture coordinates, which span the allocated size and not the image's own. The
    // max avoids a division by zero.
    const float d = vertical ? 1.0f / float(std::max(1u, in.allocatedHeight()))
                             : 1.0f / float(std::max(1u, in.allocatedWidth()));
    const float rf = float(r), rd = float(r) * d;
    if (!pFast_->value()) {
        input.setFilter(GL_NEAREST, GL_NEAREST);
        exact_.enable();
        exact_.setUniformSampler2D("oInputTexture", 0);
        // The 2r + 1 texels share the weight equally. With r = 2 and 100 allocated texels it is
        // 0.2 and the reach 0.025, so the steps at 0.01 and 0.02 count and 0.03 does not.
        const float weight = 1.0f / float(2 * r + 1);
        // The loop runs while the sample lies within the reach; half a texel
        // of slack keeps the last pair when the sum of steps rounds past r d.
        const float reach = (rf + 0.5f) * d;
        if (vertical) {
            exact_.setUniform("vRadius", rf, weight, 0.0f, reach);
            exact_.setUniform("vBlurDirection", 0.0f, d, 0.0f, -d);
        } else {
            exact_.setUniform("vRadius", rf, weight, reach, 0.0f);
            exact_.setUniform("vBlurDirection", d, 0.0f, -d, 0.0f);
        }
    } else {
        // This path depends on linear filtering: a sample halfway between two texels returns their
        // mean, so one read stands for two and the steps are 2d.
        input.setFilter(GL_LINEAR, GL_LINEAR);
        fast_.enable();
        fast_.setUniformSampler2D("oInputTexture", 0);
        // The start depends on the parity of r, so that the last pair of texels ends at r. For r =
        // 2 it is 1.5 d with a weight of 0.4: texels 1 and 2 on both sides take 0.8, which leaves
        // b * weight = 0.2 for the centre. For r = 3 the samples at 0.5 d and 2.5 d sum to 8/7 and
        // count the centre twice; adding b * weight = -1/7 brings the sum to 1.
        const float b = (r % 2 == 0) ? 0.5f : -0.5f;
        const float e = (b + 1.0f) * d;
        const float weight = 2.0f / float(2 * r + 1);
        if (vertical) {
            fast_.setUniform("vRadiusInfo", b, weight, 0.0f, rd);
            fast_.setUniform("vBlurDirection", 0.0f, 2 * d, 0.0f, -2 * d);
            fast_.setUniform("vInitialOffset", 0.0f, e, 0.0f, -e);
        } else {
            fast_.setUniform("vRadiusInfo", b, weight, rd, 0.0f);
            fast_.setUniform("vBlurDirection", 2 * d, 0.0f, -2 * d, 0.0f);
            fast_.setUniform("vInitialOffset", e, 0.0f, -e, 0.0f);
        }
    }
    renderAndTearDown();
}

void DiscreteBoxBlurGPU::postProcess() {
    ImageFilter::postProcess();
    exact_.disable();
}

// Grows only along the blur axis: a horizontal radius of 5 asks for 5 more pixels left and right
// and none above or below. The box is symmetric, so changed can use the same reach.
BoundingRegion DiscreteBoxBlurGPU::needed(const BoundingRegion& region, std::string,
                                          const SourceDomainMap&) const {
    const float r = float(pRadius_->value());
    BoundingRegion out(region);
    out.outset(pVertical_->value() ? float2(0.0f, r) : float2(r, 0.0f));
    return out;
}

BoundingRegion DiscreteBoxBlurGPU::changed(const BoundingRegion& region, std::string inputName,
                                           const SourceDomainMap& sourceDomains) const {
    return needed(region, inputName, sourceDomains);
}

// ------------------------------------------------------------ tint

ShaderProgramProxyOGL* TintGPU::p_ProgProxy = nullptr;

namespace {
// Guards TintGPU::p_ProgProxy and the count of live tint nodes.
std::mutex& tintMutex() {
    static std::mutex m;
    return m;
}
int tintInstances = 0;
} // namespace

TintGPU::TintGPU()
    : SimpleFilterGPU("TintGPU") {
    spBlack_ = Dravel::Parameter<float3>::create(float3(0.0f, 0.0f, 0.0f), "MapBlackTo");
    pBlack_ = spBlack_.get();
    registerParameter(pBlack_);
    spWhite_ = Dravel::Parameter<float3>::create(float3(1.0f, 1.0f, 1.0f), "MapWhiteTo");
    pWhite_ = spWhite_.get();
    registerParameter(pWhite_);
    spAmount_ = Dravel::Parameter<float>::create(0.0f, "TintAmount");
    pAmount_ = spAmount_.get();
    registerParameter(pAmount_);

    // Check, creation and count happen under one lock, so a node built while another is being
    // destroyed either keeps the shared proxy alive or finds null and builds a new one.
    std::lock_guard<std::mutex> lock(tintMutex());
    if (!p_ProgProxy) {
        p_ProgProxy = new ShaderProgramProxyOGL();
        p_ProgProxy->add(VertexShaderSourceOGL(Shaders::SimpleVertex));
        p_ProgProxy->add(FragmentShaderSourceOGL(Shaders::Tint));
        try {
            ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
            if (!manager) throw std::runtime_error("no shader manager");
            manager->RegisterShaderProgram(*p_ProgProxy);
        } catch (...) {
            hardware_ = false;
        }
    }
    ++tintInstances;
}

TintGPU::~TintGPU() {
    std::lock_guard<std::mutex> lock(tintMutex());
    if (--tintInstances <= 0) {
        delete p_ProgProxy;
        p_ProgProxy = nullptr;
    }
}

// The program stays enabled when this returns, since internalProcess draws with it.
void TintGPU::preProcess() {
    Dravel::Node::preProcess();
    ShaderProgramProxyOGLAutoLock lock(*p_ProgProxy);
    OGL::Program* program = lock.getProgram();
    program->enable();
    const ImageGPU& in = inputImage();
    ImageGPU& input = const_cast<ImageGPU&>(in);
    in.enable(0);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    OGL::Texture::setEnv_DEPRECATED_1_0(GL_REPLACE);
    const float3 black = pBlack_->value(), white = pWhite_->value();
    program->setUniformSampler2D("input_texture", 0);
    program->setUniform("tint_amount", pAmount_->value());
    // Black plus the whole slope gives white: 0.2 and 0.8 make a slope of 0.6. A channel where
    // black is the brighter one gets a negative slope.
    program->setUniform("slope", white.x - black.x, white.y - black.y, white.z - black.z);
    program->setUniform("black_color", black.x, black.y, black.z);
}

void TintGPU::internalProcess() {
    preRender();
    // The input goes on unit 0 for the draw (preRender leaves the bindings alone).
    inputImage().bind(0);
    renderAndTearDown();
}

void TintGPU::postProcess() {
    ShaderProgramProxyOGLAutoLock lock(*p_ProgProxy);
    ImageFilter::postProcess();
    if (lock.getProgram()) lock.getProgram()->disable();
}

// ------------------------------------------------------------ brightness and contrast

void BrightnessContrastTable(int B, int C, unsigned char table[256]) {
    // Levels turn about the middle value M. For C from -100 to 100, K runs from -255 to 255, so
    // neither W nor S falls below 0. B = 0 and C = 0 leave the levels as they are: i = 200 gives
    // 127 + (127 + 255 * 73) / 255 = 200.
    const int M = 127;
    const int K = (C * 255) / 100;
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        if (C >= 0) {
            // Brightness moves the pivot on the input side, then the slope 255 / W stretches
            // around it, with h rounding to nearest. For B = 0 and C = 50, K is 127 and W 128, so
            // level 150 becomes 127 + 5929 / 128 = 173. At C = 100, W is 0 and a threshold at D
            // replaces the division.
            const int W = 255 - K, D = M - B, h = W >> 1;
            if (W == 0)
                v = i < D ? 0 : 255;
            else if (i >= D)
                v = M + (h + 255 * (i - D)) / W;
            else
                v = M - (h + 255 * (D - i)) / W;
        } else {
            // Here brightness is added on the output side, after the levels are squeezed towards
            // M. For B = 20 and C = -50, S is 128 and E 147: level 227 becomes 197 and level 27
            // becomes 97. At C = -100 each level ends at E.
            const int S = 255 + K, E = M + B;
            if (i < M)
                v = E - int(std::trunc((double(S) * (M - i) + 127.0) / 255.0));
            else
                v = int(std::trunc(double(E) + (double(S) * (i - M) + 127.0) / 255.0));
        }
        // Brightening can leave the byte range: with B = 100 and C = 0, level 255 comes to 355.
        table[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255
                                                                  : v);
    }
}

Brightness_ContrastGPU::Brightness_ContrastGPU()
    : SimpleFilterGPU("Brightness_ContrastGPU") {
    spBrightness_ = Dravel::Parameter<float>::create(0.5f, "Brightness");
    pBrightness_ = spBrightness_.get();
    registerParameter(pBrightness_);
    spContrast_ = Dravel::Parameter<float>::create(0.5f, "Contrast");
    pContrast_ = spContrast_.get();
    registerParameter(pContrast_);
    try {
        loadAndLink(program_, Shaders::SimpleVertex, Shaders::BrightnessContrast);
    } catch (...) {
        hardware_ = false;
    }
}

Brightness_ContrastGPU::~Brightness_ContrastGPU() = default;

void Brightness_ContrastGPU::preProcess() {
    Dravel::Node::preProcess();
    program_.enable();
    const ImageGPU& in = inputImage();
    ImageGPU& input = const_cast<ImageGPU&>(in);
    in.enable(0);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    OGL::Texture::setEnv_DEPRECATED_1_0(GL_REPLACE);
    program_.setUniformSampler2D("input_texture", 0);

    // Maps 0..1 to -100..100 with 0.5 as the neutral middle. Truncation goes towards zero, so
    // 0.503 gives about 0.6 and still counts as no change.
    const int B = int(std::trunc(200.0f * pBrightness_->value() - 100.0f));
    const int C = int(std::trunc(200.0f * pContrast_->value() - 100.0f));
    unsigned char table[256];
    BrightnessContrastTable(B, C, table);

    // The table depends on both parameters, so each run replaces the texture. It stays bound to
    // unit 1 until postProcess.
    lookup_.reset();
    lookup_ = std::make_unique<OGL::Texture1D>(OGL::Texture::IF_ALPHA8, 256u, false);
    // The shader reads the table through its sampler: no fixed-function
    // enable is needed, and none is left behind for later fixed-function draws.
    OGL::TextureUnit::Unit(1).bind(lookup_.get());
    lookup_->subImage(0, 0, 256u, OGL::Texture::FORMAT_ALPHA, OGL::Texture::TYPE_UNSIGNED_BYTE, table,
                      OGL::PixelUnpackParameters());
    lookup_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    lookup_->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE);
    program_.setUniformSampler1D("lookup_texture", 1);
}

void Brightness_ContrastGPU::internalProcess() {
    preRender();
    inputImage().bind(0);
    renderAndTearDown();
}

void Brightness_ContrastGPU::postProcess() {
    ImageFilter::postProcess();
    program_.disable();
    OGL::TextureUnit::Unit(1).bind1DDefault();
}

// ------------------------------------------------------------ colour filter

namespace {
ShaderProgramProxyOGL& colorFilterProxy() {
    // Shared by every colour filter; built with the first one.
    static ShaderProgramProxyOGL proxy;
    return proxy;
}
// Lets the first node add the sources; later nodes would otherwise add both shaders to the shared
// proxy again.
std::once_flag colorFilterSources;
} // namespace

ColorFilterGPU::ColorFilterGPU()
    : SimpleFilterGPU("ColorFilterGPU") {
    spColor_ = Dravel::IntervalParameter<float3>::create(float3(1.0f, 0.9f, 0.8f), float3(0.0f, 0.0f, 0.0f),
                                                         float3(1.0f, 1.0f, 1.0f), "Color");
    pColor_ = spColor_.get();
    registerParameter(pColor_);
    spDensity_ = Dravel::IntervalParameter<float>::create(1.0f, 0.0f, 1.0f, "Density",
                                                          "0 leaves the image, 1 applies the whole colour");
    pDensity_ = spDensity_.get();
    registerParameter(pDensity_);
    spLuminance_ = Dravel::Parameter<bool>::create(false, "PreserveLuminance",
                                                   "keeps each pixel's luminance under the filter colour");
    pLuminance_ = spLuminance_.get();
    registerParameter(pLuminance_);
    std::call_once(colorFilterSources, [] {
        colorFilterProxy().add(VertexShaderSourceOGL(Shaders::SimpleVertex));
        colorFilterProxy().add(FragmentShaderSourceOGL(Shaders::ColorFilter));
    });
}

ColorFilterGPU::~ColorFilterGPU() = default;

void ColorFilterGPU::internalProcess() {
    preRender();
    const ImageGPU& in = inputImage();
    ImageGPU& input = const_cast<ImageGPU&>(in);
    in.bind(0);
    in.enable(0);
    OGL::Texture::setEnv_DEPRECATED_1_0(GL_MODULATE);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
    const float3 color = pColor_->value();
    const float density = pDensity_->value();
    // Density mixes white (no filter) with the colour.
    const float3 applied(1.0f + (color.x - 1.0f) * density, 1.0f + (color.y - 1.0f) * density,
                         1.0f + (color.z - 1.0f) * density);
    OGL::Program* program = nullptr;
    // Declared outside the try so that the lock is still held during the draw.
    std::unique_ptr<ShaderProgramProxyOGLAutoLock> lock;
    try {
        lock = std::make_unique<ShaderProgramProxyOGLAutoLock>(colorFilterProxy());
        program = lock->getProgram();
    } catch (...) {
        program = nullptr; // fixed-function modulate still applies colour and density
    }
    if (program) {
        program->enable();
        program->setUniformSampler2D("image", 0);
        program->setUniform("filterColor", color.x, color.y, color.z);
        program->setUniform("density", density);
        program->setUniform("preserve", pLuminance_->value() ? 1.0f : 0.0f);
    }
    // The current colour serves the fixed-function fallback, which multiplies the texture by it
    // and has no luminance option: a channel of 0.8 at density 0.5 is applied as 0.9. White is put
    // back afterwards, as this GL state would tint later modulated draws.
    glColor4f(applied.x, applied.y, applied.z, 1.0f);
    renderAndTearDown();
    if (program) program->disable();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

} // namespace QEL
