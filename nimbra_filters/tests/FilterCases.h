/*
 * Builds the lists of cases that pair one kernel with a parameter setter and a double-precision
 * reference for the same settings. Each case copies its settings struct into both lambdas, so the
 * kernel and the reference cannot drift apart once the loop has moved on. Kernels that read one
 * image can use the plain reference; those with several named inputs fill `inputs` and
 * `referenceOf`, whose planes arrive in the order of `inputs`. The small functions of (x, y,
 * channel) generate those input images. allKernelCases() joins the lists built here to the blur
 * cases and is the entry point for running everything.
 */
#pragma once
// Cases of the other built-in kernels, run like the blur cases on the CPU
// and the GPU against the references of FilterReference.h.
#include "BlurCases.h"
#include "FilterReference.h"

namespace blurref {

// A matte with opaque, partly and fully transparent pixels (for the
// defringe, which stops at opaque ones).
inline float fringed(int x, int y, int c) {
    if (c == 3) {
        // Below 0.3 the alpha becomes exactly 0 and above 0.7 exactly 1, while 0.5 stays 0.5. The
        // exact 1 matters because the defringe reference compares alpha with 1.0 without a
        // tolerance.
        const float a = nodetest::pattern(x, y, 3, 9);
        return a < 0.3f ? 0.0f : a > 0.7f ? 1.0f
                                          : a;
    }
    return nodetest::pattern(x, y, c, 4);
}

// The settings are chosen to reach the branches and limits of the references: zero amounts,
// clamped sample counts, ends of a ramp. Where the last constructor argument is nullptr, the
// expected image comes from `referenceOf` alone.
inline std::vector<KernelCase> otherKernelCases() {
    std::vector<KernelCase> cases;
    struct D {
        float direction, length;
    };
    // 370 is 10 mod 360
    for (D d : {D{0.0f, 0.0f}, D{0.0f, 6.0f}, D{90.0f, 4.0f}, D{33.0f, 9.0f}, D{370.0f, 5.0f}}) {
        // `d` is captured by value, since the lambdas run after the loop variable is gone.
        KernelCase k{"directionalBlur " + std::to_string(d.direction) + " " + std::to_string(d.length),
                     Embedded::directionalBlur,
                     [d](Dravel::Node& n) {
                         nodetest::param<float>(n, "Direction").setValue(d.direction);
                         nodetest::param<float>(n, "Blur_Length").setValue(d.length);
                     },
                     [d](const Plane& in) { return directionalBlur(in, d.direction, d.length); }};
        k.tolerance = 1e-4;
        cases.push_back(k);
    }
    const IntegerRect& dom = caseDomain();
    // Left, top, right and bottom edges, not a size: the radial references take z - x as the width
    // and w - y as the height.
    const float4 whole(float(dom.x()), float(dom.y()), float(dom.endX()), float(dom.endY()));
    struct R {
        const char* text;
        int type; // 0 spin, 1 zoom, for the combined kernel -1
        float amount;
        float2 center;
    };
    // Amount 0 gives the spin a single sample and the zoom its minimum of 4, all at scale 1.
    // Amount 1000 makes the zoom take 5 samples per pixel of distance, so any pixel more than 51
    // from the centre hits the limit of 255; the centre far outside at (-40, -40) is there for
    // that.
    for (R r : {R{Embedded::RadialBlurSpin, 0, 0.0f, float2(5, 5)}, R{Embedded::RadialBlurSpin, 0, 20.0f, float2(11, 6)},
                R{Embedded::RadialBlurSpin, 0, 360.0f, float2(3, 9)}, R{Embedded::RadialBlurZoom, 1, 0.0f, float2(11, 6)},
                R{Embedded::RadialBlurZoom, 1, 300.0f, float2(8, 4)},
                R{Embedded::RadialBlurZoom, 1, 1000.0f, float2(-40, -40)}, // 255 samples: every one is summed
                R{Embedded::RadialBlur, -1, 25.0f, float2(11, 6)}}) {
        KernelCase k{std::string("radial ") + std::to_string(r.type) + " amount " + std::to_string(r.amount), r.text,
                     [r, whole](Dravel::Node& n) {
                         nodetest::param<float>(n, "amount").setValue(r.amount);
                         nodetest::param<float2>(n, "center").setValue(r.center);
                         nodetest::param<float4>(n, "boundary").setValue(whole);
                     },
                     [r, whole](const Plane& in) {
                         // Only type 1 goes to the zoom reference, so the combined kernel (type
                         // -1) is expected to match the spin with the three parameters set above.
                         return r.type == 1 ? radialZoom(in, r.amount, r.center.x, r.center.y, whole)
                                            : radialSpin(in, r.amount, r.center.x, r.center.y, whole);
                     }};
        k.tolerance = 2e-4;
        cases.push_back(k);
    }
    // Radius 0 is a valid case because the reference divides by radius + 1. Both axes are run for
    // each radius.
    for (float radius : {0.0f, 2.0f, 7.5f})
        for (int direction : {0, 1})
            cases.push_back({"Simple1DGaussBlur " + std::to_string(radius), Embedded::Simple1DGaussBlur,
                             [=](Dravel::Node& n) {
                                 nodetest::param<float>(n, "radius").setValue(radius);
                                 nodetest::param<int>(n, "direction").setValue(direction);
                             },
                             [=](const Plane& in) { return simpleGauss(in, radius, direction); }});
    struct C {
        float choke;
        bool showMatte;
    };
    // The sign of the choke picks the end of the alpha range that is remapped, its size narrows
    // the window. 0 opens the window to 0 ... 1 and leaves the blurred alpha as it is; -30 remaps
    // about 0.113 ... 0.138.
    for (C c : {C{0.0f, false}, C{100.0f, false}, C{-100.0f, true}, C{-30.0f, false}}) {
        KernelCase k{"ChokeAlphaRemap " + std::to_string(c.choke), Embedded::ChokeAlphaRemap,
                     [c](Dravel::Node& n) {
                         nodetest::param<float>(n, "choke").setValue(c.choke);
                         nodetest::param<bool>(n, "showMatte").setValue(c.showMatte);
                     },
                     nullptr};
        // inputs by name: blurredSrc, src
        k.inputs = {[](int x, int y, int ch) { return nodetest::pattern(x, y, ch, 7); }, matte};
        // The planes come in name order, blurredSrc first, but chokeRemap takes the source first,
        // hence p[1] before p[0].
        k.referenceOf = [c](const std::vector<Plane>& p) { return chokeRemap(p[1], p[0], c.choke, c.showMatte); };
        // At choke 100 the window runs from 0.8707 to 0.8783, a width of about 0.0075, so an error
        // in alpha grows about 133 times.
        k.tolerance = 1e-4; // the remap window is narrow: float rounding of its ends is magnified
        cases.push_back(k);
    }
    for (int direction : {0, 1}) {
        KernelCase k{"SingleDefringe " + std::to_string(direction), Embedded::SingleDefringe,
                     [direction](Dravel::Node& n) { nodetest::param<int>(n, "direction").setValue(direction); },
                     [direction](const Plane& in) { return defringe(in, direction); }};
        // Replaces the input by one that has exactly opaque pixels, so that both the early return
        // and the early stop of the search are reached.
        k.inputs = {fringed};
        k.referenceOf = [direction](const std::vector<Plane>& p) { return defringe(p[0], direction); };
        cases.push_back(k);
    }
    struct T {
        int channel, glowColor;
        float threshold;
    };
    // Thresholds 0 and 1 put one side of the ramp against the end of the range: 0 gives a ramp
    // from 0 to 0.063, 1 gives one from 0.937 to 1. Channel 1 with glowColor 0 ramps the colours
    // separately; glowColor 1 and 2 both ramp the luminance.
    for (T t : {T{0, 0, 0.6f}, T{1, 0, 0.0f}, T{1, 1, 1.0f}, T{1, 2, 0.3f}})
        cases.push_back({"ChannelThreshold " + std::to_string(t.channel) + std::to_string(t.glowColor), Embedded::ChannelThreshold,
                         [t](Dravel::Node& n) {
                             nodetest::param<int>(n, "channel").setValue(t.channel);
                             nodetest::param<int>(n, "glowColor").setValue(t.glowColor);
                             nodetest::param<float>(n, "threshold").setValue(t.threshold);
                         },
                         [t](const Plane& in) { return channelThreshold(in, t.channel, t.glowColor, t.threshold); }});
    struct U {
        float amount, threshold;
    };
    // Amount 0 must return the original untouched. The two nonzero thresholds reach the branch
    // that leaves small differences alone.
    for (U u : {U{1.0f, 0.0f}, U{0.0f, 0.0f}, U{2.5f, 0.1f}, U{5.0f, 0.02f}}) {
        KernelCase k{"CompositeUnsharpMask " + std::to_string(u.amount), Embedded::CompositeUnsharpMask,
                     [u](Dravel::Node& n) {
                         nodetest::param<float>(n, "amount").setValue(u.amount);
                         nodetest::param<float>(n, "threshold").setValue(u.threshold);
                     },
                     nullptr};
        // inputs by name: Blurred (premultiplied), Original (straight)
        k.inputs = {[](int x, int y, int c) { return c == 3 ? matte(x, y, 3) : matte(x, y, c) * matte(x, y, 3) * 0.9f; }, matte};
        // Blurred sorts before Original, so the planes are swapped here to fit the reference,
        // which takes the original first.
        k.referenceOf = [u](const std::vector<Plane>& p) { return unsharpComposite(p[1], p[0], u.amount, u.threshold); };
        cases.push_back(k);
    }
    struct S {
        float distance, angle, opacity;
        bool only;
    };
    // Angle 0 shifts the shadow along y only, 90 along x only, and 135 by about 1.77 pixels on
    // both axes, which needs interpolation between pixels. The last case returns the shadow
    // without the source over it.
    for (S s : {S{0.0f, 0.0f, 0.0f, false}, S{3.0f, 0.0f, 0.8f, false}, S{2.5f, 135.0f, 1.0f, false}, S{4.0f, 90.0f, 0.5f, true}}) {
        KernelCase k{"CompositeShadow " + std::to_string(s.angle), Embedded::CompositeShadow,
                     [s](Dravel::Node& n) {
                         nodetest::param<float>(n, "distance").setValue(s.distance);
                         nodetest::param<float>(n, "angle").setValue(s.angle);
                         nodetest::param<float>(n, "opacity").setValue(s.opacity);
                         // The same colour is written out again in the reference call below;
                         // change both together.
                         nodetest::param<float3>(n, "shadowColor").setValue(float3(0.2f, 0.1f, 0.7f));
                         nodetest::param<bool>(n, "shadowOnly").setValue(s.only);
                     },
                     nullptr};
        // The first image is laid over the shadow, and only the alpha of the second one shapes the
        // shadow.
        k.inputs = {matte, [](int x, int y, int c) { return nodetest::pattern(x, y, c, 6); }};
        k.referenceOf = [s](const std::vector<Plane>& p) {
            return compositeShadow(p[0], p[1], s.distance, s.angle, float3(0.2f, 0.1f, 0.7f), s.opacity, s.only);
        };
        k.tolerance = 1e-4;
        cases.push_back(k);
    }
    return cases;
}

// Colours with some greys (no saturation) among them.
inline float colours(int x, int y, int c) {
    // For pattern values from 0 to 1 the alpha stays at 0.25 or more, so these pixels are never
    // fully transparent.
    if (c == 3) return 0.25f + 0.75f * nodetest::pattern(x, y, 3, 11);
    // Channel 0 is used for red, green and blue alike, so the three are equal and the hue formula
    // has to take its path without a division by the saturation.
    if ((x + y) % 5 == 0) return nodetest::pattern(x, y, 0, 12); // grey
    return nodetest::pattern(x, y, c, 12);
}

// An encoded adjustment image: hue, and small shifts around "no change".
inline float encoded(int x, int y, int c) {
    // Each channel is the inverse of the decoding in huesat::repeat and huesat::exit. For p from 0
    // to 1, channel 1 holds a hue shift of -0.2 ... 0.2 turns as 0.45 ... 0.55, channel 2 a
    // saturation factor of 0 ... 2 divided by 127, and channel 3 a lightness shift of -0.3 ... 0.3
    // as 0.35 ... 0.65. At p = 0.5 they mean no shift, factor 1 and no shift.
    const float p = nodetest::pattern(x, y, c, 13);
    switch (c) {
    case 0:
        return p;
    case 1:
        return (0.4f * p - 0.2f + 2.0f) * 0.25f;
    case 2:
        return 2.0f * p / 127.0f;
    default:
        return (0.6f * p - 0.3f + 1.0f) * 0.5f;
    }
}

// The entry, repeat and exit kernels are checked one at a time: `encoded` stands in for the output
// of the step before, so an error in one kernel does not spread to the cases of the next.
inline std::vector<KernelCase> hueSatKernelCases() {
    std::vector<KernelCase> cases;
    // Hue 300 lies past the half turn and is encoded as -60 degrees.
    for (float3 level : {float3(0.0f), float3(40.0f, 30.0f, -20.0f), float3(300.0f, -50.0f, 10.0f)}) {
        KernelCase k{"huesatEntryNode", Embedded::huesatEntryNode,
                     [level](Dravel::Node& n) { nodetest::param<float3>(n, "masterLevel").setValue(level); }, nullptr};
        k.inputs = {colours};
        k.referenceOf = [level](const std::vector<Plane>& p) { return huesat::entry(p[0], level); };
        cases.push_back(k);
    }
    struct Rp {
        float3 level;
        float4 range;
        float masterSat;
    };
    // The range 315, 345, 15, 45 runs through hue 0 and so tests the wrap. In the third case equal
    // first edges leave out the rising ramp, and saturation -60 with masterSat 3 gives a change of
    // -1.8, enough to push small factors down to the clamp at 0. Saturation 100 reaches the factor
    // limit of 127.
    for (Rp r : {Rp{float3(0.0f), float4(315, 345, 15, 45), 1.0f}, Rp{float3(30.0f, 40.0f, 20.0f), float4(315, 345, 15, 45), 1.0f},
                 Rp{float3(200.0f, -60.0f, -50.0f), float4(100, 100, 200, 250), 3.0f}, // hard rising edge
                 Rp{float3(10.0f, 100.0f, 0.0f), float4(15, 45, 75, 105), 0.5f}}) {
        KernelCase k{"huesatRepeatNode", Embedded::huesatRepeatNode,
                     [r](Dravel::Node& n) {
                         nodetest::param<float3>(n, "Level").setValue(r.level);
                         nodetest::param<float4>(n, "Range").setValue(r.range);
                         nodetest::param<float>(n, "masterSat").setValue(r.masterSat);
                     },
                     nullptr};
        k.inputs = {encoded};
        k.referenceOf = [r](const std::vector<Plane>& p) { return huesat::repeat(p[0], r.level, r.range, r.masterSat); };
        k.tolerance = 1e-4;
        cases.push_back(k);
    }
    for (bool deep : {false, true})
        for (float3 level : {float3(0.0f), float3(0.0f, 0.0f, 35.0f)}) {
            KernelCase k{deep ? "huesatExitNodeDeep32" : "huesatExitNode",
                         deep ? Embedded::huesatExitNodeDeep32 : Embedded::huesatExitNode,
                         [level](Dravel::Node& n) { nodetest::param<float3>(n, "masterLevel").setValue(level); }, nullptr};
            // inputs by name: oImage, oImageRamp
            k.inputs = {colours, encoded};
            // Only the plain exit limits the saturation to what the lightness allows; the deep one
            // may leave 0 ... 1, so `limit` is the opposite of `deep`.
            k.referenceOf = [level, deep](const std::vector<Plane>& p) { return huesat::exit(p[0], p[1], level, !deep); };
            k.tolerance = 1e-4;
            cases.push_back(k);
        }
    // Hue 400 wraps to 40, and saturation -100 takes the formula below zero saturation.
    for (float3 level : {float3(0.0f), float3(200.0f, 60.0f, 30.0f), float3(400.0f, -100.0f, -40.0f)}) {
        KernelCase k{"hueSatWithCol", Embedded::hueSatWithCol,
                     [level](Dravel::Node& n) { nodetest::param<float3>(n, "ColLevel").setValue(level); }, nullptr};
        k.inputs = {colours};
        k.referenceOf = [level](const std::vector<Plane>& p) { return huesat::colourise(p[0], level); };
        cases.push_back(k);
    }
    return cases;
}

// `first` is true for CompositeGlow, which has the stacking and operation parameters as well;
// CompositeGlow2 only colours the matte.
inline void setGlow(Dravel::Node& n, const glow::Settings& g, bool first) {
    nodetest::param<float>(n, "glowMidpoint").setValue(float(g.midpoint));
    nodetest::param<float>(n, "glowPhase").setValue(float(g.phase));
    // The references have no cycle count, so the kernel must give the same picture with this set
    // to 3.
    nodetest::param<float>(n, "glowCycles").setValue(3.0f);
    nodetest::param<float>(n, "scale").setValue(float(g.scale));
    nodetest::param<float3>(n, "colorA").setValue(g.colorA);
    nodetest::param<float3>(n, "colorB").setValue(g.colorB);
    nodetest::param<int>(n, "glowRepeat").setValue(g.repeat);
    nodetest::param<int>(n, "glowColor").setValue(g.color);
    nodetest::param<bool>(n, "deep32").setValue(g.deep32);
    if (first) {
        nodetest::param<int>(n, "Composite_Original").setValue(g.compositeOriginal);
        nodetest::param<int>(n, "glowOperation").setValue(g.operation);
    }
}

// `g` is changed step by step and copied at each push, so later entries keep earlier values: the
// third still has the colours and the phase of 40 set for the second. Reordering the blocks
// changes the cases.
inline std::vector<glow::Settings> glowSettings() {
    std::vector<glow::Settings> all;
    glow::Settings g;
    all.push_back(g);
    g.color = 1, g.midpoint = 0.0, g.colorA = float3(0.9f, 0.2f, 0.1f), g.colorB = float3(0.1f, 0.3f, 1.0f), g.phase = 40;
    all.push_back(g); // midpoint 0: one ramp line of zero length
    // Midpoint 1 is the other end, where the first ramp line has no length. Repeat 3 swaps the
    // colours and runs the ramp there and back.
    g.midpoint = 1.0, g.repeat = 3;
    all.push_back(g);
    g.midpoint = 0.3, g.repeat = 2, g.color = 2, g.scale = 2.5, g.deep32 = true;
    all.push_back(g);
    // Each operation starts from fresh defaults. The stacking cycles through 0, 1, 2, while odd
    // operations use deep32 and the colour ramp. Numbers without a formula of their own, such as 4
    // or 24, check the fallback.
    for (int op = 0; op <= 24; ++op) {
        glow::Settings b;
        b.operation = op, b.compositeOriginal = op % 3, b.scale = 1.5, b.deep32 = op % 2 == 1, b.color = op % 2;
        all.push_back(b);
    }
    return all;
}

inline std::vector<KernelCase> glowKernelCases() {
    std::vector<KernelCase> cases;
    // Every setting makes two cases, the colouring alone on one image and the full composite on
    // source and matte.
    for (const glow::Settings& g : glowSettings()) {
        KernelCase k{"CompositeGlow2 colour " + std::to_string(g.color), Embedded::CompositeGlow2,
                     [g](Dravel::Node& n) { setGlow(n, g, false); }, [g](const Plane& in) { return glow::composite2(in, g); }};
        cases.push_back(k);
        KernelCase c{"CompositeGlow operation " + std::to_string(g.operation) + " stacking " + std::to_string(g.compositeOriginal),
                     Embedded::CompositeGlow, [g](Dravel::Node& n) { setGlow(n, g, true); }, nullptr};
        c.inputs = {colours, matte};
        c.referenceOf = [g](const std::vector<Plane>& p) { return glow::composite(p[0], p[1], g); };
        c.tolerance = 1e-4;
        cases.push_back(c);
    }
    // an opaque matte pixel with phase 0 sits exactly at midpoint 0's end
    glow::Settings edge;
    // With midpoint 0 the ramp bends at 1. Alpha 1 is not below it, so the result is the middle
    // colour: half of colorA over the black colorB, (0.45, 0.1, 0.05).
    edge.color = 1, edge.midpoint = 0.0, edge.phase = 0.0, edge.colorA = float3(0.9f, 0.2f, 0.1f);
    KernelCase k{"CompositeGlow2 opaque at midpoint 0", Embedded::CompositeGlow2, [edge](Dravel::Node& n) { setGlow(n, edge, false); },
                 nullptr};
    k.inputs = {fringed};
    k.referenceOf = [edge](const std::vector<Plane>& p) { return glow::composite2(p[0], edge); };
    cases.push_back(k);
    return cases;
}

inline std::vector<KernelCase> allKernelCases() {
    std::vector<KernelCase> all = allBlurKernelCases();
    for (auto part : {otherKernelCases(), hueSatKernelCases(), glowKernelCases()}) all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace blurref
