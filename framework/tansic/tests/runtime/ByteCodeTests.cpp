// The byte-code back end and the .vnj reader and interpreter: every kernel of
// the tree that the player takes is exported, read back and run, and must
// give the CPU runtime's pixels; the analyser's refusals; damaged files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "Corpus.h"
#include "qel_core/Exceptions.h"
#include "tansic/Analyzers.h"
#include "tansic/backends/QBCBackEnd.h"
#include "tansic/bytecode/VnjInterpreter.h"
#include "tansic/runtime/ParameterValues.h"

using namespace RuntimeTest;

// Tests the path from kernel text to player pixels. exportKernel compiles, simplifies and analyses
// a text and gives back either file bytes or a refusal; readBack decodes the bytes, and
// expectSameAsRuntime runs them and compares the result with the CPU runtime. The tree, corpus,
// parameter and coordinate tests feed that path with different kernels and values, while the
// refusal table goes to the analyser and to the back end separately. The damaged-file tests work
// the other way: they decode a good file, alter the Program, write it again with encode and expect
// a particular message from Vnj::read. They can rely on encode because one test compares its
// output with the back end's byte for byte.
void runVnjReader(const std::uint8_t* data, std::size_t size);

namespace {

typedef ImageCPU I;

std::string diagnosticsOf(const Kernel& k) {
    std::ostringstream os;
    os << k.errorsAndWarnings();
    return os.str();
}

// The editor's export: simplify swizzles, check for the player, write.
struct Export {
    // Stays false on both early returns of exportKernel, so callers must test it before using
    // bytes, which are empty in that case.
    bool admitted = false;
    std::string refusal; // the analyser's first error when not admitted
    std::vector<unsigned char> bytes;
};

// Compiles the text afresh on each call, so the passes below change a kernel that no caller holds.
// A null lib, the default, means that the text is compiled without libraries.
Export exportKernel(const std::string& text, const boost::shared_ptr<const FunctionLibrary>& lib = {}) {
    Export e;
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, lib, Definitions()).kernel();
    if (!k->isValid()) {
        // The "invalid: " prefix separates a text that the front end rejects from one that the
        // analyser refuses. The test over the source tree looks for this prefix and leaves such
        // texts out of both its counts.
        e.refusal = "invalid: " + diagnosticsOf(*k);
        return e;
    }
    // The simplifier rewrites the kernel in place, so the analyser and the back end both see the
    // simplified form. The check between the two passes matters: without it, a kernel broken by
    // the simplifier would pass for one that the analyser refused.
    SwizzleSimplifier().analyze(k);
    EXPECT_TRUE(k->isValid()) << "the swizzle simplifier broke " << k->name();
    QBCKernelAnalyzer().analyze(k);
    if (!k->isValid()) {
        // Warnings are passed over, and the empty() test keeps the first error when the analyser
        // reports several.
        for (const ErrorWarningInfo& d : k->errorsAndWarnings())
            if (d.type() == INFO_ERROR && e.refusal.empty())
                e.refusal = d.text();
        return e;
    }
    e.bytes = QBCPerPixelFunctionsBackEndCompiler(k).perPixelCompiledFunctions().binaryProgram();
    e.admitted = true;
    return e;
}

// The check does not stop the caller: when reading fails, the test is marked as failed and the
// caller goes on with whatever p holds.
Vnj::Program readBack(const std::vector<unsigned char>& bytes) {
    Vnj::Program p;
    std::string error;
    EXPECT_TRUE(Vnj::read(bytes, p, error)) << error;
    return p;
}

// Input values beyond [0, 1], as float images keep them.
float inputValue(int x, int y, int c, int seed) {
    // Stretches the noise about its middle: 0 becomes -1, 0.5 stays 0.5 and 1 becomes 2. In the
    // 8-bit format toPlayer copies the pixels after makeImage has stored them, so both sides still
    // start from the same values.
    return noise(x, y, c, seed) * 3.0f - 1.0f;
}

// Copies an image into the player's layout: rows packed without padding, four floats per pixel.
// Offsets and pixel size go along because sampling depends on them. Whatever is not RGBA8 is read
// as four 32-bit floats, so RGBA32F is the only other format this can take.
Vnj::Image toPlayer(const ImageCPU& img) {
    Vnj::Image v;
    v.width = int(img.width());
    v.height = int(img.height());
    v.offsetX = img.offsetX();
    v.offsetY = img.offsetY();
    v.pixelSizeX = img.pixelSize().x;
    v.pixelSizeY = img.pixelSize().y;
    const unsigned bpp = img.bytesPerPixel();
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            // Rows are stepped by rowBytes and not by width times bpp, so padding at the end of a
            // row does no harm.
            const unsigned char* p = static_cast<const unsigned char*>(img.pixels()) + y * img.rowBytes() + x * bpp;
            for (int c = 0; c < 4; ++c) {
                if (img.pixelFormat() == I::PIXEL_FORMAT_RGBA8) {
                    // Multiplying by the reciprocal and dividing by 255 can differ in the last
                    // bit. The float results are later compared with the runtime's, so this form
                    // must stay the one the runtime uses.
                    v.rgba.push_back(p[c] * (1.0f / 255.0f)); // as the runtime reads 8-bit channels
                } else {
                    float f;
                    // memcpy reads the float from a byte pointer without breaking alignment or
                    // aliasing rules, and keeps NaN payloads and the sign of zero.
                    std::memcpy(&f, p + 4 * c, 4);
                    v.rgba.push_back(f);
                }
            }
        }
    return v;
}

