#include "utilities/lumetra_utils/YOLHost.h"

#include <atomic>
#include <cstdio>

#include "lumetra/yol/YOLClient.h"
#include "yol/YOL.h"

const char* const kYOLFatalErrorCaption = "Fatal Error!";
const char* const kYOLFatalErrorText = "Unhandled Exception Caught!";

namespace {
// YOL's own count of starts, as its start and shutdown entries exchange it.
// Process-wide because YOL is: one start and one stop per program run.
std::atomic<int> yolStartCount{0};
} // namespace

QEL::YOLGetAddressProc InitializeYOL(int value1, int value2, YOLFatalErrorCallback onFatalError) {
    const int count = ++yolStartCount;
    YOLGetAddressProc proc = YOLStartup(value1, value2, 0, 0, 0, 0, onFatalError, count);
    try {
        if (YOL_T_NMT::InitializeClient(reinterpret_cast<QEL::YOLGetAddressProc>(proc)) == 0) return nullptr;
    } catch (...) {
        // A suite the client needs is missing: a failed connection.
        return nullptr;
    }
    return reinterpret_cast<QEL::YOLGetAddressProc>(proc);
}

void TerminateYOL() {
    YOL_T_NMT::TerminateClient();
    YOL_T_NMT::ResetContainerReleaseProc();
    YOL_T_NMT::ResetErrorRefProcs();
    YOL_T_NMT::ResetDeleteStringAtomProc();
    YOL_T_NMT::ResetSharedBuffReleaseProc();
    YOL_T_NMT::ResetMemFreeProc();
    yolStartCount = YOLShutdown();
}

void ReportYOLFatalErrorToConsole() {
    std::fprintf(stderr, "%s %s\n", kYOLFatalErrorCaption, kYOLFatalErrorText);
    std::fflush(stderr);
}
