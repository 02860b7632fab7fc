/*
 * Builds the kernel source text of a blend mode by splitting the embedded harness kernel around
 * its call to "none" and putting the function name of the mode in the gap. The split and the
 * library texts are function-local statics, made on first use and returned by reference.
 */
#include "nimbra_filters/filters/BlendModes.h"

#include "nimbra_filters/EmbeddedKernels.h"
#include "qel_core/Exceptions.h"

namespace QEL {

namespace {

// The harness file calls "none"; the call is cut out around the name.
const char kHarnessCall[] = "none( source_val, backDrop_val );";

struct Harness {
    std::string head, tail;
    Harness() {
        const std::string text = NimbraFilters::Embedded::BlendModeHarness;
        const std::size_t at = text.find(kHarnessCall);
        // Without this check a missing call would go unnoticed: npos + 4 wraps round to 3, and the
        // tail would start near the top of the text.
        QEL_CHECK(at != std::string::npos);
        head = text.substr(0, at);
        // Skips the 4 letters of "none", so the tail begins at the opening bracket. BLEND_SCREEN
        // therefore yields "screen( source_val, backDrop_val );".
        tail = text.substr(at + 4);
    }
};

const Harness& harness() {
    static const Harness h;
    return h;
}

} // namespace

// The position must equal the enum value, as with "add" at 26; a new mode goes into both at the
// same place.
const std::vector<std::string>& blendModeNames() {
    static const std::vector<std::string> names = {
        "none", "normal", "dissolve", "darken", "multiply",
        "colorBurn", "linearBurn", "darkerColor", "lighten", "screen",
        "colorDodge", "linearDodge", "lighterColor", "overlay", "softLight",
        "hardLight", "difference", "exclusion", "hue", "saturation",
        "color", "luminosity", "vividLight", "linearLight", "pinLight",
        "hardMix", "add", "stencilAlpha", "stencilLuma", "silhouetteAlpha",
        "silhouetteLuma", "luminescentPremultiply", "alphaAdd", "tnDifference"};
    return names;
}

const std::string& blendModesLibraryText() {
    static const std::string text = NimbraFilters::Embedded::KVBlendModesFull;
    return text;
}

const std::string& blendModesRegisteredLibraryText() {
    static const std::string text = NimbraFilters::Embedded::KVBlendModesRegistered;
    return text;
}

const std::string& blendModeHarnessHead() {
    return harness().head;
}
const std::string& blendModeHarnessTail() {
    return harness().tail;
}

std::string blendKernelText(BlendMode mode) {
    if (mode < 0 || mode >= BLEND_MODE_COUNT) QEL_THROW_PARAMETER("mode < BLEND_MODE_COUNT");
    return blendModeHarnessHead() + blendModeNames()[std::size_t(mode)] + blendModeHarnessTail();
}

} // namespace QEL