inline std::uint8_t to8(float v) {
    // Clamps, scales and rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, 2.0 gives 255 and -1.0
    // gives 0. fmax returns its other argument when one is NaN, so NaN becomes 0 before the cast,
    // which would be undefined for it.
    return static_cast<std::uint8_t>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// The parameters of `set` as the player takes them (bools 0 or 1).
void setPlayerParameters(Vnj::Interpreter& vm, const Dravel::ParameterSet& set) {
    // Walks the program's parameters and not the set's, so a parameter the set lacks keeps the
    // default stored in the file. An ASSERT in here leaves only this function; the caller still
    // goes on to run the program.
    for (const Vnj::Parameter& p : vm.program().parameters) {
        boost::shared_ptr<Dravel::ParameterBase> value = set.getParameter(p.name);
        if (!value)
            continue;
        // The scalars are raw 32-bit patterns, whether float, int or bool. Their number comes from
        // the default value in the file: 1 for a float, 3 for a float3, 4 for a float2x2.
        std::vector<std::uint32_t> s(p.defaultValue.scalars.size());
        ASSERT_TRUE(parameterScalars(*value, Type(static_cast<Type::BasicType>(p.defaultValue.type)), s.data(),
                                     int(s.size())));
        // setParameter refuses a bool scalar other than 0 and 1, so any nonzero pattern is folded
        // to 1 first.
        if (p.defaultValue.type == Vnj::VT_BOOL)
            for (std::uint32_t& b : s)
                b = b ? 1u : 0u;
        std::string error;
        ASSERT_TRUE(vm.setParameter(p.name, s, error)) << error;
    }
}

// Runs the exported file and the CPU runtime (machine code and interpreter)
// of the same text on the same images; the pixels must be the same bits
// (any NaN equals any NaN).
void expectSameAsRuntime(const std::string& name, const std::string& text,
                         const std::function<void(Dravel::ParameterSet&)>& params,
                         const std::vector<unsigned char>& bytes) {
    // The text is compiled here without libraries, so it must not import one. Callers keep to this
    // because the analyser refuses kernels with imports. This kernel does not go through the
    // swizzle simplifier, so the comparison also covers what that pass does to the exported one.
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, {}, Definitions()).kernel();
    ASSERT_TRUE(k->isValid()) << diagnosticsOf(*k);
    Dravel::ParameterSet parameters;
    if (params)
        params(parameters);
    // One interpreter, with its parameters set once, serves both image formats. Likewise pp is
    // compiled once, and setInterpreted picks the mode for each run further down.
    Vnj::Interpreter vm(readBack(bytes));
    setPlayerParameters(vm, parameters);
    CPUPerPixelFunctionsBackEndCompiler pp(k, CPU_TARGET_BLOCK_INTERPRETER, {}, {});
    for (I::tePixelFormat format : {I::PIXEL_FORMAT_RGBA32F, I::PIXEL_FORMAT_RGBA8}) {
        boost::shared_ptr<CPUInputOutputImageSet> set(new CPUInputOutputImageSet);
        std::vector<Vnj::Image> inputs;
        for (std::size_t i = 0; i < k->program().inputs.size(); ++i) {
            // Each input gets its own seed, offset and, for the second one, a pixel size that is
            // not square. Input 0 has seed 1 and offset (-3, -1); input 1 has seed 2, offset (-1,
            // 0) and pixel size 1.25 by 0.75. Mixing up two inputs or ignoring their geometry
            // therefore changes the pixels.
            const int seed = int(i) + 1;
            const float2 ps = i == 1 ? float2(1.25f, 0.75f) : float2(1.0f, 1.0f);
            auto img = makeImage(
                format, 15, 9, [&](int x, int y, int c) { return inputValue(x, y, c, seed); }, int(i) * 2 - 3,
                int(i) - 1, ps);
            set->setInput(k->program().inputs[i]->name(), img);
            inputs.push_back(toPlayer(*img));
        }
        // The caller gives the size and offset of the output, and run fills in rgba. The numbers
        // must match those given to ImageCPU below, 17 by 7 at (-2, 1), or the two sides would
        // compute different pixels.
        Vnj::Image played;
        played.width = 17;
        played.height = 7;
        played.offsetX = -2;
        played.offsetY = 1;
        std::string error;
        // The player runs once per format and always yields floats. Both runtime modes are then
        // compared with this one result.
        ASSERT_TRUE(vm.run(inputs, played, error)) << error;
        for (bool interpreted : {false, true}) {
            SCOPED_TRACE(name + (interpreted ? " (runtime interpreter)" : " (runtime machine code)") +
                         (format == I::PIXEL_FORMAT_RGBA8 ? " 8-bit" : " float"));
            boost::shared_ptr<ImageCPU> out(new ImageCPU(format, 17, 7, float2(1.0f, 1.0f), -2, 1, 0, 0));
            // Clears the runtime's image so that a channel it leaves unwritten compares as 0 and
            // not as whatever the memory held.
            std::memset(out->pixels(), 0, out->byteCount());
            set->setOutput(k->program().outputs[0]->name(), out);
            CPUPerPixelRuntime rt(pp.perPixelCompiledFunctions());
            rt.setInterpreted(interpreted);
            rt.run(parameters, Dravel::ParameterSet(), set, IntegerRect(0, 0, 17, 7));
            int bad = 0;
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 17; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // The player's image has no row padding: pixel (3, 2), channel 1 is at (2
                        // * 17 + 3) * 4 + 1 = 149. The runtime's image is addressed through
                        // rowBytes instead.
                        const float v = played.rgba[(y * 17 + x) * 4 + c];
                        const unsigned char* p = static_cast<const unsigned char*>(out->pixels()) +
                                                 y * out->rowBytes() + x * out->bytesPerPixel();
                        bool same;
                        if (format == I::PIXEL_FORMAT_RGBA8) {
                            // The runtime has already rounded to a byte here, so the player's
                            // float goes through the same kind of conversion before the two are
                            // compared.
                            same = p[c] == to8(v);
                        } else {
                            float r;
                            std::memcpy(&r, p + 4 * c, 4);
                            // Comparing bits is stricter than ==: 0.0 and -0.0 count as different.
                            // The NaN clause is needed because the payload or sign of a NaN may
                            // differ between the two sides.
                            same = std::memcmp(&r, &v, 4) == 0 || (std::isnan(r) && std::isnan(v));
                        }
                        // bad goes up only when a channel differs, and the first four differences
                        // of each mode are printed. The check after the loops then reports the
                        // full count, so a kernel that is wrong everywhere does not flood the log.
                        if (!same && bad++ < 4)
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": byte code " << v
                                          << ", runtime " << floatAt(*out, x, y, c);
                    }
            EXPECT_EQ(bad, 0);
        }
    }
}

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every kernel text of the source tree (not build folders, not texts kept to
// show errors), each compiled with the libraries of its own folder.
std::vector<std::pair<std::string, std::string>> treeTexts() {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> out;
    // The iteration order of a directory is unspecified, so callers must not depend on it. The
    // digest test gathers its results in a sorted map for that reason.
    for (const auto& e : fs::recursive_directory_iterator(TANSIC_ROOT_DIR)) {
        const std::string path = e.path().string();
        if (!e.is_regular_file() || e.path().extension() != ".vnk" || path.find("/build/") != std::string::npos ||
            path.find("/invalid/") != std::string::npos || path.find("/.git/") != std::string::npos)
            continue;
        out.push_back({path, readText(e.path())});
    }
    return out;
}

// Compiles the .vnklib files directly in the kernel's folder, not those of its subfolders, into
// one library, whether or not the kernel imports them. Gives a null pointer when there are none,
// the same as the default argument of exportKernel.
boost::shared_ptr<const FunctionLibrary> librariesBeside(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        if (e.is_regular_file() && e.path().extension() == ".vnklib")
            texts.push_back(readText(e.path()));
    if (texts.empty())
        return {};
    return LibraryFrontEndCompiler(texts, Definitions()).functionLibrary();
}

TEST(ByteCode, EveryKernelOfTheTreeThePlayerTakesRunsAsOnTheCPURuntime) {
    int admitted = 0, refused = 0;
    for (const auto& t : treeTexts()) {
        const Export e = exportKernel(t.second, librariesBeside(t.first));
        // rfind with position 0 can match at the start only, so this asks whether the refusal
        // begins with the prefix.
        if (e.refusal.rfind("invalid: ", 0) == 0)
            continue; // texts kept with errors on purpose
        if (!e.admitted) {
            ++refused;
            std::cout << "  refused for the player: " << t.first << ": " << e.refusal << "\n";
            continue;
        }
        ++admitted;
        expectSameAsRuntime(t.first, t.second, {}, e.bytes);
    }
    std::cout << "  " << admitted << " kernels of the tree exported and run, " << refused << " refused\n";
    // Without a lower bound the test would pass after finding no kernels at all, for instance with
    // a wrong root folder.
    EXPECT_GT(admitted, 3);
}

TEST(ByteCode, RuntimeCorpusKernelsThePlayerTakesRunAsOnTheCPURuntime) {
    int admitted = 0;
    for (const CorpusEntry& c : corpus()) {
        // Entries with a library are left out because expectSameAsRuntime compiles without one.
        if (!c.library.empty())
            continue;
        const Export e = exportKernel(c.text);
        // Refused entries are passed over without a message, so the count after the loop is what
        // notices when the player suddenly takes far fewer kernels.
        if (!e.admitted)
            continue;
        ++admitted;
        expectSameAsRuntime(c.name, c.text, c.parameters, e.bytes);
    }
    EXPECT_GT(admitted, 6);
}

// The exported bytes of every kernel of the tree and of the runtime corpus
// that the player takes, against the digests recorded in
// tests/data/vnj-digests.txt: a restructuring of the compiler must leave every
// file as it was. When a change is meant to alter the files, record them anew
// (from the top of the tree):
//   TANSIC_WRITE_VNJ_DIGESTS=1 build/default/bin/tansic_bytecode_tests --gtest_filter='*RecordedDigests'
TEST(ByteCode, ExportedFilesMatchTheRecordedDigests) {
    // Sorted by name, so a newly written digest file keeps its line order whatever order the
    // folders are read in.
    std::map<std::string, std::string> now; // name -> "checksum size"
    auto record = [&](const std::string& name, const Export& e) {
        if (!e.admitted)
            return;
        // Eight hex digits, a space, at most 20 decimal digits for a 64-bit size and the
        // terminating zero make 30 characters, which fit.
        char line[32];
        std::snprintf(line, sizeof line, "%08x %zu", Vnj::fileChecksum(e.bytes.data(), e.bytes.size()),
                      e.bytes.size());
        now[name] = line;
    };
    // treeTexts builds its paths on TANSIC_ROOT_DIR, so cutting this many characters leaves a name
    // relative to the tree. The recorded names then do not depend on where the tree is checked
    // out.
    const std::string root = std::string(TANSIC_ROOT_DIR) + "/";
    for (const auto& t : treeTexts())
        record(t.first.substr(root.size()), exportKernel(t.second, librariesBeside(t.first)));
    for (const CorpusEntry& c : corpus())
        if (c.library.empty())
            record("corpus: " + c.name, exportKernel(c.text));
    // Comes before the writing branch on purpose of order: a failed walk of the tree stops here
    // and cannot replace the recorded digests with a nearly empty list.
    ASSERT_GT(now.size(), 20u);

    const std::string file = TANSIC_SOURCE_DIR "/tests/data/vnj-digests.txt";
    // Only the presence of the variable counts, so even the value 0 selects writing. In that mode
    // the test returns without comparing anything.
    if (std::getenv("TANSIC_WRITE_VNJ_DIGESTS")) {
        std::ofstream out(file, std::ios::trunc);
        out << "# checksum, size and source of each exported file: see ByteCode.ExportedFilesMatchTheRecordedDigests\n";
        for (const auto& n : now)
            out << n.second << " " << n.first << "\n";
        ASSERT_TRUE(out.good()) << file;
        return;
    }
    std::map<std::string, std::string> recorded;
    std::istringstream in(readText(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // Finds the second space, since names may contain spaces themselves. In "0012ab34 512
        // corpus: blur" it is at index 12: the name is what follows, "corpus: blur", and the
        // digest is "0012ab34 512". With no space at all, npos + 1 wraps to 0, the search fails
        // again and the assertion reports the line.
        const std::size_t sizeEnd = line.find(' ', line.find(' ') + 1);
        ASSERT_NE(sizeEnd, std::string::npos) << line;
        recorded[line.substr(sizeEnd + 1)] = line.substr(0, sizeEnd);
    }
    // The two loops check both directions: this one finds changed files and files without a
    // digest, the next one finds digests whose kernel is gone or no longer exported. Renaming a
    // kernel file therefore fails in both.
    for (const auto& n : now) {
        auto it = recorded.find(n.first);
        if (it == recorded.end())
            ADD_FAILURE() << n.first << ": exported, but no digest is recorded";
        else
            EXPECT_EQ(n.second, it->second) << n.first << ": the exported file changed";
    }
    for (const auto& r : recorded)
        EXPECT_TRUE(now.count(r.first)) << r.first << ": a digest is recorded, but nothing was exported";
}

// Parameters of every type the player takes reach the program with their
// defaults, and a value the host sets replaces the default.
TEST(ByteCode, ParametersOfEveryPlayerTypeAreHonoured) {
    const std::string text = header("Params") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float gain < minValue : 0.0; maxValue : 4.0; defaultValue : 1.5; description : "gain"; >;
    parameter float3 tint < defaultValue : float3(0.5, 1.0, 2.0); >;
    parameter float2x2 m < defaultValue : float2x2(1.0, 2.0, 3.0, 4.0); >;
    parameter int steps < defaultValue : 3; >;
    parameter bool invert < defaultValue : true; >;
    void evaluatePixel() {
        float4 p = sampleLinear(src, outCoord() * 0.9);
        float2 q = m * p.xy;
        float s = float(steps) * gain;
        if (invert) { s = -s; }
        dst = float4(p.rgb * tint * s, q.x - q.y);
    }
})";
    const Export e = exportKernel(text);
    ASSERT_TRUE(e.admitted) << e.refusal;
    const Vnj::Program p = readBack(e.bytes);
    ASSERT_EQ(p.parameters.size(), 5u);
    EXPECT_EQ(p.parameters[0].name, "gain");
    EXPECT_EQ(p.parameters[0].defaultValue.type, Vnj::VT_FLOAT);
    // The four annotations stand in the order of the source, defaultValue included, although the
    // default is also stored as the parameter's own value. The description is thus at index 3.
    EXPECT_EQ(p.parameters[0].annotations.size(), 4u);
    EXPECT_EQ(p.parameters[0].annotations[3].value.text, "gain");
    // invert is the fifth parameter declared, and its default true is stored as the single scalar
    // 1.
    EXPECT_EQ(p.parameters[4].defaultValue.scalars, std::vector<std::uint32_t>{1u});
    // With an empty function the parameter set stays empty, so both sides use their defaults: s =
    // 3 * 1.5 = 4.5, and invert turns it into -4.5. The second call gives 7 * 0.25 = 1.75 without
    // the change of sign, so a value that fails to arrive shows in the pixels.
    expectSameAsRuntime("defaults", text, {}, e.bytes);
    expectSameAsRuntime(
        "set", text,
        [](Dravel::ParameterSet& s) {
            setParam(s, "gain", 0.25f);
            setParam(s, "tint", float3(-1.0f, 0.0f, 3.0f));
            float2x2 m;
            // The off-diagonal elements, -1 and 2, differ, so exchanging rows and columns on the
            // way to the player would change q.x - q.y.
            m(0, 0) = 0.5f;
            m(0, 1) = -1.0f;
            m(1, 0) = 2.0f;
            m(1, 1) = 0.0f;
            setParam(s, "m", m);
            setParam(s, "steps", 7);
            setParam(s, "invert", false);
        },
        e.bytes);
}

