// The keyer on a headless context: the matte view, empty regions, regions
// of interest that agree with a whole render (choke and soften read around
// a pixel), and soften never reading a mip level it did not draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dravel/connectors/Connector.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "nimbra_filters/tests/RegionCheck.h"
#include "pellor/TexturePool.h"
#include "utilities/lumetra_utils/filters/KravoKeyerGPU.h"

using namespace QEL;

namespace {

// A Scene gives the front and reference colours of a pixel; KeyerGraph turns it into two 8-bit
// images, wires them through the keyer to a sink and renders any requested region into floats from
// 0 to 1. The tests set the keyer's parameters by name, render, and compare renders with each
// other or check simple properties, with no stored pictures involved. The regions the keyer asks
// for are also tested directly, without a graph. Each render computes regions first, then lets
// both sources emit, then processes.
typedef std::function<void(int, int, float*, float*)> Scene; // front, reference colours of a pixel

// A reddish disc in front of a green backing with a little shading.
void discScene(int x, int y, float* front, float* reference) {
    // Five shades from 0 to 0.08, so the backing is not flat and neighbouring pixels differ
    // slightly.
    const float shade = 0.02f * float((x * 7 + y * 3) % 5);
    reference[0] = 0.15f + shade;
    reference[1] = 0.7f;
    reference[2] = 0.2f;
    const float dx = float(x) - 30.0f, dy = float(y) - 22.0f;
    // A disc of radius about 12.2 around (30, 22). The point (2, 2), probed later as backing, is
    // at squared distance 784 + 400 = 1184, well outside.
    const bool subject = dx * dx + dy * dy < 150.0f;
    front[0] = subject ? 0.8f : reference[0] + 0.01f;
    front[1] = subject ? 0.3f : reference[1];
    front[2] = subject ? 0.25f : reference[2];
}

// Ignores the position, so the matte should be the same everywhere and any variation comes from
// the processing.
void uniformScene(int, int, float* front, float* reference) {
    reference[0] = 0.15f, reference[1] = 0.7f, reference[2] = 0.2f;
    front[0] = 0.5f, front[1] = 0.5f, front[2] = 0.3f;
}

// Loads both inputs once, in the constructor; after that render can be called repeatedly with
// other regions and parameter values.
class KeyerGraph {
public:
    KeyerGraph(OGL::Context& context, const IntegerRect& domain, const Scene& scene)
        : bed_(context, controller_) {
        controller_.addNode(&front_);
        controller_.addNode(&reference_);
        controller_.addNode(&keyer);
        controller_.addNode(&sink_);
        Dravel::Connect(front_.imageOutput(), keyer.imageInput("FrontImage"));
        Dravel::Connect(reference_.imageOutput(), keyer.imageInput("ReferenceImage"));
        Dravel::Connect(keyer.imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
        std::vector<std::uint8_t> f, r;
        // The scene is given image coordinates, which may be negative when the domain starts below
        // zero. The end values are exclusive.
        for (int y = domain.y(); y < domain.endY(); ++y)
            for (int x = domain.x(); x < domain.endX(); ++x) {
                float fc[3], rc[3];
                scene(x, y, fc, rc);
                for (int c = 0; c < 3; ++c) {
                    // Scene colours must lie between 0 and 1, since the conversion to a byte does
                    // not clamp: 0.8 becomes 204.
                    f.push_back(std::uint8_t(std::lround(fc[c] * 255)));
                    r.push_back(std::uint8_t(std::lround(rc[c] * 255)));
                }
                f.push_back(255);
                r.push_back(255);
            }
        front_.load8BitUnsignedImageData(f.data(), domain, float2(1, 1), PIXEL_FORMAT_RGBA, 0);
        reference_.load8BitUnsignedImageData(r.data(), domain, float2(1, 1), PIXEL_FORMAT_RGBA, 0);
    }
    // The keyer is declared before the controller and so outlives it, unlike the other three
    // nodes. It is removed here while the controller still exists.
    ~KeyerGraph() { controller_.removeNode(&keyer); }

    nodetest::RegionImage render(const BoundingRegion& roi) {
        bed_.computeRegions(roi);
        front_.emit();
        reference_.emit();
        bed_.process();
        nodetest::RegionImage out;
        const ImageGPU* image = sink_.getImageGPU();
        // A missing image and an empty one both come back without pixels; only the empty one
        // passes on its rectangle.
        if (!image) return out;
        out.rect = image->domainOfDefinition();
        out.channels = 4;
        if (out.rect.isEmpty()) return out;
        const std::vector<std::uint8_t> got = gputest::readImage<std::uint8_t>(*image, 4, GL_RGBA, GL_UNSIGNED_BYTE);
        // The texture may be wider than the image, so padding at the end of each row is skipped.
        // With width 10 and allocated width 16, row 1 starts at value 64 and 40 values are taken.
        for (unsigned y = 0; y < image->height(); ++y)
            for (unsigned x = 0; x < image->width() * 4; ++x)
                out.pixels.push_back(got[(std::size_t(y) * image->allocatedWidth()) * 4 + x] / 255.0f);
        return out;
    }

    KravoKeyerGPU keyer;

private:
    ControllerGPU controller_;
    ImageGPUInput front_, reference_;
    ImageGPUOutput sink_;
    Bedding bed_;
};

// The named parameter must exist and hold a float. The argument's type picks the overload, so
// write 0.5f and not 0.5, which would be ambiguous between float and bool.
void set(KravoKeyerGPU& k, const char* name, float v) {
    dynamic_cast<Dravel::Parameter<float>*>(k.parameter(name))->setValue(v);
}
void set(KravoKeyerGPU& k, const char* name, bool v) {
    dynamic_cast<Dravel::Parameter<bool>*>(k.parameter(name))->setValue(v);
}

using KravoKeyer = gputest::HeadlessGPU;

} // namespace

TEST_F(KravoKeyer, MatteViewAndEmptyRegion) {
    KeyerGraph g(context(), IntegerRect(0, 0, 64, 48), discScene);
    ASSERT_TRUE(g.keyer.willRunInHardware());
    EXPECT_EQ(g.keyer.name(), "ImageFilterGPU");
    ASSERT_EQ(g.keyer.numberOfImageInputs(), 2u);
    // The front image can be reached by index or by name, and both must give the same connector.
    EXPECT_EQ(g.keyer.imageInput(0u), g.keyer.imageInput("FrontImage"));
    set(g.keyer, "Show Alpha Matte", true);
    const nodetest::RegionImage matte = g.render(BoundingRegion(0, 0, 64, 48));
    ASSERT_EQ(matte.rect, IntegerRect(0, 0, 64, 48));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The matte view is an opaque grey: three equal colour channels and alpha 1.
            ASSERT_EQ(matte.at(x, y, 0), matte.at(x, y, 1));
            ASSERT_EQ(matte.at(x, y, 0), matte.at(x, y, 2));
            ASSERT_EQ(matte.at(x, y, 3), 1.0f);
        }
    EXPECT_NE(matte.at(30, 22, 0), matte.at(2, 2, 0)) << "subject and backing get different mattes";
    // This region lies wholly outside the 64 x 48 inputs. The result must be empty and also have
    // its offset at the origin, not at the requested corner.
    const nodetest::RegionImage none = g.render(BoundingRegion(200, 200, 210, 210));
    EXPECT_TRUE(none.rect.isEmpty());
    EXPECT_EQ(none.rect.offset(), int2(0, 0));
}

