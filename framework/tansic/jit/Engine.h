// The engine that turns a register program into machine code: LLVM's JIT
// with the routines the code calls, code generators kept between
// compilations, and one compilation from the lowering through the passes to
// a function whose memory goes with its last holder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tansic/backends/VMCode.h"
#include "tansic/jit/MachineCodeLibrary.h"
#include "tansic/jit/PixelJIT.h"

namespace QEL {
namespace Tansic {
namespace JIT {

// The code of `code` for these formats, specialised on the run conditions'
// `outcomes` (none: code that tests them) and on whether images may span
// 2 GiB. Never null: code that could not be compiled has no function and
// keeps the reason (also written to the log). Takes a generator of
// `generators` when one is idle (or makes one) and gives it back.
std::shared_ptr<const MachineCode> compile(const VM::Code& code, const std::vector<int>& inputFormats,
                                           int outputFormat, CodeGenerators* generators,
                                           const std::vector<RunCondition>& conditions,
                                           const std::vector<std::uint32_t>& outcomes, bool wideImages);

} // namespace JIT
} // namespace Tansic
} // namespace QEL
