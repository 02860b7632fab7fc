// The compound filters and kernel-variant nodes beyond the two-pass blurs:
// end to end against the chain of their kernels' references, through the
// region check, and their refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "FilterCases.h"
#include "BlendReference.h"
#include "FilterTestSupport.h"
#include "nimbra_filters/filters/AlphaChoker.h"
#include "nimbra_filters/filters/BlendModeFilter.h"
#include "nimbra_filters/filters/ChainHueSat.h"
#include "nimbra_filters/filters/CompoundGlow.h"
#include "nimbra_filters/filters/CompoundUnsharpMask.h"
#include "nimbra_filters/filters/RadialBlur.h"
#include "nimbra_filters/filters/SingleDefringe.h"

using namespace nodetest;
using namespace blurref;
using namespace filtertest;

namespace {

// Wider than tall, so a swap of the axes shows up. The pixel loops below spell out the same 13
// rows and 23 columns and have to change with it.
const IntegerRect kDomain(0, 0, 23, 13);
// Lies strictly inside kDomain with pixels left over on all four sides, so a filter that asks for
// too small a margin gets wrong values at this region's edges.
const BoundingRegion kPart(6.0f, 4.0f, 15.0f, 9.0f);

// One row of the table: build a node, set its parameters, compute what it should give. setup and
// reference repeat the same numbers independently, so a change to one needs the same change in the
// other.
struct CompoundCase {
    std::string label;
    std::function<std::unique_ptr<ImageFilter>(FilterLibraryGPU&)> make;
    std::function<void(Dravel::Node&)> setup;
    std::function<Plane(const Plane&)> reference; // of the padded straight input
    // Pixels added on each side of kDomain for the reference's input. It has to cover the summed
    // reach of the chained passes: a choke of 30 blurs with radius 15, reaches 17 per pass and
    // runs two passes per axis, so 34 of these 40.
    int margin = 40;
    // Serves both the comparison with the reference and the region check.
    double tolerance = 1e-4;
};

// make reports an unknown client ID but still returns the null pointer, so a test has to assert on
// the result before using it. It is public because the free lambdas of the case table call it.
class Compounds : public FilterLibraryGPU {
public:
    std::unique_ptr<ImageFilter> make(const std::string& clientID) {
        std::unique_ptr<ImageFilter> n = create(clientID);
        EXPECT_TRUE(n) << clientID;
        return n;
    }
};

// kDomain once more as a float4, the form in which the radial references take the bounds for their
// samples.
const float4 kWhole(0.0f, 0.0f, 23.0f, 13.0f);

std::vector<CompoundCase> compoundCases() {
    std::vector<CompoundCase> cases;
    // The downcast holds only because the fixture passed in is a CompoundRow, which derives from
    // Compounds. The lambda keeps the bare pointer, so id has to be a string literal: the cases
    // outlive this function.
    auto byID = [](const char* id) { return [id](FilterLibraryGPU& f) { return static_cast<Compounds&>(f).make(id); }; };
    // One direction along an axis, one diagonal and one past 90 degrees, so both axes and a change
    // of sign are exercised.
    for (float direction : {0.0f, 45.0f, 100.0f})
        cases.push_back({"MRVN Motion Blur " + std::to_string(direction), byID("MRVN Motion Blur"),
                         [=](Dravel::Node& n) {
                             param<float>(n, "Direction").setValue(direction);
                             param<float>(n, "Blur_Length").setValue(7.0f);
                         },
                         [=](const Plane& in) { return directionalBlur(premultiply(in), direction, 7.0); }});
    for (int type : {0, 1})
        cases.push_back({"MRVN Radial Blur " + std::to_string(type), byID("MRVN Radial Blur"),
                         [=](Dravel::Node& n) {
                             // The amount is read differently by the two types, hence 15 for the
                             // spin and 250 for the zoom. The reference below repeats both
                             // numbers.
                             param<float>(n, "amount").setValue(type == 0 ? 15.0f : 250.0f);
                             // Away from the middle of the image, which is (11.5, 6.5), so a node
                             // that ignored the parameter would not match.
                             param<float2>(n, "center").setValue(float2(9.0f, 5.0f));
                             param<int>(n, "blur_type").setValue(type);
                         },
                         [=](const Plane& in) {
                             // the samples stay inside the input image
                             return type == 0 ? radialSpin(premultiply(in), 15.0, 9.0, 5.0, kWhole)
                                              : radialZoom(premultiply(in), 250.0, 9.0, 5.0, kWhole);
                         },
                         40, 5e-4});
    // Zero, positive and negative. The blur radius drops the sign, giving 0, 15 and 6, while
    // chokeRemap still receives the signed value.
    for (float choke : {0.0f, 30.0f, -12.0f})
        cases.push_back({"MRVN Simple Choker " + std::to_string(choke), byID("MRVN Simple Choker"),
                         [=](Dravel::Node& n) { param<float>(n, "choke").setValue(choke); },
                         [=](const Plane& in) {
                             const double r = std::fabs(choke) * 0.5;
                             // Two rounds of an axis 0 pass followed by an axis 1 pass, read from
                             // the inside out. The blur runs on the straight input, not on
                             // premultiplied colour as in the motion and radial cases.
                             const Plane b = simpleGauss(simpleGauss(simpleGauss(simpleGauss(in, r, 0), r, 1), r, 0), r, 1);
                             return chokeRemap(in, b, choke, false);
                         },
                         40, 2e-4});
    // Constructed directly instead of through a client ID, so the fixture argument goes unused.
    cases.push_back({"CompoundUnsharpMask",
                     [](FilterLibraryGPU&) { return std::unique_ptr<ImageFilter>(new CompoundUnsharpMask); },
                     [](Dravel::Node& n) {
                         param<float>(n, "amount").setValue(2.0f);
                         // Unequal radii tell the axes apart: 3.0 belongs to the axis 0 blur and
                         // 1.5 to the axis 1 blur in the reference.
                         param<float2>(n, "radius").setValue(float2(3.0f, 1.5f));
                         param<float>(n, "threshold").setValue(0.05f);
                     },
                     [](const Plane& in) {
                         // Defringing comes before the blur and works on premultiplied colour; the
                         // composite then goes back to the untouched straight input. A defringe
                         // pass reaches 255 pixels along its axis, which is why this case needs a
                         // margin of 300 instead of 40.
                         const Plane b = singleBlur(singleBlur(defringe(defringe(premultiply(in), 0), 1), 3.0, 0, false), 1.5, 1, false);
                         return unsharpComposite(in, b, 2.0, 0.05);
                     },
                     300});
    // Softness 0 covers the hard shadow, where the reference still runs both blur passes with
    // radius 0.
    for (float softness : {0.0f, 4.0f})
        cases.push_back({"MRVN Drop Shadow " + std::to_string(softness), byID("MRVN Drop Shadow"),
                         [=](Dravel::Node& n) {
                             param<float3>(n, "Shadow_Color").setValue(float3(0.1f, 0.2f, 0.3f));
                             param<float>(n, "Opacity").setValue(0.75f);
                             param<float>(n, "Direction").setValue(120.0f);
                             // With a direction of 120 degrees the offset has components of about
                             // 1.75 and 3.03 pixels, so the shadow lands between pixels and its
                             // resampling is tested too.
                             param<float>(n, "Distance").setValue(3.5f);
                             param<float>(n, "Softness").setValue(softness);
                         },
                         [=](const Plane& in) {
                             const Plane b = singleBlur(singleBlur(in, softness, 0, false), softness, 1, false);
                             return compositeShadow(in, b, 3.5, 120.0, float3(0.1f, 0.2f, 0.3f), 0.75, false);
                         }});
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompoundCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const CompoundCase& c, std::ostream* out) {
    *out << c.label;
}

// A test for each case: the whole table takes minutes in a sanitizer's build.
class CompoundRow : public Compounds, public ::testing::WithParamInterface<CompoundCase> {};

} // namespace

