#include "lumetra/yol/ScopedYolInitializer.h"

#include "lumetra/yol/YOLClient.h"
#include "qel_core/Exceptions.h"

namespace QEL {

ScopedYolInitializer::ScopedYolInitializer(YOLGetAddressProc proc) {
    // A failed connection leaves nothing to disconnect: the client undoes its own start.
    int nResult = YOL_T_NMT::InitializeClient(proc);
    if (nResult == 0)
        QEL_THROW_INTERNAL("nResult != 0");
    started_ = true;
}

ScopedYolInitializer::~ScopedYolInitializer() {
    if (started_)
        YOL_T_NMT::TerminateClient();
}

} // namespace QEL
