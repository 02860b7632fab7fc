#pragma once
// Compiled kernels as node kinds of the process-wide node registry: the
// node metadata comes from the kernel's own metadata block.
#include <boost/shared_ptr.hpp>
#include <string>

#include "dravel/NodeFactory.h"
#include "dravel/NodeMetaData.h"

namespace QEL {

namespace Tansic {
class Kernel;
class FunctionLibrary;
} // namespace Tansic

namespace NimbraFilters {

class NimbraLibrarian {
public:
    // The kernel metadata keys read into node metadata.
    static const std::string NimbraMetaDataNamespaceName;
    static const std::string NimbraMetaDataVendorName;
    static const std::string NimbraMetaDataVersionName;
    static const std::string NimbraMetaDataDescriptionName;
    static const std::string NimbraMetaDataClientIDName;

    // New metadata owned by the caller, or null when the kernel holds none of
    // the five keys.
    static Dravel::NodeMetaData* GetMetaDataFromKernel(boost::shared_ptr<Tansic::Kernel> pKernel);

    // Registers a compiled kernel; null metadata is read from the kernel,
    // and a kernel without any metadata key is registered under its name
    // alone (the registry refuses null metadata). Takes the metadata.
    static void add(boost::shared_ptr<Tansic::Kernel> pKernel, Dravel::NodeMetaData* metadata);
    // Compiles the source against the library (no definitions), then as above.
    static void add(const std::string& source, Dravel::NodeMetaData* metadata,
                    boost::shared_ptr<Tansic::FunctionLibrary> library);
};

// Makes a GPU kernel node for target 1 and a CPU one for target 0 (the
// emitter variants for a kernel without image inputs); nothing otherwise.
class CreateNimbraNodeFactory : public Dravel::NodeFactory {
public:
    explicit CreateNimbraNodeFactory(boost::shared_ptr<Tansic::Kernel> kernel);
    ~CreateNimbraNodeFactory() override;
    Dravel::Node* create(Dravel::NodeTargetType target) override;

    const boost::shared_ptr<Tansic::Kernel>& kernel() const { return spKernel_; }

private:
    boost::shared_ptr<Tansic::Kernel> spKernel_;
};

} // namespace NimbraFilters
} // namespace QEL
