// Front-end time of tansic against glslang on equivalent GLSL 1.20 text:
// (a) the editor's new-kernel template, (b) a 30 KB kernel with many
// functions, loops and a library import, (c) a generated 1 MB text.
// glslang runs in-process through its library (both sides pay no process
// start-up, and glslang's built-in symbol tables are warm after the first
// iteration, as tansic's built-in table is); the glslangValidator process
// figures are printed once for reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tansic/Kernel.h"

#ifdef TANSIC_BENCH_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#endif

using namespace QEL::Tansic;

namespace {

// The smallest text: one entry point with a single sampling call and no helper functions, so it
// mostly shows the fixed cost of a compile. kTemplateGlsl has to stay its counterpart, one nearest
// lookup written to the output, for the two template figures to be comparable.
const char* kTemplate =
    "<languageVersion : 1.0;>\n\nkernel NewFilter\n<   namespace : \"Your Namespace\";\n    vendor : \"Your Vendor\";\n"
    "    version : 1;\n    description : \"your description\";\n>\n{\n    input image4 src;\n    output pixel4 dst;\n\n"
    "    void\n    evaluatePixel()\n    {\n        dst = sampleNearest(src,outCoord());\n    }\n}\n";

const char* kTemplateGlsl =
    "#version 120\nuniform sampler2D src;\n\nvoid main()\n{\n    gl_FragColor = texture2D(src, gl_FragCoord.xy);\n}\n";

// The text from functions() calls tone and screen, and kernelText() imports this library by the
// name Tones, so those names must agree. glslText() carries its own hand-written GLSL copy of the
// three functions; a change here has to be made there too.
const char* kLibrary =
    "<languageVersion : 1.0;>\nlibrary Tones\n{\n"
    "    float luma(float4 c) { return dot(c.rgb, float3(0.299, 0.587, 0.114)); }\n"
    "    float4 screen(float4 a, float4 b) { return float4(1.0) - (float4(1.0) - a) * (float4(1.0) - b); }\n"
    "    float4 tone(float4 c, float k) { float l = luma(c); return mix(c, float4(l, l, l, c.a), k); }\n"
    "}\n";

// Functions in a subset both languages share once the type names are mapped.
std::string functions(int count) {
    std::string s;
    // snprintf cuts whatever does not fit in this buffer without an error, so a longer function
    // template needs a larger buffer to keep the text valid.
    char buf[1024];
    for (int n = 0; n < count; ++n) {
        // The number varies the bodies and the last argument picks the return expression. f7
        // multiplies p.x by 7 % 7 + 1 = 1 and returns acc plus half of f6; f10 multiplies by 4 and
        // calls tone and screen instead. Each multiple of five thus ends the call chain, which
        // runs at most five functions deep, as in f9 down to f5. The string behind c_str() is a
        // temporary that lives until snprintf has returned.
        std::snprintf(buf, sizeof buf,
                      "    float4 f%d(float4 c, float2 p)\n    {\n"
                      "        float4 acc = c;\n"
                      "        for (int i = 0; i < 8; i++) {\n"
                      "            float w = float(i) * 0.125 + p.x * %d.0;\n"
                      "            acc = acc * 0.5 + float4(w, w * 2.0, sin(w), cos(p.y)) * 0.25;\n"
                      "            if (acc.x > 1.0) { acc.x = acc.x - 1.0; } else { acc.y += 0.5; }\n"
                      "        }\n"
                      "        acc.rgb = clamp(acc.rgb, 0.0, 1.0);\n"
                      "        return %s;\n    }\n",
                      n, n % 7 + 1,
                      n == 0 ? "acc" : (n % 5 == 0 ? "tone(screen(acc, c), 0.5)" : ("acc + f" + std::to_string(n - 1) + "(c, p) * 0.5").c_str()));
        s += buf;
    }
    return s;
}

// The entry point calls only the last function, f(count - 1), so count must be at least 1; the
// other functions are there to be parsed and checked.
std::string kernelText(int count) {
    return "<languageVersion : 1.0;>\nkernel Big < namespace : \"Bench\"; vendor : \"Morvane\"; version : 1; >\n{\n"
           "    import Tones;\n    input image4 src;\n    output pixel4 dst;\n" +
           functions(count) +
           "    void evaluatePixel()\n    {\n        float2 p = outCoord();\n"
           "        dst = f" +
           std::to_string(count - 1) + "(sampleNearest(src, p), p);\n    }\n}\n";
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not matched again. The pattern must not be empty, or the loop would not end.
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
}

// Plain text substitution that covers just the spellings functions() produces: constructors end in
// a bracket, declarations in a space. The scalar float(i) stays as it is because the patterns
// include the digit. A new type or spelling in functions() needs its own line here.
std::string toGlsl(std::string body) {
    replaceAll(body, "float4(", "vec4(");
    replaceAll(body, "float3(", "vec3(");
    replaceAll(body, "float4 ", "vec4 ");
    replaceAll(body, "float2 ", "vec2 ");
    return body;
}

std::string glslText(int count) {
    // GLSL has no import, so the library's functions are put into the text itself, ahead of the
    // generated functions that call them.
    std::string lib =
        "float luma(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }\n"
        "vec4 screen(vec4 a, vec4 b) { return vec4(1.0) - (vec4(1.0) - a) * (vec4(1.0) - b); }\n"
        "vec4 tone(vec4 c, float k) { float l = luma(c); return mix(c, vec4(l, l, l, c.a), k); }\n";
    return "#version 120\nuniform sampler2D src;\n" + lib + toGlsl(functions(count)) +
           "void main()\n{\n    vec2 p = gl_FragCoord.xy;\n    gl_FragColor = f" + std::to_string(count - 1) +
           "(texture2D(src, p), p);\n}\n";
}

// Function counts giving about 30 KB and 1 MB of kernel text.
int countFor(std::size_t bytes) {
    // Doubling finds a range whose upper end reaches the size, then halving narrows it, relying on
    // the text growing with the count. If 50 functions were needed, doubling would stop at n = 32
    // and the search would go through 48, 56, 52, 50 and 49 before returning 50.
    int n = 1;
    while (kernelText(n * 2).size() < bytes)
        n *= 2;
    int lo = n, hi = n * 2;
    while (lo + 1 < hi) {
        int mid = (lo + hi) / 2;
        (kernelText(mid).size() < bytes ? lo : hi) = mid;
    }
    // hi is the end known to reach the requested size, so the text is never shorter than asked
    // for.
    return hi;
}

// Worked out once during static initialisation, before main. Both languages use the same counts,
// so they compile the same number of functions, though their byte sizes differ slightly.
const int k30K = countFor(30 * 1024);
const int k1M = countFor(1024 * 1024);

void compileKernel(benchmark::State& state, const std::string& text, bool withLibrary) {
    // The library's text is counted as well because it is compiled anew in every iteration, which
    // keeps the bytes per second honest.
    std::size_t bytes = text.size() + (withLibrary ? std::strlen(kLibrary) : 0);
    for (auto _ : state) {
        boost::shared_ptr<FunctionLibrary> lib;
        if (withLibrary)
            lib = LibraryFrontEndCompiler(kLibrary, Definitions()).functionLibrary();
        // Without a library, lib is a null pointer. The kernel and library are destroyed at the
        // end of each iteration, so freeing them is part of the measured time.
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, lib, Definitions()).kernel();
        if (!k->isValid()) {
            // A text that fails to compile stops the benchmark with its first message, so that no
            // time is reported for an early exit.
            state.SkipWithError(("kernel does not compile: " + k->errorsAndWarnings()[0].text()).c_str());
            return;
        }
        benchmark::DoNotOptimize(k.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Tansic_Template(benchmark::State& s) {
    compileKernel(s, kTemplate, false);
}
void BM_Tansic_30KB(benchmark::State& s) {
    // The text is built before the timed loop starts, so generating it is not measured.
    compileKernel(s, kernelText(k30K), true);
}
void BM_Tansic_1MB(benchmark::State& s) {
    compileKernel(s, kernelText(k1M), true);
}
BENCHMARK(BM_Tansic_Template)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tansic_30KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tansic_1MB)->Unit(benchmark::kMillisecond);

#ifdef TANSIC_BENCH_GLSLANG
void compileGlsl(benchmark::State& state, const std::string& text) {
    // A static local, so the process-wide set-up runs once however many benchmarks and repetitions
    // call this function, and outside the timed loop.
    static bool started = glslang::InitializeProcess();
    (void)started;
    const char* strings[] = {text.c_str()};
    for (auto _ : state) {
        // Each iteration needs a fresh shader object, as each kernel compile makes a fresh Kernel.
        // Only parsing is measured: nothing is linked or translated further.
        glslang::TShader shader(EShLangFragment);
        shader.setStrings(strings, 1);
        if (!shader.parse(GetDefaultResources(), 120, false, EShMsgDefault)) {
            // The log is cut to 300 characters to keep the report readable.
            state.SkipWithError((std::string("GLSL does not compile: ") + shader.getInfoLog()).substr(0, 300).c_str());
            return;
        }
        benchmark::DoNotOptimize(&shader);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Glslang_Template(benchmark::State& s) {
    compileGlsl(s, kTemplateGlsl);
}
void BM_Glslang_30KB(benchmark::State& s) {
    compileGlsl(s, glslText(k30K));
}
void BM_Glslang_1MB(benchmark::State& s) {
    compileGlsl(s, glslText(k1M));
}
// The units match those of the kernel benchmarks above so that the pairs can be read side by side.
BENCHMARK(BM_Glslang_Template)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Glslang_30KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glslang_1MB)->Unit(benchmark::kMillisecond);
#endif

// glslangValidator as a process, for reference: start-up dominates small texts.
void processFigures() {
    const char* dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    struct Item {
        const char* name;
        std::string text;
    } items[] = {{"template", kTemplateGlsl}, {"30KB", glslText(k30K)}, {"1MB", glslText(k1M)}};
    std::printf("glslangValidator process (reference, best of 5, includes process start-up):\n");
    for (const Item& it : items) {
        std::string path = std::string(dir) + "/tansic_bench_" + it.name + ".frag";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the validator opens it. The .frag ending tells the validator which shader stage
        // it is.
        std::ofstream(path) << it.text;
        double best = 1e9;
        // The smallest of the runs is kept, since other activity on the machine can only add time.
        for (int r = 0; r < 5; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            int rc = std::system(("glslangValidator " + path + " > /dev/null 2>&1").c_str());
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (rc != 0) {
                std::printf("  %s: glslangValidator failed (%d)\n", it.name, rc);
                // A failed run ends the series, and the line printed below then shows -1.00
                // instead of a time.
                best = -1;
                break;
            }
            best = std::min(best, ms);
        }
        std::printf("  %-8s %8.2f ms (%zu bytes)\n", it.name, best, it.text.size());
        std::remove(path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::printf("texts: 30KB kernel = %zu bytes (%d functions), 1MB kernel = %zu bytes (%d functions)\n",
                kernelText(k30K).size(), k30K, kernelText(k1M).size(), k1M);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Setting the variable to any value, even an empty one, leaves the process runs out, for
    // instance where the validator is not installed.
    if (!std::getenv("TANSIC_BENCH_NO_PROCESS"))
        processFigures();
    return 0;
}
