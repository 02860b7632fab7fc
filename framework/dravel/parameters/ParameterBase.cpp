/*
 * Out-of-line members of the untyped parameter; streaming goes through the virtual write(), so the
 * concrete type decides the output.
 */
#include "dravel/parameters/ParameterBase.h"

#include <ostream>

namespace QEL::Dravel {

ParameterBase::ParameterBase(const std::string& name, const std::string& description)
    : name_(name), description_(description) {}

ParameterBase::~ParameterBase() = default;

std::ostream& operator<<(std::ostream& os, const ParameterBase& p) {
    p.write(os);
    return os;
}

} // namespace QEL::Dravel
