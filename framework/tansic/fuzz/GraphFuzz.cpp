// libFuzzer target over the graph compiler: a document is compiled; the
// evaluateParameters function of every node that runs an embedded kernel is
// compiled against the graph's parameters and that kernel's parameters, and
// run once with the parameters' defaults. Nothing may throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dravel/parameters/ParameterSet.h"
#include "tansic/Graph.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"

using namespace QEL::Tansic;

void runGraphDocument(const std::string& input) {
    boost::shared_ptr<Graph> g = GraphCompiler(input).pGraph();
    // The result is dropped on purpose of control flow: the loops below also run for a graph that
    // is not valid, so its accessors are exercised in that state too.
    g->isValid();
    std::vector<ParameterNameType> inputs;
    QEL::Dravel::ParameterSet values;
    // One pass fills both lists, so the names the functions are compiled with match those they run
    // with. A parameter that yields a null pointer here stays a declared input but gets no value.
    for (const ParameterInfo& p : g->graphInterface().parameters()) {
        inputs.push_back(ParameterNameType(p));
        if (auto v = QEL::NimbraParameter::constructIntervalParameter(p.name(), p.type(), p.metadata()))
            values.insert(v);
    }
    std::vector<boost::shared_ptr<Kernel>> kernels;
    for (const KernelInfo& k : g->embeddedKernelVector())
        kernels.push_back(KernelFrontEndCompiler(k.kernelString(), boost::shared_ptr<const FunctionLibrary>(),
                                                 Definitions())
                              .kernel());
    for (const NodeInfo& n : g->nodeVector()) {
        if (n.evaluateParametersFunction().empty())
            continue;
        std::vector<ParameterNameType> outputs;
        // There is no break: if several valid kernels share the node's name, the last one supplies
        // the outputs. With no match, outputs stays empty and the function is still compiled.
        for (const boost::shared_ptr<Kernel>& k : kernels)
            if (k->isValid() && k->name() == n.metaData().name()) {
                outputs.clear();
                // Outputs are qualified by node id: id "blur" and parameter "radius" give
                // "blur::radius".
                for (const auto& p : k->kernelInterface().parameterMap())
                    outputs.push_back(ParameterNameType(n.id() + "::" + p.first, p.second.type()));
            }
        boost::shared_ptr<GeneralPurposeIntermediate> im =
            GeneralPurposeFrontEndCompiler(n.evaluateParametersFunction(), inputs, outputs, Definitions())
                .pIntermediate();
        // Text that does not compile is an ordinary outcome for fuzzed input, so the node is
        // skipped before the back end sees it.
        if (!im->isValid())
            continue;
        GeneralPurposeRuntime runtime(GeneralPurposeBackEndCompiler(im).pCompiledFunctions());
        QEL::Dravel::ParameterSet out;
        runtime.runFunction("evaluateParameters", values, out);
    }
}

#ifndef TANSIC_FUZZ_NO_MAIN
// Passing the size keeps zero bytes inside the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runGraphDocument(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
#endif