// Coordinates that are not numbers or lie at infinity sample as on the CPU
// runtime: transparent black with sampleNearest (a NaN is never inside),
// the runtime's NaN with sampleLinear.
TEST(ByteCode, SamplesAtNaNAndInfiniteCoordinatesAsTheRuntime) {
    // The kernel samples nearest at `at` and linear at `at.yx`, so each value reaches x in one
    // kind of sampling and y in the other. The last pair in the list, 1e30 and -1e30, is finite
    // but far beyond the range of an int, which tests the conversion to pixel indices.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::string text = header("At") + R"({
    input image4 src;
    output pixel4 dst;
    parameter float2 at;
    void evaluatePixel() {
        float4 n = sampleNearest(src, at);
        float4 l = sampleLinear(src, at.yx);
        dst = float4(n.r, n.a, l.g, l.a);
    }
})";
    const Export e = exportKernel(text);
    ASSERT_TRUE(e.admitted) << e.refusal;
    for (const float2 at : {float2(nan, nan), float2(nan, 1.5f), float2(1.5f, nan), float2(inf, 1.5f),
                            float2(-inf, 1.5f), float2(1.5f, -inf), float2(1e30f, -1e30f)})
        expectSameAsRuntime("at " + std::to_string(at.x) + ", " + std::to_string(at.y), text,
                            [at](Dravel::ParameterSet& s) { setParam(s, "at", at); }, e.bytes);
}

