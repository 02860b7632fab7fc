// Kernels as node kinds: metadata from the kernel's block, the factory's
// node kinds per target, and registration.
#include <gtest/gtest.h>

#include <memory>

#include "NodeTestSupport.h"
#include "TestKernels.h"
#include "dravel/NodeLibrarian.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "nimbra_filters/nimbra/NimbraFilterGPU.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"

using namespace nodetest;
using namespace QEL;
using QEL::NimbraFilters::CreateNimbraNodeFactory;
using QEL::NimbraFilters::NimbraLibrarian;

namespace {

// The metadata goes between the kernel's name and its opening brace, so an empty string gives a
// kernel without any block. The pixel function writes a constant and never samples src, which
// keeps the kernel valid with or without the input line.
std::string kernelWith(const std::string& metadata, bool withInput = true) {
    return "<languageVersion : 1.0;>\nkernel Meta " + metadata +
           "\n{\n" + (withInput ? "    input image4 src;\n" : "") +
           "    output pixel4 dst;\n    void evaluatePixel() { dst = float4(1.0); }\n}\n";
}

// Takes ownership of the raw pointer that GetMetaDataFromKernel returns. A null result means the
// kernel offers no usable metadata, which the tests check through the pointer's truth value.
std::unique_ptr<Dravel::NodeMetaData> metadataOf(const std::string& block) {
    return std::unique_ptr<Dravel::NodeMetaData>(NimbraLibrarian::GetMetaDataFromKernel(compileKernel(kernelWith(block))));
}

// The registry is one instance for the whole process. Clearing it in a destructor also works when
// a failed ASSERT leaves the test early, so no node kinds leak into later tests.
struct RegistryScope {
    ~RegistryScope() { Dravel::NodeLibrarian::Instance().clearAll(); }
};

} // namespace

TEST(NimbraLibrarian, MetadataKeys) {
    // Kernel texts have to spell the keys exactly like this, case included: further down, a key
    // written ClientID is ignored.
    EXPECT_EQ(NimbraLibrarian::NimbraMetaDataNamespaceName, "namespace");
    EXPECT_EQ(NimbraLibrarian::NimbraMetaDataVendorName, "vendor");
    EXPECT_EQ(NimbraLibrarian::NimbraMetaDataVersionName, "version");
    EXPECT_EQ(NimbraLibrarian::NimbraMetaDataDescriptionName, "description");
    EXPECT_EQ(NimbraLibrarian::NimbraMetaDataClientIDName, "clientID");
}

TEST(NimbraLibrarian, MetadataComesFromTheKernelBlock) {
    auto full = metadataOf(R"(< namespace : "Ternio"; vendor : "Morvane"; version : 8; description : "d"; clientID : "C1"; >)");
    ASSERT_TRUE(full);
    // The first field, Meta, is the kernel's own name and comes from outside the block. The others
    // follow in the order namespace, vendor, version, description, client ID.
    EXPECT_EQ(*full, Dravel::NodeMetaData("Meta", "Ternio", "Morvane", 8, "d", "C1"));

    // One known key is enough to get metadata; the text fields not given stay empty.
    auto onlyVersion = metadataOf("< version : 5; >");
    ASSERT_TRUE(onlyVersion);
    EXPECT_EQ(*onlyVersion, Dravel::NodeMetaData("Meta", "", "", 5, "", ""));

    // keys match exactly; a later duplicate wins
    auto mixed = metadataOf(R"(< ClientID : "no"; clientID : "first"; author : "x"; clientID : "second"; >)");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->clientID(), "second");
    // The block names no version, so the default of 1 applies.
    EXPECT_EQ(mixed->version(), 1u);

    // Unknown keys alone count as no metadata, the same result as for a kernel without a block.
    EXPECT_FALSE(metadataOf(R"(< author : "x"; ClientID : "y"; >)"));
    EXPECT_FALSE(metadataOf(""));
}

TEST(NimbraLibrarian, MetadataRefusals) {
    try {
        // A null kernel is a ParameterException, whereas a value of the wrong type below is an
        // InternalException. Each catch takes only its own type, so a change of type fails the
        // test.
        NimbraLibrarian::GetMetaDataFromKernel(boost::shared_ptr<Tansic::Kernel>());
        ADD_FAILURE();
    } catch (const ParameterException& e) {
        EXPECT_EQ(std::string(e.message()), "pKernel.get() != NULL");
    }
    // Each block has a known key with a value of the wrong type: a string for the version, an
    // integer and a float for text. They are refused, neither converted nor skipped.
    for (const char* block : {R"(< version : "8"; >)", R"(< clientID : 3; >)", R"(< vendor : 1.5; >)"}) {
        try {
            metadataOf(block);
            ADD_FAILURE() << block;
        } catch (const InternalException& e) {
            EXPECT_EQ(std::string(e.message()), "pParameter != NULL");
        }
    }
}

