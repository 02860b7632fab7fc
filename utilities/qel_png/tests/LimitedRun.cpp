#include "LimitedRun.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace qelpng_test {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QELPNG_SANITIZER_RUNTIME)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A field of /proc/self/status in bytes: VmSize, the address space now;
// VmPeak, its peak (a forked child starts its peak afresh).
unsigned long long statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size())) * 1024;
    return 0;
}

unsigned long long addressSpaceBytes() {
    return statusBytes("VmSize");
}

double processorMilliseconds() {
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= std::size_t(n);
    }
}

} // namespace

double timeLimit(double milliseconds) {
    return kSanitized ? milliseconds * 20 : milliseconds;
}

LimitedOutcome runLimited(const std::function<std::string()>& load, unsigned megabytes) {
    int channel[2];
    LimitedOutcome outcome;
    if (::pipe(channel) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!kSanitized) {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t(addressSpaceBytes() + (unsigned long long)megabytes * 1024 * 1024);
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::string message;
        const unsigned long long before = addressSpaceBytes();
        const double start = processorMilliseconds();
        try {
            message = load();
        } catch (const std::exception& e) {
            message = e.what();
            if (message.empty()) message = "an exception without a text";
        } catch (...) {
            message = "an exception of no known type";
        }
        const double spent = processorMilliseconds() - start;
        const unsigned long long peak = statusBytes("VmPeak");
        const unsigned long long added = peak > before ? peak - before : 0;
        writeAll(channel[1], &spent, sizeof spent);
        writeAll(channel[1], &added, sizeof added);
        writeAll(channel[1], message.data(), message.size());
        ::close(channel[1]);
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return outcome;
    }
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) received.append(buffer, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    constexpr std::size_t kFigures = sizeof(double) + sizeof(unsigned long long);
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && received.size() >= kFigures;
    if (received.size() >= kFigures) {
        std::memcpy(&outcome.milliseconds, received.data(), sizeof(double));
        std::memcpy(&outcome.addedBytes, received.data() + sizeof(double), sizeof(unsigned long long));
        outcome.message = received.substr(kFigures);
    }
    return outcome;
}

} // namespace qelpng_test
