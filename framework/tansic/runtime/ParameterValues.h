// Values of node parameters (kernel parameters and dependents) as the scalars
// of the register programs: kernel component order, matrices column by
// column, bools as all-ones or zero.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "tansic/Info.h"

namespace QEL {
namespace Dravel {
class ParameterBase;
}
namespace Tansic {

// Writes `count` scalars of the parameter's value; false (and zeros) when
// the parameter does not hold a value of that type. Arrays shorter than the
// kernel's are padded with zeros.
bool parameterScalars(const Dravel::ParameterBase& p, const Type& type, std::uint32_t* out, int count);
// The kernel's default of a parameter: its "defaultValue" annotation (the
// last one given; an array's applies to every element), zeros without one.
void defaultScalars(const ParameterInfo& info, std::uint32_t* out, int count);
// A new parameter named `name` holding the scalars.
boost::shared_ptr<Dravel::ParameterBase> makeParameter(const std::string& name, const Type& type,
                                                       const std::uint32_t* scalars);
// Sets an existing parameter; false when its type does not match.
bool assignParameter(Dravel::ParameterBase& p, const Type& type, const std::uint32_t* scalars);

} // namespace Tansic
} // namespace QEL
