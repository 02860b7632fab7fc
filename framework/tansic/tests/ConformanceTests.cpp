// The language's conformance suite: valid texts with the interface they must
// produce, and invalid texts with the line and message of their first error.
#include <gtest/gtest.h>

#include "TestUtil.h"

using namespace QEL::Tansic;
using TansicTest::compile;
using TansicTest::describe;
using TansicTest::diagnostics;

namespace {

// One row of the valid table: a complete source text and the one-line summary its compiled
// interface must give. The members are plain pointers to string literals, which live for the whole
// program, so the table can be a constant array that owns nothing.
struct ValidCase {
    const char* label;
    // The text is compiled without definitions, so a QEL_ name tested in it counts as undefined.
    // Most rows are raw strings for readability; the row about line ends uses ordinary escapes,
    // because it needs a CR LF pair and a lone CR at exact places.
    const char* text;
    // Compared in full, so order, spacing and number format are part of the expectation. Inputs
    // and the output share one sequence in source order: an output declared between a and b gives
    // "in a:1; out dst:3; in b:2". Metadata comes last, although it stands before the kernel's
    // body in the text.
    const char* interface;
};

// Some results have to be worked out from the text. TAPS is 2 * 4 + 1, so the dependent
// weights[TAPS] must appear as float[9]. In the preprocessor row CHANNELS is 3 and QEL_PPC is
// undefined, so the first group is taken and both images have three channels. The #else group is
// skipped, but its inner #if still has to be paired with the first #endif; otherwise the outer
// conditional would close early and the words around it would reach the parser. Both version
// entries in the metadata row must survive, in order.
const ValidCase kValid[] = {
    {"editor's new-kernel template",
     "<languageVersion : 1.0;>\n\nkernel NewFilter\n<   namespace : \"Your Namespace\";\n    vendor : \"Your Vendor\";\n"
     "    version : 1;\n    description : \"your description\";\n>\n{\n    input image4 src;\n    output pixel4 dst;\n\n"
     "    void\n    evaluatePixel()\n    {\n        dst = sampleNearest(src,outCoord());\n    }\n}\n",
     "in src:4; out dst:4; meta namespace=\"Your Namespace\",vendor=\"Your Vendor\",version=1,description=\"your description\""},

    {"generator: no inputs, float output, generated region",
     R"(<languageVersion : 1.0;>
kernel Gen { output float4 dst;
  void evaluatePixel() { float2 p = outCoord(); dst = float4(p.x, p.y, 0.0, 1.0); }
  region generated() { return region(float4(0.0, 0.0, 512.0, 512.0)); } })",
     "out dst:4"},

