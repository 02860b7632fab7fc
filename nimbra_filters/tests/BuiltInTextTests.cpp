// The built-in texts: every one compiles without a diagnostic, the blend
// kernels of every mode compile, the registered kernels carry their
// metadata, and a text that fails is reported, not skipped in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "NodeTestSupport.h"
#include "dravel/NodeLibrarian.h"
#include "nimbra_filters/BuiltInKernels.h"
#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/BlendModes.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "tansic/Kernel.h"

using namespace nodetest;
using namespace QEL;
using namespace QEL::NimbraFilters;

namespace {

std::string diagnostics(const Tansic::ErrorWarningInfoList& list) {
    std::ostringstream os;
    // The list's own stream operator does the formatting, so failure messages here read the same
    // as the registration log where that uses it.
    os << list;
    return os.str();
}

// The librarian is a single shared instance, so it is emptied on both sides: kernels left by an
// earlier test cannot change the counts, and none leak into later ones. The destructor also runs
// when an ASSERT leaves the test early.
struct RegistryScope {
    RegistryScope() { Dravel::NodeLibrarian::Instance().clearAll(); }
    ~RegistryScope() { Dravel::NodeLibrarian::Instance().clearAll(); }
};

} // namespace

TEST(BuiltInTexts, FunctionLibrariesCompileWithoutDiagnostics) {
    // The list holds addresses of the strings the accessors return by reference, so the long texts
    // are not copied.
    for (const std::string* text : {&builtInFunctionLibraryText(), &blendModesLibraryText(), &blendModesRegisteredLibraryText()}) {
        auto lib = Tansic::LibraryFrontEndCompiler(*text, Tansic::Definitions()).functionLibrary();
        EXPECT_TRUE(lib->errorsAndWarnings().empty()) << diagnostics(lib->errorsAndWarnings());
        // The three texts declare the same single library name, so a kernel can be compiled
        // against the full or the registered version without changing its text.
        EXPECT_EQ(lib->libraryNames(), (std::vector<std::string>{"KVBlendModes"}));
    }
    EXPECT_NO_THROW(compileBuiltInFunctionLibrary());
}

TEST(BuiltInTexts, EveryKernelOfTheTableCompilesWithoutDiagnostics) {
    // One compiled library serves the whole table, and each kernel is compiled against it whether
    // it uses it or not.
    const auto lib = compileBuiltInFunctionLibrary();
    for (const BuiltInKernel& k : builtInKernels()) {
        auto kernel = Tansic::KernelFrontEndCompiler(k.text, lib, Tansic::Definitions()).kernel();
        EXPECT_TRUE(kernel->isValid()) << k.name;
        // This asks for more than validity: a kernel that compiles with only a warning fails here
        // too.
        EXPECT_TRUE(kernel->errorsAndWarnings().empty()) << k.name << "\n"
                                                         << diagnostics(kernel->errorsAndWarnings());
        // The name in the table has to equal the name declared in the kernel text, which keeps the
        // two from drifting apart.
        EXPECT_EQ(kernel->name(), k.name);
    }
}

TEST(BuiltInTexts, BlendKernelsOfEveryModeCompile) {
    auto full = Tansic::LibraryFrontEndCompiler(blendModesLibraryText(), Tansic::Definitions()).functionLibrary();
    auto registered = compileBuiltInFunctionLibrary();
    // The casts rely on the modes being numbered without gaps from 0 to BLEND_MODE_COUNT - 1, with
    // blendModeNames in the same order.
    for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) {
        const std::string text = blendKernelText(BlendMode(mode));
        auto k = Tansic::KernelFrontEndCompiler(text, full, Tansic::Definitions()).kernel();
        EXPECT_TRUE(k->errorsAndWarnings().empty()) << blendModeNames()[std::size_t(mode)] << "\n"
                                                    << diagnostics(k->errorsAndWarnings());
        // the registered version lacks only tnDifference
        auto r = Tansic::KernelFrontEndCompiler(text, registered, Tansic::Definitions()).kernel();
        // Validity is checked in both directions: the other modes must compile with the registered
        // library, and tnDifference must fail with it.
        EXPECT_EQ(r->isValid(), mode != BLEND_TN_DIFFERENCE) << blendModeNames()[std::size_t(mode)];
    }
}

