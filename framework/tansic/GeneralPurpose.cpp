#include "tansic/GeneralPurpose.h"

#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {

GeneralPurposeIntermediate::GeneralPurposeIntermediate() = default;
GeneralPurposeIntermediate::~GeneralPurposeIntermediate() = default;

bool GeneralPurposeIntermediate::isValid() const {
    return kernel_ && nErrors(diagnostics_) == 0;
}

GeneralPurposeFrontEndCompiler::GeneralPurposeFrontEndCompiler(const std::string&,
                                                               const std::vector<ParameterNameType>&,
                                                               const std::vector<ParameterNameType>&,
                                                               const Definitions&)
    : intermediate_(new GeneralPurposeIntermediate) {
    intermediate_->diagnostics_.push_back(ErrorWarningInfo(0, 1, "not compiled yet", INFO_ERROR));
}

} // namespace Tansic
} // namespace QEL
