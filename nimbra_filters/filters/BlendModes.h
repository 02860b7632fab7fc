#pragma once
// Blend modes: written in the kernel language as the function library
// KVBlendModes; a per-mode blend kernel is the harness kernel with the
// mode's function name pasted in.
#include <cstdint>
#include <string>
#include <vector>

namespace QEL {

// The value is the index into blendModeNames().
enum BlendMode : std::int32_t {
    BLEND_NONE = 0,
    BLEND_NORMAL = 1,
    BLEND_DISSOLVE = 2,
    BLEND_DARKEN = 3,
    BLEND_MULTIPLY = 4,
    BLEND_COLOR_BURN = 5,
    BLEND_LINEAR_BURN = 6,
    BLEND_DARKER_COLOR = 7,
    BLEND_LIGHTEN = 8,
    BLEND_SCREEN = 9,
    BLEND_COLOR_DODGE = 10,
    BLEND_LINEAR_DODGE = 11,
    BLEND_LIGHTER_COLOR = 12,
    BLEND_OVERLAY = 13,
    BLEND_SOFT_LIGHT = 14,
    BLEND_HARD_LIGHT = 15,
    BLEND_DIFFERENCE = 16,
    BLEND_EXCLUSION = 17,
    BLEND_HUE = 18,
    BLEND_SATURATION = 19,
    BLEND_COLOR = 20,
    BLEND_LUMINOSITY = 21,
    BLEND_VIVID_LIGHT = 22,
    BLEND_LINEAR_LIGHT = 23,
    BLEND_PIN_LIGHT = 24,
    BLEND_HARD_MIX = 25,
    BLEND_ADD = 26,
    BLEND_STENCIL_ALPHA = 27,
    BLEND_STENCIL_LUMA = 28,
    BLEND_SILHOUETTE_ALPHA = 29,
    BLEND_SILHOUETTE_LUMA = 30,
    BLEND_LUMINESCENT_PREMULTIPLY = 31,
    BLEND_ALPHA_ADD = 32,
    BLEND_TN_DIFFERENCE = 33,
    BLEND_MODE_COUNT = 34
};

// The library function of each mode, by value.
const std::vector<std::string>& blendModeNames();

// The full library text that blend kernels compile against, and the
// reduced version every built-in kernel is compiled against at start-up.
const std::string& blendModesLibraryText();
const std::string& blendModesRegisteredLibraryText();

// The harness kernel around the mode's call: head + name + tail.
const std::string& blendModeHarnessHead();
const std::string& blendModeHarnessTail();
// The blend kernel of a mode; ParameterException for a value out of range.
std::string blendKernelText(BlendMode mode);

} // namespace QEL
