// Checks: reads and writes of symbols, conversion messages, and the checks
// of the whole text (entry points, recursion, what each entry point reaches).
#include "tansic/Parser.h"

#include <set>

#include "tansic/Builtins.h"
#include "tansic/ParserSupport.h"

namespace QEL {
namespace Tansic {

using namespace ParserSupport;

// Returns the message without reporting it, so the caller chooses the line. At most one hint is
// added, and the literal hint is tried before the constructor hint.
std::string Parser::convertMessage(const TType& from, const TType& to, const Expr& e) const {
    std::string m = "cannot convert " + typeName(from) + " to " + typeName(to);
    // With the literal 2 where a scalar float is needed, the text ends in "; write 2.0". The
    // isConst test has to stay, because the static cast in the next line reads the node as a
    // constant.
    if (e.intLiteral && to.getBasicType() == EbtFloat && isScalar(to) && isConst(e.node)) {
        m += "; write " + std::to_string(static_cast<const TIntermConstantUnion*>(e.node.get())->value(0).getIConst()) + ".0";
    } else if (from.getBasicType() != to.getBasicType() && from.getNominalSize() == to.getNominalSize() &&
               from.isMatrix() == to.isMatrix() && !isOpaque(from) && !isOpaque(to) && !from.isArray()) {
        // Offered only when the basic type alone differs: an int3 given for a float3 can be
        // wrapped in float3(...), while a float2 for a float3 gets no hint.
        m += "; use " + typeName(makeType(to.getBasicType(), to.getNominalSize(), to.isMatrix())) + "(...)";
    }
    return m;
}

// Reports and lets parsing go on. An expression without a node gets no error here.
void Parser::useAsValue(const Expr& e, int line) {
    if (e.root && e.root->kind() == SymbolKind::Output && e.node)
        diag_.error(line, "'" + e.root->name() + "' is an output and cannot be read");
}

// Only records the write. Whether it is allowed depends on which entry points reach the current
// function, and checkCalls settles that from this list once the calls are known. Outside a
// function nothing is recorded.
void Parser::noteWrite(Symbol* s, int line) {
    if (function_ && (s->kind() == SymbolKind::Output || s->kind() == SymbolKind::Dependent))
        function_->writes.push_back(GlobalWrite{s, line});
}

// Returns true only after every refusal has been tried and the write has been noted, so a refused
// assignment leaves no entry for checkCalls. A missing node fails without a message.
bool Parser::checkWritable(const Expr& e, int line, const char* what) {
    if (!e.node)
        return false;
    if (!e.lvalue || !e.root) {
        diag_.error(line, std::string("cannot assign to this expression: ") + what + " needs a variable");
        return false;
    }
    Symbol* s = e.root;
    // Outputs and dependents pass here on purpose: the right place to write them depends on the
    // entry point, which checkCalls judges later.
    switch (s->kind()) {
    case SymbolKind::Parameter:
        diag_.error(line, "cannot assign to parameter '" + s->name() + "'");
        return false;
    case SymbolKind::Input:
        diag_.error(line, "cannot assign to input '" + s->name() + "'");
        return false;
    case SymbolKind::Constant:
        diag_.error(line, "cannot assign to constant '" + s->name() + "'");
        return false;
    case SymbolKind::FunctionParameter:
        // Function parameters can be assigned to, including those declared 'in'; images are the
        // exception.
        if (s->type().isSampler()) {
            diag_.error(line, "cannot assign to image '" + s->name() + "'");
            return false;
        }
        break;
    default:
        break;
    }
    // A target such as v.xx would give one component two values at once.
    if (e.repeats) {
        diag_.error(line, "a swizzle that repeats a component cannot be assigned to");
        return false;
    }
    // This looks at the type of the expression, not of the symbol, so a single element of an array
    // can still be assigned.
    if (e.node->isArray()) {
        diag_.error(line, "cannot assign to array '" + s->name() + "' as a whole");
        return false;
    }
    noteWrite(s, line);
    return true;
}

// ---------------------------------------------------------------- whole-program checks

void Parser::checkKernel() {
    // parseOutput sets sawOutput_ even for a declaration it refuses, so a broken output is not
    // also reported as a missing one.
    if (prog_.outputs.empty() && !sawOutput_)
        diag_.error(prog_.line, "kernel '" + prog_.name + "' has no output; declare exactly one 'output pixelN name;'");
    // In the same way, sawEvaluatePixel_ is set once the function's name is read, before its
    // signature is judged.
    if (!prog_.findEntry(EntryPoint::EvaluatePixel) && !sawEvaluatePixel_)
        diag_.error(prog_.line, "kernel '" + prog_.name + "' has no evaluatePixel function");
}

void Parser::checkCalls() {
    // What a function reaches, from its own calls: taken as the search below
    // leaves it, after all its callees of this text (a library's functions
    // carry their own flags), so a chain of any length in any order of
    // definition gets them all.
    const auto takeReach = [](FunctionDecl* f) {
        for (const CallSite& c : f->calls) {
            if (c.builtin) {
                // Image access and pixel coordinates share one flag because the entry point rules
                // below allow or refuse them together.
                f->reachesImageAccess = f->reachesImageAccess || c.builtin->cls == BuiltinClass::ImageAccess ||
                                        c.builtin->cls == BuiltinClass::PixelCoord;
                f->reachesRegion = f->reachesRegion || c.builtin->cls == BuiltinClass::Region;
                // 'dod' is matched by its id because its rule is narrower: evaluateDependents may
                // use region functions but not 'dod'.
                f->reachesDomain = f->reachesDomain || c.builtin->id == BuiltinId::Dod;
            } else if (c.callee) {
                f->reachesImageAccess = f->reachesImageAccess || c.callee->reachesImageAccess;
                f->reachesRegion = f->reachesRegion || c.callee->reachesRegion;
                f->reachesDomain = f->reachesDomain || c.callee->reachesDomain;
            }
        }
    };
    // recursion: depth-first search over the text's own functions
    enum { White,
           Grey,
           Black };
    // A function not yet in the map reads as 0, which is White, so White must stay the first
    // enumerator.
    std::unordered_map<const FunctionDecl*, int> colour;
    // Each stack entry is a function and the index of its next unvisited call. The path from the
    // root is kept here rather than in nested C++ calls.
    std::vector<std::pair<FunctionDecl*, std::size_t>> stack;
    for (FunctionDecl* root : prog_.functions) {
        if (colour[root] != White)
            continue;
        stack.emplace_back(root, 0);
        colour[root] = Grey;
        while (!stack.empty()) {
            FunctionDecl* f = stack.back().first;
            // This reference points into the stack and is invalid after the emplace_back below, so
            // it must not be used once a callee has been pushed.
            std::size_t& i = stack.back().second;
            if (i >= f->calls.size()) {
                // every callee of this text is done by now (or the text is
                // recursive and refused), so what it reaches is known
                takeReach(f);
                colour[f] = Black;
                stack.pop_back();
                continue;
            }
            // The index moves on before the callee is entered, so the search resumes at the
            // following call when the callee is popped.
            const CallSite& c = f->calls[i++];
            // Built-ins have no callee to enter, and functions of another library already carry
            // their flags, which takeReach reads.
            if (!c.callee || c.callee->library != f->library)
                continue;
            int& cc = colour[c.callee];
            // Grey means the callee is still on the stack, so this call closes a cycle. If a calls
            // b and b calls a, both are Grey when b's call is looked at, and the error lands on
            // that call. A Black callee is finished and needs nothing.
            if (cc == Grey) {
                diag_.error(c.line, "recursive call of '" + c.callee->name + "' from '" + f->name +
                                        "': functions cannot call themselves");
            } else if (cc == White) {
                cc = Grey;
                stack.emplace_back(c.callee, 0);
            }
        }
    }

    // The flags set above are still needed for a library, since kernels that call it are judged by
    // them. The entry point rules do not apply to it.
    if (prog_.isLibrary)
        return;

    // per entry point: what its callees may use and write
    std::set<std::pair<int, std::string>> reported;
    bool outputWritten = false;
    for (FunctionDecl* entry : prog_.functions) {
        if (entry->entry == EntryPoint::None)
            continue;
        const EntryPoint e = entry->entry;
        // The three flags give: evaluatePixel may use images only; evaluateDependents may use
        // images and region functions but not 'dod'; the other entry points may use region
        // functions and 'dod' but no images.
        const bool imageOk = e == EntryPoint::EvaluatePixel || e == EntryPoint::EvaluateDependents;
        const bool regionOk = e != EntryPoint::EvaluatePixel;
        // evaluateDependents runs once per frame, before any domain is known
        const bool domainOk = regionOk && e != EntryPoint::EvaluateDependents;
        const std::string noDomains = ": it runs once per frame, without the inputs' domains";
        // Both containers start afresh for each entry point, because a helper that is fine under
        // one may be refused under another. The seen set also ends the walk when the functions are
        // recursive.
        std::vector<FunctionDecl*> work{entry};
        std::set<FunctionDecl*> seen{entry};
        while (!work.empty()) {
            FunctionDecl* f = work.back();
            work.pop_back();
            const std::string through = f == entry ? std::string() : " (reached through '" + f->name + "')";
            for (const CallSite& c : f->calls) {
                std::string msg;
                if (c.builtin) {
                    const BuiltinClass k = c.builtin->cls;
                    if ((k == BuiltinClass::ImageAccess || k == BuiltinClass::PixelCoord) && !imageOk)
                        msg = "'" + c.builtin->name + "' cannot be used in '" + entryName(e) + "'" + through;
                    else if (k == BuiltinClass::Region && !regionOk)
                        msg = "region function '" + c.builtin->name + "' cannot be used in '" + entryName(e) + "'" + through;
                    else if (c.builtin->id == BuiltinId::Dod && !domainOk)
                        msg = "'dod' cannot be used in '" + std::string(entryName(e)) + "'" + through + noDomains;
                } else if (c.callee && !c.callee->library.empty()) {
                    // Library functions are not walked, only judged by their flags, so the error
                    // lands on the kernel's own call. Functions of the kernel itself have an empty
                    // library name and are queued instead.
                    if (c.callee->reachesImageAccess && !imageOk)
                        msg = "'" + c.callee->qualifiedName() + "' samples images and cannot be called in '" + entryName(e) + "'" + through;
                    else if (c.callee->reachesRegion && !regionOk)
                        msg = "'" + c.callee->qualifiedName() + "' uses region functions and cannot be called in '" + entryName(e) + "'" + through;
                    else if (c.callee->reachesDomain && !domainOk)
                        msg = "'" + c.callee->qualifiedName() + "' uses 'dod' and cannot be called in '" + entryName(e) + "'" + through + noDomains;
                } else if (c.callee && seen.insert(c.callee).second) {
                    work.push_back(c.callee);
                }
                // The message names the entry point, so one call can be reported once for each
                // entry point that reaches it, while identical errors on a line are merged.
                if (!msg.empty() && reported.insert({c.line, msg}).second)
                    diag_.error(c.line, msg);
            }
            for (const GlobalWrite& w : f->writes) {
                std::string msg;
                // Writes in helpers count too: outputWritten becomes true when evaluatePixel
                // reaches the writing function through any chain of the kernel's calls.
                if (w.symbol->kind() == SymbolKind::Output) {
                    if (e != EntryPoint::EvaluatePixel)
                        msg = "output '" + w.symbol->name() + "' can be written only in evaluatePixel, not in '" + entryName(e) + "'" + through;
                    else
                        outputWritten = true;
                } else if (w.symbol->kind() == SymbolKind::Dependent && e != EntryPoint::EvaluateDependents) {
                    msg = "cannot assign to dependent '" + w.symbol->name() + "' outside evaluateDependents (in '" + entryName(e) + "'" + through + ")";
                }
                if (!msg.empty() && reported.insert({w.line, msg}).second)
                    diag_.error(w.line, msg);
            }
        }
    }
    FunctionDecl* ep = prog_.findEntry(EntryPoint::EvaluatePixel);
    // The warning waits for a text without errors, because an assignment refused earlier was never
    // noted and would make the output look unassigned.
    if (ep && !outputWritten && !prog_.outputs.empty() && diag_.nErrors() == 0)
        diag_.warning(ep->line, "evaluatePixel never assigns the output '" + prog_.outputs[0]->name() + "'");
}

} // namespace Tansic
} // namespace QEL
