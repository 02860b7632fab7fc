/*
 * Draws two fragment-shader effects over an input image: compositing it on a checkerboard, and
 * tone mapping by luminance. Each constructor registers its parameters and its shader programs,
 * and a failure there clears inHardware_ instead of escaping. At run time both nodes prepare the
 * input on texture unit 0, lock and enable a program, set the uniforms from the current parameter
 * values, render and disable the program.
 */
#include "lumetra/filters/DisplayFiltersGPU.h"

#include "pellor/ImageGPU.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_ogl/GL.h"

namespace QEL {

namespace {

const char* kVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";

const char* kCheckerHead = R"(#define _PROFILE_TILED
#define _PROFILE_NORMALIZED
uniform sampler2D source_sampler;
uniform vec4 colorA;
uniform vec4 colorB;
uniform vec2 checkerSize;
uniform vec2 checkerOffset;
vec4 checker() {
    vec2 m = mod(floor(gl_TexCoord[0].xy / checkerSize + checkerOffset), 2.0);
    return m.x == m.y ? colorA : colorB;
}
)";

// Plain "over" for premultiplied colours, the board's included. A source of (0.5, 0, 0, 0.5) on
// opaque white gives (1, 0.5, 0.5, 1).
const char* kCheckerPlain = R"(
void main() {
    vec4 c = checker();
    vec4 s = texture2D(source_sampler, gl_TexCoord[0].xy);
    gl_FragData[0] = vec4(s.rgb + (1.0 - s.a) * c.rgb, c.a + (1.0 - c.a) * s.a);
}
)";

// Over-composite on un-premultiplied colours in a gamma space; transparent
// pixels (both alphas 0) stay transparent black instead of 0 / 0.
const char* kCheckerGamma = R"(
uniform float gamma;
vec3 straight(vec4 p) { return p.a != 0.0 ? p.rgb / p.a : vec3(0.0); }
void main() {
    vec4 c = checker();
    vec4 s = texture2D(source_sampler, gl_TexCoord[0].xy);
    vec3 sc = pow(max(straight(s), 0.0), vec3(gamma));
    vec3 cc = pow(max(straight(c), 0.0), vec3(gamma));
    float denominator = c.a + s.a - c.a * s.a;
    float f = denominator > 0.0 ? (c.a - c.a * s.a) / denominator : 0.0;
    vec3 colour = mix(sc, cc, f);
    float alpha = s.a + (1.0 - s.a) * c.a;
    gl_FragData[0] = vec4(alpha * pow(colour, vec3(1.0 / gamma)), alpha);
}
)";

// A pixel without luminance has no ratio to scale by: it stays black.
const char* kToneMapping = R"(#define _PROFILE_TILED
#define _PROFILE_NORMALIZED
uniform sampler2D hdrSrc_sampler;
uniform float scaling;
uniform float gamma;
uniform bool exposureOrSimple;
uniform vec3 luminanceFactor;
uniform vec2 _outOffset;
uniform vec2 hdrSrc_offset;
uniform vec2 hdrSrc_delta;
void main() {
    vec4 src = texture2D(hdrSrc_sampler, gl_TexCoord[0].xy);
    float inLum = abs(dot(src.rgb, luminanceFactor));
    float scaled = exposureOrSimple ? pow(inLum * pow(2.0, scaling), gamma) : inLum / (1.0 + inLum);
    src.rgb = inLum > 0.0 ? src.rgb * (scaled / inLum) : vec3(0.0);
    gl_FragData[0] = clamp(src, 0.0, 1.0);
}
)";

// Adds both sources to the proxy before registering it, and throws when there is no shader
// manager. The constructors that call it catch this.
void build(ShaderProgramProxyOGL& proxy, const std::string& fragment) {
    proxy.add(VertexShaderSourceOGL(kVertex));
    proxy.add(FragmentShaderSourceOGL(fragment));
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (!manager) QEL_THROW_INTERNAL("ShaderManagerOGL::Instance() != NULL");
    manager->RegisterShaderProgram(proxy);
}

// Unit 0 here must match the sampler uniforms set by the callers. The const_cast is needed to set
// sampling state on a read-only input: the pixels stay untouched, but the filter and wrap modes of
// the shared image do change. Nearest filtering keeps neighbouring pixels from blending.
void prepareInput(const ImageGPU& in) {
    in.bind(0);
    in.enable(0);
    ImageGPU& input = const_cast<ImageGPU&>(in);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

} // namespace

