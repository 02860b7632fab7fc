// Built-in functions, lowered by a table: one rule per built-in, with the
// instructions it emits for float and int arguments.
#include "tansic/backends/VMLowering.h"

#include <limits>

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

// Lowers a call of a built-in function to register instructions by table lookup. exprBuiltin()
// takes the function's id as an index into kRules and calls the handler found there, handing it
// the rule so that one handler can serve several built-ins with different opcodes. A handler
// lowers the arguments it needs, emits its instructions through the Lowering and returns the
// registers that hold the result, which may be fresh temporaries or registers that already exist.
// The rows of the table must stay in the order of the ids; a static_assert checks this at compile
// time.
struct BuiltinLowering {
    struct Rule;
    typedef Val (*Fn)(Lowering&, TIntermAggregate*, const Rule&);
    struct Rule {
        Fn fn = nullptr;
        Op f = OP_END; // instruction for float arguments
        Op i = OP_END; // instruction for int arguments
    };

    // Arguments are lowered left to right, so their instructions appear in source order. Handlers
    // whose first argument may be an image do not come through here, because lowering that
    // argument as an expression would ask for a value it does not have.
    static std::vector<Val> values(Lowering& L, TIntermAggregate* a) {
        std::vector<Val> args;
        for (const TIntermTypedPtr& n : a->arguments())
            args.push_back(L.expr(n));
        return args;
    }
    // The first argument alone decides, and a call without arguments counts as not int.
    static bool intArgs(const TIntermAggregate* a) {
        return !a->arguments().empty() && a->arguments()[0]->getBasicType() == EbtInt;
    }

    // ---- image access: the image argument has no value
    static Val sample(Lowering& L, TIntermAggregate* a, const Rule& r) {
        const auto& args = a->arguments();
        const int img = L.imageIndex(args[0].get());
        Val p = L.expr(args[1]);
        const int n = a->type().getNominalSize();
        Val out = L.temps(n);
        // The image index travels in c as a plain number, not a register, and n tells how many
        // consecutive registers are written from out.s[0]. With four channels the instruction
        // fills out.s[0] to out.s[3].
        L.emit(r.f, out.s[0], p.s[0], p.s[1], img, n);
        L.code_.usesSampling = true;
        return out;
    }
    // Sizes lie as (x, y) pairs, one per input and then the output, so without an argument the
    // index is the number of inputs. With two inputs, image 1 gives pixelSizeSlot_ + 2 and a call
    // without arguments gives pixelSizeSlot_ + 4.
    static int pixelSizeBase(Lowering& L, TIntermAggregate* a) {
        int which = static_cast<int>(L.prog_.inputs.size()); // the output
        if (!a->arguments().empty())
            which = L.imageIndex(a->arguments()[0].get());
        return L.pixelSizeSlot_ + 2 * which;
    }
    static Val pixelSize(Lowering& L, TIntermAggregate* a, const Rule&) {
        const int base = pixelSizeBase(L, a);
        // These are the shared registers loaded at the start of a run, not a copy, so no
        // instruction is needed; whoever uses the result must not write to them.
        return Val{{base, base + 1}};
    }
    static Val pixelAspectRatio(Lowering& L, TIntermAggregate* a, const Rule&) {
        const int base = pixelSizeBase(L, a);
        Val out = L.temps(1);
        // The x size over the y size: a pixel of 2 by 1 gives 2.
        L.emit(OP_FDIV, out.s[0], base, base + 1);
        return out;
    }
    static Val outCoord(Lowering& L, TIntermAggregate*, const Rule&) {
        return Val{{L.code_.outCoordSlot, L.code_.outCoordSlot + 1}};
    }

