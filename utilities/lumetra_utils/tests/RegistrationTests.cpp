// The program's node table in the shared registry.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>

#include "dravel/Library.h"
#include "dravel/Node.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/filters/CLXProfileCodesFilterGPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "lumetra/yol/CLXClient.h"
#include "lumetra/tests/GPUTestSupport.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "utilities/lumetra_utils/LumetraUtils.h"
#include "utilities/lumetra_utils/filters/KravoKeyerGPU.h"
#include "utilities/lumetra_utils/filters/UtilityFiltersGPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"
#include "utilities/lumetra_utils/sources/CheckerBoardCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"
#include "utilities/test_utils/ThrowingTestNode.h"

using namespace QEL;

namespace {

// Starts the headless context before the registry and ends them in reverse order. The registry is
// emptied on both sides, so the tests see just what they register themselves.
class Registration : public gputest::HeadlessGPU {
protected:
    void SetUp() override {
        HeadlessGPU::SetUp();
        Dravel::Library::initialize();
        Dravel::NodeLibrarian::Instance().clearAll();
    }
    void TearDown() override {
        Dravel::NodeLibrarian::Instance().clearAll();
        Dravel::Library::terminate();
        HeadlessGPU::TearDown();
    }
    // Makes a node from full metadata, with vendor and version fixed to those that the table uses.
    // The client ID is looked up by name, so a caller gives just name, namespace and target; the
    // result is null when the registry has no node for that target.
    static std::unique_ptr<Dravel::Node> make(const std::string& name, const std::string& nameSpace, int target) {
        return std::unique_ptr<Dravel::Node>(Dravel::NodeLibrarian::Instance().createNodeByMetadata(
            Dravel::NodeMetaData(name, nameSpace, "Morvane", 1, "", clientIDOf(name)), Dravel::NodeTargetType(target)));
    }
    // Returns the ID of the first entry with this name. Several rows have an empty client ID, so
    // an unknown name needs a marker other than the empty string.
    static std::string clientIDOf(const std::string& name) {
        for (const Dravel::NodeMetaData& m : Dravel::NodeLibrarian::Instance().metaData())
            if (m.name() == name) return m.clientID();
        return "<unregistered>";
    }
};

// One expected registration: its metadata, the targets it serves and a check of the type of node
// that comes out.
struct Row {
    const char* name;
    const char* nameSpace;
    const char* clientID;
    bool cpu, gpu; // targets served
    std::function<bool(const Dravel::Node*)> isKind;
};

// Makes a check that accepts a T or a class derived from it. The cast gives null for a null node,
// so the check is false there instead of crashing.
template <class T>
std::function<bool(const Dravel::Node*)> kind() {
    return [](const Dravel::Node* n) { return dynamic_cast<const T*>(n) != nullptr; };
}

} // namespace

TEST_F(Registration, EveryRowMakesItsNodeForItsTargets) {
    QEL::Lumetra::initializeLumetraUtils();
    // The rows stand in registration order, because entry i of the registry is compared with row
    // i. A node registered in another place needs its row moved too.
    const Row rows[] = {
        {"TintGPU", "Lumetra", "MRVN Tint", false, true, kind<TintGPU>()},
        {"Brightness_ContrastGPU", "Lumetra", "MRVN Brightness & Contrast 2", false, true, kind<Brightness_ContrastGPU>()},
        {"GPU2CPU", "Lumetra", "GPU2CPU", true, true, kind<GPU2CPU>()},
        {"ColorFilterGPU", "Lumetra", "MRVN Color Filter", false, true, kind<ColorFilterGPU>()},
        {"ImageDisplayGPU", "Lumetra", "", false, true, kind<ImageDisplayGPU>()},
        {"FileLoaderGPU", "Lumetra", "", false, true, kind<FileLoaderGPU>()},
        {"FileLoaderCPU", "Lumetra", "", true, true, kind<FileLoaderCPU>()},
        {"DiscreteBoxBlurGPU", "Lumetra", "", false, true, kind<DiscreteBoxBlurGPU>()},
        {"CheckerBoardCPU", "Lumetra", "", true, true, kind<CheckerBoardCPU>()},
        {"KravoKeyerGPU", "Lumetra", "MRVN QEL Kravo Keyer GPU", false, true, kind<KravoKeyerGPU>()},
        {"CLXProfileCodesFilterGPU", "Lumetra", "CLXProfileCodesFilterGPU", false, true,
         kind<CLXProfileCodesFilterGPU>()},
        {"ThrowingTestNode", "QEL Test", "ThrowingTestNode", true, true, kind<QEL_TEST::ThrowingTestNode>()},
        {"ThrowingTestNodeGPU", "QEL Test", "ThrowingTestNodeGPU", true, true, kind<QEL_TEST::ThrowingTestNodeGPU>()},
        {"TestFillColorGenOnly", "QEL Test", "TestFillColorGenOnly", true, false, kind<NimbraFilterCPUEmitter>()},
    };
    const auto all = Dravel::NodeLibrarian::Instance().metaData();
    // Has to stop the test on a mismatch: the loop runs over the registry's count and would index
    // past the end of rows if there were more entries.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(all[i], Dravel::NodeMetaData(row.name, row.nameSpace, "Morvane", 1, "", row.clientID));
        // Target 0 is checked against the cpu column and target 1 against gpu. FileLoaderCPU, for
        // instance, serves both, while TintGPU must give null for 0.
        for (int target : {0, 1}) {
            if (target == 1 && std::string(row.name) == "CLXProfileCodesFilterGPU") {
                // Made with its first transform: without the colour engine (not
                // started here) the factory's node cannot be built; the lumetra
                // colour tests make it with the engine.
                EXPECT_THROW(make(row.name, row.nameSpace, target), QTVException);
                continue;
            }
            std::unique_ptr<Dravel::Node> node = make(row.name, row.nameSpace, target);
            if (target == 0 ? row.cpu : row.gpu) {
                ASSERT_NE(node, nullptr) << "target " << target;
                EXPECT_TRUE(row.isKind(node.get())) << "target " << target;
            } else {
                // A target that is not served is answered with null and not with an exception.
                EXPECT_EQ(node, nullptr) << "target " << target;
            }
        }
    }
    // By client ID.
    std::unique_ptr<Dravel::Node> keyer(
        Dravel::NodeLibrarian::Instance().createNodeByClientID("MRVN QEL Kravo Keyer GPU", Dravel::GPU_TARGET));
    // The cast also fails on null, so this covers both a missing node and one of the wrong type.
    EXPECT_NE(dynamic_cast<KravoKeyerGPU*>(keyer.get()), nullptr);
    std::unique_ptr<Dravel::Node> throwing(
        Dravel::NodeLibrarian::Instance().createNodeByClientID("ThrowingTestNode", Dravel::CPU_TARGET));
    ASSERT_NE(throwing, nullptr);
    EXPECT_EQ(throwing->name(), "ThrowingTestNode");
}

// With the registry ended, registering the program's nodes must leave it empty and must not throw.
TEST_F(Registration, NothingWithoutAStartedRegistry) {
    Dravel::Library::terminate();
    QEL::Lumetra::initializeLumetraUtils();
    EXPECT_EQ(Dravel::NodeLibrarian::Instance().size(), 0u);
    // Starts the registry again because TearDown terminates it, which keeps starts and stops
    // paired.
    Dravel::Library::initialize();
}