KVCheckerBoardGPU::KVCheckerBoardGPU()
    : SimpleFilterGPU("KVCheckerBoardGPU"),
      colorA_(std::make_unique<Dravel::Parameter<float4>>(float4(1.0f, 1.0f, 1.0f, 1.0f), "colorA")),
      colorB_(std::make_unique<Dravel::Parameter<float4>>(float4(0.8f, 0.8f, 0.8f, 1.0f), "colorB")),
      checkerSize_(std::make_unique<Dravel::Parameter<float2>>(float2(16.0f, 16.0f), "checkerSize")),
      compositeGamma_(std::make_unique<Dravel::IntervalParameter<float>>(1.0f, 0.1f, 9.99f, "compositeGamma")) {
    registerParameter(colorA_.get());
    registerParameter(colorB_.get());
    registerParameter(checkerSize_.get());
    registerParameter(compositeGamma_.get());
    // The node still gets constructed when a program cannot be registered. One failure is enough
    // to clear the flag, even if the other program was registered.
    try {
        build(plain_, std::string(kCheckerHead) + kCheckerPlain);
        build(gamma_, std::string(kCheckerHead) + kCheckerGamma);
    } catch (...) {
        inHardware_ = false;
    }
}

KVCheckerBoardGPU::~KVCheckerBoardGPU() = default;

void KVCheckerBoardGPU::internalProcess() {
    preRender();
    const ImageGPU& in = inputImage();
    prepareInput(in);
    // At gamma 1 the gamma shader's formula reduces to plain "over" for ordinary premultiplied
    // colours, so the cheaper program is used and the division and powers are avoided.
    const float g = compositeGamma_->value();
    ShaderProgramProxyOGLAutoLock lock(g == 1.0f ? plain_ : gamma_);
    OGL::Program* p = lock.getProgram();
    // GL sets uniforms on the program in use, so it is enabled before the first setUniform. The
    // gamma uniform exists only in the gamma program, hence the condition.
    p->enable();
    if (g != 1.0f) p->setUniform("gamma", g);
    const float4 a = colorA_->value(), b = colorB_->value();
    const float2 size = checkerSize_->value();
    p->setUniform("colorA", a.x, a.y, a.z, a.w);
    p->setUniform("colorB", b.x, b.y, b.z, b.w);
    // Turns the cell size from pixels into texture coordinates, which span the allocated texture
    // rather than the visible image: 16 pixels in a texture 256 wide become 0.0625. The max()
    // avoids dividing by zero for an image without storage.
    p->setUniform("checkerSize", size.x / float(std::max(1u, in.allocatedWidth())),
                  size.y / float(std::max(1u, in.allocatedHeight())));
    // Cells are counted from the image plane's origin, so a tile shows the
    // same board as the whole image.
    p->setUniform("checkerOffset", size.x != 0.0f ? float(in.offsetX()) / size.x : 0.0f,
                  size.y != 0.0f ? float(in.offsetY()) / size.y : 0.0f);
    p->setUniformSampler2D("source_sampler", 0);
    renderAndTearDown();
    p->disable();
}

// The default luminance weights add up to 1, so a grey pixel's luminance equals its own value.
KVToneMappingGPU::KVToneMappingGPU()
    : SimpleFilterGPU("KVToneMappingGPU"),
      exposureGammaOrHDRCompression_(std::make_unique<Dravel::Parameter<bool>>(true, "exposureGammaOrHDRCompression")),
      exposure_(std::make_unique<Dravel::IntervalParameter<float>>(0.0f, -20.0f, 20.0f, "exposure")),
      gamma_(std::make_unique<Dravel::IntervalParameter<float>>(1.0f, 0.1f, 9.99f, "gamma")),
      luminanceFactor_(std::make_unique<Dravel::IntervalParameter<float3>>(
          float3(0.3f, 0.59f, 0.11f), float3(0.0f, 0.0f, 0.0f), float3(1.0f, 1.0f, 1.0f), "luminanceFactor")) {
    registerParameter(exposureGammaOrHDRCompression_.get());
    registerParameter(exposure_.get());
    registerParameter(gamma_.get());
    registerParameter(luminanceFactor_.get());
    try {
        build(program_, kToneMapping);
    } catch (...) {
        inHardware_ = false;
    }
}

KVToneMappingGPU::~KVToneMappingGPU() = default;

void KVToneMappingGPU::internalProcess() {
    preRender();
    prepareInput(inputImage());
    ShaderProgramProxyOGLAutoLock lock(program_);
    OGL::Program* p = lock.getProgram();
    p->enable();
    // Exposure counts in powers of two and gamma is applied after it. A luminance of 0.125 at
    // exposure 1 becomes 0.25, and gamma 0.5 lifts that to 0.5, so the colour is multiplied by 4.
    // The result is clamped to 0..1.
    p->setUniform("scaling", exposure_->value());
    p->setUniform("gamma", gamma_->value());
    // A GLSL bool is set through an integer uniform. When false, the shader ignores exposure and
    // gamma and uses L / (1 + L), which maps a luminance of 1 to 0.5 and 3 to 0.75.
    p->setUniform("exposureOrSimple", GLint(exposureGammaOrHDRCompression_->value() ? 1 : 0));
    const float3 f = luminanceFactor_->value();
    p->setUniform("luminanceFactor", f.x, f.y, f.z);
    p->setUniformSampler2D("hdrSrc_sampler", 0);
    renderAndTearDown();
    p->disable();
}

} // namespace QEL