TEST_P(CompoundRow, MatchesItsReferenceAndRegions) {
    const CompoundCase& k = GetParam();
    std::unique_ptr<ImageFilter> node = k.make(*this);
    ASSERT_TRUE(node);
    k.setup(*node);
    // The plane extends k.margin pixels past kDomain, so the reference's later passes have blurred
    // values to read beyond the image edge.
    const Plane input = paddedPlane(kDomain, k.margin, matte);
    // The render covers the whole domain; the next check repeats the case for kPart, which catches
    // a node whose result depends on the region asked for.
    EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {matte}), k.reference(input), k.tolerance));
    EXPECT_TRUE(regionsAgreeGPU(*node, kDomain, kPart, {matte}, float(k.tolerance)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompoundRow, ::testing::ValuesIn(compoundCases()),
                         [](const ::testing::TestParamInfo<CompoundCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name unique. "MRVN Motion Blur 45.000000" becomes
                             // "MRVN_Motion_Blur_45_000000"; two labels that differ only in
                             // punctuation would collide.
                             std::string name = info.param.label;
                             // The cast to unsigned char below is needed because std::isalnum is
                             // undefined for negative values, which a plain char can hold.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(Compounds, RadialBlurSwapsItsKernelWithTheBlurType) {
    std::unique_ptr<ImageFilter> node = make("MRVN Radial Blur");
    auto* radial = dynamic_cast<RadialBlur*>(node.get());
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->currentBlurType(), 0);
    param<int>(*radial, "blur_type").setValue(1);
    // The type is read back only after a render, here and below, so nothing is claimed about its
    // value between setValue and the next frame.
    render(*radial, kDomain, worldOf(kDomain), {matte});
    EXPECT_EQ(radial->currentBlurType(), 1);
    // Switching back proves that the swap works in both directions on one node.
    param<int>(*radial, "blur_type").setValue(0);
    render(*radial, kDomain, worldOf(kDomain), {matte});
    EXPECT_EQ(radial->currentBlurType(), 0);
    // changed answers for the input alone and touches no inner node
    const ImageFilter::SourceDomainMap none;
    // The fractional left edge 2.5 has to come back as it is, so the answer may not be rounded out
    // to whole pixels.
    EXPECT_EQ(radial->changed(BoundingRegion(2.5f, 3, 9, 7), "src", none), BoundingRegion(2.5f, 3, 9, 7));
    // an input without a finite domain falls back to the "boundary" parameter
    EXPECT_EQ(radial->needed(BoundingRegion(0, 0, 1, 1), "src", {{"src", BoundingRegion::everywhere()}}),
              BoundingRegion(0, 0, 512, 512));
}

TEST_F(Compounds, AlphaChokerRefusesACPUGraphInPlainWords) {
    // Creation for the CPU target succeeds; the refusal comes only when a CPU controller is
    // attached.
    std::unique_ptr<ImageFilter> node = create("MRVN Simple Choker", Dravel::CPU_TARGET);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), "ImageFilterGPU");
    ControllerCPU cpu;
    const std::string message = messageOf<InternalException>([&] { node->setController(cpu); });
    EXPECT_NE(message.find("GPU controller"), std::string::npos) << message;
    // its margin: four passes of radius |choke| / 2 (reach radius + 2)
    param<float>(*node, "choke").setValue(-12.0f);
    // Worked through: |-12| / 2 gives radius 6, plus 2 makes 8 per pass, and two passes along each
    // axis make 16, so 10 - 16 = -6 and 20 + 16 = 36. The node still answers this after refusing
    // the controller.
    EXPECT_EQ(node->needed(BoundingRegion(10, 10, 20, 20), "InputImage", {}), BoundingRegion(-6, -6, 36, 36));
}

