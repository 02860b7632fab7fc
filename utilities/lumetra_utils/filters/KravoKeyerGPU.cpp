/*
 * Renders a chroma-key matte through a chain of passes over pooled textures, then copies the
 * compute region's part into a new output image. preProcess turns the curve parameters into a
 * lookup texture that the key pass samples, so it has to run before internalProcess.
 * internalProcess fixes the working size in W_ and H_, which render and RenderOrtho2DGeometry
 * share, and render hands the matte from one optional pass to the next. needed and changed are
 * based on the same workingRect, so the requested input matches what the passes read.
 */
#include "utilities/lumetra_utils/filters/KravoKeyerGPU.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dravel/data/ConstDataPointer.h"
#include "lumetra/filters/GLStateUtils.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/PixelUnpackParameters.h"
#include "qel_ogl/TextureUnit.h"
#include "utilities/lumetra_utils/filters/EmbeddedShaders.h"

namespace QEL {

namespace {

namespace Shaders = LumetraUtils::Shaders;

// How far (in pixels) the choke and the soften passes read around a pixel.
const int kChokeReach = 4;
const int kSoftenReach = 13; // the eighth-size mip read through linear filtering
// Soften halves the size three times, so both sides must divide by 2^3 = 8; RenderOrtho2DGeometry
// draws nothing at a level whose sides do not divide evenly.
const int kMipAlignment = 8;

// Rounds down for negative values too, where plain integer division would go towards zero: with m
// = 8, -5 becomes -((5 + 7) / 8) * 8 = -8. ceilTo mirrors this and gives 0 for -5 and 8 for 5.
int floorTo(std::int64_t v, int m) {
    return int(v >= 0 ? v / m * m : -((-v + m - 1) / m) * m);
}
int ceilTo(std::int64_t v, int m) {
    return int(v >= 0 ? (v + m - 1) / m * m : -((-v) / m) * m);
}

// Pool textures of one run, given back on every way out.
class PoolTextures {
public:
    ~PoolTextures() {
        TexturePool* pool = TexturePool::Instance();
        for (auto it = taken_.rbegin(); it != taken_.rend(); ++it)
            if (pool && *it) pool->returnTexture2DToPool(*it);
    }
    OGL::Texture2D* take(int width, int height) {
        TexturePool* pool = TexturePool::Instance();
        QEL_ENFORCE(pool != NULL);
        OGL::Texture2D* t = pool->getTexture2DFromPool(unsigned(std::max(1, width)), unsigned(std::max(1, height)),
                                                       OGL::Texture::IF_RGBA8);
        if (!t) QEL_THROW_INTERNAL("internalTexture_ != NULL");
        taken_.push_back(t);
        return t;
    }

private:
    std::vector<OGL::Texture2D*> taken_;
};

// Filter state belongs to the texture, not to the unit, so it is set with each bind: one matte may
// be read linearly by one pass and with nearest texels by the next.
void bindTexture(unsigned int unit, OGL::Texture2D* texture, OGL::Texture::Filter filter) {
    if (!texture) QEL_THROW_INTERNAL("internalTexture_ != NULL");
    OGL::TextureUnit::Unit(unit).bind(texture);
    texture->setFilter(filter, filter);
}

void projection(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, double(width), 0.0, double(height), -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, width, height);
}

} // namespace

