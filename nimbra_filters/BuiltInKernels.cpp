#include "nimbra_filters/BuiltInKernels.h"

#include "nimbra_filters/EmbeddedKernels.h"

namespace QEL::NimbraFilters {

const std::vector<BuiltInKernel>& builtInKernels() {
    // In registration order; each kernel joins with the filters that use it.
    static const std::vector<BuiltInKernel> table = {
        {"Premultiply", Embedded::Premultiply},
        {"Unpremultiply", Embedded::Unpremultiply},
        {"Bilateral2D", Embedded::Bilateral2D},
        {"LinearChannelSwizzle", Embedded::LinearChannelSwizzle},
    };
    return table;
}

const std::string& builtInFunctionLibraryText() {
    static const std::string text = Embedded::KVBlendModesRegistered;
    return text;
}

} // namespace QEL::NimbraFilters