// The file carries the kernel's name, metadata, images and parameters.
TEST(ByteCode, FileCarriesTheKernelsInterface) {
    const Export e = exportKernel(R"(<languageVersion : 1.0;>
kernel Tinted < namespace : "Test"; vendor : "Morvane"; version : 3; description : "tints"; scale : float2(1.0, 2.0); >
{ input image3 rgb; input image1 mask; output pixel3 dst;
  parameter float3 tint;
  void evaluatePixel() { dst = sampleNearest(rgb, outCoord()) * tint * sampleNearest(mask, outCoord()); } })");
    ASSERT_TRUE(e.admitted) << e.refusal;
    // Looks at the raw bytes because the decoded Program does not show the magic number.
    EXPECT_EQ(0, std::memcmp(e.bytes.data(), "VNJ\x1a", 4));
    const Vnj::Program p = readBack(e.bytes);
    EXPECT_EQ(p.majorVersion, 1);
    EXPECT_EQ(p.name, "Tinted");
    // Five entries in source order: namespace, vendor, version, description and scale. The
    // languageVersion in front of the kernel is not among them. Indices 2 and 4 below are the int
    // version and the float2 scale.
    ASSERT_EQ(p.metadata.size(), 5u);
    EXPECT_EQ(p.metadata[0].key, "namespace");
    EXPECT_EQ(p.metadata[0].value.text, "Test");
    EXPECT_EQ(p.metadata[2].value.type, Vnj::VT_INT);
    EXPECT_EQ(p.metadata[2].value.scalars, std::vector<std::uint32_t>{3u});
    EXPECT_EQ(p.metadata[4].value.type, Vnj::VT_FLOAT2);
    ASSERT_EQ(p.inputs.size(), 2u);
    EXPECT_EQ(p.inputs[0].name, "rgb");
    EXPECT_EQ(p.inputs[0].channels, 3);
    EXPECT_EQ(p.inputs[1].channels, 1);
    EXPECT_EQ(p.output.name, "dst");
    EXPECT_EQ(p.output.channels, 3);
    ASSERT_EQ(p.parameters.size(), 1u);
    // tint has no defaultValue annotation, yet the file still gives its type, which is what tells
    // the reader how many scalars follow.
    EXPECT_EQ(p.parameters[0].defaultValue.type, Vnj::VT_FLOAT3);
    // The reader refuses a program whose last instruction is not END.
    EXPECT_EQ(p.code.back().op, Vnj::OP_END);
}

// ---------------------------------------------------------------- the analyser

struct Refusal {
    const char* what;
    const char* body; // kernel declarations and functions
    const char* diagnostic; // the analyser's message, "" when it adds none
    // True when the diagnostic makes the kernel invalid and the back end throws; false for a
    // warning and for the row without a diagnostic.
    bool error;
};

