#include "tansic/Builtins.h"

#include <map>
#include <string>

namespace QEL {
namespace Tansic {

TType makeType(TBasicType b, int size, bool matrix) {
    return TType(b, EvqTemporary, size, matrix, false);
}

TType makeImageType(int channels) {
    TType t(EbtFloat, EvqTemporary, channels, false, false);
    t.setSampler(true);
    return t;
}

bool sameType(const TType& a, const TType& b) {
    return a == b;
}

namespace {

struct Table {
    std::vector<BuiltinFunction> all;
    std::map<std::string, std::vector<const BuiltinFunction*>, std::less<>> byName;
};

Table buildTable() {
    Table t;
    auto F = [](int n) { return makeType(EbtFloat, n); };
    auto I = [](int n) { return makeType(EbtInt, n); };
    auto B = [](int n) { return makeType(EbtBool, n); };
    auto M = [](int n) { return makeType(EbtFloat, n, true); };
    const TType region = makeType(EbtRegion);
    const TType imageRef = makeType(EbtImageRef);
    auto add = [&](const char* name, BuiltinClass cls, TType ret, std::vector<TType> params) {
        BuiltinFunction f;
        f.name = name;
        f.returnType = ret;
        f.params = std::move(params);
        f.cls = cls;
        f.id = static_cast<int>(t.all.size());
        t.all.push_back(std::move(f));
    };
    const BuiltinClass math = BuiltinClass::Math;
    for (int n = 1; n <= 4; ++n) {
        TType g = F(n);
        for (const char* name : {"radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "exp", "exp2", "log",
                                 "log2", "sqrt", "inverseSqrt", "floor", "ceil", "fract", "abs", "sign"})
            add(name, math, g, {g});
        for (const char* name : {"atan", "pow", "mod", "min", "max", "step"})
            add(name, math, g, {g, g});
        add("clamp", math, g, {g, g, g});
        add("mix", math, g, {g, g, g});
        add("smoothStep", math, g, {g, g, g});
        add("dot", math, F(1), {g, g});
        if (n > 1) {
            for (const char* name : {"mod", "min", "max"})
                add(name, math, g, {g, F(1)});
            add("clamp", math, g, {g, F(1), F(1)});
            add("mix", math, g, {g, g, F(1)});
            add("step", math, g, {F(1), g});
            add("smoothStep", math, g, {F(1), F(1), g});
            add("length", math, F(1), {g});
            add("distance", math, F(1), {g, g});
            add("normalize", math, g, {g});
        }
        TType gi = I(n);
        add("abs", math, gi, {gi});
        add("sign", math, gi, {gi});
        add("min", math, gi, {gi, gi});
        add("max", math, gi, {gi, gi});
        add("clamp", math, gi, {gi, gi, gi});
        if (n > 1) {
            add("min", math, gi, {gi, I(1)});
            add("max", math, gi, {gi, I(1)});
            add("clamp", math, gi, {gi, I(1), I(1)});
            for (const char* name : {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual"}) {
                add(name, math, B(n), {F(n), F(n)});
                add(name, math, B(n), {I(n), I(n)});
            }
            add("equal", math, B(n), {B(n), B(n)});
            add("notEqual", math, B(n), {B(n), B(n)});
            add("any", math, B(1), {B(n)});
            add("all", math, B(1), {B(n)});
            add("not", math, B(n), {B(n)});
            add("matrixCompMult", math, M(n), {M(n), M(n)});
        }
    }
    add("cross", math, F(3), {F(3), F(3)});

    add("outCoord", BuiltinClass::PixelCoord, F(2), {});
    for (int n = 1; n <= 4; ++n) {
        TType img = makeImageType(n);
        add("sampleNearest", BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add("sampleLinear", BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add("sample", BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add("pixelSize", BuiltinClass::Anywhere, F(2), {img});
        add("pixelAspectRatio", BuiltinClass::Anywhere, F(1), {img});
        add("dod", BuiltinClass::Region, region, {img});
    }
    add("pixelSize", BuiltinClass::Anywhere, F(2), {});
    add("pixelAspectRatio", BuiltinClass::Anywhere, F(1), {});
    add("dod", BuiltinClass::Region, region, {imageRef});

    const BuiltinClass reg = BuiltinClass::Region;
    add("nowhere", reg, region, {});
    add("everywhere", reg, region, {});
    add("union", reg, region, {region, region});
    add("intersect", reg, region, {region, region});
    add("outset", reg, region, {region, F(2)});
    add("inset", reg, region, {region, F(2)});
    add("transform", reg, region, {M(2), region});
    add("transform", reg, region, {M(3), region});
    add("bounds", reg, F(4), {region});
    add("isEmpty", reg, B(1), {region});

    for (const BuiltinFunction& f : t.all)
        t.byName[f.name].push_back(&f);
    return t;
}

const Table& table() {
    static const Table t = buildTable();
    return t;
}

} // namespace

const std::vector<BuiltinFunction>& builtinTable() {
    return table().all;
}

const std::vector<const BuiltinFunction*>* findBuiltins(std::string_view name) {
    const Table& t = table();
    auto it = t.byName.find(name);
    return it == t.byName.end() ? 0 : &it->second;
}

std::string BuiltinFunction::signature() const {
    std::string s = name + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i)
            s += ", ";
        s += params[i].getCompleteString();
    }
    return s + ")";
}

} // namespace Tansic
} // namespace QEL