    {"channel counts of inputs and outputs, images in source order",
     R"(<languageVersion : 1.0;>
kernel Ch { input image1 a; output pixel3 dst; input image2 b; input image3 c;
  void evaluatePixel() { float x = sampleNearest(a, outCoord()); float2 y = sampleLinear(b, outCoord());
    dst = sample(c, outCoord()) + float3(x, y); } })",
     "in a:1; out dst:3; in b:2; in c:3"},

    {"parameters: annotations typed like the parameter, negative values, free keys, arrays",
     R"(<languageVersion : 1.0;>
kernel P {
  input image4 src; output pixel4 dst;
  parameter float radius < minValue : -2.0; maxValue : 100.0; defaultValue : 1.5; description : "blur radius"; >;
  parameter int count < defaultValue : -3; category : "steps"; >;
  parameter bool on < defaultValue : true; >;
  parameter float2 center < defaultValue : float2(0.5, -0.5); >;
  parameter int3 mask;
  parameter float2x2 m < defaultValue : float2x2(1.0, 2.0, 3.0, 4.0); >;
  parameter float curve[4] < defaultValue : 0.25; >;
  void evaluatePixel() { dst = sampleNearest(src, outCoord() * m + center) * radius * curve[count] * float(mask.x); } })",
     "in src:4; out dst:4; param radius:float{minValue=-2.0,maxValue=100.0,defaultValue=1.5,description=\"blur radius\"}; "
     "param count:int{defaultValue=-3,category=\"steps\"}; param on:bool{defaultValue=true}; "
     "param center:float2{defaultValue=float2(0.5, -0.5)}; param mask:int3; "
     "param m:float2x2{defaultValue=float2x2(1.0, 2.0, 3.0, 4.0)}; param curve:float[4]{defaultValue=0.25}"},

    {"dependents, constants as array sizes and loop bounds, region functions",
     R"(<languageVersion : 1.0;>
kernel Blur < namespace : "QEL"; vendor : "Morvane"; version : 1; description : "blur"; clientID : "qel.blur"; >
{
    input  image4 src;
    output pixel4 dst;
    parameter float radius < minValue : 0.0; maxValue : 100.0; defaultValue : 0.0; >;
    const int TAPS = 2 * 4 + 1;
    dependent float weights[TAPS];
    dependent float total;
    void evaluateDependents() {
        total = 0.0;
        for (int i = 0; i < TAPS; ++i) { weights[i] = exp(-float(i) / (radius + 1.0)); total += weights[i]; }
    }
    void evaluatePixel() {
        float4 acc = float4(0.0);
        for (int i = 0; i < TAPS; i++)
            acc += weights[i] * sampleNearest(src, outCoord() + float2(float(i - TAPS / 2), 0.0) * pixelSize(src));
        dst = acc / total;
    }
    region needed(region outputRegion, imageRef input) { return outset(outputRegion, float2(radius, 0.0)); }
    region changed(region inputRegion, imageRef input) { return outset(inputRegion, float2(radius, 0.0)); }
})",
     "in src:4; out dst:4; param radius:float{minValue=0.0,maxValue=100.0,defaultValue=0.0}; dep weights:float[9]; "
     "dep total:float; meta namespace=\"QEL\",vendor=\"Morvane\",version=1,description=\"blur\",clientID=\"qel.blur\""},

    {"metadata: any literal type, constructors, duplicates kept in order",
     R"(<languageVersion : 1.0;>
kernel M < version : "7"; scale : 2.5; flag : false; offset : int2(1, -2); version : 3; tint : float3(1.0, 0.5, 0.25); >
{ output pixel4 dst; void evaluatePixel() { dst = float4(1.0); } })",
     "out dst:4; meta version=\"7\",scale=2.5,flag=false,offset=int2(1, -2),version=3,tint=float3(1.0, 0.5, 0.25)"},

    {"statements: while, do-while, break, continue, ?:, nested scopes and shadowing",
     R"(<languageVersion : 1.0;>
kernel S { input image4 src; output pixel4 dst; parameter int n;
  void evaluatePixel() {
    float s = 0.0; int i = 0;
    while (i < n) { i++; if (i == 3) continue; if (i > 10) break; s += 1.0; }
    do { s -= 0.5; } while (s > 4.0);
    { float s = 2.0; s *= 2.0; }
    float4 c = sampleNearest(src, outCoord());
    dst = s > 1.0 ? c : c.abgr;
  } })",
     "in src:4; out dst:4; param n:int"},

    {"functions: overloads, out and inout, defined after use, image parameters",
     R"(<languageVersion : 1.0;>
kernel F { input image4 src; output pixel4 dst;
  void evaluatePixel() { float w; float4 c = fetch(src, outCoord(), w); bump(c.y); dst = scale(c, w) + scale(c.x, 2.0) * c; }
  float4 fetch(image4 img, float2 p, out float w) { w = 0.5; return sampleLinear(img, p); }
  void bump(inout float x) { x += 1.0; }
  float4 scale(float4 v, float k) { return v * k; }
  float scale(float v, float k) { return v * k; } })",
     "in src:4; out dst:4"},

    {"vectors and matrices: swizzle writes, matrix products, column indexing",
     R"(<languageVersion : 1.0;>
kernel V { input image4 src; output pixel4 dst; parameter float3x3 xf;
  void evaluatePixel() {
    float4 c = sampleNearest(src, outCoord());
    float3 rgb = c.rgb; float3 p = float3(1.0, 2.0, 3.0);
    rgb.yxz = p; rgb.xy += c.zw; c.w = 1.0;
    float3x3 m = xf * float3x3(2.0); m *= xf; float3 col = m[1];
    float3 r1 = m * rgb; float3 r2 = rgb * m; m[0][2] = 0.5;
    bool same = r1 == r2 && all(lessThan(col, float3(1.0)));
    dst = float4(same ? r1 : r2 + col, c.a);
  } })",
     "in src:4; out dst:4; param xf:float3x3"},

    {"parameter names may shadow built-in names",
     R"(<languageVersion : 1.0;>
kernel Sh { input image4 src; output pixel4 dst; parameter float4 bounds; parameter float pixelAspectRatio;
  void evaluatePixel() { dst = sampleNearest(src, outCoord()) * bounds * pixelAspectRatio; } })",
     "in src:4; out dst:4; param bounds:float4; param pixelAspectRatio:float"},

    {"regions: imageRef compared with input names, dod, transform, inset, bounds",
     R"(<languageVersion : 1.0;>
kernel R { input image4 a; input image4 b; output pixel4 dst; parameter float2x2 rot; parameter float3x3 affine;
  void evaluatePixel() { dst = sampleNearest(a, outCoord()) + sampleNearest(b, outCoord()); }
  region needed(region r, imageRef i) {
    if (i == a) return transform(rot, r);
    region x = intersect(inset(r, float2(1.0, 1.0)), dod(b));
    return isEmpty(x) ? nowhere() : union(x, transform(affine, region(bounds(r))));
  }
  region changed(region r, imageIndex i) { if (i != b) { return everywhere(); } return r; } })",
     "in a:4; in b:4; out dst:4; param rot:float2x2; param affine:float3x3"},

    {"preprocessor: definitions, #if/#elif/#else, skipped groups pair nested #if",
     R"(#define CHANNELS 3
#  define HALF 0.5
<languageVersion : 1.0;>
kernel Pp {
#if CHANNELS == 3 && !defined(QEL_PPC)
    input image3 src; output pixel3 dst;
#elif CHANNELS == 4
    input image4 src; output pixel4 dst;
#else
#if 1
    this is never read
#endif
#endif
#ifdef QEL_ZEPHRA_TARGET
    oops
#endif
#ifndef QEL_ATI
#define HALF2 HALF
#endif
#if defined QEL_PPC || defined(QEL_MAC_OS_VERSION)
    oops
#endif
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * HALF2; }
})",
     "in src:3; out dst:3"},

    {"comments of every kind and line ends",
     "<languageVersion : 1.0;> /** doc */\r\nkernel C // line\r{ /* block\n over lines */ output pixel1 dst;\r\n"
     "  void evaluatePixel() { dst = 1.0; } }",
     "out dst:1"},
};

