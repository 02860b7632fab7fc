/*
 * Builds lists of KernelCase values, each tying a kernel text to a setup that writes parameters on
 * a node, to input pixel functions and to a reference worked out from planes of those inputs.
 * Setup and reference mostly capture the same settings row, so a changed number reaches both
 * sides. One-input kernels go through single(), while kernels with several inputs fill the
 * KernelCase by hand and list the inputs in the order their reference indexes them. The group
 * functions return one list each, and allColourKernelCases joins them.
 */
#pragma once
// Cases of the colour, keying, keyer, ramp and liquify kernels, run on the
// CPU and the GPU against the references of ColourReference.h.
#include <deque>
#include <string>

#include "ColourReference.h"
#include "FilterCases.h"

namespace colourcases {

using namespace QEL;
using blurref::KernelCase;
using blurref::Plane;
using colourref::D3;
using colourref::D4;
using nodetest::param;
using nodetest::PixelFunction;
namespace Embedded = QEL::NimbraFilters::Embedded;

// A text with preset lines in front, kept alive for the cases' pointers.
inline const char* withDefines(const std::string& defines, const char* text) {
    // A deque is needed here: push_back leaves its existing strings where they are, so pointers
    // handed out earlier stay valid. A vector would move its strings as it grows. Entries are not
    // removed, so each call adds one text that lives until the program ends.
    static std::deque<std::string> texts;
    // The defines must end with a newline, as those of the callers below do, or the first line of
    // the kernel text would become part of the last #define.
    texts.push_back(defines + text);
    return texts.back().c_str();
}

// Colours beyond 0 to 1 (negative and above 1), for the curves that extrapolate.
inline float wide(int x, int y, int c) {
    // Alpha keeps the ordinary colour pattern, so just the three colour channels are stretched.
    if (c == 3) return blurref::colours(x, y, 3);
    // A pattern value of 0 becomes -0.3, 0.5 stays 0.5 and 1 becomes 1.3, so the stretch is
    // centred on the middle of the range.
    return 1.6f * nodetest::pattern(x, y, c, 21) - 0.3f;
}
// A foreground that equals the reference in some pixels, is brighter or
// darker in others, and far from it elsewhere.
inline float keyedFront(int x, int y, int c) {
    // The last argument, 31, must be the same as in keyedReference. Otherwise the clean plate
    // pixels below would no longer equal the reference and that branch of the keyer would go
    // untested.
    const float r = nodetest::pattern(x, y, c, 31);
    // Along row 0 the kinds run 0, 1, 2, 3 and along row 1 they run 2, 3, 0, 1, so four neighbours
    // in a row show all four kinds. A negative x + 2y can give a negative remainder, which falls
    // to the default.
    switch ((x + 2 * y) % 4) {
    case 0:
        // Alpha is returned from the pattern as well, so here the foreground matches the reference
        // in all four channels. The other three kinds have alpha 1.
        return r; // the clean plate
    case 1:
        return c == 3 ? 1.0f : r * 0.3f; // darker
    case 2:
        // The clamp matters for bright references: 0.7 + 0.45 would be 1.15 and is held at 1.
        return c == 3 ? 1.0f : std::min(1.0f, r + 0.45f); // lighter
    default:
        return c == 3 ? 1.0f : nodetest::pattern(x, y, c, 32); // another colour
    }
}
// Uses the same pattern as r in keyedFront, for alpha too, so the two planes can be compared pixel
// by pixel.
inline float keyedReference(int x, int y, int c) {
    return nodetest::pattern(x, y, c, 31);
}
// Narrows to float because the node's parameters are floats, while the reference goes on with the
// double. The small difference, as between 0.1 and its nearest float, has to fit in the tolerance
// of the case.
inline float3 f3(const D3& v) {
    return float3(float(v[0]), float(v[1]), float(v[2]));
}
inline float4 f4(const D4& v) {
    return float4(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

// Wraps a reference that takes one plane into the form that takes a list. The setup and the
// reference are stored and run long after the calling loop has ended, so their lambdas must
// capture settings by value. The default tolerance suits plain arithmetic; callers whose kernels
// use powers or several steps pass a looser one.
inline KernelCase single(std::string label, const char* text, std::function<void(Dravel::Node&)> setup,
                         std::function<Plane(const Plane&)> reference, PixelFunction input = blurref::colours, double tolerance = 2e-5) {
    KernelCase k{std::move(label), text, std::move(setup), nullptr};
    k.inputs = {input};
    // The list holds one plane per entry of inputs, so p[0] exists because exactly one input is
    // set just above.
    k.referenceOf = [reference](const std::vector<Plane>& p) { return reference(p[0]); };
    k.tolerance = tolerance;
    return k;
}

inline std::vector<KernelCase> colourCorrectionCases() {
    std::vector<KernelCase> cases;
    struct BC {
        double brightness, contrast;
    };
    // (0, 0) is the identity; contrast 100 a threshold at 0.5 - brightness/255
    for (BC b : {BC{0, 0}, BC{40, 30}, BC{-60, -50}, BC{20, 100}, BC{100, -100}})
        cases.push_back(single(
            "BC2Filter " + std::to_string(b.brightness) + " " + std::to_string(b.contrast), Embedded::BC2Filter,
            [b](Dravel::Node& n) {
                param<float>(n, "brightness").setValue(float(b.brightness));
                param<float>(n, "contrast").setValue(float(b.contrast));
            },
            [b](const Plane& in) { return colourref::brightnessContrast(in, b.brightness, b.contrast); }));
    // With defaults set, the node is given the amount alone and the other fields go to the
    // reference only. They must therefore spell out the kernel's own defaults: black 0, white 1
    // and no clamping.
    struct T {
        D3 black, white;
        double amount;
        bool clampInput;
        bool defaults;
    };
    // The third row turns the red ramp round, from 0.5 down to 0.1, and is the one that clamps its
    // input. The last row has amount 0, the other end from the first row's 1.
    for (T t : {T{{0, 0, 0}, {1, 1, 1}, 1.0, false, true}, T{{0.2, 0.1, 0.0}, {0.9, 0.8, 1.0}, 0.4, false, false},
                T{{0.5, 0.0, 0.3}, {0.1, 1.0, 0.6}, 0.75, true, false}, T{{0, 0, 0}, {1, 1, 1}, 0.0, false, true}})
        cases.push_back(single(
            "tintNew " + std::to_string(t.amount), Embedded::tintNew,
            [t](Dravel::Node& n) {
                param<float>(n, "tint_amount").setValue(float(t.amount));
                // Leaving here keeps black_color, white_color and clampInput untouched, so the
                // first row fails if one of those defaults changes in the kernel.
                if (t.defaults) return; // the default ramp ends
                param<float3>(n, "black_color").setValue(f3(t.black));
                param<float3>(n, "white_color").setValue(f3(t.white));
                param<bool>(n, "clampInput").setValue(t.clampInput);
            },
            [t](const Plane& in) { return colourref::tint(in, t.black, t.white, t.amount, t.clampInput); }));
    // The tables have no default: a new node's tables hold zeros.
    const std::vector<double> zeros(256, 0.0);
    // The empty setup is the point of this case: the node runs with tables nobody has set, and the
    // reference is given four zero tables to match.
    cases.push_back(single(
        "Curves defaults", Embedded::Curves, [](Dravel::Node&) {},
        [zeros](const Plane& in) { return colourref::curves(in, {zeros, zeros, zeros, zeros}); }, wide));
    {
        // identity tables (entry k = k/255) pass the input, even beyond 0 to 1
        cases.push_back(single(
            "Curves identity", Embedded::Curves,
            [](Dravel::Node& n) {
                // Entry 0 is 0, entry 51 is 0.2 and entry 255 is exactly 1. The reference of this
                // case receives empty tables in place of these, so it relies on colourref::curves
                // treating an empty table as the identity.
                std::vector<float> identity;
                for (int k = 0; k < 256; ++k) identity.push_back(float(k / 255.0));
                for (const char* name : {"r", "g", "b", "a"}) param<std::vector<float>>(n, name).setValue(identity);
            },
            [](const Plane& in) { return colourref::curves(in, {}); }, wide, 1e-5));
        // Four different shapes, so that a table bound to the wrong channel shows: a square, a
        // falling line, the identity, and a sine that rises from 0.5, turns, and ends near 0.36.
        // The order is r, g, b, a, as in the names used by the setup.
        std::array<std::vector<double>, 4> tables;
        for (int k = 0; k < 256; ++k) {
            const double x = k / 255.0;
            tables[0].push_back(x * x);
            tables[1].push_back(1 - x);
            tables[2].push_back(x); // identity
            tables[3].push_back(0.5 + 0.5 * std::sin(6 * x));
        }
        // Rounds the tables to float and back, so the reference reads exactly the values the node
        // is given. Without it the reference would work from slightly different entries, and the
        // comparison would include that rounding as well.
        for (auto& t : tables)
            for (double& v : t) v = double(float(v));
        cases.push_back(single(
            "Curves tables", Embedded::Curves,
            [tables](Dravel::Node& n) {
                // The position of a name must match the index in tables, since c picks both.
                const char* names[4] = {"r", "g", "b", "a"};
                for (int c = 0; c < 4; ++c) {
                    std::vector<float> t(tables[c].begin(), tables[c].end());
                    param<std::vector<float>>(n, names[c]).setValue(t);
                }
            },
            [tables](const Plane& in) { return colourref::curves(in, tables); }, wide, 1e-4));
        // green and alpha set, red and blue left at their zeros
        cases.push_back(single(
            "Curves two tables", Embedded::Curves,
            [tables](Dravel::Node& n) {
                // Index 1 is the falling line and index 3 the sine. Setting two of the four
                // parameters shows that a table which is set does not disturb one that is not.
                std::vector<float> g(tables[1].begin(), tables[1].end()), a(tables[3].begin(), tables[3].end());
                param<std::vector<float>>(n, "g").setValue(g);
                param<std::vector<float>>(n, "a").setValue(a);
            },
            [tables, zeros](const Plane& in) {
                // Zeros stand in the places of r and b because the setup leaves those two
                // parameters alone. Passing tables[0] and tables[2] here would describe a
                // different node.
                std::array<std::vector<double>, 4> some = {zeros, tables[1], zeros, tables[3]};
                return colourref::curves(in, some);
            },
            wide, 1e-4));
    }
    // Exposure, offset and gamma hold one value per channel. Rows two and four give the channels
    // different values with individual off, so they test that kernel and reference agree on which
    // value then counts.
    struct E {
        D3 exposure, offset, gamma;
        double working;
        bool individual, bypass;
    };
    // The first row changes nothing, with exposure 0, offset 0 and gamma 1. The negative offsets,
    // such as -0.6, together with the wide input push colours below 0 before the gamma step, where
    // a plain power would give no number. The last row is the one that bypasses the linear
    // conversion.
    for (E e : {E{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 1.0, false, false}, E{{1, 5, 5}, {0, 0, 0}, {1, 1, 1}, 1.0, false, false},
                E{{0.5, -1, 2}, {-0.3, 0.1, 0.2}, {2.2, 0.5, 1.4}, 2.2, true, false},
                E{{-0.5, 0, 0}, {-0.6, 0, 0}, {1.8, 1, 1}, 2.2, false, false},
                E{{0.7, 0.2, -0.4}, {0.05, -0.4, 0.0}, {0.8, 2.0, 3.0}, 2.2, true, true}})
        cases.push_back(single(
            "TNExposure " + std::to_string(e.exposure[0]), Embedded::TNExposure,
            [e](Dravel::Node& n) {
                param<float3>(n, "exposure").setValue(f3(e.exposure));
                param<float3>(n, "offset").setValue(f3(e.offset));
                param<float3>(n, "gamma").setValue(f3(e.gamma));
                param<float>(n, "workingSpaceGamma").setValue(float(e.working));
                param<bool>(n, "individualChannels").setValue(e.individual);
                param<bool>(n, "bypassLinear").setValue(e.bypass);
            },
            [e](const Plane& in) {
                return colourref::exposure(in, e.exposure, e.offset, e.gamma, e.working, e.individual, e.bypass);
            },
            wide, 1e-4));
    return cases;
}

inline std::vector<KernelCase> colourBalanceCases() {
    std::vector<KernelCase> cases;
    // The balances are given to the node as they stand, here between -100 and 100. The third and
    // fourth rows differ in preserve alone, so a failure in just the fourth points at the
    // luminosity step.
    struct B {
        D3 shadow, mid, high;
        bool preserve;
    };
    for (B b : {B{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false}, B{{0, 0, 0}, {100, 100, 100}, {0, 0, 0}, false},
                B{{30, -20, 10}, {-50, 20, 70}, {-40, 25, 0}, false}, B{{30, -20, 10}, {-50, 20, 70}, {-40, 25, 0}, true},
                B{{-60, 0, 45}, {0, -100, 35}, {80, -10, -90}, false}})
        cases.push_back(single(
            "colorBalance2New", Embedded::colorBalance2New,
            [b](Dravel::Node& n) {
                param<float3>(n, "shadowBalance").setValue(f3(b.shadow));
                param<float3>(n, "midtoneBalance").setValue(f3(b.mid));
                param<float3>(n, "hilightBalance").setValue(f3(b.high));
                param<bool>(n, "preserveLuminosity").setValue(b.preserve);
            },
            [b](const Plane& in) { return colourref::colourBalance(in, b.shadow, b.mid, b.high, b.preserve); },
            wide, 2e-4));
    // The first two rows differ by a full turn of hue, 0 against 360, which tests the wrap at the
    // end of the circle. Saturation -100 and lightness -100 take those controls to their lower
    // end. The input is the ordinary colours, not the wide ones.
    struct H {
        double hue, saturation, lightness;
    };
    for (H h : {H{0, 0, 0}, H{360, 0, 0}, H{90, 50, -30}, H{200, -100, 40}, H{45, 80, 0}, H{300, -40, -100}})
        cases.push_back(single(
            "colorBalanceHLS " + std::to_string(h.hue), Embedded::colorBalanceHLS,
            [h](Dravel::Node& n) {
                param<float>(n, "hue").setValue(float(h.hue));
                param<float>(n, "saturation").setValue(float(h.saturation));
                param<float>(n, "lightness").setValue(float(h.lightness));
            },
            [h](const Plane& in) { return colourref::colourBalanceHLS(in, h.hue, h.saturation, h.lightness); },
            blurref::colours, 1e-4));
    return cases;
}

inline std::vector<KernelCase> alphaKeyingEdgeCases() {
    std::vector<KernelCase> cases;
    // All four levels are 0 here, so the input range from black to white has no width. The case
    // fixes what the kernel makes of that range when a node is used untouched.
    cases.push_back(single(
        "alphaLevelNew defaults", Embedded::alphaLevelNew, [](Dravel::Node&) {},
        [](const Plane& in) { return colourref::alphaLevels(in, 0, 0, 0, 0, 5); }, blurref::matte));
    // the default gamma 5 raises the levelled alpha to the power 0.2
    cases.push_back(single(
        "alphaLevelNew default gamma", Embedded::alphaLevelNew,
        [](Dravel::Node& n) {
            // Only the two white levels are set, which opens both ranges to 0 to 1 and leaves
            // gamma at its default. An alpha of 0.5 then becomes about 0.871.
            param<float>(n, "inWhiteLevel").setValue(1.0f);
            param<float>(n, "outWhiteLevel").setValue(1.0f);
        },
        [](const Plane& in) { return colourref::alphaLevels(in, 0, 1, 0, 1, 5); }, blurref::matte, 1e-4));
    // The rows cover ranges that run backwards: the first has input black 0.6 above white 0.4, the
    // third maps black to 1 and white to 0. The last row repeats the default gamma case with every
    // parameter written out.
    struct L {
        double b, w, ob, ow, gamma;
    };
    for (L l : {L{0.6, 0.4, 0, 1, 1}, L{0.1, 0.8, 0.2, 0.9, 5}, L{0.3, 0.9, 1, 0, 0.5}, L{0, 1, 0, 1, 5}})
        cases.push_back(single(
            "alphaLevelNew " + std::to_string(l.gamma), Embedded::alphaLevelNew,
            [l](Dravel::Node& n) {
                param<float>(n, "inBlackLevel").setValue(float(l.b));
                param<float>(n, "inWhiteLevel").setValue(float(l.w));
                param<float>(n, "outBlackLevel").setValue(float(l.ob));
                param<float>(n, "outWhiteLevel").setValue(float(l.ow));
                param<float>(n, "gamma").setValue(float(l.gamma));
            },
            [l](const Plane& in) { return colourref::alphaLevels(in, l.b, l.w, l.ob, l.ow, l.gamma); },
            blurref::matte, 1e-4));
    // Thickness 0 leaves no distance between the samples, and 3.5 and 1.25 put them between pixel
    // centres. Angles on both sides of 0 and colours with unequal channels make a swapped sign or
    // channel visible.
    struct V {
        double thickness, angle, intensity;
        D3 colour;
    };
    for (V v : {V{2, -60, 0.4, {1, 1, 1}}, V{0, 30, 1, {1, 1, 1}}, V{3.5, 30, 0.8, {0.2, 0.5, 1}}, V{1.25, 170, 1, {1, 0, 0.4}}})
        cases.push_back(single(
            "bevelAlpha " + std::to_string(v.thickness), Embedded::bevelAlpha,
            [v](Dravel::Node& n) {
                param<float>(n, "edgeThickness").setValue(float(v.thickness));
                param<float>(n, "lightAngle").setValue(float(v.angle));
                param<float>(n, "lightIntensity").setValue(float(v.intensity));
                param<float3>(n, "edgeColor").setValue(f3(v.colour));
            },
            [v](const Plane& in) { return colourref::bevel(in, v.thickness, v.angle, v.intensity, v.colour); },
            blurref::matte, 1e-4));
    // The three sets of levels differ from one another so that a mix-up between them changes the
    // result. The matte keeps an output range of 0 to 1 because the setup below does not send one
    // for it.
    colourref::DifferenceKey base;
    base.partialA = {0.1, 0.9, 0.05, 0.95, 1.5};
    base.partialB = {0.2, 0.7, 0.0, 1.0, 0.7};
    base.matte = {0.15, 0.85, 0.0, 1.0, 1.2};
    // The three keys have blue, green and red as their strongest channel, so that each choice of
    // main channel is run in the views from 1 up.
    for (int view = 0; view <= 8; ++view)
        for (D3 key : {D3{0, 0, 1}, D3{0.1, 0.9, 0.2}, D3{0.9, 0.3, 0.1}})
            for (int accuracy : {1, 2}) {
                // View 0 is run once, with the blue key and accuracy 1, since blue 1 occurs in the
                // first key alone. Views 1 to 8 take all six combinations, which gives 1 + 8 * 6 =
                // 49 cases.
                if (view == 0 && (accuracy == 2 || key[2] != 1)) continue;
                colourref::DifferenceKey k = base;
                k.view = view, k.key = key, k.accuracy = accuracy;
                cases.push_back(single(
                    "ColorDifferenceKey view " + std::to_string(view) + " accuracy " + std::to_string(accuracy),
                    Embedded::ColorDifferenceKey,
                    [k](Dravel::Node& n) {
                        param<int>(n, "view").setValue(k.view);
                        param<int>(n, "color_matching_accuracy").setValue(k.accuracy);
                        param<float3>(n, "key_color").setValue(f3(k.key));
                        // Builds the parameter names from a prefix, so "partial_a" gives
                        // partial_a_in_blackwhite, partial_a_out_blackwhite and partial_a_gamma.
                        // The out flag is false for the matte, whose output range is not written.
                        // Capturing n by reference is fine because the helper is used only while
                        // the setup runs.
                        auto set = [&n](const std::string& prefix, const colourref::Levels& l, bool out) {
                            param<float2>(n, prefix + "_in_blackwhite").setValue(float2(float(l.inBlack), float(l.inWhite)));
                            if (out)
                                param<float2>(n, prefix + "_out_blackwhite")
                                    .setValue(float2(float(l.outBlack), float(l.outWhite)));
                            param<float>(n, prefix + "_gamma").setValue(float(l.gamma));
                        };
                        set("partial_a", k.partialA, true);
                        set("partial_b", k.partialB, true);
                        set("matte", k.matte, false);
                    },
                    [k](const Plane& in) { return colourref::differenceKey(in, k); }, blurref::colours, 2e-4));
            }
    // White (the divisor 2 - max - min is 0) and greys in the colour-difference key's HLS.
    {
        colourref::DifferenceKey k = base;
        k.view = 8, k.accuracy = 2, k.key = {1, 1, 1};
        // Pixels with odd x + y are pure white and the rest keep their colours, so white sits
        // beside ordinary pixels. Alpha is 1 throughout.
        auto whites = [](int x, int y, int c) { return c == 3 ? 1.0f : (x + y) % 2 ? 1.0f
                                                                                   : blurref::colours(x, y, c); };
        cases.push_back(single(
            "ColorDifferenceKey white key and pixels", Embedded::ColorDifferenceKey,
            [k](Dravel::Node& n) {
                // The levels are not written here, so the node runs with its own defaults. That is
                // why the reference replaces all three sets with a fresh Levels before it
                // computes.
                param<int>(n, "view").setValue(k.view);
                param<int>(n, "color_matching_accuracy").setValue(2);
                param<float3>(n, "key_color").setValue(float3(1.0f));
            },
            [k](const Plane& in) {
                // A copy is needed because k is const inside the lambda. The levels taken over
                // from base would not match a node that never received them.
                colourref::DifferenceKey d = k;
                d.partialA = d.partialB = d.matte = colourref::Levels();
                return colourref::differenceKey(in, d);
            },
            whites, 2e-4));
    }
    // The inner area is measured from this domain: 23 by 13 pixels give 3, 2 to 19, 10. Its four
    // margins, 3, 2, 4 and 3, leave picture outside the area on every side, while the whole area
    // of 1000 reaches far past the picture.
    const IntegerRect& dom = blurref::caseDomain();
    // the default area is empty (512, 512 to 512, 512): every tap reads the
    // one point clamped to, outside the image
    const D4 whole{0, 0, 1000, 1000}, inner{3, 2, double(dom.endX()) - 4, double(dom.endY()) - 3}, empty{512, 512, 512, 512},
             point{5, 4, 5, 4};
    // The row with defaults set writes nothing to the node, and its fields state what the
    // reference should assume. The point row has an empty area too, but one inside the picture, so
    // its clamped taps land on a real pixel.
    struct F {
        D4 bnd;
        double blend;
        bool invert, defaults;
    };
    for (F f : {F{empty, 0, false, true}, F{point, 0, false, false}, F{whole, 0, false, false}, F{whole, 0, true, false}, F{inner, 0.3, false, false}, F{inner, 1.0, true, false},
                F{whole, 0.7, true, false}})
        cases.push_back(single(
            "FindEdges blend " + std::to_string(f.blend), Embedded::FindEdges,
            [f](Dravel::Node& n) {
                if (f.defaults) return;
                param<float4>(n, "bnd").setValue(f4(f.bnd));
                param<float>(n, "Blend_With_Original").setValue(float(f.blend));
                param<bool>(n, "Invert").setValue(f.invert);
            },
            [f](const Plane& in) { return colourref::findEdges(in, f.bnd, f.blend, f.invert); }, blurref::matte,
            1e-4));
    // Strength 0 is the end where nothing should be added, and 100 takes the control far up, where
    // errors in the neighbouring samples are enlarged most.
    for (double s : {0.0, 16.0, 100.0})
        cases.push_back(single(
            "SimplifiedSharpenFilter " + std::to_string(s), Embedded::SimplifiedSharpenFilter,
            [s](Dravel::Node& n) { param<float>(n, "sharpen").setValue(float(s)); },
            [s](const Plane& in) { return colourref::sharpen(in, s); }, blurref::matte, 1e-4));
    return cases;
}

inline std::vector<KernelCase> rampCompositeCases() {
    std::vector<KernelCase> cases;
    // The order of the next lines matters, since entries are copied from earlier ones: 2 to 5
    // start from a filled entry 1, and 6 from a finished entry 5. Entry 0 stays as constructed. In
    // entry 5 the points differ by 17 in x and 0 in y, and the aspect of 0 removes the 17.
    std::vector<colourref::RampSettings> ramps(7);
    ramps[1].start[0] = 3, ramps[1].start[1] = 2, ramps[1].end[0] = 20, ramps[1].end[1] = 10;
    ramps[1].startColor = {0.9, 0.1, 0.2, 0.3}, ramps[1].endColor = {0.1, 0.8, 0.6, 1.0};
    ramps[2] = ramps[1], ramps[2].shape = 1; // radial
    ramps[3] = ramps[1], ramps[3].blend = 0.4, ramps[3].aspect = 2;
    ramps[4] = ramps[1], ramps[4].end[0] = 3, ramps[4].end[1] = 2; // equal points: one pixel to the right
    ramps[5] = ramps[1], ramps[5].aspect = 0, ramps[5].end[1] = 2; // no direction left: never 0/0
    ramps[6] = ramps[5], ramps[6].shape = 1;
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        // A copy, because the lambdas below outlive the vector of settings.
        const colourref::RampSettings r = ramps[i];
        cases.push_back(single(
            "Ramp " + std::to_string(i), Embedded::Ramp,
            [r, i](Dravel::Node& n) {
                // Ramp 0 leaves the node untouched, so a freshly constructed RampSettings has to
                // hold the same values as the kernel's own defaults.
                if (i == 0) return;
                param<float2>(n, "startPoint").setValue(float2(float(r.start[0]), float(r.start[1])));
                param<float2>(n, "endPoint").setValue(float2(float(r.end[0]), float(r.end[1])));
                param<float4>(n, "startColor").setValue(f4(r.startColor));
                param<float4>(n, "endColor").setValue(f4(r.endColor));
                param<int>(n, "shape").setValue(r.shape);
                param<float>(n, "blend").setValue(float(r.blend));
                param<float>(n, "pixelAspectRatio").setValue(float(r.aspect));
            },
            [r](const Plane& in) { return colourref::ramp(in, r); }, blurref::matte, 1e-4));
    }
    // Bit 0 is swap and bit 1 is pass, so the values 0 to 3 run through all four combinations; 3
    // sets both at once.
    for (int flags = 0; flags < 4; ++flags) {
        const bool swap = flags & 1, pass = flags & 2;
        KernelCase k{"SimpleComposite swap " + std::to_string(swap) + " pass " + std::to_string(pass), Embedded::SimpleComposite,
                     [swap, pass](Dravel::Node& n) {
                         param<bool>(n, "swapResults").setValue(swap);
                         param<bool>(n, "passThrough").setValue(pass);
                     },
                     nullptr};
        // inputs by name: bottom, top
        k.inputs = {blurref::colours, blurref::matte};
        // The reference takes the top picture first, while the inputs are listed bottom first.
        // That is why p[1] comes before p[0].
        k.referenceOf = [swap, pass](const std::vector<Plane>& p) { return colourref::simpleComposite(p[1], p[0], swap, pass); };
        cases.push_back(k);
    }
    return cases;
}

// C0 and C1 of an invert channel (the switch node's table).
inline std::pair<D4, D4> invertConstants(int channel) {
    // Starts from the pair that changes nothing, 0 and 1 in each place. Read as C0 + C1 * value,
    // the pair 1 and -1 gives 1 - value, so 0.3 becomes 0.7, and 0 and -1 just turns the sign.
    D4 c0{0, 0, 0, 0}, c1{1, 1, 1, 1};
    // Changes one component and leaves the other three passing through, which is how the
    // single-channel cases are made.
    auto set = [&](int i, double a, double b) { c0[std::size_t(i)] = a, c1[std::size_t(i)] = b; };
    switch (channel) {
    case 0:
        // All three colour channels are inverted and alpha passes, as its pair stays 0 and 1.
        c0 = {1, 1, 1, 0}, c1 = {-1, -1, -1, 1};
        break;
    case 1:
        set(0, 1, -1);
        break;
    case 2:
        set(1, 1, -1);
        break;
    case 3:
        set(2, 1, -1);
        break;
    case 4:
        // In this space the first component is mirrored with 0.5 where the others use 1. Note that
        // channel 6 below sets component 2 and channel 7 component 1, so the numbers do not follow
        // the component order.
        c0 = {0.5, 1, 1, 0}, c1 = {-1, -1, -1, 1};
        break;
    case 5:
        set(0, 0.5, -1);
        break;
    case 6:
        set(2, 1, -1);
        break;
    case 7:
        set(1, 1, -1);
        break;
    case 8:
        // The first component becomes 1 - value, while the second and third, with constant 0, only
        // change sign: 0.2 becomes -0.2.
        c0 = {1, 0, 0, 0}, c1 = {-1, -1, -1, 1};
        break;
    case 9:
        set(0, 1, -1);
        break;
    case 10:
        set(1, 0, -1);
        break;
    case 11:
        set(2, 0, -1);
        break;
    default:
        // Channels from 12 up invert alpha alone. A negative channel also lands here but fails the
        // test, so it keeps the constants that pass the input.
        if (channel >= 12) c0 = {0, 0, 0, 1}, c1 = {1, 1, 1, -1};
    }
    return {c0, c1};
}
// Channels 4 to 7 give space 1, 8 to 11 give space 2, and the rest, with negative numbers and 12
// and above, give 0. The result must match the constants above, which are meant for components of
// that space.
inline int invertSpace(int channel) {
    return channel >= 4 && channel <= 7 ? 1 : channel >= 8 && channel <= 11 ? 2
                                                                            : 0;
}

inline std::vector<KernelCase> variantTextCases() {
    std::vector<KernelCase> cases;
    for (int channel : {-1, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        for (double blend : {0.0, 0.5}) {
            // The space is compiled into the text through a preset line, while the constants
            // travel as parameters. Both come from the same channel, and a pair taken from two
            // channels would invert the wrong components.
            const int space = invertSpace(channel);
            const auto C = invertConstants(channel);
            cases.push_back(single(
                "Invert channel " + std::to_string(channel) + " blend " + std::to_string(blend),
                withDefines("#define COLOR_SPACE " + std::to_string(space) + "\n", Embedded::Invert),
                [C, blend](Dravel::Node& n) {
                    param<float4>(n, "C0").setValue(f4(C.first));
                    param<float4>(n, "C1").setValue(f4(C.second));
                    param<float>(n, "blend_with_original").setValue(float(blend));
                },
                [space, C, blend](const Plane& in) { return colourref::invert(in, space, C.first, C.second, blend); },
                blurref::colours, 1e-4));
        }
    for (int space = 0; space <= 2; ++space)
        for (int view = 0; view <= 2; ++view)
            for (int op = 0; op <= 1; ++op)
                for (double softness : {0.1, 0.0}) {
                    // Three spaces, three views, two operations and two softness values make 36
                    // cases. Softness 0 leaves no width for a soft edge, and those cases are
                    // allowed 2e-3 where the others have 1e-4.
                    colourref::ColourKey k;
                    k.colourSpace = space, k.viewMode = view, k.keyOperation = op, k.softness = softness;
                    // Space 1 gets a key and a tolerance of its own, as the three numbers are read
                    // as components of the chosen space and not always as red, green and blue.
                    k.key = space == 1 ? D3{0.2, 0.7, 0.3} : D3{0.4, 0.6, 0.3};
                    k.tolerance = space == 1 ? 0.15 : 0.25;
                    const std::string defines = "#define COLORSPACE " + std::to_string(space) + "\n#define VIEWMODE " +
                                                std::to_string(view) + "\n#define KEYOPERATION " + std::to_string(op) + "\n";
                    cases.push_back(single(
                        "LinearCKTry " + defines + " softness " + std::to_string(softness),
                        withDefines(defines, Embedded::LinearCKTry),
                        [k](Dravel::Node& n) {
                            // The colour space is given twice, as a preset line and as this
                            // parameter, and the two must agree. View and operation exist only as
                            // preset lines here.
                            param<int>(n, "color_space").setValue(k.colourSpace);
                            param<float3>(n, "keyColor").setValue(f3(k.key));
                            param<float>(n, "matchingTolerance").setValue(float(k.tolerance));
                            param<float>(n, "matchingSoftness").setValue(float(k.softness));
                        },
                        [k](const Plane& in) { return colourref::colourKey(in, k); }, blurref::colours,
                        softness == 0 ? 2e-3 : 1e-4));
                }
    // Static, so the reference lambda can use the table without capturing it and still find it
    // after this function has returned. The table is not symmetric, 0.5 in row 0, column 1 against
    // -0.3 in row 1, column 0, so a transposed matrix would show.
    static const double m[4][4] = {{0.2, 0.5, 0.1, 0.0}, {-0.3, 1.0, 0.4, 0.1}, {0.0, 0.25, 0.75, 0.0}, {0.1, 0.0, 0.0, 0.9}};
    float4x4 M;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) M(r, c) = float(m[r][c]);
    // Both kernels take the same parameter M and are held to the same reference, so they must
    // agree in their row and column order.
    for (const char* text : {Embedded::ColorMatrix, Embedded::LinearChannelSwizzle})
        cases.push_back(single(
            "colour matrix", text, [M](Dravel::Node& n) { param<float4x4>(n, "M").setValue(M); },
            [](const Plane& in) { return colourref::colourMatrix(in, m); }));
    // Red and blue change places. This matrix equals its own transpose, so unlike the one above it
    // says nothing about row order. The kernel takes no parameter, its exchange is fixed in the
    // text.
    static const double swap[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    cases.push_back(single(
        "channel swap", Embedded::ChannelSwap, [](Dravel::Node&) {},
        [](const Plane& in) { return colourref::colourMatrix(in, swap); }));
    return cases;
}

inline std::vector<KernelCase> keyerStageCases() {
    std::vector<KernelCase> cases;
    // Entry 4 copies entry 1 and so has to come after it. Unlike the ramps, entry 0 is also
    // written to the node value by value, which means these cases do not test the kernel's own
    // defaults.
    std::vector<colourref::KeyerSettings> settings(5);
    settings[1].noise = 0.3, settings[1].cMin = 0.4, settings[1].cRange = 0.8, settings[1].spill = 0.9;
    settings[2].noise = 0, settings[2].aRange = 0; // no alpha generation: opaque
    settings[3].cMin = 0, settings[3].cRange = 0; // no desaturation
    settings[4] = settings[1], settings[4].edgeSoftness = 0.1, settings[4].colorCurve = 0.9, settings[4].shadow = 0.1,
    settings[4].highLight = 0.05, settings[4].sensitivity = 1.0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const colourref::KeyerSettings s = settings[i];
        KernelCase k{"KravoKeyer " + std::to_string(i), Embedded::KravoKeyer,
                     [s](Dravel::Node& n) {
                         param<float>(n, "cMin").setValue(float(s.cMin));
                         param<float>(n, "cRange").setValue(float(s.cRange));
                         param<float>(n, "colorCurve").setValue(float(s.colorCurve));
                         param<float>(n, "noise").setValue(float(s.noise));
                         param<float>(n, "aRange").setValue(float(s.aRange));
                         param<float>(n, "edgeSoftness").setValue(float(s.edgeSoftness));
                         param<float>(n, "shadow").setValue(float(s.shadow));
                         param<float>(n, "highLight").setValue(float(s.highLight));
                         param<float>(n, "Keyer_Spill").setValue(float(s.spill));
                         param<float>(n, "Keyer_Sensitivity").setValue(float(s.sensitivity));
                     },
                     nullptr};
        // Front first, then the clean reference: the order in which the reference function takes
        // p[0] and p[1].
        k.inputs = {keyedFront, keyedReference};
        k.referenceOf = [s](const std::vector<Plane>& p) { return colourref::keyer(p[0], p[1], s); };
        // the table index is a truncation: a rounding step at an entry's edge moves one entry
        k.tolerance = 2e-3;
        cases.push_back(k);
    }
    const IntegerRect& dom = blurref::caseDomain();
    // Bounds are given as left, top, right and bottom, with the right and bottom taken from the
    // end of the domain. The inner bounds lie inside it, so samples are held back from pixels that
    // do exist.
    const D4 whole{double(dom.x()), double(dom.y()), double(dom.endX()), double(dom.endY())};
    const D4 inner{2, 1, 18, 11};
    struct C {
        double choke;
        D4 bounds;
        int direction;
    };
    for (C c : {C{0, whole, 0}, C{0.3, whole, 1}, C{0.6, inner, 0}, C{1.0, whole, 1}, C{2.0, inner, 1}}) {
        // Direction 0 gives the step (1, 0) and any other value (0, 1), so a pass moves along
        // exactly one axis.
        const double dx = c.direction == 0 ? 1 : 0, dy = 1 - dx;
        // One setup serves both choke kernels, since they share the three parameter names. Each
        // case stores its own copy.
        auto setup = [c, dx, dy](Dravel::Node& n) {
            param<float>(n, "choke").setValue(float(c.choke));
            param<float2>(n, "chokeDirection").setValue(float2(float(dx), float(dy)));
            param<float4>(n, "bounds").setValue(f4(c.bounds));
        };
        KernelCase one = single(
            "KravoChoke1 " + std::to_string(c.choke), Embedded::KravoChoke1, setup,
            [c, dx, dy](const Plane& in) { return colourref::choke1(in, c.choke, dx, dy, c.bounds); }, blurref::matte);
        one.ownRegions = false; // the compound plans the margins
        cases.push_back(one);
        KernelCase two{"KravoChoke2 " + std::to_string(c.choke), Embedded::KravoChoke2, setup, nullptr};
        // inputs by name: chokeResult, inputImage
        two.inputs = {blurref::matte, blurref::colours};
        two.referenceOf = [c, dx, dy](const std::vector<Plane>& p) { return colourref::choke2(p[0], p[1], c.choke, dx, dy, c.bounds); };
        two.ownRegions = false;
        cases.push_back(two);
    }
    struct I {
        double mix, s1, s2;
    };
    // Each second scale is twice the first, like neighbouring mip levels. Mix 0 and 1 check that
    // one level is used alone at either end, and 0.5 and 0.25 check the blend between them.
    for (I i : {I{0, 1, 2}, I{0.5, 2, 4}, I{1, 4, 8}, I{0.25, 1, 2}}) {
        KernelCase k{"KravoAlphaInterpMip " + std::to_string(i.mix), Embedded::KravoAlphaInterpMip,
                     [i](Dravel::Node& n) {
                         param<float>(n, "mixValue").setValue(float(i.mix));
                         param<float>(n, "scaleMip1").setValue(float(i.s1));
                         param<float>(n, "scaleMip2").setValue(float(i.s2));
                     },
                     nullptr};
        // inputs by name: blurInput, mip1, mip2
        k.inputs = {blurref::colours, blurref::matte, [](int x, int y, int c) { return nodetest::pattern(x, y, c, 41); }};
        k.referenceOf = [i](const std::vector<Plane>& p) { return colourref::interpMip(p[0], p[1], p[2], i.mix, i.s1, i.s2); };
        k.ownRegions = false;
        cases.push_back(k);
    }
    struct R {
        double a, b;
    };
    // The values of a cover 0, the middle, 1 and a negative one, which tests the remap outside the
    // range from 0 to 1.
    for (R r : {R{0, 0.7}, R{0.5, 0.5}, R{1, 0.2}, R{-0.4, 1}})
        cases.push_back(single(
            "KravoAlphaRemap " + std::to_string(r.a), Embedded::KravoAlphaRemap,
            [r](Dravel::Node& n) {
                param<float>(n, "remapA").setValue(float(r.a));
                param<float>(n, "remapB").setValue(float(r.b));
            },
            [r](const Plane& in) { return colourref::alphaRemap(in, r.a, r.b); }, blurref::matte));
    for (bool background : {false, true}) {
        KernelCase k{"KravoComposite " + std::to_string(background), Embedded::KravoComposite,
                     [background](Dravel::Node& n) { param<bool>(n, "compositeBackground").setValue(background); }, nullptr};
        k.inputs = {blurref::matte, blurref::colours};
        k.referenceOf = [background](const std::vector<Plane>& p) { return colourref::kravoComposite(p[0], p[1], background); };
        cases.push_back(k);
    }
    return cases;
}

// A mesh of small displacements (red: x, alpha: y), in pixels.
inline float meshVectors(int x, int y, int c) {
    // A pattern value of 0 gives -3 pixels, 0.5 gives none and 1 gives 3. Green and blue stay 0,
    // so a kernel reading the displacement from the wrong channel would not move the picture.
    const float p = nodetest::pattern(x, y, c, 51);
    return c == 0 || c == 3 ? 6.0f * p - 3.0f : 0.0f;
}

inline std::vector<KernelCase> liquifyCases() {
    std::vector<KernelCase> cases;
    struct L {
        double percentage, ox, oy;
        bool zero;
    };
    // The first and last rows differ only in zero, so they show the effect of that switch by
    // itself. The percentage is a factor here, with 1 as the full displacement and 0.5 as half of
    // it.
    for (L l : {L{1, 0, 0, false}, L{0, 0, 0, false}, L{0.5, 0, 0, false}, L{1, 5, 3, false}, L{1, 0, 0, true}}) {
        KernelCase k{"liquifyK " + std::to_string(l.percentage), Embedded::liquifyK,
                     [l](Dravel::Node& n) {
                         param<float>(n, "Distortion_Percentage").setValue(float(l.percentage));
                         param<float2>(n, "Distortion_Mesh_Offset").setValue(float2(float(l.ox), float(l.oy)));
                         param<bool>(n, "zeroDeformation").setValue(l.zero);
                     },
                     nullptr};
        // inputs by name: src1 (the picture), src2 (the mesh)
        k.inputs = {blurref::colours, meshVectors};
        k.referenceOf = [l](const std::vector<Plane>& p) { return colourref::liquify(p[0], p[1], l.percentage, l.ox, l.oy, l.zero); };
        k.tolerance = 1e-4;
        k.ownRegions = false; // displacements reach outside any margin the kernel could state
        cases.push_back(k);
    }
    return cases;
}

inline std::vector<KernelCase> allColourKernelCases() {
    std::vector<KernelCase> all;
    // A new group of cases has to be added to this list, or whoever asks for all cases will not
    // get it.
    for (auto part : {colourCorrectionCases(), colourBalanceCases(), alphaKeyingEdgeCases(), rampCompositeCases(), variantTextCases(),
                      keyerStageCases(), liquifyCases()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace colourcases
