// The invert and colour-key kernel-variant nodes, the keyer and liquify
// compounds, and the registration of the colour, keying, keyer, ramp and
// liquify kernels: end to end against their references, through the region
// check, and their refusals.
#include <gtest/gtest.h>

#include "ColourCases.h"
#include "FilterTestSupport.h"
#include "nimbra_filters/filters/CompoundKravoKeyer.h"
#include "nimbra_filters/filters/CompoundLiquify.h"
#include "nimbra_filters/filters/InvertSwitch.h"
#include "nimbra_filters/filters/LinearCKSwitch.h"

using namespace nodetest;
using namespace blurref;
using namespace filtertest;
using namespace colourcases;

namespace QEL {
// The keyer's inner wiring, for the bypass checks.
struct KravoKeyerInspector {
    // The pointers are borrowed from the keyer and are good only while it lives. The first seven
    // come from owning pointers and would be null for a stage that was not created, which the
    // caller does not check; the three tees are plain members.
    static std::vector<ImageFilter*> stages(CompoundKravoKeyer& k) {
        return {k.chokePass1NimbraFilter_.get(), k.chokePass2NimbraFilter_.get(), k.alphaMip1NimbraFilter_.get(),
                k.alphaMip2NimbraFilter_.get(), k.alphaMip3NimbraFilter_.get(), k.alphaMipInterpNimbraFilter_.get(),
                k.remapNimbraFilter_.get(), &k.chokeTee_, &k.mipTee_,
                &k.softenTee_};
    }
};
} // namespace QEL

namespace {

class ColourFilters : public FilterLibraryGPU {};

const BoundingRegion kWhole = worldOf(caseDomain());

// Counts the image inputs that have an output connected to them; each comparison adds 0 or 1. A
// node that is fully unwired gives 0.
int connectedInputs(ImageFilter& n) {
    int count = 0;
    for (unsigned i = 0; i < n.numberOfImageInputs(); ++i) count += n.imageInput(i)->connectedOutput() != nullptr;
    return count;
}

} // namespace

TEST_F(ColourFilters, EveryKernelOfTheseGroupsIsRegisteredForBothTargets) {
    for (const char* id :
         {"MRVN Alpha Levels3", "MRVN Brightness & Contrast 2", "MRVN Bevel Alpha", "MRVN Color Balance 2", "MRVN Color Balance (HLS)",
          "MRVN Color Difference Key", "MRVN CurvesCustom", "MRVN Find Edges", "MRVN QEL LiquifyKernel", "MRVN Ramp", "MRVN Sharpen",
          "MRVN Tint", "MRVN Exposure2", "MRVN QEL SimpleComposite", "MRVN QEL Kravo Alpha Remap", "MRVN QEL Kravo Interp Mip",
          "MRVN QEL Kravo Choke1", "MRVN QEL Kravo Choke2", "MRVN QEL Kravo Composite", "MRVN QEL Keyer", "MRVN QEL Kravo Alpha Mip"}) {
        EXPECT_TRUE(create(id, Dravel::GPU_TARGET)) << id;
        EXPECT_TRUE(create(id, Dravel::CPU_TARGET)) << id;
    }
    // These four are built as graphs or as choices between compiled variants for the GPU. Asking
    // for them with the CPU target must give back nothing, not a node that fails later.
    for (const char* id : {"MRVN Invert", "MRVN Linear Color Key2", "MRVN QEL Compound Kravo Keyer", "MRVN LIQUIFY"}) {
        EXPECT_TRUE(create(id, Dravel::GPU_TARGET)) << id;
        EXPECT_FALSE(create(id, Dravel::CPU_TARGET)) << id;
    }
}

