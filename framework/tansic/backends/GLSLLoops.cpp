/*
 * Works out how many rounds the loops of evaluatePixel and the functions it calls take for one
 * pixel, as a formula that can be evaluated again for new parameter values. `of` runs an Analysis
 * over the entry function: its walk adds up the Work of the code, and a loop whose counter it can
 * predict leaves a Trip of Known expressions in a tree of Cost. `rounds` then evaluates that tree
 * with the caller's values and no longer needs the program's nodes. A loop without a Trip clears
 * the shared `known` flag, and the total then leaves out that loop's repeated rounds.
 */
#include "tansic/backends/GLSLLoops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tansic/IntermNode.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

namespace {

constexpr std::uint64_t kMany = GLSLLoopRounds::kMany;

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return std::min(kMany, a + b); // both at most kMany: no overflow
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    // Returning early also keeps the next line from dividing by zero when b is 0.
    if (a == 0 || b == 0)
        return 0;
    // The division finds out whether the product would pass kMany before it is computed, so that a
    // huge product cannot wrap round to a small count.
    return a > kMany / b ? kMany : std::min(kMany, a * b);
}

// A scalar the frame knows before it starts: built from constants,
// parameters and dependents.
struct Known {
    // Constant and Value are leaves; the other operations take their operands from `args`: three
    // for Clamp, two for Add to Div and for Min and Max, one for the rest.
    enum Op { Constant, Value, Negate, Add, Sub, Mul, Div, ToInt, ToFloat, Abs, Min, Max, Clamp, Floor, Ceil };
    Op op = Constant;
    // The type of the result, which also tells `evaluate` whether to read the `i` or the `f` of
    // the operands. Only ToInt and ToFloat may have an operand of the other type.
    bool isInt = true;
    std::int32_t i = 0; // Constant
    float f = 0.0f; // Constant
    std::string name; // Value
    int component = 0; // Value
    std::vector<std::shared_ptr<const Known>> args;
};
typedef std::shared_ptr<const Known> KnownPtr;

// The result of `evaluate`: only the field that `isInt` selects carries the value, the other is 0.
struct Number {
    bool isInt;
    std::int32_t i;
    float f;
};

