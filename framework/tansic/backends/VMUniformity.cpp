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
    const OpInfo* info = opInfo(in.op);
    switch (info ? info->uniformity : OpUniformity::FromAB) {
    case OpUniformity::None:
        return;
    case OpUniformity::Uniform:
        for (int k = 0; k < (in.op == OP_ZERON ? in.a : 1); ++k)
            setUni(in.d + k, true);
        return;
    case OpUniformity::Varying: {
        const int n = info->kinds[0] == 's' ? in.n : 1; // sampling writes n components
        for (int k = 0; k < n; ++k)
            setUni(in.d + k, false);
        return;
    }
    case OpUniformity::Region:
        for (int k = 0; k < 4; ++k)
            setUni(in.d + k, false);
        return;
    case OpUniformity::FromA:
        setUni(in.d, isUni(in.a));
        return;
    case OpUniformity::FromAB:
        setUni(in.d, isUni(in.a) && isUni(in.b));
        return;
    case OpUniformity::FromABC:
        setUni(in.d, isUni(in.a) && isUni(in.b) && isUni(in.c));
        return;
    }
}

} // namespace Lower
} // namespace VM
} // namespace Tansic
} // namespace QEL