// Runs the kValid rows through the front end and checks three separate things: silence, validity
// and interface. A new language feature that changes what a kernel declares needs a row here, with
// its summary written out by hand rather than copied from the output.
TEST(Conformance, ValidTextsGiveTheirInterface) {
    for (const ValidCase& c : kValid) {
        // Names the row in a failure message. The checks below sit on the same source lines for
        // the whole table, so without the label a failure would not tell which text caused it.
        SCOPED_TRACE(c.label);
        boost::shared_ptr<Kernel> k = compile(c.text);
        // Warnings break a row as well as errors, since diagnostics() prints both. That is why the
        // texts in the table assign dst in evaluatePixel: leaving it unassigned gives a warning,
        // and the row would fail although the kernel is valid.
        EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
        // Not implied by the check above in general: validity is a property of its own, and a
        // kernel with a warning still has it.
        EXPECT_TRUE(k->isValid());
        // The summary is built from the compiled interface, so it shows evaluated values: array
        // sizes are numbers, and a default such as float2(0.5, -0.5) has been reduced to a
        // constant with its type.
        EXPECT_EQ(c.interface, describe(k->kernelInterface()));
    }
}

// Statement snippets go on line 11 of this kernel, inside evaluatePixel.
std::string inPixel(const std::string& snippet, const std::string& after = "") {
    return "<languageVersion : 1.0;>\n" // 1
           "kernel T < namespace : \"t\"; vendor : \"v\"; version : 1; >\n" // 2
           "{\n" // 3
           "    input image4 src;\n" // 4
           "    output pixel4 dst;\n" // 5
           "    parameter float radius;\n" // 6
           "    dependent float dep;\n" // 7
           "    const float C = 1.0;\n" // 8
           "    void evaluatePixel() {\n" // 9
           "        dst = sampleNearest(src, outCoord());\n" // 10
           "        " +
           snippet + "\n" // 11
                     "    }\n" // 12
           + after + // 13...
           "}\n";
}

// One row of the invalid table: a text, and the line and message of an error that compiling it
// must report. A row should hold a single mistake, because the test also limits how many errors
// may come with it.
struct InvalidCase {
    const char* label;
    // Owns its characters, unlike the text of ValidCase. Many rows are put together at run time by
    // inPixel, and a pointer into such a temporary string would dangle as soon as the row had been
    // built.
    std::string text;
    // Counted from 1 over the whole text, with preprocessor lines included. It is the line where
    // the error is reported, which need not be where the mistake was made.
    int line;
    // The bare message, without the "line N: error: " prefix that diagnostics() adds. It is
    // matched in full, so rewording a message in the front end means changing it here too.
    const char* message;
};

