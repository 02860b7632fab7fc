/*
 * Checks a text of free functions by wrapping it in a generated kernel, running the ordinary
 * kernel front end over that and translating the diagnostics back. The constructor builds a frame
 * that declares inputs as parameters and outputs as dependents, rewrite() swaps the names in the
 * text for the frame's internal ones, and restoreNames() reverses this in messages. The frame
 * fills exactly one line and rewriting keeps line breaks, so a compiled line number is one more
 * than the source line. An early exit leaves kernel_ null, which is what makes isValid() false
 * when no function was found or compilation was not reached.
 */
#include "tansic/GeneralPurpose.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tansic/Kernel.h"
#include "tansic/ParserSupport.h"

namespace QEL {
namespace Tansic {

GeneralPurposeIntermediate::GeneralPurposeIntermediate() = default;
GeneralPurposeIntermediate::~GeneralPurposeIntermediate() = default;

bool GeneralPurposeIntermediate::isValid() const {
    return kernel_ && kernel_->isValid() && nErrors(diagnostics_) == 0;
}

namespace {

// The functions are checked as the per-frame function of a kernel that the
// front end builds around them: inputs become parameters, outputs
// dependents, and "evaluateParameters" the kernel's evaluateDependents. Every
// name of that frame starts with this prefix, which the text may not use.
const std::string kPrefix = "__gp";
const std::string kFunction = "evaluateParameters";
// Entry names of kernels are ordinary function names here.
const char* const kEntryNames[] = {"evaluateDependents", "evaluatePixel", "needed", "changed", "generated"};

// The cast matters: the cctype functions are undefined for negative values, which bytes above 127
// have where char is signed.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The declaration of a value of type `type` named `name`; false for types
// that are no values (images, regions).
bool declaration(const Type& type, const std::string& name, std::string& out) {
    // Relies on the order of the enumeration: whatever follows FLOAT4X4 counts as holding no
    // value.
    if (type.basicType() > Type::FLOAT4X4)
        return false;
    // The type is rebuilt from the basic type alone because the array size has to follow the name:
    // three floats named __gpi0_ give "float __gpi0_[3]".
    out = Type(type.basicType()).name() + " " + name;
    if (type.isArray())
        out += "[" + std::to_string(type.arraySize()) + "]";
    return true;
}

struct Rewrite {
    std::string text; // the rewritten source
    // Holds only the names made up here for unknown qualified names; the constructor merges them
    // with those of the frame.
    std::map<std::string, std::string> names; // internal name -> the name as written
    std::vector<std::pair<int, std::string>> errors; // (line, message)
};

// Renames, token by token outside comments, the names of the frame: "a::b"
// outputs (and unknown qualified names, so that they are reported as
// written), the inputs, the function and the kernel entry names. Line
// breaks are kept, so lines do not move.
Rewrite rewrite(const std::string& src, const std::map<std::string, std::string>& inputs,
                const std::map<std::string, std::string>& outputs) {
    Rewrite r;
    r.text.reserve(src.size() + 64);
    int line = 1;
    int unknown = 0;
    std::size_t i = 0;
    const std::size_t n = src.size();
    // Counts "\r\n" once, at its '\n'. The test looks at the character after k even when that lies
    // beyond the range, so passing '\r' and '\n' in separate calls gives the same total.
    auto countLines = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (src[k] == '\n' || (src[k] == '\r' && (k + 1 >= n || src[k + 1] != '\n')))
                ++line;
    };
    // Stays true across blanks and comments, so an indented '#' still opens a preprocessor line.
    bool lineStart = true;
    char prevSignificant = 0;
    while (i < n) {
        const char c = src[i];
        // preprocessor lines stay as they are
        if (lineStart && c == '#') {
            // Stops before the line break, leaving it to the branch below that counts it and sets
            // lineStart again.
            std::size_t e = i;
            while (e < n && src[e] != '\n' && src[e] != '\r')
                ++e;
            r.text.append(src, i, e - i);
            i = e;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            std::size_t e = i;
            while (e < n && src[e] != '\n' && src[e] != '\r')
                ++e;
            r.text.append(src, i, e - i);
            i = e;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            std::size_t e = src.find("*/", i + 2);
            // An unterminated comment runs to the end of the text.
            e = e == std::string::npos ? n : e + 2;
            r.text.append(src, i, e - i);
            countLines(i, e);
            i = e;
            continue;
        }
        if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // literal. An unescaped line break does end it, which is why the span is passed to
            // countLines.
            std::size_t e = i + 1;
            while (e < n && src[e] != '"' && src[e] != '\n' && src[e] != '\r')
                e += (src[e] == '\\' && e + 1 < n) ? 2 : 1;
            e = std::min(n, e + 1);
            r.text.append(src, i, e - i);
            countLines(i, e);
            i = e;
            lineStart = false;
            continue;
        }
        if (c == '\n' || c == '\r') {
            countLines(i, i + 1);
            r.text += c;
            ++i;
            lineStart = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            r.text += c;
            ++i;
            continue;
        }
        lineStart = false;
        // Taking the whole run keeps the letters of "1.0e5" or "2f" from being looked up as names,
        // which would corrupt the number if an input were called f.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // a number with its suffix letters: no identifier inside
            std::size_t e = i;
            while (e < n && (isIdentChar(src[e]) || src[e] == '.'))
                ++e;
            r.text.append(src, i, e - i);
            i = e;
            prevSignificant = '0';
            continue;
        }
        if (!isIdentStart(c)) {
            r.text += c;
            prevSignificant = c;
            ++i;
            continue;
        }
        std::size_t e = i;
        while (e < n && isIdentChar(src[e]))
            ++e;
        const std::string ident = src.substr(i, e - i);
        // Names after a '.' are fields or swizzles: with an input called r, the r in "v.r" must
        // stay. Blanks and comments in between do not reset prevSignificant.
        const bool member = prevSignificant == '.';
        prevSignificant = 'a';
        // a qualified name "a :: b" (blanks and line breaks allowed around "::")
        std::size_t k = e;
        // Only looks ahead. If no "::" follows, i moves just to e and the main loop copies the
        // blanks and counts the breaks itself.
        while (k < n && (src[k] == ' ' || src[k] == '\t' || src[k] == '\n' || src[k] == '\r'))
            ++k;
        if (!member && k + 1 < n && src[k] == ':' && src[k + 1] == ':') {
            std::size_t m = k + 2;
            while (m < n && (src[m] == ' ' || src[m] == '\t' || src[m] == '\n' || src[m] == '\r'))
                ++m;
            if (m < n && isIdentStart(src[m])) {
                std::size_t me = m;
                while (me < n && isIdentChar(src[me]))
                    ++me;
                const std::string written = ident + "::" + src.substr(m, me - m);
                auto o = outputs.find(written);
                std::string internal;
                if (o != outputs.end()) {
                    internal = o->second;
                } else {
                    // Each occurrence gets a fresh number, so the same unknown name used twice
                    // becomes __gpu0_ and __gpu1_, both restored to the same spelling in messages.
                    internal = kPrefix + "u" + std::to_string(unknown++) + "_";
                    r.names[internal] = written;
                }
                // The breaks inside the span go after the new name: "a ::", a break and "b = 1"
                // become "__gpo0_", the break and " = 1".
                r.text += internal;
                // keep the line breaks of the span
                for (std::size_t q = i; q < me; ++q)
                    if (src[q] == '\n' || src[q] == '\r')
                        r.text += src[q];
                countLines(i, me);
                i = me;
                continue;
            }
        }
        if (ident.compare(0, kPrefix.size(), kPrefix) == 0) {
            // The name is still copied below, but the recorded error stops the constructor before
            // it compiles the text. This keeps the text from reaching or redefining the frame's
            // own names.
            r.errors.push_back(std::make_pair(line, "names beginning with '" + kPrefix + "' are reserved"));
        } else if (!member && ident == kFunction) {
            r.text += "evaluateDependents";
            i = e;
            continue;
        } else if (!member && std::find(std::begin(kEntryNames), std::end(kEntryNames), ident) != std::end(kEntryNames)) {
            // A helper called "needed" becomes __gpe_needed_, so the kernel compiler does not take
            // it for an entry point. It also keeps a function written as evaluateDependents apart
            // from the renamed evaluateParameters.
            r.text += kPrefix + "e_" + ident + "_";
            i = e;
            continue;
        } else if (!member && !ParserSupport::isReserved(ident)) {
            // an input, unless the name is called (a built-in function the
            // input's name shadows only as a value)
            auto in = inputs.find(ident);
            // With an input called scale, "scale * 2.0" becomes "__gpi0_ * 2.0" while "scale
            // (2.0)" is left alone. Scopes are not tracked, so a local variable of that name is
            // renamed in the same way.
            std::size_t q = e;
            while (q < n && (src[q] == ' ' || src[q] == '\t'))
                ++q;
            if (in != inputs.end() && !(q < n && src[q] == '(')) {
                r.text += in->second;
                i = e;
                continue;
            }
        }
        r.text += ident;
        i = e;
    }
    return r;
}