// Keeps the low 32 bits, as two's complement int arithmetic does. 2147483647 + 1 arrives as
// 2147483648 and leaves as -2147483648.
std::int32_t wrapped(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// float to int as the language has it: truncated, saturated, NaN 0
std::int32_t truncated(float f) {
    if (std::isnan(f))
        return 0;
    // As a float this literal is 2147483648, the first value too large for an int, so the test
    // must include equality. The cast at the end is undefined for values out of range, which is
    // why both ends are handled before it.
    if (f >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

// Evaluates the expression bottom up for one set of values. It takes the number of arguments on
// trust: `knownOf` checks it before it builds a node.
Number evaluate(const Known& k, const GLSLLoopRounds::Values& values) {
    auto num = [](bool isInt, std::int32_t i, float f) { return Number{isInt, i, f}; };
    switch (k.op) {
    case Known::Constant:
        return num(k.isInt, k.i, k.f);
    case Known::Value: {
        // The callback hands over the raw 32 bits of the component for either type. For a float
        // the bits are copied, because a cast would convert them as a number instead.
        const std::uint32_t bits = values(k.name, k.component);
        if (k.isInt)
            return num(true, static_cast<std::int32_t>(bits), 0.0f);
        float f;
        std::memcpy(&f, &bits, 4);
        return num(false, 0, f);
    }
    default:
        break;
    }
    std::vector<Number> a;
    for (const KnownPtr& arg : k.args)
        a.push_back(evaluate(*arg, values));
    // The conversions come before the split by type because their operand may have the other type
    // than their result. An operand that already has the right type passes through unchanged.
    if (k.op == Known::ToInt)
        return num(true, a[0].isInt ? a[0].i : truncated(a[0].f), 0.0f);
    if (k.op == Known::ToFloat)
        return num(false, 0, a[0].isInt ? float(a[0].i) : a[0].f);
    if (k.isInt) {
        // The operands are widened to 64 bits, so no operation below can overflow: even INT_MIN *
        // INT_MIN is 2^62. `wrapped` then brings the result back to an int.
        const std::int64_t x = a[0].i, y = a.size() > 1 ? a[1].i : 0;
        switch (k.op) {
        case Known::Negate:
            return num(true, wrapped(-x), 0.0f);
        case Known::Add:
            return num(true, wrapped(x + y), 0.0f);
        case Known::Sub:
            return num(true, wrapped(x - y), 0.0f);
        case Known::Mul:
            return num(true, wrapped(x * y), 0.0f);
        case Known::Div: // by zero 0, INT_MIN / -1 INT_MIN, as the language has it
            return num(true, y == 0 ? 0 : wrapped(x / y), 0.0f);
        case Known::Abs:
            return num(true, wrapped(x < 0 ? -x : x), 0.0f);
        case Known::Min:
            return num(true, std::int32_t(std::min(x, y)), 0.0f);
        case Known::Max:
            return num(true, std::int32_t(std::max(x, y)), 0.0f);
        case Known::Clamp:
            // The lower limit is applied first and the upper one last, so the upper limit wins
            // when the two are crossed. The float Clamp below keeps the same order.
            return num(true, std::int32_t(std::min(std::max(x, y), std::int64_t(a[2].i))), 0.0f);
        default:
            return num(true, x, 0.0f);
        }
    }
    const float x = a[0].f, y = a.size() > 1 ? a[1].f : 0.0f;
    switch (k.op) {
    case Known::Negate:
        return num(false, 0, -x);
    case Known::Add:
        return num(false, 0, x + y);
    case Known::Sub:
        return num(false, 0, x - y);
    case Known::Mul:
        return num(false, 0, x * y);
    case Known::Div:
        return num(false, 0, x / y);
    case Known::Abs:
        return num(false, 0, std::fabs(x));
    case Known::Min:
        // The order of the comparison decides what NaN does: a comparison with NaN is false, so x
        // is returned if either operand is NaN. Max follows the same rule.
        return num(false, 0, y < x ? y : x);
    case Known::Max:
        return num(false, 0, x < y ? y : x);
    case Known::Clamp: {
        const float lo = x < y ? y : x;
        return num(false, 0, a[2].f < lo ? a[2].f : lo);
    }
    case Known::Floor:
        return num(false, 0, std::floor(x));
    case Known::Ceil:
        return num(false, 0, std::ceil(x));
    default:
        return num(false, 0, x);
    }
}

// The rounds of a `for` loop whose int counter starts at `start` and moves
// by `step` each round; the loop ends at the first test that fails.
struct Trip {
    KnownPtr start, step;
    struct Test {
        TOperator op; // counter op limit
        KnownPtr limit;
    };
    std::vector<Test> tests;

    // Gives the number of times the body runs if nothing but the tests ends the loop; a `break` or
    // `return` can only make it fewer. The sign of the step is known only once its expression has
    // been evaluated, so each case checks it here. A test that holds at the start with a step of 0
    // or in the wrong direction gives kMany.
    std::uint64_t count(const GLSLLoopRounds::Values& values) const {
        const std::int64_t s = evaluate(*start, values).i;
        const std::int64_t d = evaluate(*step, values).i;
        const std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        const std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        std::uint64_t least = kMany;
        for (const Test& t : tests) {
            const std::int64_t e = evaluate(*t.limit, values).i;
            std::uint64_t n = kMany;
            // rounds until the test fails; kMany where the counter would wrap
            // around first (the loop then hardly ends)
            const auto rounds = [&](std::int64_t r) {
                // The counter's value at the failing test must still fit an int. For `i <=
                // 2147483647` from 0 by 1, r is 2147483648 and the counter would have to reach
                // 2147483648, so the answer is kMany.
                const std::int64_t after = s + r * d;
                return after < lo || after > hi ? kMany : std::uint64_t(r);
            };
            switch (t.op) {
            case EOpLessThan:
                // Rounds the division up: from 0 by 3 while below 10 gives (10 - 0 + 3 - 1) / 3 =
                // 4 rounds, with the counter at 0, 3, 6 and 9.
                n = s >= e ? 0 : (d > 0 ? rounds((e - s + d - 1) / d) : kMany);
                break;
            case EOpLessThanEqual:
                // The limit itself still passes, so the division rounds down and one round is
                // added: from 0 by 3 up to 9 gives 9 / 3 + 1 = 4.
                n = s > e ? 0 : (d > 0 ? rounds((e - s) / d + 1) : kMany);
                break;
            case EOpGreaterThan:
                // The mirror image of the `<` case, with -d as the positive step: from 10 by -3
                // while above 0 gives (10 - 0 + 3 - 1) / 3 = 4 rounds, at 10, 7, 4 and 1.
                n = s <= e ? 0 : (d < 0 ? rounds((s - e - d - 1) / -d) : kMany);
                break;
            case EOpGreaterThanEqual:
                n = s < e ? 0 : (d < 0 ? rounds((s - e) / -d + 1) : kMany);
                break;
            case EOpNotEqual:
                // Ends only if the counter lands exactly on the limit: from 0 to 10 takes 5 rounds
                // by 2, but by 3 it steps over 10 and n stays kMany. The range needs no check, as
                // the counter stops at e, which is an int.
                if (s == e)
                    n = 0;
                else if (d != 0 && (e - s) % d == 0 && (e - s) / d > 0)
                    n = std::uint64_t((e - s) / d);
                break;
            case EOpEqual:
                // After one round any step other than 0 has moved the counter off the limit.
                n = s != e ? 0 : (d != 0 ? 1 : kMany);
                break;
            default:
                break;
            }
            // The tests are joined by &&, so the one that fails first ends the loop.
            least = std::min(least, n);
        }
        return least;
    }
};

std::uint64_t value(const std::shared_ptr<const GLSLLoopRounds::Cost>& c, const GLSLLoopRounds::Values& values);

} // namespace

// Rounds: `fixed`, plus the parts, plus for a loop its count times the
// rounds of one of its rounds.
struct GLSLLoopRounds::Cost {
    // The nodes are shared and constant once built, and they hold names and numbers rather than
    // pointers into the program's tree, so they may outlive it.
    std::uint64_t fixed = 0;
    std::vector<std::shared_ptr<const Cost>> parts;
    // Set together with `perRound`, and null for a node that is a plain sum or a loop whose count
    // is not known.
    std::shared_ptr<const Trip> trip;
    std::shared_ptr<const Cost> perRound;
};

namespace {

// Adds up the tree for one set of values, saturating at kMany at each step. A null cost stands for
// code without loops and gives 0.
std::uint64_t value(const std::shared_ptr<const GLSLLoopRounds::Cost>& c, const GLSLLoopRounds::Values& values) {
    if (!c)
        return 0;
    std::uint64_t n = c->fixed;
    for (const auto& p : c->parts)
        n = plus(n, value(p, values));
    if (c->trip)
        n = plus(n, times(c->trip->count(values), value(c->perRound, values)));
    return n;
}

typedef std::shared_ptr<const GLSLLoopRounds::Cost> CostPtr;

// The cost of some code: its rounds, and how many loop statements it holds
// (each runs one round where the code runs for none of a group's pixels).
struct Work {
    CostPtr cost;
    std::uint64_t loops = 0;
};

// Joins the work of pieces of code that run one after another. Pieces without a cost add no node,
// and a single cost is passed on as it is, so code without loops keeps a null cost and the tree
// stays small.
Work sum(std::initializer_list<Work> works) {
    auto c = std::make_shared<GLSLLoopRounds::Cost>();
    Work w;
    for (const Work& x : works) {
        w.loops = plus(w.loops, x.loops);
        if (x.cost)
            c->parts.push_back(x.cost);
    }
    if (c->parts.size() == 1)
        w.cost = c->parts[0];
    else if (!c->parts.empty())
        w.cost = c;
    return w;
}

bool isScalar(const TType& t) {
    return !t.isArray() && !t.isMatrix() && t.getNominalSize() == 1 &&
           (t.getBasicType() == EbtInt || t.getBasicType() == EbtFloat);
}

// Calls `f` for every node of the tree below `n`, `n` included.
template <class F>
void each(const TIntermNode* n, const F& f) {
    // Optional children, such as a missing else block or loop step, arrive here as null.
    if (!n)
        return;
    f(n);
    if (auto* b = dynamic_cast<const TIntermBlock*>(n)) {
        for (const TIntermNodePtr& s : b->statements())
            each(s.get(), f);
    } else if (auto* d = dynamic_cast<const TIntermDeclaration*>(n)) {
        each(d->initializer().get(), f);
    } else if (auto* l = dynamic_cast<const TIntermLoop*>(n)) {
        each(l->init().get(), f);
        each(l->condition().get(), f);
        each(l->step().get(), f);
        each(l->body().get(), f);
    } else if (auto* s = dynamic_cast<const TIntermSelection*>(n)) {
        each(s->condition().get(), f);
        each(s->trueBlock().get(), f);
        each(s->falseBlock().get(), f);
    } else if (auto* r = dynamic_cast<const TIntermBranch*>(n)) {
        each(r->expression().get(), f);
    } else if (auto* u = dynamic_cast<const TIntermUnary*>(n)) {
        each(u->operand().get(), f);
    } else if (auto* bi = dynamic_cast<const TIntermBinary*>(n)) {
        each(bi->left().get(), f);
        each(bi->right().get(), f);
    } else if (auto* w = dynamic_cast<const TIntermSwizzle*>(n)) {
        each(w->operand().get(), f);
    } else if (auto* a = dynamic_cast<const TIntermAggregate*>(n)) {
        // Only the arguments of a call are visited, not the body of the function it calls.
        for (const TIntermTypedPtr& x : a->arguments())
            each(x.get(), f);
    } else if (auto* fn = dynamic_cast<const TIntermFunction*>(n)) {
        each(fn->body().get(), f);
    }
}

class Analysis {
public:
    // Applies to the whole analysis: `loop` clears it for any loop reached without a Trip, and
    // nothing sets it again. It must be read after the walk.
    bool known = true;

    // A function's body, its `in` parameters bound to what the frame knows
    // of the arguments of the call.
    Work function(const FunctionDecl* f, const std::map<const Symbol*, KnownPtr>& bound) {
        // A function without a body counts as code without loops. The body is walked again for
        // each call, because the bound arguments, and with them the loop counts, can differ from
        // call to call.
        if (!f || !f->definition || !f->definition->body())
            return Work();
        const Context c{&facts(f), &bound};
        return walk(f->definition->body().get(), c);
    }

private:
    // What the body of one function does with its variables, whatever the call. `knownOf` trusts
    // an initialiser or a bound argument only if the variable is not in `written`.
    struct Facts {
        std::set<const Symbol*> written;
        std::map<const Symbol*, const TIntermTyped*> initial; // declared with an initialiser
    };
    struct Context {
        const Facts* facts;
        const std::map<const Symbol*, KnownPtr>* bound;
    };

    // Collected once for each function and then reused. Callers keep the returned reference while
    // nested calls add entries, which is sound because inserting into a std::map does not move its
    // existing elements.
    const Facts& facts(const FunctionDecl* f) {
        auto it = facts_.find(f);
        if (it != facts_.end())
            return it->second;
        Facts& x = facts_[f];
        collectWrites(f->definition->body().get(), x.written);
        each(f->definition->body().get(), [&](const TIntermNode* n) {
            if (auto* d = dynamic_cast<const TIntermDeclaration*>(n))
                if (d->initializer())
                    x.initial[d->symbol()] = d->initializer().get();
        });
        return x;
    }

    static KnownPtr make(Known::Op op, bool isInt, std::vector<KnownPtr> args) {
        auto k = std::make_shared<Known>();
        k->op = op;
        k->isInt = isInt;
        k->args = std::move(args);
        return k;
    }

    // A leaf for one component of a parameter or dependent. It gives null for other kinds of
    // symbol, for arrays and matrices, and for a component outside the type, so callers can pass
    // an index from the source unchecked.
    static KnownPtr valueOf(const Symbol* s, int component) {
        if (s->kind() != SymbolKind::Parameter && s->kind() != SymbolKind::Dependent)
            return nullptr;
        const TType& t = s->type();
        if (t.isArray() || t.isMatrix() || (t.getBasicType() != EbtInt && t.getBasicType() != EbtFloat) ||
            component < 0 || component >= t.getNominalSize())
            return nullptr;
        auto k = std::make_shared<Known>();
        k->op = Known::Value;
        k->isInt = t.getBasicType() == EbtInt;
        k->name = s->name();
        k->component = component;
        return k;
    }

    // What the frame knows of a scalar expression before it starts; null
    // for anything else.
    KnownPtr knownOf(const TIntermTyped* n, const Context& c, int depth = 0) {
        // The depth limit bounds the recursion through long expressions and chains of
        // initialisers; beyond it the value simply counts as unknown.
        if (!n || depth > 64 || !isScalar(n->type()))
            return nullptr;
        const bool isInt = n->type().getBasicType() == EbtInt;
        if (auto* k = dynamic_cast<const TIntermConstantUnion*>(n)) {
            auto v = std::make_shared<Known>();
            v->isInt = isInt;
            v->i = isInt ? k->value(0).getIConst() : 0;
            v->f = isInt ? 0.0f : k->value(0).getFConst();
            return v;
        }
        if (auto* s = dynamic_cast<const TIntermSymbol*>(n)) {
            const Symbol* sym = s->symbol();
            if (sym->kind() == SymbolKind::FunctionParameter) {
                auto it = c.bound->find(sym);
                // The bound value describes the argument at the moment of the call, so it no
                // longer holds if the function writes the parameter anywhere.
                return it != c.bound->end() && !c.facts->written.count(sym) ? it->second : nullptr;
            }
            if (sym->kind() == SymbolKind::Local) {
                // A local that is never written after its declaration equals its initialiser. With
                // `int n = size * 2;` a test `i < n` is therefore known if `size` is a parameter.
                auto it = c.facts->initial.find(sym);
                if (it == c.facts->initial.end() || c.facts->written.count(sym))
                    return nullptr;
                return knownOf(it->second, c, depth + 1);
            }
            if (sym->kind() == SymbolKind::Constant && sym->constValue()) {
                auto v = std::make_shared<Known>();
                v->isInt = isInt;
                v->i = isInt ? sym->constValue()[0].getIConst() : 0;
                v->f = isInt ? 0.0f : sym->constValue()[0].getFConst();
                return v;
            }
            return valueOf(sym, 0);
        }
        if (auto* w = dynamic_cast<const TIntermSwizzle*>(n)) {
            auto* s = dynamic_cast<const TIntermSymbol*>(w->operand().get());
            // Only a single component taken directly from a symbol is known, such as `v.y`, which
            // reads component 1.
            return s && w->offsets().size() == 1 ? valueOf(s->symbol(), w->offsets()[0]) : nullptr;
        }
        if (auto* u = dynamic_cast<const TIntermUnary*>(n)) {
            KnownPtr a = knownOf(u->operand().get(), c, depth + 1);
            if (!a)
                return nullptr;
            if (u->getOp() == EOpPositive)
                return a;
            return u->getOp() == EOpNegative ? make(Known::Negate, isInt, {a}) : nullptr;
        }
        if (auto* b = dynamic_cast<const TIntermBinary*>(n)) {
            if (b->getOp() == EOpIndexDirect) {
                auto* s = dynamic_cast<const TIntermSymbol*>(b->left().get());
                auto* i = dynamic_cast<const TIntermConstantUnion*>(b->right().get());
                return s && i && !s->type().isArray() ? valueOf(s->symbol(), i->value(0).getIConst()) : nullptr;
            }
            Known::Op op;
            switch (b->getOp()) {
            case EOpAdd:
                op = Known::Add;
                break;
            case EOpSub:
                op = Known::Sub;
                break;
            case EOpMul:
                op = Known::Mul;
                break;
            case EOpDiv:
                op = Known::Div;
                break;
            default:
                return nullptr;
            }
            // Both operands must be known; one unknown operand makes the whole expression unknown.
            KnownPtr l = knownOf(b->left().get(), c, depth + 1), r = knownOf(b->right().get(), c, depth + 1);
            return l && r ? make(op, isInt, {l, r}) : nullptr;
        }
        if (auto* a = dynamic_cast<const TIntermAggregate*>(n)) {
            std::vector<KnownPtr> args;
            for (const TIntermTypedPtr& x : a->arguments()) {
                args.push_back(knownOf(x.get(), c, depth + 1));
                if (!args.back())
                    return nullptr;
            }
            if ((a->getOp() == EOpConstructInt || a->getOp() == EOpConstructFloat) && args.size() == 1)
                return make(isInt ? Known::ToInt : Known::ToFloat, isInt, args);
            if (a->getOp() != EOpBuiltinCall || !a->builtin())
                return nullptr;
            // `evaluate` reads the operands through the field for the result's type, so an operand
            // of the other type would be read as 0.
            for (const TIntermTypedPtr& x : a->arguments())
                if (x->type().getBasicType() != n->type().getBasicType())
                    return nullptr;
            switch (a->builtin()->id) {
            case BuiltinId::Abs:
                return args.size() == 1 ? make(Known::Abs, isInt, args) : nullptr;
            case BuiltinId::Floor:
                return args.size() == 1 && !isInt ? make(Known::Floor, isInt, args) : nullptr;
            case BuiltinId::Ceil:
                return args.size() == 1 && !isInt ? make(Known::Ceil, isInt, args) : nullptr;
            case BuiltinId::Min:
                return args.size() == 2 ? make(Known::Min, isInt, args) : nullptr;
            case BuiltinId::Max:
                return args.size() == 2 ? make(Known::Max, isInt, args) : nullptr;
            case BuiltinId::Clamp:
                return args.size() == 3 ? make(Known::Clamp, isInt, args) : nullptr;
            default:
                return nullptr;
            }
        }
        return nullptr;
    }

    // A `for` loop over an int counter that the loop writes only in its
    // step: counter from a known start, by a known step, while one or more
    // tests (joined by &&) against known limits hold.
    std::optional<Trip> tripOf(const TIntermLoop* l, const Context& c) {
        // Every doubt ends in nullopt, which makes the loop's count unknown instead of wrong. The
        // checks find the counter and step from the loop's third part, then the start, then other
        // writes to the counter, then the tests.
        if (l->loopType() != ELoopFor || !l->condition() || !l->step())
            return std::nullopt;
        Trip trip;
        const Symbol* counter = nullptr;
        auto one = std::make_shared<Known>();
        one->i = 1;
        if (auto* u = dynamic_cast<const TIntermUnary*>(l->step().get())) {
            const TOperator op = u->getOp();
            if (op != EOpPostIncrement && op != EOpPreIncrement && op != EOpPostDecrement && op != EOpPreDecrement)
                return std::nullopt;
            auto* s = dynamic_cast<const TIntermSymbol*>(u->operand().get());
            counter = s ? s->symbol() : nullptr;
            // Known is an int constant by default, so `one` only needs its value; a decrement is
            // the negation of it, a step of -1.
            trip.step = op == EOpPostIncrement || op == EOpPreIncrement ? one : make(Known::Negate, true, {one});
        } else if (auto* b = dynamic_cast<const TIntermBinary*>(l->step().get())) {
            if (b->getOp() != EOpAddAssign && b->getOp() != EOpSubAssign)
                return std::nullopt;
            auto* s = dynamic_cast<const TIntermSymbol*>(b->left().get());
            counter = s ? s->symbol() : nullptr;
            KnownPtr by = knownOf(b->right().get(), c);
            if (!by)
                return std::nullopt;
            trip.step = b->getOp() == EOpAddAssign ? by : make(Known::Negate, true, {by});
        }
        if (!counter || !isScalar(counter->type()) || counter->type().getBasicType() != EbtInt)
            return std::nullopt;
        // its start: declared or assigned in the loop's first part
        each(l->init().get(), [&](const TIntermNode* n) {
            // A later assignment in the first part replaces an earlier start, and an unknown one
            // resets it to null. A counter that is set only before the loop has no start here, and
            // the loop is given up.
            if (auto* d = dynamic_cast<const TIntermDeclaration*>(n)) {
                if (d->symbol() == counter)
                    trip.start = knownOf(d->initializer().get(), c);
            } else if (auto* b = dynamic_cast<const TIntermBinary*>(n)) {
                if (b->getOp() == EOpAssign && lvalueVariable(b->left().get()) == counter &&
                    dynamic_cast<const TIntermSymbol*>(b->left().get()))
                    trip.start = knownOf(b->right().get(), c);
            }
        });
        if (!trip.start)
            return std::nullopt;
        // A write to the counter in the body or the condition would break the fixed step that
        // `count` relies on.
        std::set<const Symbol*> w;
        collectWrites(l->body().get(), w);
        collectWrites(l->condition().get(), w);
        if (w.count(counter))
            return std::nullopt;
        tests(l->condition().get(), counter, c, trip.tests);
        if (trip.tests.empty())
            return std::nullopt;
        return trip;
    }

    // Collects the tests that compare the counter with a known limit. A part of the && chain that
    // it cannot use is dropped: it could only end the loop sooner, so the count remains an upper
    // bound.
    void tests(const TIntermTyped* cond, const Symbol* counter, const Context& c, std::vector<Trip::Test>& out) {
        auto* b = dynamic_cast<const TIntermBinary*>(cond);
        if (!b)
            return;
        if (b->getOp() == EOpLogicalAnd) {
            tests(b->left().get(), counter, c, out);
            tests(b->right().get(), counter, c, out);
            return;
        }
        // `count` expects the counter on the left, so `10 > i` is stored as `i < 10`. Equality and
        // inequality read the same both ways.
        TOperator op = b->getOp();
        TOperator flipped;
        switch (op) {
        case EOpLessThan:
            flipped = EOpGreaterThan;
            break;
        case EOpGreaterThan:
            flipped = EOpLessThan;
            break;
        case EOpLessThanEqual:
            flipped = EOpGreaterThanEqual;
            break;
        case EOpGreaterThanEqual:
            flipped = EOpLessThanEqual;
            break;
        case EOpEqual:
        case EOpNotEqual:
            flipped = op;
            break;
        default:
            return;
        }
        const TIntermTyped* limit = b->right().get();
        auto* s = dynamic_cast<const TIntermSymbol*>(b->left().get());
        if (!s || s->symbol() != counter) {
            s = dynamic_cast<const TIntermSymbol*>(b->right().get());
            limit = b->left().get();
            op = flipped;
        }
        if (!s || s->symbol() != counter)
            return;
        // A known limit cannot change while the loop runs, since `knownOf` rejects variables that
        // the function writes.
        if (KnownPtr k = knownOf(limit, c))
            out.push_back({op, k});
    }

    // Adds up the loops in a piece of code and follows calls into the functions called. Kinds of
    // node not listed count as code without loops.
    Work walk(const TIntermNode* n, const Context& c) {
        if (!n)
            return Work();
        if (auto* b = dynamic_cast<const TIntermBlock*>(n)) {
            Work w;
            for (const TIntermNodePtr& s : b->statements())
                w = sum({w, walk(s.get(), c)});
            return w;
        }
        if (auto* d = dynamic_cast<const TIntermDeclaration*>(n))
            return walk(d->initializer().get(), c);
        if (auto* l = dynamic_cast<const TIntermLoop*>(n))
            return loop(l, c);
        // Both branches are added, whichever one a pixel takes, because the pixels of a group may
        // take different ones.
        if (auto* s = dynamic_cast<const TIntermSelection*>(n))
            return sum({walk(s->condition().get(), c), walk(s->trueBlock().get(), c), walk(s->falseBlock().get(), c)});
        if (auto* r = dynamic_cast<const TIntermBranch*>(n))
            return walk(r->expression().get(), c);
        if (auto* u = dynamic_cast<const TIntermUnary*>(n))
            return walk(u->operand().get(), c);
        if (auto* b = dynamic_cast<const TIntermBinary*>(n))
            return sum({walk(b->left().get(), c), walk(b->right().get(), c)});
        if (auto* w = dynamic_cast<const TIntermSwizzle*>(n))
            return walk(w->operand().get(), c);
        if (auto* a = dynamic_cast<const TIntermAggregate*>(n)) {
            Work w;
            for (const TIntermTypedPtr& x : a->arguments())
                w = sum({w, walk(x.get(), c)});
            if (a->getOp() == EOpFunctionCall && a->function()) {
                // the callee's `in` parameters take what the frame knows of the arguments
                std::map<const Symbol*, KnownPtr> bound;
                const std::vector<Symbol*>& params = a->function()->params;
                // The arguments are judged in the caller's context `c`, and the results are bound
                // for the callee. An argument that is not known is left out of the map, so loops
                // that depend on it become unknown.
                for (std::size_t i = 0; i < params.size() && i < a->arguments().size(); ++i) {
                    const TQualifier q = params[i]->type().getQualifier();
                    if (q != EvqOut && q != EvqInOut)
                        if (KnownPtr k = knownOf(a->arguments()[i].get(), c))
                            bound[params[i]] = k;
                }
                w = sum({w, function(a->function(), bound)});
            }
            return w;
        }
        return Work();
    }

    // A loop of T rounds and its last: T times (its own round, the body,
    // the test and the step), then the last round (its own, the test, and
    // once each loop of the body and the step, which run for no pixel).
    Work loop(const TIntermLoop* l, const Context& c) {
        // For `for (i < 4)` around `for (j < 3)`, both from 0 by 1 with no other loops, the inner
        // loop costs 3 * 1 + 1 = 4 and holds 1 loop. A round of the outer one then costs 1 + 4 =
        // 5, and its last round 1 + 1 = 2, so the total is 4 * 5 + 2 = 22.
        const Work init = walk(l->init().get(), c);
        const Work test = walk(l->condition().get(), c);
        const Work step = walk(l->step().get(), c);
        const Work body = walk(l->body().get(), c);
        std::optional<Trip> trip = tripOf(l, c);
        if (!trip)
            known = false;
        auto perRound = std::make_shared<GLSLLoopRounds::Cost>();
        // The loop's own round; the rounds of loops inside the body, the test and the step are
        // added to it.
        perRound->fixed = 1;
        for (const Work* x : {&body, &test, &step})
            if (x->cost)
                perRound->parts.push_back(x->cost);
        auto cost = std::make_shared<GLSLLoopRounds::Cost>();
        // The last round: the body and step count with their number of loops instead of their
        // cost. The test really runs once more, so its full cost is added below.
        cost->fixed = plus(1, plus(body.loops, step.loops));
        if (test.cost)
            cost->parts.push_back(test.cost);
        // Without a trip the cost keeps only the last round, so `rounds` is too low and must be
        // read together with the known flag.
        if (trip) {
            cost->trip = std::make_shared<const Trip>(*trip);
            cost->perRound = perRound;
        }
        Work w;
        w.cost = cost;
        w.loops = plus(1, plus(body.loops, plus(test.loops, step.loops)));
        // The first part runs once before the loop, so its cost stays outside the repeated rounds.
        return sum({init, w});
    }

    std::map<const FunctionDecl*, Facts> facts_;
};

} // namespace

// Without an evaluatePixel entry the result stays as constructed by default. The entry function is
// analysed with nothing bound, so a loop limited by one of its own parameters is not known.
GLSLLoopRounds GLSLLoopRounds::of(const Program& program) {
    GLSLLoopRounds r;
    const FunctionDecl* entry = program.findEntry(EntryPoint::EvaluatePixel);
    if (!entry)
        return r;
    Analysis a;
    const Work w = a.function(entry, {});
    r.cost_ = w.cost;
    r.loops_ = w.loops;
    r.known_ = a.known;
    return r;
}

// Evaluates the stored formula again at each call and keeps no result, so it follows the values it
// is given. Without any loops it returns 0, and it never exceeds kMany.
std::uint64_t GLSLLoopRounds::rounds(const Values& values) const {
    return value(cost_, values);
}

} // namespace Tansic
} // namespace QEL
