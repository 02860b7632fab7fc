// The general-purpose front end: functions in the kernel language over scalar
// and vector values, whose inputs are read-only named values and whose outputs
// are named values they assign (for graphs: the graph parameters in, the node
// parameters "nodeId::param" out). The back end and runtime are in
// tansic/runtime/GeneralPurposeRuntime.h.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "tansic/Info.h"

namespace QEL {
namespace Tansic {

class Kernel;
typedef std::map<std::string, std::string> Definitions;

// The checked and typed functions of one text, ready for a back end.
class GeneralPurposeIntermediate {
public:
    // One output value: its name as the caller gave it, its type, and whether
    // the function (or what it calls) assigns it.
    struct Output {
        std::string name;
        std::string internalName;
        Type type{Type::FLOAT};
        bool assigned = false;
    };
    struct Input {
        std::string name;
        Type type{Type::FLOAT};
        bool declared = false; // false when the name cannot be written in the language
    };

    GeneralPurposeIntermediate();
    ~GeneralPurposeIntermediate();

    bool isValid() const;
    const ErrorWarningInfoList& errorsAndWarnings() const { return diagnostics_; }
    const std::vector<Input>& inputs() const { return inputs_; }
    const std::vector<Output>& outputs() const { return outputs_; }
    // Names of the functions the text defines for callers ("evaluateParameters").
    const std::vector<std::string>& functionNames() const { return functionNames_; }
    // The typed program the functions were checked in; null when the text did
    // not get that far.
    boost::shared_ptr<Kernel> kernel() const { return kernel_; }

private:
    friend class GeneralPurposeFrontEndCompiler;
    ErrorWarningInfoList diagnostics_;
    std::vector<Input> inputs_;
    std::vector<Output> outputs_;
    std::vector<std::string> functionNames_;
    boost::shared_ptr<Kernel> kernel_;
};

class GeneralPurposeFrontEndCompiler {
public:
    // Diagnostics carry the lines of `source` (1-based) and source id 0.
    GeneralPurposeFrontEndCompiler(const std::string& source, const std::vector<ParameterNameType>& inputs,
                                   const std::vector<ParameterNameType>& outputs, const Definitions& definitions);
    boost::shared_ptr<GeneralPurposeIntermediate> pIntermediate() const { return intermediate_; }

private:
    boost::shared_ptr<GeneralPurposeIntermediate> intermediate_;
};

} // namespace Tansic
} // namespace QEL
