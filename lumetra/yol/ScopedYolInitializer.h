// Connects the base-library client for the duration of a start: unless
// released, the destructor disconnects it again.
#pragma once

#include "qel_core/YOLGetAddress.h"

namespace QEL {

class ScopedYolInitializer {
public:
    // Throws QEL::InternalException "nResult != 0" when the client cannot connect.
    explicit ScopedYolInitializer(YOLGetAddressProc proc);
    ~ScopedYolInitializer();
    ScopedYolInitializer(const ScopedYolInitializer&) = delete;
    ScopedYolInitializer& operator=(const ScopedYolInitializer&) = delete;

    // The connection stays after this object goes.
    void release() { started_ = false; }

private:
    bool started_ = false;
};

} // namespace QEL
