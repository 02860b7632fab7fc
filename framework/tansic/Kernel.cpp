/*
 * Turns source texts into compiled function libraries and kernels, recording problems as
 * diagnostics beside the result. Both front ends take a text through the same steps: preprocess,
 * parse declarations, resolve imports, parse bodies. The library path runs these steps across all
 * texts at once so that they can import each other, then decides which libraries are usable. The
 * kernel path handles one text, looks up imports in a finished FunctionLibrary, and finally copies
 * the parsed program into the interface that callers read.
 */
#include "tansic/Kernel.h"

#include <algorithm>
#include <functional>
#include <set>

#include "tansic/Parser.h"
#include "tansic/Preprocessor.h"

namespace QEL {
namespace Tansic {

Type parameterType(const TType& t) {
    const int arraySize = t.isArray() ? t.getArraySize() : 0;
    const int n = t.getNominalSize();
    // The arithmetic on enumerators needs each family in Type::BasicType to be consecutive and in
    // size order. A sampler with n = 3 gives IMAGE1 + 2.
    if (t.isSampler())
        return Type(static_cast<Type::BasicType>(Type::IMAGE1 + n - 1), arraySize);
    switch (t.getBasicType()) {
    case EbtBool:
        // The scalar is chosen by name and only the vectors are computed: n = 1 gives BOOL, n = 3
        // gives BOOL2 + 1. Int and float follow the same pattern.
        return Type(n == 1 ? Type::BOOL : static_cast<Type::BasicType>(Type::BOOL2 + n - 2), arraySize);
    case EbtInt:
        return Type(n == 1 ? Type::INT : static_cast<Type::BasicType>(Type::INT2 + n - 2), arraySize);
    case EbtFloat:
        // Matrices must be tested before vectors, because both have basic type float. Here n = 2
        // gives FLOAT2X2 and n = 4 gives FLOAT2X2 + 2.
        if (t.isMatrix())
            return Type(static_cast<Type::BasicType>(Type::FLOAT2X2 + n - 2), arraySize);
        return Type(n == 1 ? Type::FLOAT : static_cast<Type::BasicType>(Type::FLOAT2 + n - 2), arraySize);
    default:
        // Every basic type without a case above ends up as REGION, so a new one needs its own
        // case.
        return Type(Type::REGION, arraySize);
    }
}

// ---------------------------------------------------------------- FunctionLibrary

FunctionLibrary::FunctionLibrary() {}
FunctionLibrary::~FunctionLibrary() {}

bool FunctionLibrary::isValid() const {
    return nErrors(diagnostics_) == 0;
}

// The pointer refers to a Program owned by programs_, so it lasts only as long as this
// FunctionLibrary.
const Program* FunctionLibrary::library(const std::string& name) const {
    auto it = valid_.find(name);
    return it == valid_.end() ? 0 : it->second;
}

std::vector<std::string> FunctionLibrary::libraryNames() const {
    std::vector<std::string> names;
    // Walks programs_ because valid_ is sorted by name. The pointer comparison drops a text that
    // repeats a name: if texts 0 and 1 both define "a", only text 0 can be in valid_, and "a" is
    // listed once.
    for (const auto& p : programs_)
        if (valid_.count(p->name) && valid_.at(p->name) == p.get())
            names.push_back(p->name);
    return names;
}

// Does not consult valid_, so a text that failed still gives the name it declared.
std::string FunctionLibrary::libraryName(int sourceId) const {
    if (sourceId < 0 || sourceId >= static_cast<int>(programs_.size()))
        return std::string();
    return programs_[sourceId]->name;
}

std::string FunctionLibrary::failedLibrary(const std::string& name) const {
    auto it = failed_.find(name);
    return it == failed_.end() ? std::string() : it->second;
}

LibraryFrontEndCompiler::LibraryFrontEndCompiler(const std::vector<std::string>& sources, const Definitions& definitions) {
    compile(sources, definitions);
}

LibraryFrontEndCompiler::LibraryFrontEndCompiler(const std::string& source, const Definitions& definitions) {
    compile(std::vector<std::string>(1, source), definitions);
}

// Works in passes over all texts, since an import may name a later text: declarations and names
// first, then imports, cycle check, bodies and usability.
void LibraryFrontEndCompiler::compile(const std::vector<std::string>& sources, const Definitions& definitions) {
    library_.reset(new FunctionLibrary);
    FunctionLibrary& lib = *library_;
    const std::size_t n = sources.size();
    // each text keeps its own diagnostics list so that lists stay in text order
    std::vector<ErrorWarningInfoList> lists(n);
    // Held by pointer so that each Diagnostics stays at its address while the vector grows; the
    // parsers are handed a reference and run again in later loops.
    std::vector<std::unique_ptr<Diagnostics>> diags;
    // Tokens point into the texts and into each preprocessor's copies of the
    // definitions, so the preprocessors live until every body is parsed.
    std::vector<std::unique_ptr<Preprocessor>> preprocessors;
    std::vector<std::unique_ptr<Parser>> parsers;
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < n; ++i) {
        diags.emplace_back(new Diagnostics(lists[i], static_cast<int>(i)));
        lib.programs_.emplace_back(new Program);
        preprocessors.emplace_back(new Preprocessor(*diags[i], definitions));
        std::vector<Token> toks = preprocessors[i]->run(sources[i]);
        // Captures byName by reference, so a lookup made after this loop sees the names of all
        // texts, not just those before text i.
        auto lookup = [&lib, &byName](const std::string& name) -> const Program* {
            auto it = byName.find(name);
            return it == byName.end() ? 0 : lib.programs_[it->second].get();
        };
        parsers.emplace_back(new Parser(*diags[i], std::move(toks), *lib.programs_[i], lookup));
        if (!diags[i]->stopped())
            parsers[i]->parseDeclarations();
        Program& p = *lib.programs_[i];
        // A kernel text is reported and kept out of byName, so no library can import it.
        if (!p.isLibrary && !diags[i]->stopped() && !p.name.empty()) {
            diags[i]->error(p.line, "expected a library, found kernel '" + p.name + "'");
            continue;
        }
        if (p.name.empty())
            continue;
        // The first text to use a name keeps it. If texts 0 and 2 share a name, text 2 gets the
        // error and imports go to text 0.
        auto it = byName.find(p.name);
        if (it != byName.end()) {
            diags[i]->error(p.line, "library '" + p.name + "' is already defined by text " + std::to_string(it->second));
            continue;
        }
        byName[p.name] = i;
    }
    // Must wait until the loop above has registered every name.
    for (std::size_t i = 0; i < n; ++i)
        if (!diags[i]->stopped())
            parsers[i]->resolveImports();

