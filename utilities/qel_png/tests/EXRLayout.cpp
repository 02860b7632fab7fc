/*
 * Walks the headers of an EXR file held in memory once, in the constructor, and keeps the position
 * of each attribute's value and of the first offset table. The lookups build on those positions:
 * chunkAt() reads the entry that tableEntry() locates, and channelEntry() searches inside the
 * "channels" attribute. They read the caller's vector through a reference, so it must outlive the
 * layout, and values patched later with putLE32() or putLE64() are seen, while the stored
 * positions stay as first parsed.
 */
#include "EXRLayout.h"

#include <cstring>
#include <stdexcept>

namespace qelpng_test {

namespace {

constexpr std::uint32_t kMultipartFlag = 0x1000;

// Moves `at` past the terminating zero, so successive calls read adjacent fields; an empty name
// still uses up one byte.
std::string textAt(const std::vector<unsigned char>& b, std::size_t& at) {
    const void* end = at < b.size() ? std::memchr(b.data() + at, 0, b.size() - at) : nullptr;
    if (!end) throw std::runtime_error("an EXR name runs past the end");
    const std::size_t n = std::size_t(static_cast<const unsigned char*>(end) - (b.data() + at));
    std::string text(reinterpret_cast<const char*>(b.data() + at), n);
    at += n + 1;
    return text;
}

} // namespace

std::uint32_t le32At(const std::vector<unsigned char>& b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("reading past the end");
    // Widened before shifting: a byte of 128 or more shifted by 24 as a plain int would reach the
    // sign bit.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint64_t le64At(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint64_t(le32At(b, at)) | std::uint64_t(le32At(b, at + 4)) << 32;
}

void putLE32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t value) {
    if (at + 4 > b.size()) throw std::runtime_error("writing past the end");
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void putLE64(std::vector<unsigned char>& b, std::size_t at, std::uint64_t value) {
    putLE32(b, at, std::uint32_t(value));
    putLE32(b, at + 4, std::uint32_t(value >> 32));
}

EXRLayout::EXRLayout(const std::vector<unsigned char>& bytes)
    : bytes_(bytes) {
    const bool multipart = (le32At(bytes, 4) & kMultipartFlag) != 0;
    std::size_t at = 8;
    for (;;) {
        std::vector<EXRAttribute> part;
        // The empty name that ends a header is consumed here too, which leaves `at` on the next
        // header or, after the last, on the offset tables.
        for (std::string name = textAt(bytes, at); !name.empty(); name = textAt(bytes, at)) {
            EXRAttribute a;
            a.name = name;
            a.type = textAt(bytes, at);
            a.size = le32At(bytes, at);
            a.at = at + 4;
            at = a.at + a.size;
            if (at > bytes.size()) throw std::runtime_error("an EXR attribute runs past the end");
            part.push_back(a);
        }
        if (part.empty()) break; // the empty header that ends a multi-part file's headers
        parts_.push_back(std::move(part));
        if (!multipart) break;
    }
    tableStart_ = at;
}

const EXRAttribute& EXRLayout::attribute(const std::string& name, std::size_t part) const {
    for (const EXRAttribute& a : parts_.at(part))
        if (a.name == name) return a;
    throw std::runtime_error("no attribute " + name);
}

std::size_t EXRLayout::tableEntry(std::size_t chunk, std::size_t part) const {
    std::size_t at = tableStart_;
    // Entries take 8 bytes: with a chunkCount of 5 in part 0, chunk 2 of part 1 lies 40 + 16 = 56
    // bytes past tableStart_. Part 0 needs no chunkCount.
    for (std::size_t p = 0; p < part; ++p) at += 8 * std::size_t(le32At(bytes_, attribute("chunkCount", p).at));
    return at + 8 * chunk;
}

std::uint64_t EXRLayout::chunkAt(std::size_t chunk, std::size_t part) const {
    return le64At(bytes_, tableEntry(chunk, part));
}

std::size_t EXRLayout::channelEntry(const std::string& name, std::size_t part) const {
    const EXRAttribute& list = attribute("channels", part);
    std::size_t at = list.at;
    while (at < list.at + list.size) {
        const std::string channel = textAt(bytes_, at);
        if (channel.empty()) break;
        // textAt() has already stepped over the name, so `at` is the value's first byte.
        if (channel == name) return at;
        at += 16;
    }
    throw std::runtime_error("no channel " + name);
}

} // namespace qelpng_test