TEST(NimbraLibrarian, FactoryMakesTheNodeKindOfTheTarget) {
    CreateNimbraNodeFactory filter(compileKernel(kScaleKernel));
    CreateNimbraNodeFactory generator(compileKernel(kGeneratorKernel));
    // The target selects the CPU or GPU class, and the kernel selects between plain filter and
    // emitter. The caller owns the node that create returns.
    std::unique_ptr<Dravel::Node> cpu(filter.create(Dravel::CPU_TARGET));
    std::unique_ptr<Dravel::Node> gpu(filter.create(Dravel::GPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterCPU*>(cpu.get()), nullptr);
    // A filter must not have the emitter interface, since runGraph calls emit() on a node that has
    // it.
    EXPECT_EQ(dynamic_cast<Dravel::EmitterInterface*>(cpu.get()), nullptr);
    EXPECT_NE(dynamic_cast<NimbraFilterGPU*>(gpu.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Dravel::EmitterInterface*>(gpu.get()), nullptr);
    std::unique_ptr<Dravel::Node> cpuEmitter(generator.create(Dravel::CPU_TARGET));
    std::unique_ptr<Dravel::Node> gpuEmitter(generator.create(Dravel::GPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterCPUEmitter*>(cpuEmitter.get()), nullptr);
    EXPECT_NE(dynamic_cast<NimbraFilterGPUEmitter*>(gpuEmitter.get()), nullptr);
    // A target that is neither CPU nor GPU gives null and no exception, so callers have to check
    // the result.
    EXPECT_EQ(filter.create(Dravel::NodeTargetType(2)), nullptr);
    // nodes of one factory share only the kernel
    std::unique_ptr<Dravel::Node> second(filter.create(Dravel::CPU_TARGET));
    EXPECT_NE(second.get(), cpu.get());
    EXPECT_EQ(static_cast<NimbraFilterCPU*>(second.get())->kernel(), filter.kernel());
}

TEST(NimbraLibrarian, RegistersKernelsByTheirMetadata) {
    RegistryScope scope;
    Dravel::NodeLibrarian& registry = Dravel::NodeLibrarian::Instance();
    // The scope object clears only at its end, so kinds left by earlier tests are removed here;
    // otherwise the counts below would be off.
    registry.clearAll();
    // Null metadata makes the librarian read the kernel's own block, which is where the client ID
    // used for the lookup below comes from. The next call passes kernel text together with
    // explicit metadata instead.
    NimbraLibrarian::add(compileKernel(kGeneratorKernel), nullptr);
    NimbraLibrarian::add(kScaleKernel, new Dravel::NodeMetaData("Scale", "QEL Test", "Morvane", 1, "", "Scale ID"),
                         boost::shared_ptr<Tansic::FunctionLibrary>());
    ASSERT_EQ(registry.size(), 2u);
    std::unique_ptr<Dravel::Node> g(registry.createNodeByClientID("QEL Test Gradient", Dravel::CPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterCPUEmitter*>(g.get()), nullptr);
    std::unique_ptr<Dravel::Node> s(registry.createNodeByClientID("Scale ID", Dravel::GPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterGPU*>(s.get()), nullptr);

    try {
        NimbraLibrarian::add("kernel broken {", nullptr, boost::shared_ptr<Tansic::FunctionLibrary>());
        ADD_FAILURE();
    } catch (const ParameterException& e) {
        EXPECT_EQ(std::string(e.message()), "pKernel->isValid()");
    }
    // The broken kernel was refused before it reached the registry, so the two earlier entries are
    // still the only ones.
    EXPECT_EQ(registry.size(), 2u);
}

TEST(NimbraLibrarian, KernelWithoutMetadataIsRegisteredUnderItsName) {
    RegistryScope scope;
    Dravel::NodeLibrarian& registry = Dravel::NodeLibrarian::Instance();
    registry.clearAll();
    // the registry refuses null metadata; the librarian must not hand it any
    EXPECT_NO_THROW(NimbraLibrarian::add(compileKernel(kernelWith("")), nullptr));
    ASSERT_EQ(registry.size(), 1u);
    // Copied out of the registry and handed back as the lookup key, because this kernel declares
    // no client ID to search by.
    const Dravel::NodeMetaData metadata = registry.metaData().front();
    EXPECT_EQ(metadata.name(), "Meta");
    std::unique_ptr<Dravel::Node> node(registry.createNodeByMetadata(metadata, Dravel::CPU_TARGET));
    EXPECT_NE(dynamic_cast<NimbraFilterCPU*>(node.get()), nullptr);
}