    // ---- regions: four consecutive slots
    static Val dod(Lowering& L, TIntermAggregate* a, const Rule&) {
        const auto& args = a->arguments();
        Val idx;
        // An image named directly has an index known now, which becomes an int constant; otherwise
        // the argument is an expression that yields the index at run time. Both end in one
        // register for OP_RDOD.
        if (args[0]->type().isSampler())
            idx = L.scalar(L.constI(L.imageIndex(args[0].get())));
        else
            idx = L.expr(args[0]);
        Val out = L.temps(4);
        L.emit(OP_RDOD, out.s[0], idx.s[0]);
        return out;
    }
    static Val nowhere(Lowering& L, TIntermAggregate*, const Rule&) {
        const float inf = std::numeric_limits<float>::infinity();
        // The first two sides are at plus infinity and the last two at minus infinity, the reverse
        // of everywhere(), so no point lies between them.
        return Val{{L.constF(inf), L.constF(inf), L.constF(-inf), L.constF(-inf)}};
    }
    static Val everywhere(Lowering& L, TIntermAggregate*, const Rule&) {
        const float inf = std::numeric_limits<float>::infinity();
        return Val{{L.constF(-inf), L.constF(-inf), L.constF(inf), L.constF(inf)}};
    }
    static Val regionPair(Lowering& L, TIntermAggregate* a, const Rule& r) {
        std::vector<Val> args = values(L, a);
        // Region instructions name only the first register of each operand, so the four sides must
        // be consecutive. A value such as nowhere() lists its constants one by one and need not be
        // laid out that way, hence packed().
        Val x = L.packed(args[0]), y = L.packed(args[1]);
        Val out = L.temps(4);
        L.emit(r.f, out.s[0], x.s[0], y.s[0]);
        return out;
    }
    // Serves inset too: there the rule's f is OP_FNEG, a marker that the amount is to be negated,
    // while the region instruction stays OP_ROUTSET. An inset by 2 is thus an outset by -2.
    static Val outset(Lowering& L, TIntermAggregate* a, const Rule& r) {
        std::vector<Val> args = values(L, a);
        Val x = L.packed(args[0]);
        // inset moves the sides the other way
        Val d = r.f == OP_FNEG ? L.unary(OP_FNEG, args[1]) : L.packed(args[1]);
        Val out = L.temps(4);
        L.emit(OP_ROUTSET, out.s[0], x.s[0], d.s[0]);
        return out;
    }
    static Val transform(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        Val m = L.packed(args[0]), x = L.packed(args[1]);
        Val out = L.temps(4);
        // Only first registers are passed, so the opcode is what tells the interpreter the size of
        // the matrix: 2 picks OP_RXF2, any other size OP_RXF3.
        L.emit(a->arguments()[0]->getNominalSize() == 2 ? OP_RXF2 : OP_RXF3, out.s[0], m.s[0], x.s[0]);
        return out;
    }
    static Val bounds(Lowering& L, TIntermAggregate* a, const Rule&) {
        // A region is already held as its four sides, so the argument's own registers are the
        // answer and nothing more is emitted.
        return values(L, a)[0];
    }
    static Val isEmpty(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        Val x = L.packed(args[0]);
        Val out = L.temps(1);
        L.emit(OP_RISEMPTY, out.s[0], x.s[0]);
        return out;
    }

