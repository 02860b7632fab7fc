/*
 * Builds lists of blur kernel runs, each tying a kernel text and its parameter settings to a
 * function that computes the expected plane. A test compiles the text, applies setup to the node,
 * feeds it sources() and compares the output with expected() over the same domain, within
 * tolerance. Four builders turn tables of settings into such cases and allBlurKernelCases joins
 * their lists. The lambdas capture their table row by value, so the cases outlive the tables.
 */
#pragma once
// The blur kernels' cases, shared by the CPU and the GPU runs: each sets a
// kernel node's parameters and gives the double-precision reference of its
// output over a small matte.
#include <functional>
#include <string>
#include <vector>

#include "BlurReference.h"
#include "nimbra_filters/EmbeddedKernels.h"

namespace blurref {

using namespace QEL;
namespace Embedded = QEL::NimbraFilters::Embedded;

// A kernel, its parameter settings, its inputs (by input index, which is
// name order) and the reference of its output from the input planes.
struct KernelCase {
    std::string label;
    // Not owned: the text must outlive the case.
    const char* text;
    std::function<void(Dravel::Node&)> setup;
    // Used when referenceOf is empty, and then given the first plane alone. A case with several
    // inputs should therefore set inputs and referenceOf together.
    std::function<Plane(const Plane&)> reference; // one input (the matte)
    std::vector<PixelFunction> inputs = {}; // several inputs: these...
    std::function<Plane(const std::vector<Plane>&)> referenceOf = {}; // ...and this
    // The members from inputs on have defaults, so the builders can list just label, text, setup
    // and reference.
    double tolerance = 2e-5;
    // false for the passes whose margins only their compounds plan
    bool ownRegions = true;

