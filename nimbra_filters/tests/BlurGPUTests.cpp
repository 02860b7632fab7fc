// The blur kernels on the GPU, the two-pass blur compounds end to end and
// through the region check, and the single blur kernel-variant node.
#include <gtest/gtest.h>

#include "FilterCases.h"
#include "FilterTestSupport.h"
#include "nimbra_filters/filters/BlurSupport.h"
#include "nimbra_filters/filters/SingleBlurNode.h"
#include "nimbra_filters/filters/TwoPassBoxBlur.h"
#include "nimbra_filters/filters/TwoPassChannelBlur.h"
#include "nimbra_filters/filters/TwoPassFastBlur.h"
#include "nimbra_filters/filters/TwoPassGaussBlur.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"

using namespace nodetest;
using namespace blurref;
using namespace filtertest;

namespace {

// Adds nothing to HeadlessGPU but a test suite name. Its tests build their nodes directly, while
// those on FilterLibraryGPU create them by client ID.
class BlurKernelsGPU : public HeadlessGPU {};

// The same rectangles as caseDomain() and casePart(). The kernel test below uses those functions,
// and the two-pass tests use these constants.
const IntegerRect kDomain(0, 0, 23, 13);
const BoundingRegion kPart(6.0f, 4.0f, 15.0f, 9.0f);
// The border that paddedPlane adds round kDomain for the two-pass references. It is wider than the
// 49 taps a single Gaussian pass can reach to one side.
const int kMargin = 60;

} // namespace

// Taps outside the source read transparent black on the GPU as on the CPU:
// the references pad with zeros, and the fixture is smaller than most supports.
TEST_F(BlurKernelsGPU, MatchTheirReferences) {
    for (const KernelCase& k : allKernelCases()) {
        // A fresh node for each case, so no parameter set by one case carries over into the next.
        NimbraFilterGPU node(compileKernel(k.text));
        k.setup(node);
        GPUGraph graph(context(), node, caseDomain(), ImageCPU::PIXEL_FORMAT_RGBA32F, k.sources());
        EXPECT_TRUE(matches(graph.run(worldOf(caseDomain())), k.expected(caseDomain()), k.tolerance)) << k.label;
        if (k.ownRegions) {
            // The same graph renders again for a smaller region, which must agree with the full
            // render. This catches a kernel that asks for too small a margin of its input; cases
            // whose margins are planned by a compound are left out.
            EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); }, worldOf(caseDomain()), casePart(),
                                     float(k.tolerance)))
                << k.label;
        }
    }
}

