// Graph documents: compile time of the sample documents and of a generated
// 50-node document against compiling their embedded kernels alone (both sides
// compile the same kernel texts with the same front end), and the per-call
// cost of evaluateParameters as a facade pays it (a runtime over the compiled
// function and a new output set per call).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dravel/parameters/ParameterSet.h"
#include "tansic/Graph.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"

using namespace QEL::Tansic;

namespace {

// A file that cannot be opened gives an empty string, not an error; the failure shows up later,
// when the text is compiled.
std::string readSample(const std::string& name) {
    std::ifstream f(std::string(TANSIC_GRAPH_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// 50 nodes in a chain, each running its own embedded kernel (a few lines of
// arithmetic with two parameters) whose parameters evaluateParameters sets.
std::string generated50() {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<graph name=\"gen50\" xmlns:vng=\"urn:bench\">\n"
                    "  <parameter type=\"float\" name=\"gain\">\n"
                    "    <metadata name=\"defaultValue\" type=\"float\" value=\"1.0\"/>\n"
                    "  </parameter>\n"
                    "  <parameter type=\"float3\" name=\"tint\">\n"
                    "    <metadata name=\"defaultValue\" type=\"float3\" value=\"0.5, 0.5, 0.5\"/>\n"
                    "  </parameter>\n"
                    "  <inputImage type=\"image4\" name=\"src\"/>\n  <outputImage type=\"image4\" name=\"dst\"/>\n";
    // The kernels and the nodes are written by separate loops and meet through their names: node
    // s7 runs kernel Stage7, and its namespace, vendor and version repeat the kernel's header.
    // Change one side and the other has to follow.
    const int n = 50;
    for (int i = 0; i < n; ++i) {
        const std::string k = "Stage" + std::to_string(i);
        // The CDATA section lets the kernel's angle brackets stand in the XML unescaped.
        s += "  <kernel><![CDATA[\n<languageVersion : 1.0;>\nkernel " + k +
             " < namespace : \"Bench\"; vendor : \"Bench\"; version : 1; >\n{\n"
             "    input image4 src;\n    output pixel4 dst;\n"
             "    parameter float gain < minValue : 0.0; maxValue : 4.0; defaultValue : 1.0; >;\n"
             "    parameter float3 tint;\n"
             "    void evaluatePixel()\n    {\n"
             "        float4 p = sampleNearest(src, outCoord());\n"
             "        float3 c = mix(p.rgb, p.rgb * tint, 0.5) * gain;\n"
             "        dst = float4(clamp(c, 0.0, 1.0), p.a);\n    }\n}\n]]></kernel>\n";
    }
    for (int i = 0; i < n; ++i) {
        const std::string id = "s" + std::to_string(i);
        // The factor cycles through 1, 2 and 3 so that the functions differ: s4 gets gain * 2.0,
        // as 4 % 3 is 1. With the document's default gain of 1.0 the results stay within the
        // kernel's range of 0 to 4.
        s += "  <node id=\"" + id + "\" name=\"Stage" + std::to_string(i) +
             "\" namespace=\"Bench\" vendor=\"Bench\" version=\"1\">\n"
             "    <evaluateParameters><![CDATA[\nvoid evaluateParameters()\n{\n    " +
             id + "::gain = gain * " + std::to_string(1 + i % 3) + ".0;\n    " + id + "::tint = tint.zyx;\n}\n]]>" +
             "</evaluateParameters>\n  </node>\n";
    }
    // The chain takes 51 connections: the input image to s0, 49 from node to node, and s49 to the
    // output image.
    s += "  <connect fromImage=\"src\" toNode=\"s0\" toInput=\"src\"/>\n";
    for (int i = 1; i < n; ++i)
        s += "  <connect fromNode=\"s" + std::to_string(i - 1) + "\" fromOutput=\"dst\" toNode=\"s" +
             std::to_string(i) + "\" toInput=\"src\"/>\n";
    s += "  <connect fromNode=\"s" + std::to_string(n - 1) + "\" fromOutput=\"dst\" toImage=\"dst\"/>\n</graph>\n";
    return s;
}

struct Document {
    std::string name;
    std::string text;
};

// Built on the first call and kept for the whole process, so references to its texts stay valid. A
// document's position in the list is the argument its benchmarks are registered and run with. The
// first call comes from the registrations below, so the samples are read before main starts.
const std::vector<Document>& documents() {
    static const std::vector<Document> docs = [] {
        std::vector<Document> d;
        for (const char* f : {"swizzleColorSwap.xml", "swizzleColorSwapTwoInputs.xml", "blurGraph.xml",
                              "blurGraphThrowing.xml", "wrongMetadataGraph.xml", "resetGraph.xml",
                              "TestFillColorGenOnly-G.xml", "test-double-47996.xml", "test-Crossfade.xml"})
            d.push_back(Document{f, readSample(f)});
        d.push_back(Document{"generated-50-nodes", generated50()});
        return d;
    }();
    return docs;
}

// The parameters of the kernel a node runs (embedded, or the sample kernel
// file; the library blur has its radius).
std::vector<ParameterNameType> nodeOutputs(const std::vector<boost::shared_ptr<Kernel>>& kernels, const NodeInfo& n) {
    // Looks for the first valid kernel with the node's name; namespace, vendor and version are not
    // compared. Each parameter becomes an output qualified by the node's id, so for the generated
    // node s3 the list holds s3::gain and s3::tint.
    std::vector<ParameterNameType> out;
    for (const auto& k : kernels)
        if (k->isValid() && k->name() == n.metaData().name()) {
            for (const auto& p : k->kernelInterface().parameterMap())
                out.push_back(ParameterNameType(n.id() + "::" + p.first, p.second.type()));
            return out;
        }
    // Reached when no compiled kernel has the name, or the one that has it is invalid: the node is
    // then taken to have a single float parameter, its radius.
    out.push_back(ParameterNameType(n.id() + "::radius", Type(Type::FLOAT)));
    return out;
}

// What the benchmarks need from a document, made once outside their timed loops. Each entry of
// functions pairs the text of a node's evaluateParameters with the outputs it may set; inputs and
// values belong to the document and are shared by all its functions.
struct Prepared {
    boost::shared_ptr<Graph> graph;
    std::vector<std::string> kernelTexts;
    std::vector<ParameterNameType> inputs;
    std::vector<std::pair<std::string, std::vector<ParameterNameType>>> functions; // text, outputs
    QEL::Dravel::ParameterSet values;
};

Prepared prepare(const std::string& text) {
    Prepared p;
    p.graph = GraphCompiler(text).pGraph();
    std::vector<boost::shared_ptr<Kernel>> kernels;
    for (const KernelInfo& k : p.graph->embeddedKernelVector()) {
        // Only embedded kernels enter kernelTexts, the list BM_KernelsAlone times. The kernels
        // compiled here serve just to look up parameters in nodeOutputs.
        p.kernelTexts.push_back(k.kernelString());
        kernels.push_back(
            KernelFrontEndCompiler(k.kernelString(), boost::shared_ptr<const FunctionLibrary>(), Definitions()).kernel());
    }
    // Added after the embedded kernels, so that an embedded one of the same name is found first.
    // It stays out of kernelTexts because the document does not contain its text.
    kernels.push_back(KernelFrontEndCompiler(readSample("TestFillColorGenOnly.vnk"),
                                             boost::shared_ptr<const FunctionLibrary>(), Definitions())
                          .kernel());
    for (const ParameterInfo& i : p.graph->graphInterface().parameters()) {
        p.inputs.push_back(ParameterNameType(i));
        // A null result is skipped: the parameter is then still declared as an input but has no
        // entry in the values.
        if (auto v = QEL::NimbraParameter::constructIntervalParameter(i.name(), i.type(), i.metadata()))
            p.values.insert(v);
    }
    // Runs last because nodeOutputs needs the complete kernel list. Nodes without a function add
    // nothing, so functions can be shorter than the node list, or empty.
    for (const NodeInfo& n : p.graph->nodeVector())
        if (!n.evaluateParametersFunction().empty())
            p.functions.push_back(std::make_pair(n.evaluateParametersFunction(), nodeOutputs(kernels, n)));
    return p;
}

void BM_KernelsAlone(benchmark::State& state) {
    // The preparation is not timed. A document without embedded kernels leaves the timed body
    // empty, so its figure is close to zero.
    const Prepared p = prepare(documents()[state.range(0)].text);
    state.SetLabel(documents()[state.range(0)].name);
    for (auto _ : state)
        for (const std::string& t : p.kernelTexts)
            benchmark::DoNotOptimize(
                KernelFrontEndCompiler(t, boost::shared_ptr<const FunctionLibrary>(), Definitions()).kernel());
}

// The document alone: XML, records, checks and the embedded kernels.
void BM_GraphDocument(benchmark::State& state) {
    // Taking BM_KernelsAlone's time for the same document from this one leaves roughly what the
    // XML, the records and the checks cost.
    const std::string& text = documents()[state.range(0)].text;
    state.SetLabel(documents()[state.range(0)].name);
    for (auto _ : state)
        benchmark::DoNotOptimize(GraphCompiler(text).pGraph());
}

// The document and every node's evaluateParameters, front and back end.
void BM_GraphDocumentAndFunctions(benchmark::State& state) {
    const std::string& text = documents()[state.range(0)].text;
    // Prepared outside the loop only for the function texts and their inputs and outputs; the loop
    // compiles the document again from its text. The difference from BM_GraphDocument is the cost
    // of the functions.
    const Prepared p = prepare(text);
    state.SetLabel(documents()[state.range(0)].name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GraphCompiler(text).pGraph());
        for (const auto& f : p.functions) {
            auto im = GeneralPurposeFrontEndCompiler(f.first, p.inputs, f.second, Definitions()).pIntermediate();
            benchmark::DoNotOptimize(GeneralPurposeBackEndCompiler(im).pCompiledFunctions());
        }
    }
}

// One evaluateParameters call per node of the document, as the facade makes
// it each frame: a runtime over the compiled function, a new output set.
void BM_EvaluateParameters(benchmark::State& state) {
    const Prepared p = prepare(documents()[state.range(0)].text);
    state.SetLabel(documents()[state.range(0)].name);
    // Compiled before the timed loop, so that only making the runtime, running the function and
    // filling the output set are measured.
    std::vector<boost::shared_ptr<GeneralPurposeCompiledFunctions>> compiled;
    for (const auto& f : p.functions)
        compiled.push_back(GeneralPurposeBackEndCompiler(
                               GeneralPurposeFrontEndCompiler(f.first, p.inputs, f.second, Definitions()).pIntermediate())
                               .pCompiledFunctions());
    // The registration filter only looks for the tag in the text, so a document whose elements are
    // all empty would still get here with nothing to run.
    if (compiled.empty()) {
        state.SkipWithError("no evaluateParameters");
        return;
    }
    for (auto _ : state)
        for (const auto& c : compiled) {
            // Runtime and output set are made inside the loop on purpose, as their cost is part of
            // each call; the input values are shared and not rebuilt.
            GeneralPurposeRuntime runtime(c);
            QEL::Dravel::ParameterSet out;
            runtime.runFunction("evaluateParameters", p.values, out);
            benchmark::DoNotOptimize(out);
        }
    // One iteration runs every function of the document, so the time must be divided by this count
    // to get the cost of one call: 100 microseconds with 50 calls is 2 microseconds each.
    state.counters["calls"] = static_cast<double>(compiled.size());
}

void allDocuments(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < documents().size(); ++i)
        b->Arg(static_cast<long>(i));
}

// Registers only documents that contain the tag written exactly like this; an opening tag with
// attributes would not match.
void documentsWithFunctions(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < documents().size(); ++i)
        if (documents()[i].text.find("<evaluateParameters>") != std::string::npos)
            b->Arg(static_cast<long>(i));
}

// Apply calls its function at once, during static initialisation, which adds one run per document
// index.
BENCHMARK(BM_KernelsAlone)->Apply(allDocuments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphDocument)->Apply(allDocuments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphDocumentAndFunctions)->Apply(allDocuments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateParameters)->Apply(documentsWithFunctions)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
