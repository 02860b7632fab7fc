// Constants of the ".vnj" byte-code files shared by the writer (the byte-code
// back end) and the reader: layout, limits, operation codes. VNJ.md beside
// this file describes the format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tansic/backends/VMOps.h"

namespace QEL {
namespace Tansic {
namespace Vnj {

constexpr unsigned char kMagic[4] = {0x56, 0x4E, 0x4A, 0x1A};
constexpr std::uint16_t kMajorVersion = 1;
constexpr std::uint16_t kMinorVersion = 0;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kInstructionSize = 10;

// Section tags, in the order the sections follow the header.
constexpr char kTagMetadata[4] = {'M', 'E', 'T', 'A'};
constexpr char kTagImages[4] = {'I', 'M', 'G', 'S'};
constexpr char kTagParameters[4] = {'P', 'A', 'R', 'M'};
constexpr char kTagRegisters[4] = {'R', 'E', 'G', 'S'};
constexpr char kTagCode[4] = {'C', 'O', 'D', 'E'};

// Limits every reader enforces.
constexpr std::uint32_t kMaxFileSize = 16u << 20;
constexpr std::size_t kMaxString = 4096;
constexpr std::size_t kMaxMetadata = 256;
constexpr std::size_t kMaxParameters = 256;
constexpr std::size_t kMaxAnnotations = 32;
constexpr std::size_t kMaxInputs = 4;
constexpr std::size_t kMaxRegisters = 65535;
constexpr std::size_t kMaxInstructions = 65535;

// Value types of metadata, annotations and parameters: the kernel's
// parameter type codes, and a string.
enum ValueType : std::uint8_t {
    VT_BOOL = 0,
    VT_INT = 1,
    VT_FLOAT = 2,
    VT_BOOL2 = 3,
    VT_BOOL3 = 4,
    VT_BOOL4 = 5,
    VT_INT2 = 6,
    VT_INT3 = 7,
    VT_INT4 = 8,
    VT_FLOAT2 = 9,
    VT_FLOAT3 = 10,
    VT_FLOAT4 = 11,
    VT_FLOAT2X2 = 12,
    VT_FLOAT3X3 = 13,
    VT_FLOAT4X4 = 14,
    VT_STRING = 255
};

// Scalars of a value type (0 for a string or an unknown code).
inline int scalarCount(int type) {
    static const int n[15] = {1, 1, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 4, 9, 16};
    return type >= 0 && type < 15 ? n[type] : 0;
}

// Operation codes: the register program's operations that have a file form,
// under the file's names. Operands d, a, b, c are registers unless VNJ.md says
// otherwise; comparisons give all ones (true) or zero.
enum Op : std::uint8_t {
#define TANSIC_OP_FILE(name, fileName, code, kinds, uni, indexed) OP_##fileName = code,
#define TANSIC_OP_PROGRAM(name, kinds, uni, indexed)
    TANSIC_REGISTER_OPS(TANSIC_OP_FILE, TANSIC_OP_PROGRAM)
#undef TANSIC_OP_FILE
#undef TANSIC_OP_PROGRAM
};

// The row of each file code, in code order; null for a code no operation has.
struct FileOps {
    const VM::OpInfo* row[256] = {};
    // apart from the rows: sanitizer builds cannot compare their addresses
    // in a constant expression
    bool present[256] = {};
    int count = 0;
    constexpr FileOps() {
        for (const VM::OpInfo& o : VM::kOps)
            if (o.fileCode >= 0) {
                row[o.fileCode] = &o;
                present[o.fileCode] = true;
                ++count;
            }
    }
};
inline constexpr FileOps kFileOps;
constexpr std::uint8_t kOpCount = static_cast<std::uint8_t>(kFileOps.count);

constexpr bool denseFileCodes() {
    for (int c = 0; c < kFileOps.count; ++c)
        if (!kFileOps.present[c])
            return false;
    return true;
}
static_assert(denseFileCodes(), "the file's operation codes run from 0 without gaps");
// the codes are the file's: never renumbered
static_assert(OP_FADD == 4 && OP_FLT == 36 && OP_IADD == 42 && OP_ILT == 51 && OP_AND == 57 && OP_ITOF == 61 &&
              OP_IDXCLAMP == 67 && OP_JMP == 70 && OP_JZ == 71 && OP_SAMPLEL == 73 && kOpCount == 74);

// Flag in the aux byte of a comparison: the result is and-ed with register c.
constexpr std::uint8_t kAuxMasked = 1;

// CRC-32 (reflected polynomial 0xEDB88320, initial value and final xor all
// ones) of a whole file whose checksum field (bytes 12 to 15) counts as zeros,
// so that the header is covered too. `size` is at least kHeaderSize.
inline std::uint32_t fileChecksum(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= i >= 12 && i < 16 ? 0u : data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace Vnj
} // namespace Tansic
} // namespace QEL
