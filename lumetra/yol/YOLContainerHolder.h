// Owns one reference to a YOL container (an engine shader is one).
#pragma once

#include "yol/YOL.h"

namespace YOL_T_NMT {

[[noreturn]] void ThrowInvalidContainer();

class CYOLContainer {
public:
    CYOLContainer() noexcept = default;
    // Takes a reference of its own; a handle whose AddRef fails throws
    // CYOLError "invalid container" and leaves the holder null.
    explicit CYOLContainer(YOLContainerRef handle);
    CYOLContainer(const CYOLContainer& other);
    CYOLContainer& operator=(const CYOLContainer& other);
    ~CYOLContainer();

    YOLContainerRef get() const noexcept { return handle_; }
    // Drops the reference held (if any) and holds `handle` with a reference of its own.
    void reset(YOLContainerRef handle = nullptr);

private:
    YOLContainerRef handle_ = nullptr;
};

} // namespace YOL_T_NMT
