#pragma once
// The node library's tables: the native node kinds and the built-in kernel
// texts (embedded from nimbra_filters/kernels at build time), in
// registration order. Rows join as the filters they name are built.
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "dravel/NodeFactory.h"

namespace QEL {

namespace Tansic {
class FunctionLibrary;
}

namespace NimbraFilters {

struct NativeNodeKind {
    Dravel::CreateNodeFunction create;
    const char* name;
    const char* nameSpace;
    const char* clientID;
};

struct BuiltInKernel {
    const char* name; // the kernel's name, for messages
    const char* text;
};

const std::vector<NativeNodeKind>& nativeNodeKinds();
const std::vector<BuiltInKernel>& builtInKernels();
// The function library every built-in kernel is compiled against.
const std::string& builtInFunctionLibraryText();

// Compiles the function library (the built-in one unless a text is given);
// InternalException "There were errors compiling the nimbra import
// libraries" on any diagnostic.
boost::shared_ptr<Tansic::FunctionLibrary> compileBuiltInFunctionLibrary();
boost::shared_ptr<Tansic::FunctionLibrary> compileBuiltInFunctionLibrary(const std::string& text);

// Compiles each text against the library and registers every valid kernel
// with its own metadata. A text that does not compile is written to `log`
// with its diagnostics and skipped. Returns the number registered.
int registerBuiltInKernels(const std::vector<BuiltInKernel>& kernels,
                           const boost::shared_ptr<Tansic::FunctionLibrary>& library, std::ostream& log);

// The start-up step that registers the built-in kernels (log: std::clog).
void InitializeNimbraLibrary();

} // namespace NimbraFilters
} // namespace QEL
