// An exception holding a YOL error handle; the bridge between YOL's status
// handles and the C++ exceptions of the client.
#pragma once

#include "yol/YOL.h"

#include <cstdint>
#include <exception>

namespace YOL_T_NMT {

// YOL's core errors by index; the component of the errors this client makes,
// and the ID of the out-of-memory error within it.
enum teCoreError : int32_t { CORE_ERROR_UNKNOWN = 0,
                             CORE_ERROR_OUT_OF_MEMORY = 1,
                             CORE_ERROR_COUNT };
inline constexpr const char* kClientComponent = "QTV"; // also the out-of-memory error's
inline constexpr int32_t kOutOfMemoryID = 1;

class CYOLError : public std::exception {
public:
    CYOLError() noexcept = default;
    // Adopts the handle: no reference is added.
    explicit CYOLError(YOLErrorRef handle) noexcept
        : handle_(handle) {}
    // Error GetCoreError(index).
    explicit CYOLError(int32_t coreErrorIndex);
    // Error NewError(message, component, a, b, c).
    CYOLError(const char* message, const char* component, int32_t a, int32_t b, int32_t c);
    // A CYOLError shares its handle; std::bad_alloc becomes core error 1;
    // anything else a new error with the exception's text and component "QTV".
    explicit CYOLError(const std::exception& e);
    CYOLError(const CYOLError& other) noexcept;
    CYOLError& operator=(const CYOLError& other) noexcept;
    ~CYOLError() override;

    // The error's message, or "Invalid CYOLError" for a null handle; valid while the error lives.
    const char* what() const noexcept override;
    // The error's component, or "" for a null handle.
    const char* component() const noexcept;
    bool matches(const char* component, int32_t id) const noexcept;

    YOLErrorRef handle() const noexcept { return handle_; }
    // Gives the handle (and its reference) to the caller.
    YOLErrorRef release() noexcept;

private:
    YOLErrorRef handle_ = nullptr;
};

} // namespace YOL_T_NMT
