// Front-end behaviour beyond single texts: definitions, line counting,
// libraries and imports, constant folding, the typed tree and the analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "TestUtil.h"
#include "tansic/Analyzers.h"
#include "tansic/Library.h"

using namespace QEL::Tansic;
using TansicTest::compile;
using TansicTest::describe;
using TansicTest::diagnostics;

namespace {

const char* kZephraSwitch = R"(<languageVersion : 1.0;>
kernel Z { input image4 src; output pixel4 dst;
#if QEL_ZEPHRA_TARGET
  void evaluatePixel() { dst = sampleNearest(src, outCoord()); }
#else
  void evaluatePixel() { float4 a = float4(0.0); for (int i = 0; i < 3; ++i) a += sampleNearest(src, outCoord()); dst = a; }
#endif
#if QEL_PPC || QEL_NVIDIA || QEL_ATI || QEL_MAC_OS_VERSION
  syntax error here
#endif
})";

// Shows the definitions from both ends: what a text sees when none are passed, and how passed ones
// behave in conditions and in code.
TEST(FrontEnd, DefinitionsActAsDefinesAndNothingIsPredefined) {
    boost::shared_ptr<Kernel> plain = compile(kZephraSwitch);
    // The loop is legal in the language, so the front end has nothing to say. The objection comes
    // from the analyser in the next step.
    EXPECT_EQ("", diagnostics(plain->errorsAndWarnings()));
    // The analyser adds its findings to the kernel's own list. That is why the same call that
    // returned an empty string a moment ago now returns an error, and why the check above has to
    // come first.
    QBCKernelAnalyzer().analyze(plain);
    EXPECT_EQ("line 6: error: loops are not supported by the Zephra player\n", diagnostics(plain->errorsAndWarnings()));

    Definitions zephra{{"QEL_ZEPHRA_TARGET", "1"}};
    boost::shared_ptr<Kernel> player = compile(kZephraSwitch, zephra);
    QBCKernelAnalyzer().analyze(player);
    EXPECT_EQ("", diagnostics(player->errorsAndWarnings()));

    // a definition's value is expanded like a macro body, and lines do not shift
    Definitions defs{{"GAIN", "2.0 * SCALE"}, {"SCALE", "0.5"}, {"QEL_PPC", "1"}};
    boost::shared_ptr<Kernel> k = compile("<languageVersion : 1.0;>\nkernel K { output pixel1 dst;\n"
                                          "#if QEL_PPC\n void evaluatePixel() { dst = GAIN + 1; }\n#endif\n}",
                                          defs);
    // Ends the test if the count is wrong, because the next line reads entry 0.
    ASSERT_EQ(1u, k->errorsAndWarnings().size());
    EXPECT_EQ(4, k->errorsAndWarnings()[0].line());
}

// Uses an error with a known place as a probe: if the line ends are counted properly, the same
// mistake is reported on the same line for the three conventions.
TEST(FrontEnd, LinesCountLfCrLfAndCrAlike) {
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        std::string text = std::string("<languageVersion : 1.0;>") + eol + "kernel K {" + eol + "/* a" + eol + "b */" + eol +
                           "output pixel1 dst;" + eol + "// c" + eol + "void evaluatePixel() { dst = 1; }" + eol + "}";
        boost::shared_ptr<Kernel> k = compile(text);
        ASSERT_EQ(1u, k->errorsAndWarnings().size()) << eol[0];
        EXPECT_EQ(7, k->errorsAndWarnings()[0].line());
    }
}

TEST(FrontEnd, LeadingByteOrderMarkIsSkipped) {
    // The three bytes are the UTF-8 form of the mark. A hex escape in C++ takes in as many hex
    // digits as follow it, so the character after \xBF matters: '<' here and 'k' below end the
    // escape, while a digit or a letter from a to f would become part of it.
    boost::shared_ptr<Kernel> k = compile("\xEF\xBB\xBF<languageVersion : 1.0;>\nkernel K { output pixel1 dst;\n"
                                          "void evaluatePixel() { dst = 1.0; } }");
    EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
    // elsewhere it is a stray byte
    k = compile("<languageVersion : 1.0;>\n\xEF\xBB\xBFkernel K { output pixel1 dst; void evaluatePixel() { dst = 1.0; } }");
    // Entry 0 is read next, so the list must not be empty.
    ASSERT_FALSE(k->errorsAndWarnings().empty());
    // Only the first diagnostic is compared. The mark is still two bytes long after 0xEF, and what
    // is reported for those is left open.
    EXPECT_EQ("unexpected character (byte 0xEF)", k->errorsAndWarnings()[0].text());
}

