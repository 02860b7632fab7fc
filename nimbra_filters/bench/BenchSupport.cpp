#include "nimbra_filters/bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "dravel/Library.h"
#include "lumetra/Library.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/Library.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "yol/YOL.h"

using namespace QEL;

namespace benchsupport {

bool gLibrary = false;
std::unique_ptr<OGL::ContextOffscreen> gContext;

namespace {
YOLGetAddressProc gYol = nullptr;
} // namespace

void RecordingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
        if (r.run_type == Run::RT_Iteration && !r.error_occurred)
            times[r.run_name.function_name + "/" + r.run_name.args].push_back(r.GetAdjustedRealTime());
}

Stat statOf(const std::vector<double>& v) {
    Stat s;
    if (v.empty()) return s;
    std::vector<double> t = v;
    std::sort(t.begin(), t.end());
    s.present = true;
    s.median = t.size() % 2 ? t[t.size() / 2] : 0.5 * (t[t.size() / 2 - 1] + t[t.size() / 2]);
    s.low = t.front();
    s.high = t.back();
    return s;
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void startLibraries() {
    try {
        YOLGetAddressProc yol = gYol = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        YOL_T_NMT::InitializeClient(yol);
        SetYOLGetAddressProc(yol);
        gContext = std::make_unique<OGL::ContextOffscreen>();
        gContext->makeCurrent();
        OGL::Library::initializeExtensionator(gContext.get());
        Dravel::Library::initialize();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(gContext.get(), VideoMemory::Configuration());
        NimbraFilters::Library::initialize();
        gLibrary = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "GPU path skipped: %s\n", e.what());
    }
}

void stopLibraries() {
    if (NimbraFilters::Library::isInitialized()) NimbraFilters::Library::terminate();
    if (Lumetra::Library::isInitialized()) Lumetra::Library::terminate();
    while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
    if (Dravel::Library::isInitialized()) Dravel::Library::terminate();
    if (OGL::Library::isExtensionatorInitialized()) OGL::Library::terminateExtensionator();
    if (gContext) {
        OGL::Context::releaseCurrent();
        gContext.reset();
    }
    if (gYol) {
        YOL_T_NMT::TerminateClient();
        SetYOLGetAddressProc(nullptr);
        YOLShutdown();
    }
}

} // namespace benchsupport