// Builds the table on request and returns it by value. As a function it does its string building
// when the test runs, not during the start-up of the program, and it has no state to share between
// tests.
std::vector<InvalidCase> invalidCases() {
    return {
        // text structure
        {"no header", "kernel K { output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 1,
         "expected '<languageVersion : 1.0;>' at the start of the text, found 'kernel'"},
        {"wrong version", "<languageVersion : 2.0;>\nkernel K { output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 1,
         "unsupported language version 2.0; expected 1.0"},
        {"text after the kernel", inPixel("") + "float x;\n", 14, "unexpected 'float' after the end of the kernel"},
        {"unclosed kernel", "<languageVersion : 1.0;>\nkernel K {\n output pixel4 dst;\n", 3, "missing '}' at the end of the kernel"},
        {"no output", "<languageVersion : 1.0;>\nkernel K {\n input image4 src;\n void evaluatePixel() { }\n}", 2,
         "kernel 'K' has no output; declare exactly one 'output pixelN name;'"},
        {"two outputs", inPixel("", "    output pixel4 dst2;\n"), 13, "a kernel has exactly one output; 'dst2' is a second one"},
        {"no evaluatePixel", "<languageVersion : 1.0;>\nkernel K {\n output pixel4 dst;\n}", 2, "kernel 'K' has no evaluatePixel function"},
        {"kernel-level variable", inPixel("", "    float g = 1.0;\n"), 13,
         "a kernel-level variable must be declared 'const', 'parameter' or 'dependent'"},
        // declarations
        {"input of a non-image type", inPixel("", "    input float4 bad;\n"), 13, "input 'bad' must be an image1, image2, image3 or image4, not float4"},
        {"unknown image type", inPixel("", "    input image5 bad;\n"), 13, "unknown type 'image5' in the declaration of input 'bad'"},
        {"output of an image type", "<languageVersion : 1.0;>\nkernel K {\n output image4 dst;\n void evaluatePixel() { }\n}", 3,
         "output 'dst' must be a pixel1..4 or float..float4, not image4"},
        {"region parameter", inPixel("", "    parameter region r;\n"), 13, "parameter 'r' cannot have type region"},
        {"annotation of the wrong type", inPixel("", "    parameter float p < defaultValue : 1; >;\n"), 13,
         "defaultValue of parameter 'p' must be a float, not int"},
        {"annotation that is not a constant", inPixel("", "    parameter float p < maxValue : radius; >;\n"), 13,
         "parameter 'radius' is not a constant"},
        {"array size zero", inPixel("", "    parameter float a[0];\n"), 13, "array size must be positive, not 0"},
        {"array size not int", inPixel("", "    parameter float a[2.0];\n"), 13, "array size must be a constant int, not float"},
        {"array size from a parameter", inPixel("", "    dependent float a[radius];\n"), 13, "parameter 'radius' is not a constant"},
        {"name declared twice", inPixel("", "    parameter float radius;\n"), 13, "'radius' is already declared as a parameter at line 6"},
        {"function named like a parameter", inPixel("", "    float radius(float x) { return x; }\n"), 13,
         "'radius' is already declared as a parameter at line 6"},
        {"const from a parameter", inPixel("", "    const float K = radius * 2.0;\n"), 13, "parameter 'radius' is not a constant"},
        {"const from a user function", inPixel("", "    float f() { return 1.0; }\n    const float K = f();\n"), 14,
         "call to 'f' is not a constant expression"},
        {"unknown library", inPixel("", "    import Nope;\n"), 13, "unknown library 'Nope'"},
        {"import twice", "<languageVersion : 1.0;>\nkernel K {\n import A;\n import A;\n output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 4,
         "library 'A' is imported twice"},
        // types and conversions
        {"int literal to float", inPixel("float x = 1;"), 11, "cannot convert int to float; write 1.0"},
        {"float to int", inPixel("int i = 1.5;"), 11, "cannot convert float to int; use int(...)"},
        {"int3 to float3", inPixel("float3 v = int3(1);"), 11, "cannot convert int3 to float3; use float3(...)"},
        {"assignment of another type", inPixel("float2 v; v = float3(1.0);"), 11, "cannot convert float3 to float2"},
        {"too many constructor components", inPixel("float3 v = float3(1.0, 2.0, 3.0, 4.0);"), 11,
         "too many components for float3: got 4, expected 3"},
        {"too few constructor components", inPixel("float4 v = float4(C, C);"), 11, "too few components for float4: got 2, expected 4"},
        {"matrix constructor", inPixel("float2x2 m = float2x2(1.0, 2.0, 3.0);"), 11,
         "constructor float2x2 needs one float, 4 floats or 2 float2 columns"},
        {"region constructor", inPixel("region r = region(float3(0.0));"), 11, "region(...) needs one float4 (x0, y0, x1, y1)"},
        {"scalar constructor from a vector", inPixel("float f = float(float2(1.0));"), 11, "constructor float(...) takes one scalar"},
        {"image variable", inPixel("image4 i;"), 11, "a variable cannot have type image4"},
        {"void variable", inPixel("void v;"), 11, "'void' is allowed only as a return type"},
        // swizzles and indexing
        {"swizzle mixing sets", inPixel("float2 v = dst.xg;"), 11, "invalid swizzle 'xg'; use 1 to 4 of xyzw, rgba or stpq from one set"},
        {"swizzle out of range", inPixel("float2 v = float2(1.0); float f = v.z;"), 11, "component 'z' is out of range for float2"},
        {"swizzle of a scalar", inPixel("float f = C; float g = f.x;"), 11, "float has no component 'x'; swizzles need a vector"},
        {"assign to a repeating swizzle", inPixel("float4 c; c.xx = float2(1.0);"), 11, "a swizzle that repeats a component cannot be assigned to"},
        {"index out of range", inPixel("float4 c; float f = c[4];"), 11, "index 4 is out of range for float4"},
        {"float index", inPixel("float4 c; float f = c[1.0];"), 11, "an index must be an int, not float"},
        {"index of a scalar", inPixel("float f = radius[0];"), 11, "'[]' needs an array, vector or matrix, not float"},
        // operators
        {"modulo operator", inPixel("int i = 5 % 2;"), 11, "operator '%' is not supported; use mod(x, y)"},
        {"bitwise operator", inPixel("int i = 5 & 2;"), 11, "bitwise operators are not supported"},
        {"float plus int", inPixel("float f = radius + 1;"), 11,
         "operator '+' cannot combine float and int (no implicit conversion between int and float)"},
        {"vectors of different sizes", inPixel("float3 v = float3(1.0) + float2(1.0);"), 11, "operator '+' cannot combine float3 and float2"},
        {"relational on vectors", inPixel("bool b = float2(1.0) < float2(2.0);"), 11, "operator '<' cannot combine float2 and float2"},
        {"logical and on floats", inPixel("bool b = radius && C;"), 11, "operator '&&' cannot combine float and float"},
        {"not on a float", inPixel("bool b = !radius;"), 11, "operator '!' cannot be applied to float"},
        {"increment of a vector", inPixel("float2 v; v++;"), 11, "operator '++' needs an int or float scalar, not float2"},
        {"?: with different types", inPixel("float f = true ? 1.0 : 2;"), 11, "the two results of '?:' must have the same type; found float and int"},
        {"?: with a float condition", inPixel("float f = radius ? 1.0 : 2.0;"), 11, "the condition of '?:' must be a bool, not float"},
        {"comma outside for", inPixel("float a; float b; a = 1.0, b = 2.0;"), 11, "the ',' operator is allowed only in the step of a 'for' loop"},
        {"matrix times a vector of another size", inPixel("float3 v = float2x2(1.0) * float3(1.0);"), 11,
         "operator '*' cannot combine float2x2 and float3"},
        // statements
        {"float condition", inPixel("if (radius) { }"), 11, "the condition of 'if' must be a bool, not float"},
        {"while condition", inPixel("while (1) { }"), 11, "the condition of 'while' must be a bool, not int"},
        {"break outside a loop", inPixel("break;"), 11, "'break' outside a loop"},
        {"continue outside a loop", inPixel("continue;"), 11, "'continue' outside a loop"},
        {"else without if", inPixel("else { }"), 11, "'else' without a matching 'if'"},
        {"return a value from void", inPixel("return 1.0;"), 11, "void function 'evaluatePixel' cannot return a value"},
        {"missing return", inPixel("", "    float f(float x) {\n        if (x > 0.0) return x;\n    }\n"), 15,
         "function 'f' can reach its end without returning a float"},
        {"return of another type", inPixel("", "    float f() { return 1; }\n"), 13, "function 'f' returns float; cannot convert int to float; write 1.0"},
        {"empty return in a float function", inPixel("", "    float f() { return; }\n"), 13, "function 'f' must return a float"},
        {"missing semicolon", inPixel("float a = 1.0\n        float b = 2.0;"), 11, "expected ';' after the declaration, found 'float'"},
        {"unbalanced block", inPixel("{ float a = 1.0;"), 13, "missing '}' at the end of the kernel"},
        // names and scopes
        {"undeclared identifier", inPixel("float r = radus;"), 11, "undeclared identifier 'radus'"},
        {"variable out of scope", inPixel("{ float t = 1.0; } float u = t;"), 11, "undeclared identifier 't'"},
        {"redeclared in one scope", inPixel("float a; int a;"), 11, "'a' is already declared in this scope at line 11"},
        {"function used as a value", inPixel("float f = sin;"), 11, "function 'sin' is used without a call"},
        {"reserved word as a name", inPixel("float kernel = 1.0;"), 11, "'kernel' is a reserved word and cannot be used as a variable name"},
        // functions and calls
        {"no matching overload", inPixel("float3 v = clamp(float3(1.0), 1, 2.0);"), 11, "no matching function for call to 'clamp(float3, int, float)'"},
        {"undeclared function", inPixel("float f = foo(1.0);"), 11, "undeclared function 'foo'"},
        {"wrong argument count", inPixel("float f = sin(1.0, 2.0);"), 11, "no matching function for call to 'sin(float, float)'"},
        {"call of a parameter", inPixel("", "    parameter float4 bounds;\n    region needed(region r, imageRef i) { float4 b = bounds(r); return r; }\n"), 14,
         "'bounds' is a parameter, not a function"},
        {"recursion", inPixel("", "    float f(float x) { return x > 1.0 ? g(x) : x; }\n    float g(float x) { return f(x - 1.0); }\n"), 14,
         "recursive call of 'f' from 'g': functions cannot call themselves"},
        {"out argument that is not a variable", inPixel("h(1.0);", "    void h(out float x) { x = 1.0; }\n"), 11,
         "argument 1 of 'h' is an 'out' parameter and needs a variable"},
        {"function defined twice", inPixel("", "    float f(float x) { return x; }\n    float f(float y) { return y; }\n"), 14,
         "function 'f(float)' is already defined at line 13"},
        {"redefined built-in", inPixel("", "    float sin(float x) { return x; }\n"), 13, "function 'sin(float)' redefines a built-in function"},
        {"prototype", inPixel("", "    float f(float x);\n"), 13, "function 'f' is declared without a body; define it instead"},
        {"evaluatePixel twice", inPixel("", "    void evaluatePixel() { }\n"), 13, "'evaluatePixel' is defined twice"},
        {"evaluatePixel with parameters", "<languageVersion : 1.0;>\nkernel K {\n output pixel4 dst;\n void evaluatePixel(float x) { }\n}", 4,
         "'evaluatePixel' must be declared as void evaluatePixel()"},
        {"needed with a wrong signature", inPixel("", "    float4 needed(region r, imageRef i) { return float4(0.0); }\n"), 13,
         "'needed' must be declared as region needed(region, imageRef)"},
        {"image out parameter", inPixel("", "    void k(out image4 img) { }\n"), 13, "image parameter 'img' must be 'in'"},
        // reads and writes
        {"assign to a parameter", inPixel("radius = 2.0;"), 11, "cannot assign to parameter 'radius'"},
        {"assign to an input", inPixel("src = src;"), 11, "cannot assign to input 'src'"},
        {"assign to a constant", inPixel("C += 1.0;"), 11, "cannot assign to constant 'C'"},
        {"read the output", inPixel("float4 q = dst;"), 11, "'dst' is an output and cannot be read"},
        {"compound assignment reads the output", inPixel("dst *= 2.0;"), 11, "'dst' is an output and cannot be read"},
        {"assign to a dependent in evaluatePixel", inPixel("dep = 1.0;"), 11,
         "cannot assign to dependent 'dep' outside evaluateDependents (in 'evaluatePixel')"},
        {"write the output outside evaluatePixel", inPixel("", "    void evaluateDependents() { dst = float4(0.0); }\n"), 13,
         "output 'dst' can be written only in evaluatePixel, not in 'evaluateDependents'"},
        {"sample in a region function", inPixel("", "    region needed(region r, imageRef i) {\n        float4 c = sampleNearest(src, float2(0.0));\n        return r;\n    }\n"), 14,
         "'sampleNearest' cannot be used in 'needed'"},
        {"region function in evaluatePixel", inPixel("region r = outset(nowhere(), float2(1.0));"), 11,
         "region function 'nowhere' cannot be used in 'evaluatePixel'"},
        {"dod in evaluateDependents", inPixel("", "    void evaluateDependents() { dep = bounds(dod(src)).z; }\n"), 13,
         "'dod' cannot be used in 'evaluateDependents': it runs once per frame, without the inputs' domains"},
        {"dod reached from evaluateDependents through a helper",
         inPixel("", "    float right() { return bounds(dod(src)).z; }\n    void evaluateDependents() { dep = right(); }\n"), 13,
         "'dod' cannot be used in 'evaluateDependents' (reached through 'right'): it runs once per frame, without the inputs' domains"},
        {"outCoord reached through a helper", inPixel("", "    float2 at() { return outCoord(); }\n    region generated() { float2 p = at(); return nowhere(); }\n"), 13,
         "'outCoord' cannot be used in 'generated' (reached through 'at')"},
        // literals and characters
        {"huge int literal", inPixel("int i = 99999999999;"), 11, "integer literal '99999999999' is too large"},
        {"huge float literal", inPixel("float f = 1e99;"), 11, "floating-point literal '1e99' is out of range for float"},
        {"number with a suffix", inPixel("float f = 1.0f;"), 11, "invalid number '1.0f'"},
        {"string in an expression", inPixel("float f = \"x\";"), 11, "strings are allowed only in metadata and annotations"},
        {"stray character", inPixel("float f = 1.0 @ 2.0;"), 11, "unexpected character '@'"},
        {"non-ASCII byte", inPixel("float f\xC3\xA9 = 1.0;"), 11, "unexpected character (byte 0xC3)"},
        {"unterminated comment", inPixel("/* open"), 11, "unterminated comment"},
        {"unterminated string", "<languageVersion : 1.0;>\nkernel K < description : \"open; >\n{ output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 2,
         "unterminated string"},
        // preprocessor
        {"unknown directive", "#pragma once\n" + inPixel(""), 1, "unknown preprocessor directive '#pragma'"},
        {"unterminated #if", "<languageVersion : 1.0;>\n#if 1\nkernel K { output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 2,
         "unterminated #if: missing #endif"},
        {"stray #else", inPixel("") + "#else\n", 14, "#else without #if"},
        {"stray #endif", "#endif\n" + inPixel(""), 1, "#endif without #if"},
        {"#elif after #else", "#if 0\n#else\n#elif 1\n#endif\n" + inPixel(""), 3, "#elif after #else"},
        {"function-like macro", "#define F(x) x\n" + inPixel(""), 1, "function-like macro 'F' is not supported"},
        {"float in #if", "#if 1.5\n#endif\n" + inPixel(""), 1, "#if expression must be an integer expression; found '1.5'"},
        {"division by zero in #if", "#if 1 / 0\n#endif\n" + inPixel(""), 1, "division by zero in #if expression"},
        {"#define without a name", "#define\n" + inPixel(""), 1, "#define needs a macro name"},
    };
}

