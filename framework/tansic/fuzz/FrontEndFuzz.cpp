// libFuzzer target over the front ends. The input is split at lines "@@@":
// every part but the last is a library text, compiled together; the last is a
// kernel compiled against them, then analysed and dumped. An input starting
// with 'Z' is compiled with QEL_ZEPHRA_TARGET defined.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tansic/Analyzers.h"
#include "tansic/Kernel.h"

using namespace QEL::Tansic;

void runFrontEnds(const std::string& input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = input.find("\n@@@\n", start);
        if (sep == std::string::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, sep - start));
        start = sep + 5;
    }
    Definitions defs;
    if (!input.empty() && input[0] == 'Z')
        defs.emplace("QEL_ZEPHRA_TARGET", std::string(1, '1'));
    boost::shared_ptr<FunctionLibrary> lib;
    if (parts.size() > 1) {
        std::vector<std::string> libs(parts.begin(), parts.end() - 1);
        lib = LibraryFrontEndCompiler(libs, defs).functionLibrary();
        lib->isValid();
    }
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(parts.back(), lib, defs).kernel();
    k->dump();
    SwizzleSimplifier().analyze(k);
    QBCKernelAnalyzer().analyze(k);
    k->isValid();
}

#ifndef TANSIC_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runFrontEnds(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
#endif