namespace {

// One configuration of a compound filter: the ID to create it by, its parameters, and the chain of
// single-pass references that its output must equal.
struct TwoPassCase {
    std::string clientID;
    std::function<void(Dravel::Node&)> setup;
    std::function<Plane(const Plane&)> reference; // of the straight input
};

// Turns a Blur_Dimensions value into factors for the two radii: 0 gives (1, 1) for both axes, 1
// gives (1, 0) for horizontal only, and 2 gives (0, 1) for vertical only.
float2 mask(int dims) {
    return float2(dims == 0 || dims == 1 ? 1.0f : 0.0f, dims == 0 || dims >= 2 ? 1.0f : 0.0f);
}

std::vector<TwoPassCase> twoPassCases() {
    std::vector<TwoPassCase> cases;
    struct G {
        float rx, ry;
        int dims;
    };
    // The first row keeps both radii at 0, so the input should come back after the round trip
    // through premultiplied colour. The last two share their radii and differ in the axis that is
    // switched off.
    for (G g : {G{0.0f, 0.0f, 0}, G{2.5f, 6.0f, 0}, G{4.0f, 9.0f, 1}, G{4.0f, 9.0f, 2}}) {
        cases.push_back({"MRVN Gaussian Blur",
                         [g](Dravel::Node& n) {
                             param<float>(n, "RadiusX").setValue(g.rx);
                             param<float>(n, "RadiusY").setValue(g.ry);
                             param<int>(n, "Blur_Dimensions").setValue(g.dims);
                         },
                         [g](const Plane& in) {
                             const float2 m = mask(g.dims);
                             // Colour is premultiplied before the first pass, so that transparent
                             // pixels add no colour to their neighbours, and divided by alpha only
                             // after the last. Unpremultiplying in the first pass would make the
                             // second average straight colour. A masked axis still runs, with
                             // radius 0.
                             return singleBlur(singleBlur(premultiply(in), g.rx * m.x, 0, false), g.ry * m.y, 1, true);
                         }});
    }
    const float4 plane(0, 0, 512, 512), inner(3, 2, 19, 11);
    struct B {
        int it;
        float h, v;
        int dims;
        bool repeat;
        float4 boundary;
    };
    // The iteration counts 1, 3, 6 and 2 are spread over the three dimension settings. The last
    // row repeats edges at a boundary inside the fixture, which both passes have to respect.
    for (B b : {B{1, 2.0f, 3.0f, 0, false, plane}, B{3, 2.0f, 1.0f, 1, false, plane}, B{6, 1.0f, 2.0f, 2, false, plane},
                B{2, 2.0f, 2.0f, 0, true, inner}}) {
        cases.push_back({"MRVN Box Blur2",
                         [b](Dravel::Node& n) {
                             param<float>(n, "HorizontalRadius").setValue(b.h);
                             param<float>(n, "VerticalRadius").setValue(b.v);
                             param<int>(n, "Iterations").setValue(b.it);
                             param<int>(n, "Blur_Dimensions").setValue(b.dims);
                             param<float4>(n, "boundary").setValue(b.boundary);
                             param<bool>(n, "repeatEdgePixels").setValue(b.repeat);
                         },
                         [b](const Plane& in) {
                             // The same choice as mask, written out in double: dims 2 drops the
                             // horizontal radius and dims 1 the vertical one.
                             const double h = b.dims == 2 ? 0.0 : b.h, v = b.dims == 1 ? 0.0 : b.v;
                             const Plane p = singleBoxBlur(premultiply(in), {b.it, h, 0, b.repeat, b.boundary, false});
                             // The second pass runs on the first one's output with the same
                             // iterations and boundary. It alone unpremultiplies, so the result is
                             // straight again.
                             return singleBoxBlur(p, {b.it, v, 1, b.repeat, b.boundary, true});
                         }});
    }
    struct F {
        float h, v;
        int dims;
        bool repeat;
        float4 boundary;
    };
    for (F f : {F{1.0f, 4.5f, 0, false, plane}, F{3.0f, 3.0f, 2, false, plane}, F{2.3f, 5.0f, 0, true, inner}}) {
        cases.push_back({"MRVN Fast Blur",
                         [f](Dravel::Node& n) {
                             param<float>(n, "HorizontalRadius").setValue(f.h);
                             param<float>(n, "VerticalRadius").setValue(f.v);
                             param<int>(n, "Blur_Dimensions").setValue(f.dims);
                             param<float4>(n, "boundary").setValue(f.boundary);
                             param<bool>(n, "repeatEdgePixels").setValue(f.repeat);
                         },
                         [f](const Plane& in) {
                             const float2 m = mask(f.dims);
                             // The horizontal pass stays premultiplied and the vertical pass below
                             // converts back, as in the other chains. Multiplying by the mask
                             // leaves a switched-off axis with radius 0.
                             const Plane p = singlePassFastBlur(premultiply(in), {f.h * m.x, 0, f.repeat, f.boundary, false});
                             return singlePassFastBlur(p, {f.v * m.y, 1, f.repeat, f.boundary, true});
                         }});
    }
    struct C {
        float4 h, v;
        int dims;
        bool repeat;
        float4 boundary;
    };
    // The first row blurs alpha alone and along one axis, the second gives each channel its own
    // radius, and the third turns the vertical pass off. The fourth repeats edges inside the
    // fixture.
    for (C c : {C{float4(0, 0, 0, 4), float4(0.0f), 0, false, plane}, C{float4(3, 1, 0, 2), float4(2, 5, 1, 6), 0, false, plane},
                C{float4(3.0f), float4(2.0f), 1, false, plane}, C{float4(2, 2, 2, 3), float4(4.0f), 0, true, inner}}) {
        cases.push_back({"MRVN Channel Blur",
                         [c](Dravel::Node& n) {
                             param<float4>(n, "HorizontalRadius").setValue(c.h);
                             param<float4>(n, "VerticalRadius").setValue(c.v);
                             param<int>(n, "Blur_Dimensions").setValue(c.dims);
                             param<float4>(n, "boundary").setValue(c.boundary);
                             param<bool>(n, "repeatEdgePixels").setValue(c.repeat);
                         },
                         [c](const Plane& in) {
                             const float4 h = c.dims == 2 ? float4(0.0f) : c.h, v = c.dims == 1 ? float4(0.0f) : c.v;
                             // Four passes instead of two: alpha is blurred first, horizontally
                             // and then vertically, while the colour radii are 0 and the colours
                             // stay straight.
                             Plane p = singleChannelBlur(in, {float4(0, 0, 0, h.w), 0, c.repeat, c.boundary, false, false});
                             p = singleChannelBlur(p, {float4(0, 0, 0, v.w), 1, c.repeat, c.boundary, false, false});
                             // Premultiplying has to wait until here, because the colours are
                             // weighted by the blurred alpha, not the original one. From now on
                             // the alpha radius is 0, so the last pass divides by that same alpha.
                             p = singleChannelBlur(premultiply(p), {float4(h.x, h.y, h.z, 0), 0, c.repeat, c.boundary, false, false});
                             return singleChannelBlur(p, {float4(v.x, v.y, v.z, 0), 1, c.repeat, c.boundary, true, true});
                         }});
    }
    return cases;
}

} // namespace

