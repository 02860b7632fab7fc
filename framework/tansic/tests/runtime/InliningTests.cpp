// Helper calls, which every back end inlines: a chain of helpers deeper than
// a recursive lowering's stack, and helpers that double the program at every
// level, are refused with their message before the work (never a crash, never
// minutes and gigabytes) by the byte-code, CPU, GLSL and general-purpose back
// ends; what stays inside the bounds compiles and runs.
#include <functional>

#include "RuntimeTestSupport.h"
#include "qel_core/Exceptions.h"
#include "tansic/Inlining.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "tansic/backends/QBCBackEnd.h"
#include "tansic/backends/VMCompiler.h"
#include "tansic/bytecode/VnjFormat.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"

using namespace RuntimeTest;

namespace {

const std::string kHeader =
    "<languageVersion : 1.0;>\nkernel Inlined < namespace : \"Test\"; vendor : \"Morvane\"; version : 1; >\n";

// f0 ... fn: each helper calls the one before, once or (`twice`) twice, each
// call under `terms` additions that nest it that much deeper.
std::string helpers(int n, bool twice, int terms = 0) {
    std::string s = "float f0(float x) { return x * 1.5 + 0.25; }\n";
    std::string more;
    for (int t = 0; t < terms; ++t)
        more += " + 1.0";
    for (int i = 1; i <= n; ++i) {
        const std::string j = std::to_string(i - 1);
        s += "float f" + std::to_string(i) + "(float x) { return f" + j + "(x)" + more +
             (twice ? " + f" + j + "(x * 0.5)" : std::string(" + 1.0")) + "; }\n";
    }
    return s;
}

std::string pixelKernel(const std::string& functions, int n) {
    return kHeader + "{\ninput image4 src;\noutput pixel4 dst;\n" + functions +
           "void evaluatePixel() { float4 s = sampleNearest(src, outCoord()); dst = float4(f" + std::to_string(n) +
           "(s.r)); }\n}\n";
}

std::string frameKernel(const std::string& functions, int n) {
    return kHeader + "{\ninput image4 src;\noutput pixel4 dst;\ndependent float d;\n" + functions +
           "void evaluateDependents() { d = f" + std::to_string(n) +
           "(1.0); }\nvoid evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }\n}\n";
}

typedef std::vector<ParameterNameType> NameTypes;
const NameTypes kGraphInputs = {ParameterNameType("amount", Type(Type::FLOAT))};
const NameTypes kGraphOutputs = {ParameterNameType("n::out", Type(Type::FLOAT))};

std::string graphFunction(const std::string& functions, int n) {
    return functions + "void evaluateParameters() { n::out = f" + std::to_string(n) + "(amount); }\n";
}

// Every back end that inlines, from the kernel's (or a graph node's) text;
// throws what the back end throws.
struct BackEnd {
    const char* name;
    std::function<void(const std::string& functions, int n)> compile;
};

const BackEnd kBackEnds[] = {
    {"byte code",
     [](const std::string& fs, int n) { QBCPerPixelFunctionsBackEndCompiler c(compile(pixelKernel(fs, n))); }},
    {"CPU per pixel",
     [](const std::string& fs, int n) {
         CPUPerPixelFunctionsBackEndCompiler c(compile(pixelKernel(fs, n)), CPU_TARGET_BLOCK_INTERPRETER, {}, {});
     }},
    {"CPU per frame",
     [](const std::string& fs, int n) {
         CPUPerFrameFunctionsBackEndCompiler c(compile(frameKernel(fs, n)), CPU_TARGET_BLOCK_INTERPRETER,
                                               CPU_EXECUTION_INTERPRETED);
     }},
    {"GLSL", [](const std::string& fs, int n) { GLSLPerPixelFunctionsBackEndCompiler c(compile(pixelKernel(fs, n))); }},
    {"graph document",
     [](const std::string& fs, int n) {
         auto im = GeneralPurposeFrontEndCompiler(graphFunction(fs, n), kGraphInputs, kGraphOutputs, Definitions())
                       .pIntermediate();
         ASSERT_TRUE(im && im->isValid());
         GeneralPurposeBackEndCompiler c(im);
     }},
};

// The back end's refusal, or "" when it compiled.
std::string refusal(const BackEnd& b, const std::string& functions, int n) {
    try {
        b.compile(functions, n);
    } catch (const ParameterException& e) {
        return e.what();
    }
    return "";
}

} // namespace

