#include "lumetra/filters/FastBilateralFilterGPU.h"

#include <cmath>
#include <string>
#include <vector>

#include "lumetra/filters/BilateralFilterCPU.h"
#include "lumetra/filters/ScopedTexturePoolAccessors.h"
#include "pellor/PixelSpace.h"
#include "pellor/ShaderManagerOGL.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Buffer.h"
#include "qel_ogl/ExtensionManager.h"
#include "qel_ogl/Framebuffer.h"
#include "qel_ogl/Texture.h"

namespace QEL {

namespace {

const char* kPassThroughVertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";

// sRGB <-> normalised Lab (L, a, b divided by 100, D65), odd-symmetric
// outside the gamut like the CPU functions.
const char* kLabFunctions = R"(
float linearise(float c) {
    float m = abs(c);
    float l = m > 0.04045 ? pow((m + 0.055) / 1.055, 2.4) : m / 12.92;
    return c < 0.0 ? -l : l;
}
float encode(float c) {
    float m = abs(c);
    float e = m > 0.0031308 ? 1.055 * pow(m, 1.0 / 2.4) - 0.055 : 12.92 * m;
    return c < 0.0 ? -e : e;
}
float labCurve(float t) { return t > 216.0 / 24389.0 ? pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }
float labCurveInverse(float f) { float t = f * f * f; return t <= 0.008856 ? (f - 16.0 / 116.0) / 7.787 : t; }
vec3 srgbToLab(vec3 c) {
    vec3 l = vec3(linearise(c.r), linearise(c.g), linearise(c.b));
    vec3 xyz = vec3(dot(l, vec3(0.4124, 0.3576, 0.1805)), dot(l, vec3(0.2126, 0.7152, 0.0722)),
                    dot(l, vec3(0.0193, 0.1192, 0.9505))) / vec3(0.95047, 1.0, 1.08883);
    vec3 f = vec3(labCurve(xyz.x), labCurve(xyz.y), labCurve(xyz.z));
    return vec3(1.16 * f.y - 0.16, 5.0 * (f.x - f.y), 2.0 * (f.y - f.z));
}
vec3 labToSrgb(vec3 lab) {
    float fy = (lab.x + 0.16) / 1.16;
    vec3 xyz = vec3(labCurveInverse(lab.y / 5.0 + fy), labCurveInverse(fy), labCurveInverse(fy - 0.5 * lab.z)) *
               vec3(0.95047, 1.0, 1.08883);
    vec3 rgb = vec3(dot(xyz, vec3(3.2406, -1.5372, -0.4986)), dot(xyz, vec3(-0.9689, 1.8758, 0.0415)),
                    dot(xyz, vec3(0.0557, -0.2040, 1.0570)));
    return vec3(encode(rgb.r), encode(rgb.g), encode(rgb.b));
}
)";

// Points land on the centre of their cell's texel. The range coordinate is
// held to the grid's 0..1 so that no value lands off the grid.
std::string gridVertex(bool lab) {
    return std::string(lab ? kLabFunctions : "") + R"(
uniform vec3 sigmaValues;
uniform vec3 gridSizes;
uniform vec2 gridPhase;
const vec2 paddingXY = vec2(4.0, 4.0);
const float paddingZ = 4.0;
void main() {
)" + (lab ? "    vec3 lab = srgbToLab(gl_Color.rgb);\n    float v = lab.x;\n    gl_TexCoord[0] = vec4(lab, 0.0);\n" : "    float v = dot(gl_Color.rgb, vec3(0.39, 0.50, 0.11));\n    gl_TexCoord[0] = vec4(v);\n") +
           R"(
    vec2 g = floor(gl_Vertex.xy * sigmaValues.xy + gridPhase + 0.5) + paddingXY;
    float gz = floor(clamp(v, 0.0, 1.0) * sigmaValues.z + 0.5) + paddingZ;
    gl_Position = gl_ModelViewProjectionMatrix * vec4(g.x + gridSizes.x * gz + 0.5, g.y + 0.5, 0.5, 1.0);
}
)";
}