TEST_F(KravoKeyer, RegionsOfInterestAgreeWithTheWholeRender) {
    struct Case {
        float shrink, soften;
        bool remap;
    };
    for (const Case c : {Case{0.0f, 0.0f, false}, Case{0.5f, 0.0f, false}, Case{1.0f, 0.0f, true},
                         Case{0.0f, 0.5f, false}, Case{0.3f, 1.0f, false}}) {
        SCOPED_TRACE(testing::Message() << "shrink " << c.shrink << " soften " << c.soften);
        // A new graph for each case, so no parameter value carries over from the one before.
        KeyerGraph g(context(), IntegerRect(0, 0, 64, 48), discScene);
        set(g.keyer, "Shrink Matte", c.shrink);
        set(g.keyer, "Soften Matte", c.soften);
        set(g.keyer, "enableAlphaRemap", c.remap);
        set(g.keyer, "Sharpen Matte", 0.5f);
        set(g.keyer, "Show Alpha Matte", true);
        // The smaller region cuts closely around the disc, whose edge passes through its corners
        // and just outside its sides, so choke and soften need pixels beyond the region. The
        // tolerance lets two 8-bit steps pass and fails three.
        EXPECT_TRUE(nodetest::regionsAgree([&](const BoundingRegion& r) { return g.render(r); },
                                           BoundingRegion(0, 0, 64, 48), BoundingRegion(21, 13, 40, 31), 2.5f / 255));
    }
}

