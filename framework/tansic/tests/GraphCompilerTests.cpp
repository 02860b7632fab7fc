// The graph compiler: the sample documents in both dialects, diagnostics with
// their document lines for malformed documents, embedded kernels, cycles.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dravel/parameters/Parameter.h"
#include "tansic/Graph.h"
#include "tansic/NimbraParameter.h"
#include "TestUtil.h"

using namespace QEL::Tansic;

namespace {

// Reads the whole sample in binary mode, so its line ends reach the compiler exactly as stored. A
// file that cannot be opened gives an empty string rather than an error, which is why the
// table-driven sample test asserts that the text is not empty before it compiles it.
std::string readSample(const std::string& name) {
    std::ifstream f(std::string(TANSIC_GRAPH_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An exception from the compiler is recorded as a test failure here and leaves the pointer null.
// Callers must therefore assert the result before they dereference it; the check inside this
// function does not stop them.
boost::shared_ptr<Graph> compileGraph(const std::string& text) {
    boost::shared_ptr<Graph> g;
    EXPECT_NO_THROW(g = GraphCompiler(text).pGraph());
    return g;
}

// The 1-based line of the first occurrence of `needle` in `text`.
int lineOf(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

struct Sample {
    const char* file;
    const char* name;
    int dialect;
    std::size_t parameters, inputs, outputs, kernels, nodes, connections;
};

// The numbers follow the field order: dialect, parameters, inputs, outputs, kernels, nodes,
// connections. The row for test-Crossfade.xml thus reads dialect 2, one parameter, two inputs, one
// output, one kernel, one node and three connections, one for each input and one for the output.
const Sample kSamples[] = {
    {"swizzleColorSwap.xml", "swizzleColorSwap", 1, 1, 1, 1, 1, 1, 2},
    {"swizzleColorSwapTwoInputs.xml", "swizzleColorSwap", 1, 2, 2, 1, 1, 1, 3},
    {"blurGraph.xml", "blurGraph", 1, 1, 1, 1, 0, 1, 2},
    {"blurGraphThrowing.xml", "blurGraph", 1, 3, 1, 1, 0, 1, 2},
    {"resetGraph.xml", "resetGraph", 1, 3, 1, 1, 0, 1, 2},
    {"TestFillColorGenOnly-G.xml", "TestFillColorGenOnly-G", 1, 3, 0, 1, 0, 1, 1},
    {"test-double-47996.xml", "test-double-47996", 2, 0, 2, 1, 1, 2, 5},
    {"test-Crossfade.xml", "test-Crossfade", 2, 1, 2, 1, 1, 1, 3},
};

TEST(GraphCompiler, SampleDocumentsCompileInBothDialects) {
    for (const Sample& s : kSamples) {
        // The trace puts the file name on each failure below. An ASSERT that fails returns from
        // the whole test, so the samples after that one are not run, while an EXPECT lets the loop
        // go on.
        SCOPED_TRACE(s.file);
        const std::string text = readSample(s.file);
        ASSERT_FALSE(text.empty());
        auto g = compileGraph(text);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->isValid()) << TansicTest::diagnostics(g->errorsAndWarnings());
        // Validity alone is not enough here: a sample must also compile without a single warning.
        EXPECT_TRUE(g->errorsAndWarnings().empty());
        EXPECT_EQ(g->dialect(), s.dialect);
        const GraphInterface& gi = g->graphInterface();
        EXPECT_EQ(gi.name(), s.name);
        EXPECT_EQ(gi.parameters().size(), s.parameters);
        EXPECT_EQ(gi.orderedParameters().size(), s.parameters);
        EXPECT_EQ(gi.inputImages().size(), s.inputs);
        EXPECT_EQ(gi.outputImages().size(), s.outputs);
        // The ordered image list holds inputs and outputs together, so its size is the sum of the
        // two.
        EXPECT_EQ(gi.orderedImageParameters().size(), s.inputs + s.outputs);
        EXPECT_EQ(g->embeddedKernelVector().size(), s.kernels);
        EXPECT_EQ(g->nodeVector().size(), s.nodes);
        EXPECT_EQ(g->connectionVector().size(), s.connections);
        // every sample's metadata names the test namespace, vendor and version 1
        std::map<std::string, std::string> md;
        // Collects the graph metadata by name in its printed form, in which strings keep their
        // quotes and numbers have none. Looking up a missing name below yields an empty string, so
        // absent metadata fails the comparison instead of passing unnoticed.
        for (const ParserMetadataEntry& e : gi.metadata())
            md[e.parameter()->name()] = TansicTest::describeValue(e.parameter());
        EXPECT_EQ(md["namespace"], "\"QEL Test\"");
        EXPECT_EQ(md["vendor"], "\"Morvane\"");
        EXPECT_EQ(md["version"], "1");
        // parameters become node parameters with their metadata
        for (const ParameterInfo& p : gi.parameters())
            EXPECT_TRUE(QEL::NimbraParameter::constructIntervalParameter(p.name(), p.type(), p.metadata())) << p.name();
        // lines point at the elements
        for (const NodeInfo& n : g->nodeVector())
            EXPECT_EQ(n.line(), lineOf(text, "<node id=\"" + n.id() + "\""));
        for (const KernelInfo& k : g->embeddedKernelVector())
            EXPECT_EQ(k.line() + lineOf(k.kernelString(), "<languageVersion"), lineOf(text, "<languageVersion"));
        for (const NodeInfo& n : g->nodeVector()) {
            if (n.evaluateParametersFunction().empty())
                continue;
            // The start line follows the same offset rule as the kernel line. The right-hand side
            // finds the first such function in the document, so a sample with two of them on
            // different lines would fail for the second.
            EXPECT_EQ(n.evaluateParametersStartLineNumber() +
                          lineOf(n.evaluateParametersFunction(), "void evaluateParameters"),
                      lineOf(text, "void evaluateParameters"));
        }
    }
}

TEST(GraphCompiler, SampleContentsAsWritten) {
    auto g = compileGraph(readSample("swizzleColorSwap.xml"));
    // The null test comes first, so validity is only asked of a graph that exists.
    ASSERT_TRUE(g && g->isValid());
    const ParameterInfo& p = g->graphInterface().parameters().at(0);
    EXPECT_EQ(p.name(), "adjustment");
    EXPECT_TRUE(p.type() == Type(Type::FLOAT));
    auto param = QEL::NimbraParameter::constructIntervalParameter(p.name(), p.type(), p.metadata());
    // The factory's result is cast to the concrete type, which comes back null unless the
    // parameter really is a float interval. The assert below has to precede the reads of its value
    // and description.
    auto interval = boost::dynamic_pointer_cast<QEL::Dravel::IntervalParameter<float>>(param);
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->value(), 1.0f);
    EXPECT_EQ(interval->description(), "factor applied to every channel");
    const NodeInfo& n = g->nodeVector().at(0);
    EXPECT_EQ(n.id(), "m1");
    EXPECT_EQ(n.metaData().name(), "MultiKernel");
    EXPECT_EQ(n.metaData().nameSpace(), "QEL");
    EXPECT_EQ(n.metaData().vendor(), "Morvane");
    EXPECT_TRUE(n.metaData().hasVersion());
    EXPECT_EQ(n.metaData().version(), 1u);
    // The function body is kept as text in the node record, so this looks for the assignment as it
    // is written in the document.
    EXPECT_NE(n.evaluateParametersFunction().find("m1::multiplier = adjustment;"), std::string::npos);
    // Each end of a connection is either an image or a node with a selected port. This one runs
    // from the graph image 'src' to the port 'src' of node 'm1': the same word, but held in
    // image() at one end and in selection() at the other.
    const ConnectionInfo& c0 = g->connectionVector().at(0);
    EXPECT_TRUE(c0.from().isImage());
    EXPECT_EQ(c0.from().image(), "src");
    EXPECT_FALSE(c0.to().isImage());
    EXPECT_EQ(c0.to().node(), "m1");
    EXPECT_EQ(c0.to().selection(), "src");

    auto fill = compileGraph(readSample("TestFillColorGenOnly-G.xml"));
    ASSERT_TRUE(fill && fill->isValid());
    // Index 2 is the last of the three parameters the table above lists for this sample, so the
    // check also pins the position of 'fillColor' in the list.
    const ParameterInfo& color = fill->graphInterface().parameters().at(2);
    EXPECT_EQ(color.name(), "fillColor");
    auto fc = boost::dynamic_pointer_cast<QEL::Dravel::IntervalParameter<QEL::float3>>(
        QEL::NimbraParameter::constructIntervalParameter(color.name(), color.type(), color.metadata()));
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->value(), QEL::float3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(fc->minimum(), QEL::float3(-2.0f, -2.0f, -2.0f));
}

TEST(GraphCompiler, WrongMetadataGetsOneDiagnosticPerDefault) {
    const std::string text = readSample("wrongMetadataGraph.xml");
    auto g = compileGraph(text);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->isValid());
    const ErrorWarningInfoList& d = g->errorsAndWarnings();
    // This has to be an assert because the loop below indexes the three entries directly.
    ASSERT_EQ(d.size(), 3u) << TansicTest::diagnostics(d);
    const char* params[] = {"fParam", "bParam", "iParam"};
    const char* values[] = {"115", "12", "10.f"};
    const char* types[] = {"type float", "type bool", "type int"};
    // The three arrays run in parallel, and entry k must match diagnostic k, so the order of the
    // findings is checked as well. For k = 0 the error must be at the line holding value="115" and
    // must mention fParam, '115' in quotes and type float.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(d[k].type(), INFO_ERROR);
        EXPECT_EQ(d[k].line(), lineOf(text, std::string("value=\"") + values[k] + "\""));
        EXPECT_NE(d[k].text().find(params[k]), std::string::npos) << d[k].text();
        EXPECT_NE(d[k].text().find(std::string("'") + values[k] + "'"), std::string::npos) << d[k].text();
        EXPECT_NE(d[k].text().find(types[k]), std::string::npos) << d[k].text();
    }
}

// A small document in either dialect; `body` goes inside the root.
std::string document(int dialect, const std::string& body) {
    if (dialect == 1)
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<graph name=\"g\" xmlns:vng=\"urn:test:vng\">\n" + body +
               "</graph>\n";
    // Only the root element carries the prefix in this dialect. The children are written the same
    // way in both, which lets one body serve for either.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<qelg:graph name=\"g\" xmlns:qelg=\"urn:test:qelg\">\n" +
           body + "</qelg:graph>\n";
}

// The name, namespace, vendor and version in this header are what the nodes in chain() refer to.
// The arithmetic is on the kernel's seventh line, and the embedded kernel test below counts on
// that 7, so adding or removing a line above it breaks that test.
const char* kScaleKernel = "<languageVersion : 1.0;>\n"
                           "kernel Scale < namespace : \"T\"; vendor : \"V\"; version : 2; >\n"
                           "{\n"
                           "    input image4 src;\n"
                           "    output pixel4 dst;\n"
                           "    parameter float factor;\n"
                           "    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * factor; }\n"
                           "}\n";

// A valid graph that runs src, a, b, dst, with both nodes using the one embedded kernel. Node 'a'
// asks for version 2, which the kernel declares, and node 'b' gives no version.
std::string chain(int dialect) {
    return document(dialect, std::string("<inputImage type=\"image4\" name=\"src\"/>\n"
                                         "<outputImage type=\"image4\" name=\"dst\"/>\n"
                                         "<kernel><![CDATA[") +
                                 kScaleKernel +
                                 "]]></kernel>\n"
                                 "<node id=\"a\" name=\"Scale\" namespace=\"T\" vendor=\"V\" version=\"2\"/>\n"
                                 "<node id=\"b\" name=\"Scale\" namespace=\"T\" vendor=\"V\"/>\n"
                                 "<connect fromImage=\"src\" toNode=\"a\" toInput=\"src\"/>\n"
                                 "<connect fromNode=\"a\" fromOutput=\"dst\" toNode=\"b\" toInput=\"src\"/>\n"
                                 "<connect fromNode=\"b\" fromOutput=\"dst\" toImage=\"dst\"/>\n");
}

TEST(GraphCompiler, BothDialectsGiveTheSameGraph) {
    auto g1 = compileGraph(chain(1));
    auto g2 = compileGraph(chain(2));
    ASSERT_TRUE(g1 && g2);
    ASSERT_TRUE(g1->isValid()) << TansicTest::diagnostics(g1->errorsAndWarnings());
    ASSERT_TRUE(g2->isValid()) << TansicTest::diagnostics(g2->errorsAndWarnings());
    EXPECT_EQ(g1->dialect(), 1);
    EXPECT_EQ(g2->dialect(), 2);
    std::ostringstream a, b;
    a << *g1;
    b << *g2;
    std::string sa = a.str(), sb = b.str();
    // Masks the one intended difference, the nine characters of "dialect 1", so that the rest of
    // the two printed graphs can be compared as a whole. If the print lacked that text, replace()
    // would throw and the test would fail.
    sa.replace(sa.find("dialect 1"), 9, "dialect ?");
    sb.replace(sb.find("dialect 2"), 9, "dialect ?");
    EXPECT_EQ(sa, sb);
    // a node without version matches any version; one with a version keeps it
    EXPECT_TRUE(g1->nodeVector()[0].metaData().hasVersion());
    EXPECT_FALSE(g1->nodeVector()[1].metaData().hasVersion());
}

TEST(GraphCompiler, InputStraightToOutputAndElementsInAnyOrder) {
    // The connection stands before the images it names, so names can only be resolved once the
    // whole document has been read. A one-channel input feeding a three-channel output must also
    // be accepted.
    auto g = compileGraph(document(2, "<connect fromImage=\"src\" toImage=\"dst\"/>\n"
                                      "<outputImage type=\"image3\" name=\"dst\"/>\n"
                                      "<inputImage type=\"image1\" name=\"src\"/>\n"));
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->isValid()) << TansicTest::diagnostics(g->errorsAndWarnings());
    EXPECT_EQ(g->graphInterface().inputImages().at(0).nChannels(), 1);
    EXPECT_EQ(g->graphInterface().outputImages().at(0).nChannels(), 3);
}

