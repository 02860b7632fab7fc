// evaluateParameters: the general-purpose front end, back end and runtime over
// scalar, vector, bool and int values, their diagnostics, and the functions of
// the sample graph documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dravel/parameters/Parameter.h"
#include "qel_core/Exceptions.h"
#include "qel_core/Matrices.h"
#include "qel_core/Vectors.h"
#include "tansic/Graph.h"
#include "tansic/Kernel.h"
#include "tansic/runtime/GeneralPurposeRuntime.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace {

typedef std::vector<ParameterNameType> NameTypes;

// Errors in the text come back inside the intermediate, not as exceptions, so a throw here is a
// test failure. In that case the returned pointer stays null, which is why callers assert on it
// before they use it.
boost::shared_ptr<GeneralPurposeIntermediate> frontEnd(const std::string& text, const NameTypes& in,
                                                       const NameTypes& out) {
    boost::shared_ptr<GeneralPurposeIntermediate> im;
    EXPECT_NO_THROW(im = GeneralPurposeFrontEndCompiler(text, in, out, Definitions()).pIntermediate());
    return im;
}

std::string listing(const ErrorWarningInfoList& d) {
    std::ostringstream os;
    os << d;
    return os.str();
}

// Reads a value of any parameter type through the parameter's own write(), so one string
// comparison serves scalars, vectors and bools. For "n::out  2" the name is found at 0, and 0 + 6
// + 2 skips the name and the two separating characters, leaving "2".
std::string valueText(const boost::shared_ptr<Dravel::ParameterBase>& p) {
    std::ostringstream os;
    p->write(os);
    const std::string s = os.str();
    // "name  value": the value after the name
    return s.substr(s.find(p->name()) + p->name().size() + 2);
}

// Names and types have to match what inputValues() supplies: a type that differs makes runFunction
// throw, and a name that is missing there reads as zero without any message. "length" deliberately
// has the name of a built-in function, which one of the cases calls next to it.
const NameTypes kInputs = {
    ParameterNameType("amount", Type(Type::FLOAT)),
    ParameterNameType("color", Type(Type::FLOAT3)),
    ParameterNameType("enabled", Type(Type::BOOL)),
    ParameterNameType("count", Type(Type::INT)),
    ParameterNameType("size", Type(Type::INT2)),
    ParameterNameType("mask", Type(Type::BOOL4)),
    ParameterNameType("m", Type(Type::FLOAT2X2)),
    ParameterNameType("length", Type(Type::FLOAT)),
};

// Builds new parameters on each call, so no run can see values changed by an earlier one. The
// expected strings in kCases are worked out from these numbers.
Dravel::ParameterSet inputValues() {
    Dravel::ParameterSet s;
    s.insert(Dravel::Parameter<float>::create(0.25f, "amount"));
    s.insert(Dravel::Parameter<float3>::create(float3(1.0f, 2.0f, 3.0f), "color"));
    s.insert(Dravel::Parameter<bool>::create(true, "enabled"));
    s.insert(Dravel::Parameter<int>::create(7, "count"));
    s.insert(Dravel::Parameter<int2>::create(int2(640, 480), "size"));
    s.insert(Dravel::Parameter<bool4>::create(bool4(true, false, true, false), "mask"));
    float2x2 m;
    // The indices are row, then column, so the rows are (1, 2) and (3, 4). The four values differ
    // so that m[1] in the language shows which way it reads: column 1 is (2, 4), while row 1 would
    // be (3, 4).
    m(0, 0) = 1.0f;
    m(0, 1) = 2.0f;
    m(1, 0) = 3.0f;
    m(1, 1) = 4.0f;
    s.insert(Dravel::Parameter<float2x2>::create(m, "m"));
    s.insert(Dravel::Parameter<float>::create(2.0f, "length"));
    return s;
}

struct Case {
    const char* name;
    Type::BasicType type;
    const char* body; // statements of evaluateParameters, assigning n::out
    const char* expected; // the output's value as written by the parameter
};