TEST_F(Compounds, SingleDefringeNode) {
    // a new node is the identity, its reach 255 pixels along its axis
    for (int direction : {0, 1}) {
        SingleDefringe node("Fringe" + std::to_string(direction), direction);
        // Tolerance 0: while disabled the node has to copy its input exactly, without a rounding
        // step.
        EXPECT_TRUE(matches(render(node, kDomain, worldOf(kDomain), {fringed}), planeOf(kDomain, fringed), 0.0));
        // The reach of 255 is reported although the node is still disabled: 10 - 255 = -245 and 20
        // + 255 = 275, with the other axis unchanged.
        EXPECT_EQ(node.needed(BoundingRegion(10, 10, 20, 20), "src", {}),
                  direction == 0 ? BoundingRegion(-245, 10, 275, 20) : BoundingRegion(10, -245, 20, 275));
        // Enabled, the node is checked only for agreement between regions; its values are compared
        // with a reference in the CompoundUnsharpMask case.
        param<bool>(node, "enable").setValue(true);
        EXPECT_TRUE(regionsAgreeGPU(node, kDomain, kPart, {fringed}));
    }
    SingleDefringe plain;
    EXPECT_EQ(plain.name(), "SingleDefringe");
    // the name is pasted into the kernel text: only identifiers pass
    for (const char* bad : {"", "Two words", "x{ } kernel y", "9lives", "a\nb"})
        EXPECT_THROW(SingleDefringe(bad, 0), ParameterException) << bad;
}