// Three rules in one text: a body is expanded again, a macro is not expanded inside its own
// expansion, and #undef of an unknown name is no error.
TEST(FrontEnd, MacrosExpandToOtherMacrosAndStopAtThemselves) {
    // A becomes B and then 2.0. SELF is replaced by SELF once and then left alone, so it reaches
    // the parser as an ordinary name and can be declared as a variable. Without that stop the
    // expansion would not end.
    boost::shared_ptr<Kernel> k = compile("#define A B\n#define B 2.0\n#define SELF SELF\n#undef NOTHING\n"
                                          "<languageVersion : 1.0;>\nkernel K { output pixel1 dst;\n"
                                          "void evaluatePixel() { float SELF = A; dst = SELF; } }");
    EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
}

// Depends on the other library for powv, which it calls by its qualified name, and has a function
// called same that the other library has too. Tests below use both facts: the dependency for the
// order of texts, and the shared name for ambiguity.
const char* kLibColours = R"(<languageVersion : 1.0;>
library Colours < description : "colour helpers"; >
{
    import Maths;
    const float GAMMA = 2.2;
    float3 toLinear(float3 c) { return Maths::powv(c, GAMMA); }
    float3 same(float3 c) { return c; }
})";
// Imports nothing, so it can be compiled first. fetch samples an image, which limits where a
// kernel may call it, while powv and same are plain arithmetic.
const char* kLibMaths = R"(<languageVersion : 1.0;>
library Maths
{
    float3 powv(float3 c, float g) { return float3(pow(c.r, g), pow(c.g, g), pow(c.b, g)); }
    float3 same(float3 c) { return c; }
    float4 fetch(image4 img, float2 p) { return sampleNearest(img, p); }
})";

// Compiles the two libraries in both orders and runs the same four kernels against the result, so
// that nothing about name lookup can depend on which text came first.
TEST(FrontEnd, LibrariesResolveImportsInAnyOrder) {
    for (bool reversed : {false, true}) {
        // Filled anew in each round, because the swap below changes it.
        std::vector<std::string> texts{kLibColours, kLibMaths};
        if (reversed)
            std::swap(texts[0], texts[1]);
        // With Colours first, its import names a library whose text comes later. The front end
        // therefore has to look at the set of texts as a whole before it can call an import
        // unknown.
        boost::shared_ptr<FunctionLibrary> lib = LibraryFrontEndCompiler(texts, Definitions()).functionLibrary();
        EXPECT_EQ("", diagnostics(lib->errorsAndWarnings()));
        EXPECT_TRUE(lib->isValid());
        ASSERT_TRUE(lib->library("Colours"));
        ASSERT_TRUE(lib->library("Maths"));
        // Index 0 is the first text handed in, not the library that has to be compiled first.
        // Otherwise it would be Maths in both rounds.
        EXPECT_EQ(reversed ? "Maths" : "Colours", lib->libraryName(0));

        // Shows the two ways to name a library function. toLinear exists in one imported library,
        // so the bare name is enough; same exists in both and is written with its library.
        boost::shared_ptr<Kernel> k = compile(R"(<languageVersion : 1.0;>
kernel UseLib { import Colours; import Maths; input image4 src; output pixel3 dst;
  void evaluatePixel() { dst = toLinear(Maths::fetch(src, outCoord()).rgb) + Colours::same(float3(0.0)); } })",
                                              Definitions(), lib);
        EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
        // Imports close the summary in the order the kernel lists them, although they stand before
        // the images in the text.
        EXPECT_EQ("in src:4; out dst:3; import Colours; import Maths", describe(k->kernelInterface()));
        // The one entry is evaluatePixel. Functions that come in from libraries are not entry
        // points and must not be listed as such.
        EXPECT_EQ(1u, k->kernelInterface().entryPointMap().size());

        // 'same' exists in both libraries: unqualified it is ambiguous
        k = compile("<languageVersion : 1.0;>\nkernel K { import Colours; import Maths; output pixel3 dst;\n"
                    "void evaluatePixel() { dst = same(float3(1.0)); } }",
                    Definitions(), lib);
        ASSERT_FALSE(k->errorsAndWarnings().empty());
        // The candidates are named in the same order in both rounds, so the message does not
        // follow the order of the library texts.
        EXPECT_EQ("call to 'same' is ambiguous between 'Colours::same', 'Maths::same'; qualify it with the library name",
                  k->errorsAndWarnings()[0].text());

        // imports are not transitive, and a library function that samples is no region helper
        k = compile("<languageVersion : 1.0;>\nkernel K { import Colours; input image4 src; output pixel3 dst;\n"
                    "void evaluatePixel() { dst = Maths::powv(float3(1.0), 2.0); }\n"
                    "}",
                    Definitions(), lib);
        // Maths is known and has been compiled, and Colours imports it, but the kernel itself
        // names only Colours. The full comparison shows that the refused call leads to no further
        // error.
        EXPECT_EQ("line 3: error: library 'Maths' is not imported\n", diagnostics(k->errorsAndWarnings()));
        k = compile("<languageVersion : 1.0;>\nkernel K { import Maths; input image4 src; output pixel4 dst;\n"
                    "void evaluatePixel() { dst = fetch(src, outCoord()); }\n"
                    "region needed(region r, imageRef i) { float4 x = fetch(src, float2(0.0)); return r; } }",
                    Definitions(), lib);
        EXPECT_EQ("line 4: error: 'Maths::fetch' samples images and cannot be called in 'needed'\n",
                  diagnostics(k->errorsAndWarnings()));
    }
}

