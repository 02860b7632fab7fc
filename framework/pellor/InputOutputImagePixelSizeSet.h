#pragma once
// Pixel sizes of a node's images by connector name: one map for the inputs,
// one for the outputs. Shared between an image node and the runtimes that
// need the sizes.
#include <iosfwd>
#include <map>
#include <string>

#include "qel_core/Vectors.h"

namespace QEL {

class InputOutputImagePixelSizeSet {
public:
    typedef std::map<std::string, float2> SizeMap;

    void setInputPixelSize(const std::string& name, const float2& size) { inputs_[name] = size; }
    void setOutputPixelSize(const std::string& name, const float2& size) { outputs_[name] = size; }
    bool hasInput(const std::string& name) const { return inputs_.count(name) != 0; }
    bool hasOutput(const std::string& name) const { return outputs_.count(name) != 0; }
    // The entry of that name; ParameterException when there is none.
    const float2& inputPixelSize(const std::string& name) const;
    const float2& outputPixelSize(const std::string& name) const;

    const SizeMap& inputs() const { return inputs_; }
    const SizeMap& outputs() const { return outputs_; }
    SizeMap& inputs() { return inputs_; }
    SizeMap& outputs() { return outputs_; }
    void clear() {
        inputs_.clear();
        outputs_.clear();
    }

private:
    SizeMap inputs_;
    SizeMap outputs_;
};

// One line per entry: "  input <name>: (x, y)", then the outputs.
std::ostream& operator<<(std::ostream& os, const InputOutputImagePixelSizeSet& set);

} // namespace QEL