// Expected values follow from inputValues(): sqrt(0.25) is 0.5 and is clamped to 0.4; length *
// length(float2(3.0, 4.0)) is 2 * 5 = 10; int(0.25 * 10.0) cuts 2.5 to 2; lessThan compares (1, 2,
// 3, 0) with 2 and gives (1, 0, 0, 1). Bools are written as 1 and 0.
const Case kCases[] = {
    {"float arithmetic", Type::FLOAT, "n::out = amount * 4.0 + 1.0;", "2"},
    {"float from a built-in", Type::FLOAT, "n::out = clamp(sqrt(amount), 0.0, 0.4);", "0.4"},
    {"input shadowing a built-in name", Type::FLOAT, "n::out = length * length(float2(3.0, 4.0));", "10"},
    {"float3 swizzle", Type::FLOAT3, "n::out = color.zyx;", "(3, 2, 1)"},
    {"float3 from parts", Type::FLOAT3, "n::out = float3(color.xy * 2.0, float(count));", "(2, 4, 7)"},
    {"float4 with control flow", Type::FLOAT4,
     "float4 v = float4(0.0);\n for (int i = 0; i < count; ++i) { v.x += 1.0; }\n n::out = v;", "(7, 0, 0, 0)"},
    {"bool from a comparison", Type::BOOL, "n::out = enabled && count > 5;", "1"},
    {"bool negation", Type::BOOL, "n::out = !enabled;", "0"},
    {"bool4 from a vector relation", Type::BOOL4, "n::out = lessThan(float4(color, 0.0), float4(2.0));",
     "(1, 0, 0, 1)"},
    {"bool4 passed on", Type::BOOL4, "n::out = mask;", "(1, 0, 1, 0)"},
    {"int arithmetic", Type::INT, "n::out = count * 3 - 1;", "20"},
    {"int from a float", Type::INT, "n::out = int(amount * 10.0);", "2"},
    {"int2 from an int2", Type::INT2, "n::out = size / 2;", "(320, 240)"},
    {"matrix column", Type::FLOAT2, "n::out = m[1];", "(2, 4)"},
    {"conditional", Type::FLOAT, "if (enabled) n::out = 1.5; else n::out = -1.5;", "1.5"},
};

TEST(GeneralPurpose, ScalarVectorBoolAndIntValues) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // n::unused is declared but no case assigns it. It must neither appear in the output set
        // nor cause a warning, which the size check and the empty diagnostics list below
        // establish.
        const NameTypes outputs = {ParameterNameType("n::out", Type(c.type)),
                                   ParameterNameType("n::unused", Type(Type::FLOAT))};
        auto im = frontEnd(std::string("void evaluateParameters()\n{\n ") + c.body + "\n}\n", kInputs, outputs);
        // A failed ASSERT leaves the whole test, not just this case, so the cases after it do not
        // run. The EXPECT checks let the loop go on.
        ASSERT_TRUE(im);
        ASSERT_TRUE(im->isValid()) << listing(im->errorsAndWarnings());
        EXPECT_TRUE(im->errorsAndWarnings().empty()) << listing(im->errorsAndWarnings());
        GeneralPurposeBackEndCompiler back(im);
        GeneralPurposeRuntime runtime(back.pCompiledFunctions());
        Dravel::ParameterSet out;
        runtime.runFunction("evaluateParameters", inputValues(), out);
        // only what the function assigns comes out
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ((*out.begin())->name(), "n::out");
        EXPECT_EQ(valueText(*out.begin()), c.expected);
        // a second run on the same runtime gives the same
        Dravel::ParameterSet again;
        // The second run writes to a set of its own, so a value left over from the first run
        // cannot make the comparison pass.
        runtime.runFunction("evaluateParameters", inputValues(), again);
        EXPECT_EQ(valueText(*again.begin()), c.expected);
    }
}

