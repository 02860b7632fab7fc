#pragma once
// Kernel texts embedded from nimbra_filters/kernels at build time (the list
// is in CMakeLists.txt, NIMBRA_EMBEDDED_KERNELS).
namespace QEL::NimbraFilters::Embedded {

extern const char KVBlendModesRegistered[]; // kernels/KVBlendModes.vnklib
extern const char KVBlendModesFull[]; // kernels/blend/KVBlendModes.vnklib
extern const char BlendModeHarness[]; // kernels/blend/BlendModeHarness.vnk
extern const char Premultiply[];
extern const char Unpremultiply[];
extern const char Bilateral2D[];
extern const char LinearChannelSwizzle[]; // the host adapters' channel permutation

} // namespace QEL::NimbraFilters::Embedded
