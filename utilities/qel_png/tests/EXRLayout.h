#pragma once
// Where the pieces of a valid EXR file lie in its bytes, for the tests that
// damage such a file on purpose: each part's attributes, the offset tables
// and the chunks they point at.
#include <cstdint>
#include <string>
#include <vector>

namespace qelpng_test {

struct EXRAttribute {
    std::string name, type;
    std::size_t at = 0; // the value's first byte
    std::size_t size = 0; // of the value
};

class EXRLayout {
public:
    // Throws std::runtime_error for bytes it cannot walk.
    explicit EXRLayout(const std::vector<unsigned char>& bytes);

    std::size_t parts() const { return parts_.size(); }
    // Throws std::runtime_error when the part has no such attribute.
    const EXRAttribute& attribute(const std::string& name, std::size_t part = 0) const;
    // Where entry `chunk` of the part's offset table lies. In a multi-part
    // file the tables follow one another, each as long as its part's
    // chunkCount.
    std::size_t tableEntry(std::size_t chunk, std::size_t part = 0) const;
    // Where the chunk of that entry starts (its leader).
    std::uint64_t chunkAt(std::size_t chunk, std::size_t part = 0) const;
    // Where the value of channel `name` of the part's channel list starts:
    // its pixel type (4 bytes), pLinear (1), 3 reserved bytes, x and y
    // sampling (4 each).
    std::size_t channelEntry(const std::string& name, std::size_t part = 0) const;

private:
    const std::vector<unsigned char>& bytes_;
    std::vector<std::vector<EXRAttribute>> parts_;
    std::size_t tableStart_ = 0;
};

std::uint32_t le32At(const std::vector<unsigned char>& bytes, std::size_t at);
std::uint64_t le64At(const std::vector<unsigned char>& bytes, std::size_t at);
void putLE32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value);
void putLE64(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t value);

} // namespace qelpng_test
