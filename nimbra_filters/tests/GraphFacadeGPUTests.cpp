// Graph documents through the facade: every sample document on the CPU,
// thread-pool and GPU modes against the same graph wired by hand from kernel
// nodes on the CPU, the diagnostics of documents that cannot be built, and
// the faults mended in the graph constructors.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "FacadeTestSupport.h"
#include "dravel/connectors/Connector.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "lumetra/graph/Bedding.h"
#include "lumetra/sources/ImageCPUInput.h"
#include "nimbra_filters/facade/NimbraGFacade.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "nimbra_filters/ternio/TNImageInputAdapter.h"
#include "nimbra_filters/ternio/TNImageOutputAdapter.h"
#include "tansic/Graph.h"
#include "utilities/nimbra_filters_utils/NimbraGTestInputs.h"

using namespace QEL;
using namespace facadetest;

namespace {

typedef NimbraGFacade F;

// The text of the document's n-th embedded kernel.
std::string embeddedKernel(const std::string& doc, int n) {
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = doc.find("<kernel><![CDATA[", at);
        if (at == std::string::npos) return {};
        at += 17;
    }
    return doc.substr(at, doc.find("]]></kernel>", at) - at);
}

template <class T>
void setNodeParameter(Dravel::Node& node, const std::string& name, const T& value) {
    auto* p = dynamic_cast<Dravel::Parameter<T>*>(node.parameter(name));
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
}

// The reference: host buffers through the input permutation, the kernel
// nodes wired by hand, the output permutation, on one CPU thread.
class HandGraph {
public:
    HandGraph()
        : bed_(controller_) {}
    ~HandGraph() { controller_.removeAllNodes(); }

    void source(const std::string& name, const HostImage& host) {
        auto in = std::make_unique<ImageCPUInput>();
        in->load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        auto perm = makeChannelPermutation(false, TNImageInputAdapter::inputMatrix());
        add(in.get());
        add(perm.get());
        Dravel::Connect(in->imageOutput(), perm->imageInput(0u));
        images_[name] = perm.get();
        sources_.push_back(std::move(in));
        perms_.push_back(perm);
    }
    Dravel::Node& kernel(const std::string& id, const std::string& text) {
        auto node = boost::shared_ptr<NimbraFilterCPU>(new NimbraFilterCPU(nodetest::compileKernel(text)));
        add(node.get());
        nodes_[id] = node;
        return *node;
    }
    Dravel::Node& node(const std::string& id, Dravel::Node* made) {
        auto node = boost::shared_ptr<ImageFilter>(dynamic_cast<ImageFilter*>(made));
        add(node.get());
        nodes_[id] = node;
        return *node;
    }
    void fromImage(const std::string& image, const std::string& node, const std::string& input) {
        Dravel::Connect(outputOf(images_.at(image)), nodes_.at(node)->input(input));
    }
    void fromNode(const std::string& from, const std::string& node, const std::string& input) {
        Dravel::Connect(outputOf(nodes_.at(from).get()), nodes_.at(node)->input(input));
    }
    std::vector<float> run(ImageFilter* last, const BoundingRegion& roi) {
        auto perm = makeChannelPermutation(false, TNImageOutputAdapter::outputMatrix());
        perms_.push_back(perm);
        add(perm.get());
        add(&sink_);
        Dravel::Connect(outputOf(last), perm->imageInput(0u));
        Dravel::Connect(perm->imageOutput(), sink_.imageInput(0u));
        bed_.plantMasterTree(sink_);
        bed_.computeRegions(roi);
        for (auto& s : sources_) s->emit();
        for (auto& n : nodes_)
            if (auto* e = dynamic_cast<Dravel::EmitterInterface*>(n.second.get())) e->emit();
        bed_.process();
        return rgba(*sink_.getImageCPU());
    }
    ImageFilter* image(const std::string& name) { return images_.at(name); }
    ImageFilter* nodeOf(const std::string& id) { return nodes_.at(id).get(); }

private:
    void add(Dravel::Node* n) { controller_.addNode(n); }
    static Dravel::OutputConnector* outputOf(ImageFilter* f) {
        return f->imageOutput()->connectedInput() ? f->cloneImageOutput() : f->imageOutput();
    }

    ControllerCPU controller_;
    Bedding bed_;
    std::vector<std::unique_ptr<ImageCPUInput>> sources_;
    std::vector<boost::shared_ptr<ImageFilter>> perms_;
    std::map<std::string, ImageFilter*> images_;
    std::map<std::string, boost::shared_ptr<ImageFilter>> nodes_;
    ImageCPUOutput sink_;
};