// What a library function reaches through a long chain of its own helpers
// decides where a kernel may call it, whichever order the helpers are
// defined in (callers first took one round of the old fixed-point per link).
TEST(FrontEnd, LibraryFunctionsCarryWhatTheirWholeChainReaches) {
    // Each row puts one restricted built-in at the far end of a chain and calls the near end from
    // an entry point where that built-in is not allowed.
    struct Row {
        // Becomes the body of the last helper, so it may use that helper's parameters s and x and
        // has to return a float.
        const char* deepest; // the last helper's body
        const char* entry; // where the kernel calls the chain's head
        // Names g0, the function the kernel calls, and not the helper that holds the built-in: the
        // kernel's author sees the former.
        const char* refusal;
    };
    const Row rows[] = {
        {"return bounds(outset(everywhere(), float2(x, x))).x;", "void evaluatePixel() { dst = float4(g0(0.5)); }",
         "'L::g0' uses region functions and cannot be called in 'evaluatePixel'"},
        {"return bounds(dod(s)).x + x;", "void evaluatePixel() { dst = float4(g0(0.5)); }",
         "'L::g0' uses region functions and cannot be called in 'evaluatePixel'"},
        {"return sampleNearest(s, float2(x, x)).r;",
         "void evaluatePixel() { dst = float4(0.0); }\n"
         "region needed(region r, imageRef i) { float y = g0(0.5); return r; }",
         "'L::g0' samples images and cannot be called in 'needed'"},
    };
    // The helpers are g0 to g99, so what g99 uses has to travel up through 99 calls. That is long
    // enough to expose a method that follows calls over a fixed number of steps.
    const int kLength = 100;
    for (const Row& row : rows) {
        // With callers first, g0 is read before anything it leads to is known; with callees first,
        // the facts are there in time. The result has to be the same.
        for (bool callersFirst : {false, true}) {
            SCOPED_TRACE(std::string(row.deepest) + (callersFirst ? ", callers first" : ", callees first"));
            std::vector<std::string> helpers;
            for (int i = 0; i < kLength; ++i) {
                const std::string name = "float g" + std::to_string(i) + "(image4 s, float x) { ";
                // At i = 99, i + 1 equals the length and the helper gets the restricted body;
                // before that, helper i returns g(i + 1) plus 1.0. The first branch is wrapped in
                // std::string so that both sides of the conditional have the same type.
                helpers.push_back(name +
                                  (i + 1 == kLength ? std::string(row.deepest)
                                                    : "return g" + std::to_string(i + 1) + "(s, x) + 1.0;") +
                                  " }\n");
            }
            if (!callersFirst)
                std::reverse(helpers.begin(), helpers.end());
            std::string text = "<languageVersion : 1.0;>\nlibrary L {\n";
            for (const std::string& h : helpers)
                text += h;
            text += "}\n";
            boost::shared_ptr<FunctionLibrary> lib =
                LibraryFrontEndCompiler({text}, Definitions()).functionLibrary();
            // The library alone must be in order. Its functions may use sampling or region
            // functions freely, and a conflict arises only when a kernel calls them from the wrong
            // place. If this failed, the refusal checked below would have another cause.
            ASSERT_EQ("", diagnostics(lib->errorsAndWarnings()));
            std::string kernel = "<languageVersion : 1.0;>\nkernel K { import L; input image4 src; output pixel4 dst;\n";
            kernel += row.entry;
            kernel += "\n}";
            // the head takes the kernel's image
            for (std::size_t at = kernel.find("g0(0.5)"); at != std::string::npos; at = kernel.find("g0(0.5)"))
                kernel.replace(at, 7, "g0(src, 0.5)");
            boost::shared_ptr<Kernel> k = compile(kernel, Definitions(), lib);
            // Searches for the message inside the list, so neither its line number nor other
            // diagnostics matter here; the rows differ in the line on which the call stands.
            EXPECT_NE(std::string::npos, diagnostics(k->errorsAndWarnings()).find(row.refusal))
                << diagnostics(k->errorsAndWarnings());
            EXPECT_FALSE(k->isValid());
        }
    }
}

