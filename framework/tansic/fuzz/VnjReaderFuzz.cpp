// libFuzzer target over the byte-code reader and interpreter. Each input is
// read as it is, then again with its recorded size and checksum made to
// match, so that damage past the checksum reaches the checks behind it; a
// program the reader takes runs on small images with its parameters set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tansic/bytecode/VnjInterpreter.h"

using namespace QEL::Tansic;

namespace {

void runProgram(const Vnj::Program& program) {
    Vnj::Interpreter interpreter(program);
    std::string error;
    for (const Vnj::Parameter& p : program.parameters) {
        std::vector<std::uint32_t> v(p.defaultValue.scalars.size(), 1u);
        interpreter.setParameter(p.name, v, error);
    }
    std::vector<Vnj::Image> inputs(program.inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Vnj::Image& img = inputs[i];
        img.width = 3;
        img.height = 2;
        img.offsetX = -1;
        img.pixelSizeX = i == 1 ? 0.5f : 1.0f;
        for (int k = 0; k < 24; ++k)
            img.rgba.push_back(0.125f * float(k % 9) - 0.25f);
    }
    Vnj::Image out;
    out.width = 4;
    out.height = 2;
    out.offsetY = -1;
    interpreter.run(inputs, out, error);
}

} // namespace

void runVnjReader(const std::uint8_t* data, std::size_t size) {
    Vnj::Program program;
    std::string error;
    if (Vnj::read(data, size, program, error)) {
        runProgram(program);
        return;
    }
    if (size < Vnj::kHeaderSize || size > Vnj::kMaxFileSize)
        return;
    std::vector<unsigned char> fixed(data, data + size);
    for (int k = 0; k < 4; ++k)
        fixed[8 + k] = static_cast<unsigned char>(size >> (8 * k));
    const std::uint32_t crc = Vnj::fileChecksum(fixed.data(), size);
    for (int k = 0; k < 4; ++k)
        fixed[12 + k] = static_cast<unsigned char>(crc >> (8 * k));
    if (Vnj::read(fixed, program, error))
        runProgram(program);
}

#ifndef TANSIC_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runVnjReader(data, size);
    return 0;
}
#endif
