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
    typedef BuiltinId Id;
    Table t;
    auto F = [](int n) { return makeType(EbtFloat, n); };
    auto I = [](int n) { return makeType(EbtInt, n); };
    auto B = [](int n) { return makeType(EbtBool, n); };
    auto M = [](int n) { return makeType(EbtFloat, n, true); };
    const TType region = makeType(EbtRegion);
    const TType imageRef = makeType(EbtImageRef);
    auto add = [&](BuiltinId id, BuiltinClass cls, TType ret, std::vector<TType> params) {
        BuiltinFunction f;
        f.id = id;
        f.name = builtinName(id);
        f.returnType = ret;
        f.params = std::move(params);
        f.cls = cls;
        t.all.push_back(std::move(f));
    };
    const BuiltinClass math = BuiltinClass::Math;
    for (int n = 1; n <= 4; ++n) {
        TType g = F(n);
        for (BuiltinId id : {Id::Radians, Id::Degrees, Id::Sin, Id::Cos, Id::Tan, Id::Asin, Id::Acos, Id::Atan, Id::Exp,
                             Id::Exp2, Id::Log, Id::Log2, Id::Sqrt, Id::InverseSqrt, Id::Floor, Id::Ceil, Id::Fract,
                             Id::Abs, Id::Sign})
            add(id, math, g, {g});
        for (BuiltinId id : {Id::Atan, Id::Pow, Id::Mod, Id::Min, Id::Max, Id::Step})
            add(id, math, g, {g, g});
        add(Id::Clamp, math, g, {g, g, g});
        add(Id::Mix, math, g, {g, g, g});
        add(Id::SmoothStep, math, g, {g, g, g});
        add(Id::Dot, math, F(1), {g, g});
        if (n > 1) {
            for (BuiltinId id : {Id::Mod, Id::Min, Id::Max})
                add(id, math, g, {g, F(1)});
            add(Id::Clamp, math, g, {g, F(1), F(1)});
            add(Id::Mix, math, g, {g, g, F(1)});
            add(Id::Step, math, g, {F(1), g});
            add(Id::SmoothStep, math, g, {F(1), F(1), g});
            add(Id::Length, math, F(1), {g});
            add(Id::Distance, math, F(1), {g, g});
            add(Id::Normalize, math, g, {g});
        }
        TType gi = I(n);
        add(Id::Abs, math, gi, {gi});
        add(Id::Sign, math, gi, {gi});
        add(Id::Min, math, gi, {gi, gi});
        add(Id::Max, math, gi, {gi, gi});
        add(Id::Clamp, math, gi, {gi, gi, gi});
        if (n > 1) {
            add(Id::Min, math, gi, {gi, I(1)});
            add(Id::Max, math, gi, {gi, I(1)});
            add(Id::Clamp, math, gi, {gi, I(1), I(1)});
            for (BuiltinId id : {Id::LessThan, Id::LessThanEqual, Id::GreaterThan, Id::GreaterThanEqual, Id::Equal, Id::NotEqual}) {
                add(id, math, B(n), {F(n), F(n)});
                add(id, math, B(n), {I(n), I(n)});
            }
            add(Id::Equal, math, B(n), {B(n), B(n)});
            add(Id::NotEqual, math, B(n), {B(n), B(n)});
            add(Id::Any, math, B(1), {B(n)});
            add(Id::All, math, B(1), {B(n)});
            add(Id::Not, math, B(n), {B(n)});
            add(Id::MatrixCompMult, math, M(n), {M(n), M(n)});
        }
    }
    add(Id::Cross, math, F(3), {F(3), F(3)});

    add(Id::OutCoord, BuiltinClass::PixelCoord, F(2), {});
    for (int n = 1; n <= 4; ++n) {
        TType img = makeImageType(n);
        add(Id::SampleNearest, BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add(Id::SampleLinear, BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add(Id::Sample, BuiltinClass::ImageAccess, F(n), {img, F(2)});
        add(Id::PixelSize, BuiltinClass::Anywhere, F(2), {img});
        add(Id::PixelAspectRatio, BuiltinClass::Anywhere, F(1), {img});
        add(Id::Dod, BuiltinClass::Region, region, {img});
    }
    add(Id::PixelSize, BuiltinClass::Anywhere, F(2), {});
    add(Id::PixelAspectRatio, BuiltinClass::Anywhere, F(1), {});
    add(Id::Dod, BuiltinClass::Region, region, {imageRef});

    const BuiltinClass reg = BuiltinClass::Region;
    add(Id::Nowhere, reg, region, {});
    add(Id::Everywhere, reg, region, {});
    add(Id::Union, reg, region, {region, region});
    add(Id::Intersect, reg, region, {region, region});
    add(Id::Outset, reg, region, {region, F(2)});
    add(Id::Inset, reg, region, {region, F(2)});
    add(Id::Transform, reg, region, {M(2), region});
    add(Id::Transform, reg, region, {M(3), region});
    add(Id::Bounds, reg, F(4), {region});
    add(Id::IsEmpty, reg, B(1), {region});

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
