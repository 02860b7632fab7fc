// Constant folding: evaluates operators, constructors, swizzles, indexing and
// the math built-ins on constants, with the language's int rules (wrap on
// overflow, division by zero gives 0) and IEEE single floats.
#pragma once

#include <string>
#include <vector>

#include "tansic/Program.h"

namespace QEL {
namespace Tansic {
namespace Fold {

boost::shared_array<constUnion> alloc(int n);
TIntermConstantUnionPtr makeConstant(const TType& t, const boost::shared_array<constUnion>& v, int line);
TIntermConstantUnionPtr scalar(float f, int line);
TIntermConstantUnionPtr scalar(int i, int line);
TIntermConstantUnionPtr scalar(bool b, int line);

// Type rules shared by the parser and TIntermConstantUnion::fold. On success
// `op` may be refined (EOpMul becomes a matrix product where it is one).
bool binaryResultType(TOperator& op, const TType& l, const TType& r, TType& result);
bool unaryResultType(TOperator op, const TType& t, TType& result);

TIntermConstantUnionPtr unary(TOperator op, const TIntermConstantUnion& c, const TType& resultType, int line);
TIntermConstantUnionPtr binary(TOperator op, const TIntermConstantUnion& a, const TIntermConstantUnion& b,
                               const TType& resultType, int line);
TIntermConstantUnionPtr construct(const TType& t, const std::vector<const TIntermConstantUnion*>& args, int line);
TIntermConstantUnionPtr swizzle(const TIntermConstantUnion& c, const std::vector<int>& offsets, const TType& t,
                                int line);
TIntermConstantUnionPtr index(const TIntermConstantUnion& c, int i, const TType& t, int line);
// Null when the built-in does not fold (image, region and coordinate functions).
TIntermConstantUnionPtr builtin(const BuiltinFunction& f, const std::vector<const TIntermConstantUnion*>& args,
                                int line);

} // namespace Fold
} // namespace Tansic
} // namespace QEL
