#pragma once
// Test inputs of the kernel facade: sample graph documents (both dialects),
// kernel texts, and the builder of the "TestFillColorGenOnly" generator.
#include <string>

namespace QEL {
class NimbraFilterCPUEmitter;
}

namespace NimbraGTestInputs {

// Graph documents, dialect 1 (root "graph").
std::string swizzleColorSwapGraph(); // "swizzleColorSwap", one input
std::string swizzleColorSwapTwoInputsGraph(); // "swizzleColorSwap", inputs "src1", "src2"
std::string blurGraph(); // "blurGraph", a library blur node
std::string blurGraphThrowing(); // "blurGraph" with a "ThrowingTestNode"
std::string wrongMetadataGraph(); // defaults that do not fit their types
std::string resetGraph(); // "resetGraph", a throwing node
std::string testFillColorGenOnlyGraph(); // "TestFillColorGenOnly-G", no image input
// Graph documents, dialect 2 (root "qelg:graph").
std::string testDouble47996Graph(); // "test-double-47996"
std::string testCrossfadeGraph(); // "test-Crossfade"

// Kernel texts.
std::string metadataTestKernel();
std::string testFillColorGenOnlyKernel();

// Compiles "TestFillColorGenOnly" (no function library, no definitions) and
// wraps it in a new CPU emitter node owned by the caller. Throws
// QEL::InternalException "kernel not valid" or "Dravel::Node is NULL.".
QEL::NimbraFilterCPUEmitter* createTestFillColorGenOnly();

} // namespace NimbraGTestInputs