TEST(GeneralPurpose, OutputsUpdateExistingParametersAndInputsAreChecked) {
    const NameTypes outputs = {ParameterNameType("a::x", Type(Type::FLOAT)), ParameterNameType("b::y", Type(Type::INT))};
    auto im = frontEnd("void evaluateParameters() { a::x = amount; b::y = count; }", kInputs, outputs);
    ASSERT_TRUE(im && im->isValid()) << listing(im->errorsAndWarnings());
    GeneralPurposeRuntime runtime(GeneralPurposeBackEndCompiler(im).pCompiledFunctions());

    // The test keeps its own pointer to this parameter. Reading 0.25 through it afterwards shows
    // that the runtime wrote into the object already in the set instead of replacing it; 9.0 is
    // merely a start value that differs from the result.
    auto existing = Dravel::Parameter<float>::create(9.0f, "a::x");
    Dravel::ParameterSet out;
    out.insert(existing);
    runtime.runFunction("evaluateParameters", inputValues(), out);
    // Two entries: a::x was there and is reused by name, b::y was not and is added.
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(existing->value(), 0.25f);

    // a missing input reads as zero
    Dravel::ParameterSet partial;
    // Only count is given, so a::x, copied from amount, comes out as 0 while b::y still gets 3.
    partial.insert(Dravel::Parameter<int>::create(3, "count"));
    Dravel::ParameterSet out2;
    runtime.runFunction("evaluateParameters", partial, out2);
    EXPECT_EQ(boost::dynamic_pointer_cast<Dravel::Parameter<float>>(out2.getParameter("a::x"))->value(), 0.0f);
    EXPECT_EQ(boost::dynamic_pointer_cast<Dravel::Parameter<int>>(out2.getParameter("b::y"))->value(), 3);

    // wrong types are refused, unknown functions too
    Dravel::ParameterSet wrongIn;
    wrongIn.insert(Dravel::Parameter<int>::create(1, "amount"));
    Dravel::ParameterSet sink;
    EXPECT_THROW(runtime.runFunction("evaluateParameters", wrongIn, sink), QEL::ParameterException);
    Dravel::ParameterSet wrongOut;
    // The inputs of this call are correct, so the exception can only come from the output set:
    // b::y is declared int, but the parameter already there is a bool.
    wrongOut.insert(Dravel::Parameter<bool>::create(true, "b::y"));
    EXPECT_THROW(runtime.runFunction("evaluateParameters", inputValues(), wrongOut), QEL::ParameterException);
    // The text defines only evaluateParameters; asking for another function name throws, even with
    // valid inputs.
    EXPECT_THROW(runtime.runFunction("evaluateDependents", inputValues(), sink), QEL::ParameterException);
}

