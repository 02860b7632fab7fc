// The GPU colour nodes in a graph: their pixels against LittleCMS on the same
// input, the fallback band, the rebuild rules, refused shaders, and every
// engine reference given back when the graph goes.
#include "GPUTestSupport.h"
#include "clx/tests/CLXTestSupport.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/filters/CLXFilterGPU.h"
#include "lumetra/filters/CLXGPU.h"
#include "lumetra/filters/CLXProfileCodesFilterGPU.h"
#include "lumetra/filters/ConstTeeJointGPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageGPUInput.h"
#include "lumetra/tests/CLXTestSupport.h"

#include <cmath>
#include <filesystem>
#include <unistd.h>

using namespace QEL;
using clxclient::engine;
using clxtest::referenceProfile;
using YOL_T_NMT::CCLX;

namespace {

// The test images are 16 by 16 pixels, so an RGBA buffer holds 16 * 16 * 4 = 1024 values. The same
// constant is the row length handed to the source, the region each run computes and the row stride
// of the packed results.
constexpr unsigned kSize = 16;

// A spread of colours over the cube, opaque and not.
std::vector<float> colours() {
    std::vector<float> c(kSize * kSize * 4);
    // The channels step at different rates, so neighbouring pixels differ and the values stay
    // within 0..1. Pixel 10, for example, gets red 3/6 = 0.5, green 1/5 = 0.2 and blue (50 %
    // 11)/10 = 0.6.
    for (unsigned i = 0; i < kSize * kSize; ++i) {
        c[4 * i + 0] = float(i % 7) / 6.0f;
        c[4 * i + 1] = float((i / 7) % 6) / 5.0f;
        c[4 * i + 2] = float((i * 5) % 11) / 10.0f;
        // Pixels whose index divides by three are half transparent, so the checks that include
        // alpha see more than one value of it.
        c[4 * i + 3] = (i % 3) ? 1.0f : 0.5f;
    }
    return c;
}

// A three-node chain, source to node to sink, around the node under test. One instance can be run
// many times: the node lives as long as the graph, so whatever it built in one run is still there
// in the next, which the rebuild tests depend on.
template <class Node>
struct ColourGraph {
    // The nodes are added to the controller and connected before the sink is planted, so the
    // bedding is given a finished chain. The bedding takes the controller by reference here, which
    // works because controller is declared first and is therefore already constructed.
    explicit ColourGraph(OGL::Context& context)
        : bed(context, controller) {
        controller.addNode(&source);
        controller.addNode(&node);
        controller.addNode(&sink);
        Dravel::Connect(source.imageOutput(), node.imageInput(0u));
        Dravel::Connect(node.imageOutput(), sink.imageInput(0u));
        bed.plantMasterTree(sink);
    }
    // Pushes one float image through the chain and returns the result as tightly packed RGBA rows.
    // The image and its region are set first, then the regions are computed, and only after that
    // does the source emit and the bedding process.
    std::vector<float> run(const std::vector<float>& input) {
        source.load32BitFloatImageData(input.data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1),
                                       PIXEL_FORMAT_RGBA, kSize);
        source.setGeneratedRegion(BoundingRegion(0, 0, kSize, kSize));
        bed.computeRegions(BoundingRegion(0, 0, kSize, kSize));
        source.emit();
        bed.process();
        const ImageGPU* out = sink.getImageGPU();
        EXPECT_NE(out, nullptr);
        // EXPECT_NE records the failure but does not stop the function, so a missing image has to
        // be turned into an empty result before out is dereferenced.
        if (!out)
            return {};
        EXPECT_EQ(out->size(), size2(kSize, kSize));
        std::vector<float> all = gputest::readImage<float>(*out, 4, GL_RGBA, GL_FLOAT);
        std::vector<float> px;
        // The texture may be allocated wider than the image, so rows are cut out one at a time by
        // the allocated stride. With an allocated width of 32, row 2 would start at value 2 * 32 *
        // 4 = 256 and 64 values would be taken from there.
        for (unsigned y = 0; y < kSize; ++y)
            px.insert(px.end(), all.begin() + std::ptrdiff_t(y) * out->allocatedWidth() * 4,
                      all.begin() + std::ptrdiff_t(y) * out->allocatedWidth() * 4 + kSize * 4);
        return px;
    }
    // The order of these members matters. They are destroyed in reverse, so the bedding goes
    // first, then the sink, the node and the source, and the controller they were added to goes
    // last.
    ControllerGPU controller;
    ImageGPUInput source;
    Node node;
    ImageGPUOutput sink;
    Bedding bed;
};

// Base fixture that joins a headless GL context with the engine client's own set-up, so that a
// test can build a graph and call the engine directly.
class CLXGPUTest : public clxclient::ClientTest {
protected:
    // The GL context comes up before the engine client, and TearDown undoes the two in the
    // opposite order, so the context exists for the whole time the client fixture is active.
    void SetUp() override {
        gpu_.SetUp();
        clxclient::ClientTest::SetUp();
    }
    void TearDown() override {
        clxclient::ClientTest::TearDown();
        gpu_.TearDown();
    }
    OGL::Context& context() { return gpu_.context(); }

    // HeadlessGPU is itself a test fixture and is used here as a plain member. The empty TestBody
    // lets it be instantiated, and the using declarations make the members it inherits callable
    // from the enclosing class.
    struct GPU : gputest::HeadlessGPU {
        void TestBody() override {}
        using HeadlessGPU::context;
        using HeadlessGPU::SetUp;
        using HeadlessGPU::TearDown;
    } gpu_;
};

// The caller owns one reference to the result and must give it back with UnReferenceTransform. A
// non-zero status is recorded as a failure without ending the test, so callers that need a
// transform check for null themselves.
CLXTransform makeTransform(CLXProfile a, CLXProfile b, CLX_RenderIntent intent, const _t_CLX_Options* options) {
    CLXTransform t = nullptr;
    EXPECT_EQ(CCLX().MakeColorTransform()(&t, a, b, intent, options), 0);
    return t;
}