TEST_F(Compounds, UnsharpMaskPassesTransparentAndUnchangedPixels) {
    CompoundUnsharpMask node;
    // Amount 0 adds no sharpening, so the input has to come back even though the defringe and blur
    // passes belong to the chain.
    param<float>(node, "amount").setValue(0.0f);
    EXPECT_TRUE(matches(render(node, kDomain, worldOf(kDomain), {matte}), planeOf(kDomain, matte), 1e-6));
    param<float>(node, "amount").setValue(3.0f);
    const RegionImage out = render(node, kDomain, worldOf(kDomain), {matte});
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 23; ++x) {
            // Checked for each pixel and channel, since un-premultiplying divides by alpha and a
            // zero there would give NaN.
            for (unsigned c = 0; c < 4; ++c) EXPECT_FALSE(std::isnan(out.at(x, y, c)));
            // Pixels without coverage have to keep their stored colour exactly, at a strong amount
            // of 3 as well, hence EXPECT_EQ and no tolerance.
            if (matte(x, y, 3) == 0.0f) {
                for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(out.at(x, y, c), matte(x, y, int(c)));
            }
        }
}

// Where sharpening takes all of a covered pixel's alpha the pixel is
// transparent black, not a colour nothing shows.
TEST_F(Compounds, UnsharpMaskSharpenedToNoCoverageIsTransparentBlack) {
    CompoundUnsharpMask node;
    param<float>(node, "amount").setValue(5.0f);
    param<float2>(node, "radius").setValue(float2(3.0f, 3.0f));
    const RegionImage out = render(node, kDomain, worldOf(kDomain), {matte});
    // Counts the pixels that lose their alpha, so the test cannot pass by finding none. Pixels
    // transparent from the start are left out, because they keep their colour.
    int cleared = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 23; ++x)
            if (out.at(x, y, 3) == 0.0f && matte(x, y, 3) != 0.0f) {
                ++cleared;
                for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, y, c), 0.0f) << x << "," << y << " channel " << c;
            }
    EXPECT_GT(cleared, 0) << "the fixture has no pixel sharpened to alpha 0";
}

