// The facade's test inputs: every document has the root and name of its
// dialect, its embedded kernels and the two kernel texts compile without a
// diagnostic, and the "TestFillColorGenOnly" builder makes a CPU generator.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dravel/connectors/Outputs.h"
#include "dravel/parameters/Parameter.h"
#include "lumetra/controllers/ControllerCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "pellor/ImageCPU.h"
#include "tansic/Kernel.h"
#include "utilities/nimbra_filters_utils/NimbraGTestInputs.h"

using namespace QEL;

namespace {

// One row for each document. Every test walks the whole table, so a new document needs only a new
// row. An empty `kernels` list is itself a claim: the document must then embed no kernel at all.
struct Sample {
    const char* what;
    std::function<std::string()> text;
    // The trailing space ends the element name, so a longer name that merely starts the same way
    // does not match. The dialect check compares this string exactly, space included.
    const char* root; // opening of the root element
    const char* name;
    std::vector<std::string> kernels; // embedded kernel names, in order
};

// A local static is built on first use, so it does not depend on the initialisation order of other
// files. Rows hold the functions, not their texts, so a document is only built inside the test
// that asks for it.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> table = {
        {"swizzleColorSwap", NimbraGTestInputs::swizzleColorSwapGraph, "<graph ", "swizzleColorSwap", {"MultiKernel"}},
        {"swizzleColorSwap, two inputs", NimbraGTestInputs::swizzleColorSwapTwoInputsGraph, "<graph ", "swizzleColorSwap", {"MultiKernel"}},
        {"blurGraph", NimbraGTestInputs::blurGraph, "<graph ", "blurGraph", {}},
        {"blurGraph, throwing", NimbraGTestInputs::blurGraphThrowing, "<graph ", "blurGraph", {}},
        {"wrongMetadataGraph", NimbraGTestInputs::wrongMetadataGraph, "<graph ", "wrongMetadataGraph", {}},
        {"resetGraph", NimbraGTestInputs::resetGraph, "<graph ", "resetGraph", {}},
        {"TestFillColorGenOnly-G", NimbraGTestInputs::testFillColorGenOnlyGraph, "<graph ", "TestFillColorGenOnly-G", {}},
        {"test-double-47996", NimbraGTestInputs::testDouble47996Graph, "<qelg:graph ", "test-double-47996", {"testMultipleInput1"}},
        {"test-Crossfade", NimbraGTestInputs::testCrossfadeGraph, "<qelg:graph ", "test-Crossfade", {"Crossfade"}},
    };
    return table;
}

// The CDATA contents of every element named `element`.
std::vector<std::string> cdataOf(const std::string& doc, const std::string& element) {
    std::vector<std::string> out;
    // Only an element without attributes whose CDATA follows the tag directly is found. One
    // written with an attribute or a line break in between is passed over, which the kernel count
    // check would show.
    const std::string open = "<" + element + "><![CDATA[";
    for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        const std::size_t begin = at + open.size();
        const std::size_t end = doc.find("]]>", begin);
        // An unterminated section ends the search; the sections found before it are still
        // returned.
        if (end == std::string::npos) break;
        out.push_back(doc.substr(begin, end - begin));
    }
    return out;
}

// The second argument and the definitions are empty, so a text has to compile on its own. Callers
// check validity themselves.
boost::shared_ptr<Tansic::Kernel> compile(const std::string& text) {
    Tansic::KernelFrontEndCompiler compiler(text, {}, Tansic::Definitions());
    return compiler.kernel();
}

std::string diagnostics(const Tansic::Kernel& k) {
    std::ostringstream os;
    os << k.errorsAndWarnings();
    return os.str();
}

// Defined in the second unnamed namespace at the end of the file, which is the same namespace
// within one translation unit.
std::string metadataString(const Tansic::KernelInterface& intf, const std::string& key);

} // namespace