TEST(GraphCompiler, EmbeddedKernelDiagnosticsAtDocumentLinesForEveryLineEnd) {
    // Shortens the use of the parameter to 'facto', a name the kernel never declares. The star in
    // the search text skips the declaration "parameter float factor;" and hits the expression. The
    // two temporaries have equal contents, so the offset found in one is valid in the other.
    const std::string bad = std::string(kScaleKernel).replace(std::string(kScaleKernel).find("* factor"), 8, "* facto");
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        for (int dialect : {1, 2}) {
            // The second character tells the two carriage return cases apart: in "\r" it is the
            // terminating zero, in "\r\n" it is the newline.
            SCOPED_TRACE(std::string(dialect == 1 ? "vng" : "qelg") + (eol[0] == '\r' ? (eol[1] ? " CRLF" : " CR") : " LF"));
            std::string text = document(dialect, "<!-- a comment\n over two lines -->\n<kernel>\n<![CDATA[" + bad +
                                                     "]]></kernel>\n");
            const int expected = lineOf(text, "facto;");
            std::string converted;
            for (char c : text)
                converted += c == '\n' ? std::string(eol) : std::string(1, c);
            auto g = compileGraph(converted);
            ASSERT_TRUE(g);
            ASSERT_FALSE(g->isValid());
            ASSERT_EQ(g->errorsAndWarnings().size(), 1u) << TansicTest::diagnostics(g->errorsAndWarnings());
            EXPECT_EQ(g->errorsAndWarnings()[0].line(), expected);
            EXPECT_NE(g->errorsAndWarnings()[0].text().find("facto"), std::string::npos);
            // the kernel record still lets a host shift the kernel's own lines
            ASSERT_EQ(g->embeddedKernelVector().size(), 1u);
            EXPECT_EQ(g->embeddedKernelVector()[0].line() + 7, expected);
        }
    }
}

