// The compiled machine code against the block interpreter: the same bytes for
// every corpus kernel and every kernel text of the tree, over many pairs of
// pixel formats, odd sizes, offsets and pixel sizes.
#include <cstring>
#include <limits>

#include "Corpus.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"

using namespace RuntimeTest;

namespace {

typedef ImageCPU I;

struct Formats {
    I::tePixelFormat in, out;
};

const Formats kFormats[] = {
    {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F},
    {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA8},
    {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_BGRA8},
    {I::PIXEL_FORMAT_BGRA8, I::PIXEL_FORMAT_BGR8},
    {I::PIXEL_FORMAT_RGB8, I::PIXEL_FORMAT_RGB8},
    {I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_RGBA16},
    {I::PIXEL_FORMAT_RGBA16, I::PIXEL_FORMAT_RGB16},
    {I::PIXEL_FORMAT_LUMINANCE8, I::PIXEL_FORMAT_LUMINANCE_ALPHA8},
    {I::PIXEL_FORMAT_LUMINANCE_ALPHA8, I::PIXEL_FORMAT_LUMINANCE16},
    {I::PIXEL_FORMAT_LUMINANCE16, I::PIXEL_FORMAT_LUMINANCE8},
    {I::PIXEL_FORMAT_LUMINANCE32F, I::PIXEL_FORMAT_RGB32F},
    {I::PIXEL_FORMAT_RGB32F, I::PIXEL_FORMAT_LUMINANCE32F},
    {I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGBA16F},
    {I::PIXEL_FORMAT_RGB16F, I::PIXEL_FORMAT_RGB16F},
};

// Values beyond [0, 1] (float formats keep them), with a few special ones
// (no huge negative values: a corpus loop counts down to int(8 * value)).
float value(int x, int y, int c, int seed, bool special) {
    if (special) {
        const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -1e-30f, -0.0f, 1e-40f, 65504.5f, 3e38f, 0.0f};
        const unsigned h = unsigned(x * 7 + y * 13 + c * 3 + seed);
        if (h % 5 == 0)
            return odd[(h / 5) % 8];
    }
    return noise(x, y, c, seed) * 3.0f - 1.0f;
}

struct Result {
    boost::shared_ptr<ImageCPU> image;
    bool compiled = false;
    std::string error;
};

Result render(const boost::shared_ptr<Kernel>& k, const std::vector<std::string>& inputNames,
              const std::function<void(Dravel::ParameterSet&)>& params, Formats f, bool interpreted, bool special,
              bool emptyInput = false, const std::shared_ptr<JIT::MachineCodeLibrary>& library = {}) {
    KernelRun run;
    if (params)
        params(run.parameters);
    CPUPerFrameFunctionsBackEndCompiler pf(k, CPU_TARGET_BLOCK_INTERPRETER, CPU_EXECUTION_INTERPRETED);
    CPUPerFrameRuntime(pf.perFrameCompiledFunctions()).evaluateDependents(run.parameters, run.dependents, run.sizes);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {}, library);
    boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
    for (std::size_t i = 0; i < inputNames.size(); ++i) {
        const int seed = int(i) + 1;
        const float2 ps = i == 1 ? float2(1.25f, 0.75f) : float2(1.0f, 1.0f);
        const bool empty = emptyInput && i == 0;
        set->setInput(inputNames[i],
                      makeImage(
                          f.in, empty ? 0 : 45, empty ? 0 : 23,
                          [&](int x, int y, int c) { return value(x, y, c, seed, special); }, int(i) * 2 - 3,
                          int(i) - 1, ps));
    }
    Result r;
    r.image.reset(new ImageCPU(f.out, 53, 29, float2(1.0f, 1.0f), -2, 1, 0, 0));
    std::memset(r.image->pixels(), 0, r.image->byteCount());
    set->setOutput(k->program().outputs.at(0)->name(), r.image);
    CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
    rt.setInterpreted(interpreted);
    // two calls: a region inside the image and the rest of its rows
    rt.run(run.parameters, run.dependents, set, IntegerRect(3, 0, 37, 29));
    rt.run(run.parameters, run.dependents, set, IntegerRect(0, 0, 3, 29));
    rt.run(run.parameters, run.dependents, set, IntegerRect(40, 0, 13, 29));
    if (!interpreted) {
        std::vector<int> formats(inputNames.size(), f.in);
        r.compiled = pp.perPixelCompiledFunctions()->machineCode().function(formats, f.out) != nullptr;
        r.error = pp.perPixelCompiledFunctions()->machineCode().lastError();
    }
    return r;
}

bool isFloatFormat(int f) {
    return f == I::PIXEL_FORMAT_RGB32F || f == I::PIXEL_FORMAT_RGBA32F || f == I::PIXEL_FORMAT_LUMINANCE32F ||
           f == I::PIXEL_FORMAT_RGB16F || f == I::PIXEL_FORMAT_RGBA16F;
}