// Checks that each broken text is refused, that the expected error is among its diagnostics, and
// that one mistake does not set off a long run of others. The expected error may stand anywhere in
// the list, so the order of reports is not fixed by this test.
TEST(Conformance, InvalidTextsReportLineAndMessage) {
    // The vector returned by invalidCases() is a temporary, but a range-based for keeps it alive
    // until the loop ends, so c stays valid throughout the body.
    for (const InvalidCase& c : invalidCases()) {
        SCOPED_TRACE(c.label);
        // No definitions or libraries are passed. The rows "unknown library" and "import twice"
        // depend on that: the names Nope and A have nothing behind them.
        boost::shared_ptr<Kernel> k = compile(c.text);
        EXPECT_FALSE(k->isValid());
        // Kept as a reference because the list is used several times below. The kernel has to stay
        // alive as long as d is used, which k ensures until the end of the loop body.
        const ErrorWarningInfoList& d = k->errorsAndWarnings();
        // An ASSERT leaves the whole test function, so a row without diagnostics also ends the run
        // for the rows after it. The EXPECT checks below let the loop go on.
        ASSERT_FALSE(d.empty());
        // the expected error is there, and follow-on errors stay few
        bool found = false;
        // One and the same entry has to match in all four points. A right message on a wrong line
        // does not count, nor does a warning with the same words. The source id is 0 because the
        // text is the first and sole one handed over.
        for (const ErrorWarningInfo& e : d)
            found = found || (e.line() == c.line && e.text() == c.message && e.type() == INFO_ERROR && e.sourceId() == 0);
        // On failure both sides are printed, the wanted line and message and then the full list.
        // That is usually enough to see whether the line moved, the wording changed or another
        // error came first.
        EXPECT_TRUE(found) << "expected line " << c.line << ": " << c.message << "\ngot:\n"
                           << diagnostics(d);
        // Two means the expected error and at most one that follows from it. If a change in the
        // parser's recovery pushes a row over the limit, the cause is in the recovery; raising the
        // number would weaken the check for the whole table.
        EXPECT_LE(nErrors(d), 2) << diagnostics(d);
    }
}

