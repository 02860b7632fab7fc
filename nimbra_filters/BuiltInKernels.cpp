/*
 * Supplies the source texts that start-up compiles: a table of kernels and the one function
 * library they are compiled against. Both are function-local statics, built on the first call and
 * then handed out by const reference, so callers may keep the reference instead of copying.
 * InitializeNimbraLibrary reads both, and registerBuiltInKernels then walks the table from first
 * row to last.
 */
#include "nimbra_filters/BuiltInKernels.h"

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/NoiseKernels.h"

namespace QEL::NimbraFilters {

// The name in a row serves only the log message for a text that does not compile, so it need not
// match the array: "Noise" carries Embedded::NoiseLegacy. Rows hold bare pointers, so a text added
// here must live as long as the table. An embedded text without a row, such as Embedded::Invert,
// is not registered through this table.
const std::vector<BuiltInKernel>& builtInKernels() {
    // In registration order; each kernel joins with the filters that use it.
    static const std::vector<BuiltInKernel> table = {
        {"SingleBlur", Embedded::SingleBlur},
        {"alphaLevelNew", Embedded::alphaLevelNew},
        {"BC2Filter", Embedded::BC2Filter},
        {"bevelAlpha", Embedded::bevelAlpha},
        {"ChannelThreshold", Embedded::ChannelThreshold},
        {"colorBalance2New", Embedded::colorBalance2New},
        {"colorBalanceHLS", Embedded::colorBalanceHLS},
        {"ColorDifferenceKey", Embedded::ColorDifferenceKey},
        {"CompositeGlow", Embedded::CompositeGlow},
        {"CompositeShadow", Embedded::CompositeShadow},
        {"CompositeUnsharpMask", Embedded::CompositeUnsharpMask},
        {"Curves", Embedded::Curves},
        {"directionalBlur", Embedded::directionalBlur},
        {"FindEdges", Embedded::FindEdges},
        {"hueSatWithCol", Embedded::hueSatWithCol},
        {"huesatExitNode", Embedded::huesatExitNode},
        {"huesatExitNodeDeep32", Embedded::huesatExitNodeDeep32},
        {"huesatEntryNode", Embedded::huesatEntryNode},
        {"huesatRepeatNode", Embedded::huesatRepeatNode},
        {"liquifyK", Embedded::liquifyK},
        {"Noise", Embedded::NoiseLegacy},
        {"Premultiply", Embedded::Premultiply},
        {"RadialBlur", Embedded::RadialBlur},
        {"RadialBlurSpin", Embedded::RadialBlurSpin},
        {"RadialBlurZoom", Embedded::RadialBlurZoom},
        {"Ramp", Embedded::Ramp},
        {"SimplifiedSharpenFilter", Embedded::SimplifiedSharpenFilter},
        {"SingleBoxBlur", Embedded::SingleBoxBlur},
        {"SingleChannelBlur", Embedded::SingleChannelBlur},
        {"SingleDefringe", Embedded::SingleDefringe},
        {"SinglePassFastBlur", Embedded::SinglePassFastBlur},
        {"tintNew", Embedded::tintNew},
        {"Unpremultiply", Embedded::Unpremultiply},
        {"TNExposure", Embedded::TNExposure},
        {"ChokeAlphaRemap", Embedded::ChokeAlphaRemap},
        {"CompositeGlow2", Embedded::CompositeGlow2},
        {"Simple1DGaussBlur", Embedded::Simple1DGaussBlur},
        {"Bilateral2D", Embedded::Bilateral2D},
        {"SimpleComposite", Embedded::SimpleComposite},
        {"TableBasedNoise", Embedded::TableBasedNoise},
        {"KravoAlphaRemap", Embedded::KravoAlphaRemap},
        {"KravoAlphaInterpMip", Embedded::KravoAlphaInterpMip},
        {"KravoChoke1", Embedded::KravoChoke1},
        {"KravoChoke2", Embedded::KravoChoke2},
        {"KravoComposite", Embedded::KravoComposite},
        {"KravoKeyer", Embedded::KravoKeyer},
        {"KravoAlphaMip", Embedded::KravoAlphaMip},
        {"LinearChannelSwizzle", Embedded::LinearChannelSwizzle},
    };
    return table;
}

// An error in this text costs more than one in a kernel: compileBuiltInFunctionLibrary throws, and
// no built-in kernel gets registered.
const std::string& builtInFunctionLibraryText() {
    static const std::string text = Embedded::KVBlendModesRegistered;
    return text;
}

} // namespace QEL::NimbraFilters