// One faulty body with the error it must cause. The message is only a part of the expected text,
// and the line is counted in the complete document that document() builds.
struct Malformed {
    const char* name;
    const char* body; // inside the root; line 3 is the first line of the body
    int line;
    const char* message;
};

const char* kTwoNodes = "<inputImage type=\"image4\" name=\"src\"/>\n" // 3
                        "<outputImage type=\"image4\" name=\"dst\"/>\n" // 4
                        "<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n" // 5
                        "<node id=\"b\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n"; // 6

const Malformed kMalformed[] = {
    {"unknown element", "\n<nodes/>\n", 4, "unknown element 'nodes'"},
    {"prefixed child", "<vng:node id=\"a\"/>\n", 3, "unknown element 'vng:node'"},
    {"unknown attribute", "<inputImage type=\"image4\" name=\"src\" size=\"3\"/>\n", 3, "unknown attribute 'size'"},
    {"repeated attribute", "<inputImage type=\"image4\" name=\"a\" name=\"b\"/>\n", 3, "attribute 'name' repeated"},
    {"undeclared entity in an attribute", "\n<inputImage type=\"image4\" name=\"&src;\"/>\n", 4, "'&src;'"},
    {"undeclared entity in a kernel", "<kernel>\n\n x &nbsp; y</kernel>\n", 5, "'&nbsp;'"},
    {"unknown parameter type", "<parameter type=\"double\" name=\"p\"/>\n", 3, "unknown type 'double'"},
    {"parameter twice", "<parameter type=\"float\" name=\"p\"/>\n<parameter type=\"int\" name=\"p\"/>\n", 4,
     "declared twice"},
    {"vector default too short",
     "<parameter type=\"float3\" name=\"c\">\n<metadata name=\"defaultValue\" type=\"float3\" value=\"0.5, 0.5\"/>\n"
     "</parameter>\n",
     4, "3 comma-separated float values"},
    {"maximum of another type",
     "<parameter type=\"int\" name=\"n\">\n<metadata name=\"maxValue\" type=\"float\" value=\"1.0\"/>\n</parameter>\n",
     4, "declared as float; the parameter is int"},
    {"bad image type", "<inputImage type=\"image5\" name=\"src\"/>\n", 3, "unknown image type 'image5'"},
    {"image twice", "<inputImage type=\"image4\" name=\"x\"/>\n<outputImage type=\"image4\" name=\"x\"/>\n", 4,
     "image 'x' declared twice"},
    {"node without vendor", "<node id=\"a\" name=\"N\" namespace=\"T\"/>\n", 3, "needs the attribute 'vendor'"},
    {"node with a bad version", "<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"V\" version=\"1.5\"/>\n", 3,
     "not a whole number"},
    {"node id twice", "<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n\n"
                      "<node id=\"a\" name=\"M\" namespace=\"T\" vendor=\"V\"/>\n",
     5, "used twice (first at line 3)"},
    {"node with unknown child", "<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"V\">\n<evaluate/>\n</node>\n", 4,
     "unknown element 'evaluate'"},
    {"empty kernel", "<kernel><![CDATA[  ]]></kernel>\n", 3, "'kernel' is empty"},
    {"connection with two sources", "<connect fromImage=\"s\" fromNode=\"a\" fromOutput=\"o\" toImage=\"d\"/>\n", 3,
     "one source"},
    {"connection without target", "<connect fromImage=\"s\"/>\n", 3, "one target"},
    {"connection from a half node", "<connect fromNode=\"a\" toImage=\"d\"/>\n", 3, "both 'fromNode' and 'fromOutput'"},
    {"unknown input image", "<outputImage type=\"image4\" name=\"dst\"/>\n<connect fromImage=\"src\" toImage=\"dst\"/>\n",
     4, "input image 'src' not found"},
    {"unknown output image", "<inputImage type=\"image4\" name=\"src\"/>\n<connect fromImage=\"src\" toImage=\"out\"/>\n",
     4, "output image 'out' not found"},
    {"output image as a source",
     "<outputImage type=\"image4\" name=\"dst\"/>\n<connect fromImage=\"dst\" toImage=\"dst\"/>\n", 4,
     "input image 'dst' not found"},
    {"unknown node", "<inputImage type=\"image4\" name=\"src\"/>\n\n<connect fromImage=\"src\" toNode=\"x\" toInput=\"i\"/>\n",
     5, "node 'x' not found"},
    {"kernel node without that input",
     "<inputImage type=\"image4\" name=\"src\"/>\n<kernel><![CDATA[<languageVersion : 1.0;> kernel K { input image4 src; "
     "output pixel4 dst; void evaluatePixel() { dst = sampleNearest(src, outCoord()); } }]]></kernel>\n"
     "<node id=\"k\" name=\"K\" namespace=\"\" vendor=\"\"/>\n"
     "<connect fromImage=\"src\" toNode=\"k\" toInput=\"source\"/>\n",
     6, "has no input 'source'"},
    {"kernel node without that output",
     "<outputImage type=\"image4\" name=\"dst\"/>\n<kernel><![CDATA[<languageVersion : 1.0;> kernel K { "
     "output pixel4 dst; void evaluatePixel() { dst = float4(1.0); } }]]></kernel>\n"
     "<node id=\"k\" name=\"K\" namespace=\"\" vendor=\"\"/>\n"
     "<connect fromNode=\"k\" fromOutput=\"result\" toImage=\"dst\"/>\n",
     6, "has no output 'result'"},
    {"doubly fed input", "<inputImage type=\"image4\" name=\"src\"/>\n<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n"
                         "<connect fromImage=\"src\" toNode=\"a\" toInput=\"in\"/>\n"
                         "<connect fromImage=\"src\" toNode=\"a\" toInput=\"in\"/>\n",
     6, "already fed by the connection at line 5"},
    {"doubly fed output image", "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
                                "<connect fromImage=\"src\" toImage=\"dst\"/>\n"
                                "<connect fromImage=\"src\" toImage=\"dst\"/>\n",
     6, "output image 'dst' is already fed"},
};