    // ---- math
    // component-wise, one instruction per component
    static Val componentwise(Lowering& L, TIntermAggregate* a, const Rule& r) {
        // A rule that leaves i at OP_END has no int form, so it must only be reached with float
        // arguments. A new built-in that accepts ints needs both opcodes in its row.
        const Op op = intArgs(a) ? r.i : r.f;
        std::vector<Val> args = values(L, a);
        // These point into args, which must therefore stay alive and unchanged until nary()
        // returns.
        std::vector<const Val*> ps;
        for (const Val& v : args)
            ps.push_back(&v);
        return L.nary(op, ps);
    }
    static Val atan(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        // The same id covers both forms: one argument is a plain arc tangent, two go to OP_FATAN2
        // in the order they were written.
        if (args.size() == 1)
            return L.unary(OP_FATAN, args[0]);
        return L.binary(OP_FATAN2, args[0], args[1]);
    }
    static Val radians(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        // The factor is computed when this code is compiled, so one multiplication per component
        // remains: 180 times about 0.01745 gives about 3.14159.
        return L.binary(OP_FMUL, args[0], L.scalar(L.constF(3.14159265358979323846f / 180.0f)));
    }
    static Val degrees(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        return L.binary(OP_FMUL, args[0], L.scalar(L.constF(180.0f / 3.14159265358979323846f)));
    }
    static Val clamp(Lowering& L, TIntermAggregate* a, const Rule&) {
        const bool isInt = intArgs(a);
        std::vector<Val> args = values(L, a);
        if (isInt) {
            // Ints take two steps, the lower bound first: clamp(5, 0, 3) goes 5, then 3. If the
            // bounds are crossed the upper one wins, as clamp(1, 4, 2) goes 4, then 2.
            Val t = L.binary(OP_IMAX, args[0], args[1]);
            return L.binary(OP_IMIN, t, args[2]);
        }
        return L.ternary(OP_FCLAMP, args[0], args[1], args[2]);
    }
    static Val dot(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        return L.scalar(L.dot(args[0], args[1]));
    }
    static Val length(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        Val out = L.temps(1);
        // The square root of the vector's dot product with itself: (3, 4) gives 25, then 5.
        L.emit(OP_FSQRT, out.s[0], L.dot(args[0], args[0]));
        return out;
    }
    static Val distance(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        // The difference is kept in registers because dot() reads it as both operands. For (1, 1)
        // and (4, 5) it is (-3, -4), and the distance is 5.
        Val d = L.binary(OP_FSUB, args[0], args[1]);
        Val out = L.temps(1);
        L.emit(OP_FSQRT, out.s[0], L.dot(d, d));
        return out;
    }
    static Val normalize(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        const int len = L.alloc(1);
        L.emit(OP_FSQRT, len, L.dot(args[0], args[0]));
        // One length register divides each component, so (3, 4) becomes (0.6, 0.8).
        return L.binary(OP_FDIV, args[0], L.scalar(len));
    }
    static Val cross(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        const Val& x = args[0];
        const Val& y = args[1];
        // The result needs registers of its own: components are written while later rounds still
        // read x and y.
        Val out = L.temps(3);
        const int t = L.alloc(1);
        for (int k = 0; k < 3; ++k) {
            // The other two axes in cyclic order. For k = 0 they are 1 and 2, giving x1*y2 -
            // x2*y1; for k = 2 they wrap to 0 and 1. The scratch register t is free again after
            // each round.
            const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
            L.emit(OP_FMUL, out.s[k], x.s[i1], y.s[i2]);
            L.emit(OP_FMUL, t, x.s[i2], y.s[i1]);
            L.emit(OP_FSUB, out.s[k], out.s[k], t);
        }
        return out;
    }
    // lessThan and its kin: float or int comparison per component (bools
    // compare as ints)
    static Val compare(Lowering& L, TIntermAggregate* a, const Rule& r) {
        std::vector<Val> args = values(L, a);
        // The test is for float, not for int as in intArgs(), so that bools also fall to the int
        // opcode.
        return L.binary(a->arguments()[0]->getBasicType() == EbtFloat ? r.f : r.i, args[0], args[1]);
    }
    static Val reduce(Lowering& L, TIntermAggregate* a, const Rule& r) {
        std::vector<Val> args = values(L, a);
        // Here f is not a float opcode but the one that joins the components: OP_OR for any,
        // OP_AND for all. This works bit by bit because true is stored as all ones and false as
        // zero.
        return L.scalar(L.reduce(r.f, args[0]));
    }
    static Val logicalNot(Lowering& L, TIntermAggregate* a, const Rule&) {
        std::vector<Val> args = values(L, a);
        return L.unary(OP_NOT, args[0]);
    }
};