const char* kAccumulate = R"(
uniform float scale;
void main() { vec4 t = gl_TexCoord[0]; gl_FragData[0] = vec4(t.xyz * scale, scale); }
)";

const char* kBlurBody = R"(
uniform sampler2D input_texture;
uniform vec2 delta;
uniform vec2 twoDelta;
vec4 blurred() {
    vec2 t = gl_TexCoord[0].xy;
    return texture2D(input_texture, t) +
           0.60653067 * (texture2D(input_texture, t - delta) + texture2D(input_texture, t + delta)) +
           0.13533528 * (texture2D(input_texture, t - twoDelta) + texture2D(input_texture, t + twoDelta)) +
           0.011108996 * (texture2D(input_texture, t - 3.0 * delta) + texture2D(input_texture, t + 3.0 * delta));
}
)";

std::string blurFragment() {
    return std::string(kBlurBody) + "void main() { gl_FragData[0] = blurred(); }\n";
}

std::string rangeBlurDivideFragment() {
    return std::string(kBlurBody) + R"(
void main() {
    vec4 s = blurred();
    gl_FragData[0] = vec4(s.w != 0.0 ? s.xyz / s.w : vec3(0.0), 0.0);
}
)";
}

const char* kCopyFragment = R"(
uniform sampler2D input_texture;
void main() { gl_FragData[0] = texture2D(input_texture, gl_TexCoord[0].xy); }
)";

std::string sliceFragment(bool lab) {
    return std::string(lab ? kLabFunctions : "") + R"(
uniform sampler2D input_texture;
uniform sampler2D quotient_grid_texture;
uniform vec3 sigmaValues;
uniform vec3 gridSizes;
uniform vec2 gridPhase;
uniform vec2 inputTextureSize;
uniform vec2 outputToInput;
uniform vec2 outputToSplat;
vec4 lookup(vec2 pos) {
    vec2 size = vec2(gridSizes.x * gridSizes.z, gridSizes.y);
    vec2 i = floor(pos);
    vec2 f = pos - i;
    vec4 a = texture2D(quotient_grid_texture, (i + vec2(0.5, 0.5)) / size);
    vec4 b = texture2D(quotient_grid_texture, (i + vec2(1.5, 0.5)) / size);
    vec4 c = texture2D(quotient_grid_texture, (i + vec2(0.5, 1.5)) / size);
    vec4 d = texture2D(quotient_grid_texture, (i + vec2(1.5, 1.5)) / size);
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
void main() {
    vec2 pixel = floor(gl_FragCoord.xy);
    vec4 colour = texture2D(input_texture, (pixel + outputToInput + 0.5) / inputTextureSize);
)" + (lab ? "    float v = srgbToLab(colour.rgb).x;\n" : "    float v = dot(colour.rgb, vec3(0.39, 0.50, 0.11));\n") +
           R"(
    vec2 g = (pixel + outputToSplat) * sigmaValues.xy + gridPhase + vec2(4.0, 4.0);
    float gz = clamp(v, 0.0, 1.0) * sigmaValues.z + 4.0;
    float z0 = floor(gz);
    vec2 position = vec2(g.x + gridSizes.x * z0, g.y);
    vec4 q = mix(lookup(position), lookup(position + vec2(gridSizes.x, 0.0)), gz - z0);
)" + (lab ? "    gl_FragData[0] = vec4(labToSrgb(q.xyz), colour.a);\n" : "    gl_FragData[0] = vec4(q.xxx, colour.a);\n") +
           "}\n";
}

void setProgram(ShaderProgramProxyOGL& proxy, const std::string& fragment, const std::string& vertex) {
    proxy.add(VertexShaderSourceOGL(vertex));
    proxy.add(FragmentShaderSourceOGL(fragment));
    ShaderManagerOGL::Instance()->RegisterShaderProgram(proxy);
}

int gridCells(float extent, float sigma) {
    const double cells = std::trunc(double(std::max(0.0f, extent - 1.0f) / sigma));
    return cells < 1e9 ? int(cells) + 9 : 1000000009;
}

void bindTexture(unsigned unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
}