    // import cycles, and an order in which every library comes after its imports
    std::vector<int> state(n, 0);
    std::vector<std::size_t> order;
    // Depth-first walk with state 0 for unseen, 1 for on the current path and 2 for finished. If A
    // imports B and B imports C, the order becomes C, B, A.
    std::function<void(std::size_t)> visit = [&](std::size_t i) {
        state[i] = 1;
        const Program& p = *lib.programs_[i];
        for (const auto& imp : p.imports) {
            auto it = byName.find(imp.first);
            if (it == byName.end())
                continue;
            // Meeting a text still on the path closes a cycle, including a library that imports
            // itself. The error goes to the text whose import closes it, and the walk does not
            // descend again.
            if (state[it->second] == 1)
                diags[i]->error(imp.second, "import cycle: library '" + p.name + "' imports '" + imp.first +
                                                "', which imports '" + p.name + "' again");
            else if (state[it->second] == 0)
                visit(it->second);
        }
        state[i] = 2;
        order.push_back(i);
    };
    // the import graph has at most one edge per import line, so its depth is bounded by the text count
    for (std::size_t i = 0; i < n; ++i)
        if (state[i] == 0)
            visit(i);
    // Follows the import order, so the bodies of an import are parsed before those of its
    // importers. Texts with errors still take part unless their diagnostics have stopped.
    for (std::size_t i : order)
        if (!diags[i]->stopped())
            parsers[i]->parseBodies();

