/*
 * Runs the byte-code back end on a kernel and returns the program by value, so it outlives the
 * local compiler object.
 */
#include "utilities/wxqelwidgets/nimbrakerneleditor/ByteCodeExport.h"

#include "tansic/Kernel.h"
#include "tansic/backends/QBCBackEnd.h"

namespace KernelExport {

std::vector<unsigned char> ByteCode(const boost::shared_ptr<QEL::Tansic::Kernel>& kernel) {
    QEL::Tansic::QBCPerPixelFunctionsBackEndCompiler backEnd(kernel);
    return backEnd.perPixelCompiledFunctions().binaryProgram();
}

} // namespace KernelExport
