#pragma once
// Runs one compiled kernel, one compiled kernel graph or the text of a kernel
// graph for a host: builds the nodes, one input adapter per input image and
// one output adapter per output image, wires them under a controller of its
// own, and exposes the graph's (or the kernel's) parameters by name.
//
// Host calling order per frame: setParameter (any time outside a frame),
// load the inputs, propagateDODs, propagateROIs, processFrame, read the
// outputs. The state bits enforce the order.
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "dravel/NodeMetaData.h"
#include "dravel/parameters/Parameter.h"
#include "dravel/parameters/ParameterSet.h"
#include "lumetra/nodes/ImageFilter.h"
#include "nimbra_filters/adapters/ImageInputAdapter.h"
#include "nimbra_filters/adapters/ImageOutputAdapter.h"
#include "qel_core/Matrices.h"
#include "qel_core/Regions.h"
#include "qel_core/Vectors.h"
#include "tansic/Info.h"

namespace QEL {

namespace Dravel {
class Node;
class EmitterInterface;
class InputConnector;
class OutputConnector;
class ProcessingCallback;
} // namespace Dravel
namespace OGL {
class Context;
class ContextOffscreen;
} // namespace OGL
namespace Tansic {
class Graph;
class Kernel;
class GeneralPurposeCompiledFunctions;
class NodeInfo;
} // namespace Tansic

class Bedding;
class LumetraController;
class ImageInputAdapter;
class ImageOutputAdapter;

class NimbraGFacade {
public:
    enum teFacadeExecutionState {
        STATE_UNDER_CONSTRUCTION = 1,
        STATE_CONSTRUCTION_ERROR = 2,
        STATE_DOD_DONE = 4,
        STATE_ROI_DONE = 8,
        STATE_PROCESSING = 16
    };
    enum teGraphFacadeMode { GPU_MODE = 0,
                             CPU_MODE = 1,
                             CPU_MODE_MULTITHREAD = 2 };
    enum teInputAdapterMode { TN_CPU_INPUT_ADAPTER_MODE = 0,
                              TN_GPU_INPUT_ADAPTER_MODE = 1 };
    enum teOutputAdapterMode { TN_CPU_OUTPUT_ADAPTER_MODE = 0,
                               TN_GPU_OUTPUT_ADAPTER_MODE = 1 };

    // One node of the pipeline; copies share the handles.
    struct FacadeNode {
        boost::shared_ptr<Dravel::Node> pNode;
        std::string id;
        boost::shared_ptr<Tansic::GeneralPurposeCompiledFunctions> pEvaluateParameters;
        // Copies of the node's kernel parameters named "id::name" (dumps only).
        Dravel::ParameterSet qualifiedParameters;
    };

    typedef std::map<std::string, ImageInputAdapter*> InputAdapterMap;
    typedef std::map<std::string, ImageOutputAdapter*> OutputAdapterMap;

