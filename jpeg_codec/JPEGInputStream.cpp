// The decoder's buffered input over the caller's reader.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jpeg_codec/JPEGInputStream.h"

namespace ZVJPEG {

// Serves the decoder's reads from one heap buffer in which the bytes from cursor_ up to valid_ are
// unread. Fill moves those to the front and tops up from the caller's reader, while ReadExact and
// Skip use them up first and then go to the reader directly. discarded_ grows whenever bytes leave
// the buffer, so discarded_ + cursor_ stays the stream position. The inline Byte and Word test no
// bounds, so a successful Ensure has to come before them.
JPEGInputStream::JPEGInputStream(const ZVJPEGReader& reader)
    : reader_(reader) {
    buffer_ = static_cast<uint8_t*>(std::malloc(kCapacity));
    if (!buffer_) throw std::bad_alloc();
}

bool JPEGInputStream::EnsureSegment(size_t n) {
    if (n > capacity_) {
        // A marker segment is at most 65,533 bytes; the buffer grows to hold it.
        auto* grown = static_cast<uint8_t*>(std::realloc(buffer_, n));
        // A failed realloc leaves the old block allocated, so buffer_ is replaced only after this
        // test and the destructor still frees it.
        if (!grown) throw std::bad_alloc();
        buffer_ = grown;
        capacity_ = n;
    }
    return Ensure(n);
}

JPEGInputStream::~JPEGInputStream() {
    std::free(buffer_);
}

bool JPEGInputStream::Fill(size_t n) {
    if (valid_ - cursor_ >= n) return true;
    // Once a request has fallen short, larger ones fail here without another call to the reader.
    if (!moreData_) return false;
    size_t unread = valid_ - cursor_;
    std::memmove(buffer_, buffer_ + cursor_, unread);
    discarded_ += cursor_;
    cursor_ = 0;
    valid_ = unread;
    bool more = true;
    while (valid_ < capacity_ && more) {
        if (!reader_.read) {
            more = false;
            break;
        }
        unsigned got = 0;
        more = reader_.read(reader_.clientData, buffer_ + valid_, unsigned(capacity_ - valid_), &got);
        // Clamping the reported count keeps valid_ within capacity_ whatever the reader claims.
        got = std::min<unsigned>(got, unsigned(capacity_ - valid_));
        valid_ += got;
        if (got == 0) break; // a source that delivers nothing makes no progress
    }
    moreData_ = valid_ - cursor_ >= n;
    return moreData_;
}

bool JPEGInputStream::ReadExact(void* destination, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    size_t have = std::min(n, valid_ - cursor_);
    std::memcpy(d, buffer_ + cursor_, have);
    cursor_ += have;
    if (have == n) return true;
    discarded_ += valid_;
    cursor_ = valid_ = 0;
    size_t done = have;
    while (done < n && moreData_ && reader_.read) {
        unsigned got = 0;
        bool more = reader_.read(reader_.clientData, d + done, unsigned(std::min<size_t>(n - done, 0xFFFFFFFFu)), &got);
        got = unsigned(std::min<size_t>(got, n - done));
        done += got;
        discarded_ += got;
        if (!more) moreData_ = false;
        if (got == 0) break;
    }
    return done == n;
}

bool JPEGInputStream::Skip(size_t n) {
    if (valid_ - cursor_ >= n) {
        cursor_ += n;
        return true;
    }
    // From here n is only the part beyond the buffer: with 100 bytes unread, Skip(300) asks the
    // reader for 200.
    n -= valid_ - cursor_;
    discarded_ += valid_;
    cursor_ = valid_ = 0;
    if (!reader_.skip) return false;
    bool ok = reader_.skip(reader_.clientData, unsigned(n));
    if (ok)
        discarded_ += n;
    else
        moreData_ = false;
    return ok;
}

int JPEGInputStream::NextHalfByte() {
    if (halfStored_) {
        halfStored_ = false;
        return half_;
    }
    uint8_t b = Byte();
    // The high half goes out first: 0xA3 gives 10, then 3 from half_ without using another byte.
    half_ = b & 15;
    halfStored_ = true;
    return b >> 4;
}

} // namespace ZVJPEG