// Found by fuzzing: tokens that came from a definition outlived the text that
// held the definition while a later library body was parsed.
TEST(FrontEnd, DefinitionsReachLibraryBodies) {
    // Both definitions are needed in B: one opens the #if group, the other is the value returned
    // inside it. If the first did not reach the library, b would have an empty body and no return.
    Definitions defs{{"GAIN", "2.5"}, {"QEL_ZEPHRA_TARGET", "1"}};
    // A comes first but imports B, so this is again an import of a later text, now with a defined
    // name used in both bodies.
    std::vector<std::string> texts{
        "<languageVersion : 1.0;>\nlibrary A { import B; float a() { return b() * GAIN; } }",
        "<languageVersion : 1.0;>\nlibrary B { float b() {\n#if QEL_ZEPHRA_TARGET\n return GAIN;\n#endif\n } }",
    };
    boost::shared_ptr<FunctionLibrary> lib = LibraryFrontEndCompiler(texts, defs).functionLibrary();
    EXPECT_EQ("", diagnostics(lib->errorsAndWarnings()));
    // B defines a single function, so index 0 is b. The pointer is a plain one into data the
    // library holds, and lib has to stay alive while it is used.
    const FunctionDecl* b = lib->library("B")->functions.at(0);
    // The preprocessor lines leave no statement behind, so the return is statement 0 of the body.
    // The cast gives null if the node is of another kind, which the next check catches.
    auto ret = boost::dynamic_pointer_cast<TIntermBranch>(b->definition->body()->statements().at(0));
    ASSERT_TRUE(ret);
    // Makes the static_cast below legitimate: an expression with the constant qualifier has been
    // folded to a constant node. The check is an ASSERT so that the cast is not reached otherwise.
    ASSERT_EQ(EvqConst, ret->expression()->getQualifier());
    // 2.5 can be represented exactly in a float, so comparing for equality is sound.
    EXPECT_EQ(2.5f, static_cast<const TIntermConstantUnion*>(ret->expression().get())->value(0).getFConst());
}

// The position of a text in the list is its source id, and this is how a caller given several
// texts learns which one an error belongs to.
TEST(FrontEnd, LibraryErrorsCarryTheirTextIndexAndCyclesAreErrors) {
    // A is text 0, B is 1 and C is 2. A and B import each other, B also has a type error of its
    // own, and C has no part in either.
    std::vector<std::string> texts{
        "<languageVersion : 1.0;>\nlibrary A { import B; float a() { return 1.0; } }",
        "<languageVersion : 1.0;>\nlibrary B {\n import A;\n float b() { return 1; } }",
        "<languageVersion : 1.0;>\nlibrary C { float c() { return 1.0; } }",
    };
    boost::shared_ptr<FunctionLibrary> lib = LibraryFrontEndCompiler(texts, Definitions()).functionLibrary();
    EXPECT_FALSE(lib->isValid());
    // The circle is reported once, at the import that closes it. That is in B, so text 0 has no
    // diagnostic although it belongs to the circle.
    EXPECT_EQ(std::set<int>({1}), inputStringIds(lib->errorsAndWarnings()));
    EXPECT_EQ("line 3: error: import cycle: library 'B' imports 'A', which imports 'B' again\n"
              "line 4: error: function 'b' returns float; cannot convert int to float; write 1.0\n",
              diagnostics(lib->errorsAndWarnings()));
    // the sound library stays usable; the broken ones are not offered
    EXPECT_TRUE(lib->library("C"));
    // A has no error of its own in the list, but it imports B, which failed, and so it is withheld
    // as well. A missing library is therefore not proof of an error in its own text.
    EXPECT_FALSE(lib->library("A"));
    EXPECT_FALSE(lib->library("B"));

    // The same text twice: the first copy defines the library and the second one is the duplicate.
    boost::shared_ptr<FunctionLibrary> dup =
        LibraryFrontEndCompiler(std::vector<std::string>{texts[2], texts[2]}, Definitions()).functionLibrary();
    EXPECT_EQ("line 2: error: library 'C' is already defined by text 0\n", diagnostics(dup->errorsAndWarnings()));
    // The error carries id 1, the second copy, while its message points back to text 0. The two
    // numbers together lead to both places.
    EXPECT_EQ(1, dup->errorsAndWarnings()[0].sourceId());
}

