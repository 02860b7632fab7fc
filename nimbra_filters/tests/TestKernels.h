/*
 * Supplies small image kernels as source text, so a mistake inside one shows up only when that
 * text is compiled, not when this header is. Between them the kernels cover declared parameters
 * and inputs, values worked out in evaluateDependents and then read by evaluatePixel, and region
 * functions that must agree with the pixels evaluatePixel reads. The fixed texts are inline
 * constants that live as long as the program, while the blur is put together on each call and
 * handed back as a string the caller owns. A change to an input, parameter, default or range here
 * changes what a test using that kernel sees.
 */
#pragma once
// Kernel texts of the kernel-node tests.
namespace nodetest {

// Inputs declared in reverse name order, parameters with and without ranges.
inline const char* const kInterfaceKernel = R"(<languageVersion : 1.0;>
kernel Interfaced < namespace : "QEL Test"; vendor : "Morvane"; version : 2; >
{
    input image4 zeta;
    input image4 alpha;
    parameter float gain < minValue : 0.0; maxValue : 4.0; defaultValue : 1.0; >;
    parameter float3 tint;
    parameter int count < minValue : 0; maxValue : 10; defaultValue : 3; >;
    parameter bool active < defaultValue : true; >;
    output pixel4 result;
    void evaluatePixel()
    {
        float4 a = sampleNearest(alpha, outCoord());
        float4 z = sampleNearest(zeta, outCoord());
        result = float4(a.rgb * gain + tint + float(count) * 0.0, z.a);
        if (!active)
            result = z;
    }
}
)";

// A dependent from a parameter and the input's pixel size.
inline const char* const kDependentKernel = R"(<languageVersion : 1.0;>
kernel Dependent < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    parameter float a < minValue : 0.0; maxValue : 10.0; defaultValue : 1.0; >;
    parameter float b < minValue : 0.0; maxValue : 10.0; defaultValue : 2.0; >;
    dependent float sum;
    dependent float width;
    output pixel4 dst;
    void evaluateDependents()
    {
        sum = a + b;
        width = pixelSize(src).x;
    }
    void evaluatePixel()
    {
        dst = float4(sum, width, 0.0, 1.0);
    }
}
)";

// Reads its input moved by `offset`: needed moves a region back, changed forward.
inline const char* const kShiftKernel = R"(<languageVersion : 1.0;>
kernel Shift < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    parameter float2 offset < minValue : float2(-100.0); maxValue : float2(100.0); defaultValue : float2(3.0, -2.0); >;
    output pixel4 dst;
    void evaluatePixel()
    {
        dst = sampleNearest(src, outCoord() - offset);
    }
    region needed(region outputRegion, imageRef input)
    {
        return transform(float3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, -offset.x, -offset.y, 1.0), outputRegion);
    }
    region changed(region inputRegion, imageRef input)
    {
        return transform(float3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, offset.x, offset.y, 1.0), inputRegion);
    }
}
)";

// A horizontal box blur of `radius` pixels; the margin is `reach` (the
// tests make it too small on purpose).
inline std::string blurKernel(const char* reach) {
    // The text of `reach` is pasted unchecked into needed() as the x margin, so it must be a
    // non-null string holding an expression of the kernel language that is valid there. With
    // "float(radius)" the margin matches the loop; with "1.0" and the default radius of 3,
    // evaluatePixel still reads 3 pixels to each side while needed() asks for only 1. changed()
    // keeps the full radius whatever is passed. The loop takes 2 * radius + 1 samples, 7 for
    // radius 3, and a radius of 0 leaves one sample divided by 1, the input itself.
    return std::string(R"(<languageVersion : 1.0;>
kernel Blur < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    parameter int radius < minValue : 0; maxValue : 32; defaultValue : 3; >;
    output pixel4 dst;
    void evaluatePixel()
    {
        float4 s = float4(0.0);
        for (int i = -radius; i <= radius; ++i)
            s += sampleNearest(src, outCoord() + float2(float(i), 0.0));
        dst = s / float(2 * radius + 1);
    }
    region needed(region outputRegion, imageRef input)
    {
        return outset(outputRegion, float2()") +
           reach + R"(, 0.0));
    }
    region changed(region inputRegion, imageRef input)
    {
        return outset(inputRegion, float2(float(radius), 0.0));
    }
}
)";
}

// A generator: no inputs, a gradient over what it generates.
inline const char* const kGeneratorKernel = R"(<languageVersion : 1.0;>
kernel Gradient < namespace : "QEL Test"; vendor : "Morvane"; version : 1; clientID : "QEL Test Gradient"; >
{
    parameter float scale < minValue : 0.0; maxValue : 1.0; defaultValue : 0.01; >;
    output pixel4 dst;
    void evaluatePixel()
    {
        float2 p = outCoord();
        dst = float4(p.x * scale, p.y * scale, 0.5, 1.0);
    }
    region generated()
    {
        return region(float4(0.0, 0.0, 40.0, 30.0));
    }
}
)";

// Two kernels of one interface that differ in what they compute.
inline const char* const kScaleKernel = R"(<languageVersion : 1.0;>
kernel Scale < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    parameter float k < minValue : 0.0; maxValue : 4.0; defaultValue : 2.0; >;
    dependent float factor;
    output pixel4 dst;
    void evaluateDependents() { factor = k; }
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * factor; }
}
)";
// Name, namespace, vendor, version, input and parameter all equal those of kScaleKernel, so only
// the body of evaluateDependents tells the two apart. Keep the declarations in step when editing
// either one. At the default k of 2 the factor is 4 here and 2 there, so an input of 0.25 gives
// 1.0 against 0.5. At k = 0 and k = 1 both kernels give the same pixels, so those values cannot
// show which one ran.
inline const char* const kScaleKernelSquared = R"(<languageVersion : 1.0;>
kernel Scale < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    parameter float k < minValue : 0.0; maxValue : 4.0; defaultValue : 2.0; >;
    dependent float factor;
    output pixel4 dst;
    void evaluateDependents() { factor = k * k; }
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * factor; }
}
)";

// Three-channel output.
inline const char* const kRGBKernel = R"(<languageVersion : 1.0;>
kernel ToRGB < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel3 dst;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()).rgb; }
}
)";

} // namespace nodetest