// Builds a transform from two profile codes. ProfileFromCode is called once for each end, which is
// the counter the rebuild tests watch for work done by the nodes.
CLXTransform makeTransform(CLX_ProfileCode from, CLX_ProfileCode to, CLX_RenderIntent intent,
                           const _t_CLX_Options* options) {
    YOL_T_NMT::AcquireCCLX();
    CLXProfile a = nullptr, b = nullptr;
    EXPECT_EQ(CCLX().ProfileFromCode()(&a, from), 0);
    EXPECT_EQ(CCLX().ProfileFromCode()(&b, to), 0);
    CLXTransform t = makeTransform(a, b, intent, options);
    // The two profile references are dropped before the transform is used, so callers have just
    // the transform to release.
    CCLX().UnReferenceProfile()(a);
    CCLX().UnReferenceProfile()(b);
    return t;
}

// The reference result. The intent number goes to LittleCMS unchanged, so both sides must number
// the intents alike. LittleCMS does not copy the extra channel without being asked, so alpha in
// the result stays at the zero the vector was filled with. The profiles remain the caller's to
// close.
std::vector<float> littleCMS(cmsHPROFILE a, cmsHPROFILE b, CLX_RenderIntent intent, const std::vector<float>& in) {
    cmsHTRANSFORM x = cmsCreateTransform(a, TYPE_RGBA_FLT, b, TYPE_RGBA_FLT, intent, cmsFLAGS_NOCACHE);
    std::vector<float> out(in.size());
    cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(in.size() / 4));
    cmsDeleteTransform(x);
    return out;
}

// Largest colour-channel difference where the reference lies in 0..1 (what
// a lookup table covers, and what a float texture keeps either way).
float worstDifference(const std::vector<float>& gpu, const std::vector<float>& expected, bool lookupTable) {
    float worst = 0;
    // A size mismatch is reported here, and the loop then stops at the shorter buffer, so an empty
    // result from a failed run is not read past its end.
    EXPECT_EQ(gpu.size(), expected.size());
    for (size_t i = 0; i < std::min(gpu.size(), expected.size()); ++i) {
        // Index 3, 7, 11 and so on are alpha, which the reference does not carry. For a lookup
        // table, channels whose reference falls outside 0..1 are skipped too: an expected value of
        // 1.04 would be left out, while 0.98 is compared.
        if (i % 4 == 3 || (lookupTable && (expected[i] < 0 || expected[i] > 1)))
            continue;
        worst = std::max(worst, std::abs(gpu[i] - expected[i]));
    }
    return worst;
}

// One option pair is in use. The tests that hand this to a node's options parameter first copy it
// to a static record, because the parameter takes a modifiable pointer that is still read after
// the statement that set it.
constexpr _t_CLX_Options kForceLookupTable{1, {{0x666C7574, 1}}}; // 'flut' = 1

// Transforms the colour nodes must agree with LittleCMS on: the exact shader
// path, then the lookup table forced.
struct AgreementCase {
    const char* from;
    const char* to;
    CLX_RenderIntent intent;
    bool lookupTable;
    // Largest allowed difference per colour channel, in units where 1 is full scale. The table
    // cases allow 2/255, about 0.0078, which is looser than the exact path because a table
    // interpolates between its cells.
    float tolerance;
};
constexpr AgreementCase kAgreementCases[] = {
    {"sRGB", "sRGB", 1, false, 1e-4f},
    {"sRGB", "AS98", 1, false, 1e-3f},
    {"AS98", "sRGB", 3, false, 1e-3f},
    {"r7hf", "rRGB", 0, false, 1e-3f},
    {"sRGB", "AS98", 1, true, 2.0f / 255},
    {"r7hf", "AS98", 3, true, 2.0f / 255},
};

void expectAgreesWithLittleCMS(const AgreementCase& c, const std::vector<float>& input, const std::vector<float>& gpu) {
    using clxclient::code;
    // The code helper is given a reference to an array of five chars, four characters and the
    // terminator, so the pointer is cast back to that form. Names in the case table must therefore
    // be exactly four characters long.
    const char(&f)[5] = *reinterpret_cast<const char(*)[5]>(c.from);
    const char(&t)[5] = *reinterpret_cast<const char(*)[5]>(c.to);
    cmsHPROFILE a = referenceProfile(code(f)), b = referenceProfile(code(t));
    const std::vector<float> expected = littleCMS(a, b, c.intent, input);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    EXPECT_LE(worstDifference(gpu, expected, c.lookupTable), c.tolerance);
    // The names are compared as strings, not as pointers. With the same profile at both ends the
    // output must equal the input, which allows a direct check that also covers alpha, the channel
    // the LittleCMS comparison leaves out.
    if (std::string(c.from) == c.to) {
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(gpu[i], input[i], 1e-4f) << i; // the identity, alpha included
    }
}

TEST_F(CLXGPUTest, TransformNodePixelsAgreeWithLittleCMS) {
    using clxclient::code;
    const std::vector<float> input = colours();
    // One graph serves the whole table of cases, so each case after the first also checks that the
    // node replaces the shader of the previous transform.
    ColourGraph<CLXTransformGPU> g(context());
    for (const AgreementCase& c : kAgreementCases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " intent " + std::to_string(c.intent) +
                     (c.lookupTable ? " (lookup table)" : ""));
        const char(&f)[5] = *reinterpret_cast<const char(*)[5]>(c.from);
        const char(&t)[5] = *reinterpret_cast<const char(*)[5]>(c.to);
        // For this node the lookup table is requested when the transform is made. The
        // second-generation test further down asks for it through the node's options instead.
        CLXTransform x = makeTransform(code(f), code(t), c.intent, c.lookupTable ? &kForceLookupTable : nullptr);
        ASSERT_NE(x, nullptr);
        g.node.transform()->setValue(x);
        CCLX().UnReferenceTransform()(x); // the parameter holds its own
        const std::vector<float> gpu = g.run(input);
        EXPECT_TRUE(g.node.isCompatible());
        EXPECT_EQ(g.node.parameterCount() > 0, true);
        expectAgreesWithLittleCMS(c, input, gpu);
    }
    g.node.transform()->setValue(nullptr);
}