void orthographic(double x0, double y0, double x1, double y1) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(x0, x1, y0, y1, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void drawQuad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, s0, t0);
    glVertex2f(x0, y0);
    glMultiTexCoord2f(GL_TEXTURE0, s1, t0);
    glVertex2f(x1, y0);
    glMultiTexCoord2f(GL_TEXTURE0, s1, t1);
    glVertex2f(x1, y1);
    glMultiTexCoord2f(GL_TEXTURE0, s0, t1);
    glVertex2f(x0, y1);
    glEnd();
}

// Pool textures of one run, given back on every way out.
class RunTextures {
public:
    ~RunTextures() {
        for (OGL::Texture2D* t : textures_)
            if (TexturePool* pool = TexturePool::Instance())
                pool->returnTexture2DToPool(t);
            else
                delete t;
    }
    OGL::Texture2D* get(unsigned width, unsigned height, OGL::Texture::InternalFormat format) {
        OGL::Texture2D* internalTexture_ =
            TexturePool::Instance() ? TexturePool::Instance()->getTexture2DFromPool(width, height, format) : nullptr;
        QEL_CHECK(internalTexture_ != NULL);
        textures_.push_back(internalTexture_);
        internalTexture_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
        internalTexture_->setWrap(OGL::Texture::WRAP_CLAMP_TO_BORDER, OGL::Texture::WRAP_CLAMP_TO_BORDER);
        internalTexture_->setBorderColor(0.0f, 0.0f, 0.0f, 0.0f);
        return internalTexture_;
    }

private:
    std::vector<OGL::Texture2D*> textures_;
};

thread_local RunTextures* tRunTextures = nullptr;

} // namespace

FastBilateralFilterGPU::FastBilateralFilterGPU()
    : ImageFilterGPU("ImageFilterGPU"),
      spSpatialSigma_(Dravel::IntervalParameter<float2>::create(float2(10.0f, 10.0f), float2(0.1f, 0.1f),
                                                                float2(100.0f, 100.0f), "spatialSigma")),
      spRangeSigma_(Dravel::IntervalParameter<float>::create(0.15f, 0.01f, 1.0f, "rangeSigma")),
      spColorize_(Dravel::Parameter<bool>::create(false, "colorize")), input_("InputImage", this),
      output_("OutputImage", this) {
    registerParameter(spSpatialSigma_.get());
    registerParameter(spRangeSigma_.get());
    registerParameter(spColorize_.get());
    addImageInput(&input_);
    setImageOutput(&output_);
    OGL::ExtensionManager* manager = OGL::ExtensionManager::Instance();
    if (!manager || !manager->supportsFloatTextures()) runsInHardware_ = false;
    try {
        registerShaderPrograms();
    } catch (...) {
        runsInHardware_ = false;
    }
}

FastBilateralFilterGPU::~FastBilateralFilterGPU() = default;

void FastBilateralFilterGPU::registerShaderPrograms() {
    if (!ShaderManagerOGL::Instance()) QEL_THROW_INTERNAL("ShaderManagerOGL::Instance() != NULL");
    setProgram(gridGrey_, kAccumulate, gridVertex(false));
    setProgram(gridLab_, kAccumulate, gridVertex(true));
    setProgram(blur_, blurFragment(), kPassThroughVertex);
    setProgram(rangeBlurDivide_, rangeBlurDivideFragment(), kPassThroughVertex);
    setProgram(sliceGrey_, sliceFragment(false), kPassThroughVertex);
    setProgram(sliceLab_, sliceFragment(true), kPassThroughVertex);
}

bool FastBilateralFilterGPU::gridFits(float width, float height, const float2& spatialSigma, float rangeSigma,
                                      int maxTextureSize) {
    if (!(spatialSigma.x > 0.0f) || !(spatialSigma.y > 0.0f) || !(rangeSigma > 0.0f)) return false;
    const std::int64_t gw = gridCells(width, spatialSigma.x), gh = gridCells(height, spatialSigma.y);
    const std::int64_t gd = gridCells(2.0f, rangeSigma); // trunc(1 / sigma) + 9
    return gh <= maxTextureSize && gd * gw <= maxTextureSize;
}

