/*
 * Builds a table that pairs node factories with the metadata they are published under, then hands
 * each row to the process-wide node librarian. Registration itself creates no nodes: only the
 * factories are passed on, and a node comes into being when one of them is called with a target. A
 * factory answers with a new node, or with null for a target it does not serve.
 */
#include "utilities/lumetra_utils/LumetraUtils.h"

#include <string>
#include <vector>

#include "dravel/Library.h"
#include "dravel/NodeFactory.h"
#include "dravel/NodeLibrarian.h"
#include "dravel/NodeMetaData.h"
#include "lumetra/filters/CLXProfileCodesFilterGPU.h"
#include "lumetra/filters/GPU2CPU.h"
#include "nimbra_filters/nimbra/NimbraFilterCPU.h"
#include "utilities/lumetra_utils/filters/KravoKeyerGPU.h"
#include "utilities/lumetra_utils/filters/UtilityFiltersGPU.h"
#include "utilities/lumetra_utils/sinks/ImageDisplayGPU.h"
#include "utilities/lumetra_utils/sources/CheckerBoardCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderCPU.h"
#include "utilities/lumetra_utils/sources/FileLoaderGPU.h"
#include "utilities/nimbra_filters_utils/NimbraGTestInputs.h"
#include "utilities/test_utils/ThrowingTestNode.h"

namespace QEL::Lumetra {

namespace {

// These strings are constructed during static initialization, so initializeLumetraUtils() must not
// be called from another file's static initializer, which might run before them.
const std::string kLumetra = "Lumetra";
const std::string kQELTest = "QEL Test";
const std::string kMorvane = "Morvane";

using Dravel::Node;
using Dravel::NodeTargetType;

// T needs a default constructor. With CPU_TARGET, for example, the result is null and no T is
// constructed.
template <class T>
Node* gpuOnly(NodeTargetType target) {
    return target == Dravel::GPU_TARGET ? new T() : nullptr;
}

// The target is ignored, so FileLoaderCPU is created even when GPU_TARGET is asked for.
template <class T>
Node* anyTarget(NodeTargetType) {
    return new T();
}

// Written out because the constructor is given a name here, which the plain new T() of anyTarget
// cannot do.
Node* createThrowingTestNode(NodeTargetType) {
    return new QEL_TEST::ThrowingTestNode("ThrowingTestNode");
}
Node* createThrowingTestNodeGPU(NodeTargetType) {
    return new QEL_TEST::ThrowingTestNodeGPU("ThrowingTestNodeGPU");
}
// The mirror image of gpuOnly: targets other than CPU_TARGET get null.
Node* createTestFillColorGenOnly(NodeTargetType target) {
    return target == Dravel::CPU_TARGET ? NimbraGTestInputs::createTestFillColorGenOnly() : nullptr;
}

// Rows are filled by position, so the field order must match the table below. Swapping two
// neighbouring strings, such as name and nameSpace, would still compile and register the node
// under the wrong identity.
struct Row {
    Dravel::CreateNodeFunction factory;
    std::string name;
    std::string nameSpace;
    std::string vendor;
    unsigned int version;
    std::string description;
    std::string clientID;
};

} // namespace

void initializeLumetraUtils() {
    const std::vector<Row> rows = {
        {gpuOnly<TintGPU>, "TintGPU", kLumetra, kMorvane, 1, "", "MRVN Tint"},
        {gpuOnly<Brightness_ContrastGPU>, "Brightness_ContrastGPU", kLumetra, kMorvane, 1, "",
         "MRVN Brightness & Contrast 2"},
        {anyTarget<GPU2CPU>, "GPU2CPU", kLumetra, kMorvane, 1, "", "GPU2CPU"},
        {gpuOnly<ColorFilterGPU>, "ColorFilterGPU", kLumetra, kMorvane, 1, "", "MRVN Color Filter"},
        {gpuOnly<ImageDisplayGPU>, "ImageDisplayGPU", kLumetra, kMorvane, 1, "", ""},
        {gpuOnly<FileLoaderGPU>, "FileLoaderGPU", kLumetra, kMorvane, 1, "", ""},
        {anyTarget<FileLoaderCPU>, "FileLoaderCPU", kLumetra, kMorvane, 1, "", ""},
        {gpuOnly<DiscreteBoxBlurGPU>, "DiscreteBoxBlurGPU", kLumetra, kMorvane, 1, "", ""},
        {anyTarget<CheckerBoardCPU>, "CheckerBoardCPU", kLumetra, kMorvane, 1, "", ""},
        {gpuOnly<KravoKeyerGPU>, "KravoKeyerGPU", kLumetra, kMorvane, 1, "", "MRVN QEL Kravo Keyer GPU"},
        {gpuOnly<CLXProfileCodesFilterGPU>, "CLXProfileCodesFilterGPU", kLumetra, kMorvane, 1, "",
         "CLXProfileCodesFilterGPU"},
        {createThrowingTestNode, "ThrowingTestNode", kQELTest, kMorvane, 1, "", "ThrowingTestNode"},
        {createThrowingTestNodeGPU, "ThrowingTestNodeGPU", kQELTest, kMorvane, 1, "", "ThrowingTestNodeGPU"},
        {createTestFillColorGenOnly, "TestFillColorGenOnly", kQELTest, kMorvane, 1, "", "TestFillColorGenOnly"},
    };
    // Without a started data-flow library there is no registry to fill.
    if (!Dravel::Library::isInitialized()) return;
    Dravel::NodeLibrarian& librarian = Dravel::NodeLibrarian::Instance();
    // Each row gets its own metadata object, which is not deleted here. Nothing here remembers an
    // earlier call, so a second one would submit all rows again.
    for (const Row& row : rows)
        librarian.add(row.factory, new Dravel::NodeMetaData(row.name, row.nameSpace, row.vendor, row.version,
                                                            row.description, row.clientID));
}

} // namespace QEL::Lumetra