TEST_F(ColourFilters, InvertSwitchFollowsItsChannel) {
    std::unique_ptr<InvertSwitch> node = create<InvertSwitch>("MRVN Invert");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), "Invert");
    // Creating the node has already compiled one variant, so the counts further down include it.
    EXPECT_EQ(node->compiledVariants(), 1u);
    const Plane in = planeOf(caseDomain(), colours);
    // channel -1 after 12: the defaults pass the (clamped) input
    for (int channel : {0, 5, 12, 9, 4, 1, -1}) {
        // The spaces visited are 0, 1, 0, 2, 1, 0, 0. Going back to a space after another one
        // checks that the constants follow the channel even when the variant is taken from those
        // already compiled.
        param<int>(*node, "channel").setValue(channel);
        param<float>(*node, "blend_with_original").setValue(0.25f);
        const auto C = invertConstants(channel);
        const Plane expected = colourref::invert(in, invertSpace(channel), C.first, C.second, 0.25);
        EXPECT_TRUE(matches(render(*node, caseDomain(), kWhole, {colours}), expected, 1e-4)) << channel;
    }
    // one variant per colour space, each compiled once
    EXPECT_EQ(node->compiledVariants(), 3u);
    // Rendering part of the domain must give the same pixels as rendering all of it. The node is
    // still on channel -1 here.
    EXPECT_TRUE(regionsAgreeGPU(*node, caseDomain(), casePart(), {colours}));
}

// The answer comes from the variant that runs: asking compiles no other.
TEST_F(ColourFilters, InvertSwitchAsksTheRunningVariant) {
    std::unique_ptr<InvertSwitch> node = create<InvertSwitch>("MRVN Invert");
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->willRunInHardware());
    EXPECT_EQ(node->compiledVariants(), 1u);
    // Channel 9 belongs to space 2, so the count may rise by one only. A node that compiled every
    // space up to the chosen one would reach 3 here.
    param<int>(*node, "channel").setValue(9);
    EXPECT_TRUE(node->willRunInHardware());
    EXPECT_EQ(node->compiledVariants(), 2u); // the YIQ variant, not the HSL one
    // Channel 6 belongs to space 1, the last one not yet compiled, and the render brings the count
    // to 3.
    param<int>(*node, "channel").setValue(6);
    render(*node, caseDomain(), kWhole, {colours});
    EXPECT_EQ(node->compiledVariants(), 3u);
}

TEST_F(ColourFilters, LinearCKSwitchKeysEverySetting) {
    std::unique_ptr<LinearCKSwitch> node = create<LinearCKSwitch>("MRVN Linear Color Key2");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), "LinearCKTry");
    const Plane in = planeOf(caseDomain(), colours);
    // The key is space * 100 + view * 10 + operation, so space 2, view 2, operation 1 gives 221. A
    // view outside 0 to 2 must be folded to 2 before this sum: space 0 with view 10 would
    // otherwise give 100, the key of space 1 with view 0.
    struct Row {
        int space, view, op, key, expectedView;
    };
    // view modes outside 0 to 2 show the matte (as the text does for any
    // view but 0 and 1) and never alias another colour space's key
    const Row rows[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 10, 1}, {0, 2, 0, 20, 2}, {1, 0, 1, 101, 0}, {2, 2, 1, 221, 2}, {0, 10, 0, 20, 2}, {0, -3, 1, 21, 2}, {1, 25, 0, 120, 2}, {2, 1, 0, 210, 1}};
    for (const Row& r : rows) {
        // Key colour, tolerance and softness stay as constructed and are written to the node
        // below, so the rows differ in their variant alone. The reference gets the folded view and
        // the node the raw one.
        colourref::ColourKey k;
        k.colourSpace = r.space, k.viewMode = r.expectedView, k.keyOperation = r.op;
        param<int>(*node, "color_space").setValue(r.space);
        param<int>(*node, "view_mode").setValue(r.view);
        param<int>(*node, "keyOperation").setValue(r.op);
        param<float3>(*node, "keyColor").setValue(f3(k.key));
        param<float>(*node, "matchingTolerance").setValue(float(k.tolerance));
        param<float>(*node, "matchingSoftness").setValue(float(k.softness));
        EXPECT_TRUE(matches(render(*node, caseDomain(), kWhole, {colours}), colourref::colourKey(in, k), 1e-4))
            << r.space << " " << r.view << " " << r.op;
        // Read after the render, so it names the variant that produced the pixels just compared.
        EXPECT_EQ(node->runningKey(), r.key);
    }
    // Nine rows give eight variants because view 2 and view 10 in space 0 share key 20. The
    // variant compiled when the node was created has to be among them, or the count would be 9.
    EXPECT_EQ(node->compiledVariants(), 8u); // keys 0, 10, 20, 101, 221, 21, 120, 210
    EXPECT_EQ(LinearCKSwitch::variantKey(0, 10, 0), LinearCKSwitch::variantKey(0, 2, 0));
    EXPECT_NE(LinearCKSwitch::variantKey(0, 10, 0), LinearCKSwitch::variantKey(1, 0, 0));
    EXPECT_TRUE(regionsAgreeGPU(*node, caseDomain(), casePart(), {colours}));
}