TEST(NimbraGTestInputs, DocumentsHaveTheirDialectNameAndSharedMetadata) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const std::string doc = s.text();
        // Searching backwards from position 0 can only match at the very start, so even a blank
        // line before the XML declaration fails here.
        EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
        const std::size_t root = doc.find(s.root);
        // Must stop the test: with npos as its start, the substr below would throw.
        ASSERT_NE(root, std::string::npos);
        // The tag runs up to its first '>', so an attribute value must not contain that character.
        const std::string rootTag = doc.substr(root, doc.find('>', root) - root);
        EXPECT_NE(rootTag.find(std::string("name=\"") + s.name + "\""), std::string::npos) << rootTag;
        // Wrapped in a std::string so that the characters are compared and not two pointers.
        const bool dialect2 = std::string(s.root) == "<qelg:graph ";
        EXPECT_NE(rootTag.find(dialect2 ? "xmlns:qelg=" : "xmlns:vng="), std::string::npos) << rootTag;
        EXPECT_NE(doc.find(dialect2 ? "</qelg:graph>" : "</graph>"), std::string::npos);
        EXPECT_NE(doc.find("<metadata name=\"namespace\" value=\"QEL Test\"/>"), std::string::npos);
        EXPECT_NE(doc.find("<metadata name=\"vendor\" value=\"Morvane\"/>"), std::string::npos);
        EXPECT_NE(doc.find("<metadata name=\"version\" type=\"int\" value=\"1\"/>"), std::string::npos);
    }
}

TEST(NimbraGTestInputs, EmbeddedKernelsCompileWithoutDiagnostics) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const std::vector<std::string> texts = cdataOf(s.text(), "kernel");
        // Has to be an ASSERT, because the loop below indexes `s.kernels` with positions from
        // `texts`.
        ASSERT_EQ(texts.size(), s.kernels.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            boost::shared_ptr<Tansic::Kernel> k = compile(texts[i]);
            ASSERT_TRUE(k);
            EXPECT_TRUE(k->isValid()) << diagnostics(*k);
            // Checked besides isValid(), so that a kernel which is valid but draws a warning fails
            // too.
            EXPECT_TRUE(k->errorsAndWarnings().empty()) << diagnostics(*k);
            EXPECT_EQ(k->name(), s.kernels[i]);
        }
    }
}

TEST(NimbraGTestInputs, EveryEvaluateParametersAssignsNodeParametersOnly) {
    // Each statement is "nodeId::param = graphParam;" for a node of the document.
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const std::string doc = s.text();
        // A document without this element passes with nothing checked.
        for (const std::string& body : cdataOf(doc, "evaluateParameters")) {
            EXPECT_NE(body.find("void evaluateParameters()"), std::string::npos);
            std::istringstream lines(body);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t sep = line.find("::");
                // Lines without a scope operator, such as the function header and the braces, are
                // no assignments to a node.
                if (sep == std::string::npos) continue;
                // The id is what lies between the indentation and the "::". In "    blur::radius =
                // r;" the text starts at 4 and the separator is at 8, which gives "blur". Only
                // spaces count as indentation; a tab would become part of the id.
                const std::string id = line.substr(line.find_first_not_of(' '), sep - line.find_first_not_of(' '));
                // The closing quote makes the whole id match, so "blur" is not satisfied by a node
                // "blur2".
                EXPECT_NE(doc.find("<node id=\"" + id + "\""), std::string::npos) << line;
                // Looks at the very last character, so a trailing space or comment after the
                // semicolon fails as well.
                EXPECT_EQ(line.back(), ';') << line;
            }
        }
    }
}

