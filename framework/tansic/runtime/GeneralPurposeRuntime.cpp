#include "tansic/runtime/GeneralPurposeRuntime.h"

#include "qel_core/Exceptions.h"
#include "tansic/backends/VMCode.h"

namespace QEL {
namespace Tansic {

GeneralPurposeCompiledFunctions::GeneralPurposeCompiledFunctions(
    const boost::shared_ptr<const GeneralPurposeIntermediate>& intermediate, std::vector<Function> functions)
    : intermediate_(intermediate), functions_(std::move(functions)) {}

GeneralPurposeCompiledFunctions::~GeneralPurposeCompiledFunctions() = default;

const GeneralPurposeCompiledFunctions::Function* GeneralPurposeCompiledFunctions::function(
    const std::string& name) const {
    for (const Function& f : functions_)
        if (f.name == name)
            return &f;
    return nullptr;
}

GeneralPurposeBackEndCompiler::GeneralPurposeBackEndCompiler(
    const boost::shared_ptr<GeneralPurposeIntermediate>& intermediate) {
    if (!intermediate || !intermediate->isValid())
        QEL_THROW_PARAMETER("general-purpose functions with errors cannot be compiled");
}

GeneralPurposeRuntime::GeneralPurposeRuntime(const boost::shared_ptr<const GeneralPurposeCompiledFunctions>& functions)
    : functions_(functions) {
    if (!functions_)
        QEL_THROW_PARAMETER("no general-purpose functions");
}

GeneralPurposeRuntime::~GeneralPurposeRuntime() = default;

void GeneralPurposeRuntime::runFunction(const std::string& name, const Dravel::ParameterSet&, Dravel::ParameterSet&) {
    QEL_THROW_PARAMETER("no function '" + name + "'");
}

} // namespace Tansic
} // namespace QEL
