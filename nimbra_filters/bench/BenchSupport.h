// What the nimbra_filters benchmarks share: repetition times by run name with
// their medians and spreads, the machine's load, and the libraries' start
// and stop around a headless context.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel_ogl/Context.h"

namespace benchsupport {

// Every repetition's real time by run name, for medians and spreads.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, std::vector<double>> times;
};

struct Stat {
    double median = 0, low = 0, high = 0;
    bool present = false;
};

Stat statOf(const std::vector<double>& v);
void printLoad(const char* when);

// The benchmark process's one context and whether the libraries started on it.
extern bool gLibrary;
extern std::unique_ptr<QEL::OGL::ContextOffscreen> gContext;

void startLibraries();
// In the reverse order of the start, before the statics of the libraries go.
void stopLibraries();

} // namespace benchsupport