namespace {

// Shared by the GPU and CPU nodes; the callback hides how each is rendered. The steps run on one
// node and build on each other's parameter values, so their order matters.
template <class Filter>
void expectBlendModeFilter(Filter& node, const std::function<RegionImage(const BoundingRegion&)>& render) {
    const Plane source = planeOf(kDomain, [](int x, int y, int c) { return pattern(x, y, c, 1); });
    // defaults: position 0 of the list, mode none: the source unchanged
    EXPECT_TRUE(matches(render(worldOf(kDomain)), source, 1e-6));
    EXPECT_TRUE(regionsAgree(render, worldOf(kDomain), kPart));
    // a position outside the list, or a list entry that is no mode, is refused
    param<int>(node, "blendModeType").setValue(25);
    // The message has to name both the parameter and the refused value, and the refusal comes at
    // render time, not from setValue.
    EXPECT_NE(messageOf<ParameterException>([&] { render(worldOf(kDomain)); }).find("blendModeType 25"), std::string::npos);
    param<int>(node, "blendModeType").setValue(-1);
    EXPECT_THROW(render(worldOf(kDomain)), ParameterException);
    // Back to a valid position first, so that the next refusal can only come from the list entry
    // and not from the index.
    param<int>(node, "blendModeType").setValue(0);
    param<std::vector<BlendMode>>(node, "blendModeConfig").setValue({BlendMode(40)});
    EXPECT_NE(messageOf<ParameterException>([&] { render(worldOf(kDomain)); }).find("no blend mode"), std::string::npos);
    // Asked after the refused renders: they may neither add nor drop kernel nodes.
    EXPECT_EQ(node.kernelNodeCount(), std::size_t(BLEND_MODE_COUNT));
}

} // namespace

TEST_F(Compounds, BlendModeFilterOnBothTargets) {
    std::unique_ptr<BlendModeFilterGPU> gpu = create<BlendModeFilterGPU>("MRVN QEL BlendMode");
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->name(), "CompoundBlendMode");
    EXPECT_EQ(gpu->imageInput(0u)->name(), "SourceImage");
    expectBlendModeFilter(*gpu, [&](const BoundingRegion& roi) { return render(*gpu, kDomain, roi, {}); });
    std::unique_ptr<BlendModeFilterCPU> cpu = create<BlendModeFilterCPU>("MRVN QEL BlendMode", Dravel::CPU_TARGET);
    ASSERT_TRUE(cpu);
    expectBlendModeFilter(*cpu, [&](const BoundingRegion& roi) {
        // The graph lives for a single run, while the node and its parameters persist between
        // calls, which expectBlendModeFilter relies on.
        CPUGraph<ControllerCPU> graph(*cpu, kDomain);
        return graph.run(roi);
    });
}

namespace {

// The band path: entry, the six bands, exit; the adjustment image between
// them is stored in half floats (the filter's hint 2 for those nodes).
Plane toHalf(Plane p) {
    // Goes through float before half, as a value computed in floats would, then widens again: 0.1
    // comes back as about 0.0999756. The plane is taken by value, so the caller's copy keeps its
    // precision.
    for (double& v : p.px) v = double(float(half(float(v))));
    return p;
}

// master is used at both ends, in entry and in exit, and its saturation also scales each band
// through the factor. exit needs the original input again beside the adjustment image.
Plane hueSatReference(const Plane& in, const float3& master, const std::vector<std::pair<float3, float4>>& bands) {
    Plane e = toHalf(huesat::entry(in, master));
    const double factor = ChainHueSat::masterSaturationFactor(master.y);
    // Rounding after each band matters, because every pass reads what the previous one stored;
    // rounding once at the end would let the reference drift from the node.
    for (const auto& b : bands) e = toHalf(huesat::repeat(e, b.first, b.second, factor));
    return huesat::exit(in, e, master, true);
}

// Angles in degrees, one row per band in the node's order. The last two angles of a row are the
// first two of the next, and the last row leads back to the first, so the ring closes; the first
// row wraps through 0.
const float4 kDefaultRanges[6] = {float4(315, 345, 15, 45), float4(15, 45, 75, 105), float4(75, 105, 135, 165),
                                  float4(135, 165, 195, 225), float4(195, 225, 255, 285), float4(255, 285, 315, 345)};

} // namespace