namespace {

// The keyer's outer values as its kernel's settings.
colourref::KeyerSettings keyerSettings(Dravel::Node& n) {
    auto v = [&](const char* name) { return double(param<float>(n, name).value()); };
    colourref::KeyerSettings s;
    s.noise = v("Start Threshold"), s.aRange = v("Transparency"), s.highLight = v("Highlights"), s.shadow = v("Shadows");
    s.sensitivity = v("Sensitivity"), s.edgeSoftness = v("Alpha Curve"), s.cMin = v("Start Level"), s.cRange = v("Desaturation");
    s.spill = v("Spill Suppression"), s.colorCurve = v("Color Curve");
    return s;
}

} // namespace

TEST_F(ColourFilters, KeyerStagesMatchTheirChain) {
    std::unique_ptr<ImageFilter> keyer = create("MRVN QEL Compound Kravo Keyer");
    ASSERT_TRUE(keyer);
    const std::vector<std::string> names = {"Start Threshold", "Transparency", "Highlights", "Shadows", "Sensitivity",
                                            "Alpha Curve", "Start Level", "Desaturation", "Spill Suppression", "Color Curve",
                                            "Shrink Matte", "Soften Matte", "Sharpen Matte", "Sharpen Range"};
    const std::vector<Dravel::ParameterBase*>& params = keyer->parameters();
    // Collects the known names in the order the node lists them, so the comparison checks presence
    // and order together. Parameters with other names are passed over and do not fail the test.
    std::vector<std::string> own;
    for (Dravel::ParameterBase* p : params)
        if (std::find(names.begin(), names.end(), p->name()) != names.end()) own.push_back(p->name());
    EXPECT_EQ(own, names);

    param<float>(*keyer, "Start Threshold").setValue(0.2f);
    param<float>(*keyer, "Start Level").setValue(0.3f);
    const std::vector<PixelFunction> inputs = {keyedFront, keyedReference}; // FrontImage, ReferenceImage
    const Plane front = planeOf(caseDomain(), keyedFront), reference = planeOf(caseDomain(), keyedReference);
    // Computed after the two values above are set, and used as the starting picture by every stage
    // below. Changing a key parameter later in the test would leave it out of date.
    const Plane keyed = colourref::keyer(front, reference, keyerSettings(*keyer));
    const D4 whole{0, 0, 23, 13};

    // all stages off (the defaults): the keyer kernel's output
    EXPECT_TRUE(matches(render(*keyer, caseDomain(), kWhole, inputs), keyed, 2e-3));
    EXPECT_TRUE(regionsAgreeGPU(*keyer, caseDomain(), casePart(), inputs, 2e-3f));

    // sharpen: the remap after the key (pointwise, so any region agrees)
    param<float>(*keyer, "Sharpen Matte").setValue(0.4f);
    param<float>(*keyer, "Sharpen Range").setValue(0.7f);
    EXPECT_TRUE(matches(render(*keyer, caseDomain(), kWhole, inputs), colourref::alphaRemap(keyed, 0.4, 0.7), 2e-3));
    EXPECT_TRUE(regionsAgreeGPU(*keyer, caseDomain(), casePart(), inputs, 2e-3f));
    // Back to 0 switches the stage off again, so that the next block tests its own stage alone.
    param<float>(*keyer, "Sharpen Matte").setValue(0.0f);

    // shrink: the two choke passes, clamped to the region computed
    for (float shrink : {0.3f, 1.0f}) {
        param<float>(*keyer, "Shrink Matte").setValue(shrink);
        // The first pass runs along x on the keyed picture. The second runs along y on that result
        // and takes the keyed picture as its other input.
        const Plane choked = colourref::choke2(colourref::choke1(keyed, shrink, 1, 0, whole), keyed, shrink, 0, 1, whole);
        EXPECT_TRUE(matches(render(*keyer, caseDomain(), kWhole, inputs), choked, 2e-3)) << shrink;
    }
    param<float>(*keyer, "Shrink Matte").setValue(0.0f);

    // soften: mip levels around 3 s, mixed
    const Plane mip1 = colourref::alphaMip(keyed, whole, IntegerRect(0, 0, 12, 7));
    // Each level is half the size, rounded up: 23 by 13 becomes 12 by 7, then 6 by 4, then 3 by 2.
    // The bounds are the exact halves, 11.5 by 6.5 and then 5.75 by 3.25, because the last column
    // and row are only partly covered by picture.
    const Plane mip2 = colourref::alphaMip(mip1, D4{0, 0, 11.5, 6.5}, IntegerRect(0, 0, 6, 4));
    const Plane mip3 = colourref::alphaMip(mip2, D4{0, 0, 5.75, 3.25}, IntegerRect(0, 0, 3, 2));
    // The level is 3 * soften: 0.5 gives 1.5, which mixes mip1 and mip2 half and half, and 0.2
    // gives 0.6 between the keyed picture and mip1. A whole level is written as the upper one of
    // its pair with t = 1. The scales are 2 to the power of the level.
    struct S {
        float soften;
        const Plane *low, *high;
        double t, s1, s2;
    };
    for (S s : {S{1.0f / 3.0f, &keyed, &mip1, 1.0, 1, 2}, S{0.5f, &mip1, &mip2, 0.5, 2, 4}, S{1.0f, &mip2, &mip3, 1.0, 4, 8},
                S{0.2f, &keyed, &mip1, 0.6, 1, 2}}) {
        param<float>(*keyer, "Soften Matte").setValue(s.soften);
        const Plane expected = colourref::interpMip(keyed, *s.low, *s.high, s.t, s.s1, s.s2);
        EXPECT_TRUE(matches(render(*keyer, caseDomain(), kWhole, inputs), expected, 2e-3)) << s.soften;
    }
}

