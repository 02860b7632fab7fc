// Loads one EXR file through the loader, in a process of its own, for the
// tests that measure what a load costs the process that makes it. Exits 0
// when the file loaded, 1 when it was refused (the reason on its output).
#include <cstdio>
#include <exception>

#include "utilities/qel_png/exr/EXR.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        QEL::HDRImageData data;
        QEL::loadEXRImage(argv[1], data);
    } catch (const std::exception& e) {
        std::fputs(e.what(), stdout);
        return 1;
    }
    return 0;
}