// LittleCMS takes a display profile's media white as the connection white,
// so the two colorimetric intents differ only for an output-class profile
// whose media white (D65) is not the connection's. Node is either generation
// of the transform node.
template <class Node>
void intentsDifferForAPrintProfile(OGL::Context& context) {
    CLXProfile srgb = nullptr, printCLX = nullptr;
    {
        // Both profiles are looked up by description while the folder object is alive, since that
        // is what makes the print space findable. The block then ends it, and the profiles already
        // obtained go on being used without it.
        clxtest::NeutralPrintSpaceFolder folder;
        ASSERT_TRUE(folder.written());
        srgb = CLXProfileFromDescription("sRGB");
        printCLX = CLXProfileFromDescription(clxtest::kNeutralPrintSpace);
    }
    cmsHPROFILE print = clxtest::neutralPrintProfile();
    ASSERT_NE(srgb, nullptr);
    ASSERT_NE(printCLX, nullptr);

    const std::vector<float> input = colours();
    ColourGraph<Node> g(context);
    std::vector<float> out[2];
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    for (int k = 0; k < 2; ++k) {
        // The first pass uses intent 1, relative colorimetric, and the second intent 3, absolute
        // colorimetric.
        const CLX_RenderIntent intent = k == 0 ? 1 : 3;
        CLXTransform x = makeTransform(srgb, printCLX, intent, nullptr);
        g.node.transform()->setValue(x);
        out[k] = g.run(input);
        CCLX().UnReferenceTransform()(x);
        // Near black the destination's 1/2.2 power turns a 1e-7 difference in
        // linear light (GPU against double arithmetic) into 1e-3: compare
        // those channels in linear light instead.
        const std::vector<float> expected = littleCMS(s, print, intent, input);
        for (size_t i = 0; i < input.size(); ++i) {
            if (i % 4 == 3)
                continue;
            // As an example, 0.001 against 0.002 would just reach the 1e-3 limit, but raised to
            // 2.2 they differ by about 9e-7, well inside 1e-5. The reference is clamped at zero
            // because a negative base with a fractional exponent gives NaN.
            if (expected[i] < 0.05f)
                EXPECT_NEAR(std::pow(out[k][i], 2.2f), std::pow(std::max(expected[i], 0.0f), 2.2f), 1e-5f) << i;
            else
                EXPECT_NEAR(out[k][i], expected[i], 1e-3f) << i << " intent " << intent;
        }
    }
    // Agreement with the references alone would prove little if the profile gave the same colours
    // for both intents. This shows that the intent really changes the pixels.
    EXPECT_GT(worstDifference(out[0], out[1], false), 0.01f);
    cmsCloseProfile(s);
    cmsCloseProfile(print);
    g.node.transform()->setValue(nullptr);
    CCLX().UnReferenceProfile()(srgb);
    CCLX().UnReferenceProfile()(printCLX);
}

TEST_F(CLXGPUTest, RelativeAndAbsoluteIntentsDifferForAPrintProfile) {
    intentsDifferForAPrintProfile<CLXTransformGPU>(context());
}

TEST_F(CLXGPUTest, ProfileCodesNodeAgreesWithLittleCMSAndRebuildsOnlyOnChanges) {
    using clxclient::code;
    const std::vector<float> input = colours();
    ColourGraph<CLXProfileCodesGPU> g(context());
    EXPECT_FALSE(g.node.isCompatible()); // nothing set up before the first run
    std::vector<float> gpu = g.run(input); // 'sRGB' to 'AS98', intent 1
    EXPECT_TRUE(g.node.isCompatible());
    cmsHPROFILE a = referenceProfile(code("sRGB")), b = referenceProfile(code("AS98"));
    EXPECT_LE(worstDifference(gpu, littleCMS(a, b, 1, input), false), 1e-3f);
    // The counter is read after the LittleCMS reference profiles were opened and is still 2, one
    // call for each end of a single build. It therefore measures the node's own engine work and
    // can reveal a rebuild.
    const int afterFirst = engine().live.profileCalls.load();
    EXPECT_EQ(afterFirst, 2);

    // The steps build on one another: each starts from the parameters the previous one left
    // behind. The flag says whether the change must cause new profile calls in the next run.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool rebuilds;
    } steps[] = {
        {"nothing", [] {}, false},
        {"intent", [&] { g.node.renderIntent()->setValue(3); }, true},
        {"equal options", [&] {
             // A record with a count of zero describes the same options as the null pointer the
             // node started with, so no rebuild is expected. It is static because the run that
             // reads it comes after this lambda has returned.
             static _t_CLX_Options none{};
             g.node.options()->setValue(&none);
         },
         false},
        {"other options", [&] {
             static _t_CLX_Options one{1, {{0x6B657931, 7}}};
             g.node.options()->setValue(&one);
         },
         true},
        {"destination", [&] { g.node.dstProfile()->setValue(code("sRGB")); }, true},
    };
    for (const Step& s : steps) {
        // The counter is sampled before the change is made, so engine work done by the setter
        // would count as well as work done during the run.
        const int before = engine().live.profileCalls.load();
        s.change();
        gpu = g.run(input);
        EXPECT_EQ(engine().live.profileCalls.load() > before, s.rebuilds) << s.what;
    }
    // The pixels left over from the loop are those of the last step. Source and destination are
    // then the same profile, so the result must match the input even though the intent and options
    // were changed on the way.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(gpu[i], input[i], 1e-4f) << i; // now 'sRGB' to 'sRGB'
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    g.node.options()->setValue(nullptr);
}

