// Loads one EXR file through the loader, in a process of its own, for the
// tests that measure what a load costs the process that makes it. Exits 0
// when the file loaded, 1 when it was refused; its output: the process's
// peak resident set in KiB (its kernel's VmHWM, counted from the program's
// start: a forked child's would start from its parent's), on a line of its
// own, then the reason of a refusal.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "utilities/qel_png/exr/EXR.h"

namespace {

unsigned long long peakResidentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string refusal;
    try {
        QEL::HDRImageData data;
        QEL::loadEXRImage(argv[1], data);
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    std::printf("%llu\n%s", peakResidentKiB(), refusal.c_str());
    return refusal.empty() ? 0 : 1;
}