struct Sample {
    const char* name;
    std::function<std::string()> document;
    std::vector<std::string> inputs;
    std::string output;
    std::function<void(F&)> setParameters;
    // Wires the reference and returns the node feeding the output.
    std::function<ImageFilter*(HandGraph&, const std::string&)> wire;
};

const int W = 6, H = 5;

std::vector<Sample> samples() {
    using namespace NimbraGTestInputs;
    return {
        {"swizzleColorSwap", swizzleColorSwapGraph, {"src"}, "dst", [](F& f) { f.setParameter("adjustment", 2.5f); }, [](HandGraph& g, const std::string& doc) {
             setNodeParameter(g.kernel("m1", embeddedKernel(doc, 0)), "multiplier", 2.5f);
             g.fromImage("src", "m1", "src");
             return g.nodeOf("m1"); }},
        {"swizzleColorSwapTwoInputs", swizzleColorSwapTwoInputsGraph, {"src1", "src2"}, "dst", [](F& f) { f.setParameter("adjustment", 0.5f); }, [](HandGraph& g, const std::string& doc) {
             setNodeParameter(g.kernel("m1", embeddedKernel(doc, 0)), "multiplier", 0.5f);
             g.fromImage("src1", "m1", "src1");
             g.fromImage("src2", "m1", "src2");
             return g.nodeOf("m1"); }},
        {"testDouble47996", testDouble47996Graph, {"src", "map"}, "dst", [](F&) {}, [](HandGraph& g, const std::string& doc) {
             g.kernel("mix1", embeddedKernel(doc, 0));
             g.kernel("mix2", embeddedKernel(doc, 0));
             g.fromImage("src", "mix1", "src");
             g.fromImage("map", "mix1", "map");
             g.fromNode("mix1", "mix2", "src");
             g.fromImage("map", "mix2", "map");
             return g.nodeOf("mix2"); }},
        {"testCrossfade", testCrossfadeGraph, {"src1", "src2"}, "dst", [](F& f) { f.setParameter("amount", 0.25f); }, [](HandGraph& g, const std::string& doc) {
             setNodeParameter(g.kernel("crossNode", embeddedKernel(doc, 0)), "amount", 0.25f);
             g.fromImage("src1", "crossNode", "src1");
             g.fromImage("src2", "crossNode", "src2");
             return g.nodeOf("crossNode"); }},
        {"testFillColorGenOnly", testFillColorGenOnlyGraph, {}, "Gdst", [](F& f) {
             f.setParameter("width", W);
             f.setParameter("height", H);
             f.setParameter("fillColor", float3(0.25f, 0.5f, 0.75f)); }, [](HandGraph& g, const std::string&) {
             Dravel::Node& n = g.kernel("fill", testFillColorGenOnlyKernel());
             setNodeParameter(n, "width", W);
             setNodeParameter(n, "height", H);
             setNodeParameter(n, "fillColor", float3(0.25f, 0.5f, 0.75f));
             return g.nodeOf("fill"); }},
    };
}

struct SampleRun {
    Sample sample;
    F::teGraphFacadeMode mode;
    bool gpuAdapters;
};

std::vector<SampleRun> sampleRuns() {
    std::vector<SampleRun> all;
    for (const Sample& s : samples()) {
        all.push_back({s, F::CPU_MODE, false});
        all.push_back({s, F::CPU_MODE_MULTITHREAD, false});
        all.push_back({s, F::GPU_MODE, false});
        all.push_back({s, F::GPU_MODE, true});
    }
    return all;
}

class GraphFacade : public FacadeLibraries {
protected:
    void SetUp() override {
        FacadeLibraries::SetUp();
        // The fill generator is a registered kernel in the program.
        NimbraFilters::NimbraLibrarian::add(NimbraGTestInputs::testFillColorGenOnlyKernel(), nullptr, {});
    }
    std::unique_ptr<F> make(const std::string& doc, F::teGraphFacadeMode mode, bool gpuAdapters = false) {
        return std::make_unique<F>(doc, &context(), mode,
                                   gpuAdapters ? F::TN_GPU_INPUT_ADAPTER_MODE : F::TN_CPU_INPUT_ADAPTER_MODE,
                                   gpuAdapters ? F::TN_GPU_OUTPUT_ADAPTER_MODE : F::TN_CPU_OUTPUT_ADAPTER_MODE);
    }
    static std::string diagnostics(const F& f) {
        std::ostringstream os;
        os << f.errorsAndWarnings();
        return os.str();
    }
};