bool FastBilateralFilterGPU::gridFitsTextureLimits(const BoundingRegion& region) const {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const BoundingRect rect = needed(region, input_.name(), SourceDomainMap()).boundingRect();
    if (rect.isEmpty()) return true;
    return gridFits(rect.width(), rect.height(), spSpatialSigma_->value(), spRangeSigma_->value(), maxSize);
}

BoundingRegion FastBilateralFilterGPU::needed(const BoundingRegion& region, std::string,
                                              const SourceDomainMap&) const {
    const float2 s = spSpatialSigma_->value();
    BoundingRegion r(region);
    r.outset(float2(float(bilateralGridReach(s.x)), float(bilateralGridReach(s.y))));
    return r;
}

BoundingRegion FastBilateralFilterGPU::changed(const BoundingRegion& region, std::string inputName,
                                               const SourceDomainMap& sourceDomains) const {
    return needed(region, inputName, sourceDomains);
}

ImageGPU::tePixelFormat FastBilateralFilterGPU::outputFormat() const {
    switch (outputPrecisionHintParameter().value()) {
    case PRECISION_HALF:
        return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case PRECISION_FLOAT:
        return ImageGPU::PIXEL_FORMAT_RGBA32F;
    case PRECISION_DEFAULT: // as precise as the input: float stays float
        switch (input_.data().pixelFormat()) {
        case ImageGPU::PIXEL_FORMAT_RGBA16F:
        case ImageGPU::PIXEL_FORMAT_RGB16F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE16F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
            return ImageGPU::PIXEL_FORMAT_RGBA16F;
        case ImageGPU::PIXEL_FORMAT_RGBA32F:
        case ImageGPU::PIXEL_FORMAT_RGB32F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE32F:
        case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
            return ImageGPU::PIXEL_FORMAT_RGBA32F;
        default:
            return ImageGPU::PIXEL_FORMAT_RGBA8;
        }
    default:
        return ImageGPU::PIXEL_FORMAT_RGBA8;
    }
}

void FastBilateralFilterGPU::drawUnitQuad(int width, int height) {
    glViewport(0, 0, width, height);
    orthographic(0.0, 0.0, width, height);
    drawQuad(0.0f, 0.0f, float(width), float(height), 0.0f, 0.0f, 1.0f, 1.0f);
    glFinish();
}

OGL::Texture2D* FastBilateralFilterGPU::newGridTexture() {
    return tRunTextures->get(unsigned(gridDepth_ * gridWidth_), unsigned(gridHeight_),
                             floatGrid_ ? OGL::Texture::IF_RGBA32F : OGL::Texture::IF_RGBA16F);
}

// The input's colours as a vertex colour array, one RGB float triple per pixel.
std::unique_ptr<OGL::Buffer> FastBilateralFilterGPU::copyInputToColorBuffer(const ImageGPU& input, int width,
                                                                            int height) {
    OGL::Texture2D* target = tRunTextures->get(unsigned(width), unsigned(height), OGL::Texture::IF_RGB32F);
    framebuffer_->attach(*target, 0, 0);
    ShaderProgramProxyOGL copy;
    copy.add(VertexShaderSourceOGL(kPassThroughVertex));
    copy.add(FragmentShaderSourceOGL(kCopyFragment));
    {
        ShaderProgramProxyOGLAutoLock lock(copy);
        lock.getProgram()->enable();
        lock.getProgram()->setUniformSampler2D("input_texture", 0);
        bindTexture(0, input.texture()->objectID());
        const float s1 = float(width) / float(std::max(1u, input.allocatedWidth()));
        const float t1 = float(height) / float(std::max(1u, input.allocatedHeight()));
        glViewport(0, 0, width, height);
        orthographic(0.0, 0.0, width, height);
        drawQuad(0.0f, 0.0f, float(width), float(height), 0.0f, 0.0f, s1, t1);
        glFinish();
        lock.getProgram()->disable();
    }
    auto colours = std::make_unique<OGL::Buffer>(OGL::Buffer::TYPE_PIXEL_PACK,
                                                 std::size_t(width) * std::size_t(height) * 3 * sizeof(float), nullptr,
                                                 OGL::Buffer::USAGE_DYNAMIC_DRAW);
    colours->bind();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGB, GL_FLOAT, nullptr);
    colours->unbind();
    framebuffer_->detach(0);
    return colours;
}

