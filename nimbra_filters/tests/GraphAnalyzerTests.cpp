// The structural check of a kernel graph, as one table of small graphs:
// nodes by id with named connectors, the document's connections, and the
// findings expected in order; and a chain as long as a large document, walked
// on a small stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

#include "dravel/Node.h"
#include "dravel/connectors/Inputs.h"
#include "dravel/connectors/Outputs.h"
#include "nimbra_filters/facade/GraphAnalyzer.h"

using namespace QEL;

namespace {

// A node with the named connectors of a graph node, nothing else.
class PortNode : public Dravel::Node {
public:
    PortNode(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
        : Dravel::Node("PortNode") {
        for (const std::string& n : inputs) {
            inputs_.push_back(std::make_unique<Dravel::ConstInput<int>>(n, this));
            addInput(inputs_.back().get());
        }
        for (const std::string& n : outputs) {
            outputs_.push_back(std::make_unique<Dravel::ConstOutput<int>>(n, this));
            addOutput(outputs_.back().get());
        }
    }

private:
    std::vector<std::unique_ptr<Dravel::ConstInput<int>>> inputs_;
    std::vector<std::unique_ptr<Dravel::ConstOutput<int>>> outputs_;
};

struct NodeSpec {
    std::string id;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

struct Case {
    const char* name;
    std::vector<NodeSpec> nodes;
    std::vector<Tansic::ConnectionInfo> connections;
    std::vector<std::string> findings;
};

Tansic::LocationInfo image(const char* name) {
    return Tansic::LocationInfo(std::string(name));
}
Tansic::LocationInfo at(const char* node, const char* connector) {
    return Tansic::LocationInfo(node, connector);
}
Tansic::ConnectionInfo link(const Tansic::LocationInfo& from, const Tansic::LocationInfo& to) {
    return Tansic::ConnectionInfo(from, to, 7);
}

const NodeSpec A{"A", {"in"}, {"out"}};
const NodeSpec B{"B", {"in"}, {"out"}};
const NodeSpec C{"C", {"in"}, {"out"}};

std::vector<Case> cases() {
    return {
        {"CleanGraphIsValid",
         {A, B},
         {link(image("src"), at("A", "in")), link(at("A", "out"), at("B", "in")), link(at("B", "out"), image("dst"))},
         {}},
        {"FanOutIsFine",
         {A, B, C},
         {link(image("src"), at("A", "in")), link(at("A", "out"), at("B", "in")), link(at("A", "out"), at("C", "in")),
          link(at("B", "out"), image("dst")), link(at("C", "out"), image("dst2"))},
         {}},
        {"UnusedGraphInputIsSilent",
         {A},
         {link(image("src"), at("A", "in")), link(at("A", "out"), image("dst"))},
         {}},
        {"InputStraightToOutput", {}, {link(image("src"), image("dst"))}, {}},
        {"DoublyFedInputFromImages",
         {A},
         {link(image("src"), at("A", "in")), link(image("src2"), at("A", "in")), link(at("A", "out"), image("dst"))},
         {"A::in: multiple connections to the same input are not allowed"}},
        {"DoublyFedInputFromNodes",
         {A, B, C},
         {link(image("src"), at("A", "in")), link(image("src"), at("B", "in")), link(at("A", "out"), at("C", "in")),
          link(at("B", "out"), at("C", "in")), link(at("C", "out"), image("dst"))},
         {"C::in: multiple connections to the same input are not allowed"}},
        {"CycleReportedOnce",
         {{"A", {"in", "loop"}, {"out"}}, B},
         {link(image("src"), at("A", "in")), link(at("A", "out"), at("B", "in")), link(at("B", "out"), at("A", "loop")),
          link(at("B", "out"), image("dst"))},
         {"no cycles allowed in graph"}},
        // C's input hangs on an edge of A that the search has not walked when
        // it finds the cycle through B: it is connected all the same.
        {"NoUnconnectedFindingForEdgesAfterACycle",
         {{"A", {"in", "loop"}, {"out"}}, B, C},
         {link(image("src"), at("A", "in")), link(at("A", "out"), at("B", "in")), link(at("A", "out"), at("C", "in")),
          link(at("B", "out"), at("A", "loop")), link(at("C", "out"), image("dst"))},
         {"no cycles allowed in graph"}},
        {"UnfedInputAndUnusedOutput",
         {{"A", {"in", "mask"}, {"out", "spare"}}},
         {link(image("src"), at("A", "in")), link(at("A", "out"), image("dst"))},
         {"A::mask is not connected", "A::spare is not connected"}},
        {"UnknownConnectors",
         {A, B},
         {link(image("src"), at("A", "nope")), link(at("A", "out"), at("B", "in")), link(at("B", "gone"), image("dst")),
          link(at("A", "out"), at("B", "other"))},
         {"A::nope can't find input connector in node", "B::gone can't find output connector in node",
          "B::other can't find input connector in node", "A::in is not connected", "B::out is not connected"}},
        // A node the build could not make is a finding, never an exception.
        {"UnknownNodes",
         {A},
         {link(image("src"), at("ghost", "in")), link(at("ghost", "out"), at("A", "in")),
          link(at("A", "out"), at("phantom", "in")), link(at("spook", "out"), image("dst"))},
         {"ghost: can't find node in graph", "ghost: can't find node in graph", "phantom: can't find node in graph",
          "spook: can't find node in graph", "A::in is not connected", "A::out is not connected"}},
    };
}

class GraphAnalysis : public ::testing::TestWithParam<Case> {};

TEST_P(GraphAnalysis, FindsWhatTheTableSays) {
    const Case& c = GetParam();
    std::vector<std::unique_ptr<PortNode>> owned;
    GraphAnalyzer::NodeMap nodes;
    for (const NodeSpec& n : c.nodes) {
        owned.push_back(std::make_unique<PortNode>(n.inputs, n.outputs));
        nodes[n.id] = owned.back().get();
    }
    GraphAnalyzer analyzer(c.connections, nodes);
    std::vector<std::string> texts;
    for (const Tansic::ErrorWarningInfo& e : analyzer.errorsAndWarnings()) {
        texts.push_back(e.text());
        EXPECT_EQ(e.type(), Tansic::INFO_ERROR);
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(e.sourceId(), 0);
    }
    EXPECT_EQ(texts, c.findings);
    EXPECT_EQ(analyzer.isValid(), c.findings.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, GraphAnalysis, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Runs `work` on a thread with a 512 KB stack: a walk whose depth grows
// with the graph overflows it long before the chain below ends.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) != 0) std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A chain of 100,000 nodes, open or closed into one loop through the first
// node's second input. The analysis runs in a child process, so that a stack
// overflow shows as that child's crash.
TEST(GraphAnalysisDeathTest, LongChainsAreWalkedWithoutDeepRecursion) {
    constexpr int kNodes = 100000;
    std::vector<std::string> ids;
    for (int i = 0; i < kNodes; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "n%06d", i); // id order is chain order: the walk starts at the head
        ids.push_back(id);
    }
    std::vector<std::unique_ptr<PortNode>> owned;
    GraphAnalyzer::NodeMap nodes;
    for (int i = 0; i < kNodes; ++i) {
        owned.push_back(std::make_unique<PortNode>(i == 0 ? std::vector<std::string>{"in", "loop"}
                                                           : std::vector<std::string>{"in"},
                                                   std::vector<std::string>{"out"}));
        nodes[ids[i]] = owned.back().get();
    }
    std::vector<Tansic::ConnectionInfo> chain;
    chain.push_back(link(image("src"), Tansic::LocationInfo(ids[0], "in")));
    for (int i = 1; i < kNodes; ++i)
        chain.push_back(link(Tansic::LocationInfo(ids[i - 1], "out"), Tansic::LocationInfo(ids[i], "in")));
    chain.push_back(link(Tansic::LocationInfo(ids[kNodes - 1], "out"), image("dst")));
    std::vector<Tansic::ConnectionInfo> loop = chain;
    loop.push_back(link(Tansic::LocationInfo(ids[kNodes - 1], "out"), Tansic::LocationInfo(ids[0], "loop")));

    const std::vector<std::string> open = {ids[0] + "::loop is not connected"};
    const std::vector<std::string> closed = {"no cycles allowed in graph"};
    for (const auto& [connections, expected] : {std::make_pair(&chain, &open), std::make_pair(&loop, &closed)}) {
        EXPECT_EXIT(
            {
                std::vector<std::string> found;
                onSmallStack([&, c = connections] {
                    GraphAnalyzer analyzer(*c, nodes);
                    for (const Tansic::ErrorWarningInfo& e : analyzer.errorsAndWarnings()) found.push_back(e.text());
                });
                for (const std::string& f : found) std::fprintf(stderr, "%s\n", f.c_str());
                std::fflush(stderr);
                std::_Exit(found == *expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (expected == &open ? "open chain" : "closed chain");
    }
}

} // namespace