// 10,000 helpers in a chain (a valid text of half a megabyte) overflowed the
// stack of every lowering, and so did 40 helpers of one deep expression each;
// both are measured on the call graph first and refused at the call that
// goes too far: calls nest at most 128 deep, and the program at most 1,536
// levels of expressions and calls. 127 one-line helpers (128 nested calls)
// still compile, and run.
TEST(Inlining, CallsNestedTooDeeplyAreRefusedOnEveryBackEnd) {
    struct Case {
        const char* name;
        int n;
        int terms;
        const char* why; // "" when it compiles
    } cases[] = {
        {"a chain of 127 helpers", 127, 0, ""},
        {"a chain of 128 helpers", 128, 0, "'f0' called here is nested more than 128 calls deep"},
        {"a chain of 10,000 helpers", 10000, 0, "'f9872' called here is nested more than 128 calls deep"},
        {"a helper of 1,000 additions", 1, 1000, ""},
        {"40 helpers of 1,000 additions", 40, 1000,
         "'f38' called here takes the program past 1536 levels of nested expressions and calls"},
    };
    for (const Case& c : cases)
        for (const BackEnd& b : kBackEnds) {
            SCOPED_TRACE(std::string(c.name) + " on " + b.name);
            const std::string why = refusal(b, helpers(c.n, false, c.terms), c.n);
            if (!*c.why)
                EXPECT_EQ(why, "");
            else
                EXPECT_NE(why.find("calls nest too deeply to inline: " + std::string(c.why)), std::string::npos) << why;
        }
    KernelRun run;
    run.inputs.push_back({"src", makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, 2, 1, [](int, int, int) { return 0.5f; })});
    auto out = runCPU(compile(pixelKernel(helpers(127, false), 127)), run, ImageCPU::PIXEL_FORMAT_RGBA32F, 2, 1);
    EXPECT_FLOAT_EQ(floatAt(*out, 1, 0, 2), 0.5f * 1.5f + 0.25f + 127.0f);
}

// Each helper calls the one before twice: 24 of them (1.6 KB) stand for a
// program of 185 million instructions. Every back end stops at its budget,
// the byte-code one at the player's instructions, the CPU ones at theirs,
// the GLSL one (whose driver inlines) on the driver's work weighed on the
// call graph, before anything is inlined.
TEST(Inlining, DoublingHelpersAreRefusedByTheBudgetBeforeTheWork) {
    const std::string functions = helpers(24, true);
    ASSERT_LT(functions.size(), 1700u);
    const std::string program = "the program has more than ";
    const std::string inlined = " instructions once its calls are inlined";
    const std::map<std::string, std::string> expected = {
        {"byte code", program + std::to_string(Vnj::kMaxInstructions) + inlined},
        {"CPU per pixel", program + std::to_string(VM::kInstructionBudget) + inlined},
        {"CPU per frame", program + std::to_string(VM::kInstructionBudget) + inlined},
        {"GLSL", "the program is too large for the graphics driver: more than 40960 units of its work once its calls are inlined ('f12' called here has more on its own)"},
        {"graph document", program + std::to_string(VM::kInstructionBudget) + inlined},
    };
    for (const BackEnd& b : kBackEnds) {
        SCOPED_TRACE(b.name);
        const std::string why = refusal(b, functions, 24);
        EXPECT_NE(why.find(expected.at(b.name)), std::string::npos) << why;
        // ten of them (11,268 instructions, 18,434 nodes) stay inside every budget
        EXPECT_EQ(refusal(b, helpers(10, true), 10), "");
    }
}

// The lowering counts as it goes: it stops at the budget, whatever the text
// stands for, and names the entry function's statement it was lowering.
TEST(Inlining, LoweringStopsAtItsBudget) {
    auto k = compile(pixelKernel(helpers(24, true), 24));
    const FunctionDecl& entry = *k->program().findEntry(EntryPoint::EvaluatePixel);
    EXPECT_GT(inlinedTree(entry).nodes, 300000000u);
    for (std::size_t budget : {std::size_t(1), std::size_t(100), std::size_t(65535)}) {
        try {
            VM::lowerEntry(k->program(), entry, VM::Mode::PerPixel, budget);
            ADD_FAILURE() << "compiled within " << budget;
        } catch (const VM::LoweringError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the program has more than " + std::to_string(budget) + " instructions once its calls are inlined");
            EXPECT_EQ(e.line(), 31);
        }
    }
}
