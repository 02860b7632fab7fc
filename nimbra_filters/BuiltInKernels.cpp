#include "nimbra_filters/BuiltInKernels.h"

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/NoiseKernels.h"

namespace QEL::NimbraFilters {

const std::vector<BuiltInKernel>& builtInKernels() {
    // In registration order; each kernel joins with the filters that use it.
    static const std::vector<BuiltInKernel> table = {
        {"SingleBlur", Embedded::SingleBlur},
        {"ChannelThreshold", Embedded::ChannelThreshold},
        {"CompositeGlow", Embedded::CompositeGlow},
        {"CompositeShadow", Embedded::CompositeShadow},
        {"CompositeUnsharpMask", Embedded::CompositeUnsharpMask},
        {"directionalBlur", Embedded::directionalBlur},
        {"hueSatWithCol", Embedded::hueSatWithCol},
        {"huesatExitNode", Embedded::huesatExitNode},
        {"huesatExitNodeDeep32", Embedded::huesatExitNodeDeep32},
        {"huesatEntryNode", Embedded::huesatEntryNode},
        {"huesatRepeatNode", Embedded::huesatRepeatNode},
        {"Noise", Embedded::NoiseLegacy},
        {"Premultiply", Embedded::Premultiply},
        {"RadialBlur", Embedded::RadialBlur},
        {"RadialBlurSpin", Embedded::RadialBlurSpin},
        {"RadialBlurZoom", Embedded::RadialBlurZoom},
        {"SingleBoxBlur", Embedded::SingleBoxBlur},
        {"SingleChannelBlur", Embedded::SingleChannelBlur},
        {"SingleDefringe", Embedded::SingleDefringe},
        {"SinglePassFastBlur", Embedded::SinglePassFastBlur},
        {"Unpremultiply", Embedded::Unpremultiply},
        {"ChokeAlphaRemap", Embedded::ChokeAlphaRemap},
        {"CompositeGlow2", Embedded::CompositeGlow2},
        {"Simple1DGaussBlur", Embedded::Simple1DGaussBlur},
        {"Bilateral2D", Embedded::Bilateral2D},
        {"TableBasedNoise", Embedded::TableBasedNoise},
        {"LinearChannelSwizzle", Embedded::LinearChannelSwizzle},
    };
    return table;
}

const std::string& builtInFunctionLibraryText() {
    static const std::string text = Embedded::KVBlendModesRegistered;
    return text;
}

} // namespace QEL::NimbraFilters
