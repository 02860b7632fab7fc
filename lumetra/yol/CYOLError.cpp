#include "lumetra/yol/CYOLError.h"

#include "lumetra/yol/YOLClient.h"

#include <cstring>
#include <new>

namespace YOL_T_NMT {

namespace {

// AddRef and Release come straight from the table: they default to no-ops, so
// an error can be copied and destroyed when YOL is absent or gone.
YOLErrorRef addRefHandle(YOLErrorRef handle) {
    YOLErrorAddRefProcV2 proc = ErrorInterfaceTable().AddRef();
    return handle && proc ? proc(handle) : handle;
}

void releaseHandle(YOLErrorRef handle) {
    YOLErrorReleaseProc proc = ErrorInterfaceTable().Release();
    if (handle && proc)
        proc(handle);
}

const char* text(YOLStringAtomRef atom) {
    YOLStringInterface* strings = AcquireStringInterfaceQuietly();
    const char* s = strings && strings->GetCString() && atom ? strings->GetCString()(atom) : nullptr;
    return s;
}

} // namespace

// Both suites are loaded when an error is made, so that it can still be read
// after the client disconnected (a failed start throws and then disconnects).
CYOLError::CYOLError(int32_t coreErrorIndex) {
    if (YOLErrorInterface* errors = AcquireErrorInterfaceQuietly())
        handle_ = errors->GetCoreError()(coreErrorIndex);
    AcquireStringInterfaceQuietly();
}

CYOLError::CYOLError(const char* message, const char* component, int32_t a, int32_t b, int32_t c) {
    if (YOLErrorInterface* errors = AcquireErrorInterfaceQuietly())
        handle_ = errors->NewError()(message, component, a, b, c);
    AcquireStringInterfaceQuietly();
}

CYOLError::CYOLError(const std::exception& e) {
    if (const CYOLError* other = dynamic_cast<const CYOLError*>(&e))
        handle_ = addRefHandle(other->handle_);
    else if (dynamic_cast<const std::bad_alloc*>(&e))
        *this = CYOLError(int32_t(CORE_ERROR_OUT_OF_MEMORY));
    else
        *this = CYOLError(e.what(), kClientComponent, 0, 0, 0);
}

CYOLError::CYOLError(const CYOLError& other) noexcept
    : std::exception(other), handle_(addRefHandle(other.handle_)) {}

CYOLError& CYOLError::operator=(const CYOLError& other) noexcept {
    CYOLError copy(other);
    std::swap(handle_, copy.handle_);
    return *this; // the copy releases the old handle
}

CYOLError::~CYOLError() {
    releaseHandle(handle_);
}

const char* CYOLError::what() const noexcept {
    if (!handle_)
        return "Invalid CYOLError";
    YOLErrorInterface* errors = AcquireErrorInterfaceQuietly();
    const char* s = errors && errors->GetErrorMessage() ? text(errors->GetErrorMessage()(handle_)) : nullptr;
    return s ? s : "Invalid CYOLError";
}

const char* CYOLError::component() const noexcept {
    if (!handle_)
        return "";
    YOLErrorInterface* errors = AcquireErrorInterfaceQuietly();
    const char* s = errors && errors->GetComponent() ? text(errors->GetComponent()(handle_)) : nullptr;
    return s ? s : "";
}

bool CYOLError::matches(const char* componentText, int32_t id) const noexcept {
    if (!componentText || std::strcmp(component(), componentText) != 0)
        return false;
    int32_t ownID = 0;
    if (handle_) {
        YOLErrorInterface* errors = AcquireErrorInterfaceQuietly();
        if (errors && errors->GetID())
            ownID = errors->GetID()(handle_);
    }
    return ownID == id;
}

YOLErrorRef CYOLError::release() noexcept {
    YOLErrorRef handle = handle_;
    handle_ = nullptr;
    return handle;
}

} // namespace YOL_T_NMT
