#pragma once
// One fuzz input through the PNG and EXR loading paths: the bytes become a
// file in memory, read by name as the loader nodes read files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "utilities/qel_png/PNG.h"
#include "utilities/qel_png/exr/EXR.h"

namespace qelpng_fuzz {

class Discard : public QEL::PixelDestination {
public:
    unsigned char* reserve(int w, int h, int c, int valueBytes) override {
        buffer.reset(new unsigned char[std::size_t(w) * h * c * valueBytes]);
        return buffer.get();
    }
    std::unique_ptr<unsigned char[]> buffer;
};

inline void loadOne(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("qel_png_fuzz", 0);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const bool exr = size >= 4 && std::memcmp(data, "\x76\x2f\x31\x01", 4) == 0;
    try {
        if (exr) {
            Discard d;
            QEL::readEXRImage(name, d);
        } else {
            for (bool four : {false, true}) {
                Discard d;
                std::string error;
                QEL::readPNG(name.c_str(), four, d, &error);
            }
        }
    } catch (const std::exception&) {
        // Refusals are the expected outcome of most inputs.
    }
    ::close(fd);
}

} // namespace qelpng_fuzz
