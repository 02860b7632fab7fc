// What the front end produces for one kernel or library text: its symbols,
// functions with their typed bodies, metadata and imports.
#pragma once

#include <boost/shared_ptr.hpp>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tansic/BuiltinIds.h"
#include "tansic/IntermNode.h"

namespace QEL {
namespace Tansic {

class Program;

enum class SymbolKind { Local,
                        FunctionParameter,
                        Constant,
                        Parameter,
                        Dependent,
                        Input,
                        Output };

// A named value. Symbols are identified by address; tree nodes point at them.
class Symbol {
public:
    Symbol(const std::string& name, const TType& type, SymbolKind kind, int line)
        : name_(name), type_(type), kind_(kind), line_(line) {}
    const std::string& name() const { return name_; }
    const TType& type() const { return type_; }
    SymbolKind kind() const { return kind_; }
    int line() const { return line_; }
    // Value of a constant (kind Constant), else empty.
    const boost::shared_array<constUnion>& constValue() const { return constValue_; }
    void setConstValue(const boost::shared_array<constUnion>& v) { constValue_ = v; }

private:
    std::string name_;
    TType type_;
    SymbolKind kind_;
    int line_;
    boost::shared_array<constUnion> constValue_;
};

// One metadata entry or annotation: key and value (a string or a constant).
struct MetadataValue {
    std::string key;
    int line = 0;
    bool isString = false;
    std::string text; // the string value
    boost::shared_ptr<TIntermConstantUnion> constant; // the constant value
};

enum class BuiltinClass {
    Math, // usable anywhere
    ImageAccess, // evaluatePixel, evaluateDependents and what they call
    PixelCoord, // outCoord: the same
    Region, // region functions, evaluateDependents and what they call (dod: region functions only)
    Anywhere // pixelSize, pixelAspectRatio
};

struct BuiltinFunction {
    std::string name;
    TType returnType;
    std::vector<TType> params;
    BuiltinClass cls;
    BuiltinId id; // the same for every signature of the name
    std::string signature() const;
};

struct CallSite {
    FunctionDecl* callee; // user or library function, or null
    const BuiltinFunction* builtin; // built-in, or null
    int line;
};

struct GlobalWrite {
    Symbol* symbol;
    int line;
};

enum class EntryPoint { None,
                        EvaluatePixel,
                        EvaluateDependents,
                        Needed,
                        Changed,
                        Generated };

class FunctionDecl {
public:
    std::string name;
    std::string library; // library the function belongs to; empty for a kernel's own
    TType returnType{EbtVoid};
    std::vector<Symbol*> params;
    boost::shared_ptr<TIntermFunction> definition;
    int line = 0;
    EntryPoint entry = EntryPoint::None;
    // Gathered while the body is typed, for the whole-program checks.
    std::vector<CallSite> calls;
    std::vector<GlobalWrite> writes;
    // Set for library functions: which built-in classes they reach (directly or
    // through their callees).
    bool reachesImageAccess = false;
    bool reachesRegion = false;
    bool reachesDomain = false; // dod()

    // "name(float, float3)"
    std::string signature() const;
    std::string qualifiedName() const { return library.empty() ? name : library + "::" + name; }
};

class FunctionLibrary;

// One compiled text.
class Program {
public:
    bool isLibrary = false;
    std::string name;
    int line = 0;
    std::vector<MetadataValue> metadata;
    // Kernel declarations in source order.
    std::vector<Symbol*> inputs;
    std::vector<Symbol*> outputs;
    std::vector<Symbol*> parameters;
    std::vector<std::vector<MetadataValue>> annotations; // per parameter
    std::vector<Symbol*> dependents;
    std::vector<Symbol*> constants;
    std::vector<std::pair<std::string, int>> imports;
    std::vector<FunctionDecl*> functions;
    // Images in declaration order (inputs and the output).
    std::vector<Symbol*> images;

    Symbol* newSymbol(const std::string& name, const TType& type, SymbolKind kind, int line) {
        symbols_.emplace_back(new Symbol(name, type, kind, line));
        return symbols_.back().get();
    }
    FunctionDecl* newFunction() {
        functionStore_.emplace_back(new FunctionDecl);
        return functionStore_.back().get();
    }
    FunctionDecl* findEntry(EntryPoint e) const {
        for (FunctionDecl* f : functions)
            if (f->entry == e)
                return f;
        return 0;
    }
    // Debug dump of every function.
    std::string dump() const;

private:
    std::vector<std::unique_ptr<Symbol>> symbols_;
    std::vector<std::unique_ptr<FunctionDecl>> functionStore_;
};

} // namespace Tansic
} // namespace QEL