TEST_F(KravoKeyer, NeededCoversWhatChokeAndSoftenRead) {
    KravoKeyerGPU keyer;
    const BoundingRegion r(10, 10, 20, 30);
    EXPECT_EQ(keyer.needed(r, "FrontImage", {}), r) << "defaults read only the pixel itself";
    set(keyer, "Shrink Matte", 1.0f);
    // Full shrink reads 4 pixels further on each side: 10 - 4 = 6, 20 + 4 = 24 and 30 + 4 = 34.
    EXPECT_EQ(keyer.needed(r, "FrontImage", {}), BoundingRegion(6, 6, 24, 34));
    set(keyer, "Soften Matte", 0.2f);
    const BoundingRegion soft = keyer.needed(r, "ReferenceImage", {});
    BoundingRect b;
    b.include(soft);
    // Shrink is still at 1 here, so the margin of at least 17 pixels is for both effects together.
    EXPECT_LE(b.minimum().x, 10 - 17);
    EXPECT_GE(b.maximum().y, 30 + 17);
    // The left edge is negative by now, at most -8 if it is a multiple of 8. The remainder is then
    // -0, which compares equal to 0.
    EXPECT_EQ(std::fmod(b.minimum().x, 8.0f), 0.0f) << "mip levels keep one grid";
    EXPECT_EQ(std::fmod(b.width(), 8.0f), 0.0f);
}

TEST_F(KravoKeyer, SoftenReadsOnlyMipLevelsItDrew) {
    // A uniform scene keys to a uniform matte; softening it changes nothing,
    // whatever the pool's textures held before (here: half-transparent red
    // in every texture the size of an eighth of a 100-pixel-wide render).
    KeyerGraph g(context(), IntegerRect(-40, -40, 180, 150), uniformScene);
    set(g.keyer, "Show Alpha Matte", true);
    // The inputs span x -40 to 140 and y -40 to 110, which leaves at least 40 pixels of image
    // around this region for softening to read.
    const BoundingRegion roi(0, 0, 100, 64);
    // Rendered before soften is set, as the reference for the softened renders below.
    const nodetest::RegionImage plain = g.render(roi);
    // An eighth of the region is 12.5 x 8. The sizes cover rounding either way and some larger
    // textures.
    for (unsigned w : {12u, 13u, 16u, 17u})
        for (unsigned h : {8u, 9u, 12u}) {
            std::vector<std::uint8_t> poison(std::size_t(w) * h * 4);
            for (std::size_t i = 0; i < poison.size(); i += 4) poison[i] = 255, poison[i + 3] = 128;
            OGL::Texture2D* t = TexturePool::Instance()->getTexture2DFromPool(w, h, OGL::Texture::IF_RGBA8);
            ASSERT_NE(t, nullptr);
            t->subImage(0, 0, 0, w, h, OGL::Texture::FORMAT_RGBA, OGL::Texture::TYPE_UNSIGNED_BYTE, poison.data());
            // Has to go back to the pool for the test to mean anything: only then can a later
            // render be handed a texture with these contents.
            TexturePool::Instance()->returnTexture2DToPool(t);
        }
    // Each strength must reproduce the unsoftened matte. A level read without being drawn would
    // bring in the red and break the match.
    for (float soften : {1.0f, 0.5f, 0.2f}) {
        set(g.keyer, "Soften Matte", soften);
        const nodetest::RegionImage soft = g.render(roi);
        ASSERT_EQ(soft.rect, plain.rect);
        int bad = 0;
        for (std::size_t i = 0; i < soft.pixels.size(); ++i)
            if (std::fabs(soft.pixels[i] - plain.pixels[i]) > 2.5f / 255 && bad++ < 3)
                ADD_FAILURE() << "soften " << soften << " value " << i << ": " << soft.pixels[i] << " vs " << plain.pixels[i];
    }
}