// One rule a built-in, in the order of the ids.
struct BuiltinRule {
    // Read only by inIdOrder(); the lookup itself goes by position.
    BuiltinId id;
    BuiltinLowering::Rule rule;
};
typedef BuiltinLowering B;
typedef BuiltinId Id;
// Opcodes left out default to OP_END. That is right for handlers that choose their own
// instructions and for built-ins without an int form.
constexpr BuiltinRule kRules[] = {
    {Id::Radians, {B::radians}},
    {Id::Degrees, {B::degrees}},
    {Id::Sin, {B::componentwise, OP_FSIN}},
    {Id::Cos, {B::componentwise, OP_FCOS}},
    {Id::Tan, {B::componentwise, OP_FTAN}},
    {Id::Asin, {B::componentwise, OP_FASIN}},
    {Id::Acos, {B::componentwise, OP_FACOS}},
    {Id::Atan, {B::atan}},
    {Id::Exp, {B::componentwise, OP_FEXP}},
    {Id::Exp2, {B::componentwise, OP_FEXP2}},
    {Id::Log, {B::componentwise, OP_FLOG}},
    {Id::Log2, {B::componentwise, OP_FLOG2}},
    {Id::Sqrt, {B::componentwise, OP_FSQRT}},
    {Id::InverseSqrt, {B::componentwise, OP_FRSQRT}},
    {Id::Floor, {B::componentwise, OP_FFLOOR}},
    {Id::Ceil, {B::componentwise, OP_FCEIL}},
    {Id::Fract, {B::componentwise, OP_FFRACT}},
    {Id::Abs, {B::componentwise, OP_FABS, OP_IABS}},
    {Id::Sign, {B::componentwise, OP_FSIGN, OP_ISIGN}},
    {Id::Pow, {B::componentwise, OP_FPOW}},
    {Id::Mod, {B::componentwise, OP_FMOD}},
    {Id::Min, {B::componentwise, OP_FMIN, OP_IMIN}},
    {Id::Max, {B::componentwise, OP_FMAX, OP_IMAX}},
    {Id::Step, {B::componentwise, OP_FSTEP}},
    {Id::Clamp, {B::clamp}},
    {Id::Mix, {B::componentwise, OP_FMIX}},
    {Id::SmoothStep, {B::componentwise, OP_FSMOOTH}},
    {Id::Dot, {B::dot}},
    {Id::Length, {B::length}},
    {Id::Distance, {B::distance}},
    {Id::Normalize, {B::normalize}},
    {Id::LessThan, {B::compare, OP_FLT, OP_ILT}},
    {Id::LessThanEqual, {B::compare, OP_FLE, OP_ILE}},
    {Id::GreaterThan, {B::compare, OP_FGT, OP_IGT}},
    {Id::GreaterThanEqual, {B::compare, OP_FGE, OP_IGE}},
    {Id::Equal, {B::compare, OP_FEQ, OP_IEQ}},
    {Id::NotEqual, {B::compare, OP_FNE, OP_INE}},
    {Id::Any, {B::reduce, OP_OR}},
    {Id::All, {B::reduce, OP_AND}},
    {Id::Not, {B::logicalNot}},
    {Id::MatrixCompMult, {B::componentwise, OP_FMUL}},
    {Id::Cross, {B::cross}},
    {Id::OutCoord, {B::outCoord}},
    {Id::SampleNearest, {B::sample, OP_SAMPLEN}},
    {Id::SampleLinear, {B::sample, OP_SAMPLEL}},
    {Id::Sample, {B::sample, OP_SAMPLEL}},
    {Id::PixelSize, {B::pixelSize}},
    {Id::PixelAspectRatio, {B::pixelAspectRatio}},
    {Id::Dod, {B::dod}},
    {Id::Nowhere, {B::nowhere}},
    {Id::Everywhere, {B::everywhere}},
    {Id::Union, {B::regionPair, OP_RUNION}},
    {Id::Intersect, {B::regionPair, OP_RINTER}},
    {Id::Outset, {B::outset}},
    {Id::Inset, {B::outset, OP_FNEG}},
    {Id::Transform, {B::transform}},
    {Id::Bounds, {B::bounds}},
    {Id::IsEmpty, {B::isEmpty}},
};

// Row k must carry id k, which rules out a missing, repeated or swapped row. Without the Cos row,
// Tan with id 4 would stand at position 3 and the check would fail.
constexpr bool inIdOrder() {
    int k = 0;
    for (const BuiltinRule& r : kRules)
        if (static_cast<int>(r.id) != k++)
            return false;
    // The loop alone would accept a table that stops early; the count catches rows missing at the
    // end.
    return k == kBuiltinCount;
}
static_assert(inIdOrder(), "one lowering rule a built-in, in the order of the ids");

Val Lowering::exprBuiltin(TIntermAggregate* a) {
    const BuiltinFunction* bf = a->builtin();
    if (!bf)
        fail(a, "unknown built-in");
    // Indexing without a search or a range check relies on the static_assert above.
    const BuiltinLowering::Rule& r = kRules[static_cast<int>(bf->id)].rule;
    return r.fn(*this, a, r);
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
