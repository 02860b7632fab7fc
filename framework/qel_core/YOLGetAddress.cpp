#include "qel_core/YOLGetAddress.h"

#include <atomic>

namespace QEL {

namespace {
std::atomic<YOLGetAddressProc> gProc{nullptr};
}

void SetYOLGetAddressProc(YOLGetAddressProc proc) {
    gProc.store(proc);
}

YOLGetAddressProc GetYOLGetAddressProc() {
    return gProc.load();
}

} // namespace QEL