// Covers the warning that the tables cannot hold: the valid rows demand silence, and the invalid
// rows demand an error.
TEST(Conformance, OutputNeverAssignedIsTheOnlyWarning) {
    // The sample is stored in a local variable and goes no further, so dst is declared but
    // receives nothing on any path.
    boost::shared_ptr<Kernel> k = compile(
        "<languageVersion : 1.0;>\nkernel K {\n input image4 src;\n output pixel4 dst;\n"
        " void evaluatePixel() {\n  float4 c = sampleNearest(src, outCoord());\n }\n}\n");
    // A warning leaves the kernel usable; it takes an error to make isValid() false.
    EXPECT_TRUE(k->isValid());
    EXPECT_EQ("line 5: warning: evaluatePixel never assigns the output 'dst'\n", diagnostics(k->errorsAndWarnings()));

    // writing the output through a helper called by evaluatePixel counts
    k = compile("<languageVersion : 1.0;>\nkernel K {\n output pixel4 dst;\n void put() { dst = float4(1.0); }\n"
                " void evaluatePixel() { put(); }\n}\n");
    // The write stands in put(), so the front end has to follow the call from evaluatePixel to
    // find it. The same write reached from no more than evaluateDependents is an error, as a row
    // of the invalid table shows: what counts is the entry point a helper is called from, not the
    // function that holds the assignment.
    EXPECT_EQ("", diagnostics(k->errorsAndWarnings()));
}

