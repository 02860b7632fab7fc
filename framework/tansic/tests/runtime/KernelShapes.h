// Kernels of a few hundred bytes to a few KB that stand for much work in a
// compiler behind a back end: helpers that call the one before twice (over
// scalars, float4x4 products or samples), long runs of float4x4 statements,
// values live at once, loops nested in loops or in a row, large arrays and
// array arguments, many parameter values read. Shared by the budget tests
// and the compile benchmark.
#pragma once

#include <string>

namespace KernelShapes {

inline std::string header(const std::string& name = "Shape") {
    return "<languageVersion : 1.0;>\nkernel " + name +
           " < namespace : \"Test\"; vendor : \"Morvane\"; version : 1; >\n{\n"
           "    input image4 src;\n    output pixel4 dst;\n";
}

// h0 ... hn, each calling the one before twice; h0 returns `leaf`, an
// expression of its argument x of `type` (float, float4 or float4x4).
inline std::string doubling(int n, const std::string& type, const std::string& leaf) {
    std::string s = header() + "    " + type + " h0(" + type + " x) { return " + leaf + "; }\n";
    for (int i = 1; i <= n; ++i) {
        const std::string j = std::to_string(i - 1);
        const std::string twice = type == "float4x4" ? " * " : " + ";
        s += "    " + type + " h" + std::to_string(i) + "(" + type + " x) { return h" + j + "(x)" + twice + "h" + j +
             "(x * 0.5); }\n";
    }
    const std::string arg = type == "float4" ? "s" : type + "(s.r)";
    const std::string use = type == "float4x4" ? " * s" : type == "float" ? "" : "";
    return s + "    void evaluatePixel() {\n        float4 s = sampleNearest(src, outCoord());\n        dst = " +
           (type == "float" ? "float4(" : "") + "h" + std::to_string(n) + "(" + arg + ")" + use +
           (type == "float" ? ")" : "") + ";\n    }\n}\n";
}

inline std::string scalarDoubling(int n) {
    return doubling(n, "float", "x * 1.5 + 0.25");
}
inline std::string matrixDoubling(int n) {
    return doubling(n, "float4x4", "x * x");
}
inline std::string linearSampleDoubling(int n) {
    return doubling(n, "float4", "sampleLinear(src, x.xy)");
}
inline std::string nearestSampleDoubling(int n) {
    return doubling(n, "float4", "sampleNearest(src, x.xy)");
}
inline std::string powDoubling(int n) {
    return doubling(n, "float4", "pow(x, x)");
}

// n statements q = q * m + m over float4x4, no call.
inline std::string matrixStatements(int n) {
    std::string s = header() + "    void evaluatePixel() {\n        float4 c = sampleNearest(src, outCoord());\n"
                               "        float4x4 m = float4x4(c.r);\n        float4x4 q = m;\n";
    for (int k = 0; k < n; ++k)
        s += "        q = q * m + m;\n";
    return s + "        dst = q * c;\n    }\n}\n";
}

// n float4 values computed, then summed: all live at once, no call.
inline std::string liveValues(int n) {
    std::string s = header() + "    void evaluatePixel() {\n        float4 c = sampleNearest(src, outCoord());\n";
    for (int k = 0; k < n; ++k)
        s += "        float4 v" + std::to_string(k) + " = c * " + std::to_string(k) + ".5 + float4(" +
             std::to_string(k) + ".0);\n";
    s += "        float4 t = c;\n";
    for (int k = 0; k < n; ++k)
        s += "        t = t + v" + std::to_string(k) + ";\n";
    return s + "        dst = t;\n    }\n}\n";
}

// `depth` loops of `turns` turns nested in one another around a body of
// `statements` statements, each reading the value the next one writes: the
// values turn lane-dependent one statement a turn, from the sample in.
// `entry` is evaluatePixel (writing dst) or evaluateDependents (writing the
// dependent d).
inline std::string nestedLoops(int depth, int turns, int statements, bool dependents = false) {
    std::string s = header();
    if (dependents)
        s += "    dependent float4 d;\n    void evaluateDependents() {\n        float4 c = float4(0.5);\n";
    else
        s += "    void evaluatePixel() {\n        float4 c = sampleNearest(src, outCoord());\n";
    for (int k = 0; k < statements; ++k)
        s += "        float4 a" + std::to_string(k) + " = float4(0.0);\n";
    for (int d = 0; d < depth; ++d) {
        const std::string i = "i" + std::to_string(d);
        s += "        for (int " + i + " = 0; " + i + " < " + std::to_string(turns) + "; ++" + i + ") {\n";
    }
    for (int k = statements - 1; k >= 1; --k)
        s += "            a" + std::to_string(k) + " = a" + std::to_string(k) + " * 0.5 + a" + std::to_string(k - 1) +
             ";\n";
    s += "            a0 = a0 * 0.5 + c;\n";
    for (int d = 0; d < depth; ++d)
        s += "        }\n";
    const std::string last = "a" + std::to_string(statements - 1);
    if (dependents)
        return s + "        d = " + last + ";\n    }\n    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }\n}\n";
    return s + "        dst = " + last + ";\n    }\n}\n";
}

// n loops of two turns one after the other, no call.
inline std::string loopsInARow(int n) {
    std::string s = header() + "    void evaluatePixel() {\n        float4 c = sampleNearest(src, outCoord());\n"
                               "        float4 a = c;\n";
    for (int k = 0; k < n; ++k) {
        const std::string i = "i" + std::to_string(k);
        s += "        for (int " + i + " = 0; " + i + " < 2; ++" + i + ") a = a * 0.5 + c * float(" + i + ");\n";
    }
    return s + "        dst = a;\n    }\n}\n";
}

// n calls of a helper taking a local float4 array of 64 elements, which it
// reads at an index computed per pixel.
inline std::string arrayArguments(int n) {
    std::string s = header() + "    float4 f(float4 x, float4 t[64]) { return x + t[int(x.r)]; }\n"
                               "    void evaluatePixel() {\n        float4 c = sampleNearest(src, outCoord());\n"
                               "        float4 t[64];\n        t[int(c.g * 8.0)] = c;\n";
    for (int k = 0; k < n; ++k)
        s += "        c = f(c, t);\n";
    return s + "        dst = c;\n    }\n}\n";
}

// A parameter array of n float4 elements, each read once at its constant
// index: 4 n values of parameters read.
inline std::string parameterReads(int n) {
    std::string s = header() + "    parameter float4 p[" + std::to_string(n) + "];\n    void evaluatePixel() {\n"
                               "        float4 t = sampleNearest(src, outCoord());\n";
    for (int k = 0; k < n; ++k)
        s += "        t = t * 0.5 + p[" + std::to_string(k) + "];\n";
    return s + "        dst = t;\n    }\n}\n";
}

// One local array of n elements of `type` (float or float4), written and
// read at indices computed per pixel.
inline std::string array(const std::string& type, int n) {
    const std::string value = type == "float" ? "s.g" : type + "(s.g)";
    return header() + "    void evaluatePixel() {\n        float4 s = sampleNearest(src, outCoord());\n"
                      "        int k = int(outCoord().x);\n        " +
           type + " a[" + std::to_string(n) + "];\n        a[k] = " + value + ";\n        dst = float4(a[k + 1]" +
           (type == "float" ? "" : ".x") + " + a[k]" + (type == "float" ? "" : ".x") + ");\n    }\n}\n";
}

} // namespace KernelShapes