// A kernel that imports a failed library should be told about the cause and not about its
// consequences, however far down the imports the cause lies.
TEST(FrontEnd, KernelsAreToldWhichImportedLibraryFailed) {
    // Bad holds the one real mistake, an int returned as a float. Mid imports it and Top imports
    // Mid, which puts the mistake one and two steps away. Edge is separate and correct, and shows
    // that its neighbours' failure does not affect it.
    std::vector<std::string> texts{
        "<languageVersion : 1.0;>\nlibrary Bad { float b() { return 1; } }",
        "<languageVersion : 1.0;>\nlibrary Mid { import Bad; float m() { return Bad::b(); } }",
        "<languageVersion : 1.0;>\nlibrary Top { import Mid; float t() { return Mid::m(); } }",
        "<languageVersion : 1.0;>\nlibrary Edge { float right(image4 i) { return bounds(dod(i)).z; } }",
    };
    boost::shared_ptr<FunctionLibrary> lib = LibraryFrontEndCompiler(texts, Definitions()).functionLibrary();
    ASSERT_TRUE(lib->library("Edge"));
    struct Case {
        const char* import;
        const char* body;
        // Not used when message is empty, which is why the valid row has 0.
        int line;
        const char* message; // empty: the kernel is valid
    } cases[] = {
        {"Bad", "", 3, "library 'Bad' has errors and cannot be imported"},
        {"Mid", "", 3, "library 'Mid' cannot be imported: library 'Bad' has errors"},
        {"Top", "", 3, "library 'Top' cannot be imported: library 'Bad' has errors"},
        {"Nope", "", 3, "unknown library 'Nope'"},
        {"Edge", "void evaluateDependents() { d = Edge::right(src); }", 6,
         "'Edge::right' uses 'dod' and cannot be called in 'evaluateDependents': it runs once per frame, without the "
         "inputs' domains"},
        {"Edge", "region needed(region r, imageRef i) { return outset(r, float2(right(src))); }", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.import) + " " + c.body);
        const std::string text = "<languageVersion : 1.0;>\nkernel K {\n import " + std::string(c.import) +
                                 ";\n input image4 src; output pixel4 dst; dependent float d;\n"
                                 " void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }\n " +
                                 c.body + "\n}\n";
        boost::shared_ptr<Kernel> k = compile(text, Definitions(), lib);
        // An empty message means that the first character is the terminating zero. Such a row
        // expects silence and skips the comparison below. It calls Edge::right from needed, where
        // dod is allowed, while the row before it is refused for the same function in
        // evaluateDependents.
        if (!*c.message) {
            EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
            continue;
        }
        // The full list is compared, so a failed import gives exactly one error. For Top the
        // message names Bad and not Mid, the library in between.
        EXPECT_EQ("line " + std::to_string(c.line) + ": error: " + c.message + "\n", diagnostics(k->errorsAndWarnings()));
    }
}

// Finds the first constant initializer of a local declaration in evaluatePixel.
const TIntermConstantUnion* firstConstantInit(const Kernel& k) {
    // The result is used without a check, so the kernel passed in must have an evaluatePixel.
    const FunctionDecl* f = k.program().findEntry(EntryPoint::EvaluatePixel);
    // Looks at the outermost statements of the body and does not go into nested blocks. A
    // declaration whose initializer was not folded is passed over.
    for (const TIntermNodePtr& s : f->definition->body()->statements())
        if (auto d = boost::dynamic_pointer_cast<TIntermDeclaration>(s))
            if (d->initializer() && d->initializer()->getQualifier() == EvqConst)
                return static_cast<const TIntermConstantUnion*>(d->initializer().get());
    // Null means that no initializer was folded, and callers have to test for it. Otherwise the
    // pointer belongs to the kernel's tree and is valid as long as the kernel is.
    return nullptr;
}

