// What compiling a kernel may cost behind each back end: the GPU driver's
// work weighed on the tree, LLVM's on the register program, loops nested and
// arrays bounded alike on every back end. Kernels of a few hundred bytes to
// a few KB (tests/runtime/KernelShapes.h) meet their budgets with the
// outcome and the words each back end gives; arrays and nested loops
// compile, and run alike, or are refused alike.
#include <functional>

#include "KernelShapes.h"
#include "RuntimeTestSupport.h"
#include "qel_core/Exceptions.h"
#include "tansic/Inlining.h"
#include "tansic/backends/CPUBackEnd.h"
#include "tansic/backends/GLSLBackEnd.h"
#include "tansic/backends/VMCompiler.h"
#include "tansic/jit/PixelJIT.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"

using namespace RuntimeTest;

namespace {

// The back end's refusal, or "" when it compiled.
std::string refusal(const std::function<void()>& compileIt) {
    try {
        compileIt();
    } catch (const ParameterException& e) {
        return e.what();
    }
    return "";
}

std::string glslRefusal(const std::string& text) {
    return refusal([&] { GLSLPerPixelFunctionsBackEndCompiler c(compile(text)); });
}

std::string pixelRefusal(const std::string& text) {
    return refusal([&] { CPUPerPixelFunctionsBackEndCompiler c(compile(text), CPU_TARGET_BLOCK_INTERPRETER, {}, {}); });
}

std::string frameRefusal(const std::string& text) {
    return refusal([&] {
        CPUPerFrameFunctionsBackEndCompiler c(compile(text), CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    });
}

std::string graphRefusal(const std::string& function) {
    return refusal([&] {
        const std::vector<ParameterNameType> inputs = {ParameterNameType("amount", Type(Type::FLOAT))};
        const std::vector<ParameterNameType> outputs = {ParameterNameType("n::out", Type(Type::FLOAT))};
        auto im = GeneralPurposeFrontEndCompiler(function, inputs, outputs, Definitions()).pIntermediate();
        ASSERT_TRUE(im && im->isValid());
        GeneralPurposeBackEndCompiler c(im);
    });
}

VM::Code pixelCode(const std::string& text) {
    CPUPerPixelFunctionsBackEndCompiler c(compile(text), CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    return c.perPixelCompiledFunctions()->code();
}

// A w x 1 output of the kernel over an input of ramps, by the interpreter or
// the machine code.
std::vector<float> runPixels(const std::string& text, bool interpreted, int w = 6) {
    auto k = compile(text);
    auto src = makeImage(ImageCPU::PIXEL_FORMAT_RGBA32F, w + 1, 1,
                         [](int x, int, int c) { return 0.125f * float(x + 1) + 0.25f * float(c); });
    CPUPixelFormatMap in{{"src", ImageCPU::PIXEL_FORMAT_RGBA32F}}, out{{"dst", ImageCPU::PIXEL_FORMAT_RGBA32F}};
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, in, out);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    set->setInput("src", src);
    boost::shared_ptr<ImageCPU> img(
        new ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA32F, unsigned(w), 1u, float2(1.0f, 1.0f), 0, 0, 0, 0));
    set->setOutput("dst", img);
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    rt.setInterpreted(interpreted);
    rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set, IntegerRect(0, 0, w, 1));
    std::vector<float> values;
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
            values.push_back(floatAt(*img, x, 0, c));
    return values;
}

int countOps(const VM::Code& code, VM::Op op) {
    int n = 0;
    for (const VM::Instr& in : code.ins)
        n += in.op == op;
    return n;
}

} // namespace

