/*
 * Both directions go through XYZ: RGB is decoded to linear light, multiplied by a matrix and bent
 * by the Lab curve, and the way back inverts those steps in reverse order. The curves work on one
 * channel at a time and have a straight segment near zero. Nothing is clamped, so out-of-range
 * colours stay out of range.
 */
#include "lumetra/filters/LabConversion.h"

#include <cmath>

namespace QEL {

namespace {

const float kWhiteX = 0.95047f, kWhiteY = 1.0f, kWhiteZ = 1.08883f;
const float kThreshold = 0.008856f;
const float kSlope = 7.787f;
const float kOffset = 0.13793103f; // 16 / 116

// sRGB decoding, odd-symmetric so that negative (out-of-gamut) values keep their sign.
inline float linearise(float v) {
    const float m = std::fabs(v);
    const float l = m > 0.04045f ? float(std::pow(double((m + 0.055f) / 1.055f), 2.4)) : m / 12.92f;
    return v < 0.0f ? -l : l;
}

// The power is taken of the magnitude because pow of a negative base with a fractional exponent is
// NaN; the sign is put back afterwards.
inline float encode(float v) {
    const float m = std::fabs(v);
    const float e = m > 0.0031308f ? float(1.055 * std::pow(double(m), 0.41667) - 0.055) : 12.92f * m;
    return v < 0.0f ? -e : e;
}

// The line replaces the cube root near zero, where the root's slope grows without bound. At t = 0
// it gives kOffset.
inline float labCurve(float t) {
    return t > kThreshold ? std::cbrt(t) : kSlope * t + kOffset;
}

inline float labCurveInverse(float f) {
    const float t = f * f * f;
    // The branch is chosen on the cube, which is in the units of labCurve's threshold. For f =
    // 0.13793103 the cube is about 0.0026, so the line applies and returns 0.
    return double(t) <= 0.008856 ? (f - kOffset) / kSlope : t;
}

} // namespace

float4 RGBToXYZ(const float4& c) {
    const float r = linearise(c.x), g = linearise(c.y), b = linearise(c.z);
    return float4(0.4124f * r + 0.3576f * g + 0.1805f * b, 0.2126f * r + 0.7152f * g + 0.0722f * b,
                  0.0193f * r + 0.1192f * g + 0.9505f * b, c.w);
}

float4 XYZToLAB(const float4& c) {
    const float fx = labCurve(c.x / kWhiteX), fy = labCurve(c.y / kWhiteY), fz = labCurve(c.z / kWhiteZ);
    // The usual factors 116, 500 and 200 and the offset 16 appear divided by 100. White has fx =
    // fy = fz = 1, which gives L = 1 and a = b = 0.
    return float4(1.16f * fy - 0.16f, 5.0f * (fx - fy), 2.0f * (fy - fz), c.w);
}

float4 LABToXYZ(const float4& c) {
    const float fy = (c.x + 0.16f) / 1.16f;
    const float fx = fy + c.y / 5.0f;
    const float fz = fy - c.z * 0.5f;
    return float4(labCurveInverse(fx) * kWhiteX, labCurveInverse(fy) * kWhiteY, labCurveInverse(fz) * kWhiteZ, c.w);
}

float4 XYZToRGB(const float4& c) {
    const float r = 3.2406f * c.x - 1.5372f * c.y - 0.4986f * c.z;
    const float g = -0.9689f * c.x + 1.8758f * c.y + 0.0415f * c.z;
    const float b = 0.0557f * c.x - 0.204f * c.y + 1.057f * c.z;
    return float4(encode(r), encode(g), encode(b), c.w);
}

void RGBToLABPixels(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        // The whole pixel is copied into a float4 before the first write, which is what lets in
        // and out be the same buffer.
        const float4 lab = XYZToLAB(RGBToXYZ(float4(in[0], in[1], in[2], in[3])));
        out[0] = lab.x;
        out[1] = lab.y;
        out[2] = lab.z;
        out[3] = lab.w;
    }
}

void LABToRGBPixels(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const float4 rgb = XYZToRGB(LABToXYZ(float4(in[0], in[1], in[2], in[3])));
        out[0] = rgb.x;
        out[1] = rgb.y;
        out[2] = rgb.z;
        out[3] = rgb.w;
    }
}

} // namespace QEL
