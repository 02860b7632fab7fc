/*
 * Builds a runnable image pipeline around a kernel and drives it for a host: input adapters feed
 * the filter node, which feeds an output adapter, all run by one controller and one Bedding. The
 * host sets parameters and images, then calls propagateDODs, propagateROIs and processFrame in
 * that order; state_ records which passes are done and refuses calls out of turn. Parameter
 * setters only change the facade's own set and mark it dirty, and the next propagateDODs copies it
 * to the nodes. Construction errors are collected as diagnostics and leave a state that cannot be
 * left again.
 */
#include "nimbra_filters/facade/NimbraGFacade.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "dravel/EmitterInterface.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/connectors/Connector.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/controllers/ControllerGPU.h"
#include "lumetra/graph/Bedding.h"
#include "nimbra_filters/facade/FacadeSupport.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "nimbra_filters/ternio/TNImageInputAdapter.h"
#include "nimbra_filters/ternio/TNImageOutputAdapter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Logging.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "tansic/GraphInfo.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"

namespace QEL {

namespace {

// A thread-pool controller whose runs use this facade's own slice count;
// the worker pool itself stays shared by the process.
class FacadeThreadPoolController : public ThreadPoolControllerCPU {
public:
    // Zero slices falls back to the base class, so a facade that never called setSlices, or called
    // it with 0, follows the pool.
    unsigned threadsAvailable() const override {
        return slices_ ? slices_ : ThreadPoolControllerCPU::threadsAvailable();
    }
    void setSlices(unsigned n) { slices_ = n; }
    unsigned slices() const { return slices_; }

private:
    unsigned slices_ = 0; // 0: the pool's size
};

} // namespace

const std::string facade::nameSeparator = "::";

// Prefix "blur" and name "radius" give "blur::radius"; an empty prefix adds no separator.
std::string facade::qualifiedParameterName(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + nameSeparator + name;
}

std::string facade::unqualifiedParameterName(const std::string& prefix, const std::string& name) {
    // The separator is part of the compared head, so with prefix "blur" the name "blur::radius"
    // becomes "radius" while "blur2::radius" stays whole. With an empty prefix the head is "::"
    // alone, and a plain "radius" comes back unchanged.
    const std::string head = prefix + nameSeparator;
    if (name.size() >= head.size() && name.compare(0, head.size(), head) == 0) return name.substr(head.size());
    return name;
}

// ---- construction --------------------------------------------------------

void NimbraGFacade::start(teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode) {
    // Written directly, not through setState, which would add this bit to the old value and would
    // ignore the call after a construction error.
    state_ = STATE_UNDER_CONSTRUCTION;
    parametersDirty_ = true;
    graphFacadeMode_ = mode;
    inputAdapterMode_ = inputMode;
    outputAdapterMode_ = outputMode;
}

NimbraGFacade::NimbraGFacade(boost::shared_ptr<Tansic::Kernel> kernel, OGL::Context* hostContext,
                             teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode) {
    start(mode, inputMode, outputMode);
    OGL::ScopedContextWrapper wrapper;
    try {
        // The destructor does not run for an object whose constructor throws, so the catch block
        // calls tearDown itself to release the nodes while their context is current.
        buildFromKernel(kernel, hostContext);
    } catch (...) {
        tearDown();
        throw;
    }
}

void NimbraGFacade::buildFromKernel(const boost::shared_ptr<Tansic::Kernel>& kernel, OGL::Context* hostContext) {
    // Comes first because the adapters and nodes made below are given to the controller.
    createControllerAndBedding(hostContext);
    if (!kernel || !kernel->isValid()) QEL_THROW_PARAMETER("kernel->isValid()");

    // The unique_ptr takes ownership of the metadata; kernels_ and the NodeInfo below are built
    // from the object it points to.
    std::unique_ptr<Dravel::NodeMetaData> metaData(NimbraFilters::NimbraLibrarian::GetMetaDataFromKernel(kernel));
    // A kernel without a metadata block is known by its name alone.
    if (!metaData) metaData = std::make_unique<Dravel::NodeMetaData>(kernel->name(), "", "", 1, "", "");

    const Tansic::KernelInterface& intf = kernel->kernelInterface();
    for (const auto& entry : intf.parameterMap()) addParameter(entry.second);

    // Connections are only collected here, since the kernel's node does not exist yet and
    // connectNodes looks it up by id. For a kernel "blur" with input "src" and output "dst" the
    // list holds src to blur::src and blur::dst to dst.
    std::vector<Tansic::ConnectionInfo> connections;
    for (const auto& entry : intf.inputMap()) {
        addInputAdapterNode(Tansic::ImageInfo(entry.first, entry.second.nChannels()));
        connections.emplace_back(Tansic::LocationInfo(entry.first), Tansic::LocationInfo(kernel->name(), entry.first),
                                 0);
    }
    for (const auto& entry : intf.outputMap()) {
        addOutputAdapterNode(Tansic::ImageInfo(entry.first, entry.second.nChannels()));
        connections.emplace_back(Tansic::LocationInfo(kernel->name(), entry.first), Tansic::LocationInfo(entry.first),
                                 0);
    }
    // Must precede addNode, which finds the kernel through kernels_; without the entry it would
    // search the node library instead.
    kernels_[*metaData] = kernel;
    addNode(Tansic::NodeInfo(kernel->name(), *metaData, 0));
    // a kernel refused for this card has no node to connect
    if (Tansic::nErrors(errorsAndWarnings_) == 0)
        for (const Tansic::ConnectionInfo& c : connections) connectNodes(c);
    // pSink throws unless there is exactly one output adapter, so a kernel with no output or with
    // two fails construction here, and the constructor releases what was built.
    if (Tansic::nErrors(errorsAndWarnings_) == 0) bedding_->plantMasterTree(*pSink());
    // Ends construction and makes the facade idle. After an error set by addNode this has no
    // effect, because setState never leaves STATE_CONSTRUCTION_ERROR.
    setState(0);
}

NimbraGFacade::~NimbraGFacade() {
    tearDown();
}

// Shared by the destructor and the constructor's failure path. It may meet a half-built facade, so
// a missing context is allowed for.
void NimbraGFacade::tearDown() noexcept {
    {
        // Nodes, images and programs may free OpenGL objects: under the
        // facade's own context, whatever the host has current.
        OGL::ScopedContextWrapper wrapper;
        if (pipelineContextGL_) {
            try {
                pipelineContextGL_->makeCurrent();
            } catch (...) {
                // A context that cannot be made current took its objects with it.
            }
        }
        releaseAll();
    }
    // The context goes last, once the objects that may hold OpenGL resources in it are gone.
    pipelineContextGL_.reset();
}

void NimbraGFacade::releaseAll() {
    // Adapters and nodes before the controller they are registered with.
    pOutput_.reset();
    // The name maps and emitters_ hold plain pointers; the handle lists and the facade node
    // records are what own the objects.
    outputAdapters_.clear();
    outputAdapterHandles_.clear();
    inputAdapters_.clear();
    emitters_.clear();
    inputAdapterHandles_.clear();
    outputNodes_.clear();
    facadeNodes_.clear();
    kernels_.clear();
    bedding_.reset();
    pipelineController_.reset();
}

// Chooses controller and Bedding from the facade mode and both adapter modes, and makes an
// offscreen context only on the GPU path. The Bedding refers to the controller, so it is created
// after it here and released before it in releaseAll.
void NimbraGFacade::createControllerAndBedding(OGL::Context* hostContext) {
    // Multithreaded runs use the thread-pool controller, which has no context, so a request for
    // texture adapters is overridden here before the test below can switch to the GPU.
    if (graphFacadeMode_ == CPU_MODE_MULTITHREAD) {
        inputAdapterMode_ = TN_CPU_INPUT_ADAPTER_MODE;
        outputAdapterMode_ = TN_CPU_OUTPUT_ADAPTER_MODE;
    }
    // Only the controller follows this value. With CPU_MODE and a GPU output adapter the
    // controller is a ControllerGPU, yet graphFacadeMode_ stays CPU_MODE and addNode still makes
    // CPU filters.
    teGraphFacadeMode effective = graphFacadeMode_;
    // Adapters that move textures need a GPU controller with a context.
    if (inputAdapterMode_ == TN_GPU_INPUT_ADAPTER_MODE || outputAdapterMode_ == TN_GPU_OUTPUT_ADAPTER_MODE)
        effective = GPU_MODE;
    switch (effective) {
    case GPU_MODE: {
        pipelineContextGL_.reset(new OGL::ContextOffscreen(hostContext));
        QEL_ENFORCE(pipelineContextGL_.get() != NULL);
        // Kept under its own type for setContextGPU, which must be called before the pointer is
        // stored in the general pipelineController_ and handed to the Bedding.
        auto controller = boost::shared_ptr<ControllerGPU>(new ControllerGPU);
        controller->setContextGPU(*pipelineContextGL_);
        pipelineController_ = controller;
        QEL_ENFORCE(pipelineController_.get() != NULL);
        bedding_.reset(new Bedding(*pipelineContextGL_, *pipelineController_));
        break;
    }
    case CPU_MODE:
        pipelineController_.reset(new ControllerCPU);
        QEL_ENFORCE(pipelineController_.get() != NULL);
        bedding_.reset(new Bedding(*pipelineController_));
        break;
    case CPU_MODE_MULTITHREAD:
        // The facade's own subclass, which setNumberOfThreads and getNumberOfThreads look for;
        // under the other controllers those two throw.
        pipelineController_.reset(new FacadeThreadPoolController);
        QEL_ENFORCE(pipelineController_.get() != NULL);
        bedding_.reset(new Bedding(*pipelineController_));
        break;
    }
}

// Only records the diagnostic. A caller that must also stop the facade from running sets
// STATE_CONSTRUCTION_ERROR itself, as addNode does.
void NimbraGFacade::addError(int line, const std::string& text) {
    errorsAndWarnings_.push_back(Tansic::ErrorWarningInfo(0, line, text, Tansic::INFO_ERROR));
}

void NimbraGFacade::addParameter(const Tansic::ParameterInfo& info) {
    // The parameter's type and metadata decide which object is made; a type that yields none is an
    // internal error, not a diagnostic.
    boost::shared_ptr<Dravel::ParameterBase> newParameter =
        NimbraParameter::constructIntervalParameter(info.name(), info.type(), info.metadata());
    if (!newParameter.get()) QEL_THROW_INTERNAL("newParameter.get()");
    parameters_.insert(newParameter);
}

void NimbraGFacade::addInputAdapterNode(const Tansic::ImageInfo& info) {
    // The adapter gets two separate flags, one from the facade mode and one from the adapter mode,
    // because the two can differ, as with CPU filters fed from textures.
    auto adapter = boost::shared_ptr<TNImageInputAdapter>(
        new TNImageInputAdapter(info.name().c_str(), pipelineController_.get(), graphFacadeMode_ == GPU_MODE,
                                inputAdapterMode_ == TN_GPU_INPUT_ADAPTER_MODE, true));
    // The map is for lookup by image name and does not own; the handle list pushed next keeps the
    // adapter alive.
    inputAdapters_[info.name()] = adapter.get();
    inputAdapterHandles_.push_back(adapter);
    // The adapter's input node is a source of the graph: processFrame starts each frame by calling
    // emit on the entries of this list.
    emitters_.push_back(dynamic_cast<Dravel::EmitterInterface*>(adapter->inputNode()));
}

void NimbraGFacade::addOutputAdapterNode(const Tansic::ImageInfo& info) {
    auto adapter = boost::shared_ptr<TNImageOutputAdapter>(
        new TNImageOutputAdapter(info.name().c_str(), pipelineController_, graphFacadeMode_ == GPU_MODE,
                                 outputAdapterMode_ == TN_GPU_OUTPUT_ADAPTER_MODE, true));
    // The facade owns every output adapter, pOutput_ only names the latest.
    outputAdapterHandles_.push_back(adapter);
    pOutput_ = adapter;
    // getInputConnector finds the end of a connection to an output image here, so the adapter must
    // be added before its connection is made.
    outputNodes_[info.name()] = adapter->inputNode();
    outputAdapters_[info.name()] = adapter.get();
    if (outputAdapters_[info.name()] == NULL) QEL_THROW_INTERNAL("outputAdapters_[imageInfo.name_] != NULL");
}

NimbraGFacade::KernelMap::const_iterator NimbraGFacade::kernelFind(const Dravel::NodeMetaData& metaData) const {
    // A document names a kernel by name, namespace, vendor and (maybe)
    // version; the kernel's own metadata also holds a description and a
    // client ID that the document need not repeat. Of the kernels that
    // agree on what the document gives, the last-sorting one.
    auto found = kernels_.end();
    // Runs through the whole map even after a match, so a later fitting kernel replaces an earlier
    // one. The result is end() when none fits, and addNode then turns to the node library.
    for (auto it = kernels_.begin(); it != kernels_.end(); ++it) {
        const Dravel::NodeMetaData& k = it->first;
        if (k.name() != metaData.name() || k.nameSpace() != metaData.nameSpace() || k.vendor() != metaData.vendor())
            continue;
        // A version in the document rules out kernels with another version or with none; a
        // document without a version accepts any.
        if (metaData.hasVersion() && (!k.hasVersion() || k.version() != metaData.version())) continue;
        if (!metaData.clientID().empty() && k.clientID() != metaData.clientID()) continue;
        if (!metaData.description().empty() && k.description() != metaData.description()) continue;
        found = it; // map order: the last match sorts last
    }
    return found;
}

// Makes the node for one graph entry, from a known kernel first and otherwise from the library,
// then registers it with the controller and stores it by id. A node that cannot be made becomes a
// diagnostic and a construction error, and nothing is stored.
void NimbraGFacade::addNode(const Tansic::NodeInfo& info) {
    Dravel::Node* node = nullptr;
    Dravel::EmitterInterface* emitter = nullptr;
    auto kernel = kernelFind(info.metaData());
    if (kernel != kernels_.end()) {
        // A kernel without image inputs has nothing upstream to start it, so it gets an emitter
        // class and is started by processFrame itself.
        const bool generator = kernel->second->kernelInterface().inputMap().empty();
        // Checked before the node is made, so a refusal leaves nothing to free; the diagnostic and
        // the state are already set by the call.
        if (graphFacadeMode_ == GPU_MODE && !fitsTextureUnits(*kernel->second, info.line())) return;
        if (graphFacadeMode_ == GPU_MODE) {
            if (generator) {
                auto* n = new NimbraFilterGPUEmitter(kernel->second);
                node = n;
                emitter = n;
            } else {
                node = new NimbraFilterGPU(kernel->second);
            }
        } else {
            if (generator) {
                auto* n = new NimbraFilterCPUEmitter(kernel->second);
                node = n;
                emitter = n;
            } else {
                node = new NimbraFilterCPU(kernel->second);
            }
        }
    } else {
        node = facade::createLibraryNode(info.metaData(),
                                         graphFacadeMode_ == GPU_MODE ? Dravel::GPU_TARGET : Dravel::CPU_TARGET);
        // The library returns a plain Node pointer, so whether it is a generator is found by its
        // class. Other library nodes leave emitter null and are not started by processFrame.
        if (auto* e = dynamic_cast<NimbraFilterGPUEmitter*>(node))
            emitter = e;
        else if (auto* c = dynamic_cast<NimbraFilterCPUEmitter*>(node))
            emitter = c;
    }
    if (!node) {
        addError(info.line(), "metadata does not match any library node");
        setState(STATE_CONSTRUCTION_ERROR);
        return;
    }

    FacadeNode record;
    // Ownership passes to the record at once, so an exception further down still frees the node.
    record.pNode.reset(node);
    record.id = info.id();
    const bool bAdded = pipelineController_->addNode(node);
    if (!bAdded) QEL_THROW_INTERNAL("bAdded");
    // The emitter pointer is a second view of the node the record owns. It is added only after the
    // controller has accepted the node.
    if (emitter) emitters_.push_back(emitter);

    // Done before the record is copied into the map. Nodes without such a function get their
    // parameters by name in runEvaluateParameters.
    if (!info.evaluateParametersFunction().empty()) compileEvaluateParameters(info, record);
    facadeNodes_[info.id()] = record;
}

bool NimbraGFacade::fitsTextureUnits(const Tansic::Kernel& kernel, int line) {
    // Each image input is one texture the kernel's shader reads: a kernel
    // with more than the card's fragment units fails to link at every frame.
    if (pipelineContextGL_) pipelineContextGL_->makeCurrent();
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    const std::size_t inputs = kernel.kernelInterface().inputMap().size();
    // A limit of zero or less means the query gave no usable answer, and the kernel is let
    // through. With 16 units, 16 inputs pass and 17 are refused.
    if (units <= 0 || inputs <= std::size_t(units)) return true;
    addError(line, "kernel \"" + kernel.name() + "\" has " + std::to_string(inputs) +
                       " image inputs, more than the " + std::to_string(units) +
                       " textures this graphics card reads at once: run it in a CPU mode");
    setState(STATE_CONSTRUCTION_ERROR);
    return false;
}

void NimbraGFacade::connectNodes(const Tansic::ConnectionInfo& connection) {
    // Both ends are looked up before either is tested, so a connection with two bad ends reports
    // both in one go.
    Dravel::OutputConnector* from = getOutputConnector(connection.from(), connection.lineNumber());
    Dravel::InputConnector* to = getInputConnector(connection.to(), connection.lineNumber());
    if (from && to) Dravel::Connect(from, to);
}

// A name the document got wrong is reported with its line and gives null; a null pointer behind a
// known name is an internal error and throws.
Dravel::OutputConnector* NimbraGFacade::getOutputConnector(const Tansic::LocationInfo& location, int line) {
    Dravel::OutputConnector* connector = nullptr;
    if (location.isImage()) {
        auto it = inputAdapters_.find(location.image());
        if (it == inputAdapters_.end()) {
            addError(line, "input image " + facade::toString(location) + " not found");
            return nullptr;
        }
        if (!it->second || !it->second->outputNode())
            QEL_THROW_INTERNAL("FROM image for connection is not an image");
        connector = it->second->outputNode()->imageOutput();
        if (!connector) QEL_THROW_INTERNAL("FROM image for connection is not an image");
    } else {
        auto it = facadeNodes_.find(location.node());
        if (it == facadeNodes_.end()) {
            addError(line, "node " + location.node() + " not found");
            return nullptr;
        }
        if (!it->second.pNode) QEL_THROW_INTERNAL("FROM node for connection invalid");
        connector = it->second.pNode->output(location.selection());
        if (!connector) {
            addError(line, "node connector " + facade::toString(location) + " not found");
            return nullptr;
        }
    }
    // The first connection takes the connector itself and later ones take clones: an output
    // feeding three inputs ends up as the original and two clones. Only an ImageFilter can clone
    // its output, so a second connection from another kind of node throws.
    if (connector->connectedInput()) {
        // One output feeds any number of inputs through clones of it.
        auto* filter = dynamic_cast<ImageFilter*>(connector->node());
        if (!filter) QEL_THROW_INTERNAL("FROM node is not ImageFilter");
        Dravel::OutputConnector* pOutput = filter->cloneImageOutput();
        if (!pOutput) QEL_THROW_INTERNAL("pOutput");
        connector = pOutput;
    }
    return connector;
}

// Counterpart of getOutputConnector for the receiving end, with the same split between diagnostics
// and exceptions. It does not test whether the input is already fed.
Dravel::InputConnector* NimbraGFacade::getInputConnector(const Tansic::LocationInfo& location, int line) {
    if (location.isImage()) {
        auto it = outputNodes_.find(location.image());
        if (it == outputNodes_.end()) {
            addError(line, "output image " + facade::toString(location) + " not found");
            return nullptr;
        }
        if (!it->second || it->second->numberOfInputs() == 0) QEL_THROW_INTERNAL("TO node for connection invalid");
        // An image location has no connector name; the output adapter's node is fed through its
        // first input.
        return it->second->input(std::size_t(0));
    }
    auto it = facadeNodes_.find(location.node());
    if (it == facadeNodes_.end()) {
        addError(line, "node " + location.node() + " not found");
        return nullptr;
    }
    if (!it->second.pNode) QEL_THROW_INTERNAL("TO node for connection invalid");
    Dravel::InputConnector* connector = it->second.pNode->input(location.selection());
    if (!connector) addError(line, "node connector " + facade::toString(location) + " not found");
    return connector;
}

bool NimbraGFacade::validKernelParameter(boost::shared_ptr<Dravel::ParameterBase> parameter) {
    if (!parameter) return false;
    // Precision hints and regions are settings of the filter itself, so they do not count as
    // kernel parameters; reset leaves the same two types alone.
    if (boost::dynamic_pointer_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>>(parameter)) return false;
    if (boost::dynamic_pointer_cast<Dravel::Parameter<BoundingRegion>>(parameter)) return false;
    return true;
}

// ---- run cycle -----------------------------------------------------------

void NimbraGFacade::setState(int bits) {
    // A construction error is final: no later call, not even setState(0), makes the facade
    // runnable.
    if (state_ == STATE_CONSTRUCTION_ERROR) return;
    // These values replace the whole state, while pass marks are added to it. From idle,
    // STATE_DOD_DONE and then STATE_ROI_DONE leave both set; STATE_PROCESSING then wipes both,
    // which is why processFrame restores them afterwards.
    if (bits == 0 || bits == STATE_CONSTRUCTION_ERROR || bits == STATE_PROCESSING)
        state_ = teFacadeExecutionState(bits);
    else
        state_ = teFacadeExecutionState(state_ | bits);
}

void NimbraGFacade::enforceRunnable() const {
    // Blocks a facade that failed to build and a call made while a frame is being processed, for
    // instance from a processing callback.
    if ((getState() & (STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) != 0)
        QEL_THROW_INTERNAL("( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
}

void NimbraGFacade::propagateDODs() {
    enforceRunnable();
    // Values must reach the nodes before the passes below so that these work with the current
    // ones. The copy is skipped when nothing has been set since the last time.
    if (parametersDirty_) {
        for (const auto& entry : facadeNodes_) runEvaluateParameters(entry.second);
        parametersDirty_ = false;
    }
    bedding_->propagatePixelSizes();
    bedding_->propagateDODs();
    setState(STATE_DOD_DONE);
}

void NimbraGFacade::runEvaluateParameters(const FacadeNode& node) {
    if (!node.pNode) return;
    // A compiled function works out the node's parameters and replaces the copy by name below.
    if (node.pEvaluateParameters) {
        runCompiledEvaluateParameters(node);
        return;
    }
    for (Dravel::ParameterBase* p : node.pNode->parameters()) {
        boost::shared_ptr<Dravel::ParameterBase> source = parameters_.getParameter(p->name());
        // Name and data type must both agree. A node parameter without such a partner keeps the
        // value it has.
        if (source && source->datatype() == p->datatype()) p->setValueFromParameter(source);
    }
}

void NimbraGFacade::propagateROIs(const BoundingRegion& region) {
    enforceRunnable();
    // Regions of interest need the domains of definition, so propagateDODs must have run since the
    // facade was last idle.
    if (!(getState() & STATE_DOD_DONE)) QEL_THROW_INTERNAL("getState() & STATE_DOD_DONE");
    bedding_->propagateROIs(region);
    setState(STATE_ROI_DONE);
}

void NimbraGFacade::processFrame() {
    OGL::ScopedContextWrapper wrapper;
    enforceRunnable();
    // Both passes must be marked done; after a reset or a failed emit neither is, and the host has
    // to start again at propagateDODs.
    if (!((getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE)))
        QEL_THROW_INTERNAL("(getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE)");
    setState(STATE_PROCESSING);
    try {
        // All sources publish before anything is processed, so that a node with several inputs
        // finds every one of them supplied.
        for (Dravel::EmitterInterface* emitter : emitters_) emitter->emit();
    } catch (...) {
        // A source that cannot emit (no image loaded, a bad buffer) must not
        // leave the facade refusing every later frame: drop what the sources
        // that did emit published and make the host start the passes again.
        pipelineController_->flushGraph();
        // Parameters keep their values on this path, unlike the one below, where reset also
        // returns them to their defaults.
        setState(0);
        throw;
    }
    try {
        bedding_->process();
    } catch (...) {
        // Flushes the graph, restores default values and leaves the facade idle, so the host must
        // set its parameters again before the next frame.
        reset();
        throw;
    }
    // Clears STATE_PROCESSING, which the two additive calls after it would otherwise keep. The
    // marks are then put back, so the host can process another frame without repeating the passes.
    setState(0);
    setState(STATE_DOD_DONE);
    setState(STATE_ROI_DONE);
}

void NimbraGFacade::reset() {
    pipelineController_->flushGraph();
    // Resets the facade's own set; the loop below does the nodes, whose parameters are separate
    // objects.
    for (const auto& p : parameters_) p->resetToDefaultValue();
    // The nodes go back to their defaults too, and take the facade's
    // defaults again at the next propagateDODs.
    for (const auto& entry : facadeNodes_) {
        if (!entry.second.pNode) continue;
        for (Dravel::ParameterBase* p : entry.second.pNode->parameters())
            if (dynamic_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>*>(p) == nullptr &&
                dynamic_cast<Dravel::Parameter<BoundingRegion>*>(p) == nullptr)
                p->resetToDefaultValue();
    }
    // Without this the next propagateDODs would skip the copy, and nodes whose own defaults differ
    // from the facade's would run with the wrong ones.
    parametersDirty_ = true;
    setState(0);
}

// ---- parameters ----------------------------------------------------------

template <class T>
void NimbraGFacade::setTypedParameter(const std::string& name, const T& value) {
    // The type must match exactly, with no conversion: passing the literal 1 picks the int
    // overload and throws on a float parameter, where 1.0f works. The nodes see the new value only
    // after the next propagateDODs.
    boost::shared_ptr<Dravel::ParameterBase> p = parameters_.getParameter(name);
    if (!p) QEL_THROW_INTERNAL("p1");
    auto typed = boost::dynamic_pointer_cast<Dravel::Parameter<T>>(p);
    if (!typed) QEL_THROW_INTERNAL("p2");
    typed->setValue(value);
    parametersDirty_ = true;
}

// The template is defined in this file, so callers elsewhere reach it through one plain overload
// per type. A further parameter type needs a line here and a matching declaration in the class.
#define QEL_FACADE_SETTER(T)                                                    \
    void NimbraGFacade::setParameter(const std::string& name, const T& value) { \
        setTypedParameter(name, value);                                         \
    }
QEL_FACADE_SETTER(float)
QEL_FACADE_SETTER(float2)
QEL_FACADE_SETTER(float3)
QEL_FACADE_SETTER(float4)
QEL_FACADE_SETTER(float2x2)
QEL_FACADE_SETTER(float3x3)
QEL_FACADE_SETTER(float4x4)
QEL_FACADE_SETTER(int)
QEL_FACADE_SETTER(int2)
QEL_FACADE_SETTER(int3)
QEL_FACADE_SETTER(int4)
QEL_FACADE_SETTER(bool)
QEL_FACADE_SETTER(bool2)
QEL_FACADE_SETTER(bool3)
QEL_FACADE_SETTER(bool4)
#undef QEL_FACADE_SETTER

void NimbraGFacade::setParameter(const std::string& name, boost::shared_ptr<Dravel::ParameterBase> value) {
    boost::shared_ptr<Dravel::ParameterBase> p = parameters_.getParameter(name);
    if (!p) QEL_THROW_INTERNAL("p1");
    // Here the parameter object itself takes over the value, so there is no typed cast as in
    // setTypedParameter; only the name is checked.
    p->setValueFromParameter(value);
    parametersDirty_ = true;
}

// ---- host controls and queries -------------------------------------------

ImageInputAdapter& NimbraGFacade::input(const std::string& name) {
    // Uses find, not operator[], so that asking for an unknown image does not add an empty entry
    // to the map.
    auto it = inputAdapters_.find(name);
    if (it == inputAdapters_.end() || !it->second) QEL_THROW_INTERNAL("input not found");
    return *it->second;
}

const ImageInputAdapter& NimbraGFacade::input(const std::string& name) const {
    // The cast only shares the lookup; the non-const version changes nothing in the facade.
    return const_cast<NimbraGFacade*>(this)->input(name);
}

ImageOutputAdapter& NimbraGFacade::output(const std::string& name) {
    auto it = outputAdapters_.find(name);
    if (it == outputAdapters_.end() || !it->second) QEL_THROW_INTERNAL("output not found");
    return *it->second;
}

const ImageOutputAdapter& NimbraGFacade::output(const std::string& name) const {
    return const_cast<NimbraGFacade*>(this)->output(name);
}

void NimbraGFacade::setPrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    // Goes over the controller's nodes, not facadeNodes_, so the hint is not limited to the kernel
    // and library nodes. Nodes that are not image filters are skipped; a filter without the
    // parameter throws, with the filters before it already changed.
    for (auto it = pipelineController_->nodesBegin(); it != pipelineController_->nodesEnd(); ++it) {
        auto* filter = dynamic_cast<ImageFilter*>(*it);
        if (!filter) continue;
        auto* pParmPrecisionHint =
            dynamic_cast<Dravel::Parameter<ImageFilter::teOutputPrecisionHint>*>(filter->parameter("OutputPrecisionHint"));
        if (!pParmPrecisionHint) QEL_THROW_INTERNAL("pParmPrecisionHint");
        pParmPrecisionHint->setValue(hint);
    }
}

// Sets the size at three places at the end of the chain: the adapter's input node, its output node
// and the filter that feeds it. The adapter must therefore be connected already, and with several
// outputs only the latest one is affected.
void NimbraGFacade::setOutputPixelSize(const float2& pixelSize) {
    if (!pOutput_) QEL_THROW_INTERNAL("pOutput_");
    ImageFilter* first = pOutput_->inputNode();
    first->setOutputPixelSize(pixelSize);
    pOutput_->outputNode()->setOutputPixelSize(pixelSize);
    if (first->numberOfImageInputs() != 1)
        QEL_THROW_INTERNAL("pOutput_->inputNode()->numberOfImageInputs() == 1");
    // Walks back from the adapter's single input to the node on the other side of the connection.
    Dravel::OutputConnector* feeding = first->imageInput(0u)->connectedOutput();
    auto* pLastNodeAsImageFilter = feeding ? dynamic_cast<ImageFilter*>(feeding->node()) : nullptr;
    if (!pLastNodeAsImageFilter) QEL_THROW_INTERNAL("pLastNodeAsImageFilter");
    pLastNodeAsImageFilter->setOutputPixelSize(pixelSize);
}

bool NimbraGFacade::setNumberOfThreads(unsigned int count) {
    // Only CPU_MODE_MULTITHREAD creates this controller, so in the other modes the cast gives null
    // and the call throws.
    auto* controller = dynamic_cast<FacadeThreadPoolController*>(pipelineController_.get());
    if (!controller) QEL_THROW_INTERNAL("controller");
    // This facade's runs only: the worker pool is shared by the process.
    controller->setSlices(count);
    return true;
}

unsigned int NimbraGFacade::getNumberOfThreads() const {
    auto* controller = dynamic_cast<const FacadeThreadPoolController*>(pipelineController_.get());
    if (!controller) QEL_THROW_INTERNAL("controller");
    // Resolves 0 to the pool's thread count, so the host sees a real number and not the internal
    // marker.
    return controller->slices() ? controller->slices() : Dravel::ThreadPoolController::getPool()->numberOfThreads();
}

void NimbraGFacade::registerProcessingCallback(Dravel::ProcessingCallback* callback) {
    if (!pipelineController_) QEL_THROW_INTERNAL("Enforce pipelineController_ != NULL");
    if (!callback) QEL_THROW_INTERNAL("ret");
    pipelineController_->registerProcessingCallback(callback);
}

void NimbraGFacade::removeProcessingCallback(Dravel::ProcessingCallback* callback) {
    if (!pipelineController_) QEL_THROW_INTERNAL("Enforce pipelineController_ != NULL");
    if (!callback) QEL_THROW_INTERNAL("ret");
    pipelineController_->removeProcessingCallback(callback);
}

ImageFilter* NimbraGFacade::pSink() const {
    // Zero adapters or more than one leave no single sink to name, so both cases throw.
    if (outputAdapters_.size() != 1) QEL_THROW_INTERNAL("Facade must have exactly one sink node");
    ImageFilter* pImageFilter = outputAdapters_.begin()->second->outputNode();
    if (!pImageFilter) QEL_THROW_INTERNAL("pImageFilter");
    return pImageFilter;
}

BoundingRegion NimbraGFacade::sinkDomainOfDefinition() const {
    return pSink()->domainOfDefinition();
}

boost::shared_ptr<Tansic::Kernel> NimbraGFacade::pKernel() const {
    if (getState() == STATE_CONSTRUCTION_ERROR) QEL_THROW_INTERNAL("getState() != STATE_CONSTRUCTION_ERROR");
    // A facade built from a graph answers with an empty pointer, since it may hold several
    // kernels; the check for exactly one applies only without a graph.
    if (pGraph_) return {};
    if (kernels_.size() != 1) QEL_THROW_INTERNAL("kernels_.size() == 1");
    return kernels_.begin()->second;
}

boost::shared_ptr<Tansic::Graph> NimbraGFacade::pGraph() const {
    if (getState() == STATE_CONSTRUCTION_ERROR) QEL_THROW_INTERNAL("getState() != STATE_CONSTRUCTION_ERROR");
    // Empty when the facade was built from a kernel alone.
    return pGraph_;
}

int NimbraGFacade::channelCount(const std::string& imageName) const {
    // With a graph only the graph is asked, never its kernels. An unknown name falls through to
    // the exception at the end on either path.
    if (pGraph_) {
        int count = 0;
        if (facade::graphChannelCount(*pGraph_, imageName, count)) return count;
    } else {
        for (const auto& entry : kernels_) {
            const Tansic::KernelInterface& intf = entry.second->kernelInterface();
            // Inputs are searched before outputs, so a name used for both gives the input's count.
            auto in = intf.inputMap().find(imageName);
            if (in != intf.inputMap().end()) return in->second.nChannels();
            auto out = intf.outputMap().find(imageName);
            if (out != intf.outputMap().end()) return out->second.nChannels();
        }
    }
    QEL_THROW_PARAMETER("imageName unknown in graph in NimbraGFacade::channelCount");
}

const std::vector<std::string>& NimbraGFacade::orderedImageParameters() const {
    // The graph's own order takes precedence; without a graph the order comes from the one kernel,
    // as in orderedParameters below.
    if (pGraph_) return facade::graphOrderedImageParameters(*pGraph_);
    if (kernels_.size() != 1) QEL_THROW_INTERNAL("kernels_.size() == 1");
    return kernels_.begin()->second->kernelInterface().orderedImageParameters();
}

const std::vector<std::string>& NimbraGFacade::orderedParameters() const {
    if (pGraph_) return facade::graphOrderedParameters(*pGraph_);
    if (kernels_.size() != 1) QEL_THROW_INTERNAL("kernels_.size() == 1");
    return kernels_.begin()->second->kernelInterface().orderedParameters();
}

// ---- dumps ---------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, NimbraGFacade::teFacadeExecutionState state) {
    // Idle is the absence of all bits, so the loop below would print nothing for it.
    if (state == 0) return os << "idle";
    static const char* const names[] = {"STATE_UNDER_CONSTRUCTION ", "STATE_CONSTRUCTION_ERROR ", "STATE_DOD_DONE ",
                                        "STATE_ROI_DONE ", "STATE_PROCESSING "};
    // The names stand in bit order, lowest first, and must follow the enum. A value of 12 has bits
    // 2 and 3 set and prints "STATE_DOD_DONE STATE_ROI_DONE ".
    for (int bit = 0; bit < 5; ++bit)
        if (int(state) & (1 << bit)) os << names[bit];
    return os;
}

std::ostream& operator<<(std::ostream& os, NimbraGFacade::teGraphFacadeMode mode) {
    // A value outside the enum matches no case and prints nothing; the two adapter mode printers
    // do the same.
    switch (mode) {
    case NimbraGFacade::GPU_MODE:
        return os << "GPU_MODE";
    case NimbraGFacade::CPU_MODE:
        return os << "CPU_MODE";
    case NimbraGFacade::CPU_MODE_MULTITHREAD:
        return os << "CPU_MODE_MULTITHREAD";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, NimbraGFacade::teInputAdapterMode mode) {
    switch (mode) {
    case NimbraGFacade::TN_CPU_INPUT_ADAPTER_MODE:
        return os << "TN_CPU_INPUT_ADAPTER_MODE";
    case NimbraGFacade::TN_GPU_INPUT_ADAPTER_MODE:
        return os << "TN_GPU_INPUT_ADAPTER_MODE";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, NimbraGFacade::teOutputAdapterMode mode) {
    switch (mode) {
    case NimbraGFacade::TN_CPU_OUTPUT_ADAPTER_MODE:
        return os << "TN_CPU_OUTPUT_ADAPTER_MODE";
    case NimbraGFacade::TN_GPU_OUTPUT_ADAPTER_MODE:
        return os << "TN_GPU_OUTPUT_ADAPTER_MODE";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const NimbraGFacade::FacadeNode& node) {
    os << "Facade node id : " << node.id << "\n";
    // A record without a node still prints its id and parameters.
    if (node.pNode) node.pNode->debugWrite(os);
    os << "Parameters : ";
    facade::writeParameters(os, node.qualifiedParameters);
    return os;
}

std::ostream& operator<<(std::ostream& os, const NimbraGFacade& f) {
    os << "Start NimbraGFacade ---------------------------\n";
    os << "State : " << f.state_ << "\n";
    os << "Graphic mode : " << f.graphFacadeMode_ << "\n";
    os << "Input adapter mode : " << f.inputAdapterMode_ << "\n";
    os << "Output adapter mode :" << f.outputAdapterMode_ << "\n";
    os << "Parameters dirty : " << (f.parametersDirty_ ? 1 : 0) << "\n";
    os << "Parameters : ";
    facade::writeParameters(os, f.parameters_);
    os << "\n";
    {
        // Everything in this block goes through a filter that indents by two, which sets the
        // facade's contents apart from its own fields.
        Logging::FilteringOStream<> nested(os);
        nested.inserter().setIndent(2);
        nested << f.errorsAndWarnings_.size() << " Errors and warnings\n"
               << f.errorsAndWarnings_;
        for (const auto& k : f.kernels_) {
            nested << "Kernel ";
            facade::writeMetaData(nested, k.first);
            nested << "\n"
                   << k.second->dump();
        }
        if (f.pipelineContextGL_)
            nested << "OGL context : " << static_cast<const void*>(f.pipelineContextGL_.get()) << "\n";
        else
            nested << "OGL context : NULL\n";
        for (const auto& n : f.facadeNodes_) nested << "FacadeNode " << n.first << "\n"
                                                    << n.second;
        for (const auto& o : f.outputNodes_) {
            nested << "Output " << o.first << "\n";
            if (o.second) o.second->debugWrite(nested);
        }
        nested << f.emitters_.size() << " emitters\n";
        for (const auto& a : f.outputAdapters_) {
            nested << "Output adapter " << a.first << "\n";
            if (a.second) nested << *a.second;
        }
        // pOutput_ is also in outputAdapters_, so the latest adapter is printed a second time,
        // here without its name.
        if (f.pOutput_) nested << *f.pOutput_;
        if (f.pGraph_)
            facade::writeGraph(nested, *f.pGraph_);
        else
            nested << "Not built from a graph\n";
        // Pushes out what the filter still holds before the code writes to os directly again;
        // otherwise the lines could come out in the wrong order.
        nested.flush();
    }
    os << "Graph string : " << f.graphString_ << "\n";
    os << "End NimbraGFacade ---------------------------\n";
    return os;
}

} // namespace QEL