// Folding has to give what the language defines. The rows with a matrix fix its layout:
// float2x2(1, 2, 3, 4) has the columns (1, 2) and (3, 4), so [1] is (3, 4). Times the vector (1,
// 1) it gives (1 + 3, 2 + 4) = (4, 6); with the vector on the left the result is (1 + 2, 3 + 4) =
// (3, 7). mod(-1.0, 3.0) is 2 because the quotient is rounded down and not toward zero, unlike int
// division.
TEST(FrontEnd, ConstantFoldingFollowsTheLanguageRules) {
    struct Case {
        const char* type;
        const char* expr;
        // One entry per component, with bools as 0 or 1. A double holds the int and float values
        // used here, including -2147483648, without loss that would matter.
        std::vector<double> values;
    } cases[] = {
        {"int", "2 + 3 * 4", {14}},
        {"int", "7 / 0", {0}}, // division by zero gives 0
        {"int", "2147483647 + 1", {-2147483648.0}}, // overflow wraps
        {"int", "-7 / 2", {-3}},
        {"int", "int(-2.7)", {-2}}, // truncates toward zero
        {"float", "mod(-1.0, 3.0)", {2}},
        {"float", "smoothStep(0.0, 2.0, 1.0)", {0.5}},
        {"float", "step(0.5, 0.5)", {1}},
        {"float2", "float4(1.0, 2.0, 3.0, 4.0).wy", {4, 2}},
        {"float2", "float2x2(1.0, 2.0, 3.0, 4.0)[1]", {3, 4}},
        {"float2", "float2x2(1.0, 2.0, 3.0, 4.0) * float2(1.0, 1.0)", {4, 6}},
        {"float2", "float2(1.0, 1.0) * float2x2(1.0, 2.0, 3.0, 4.0)", {3, 7}},
        {"float3", "clamp(float3(-1.0, 0.5, 2.0), 0.0, 1.0)", {0, 0.5, 1}},
        {"float3", "cross(float3(1.0, 0.0, 0.0), float3(0.0, 1.0, 0.0))", {0, 0, 1}},
        {"bool", "float2(1.0, 2.0) == float2(1.0, 2.0) && !(1 > 2)", {1}},
        {"float", "true ? 1.5 : 2.5", {1.5}},
        {"float", "float(C) + dot(float2(1.0, 2.0), float2(3.0, 4.0))", {14}},
        {"int", "N * 2", {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // C is 3, and N is built from C and gives 6, so constants that depend on constants are
        // folded too. Both stand at kernel level, where firstConstantInit does not look; the first
        // constant it meets is v.
        std::string text = std::string("<languageVersion : 1.0;>\nkernel K { output pixel1 dst; const int C = 3; const int N = C + 3;\n"
                                       "void evaluatePixel() { ") +
                           c.type + " v = " + c.expr + "; dst = 0.0; } }";
        boost::shared_ptr<Kernel> k = compile(text);
        ASSERT_EQ("", diagnostics(k->errorsAndWarnings()));
        const TIntermConstantUnion* v = firstConstantInit(*k);
        ASSERT_TRUE(v) << "not folded";
        // The number of scalar components, for example 2 for a float2. Checking it first keeps the
        // loop below within the value.
        ASSERT_EQ(static_cast<int>(c.values.size()), v->type().getObjectSize());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            const constUnion& u = v->value(static_cast<int>(i));
            // The stored type decides which member may be read, since the constant holds one kind
            // of value at a time.
            double got = u.getType() == EbtFloat ? u.getFConst() : u.getType() == EbtInt ? u.getIConst()
                                                                                         : u.getBConst();
            // Compares as floats and allows a few units in the last place, so a folded result need
            // not match the decimal in the table bit for bit.
            EXPECT_FLOAT_EQ(c.values[i], got) << "component " << i;
        }
    }
}

// A float literal is the float nearest its decimal value; only one that
// rounds to infinity (the largest float plus half a unit in its last place,
// 2^128 - 2^103, and beyond: the halfway point goes to the even neighbour)
// is out of range.
TEST(FrontEnd, FloatLiteralsRoundOnceToFloat) {
    // The last finite value before the limit. Several literals below differ from it in their
    // decimals and still have to round to it.
    const float largest = std::numeric_limits<float>::max();
    struct Case {
        const char* literal;
        // Compared for exact equality, because an error of one unit is what the test looks for.
        // 1e-45 is nearer to the smallest denormal, about 1.4e-45, than to zero, while 1e-50 is
        // far below half of it and becomes zero without an error.
        float value; // unused when refused
        bool refused;
    } cases[] = {
        {"3.40282347e38", largest, false}, // 9 digits
        {"3.4028235e38", largest, false}, // 8 digits
        {"3.4028234663852886e38", largest, false}, // the largest float itself
        // under the halfway point by 1.6e21, yet as a double it is the halfway point
        {"3.4028235677973366e38", largest, false},
        {"340282356779733661637539395458142568447.9", largest, false},
        {"340282356779733661637539395458142568448.", 0.0f, true}, // the halfway point
        {"3.4028235677973367e38", 0.0f, true},
        {"3.4028236e38", 0.0f, true},
        {"1e39", 0.0f, true},
        {"1.17549435e-38", std::numeric_limits<float>::min(), false},
        {"1e-45", std::numeric_limits<float>::denorm_min(), false},
        {"1e-50", 0.0f, false}, // an underflow is zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        const std::string text = std::string("<languageVersion : 1.0;>\nkernel K { output pixel1 dst;\n"
                                             "void evaluatePixel() { float v = ") +
                                 c.literal + "; dst = v; } }";
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, {}, Definitions()).kernel();
        // The message repeats the literal character for character, including a trailing point. A
        // refused row has no value to read, so the loop moves on.
        if (c.refused) {
            EXPECT_EQ("line 3: error: floating-point literal '" + std::string(c.literal) + "' is out of range for float\n",
                      diagnostics(k->errorsAndWarnings()));
            continue;
        }
        EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
        // Takes the value only from a valid kernel. If there is none, or the initializer was not
        // folded, the row is marked as failed and the loop continues.
        if (const TIntermConstantUnion* v = k->isValid() ? firstConstantInit(*k) : nullptr)
            EXPECT_EQ(v->value(0).getFConst(), c.value);
        else
            ADD_FAILURE() << "no value";
    }
}