// The line numbers in the messages depend on where the line breaks stand in the bodies, so adding
// or moving a \n in a body means changing its message too.
const Refusal kRefusals[] = {
    {"for loop", "input image4 src; output pixel4 dst; void evaluatePixel() { float4 a = float4(0.0);\n"
                 "for (int i = 0; i < 3; ++i) { a += sampleNearest(src, outCoord()); } dst = a; }",
     "line 5: loops are not supported by the Zephra player", true},
    {"while loop", "output pixel1 dst; void evaluatePixel() { float a = 0.0;\nwhile (a < 2.0) { a += 0.5; } dst = a; }",
     "line 5: loops are not supported by the Zephra player", true},
    {"do loop", "output pixel1 dst; void evaluatePixel() { float a = 0.0;\ndo { a += 0.5; } while (a < 2.0); dst = a; }",
     "line 5: loops are not supported by the Zephra player", true},
    {"loop in a called function",
     "output pixel1 dst; float f() { float a = 0.0;\nfor (int i = 0; i < 2; ++i) { a += 1.0; } return a; }\n"
     "void evaluatePixel() { dst = f(); }",
     "line 5: loops are not supported by the Zephra player", true},
    {"dependent", "output pixel1 dst;\ndependent float k;\nvoid evaluateDependents() { k = 2.0; }\n"
                  "void evaluatePixel() { dst = k; }",
     "line 5: dependents are not supported by the Zephra player ('k')", true},
    {"array parameter", "output pixel1 dst;\nparameter float w[3];\nvoid evaluatePixel() { dst = w[1]; }",
     "line 5: arrays are not supported by the Zephra player (parameter 'w')", true},
    {"array variable", "output pixel1 dst; void evaluatePixel() {\nfloat z[2]; z[0] = 1.0; dst = z[0]; }",
     "line 5: arrays are not supported by the Zephra player (variable 'z')", true},
    {"library import", "output pixel1 dst;\nimport Tones;\nvoid evaluatePixel() { dst = 1.0; }",
     "line 5: library imports are not supported by the Zephra player ('Tones')", true},
    {"five inputs", "input image1 a; input image1 b; input image1 c; input image1 d;\ninput image1 e;\n"
                    "output pixel1 dst; void evaluatePixel() { dst = sampleNearest(e, outCoord()); }",
     "line 5: the Zephra player supports at most 4 inputs; this kernel has 5", true},
    {"int2 parameter", "output pixel1 dst;\nparameter int2 size;\nvoid evaluatePixel() { dst = float(size.x); }",
     "line 5: parameter 'size' of type int2 is not supported by the Zephra player; use float, floatN, int or bool",
     true},
    {"bool3 parameter", "output pixel1 dst;\nparameter bool3 on;\nvoid evaluatePixel() { dst = on.x ? 1.0 : 0.0; }",
     "line 5: parameter 'on' of type bool3 is not supported by the Zephra player; use float, floatN, int or bool",
     true},
    {"region function", "input image4 src; output pixel4 dst;\nvoid evaluatePixel() { dst = sampleNearest(src, outCoord()); }\n"
                        "region needed(region r, imageRef i) { return r; }",
     "line 6: region functions are ignored by the Zephra player", false},
    {"what the player runs", "input image4 src; output pixel4 dst; parameter int n; parameter bool b; parameter float4x4 m;\n"
                             "void evaluatePixel() { float4 p = sampleNearest(src, outCoord());\n"
                             "if (b && n > 2) { p = m * p; } dst = p.wzyx; }",
     "", false},
};

std::string playerText(const char* body) {
    return std::string("<languageVersion : 1.0;>\nkernel K\n{\n") + body + "\n}";
}

TEST(ByteCode, AnalyserRefusesWhatTheByteCodeCannotExpress) {
    // the library that the import case needs
    const boost::shared_ptr<const FunctionLibrary> lib = LibraryFrontEndCompiler(
                                                             "<languageVersion : 1.0;>\nlibrary Tones { float half1(float x) { return x * 0.5; } }", Definitions())
                                                             .functionLibrary();
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(playerText(r.body), lib, Definitions()).kernel();
        // The front end must accept each row, so that a later refusal can come only from the
        // analyser or the back end.
        ASSERT_TRUE(k->isValid()) << diagnosticsOf(*k);
        QBCKernelAnalyzer().analyze(k);
        const std::string found = diagnosticsOf(*k);
        if (*r.diagnostic) {
            std::string expected = r.diagnostic;
            expected.insert(expected.find(':') + 2, r.error ? "error: " : "warning: ");
            EXPECT_NE(found.find(expected), std::string::npos) << found;
        } else {
            EXPECT_EQ(found, "");
        }
        EXPECT_EQ(k->isValid(), !r.error);
        // the back end refuses these kernels by itself, with a logical exception
        boost::shared_ptr<Kernel> fresh = KernelFrontEndCompiler(playerText(r.body), lib, Definitions()).kernel();
        if (r.error) {
            // The braces matter: with parentheses around a plain name, the statement would declare
            // a new variable called fresh and never pass the kernel to the constructor.
            EXPECT_THROW(QBCPerPixelFunctionsBackEndCompiler{fresh}, LogicalException);
        } else {
            const std::vector<unsigned char> bytes =
                QBCPerPixelFunctionsBackEndCompiler(fresh).perPixelCompiledFunctions().binaryProgram();
            // The rows that reach this point are those without an error. Their pixels must agree
            // with the runtime too, which shows for the region row that ignoring the function does
            // not change the image.
            if (fresh->program().inputs.size() == 1)
                expectSameAsRuntime(r.what, playerText(r.body), {}, bytes);
        }
    }
}

TEST(ByteCode, BackEndRefusesMissingAndInvalidKernels) {
    EXPECT_THROW(QBCPerPixelFunctionsBackEndCompiler(boost::shared_ptr<Kernel>()), ParameterException);
    // x is not declared, so the front end itself marks the kernel invalid.
    boost::shared_ptr<Kernel> bad = KernelFrontEndCompiler(playerText("output pixel1 dst; void evaluatePixel() { dst = x; }"),
                                                           {}, Definitions())
                                        .kernel();
    ASSERT_FALSE(bad->isValid());
    EXPECT_THROW(QBCPerPixelFunctionsBackEndCompiler{bad}, ParameterException);
}

// ---------------------------------------------------------------- damaged files

const char* kSmall = R"(<languageVersion : 1.0;>
kernel Small < vendor : "Morvane"; >
{ input image4 src; input image2 la; output pixel4 dst;
  parameter float g < defaultValue : 0.5; >; parameter bool b;
  void evaluatePixel() {
      float4 p = sampleLinear(src, outCoord()) * g;
      float2 q = sampleNearest(la, outCoord());
      if (b) { p.x = q.y; } else { p.y = q.x; }
      dst = p;
  } })";

