// The built-in functions of the kernel language by name: one id a name,
// shared by all its signatures. The front end, the folder and the back ends
// key on the id; the name is only the language's spelling.
#pragma once

#include <cstdint>

#define TANSIC_BUILTINS(X)                  \
    X(Radians, "radians")                   \
    X(Degrees, "degrees")                   \
    X(Sin, "sin")                           \
    X(Cos, "cos")                           \
    X(Tan, "tan")                           \
    X(Asin, "asin")                         \
    X(Acos, "acos")                         \
    X(Atan, "atan")                         \
    X(Exp, "exp")                           \
    X(Exp2, "exp2")                         \
    X(Log, "log")                           \
    X(Log2, "log2")                         \
    X(Sqrt, "sqrt")                         \
    X(InverseSqrt, "inverseSqrt")           \
    X(Floor, "floor")                       \
    X(Ceil, "ceil")                         \
    X(Fract, "fract")                       \
    X(Abs, "abs")                           \
    X(Sign, "sign")                         \
    X(Pow, "pow")                           \
    X(Mod, "mod")                           \
    X(Min, "min")                           \
    X(Max, "max")                           \
    X(Step, "step")                         \
    X(Clamp, "clamp")                       \
    X(Mix, "mix")                           \
    X(SmoothStep, "smoothStep")             \
    X(Dot, "dot")                           \
    X(Length, "length")                     \
    X(Distance, "distance")                 \
    X(Normalize, "normalize")               \
    X(LessThan, "lessThan")                 \
    X(LessThanEqual, "lessThanEqual")       \
    X(GreaterThan, "greaterThan")           \
    X(GreaterThanEqual, "greaterThanEqual") \
    X(Equal, "equal")                       \
    X(NotEqual, "notEqual")                 \
    X(Any, "any")                           \
    X(All, "all")                           \
    X(Not, "not")                           \
    X(MatrixCompMult, "matrixCompMult")     \
    X(Cross, "cross")                       \
    X(OutCoord, "outCoord")                 \
    X(SampleNearest, "sampleNearest")       \
    X(SampleLinear, "sampleLinear")         \
    X(Sample, "sample")                     \
    X(PixelSize, "pixelSize")               \
    X(PixelAspectRatio, "pixelAspectRatio") \
    X(Dod, "dod")                           \
    X(Nowhere, "nowhere")                   \
    X(Everywhere, "everywhere")             \
    X(Union, "union")                       \
    X(Intersect, "intersect")               \
    X(Outset, "outset")                     \
    X(Inset, "inset")                       \
    X(Transform, "transform")               \
    X(Bounds, "bounds")                     \
    X(IsEmpty, "isEmpty")

namespace QEL {
namespace Tansic {

enum class BuiltinId : std::uint8_t {
#define TANSIC_BUILTIN_ID(id, name) id,
    TANSIC_BUILTINS(TANSIC_BUILTIN_ID)
#undef TANSIC_BUILTIN_ID
};

inline constexpr const char* kBuiltinNames[] = {
#define TANSIC_BUILTIN_NAME(id, name) name,
    TANSIC_BUILTINS(TANSIC_BUILTIN_NAME)
#undef TANSIC_BUILTIN_NAME
};

constexpr int kBuiltinCount = sizeof kBuiltinNames / sizeof kBuiltinNames[0];

constexpr const char* builtinName(BuiltinId id) {
    return kBuiltinNames[static_cast<int>(id)];
}

} // namespace Tansic
} // namespace QEL
