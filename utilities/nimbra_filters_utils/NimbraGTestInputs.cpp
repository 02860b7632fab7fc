/*
 * Hands out embedded graph and kernel texts as strings and builds one CPU node from such a text.
 * The text functions copy a constant array into a new std::string on each call, so callers may
 * change their copy freely. The node function takes its source from one of them and compiles it
 * before wrapping the kernel.
 */
#include "utilities/nimbra_filters_utils/NimbraGTestInputs.h"

#include <boost/shared_ptr.hpp>

#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"

namespace NimbraGTestInputs {

namespace Embedded {
// Declared extern because a const array at namespace scope would otherwise be local to this file.
// The size is unknown here, so the conversion to std::string relies on a terminating null and
// stops at the first one.
extern const char SwizzleColorSwap[];
extern const char SwizzleColorSwapTwoInputs[];
extern const char BlurGraph[];
extern const char BlurGraphThrowing[];
extern const char WrongMetadataGraph[];
extern const char ResetGraph[];
extern const char TestFillColorGenOnlyGraph[];
extern const char TestDouble47996[];
extern const char TestCrossfade[];
extern const char MetadataTestKernel[];
extern const char TestFillColorGenOnlyKernel[];
} // namespace Embedded

std::string swizzleColorSwapGraph() {
    return Embedded::SwizzleColorSwap;
}
std::string swizzleColorSwapTwoInputsGraph() {
    return Embedded::SwizzleColorSwapTwoInputs;
}
std::string blurGraph() {
    return Embedded::BlurGraph;
}
std::string blurGraphThrowing() {
    return Embedded::BlurGraphThrowing;
}
std::string wrongMetadataGraph() {
    return Embedded::WrongMetadataGraph;
}
std::string resetGraph() {
    return Embedded::ResetGraph;
}
std::string testFillColorGenOnlyGraph() {
    return Embedded::TestFillColorGenOnlyGraph;
}
std::string testDouble47996Graph() {
    return Embedded::TestDouble47996;
}
std::string testCrossfadeGraph() {
    return Embedded::TestCrossfade;
}
std::string metadataTestKernel() {
    return Embedded::MetadataTestKernel;
}
std::string testFillColorGenOnlyKernel() {
    return Embedded::TestFillColorGenOnlyKernel;
}

// Compiles the kernel without a function library or definitions. The caller owns the returned node
// and has to delete it.
QEL::NimbraFilterCPUEmitter* createTestFillColorGenOnly() {
    QEL::Tansic::KernelFrontEndCompiler compiler(testFillColorGenOnlyKernel(),
                                                 boost::shared_ptr<const QEL::Tansic::FunctionLibrary>(),
                                                 QEL::Tansic::Definitions());
    boost::shared_ptr<QEL::Tansic::Kernel> kernel = compiler.kernel();
    // Checked before the node is made, so that no node is built on a kernel that is absent or
    // invalid.
    if (!kernel || !kernel->isValid()) QEL_THROW_INTERNAL("kernel not valid");
    QEL::NimbraFilterCPUEmitter* node = new QEL::NimbraFilterCPUEmitter(kernel);
    if (node == nullptr) QEL_THROW_INTERNAL("Dravel::Node is NULL.");
    return node;
}

} // namespace NimbraGTestInputs