TEST(GraphCompiler, MalformedDocumentsGiveDiagnosticsWithTheirLines) {
    for (const Malformed& m : kMalformed) {
        for (int dialect : {1, 2}) {
            SCOPED_TRACE(std::string(m.name) + (dialect == 1 ? " (vng)" : " (qelg)"));
            auto g = compileGraph(document(dialect, m.body));
            ASSERT_TRUE(g);
            EXPECT_FALSE(g->isValid());
            // One diagnostic must match in severity, line and text all at once. Further
            // diagnostics for the same body are allowed, and a warning with the right text does
            // not count.
            bool found = false;
            for (const ErrorWarningInfo& d : g->errorsAndWarnings())
                if (d.type() == INFO_ERROR && d.line() == m.line && d.text().find(m.message) != std::string::npos)
                    found = true;
            EXPECT_TRUE(found) << "expected at line " << m.line << ": " << m.message << "\ngot:\n"
                               << TansicTest::diagnostics(g->errorsAndWarnings());
        }
    }
}

// A required attribute whose value holds an undeclared entity is reported
// for its value alone, not again as a missing attribute.
TEST(GraphCompiler, AnUndeclaredEntityInARequiredAttributeIsOneDiagnostic) {
    // Each body puts the entity in a different element or attribute and has no other fault, so the
    // exact count of one below also catches any follow-up error.
    const char* bodies[] = {
        "<metadata name=\"author\" value=\"&who;\"/>\n",
        "<metadata name=\"&key;\" value=\"x\"/>\n",
        "<parameter type=\"float\" name=\"p\">\n<metadata name=\"description\" value=\"&text;\"/>\n</parameter>\n",
        "<parameter type=\"&t;\" name=\"p\"/>\n",
        "<inputImage type=\"image4\" name=\"&src;\"/>\n",
        "<node id=\"a\" name=\"N\" namespace=\"T\" vendor=\"&v;\"/>\n",
    };
    for (const char* body : bodies)
        for (int dialect : {1, 2}) {
            SCOPED_TRACE(body);
            auto g = compileGraph(document(dialect, body));
            ASSERT_TRUE(g);
            EXPECT_FALSE(g->isValid());
            const ErrorWarningInfoList& d = g->errorsAndWarnings();
            ASSERT_EQ(d.size(), 1u) << TansicTest::diagnostics(d);
            EXPECT_NE(d[0].text().find("undeclared entity"), std::string::npos) << d[0].text();
        }
    // the root's own name
    auto g = compileGraph("<graph name=\"&g;\" xmlns:vng=\"u\"/>\n");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->errorsAndWarnings().size(), 1u) << TansicTest::diagnostics(g->errorsAndWarnings());
}