OGL::Texture2D* FastBilateralFilterGPU::splatGrid(int width, int height, const OGL::Buffer& positions,
                                                  const OGL::Buffer& colours) {
    ShaderProgramProxyOGL& program = spColorize_->value() ? gridLab_ : gridGrey_;
    OGL::Texture2D* grid = newGridTexture();
    framebuffer_->attach(*grid, 0, 0);
    ShaderProgramProxyOGLAutoLock lock(program);
    OGL::Program* p = lock.getProgram();
    p->enable();
    p->setUniform("sigmaValues", 1.0f / spatialX_, 1.0f / spatialY_, 1.0f / rangeSigmaValue_);
    p->setUniform("gridSizes", float(gridWidth_), float(gridHeight_), float(gridDepth_));
    p->setUniform("gridPhase", phase_.x, phase_.y);
    // Half-float cells stop growing once a sum is large against its steps;
    // float grids take the plain counts.
    p->setUniform("scale", floatGrid_ ? 1.0f : 0.001f);
    glViewport(0, 0, gridDepth_ * gridWidth_, gridHeight_);
    orthographic(0.0, 0.0, gridDepth_ * gridWidth_, gridHeight_);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, positions.objectID());
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, colours.objectID());
    glColorPointer(3, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_POINTS, 0, GLsizei(width) * height);
    glFinish();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    p->disable();
    framebuffer_->detach(0);
    return grid;
}

OGL::Texture2D* FastBilateralFilterGPU::blurGridAlong(OGL::Texture2D* source, ShaderProgramProxyOGL& program,
                                                      float dx, float dy) {
    OGL::Texture2D* target = newGridTexture();
    framebuffer_->attach(*target, 0, 0);
    ShaderProgramProxyOGLAutoLock lock(program);
    OGL::Program* p = lock.getProgram();
    p->enable();
    p->setUniform("delta", dx, dy);
    p->setUniform("twoDelta", 2.0f * dx, 2.0f * dy);
    p->setUniformSampler2D("input_texture", 0);
    bindTexture(0, source->objectID());
    drawUnitQuad(gridDepth_ * gridWidth_, gridHeight_);
    bindTexture(0, 0);
    p->disable();
    framebuffer_->detach(0);
    return target;
}

void FastBilateralFilterGPU::sliceGrid(OGL::Texture2D* quotient, const ImageGPU& input, ImageGPU& output) {
    framebuffer_->attach(*output.texture(), 0, 0);
    ShaderProgramProxyOGL& program = spColorize_->value() ? sliceLab_ : sliceGrey_;
    ShaderProgramProxyOGLAutoLock lock(program);
    OGL::Program* p = lock.getProgram();
    p->enable();
    p->setUniform("sigmaValues", 1.0f / spatialX_, 1.0f / spatialY_, 1.0f / rangeSigmaValue_);
    p->setUniform("gridSizes", float(gridWidth_), float(gridHeight_), float(gridDepth_));
    p->setUniform("gridPhase", phase_.x, phase_.y);
    p->setUniform("inputTextureSize", float(std::max(1u, input.allocatedWidth())),
                  float(std::max(1u, input.allocatedHeight())));
    const float dx = float(output.offsetX() - input.offsetX()), dy = float(output.offsetY() - input.offsetY());
    p->setUniform("outputToInput", dx, dy);
    p->setUniform("outputToSplat", dx, dy);
    input.texture()->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    input.texture()->setWrap(OGL::Texture::WRAP_CLAMP_TO_BORDER, OGL::Texture::WRAP_CLAMP_TO_BORDER);
    input.texture()->setBorderColor(0.0f, 0.0f, 0.0f, 0.0f);
    bindTexture(0, input.texture()->objectID());
    bindTexture(1, quotient->objectID());
    p->setUniformSampler2D("input_texture", 0);
    p->setUniformSampler2D("quotient_grid_texture", 1);
    drawUnitQuad(int(output.width()), int(output.height()));
    bindTexture(1, 0);
    bindTexture(0, 0);
    p->disable();
    framebuffer_->detach(0);
}