std::string restoreNames(const std::string& text, const std::map<std::string, std::string>& names) {
    // one pass, longest internal name first, so that a restored name is
    // never renamed again
    std::vector<std::pair<std::string, std::string>> list(names.begin(), names.end());
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        // A match is skipped whole, so __gpe_evaluateDependents_ is restored at its first
        // character and the "evaluateDependents" inside it is never turned into
        // evaluateParameters. The keys must not be empty: an empty one would match without
        // advancing i.
        for (const auto& p : list)
            if (text.compare(i, p.first.size(), p.first) == 0) {
                out += p.second;
                i += p.first.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The outputs a function assigns, itself or through what it calls.
void collectWrites(const FunctionDecl* f, std::set<const FunctionDecl*>& seen, std::set<const Symbol*>& out) {
    // A null callee ends the walk, and the seen set both ends recursion and keeps a shared helper
    // from being walked twice.
    if (!f || !seen.insert(f).second)
        return;
    for (const GlobalWrite& w : f->writes)
        out.insert(w.symbol);
    for (const CallSite& c : f->calls)
        collectWrites(c.callee, seen, out);
}

} // namespace

// The intermediate is created before anything can fail, so pIntermediate() is not null after
// errors; callers must ask isValid().
GeneralPurposeFrontEndCompiler::GeneralPurposeFrontEndCompiler(const std::string& source,
                                                               const std::vector<ParameterNameType>& inputs,
                                                               const std::vector<ParameterNameType>& outputs,
                                                               const Definitions& definitions)
    : intermediate_(new GeneralPurposeIntermediate) {
    GeneralPurposeIntermediate& im = *intermediate_;
    std::map<std::string, std::string> names; // internal -> external
    std::map<std::string, std::string> inputNames, outputNames; // external -> internal
    // Nothing added to the frame may contain a line break before its end, or the line numbers of
    // the diagnostics shift.
    std::string frame = "<languageVersion : 1.0;> kernel " + kPrefix + "Functions {";
    auto frameError = [&](const std::string& text) { im.diagnostics_.push_back(ErrorWarningInfo(0, 1, text, INFO_ERROR)); };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        GeneralPurposeIntermediate::Input in;
        in.name = inputs[k].name();
        in.type = inputs[k].type();
        // The closing underscore keeps __gpi1_ from being a prefix of __gpi10_.
        const std::string internal = kPrefix + "i" + std::to_string(k) + "_";
        std::string decl;
        if (inputNames.count(in.name)) {
            frameError("input '" + in.name + "' given twice");
        } else if (!declaration(in.type, internal, decl)) {
            frameError("input '" + in.name + "' has the type " + in.type.name() + ", which holds no value");
        } else {
            // a name the language cannot spell is declared but never read
            in.declared = !in.name.empty() && isIdentStart(in.name[0]) &&
                          std::all_of(in.name.begin(), in.name.end(), isIdentChar) && !ParserSupport::isReserved(in.name);
            frame += " parameter " + decl + ";";
            if (in.declared)
                inputNames[in.name] = internal;
            names[internal] = in.name;
        }
        // Rejected inputs are stored too, so the list matches the caller's vector index by index;
        // the same holds for the outputs below.
        im.inputs_.push_back(in);
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        GeneralPurposeIntermediate::Output out;
        out.name = outputs[k].name();
        out.type = outputs[k].type();
        out.internalName = kPrefix + "o" + std::to_string(k) + "_";
        std::string decl;
        if (outputNames.count(out.name)) {
            frameError("output '" + out.name + "' given twice");
        } else if (!declaration(out.type, out.internalName, decl)) {
            frameError("output '" + out.name + "' has the type " + out.type.name() + ", which holds no value");
        } else {
            frame += " dependent " + decl + ";";
            // rewrite() looks outputs up as "node::param" joined without blanks, so the key has to
            // be spelled that way to be found.
            outputNames[out.name] = out.internalName;
            names[out.internalName] = out.name;
        }
        im.outputs_.push_back(out);
    }
    frame += " output pixel1 " + kPrefix + "dst_; void evaluatePixel() { " + kPrefix + "dst_ = 0.0; }\n";

    Rewrite rw = rewrite(source, inputNames, outputNames);
    for (const auto& e : rw.errors)
        im.diagnostics_.push_back(ErrorWarningInfo(0, e.first, e.second, INFO_ERROR));
    names.insert(rw.names.begin(), rw.names.end());
    for (const char* entry : kEntryNames)
        names[kPrefix + "e_" + entry + "_"] = entry;
    // The user wrote evaluateParameters, so messages about the kernel's entry must name that
    // instead.
    names["evaluateDependents"] = kFunction;
    names[kPrefix + "Functions"] = "the functions";
    if (nErrors(im.diagnostics_) != 0)
        return;

    // The break before the brace is needed: a text ending in a "//" comment would otherwise
    // swallow it.
    KernelFrontEndCompiler compiler(frame + rw.text + "\n}\n", boost::shared_ptr<const FunctionLibrary>(),
                                    definitions);
    boost::shared_ptr<Kernel> kernel = compiler.kernel();
    const int lastLine = 1 + static_cast<int>(std::count(source.begin(), source.end(), '\n'));
    for (const ErrorWarningInfo& d : kernel->errorsAndWarnings()) {
        // the frame is line 1 and the closing brace the line after the text
        const int line = std::max(1, std::min(d.line() - 1, lastLine));
        im.diagnostics_.push_back(ErrorWarningInfo(d.sourceId(), line, restoreNames(d.text(), names), d.type()));
    }
    // The diagnostics are already copied, so the caller still sees why the kernel was refused.
    if (!kernel->isValid())
        return;
    const FunctionDecl* f = kernel->program().findEntry(EntryPoint::EvaluateDependents);
    if (!f) {
        im.diagnostics_.push_back(ErrorWarningInfo(0, 1, "no function 'void " + kFunction + "()' defined", INFO_ERROR));
        return;
    }
    std::set<const FunctionDecl*> seen;
    std::set<const Symbol*> written;
    collectWrites(f, seen, written);
    // Symbols carry the internal names, hence the comparison with internalName. Writes to anything
    // that is not an output match nothing here.
    for (GeneralPurposeIntermediate::Output& out : im.outputs_)
        for (const Symbol* s : written)
            if (s->name() == out.internalName)
                out.assigned = true;
    im.functionNames_.push_back(kFunction);
    im.kernel_ = kernel;
}

} // namespace Tansic
} // namespace QEL
