// Uniformity: which registers hold the same value in every lane, tracked
// per instruction as the program is emitted.
#include "tansic/backends/VMLowering.h"

namespace QEL {
namespace Tansic {
namespace VM {
namespace Lower {

Uniformity andFlags(const Uniformity& a, const Uniformity& b) {
    Uniformity r(std::max(a.size(), b.size()), 0);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = i < a.size() && i < b.size() && a[i] && b[i];
    return r;
}

void Lowering::track(const Instr& in) {
    switch (in.op) {
    case OP_END:
    case OP_JMP:
    case OP_JNONE:
    case OP_SCATTER:
        return;
    case OP_ZERO:
        setUni(in.d, true);
        return;
    case OP_SAMPLEN:
    case OP_SAMPLEL:
        for (int k = 0; k < in.n; ++k)
            setUni(in.d + k, false);
        return;
    case OP_GATHER:
    case OP_GATHERU:
        setUni(in.d, false);
        return;
    case OP_RUNION:
    case OP_RINTER:
    case OP_ROUTSET:
    case OP_RXF2:
    case OP_RXF3:
    case OP_RISEMPTY:
    case OP_REQ:
    case OP_RNORM:
    case OP_RDOD:
        for (int k = 0; k < 4; ++k)
            setUni(in.d + k, false);
        return;
    case OP_MOV:
    case OP_FNEG:
    case OP_FABS:
    case OP_FSIGN:
    case OP_FFLOOR:
    case OP_FCEIL:
    case OP_FFRACT:
    case OP_FSQRT:
    case OP_FRSQRT:
    case OP_FSIN:
    case OP_FCOS:
    case OP_FTAN:
    case OP_FASIN:
    case OP_FACOS:
    case OP_FATAN:
    case OP_FEXP:
    case OP_FEXP2:
    case OP_FLOG:
    case OP_FLOG2:
    case OP_INEG:
    case OP_IABS:
    case OP_ISIGN:
    case OP_NOT:
    case OP_ITOF:
    case OP_FTOI:
    case OP_BTOF:
    case OP_BTOI:
    case OP_FTOB:
    case OP_ITOB:
    case OP_IDXCLAMP:
        setUni(in.d, isUni(in.a));
        return;
    case OP_SEL:
    case OP_FMAD:
    case OP_FCLAMP:
    case OP_FMIX:
    case OP_FSMOOTH:
        setUni(in.d, isUni(in.a) && isUni(in.b) && isUni(in.c));
        return;
    default:
        setUni(in.d, isUni(in.a) && isUni(in.b));
        return;
    }
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
