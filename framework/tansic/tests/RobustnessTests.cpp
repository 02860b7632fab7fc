// Hostile input gives diagnostics, never a crash, a stack overflow or a hang:
// deep nesting, long texts, huge literals, macro bombs, binary garbage, and
// every file of the fuzzing corpus (which holds the crashers found so far).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <random>
#include <sstream>

#include "TestUtil.h"

using namespace QEL::Tansic;
using TansicTest::compile;
using TansicTest::diagnostics;

void runFrontEnds(const std::string& input); // the fuzz target's body

namespace {

std::string kernelWith(const std::string& body) {
    return "<languageVersion : 1.0;>\nkernel K { output pixel1 dst;\nvoid evaluatePixel() {\n" + body + "\ndst = 0.0; } }";
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    r.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The calling thread's processor time: time bounds hold on a shared machine
// whatever else runs.
double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool hasError(const Kernel& k, const std::string& text) {
    for (const ErrorWarningInfo& e : k.errorsAndWarnings())
        if (e.text().find(text) != std::string::npos)
            return true;
    return false;
}

TEST(Robustness, DeepNestingIsCappedWithADiagnostic) {
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"parentheses", kernelWith("float x = " + repeat("(", 200000) + "1.0" + repeat(")", 200000) + ";")},
        {"blocks", kernelWith(repeat("{", 200000) + repeat("}", 200000))},
        {"unary minus", kernelWith("float x = " + repeat("-", 200000) + "1.0;")},
        {"not", kernelWith("bool x = " + repeat("!", 200000) + "true;")},
        {"ifs", kernelWith(repeat("if (true) ", 200000) + ";")},
        {"binary chain", kernelWith("float y = 1.0; float x = y" + repeat(" + y", 200000) + ";")},
        {"assignment chain", kernelWith("float y; float x; x = " + repeat("y = ", 200000) + "1.0;")},
        {"ternary chain", kernelWith("float x = " + repeat("true ? 1.0 : ", 200000) + "1.0;")},
        {"call nesting", kernelWith("float x = " + repeat("sin(", 200000) + "1.0" + repeat(")", 200000) + ";")},
        {"index nesting", kernelWith("float4 v; float x = v[" + repeat("int(v[", 100000) + "0" + repeat("])", 100000) + "];")},
        {"swizzle chain", kernelWith("float4 v; float4 x = v" + repeat(".wzyx", 200000) + ";")},
        {"metadata constructor nesting", "<languageVersion : 1.0;>\nkernel K < a : " + repeat("float(", 100000) + "1.0" +
                                             repeat(")", 100000) + "; > { output pixel1 dst; void evaluatePixel() { dst = 0.0; } }"},
        {"#if nesting", repeat("#if 1\n", 100000) + repeat("#endif\n", 100000) + kernelWith("")},
        {"#if expression", "#if " + repeat("(", 100000) + "1" + repeat(")", 100000) + "\n#endif\n" + kernelWith("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const double start = threadSeconds();
        boost::shared_ptr<Kernel> k = compile(c.text);
        EXPECT_LT(threadSeconds() - start, 10.0);
        if (std::string(c.label) == "#if nesting") {
            // iterative or flat constructs: deep but harmless
            EXPECT_TRUE(k->isValid()) << diagnostics(k->errorsAndWarnings()).substr(0, 300);
        } else {
            EXPECT_FALSE(k->isValid());
            EXPECT_TRUE(hasError(*k, "nested too deep") || hasError(*k, "nesting is too deep")) << diagnostics(k->errorsAndWarnings()).substr(0, 300);
        }
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANSIC_CLANG_ASAN 1
#endif
#endif

// The deepest texts the front end accepts still compile on a small stack.
void* compileDeepTexts(void* result) {
    const std::string texts[] = {
        kernelWith("float x = " + repeat("(", 120) + "1.0" + repeat(")", 120) + ";"),
        kernelWith(repeat("{", 120) + repeat("}", 120)),
        kernelWith("float y = 1.0; float x = y" + repeat(" + y", 1000) + ";"),
        kernelWith("float x = " + repeat("sin(", 120) + "1.0" + repeat(")", 120) + ";"),
        kernelWith(repeat("if (true) ", 120) + ";"),
    };
    int valid = 0;
    for (const std::string& t : texts) {
        boost::shared_ptr<Kernel> k = compile(t);
        k->dump();
        valid += k->isValid();
    }
    *static_cast<int*>(result) = valid;
    return nullptr;
}

TEST(Robustness, DeepestTextsFitAModestStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TANSIC_CLANG_ASAN)
    const std::size_t stack = 4u << 20; // sanitizer frames are several times larger
#else
    const std::size_t stack = 512u << 10;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    int valid = -1;
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attr, compileDeepTexts, &valid));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(5, valid);
}

TEST(Robustness, LongTextsCompileInLinearTime) {
    auto text = [](int n) {
        std::string body;
        for (int i = 0; i < n; ++i)
            body += "    float v" + std::to_string(i) + " = float(" + std::to_string(i) + ") * 0.5;\n";
        return kernelWith(body);
    };
    auto seconds = [&](const std::string& t) {
        const double start = threadSeconds();
        boost::shared_ptr<Kernel> k = compile(t);
        const double spent = threadSeconds() - start;
        EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
        return spent;
    };
    // four times the text in at most about four times the time: a quadratic
    // step would take sixteen. The best of five, the two sizes taken in
    // turn, so that a busy machine slows both alike (its caches shared with
    // other work cost the larger text more: up to 9 times seen under a
    // load of 20 on 8 cores).
    const std::string small = text(5000), large = text(20000);
    double tSmall = 1e9, tLarge = 1e9;
    for (int r = 0; r < 5; ++r) {
        tSmall = std::min(tSmall, seconds(small));
        tLarge = std::min(tLarge, seconds(large));
    }
    EXPECT_LT(tLarge, 11.0 * tSmall) << tSmall << " s for " << small.size() << " bytes, " << tLarge << " s for "
                                    << large.size() << " bytes";

    // many errors stop after a bounded number
    boost::shared_ptr<Kernel> k = compile(kernelWith(repeat("float x = 1;\n", 100000)));
    EXPECT_FALSE(k->isValid());
    EXPECT_LE(k->errorsAndWarnings().size(), 102u);
    EXPECT_EQ("too many errors; compilation stopped", k->errorsAndWarnings().back().text());
}

TEST(Robustness, HugeLiteralsAndMacroBombs) {
    boost::shared_ptr<Kernel> k = compile(kernelWith("int i = " + repeat("9", 100000) + ";"));
    EXPECT_TRUE(hasError(*k, "is too large"));
    k = compile(kernelWith("float f = " + repeat("9", 100000) + ".0;"));
    EXPECT_TRUE(hasError(*k, "out of range"));
    k = compile(kernelWith("float f = 0." + repeat("0", 100000) + "1;"));
    EXPECT_TRUE(k->isValid()); // underflow to zero is a value, not an error
    k = compile("#if " + repeat("9", 1000) + "\n#endif\n" + kernelWith(""));
    EXPECT_TRUE(hasError(*k, "too large"));
    k = compile(kernelWith("float " + repeat("a", 100000) + " = 1.0;"));
    EXPECT_TRUE(hasError(*k, "is too long (more than 1024 characters)"));
    for (const ErrorWarningInfo& e : k->errorsAndWarnings())
        EXPECT_LT(e.text().size(), 200u);

    std::string bomb;
    for (int i = 0; i < 40; ++i)
        bomb += "#define M" + std::to_string(i + 1) + " M" + std::to_string(i) + " M" + std::to_string(i) + "\n";
    const double start = threadSeconds();
    k = compile(bomb + kernelWith("float x = M40;"));
    EXPECT_LT(threadSeconds() - start, 10.0);
    EXPECT_TRUE(hasError(*k, "macro expansion produces too much text"));
}

TEST(Robustness, BinaryGarbageGivesDiagnostics) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::string text(static_cast<std::size_t>(rng() % 4000), '\0');
        for (char& c : text)
            c = static_cast<char>(rng() & 0xff);
        if (round % 2)
            text = "<languageVersion : 1.0;>\nkernel K {" + text;
        boost::shared_ptr<Kernel> k = compile(text);
        EXPECT_FALSE(k->isValid());
        runFrontEnds(text);
    }
    // every prefix of a valid kernel is handled
    std::string valid = kernelWith("float4 c = float4(1.0); for (int i = 0; i < 3; ++i) { c.xy += float2(1.0); }");
    for (std::size_t n = 0; n < valid.size(); ++n)
        runFrontEnds(valid.substr(0, n));
}

TEST(Robustness, FuzzCorpusRunsCleanly) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TANSIC_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        SCOPED_TRACE(entry.path().string());
        runFrontEnds(ss.str());
        ++n;
    }
    EXPECT_GT(n, 3);
}

} // namespace