    // An empty inputs list means the single matte. The test feeds the node from this same list, so
    // the kernel and its reference see equal pixels.
    std::vector<PixelFunction> sources() const { return inputs.empty() ? std::vector<PixelFunction>{matte} : inputs; }
    Plane expected(const IntegerRect& domain) const {
        std::vector<Plane> planes;
        // Planes are made in input order, which referenceOf relies on to tell them apart.
        for (const PixelFunction& f : sources()) planes.push_back(planeOf(domain, f));
        return referenceOf ? referenceOf(planes) : reference(planes[0]);
    }
};

inline const IntegerRect& caseDomain() {
    // A static local, so the returned reference stays valid for the whole run.
    static const IntegerRect d(0, 0, 23, 13);
    return d;
}
// A region of interest inside caseDomain for the region checks.
inline BoundingRegion casePart() {
    // Given by its corners, like the result of worldOf: 9 by 5 pixels, with at least 4 pixels of
    // the domain left on each side for a blur to read.
    return BoundingRegion(6.0f, 4.0f, 15.0f, 9.0f);
}
inline BoundingRegion worldOf(const IntegerRect& r) {
    return BoundingRegion(float(r.x()), float(r.y()), float(r.endX()), float(r.endY()));
}

inline std::vector<KernelCase> singleBlurCases() {
    struct C {
        float radius;
        int direction;
        bool unpremultiply;
    };
    // The table covers both directions, with and without the final unpremultiply, at small and
    // large radii. The label leaves the unpremultiply flag out, so two rows differing in that
    // alone would read the same in a failure.
    std::vector<KernelCase> cases;
    // radius 0 is the identity; 100 clamps sigma and reaches support 49, all
    // taps past the fixture reading transparent black
    for (C c : {C{0.0f, 0, false}, C{0.6f, 0, false}, C{3.0f, 0, true}, C{7.5f, 1, false}, C{100.0f, 1, true}}) {
        cases.push_back({"SingleBlur radius " + std::to_string(c.radius) + " direction " + std::to_string(c.direction),
                         Embedded::SingleBlur,
                         [c](Dravel::Node& n) {
                             nodetest::param<float>(n, "radius").setValue(c.radius);
                             nodetest::param<int>(n, "direction").setValue(c.direction);
                             nodetest::param<bool>(n, "doUnpremultiply").setValue(c.unpremultiply);
                         },
                         [c](const Plane& in) { return singleBlur(in, c.radius, c.direction, c.unpremultiply); }});
    }
    return cases;
}

inline std::vector<KernelCase> channelBlurCases() {
    // Corners of the boundary, not a size: x from 3 to 17 and y from 2 to 10 inside the 23 by 13
    // fixture. The 512 square used in the other rows lies beyond the fixture on its far sides.
    const float4 inner(3.0f, 2.0f, 17.0f, 10.0f); // smaller than the fixture
    // x, y and z of the radius belong to the colour channels and w to alpha, so a row can blur one
    // group and leave the other as it was.
    std::vector<ChannelBlurCase> table = {
        {float4(0.0f), 0, false, float4(0, 0, 512, 512), false, false}, // identity
        {float4(0.0f, 0.0f, 0.0f, 6.0f), 0, false, float4(0, 0, 512, 512), false, false}, // alpha only
        {float4(4.0f, 1.0f, 9.0f, 0.0f), 1, false, float4(0, 0, 512, 512), true, false}, // colour only, clamped
        {float4(5.0f), 0, true, inner, true, true}, // renormalised inside, nothing outside
        {float4(2.0f, 30.0f, 0.5f, 70.0f), 1, true, inner, false, true},
    };
    std::vector<KernelCase> cases;
    for (const ChannelBlurCase& k : table) {
        cases.push_back({"SingleChannelBlur radius (" + std::to_string(k.radius.x) + ", " + std::to_string(k.radius.w) +
                             ") repeat " + std::to_string(k.repeatEdgePixels),
                         Embedded::SingleChannelBlur,
                         [k](Dravel::Node& n) {
                             nodetest::param<float4>(n, "radius").setValue(k.radius);
                             nodetest::param<int>(n, "direction").setValue(k.direction);
                             nodetest::param<bool>(n, "repeatEdgePixels").setValue(k.repeatEdgePixels);
                             nodetest::param<float4>(n, "boundary").setValue(k.boundary);
                             nodetest::param<bool>(n, "doClampPixels").setValue(k.doClampPixels);
                             nodetest::param<bool>(n, "doUnpremultiply").setValue(k.doUnpremultiply);
                         },
                         [k](const Plane& in) { return singleChannelBlur(in, k); }});
    }
    // ownRegions comes after members the builder leaves at their defaults, so it is cleared in a
    // pass of its own. The kernel test then compares full renders and skips the region check for
    // these cases.
    for (KernelCase& k : cases) k.ownRegions = false;
    return cases;
}

inline std::vector<KernelCase> boxBlurCases() {
    const float4 inner(2.0f, 3.0f, 19.0f, 9.0f);
    const float4 plane(0, 0, 512, 512);
    // The iteration counts run from 1 to 6 across the table, since the count changes the limit on
    // the radius: 80 is used in full with one iteration, while 40 with three is cut to 25.
    std::vector<BoxBlurCase> table = {
        {1, 0.4, 0, false, plane, false}, // rounds to iRad 0: identity
        {1, 2.6, 0, false, plane, false},
        {2, 3.0, 1, false, plane, true},
        {3, 2.0, 0, false, plane, false},
        {4, 1.4, 1, false, plane, false},
        {6, 1.0, 0, false, plane, true},
        {1, 80.0, 0, false, plane, false}, // 50 inner and 30 outer taps per side
        {3, 40.0, 1, false, plane, false}, // clamped to iRad 25
        {2, 2.0, 0, true, inner, false},
        {5, 3.0, 1, true, inner, true},
    };
    std::vector<KernelCase> cases;
    for (const BoxBlurCase& k : table) {
        cases.push_back({"SingleBoxBlur iteration " + std::to_string(k.iteration) + " radius " + std::to_string(k.radius) +
                             " repeat " + std::to_string(k.repeatEdgePixels),
                         Embedded::SingleBoxBlur,
                         [k](Dravel::Node& n) {
                             nodetest::param<int>(n, "iteration").setValue(k.iteration);
                             // The kernel gets the radius as a float while the reference keeps the
                             // double from the table. That small difference has to fit within the
                             // case's tolerance.
                             nodetest::param<float>(n, "radius").setValue(float(k.radius));
                             nodetest::param<int>(n, "direction").setValue(k.direction);
                             nodetest::param<bool>(n, "repeatEdgePixels").setValue(k.repeatEdgePixels);
                             nodetest::param<float4>(n, "boundary").setValue(k.boundary);
                             nodetest::param<bool>(n, "doUnpremultiply").setValue(k.doUnpremultiply);
                         },
                         [k](const Plane& in) { return singleBoxBlur(in, k); }});
    }
    for (KernelCase& k : cases) k.ownRegions = false;
    return cases;
}

inline std::vector<KernelCase> fastBlurCases() {
    const float4 inner(2.0f, 3.0f, 19.0f, 9.0f);
    const float4 plane(0, 0, 512, 512);
    // The rows run from no blur to a radius past the limit, in both directions. The last one
    // repeats edges at a boundary inside the fixture and unpremultiplies as well.
    std::vector<FastBlurCase> table = {
        {0.0, 0, false, plane, false},
        {1.0, 0, false, plane, false},
        {1.7114047, 1, false, plane, true},
        {5.0, 0, false, plane, false},
        {100.0, 1, false, plane, false}, // r limited to 19: 38 outer taps
        {4.0, 0, true, inner, true},
    };
    std::vector<KernelCase> cases;
    for (const FastBlurCase& k : table) {
        cases.push_back({"SinglePassFastBlur radius " + std::to_string(k.radius) + " repeat " + std::to_string(k.repeatEdgePixels),
                         Embedded::SinglePassFastBlur,
                         [k](Dravel::Node& n) {
                             // Narrowed to float for the kernel; the reference below works from
                             // the table's double.
                             nodetest::param<float>(n, "radius").setValue(float(k.radius));
                             nodetest::param<int>(n, "direction").setValue(k.direction);
                             nodetest::param<bool>(n, "repeatEdgePixels").setValue(k.repeatEdgePixels);
                             nodetest::param<float4>(n, "boundary").setValue(k.boundary);
                             nodetest::param<bool>(n, "doUnpremultiply").setValue(k.doUnpremultiply);
                         },
                         [k](const Plane& in) { return singlePassFastBlur(in, k); }});
    }
    for (KernelCase& k : cases) k.ownRegions = false;
    return cases;
}

inline std::vector<KernelCase> allBlurKernelCases() {
    std::vector<KernelCase> all;
    // The lists are joined in a fixed order, so failures appear in the same sequence on each run.
    // A new builder has to be added to this list for its cases to be part of the result.
    for (auto part : {singleBlurCases(), channelBlurCases(), boxBlurCases(), fastBlurCases()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace blurref
