// The built-in functions of the kernel language, one entry per signature.
#pragma once

#include <string_view>
#include <vector>

#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

// A value type: basic type with nominal size; images are float samplers.
TType makeType(TBasicType b, int size = 1, bool matrix = false);
TType makeImageType(int channels);
// Types equal for argument matching: basic type, size, matrix, array size, sampler.
bool sameType(const TType& a, const TType& b);

const std::vector<BuiltinFunction>& builtinTable();
// Signatures of the built-in of that name, or null.
const std::vector<const BuiltinFunction*>* findBuiltins(std::string_view name);

} // namespace Tansic
} // namespace QEL
