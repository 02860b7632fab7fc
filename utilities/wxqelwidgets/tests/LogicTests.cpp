// Pure logic of the widgets, without a display: slider mapping, view maths,
// pixel-format requests, events and the editor's language tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include <wx/glcanvas.h>

#include "tansic/Kernel.h"
#include "tansic/LanguageWords.h"
#include "utilities/wxqelwidgets/GLAttributes.h"
#include "utilities/wxqelwidgets/ViewTransform.h"
#include "utilities/wxqelwidgets/WidgetEvents.h"
#include "utilities/wxqelwidgets/nimbrakerneleditor/EditorLanguage.h"
#include "utilities/wxqelwidgets/nodeeditor/NumericParameterEditors.h"
#include "utilities/wxqelwidgets/nodeeditor/SliderMapping.h"

namespace {

using namespace SliderMapping;

TEST(SliderMapping, ValueToPositionAndBack) {
    EXPECT_EQ(ValueToPosition(0.25f, 0, 1), 25);
    EXPECT_EQ(ValueToPosition(0.999f, 0, 1), 99);
    EXPECT_EQ(ValueToPosition(1, 0, 1), 100);
    EXPECT_EQ(ValueToPosition(0, 0, 1), 0);
    EXPECT_EQ(PositionToValue(50, 0, 1), 0.5f);
    EXPECT_EQ(PositionToValue(100, 0, 1), 1.0f);
    EXPECT_EQ(PositionToValue(100, -1, 3), 3.0f);
    EXPECT_EQ(PositionToValue(0, -1, 3), -1.0f);
    // A quarter of the range above its minimum: -1 + 0.25 * 4 = 0.
    EXPECT_EQ(PositionToValue(25, -1, 3), 0.0f);
    EXPECT_EQ(ValueToPosition(-0.5f, 0, 1), 50); // distance from the minimum
    // A value outside the bounds still needs a place on the control: 2 lies at twice the range and
    // is shown at the end, 100.
    EXPECT_EQ(ShownPosition(2, 0, 1), 100);
}

// Bounds from a kernel may be equal or reversed: no division by zero, no
// position outside the control.
TEST(SliderMapping, EqualAndReversedBounds) {
    // With no width to divide by, the position is a choice of two ends: a value at or above the
    // bound gives 100, one below it gives 0. The way back gives the bound itself.
    EXPECT_EQ(ValueToPosition(3, 3, 3), 100);
    EXPECT_EQ(ValueToPosition(2, 3, 3), 0);
    EXPECT_EQ(ValueToPosition(4, 3, 3), 100);
    EXPECT_EQ(PositionToValue(40, 3, 3), 3.0f);
    // Reversed bounds act as if put in order first. Measured from the first argument, 0.25 would
    // lie 0.75 away and give 75; the expected 25 is the distance from the smaller bound, and
    // position 100 is the larger one.
    EXPECT_EQ(ValueToPosition(0.25f, 1, 0), 25);
    EXPECT_EQ(PositionToValue(100, 1, 0), 1.0f);
    // 1e30 scaled to positions is about 1e32, far beyond an int. Converting such a float is
    // undefined in C++, so the limit has to be applied before the conversion.
    EXPECT_EQ(ShownPosition(1e30f, 0, 1), 100);
    // Equal limits are spread so that the control gets a real range, and the slider is disabled
    // because there is nothing to choose. Reversed limits are swapped and stay usable.
    const IntSliderLimits same = SliderLimits(5, 5);
    EXPECT_LT(same.minimum, same.maximum);
    EXPECT_FALSE(same.enabled);
    const IntSliderLimits reversed = SliderLimits(10, -10);
    EXPECT_EQ(reversed.minimum, -10);
    EXPECT_EQ(reversed.maximum, 10);
    EXPECT_TRUE(reversed.enabled);
}

// The checks do not stop the calling test, and a failure is reported at these lines rather than at
// the caller's.
void expectNear(const QEL::float2& a, const QEL::float2& b, float tolerance = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

TEST(ViewTransform, CompositionInverseAndRegion) {
    // a.After(b) applies b first: (1, 1) is scaled to (2, 2), then moved to (12, 22). The other
    // order would give (22, 42), so swapping the two shows up at once.
    const ViewTransform v = ViewTransform::Translation(10, 20).After(ViewTransform::Scale(2, 2));
    expectNear(v.Apply(QEL::float2(1, 1)), QEL::float2(12, 22));
    expectNear(v.Inverse().Apply(QEL::float2(12, 22)), QEL::float2(1, 1));
    // The last argument is the image's domain; null leaves the region unbounded by any image.
    // Under the identity the region is the window itself.
    const QEL::BoundingRegion home = VisibleRegion(ViewTransform::Identity(), 720, 486, nullptr);
    EXPECT_EQ(home.bounds().x, 0);
    EXPECT_EQ(home.bounds().z, 720);
    EXPECT_EQ(home.bounds().w, 486);
    // a 45-degree turn about the centre shows more than the window's area
    const QEL::float2 c(360, 243);
    // Read from the inside out: the centre goes to the origin, the plane turns by about pi/4, and
    // the centre goes back. Without the two moves the turn would be about the window's corner.
    const ViewTransform turned = ViewTransform::Translation(c.x, c.y).After(ViewTransform::Rotation(0.785398f).After(
        ViewTransform::Translation(-c.x, -c.y)));
    const QEL::BoundingRegion r = VisibleRegion(turned, 720, 486, nullptr);
    const QEL::float4 b = r.bounds();
    // The region is the upright box around the turned window. Each side is about (720 + 486) *
    // 0.707 = 853, so the area is some 727,000 against 349,920.
    EXPECT_GT((b.z - b.x) * (b.w - b.y), 720.0f * 486.0f);
    // the 4x4 form flattens z and keeps the translation in the last column
    const QEL::float4x4 m = v.ToMatrix4();
    EXPECT_EQ(m(0, 3), 10);
    EXPECT_EQ(m(1, 3), 20);
    EXPECT_EQ(m(2, 2), 0);
    EXPECT_EQ(m(3, 3), 1);
}

// Zooming out step after step never underflows the matrix, and the region
// of interest stays finite and within the image's domain.
TEST(ViewTransform, ScaleIsClampedAndRegionBounded) {
    ViewTransform v;
    // Each step asks for 1/80 of the current scale. Unclamped, a float would reach zero after
    // about 24 steps and the matrix would have no inverse. ClampScaleStep sees the scale reached
    // so far and returns a factor that stops at the limit; both axes ask the same v, so the
    // scaling stays uniform.
    for (int i = 0; i < 10000; ++i)
        v = ViewTransform::Scale(v.ClampScaleStep(0.0125f), v.ClampScaleStep(0.0125f)).After(v);
    EXPECT_NEAR(v.ScaleFactor(), ViewTransform::kMinScale, 1e-6f);
    const QEL::BoundingRegion open = VisibleRegion(v, 720, 486, nullptr);
    EXPECT_TRUE(std::isfinite(open.bounds().z));
    const QEL::BoundingRegion domain(0, 0, 640, 480);
    // At the smallest scale the window covers far more than the image, so the domain decides the
    // right and lower edges.
    const QEL::BoundingRegion bounded = VisibleRegion(v, 720, 486, &domain);
    EXPECT_EQ(bounded.bounds().z, 640);
    EXPECT_EQ(bounded.bounds().w, 480);
    // Starts from the smallest scale left by the loop above, so the climb crosses the whole
    // permitted range before it is stopped.
    for (int i = 0; i < 10000; ++i)
        v = ViewTransform::Scale(v.ClampScaleStep(80), v.ClampScaleStep(80)).After(v);
    EXPECT_NEAR(v.ScaleFactor(), ViewTransform::kMaxScale, 1e-2f);
}

using namespace GLAttributes;

TEST(GLAttributes, DefaultsAndReset) {
    // A null list and an empty one differ: null keeps the defaults, while a list holding just the
    // terminator drops double buffering, RGBA and the colour bits, but keeps the 8 alpha bits.
    const PixelFormatRequest d = ApplyAttributeList(CanvasDefaults(), nullptr);
    EXPECT_EQ(d.dwFlags, 0x25u);
    EXPECT_EQ(d.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(d.cColorBits, 32);
    EXPECT_EQ(d.cAlphaBits, 8);
    EXPECT_EQ(d.cDepthBits, 16);
    const int empty[] = {0};
    const PixelFormatRequest e = ApplyAttributeList(CanvasDefaults(), empty);
    EXPECT_EQ(e.dwFlags & PFD_DOUBLEBUFFER, 0u);
    EXPECT_EQ(e.iPixelType, PFD_TYPE_COLORINDEX);
    EXPECT_EQ(e.cColorBits, 0);
    EXPECT_EQ(e.cAlphaBits, 8);
    EXPECT_EQ(DisplayTestDefaults().cColorBits, 16);
    EXPECT_EQ(DisplayTestDefaults().cAlphaBits, 0);
}

// Each list is a run of codes, some followed by a value, ended by 0. A 0 in a value's place does
// not end it, as {3, 0, 0} shows. Sizes are kept in a byte, so a depth of 272 becomes 272 - 256 =
// 16, and the underlay plane, -1, reads as 255. After the unknown code 99 the 4 is still read as a
// code.
TEST(GLAttributes, CodesTable) {
    const struct {
        std::vector<int> list;
        std::function<void(const PixelFormatRequest&)> check;
    } cases[] = {
        {{2, 8, 7, 5, 0}, [](const PixelFormatRequest& r) {
             // Order matters: code 2 sets the colour bits to 8 and code 7 then adds its 5 red
             // bits, giving 13. In the next case code 2 comes last and overwrites the sum, leaving
             // 8.
             EXPECT_EQ(r.cColorBits, 13);
             EXPECT_EQ(r.cRedBits, 5);
         }},
        {{7, 5, 2, 8, 0}, [](const PixelFormatRequest& r) { EXPECT_EQ(r.cColorBits, 8); }},
        {{2, 24, 10, 8, 0}, [](const PixelFormatRequest& r) {
             // Alpha bits are not added to the colour bits: 24 stays 24.
             EXPECT_EQ(r.cColorBits, 24);
             EXPECT_EQ(r.cAlphaBits, 8);
         }},
        {{3, 0, 0}, [](const PixelFormatRequest& r) { EXPECT_EQ(r.iLayerType, PFD_MAIN_PLANE); }},
        {{3, 4, 0}, [](const PixelFormatRequest& r) { EXPECT_EQ(r.iLayerType, PFD_OVERLAY_PLANE); }},
        {{3, -2, 0}, [](const PixelFormatRequest& r) { EXPECT_EQ(r.iLayerType, 255); }},
        {{99, 4, 0}, [](const PixelFormatRequest& r) { EXPECT_NE(r.dwFlags & PFD_DOUBLEBUFFER, 0u); }},
        {{11, 272, 0}, [](const PixelFormatRequest& r) { EXPECT_EQ(r.cDepthBits, 16); }},
        {{1, 5, 6, 2, 12, 8, 0}, [](const PixelFormatRequest& r) {
             EXPECT_EQ(r.iPixelType, PFD_TYPE_RGBA);
             EXPECT_NE(r.dwFlags & PFD_STEREO, 0u);
             // Here the 2 is the value of code 6, not the colour-bits code; codes 1 and 5 before
             // it take no value.
             EXPECT_EQ(r.cAuxBuffers, 2);
             EXPECT_EQ(r.cStencilBits, 8);
         }},
        {{13, 1, 14, 2, 15, 3, 16, 4, 0}, [](const PixelFormatRequest& r) {
             // Unlike the colour bits, the accumulation total includes alpha: 1 + 2 + 3 + 4 = 10.
             EXPECT_EQ(r.cAccumBits, 10);
             EXPECT_EQ(r.cAccumAlphaBits, 4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        // Only the pointer is passed, not the length, so a list added to the table must end in 0
        // or the read runs past the vector.
        c.check(ApplyAttributeList(CanvasDefaults(), c.list.data()));
    }
}

TEST(GLAttributes, CanvasAttributeTranslation) {
    const std::vector<int> defaults = ToCanvasAttributes(CanvasDefaults());
    // The order of the entries is part of the expectation. RGBA and double buffering stand alone,
    // the others are followed by their value, and the 32 colour bits are not passed on.
    const std::vector<int> expected = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, WX_GL_MIN_ALPHA, 8, WX_GL_DEPTH_SIZE, 16, 0};
    EXPECT_EQ(defaults, expected);
    // In pairs after the 1: 7-8, 8-8, 9-8, 12-8 and 3-1. Code 4 is absent, so double buffering
    // disappears, while alpha 8 and depth 16 come through from the defaults. The output has its
    // own order: the level, last in the list, comes second.
    const int list[] = {1, 7, 8, 8, 8, 9, 8, 12, 8, 3, 1, 0};
    const std::vector<int> more = ToCanvasAttributes(ApplyAttributeList(CanvasDefaults(), list));
    const std::vector<int> wanted = {WX_GL_RGBA, WX_GL_LEVEL, 1, WX_GL_MIN_RED, 8, WX_GL_MIN_GREEN, 8,
                                     WX_GL_MIN_BLUE, 8, WX_GL_MIN_ALPHA, 8, WX_GL_DEPTH_SIZE, 16,
                                     WX_GL_STENCIL_SIZE, 8, 0};
    EXPECT_EQ(more, wanted);
    // Without code 1 the pixel type stays colour index, and the result starts with a buffer size
    // instead of RGBA.
    const int index[] = {2, 8, 0};
    const std::vector<int> colourIndex = ToCanvasAttributes(ApplyAttributeList(CanvasDefaults(), index));
    EXPECT_EQ(colourIndex.front(), WX_GL_BUFFER_SIZE);
}

TEST(WidgetEvents, DefaultsTypesAndClones) {
    DebugKernelEvent d;
    EXPECT_EQ(d.GetStackMode(), 0);
    EXPECT_EQ(d.GetMetaData(), nullptr);
    EXPECT_FALSE(d.GetKernel());
    EXPECT_EQ(d.GetEventType(), wxEVT_DEBUG_KERNEL);
    EXPECT_EQ(d.GetId(), -1);
    EXPECT_TRUE(d.IsAllowed());

    // A set drops duplicates, so nine entries prove that no two event types share a number; a
    // shared one would send an event to the wrong handlers.
    const std::set<wxEventType> types = {wxEVT_NIMBRA_COMPILE,
                                         wxEVT_SAVE_QBC,
                                         wxEVT_DEBUG_KERNEL,
                                         wxEVT_PARAMETER_CHANGE,
                                         wxEVT_TRANSFORM_MODE_CHANGE,
                                         wxEVT_NIMBRA_COMPILER_OUTPUT_GOTO_NIMBRA_LINE,
                                         wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK,
                                         wxEVT_QEL_WIDGETS_ERROR,
                                         wxEVT_FLOAT_SLIDER_CHANGE};
    EXPECT_EQ(types.size(), 9u);

    // The counts trace ownership: one for this pointer, two with the event, three with its clone.
    // Events share the kernel rather than copy it, and must let go of it when destroyed.
    boost::shared_ptr<QEL::Tansic::Kernel> kernel(new QEL::Tansic::Kernel());
    {
        DebugKernelEvent source(1, nullptr, kernel, wxEVT_DEBUG_KERNEL, 7);
        EXPECT_EQ(kernel.use_count(), 2);
        // wxWidgets clones events that are posted for later, so a field Clone leaves out would be
        // lost on the way. The caller owns the clone.
        std::unique_ptr<wxEvent> clone(source.Clone());
        EXPECT_EQ(kernel.use_count(), 3);
        auto* copy = dynamic_cast<DebugKernelEvent*>(clone.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetId(), 7);
        EXPECT_EQ(copy->GetStackMode(), 1);
        EXPECT_EQ(copy->GetKernel(), kernel);
        // The clone goes first, to show that its end does not take the kernel from the source
        // event.
        clone.reset();
        EXPECT_EQ(source.GetKernel(), kernel);
    }
    EXPECT_EQ(kernel.use_count(), 1);

    QELWidgetsErrorEvent error("text", wxEVT_QEL_WIDGETS_ERROR, 3);
    std::unique_ptr<wxEvent> errorClone(error.Clone());
    EXPECT_EQ(static_cast<QELWidgetsErrorEvent*>(errorClone.get())->GetMessage(), "text");
    NimbraCompilerOutputTextCtrlDblClickEvent click(4, 99, wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK, 6119);
    std::unique_ptr<wxEvent> clickClone(click.Clone());
    EXPECT_EQ(static_cast<NimbraCompilerOutputTextCtrlDblClickEvent*>(clickClone.get())->GetPosition(), 99);
    EXPECT_EQ(clickClone->GetEventType(), wxEVT_NIMBRA_COMPILER_OUTPUT_TEXT_CTRL_DBL_CLICK);
    TransformModeChangeEvent mode(QEL::Widgets::SCALE_MODE, wxEVT_TRANSFORM_MODE_CHANGE, 2);
    std::unique_ptr<wxEvent> modeClone(mode.Clone());
    EXPECT_EQ(static_cast<TransformModeChangeEvent*>(modeClone.get())->GetTransformMode(), QEL::Widgets::SCALE_MODE);
    // the dynamic class information makes default instances
    std::unique_ptr<wxObject> made(wxCreateDynamicObject("SaveQBCEvent"));
    // wxCreateDynamicObject gives null for a class name that is not registered, so the test must
    // stop here before the pointer is used.
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(static_cast<SaveQBCEvent*>(made.get())->Succeeded());
}

// Splits at white space and drops duplicates, so sizes taken from the result count distinct words.
std::set<std::string> words(const std::string& list) {
    std::istringstream is(list);
    std::set<std::string> s;
    std::string w;
    while (is >> w)
        s.insert(w);
    return s;
}

// The editor colours every word of the language, and every word it was
// designed to colour is one the compiler knows.
TEST(EditorLanguage, KeywordListsComeFromTheCompiler) {
    const auto& lists = EditorLanguage::KeywordLists();
    // Joins lists 0, 1 and 3, which carry the language's words; list 2 is left out because it
    // holds a single filler word, checked below.
    std::set<std::string> coloured;
    for (int i : {0, 1, 3})
        for (const std::string& w : words(lists[i]))
            coloured.insert(w);
    const QEL::Tansic::LanguageWords& lw = QEL::Tansic::languageWords();
    for (const auto* group : {&lw.typeNames, &lw.structureWords, &lw.entryPoints, &lw.statementWords,
                              &lw.builtinFunctions, &lw.metadataKeys})
        for (const std::string& w : *group)
            EXPECT_TRUE(coloured.count(w)) << w;
    // A fixed copy, independent of the compiler's tables: a word that vanishes from those tables,
    // and so from the lists, fails here instead of silently losing its colour.
    const char* designed =
        "float float2 float3 float4 bool bool2 bool3 bool4 int int2 int3 int4 pixel1 pixel2 pixel3 pixel4 float2x2 "
        "float3x3 float4x4 region image1 image2 image3 image4 void changed const dependent evaluatePixel generated "
        "kernel needed parameter input output languageVersion if else for while do break continue return radians "
        "degrees sin cos tan asin acos atan pow exp exp2 log log2 sqrt inverseSqrt abs sign floor ceil fract mod min "
        "max step clamp mix smoothStep length distance dot cross normalize matrixCompMult lessThan lessThanEqual "
        "greaterThan greaterThanEqual equal notEqual any all not nowhere everywhere transform union intersect outset "
        "inset bounds isEmpty sample sampleLinear sampleNearest outCoord imageIndex pixelAspectRatio pixelSize in "
        "out namespace vendor version description minValue maxValue defaultValue";
    for (const std::string& w : words(designed))
        EXPECT_TRUE(coloured.count(w)) << w;
    // The check in the other direction: list 0 may hold type names and nothing else.
    for (const std::string& w : words(lists[0]))
        EXPECT_TRUE(std::count(lw.typeNames.begin(), lw.typeNames.end(), w)) << w;
    EXPECT_EQ(lists[2], "blah");
    for (const char* p : {"$", "@", "\"\"", "&", "<", ">", "#", "{", "}"})
        EXPECT_TRUE(words(lists[3]).count(p)) << p;
    // the completion words are language words too
    for (const std::string& w : words(EditorLanguage::CompletionList()))
        EXPECT_TRUE(coloured.count(w)) << w;
    // Adding or removing a completion word means changing this count.
    EXPECT_EQ(words(EditorLanguage::CompletionList()).size(), 80u);
}

TEST(EditorLanguage, CompletionsAreCaseBlindInListOrder) {
    // Each match is followed by a space, the last one too, and no match gives an empty string.
    EXPECT_EQ(EditorLanguage::Completions("sam"), "sample sampleLinear sampleNearest ");
    EXPECT_EQ(EditorLanguage::Completions("SAM"), "sample sampleLinear sampleNearest ");
    EXPECT_EQ(EditorLanguage::Completions("flo"),
              "float float2 float3 float4 float2x2 float3x3 float4x4 floor ");
    // the list is not in upper-case order: a walk that stops early misses these
    EXPECT_EQ(EditorLanguage::Completions("int"), "int int2 int3 int4 intersect ");
    EXPECT_EQ(EditorLanguage::Completions("rad"), "radians ");
    EXPECT_EQ(EditorLanguage::Completions("xyz"), "");
}

TEST(EditorLanguage, TemplateAndTables) {
    const std::string t = EditorLanguage::KernelTemplate("NS", "V");
    EXPECT_EQ(t.find("<   namespace : \"NS\";\n    vendor : \"V\";\n"), 43u);
    // With empty names the fixed pieces remain: 60 characters up to the namespace's opening quote
    // (43 before the block, 17 in it), 17 from its closing quote to the vendor's opening one, and
    // 196 after that.
    EXPECT_EQ(EditorLanguage::KernelTemplate("", "").size(), 60u + 17u + 196u);
    EXPECT_EQ(EditorLanguage::StyleRecords().size(), 31u);
    EXPECT_EQ(EditorLanguage::LexerStyles()[5].keywordList, 0);
    EXPECT_EQ(EditorLanguage::LexerStyles()[19].record, 3);
    // A record of -1 is no index into the style records, so code walking the table has to test for
    // it first.
    EXPECT_EQ(EditorLanguage::LexerStyles()[20].record, -1);
    // the template compiles
    QEL::Tansic::KernelFrontEndCompiler compiler(EditorLanguage::KernelTemplate("your namespace", "your vendor"),
                                                 boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                 QEL::Tansic::Definitions());
    EXPECT_TRUE(compiler.kernel()->isValid());
    // Warnings count as well, so a kernel started from the template begins without any message.
    EXPECT_TRUE(compiler.kernel()->errorsAndWarnings().empty());
    EXPECT_EQ(compiler.kernel()->name(), "NewFilter");
}

TEST(EditorLanguage, BraceChoice) {
    using EditorLanguage::BraceToHighlight;
    // The arguments are the caret, the character before it and the one after it. The result is the
    // brace's own position: caret - 1 for one before, the caret for one after, -1 for none.
    EXPECT_EQ(BraceToHighlight(5, ')', 'x'), 4); // just after ")"
    EXPECT_EQ(BraceToHighlight(5, 'a', '}'), -1); // before "}" with a letter before
    EXPECT_EQ(BraceToHighlight(5, 'a', '{'), 5); // before "{"
    EXPECT_EQ(BraceToHighlight(5, '(', '{'), 5); // a later rule overrides
    EXPECT_EQ(BraceToHighlight(1, 0, 'x'), -1); // caret at 1 does not look at the first character
    // An angle bracket counts as a brace too, since a kernel's metadata block is written between <
    // and >.
    EXPECT_EQ(BraceToHighlight(3, 'a', '<'), 3);
}

} // namespace