KravoKeyerGPU::KravoKeyerGPU()
    : ImageFilterGPU("ImageFilterGPU"), front_("FrontImage", this), reference_("ReferenceImage", this),
      output_("OutputImage", this) {
    addImageInput(&front_);
    addImageInput(&reference_);
    setImageOutput(&output_);
    pStartThreshold_ = addLevel("Start threshold", 0.0f);
    pTransparency_ = addLevel("Transparency", 0.5f);
    pHighlights_ = addLevel("Highlights", 0.5f);
    pShadows_ = addLevel("Shadows", 0.5f);
    pSensitivity_ = addLevel("Sensitivity", 0.5f);
    pAlphaCurve_ = addLevel("Alpha Curve", 0.5f);
    pStartLevel_ = addLevel("Start Level", 0.0f);
    pDesaturation_ = addLevel("Desaturation", 0.5f);
    pSpill_ = addLevel("Spill Suppression", 0.25f);
    pColorCurve_ = addLevel("Color Curve", 0.5f);
    pShrink_ = addLevel("Shrink Matte", 0.0f);
    pSoften_ = addLevel("Soften Matte", 0.0f);
    pSharpen_ = addLevel("Sharpen Matte", 0.0f);
    pSharpenRange_ = addLevel("Sharpen Range", 0.5f);
    auto remap = Dravel::Parameter<bool>::create(false, "enableAlphaRemap");
    owned_.push_back(remap);
    pEnableRemap_ = remap.get();
    registerParameter(pEnableRemap_);
    auto show = Dravel::Parameter<bool>::create(false, "Show Alpha Matte");
    owned_.push_back(show);
    pShowMatte_ = show.get();
    registerParameter(pShowMatte_);
    // A failed program set-up does not escape the constructor: the node still exists with its
    // parameters registered, and willRunInHardware reports false.
    try {
        compilePrograms();
    } catch (...) {
        hardware_ = false;
    }
}

KravoKeyerGPU::~KravoKeyerGPU() = default;

// owned_ holds the shared pointer that keeps the parameter alive; the returned raw pointer is a
// typed shortcut for the members, valid as long as owned_ keeps its entry.
Dravel::IntervalParameter<float>* KravoKeyerGPU::addLevel(const char* name, float value) {
    auto p = Dravel::IntervalParameter<float>::create(value, 0.0f, 1.0f, name);
    owned_.push_back(p);
    registerParameter(p.get());
    return p.get();
}

void KravoKeyerGPU::compilePrograms() {
    const std::pair<ShaderProgramProxyOGL*, const char*> programs[] = {
        {&keyer_, Shaders::Keyer}, {&choke_, Shaders::KeyerChoke}, {&copy_, Shaders::KeyerCopy}, {&lerp_, Shaders::KeyerLerp}, {&lerp01_, Shaders::KeyerLerp01}, {&box_, Shaders::KeyerBox}, {&remap_, Shaders::KeyerRemap}, {&output_program_, Shaders::KeyerOutput}};
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    if (!manager) QEL_THROW_INTERNAL("Enforce ShaderManagerOGL::Instance() != NULL");
    for (const auto& p : programs) {
        p.first->add(FragmentShaderSourceOGL(p.second));
        p.first->add(VertexShaderSourceOGL(Shaders::KeyerVertex));
        manager->RegisterShaderProgram(*p.first);
    }
}

// Grows the region outwards to whole pixels, then by the reach of the passes that are switched on.
// With soften alone, x from 10 to 20 becomes -3 to 33 and then, aligned, -8 to 40, which is 48
// pixels wide. An empty, infinite or zero-area region gives a default rectangle.
IntegerRect KravoKeyerGPU::workingRect(const BoundingRegion& region) const {
    BoundingRect r;
    r.include(region);
    if (r.isEmpty() || !r.isFinite() || r.area() == 0.0f) return IntegerRect();
    const double limit = double(std::numeric_limits<int>::max() / 2);
    if (std::fabs(r.minimum().x) > limit || std::fabs(r.minimum().y) > limit || std::fabs(r.maximum().x) > limit ||
        std::fabs(r.maximum().y) > limit)
        QEL_THROW_INTERNAL("The compute region of KravoKeyerGPU is too large for an image");
    std::int64_t x0 = std::int64_t(std::floor(r.minimum().x)), y0 = std::int64_t(std::floor(r.minimum().y));
    std::int64_t x1 = std::int64_t(std::ceil(r.maximum().x)), y1 = std::int64_t(std::ceil(r.maximum().y));
    int margin = 0;
    if (pShrink_->value() > 0.0f) margin += kChokeReach;
    const bool soften = pSoften_->value() > 0.0f;
    if (soften) margin += kSoftenReach;
    x0 -= margin;
    y0 -= margin;
    x1 += margin;
    y1 += margin;
    // Alignment has to follow the margins: a margin added later would move the edges off the
    // multiples of 8.
    if (soften) {
        x0 = floorTo(x0, kMipAlignment);
        y0 = floorTo(y0, kMipAlignment);
        x1 = ceilTo(x1, kMipAlignment);
        y1 = ceilTo(y1, kMipAlignment);
    }
    return IntegerRect(int(x0), int(y0), unsigned(x1 - x0), unsigned(y1 - y0));
}