// Number of pixels whose bytes differ (the first few are reported). Which
// NaN an operation on two NaNs gives depends on the order of its operands,
// which both compilers may swap: any NaN equals any NaN.
int compareBytes(const ImageCPU& a, const ImageCPU& b) {
    const unsigned bpp = a.bytesPerPixel();
    const unsigned n = ImageCPU::ChannelCount(a.pixelFormat());
    int bad = 0;
    for (unsigned y = 0; y < a.height(); ++y)
        for (unsigned x = 0; x < a.width(); ++x) {
            const unsigned char* pa = static_cast<const unsigned char*>(a.pixels()) + y * a.rowBytes() + x * bpp;
            const unsigned char* pb = static_cast<const unsigned char*>(b.pixels()) + y * b.rowBytes() + x * bpp;
            bool same = true;
            for (unsigned c = 0; c < n; ++c) {
                const unsigned size = bpp / n;
                if (std::memcmp(pa + c * size, pb + c * size, size) == 0)
                    continue;
                same = same && isFloatFormat(a.pixelFormat()) && std::isnan(floatAt(a, int(x), int(y), int(c))) &&
                       std::isnan(floatAt(b, int(x), int(y), int(c)));
            }
            if (!same && bad++ < 4) {
                std::ostringstream os;
                for (unsigned c = 0; c < ImageCPU::ChannelCount(a.pixelFormat()); ++c)
                    os << " " << floatAt(a, int(x), int(y), int(c)) << "/" << floatAt(b, int(x), int(y), int(c));
                ADD_FAILURE() << "pixel " << x << "," << y << " machine code/interpreter:" << os.str();
            }
        }
    return bad;
}

// Special values only where the kernel's loops end on them (a loop of the
// tree subtracts until a value falls below a bound: forever from infinity).
// The machine code comes from `library` when given (else optimised, from
// the cache itself).
void agree(const std::string& name, const boost::shared_ptr<Kernel>& k, const std::vector<std::string>& inputs,
           const std::function<void(Dravel::ParameterSet&)>& params, bool specialValues,
           const std::shared_ptr<JIT::MachineCodeLibrary>& library, std::vector<Formats> formats) {
    if (formats.empty())
        formats.assign(std::begin(kFormats), std::end(kFormats));
    for (const Formats& f : formats)
        for (bool special : {false, true}) {
            if (special && (!specialValues || (f.in != I::PIXEL_FORMAT_RGBA32F && f.in != I::PIXEL_FORMAT_RGBA16F)))
                continue;
            SCOPED_TRACE(name + " formats " + std::to_string(f.in) + " -> " + std::to_string(f.out) +
                         (special ? " special values" : ""));
            Result jit = render(k, inputs, params, f, false, special, false, library);
            Result ref = render(k, inputs, params, f, true, special);
            EXPECT_TRUE(jit.compiled) << jit.error;
            EXPECT_EQ(compareBytes(*jit.image, *ref.image), 0);
        }
}

void agreeOnCorpus(const std::shared_ptr<JIT::MachineCodeLibrary>& library = {},
                   const std::vector<Formats>& formats = {}) {
    for (const CorpusEntry& e : corpus()) {
        auto k = compileWithLibrary(e.text, e.library);
        if (k->isValid())
            agree(e.name, k, e.inputs, e.parameters, true, library, formats);
    }
}

void agreeOnTree(const std::shared_ptr<JIT::MachineCodeLibrary>& library = {},
                 const std::vector<Formats>& formats = {}) {
    int n = 0;
    for (const auto& nk : treeKernels()) {
        if (!nk.second->program().findEntry(EntryPoint::EvaluatePixel))
            continue;
        std::vector<std::string> inputs;
        for (const Symbol* s : nk.second->program().inputs)
            inputs.push_back(s->name());
        agree(nk.first, nk.second, inputs, {}, false, library, formats);
        ++n;
    }
    EXPECT_GT(n, 0);
}

TEST(JITAgreement, CorpusKernelsGiveTheInterpretersBytes) {
    agreeOnCorpus();
}

TEST(JITAgreement, KernelTextsOfTheTreeGiveTheInterpretersBytes) {
    agreeOnTree();
}

// The fast code, a program's first in the node library, against the
// interpreter: every corpus kernel and kernel text of the tree, on formats of
// every kind of element.
TEST(JITAgreement, FastCodeGivesTheInterpretersBytes) {
    auto fast = std::make_shared<JIT::MachineCodeLibrary>(
        64, std::make_shared<JIT::CodeGenerators>(JIT::CodeGenerators::Tiers::FastOnly));
    const std::vector<Formats> formats = {{I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F},
                                          {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA8},
                                          {I::PIXEL_FORMAT_BGR8, I::PIXEL_FORMAT_BGRA8},
                                          {I::PIXEL_FORMAT_RGB16, I::PIXEL_FORMAT_RGBA16},
                                          {I::PIXEL_FORMAT_LUMINANCE_ALPHA8, I::PIXEL_FORMAT_LUMINANCE16},
                                          {I::PIXEL_FORMAT_RGBA16F, I::PIXEL_FORMAT_RGBA16F}};
    agreeOnCorpus(fast, formats);
    agreeOnTree(fast, formats);
    EXPECT_GT(fast->compilations(), 0);
}