// Each shape just inside and just past the budget that bounds it: the GPU
// driver's work (llvmpipe took about a second at the budget), LLVM's (past
// it the interpreter runs the program, and says why), loops nested and
// arrays (refused alike by every back end). "" where the back end takes the
// kernel. Counts, not times: the budgets are what stops the work.
TEST(CompileBudgets, ShapesMeetTheBudgetThatBoundsThem) {
    using namespace KernelShapes;
    const std::string driver = "the program is too large for the graphics driver: more than 40960 units of its work";
    const std::string loops = "the loops nest too deeply to compile: the loop here is nested more than 12 loops deep";
    const std::string arrays =
        "the arrays are too large to compile: the array 'a' declared here takes the program past 16384 values in "
        "arrays at once";
    const std::string instructions = "the program has more than 32768 instructions once its calls are inlined";
    struct Row {
        const char* name;
        std::string text;
        std::string glsl; // "" or a part of the GLSL back end's refusal
        std::string cpu; // "" or a part of the CPU back end's refusal
        bool machineCode; // the CPU's machine code is made (else the interpreter runs it)
    } rows[] = {
        {"11 doubling scalar helpers", scalarDoubling(11), "", "", true},
        {"12 doubling scalar helpers", scalarDoubling(12), driver + " once its calls are inlined ('h12' called here has more on its own)", instructions, true},
        {"6 doubling float4x4 helpers", matrixDoubling(6), "", "", true},
        {"7 doubling float4x4 helpers", matrixDoubling(7), "('h7' called here has more on its own)", "", false},
        {"5 doubling linear samples", linearSampleDoubling(5), "", "", true},
        {"6 doubling linear samples", linearSampleDoubling(6), "('h6' called here has more on its own)", "", true},
        {"7 doubling nearest samples", nearestSampleDoubling(7), "", "", true},
        {"8 doubling nearest samples", nearestSampleDoubling(8), "('h8' called here has more on its own)", "", true},
        {"2 doubling powers", powDoubling(2), "", "", true},
        {"3 doubling powers", powDoubling(3), "('h3' called here has more on its own)", "", true},
        {"140 float4x4 statements", matrixStatements(140), "", "", true},
        {"150 float4x4 statements", matrixStatements(150), driver + "\n", "", true},
        {"250 float4x4 statements", matrixStatements(250), driver + "\n", "", true},
        {"300 float4x4 statements", matrixStatements(300), driver + "\n", "", false},
        {"250 float4 values live at once", liveValues(250), "", "", true},
        {"350 float4 values live at once", liveValues(350), "", "", false},
        {"600 float4 values live at once", liveValues(600), "", "", false},
        {"700 float4 values live at once", liveValues(700), driver + "\n", "", false},
        {"12 nested loops", nestedLoops(12, 2, 8), "", "", true},
        {"13 nested loops", nestedLoops(13, 2, 8), "line 28: " + loops, "line 28: " + loops, true},
        {"250 loops in a row", loopsInARow(250), "", "", true},
        {"300 loops in a row", loopsInARow(300), driver + "\n", "", true},
        {"80 calls with an array argument", arrayArguments(80), "", "", true},
        {"100 calls with an array argument", arrayArguments(100), driver, "", false},
        {"16 float4 parameters read", parameterReads(16), "", "", true},
        {"24 float4 parameters read", parameterReads(24), driver + "\n", "", true},
        {"64 float4 parameters read", parameterReads(64), driver + "\n", "", true},
        {"an array of 768 floats", array("float", 768), "", "", true},
        {"an array of 1,024 floats", array("float", 1024), "line 9: " + driver + "\n", "", true},
        {"an array of 4,096 float4", array("float4", 4096), "line 9: " + driver + "\n", "", true},
        {"an array of 4,097 float4", array("float4", 4097), "line 9: " + arrays, "line 9: " + arrays, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // a "\n" in the expectation stands for the end of the refusal
        auto matches = [](const std::string& why, const std::string& expected) {
            if (expected.empty())
                return why.empty();
            if (expected.back() == '\n') {
                const std::string e = expected.substr(0, expected.size() - 1);
                return why.size() >= e.size() && why.compare(why.size() - e.size(), e.size(), e) == 0;
            }
            return why.find(expected) != std::string::npos;
        };
        const std::string glsl = glslRefusal(r.text);
        EXPECT_TRUE(matches(glsl, r.glsl)) << glsl;
        const std::string cpu = pixelRefusal(r.text);
        EXPECT_TRUE(matches(cpu, r.cpu)) << cpu;
        if (!cpu.empty())
            continue;
        const VM::Code code = pixelCode(r.text);
        const JIT::CompileWork work = JIT::compileWork(code);
        EXPECT_EQ(work.total() <= JIT::kMaxCompileWork, r.machineCode)
            << work.total() << ": " << work.instructions << " for the instructions, " << work.liveAtOnce << " live";
    }
}

// A program past LLVM's budget is run by the interpreter, which says why;
// no machine code is made, and nothing of LLVM's work is done.
TEST(CompileBudgets, MachineCodePastItsBudgetIsLeftToTheInterpreter) {
    const std::string text = KernelShapes::liveValues(500);
    const VM::Code code = pixelCode(text);
    EXPECT_GT(JIT::compileWork(code).total(), JIT::kMaxCompileWork);
    JIT::PixelKernelCache cache(code);
    EXPECT_EQ(cache.function({ImageCPU::PIXEL_FORMAT_RGBA32F}, ImageCPU::PIXEL_FORMAT_RGBA32F), nullptr);
    EXPECT_NE(cache.lastError().find("the program is too large to compile to machine code in about a second"),
              std::string::npos)
        << cache.lastError();
    // and the pixels come out as the interpreter makes them
    EXPECT_EQ(runPixels(text, false), runPixels(text, true));
}

// The language allows 65,536 elements of float4 (262,144 values): every
// back end refuses that array with the same words at its declaration, as it
// refuses any past 16,384 values at once (the byte code refuses every array:
// the player has none). An array at the bound compiles on the CPU, into one
// zeroing operation however long, and runs alike in the interpreter and the
// machine code; the GPU driver's work on it is past its budget.
TEST(CompileBudgets, TheLargestArrayIsRefusedAlikeOnEveryBackEnd) {
    const std::string why = "line 9: the arrays are too large to compile: the array 'a' declared here takes the "
                            "program past 16384 values in arrays at once";
    const std::string largest = KernelShapes::array("float4", 65536);
    EXPECT_NE(glslRefusal(largest).find(why), std::string::npos) << glslRefusal(largest);
    EXPECT_NE(pixelRefusal(largest).find(why), std::string::npos) << pixelRefusal(largest);
    const std::string frame = KernelShapes::header() +
                              "    dependent float d;\n"
                              "    void evaluateDependents() {\n"
                              "        int k = int(d * 4.0);\n"
                              "        float4 a[65536];\n"
                              "        a[k] = float4(1.5);\n"
                              "        d = a[k + 1].x + a[k].y;\n"
                              "    }\n"
                              "    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }\n}\n";
    EXPECT_NE(frameRefusal(frame).find(why), std::string::npos) << frameRefusal(frame);
    const std::string graph = "void evaluateParameters() {\n"
                              "    float4 a[65536];\n"
                              "    a[int(amount)] = float4(amount);\n"
                              "    n::out = a[1].x;\n"
                              "}\n";
    EXPECT_NE(graphRefusal(graph).find("line 2: the arrays are too large to compile: the array 'a' declared here"),
              std::string::npos)
        << graphRefusal(graph);

    const std::string atBound = KernelShapes::array("float4", 4096);
    const VM::Code code = pixelCode(atBound);
    EXPECT_EQ(countOps(code, VM::OP_ZERON), 1);
    EXPECT_LT(code.ins.size(), 40u);
    const std::vector<float> interpreted = runPixels(atBound, true);
    EXPECT_EQ(runPixels(atBound, false), interpreted);
    // dst = a[k + 1].x + a[k].x with a[k] = s.g at k = x: the green of the
    // pixel, the element after still zero (x + 1 reads the last, 4095, at most)
    for (int x = 0; x < 6; ++x)
        EXPECT_FLOAT_EQ(interpreted[std::size_t(x) * 4], 0.125f * float(x + 1) + 0.25f) << x;
}

// A declared array is zeroed by one operation in the register program and
// by a loop in the GLSL: neither grows with the array (a float4 array of
// 65,536 elements was 262,144 zeroing instructions, and 725 KB of GLSL).
TEST(CompileBudgets, ArraysCompileInProportionToTheirText) {
    const std::string small = KernelShapes::array("float", 4), large = KernelShapes::array("float", 4000);
    const VM::Code a = pixelCode(small), b = pixelCode(large);
    EXPECT_EQ(a.ins.size(), b.ins.size());
    EXPECT_EQ(countOps(b, VM::OP_ZERON), 1);
    const std::string glslSmall =
        GLSLPerPixelFunctionsBackEndCompiler(compile(small)).perPixelCompiledFunctions()->glslSource();
    const std::string text = KernelShapes::array("float", 40); // inside the driver's budget
    const std::string glsl =
        GLSLPerPixelFunctionsBackEndCompiler(compile(text)).perPixelCompiledFunctions()->glslSource();
    // the same text but for the size's digits, written where the array is
    // declared, zeroed and indexed
    EXPECT_EQ(glsl.size(), glslSmall.size() + 5);
    EXPECT_NE(glsl.find("for (int vt_z = 0; vt_z < 40; ++vt_z)"), std::string::npos) << glsl;
}

// Ten loops of two turns nested around statements whose values turn
// lane-dependent one a turn: the lowering compiles a loop again while they
// do, and the attempts of nested loops multiplied (past 32,768 instructions
// at ten loops; the GPU path took it). Both paths take up to 12 nested
// loops, per pixel and per frame, and refuse 13 with the same words: the
// GPU driver's time doubles with each level.
TEST(CompileBudgets, NestedLoopsCompileToTheSameBoundOnBothPaths) {
    for (int depth : {10, 12}) {
        SCOPED_TRACE(depth);
        const std::string text = KernelShapes::nestedLoops(depth, 2, 8);
        EXPECT_EQ(glslRefusal(text), "");
        EXPECT_EQ(pixelRefusal(text), "");
        EXPECT_EQ(frameRefusal(KernelShapes::nestedLoops(depth, 2, 8, true)), "");
        EXPECT_LT(pixelCode(text).ins.size(), 300u);
        // a0 = a0 / 2 + c and ak = ak / 2 + a(k-1), 2^depth turns, in floats
        const std::vector<float> interpreted = runPixels(text, true, 2);
        EXPECT_EQ(runPixels(text, false, 2), interpreted);
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) {
                float a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                const float s = 0.125f * float(x + 1) + 0.25f * float(c);
                for (int turn = 0; turn < (1 << depth); ++turn) {
                    for (int k = 7; k >= 1; --k)
                        a[k] = a[k] * 0.5f + a[k - 1];
                    a[0] = a[0] * 0.5f + s;
                }
                EXPECT_EQ(interpreted[std::size_t(x) * 4 + c], a[7]) << x << " " << c;
            }
    }
    // the thirteenth loop, from line 16 on (17 per frame)
    const std::string why = "the loops nest too deeply to compile: the loop here is nested more than 12 loops deep";
    const std::string deep = KernelShapes::nestedLoops(13, 2, 8);
    EXPECT_NE(glslRefusal(deep).find("line 28: " + why), std::string::npos) << glslRefusal(deep);
    EXPECT_NE(pixelRefusal(deep).find("line 28: " + why), std::string::npos) << pixelRefusal(deep);
    const std::string frame = frameRefusal(KernelShapes::nestedLoops(13, 2, 8, true));
    EXPECT_NE(frame.find("line 29: " + why), std::string::npos) << frame;
    // through calls: a loop calling a helper of twelve loops, whose last
    // (line 19) is the thirteenth
    std::string helper = "    float4 deep(float4 c) {\n        float4 a = c;\n";
    for (int d = 0; d < 12; ++d)
        helper += "        for (int i" + std::to_string(d) + " = 0; i" + std::to_string(d) + " < 2; ++i" +
                  std::to_string(d) + ")\n";
    helper += "            a = a * 0.5 + c;\n        return a;\n    }\n";
    const std::string called = KernelShapes::header() + helper +
                               "    void evaluatePixel() {\n"
                               "        float4 c = sampleNearest(src, outCoord());\n"
                               "        for (int j = 0; j < 2; ++j)\n"
                               "            c = deep(c);\n"
                               "        dst = c;\n"
                               "    }\n}\n";
    EXPECT_NE(glslRefusal(called).find("line 19: " + why), std::string::npos) << glslRefusal(called);
    EXPECT_NE(pixelRefusal(called).find("line 19: " + why), std::string::npos) << pixelRefusal(called);
}

// A refusal names what ran out in the kernel's own terms: a program with
// no call is never said to have calls inlined, and the line is the
// statement that took it past.
TEST(CompileBudgets, RefusalsOfProgramsWithoutCallsSayNothingOfCalls) {
    const std::string text = KernelShapes::matrixStatements(1000); // 80,000 instructions, no call
    const std::string cpu = pixelRefusal(text);
    EXPECT_NE(cpu.find("the program has more than 32768 instructions"), std::string::npos) << cpu;
    const std::string glsl = glslRefusal(text);
    EXPECT_NE(glsl.find("the program is too large for the graphics driver"), std::string::npos) << glsl;
    for (const std::string& why : {cpu, glsl})
        EXPECT_EQ(why.find("call"), std::string::npos) << why;
    // the statements from line 10 on, each about the same work: the refusal
    // is at the first one past the budget, well inside them
    const std::size_t at = glsl.find("line ");
    ASSERT_NE(at, std::string::npos);
    const int line = std::atoi(glsl.c_str() + at + 5);
    EXPECT_GT(line, 50);
    EXPECT_LT(line, 200);
    EXPECT_EQ(glslRefusal(KernelShapes::matrixStatements(line - 11)), "");
}