// Unlike Malformed, the text here is the complete document, so lines count from its first
// character and each case belongs to whichever dialect it spells out.
struct Broken {
    const char* name;
    const char* text;
    int line;
    const char* message;
};

const Broken kBroken[] = {
    {"empty document", "", 1, "no root element"},
    {"only a declaration", "<?xml version=\"1.0\"?>\n", 1, "no root element"},
    {"unclosed element", "<graph name=\"g\" xmlns:vng=\"u\">\n<node id=\"a\"\n", 2, "malformed XML"},
    {"mismatched end tag", "<graph name=\"g\" xmlns:vng=\"u\">\n\n<kernel></node>\n</graph>\n", 3, "malformed XML"},
    {"unclosed CDATA", "<graph name=\"g\" xmlns:vng=\"u\">\n<kernel><![CDATA[ x\n", 2, "malformed XML"},
    {"unknown root", "<?xml version=\"1.0\"?>\n<kernelGraph name=\"g\"/>\n", 2, "unknown root element 'kernelGraph'"},
    {"second root", "<graph name=\"g\" xmlns:vng=\"u\"/>\n<graph name=\"h\" xmlns:vng=\"u\"/>\n", 2,
     "a second root element"},
    {"text after the root", "<graph name=\"g\" xmlns:vng=\"u\"/>\n\ntrailing words\n", 3, "text outside the root"},
    {"text inside the root", "<graph name=\"g\" xmlns:vng=\"u\">\nwords\n</graph>\n", 2, "unexpected text"},
    {"root without a name", "<qelg:graph xmlns:qelg=\"u\"/>\n", 1, "needs the attribute 'name'"},
    {"root without its namespace", "\n<graph name=\"g\"/>\n", 2, "lacks its namespace declaration 'xmlns:vng'"},
    {"second dialect without its namespace", "<qelg:graph name=\"g\" xmlns:vng=\"u\"/>\n", 1, "'xmlns:qelg'"},
};