// Comparison covers the count and the pairs within it. An oversized count and a null first record
// raise exceptions instead of returning false.
TEST_F(CLXGPUTest, OptionsComparison) {
    _t_CLX_Options a{2, {{1, 2}, {3, 4}}}, b = a;
    EXPECT_TRUE(CLXProfileCodesGPU::optionsEqual(&a, &b));
    b.pairs[1][1] = 5;
    EXPECT_FALSE(CLXProfileCodesGPU::optionsEqual(&a, &b));
    b = a;
    b.pairs[5][0] = 9; // beyond the count: ignored
    EXPECT_TRUE(CLXProfileCodesGPU::optionsEqual(&a, &b));
    b.count = 1;
    EXPECT_FALSE(CLXProfileCodesGPU::optionsEqual(&a, &b));
    // Both counts are raised together, so the records agree on their count and it is the size of
    // the count alone that is refused.
    a.count = b.count = 11;
    gputest::expectThrowWith<InternalException>([&] { CLXProfileCodesGPU::optionsEqual(&a, &b); },
                                                "Unexpectedly large CLX Option count");
    gputest::expectThrowWith<InternalException>([&] { CLXProfileCodesGPU::optionsEqual(nullptr, &b); },
                                                "Enforce pFirst != NULL");
}

// A shader the node cannot serve leaves it on the fallback band: a null
// transform, more parameters than its slots, a parameter kind it cannot bind.
TEST_F(CLXGPUTest, RefusedShadersDrawTheFallbackBand) {
    using clxclient::code;
    const std::vector<float> input = colours();
    ColourGraph<CLXTransformGPU> g(context());
    // The lookup-table form of the same conversion, used by the case that forces the parameter
    // count on a shader with a texture.
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, &kForceLookupTable);
    // The exact form: one matrix, whose program stays valid when the matrix is left unset.
    CLXTransform exact = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    // A forced count of -1 and a forced kind of 0 leave the engine's own answers in place. Each
    // case overrides at most one of the two, so a refusal can be traced to a single cause.
    struct Case {
        const char* what;
        CLXTransform transform;
        int forcedCount;
        uint32_t forcedKind;
    } cases[] = {{"null transform", nullptr, -1, 0},
                 {"nine parameters", x, 9, 0},
                 {"nine matrices", exact, 9, 0},
                 {"2D texture", exact, -1, CLX_ParamTexture2D},
                 {"unknown kind", exact, -1, 0x78787878}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the transform and running once makes the node drop its previous shader. Without
        // this, the three neighbouring cases that share the exact transform would not count as
        // changes, and the node would not query its parameters again under the new forced values.
        g.node.transform()->setValue(nullptr);
        g.run(input);
        // The overrides must be in place before the run, because that is when the node builds its
        // shader. They are reset straight afterwards so that the clearing run of the next case
        // sees the engine's real answers.
        engine().forcedParameterCount = c.forcedCount;
        engine().forcedKind = c.forcedKind;
        g.node.transform()->setValue(c.transform);
        const std::vector<float> gpu = g.run(input);
        engine().forcedParameterCount = -1;
        engine().forcedKind = 0;
        EXPECT_FALSE(g.node.isCompatible());
        // The column variable x hides the transform of the same name inside this loop. Pixels on
        // the diagonal must be red and those two or more steps away must keep the input's green.
        // Direct neighbours are not checked: (5,5) is red, (6,5) is skipped, (7,5) is compared.
        for (unsigned y = 0; y < kSize; ++y)
            for (unsigned x = 0; x < kSize; ++x) {
                const float* p = &gpu[(y * kSize + x) * 4];
                const float* in = &input[(y * kSize + x) * 4];
                if (x == y) {
                    EXPECT_NEAR(p[0], 1, 1e-5f);
                    EXPECT_NEAR(p[1], 0, 1e-5f);
                } else if (std::abs(int(x) - int(y)) > 1) {
                    EXPECT_NEAR(p[1], in[1], 1e-5f) << x << "," << y;
                }
            }
    }
    g.node.transform()->setValue(nullptr);
    CCLX().UnReferenceTransform()(x);
    CCLX().UnReferenceTransform()(exact);
}

TEST_F(CLXGPUTest, LookupTablesTakeUnitsFromOneAndFallbackTextsArePreferredInOrder) {
    using clxclient::code;
    ColourGraph<CLXTransformGPU> g(context());
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, &kForceLookupTable);
    g.node.transform()->setValue(x);
    g.run(colours());
    ASSERT_GE(g.node.parameterCount(), 1);
    // The first parameter of the table form is its texture. Unit 0 belongs to the input image, so
    // the node's own textures are numbered from 1.
    EXPECT_EQ(g.node.textureUnit(0), 1u);
    g.node.transform()->setValue(nullptr);
    CCLX().UnReferenceTransform()(x);

    const std::string builtIn = g.node.getFallbackGLSL();
    EXPECT_NE(builtIn.find("input_texture"), std::string::npos);
    // The search order is checked from the bottom up: first the built-in text, then the static
    // text in its place, then the node's own text ahead of both.
    CLXGPU::setStaticFallbackGLSL("static");
    EXPECT_EQ(g.node.getFallbackGLSL(), "static");
    g.node.setFallbackGLSL("own");
    EXPECT_EQ(g.node.getFallbackGLSL(), "own");
    // The static text is shared by the nodes of the class and would carry over into later tests,
    // so it is reset along with the node's own. The built-in text must then come back unchanged.
    g.node.setFallbackGLSL("");
    CLXGPU::setStaticFallbackGLSL("");
    EXPECT_EQ(g.node.getFallbackGLSL(), builtIn);
}