// A test-side writer of the format, to make files the back end never writes.
struct Out {
    std::vector<unsigned char> b;
    void u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); }
    // Low byte first: 0x1234 is written as 34 12. Bits above the sixteenth are dropped, so a
    // length or count over 65535 would wrap.
    void u16(unsigned v) {
        u8(v & 0xff);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    // A 16-bit length and then the characters, without a terminating zero.
    void str(const std::string& s) {
        u16(unsigned(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    // The number of scalars is not written, so the reader has to derive it from the type byte. A
    // change of type therefore also changes how the bytes after it are understood.
    void value(const Vnj::Value& v) {
        u8(unsigned(v.type));
        if (v.type == Vnj::VT_STRING)
            str(v.text);
        for (std::uint32_t s : v.scalars)
            u32(s);
    }
    void entries(const std::vector<Vnj::Entry>& es) {
        u16(unsigned(es.size()));
        for (const Vnj::Entry& e : es) {
            str(e.key);
            value(e.value);
        }
    }
    // Writes the tag, a length of zero as a placeholder and whatever f appends, then fills in the
    // length. It covers the content only, without the 8 bytes of tag and length. The place is kept
    // as an index because appending may move the vector's storage, which would invalidate a
    // pointer.
    template <class F>
    void section(const char* tag, F&& f) {
        b.insert(b.end(), tag, tag + 4);
        const std::size_t at = b.size();
        u32(0);
        f();
        const std::uint32_t n = std::uint32_t(b.size() - at - 4);
        std::memcpy(&b[at], &n, 4);
    }
};

// The header takes 16 bytes: magic at 0, major version at 4, minor at 6, file size at 8 and
// checksum at 12. The sections follow in a fixed order, META, IMGS, PARM, REGS and CODE. Nothing
// is validated, so that a damaged Program can be written as it is.
std::vector<unsigned char> encode(const Vnj::Program& p, bool seal = true) {
    Out o;
    o.b.insert(o.b.end(), Vnj::kMagic, Vnj::kMagic + 4);
    o.u16(p.majorVersion);
    o.u16(p.minorVersion);
    // Room for the file size and the checksum, which are known only once all sections are written.
    o.u32(0);
    o.u32(0);
    o.section("META", [&] {
        o.str(p.name);
        o.entries(p.metadata);
    });
    o.section("IMGS", [&] {
        o.u8(unsigned(p.inputs.size()));
        for (const Vnj::ImagePort& i : p.inputs) {
            o.str(i.name);
            o.u8(unsigned(i.channels));
        }
        o.str(p.output.name);
        o.u8(unsigned(p.output.channels));
        o.u16(unsigned(p.pixelSizeRegister));
        o.u16(unsigned(p.outCoordRegister));
        o.u16(unsigned(p.outputRegister));
    });
    o.section("PARM", [&] {
        o.u16(unsigned(p.parameters.size()));
        for (const Vnj::Parameter& q : p.parameters) {
            o.str(q.name);
            // Type and scalars are written separately here, and not through value(), because the
            // first register stands between them.
            o.u8(unsigned(q.defaultValue.type));
            o.u16(unsigned(q.firstRegister));
            for (std::uint32_t s : q.defaultValue.scalars)
                o.u32(s);
            o.entries(q.annotations);
        }
    });
    o.section("REGS", [&] {
        o.u16(unsigned(p.registerCount));
        o.u16(unsigned(p.initialValues.size()));
        for (const auto& iv : p.initialValues) {
            o.u16(iv.first);
            o.u32(iv.second);
        }
    });
    o.section("CODE", [&] {
        // Each instruction takes 10 bytes: operation and form as single bytes, then the four
        // operands d, a, b and c with 16 bits each.
        o.u32(std::uint32_t(p.code.size()));
        for (const Vnj::Instruction& in : p.code) {
            o.u8(in.op);
            o.u8(in.aux);
            o.u16(in.d);
            o.u16(in.a);
            o.u16(in.b);
            o.u16(in.c);
        }
    });
    if (seal) {
        // The size goes in before the checksum is computed, since fileChecksum is given the whole
        // buffer.
        const std::uint32_t size = std::uint32_t(o.b.size());
        std::memcpy(&o.b[8], &size, 4);
        const std::uint32_t crc = Vnj::fileChecksum(o.b.data(), o.b.size());
        std::memcpy(&o.b[12], &crc, 4);
    }
    return o.b;
}

// Gives "" when the reader accepts the file, so callers can use one comparison for both outcomes.
// A refusal without a message would look like acceptance, hence the check that the text is not
// empty.
std::string refusalOf(const std::vector<unsigned char>& bytes) {
    Vnj::Program p;
    std::string error;
    if (Vnj::read(bytes, p, error))
        return "";
    EXPECT_FALSE(error.empty());
    return error;
}

TEST(ByteCodeFiles, TestWriterMatchesTheBackEnd) {
    const Export e = exportKernel(kSmall);
    ASSERT_TRUE(e.admitted) << e.refusal;
    // Decoding and encoding again must give the same bytes. This is what the damage test rests on:
    // a file it writes differs from an exported one only by the change made to the Program.
    EXPECT_EQ(encode(readBack(e.bytes)), e.bytes);
}

TEST(ByteCodeFiles, EveryTruncationAndEveryFlippedByteIsRefused) {
    const Export e = exportKernel(kSmall);
    ASSERT_TRUE(e.admitted) << e.refusal;
    // Starts at 0, so the empty file is tried as well, and stops one byte short of the full
    // length.
    for (std::size_t n = 0; n < e.bytes.size(); ++n) {
        const std::vector<unsigned char> cut(e.bytes.begin(), e.bytes.begin() + std::ptrdiff_t(n));
        EXPECT_NE(refusalOf(cut), "") << "cut to " << n;
    }
    for (std::size_t i = 0; i < e.bytes.size(); ++i)
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            std::vector<unsigned char> bad = e.bytes;
            bad[i] ^= flip;
            EXPECT_NE(refusalOf(bad), "") << "byte " << i << " ^ " << int(flip);
        }
    std::vector<unsigned char> longer = e.bytes;
    longer.push_back(0);
    // Comparing the position with 0 requires the message to begin with this text, not merely to
    // contain it.
    EXPECT_EQ(refusalOf(longer).find("header: file size " + std::to_string(longer.size()) +
                                     " does not match the recorded " + std::to_string(e.bytes.size())),
              0u)
        << refusalOf(longer);
    // Larger than a file may be, its own size recorded: said so, not a mismatch.
    std::vector<unsigned char> huge = e.bytes;
    // One byte over the limit. The size field is set to match, but the checksum is left as it was,
    // so the reader must report the limit ahead of the checksum. The message below spells out
    // kMaxFileSize, so changing that constant means changing the text.
    huge.resize(std::size_t(Vnj::kMaxFileSize) + 1);
    const std::uint32_t size = std::uint32_t(huge.size());
    std::memcpy(&huge[8], &size, 4);
    EXPECT_EQ(refusalOf(huge).find("header: file of 16777217 bytes is larger than a byte-code file may be, 16777216 bytes"),
              0u)
        << refusalOf(huge);
}

struct Damage {
    const char* what;
    // Changes a decoded copy; the test then encodes it with a correct size and checksum, so the
    // reader's checks of the content are what has to refuse it.
    std::function<void(Vnj::Program&)> change;
    const char* reason; // part of the reader's message
};

TEST(ByteCodeFiles, DamageBehindAGoodChecksumIsRefusedWithItsReason) {
    const Export e = exportKernel(kSmall);
    ASSERT_TRUE(e.admitted) << e.refusal;
    const Vnj::Program good = readBack(e.bytes);
    // Returns a reference into p.code, so that the caller can change an operand in place. It
    // throws when the operation is missing: kSmall must go on compiling to code with ZERO, JZ and
    // SAMPLEL.
    auto firstOp = [](Vnj::Program& p, int op) -> Vnj::Instruction& {
        for (Vnj::Instruction& in : p.code)
            if (in.op == op)
                return in;
        throw std::runtime_error("no such instruction");
    };
    // The entries refer to kSmall by position: input 1 is la, parameter 0 is g, parameter 1 is the
    // bool b and metadata 0 is vendor. Reordering its declarations breaks them. Limits are missed
    // by little where possible, such as a four-channel output with only two registers left.
    const std::vector<Damage> damages = {
        {"another major version", [](Vnj::Program& p) { p.majorVersion = 2; }, "version 2.0 is not supported"},
        {"five inputs", [](Vnj::Program& p) { p.inputs.resize(5, p.inputs[0]); }, "5 inputs; at most 4"},
        {"no channels", [](Vnj::Program& p) { p.inputs[1].channels = 0; }, "'la' has 0 channels"},
        {"five channels", [](Vnj::Program& p) { p.output.channels = 5; }, "'dst' has 5 channels"},
        {"long name", [](Vnj::Program& p) { p.name.assign(5000, 'k'); }, "string longer than 4096"},
        {"unknown value type", [](Vnj::Program& p) { p.metadata[0].value.type = 77; }, "unknown value type 77"},
        {"too many metadata", [](Vnj::Program& p) { p.metadata.resize(300, p.metadata[0]); }, "300 metadata entries"},
        {"unknown parameter type", [](Vnj::Program& p) { p.parameters[0].defaultValue.type = 15; }, "unknown type 15"},
        {"bool of 2", [](Vnj::Program& p) { p.parameters[1].defaultValue.scalars[0] = 2; }, "bool value 2"},
        {"parameter twice", [](Vnj::Program& p) { p.parameters[1].name = "g"; }, "'g' is listed twice"},
        {"parameter past the registers", [](Vnj::Program& p) { p.parameters[0].firstRegister = p.registerCount; },
         "parameter registers"},
        {"output past the registers", [](Vnj::Program& p) { p.outputRegister = p.registerCount - 2; },
         "output registers"},
        {"coordinates past the registers", [](Vnj::Program& p) { p.outCoordRegister = 65535; },
         "coordinate registers"},
        {"pixel sizes past the registers", [](Vnj::Program& p) { p.pixelSizeRegister = p.registerCount - 5; },
         "pixel size registers"},
        {"no registers", [](Vnj::Program& p) { p.registerCount = 0; }, "no registers"},
        {"initial value past the registers",
         [](Vnj::Program& p) { p.initialValues.push_back({std::uint16_t(p.registerCount), 1u}); },
         "initial value for register"},
        {"no instructions", [](Vnj::Program& p) { p.code.clear(); }, "0 instructions"},
        {"no END at the end", [](Vnj::Program& p) { p.code.back() = p.code.front(); }, "does not end with END"},
        {"unknown operation", [](Vnj::Program& p) { p.code[0].op = Vnj::kOpCount; }, "unknown operation"},
        {"unknown form", [](Vnj::Program& p) { p.code[0].aux = 9; }, "or form 9"},
        {"register past the end", [](Vnj::Program& p) { p.code[0].d = std::uint16_t(p.registerCount); },
         "operand d"},
        {"unused operand set", [&](Vnj::Program& p) { firstOp(p, Vnj::OP_ZERO).c = 1; }, "operand c"},
        {"backward jump", [&](Vnj::Program& p) { firstOp(p, Vnj::OP_JZ).d = 0; }, "operand d"},
        {"jump past the end", [&](Vnj::Program& p) { firstOp(p, Vnj::OP_JZ).d = std::uint16_t(p.code.size()); },
         "operand d"},
        {"sample of a missing input", [&](Vnj::Program& p) { firstOp(p, Vnj::OP_SAMPLEL).c = 2; }, "operand c"},
        {"sample past the registers",
         [&](Vnj::Program& p) { firstOp(p, Vnj::OP_SAMPLEL).d = std::uint16_t(p.registerCount - 2); }, "operand d"},
        {"sample of five components", [&](Vnj::Program& p) { firstOp(p, Vnj::OP_SAMPLEL).aux = 5; }, "or form 5"},
        {"index bound of zero",
         [](Vnj::Program& p) {
             // Operand b is the bound of the index, here 0, which leaves no valid index to clamp
             // to. Put in at the front, it is the first instruction the reader meets.
             p.code.insert(p.code.begin(), Vnj::Instruction{Vnj::OP_IDXCLAMP, 0, 1, 1, 0, 1});
         },
         "operand b"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each entry starts from a fresh copy, so the damages do not add up.
        Vnj::Program p = good;
        d.change(p);
        const std::string why = refusalOf(encode(p));
        EXPECT_NE(why.find(d.reason), std::string::npos) << why;
    }
    // sections out of order, a wrong tag, a length past the end, bytes left over
    std::vector<unsigned char> b = encode(good);
    // The undamaged file must pass first, or the refusals below would prove nothing.
    EXPECT_EQ(refusalOf(b), "");
    std::vector<unsigned char> t = b;
    // Byte 16 is the first one after the header, the M of META.
    t[16] = 'X';
    // Sets the size and then the checksum again after a change to the bytes. The old checksum is
    // still in place while the new one is computed, whereas encode has zeros there, so this works
    // only as long as fileChecksum does not depend on those four bytes.
    auto reseal = [](std::vector<unsigned char>& f) {
        const std::uint32_t size = std::uint32_t(f.size());
        std::memcpy(&f[8], &size, 4);
        const std::uint32_t crc = Vnj::fileChecksum(f.data(), f.size());
        std::memcpy(&f[12], &crc, 4);
    };
    reseal(t);
    EXPECT_NE(refusalOf(t).find("section META expected"), std::string::npos) << refusalOf(t);
    std::vector<unsigned char> l = b;
    const std::uint32_t huge = 0x7fffffff;
    // Bytes 20 to 23 hold the length of META, which now claims far more than the file contains.
    std::memcpy(&l[20], &huge, 4);
    reseal(l);
    EXPECT_NE(refusalOf(l).find("truncated"), std::string::npos) << refusalOf(l);
    // one more byte inside META: its length grows, the reader finds it left over
    std::vector<unsigned char> m = b;
    std::uint32_t metaLen;
    std::memcpy(&metaLen, &m[20], 4);
    // The content of META starts at 24, after header, tag and length, so this position is just
    // past its end. Raising the length by one makes the added byte part of the section instead of
    // the start of the next tag.
    m.insert(m.begin() + 24 + std::ptrdiff_t(metaLen), 0);
    ++metaLen;
    std::memcpy(&m[20], &metaLen, 4);
    reseal(m);
    EXPECT_NE(refusalOf(m).find("1 bytes left over"), std::string::npos) << refusalOf(m);
    // a later minor version's extra section after the code is skipped
    std::vector<unsigned char> x = b;
    // Byte 6 is the low byte of the minor version, which turns 1.0 into 1.1. The appended section
    // has the tag NEXT, a length of 2 and the content zz. The explicit count of 10 is needed
    // because the literal contains zero bytes.
    x[6] = 1;
    for (char c : std::string("NEXT\x02\x00\x00\x00zz", 10))
        x.push_back(static_cast<unsigned char>(c));
    reseal(x);
    EXPECT_EQ(refusalOf(x), "");
}

// An index that the program computes outside its registers stops the run
// with a message instead of reading or writing past them, however large.
TEST(ByteCodeFiles, IndexOutsideTheRegistersStopsTheRun) {
    Vnj::Program p;
    p.majorVersion = 1;
    p.name = "Gather";
    p.output = {"dst", 1};
    // Eight registers, 0 to 7. The output is at 5, while 6 holds the index and 7 takes the
    // computed address in the third program.
    p.registerCount = 8;
    p.pixelSizeRegister = 1;
    p.outCoordRegister = 3;
    p.outputRegister = 5;
    p.initialValues = {{6, 100u}};
    typedef Vnj::Instruction In;
    const std::vector<std::vector<In>> programs = {
        {In{Vnj::OP_GATHER, 0, 5, 0, 6, 0}},
        {In{Vnj::OP_SCATTER, 0, 5, 4, 6, 0}},
        // clamp(65534) * 65535 passes 2^31: the product wraps, then the address is refused
        {In{Vnj::OP_IDXCLAMP, 0, 7, 6, 65535, 65535}, In{Vnj::OP_GATHER, 0, 5, 0, 7, 0}},
    };
    for (const std::vector<In>& code : programs) {
        SCOPED_TRACE(int(code.back().op));
        // The programs of one instruction use 100 directly as the index, well past the 8
        // registers. The longer one needs 65534 for its product to wrap.
        p.initialValues = {{6, code.size() == 1 ? 100u : 65534u}};
        p.code = code;
        // A value-initialised instruction has to be END, since the reader refuses code that ends
        // otherwise.
        p.code.push_back(In{});
        // readBack expects the file to be accepted: the operands themselves are in range, and the
        // index is known only while the program runs. The check must therefore happen in run.
        Vnj::Interpreter vm(readBack(encode(p)));
        Vnj::Image out;
        out.width = 2;
        out.height = 1;
        std::string error;
        EXPECT_FALSE(vm.run({}, out, error));
        EXPECT_NE(error.find("outside its registers"), std::string::npos) << error;
    }
}

TEST(ByteCodeFiles, InterpreterRefusesBadParametersAndImages) {
    const Export e = exportKernel(kSmall);
    ASSERT_TRUE(e.admitted) << e.refusal;
    Vnj::Interpreter vm(readBack(e.bytes));
    std::string error;
    EXPECT_FALSE(vm.setParameter("nope", {0u}, error));
    EXPECT_EQ(error, "no parameter 'nope'");
    // g is a single float, so two scalars are one too many.
    EXPECT_FALSE(vm.setParameter("g", {0u, 0u}, error));
    EXPECT_EQ(error, "parameter 'g' takes 1 values");
    // The scalar of a bool must be 0 or 1.
    EXPECT_FALSE(vm.setParameter("b", {2u}, error));
    Vnj::Image out;
    out.width = out.height = 2;
    EXPECT_FALSE(vm.run({Vnj::Image()}, out, error));
    EXPECT_EQ(error, "the program takes 2 inputs, not 1");
    Vnj::Image wrong;
    wrong.width = 2;
    wrong.height = 2;
    // A 2 by 2 image needs 2 * 2 * 4 = 16 values, so 15 is one short. The second image is empty,
    // which is allowed, so the message has to be about src.
    wrong.rgba.assign(15, 0.0f);
    EXPECT_FALSE(vm.run({wrong, Vnj::Image()}, out, error));
    EXPECT_NE(error.find("'src' has 15 values"), std::string::npos) << error;
    // images without pixels read as transparent black
    EXPECT_TRUE(vm.run({Vnj::Image(), Vnj::Image()}, out, error)) << error;
    EXPECT_EQ(out.rgba, std::vector<float>(16, 0.0f));
}

// The fuzz target's corpus: exported files, and the damaged files it found.
TEST(ByteCodeFiles, FuzzCorpusRunsCleanly) {
    int n = 0, good = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TANSIC_SOURCE_DIR "/fuzz/vnj-corpus")) {
        const std::string text = readText(entry.path());
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        SCOPED_TRACE(entry.path().string());
        // The return value is void, so the check for these files is that the call comes back at
        // all: a crash ends the whole test program. The path in the trace names the file when a
        // later check fails.
        runVnjReader(bytes.data(), bytes.size());
        ++n;
        // Files with this extension are the exported ones and must be accepted as well. For the
        // others no particular outcome is required.
        if (entry.path().extension() == ".vnj") {
            ++good;
            EXPECT_EQ(refusalOf(bytes), "");
        }
    }
    EXPECT_GT(good, 3);
    EXPECT_GE(n, good);
}

} // namespace