TEST(GraphCompiler, BrokenDocumentsGiveDiagnosticsWithTheirLines) {
    for (const Broken& b : kBroken) {
        SCOPED_TRACE(b.name);
        auto g = compileGraph(b.text);
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->isValid());
        // The same rule as for the malformed bodies: a single error has to carry both the expected
        // line and the expected text.
        bool found = false;
        for (const ErrorWarningInfo& d : g->errorsAndWarnings())
            if (d.type() == INFO_ERROR && d.line() == b.line && d.text().find(b.message) != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << "expected at line " << b.line << ": " << b.message << "\ngot:\n"
                           << TansicTest::diagnostics(g->errorsAndWarnings());
    }
}

TEST(GraphCompiler, CyclesAreReportedOnceEachAtTheirFirstLine) {
    std::string body = std::string(kTwoNodes) +
                       "<node id=\"c\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n" // 7
                       "<connect fromImage=\"src\" toNode=\"a\" toInput=\"in1\"/>\n" // 8
                       "<connect fromNode=\"a\" fromOutput=\"out\" toNode=\"b\" toInput=\"in\"/>\n" // 9
                       "<connect fromNode=\"b\" fromOutput=\"out\" toNode=\"a\" toInput=\"in2\"/>\n" // 10
                       "<connect fromNode=\"b\" fromOutput=\"out\" toImage=\"dst\"/>\n" // 11
                       "<connect fromNode=\"c\" fromOutput=\"out\" toNode=\"c\" toInput=\"in\"/>\n"; // 12
    for (int dialect : {1, 2}) {
        auto g = compileGraph(document(dialect, body));
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->isValid());
        const ErrorWarningInfoList& d = g->errorsAndWarnings();
        // The exact count shows that each cycle is reported once, not once per connection or node
        // in it. It also shows that nodes whose kernel is not embedded are no error, and that
        // their port names are accepted as written.
        ASSERT_EQ(d.size(), 2u) << TansicTest::diagnostics(d);
        EXPECT_EQ(d[0].line(), 9);
        EXPECT_NE(d[0].text().find("cycle through the nodes 'a', 'b'"), std::string::npos) << d[0].text();
        EXPECT_EQ(d[1].line(), 12);
        EXPECT_NE(d[1].text().find("'c'"), std::string::npos) << d[1].text();
    }
    // a long chain closed into one loop: one finding, and no deep recursion
    std::string longBody = "<inputImage type=\"image4\" name=\"src\"/>\n";
    // Large enough that a search using one stack frame per node would risk exhausting the stack.
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        longBody += "<node id=\"n" + std::to_string(i) + "\" name=\"N\" namespace=\"T\" vendor=\"V\"/>\n";
    // The modulo closes the ring: node 19999 connects back to node 0. Each node's input is fed
    // exactly once, so no error about a doubly fed input adds to the count.
    for (int i = 0; i < n; ++i)
        longBody += "<connect fromNode=\"n" + std::to_string(i) + "\" fromOutput=\"o\" toNode=\"n" +
                    std::to_string((i + 1) % n) + "\" toInput=\"i\"/>\n";
    auto g = compileGraph(document(1, longBody));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->errorsAndWarnings().size(), 1u);
    EXPECT_NE(g->errorsAndWarnings()[0].text().find("cycle"), std::string::npos);
}

TEST(GraphCompiler, GarbageNeverThrows) {
    // truncations of a sample: every prefix gives a graph, never an exception
    const std::string text = readSample("test-Crossfade.xml");
    // Cuts the sample at lengths 0, 7, 14 and so on, which starts with the empty document and
    // lands inside tags, attributes and text alike.
    for (std::size_t n = 0; n < text.size(); n += 7) {
        boost::shared_ptr<Graph> g;
        ASSERT_NO_THROW(g = GraphCompiler(text.substr(0, n)).pGraph()) << n;
        ASSERT_TRUE(g);
        // Only prefixes shorter than half the sample must be invalid. A cut near the end may lose
        // nothing but trailing white space and still be a complete document, so longer prefixes
        // need only give a graph without throwing.
        EXPECT_FALSE(g->isValid() && n < text.size() / 2) << n;
    }
    // The explicit length keeps the three zero bytes, since building the string from the literal
    // alone would stop at the first one. The braces matter too: with parentheses the statement
    // would declare a new variable named t instead of compiling the text.
    for (const std::string& t : {std::string("\0\0\0", 3), std::string("<graph\xff\xfe"), std::string(100000, '<')})
        EXPECT_NO_THROW(GraphCompiler{t});
}

} // namespace