class SampleDocuments : public GraphFacade, public ::testing::WithParamInterface<SampleRun> {};

TEST_P(SampleDocuments, RunLikeTheGraphWiredByHand) {
    const SampleRun r = GetParam();
    const std::string doc = r.sample.document();
    auto f = make(doc, r.mode, r.gpuAdapters);
    ASSERT_EQ(f->getState(), 0) << diagnostics(*f);

    std::vector<HostImage> hosts;
    for (std::size_t i = 0; i < r.sample.inputs.size(); ++i) hosts.emplace_back(W, H, int(i) + 1);
    r.sample.setParameters(*f);
    HandGraph hand;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        f->input(r.sample.inputs[i])
            .load32BitFloatImageData(hosts[i].pixels.data(), hosts[i].rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA, 0);
        hand.source(r.sample.inputs[i], hosts[i]);
    }
    const BoundingRegion roi(0.0f, 0.0f, float(W), float(H));
    ImageFilter* last = r.sample.wire(hand, doc);
    const std::vector<float> want = hand.run(last, roi);

    for (int frame = 0; frame < 2; ++frame) {
        f->propagateDODs();
        f->propagateROIs(roi);
        f->processFrame();
        const bool gpuOut = r.gpuAdapters && r.mode != F::CPU_MODE_MULTITHREAD;
        const std::vector<float> got =
            gpuOut ? rgba(*f->output(r.sample.output).getImageGPU()) : rgba(*f->output(r.sample.output).getImageCPU());
        expectNear(got, want, r.mode == F::GPU_MODE ? 4e-3f : 1e-5f, std::string("frame ") + char('0' + frame));
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, SampleDocuments, ::testing::ValuesIn(sampleRuns()),
                         [](const ::testing::TestParamInfo<SampleRun>& info) {
                             std::ostringstream os;
                             os << info.param.sample.name << "_" << info.param.mode
                                << (info.param.gpuAdapters ? "_GPUAdapters" : "");
                             std::string s = os.str();
                             for (char& c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// The throwing node fails the frame: the host gets the node's exception,
// the facade resets (parameters back to defaults) and runs again.
TEST_F(GraphFacade, ThrowingNodeFailsTheFrameAndTheFacadeRecovers) {
    for (const std::string& doc : {NimbraGTestInputs::blurGraphThrowing(), NimbraGTestInputs::resetGraph()}) {
        for (F::teGraphFacadeMode mode : {F::CPU_MODE, F::CPU_MODE_MULTITHREAD}) {
            auto f = make(doc, mode);
            ASSERT_EQ(f->getState(), 0) << diagnostics(*f);
            f->setParameter("fParam", 2.0f);
            const HostImage host(W, H);
            f->input("src").load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f),
                                                    PIXEL_FORMAT_RGBA, 0);
            f->propagateDODs();
            f->propagateROIs(BoundingRegion(0.0f, 0.0f, float(W), float(H)));
            EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->processFrame(); }),
                      "Throwing an exception in process() for testing purposes.");
            EXPECT_EQ(int(f->getState()), 0);
            auto fParam = boost::dynamic_pointer_cast<Dravel::Parameter<float>>(f->parameters().getParameter("fParam"));
            EXPECT_NEAR(fParam->value(), 115.05f, 1e-4f);
            f->propagateDODs();
            f->propagateROIs(BoundingRegion(0.0f, 0.0f, float(W), float(H)));
            EXPECT_THROW(f->processFrame(), InternalException);
        }
    }
}

// The library blur is a built-in kernel; where it is not registered the
// node is reported at its line.
TEST_F(GraphFacade, BlurGraphRunsOrNamesTheMissingNode) {
    const std::string doc = NimbraGTestInputs::blurGraph();
    auto f = make(doc, F::CPU_MODE);
    Dravel::NodeMetaData blur("Simple1DGaussBlur", "QEL", "Morvane", 1, "", "");
    bool registered = false;
    for (const Dravel::NodeMetaData& m : Dravel::NodeLibrarian::Instance().metaData())
        registered = registered || (m.name() == blur.name() && m.nameSpace() == blur.nameSpace());
    if (registered) {
        ASSERT_EQ(f->getState(), 0) << diagnostics(*f);
        const HostImage host(W, H);
        f->input("src").load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA,
                                                0);
        f->propagateDODs();
        f->propagateROIs(BoundingRegion(0.0f, 0.0f, float(W), float(H)));
        f->processFrame();
        EXPECT_NE(f->output("dst").getImageCPU(), nullptr);
    } else {
        EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
        ASSERT_FALSE(f->errorsAndWarnings().empty());
        EXPECT_EQ(f->errorsAndWarnings()[0].text(), "metadata does not match any library node");
        EXPECT_EQ(f->errorsAndWarnings()[0].line(), 18);
    }
}

