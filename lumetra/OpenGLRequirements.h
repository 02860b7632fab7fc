// What lumetra's GPU path asks of the card's OpenGL version.
#pragma once

namespace QEL::Lumetra::detail {

// OpenGL 1.5 or later. An unreadable version string reads as 0.0, which is
// refused like any version below 1.5.
constexpr bool meetsMinimumOpenGLVersion(int major, int minor) {
    return major > 1 || (major == 1 && minor >= 5);
}

} // namespace QEL::Lumetra::detail