    // a library is usable when it and everything it imports compiled
    std::vector<bool> ok(n, false);
    // The same order means ok[] is settled for imports before it is read; an import not yet
    // reached because of a cycle still counts as false.
    for (std::size_t i : order) {
        const Program& p = *lib.programs_[i];
        // count() comes before byName[...] so that the lookup cannot insert a name. The index
        // comparison rules out a text that repeats another's name.
        bool good = diags[i]->nErrors() == 0 && p.isLibrary && !p.name.empty() && byName.count(p.name) &&
                    byName[p.name] == i;
        for (const auto& imp : p.imports) {
            auto it = byName.find(imp.first);
            good = good && it != byName.end() && ok[it->second];
        }
        ok[i] = good;
        if (good) {
            lib.valid_[p.name] = &p;
        } else if (p.isLibrary && !p.name.empty() && byName.count(p.name) && byName[p.name] == i) {
            // the library to name when a kernel imports this one
            std::string culprit = p.name;
            // A library with errors of its own names itself. Otherwise the first unusable import
            // is followed.
            if (diags[i]->nErrors() == 0)
                for (const auto& imp : p.imports) {
                    auto it = byName.find(imp.first);
                    if (it != byName.end() && !ok[it->second]) {
                        // The import was handled earlier, so its entry already names the root
                        // cause. If A imports B, B imports C and only C has errors, all three
                        // entries say C.
                        const std::string deeper = lib.failedLibrary(imp.first);
                        culprit = deeper.empty() ? imp.first : deeper;
                        break;
                    }
                }
            lib.failed_[p.name] = culprit;
        }
    }
    for (const ErrorWarningInfoList& l : lists)
        lib.diagnostics_.insert(lib.diagnostics_.end(), l.begin(), l.end());
}

// ---------------------------------------------------------------- Kernel

Kernel::Kernel()
    : program_(new Program) {}
Kernel::~Kernel() {}

bool Kernel::isValid() const {
    return nErrors(diagnostics_) == 0;
}

// Findings are appended without sorting, and isValid() counts afresh on each call, so an added
// error makes a valid kernel invalid.
void Kernel::addErrorsAndWarnings(const ErrorWarningInfoList& more) {
    diagnostics_.insert(diagnostics_.end(), more.begin(), more.end());
}

namespace {

ParserMetadataList entries(const std::vector<MetadataValue>& values) {
    ParserMetadataList out;
    for (const MetadataValue& m : values)
        out.push_back(makeMetadataEntry(m));
    return out;
}

// Copies names, types and metadata out of the program. The ordered lists keep declaration order
// beside the maps that are looked up by name.
void buildInterface(const Program& p, const std::unordered_map<const Symbol*, int>& sampling, KernelInterface& k) {
    k.name_ = p.name;
    k.kernelMetadata_ = entries(p.metadata);
    for (Symbol* in : p.inputs) {
        auto found = sampling.find(in);
        // An input with no entry in the sampling map is reported as SAMPLE_NONE.
        const int sample = found == sampling.end() ? SAMPLE_NONE : found->second;
        k.inputMap_.insert(std::make_pair(in->name(), ImageInputType(in->type().getNominalSize(), static_cast<SampleType>(sample))));
    }
    for (Symbol* out : p.outputs)
        k.outputMap_.insert(std::make_pair(out->name(), ImageOutputType(out->type().getNominalSize(), 0)));
    for (Symbol* img : p.images)
        k.orderedImages_.push_back(img->name());
    // annotations runs parallel to parameters and is read with the same index, so the two must
    // stay the same length.
    for (std::size_t i = 0; i < p.parameters.size(); ++i) {
        Symbol* s = p.parameters[i];
        k.parameterMap_.insert(std::make_pair(s->name(), ParameterInfo(s->name(), parameterType(s->type()), entries(p.annotations[i]))));
        k.orderedParameters_.push_back(s->name());
    }
    for (Symbol* s : p.dependents) {
        k.dependentMap_.insert(std::make_pair(s->name(), ParameterInfo(s->name(), parameterType(s->type()), ParserMetadataList())));
        k.orderedDependents_.push_back(s->name());
    }
    for (const auto& imp : p.imports)
        k.importMap_[imp.first] = imp.second;
    // Maps each entry point present to the line of its function; other functions are skipped.
    for (const FunctionDecl* f : p.functions) {
        switch (f->entry) {
        case EntryPoint::EvaluatePixel:
            k.entryPointMap_["evaluatePixel"] = f->line;
            break;
        case EntryPoint::EvaluateDependents:
            k.entryPointMap_["evaluateDependents"] = f->line;
            break;
        case EntryPoint::Needed:
            k.entryPointMap_["needed"] = f->line;
            break;
        case EntryPoint::Changed:
            k.entryPointMap_["changed"] = f->line;
            break;
        case EntryPoint::Generated:
            k.entryPointMap_["generated"] = f->line;
            break;
        default:
            break;
        }
    }
}

} // namespace

KernelFrontEndCompiler::KernelFrontEndCompiler(const std::string& source, boost::shared_ptr<const FunctionLibrary> library,
                                               const Definitions& definitions)
    : kernel_(new Kernel) {
    Kernel& k = *kernel_;
    // The kernel shares ownership because imports resolve to Program pointers inside the library.
    k.library_ = library;
    Diagnostics diag(k.diagnostics_, 0);
    // Declared before the parser so that it is destroyed after it, since tokens may point into its
    // copies of the definitions.
    Preprocessor pp(diag, definitions);
    std::vector<Token> toks = pp.run(source);
    auto lookup = [library](const std::string& name) -> const Program* {
        return library ? library->library(name) : 0;
    };
    // Gives the parser a reason when a known library cannot be imported, telling its own errors
    // from those of a library beneath it. An empty string means there is nothing to add.
    auto whyNot = [library](const std::string& name) -> std::string {
        const std::string culprit = library ? library->failedLibrary(name) : std::string();
        if (culprit.empty())
            return std::string();
        if (culprit == name)
            return "library '" + name + "' has errors and cannot be imported";
        return "library '" + name + "' cannot be imported: library '" + culprit + "' has errors";
    };
    Parser parser(diag, std::move(toks), *k.program_, lookup, whyNot);
    if (!diag.stopped())
        parser.parseDeclarations();
    if (k.program_->isLibrary && !k.program_->name.empty())
        diag.error(k.program_->line, "expected a kernel, found library '" + k.program_->name + "'");
    if (!diag.stopped())
        parser.resolveImports();
    if (!diag.stopped())
        parser.parseBodies();
    // shown in line order; the checks of the whole kernel run after the bodies
    std::stable_sort(k.diagnostics_.begin(), k.diagnostics_.end(),
                     [](const ErrorWarningInfo& a, const ErrorWarningInfo& b) { return a.line_ < b.line_; });
    if (diag.stopped() && !k.diagnostics_.empty() && diag.nErrors() >= Diagnostics::kMaxErrors) {
        // keep the note that compilation stopped at the end
        auto it = std::find_if(k.diagnostics_.begin(), k.diagnostics_.end(), [](const ErrorWarningInfo& e) {
            return e.text_ == "too many errors; compilation stopped";
        });
        // Sorting may have moved the note among the errors. Rotating by one puts it last and keeps
        // the rest in order: a, note, b, c becomes a, b, c, note.
        if (it != k.diagnostics_.end())
            std::rotate(it, it + 1, k.diagnostics_.end());
    }
    // Runs even after errors, so an invalid kernel still exposes whatever was parsed.
    buildInterface(*k.program_, parser.inputSampling(), k.interface_);
}

} // namespace Tansic
} // namespace QEL
