// Compiled kernels and function libraries, and the front ends that make them.
// A bad text never throws: the kernel (or library) comes back and tells its
// validity and diagnostics.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tansic/Info.h"
#include "tansic/Program.h"

namespace QEL {
namespace Tansic {

typedef std::map<std::string, std::string> Definitions;

// The libraries compiled together by one LibraryFrontEndCompiler.
class FunctionLibrary {
public:
    FunctionLibrary();
    ~FunctionLibrary();
    // True when every text compiled without errors.
    bool isValid() const;
    const ErrorWarningInfoList& errorsAndWarnings() const { return diagnostics_; }
    // A library that compiled without errors, by name; null otherwise.
    const Program* library(const std::string& name) const;
    // Names of the libraries that compiled, in text order.
    std::vector<std::string> libraryNames() const;
    // Name of the library of text `sourceId`, empty when it has none.
    std::string libraryName(int sourceId) const;
    // For a library that is not offered: the library whose errors keep it out
    // (itself, or one it imports directly or not); empty for a library that
    // compiled and for a name no text defines.
    std::string failedLibrary(const std::string& name) const;

private:
    friend class LibraryFrontEndCompiler;
    std::vector<std::unique_ptr<Program>> programs_; // one per text
    std::map<std::string, const Program*> valid_;
    std::map<std::string, std::string> failed_; // library -> the library with errors
    ErrorWarningInfoList diagnostics_;
};

class LibraryFrontEndCompiler {
public:
    // Texts may import each other in any order; diagnostics carry the index of
    // their text as source id.
    LibraryFrontEndCompiler(const std::vector<std::string>& sources, const Definitions& definitions);
    LibraryFrontEndCompiler(const std::string& source, const Definitions& definitions);
    boost::shared_ptr<FunctionLibrary> functionLibrary() const { return library_; }

private:
    void compile(const std::vector<std::string>& sources, const Definitions& definitions);
    boost::shared_ptr<FunctionLibrary> library_;
};

class Kernel {
public:
    Kernel();
    ~Kernel();
    bool isValid() const;
    const std::string& name() const { return interface_.name(); }
    const ErrorWarningInfoList& errorsAndWarnings() const { return diagnostics_; }
    const KernelInterface& kernelInterface() const { return interface_; }

    // The typed program; for analysers and back ends.
    const Program& program() const { return *program_; }
    Program& program() { return *program_; }
    boost::shared_ptr<const FunctionLibrary> functionLibrary() const { return library_; }
    // Analysers add their findings here.
    void addErrorsAndWarnings(const ErrorWarningInfoList& more);
    std::string dump() const { return program_->dump(); }

private:
    friend class KernelFrontEndCompiler;
    std::unique_ptr<Program> program_;
    boost::shared_ptr<const FunctionLibrary> library_;
    ErrorWarningInfoList diagnostics_;
    KernelInterface interface_;
};

class KernelFrontEndCompiler {
public:
    KernelFrontEndCompiler(const std::string& source, boost::shared_ptr<const FunctionLibrary> library,
                           const Definitions& definitions);
    boost::shared_ptr<Kernel> kernel() const { return kernel_; }

private:
    boost::shared_ptr<Kernel> kernel_;
};

// The parameter type of a kernel-language type (arrays keep their size).
Type parameterType(const TType& t);
// A metadata entry as the data-flow parameter that callers read.
ParserMetadataEntry makeMetadataEntry(const MetadataValue& m);

} // namespace Tansic
} // namespace QEL