TEST(NimbraGTestInputs, KernelTextsCompileWithTheirInterfaces) {
    boost::shared_ptr<Tansic::Kernel> meta = compile(NimbraGTestInputs::metadataTestKernel());
    ASSERT_TRUE(meta->isValid()) << diagnostics(*meta);
    EXPECT_TRUE(meta->errorsAndWarnings().empty()) << diagnostics(*meta);
    EXPECT_EQ(meta->name(), "metadataTest");
    const Tansic::KernelInterface& mi = meta->kernelInterface();
    EXPECT_EQ(mi.inputMap().size(), 1u);
    EXPECT_EQ(mi.orderedParameters().size(), 2u);
    EXPECT_EQ(metadataString(mi, "clientID"), "foo");

    boost::shared_ptr<Tansic::Kernel> fill = compile(NimbraGTestInputs::testFillColorGenOnlyKernel());
    ASSERT_TRUE(fill->isValid()) << diagnostics(*fill);
    EXPECT_TRUE(fill->errorsAndWarnings().empty()) << diagnostics(*fill);
    EXPECT_EQ(fill->name(), "TestFillColorGenOnly");
    const Tansic::KernelInterface& fi = fill->kernelInterface();
    EXPECT_TRUE(fi.inputMap().empty());
    EXPECT_EQ(fi.outputMap().count("result"), 1u);
    // Comparing vectors pins the order of the parameters as well as their names.
    EXPECT_EQ(fi.orderedParameters(), (std::vector<std::string>{"width", "height", "fillColor"}));
    EXPECT_EQ(metadataString(fi, "clientID"), "MRVN TestFillColorGenOnly");
    EXPECT_EQ(metadataString(fi, "description"), "test RGB Fill Color (custom size)");
}

TEST(NimbraGTestInputs, FillColorBuilderMakesA256SquareCPUGenerator) {
    // The builder hands ownership to its caller, so the node is freed on every way out of the
    // test.
    std::unique_ptr<NimbraFilterCPUEmitter> node(NimbraGTestInputs::createTestFillColorGenOnly());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), "TestFillColorGenOnly");
    EXPECT_EQ(node->numberOfImageInputs(), 0u);
    EXPECT_EQ(node->generated(), BoundingRegion(0.0f, 0.0f, 256.0f, 256.0f));

    // Declared after `node` and therefore destroyed before it, also when a failed ASSERT returns
    // ahead of removeNode().
    ControllerCPU controller;
    controller.addNode(node.get());
    // The region to compute is set before emit(), here to everything the node generates.
    node->computeRegionParameter().setValue(node->generated());
    node->emit();
    auto* out = dynamic_cast<Dravel::ConstOutput<ImageCPU>*>(node->imageOutput());
    ASSERT_TRUE(out && out->data());
    const ImageCPU& image = *out->data();
    EXPECT_EQ(image.width(), 256u);
    EXPECT_EQ(image.height(), 256u);
    // The byte offsets below hold only for four channels of one byte each, so another format must
    // stop the test.
    ASSERT_EQ(image.pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
    const unsigned char* p = static_cast<const unsigned char*>(image.pixels());
    // Offset of pixel (255, 255). The row length counts pixels and may exceed the width; at
    // exactly 256 this is (255 * 256 + 255) * 4 = 262140, the last four of 262144 bytes.
    const std::size_t last = (std::size_t(255) * image.rowLength() + 255) * 4;
    // Checking the first and the last pixel catches a fill that stops early or steps wrongly from
    // row to row.
    for (std::size_t at : {std::size_t(0), last}) {
        EXPECT_EQ(p[at + 0], 128);
        EXPECT_EQ(p[at + 1], 128);
        EXPECT_EQ(p[at + 2], 128);
        EXPECT_EQ(p[at + 3], 255);
    }

    // The generated region follows the size parameters.
    auto* width = dynamic_cast<Dravel::Parameter<int>*>(node->parameter("width"));
    ASSERT_NE(width, nullptr);
    width->setValue(100);
    // There is no emit() in between, so the region must come from the current parameter values and
    // not from the last render.
    EXPECT_EQ(node->generated(), BoundingRegion(0.0f, 0.0f, 100.0f, 256.0f));
    controller.removeNode(node.get());
}

namespace {

// The first entry with the key decides. The two marker texts let a failed comparison show whether
// the key was absent or held a value of another type.
std::string metadataString(const Tansic::KernelInterface& intf, const std::string& key) {
    for (const auto& entry : intf.kernelMetadata()) {
        if (!entry.parameter() || entry.parameter()->name() != key) continue;
        auto* p = dynamic_cast<const Dravel::Parameter<std::string>*>(entry.parameter().get());
        return p ? p->value() : std::string("<not a string>");
    }
    return "<none>";
}

} // namespace
