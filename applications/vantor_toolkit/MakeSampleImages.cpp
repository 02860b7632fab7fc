// Build step: writes the toolkit's sample images into the folder given on
// the command line. Everything is drawn here; nothing comes from elsewhere.
#include <cmath>
#include <cstdio>
#include <string>

#include "utilities/qel_png/ImageFileData.h"
#include "utilities/qel_png/PNG.h"

namespace {
bool write(const std::string& path, int width, int height, int channels, auto pixel) {
    auto* pixels = new unsigned char[std::size_t(width) * height * channels];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, pixels + (std::size_t(y) * width + x) * channels);
    QEL::ImageFileData data(pixels, width, height, channels);
    std::string error;
    if (!QEL::savePNG(path.c_str(), data, &error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}
unsigned char byte(double v) {
    return static_cast<unsigned char>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255.0));
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    // colour bars over a vertical gradient, with sharp edges a blur visibly softens
    ok &= write(folder + "/bars.png", 640, 480, 3, [](int x, int y, unsigned char* p) {
        static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0.1, 0.1, 0.1}};
        const double* c = bars[(x * 8) / 640];
        const double shade = 0.35 + 0.65 * (1.0 - double(y) / 479.0);
        for (int i = 0; i < 3; ++i)
            p[i] = byte(c[i] * shade);
    });
    // a checkerboard with a soft round hole in its alpha
    ok &= write(folder + "/checker_alpha.png", 512, 512, 4, [](int x, int y, unsigned char* p) {
        const bool light = ((x / 32) + (y / 32)) % 2 == 0;
        const double r = std::hypot(x - 256.0, y - 256.0);
        p[0] = light ? 230 : 40;
        p[1] = light ? 200 : 60;
        p[2] = light ? 120 : 140;
        p[3] = byte((r - 80.0) / 40.0);
    });
    // a smooth colour field for the colour kernels and the blend
    ok &= write(folder + "/sunset.png", 640, 480, 3, [](int x, int y, unsigned char* p) {
        const double u = x / 639.0, v = y / 479.0;
        p[0] = byte(0.9 - 0.3 * v + 0.1 * std::sin(12.0 * u));
        p[1] = byte(0.3 + 0.4 * u * (1.0 - v));
        p[2] = byte(0.2 + 0.7 * v);
    });
    return ok ? 0 : 1;
}