// Setting the value a parameter already holds must not let go of it first:
// were it the last reference, the transform would be freed and then used.
TEST_F(CLXGPUTest, TheTransformParameterKeepsItsValueAliveWhenSetAgain) {
    using clxclient::code;
    ColourGraph<CLXTransformGPU> g(context());
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    g.node.transform()->setValue(x);
    CCLX().UnReferenceTransform()(x); // the parameter's is now the only reference
    g.node.transform()->setValue(x);
    g.run(colours());
    // Setting the same transform twice before the first run leads to a single build, because the
    // building is done by the run and not by the setter.
    EXPECT_EQ(g.node.builds(), 1);
    g.node.transform()->setValue(x); // same transform: no rebuild
    g.run(colours());
    EXPECT_EQ(g.node.builds(), 1);
    EXPECT_TRUE(CLXGPU::isCompatible(g.node.transform()->value()));
    // The clone refers to the same transform, not to a copy of it. Destroying the clone must leave
    // the original parameter's hold intact, since that parameter is still in use afterwards.
    boost::shared_ptr<Dravel::Parameter<CLXTransform>> copy = g.node.transform()->cloneParameter();
    EXPECT_EQ(copy->value(), x);
    copy.reset();
    g.node.transform()->setValue(nullptr); // the node's own hold keeps it until its next run
    g.run(colours());
    // Going from a transform to null is a change like any other and raises the build count, this
    // time with the fallback as the outcome.
    EXPECT_EQ(g.node.builds(), 2);
    EXPECT_FALSE(g.node.isCompatible());
}

// The question can be put with codes, with descriptions or with a finished transform. An unknown
// profile at one end or a null transform gives false and does not throw.
TEST_F(CLXGPUTest, CompatibilityQueries) {
    using clxclient::code;
    EXPECT_TRUE(CLXGPU::isCompatible(code("sRGB"), code("AS98"), 1, nullptr));
    EXPECT_FALSE(CLXGPU::isCompatible(code("zzzz"), code("AS98"), 1, nullptr));
    EXPECT_TRUE(CLXGPU::isCompatible("sRGB", "sRGB", 1, nullptr));
    EXPECT_FALSE(CLXGPU::isCompatible("No Such Space", "sRGB", 1, nullptr));
    EXPECT_FALSE(CLXGPU::isCompatible(CLXTransform(nullptr)));
}

// The node table makes the transform node without the engine: it starts on
// the fallback shader, and its first engine call reports the engine missing.
TEST_F(CLXGPUTest, WithoutTheEngineTheTransformNodeStartsOnTheFallback) {
    // With the engine shut down the nodes can still be constructed. The exception comes from
    // preProcess, where the engine is first needed.
    CLXShutdown();
    CLXTransformGPU node;
    EXPECT_FALSE(node.isCompatible());
    gputest::expectThrowWith<QTVException>([&] { node.preProcess(); }, "couldn't init CCLX");
    CLXProfileCodesGPU codes;
    gputest::expectThrowWith<QTVException>([&] { codes.preProcess(); }, "couldn't init CCLX");
    // The engine is started again so that the fixture finds it running at teardown. A node
    // constructed from here on reports itself compatible before it has been run.
    ASSERT_EQ(CLXStartup(engine().real, 0), 0);
    CLXTransformGPU withEngine;
    EXPECT_TRUE(withEngine.isCompatible());
}

} // namespace

// ---------------------------------------------------------------------------
// The second-generation node and the compound profile-codes node.

namespace {

using clxclient::code;

// Adds a node registry that holds a single entry, the second-generation node. The compound node
// creates its inner node through this registry, so each test starts from the same known content
// and may replace it.
class CLXFilterGPUTest : public CLXGPUTest {
protected:
    void SetUp() override {
        CLXGPUTest::SetUp();
        Dravel::NodeLibrarian::Instance().clearAll();
        // The compound node finds this entry by the last string, CLXTransformGPU2; a test below
        // registers a different first name and is still found. The maker returns null for targets
        // other than the GPU.
        Dravel::NodeLibrarian::Instance().add(
            [](Dravel::NodeTargetType t) -> Dravel::Node* {
                return t == Dravel::GPU_TARGET ? new CLXFilterGPU : nullptr;
            },
            new Dravel::NodeMetaData("CLXFilterGPU", "Lumetra", "Morvane", 1, "", "CLXTransformGPU2"));
    }
    // The registry is emptied before the base fixture takes down the engine and the GL context, so
    // no maker registered here remains for the next test.
    void TearDown() override {
        Dravel::NodeLibrarian::Instance().clearAll();
        CLXGPUTest::TearDown();
    }
};

// Red where x == y, the input elsewhere off the band.
void expectBand(const std::vector<float>& gpu, const std::vector<float>& input) {
    for (unsigned y = 0; y < kSize; ++y)
        for (unsigned x = 0; x < kSize; ++x) {
            const float* p = &gpu[(y * kSize + x) * 4];
            const float* in = &input[(y * kSize + x) * 4];
            if (x == y) {
                EXPECT_NEAR(p[0], 1, 1e-5f);
                EXPECT_NEAR(p[1], 0, 1e-5f);
            } else if (std::abs(int(x) - int(y)) > 1) {
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(p[k], in[k], 1e-5f) << x << "," << y;
            }
        }
}

TEST_F(CLXFilterGPUTest, SecondGenerationPixelsAgreeWithLittleCMS) {
    const std::vector<float> input = colours();
    ColourGraph<CLXFilterGPU> g(context());
    for (const AgreementCase& c : kAgreementCases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " intent " + std::to_string(c.intent) +
                     (c.lookupTable ? " (lookup table)" : ""));
        const char(&f)[5] = *reinterpret_cast<const char(*)[5]>(c.from);
        const char(&t)[5] = *reinterpret_cast<const char(*)[5]>(c.to);
        // The lookup table is asked for through the node's own options.
        CLXTransform x = makeTransform(code(f), code(t), c.intent, nullptr);
        ASSERT_NE(x, nullptr);
        static _t_CLX_Options forced = kForceLookupTable;
        g.node.options()->setValue(c.lookupTable ? &forced : nullptr);
        g.node.transform()->setValue(x);
        const std::vector<float> gpu = g.run(input);
        CCLX().UnReferenceTransform()(x); // the node's shader adapter holds its own
        EXPECT_TRUE(g.node.willRunInHardware());
        // The exact form needs no 3D texture and the table form does, so the presence of one shows
        // that the options set on the node reached the engine.
        const bool hasTexture = g.node.dataAdapter()->begin3DTextures() != g.node.dataAdapter()->end3DTextures();
        EXPECT_EQ(hasTexture, c.lookupTable);
        if (hasTexture) {
            EXPECT_EQ(g.node.dataAdapter()->begin3DTextures()->second.second, 1u); // unit 0 is the input
        }
        expectAgreesWithLittleCMS(c, input, gpu);
    }
}