// Counts node kinds reached by the walk.
struct Counter : TIntermWalker {
    // The counts add up over successive walks. One Counter is therefore used for the functions of
    // a kernel together, and a new one is needed to count again.
    int swizzles = 0, loops = 0, calls = 0, symbols = 0;
    // The nested c.yx.yx is two swizzle nodes, one below the other, so the expected total depends
    // on the walk going on beneath a swizzle.
    bool visitSwizzle(TIntermSwizzle*) override {
        ++swizzles;
        return true;
    }
    bool visitLoop(TIntermLoop*) override {
        ++loops;
        return true;
    }
    // Adds 1 when the comparison holds and 0 otherwise. Calls to built-ins do not have this
    // operator: the test kernel also calls sampleNearest and outCoord, and the expected count is
    // still 1, for id(c).
    bool visitAggregate(TIntermAggregate* a) override {
        calls += a->getOp() == EOpFunctionCall;
        return true;
    }
    bool visitSymbol(TIntermSymbol*) override {
        ++symbols;
        return true;
    }
};

TEST(FrontEnd, TypedTreeIsWalkedAndSwizzlesSimplify) {
    boost::shared_ptr<Kernel> k = compile(R"(<languageVersion : 1.0;>
kernel T { input image4 src; output pixel4 dst;
  float4 id(float4 v) { return v.xyzw; }
  void evaluatePixel() {
    float4 c = sampleNearest(src, outCoord());
    for (int i = 0; i < 2; ++i) c.xy = c.yx.yx;
    dst = id(c).rgba;
  } })");
    ASSERT_EQ("", diagnostics(k->errorsAndWarnings()));
    // Has to be filled before the simplifier runs, because that changes the tree in place.
    Counter before;
    for (FunctionDecl* f : k->program().functions)
        f->definition->traverse(&before);
    // v.xyzw in id, then the target c.xy, the two nodes of c.yx.yx and the final .rgba.
    EXPECT_EQ(5, before.swizzles);
    EXPECT_EQ(1, before.loops);
    EXPECT_EQ(1, before.calls);
    EXPECT_GT(before.maxDepth_, 3);
    // Back at zero after the walks, which shows that each step down was matched by a step up. The
    // deepest level is kept separately in maxDepth_.
    EXPECT_EQ(0, before.depth_);

    SwizzleSimplifier simplifier;
    simplifier.analyze(k);
    EXPECT_TRUE(k->isValid());
    // A fresh counter over the same functions, so the difference from before is the simplifier's
    // work alone.
    Counter after;
    for (FunctionDecl* f : k->program().functions)
        f->definition->traverse(&after);
    // v.xyzw and .rgba vanish; c.yx.yx becomes c.xy; the target c.xy stays
    EXPECT_EQ(2, after.swizzles);
    // The three are the two swizzles that change nothing and the merged pair. In the pair, the
    // second yx swaps what the first one swapped, which gives xy. That cannot vanish like the
    // others, since it picks two of the four components of c.
    EXPECT_EQ(3, simplifier.nRewritten());
    EXPECT_NE(std::string::npos, k->dump().find("swizzle .xy"));
}

