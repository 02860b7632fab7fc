/*
 * Passes OpenEXR's writes and seeks to the replacement's open FILE, moving the tracked position
 * only once a call has succeeded.
 */
#include "utilities/qel_png/exr/ReplacementStream.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "qel_core/Exceptions.h"

namespace QEL {

// Holds the target by reference, so it must outlive this stream.
ReplacementStream::ReplacementStream(FileReplacement& target)
    : Imf::OStream(target.temporaryName().c_str()), target_(target) {}

void ReplacementStream::write(const char c[], int n) {
    if (n <= 0) return;
    if (std::fwrite(c, 1, std::size_t(n), target_.file()) != std::size_t(n)) fail();
    position_ += uint64_t(n);
}

void ReplacementStream::seekp(uint64_t pos) {
    if (::fseeko(target_.file(), off_t(pos), SEEK_SET) != 0) fail();
    position_ = pos;
}

// EIO stands in when errno is 0, so the replacement is never marked with error 0.
void ReplacementStream::fail() {
    const int error = errno ? errno : EIO;
    target_.markFailed(error);
    QEL_THROW_RESOURCE(fileErrorText("Cannot write", target_.target(), error));
}

} // namespace QEL