// 8-bit images in and out against LittleCMS.
TEST_F(CLXFilterGPUTest, EightBitImagesAgreeWithLittleCMS) {
    std::vector<unsigned char> input(kSize * kSize * 4);
    // Alpha is opaque and the colours step by 37 modulo 256, so entry 4 is 148 and entry 5 is 185.
    // The pattern repeats after 256 entries, which is four rows of the image.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i % 4 == 3) ? 255 : (unsigned char)((i * 37) % 256);
    ColourGraph<CLXFilterGPU> g(context());
    g.node.outputPrecisionHintParameter().setValue(ImageFilter::teOutputPrecisionHint(0));
    for (bool lookupTable : {false, true}) {
        SCOPED_TRACE(lookupTable ? "lookup table" : "exact");
        static _t_CLX_Options forced = kForceLookupTable;
        g.node.options()->setValue(lookupTable ? &forced : nullptr);
        CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
        g.node.transform()->setValue(x);
        // The same sequence as ColourGraph::run, written out because that function loads floats
        // and this test loads bytes.
        g.source.load8BitUnsignedImageData(input.data(), IntegerRect(0, 0, kSize, kSize), float2(1, 1),
                                           PIXEL_FORMAT_RGBA, kSize);
        g.source.setGeneratedRegion(BoundingRegion(0, 0, kSize, kSize));
        g.bed.computeRegions(BoundingRegion(0, 0, kSize, kSize));
        g.source.emit();
        g.bed.process();
        CCLX().UnReferenceTransform()(x);
        const ImageGPU* out = g.sink.getImageGPU();
        ASSERT_NE(out, nullptr);
        std::vector<unsigned char> all = gputest::readImage<unsigned char>(*out, 4, GL_RGBA, GL_UNSIGNED_BYTE);
        cmsHPROFILE a = referenceProfile(code("sRGB")), b = referenceProfile(code("AS98"));
        // Unoptimised: LittleCMS's own 8-bit shortcuts would add their error to the comparison.
        cmsHTRANSFORM ref =
            cmsCreateTransform(a, TYPE_RGBA_8, b, TYPE_RGBA_8, 1, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        std::vector<unsigned char> expected(input.size());
        cmsDoTransform(ref, input.data(), expected.data(), kSize * kSize);
        cmsDeleteTransform(ref);
        cmsCloseProfile(a);
        cmsCloseProfile(b);
        // The difference is counted in 8-bit levels. The two buffers have different strides: the
        // GPU rows are as wide as the allocated texture, while the reference rows are packed at
        // kSize pixels.
        int worst = 0;
        for (unsigned y = 0; y < kSize; ++y)
            for (unsigned i = 0; i < kSize * 4; ++i)
                if (i % 4 != 3)
                    worst = std::max(worst, std::abs(int(all[y * out->allocatedWidth() * 4 + i]) -
                                                     int(expected[y * kSize * 4 + i])));
        // Both forms hold 2/255; the table's darkest cells are where it
        // would slip first.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(CLXFilterGPUTest, RelativeAndAbsoluteIntentsDifferForAPrintProfile) {
    intentsDifferForAPrintProfile<CLXFilterGPU>(context());
}

TEST_F(CLXFilterGPUTest, TheDefaultNodeDrawsTheBandInHardware) {
    const std::vector<float> input = colours();
    ColourGraph<CLXFilterGPU> g(context());
    // No transform has been set at this point. Unlike the first generation, which reports itself
    // incompatible when it falls back, this node treats the band as a regular shader that runs in
    // hardware.
    EXPECT_TRUE(g.node.willRunInHardware());
    EXPECT_EQ(g.node.dataAdapter()->getInputSamplerName(), "inputTexture");
    expectBand(g.run(input), input);
    EXPECT_FALSE(CLXFilterGPU::isCompatible(nullptr));
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    EXPECT_TRUE(CLXFilterGPU::isCompatible(x));
    CCLX().UnReferenceTransform()(x);
}

// The adapters are rebuilt when the transform or the options change, and
// only then. Options shape the engine's shader: a change of them alone
// must reach the pixels.
TEST_F(CLXFilterGPUTest, RebuildsOnTransformOrOptionsChanges) {
    const std::vector<float> input = colours();
    ColourGraph<CLXFilterGPU> g(context());
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    CLXTransform y = makeTransform(code("AS98"), code("sRGB"), 1, nullptr);
    static _t_CLX_Options forced = kForceLookupTable, sameAsForced = kForceLookupTable, none = {};
    // Counts the 3D textures the current adapter exposes. It asks the node for the adapter on each
    // call, because a rebuild may have replaced it.
    auto textures = [&] {
        return std::distance(g.node.dataAdapter()->begin3DTextures(), g.node.dataAdapter()->end3DTextures());
    };
    // The steps are cumulative. Besides whether a rebuild happens, each gives the number of lookup
    // tables expected afterwards, so a rebuild that ignored the options would be noticed.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool rebuilds;
        long lookupTables;
    } steps[] = {
        {"transform", [&] { g.node.transform()->setValue(x); }, true, 0},
        {"same transform", [&] { g.node.transform()->setValue(x); }, false, 0},
        {"nothing", [] {}, false, 0},
        {"options alone", [&] { g.node.options()->setValue(&forced); }, true, 1},
        {"an equal options record", [&] { g.node.options()->setValue(&sameAsForced); }, false, 1},
        {"the record changed in place", [&] { sameAsForced.count = 0; }, true, 0},
        {"empty options for none", [&] { g.node.options()->setValue(&none); }, false, 0},
        {"no options", [&] { g.node.options()->setValue(nullptr); }, true, 0},
        {"other transform", [&] { g.node.transform()->setValue(y); }, true, 0},
        {"null transform", [&] { g.node.transform()->setValue(nullptr); }, true, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = g.node.builds();
        s.change();
        g.run(input);
        EXPECT_EQ(g.node.builds() > before, s.rebuilds);
        EXPECT_EQ(textures(), s.lookupTables);
    }
    expectBand(g.run(input), input);
    CCLX().UnReferenceTransform()(x);
    CCLX().UnReferenceTransform()(y);
}

// Shaders the node cannot serve: a kind it cannot bind is refused with a
// message and leaves the node as it was; more parameters than the card is
// asked to serve leave it out of hardware, with nothing built.
TEST_F(CLXFilterGPUTest, RefusedShaders) {
    const std::vector<float> input = colours();
    ColourGraph<CLXFilterGPU> g(context());
    CLXTransform exact = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    g.node.transform()->setValue(exact);
    const std::vector<float> good = g.run(input);
    // The build count and the pixels of a good build are kept as the baseline for the refusals
    // below.
    const int builds = g.node.builds();
    struct Case {
        const char* what;
        uint32_t kind;
        const char* message;
    } cases[] = {{"2D texture", CLX_ParamTexture2D, "0"},
                 {"unknown kind", 0x78787878, "Parameter interface not implemented"}};
    CLXTransform other = makeTransform(code("AS98"), code("sRGB"), 1, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine().forcedKind = c.kind;
        // A different transform is needed to make the node attempt a new build. preProcess is then
        // called directly, so the exception arrives here without the graph in between.
        g.node.transform()->setValue(other);
        try {
            g.node.preProcess();
            ADD_FAILURE() << "no exception";
        } catch (const InternalException& e) {
            EXPECT_STREQ(e.message(), c.message);
        }
        engine().forcedKind = 0;
        // A refused attempt does not count as a build. Once the former transform is set again the
        // node matches its last good build, and the pixels must be exactly equal, without a
        // tolerance.
        EXPECT_EQ(g.node.builds(), builds);
        g.node.transform()->setValue(exact);
        EXPECT_EQ(g.run(input), good); // still the last good build
    }
    // Too many parameters are handled differently from an unknown kind: nothing is thrown, but the
    // node reports that it will not run in hardware and its fragment source is empty.
    engine().forcedParameterCount = 9;
    g.node.transform()->setValue(other);
    g.node.preProcess();
    engine().forcedParameterCount = -1;
    EXPECT_FALSE(g.node.willRunInHardware());
    EXPECT_EQ(g.node.dataAdapter()->fragmentSource(), "");
    // The state is not permanent. A null transform leads back to the fallback band, which runs in
    // hardware.
    g.node.transform()->setValue(nullptr);
    g.node.preProcess();
    EXPECT_TRUE(g.node.willRunInHardware());
    CCLX().UnReferenceTransform()(exact);
    CCLX().UnReferenceTransform()(other);
}

TEST_F(CLXFilterGPUTest, ShaderAdapterOperationsNeedAShader) {
    // A default-constructed adapter holds no shader. It can be asked whether it is valid, but the
    // operations that need the shader throw.
    CLXShaderAdapter invalid;
    EXPECT_FALSE(invalid.isValid());
    std::string a, b;
    gputest::expectThrowWith<InternalException>([&] { invalid.getShaderInfo(a, b); }, "clxShader_ != NULL");
    gputest::expectThrowWith<InternalException>([&] { invalid.numParameters(); }, "clxShader_ != NULL");
    gputest::expectThrowWith<InternalException>([&] { CLXDataAdapter d(nullptr); }, "Enforce clxAdapter != NULL");
    gputest::expectThrowWith<InternalException>([&] { CLXGLStateSetup s(nullptr); },
                                                "Enforce clxDataAdapter_ != NULL");
    CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 1, nullptr);
    {
        CLXShaderAdapter adapter(x, nullptr);
        ASSERT_TRUE(adapter.isValid());
        adapter.getShaderInfo(a, b);
        EXPECT_FALSE(a.empty());
        // The second text contains the first, and further down also the parameter's name, so the
        // names used for binding really occur in the shader source.
        EXPECT_NE(b.find(a), std::string::npos);
        ASSERT_GE(adapter.numParameters(), 1);
        std::string name;
        const _t_CLX_ShaderParameterData record = adapter.getParameter(0, name);
        EXPECT_EQ(record.kind, uint32_t(CLX_ParamMatrix33));
        EXPECT_NE(b.find(name), std::string::npos);
        float m[9] = {};
        // The size argument works in both directions: it carries the capacity in bytes going in
        // and the size of the matrix coming out. Nine floats take 36 bytes, so the 16-byte buffer
        // below still gets 36 reported back.
        uint32_t size = sizeof m;
        adapter.copyMatrixData(m, 0, size);
        EXPECT_EQ(size, sizeof m);
        float small[4] = {};
        size = sizeof small; // too small: reported, not overrun
        adapter.copyMatrixData(small, 0, size);
        EXPECT_EQ(size, sizeof m);
        CCLX().UnReferenceTransform()(x); // the adapter's reference keeps it
    }
}

TEST_F(CLXFilterGPUTest, CompoundNodeFollowsItsCodes) {
    const std::vector<float> input = colours();
    ColourGraph<CLXProfileCodesFilterGPU> g(context());
    EXPECT_EQ(g.node.srcProfile()->value(), code("sRGB"));
    EXPECT_EQ(g.node.dstProfile()->value(), code("sRGB"));
    // The inner node comes from the registry as a general node. The cast confirms that it is the
    // one the fixture registered and gives access to its transform and build count.
    auto* inner = dynamic_cast<CLXFilterGPU*>(g.node.innerNode());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->transform()->value(), nullptr);
    std::vector<float> gpu = g.run(input); // the first run hands a transform over
    EXPECT_NE(inner->transform()->value(), nullptr);
    EXPECT_EQ(inner->transform()->value(), g.node.currentTransform());
    EXPECT_TRUE(g.node.willRunInHardware());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(gpu[i], input[i], 1e-4f) << i;

    // The count is taken after the first run, so the difference of 2 below belongs to the one
    // transform built for the new destination code.
    const int calls = engine().live.profileCalls.load();
    g.node.dstProfile()->setValue(code("AS98"));
    gpu = g.run(input);
    EXPECT_EQ(engine().live.profileCalls.load(), calls + 2); // one transform built
    cmsHPROFILE a = referenceProfile(code("sRGB")), b = referenceProfile(code("AS98"));
    // The reference uses intent 3 because that is what this node uses when no intent is set. The
    // first-generation codes node starts with intent 1.
    EXPECT_LE(worstDifference(gpu, littleCMS(a, b, 3, input), false), 1e-3f);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    // With unchanged codes a further run must neither ask the engine for profiles nor make the
    // inner node rebuild.
    const int builds = inner->builds();
    g.run(input);
    EXPECT_EQ(engine().live.profileCalls.load(), calls + 2);
    EXPECT_EQ(inner->builds(), builds);

    // Codes the engine cannot serve: the inner node shows its band.
    g.node.srcProfile()->setValue(code("zzzz"));
    gpu = g.run(input);
    EXPECT_EQ(g.node.currentTransform(), nullptr);
    EXPECT_TRUE(g.node.willRunInHardware());
    expectBand(gpu, input);
}

