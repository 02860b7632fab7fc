#pragma once
// The noise kernel and library texts embedded from nimbra_filters/kernels/noise
// (listed in CMakeLists.txt with the other embedded texts).
namespace QEL::NimbraFilters::Embedded {

extern const char NoiseOverflowTypes[]; // OverflowTypes.vnkvariant
extern const char NoiseBSplineTable[]; // BSplineNoiseTable.vnkvariant
extern const char NoiseTypesTable[]; // NoiseTypesTable.vnkvariant
extern const char NoiseBSplineGradient[]; // BSplineNoiseGradient.vnkvariant
extern const char NoiseTypesGradient[]; // NoiseTypesGradient.vnkvariant
extern const char NoiseFractalTypes[]; // FractalTypes.vnkvariant
extern const char FractalNoiseReduxTable[]; // FractalNoiseReduxTable.vnkvariant
extern const char FractalNoiseReduxGradient[]; // FractalNoiseReduxGradient.vnkvariant
extern const char FractalNoiseLegacy[]; // FractalNoise.vnk
extern const char TableBasedNoise[]; // TableBasedNoise.vnk
extern const char NoiseLegacy[]; // Noise.vnk

} // namespace QEL::NimbraFilters::Embedded
