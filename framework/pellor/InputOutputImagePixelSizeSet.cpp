/*
 * Looks up and prints the pixel sizes by connector name.
 */
#include "pellor/InputOutputImagePixelSizeSet.h"

#include <ostream>

#include "qel_core/Exceptions.h"

namespace QEL {

const float2& InputOutputImagePixelSizeSet::inputPixelSize(const std::string& name) const {
    // Uses find rather than operator[], which would add an entry for an unknown name. The returned
    // reference lives as long as the map entry does, so clear() ends it.
    auto it = inputs_.find(name);
    if (it == inputs_.end()) QEL_THROW_PARAMETER("no pixel size for input \"" + name + "\"");
    return it->second;
}

const float2& InputOutputImagePixelSizeSet::outputPixelSize(const std::string& name) const {
    auto it = outputs_.find(name);
    if (it == outputs_.end()) QEL_THROW_PARAMETER("no pixel size for output \"" + name + "\"");
    return it->second;
}

std::ostream& operator<<(std::ostream& os, const InputOutputImagePixelSizeSet& set) {
    // Entries print in name order, as std::map keeps its keys sorted.
    for (const auto& [name, size] : set.inputs()) os << "  input " << name << ": " << size << '\n';
    for (const auto& [name, size] : set.outputs()) os << "  output " << name << ": " << size << '\n';
    return os;
}

} // namespace QEL