TEST_F(GraphFacade, WrongDefaultsAreReportedPerParameter) {
    auto f = make(NimbraGTestInputs::wrongMetadataGraph(), F::CPU_MODE);
    EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
    EXPECT_GE(Tansic::nErrors(f->errorsAndWarnings()), 3) << diagnostics(*f);
    for (const Tansic::ErrorWarningInfo& e : f->errorsAndWarnings()) EXPECT_GT(e.line(), 0) << e.text();
    EXPECT_TRUE(f->inputs().empty());
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->propagateDODs(); }),
              "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
}

const char* const kHeader = R"(<?xml version="1.0" encoding="utf-8"?>
<graph name="probe" xmlns:vng="urn:vantor:graph:vng:1.0">
  <metadata name="namespace" value="QEL Test"/>
  <metadata name="vendor" value="Morvane"/>
  <metadata name="version" type="int" value="1"/>
)";

// A graph input straight to the output: the two permutations cancel and the
// host gets its own channel order back, on every mode.
TEST_F(GraphFacade, IdentityGraphKeepsTheHostChannelOrder) {
    const std::string doc = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst"/>
  <connect fromImage="src" toImage="dst"/>
</graph>
)";
    for (auto [mode, gpu] : {std::pair{F::CPU_MODE, false}, std::pair{F::CPU_MODE_MULTITHREAD, false},
                             std::pair{F::GPU_MODE, false}, std::pair{F::GPU_MODE, true}}) {
        auto f = make(doc, mode, gpu);
        ASSERT_EQ(f->getState(), 0) << diagnostics(*f);
        const HostImage host(W, H);
        f->input("src").load32BitFloatImageData(host.pixels.data(), host.rect(), float2(1.0f, 1.0f), PIXEL_FORMAT_RGBA,
                                                0);
        f->propagateDODs();
        f->propagateROIs(BoundingRegion(0.0f, 0.0f, float(W), float(H)));
        f->processFrame();
        const std::vector<float> got = gpu ? rgba(*f->output("dst").getImageGPU()) : rgba(*f->output("dst").getImageCPU());
        expectNear(got, host.pixels, 4e-3f, "identity");
    }
}

// A compiled graph whose node names nothing known: a diagnostic at the
// node's line and a facade in construction error, never an exception.
TEST_F(GraphFacade, CompiledGraphWithUnmatchedNodeGivesADiagnostic) {
    const std::string doc = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst"/>
  <node id="n1" name="NoSuchNode" namespace="QEL Test" vendor="Morvane" version="1"/>
  <node id="n2" name="Premultiply" namespace="Ternio" vendor="Morvane" version="8"/>
  <connect fromImage="src" toNode="n1" toInput="src"/>
  <connect fromNode="n1" fromOutput="dst" toNode="n2" toInput="src"/>
  <connect fromNode="n2" fromOutput="dst" toImage="dst"/>
</graph>
)";
    Tansic::GraphCompiler compiler(doc);
    ASSERT_TRUE(compiler.pGraph() && compiler.pGraph()->isValid());
    std::unique_ptr<F> f;
    ASSERT_NO_THROW(f = std::make_unique<F>(compiler.pGraph(), &context(), F::CPU_MODE, F::TN_CPU_INPUT_ADAPTER_MODE,
                                            F::TN_CPU_OUTPUT_ADAPTER_MODE));
    EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
    ASSERT_FALSE(f->errorsAndWarnings().empty());
    EXPECT_EQ(f->errorsAndWarnings()[0].text(), "metadata does not match any library node");
    EXPECT_EQ(f->errorsAndWarnings()[0].line(), 8);
}

// Connection ends that name nothing: one error per end, at the line of
// the connection.
TEST_F(GraphFacade, BadConnectionsAreReportedAtTheirLines) {
    const std::string doc = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst"/>
  <connect fromImage="nosuch" toImage="dst"/>
</graph>
)";
    auto f = make(doc, F::CPU_MODE);
    EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
    bool found = false;
    for (const Tansic::ErrorWarningInfo& e : f->errorsAndWarnings()) {
        EXPECT_GT(e.line(), 0) << e.text();
        found = found || e.text().find("nosuch") != std::string::npos;
    }
    EXPECT_TRUE(found) << diagnostics(*f);
}

