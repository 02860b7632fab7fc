// Reader of ".vnj" byte-code files: checks a whole file (sizes, checksum,
// every count, register, jump and value) before anything runs it, so that a
// program it returns cannot read or write outside its registers and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tansic/bytecode/VnjFormat.h"

namespace QEL {
namespace Tansic {
namespace Vnj {

// A metadata, annotation or parameter value: a string, or the scalars of a
// value type (bool as 0 or 1, int as two's complement, float as its bits).
struct Value {
    int type = VT_STRING;
    std::string text;
    std::vector<std::uint32_t> scalars;
};

struct Entry {
    std::string key;
    Value value;
};

struct Parameter {
    std::string name;
    Value defaultValue; // of the parameter's type
    int firstRegister = 0;
    std::vector<Entry> annotations;
};

struct ImagePort {
    std::string name;
    int channels = 0;
};

struct Instruction {
    std::uint8_t op = OP_END, aux = 0;
    std::uint16_t d = 0, a = 0, b = 0, c = 0;
};

struct Program {
    std::uint16_t majorVersion = 0, minorVersion = 0;
    std::string name;
    std::vector<Entry> metadata;
    std::vector<ImagePort> inputs;
    ImagePort output;
    int pixelSizeRegister = 0; // (x, y) per input, then the output's
    int outCoordRegister = 0; // x, y
    int outputRegister = 0; // the output's channels
    std::vector<Parameter> parameters;
    int registerCount = 0;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> initialValues;
    std::vector<Instruction> code;
};

// Reads a whole file. False, with the reason in `error` and `program` left
// unspecified, for anything that is not a well-formed file of major version 1.
bool read(const unsigned char* data, std::size_t size, Program& program, std::string& error);
inline bool read(const std::vector<unsigned char>& bytes, Program& program, std::string& error) {
    return read(bytes.data(), bytes.size(), program, error);
}

} // namespace Vnj
} // namespace Tansic
} // namespace QEL