// A library may hold functions, constants and imports, but nothing that belongs to one kernel,
// such as inputs, parameters or entry points. These rows go through the library front end, so they
// cannot share the table above, whose texts are compiled as kernels.
TEST(Conformance, LibraryRules) {
    // The texts are short enough to need no label. The last row is the smallest recursion, a
    // function calling itself, so the message names f on both sides; in the invalid table the
    // circle goes through two functions and the names differ.
    struct Case {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"<languageVersion : 1.0;>\nlibrary L {\n input image4 src;\n}", 3, "a library cannot declare inputs"},
        {"<languageVersion : 1.0;>\nlibrary L {\n parameter float p;\n}", 3, "a library cannot declare parameters"},
        {"<languageVersion : 1.0;>\nlibrary L {\n void evaluatePixel() { }\n}", 3, "a library cannot define 'evaluatePixel'"},
        {"<languageVersion : 1.0;>\nlibrary L {\n import Q;\n}", 3, "unknown library 'Q'"},
        {"<languageVersion : 1.0;>\nlibrary L {\n import L;\n}", 3, "library 'L' cannot import itself"},
        {"<languageVersion : 1.0;>\nkernel K { output pixel4 dst; void evaluatePixel() { dst = float4(0.0); } }", 2,
         "expected a library, found kernel 'K'"},
        {"<languageVersion : 1.0;>\nlibrary L {\n float f(float x) { return f(x); }\n}", 3,
         "recursive call of 'f' from 'f': functions cannot call themselves"},
    };
    // For the import rows no other library is supplied. Q is therefore unknown, while L is
    // recognised as the library being compiled and gets a message of its own instead of being
    // called unknown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The compiler object is a temporary and is gone after this statement. The shared pointer
        // it hands out keeps the compiled library, and with it the diagnostics read below, alive
        // for the rest of the loop body.
        boost::shared_ptr<FunctionLibrary> lib = LibraryFrontEndCompiler(c.text, Definitions()).functionLibrary();
        EXPECT_FALSE(lib->isValid());
        // Guards the two checks that follow: they read entry 0, and indexing an empty list is
        // undefined.
        ASSERT_FALSE(lib->errorsAndWarnings().empty());
        // Stricter than the kernel test, which accepts the expected error at any place in the
        // list. Here it has to be the first one, and how many errors follow it is left open.
        EXPECT_EQ(c.line, lib->errorsAndWarnings()[0].line()) << diagnostics(lib->errorsAndWarnings());
        EXPECT_EQ(c.message, lib->errorsAndWarnings()[0].text()) << diagnostics(lib->errorsAndWarnings());
    }
    // a library handed to the kernel front end is refused
    boost::shared_ptr<Kernel> k = compile("<languageVersion : 1.0;>\nlibrary L { }");
    // The counterpart of the row in which a kernel is given to the library front end. Each front
    // end recognises the other kind of text and names what it found, so a caller who mixes the two
    // up gets that message and not a plain syntax error.
    EXPECT_FALSE(k->isValid());
    // Checks the wording of the first diagnostic, which includes the library's name. The text's
    // empty body shows that the refusal comes from its kind and not from something inside it.
    EXPECT_EQ("expected a kernel, found library 'L'", k->errorsAndWarnings()[0].text());
}

} // namespace