    // Compiles the graph text, builds and checks the pipeline. Compile, build
    // and analysis errors leave the facade in STATE_CONSTRUCTION_ERROR.
    NimbraGFacade(const std::string& source, OGL::Context* hostContext, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    // ParameterException "graph->isValid()" for an invalid graph.
    NimbraGFacade(boost::shared_ptr<Tansic::Graph> graph, OGL::Context* hostContext, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    // ParameterException "kernel->isValid()" for an invalid kernel.
    NimbraGFacade(boost::shared_ptr<Tansic::Kernel> kernel, OGL::Context* hostContext, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    NimbraGFacade(const NimbraGFacade&) = delete;
    NimbraGFacade& operator=(const NimbraGFacade&) = delete;
    // Frees nodes and adapters with the facade's own context current.
    virtual ~NimbraGFacade();

    teFacadeExecutionState getState() const { return state_; }
    const Tansic::ErrorWarningInfoList& errorsAndWarnings() const { return errorsAndWarnings_; }
    const Dravel::ParameterSet& parameters() const { return parameters_; }
    const InputAdapterMap& inputs() const { return inputAdapters_; }
    const OutputAdapterMap& outputs() const { return outputAdapters_; }
    ImageInputAdapter& input(const std::string& name);
    const ImageInputAdapter& input(const std::string& name) const;
    ImageOutputAdapter& output(const std::string& name);
    const ImageOutputAdapter& output(const std::string& name) const;

    void setParameter(const std::string& name, const float& value);
    void setParameter(const std::string& name, const float2& value);
    void setParameter(const std::string& name, const float3& value);
    void setParameter(const std::string& name, const float4& value);
    void setParameter(const std::string& name, const float2x2& value);
    void setParameter(const std::string& name, const float3x3& value);
    void setParameter(const std::string& name, const float4x4& value);
    void setParameter(const std::string& name, const int& value);
    void setParameter(const std::string& name, const int2& value);
    void setParameter(const std::string& name, const int3& value);
    void setParameter(const std::string& name, const int4& value);
    void setParameter(const std::string& name, const bool& value);
    void setParameter(const std::string& name, const bool2& value);
    void setParameter(const std::string& name, const bool3& value);
    void setParameter(const std::string& name, const bool4& value);
    void setParameter(const std::string& name, boost::shared_ptr<Dravel::ParameterBase> value);

    void propagateDODs();
    void propagateROIs(const BoundingRegion& region);
    void processFrame();
    void reset();

    void setOutputPixelSize(const float2& pixelSize);
    // Thread count of this facade's runs (thread-pool facades only).
    bool setNumberOfThreads(unsigned int count);
    unsigned int getNumberOfThreads() const;
    void registerProcessingCallback(Dravel::ProcessingCallback* callback);
    void removeProcessingCallback(Dravel::ProcessingCallback* callback);
    void setPrecisionHint(ImageFilter::teOutputPrecisionHint hint);

    int channelCount(const std::string& imageName) const;
    ImageFilter* pSink() const;
    BoundingRegion sinkDomainOfDefinition() const;
    const std::vector<std::string>& orderedImageParameters() const;
    const std::vector<std::string>& orderedParameters() const;
    boost::shared_ptr<Tansic::Kernel> pKernel() const;
    boost::shared_ptr<Tansic::Graph> pGraph() const;

    friend std::ostream& operator<<(std::ostream& os, const NimbraGFacade& facade);

private:
    typedef std::map<Dravel::NodeMetaData, boost::shared_ptr<Tansic::Kernel>, Dravel::NodeMetaDataSorter> KernelMap;

    void start(teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    void createControllerAndBedding(OGL::Context* hostContext);
    void buildFromKernel(const boost::shared_ptr<Tansic::Kernel>& kernel, OGL::Context* hostContext);
    void buildFromGraph(OGL::Context* hostContext, bool compile);
    void compileNimbra();
    void buildPipeline();
    void analyzeGraph();
    void addParameter(const Tansic::ParameterInfo& info);
    void addInputAdapterNode(const Tansic::ImageInfo& info);
    void addOutputAdapterNode(const Tansic::ImageInfo& info);
    void addNode(const Tansic::NodeInfo& info);
    // False, with an error at the node's line, when the kernel has more
    // image inputs than the card has texture units for its shader.
    bool fitsTextureUnits(const Tansic::Kernel& kernel, int line);
    void compileEvaluateParameters(const Tansic::NodeInfo& info, FacadeNode& record);
    KernelMap::const_iterator kernelFind(const Dravel::NodeMetaData& metaData) const;
    void connectNodes(const Tansic::ConnectionInfo& connection);
    Dravel::OutputConnector* getOutputConnector(const Tansic::LocationInfo& location, int line);
    Dravel::InputConnector* getInputConnector(const Tansic::LocationInfo& location, int line);
    void runEvaluateParameters(const FacadeNode& node);
    void runCompiledEvaluateParameters(const FacadeNode& node);
    void setState(int bits);
    void addError(int line, const std::string& text);
    void enforceRunnable() const;
    void releaseAll();
    // Frees everything under the facade's own context: the destructor, and a
    // constructor that throws (its destructor never runs).
    void tearDown() noexcept;

    static bool validKernelParameter(boost::shared_ptr<Dravel::ParameterBase> parameter);
    static std::string convertKerneltoGraphString(const std::string& text) { return text; }

    template <class T>
    void setTypedParameter(const std::string& name, const T& value);

    teFacadeExecutionState state_ = STATE_UNDER_CONSTRUCTION;
    bool parametersDirty_ = true;
    Tansic::ErrorWarningInfoList errorsAndWarnings_;
    std::string graphString_;
    teGraphFacadeMode graphFacadeMode_ = GPU_MODE;
    teInputAdapterMode inputAdapterMode_ = TN_CPU_INPUT_ADAPTER_MODE;
    teOutputAdapterMode outputAdapterMode_ = TN_CPU_OUTPUT_ADAPTER_MODE;
    boost::shared_ptr<OGL::ContextOffscreen> pipelineContextGL_;
    std::map<std::string, FacadeNode> facadeNodes_;
    boost::shared_ptr<Tansic::Graph> pGraph_;
    Dravel::ParameterSet parameters_;
    std::map<std::string, ImageFilter*> outputNodes_;
    std::vector<boost::shared_ptr<ImageInputAdapter>> inputAdapterHandles_;
    std::vector<Dravel::EmitterInterface*> emitters_;
    KernelMap kernels_;
    InputAdapterMap inputAdapters_;
    OutputAdapterMap outputAdapters_;
    boost::shared_ptr<LumetraController> pipelineController_;
    boost::shared_ptr<Bedding> bedding_;
    boost::shared_ptr<ImageOutputAdapter> pOutput_;
    // Every output adapter, not only the most recent one (pOutput_).
    std::vector<boost::shared_ptr<ImageOutputAdapter>> outputAdapterHandles_;
};

std::ostream& operator<<(std::ostream& os, NimbraGFacade::teFacadeExecutionState state);
std::ostream& operator<<(std::ostream& os, NimbraGFacade::teGraphFacadeMode mode);
std::ostream& operator<<(std::ostream& os, NimbraGFacade::teInputAdapterMode mode);
std::ostream& operator<<(std::ostream& os, NimbraGFacade::teOutputAdapterMode mode);
std::ostream& operator<<(std::ostream& os, const NimbraGFacade::FacadeNode& node);

} // namespace QEL
