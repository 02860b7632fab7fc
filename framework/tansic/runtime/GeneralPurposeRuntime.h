// Back end and runtime of general-purpose functions: each function becomes a
// register program that the interpreter runs on one lane.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "dravel/parameters/ParameterSet.h"
#include "tansic/GeneralPurpose.h"

namespace QEL {
namespace Tansic {

namespace VM {
struct Code;
}

class GeneralPurposeCompiledFunctions {
public:
    // Where a value lives in the program.
    struct Slot {
        std::string name;
        Type type{Type::FLOAT};
        int offset = -1; // uniform (inputs) or register (outputs); -1 when unused
        int nScalars = 0;
    };
    struct Function {
        std::string name;
        boost::shared_ptr<const VM::Code> code;
        std::vector<Slot> inputs;
        std::vector<Slot> outputs; // only those the function assigns
    };

    GeneralPurposeCompiledFunctions(const boost::shared_ptr<const GeneralPurposeIntermediate>& intermediate,
                                    std::vector<Function> functions);
    ~GeneralPurposeCompiledFunctions();

    const GeneralPurposeIntermediate& intermediate() const { return *intermediate_; }
    // Null when there is no function of that name.
    const Function* function(const std::string& name) const;
    const std::vector<Function>& functions() const { return functions_; }

private:
    boost::shared_ptr<const GeneralPurposeIntermediate> intermediate_;
    std::vector<Function> functions_;
};

class GeneralPurposeBackEndCompiler {
public:
    // Throws QEL::ParameterException for an intermediate with errors.
    explicit GeneralPurposeBackEndCompiler(const boost::shared_ptr<GeneralPurposeIntermediate>& intermediate);
    boost::shared_ptr<GeneralPurposeCompiledFunctions> pCompiledFunctions() const { return functions_; }

private:
    boost::shared_ptr<GeneralPurposeCompiledFunctions> functions_;
};

class GeneralPurposeRuntime {
public:
    explicit GeneralPurposeRuntime(const boost::shared_ptr<const GeneralPurposeCompiledFunctions>& functions);
    ~GeneralPurposeRuntime();

    // Runs the function `name`: inputs are read by name from `inputs` (a
    // missing one reads as zero; one of another type throws
    // QEL::ParameterException); every output the function assigns is set in
    // `outputs` (an existing parameter of that name is updated, otherwise a new
    // one is inserted). Outputs start at zero, so one assigned on some paths
    // only is zero when none of them ran. Throws QEL::ParameterException for
    // an unknown function name.
    void runFunction(const std::string& name, const Dravel::ParameterSet& inputs, Dravel::ParameterSet& outputs);

private:
    boost::shared_ptr<const GeneralPurposeCompiledFunctions> functions_;
    // scratch of the runs, kept so that a run allocates no tables
    std::vector<std::uint32_t> uniforms_;
    std::vector<std::uint32_t> registers_;
};

} // namespace Tansic
} // namespace QEL