TEST_F(Compounds, HueSaturation) {
    // The scale is lopsided: +100 multiplies by 127, -100 gives 0 and the neutral setting has to
    // be exactly 1.
    EXPECT_EQ(ChainHueSat::masterSaturationFactor(100.0f), 127.0f);
    EXPECT_EQ(ChainHueSat::masterSaturationFactor(-100.0f), 0.0f);
    EXPECT_EQ(ChainHueSat::masterSaturationFactor(0.0f), 1.0f);

    std::unique_ptr<ImageFilter> node = make("MRVN HUE SATURATION");
    ASSERT_TRUE(node);
    const Plane in = planeOf(kDomain, colours);
    // The hue shift is stored as (x + 2) / 4 in half floats: one half ulp of
    // rounding (the GPU's may differ from ours) turns the hue by up to 0.002.
    const double tolerance = 1.5e-2;
    // Even the identity passes through the half-float images. Between 0.5 and 1 half floats lie
    // 1/2048 apart, and decoding multiplies by 4, so one step is 4/2048, about 0.00195.
    EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {colours}), in, tolerance)) << "identity at the defaults";

    const float3 master(20.0f, 25.0f, -10.0f);
    param<float3>(*node, "MasterLevel").setValue(master);
    param<float3>(*node, "RedsLevel").setValue(float3(30.0f, -40.0f, 10.0f));
    param<float3>(*node, "BluesLevel").setValue(float3(340.0f, 60.0f, 0.0f));
    // Mirrors the parameters set above: entry 0 holds the reds level, entry 4 the blues level and
    // the rest stay at zero, yet still take their turn in the chain.
    std::vector<std::pair<float3, float4>> bands;
    for (int i = 0; i < 6; ++i)
        bands.push_back({i == 0 ? float3(30.0f, -40.0f, 10.0f) : i == 4 ? float3(340.0f, 60.0f, 0.0f)
                                                                        : float3(0.0f),
                         kDefaultRanges[i]});
    EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {colours}), hueSatReference(in, master, bands), tolerance));
    // Much tighter than the tolerance against the reference, since here the node is compared with
    // itself and both sides round to half alike.
    EXPECT_TRUE(regionsAgreeGPU(*node, kDomain, kPart, {colours}, 1e-5f));

    // colourise, then back to the band path
    param<bool>(*node, "colorize").setValue(true);
    param<float3>(*node, "ColLevel").setValue(float3(120.0f, 50.0f, 10.0f));
    // The colourise reference has no half-float rounding, which is why 1e-4 is enough here.
    EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {colours}), huesat::colourise(in, float3(120.0f, 50.0f, 10.0f)), 1e-4));
    param<bool>(*node, "colorize").setValue(false);
    // The same reference applies again because the master and band levels were not touched while
    // colourise was on.
    EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {colours}), hueSatReference(in, master, bands), tolerance));
}

// The filter's precision reaches the colour entry node that joins the graph
// only when colourise is switched on, after the hint was set.
TEST_F(Compounds, HueSaturationHintReachesNodesThatJoinLater) {
    std::unique_ptr<ImageFilter> node = make("MRVN HUE SATURATION");
    node->outputPrecisionHintParameter().setValue(ImageFilter::PRECISION_8BIT);
    // This frame is needed: it sets up the graph for the band path before colourise is switched
    // on, so the colour entry node really joins late.
    render(*node, kDomain, worldOf(kDomain), {colours});
    param<bool>(*node, "colorize").setValue(true);
    param<float3>(*node, "ColLevel").setValue(float3(120.0f, 50.0f, 10.0f));
    const RegionImage out = render(*node, kDomain, worldOf(kDomain), {colours});
    // An 8-bit value times 255 is a whole number. A stored 0.5 would give 127.5, half a step from
    // the nearest one, and fail.
    for (float v : out.pixels) EXPECT_NEAR(v * 255.0f, std::round(v * 255.0f), 1e-3f) << "not 8-bit";
}