TEST(GeneralPurpose, HelperFunctionsAndOutputsWrittenThroughThem) {
    const NameTypes outputs = {ParameterNameType("n::v", Type(Type::FLOAT3))};
    auto im = frontEnd("float3 twice(float3 c) { return c * 2.0; }\n"
                       "void put(float3 c) { n::v = twice(c); }\n"
                       "void evaluateParameters() { put(color); }\n",
                       kInputs, outputs);
    ASSERT_TRUE(im && im->isValid()) << listing(im->errorsAndWarnings());
    // evaluateParameters never names n::v itself; the write sits in put(), which it calls. The
    // assigned flag has to be set through that call, since only assigned outputs reach the output
    // set.
    ASSERT_TRUE(im->outputs()[0].assigned);
    GeneralPurposeRuntime runtime(GeneralPurposeBackEndCompiler(im).pCompiledFunctions());
    Dravel::ParameterSet out;
    runtime.runFunction("evaluateParameters", inputValues(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(valueText(*out.begin()), "(2, 4, 6)");
}

// An expected error: line counts from 1 within text, and message is a part of the error's wording,
// not all of it. An empty message accepts any wording, so only the line is checked.
struct Diagnosed {
    const char* name;
    const char* text;
    int line;
    const char* message;
};

// Blank lines in the texts move the error so that a fixed line number could not pass: the empty
// line in "unknown output" makes it 4, and the leading newline in "unknown node" makes it 2. In
// "unterminated" the text has three lines and the error belongs to its end, after the last
// newline, hence 4.
const Diagnosed kDiagnosed[] = {
    {"int into float", "void evaluateParameters()\n{\n    n::out = 1;\n}\n", 3, "cannot convert int to float"},
    {"unknown output", "void evaluateParameters()\n{\n\n    n::outt = amount;\n}\n", 4,
     "undeclared identifier 'n::outt'"},
    {"unknown node", "\nvoid evaluateParameters() { m::out = amount; }\n", 2, "'m::out'"},
    {"inputs are read-only", "void evaluateParameters()\n{\n    amount = 1.0;\n}\n", 3, "'amount'"},
    {"no function", "float f() { return 1.0; }\n", 1, "no function 'void evaluateParameters()'"},
    {"reserved prefix", "void evaluateParameters()\n{\n    float __gpx = 1.0;\n}\n", 3, "reserved"},
    {"syntax", "void evaluateParameters()\n{\n    n::out = amount +;\n}\n", 3, ""},
    {"unknown identifier", "void evaluateParameters()\n{\n    n::out = amont;\n}\n", 3, "undeclared identifier 'amont'"},
    {"wrong vector size", "void evaluateParameters()\n{\n    n::out = color;\n}\n", 3, "float3"},
    {"function name kept", "void evaluateParameters() { }\nvoid evaluateParameters() { }\n", 2, "evaluateParameters"},
    {"unterminated", "void evaluateParameters()\n{\n    n::out = amount;\n", 4, ""},
};

TEST(GeneralPurpose, DiagnosticsCarryTheLinesAndNamesOfTheText) {
    const NameTypes outputs = {ParameterNameType("n::out", Type(Type::FLOAT))};
    for (const Diagnosed& d : kDiagnosed) {
        SCOPED_TRACE(d.name);
        auto im = frontEnd(d.text, kInputs, outputs);
        ASSERT_TRUE(im);
        EXPECT_FALSE(im->isValid());
        bool found = false;
        for (const ErrorWarningInfo& e : im->errorsAndWarnings()) {
            // The text of this one case contains __gpx itself, so its message may quote the
            // prefix. In the other cases the prefix could only be a name the compiler added, which
            // the user never wrote.
            if (std::string(d.name) != "reserved prefix") {
                EXPECT_EQ(e.text().find("__gp"), std::string::npos) << e.text();
            }
            // No text in the table contains this name, so a message with it would speak of
            // something the user cannot find.
            EXPECT_EQ(e.text().find("evaluateDependents"), std::string::npos) << e.text();
            // Type, line and wording must all match on the same entry. Further diagnostics beside
            // it are accepted.
            if (e.type() == INFO_ERROR && e.line() == d.line && e.text().find(d.message) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << "expected at line " << d.line << ": " << d.message << "\ngot:\n"
                           << listing(im->errorsAndWarnings());
        // The braces matter: with parentheses the statement would declare a new variable called im
        // instead of passing the intermediate to the constructor.
        EXPECT_THROW(GeneralPurposeBackEndCompiler{im}, QEL::ParameterException);
    }
}

// ---- the functions of the sample documents

std::string readSample(const std::string& name) {
    // Binary mode keeps the bytes as they are in the file. A file that cannot be opened yields an
    // empty string, so the failure shows up only in what the caller does with the text.
    std::ifstream f(std::string(TANSIC_GRAPH_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The parameters of the kernel a node runs: embedded in the document, one of
// the sample kernel files, or (for the library's blur) its radius.
NameTypes nodeOutputs(const Graph& g, const NodeInfo& n) {
    std::vector<std::string> texts;
    // Embedded kernels come before the sample file, so they win when both have a kernel of the
    // same name.
    for (const KernelInfo& k : g.embeddedKernelVector())
        texts.push_back(k.kernelString());
    texts.push_back(readSample("TestFillColorGenOnly.vnk"));
    NameTypes out;
    for (const std::string& t : texts) {
        auto k = KernelFrontEndCompiler(t, boost::shared_ptr<const FunctionLibrary>(), Definitions()).kernel();
        // The node is tied to its kernel by the name in its metadata; its id serves only as the
        // prefix of the output names.
        if (!k->isValid() || k->name() != n.metaData().name())
            continue;
        for (const auto& p : k->kernelInterface().parameterMap())
            out.push_back(ParameterNameType(n.id() + "::" + p.first, p.second.type()));
        return out;
    }
    // Reached when none of the texts holds the node's kernel, which is then taken to be the
    // library's blur.
    out.push_back(ParameterNameType(n.id() + "::radius", Type(Type::FLOAT)));
    return out;
}

TEST(GeneralPurpose, SampleFunctionsCopyTheGraphParameters) {
    int functions = 0;
    for (const char* file : {"swizzleColorSwap.xml", "swizzleColorSwapTwoInputs.xml", "blurGraph.xml",
                             "TestFillColorGenOnly-G.xml", "test-Crossfade.xml"}) {
        SCOPED_TRACE(file);
        auto g = GraphCompiler(readSample(file)).pGraph();
        ASSERT_TRUE(g->isValid());
        NameTypes inputs;
        Dravel::ParameterSet values;
        for (const ParameterInfo& p : g->graphInterface().parameters()) {
            inputs.push_back(ParameterNameType(p));
            // Types other than float, int and float3 fall through to a bool. A sample with a
            // parameter of a further type needs its own branch, because the runtime refuses an
            // input of the wrong type.
            if (p.type().basicType() == Type::FLOAT)
                values.insert(Dravel::Parameter<float>::create(0.75f, p.name()));
            else if (p.type().basicType() == Type::INT)
                values.insert(Dravel::Parameter<int>::create(300, p.name()));
            else if (p.type().basicType() == Type::FLOAT3)
                values.insert(Dravel::Parameter<float3>::create(float3(0.1f, 0.2f, 0.3f), p.name()));
            else
                values.insert(Dravel::Parameter<bool>::create(false, p.name()));
        }
        for (const NodeInfo& n : g->nodeVector()) {
            if (n.evaluateParametersFunction().empty())
                continue;
            ++functions;
            auto im = frontEnd(n.evaluateParametersFunction(), inputs, nodeOutputs(*g, n));
            ASSERT_TRUE(im->isValid()) << listing(im->errorsAndWarnings());
            GeneralPurposeRuntime runtime(GeneralPurposeBackEndCompiler(im).pCompiledFunctions());
            Dravel::ParameterSet out;
            runtime.runFunction("evaluateParameters", values, out);
            // Without this an empty set would skip the loop below and the node would pass
            // unchecked.
            ASSERT_FALSE(out.empty());
            for (const auto& p : out) {
                // every sample assigns node::name = name
                const std::string graphName = p->name().substr(p->name().find("::") + 2);
                // The one exception to copying under the same name: multiplier is compared with
                // the graph parameter adjustment. Otherwise the part after "::" is the graph's
                // name, as "out" is in "n::out".
                auto in = values.getParameter(graphName == "multiplier" ? "adjustment" : graphName);
                ASSERT_TRUE(in) << p->name();
                EXPECT_EQ(valueText(p), valueText(in)) << p->name();
            }
        }
    }
    // Guards against samples whose functions are no longer found, which would leave the loops with
    // nothing to check. It changes whenever a listed sample gains or loses such a function.
    EXPECT_EQ(functions, 5);
}

} // namespace

// Declared between the two unnamed namespaces because it is defined elsewhere; inside one of them
// it would be a different function, local to this file, and would not link.
void runGraphDocument(const std::string& input); // the graph fuzz target's body

namespace {

// Every file of the graph fuzzing corpus (seeds and the crashers found so far)
// runs through the fuzz target's body without an exception.
TEST(GraphFuzzCorpus, EveryFileRunsCleanly) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TANSIC_GRAPH_CORPUS_DIR)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        EXPECT_NO_THROW(runGraphDocument(s.str())) << entry.path();
        ++files;
    }
    // A lower bound, so new corpus files need no change here, while an empty directory still
    // fails.
    EXPECT_GE(files, 9);
}

} // namespace