// Straight alpha in and out, each against the chain of its kernels'
// references; and a smaller region of interest changes no pixel (the
// margins of every pass, repeated edges included).
TEST_F(FilterLibraryGPU, TwoPassBlursMatchTheirReferencesAndRegions) {
    // Built once, since the input is the same for all cases. It is straight colour, as the filter
    // receives it; the reference chains premultiply it themselves.
    const Plane input = paddedPlane(kDomain, kMargin, matte);
    int n = 0;
    for (const TwoPassCase& k : twoPassCases()) {
        // Several cases share a client ID, so the running number tells which one failed.
        SCOPED_TRACE(k.clientID + " case " + std::to_string(n++));
        std::unique_ptr<ImageFilterGPU> node = create<ImageFilterGPU>(k.clientID);
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->willRunInHardware());
        k.setup(*node);
        // The tolerance is 1e-4, against a default of 2e-5 for a single kernel, as these results
        // pass through two or four kernels and a division by alpha.
        EXPECT_TRUE(matches(render(*node, kDomain, worldOf(kDomain), {matte}), k.reference(input), 1e-4));
        // Compares a render of kPart with the full one. A pass that requests too little of the
        // pass before it shows up as a difference near the edges of the region.
        EXPECT_TRUE(regionsAgreeGPU(*node, kDomain, kPart, {matte}, 1e-4f));
    }
}

TEST_F(FilterLibraryGPU, TwoPassBlursAreGPUOnlyAndTheirParametersInOrder) {
    struct Row {
        const char* clientID;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"MRVN Gaussian Blur", {"RadiusX", "RadiusY", "Blur_Dimensions"}},
        {"MRVN Box Blur2", {"HorizontalRadius", "VerticalRadius", "Iterations", "Blur_Dimensions", "boundary", "repeatEdgePixels"}},
        {"MRVN Fast Blur", {"HorizontalRadius", "VerticalRadius", "Blur_Dimensions", "boundary", "repeatEdgePixels"}},
        {"MRVN Channel Blur", {"HorizontalRadius", "VerticalRadius", "boundary", "repeatEdgePixels", "Blur_Dimensions"}},
    };
    for (const Row& row : rows) {
        // Asking for the CPU version must give null, not a node that fails later on.
        EXPECT_EQ(create(row.clientID, Dravel::CPU_TARGET), nullptr) << row.clientID;
        std::unique_ptr<ImageFilter> node = create(row.clientID);
        ASSERT_TRUE(node) << row.clientID;
        const auto& all = node->parameters();
        // Guards the index below: the sizes are unsigned, so a shorter list would wrap round to a
        // huge index instead of going negative.
        ASSERT_GE(all.size(), row.names.size());
        // Compares the tail of the parameter list, so parameters in front of the filter's own do
        // not matter. With 9 parameters and 3 names, entries 6, 7 and 8 are checked. Order counts,
        // and the channel blur has Blur_Dimensions last.
        for (std::size_t i = 0; i < row.names.size(); ++i)
            EXPECT_EQ(all[all.size() - row.names.size() + i]->name(), row.names[i]) << row.clientID;
        ControllerCPU cpu;
        // A CPU controller must be refused with an exception, whose message is compared exactly.
        EXPECT_EQ(messageOf<InternalException>([&] { node->setController(cpu); }), "pControllerGPU") << row.clientID;
    }
    // every corner of the box blur's boundary can move
    std::unique_ptr<ImageFilter> box = create("MRVN Box Blur2");
    // The cast gives null if the parameter is missing or is not an interval of float4, and the
    // assertion then ends the test before maximum() is called.
    auto* boundary = dynamic_cast<Dravel::IntervalParameter<float4>*>(box->parameter("boundary"));
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(boundary->maximum(), float4(1000.0f));
}

