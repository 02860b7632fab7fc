/*
 * Turns compile results into plain strings, so that a test can check a whole outcome with one
 * string comparison. An interface is printed by walking its ordered name lists, looking each name
 * up in the matching map, and passing metadata values on to the value printer. That one tries the
 * value classes in turn by dynamic cast and formats the match with the file-local helpers. Nothing
 * is kept between calls.
 */
#include "TestUtil.h"

#include <cstdio>
#include <sstream>

#include "dravel/parameters/Parameter.h"
#include "tansic/NimbraParameter.h"

using namespace QEL;
using namespace QEL::Tansic;

namespace TansicTest {

boost::shared_ptr<Kernel> compile(const std::string& text, const Definitions& defs,
                                  boost::shared_ptr<const FunctionLibrary> lib) {
    return KernelFrontEndCompiler(text, lib, defs).kernel();
}

// Keeps the order of the list and does not sort. An empty list gives "", which is what tests
// compare with for a clean compile.
std::string diagnostics(const ErrorWarningInfoList& list) {
    std::ostringstream os;
    for (const ErrorWarningInfo& e : list)
        os << "line " << e.line() << ": " << (e.type() == INFO_ERROR ? "error" : "warning") << ": " << e.text() << "\n";
    return os.str();
}

namespace {

// %g keeps six significant digits and drops trailing zeros, so 1 prints as "1" and gets ".0"
// added, while 0.5 and 1e+20 stay as they are. The letters in the search set also leave "inf" and
// "nan" alone. Floats that differ only past the sixth digit print alike.
std::string f(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    std::string s = buf;
    if (s.find_first_of(".einf") == std::string::npos)
        s += ".0";
    return s;
}

// Null when the parameter holds another class. The result is a bare pointer, so use it only while
// p keeps the parameter alive.
template <class T>
const T* as(const boost::shared_ptr<Dravel::ParameterBase>& p) {
    auto t = boost::dynamic_pointer_cast<Dravel::Parameter<T>>(p);
    return t ? &t->value() : nullptr;
}

// The caller must pass an n that matches V. The formatter is a plain function pointer on the
// element type, hence the small wrappers below.
template <class V>
std::string vec(const char* name, const V& v, int n, std::string (*one)(typename V::value_type)) {
    std::string s = std::string(name) + "(";
    for (int i = 0; i < n; ++i)
        s += (i ? ", " : "") + one(v[i]);
    return s + ")";
}

std::string fs(float v) {
    return f(v);
}
std::string is(int v) {
    return std::to_string(v);
}
std::string bs(bool v) {
    return v ? "true" : "false";
}

template <unsigned N>
std::string mat(const FloatMatrix<N>& m) {
    // printed column by column, as the kernel language writes matrices
    std::string s = "float" + std::to_string(N) + "x" + std::to_string(N) + "(";
    for (unsigned c = 0; c < N; ++c)
        for (unsigned r = 0; r < N; ++r)
            s += (c || r ? ", " : "") + f(m(r, c));
    return s + ")";
}

} // namespace

std::string describeValue(const boost::shared_ptr<Dravel::ParameterBase>& p) {
    if (!p)
        return "<null>";
    // Quotes inside the text are not escaped.
    if (auto v = as<std::string>(p)) return "\"" + *v + "\"";
    if (auto v = as<int>(p)) return std::to_string(*v);
    if (auto v = as<float>(p)) return f(*v);
    if (auto v = as<bool>(p)) return *v ? "true" : "false";
    if (auto v = as<float2>(p)) return vec("float2", *v, 2, fs);
    if (auto v = as<float3>(p)) return vec("float3", *v, 3, fs);
    if (auto v = as<float4>(p)) return vec("float4", *v, 4, fs);
    if (auto v = as<int2>(p)) return vec("int2", *v, 2, is);
    if (auto v = as<int3>(p)) return vec("int3", *v, 3, is);
    if (auto v = as<int4>(p)) return vec("int4", *v, 4, is);
    if (auto v = as<bool2>(p)) return vec("bool2", *v, 2, bs);
    if (auto v = as<bool3>(p)) return vec("bool3", *v, 3, bs);
    if (auto v = as<bool4>(p)) return vec("bool4", *v, 4, bs);
    if (auto v = as<float2x2>(p)) return mat(*v);
    if (auto v = as<float3x3>(p)) return mat(*v);
    if (auto v = as<float4x4>(p)) return mat(*v);
    return "<unknown type>";
}

std::string describe(const KernelInterface& k) {
    std::string s;
    auto add = [&s](const std::string& part) {
        if (!s.empty())
            s += "; ";
        s += part;
    };
    // A name in neither map is skipped without a word, whereas a parameter or dependent missing
    // from its map makes at() throw.
    for (const std::string& n : k.orderedImageParameters()) {
        auto in = k.inputMap().find(n);
        if (in != k.inputMap().end())
            add("in " + n + ":" + std::to_string(in->second.nChannels()));
        auto out = k.outputMap().find(n);
        if (out != k.outputMap().end())
            add("out " + n + ":" + std::to_string(out->second.nChannels()));
    }
    for (const std::string& n : k.orderedParameters()) {
        const ParameterInfo& p = k.parameterMap().at(n);
        std::string part = "param " + n + ":" + p.type().name();
        if (!p.metadata().empty()) {
            part += "{";
            for (std::size_t i = 0; i < p.metadata().size(); ++i)
                part += (i ? "," : "") + p.metadata()[i].parameter()->name() + "=" + describeValue(p.metadata()[i].parameter());
            part += "}";
        }
        add(part);
    }
    for (const std::string& n : k.orderedDependents())
        add("dep " + n + ":" + k.dependentMap().at(n).type().name());
    if (!k.kernelMetadata().empty()) {
        std::string part = "meta ";
        for (std::size_t i = 0; i < k.kernelMetadata().size(); ++i)
            part += (i ? "," : "") + k.kernelMetadata()[i].parameter()->name() + "=" +
                    describeValue(k.kernelMetadata()[i].parameter());
        add(part);
    }
    // Imports come in the map's own iteration order.
    for (const auto& imp : k.importMap())
        add("import " + imp.first);
    return s;
}

} // namespace TansicTest