// The player runs a smaller language than the front end accepts. One kernel breaks its limits in
// several ways at once, and a second one keeps within them.
TEST(FrontEnd, PlayerAnalyzerReportsWhatByteCodeCannotExpress) {
    boost::shared_ptr<Kernel> k = compile(R"(<languageVersion : 1.0;>
kernel Q { input image1 a; input image1 b; input image1 c; input image1 d; input image1 e;
  output pixel1 dst;
  parameter int2 size; parameter float4 tint; parameter int n; parameter bool on; parameter float w[3];
  dependent float k;
  void evaluateDependents() { k = 1.0; }
  void evaluatePixel() { float z[2]; z[0] = k; dst = z[0] * sampleNearest(e, outCoord()); }
  region generated() { return nowhere(); }
})");
    // The kernel has to be valid before the analysis; otherwise the check that it is invalid
    // afterwards would prove nothing.
    ASSERT_TRUE(k->isValid()) << diagnostics(k->errorsAndWarnings());
    QBCKernelAnalyzer().analyze(k);
    EXPECT_FALSE(k->isValid());
    // The order is that of the analyser's steps, not of the lines: inputs, dependents, parameters,
    // evaluateDependents, region functions and then the function bodies. tint, n and on have
    // supported types and are not mentioned. The region function is a warning because the player
    // can run the kernel without it, whereas the rest are errors.
    EXPECT_EQ("line 2: error: the Zephra player supports at most 4 inputs; this kernel has 5\n"
              "line 5: error: dependents are not supported by the Zephra player ('k')\n"
              "line 4: error: parameter 'size' of type int2 is not supported by the Zephra player; use float, floatN, int or bool\n"
              "line 4: error: arrays are not supported by the Zephra player (parameter 'w')\n"
              "line 6: error: evaluateDependents is not supported by the Zephra player\n"
              "line 8: warning: region functions are ignored by the Zephra player\n"
              "line 7: error: arrays are not supported by the Zephra player (variable 'z')\n",
              diagnostics(k->errorsAndWarnings()));

    // a kernel the player can run stays valid, with no diagnostics
    k = compile("<languageVersion : 1.0;>\nkernel K { input image4 src; output pixel4 dst; parameter float g;\n"
                "void evaluatePixel() { dst = sampleLinear(src, outCoord()) * g; } }");
    QBCKernelAnalyzer().analyze(k);
    EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
}

// The interface notes how each input is sampled, gathered over the whole kernel and not just from
// the first call.
TEST(FrontEnd, InputSamplingIsRecorded) {
    boost::shared_ptr<Kernel> k = compile(R"(<languageVersion : 1.0;>
kernel S { input image4 a; input image4 b; input image4 c; output pixel4 dst;
  void evaluatePixel() { dst = sampleNearest(a, outCoord()) + sampleLinear(b, outCoord()) + sample(b, outCoord()) + sampleNearest(b, outCoord()); } })");
    // A reference into the kernel, so k must outlive it.
    const KernelInterface& i = k->kernelInterface();
    EXPECT_EQ(SAMPLE_NEAREST, i.inputMap().at("a").sampleType());
    // b is read by sampleLinear, sample and sampleNearest, so the record has to combine the calls;
    // keeping the last one would give nearest.
    EXPECT_EQ(SAMPLE_BOTH, i.inputMap().at("b").sampleType());
    // An input that is declared but not sampled still has its entry, with a value of its own.
    EXPECT_EQ(SAMPLE_NONE, i.inputMap().at("c").sampleType());
}

// The object starts the library and stops it again at the end of its scope, unless release() hands
// that duty over.
TEST(FrontEnd, AutoInitializerStopsUnlessReleased) {
    // Other code in the same process may have started the library already, so the test compares
    // with the state it found and does not assume that it was down.
    const bool wasUp = Library::isInitialized();
    {
        AutoInitializer a;
        EXPECT_TRUE(Library::isInitialized());
    }
    // The inner scope exists to make the destructor run before this check.
    EXPECT_EQ(wasUp, Library::isInitialized());
    {
        AutoInitializer a;
        // From here on the destructor leaves the library running, and somebody else has to call
        // terminate().
        a.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    // Makes up for the start that was kept by release(). Without it the library would stay up for
    // the tests that follow.
    Library::terminate();
    // If the library was up before the test, it must still be up now, so one terminate() may undo
    // one start and no more.
    EXPECT_EQ(wasUp, Library::isInitialized());
}

} // namespace