// An input without pixels reads as transparent black on both paths.
TEST(JITAgreement, InputWithoutPixelsReadsTransparentBlack) {
    const CorpusEntry* e = nullptr;
    for (const CorpusEntry& c : corpus())
        if (c.name == "Sampling")
            e = &c;
    ASSERT_TRUE(e);
    auto k = compileWithLibrary(e->text, e->library);
    const Formats f{I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA32F};
    Result jit = render(k, e->inputs, e->parameters, f, false, false, true);
    Result ref = render(k, e->inputs, e->parameters, f, true, false, true);
    EXPECT_TRUE(jit.compiled) << jit.error;
    EXPECT_EQ(compareBytes(*jit.image, *ref.image), 0);
}

// A program the machine code cannot express runs on the interpreter, with
// the reason kept: the image is the interpreter's.
TEST(JITAgreement, ProgramsTheMachineCodeRefusesRunOnTheInterpreter) {
    auto k = compile(corpus().front().text);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    // a region instruction (never in per-pixel code) into a spare register
    boost::shared_ptr<VM::Code> code(new VM::Code(pp.perPixelCompiledFunctions()->code()));
    VM::Instr region{VM::OP_RISEMPTY, 0, code->nRegs, 0, 0, 0};
    code->ins.insert(code->ins.begin(), region);
    ++code->nRegs;
    boost::shared_ptr<const CPUPerPixelCompiledFunctions> fns(
        new CPUPerPixelCompiledFunctions(k, code, CPUPixelFormatMap(), CPUPixelFormatMap()));
    auto src = makeImage(I::PIXEL_FORMAT_RGBA8, 21, 5, [](int x, int y, int c) { return noise(x, y, c, 2); });
    boost::shared_ptr<ImageCPU> outs[2];
    for (int path = 0; path < 2; ++path) {
        boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
        set->setInput("src", src);
        outs[path].reset(new ImageCPU(I::PIXEL_FORMAT_RGBA8, 21, 5, float2(1.0f, 1.0f), 0, 0, 0, 0));
        set->setOutput("dst", outs[path]);
        CPUPerPixelRuntime rt(path == 0 ? fns : pp.perPixelCompiledFunctions());
        rt.setInterpreted(path == 1);
        rt.run(Dravel::ParameterSet(), Dravel::ParameterSet(), set, IntegerRect(0, 0, 21, 5));
    }
    EXPECT_EQ(fns->machineCode().function({I::PIXEL_FORMAT_RGBA8}, I::PIXEL_FORMAT_RGBA8), nullptr);
    EXPECT_NE(fns->machineCode().lastError().find("instruction"), std::string::npos) << fns->machineCode().lastError();
    EXPECT_EQ(compareBytes(*outs[0], *outs[1]), 0);
}

// One compilation per combination of formats, however many runs and slices.
TEST(JITAgreement, MachineCodeIsCompiledOncePerFormats) {
    auto k = compile(corpus().front().text);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    auto fns = pp.perPixelCompiledFunctions();
    for (I::tePixelFormat out : {I::PIXEL_FORMAT_RGBA8, I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8})
        for (int slice = 0; slice < 3; ++slice) {
            boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
            set->setInput("src", makeImage(I::PIXEL_FORMAT_RGBA8, 16, 9, [](int x, int y, int c) { return noise(x, y, c, 1); }));
            boost::shared_ptr<ImageCPU> img(new ImageCPU(out, 16, 9, float2(1.0f, 1.0f), 0, 0, 0, 0));
            set->setOutput("dst", img);
            CPUPerPixelRuntime(fns).run(Dravel::ParameterSet(), Dravel::ParameterSet(), set,
                                        IntegerRect(0, slice * 3, 16, 3));
        }
    EXPECT_EQ(fns->machineCode().compilations(), 2);
    EXPECT_EQ(fns->machineCode().lastError(), "");
}

} // namespace

void runDifferential(const std::string& input);

namespace {

// The differential fuzzer's inputs kept in the tree (the front end's corpus,
// kernels whose modes and thresholds the machine code is specialised on, and
// the differences found so far) and a run of its kernel generator; each
// kernel runs with several parameter settings through one cache.
TEST(JITDifferentialFuzz, CorporaRunCleanly) {
    int n = 0;
    for (const char* dir : {TANSIC_SOURCE_DIR "/fuzz/corpus", TANSIC_SOURCE_DIR "/fuzz/jit-corpus"})
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            SCOPED_TRACE(entry.path().string());
            runDifferential(ss.str());
            ++n;
        }
    EXPECT_GT(n, 8);
}

TEST(JITDifferentialFuzz, GeneratedKernelsAgree) {
    for (int seed = 0; seed < 60; ++seed)
        runDifferential("GEN" + std::to_string(seed));
}

} // namespace