// The input name is ignored because both inputs are sampled over the same working rectangle. An
// empty or infinite region goes back unchanged, before workingRect would turn it into its default
// rectangle.
BoundingRegion KravoKeyerGPU::needed(const BoundingRegion& region, std::string, const SourceDomainMap&) const {
    BoundingRect r;
    r.include(region);
    if (r.isEmpty() || !r.isFinite()) return region;
    const IntegerRect w = workingRect(region);
    return BoundingRegion(float(w.x()), float(w.y()), float(w.endX()), float(w.endY()));
}

BoundingRegion KravoKeyerGPU::changed(const BoundingRegion& region, std::string inputName,
                                      const SourceDomainMap& sourceDomains) const {
    // What a changed input pixel can reach is what a pixel reads around it.
    return needed(region, inputName, sourceDomains);
}

void KravoKeyerGPU::preProcess() {
    Dravel::Node::preProcess();
    createTableTexture(512, 3);
}

// Row 0 holds the colour curve in its first component alone; row 1 holds the alpha curve and row 2
// the shadow and highlight weighting, both repeated in three components. Components not written
// keep the initial 1.
void KravoKeyerGPU::createTableTexture(int width, int rows) {
    std::vector<float> texels(std::size_t(width) * rows * 4, 1.0f);
    const float cc = pColorCurve_->value() * 0.2f + 0.4f;
    const float ac = pAlphaCurve_->value() * 0.2f + 0.4f;
    // Falls from 1 at s / 4 to 0 at e, then bends the ramp by q. With s = 0, e = 0.5 and q = 0.5,
    // x = 0.25 gives 0.5. If e does not lie above s / 4, the slope of 10000 makes it practically a
    // step and avoids a division by zero.
    auto curve = [](float x, float s, float e, float q) {
        const float t0 = s * 0.25f;
        const float m = (e - t0) > 0.0f ? 1.0f / (e - t0) : 10000.0f;
        float v = std::min(std::max((x - t0) * m, 0.0f), 1.0f);
        // Above 0.5 the power acts before the inversion and holds the result near 1 for longer;
        // below 0.5 it acts after the inversion and pulls the result towards 0 sooner. At q = 0.6
        // or 0.4 the exponent is 4.2.
        if (q > 0.5f) v = std::pow(v, (q - 0.5f) * 32.0f + 1.0f);
        v = 1.0f - v;
        if (q < 0.5f) v = std::pow(v, (0.5f - q) * 32.0f + 1.0f);
        return v;
    };
    for (int row = 0; row < rows && row < 3; ++row)
        for (int i = 0; i < width; ++i) {
            const float x = float(i) / float(width);
            float* t = &texels[(std::size_t(row) * width + i) * 4];
            if (row == 0) {
                t[0] = curve(x, pStartLevel_->value(), pDesaturation_->value(), cc);
            } else if (row == 1) {
                const float v = curve(x, pStartThreshold_->value(), pTransparency_->value(), ac);
                t[0] = t[1] = t[2] = v;
            } else {
                // The factor 4 lets a weight reach its limit of 1 early: with Shadows at 0.5, x =
                // 0.125 gives 0.5 * 4 * 0.5 = 1 and so a table value of 0, while x = 0.1875 gives
                // 0.5.
                float w = 0.0f;
                if (x < 0.25f)
                    w = pShadows_->value() * 4.0f * (1.0f - 4.0f * x);
                else if (x < 0.5f)
                    w = pHighlights_->value() * 4.0f * (4.0f * (x - 0.25f));
                w = std::min(w, 1.0f);
                t[0] = t[1] = t[2] = 1.0f - w;
            }
        }
    table_.reset();
    table_ = std::make_unique<OGL::Texture2D>(OGL::Texture::IF_RGBA32F, unsigned(width), unsigned(rows), false);
    OGL::TextureState::setActiveTexture(2);
    OGL::TextureUnit::Unit(2).bind(table_.get());
    table_->subImage(0, 0, 0, unsigned(width), unsigned(rows), OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_FLOAT,
                     texels.data(), OGL::PixelUnpackParameters());
    // The program reads rows at t = 0, 0.5 and 1 and columns up to 1: nearest
    // texels, clamped to the edge.
    table_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    table_->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE, OGL::Texture::WRAP_CLAMP_TO_EDGE);
    OGL::TextureUnit::Unit(2).bind2DDefault();
    OGL::TextureState::setActiveTexture(0);
}

