// The byte code of a valid kernel for the player, as the compiler's
// byte-code back end writes it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

namespace QEL {
namespace Tansic {
class Kernel;
}
} // namespace QEL

namespace KernelExport {
// Throws a QEL::LogicalException when the back end refuses the kernel.
std::vector<unsigned char> ByteCode(const boost::shared_ptr<QEL::Tansic::Kernel>& kernel);
} // namespace KernelExport
