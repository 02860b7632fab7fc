// The graph side of the facade: graph documents compiled by tansic, their
// embedded kernels and library nodes, the evaluateParameters functions and
// the structural check.
#include <memory>
#include <ostream>

#include "dravel/Node.h"
#include "lumetra/graph/Bedding.h"
#include "nimbra_filters/facade/FacadeSupport.h"
#include "nimbra_filters/facade/GraphAnalyzer.h"
#include "nimbra_filters/facade/NimbraGFacade.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "qel_core/Exceptions.h"
#include "qel_ogl/Context.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"
#include "tansic/Graph.h"
#include "tansic/GraphInfo.h"
#include "tansic/Kernel.h"
#include "tansic/ValueTypes.h"

namespace QEL {

// Keeps the text in graphString_ before building, because compileNimbra reads it from there.
// Errors found in the text are reported through the state and the error list, so the constructor
// still returns normally; only a thrown exception frees what was built and reaches the caller.
NimbraGFacade::NimbraGFacade(const std::string& source, OGL::Context* hostContext, teGraphFacadeMode mode,
                             teInputAdapterMode inputMode, teOutputAdapterMode outputMode) {
    start(mode, inputMode, outputMode);
    graphString_ = source;
    // Declared outside the try block so that it still exists while the catch block runs tearDown.
    OGL::ScopedContextWrapper wrapper;
    try {
        buildFromGraph(hostContext, true);
    } catch (...) {
        tearDown();
        throw;
    }
}

NimbraGFacade::NimbraGFacade(boost::shared_ptr<Tansic::Graph> graph, OGL::Context* hostContext,
                             teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode) {
    // Rejected before start and outside the try block, when there is nothing to tear down yet. A
    // null graph and an invalid one raise the same exception.
    if (!graph || !graph->isValid()) QEL_THROW_PARAMETER("graph->isValid()");
    start(mode, inputMode, outputMode);
    OGL::ScopedContextWrapper wrapper;
    // Must be set before buildFromGraph, which with compile false skips compileNimbra and goes
    // straight to reading pGraph_.
    pGraph_ = graph;
    try {
        buildFromGraph(hostContext, false);
    } catch (...) {
        tearDown();
        throw;
    }
}

void NimbraGFacade::buildFromGraph(OGL::Context* hostContext, bool compile) {
    createControllerAndBedding(hostContext);
    if (compile) {
        compileNimbra();
        if (getState() & STATE_CONSTRUCTION_ERROR) return;
    }
    buildPipeline();
    if (compile && (getState() & STATE_CONSTRUCTION_ERROR)) return;
    analyzeGraph();
}

void NimbraGFacade::compileNimbra() {
    Tansic::GraphCompiler compiler(convertKerneltoGraphString(graphString_));
    pGraph_ = compiler.pGraph();
    if (!pGraph_) {
        addError(0, "the graph document did not compile");
        setState(STATE_CONSTRUCTION_ERROR);
        return;
    }
    // This assignment replaces the list instead of appending, so it has to come before the build
    // steps that add their own entries. Warnings are copied too, but only errors change the state.
    errorsAndWarnings_ = pGraph_->errorsAndWarnings();
    if (Tansic::nErrors(errorsAndWarnings_) != 0) setState(STATE_CONSTRUCTION_ERROR);
}

// Order matters: adapters and nodes must exist before connections refer to them, and the sink is
// planted only once the wiring is done. Problems gather in errorsAndWarnings_, and the count is
// taken again before each late stage because the stage before it may have added errors.
void NimbraGFacade::buildPipeline() {
    const Tansic::GraphInterface& intf = pGraph_->graphInterface();
    for (const Tansic::ParameterInfo& p : intf.parameters()) addParameter(p);
    for (const Tansic::ImageInfo& i : intf.inputImages()) addInputAdapterNode(i);
    for (const Tansic::ImageInfo& o : intf.outputImages()) addOutputAdapterNode(o);

    for (const Tansic::KernelInfo& k : pGraph_->embeddedKernelVector()) {
        Tansic::KernelFrontEndCompiler compiler(k.kernelString(), boost::shared_ptr<const Tansic::FunctionLibrary>(),
                                                Tansic::Definitions());
        boost::shared_ptr<Tansic::Kernel> kernel = compiler.kernel();
        if (!kernel) continue;
        // Messages are copied before the validity test, so an invalid kernel still contributes its
        // errors and thereby stops the wiring below. Their lines count from the kernel's own text
        // and are shifted by its position in the graph document.
        for (const Tansic::ErrorWarningInfo& e : kernel->errorsAndWarnings())
            errorsAndWarnings_.push_back(Tansic::adjustLineNumber(e, k.line()));
        if (!kernel->isValid()) continue;
        std::unique_ptr<Dravel::NodeMetaData> metaData(NimbraFilters::NimbraLibrarian::GetMetaDataFromKernel(kernel));
        // Without metadata of its own, a kernel is keyed by name with fixed values for the rest,
        // so two such kernels of the same name share one key.
        if (!metaData) metaData = std::make_unique<Dravel::NodeMetaData>(kernel->name(), "", "", 1, "", "");
        // Assigning through the index operator alone would keep the old key object for an
        // equivalent entry. Erasing first lets the later kernel replace both key and value.
        kernels_.erase(*metaData);
        kernels_[*metaData] = kernel;
    }

    for (const Tansic::NodeInfo& n : pGraph_->nodeVector()) addNode(n);

    if (Tansic::nErrors(errorsAndWarnings_) == 0)
        for (const Tansic::ConnectionInfo& c : pGraph_->connectionVector()) connectNodes(c);
    // A pipeline is planned from one sink: pSink throws unless the graph
    // has exactly one output image.
    if (Tansic::nErrors(errorsAndWarnings_) == 0) bedding_->plantMasterTree(*pSink());
    if (Tansic::nErrors(errorsAndWarnings_) != 0) setState(STATE_CONSTRUCTION_ERROR);
}

// The analyzer's messages are copied only when the check fails; a valid graph returns before that.
void NimbraGFacade::analyzeGraph() {
    GraphAnalyzer analyzer(pGraph_, facadeNodes_);
    if (analyzer.isValid()) {
        setState(0);
        return;
    }
    for (const Tansic::ErrorWarningInfo& e : analyzer.errorsAndWarnings()) errorsAndWarnings_.push_back(e);
    setState(STATE_CONSTRUCTION_ERROR);
}

// Compiles a node's function with the graph parameters as inputs and the node's own parameters as
// outputs. record.pNode must already be set. After an error pEvaluateParameters is not assigned.
void NimbraGFacade::compileEvaluateParameters(const Tansic::NodeInfo& info, FacadeNode& record) {
    std::vector<Tansic::ParameterNameType> inputs;
    if (pGraph_)
        for (const Tansic::ParameterInfo& p : pGraph_->graphInterface().parameters())
            inputs.push_back(Tansic::ParameterNameType(p));
    std::vector<Tansic::ParameterNameType> outputs;
    for (Dravel::ParameterBase* p : record.pNode->parameters()) {
        // The check takes a shared pointer, but p is a raw pointer from the node. Wrapping p
        // itself would delete it a second time, so a clone is passed.
        boost::shared_ptr<Dravel::ParameterBase> clone = p->clone();
        if (!validKernelParameter(clone)) continue;
        Tansic::Type::BasicType code;
        if (!Tansic::parameterValueType(p, code)) continue;
        const Tansic::Type type(code);
        // Qualifying keeps equal names apart: radius on node blur becomes blur::radius.
        const std::string qualified = facade::qualifiedParameterName(info.id(), p->name());
        outputs.push_back(Tansic::ParameterNameType(qualified, type));
        if (auto copy = facade::renamedClone(*p, qualified)) record.qualifiedParameters.insert(copy);
    }
    Tansic::GeneralPurposeFrontEndCompiler front(info.evaluateParametersFunction(), inputs, outputs,
                                                 Tansic::Definitions());
    boost::shared_ptr<Tansic::GeneralPurposeIntermediate> intermediate = front.pIntermediate();
    if (!intermediate) {
        addError(info.line(), "evaluateParameters did not compile");
        setState(STATE_CONSTRUCTION_ERROR);
        return;
    }
    for (const Tansic::ErrorWarningInfo& e : intermediate->errorsAndWarnings())
        errorsAndWarnings_.push_back(Tansic::adjustLineNumber(e, info.evaluateParametersStartLineNumber()));
    // Counts this function's errors only, so an earlier error elsewhere in the graph does not keep
    // it from being compiled.
    if (Tansic::nErrors(intermediate->errorsAndWarnings()) != 0) {
        setState(STATE_CONSTRUCTION_ERROR);
        return;
    }
    Tansic::GeneralPurposeBackEndCompiler back(intermediate);
    record.pEvaluateParameters = back.pCompiledFunctions();
}

// Results go into a local set first, so the node's parameters change only after the function has
// finished.
void NimbraGFacade::runCompiledEvaluateParameters(const FacadeNode& node) {
    Tansic::GeneralPurposeRuntime runtime(node.pEvaluateParameters);
    Dravel::ParameterSet outputs;
    runtime.runFunction("evaluateParameters", parameters_, outputs);
    for (const auto& p : outputs) {
        // Reverses the naming used at compile time: for node blur, blur::radius is looked up as
        // radius. Results without a matching parameter are skipped.
        Dravel::ParameterBase* target = node.pNode->parameter(facade::unqualifiedParameterName(node.id, p->name()));
        if (target) target->setValueFromParameter(p);
    }
}

// Reduces the facade's records to raw node pointers by id; ownership stays with the records. The
// graph must not be null.
GraphAnalyzer::GraphAnalyzer(boost::shared_ptr<Tansic::Graph> graph, const FacadeNodeMap& nodes)
    : graph_(graph) {
    NodeMap byId;
    for (const auto& entry : nodes) byId[entry.first] = entry.second.pNode.get();
    analyze(graph_->connectionVector(), byId);
}

namespace facade {

// Inputs are searched first, so they win if an output has the same name. When nothing matches,
// count is left untouched.
bool graphChannelCount(const Tansic::Graph& graph, const std::string& imageName, int& count) {
    for (const Tansic::ImageInfo& i : graph.graphInterface().inputImages())
        if (i.name() == imageName) {
            count = i.nChannels();
            return true;
        }
    for (const Tansic::ImageInfo& o : graph.graphInterface().outputImages())
        if (o.name() == imageName) {
            count = o.nChannels();
            return true;
        }
    return false;
}

// Returns a reference, not a copy, so the graph must outlive its use.
const std::vector<std::string>& graphOrderedImageParameters(const Tansic::Graph& graph) {
    return graph.graphInterface().orderedImageParameters();
}

const std::vector<std::string>& graphOrderedParameters(const Tansic::Graph& graph) {
    return graph.graphInterface().orderedParameters();
}

void writeGraph(std::ostream& os, const Tansic::Graph& graph) {
    os << graph << "\n";
}

} // namespace facade

} // namespace QEL
