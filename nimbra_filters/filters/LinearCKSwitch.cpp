#include "nimbra_filters/filters/LinearCKSwitch.h"

#include <sstream>

#include "nimbra_filters/EmbeddedKernels.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"

namespace QEL {

namespace {
int threeWay(int v) {
    return v == 0 || v == 1 ? v : 2;
}
} // namespace

LinearCKSwitch::LinearCKSwitch(const char* name)
    : NimbraFilterGPU(name) {
    viewMode_.reset(new Dravel::Parameter<int>(0, "view_mode"));
    keyOperation_.reset(new Dravel::IntervalParameter<int>(0, 0, 1, "keyOperation"));
    registerParameter(viewMode_.get());
    registerParameter(keyOperation_.get());
    setKernel(variant(0));
}

LinearCKSwitch::~LinearCKSwitch() = default;

int LinearCKSwitch::variantKey(int colourSpace, int viewMode, int keyOperation) {
    return (keyOperation != 0 ? 1 : 0) + 10 * threeWay(viewMode) + 100 * threeWay(colourSpace);
}

boost::shared_ptr<Tansic::Kernel> LinearCKSwitch::variant(int key) {
    auto found = variants_.find(key);
    if (found != variants_.end()) return found->second;
    std::ostringstream text;
    text << "#define COLORSPACE " << key / 100 << "\n#define VIEWMODE " << key / 10 % 10 << "\n#define KEYOPERATION " << key % 10
         << "\n"
         << NimbraFilters::Embedded::LinearCKTry;
    Tansic::KernelFrontEndCompiler compiler(text.str(), boost::shared_ptr<const Tansic::FunctionLibrary>(), Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> pKernel = compiler.kernel();
    if (!pKernel || !pKernel->isValid()) QEL_THROW_INTERNAL("pKernel->isValid()");
    variants_[key] = pKernel;
    return pKernel;
}

void LinearCKSwitch::internalProcess() {
    auto* pColorSpace = dynamic_cast<Dravel::Parameter<int>*>(parameter("color_space"));
    if (pColorSpace == NULL) QEL_THROW_INTERNAL("pColorSpace");
    colourSpace_ = pColorSpace->value();
    const int key = variantKey(colourSpace_, viewMode_->value(), keyOperation_->value());
    if (key != key_) {
        // The stored key follows only a variant that compiled.
        resetKernel(variant(key));
        key_ = key;
    }
    NimbraFilterGPU::internalProcess();
}

} // namespace QEL
