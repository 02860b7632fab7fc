// What the machine code does not take: the compilation stops with the reason,
// and the interpreter runs the program instead.
#pragma once

#include <stdexcept>

namespace QEL {
namespace Tansic {
namespace JIT {

class Unsupported : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace JIT
} // namespace Tansic
} // namespace QEL
