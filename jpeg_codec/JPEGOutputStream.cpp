// The encoder's buffered output over the caller's ZVJPEGWriter.
#include <cstdlib>
#include <new>

#include "jpeg_codec/JPEGOutputStream.h"

namespace ZVJPEG {

JPEGOutputStream::JPEGOutputStream(const ZVJPEGWriter& w)
    : clientData_(w.clientData), write_(w.write), close_(w.close) {
    buffer_ = static_cast<uint8_t*>(std::malloc(kCapacity));
    if (!buffer_) throw std::bad_alloc();
}

JPEGOutputStream::~JPEGOutputStream() {
    std::free(buffer_);
}

void JPEGOutputStream::Flush() {
    if (fill_ && !failed_) {
        // A sink that refuses bytes ends the output; the encoder reports it.
        if (!write_ || !write_(clientData_, buffer_, unsigned(fill_), nullptr)) failed_ = true;
    }
    fill_ = 0;
}

void JPEGOutputStream::WriteDirect(const void* data, size_t length) {
    Flush();
    if (length && !failed_) {
        if (!write_ || !write_(clientData_, data, unsigned(length), nullptr)) failed_ = true;
    }
}

} // namespace ZVJPEG