TEST_F(Compounds, Glows) {
    // legacy glow: threshold, premultiply, blur, un-premultiply, composite
    std::unique_ptr<ImageFilter> legacy = make("MRVN QEL Glow Legacy");
    ASSERT_TRUE(legacy);
    param<float>(*legacy, "Glow_Intensity").setValue(1.5f);
    param<float>(*legacy, "Glow_radius").setValue(3.0f);
    param<float>(*legacy, "Glow_Threshold").setValue(0.4f);
    glow::Settings g;
    g.scale = 1.5, g.midpoint = 0.0;
    const Plane in = paddedPlane(kDomain, 20, matte);
    // Read from the inside out, this is the order named above. The padding of 20 leaves ample room
    // for a blur of radius 3.
    const Plane m = unpremultiplied(singleBlur(singleBlur(premultiply(channelThreshold(in, 0, 0, 0.4)), 3.0, 0, false), 3.0, 1, false));
    const RegionImage out = render(*legacy, kDomain, worldOf(kDomain), {matte});
    EXPECT_TRUE(matches(out, glow::composite(in, m, g), 1e-4));
    EXPECT_TRUE(regionsAgreeGPU(*legacy, kDomain, kPart, {matte}, 1e-4f));
    // at the legacy default midpoint 0 the colour ramp gives numbers
    param<int>(*legacy, "Glow_Colors").setValue(1);
    for (float v : render(*legacy, kDomain, worldOf(kDomain), {matte}).pixels) EXPECT_FALSE(std::isnan(v));

    // the second glow: its margins hold from the first frame on
    std::unique_ptr<ImageFilter> second = make("MRVN Glo2");
    ASSERT_TRUE(second);
    param<float>(*second, "Glow_radius").setValue(6.0f);
    param<int>(*second, "Glow_Dimensions").setValue(1);
    // Asked before any render. Dimension 1 blurs along x only: radius 6 plus 2 reaches 8 pixels,
    // so 10 - 8 = 2 and 20 + 8 = 28, while y stays as it was.
    EXPECT_EQ(second->needed(BoundingRegion(10, 10, 20, 20), "InputImage", {}), BoundingRegion(2, 10, 28, 20));
    // Back to both axes, which the two-pass reference in the loop below assumes.
    param<int>(*second, "Glow_Dimensions").setValue(0);
    param<float>(*second, "Glow_Threshold").setValue(0.3f);
    EXPECT_TRUE(regionsAgreeGPU(*second, kDomain, kPart, {matte}, 1e-4f));
    // One node serves both operations in turn, so the second round also tests a change of blend
    // mode on a node that has already rendered.
    for (int operation : {1, 11}) {
        param<int>(*second, "Glow_Operation").setValue(operation);
        // the coloured glow as source, the input as backdrop, stacked as "Composite_Original" says (1)
        const Plane glowed = glow::composite2(unpremultiplied(singleBlur(singleBlur(premultiply(channelThreshold(in, 1, 0, 0.3)), 6.0, 0, false), 6.0, 1, false)),
                                              glow::Settings{0.5, 0, 1});
        const RegionImage got = render(*second, kDomain, worldOf(kDomain), {matte});
        const BlendMode mode = glowOperationBlendModes()[std::size_t(operation)];
        Plane expected(kDomain);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 23; ++x) {
                // The glow is the source S and the input the backdrop D; swapping them would
                // change the result of any mode that is not symmetric. The float casts are
                // required, since braces do not allow narrowing from double.
                const blendref::Px S{float(glowed.at(x, y, 0)), float(glowed.at(x, y, 1)), float(glowed.at(x, y, 2)), float(glowed.at(x, y, 3))};
                const blendref::Px D{matte(x, y, 0), matte(x, y, 1), matte(x, y, 2), matte(x, y, 3)};
                const blendref::Px r = blendref::harness(mode, S, D, 1);
                expected.ref(x, y, 0) = r.r, expected.ref(x, y, 1) = r.g, expected.ref(x, y, 2) = r.b, expected.ref(x, y, 3) = r.a;
            }
        EXPECT_TRUE(matches(got, expected, 2e-4)) << "operation " << operation;
    }
    // Pins the table entry by itself, because the loop above takes its expected mode from that
    // same table.
    EXPECT_EQ(glowOperationBlendModes()[11], BLEND_TN_DIFFERENCE);
}