// needed and changed agree, grow by whole pixels at least as far as the
// passes read, and leave an axis alone that is not blurred.
TEST_F(FilterLibraryGPU, TwoPassOutsets) {
    // A 10 by 10 square away from the origin; the expected regions below are this square grown by
    // the outset, so the growth can be read off by subtracting 10 or 20.
    const BoundingRegion r(10.0f, 10.0f, 20.0f, 20.0f);
    const ImageFilter::SourceDomainMap none;
    struct Row {
        const char* clientID;
        std::function<void(Dravel::Node&)> setup;
        BoundingRegion expected;
    };
    // The outsets of successive passes add up. In the channel blur row x grows by 6 for alpha and
    // 2 for colour, from 10 to 2, and y by 2 for each of its two passes, from 10 to 6. The
    // repeated-edge row would reach 6 on both axes, and its boundary cuts that to 8 and 12.
    const Row rows[] = {
        {"MRVN Gaussian Blur", [](Dravel::Node&) {}, BoundingRegion(8, 8, 22, 22)}, // support 2 at radius 0
        {"MRVN Gaussian Blur",
         [](Dravel::Node& n) {
             param<float>(n, "RadiusX").setValue(10.0f);
             param<int>(n, "Blur_Dimensions").setValue(1);
         },
         BoundingRegion(-2, 10, 32, 20)},
        {"MRVN Fast Blur", // 3 r = 3 (0.443908 + 0.373737 * 2.3) = 3.91: four pixels
         [](Dravel::Node& n) {
             param<float>(n, "HorizontalRadius").setValue(2.3f);
             param<float>(n, "VerticalRadius").setValue(2.3f);
             param<int>(n, "Blur_Dimensions").setValue(1);
         },
         BoundingRegion(6, 10, 24, 20)},
        {"MRVN Box Blur2", // three boxes of radius 40 clamp to 25: 75 pixels
         [](Dravel::Node& n) {
             param<float>(n, "HorizontalRadius").setValue(40.0f);
             param<int>(n, "Iterations").setValue(3);
         },
         BoundingRegion(-65, 10, 95, 20)},
        {"MRVN Box Blur2", // repeated edges: clipped to the boundary
         [](Dravel::Node& n) {
             param<float>(n, "HorizontalRadius").setValue(4.0f);
             param<float>(n, "VerticalRadius").setValue(4.0f);
             param<bool>(n, "repeatEdgePixels").setValue(true);
             param<float4>(n, "boundary").setValue(float4(8, 12, 100, 100));
         },
         BoundingRegion(8, 12, 24, 24)},
        {"MRVN Channel Blur", // the alpha pass (5.75: 6) and the colour pass (2) both reach out
         [](Dravel::Node& n) { param<float4>(n, "HorizontalRadius").setValue(float4(0, 0, 0, 4)); },
         BoundingRegion(2, 6, 28, 24)},
    };
    for (const Row& row : rows) {
        std::unique_ptr<ImageFilter> node = create(row.clientID);
        row.setup(*node);
        // The region needed from the input to draw r and the region changed in the output when r
        // changes are the same here, because the blurs reach equally far to both sides.
        EXPECT_EQ(node->needed(r, "InputImage", none), row.expected) << row.clientID;
        EXPECT_EQ(node->changed(r, "InputImage", none), row.expected) << row.clientID;
    }
}

// Past radius 43.5 the host's support exceeds 42 taps; every tap of the
// normalised weights is taken, up to 49.
TEST_F(BlurKernelsGPU, SingleBlurNodeKeepsEveryTap) {
    for (float radius : {0.0f, 5.0f, 60.0f, 100.0f})
        for (int direction : {0, 1}) {
            // long enough along the blur for taps 43 to 49 to read pixels
            const IntegerRect line = direction == 0 ? IntegerRect(0, 0, 101, 3) : IntegerRect(0, 0, 3, 101);
            // Pixel 50 of the 101 along the blur has at least 49 neighbours on both sides, so even
            // the widest support reads real pixels there. On the 23 by 13 fixture the outer taps
            // would see just zeros, and a dropped tap could pass.
            SingleBlurNode node;
            param<float>(node, "radius").setValue(radius);
            param<int>(node, "direction").setValue(direction);
            GPUGraph graph(context(), node, line, ImageCPU::PIXEL_FORMAT_RGBA32F, {matte});
            EXPECT_TRUE(matches(graph.run(worldOf(line)), singleBlur(planeOf(line, matte), radius, direction, false), 2e-5))
                << radius << " " << direction;
            // One moderate radius is enough for the region check. The region is 30 pixels long and
            // one pixel wide, which leaves image on all sides of it.
            if (radius == 5.0f) {
                EXPECT_TRUE(regionsAgree([&](const BoundingRegion& roi) { return graph.run(roi); }, worldOf(line),
                                         direction == 0 ? BoundingRegion(30, 1, 60, 2) : BoundingRegion(1, 30, 2, 60)));
            }
        }
    SingleBlurNode node;
    EXPECT_EQ(node.name(), "SingleBlur"); // renamed after its kernel, as setKernel does
    std::vector<std::string> names;
    for (const auto& p : node.parameters()) names.push_back(p->name());
    // Stepping back six from the end of a shorter list would be undefined, so the assertion has to
    // come first.
    ASSERT_GE(names.size(), 6u);
    // The parameters in front of these six are left open. radius and direction come last, after
    // the four that the list names before them.
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{"att", "blurDirection", "doUnpremultiply", "support", "radius", "direction"}));
}
