// Analysers that walk a compiled kernel's typed tree and add diagnostics to it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <set>
#include <string>

#include "tansic/IntermNode.h"
#include "tansic/Kernel.h"

namespace QEL {
namespace Tansic {

class KernelAnalyzer : public TIntermWalker {
public:
    KernelAnalyzer();
    virtual ~KernelAnalyzer();
    // Walks every function of the kernel, then adds what was found to the
    // kernel's diagnostics (an error makes the kernel invalid).
    virtual void analyze(boost::shared_ptr<Kernel> kernel);

protected:
    // Called before and after the walk of the functions.
    virtual void begin(Kernel&) {}
    virtual void end(Kernel&) {}
    void error(int line, const std::string& text);
    void warning(int line, const std::string& text);

    Kernel* kernel_;
    ErrorWarningInfoList found_;
};

// Checks a kernel against what the Zephra player's byte code can express.
class QBCKernelAnalyzer : public KernelAnalyzer {
public:
    QBCKernelAnalyzer();

protected:
    virtual void begin(Kernel& k);
    virtual bool visitLoop(TIntermLoop* node);
    virtual bool visitDeclaration(TIntermDeclaration* node);

private:
    std::set<int> loopLines_;
};

// Rewrites swizzles into the forms the byte code handles directly: identity
// swizzles (v.xyzw on a float4) disappear and a swizzle of a swizzle becomes
// one swizzle. Meaning and validity are unchanged.
class SwizzleSimplifier : public KernelAnalyzer {
public:
    SwizzleSimplifier();
    virtual void analyze(boost::shared_ptr<Kernel> kernel);
    int nRewritten() const { return nRewritten_; }

private:
    void rewriteNode(const TIntermNodePtr& node);
    TIntermTypedPtr rewrite(const TIntermTypedPtr& node);
    int nRewritten_;
};

} // namespace Tansic
} // namespace QEL