// A pipeline is planned from one sink: a graph with two output images, or
// none, is refused with an exception the host can catch. The adapters built
// so far are freed (the asan build checks for a leak or a double free) under
// the facade's context, and the host's context stays current.
TEST_F(GraphFacade, NotExactlyOneOutputImageThrows) {
    const std::string two = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst1"/>
  <outputImage type="image4" name="dst2"/>
  <connect fromImage="src" toImage="dst1"/>
  <connect fromImage="src" toImage="dst2"/>
</graph>
)";
    const std::string none = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
</graph>
)";
    for (const std::string& doc : {two, none})
        for (bool gpu : {false, true}) {
            EXPECT_EQ(nodetest::messageOf<InternalException>([&] { make(doc, gpu ? F::GPU_MODE : F::CPU_MODE, gpu); }),
                      "Facade must have exactly one sink node");
            EXPECT_TRUE(context().isCurrent());
        }
    // With an error already found, the error is what the host learns.
    const std::string broken = std::string(kHeader) + R"(  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst1"/>
  <outputImage type="image4" name="dst2"/>
  <connect fromImage="nosuch" toImage="dst1"/>
</graph>
)";
    auto f = make(broken, F::CPU_MODE);
    EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
    EXPECT_FALSE(f->errorsAndWarnings().empty());
}

// A node's evaluateParameters whose helpers nest 10,000 calls deep overflowed
// the stack of the lowering that compiles it; helpers that each call the one
// before twice made a program of 185 million instructions. Both are refused
// with the reason, before the work.
TEST_F(GraphFacade, EvaluateParametersTooLargeOnceInlinedIsRefused) {
    auto document = [](int n, bool twice) {
        std::string helpers = "float f0(float x) { return x * 1.5 + 0.25; }\n";
        for (int i = 1; i <= n; ++i) {
            const std::string j = std::to_string(i - 1);
            helpers += "float f" + std::to_string(i) + "(float x) { return f" + j + "(x) + " +
                       (twice ? "f" + j + "(x * 0.5)" : std::string("1.0")) + "; }\n";
        }
        return std::string(kHeader) + R"(  <parameter type="float" name="adjustment"/>
  <inputImage type="image4" name="src"/>
  <outputImage type="image4" name="dst"/>
  <kernel><![CDATA[
<languageVersion : 1.0;>
kernel Scale < namespace : "QEL Test"; vendor : "Morvane"; version : 1; >
{
    input image4 src;
    output pixel4 dst;
    parameter float multiplier;
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * multiplier; }
}
]]></kernel>
  <node id="m1" name="Scale" namespace="QEL Test" vendor="Morvane" version="1">
    <evaluateParameters><![CDATA[
)" + helpers + "void evaluateParameters() { m1::multiplier = f" +
               std::to_string(n) + R"((adjustment); }
]]></evaluateParameters>
  </node>
  <connect fromImage="src" toNode="m1" toInput="src"/>
  <connect fromNode="m1" fromOutput="dst" toImage="dst"/>
</graph>
)";
    };
    for (auto [n, twice, why] : {std::tuple{10000, false, "calls nest too deeply to inline"},
                                 std::tuple{24, true, "the program has more than 32768 instructions once its calls are inlined"}}) {
        SCOPED_TRACE(n);
        const std::string message = nodetest::messageOf<ParameterException>([&] { make(document(n, twice), F::CPU_MODE); });
        EXPECT_NE(message.find(why), std::string::npos) << message;
        EXPECT_TRUE(context().isCurrent());
    }
    // inside the bounds the document builds
    auto f = make(document(100, false), F::CPU_MODE);
    EXPECT_EQ(f->getState(), 0) << diagnostics(*f);
}

TEST_F(GraphFacade, MalformedDocumentGivesDiagnosticsAndBuildsNothing) {
    auto f = make("<graph name=\"x\"><inputImage", F::CPU_MODE);
    EXPECT_EQ(int(f->getState()), F::STATE_CONSTRUCTION_ERROR);
    EXPECT_FALSE(f->errorsAndWarnings().empty());
    EXPECT_TRUE(f->inputs().empty());
    EXPECT_TRUE(f->outputs().empty());
    EXPECT_EQ(nodetest::messageOf<InternalException>([&] { f->pGraph(); }), "getState() != STATE_CONSTRUCTION_ERROR");
}

} // namespace
