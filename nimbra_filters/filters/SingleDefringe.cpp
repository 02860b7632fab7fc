#include "nimbra_filters/filters/SingleDefringe.h"

#include <cctype>

#include "nimbra_filters/EmbeddedKernels.h"
#include "nimbra_filters/filters/CompoundSupport.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {
bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The node's name is pasted into the text: only a name that is a plain
// identifier can be (no text reaches the compiler through it).
const char* checkedName(const std::string& name) {
    if (!isIdentifier(name)) QEL_THROW_PARAMETER("SingleDefringe: the node name \"" + name + "\" is not an identifier");
    return name.c_str();
}
} // namespace

SingleDefringe::SingleDefringe()
    : SingleDefringe("SingleDefringe", 0) {}

SingleDefringe::SingleDefringe(const std::string& name, int direction)
    : NimbraFilterGPU(checkedName(name)), direction_(direction) {
    build(name);
}

SingleDefringe::~SingleDefringe() = default;

void SingleDefringe::build(const std::string& name) {
    const std::string text = std::string("#define SIGMA_CUTOFF  2.146\n") + "#define SIGMA_FROM_RADIUS        0.4246609\n" +
                             "<languageVersion : 1.0;> kernel " + name + NimbraFilters::Embedded::SingleDefringeNodeBody;
    Tansic::KernelFrontEndCompiler compiler(text, boost::shared_ptr<const Tansic::FunctionLibrary>(), Tansic::Definitions());
    pKernel_ = compiler.kernel();
    if (!pKernel_ || !pKernel_->isValid()) QEL_THROW_INTERNAL("pKernel_->isValid()");
    setKernel(pKernel_);
    if (auto* radius = innerParameter<float>(this, "radius")) radius->setValue(0.0f);
    if (auto* direction = innerParameter<float>(this, "direction")) direction->setValue(float(direction_));
}

} // namespace QEL