void FastBilateralFilterGPU::internalProcess() {
    const ImageGPU& input = input_.data();
    rangeSigmaValue_ = spRangeSigma_->value();
    const float2 s = spSpatialSigma_->value();
    spatialX_ = s.x;
    spatialY_ = s.y;

    BoundingRect rect;
    rect.include(computeRegionParameter().value());
    const float2 pixelSize = input.pixelSize();
    IntegerRect pixels;
    if (!rect.isEmpty() && rect.area() != 0.0f) pixels = worldToPixelSpace(rect, pixelSize);
    const ImageGPU::tePixelFormat format = outputFormat();
    const bool emptyGrid = !(spatialX_ > 0.0f) || !(spatialY_ > 0.0f) || !(rangeSigmaValue_ > 0.0f);
    if (pixels.isEmpty() || input.width() == 0 || input.height() == 0 || emptyGrid) {
        if (emptyGrid && !pixels.isEmpty())
            QEL_THROW_PARAMETER("The bilateral grid needs positive sigmas.");
        output_.setData(Dravel::makeReleasable(new ImageGPU(int2(0, 0), size2(0u, 0u), format, pixelSize)));
        input_.clearData();
        output_.notifyConnectorDataAvailable();
        return;
    }

    // The grid covers the whole input (the region and the margin the node
    // asked for), its cells on whole multiples of sigma like the CPU grid.
    const int W = int(input.width()), H = int(input.height());
    gridWidth_ = gridCells(float(W), spatialX_);
    gridHeight_ = gridCells(float(H), spatialY_);
    gridDepth_ = gridCells(2.0f, rangeSigmaValue_);
    const double qx = double(input.offsetX()) / spatialX_, qy = double(input.offsetY()) / spatialY_;
    phase_ = float2(float(qx - std::floor(qx)), float(qy - std::floor(qy)));
    OGL::ExtensionManager* manager = OGL::ExtensionManager::Instance();
    floatGrid_ = manager && manager->supportsFloatTextures();

    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    if (!framebuffer_) framebuffer_ = std::make_unique<OGL::Framebuffer>();
    std::unique_ptr<ImageGPU> output = std::make_unique<ImageGPU>(pixels.offset(), pixels.size(), format, pixelSize);
    {
        RunTextures textures;
        tRunTextures = &textures;
        struct Reset {
            ~Reset() { tRunTextures = nullptr; }
        } reset;

        // The point buffers live for this run only, and their wrappers delete
        // them under a context of the share group that made them.
        std::vector<float> points(std::size_t(W) * H * 2);
        for (int y = 0, i = 0; y < H; ++y)
            for (int x = 0; x < W; ++x, i += 2) points[std::size_t(i)] = float(x), points[std::size_t(i) + 1] = float(y);
        const OGL::Buffer positions(OGL::Buffer::TYPE_ARRAY, points.size() * sizeof(float), points.data(),
                                    OGL::Buffer::USAGE_STATIC_DRAW);

        glDisable(GL_DEPTH_TEST);
        const std::unique_ptr<OGL::Buffer> colours = copyInputToColorBuffer(input, W, H);
        OGL::Texture2D* grid0 = splatGrid(W, H, positions, *colours);
        const float texels = float(gridDepth_ * gridWidth_);
        OGL::Texture2D* grid1 = blurGridAlong(grid0, blur_, 1.0f / texels, 0.0f);
        OGL::Texture2D* grid2 = blurGridAlong(grid1, blur_, 0.0f, 1.0f / float(gridHeight_));
        OGL::Texture2D* quotient = blurGridAlong(grid2, rangeBlurDivide_, 1.0f / float(gridDepth_), 0.0f);
        sliceGrid(quotient, input, *output);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    output_.setData(Dravel::makeReleasable(output.release()));
    input_.clearData();
    output_.notifyConnectorDataAvailable();
}

} // namespace QEL
