/*
 * Keeps one counted reference per non-null holder: handles come in through checkedAddRef, which
 * throws when AddRef returns 0, and go out through releaseHandle.
 */
#include "lumetra/yol/YOLContainerHolder.h"

#include "lumetra/yol/YOLClient.h"

#include <utility>

namespace YOL_T_NMT {

namespace {

YOLContainerRef checkedAddRef(YOLContainerRef handle) {
    if (!handle)
        return nullptr;
    RequireContainerInterface();
    if (AcquireContainerInterface()->AddRef()(handle) == 0)
        ThrowInvalidContainer();
    return handle;
}

void releaseHandle(YOLContainerRef handle) noexcept {
    // Release defaults to a no-op, so a holder outliving YOL does no harm.
    YOLReleaseContainerProc release = ContainerInterfaceTable().Release();
    if (handle && release)
        release(handle);
}

} // namespace

void ThrowInvalidContainer() {
    ThrowNewError("invalid container", "YOL", 0, 0, 0);
}

CYOLContainer::CYOLContainer(YOLContainerRef handle)
    : handle_(checkedAddRef(handle)) {}

CYOLContainer::CYOLContainer(const CYOLContainer& other)
    : handle_(checkedAddRef(other.handle_)) {}

CYOLContainer& CYOLContainer::operator=(const CYOLContainer& other) {
    // The copy gets its reference before anything changes, so a throw leaves this holder as it
    // was. After the swap the copy's destructor releases the old handle.
    CYOLContainer copy(other);
    std::swap(handle_, copy.handle_);
    return *this;
}

CYOLContainer::~CYOLContainer() {
    releaseHandle(handle_);
}

void CYOLContainer::reset(YOLContainerRef handle) {
    // Adding before releasing keeps the count above zero when the handle is the one already held.
    CYOLContainer next(handle);
    std::swap(handle_, next.handle_);
}

} // namespace YOL_T_NMT