// The output covers just the compute region rounded out to whole pixels, while the passes work on
// the larger rectangle. A region without area still yields an image, of size 0 by 0. The
// notification comes last, once the output holds its data.
void KravoKeyerGPU::internalProcess() {
    ScopedTexture2DEnabler unit1(1);
    ScopedTexture2DEnabler unit2(2);
    OGL::TextureState::setActiveTexture(0);

    BoundingRect region;
    region.include(computeRegionParameter().value());
    IntegerRect out;
    if (!region.isEmpty() && region.area() != 0.0f) {
        const IntegerRect w = workingRect(computeRegionParameter().value());
        const int x0 = int(std::floor(region.minimum().x)), y0 = int(std::floor(region.minimum().y));
        out = IntegerRect(x0, y0, unsigned(int(std::ceil(region.maximum().x)) - x0),
                          unsigned(int(std::ceil(region.maximum().y)) - y0));
        // The unique pointer frees the image if render throws; ownership passes to the output only
        // after the drawing is done. pOutputImage_ merely lends it to render.
        std::unique_ptr<ImageGPU> image(
            new ImageGPU(out.offset(), out.size(), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1.0f, 1.0f)));
        pOutputImage_ = image.get();
        W_ = int(w.width());
        H_ = int(w.height());
        render(w, out);
        output_.setData(Dravel::makeReleasable(image.release()));
    } else {
        output_.setData(Dravel::makeReleasable(
            new ImageGPU(int2(0, 0), size2(0u, 0u), ImageGPU::PIXEL_FORMAT_RGBA8, float2(1.0f, 1.0f))));
    }
    pOutputImage_ = nullptr;
    OGL::TextureUnit::Unit(0).bind2DDefault();
    front_.clearData();
    reference_.clearData();
    output_.notifyConnectorDataAvailable();
}

// Draws in units of the full-size projection, so at level 3 a working rectangle 48 pixels wide
// gives a quad 6 units wide, which fills the mip texture attached at that moment. Returns false
// without drawing if a side does not divide by 2^level; level 0 passes for any size.
bool KravoKeyerGPU::RenderOrtho2DGeometry(int level) {
    level = std::min(level, 3);
    const int e = 1 << level;
    if (W_ % e != 0 || H_ % e != 0) return false;
    const float w = float(W_ / e), h = float(H_ / e);
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 0.0f);
    glVertex2f(w, 0.0f);
    glMultiTexCoord2f(GL_TEXTURE0, 1.0f, 1.0f);
    glVertex2f(w, h);
    glMultiTexCoord2f(GL_TEXTURE0, 0.0f, 1.0f);
    glVertex2f(0.0f, h);
    glEnd();
    return true;
}