TEST_F(CLXFilterGPUTest, CompoundNodeRefusals) {
    ControllerCPU cpu;
    {
        CLXProfileCodesFilterGPU node;
        // The node insists on a GPU controller and refuses the CPU one as soon as it is set,
        // before any run.
        gputest::expectThrowWith<InternalException>([&] { node.setController(cpu); }, "pControllerGPU");
    }
    Dravel::NodeLibrarian::Instance().clearAll();
    // The inner node is created in the constructor, so an empty registry makes construction itself
    // fail.
    gputest::expectThrowWith<InternalException>([] { CLXProfileCodesFilterGPU node; }, "Enforce node != NULL");
    Dravel::NodeLibrarian::Instance().add([](Dravel::NodeTargetType) -> Dravel::Node* { return new ConstTeeJointGPU; },
                                          new Dravel::NodeMetaData("X", "Lumetra", "Morvane", 1, "", "CLXTransformGPU2"));
    // An image node of the GPU that has no "Transform" parameter: made, then refused at its first run.
    CLXProfileCodesFilterGPU odd;
    gputest::expectThrowWith<InternalException>([&] { odd.preProcess(); }, "pParam != NULL");
    CLXShutdown();
    gputest::expectThrowWith<QTVException>([] { CLXProfileCodesFilterGPU node; }, "couldn't init CCLX");
    // The node named odd is still alive here and is destroyed at the end of the test, so the
    // engine is running again before its destructor and the fixture's teardown are reached.
    ASSERT_EQ(CLXStartup(engine().real, 0), 0);
}