// A stage switched off keeps no connection: after every stage has run, the
// defaults leave the stage nodes unwired and give the keyer's output again.
TEST_F(ColourFilters, KeyerBypassedStagesKeepNoConnections) {
    std::unique_ptr<CompoundKravoKeyer> keyer = create<CompoundKravoKeyer>("MRVN QEL Compound Kravo Keyer");
    ASSERT_TRUE(keyer);
    const std::vector<PixelFunction> inputs = {keyedFront, keyedReference};
    const RegionImage plain = render(*keyer, caseDomain(), kWhole, inputs);
    // The levels are 0.6, 1.5 and 2.7, so each pair of neighbouring mips is wired once and all
    // three mip nodes have been in use before the stages are switched off.
    for (float soften : {0.2f, 0.5f, 0.9f}) {
        param<float>(*keyer, "Shrink Matte").setValue(0.5f);
        param<float>(*keyer, "Soften Matte").setValue(soften);
        param<float>(*keyer, "Sharpen Matte").setValue(0.5f);
        render(*keyer, caseDomain(), kWhole, inputs);
    }
    param<float>(*keyer, "Shrink Matte").setValue(0.0f);
    param<float>(*keyer, "Soften Matte").setValue(0.0f);
    param<float>(*keyer, "Sharpen Matte").setValue(0.0f);
    // The connections are inspected after this render, which runs with the stages already set back
    // to 0.
    const RegionImage again = render(*keyer, caseDomain(), kWhole, inputs);
    for (ImageFilter* n : KravoKeyerInspector::stages(*keyer)) EXPECT_EQ(connectedInputs(*n), 0) << n->name();
    // The comparison is exact, without a tolerance: with the stages bypassed, the same kernel runs
    // on the same inputs and must repeat its output. The loop limits are the 23 by 13 pixels of
    // the case domain.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 23; ++x)
            for (unsigned c = 0; c < 4; ++c) ASSERT_EQ(again.at(x, y, c), plain.at(x, y, c)) << x << "," << y;
}

TEST_F(ColourFilters, KeyerRefusesACPUController) {
    std::unique_ptr<ImageFilter> keyer = create("MRVN QEL Compound Kravo Keyer");
    ASSERT_TRUE(keyer);
    ControllerCPU cpu;
    // The message is compared word for word, so changing the text in the keyer means changing it
    // here.
    EXPECT_EQ(messageOf<InternalException>([&] { keyer->setController(cpu); }), "pControllerGPU");
}

