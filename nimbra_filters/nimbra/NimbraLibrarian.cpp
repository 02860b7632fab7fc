/*
 * Turns kernels, compiled or as source text, into entries of the node registry. Source is compiled
 * first and then takes the same path as a finished kernel, which is paired with metadata and
 * wrapped in a factory. The factory keeps the kernel and shares it with the nodes it creates,
 * choosing their class by target and by whether the kernel has image inputs.
 */
#include "nimbra_filters/nimbra/NimbraLibrarian.h"

#include <memory>

#include "dravel/NodeLibrarian.h"
#include "dravel/parameters/Parameter.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "qel_core/Exceptions.h"
#include "tansic/Kernel.h"

namespace QEL::NimbraFilters {

const std::string NimbraLibrarian::NimbraMetaDataNamespaceName = "namespace";
const std::string NimbraLibrarian::NimbraMetaDataVendorName = "vendor";
const std::string NimbraLibrarian::NimbraMetaDataVersionName = "version";
const std::string NimbraLibrarian::NimbraMetaDataDescriptionName = "description";
const std::string NimbraLibrarian::NimbraMetaDataClientIDName = "clientID";

namespace {

// The parameter must hold exactly a T, as nothing is converted: a "version" entry that is not an
// int fails the check instead of being skipped.
template <class T>
T valueOf(const boost::shared_ptr<Dravel::ParameterBase>& parameter) {
    const auto* pParameter = dynamic_cast<const Dravel::Parameter<T>*>(parameter.get());
    QEL_CHECK(pParameter != NULL);
    return pParameter->value();
}

} // namespace

// The node name is the kernel's own name, not a metadata key. Keys that are absent leave empty
// strings and version 1; a key given twice keeps its last value.
Dravel::NodeMetaData* NimbraLibrarian::GetMetaDataFromKernel(boost::shared_ptr<Tansic::Kernel> pKernel) {
    if (pKernel.get() == nullptr) QEL_THROW_PARAMETER("pKernel.get() != NULL");
    std::string name = pKernel->name(), nameSpace, vendor, description, clientID;
    int version = 1;
    bool matched = false;
    const Tansic::ParserMetadataList metadata = pKernel->kernelInterface().kernelMetadata();
    for (const Tansic::ParserMetadataEntry& entry : metadata) {
        const boost::shared_ptr<Dravel::ParameterBase> parameter = entry.parameter();
        if (!parameter) continue;
        const std::string key = parameter->name();
        if (key == NimbraMetaDataClientIDName) {
            clientID = valueOf<std::string>(parameter);
        } else if (key == NimbraMetaDataDescriptionName) {
            description = valueOf<std::string>(parameter);
        } else if (key == NimbraMetaDataVersionName) {
            version = valueOf<int>(parameter);
        } else if (key == NimbraMetaDataVendorName) {
            vendor = valueOf<std::string>(parameter);
        } else if (key == NimbraMetaDataNamespaceName) {
            nameSpace = valueOf<std::string>(parameter);
        } else {
            // Skips the line that sets matched, so a kernel with unknown keys only still gives
            // null.
            continue;
        }
        matched = true;
    }
    if (!matched) return nullptr;
    return new Dravel::NodeMetaData(name, nameSpace, vendor, unsigned(version), description, clientID);
}

void NimbraLibrarian::add(boost::shared_ptr<Tansic::Kernel> pKernel, Dravel::NodeMetaData* metadata) {
    // Owned from the first line, so that the metadata is freed if a check or the reading of the
    // kernel throws.
    std::unique_ptr<Dravel::NodeMetaData> owned(metadata);
    // The registry is a function-local singleton and always exists here.
    Dravel::NodeLibrarian* lib = &Dravel::NodeLibrarian::Instance();
    QEL_CHECK(lib != 0);
    QEL_ENFORCE(pKernel.get() != NULL);
    // Metadata from the caller replaces the kernel's as a whole; the two are not merged.
    if (!owned) owned.reset(GetMetaDataFromKernel(pKernel));
    // The registry refuses null metadata: a kernel without metadata keys is
    // known by its name alone.
    if (!owned) owned.reset(new Dravel::NodeMetaData(pKernel->name(), "", "", 1, "", ""));
    // Made while owned still holds the metadata: if this throws, nothing leaks.
    auto factory = std::make_unique<CreateNimbraNodeFactory>(pKernel);
    lib->add(factory.release(), owned.release());
}

void NimbraLibrarian::add(const std::string& source, Dravel::NodeMetaData* metadata,
                          boost::shared_ptr<Tansic::FunctionLibrary> library) {
    // Taken before compiling, since a source that fails to compile must not leak the metadata; the
    // other add takes it over in the same way.
    std::unique_ptr<Dravel::NodeMetaData> owned(metadata);
    Tansic::KernelFrontEndCompiler compiler(source, library, Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> pKernel = compiler.kernel();
    if (!pKernel || !pKernel->isValid()) QEL_THROW_PARAMETER("pKernel->isValid()");
    add(pKernel, owned.release());
}

CreateNimbraNodeFactory::CreateNimbraNodeFactory(boost::shared_ptr<Tansic::Kernel> kernel)
    : spKernel_(std::move(kernel)) {}

CreateNimbraNodeFactory::~CreateNimbraNodeFactory() = default;

// The caller owns the new node. For a kernel without inputs on GPU_TARGET this gives a
// NimbraFilterGPUEmitter; a target other than the two gives null, not an exception.
Dravel::Node* CreateNimbraNodeFactory::create(Dravel::NodeTargetType target) {
    const bool generator = spKernel_->kernelInterface().inputMap().empty();
    switch (target) {
    case Dravel::GPU_TARGET:
        if (generator) return new NimbraFilterGPUEmitter(spKernel_);
        return new NimbraFilterGPU(spKernel_);
    case Dravel::CPU_TARGET:
        if (generator) return new NimbraFilterCPUEmitter(spKernel_);
        return new NimbraFilterCPU(spKernel_);
    default:
        return nullptr;
    }
}

} // namespace QEL::NimbraFilters