TEST(BuiltInTexts, RegisteredKernelsCarryTheirMetadata) {
    // The scope has to come before the registration, as its constructor empties the librarian that
    // the counts below depend on.
    RegistryScope scope;
    std::ostringstream log;
    EXPECT_EQ(registerBuiltInKernels(builtInKernels(), compileBuiltInFunctionLibrary(), log), int(builtInKernels().size()));
    EXPECT_EQ(log.str(), "");
    const std::vector<Dravel::NodeMetaData> registered = Dravel::NodeLibrarian::Instance().metaData();
    // This has to be an ASSERT, because the next loop uses the registered count to index the
    // built-in table.
    ASSERT_EQ(registered.size(), builtInKernels().size());
    // Comparing by position also fixes the order: metaData lists the kernels in the order of the
    // table.
    for (std::size_t i = 0; i < registered.size(); ++i) EXPECT_EQ(registered[i].name(), builtInKernels()[i].name);
    const std::vector<Dravel::NodeMetaData> expected = {
        {"Premultiply", "Ternio", "Morvane", 8, "Ternio Premultiply filter", "MRVN Premultiply"},
        {"Unpremultiply", "Ternio", "Morvane", 8, "Ternio Unpremultiply filter", "MRVN Unpremultiply"},
        {"SingleBlur", "QEL", "Morvane", 1, "QEL Single directional Gaussian based blur.", "MRVN QEL SingleBlur"},
        {"CompositeGlow2", "QEL", "Morvane", 1, "Ternio Composite Glow filter", "MRVN QEL CompositeGlow2"},
        {"huesatRepeatNode", "Ternio", "Morvane", 8, "Ternio Hue Saturation sub-filter", "MRVN HUE SAT REPEAT NODE"},
        {"Bilateral2D", "QEL", "Morvane", 1, "QEL brute force implementation of a bilateral filter.",
         "MRVN QEL Simple Bilateral"},
        {"LinearChannelSwizzle", "Ternio", "Morvane", 1, "", "MRVN LinearColorTransformTN"},
    };
    // Only a sample of kernels is listed, and each is searched for as a whole record, so its
    // position does not matter.
    for (const Dravel::NodeMetaData& e : expected)
        EXPECT_NE(std::find(registered.begin(), registered.end(), e), registered.end()) << e.name();
}

TEST(BuiltInTexts, AKernelThatFailsIsReportedWithItsDiagnostics) {
    RegistryScope scope;
    // The broken kernel sits between two good ones, so the test shows that registration carries on
    // after a failure. Its undefined name is on the fifth line of the text, the line the log has
    // to report.
    const std::vector<BuiltInKernel> table = {
        {"Premultiply", Embedded::Premultiply},
        {"Broken", "<languageVersion : 1.0;>\nkernel Broken\n{\n    output pixel4 dst;\n"
                   "    void evaluatePixel() { dst = undefinedThing; }\n}\n"},
        {"Unpremultiply", Embedded::Unpremultiply},
    };
    std::ostringstream log;
    // The return value counts the kernels that were registered, not the entries tried: 2 out of 3.
    EXPECT_EQ(registerBuiltInKernels(table, compileBuiltInFunctionLibrary(), log), 2);
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), 2u);
    const std::string text = log.str();
    EXPECT_NE(text.find("Broken"), std::string::npos) << text;
    EXPECT_NE(text.find("  line 5: error: "), std::string::npos) << text;
    EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
}

TEST(BuiltInTexts, PremultiplyAndUnpremultiply) {
    const auto lib = compileBuiltInFunctionLibrary();
    struct Case {
        const char* text;
        float in[4];
        float out[4];
    };
    // The inputs in the first two rows are sums of powers of two, so the products and quotients
    // are exact: 0.25 * 0.5 = 0.125. That is why the results can be compared for equality without
    // a tolerance.
    const Case cases[] = {
        {Embedded::Premultiply, {0.5f, 0.25f, 1.0f, 0.5f}, {0.25f, 0.125f, 0.5f, 0.5f}},
        {Embedded::Unpremultiply, {0.25f, 0.125f, 0.5f, 0.5f}, {0.5f, 0.25f, 1.0f, 0.5f}},
        {Embedded::Unpremultiply, {0.3f, 0.6f, 0.9f, 0.0f}, {0.3f, 0.6f, 0.9f, 0.0f}}, // alpha 0: unchanged
    };
    for (const Case& c : cases) {
        NimbraFilterCPU node(compileKernel(c.text, lib));
        CPUGraph<ControllerCPU> graph(node, IntegerRect(0, 0, 2, 2), ImageCPU::PIXEL_FORMAT_RGBA32F,
                                      {[&c](int, int, int ch) { return c.in[ch]; }});
        const RegionImage out = graph.run(BoundingRegion(0.0f, 0.0f, 2.0f, 2.0f));
        for (unsigned ch = 0; ch < 4; ++ch) EXPECT_EQ(out.at(1, 1, ch), c.out[ch]);
    }
}
