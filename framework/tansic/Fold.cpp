#include "tansic/Fold.h"

#include <cmath>
#include <cstdint>

#include "tansic/Builtins.h"

namespace QEL {
namespace Tansic {
namespace Fold {

namespace {

bool isNumeric(const TType& t) {
    return (t.getBasicType() == EbtFloat || t.getBasicType() == EbtInt) && !t.isSampler() && !t.isArray();
}

bool isScalar(const TType& t) {
    return t.getNominalSize() == 1 && !t.isMatrix() && !t.isArray();
}

int wrapAdd(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
int wrapSub(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
int wrapMul(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
int safeDiv(int a, int b) {
    if (b == 0)
        return 0;
    if (b == -1)
        return wrapSub(0, a);
    return a / b;
}

constUnion fromFloat(float f) {
    constUnion c;
    c.setFConst(f);
    return c;
}
constUnion fromInt(int i) {
    constUnion c;
    c.setIConst(i);
    return c;
}
constUnion fromBool(bool b) {
    constUnion c;
    c.setBConst(b);
    return c;
}

} // namespace

boost::shared_array<constUnion> alloc(int n) {
    return boost::shared_array<constUnion>(new constUnion[n > 0 ? n : 1]);
}

TIntermConstantUnionPtr makeConstant(const TType& t, const boost::shared_array<constUnion>& v, int line) {
    TIntermConstantUnionPtr c = TIntermConstantUnion::create(v, t);
    c->setLine(line);
    return c;
}

TIntermConstantUnionPtr scalar(float f, int line) {
    boost::shared_array<constUnion> v = alloc(1);
    v[0].setFConst(f);
    return makeConstant(makeType(EbtFloat), v, line);
}

TIntermConstantUnionPtr scalar(int i, int line) {
    boost::shared_array<constUnion> v = alloc(1);
    v[0].setIConst(i);
    return makeConstant(makeType(EbtInt), v, line);
}

TIntermConstantUnionPtr scalar(bool b, int line) {
    boost::shared_array<constUnion> v = alloc(1);
    v[0].setBConst(b);
    return makeConstant(makeType(EbtBool), v, line);
}

bool unaryResultType(TOperator op, const TType& t, TType& result) {
    switch (op) {
    case EOpNegative:
    case EOpPositive:
        if (!isNumeric(t))
            return false;
        result = makeType(t.getBasicType(), t.getNominalSize(), t.isMatrix());
        return true;
    case EOpLogicalNot:
        if (t.getBasicType() != EbtBool || !isScalar(t))
            return false;
        result = makeType(EbtBool);
        return true;
    case EOpPostIncrement:
    case EOpPostDecrement:
    case EOpPreIncrement:
    case EOpPreDecrement:
        if (!isNumeric(t) || !isScalar(t))
            return false;
        result = makeType(t.getBasicType());
        return true;
    default:
        return false;
    }
}

bool binaryResultType(TOperator& op, const TType& l, const TType& r, TType& result) {
    switch (op) {
    case EOpAdd:
    case EOpSub:
    case EOpMul:
    case EOpDiv: {
        if (!isNumeric(l) || !isNumeric(r) || l.getBasicType() != r.getBasicType())
            return false;
        const TBasicType b = l.getBasicType();
        if (l.isMatrix() && r.isMatrix()) {
            if (l.getNominalSize() != r.getNominalSize())
                return false;
            if (op == EOpMul)
                op = EOpMatrixTimesMatrix;
            result = makeType(b, l.getNominalSize(), true);
            return true;
        }
        if (op == EOpMul && l.isMatrix() && r.isVector()) {
            if (l.getNominalSize() != r.getNominalSize())
                return false;
            op = EOpMatrixTimesVector;
            result = makeType(b, r.getNominalSize());
            return true;
        }
        if (op == EOpMul && l.isVector() && r.isMatrix()) {
            if (l.getNominalSize() != r.getNominalSize())
                return false;
            op = EOpVectorTimesMatrix;
            result = makeType(b, l.getNominalSize());
            return true;
        }
        if (isScalar(l)) {
            result = makeType(b, r.getNominalSize(), r.isMatrix());
            return true;
        }
        if (isScalar(r)) {
            result = makeType(b, l.getNominalSize(), l.isMatrix());
            return true;
        }
        if (l.isMatrix() != r.isMatrix() || l.getNominalSize() != r.getNominalSize())
            return false;
        result = makeType(b, l.getNominalSize(), l.isMatrix());
        return true;
    }
    case EOpLessThan:
    case EOpGreaterThan:
    case EOpLessThanEqual:
    case EOpGreaterThanEqual:
        if (!isNumeric(l) || !isScalar(l) || !(l == r))
            return false;
        result = makeType(EbtBool);
        return true;
    case EOpEqual:
    case EOpNotEqual: {
        if (l.isArray() || r.isArray())
            return false;
        const bool lRef = l.getBasicType() == EbtImageRef || l.isSampler();
        const bool rRef = r.getBasicType() == EbtImageRef || r.isSampler();
        if (lRef || rRef) {
            // an imageRef compares with an input name or another imageRef
            if (!(lRef && rRef) || (l.isSampler() && r.isSampler()))
                return false;
            result = makeType(EbtBool);
            return true;
        }
        if (l.getBasicType() == EbtVoid || !(l == r))
            return false;
        result = makeType(EbtBool);
        return true;
    }
    case EOpLogicalAnd:
    case EOpLogicalOr:
        if (l.getBasicType() != EbtBool || r.getBasicType() != EbtBool || !isScalar(l) || !isScalar(r))
            return false;
        result = makeType(EbtBool);
        return true;
    default:
        return false;
    }
}

TIntermConstantUnionPtr unary(TOperator op, const TIntermConstantUnion& c, const TType& resultType, int line) {
    const int n = resultType.getObjectSize();
    boost::shared_array<constUnion> v = alloc(n);
    for (int i = 0; i < n; ++i) {
        const constUnion& a = c.value(i);
        switch (op) {
        case EOpNegative:
            v[i] = a.getType() == EbtFloat ? fromFloat(-a.getFConst()) : fromInt(wrapSub(0, a.getIConst()));
            break;
        case EOpPositive:
            v[i] = a;
            break;
        case EOpLogicalNot:
            v[i] = fromBool(!a.getBConst());
            break;
        default:
            return TIntermConstantUnionPtr();
        }
    }
    return makeConstant(resultType, v, line);
}

TIntermConstantUnionPtr binary(TOperator op, const TIntermConstantUnion& a, const TIntermConstantUnion& b,
                               const TType& resultType, int line) {
    const TType& lt = a.type();
    const TType& rt = b.type();
    const int ln = lt.getObjectSize();
    const int rn = rt.getObjectSize();
    switch (op) {
    case EOpAdd:
    case EOpSub:
    case EOpMul:
    case EOpDiv: {
        const int n = resultType.getObjectSize();
        boost::shared_array<constUnion> v = alloc(n);
        for (int i = 0; i < n; ++i) {
            const constUnion& x = a.value(ln == 1 ? 0 : i);
            const constUnion& y = b.value(rn == 1 ? 0 : i);
            if (x.getType() == EbtFloat) {
                float p = x.getFConst(), q = y.getFConst();
                float r = op == EOpAdd ? p + q : op == EOpSub ? p - q
                                             : op == EOpMul   ? p * q
                                                              : p / q;
                v[i] = fromFloat(r);
            } else {
                int p = x.getIConst(), q = y.getIConst();
                int r = op == EOpAdd ? wrapAdd(p, q) : op == EOpSub ? wrapSub(p, q)
                                                   : op == EOpMul   ? wrapMul(p, q)
                                                                    : safeDiv(p, q);
                v[i] = fromInt(r);
            }
        }
        return makeConstant(resultType, v, line);
    }
    case EOpMatrixTimesMatrix:
    case EOpMatrixTimesVector:
    case EOpVectorTimesMatrix: {
        const int N = lt.getNominalSize();
        const int n = resultType.getObjectSize();
        boost::shared_array<constUnion> v = alloc(n);
        auto M = [](const TIntermConstantUnion& m, int col, int row, int N) { return m.value(col * N + row).getFConst(); };
        if (op == EOpMatrixTimesMatrix) {
            for (int c = 0; c < N; ++c)
                for (int r = 0; r < N; ++r) {
                    float s = 0;
                    for (int k = 0; k < N; ++k)
                        s += M(a, k, r, N) * M(b, c, k, N);
                    v[c * N + r] = fromFloat(s);
                }
        } else if (op == EOpMatrixTimesVector) {
            for (int r = 0; r < N; ++r) {
                float s = 0;
                for (int k = 0; k < N; ++k)
                    s += M(a, k, r, N) * b.value(k).getFConst();
                v[r] = fromFloat(s);
            }
        } else {
            const int Nm = rt.getNominalSize();
            for (int c = 0; c < Nm; ++c) {
                float s = 0;
                for (int k = 0; k < Nm; ++k)
                    s += a.value(k).getFConst() * M(b, c, k, Nm);
                v[c] = fromFloat(s);
            }
        }
        return makeConstant(resultType, v, line);
    }
    case EOpEqual:
    case EOpNotEqual: {
        bool eq = ln == rn;
        for (int i = 0; eq && i < ln; ++i)
            eq = a.value(i) == b.value(i);
        return scalar(op == EOpEqual ? eq : !eq, line);
    }
    case EOpLessThan:
    case EOpGreaterThan:
    case EOpLessThanEqual:
    case EOpGreaterThanEqual: {
        const constUnion& x = a.value(0);
        const constUnion& y = b.value(0);
        bool r;
        if (x.getType() == EbtFloat) {
            float p = x.getFConst(), q = y.getFConst();
            r = op == EOpLessThan ? p < q : op == EOpGreaterThan ? p > q
                                        : op == EOpLessThanEqual ? p <= q
                                                                 : p >= q;
        } else {
            int p = x.getIConst(), q = y.getIConst();
            r = op == EOpLessThan ? p < q : op == EOpGreaterThan ? p > q
                                        : op == EOpLessThanEqual ? p <= q
                                                                 : p >= q;
        }
        return scalar(r, line);
    }
    case EOpLogicalAnd:
        return scalar(a.value(0).getBConst() && b.value(0).getBConst(), line);
    case EOpLogicalOr:
        return scalar(a.value(0).getBConst() || b.value(0).getBConst(), line);
    default:
        return TIntermConstantUnionPtr();
    }
}

namespace {

constUnion convert(const constUnion& c, TBasicType to) {
    float f = 0;
    int i = 0;
    bool b = false;
    switch (c.getType()) {
    case EbtFloat:
        f = c.getFConst();
        // float to int truncates toward zero; out-of-range values saturate
        if (std::isnan(f))
            i = 0;
        else if (f >= 2147483647.0f)
            i = 2147483647;
        else if (f <= -2147483648.0f)
            i = -2147483647 - 1;
        else
            i = static_cast<int>(f);
        b = f != 0.0f;
        break;
    case EbtInt:
        i = c.getIConst();
        f = static_cast<float>(i);
        b = i != 0;
        break;
    case EbtBool:
        b = c.getBConst();
        f = b ? 1.0f : 0.0f;
        i = b ? 1 : 0;
        break;
    default:
        break;
    }
    return to == EbtFloat ? fromFloat(f) : to == EbtInt ? fromInt(i)
                                                        : fromBool(b);
}

} // namespace

TIntermConstantUnionPtr construct(const TType& t, const std::vector<const TIntermConstantUnion*>& args, int line) {
    const int n = t.getObjectSize();
    boost::shared_array<constUnion> v = alloc(n);
    const TBasicType to = t.getBasicType() == EbtRegion ? EbtFloat : t.getBasicType();
    std::vector<constUnion> flat;
    for (const TIntermConstantUnion* a : args)
        for (int i = 0; i < a->type().getObjectSize(); ++i)
            flat.push_back(convert(a->value(i), to));
    if (flat.empty())
        return TIntermConstantUnionPtr();
    if (t.isMatrix() && flat.size() == 1) {
        const int N = t.getNominalSize();
        for (int c = 0; c < N; ++c)
            for (int r = 0; r < N; ++r)
                v[c * N + r] = c == r ? flat[0] : fromFloat(0.0f);
    } else if (flat.size() == 1) {
        for (int i = 0; i < n; ++i)
            v[i] = flat[0];
    } else {
        for (int i = 0; i < n; ++i)
            v[i] = i < static_cast<int>(flat.size()) ? flat[i] : convert(fromInt(0), to);
    }
    return makeConstant(t, v, line);
}

TIntermConstantUnionPtr swizzle(const TIntermConstantUnion& c, const std::vector<int>& offsets, const TType& t, int line) {
    boost::shared_array<constUnion> v = alloc(static_cast<int>(offsets.size()));
    for (std::size_t i = 0; i < offsets.size(); ++i)
        v[i] = c.value(offsets[i]);
    return makeConstant(t, v, line);
}

TIntermConstantUnionPtr index(const TIntermConstantUnion& c, int i, const TType& t, int line) {
    const int n = t.getObjectSize();
    boost::shared_array<constUnion> v = alloc(n);
    for (int k = 0; k < n; ++k)
        v[k] = c.value(i * n + k);
    return makeConstant(t, v, line);
}

namespace {

float fract(float x) {
    return x - std::floor(x);
}
float clampf(float x, float lo, float hi) {
    return std::fmin(std::fmax(x, lo), hi);
}

} // namespace

TIntermConstantUnionPtr builtin(const BuiltinFunction& f, const std::vector<const TIntermConstantUnion*>& args, int line) {
    if (f.cls != BuiltinClass::Math)
        return TIntermConstantUnionPtr();
    typedef BuiltinId Id;
    const BuiltinId id = f.id;
    const TType& rt = f.returnType;
    const int n = rt.getObjectSize();
    auto arg = [&](std::size_t a, int i) -> const constUnion& {
        const TIntermConstantUnion* c = args[a];
        return c->value(c->type().getObjectSize() == 1 ? 0 : i);
    };
    auto F = [&](std::size_t a, int i) { return arg(a, i).getFConst(); };
    boost::shared_array<constUnion> v = alloc(n);
    const TType& p0 = f.params.empty() ? rt : f.params[0];
    const int n0 = p0.getObjectSize();

    if (id == Id::Length || id == Id::Distance || id == Id::Dot) {
        double s = 0;
        for (int i = 0; i < n0; ++i) {
            double d = id == Id::Dot ? static_cast<double>(F(0, i)) * F(1, i)
                                     : (id == Id::Distance ? F(0, i) - F(1, i) : F(0, i));
            s += id == Id::Dot ? d : d * d;
        }
        v[0] = fromFloat(id == Id::Dot ? static_cast<float>(s) : static_cast<float>(std::sqrt(s)));
        return makeConstant(rt, v, line);
    }
    if (id == Id::Normalize) {
        double s = 0;
        for (int i = 0; i < n0; ++i)
            s += static_cast<double>(F(0, i)) * F(0, i);
        float len = static_cast<float>(std::sqrt(s));
        for (int i = 0; i < n; ++i)
            v[i] = fromFloat(F(0, i) / len);
        return makeConstant(rt, v, line);
    }
    if (id == Id::Cross) {
        v[0] = fromFloat(F(0, 1) * F(1, 2) - F(0, 2) * F(1, 1));
        v[1] = fromFloat(F(0, 2) * F(1, 0) - F(0, 0) * F(1, 2));
        v[2] = fromFloat(F(0, 0) * F(1, 1) - F(0, 1) * F(1, 0));
        return makeConstant(rt, v, line);
    }
    if (id == Id::Any || id == Id::All) {
        bool r = id == Id::All;
        for (int i = 0; i < n0; ++i)
            r = id == Id::All ? (r && arg(0, i).getBConst()) : (r || arg(0, i).getBConst());
        v[0] = fromBool(r);
        return makeConstant(rt, v, line);
    }
    const bool isInt = rt.getBasicType() == EbtInt;
    for (int i = 0; i < n; ++i) {
        if (id == Id::Not) {
            v[i] = fromBool(!arg(0, i).getBConst());
            continue;
        }
        if (id == Id::LessThan || id == Id::LessThanEqual || id == Id::GreaterThan || id == Id::GreaterThanEqual ||
            id == Id::Equal || id == Id::NotEqual) {
            const constUnion& x = arg(0, i);
            const constUnion& y = arg(1, i);
            double p, q;
            if (x.getType() == EbtFloat) {
                p = x.getFConst();
                q = y.getFConst();
            } else if (x.getType() == EbtInt) {
                p = x.getIConst();
                q = y.getIConst();
            } else {
                p = x.getBConst();
                q = y.getBConst();
            }
            bool r = id == Id::LessThan ? p < q : id == Id::LessThanEqual  ? p <= q
                                              : id == Id::GreaterThan      ? p > q
                                              : id == Id::GreaterThanEqual ? p >= q
                                              : id == Id::Equal            ? p == q
                                                                           : p != q;
            v[i] = fromBool(r);
            continue;
        }
        if (isInt) {
            auto I = [&](std::size_t a) { return arg(a, i).getIConst(); };
            int r = 0;
            if (id == Id::Abs)
                r = I(0) < 0 ? wrapSub(0, I(0)) : I(0);
            else if (id == Id::Sign)
                r = I(0) > 0 ? 1 : I(0) < 0 ? -1
                                            : 0;
            else if (id == Id::Min)
                r = I(0) < I(1) ? I(0) : I(1);
            else if (id == Id::Max)
                r = I(0) > I(1) ? I(0) : I(1);
            else if (id == Id::Clamp) {
                r = I(0) > I(1) ? I(0) : I(1);
                r = r < I(2) ? r : I(2);
            } else
                return TIntermConstantUnionPtr();
            v[i] = fromInt(r);
            continue;
        }
        const float x = F(0, i);
        float r;
        if (id == Id::Radians)
            r = x * 0.017453292519943295f;
        else if (id == Id::Degrees)
            r = x * 57.29577951308232f;
        else if (id == Id::Sin)
            r = std::sin(x);
        else if (id == Id::Cos)
            r = std::cos(x);
        else if (id == Id::Tan)
            r = std::tan(x);
        else if (id == Id::Asin)
            r = std::asin(x);
        else if (id == Id::Acos)
            r = std::acos(x);
        else if (id == Id::Atan)
            r = args.size() == 2 ? std::atan2(x, F(1, i)) : std::atan(x);
        else if (id == Id::Exp)
            r = std::exp(x);
        else if (id == Id::Exp2)
            r = std::exp2(x);
        else if (id == Id::Log)
            r = std::log(x);
        else if (id == Id::Log2)
            r = std::log2(x);
        else if (id == Id::Sqrt)
            r = std::sqrt(x);
        else if (id == Id::InverseSqrt)
            r = 1.0f / std::sqrt(x);
        else if (id == Id::Floor)
            r = std::floor(x);
        else if (id == Id::Ceil)
            r = std::ceil(x);
        else if (id == Id::Fract)
            r = fract(x);
        else if (id == Id::Abs)
            r = std::fabs(x);
        else if (id == Id::Sign)
            r = x > 0 ? 1.0f : x < 0 ? -1.0f
                                     : 0.0f;
        else if (id == Id::Pow)
            r = std::pow(x, F(1, i));
        else if (id == Id::Mod)
            r = x - F(1, i) * std::floor(x / F(1, i));
        else if (id == Id::Min)
            r = std::fmin(x, F(1, i));
        else if (id == Id::Max)
            r = std::fmax(x, F(1, i));
        else if (id == Id::Clamp)
            r = clampf(x, F(1, i), F(2, i));
        else if (id == Id::Mix)
            r = x + (F(1, i) - x) * F(2, i);
        else if (id == Id::Step)
            r = F(1, i) >= x ? 1.0f : 0.0f;
        else if (id == Id::SmoothStep) {
            float t = clampf((F(2, i) - x) / (F(1, i) - x), 0.0f, 1.0f);
            r = t * t * (3.0f - 2.0f * t);
        } else if (id == Id::MatrixCompMult)
            r = x * F(1, i);
        else
            return TIntermConstantUnionPtr();
        v[i] = fromFloat(r);
    }
    return makeConstant(rt, v, line);
}

} // namespace Fold

boost::shared_ptr<TIntermTyped> TIntermConstantUnion::fold(TOperator op, boost::shared_ptr<TIntermTyped> right,
                                                           ErrorWarningInfoList& infoSink,
                                                           boost::shared_ptr<TIntermConstantUnion> self) {
    TType result(EbtVoid);
    if (!right) {
        if (!Fold::unaryResultType(op, type_, result)) {
            infoSink.push_back(ErrorWarningInfo(loc_.sourceId, loc_.line,
                                                std::string("cannot fold operator '") + operatorString(op) + "'", INFO_ERROR));
            return boost::shared_ptr<TIntermTyped>();
        }
        return Fold::unary(op, *this, result, loc_.line);
    }
    TIntermConstantUnion* r = right->getQualifier() == EvqConst ? static_cast<TIntermConstantUnion*>(right.get()) : 0;
    if (!r || !Fold::binaryResultType(op, type_, right->type(), result)) {
        infoSink.push_back(ErrorWarningInfo(loc_.sourceId, loc_.line,
                                            std::string("cannot fold operator '") + operatorString(op) + "'", INFO_ERROR));
        return boost::shared_ptr<TIntermTyped>();
    }
    (void)self;
    return Fold::binary(op, *this, *r, result, loc_.line);
}

} // namespace Tansic
} // namespace QEL