// Each pass detaches its target before that texture is sampled, because reading a texture that is
// still attached to the framebuffer is undefined in OpenGL. matte points at the latest result, so
// a skipped pass simply leaves it alone. W_, H_ and pOutputImage_ must be set before the call.
void KravoKeyerGPU::render(const IntegerRect& work, const IntegerRect& out) {
    if (!framebuffer_) framebuffer_ = std::make_unique<OGL::Framebuffer>();
    OGL::Framebuffer& fb = *framebuffer_;
    const int W = W_, H = H_;
    PoolTextures pool;
    projection(W, H);

    // Key pass: each input's coordinates over the working rectangle.
    OGL::Texture2D* T1 = pool.take(W, H);
    const ImageGPU& reference = reference_.data();
    const ImageGPU& front = front_.data();
    // Expresses the working rectangle in one input's texture coordinates, relative to its
    // allocated size. For x from -8 to 40, an offset of 0 and 64 allocated texels they run from
    // -0.125 to 0.625; values outside 0..1 arise where the rectangle reaches beyond the image.
    auto coords = [&](const ImageGPU& in, float u[4]) {
        const float aw = float(std::max(1u, in.allocatedWidth())), ah = float(std::max(1u, in.allocatedHeight()));
        u[0] = float(work.x() - in.offsetX()) / aw;
        u[1] = float(work.y() - in.offsetY()) / ah;
        u[2] = float(work.endX() - in.offsetX()) / aw;
        u[3] = float(work.endY() - in.offsetY()) / ah;
    };
    float r[4], f[4];
    coords(reference, r);
    coords(front, f);
    {
        ShaderProgramProxyOGLAutoLock lock(keyer_);
        OGL::Program* p = lock.getProgram();
        p->enable();
        ImageGPU& ref = const_cast<ImageGPU&>(reference);
        ImageGPU& fro = const_cast<ImageGPU&>(front);
        ref.bind(0);
        ref.setFilter(GL_LINEAR, GL_LINEAR);
        ref.setWrap(GL_CLAMP, GL_CLAMP);
        p->setUniformSampler2D("S0", 0);
        fro.bind(1);
        fro.setFilter(GL_LINEAR, GL_LINEAR);
        fro.setWrap(GL_CLAMP, GL_CLAMP);
        p->setUniformSampler2D("S1", 1);
        OGL::TextureUnit::Unit(2).bind(table_.get());
        p->setUniformSampler2D("S2", 2);
        p->setUniform("Keyer_Spill", pSpill_->value());
        p->setUniform("Keyer_Sensitivity", 4.0f * pSensitivity_->value());
        fb.attach(*T1, 0, 0);
        glBegin(GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            // Set 0 follows the reference on unit 0 and set 1 the front image on unit 1, since
            // their offsets and allocated sizes may differ.
            glMultiTexCoord2f(GL_TEXTURE0, r[0] + (r[2] - r[0]) * c[0], r[1] + (r[3] - r[1]) * c[1]);
            glMultiTexCoord2f(GL_TEXTURE1, f[0] + (f[2] - f[0]) * c[0], f[1] + (f[3] - f[1]) * c[1]);
            glVertex2f(float(W) * c[0], float(H) * c[1]);
        }
        glEnd();
        p->disable();
        fb.detach(0);
        fb.unbind();
        OGL::TextureUnit::Unit(1).bind2DDefault();
        OGL::TextureUnit::Unit(2).bind2DDefault();
    }
    OGL::Texture2D* matte = T1;

    // Choke: vertical then horizontal minima at radii n and n + 1, mixed.
    if (pShrink_->value() > 0.0f) {
        OGL::Texture2D* T2 = pool.take(W, H);
        OGL::Texture2D* T3 = pool.take(W, H);
        // At a shrink of 0.6, m is 2.4, giving n = 2, a mix of 0.4 and mode 57. At 1, n is 4 and
        // has no further radius to mix with: it reuses the mode of n = 3 with the mix forced to 1,
        // where m - n would have given 0.
        const float m = std::min(4.0f * pShrink_->value(), 4.0f);
        const int n = int(m);
        const float mix = n == 4 ? 1.0f : m - float(n);
        static const int kModes[] = {13, 35, 57, 79, 79};
        const int mode = kModes[n];
        const float du = 1.0f / float(W), dv = 1.0f / float(H);
        ShaderProgramProxyOGLAutoLock lock(choke_);
        OGL::Program* p = lock.getProgram();
        p->enable();
        float offsets[16];
        // Each group of four floats carries two opposite vertical offsets, in its second and
        // fourth place: 4, 3, 2 and 1 texels one way, and 1, 2, 3 and 4 the other. The farthest
        // matches kChokeReach.
        for (int c = 0; c < 4; ++c) {
            offsets[c * 4 + 0] = 0.0f;
            offsets[c * 4 + 1] = float(4 - c) * dv;
            offsets[c * 4 + 2] = 0.0f;
            offsets[c * 4 + 3] = -float(c + 1) * dv;
        }
        fb.attach(*T2, 0, 0);
        bindTexture(0, T1, OGL::Texture::FILTER_LINEAR);
        p->setUniformSampler2D("S0", 0);
        p->setUniform("ChokeMode", GLint(mode));
        p->setUniform("ChokePass", GLint(0));
        p->setUniform("Alpha_Choke_Mix", mix);
        p->setUniformMatrix4("Alpha_Choke_Offset", offsets);
        RenderOrtho2DGeometry(0);
        glFlush();
        fb.detach(0);
        for (int c = 0; c < 4; ++c) {
            offsets[c * 4 + 0] = float(4 - c) * du;
            offsets[c * 4 + 1] = 0.0f;
            offsets[c * 4 + 2] = -float(c + 1) * du;
            offsets[c * 4 + 3] = 0.0f;
        }
        fb.attach(*T3, 0, 0);
        p->setUniform("ChokePass", GLint(1));
        bindTexture(0, T2, OGL::Texture::FILTER_LINEAR);
        p->setUniformSampler2D("S0", 0);
        bindTexture(1, T1, OGL::Texture::FILTER_LINEAR);
        p->setUniformSampler2D("S1", 1);
        p->setUniform("Alpha_Choke_Mix", mix);
        p->setUniformMatrix4("Alpha_Choke_Offset", offsets);
        RenderOrtho2DGeometry(0);
        glFlush();
        fb.detach(0);
        fb.unbind();
        p->disable();
        OGL::TextureUnit::Unit(1).bind2DDefault();
        matte = T3;
    }

    // Soften: a chain of half-size box filters, then the matte's alpha
    // replaced by (a mix of) the mip levels.
    if (pSoften_->value() > 0.0f) {
        OGL::Texture2D* T4 = pool.take(W, H);
        // The amount picks a place between the levels: at 0.5, m is 1.5, so M[0] and M[1] are
        // mixed half and half; at 0.2, m is 0.6, so the matte itself is mixed with M[0]; at 1,
        // M[2] is taken alone. In the last branch n is 1 or 2, so M[n] stays within the three
        // entries.
        const float m = std::min(3.0f * pSoften_->value(), 3.0f);
        const int n = int(m);
        const float frac = m - float(n);
        OGL::Texture2D* M[3] = {pool.take(W / 2, H / 2), pool.take(W / 4, H / 4), pool.take(W / 8, H / 8)};
        ShaderProgramProxyOGL* finalProxy = nullptr;
        OGL::Texture2D* first = nullptr;
        OGL::Texture2D* second = nullptr;
        if (n == 0) {
            finalProxy = &lerp01_;
            first = M[0];
        } else if (n == 3 || frac == 0.0f) {
            finalProxy = &copy_;
            first = M[n - 1];
        } else {
            finalProxy = &lerp_;
            first = M[n - 1];
            second = M[n];
        }
        {
            ShaderProgramProxyOGLAutoLock lock(box_);
            OGL::Program* p = lock.getProgram();
            p->enable();
            OGL::Texture2D* source = matte;
            // Each level reads the one before it, starting with the matte. The three are drawn
            // whatever n is.
            for (int level = 1; level <= 3; ++level) {
                fb.attach(*M[level - 1], 0, 0);
                bindTexture(0, source, OGL::Texture::FILTER_LINEAR);
                p->setUniformSampler2D("S0", 0);
                const float scale = float(1 << (level - 1));
                p->setUniform("BoxFilter_PixelSize", 1.0f / (scale * float(W)), 1.0f / (scale * float(H)), 0.0f,
                              0.0f);
                RenderOrtho2DGeometry(level);
                fb.detach(0);
                source = M[level - 1];
            }
            p->disable();
        }
        {
            ShaderProgramProxyOGLAutoLock lock(*finalProxy);
            OGL::Program* p = lock.getProgram();
            p->enable();
            fb.attach(*T4, 0, 0);
            bindTexture(0, matte, OGL::Texture::FILTER_LINEAR);
            p->setUniformSampler2D("S0", 0);
            bindTexture(1, first, OGL::Texture::FILTER_LINEAR);
            p->setUniformSampler2D("S1", 1);
            if (second) {
                bindTexture(2, second, OGL::Texture::FILTER_LINEAR);
                p->setUniformSampler2D("S2", 2);
            }
            p->setUniform("Alpha_Blur_Mix", frac);
            RenderOrtho2DGeometry(0);
            p->disable();
            fb.detach(0);
            fb.unbind();
            OGL::TextureUnit::Unit(1).bind2DDefault();
            OGL::TextureUnit::Unit(2).bind2DDefault();
        }
        matte = T4;
    }

    // The sharpen values take effect only through this pass, so they do nothing while the remap is
    // off. The second constant is a share of the first: 0.8 with a range of 0.5 gives 0.4.
    if (pEnableRemap_->value()) {
        OGL::Texture2D* T5 = pool.take(W, H);
        ShaderProgramProxyOGLAutoLock lock(remap_);
        OGL::Program* p = lock.getProgram();
        p->enable();
        fb.attach(*T5, 0, 0);
        bindTexture(0, matte, OGL::Texture::FILTER_LINEAR);
        p->setUniformSampler2D("S0", 0);
        p->setUniform("Remap_ConstA", pSharpen_->value());
        p->setUniform("Remap_ConstA_into_ConstB", pSharpenRange_->value() * pSharpen_->value());
        RenderOrtho2DGeometry(0);
        fb.detach(0);
        fb.unbind();
        p->disable();
        glFlush();
        matte = T5;
    }

    // Output: the compute region's part of the working rectangle.
    {
        ShaderProgramProxyOGLAutoLock lock(output_program_);
        OGL::Program* p = lock.getProgram();
        const int ow = int(out.width()), oh = int(out.height());
        projection(ow, oh);
        fb.attach(*pOutputImage_->texture(), 0, 0);
        p->enable();
        bindTexture(0, matte, OGL::Texture::FILTER_NEAREST);
        p->setUniformSampler2D("S0", 0);
        p->setUniform("EnableAlphaOutput", GLint(pShowMatte_->value() ? 1 : 0));
        // For a region from 10 to 20 inside a working rectangle from -8 to 40, s runs from 18 / 48
        // = 0.375 to 28 / 48, about 0.583. Ten texels land on ten pixels, so nearest filtering
        // copies them without blending.
        const float s0 = float(out.x() - work.x()) / float(W), t0 = float(out.y() - work.y()) / float(H);
        const float s1 = float(out.endX() - work.x()) / float(W), t1 = float(out.endY() - work.y()) / float(H);
        glBegin(GL_QUADS);
        glMultiTexCoord2f(GL_TEXTURE0, s0, t0);
        glVertex2f(0.0f, 0.0f);
        glMultiTexCoord2f(GL_TEXTURE0, s1, t0);
        glVertex2f(float(ow), 0.0f);
        glMultiTexCoord2f(GL_TEXTURE0, s1, t1);
        glVertex2f(float(ow), float(oh));
        glMultiTexCoord2f(GL_TEXTURE0, s0, t1);
        glVertex2f(0.0f, float(oh));
        glEnd();
        p->disable();
        fb.detach(0);
        fb.unbind();
        OGL::TextureUnit::Unit(0).bind2DDefault();
        glFlush();
    }
}

} // namespace QEL