TEST_F(ColourFilters, LiquifyWithoutAMapPassesItsInput) {
    std::unique_ptr<ImageFilterGPU> node = create<ImageFilterGPU>("MRVN LIQUIFY");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), "CompoundLiquify");
    // Percentage and offset are set to values that would move the picture if there were a mesh.
    // Without one they must have no effect.
    param<float>(*node, "Distortion_Percentage").setValue(0.7f);
    param<float2>(*node, "Distortion_Mesh_Offset").setValue(float2(2.0f, 1.0f));
    EXPECT_TRUE(matches(render(*node, caseDomain(), kWhole, {colours}), planeOf(caseDomain(), colours), 1e-5));
    EXPECT_TRUE(regionsAgreeGPU(*node, caseDomain(), casePart(), {colours}));
    EXPECT_TRUE(node->willRunInHardware());
}

TEST_F(ColourFilters, LiquifyWarpsByItsMap) {
    // The mesh is much smaller than the 23 by 13 picture, so many pixels lie beyond its cells and
    // the rule for reading past its edge is tested too.
    const int w = 6, h = 4;
    std::vector<float> data(std::size_t(w * h * 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The map holds two floats per cell, x and then y, row by row. Cell (2, 1) starts at
            // (1 * 6 + 2) * 2 = 16. The values are channels 0 and 3 of meshVectors, the same ones
            // the reference mesh carries in red and alpha.
            data[std::size_t((y * w + x) * 2)] = meshVectors(x, y, 0);
            data[std::size_t((y * w + x) * 2 + 1)] = meshVectors(x, y, 3);
        }
    // The map holds just a pointer to the floats, so data is declared first and outlives both the
    // map and the node.
    DeformationMap map{w, h, data.data()};
    CompoundLiquify node(&map);
    const Plane mesh = planeOf(IntegerRect(0, 0, w, h), meshVectors);
    const Plane in = planeOf(caseDomain(), colours);
    struct R {
        float percentage;
        float2 offset;
    };
    // With percentage 0 the expected picture is computed from the same mesh, so this row checks
    // that a map which is present but weighted with 0 leaves the picture in place.
    for (R r : {R{1.0f, float2(0.0f, 0.0f)}, R{0.5f, float2(3.0f, 2.0f)}, R{0.0f, float2(0.0f, 0.0f)}}) {
        param<float>(node, "Distortion_Percentage").setValue(r.percentage);
        param<float2>(node, "Distortion_Mesh_Offset").setValue(r.offset);
        EXPECT_TRUE(matches(render(node, caseDomain(), kWhole, {colours}),
                            colourref::liquify(in, mesh, r.percentage, r.offset.x, r.offset.y, false), 1e-4))
            << r.percentage;
    }
}

// A map is checked against its data before anything is read from it.
TEST_F(ColourFilters, LiquifyRefusesAMapItsDataCannotHold) {
    float data[8] = {};
    struct Bad {
        DeformationMap map;
        const char* message;
    };
    // The last size has 65536 * 65536 = 2^32 cells, a product that would wrap to 0 in 32 bits and
    // look like an empty map. It has to be caught before the size is used.
    const Bad table[] = {{{4, 4, nullptr}, "DeformationMap has a size but no data"},
                         {{-1, 2, data}, "DeformationMap size must not be negative"},
                         {{2, -3, data}, "DeformationMap size must not be negative"},
                         {{65536, 65536, data}, "DeformationMap is too large"}};
    // The constructor itself must throw, so no node exists afterwards and the short data array is
    // not read.
    for (Bad b : table) EXPECT_EQ(messageOf<InternalException>([&] { CompoundLiquify node(&b.map); }), b.message);
    // an empty map is no deformation
    DeformationMap empty{0, 0, nullptr};
    // A null pointer is accepted here because the size is 0, unlike the 4 by 4 map in the table.
    // The node then has to act like one that was given no map.
    CompoundLiquify node(&empty);
    EXPECT_TRUE(matches(render(node, caseDomain(), kWhole, {colours}), planeOf(caseDomain(), colours), 1e-5));
}