// Every engine object the nodes took is given back when the graph goes.
TEST_F(CLXFilterGPUTest, ReferenceCountsBalanceOverAGraphsLife) {
    const std::vector<float> input = colours();
    {
        // The three graphs live in an inner block, so they are destroyed before the counters are
        // read. They cover both generations and the compound node on one context.
        ColourGraph<CLXProfileCodesFilterGPU> compound(context());
        ColourGraph<CLXFilterGPU> plain(context());
        ColourGraph<CLXTransformGPU> first(context());
        compound.node.dstProfile()->setValue(code("AS98"));
        compound.run(input);
        CLXTransform x = makeTransform(code("sRGB"), code("AS98"), 3, nullptr);
        // Two nodes share one transform, and the test gives up its own reference after both have
        // run. Each node must therefore hold and release a reference of its own.
        plain.node.transform()->setValue(x);
        first.node.transform()->setValue(x);
        plain.run(input);
        first.run(input);
        CCLX().UnReferenceTransform()(x);
        // Shows that the counter does register live transforms, so the zeros at the end carry
        // meaning.
        EXPECT_GT(engine().live.transforms.load(), 0);
        // Replacing a transform and clearing one are both done before the graphs go, so references
        // dropped in mid-life are counted as well as those dropped by the destructors.
        compound.node.dstProfile()->setValue(code("sRGB"));
        compound.run(input);
        first.node.transform()->setValue(nullptr);
        first.run(input);
    }
    EXPECT_EQ(engine().live.transforms.load(), 0);
    EXPECT_EQ(engine().live.profiles.load(), 0);
    EXPECT_EQ(engine().live.strings.load(), 0);
}

} // namespace
