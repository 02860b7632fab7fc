// The private display of the window tests: a server that does not start
// says why (not installed, ended with its status, no display in time), and
// one that gives its display number is taken. Stand-in servers are small
// shell scripts given the same "-displayfd N" as the real one ($1 is N).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "applications/vantor_toolkit/tests/OutsideHand.h"

using Clock = std::chrono::steady_clock;

namespace {

struct ServerCase {
    const char* name;
    std::vector<std::string> command;
    int waitSeconds;
    const char* said; // what the failure says; "" for a server that starts
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

const ServerCase kServers[] = {
    {"NotInstalled", {"vnt-no-such-server"}, 5,
     "the X server vnt-no-such-server is not installed (package vnt-test, scripts/install-deps.sh)"},
    {"EndsWithItsStatus", {"sh", "-c", "exit 3"}, 60,
     "the X server sh did not start: it ended with status 3 before it gave a display"},
    {"EndedByASignal", {"sh", "-c", "kill -9 $$"}, 60,
     "the X server sh did not start: it was ended by signal 9 before it gave a display"},
    {"GivesNoDisplayInTime", {"sh", "-c", "exec sleep 60"}, 1,
     "the X server sh did not start: no display after 1 s (it was ended)"},
    {"GivesItsDisplay", {"sh", "-c", "echo 42 >&\"$1\"; exec sleep 60"}, 60, ""},
};

class DisplayServerStart : public ::testing::TestWithParam<ServerCase> {};

} // namespace

TEST_P(DisplayServerStart, SaysWhatHappened) {
    const ServerCase& c = GetParam();
    pid_t pid = -1;
    std::string display, said;
    const Clock::time_point start = Clock::now();
    try {
        display = vnttest::StartDisplayServer(c.command, "vnt-test", std::chrono::seconds(c.waitSeconds), &pid);
    } catch (const std::runtime_error& e) {
        said = e.what();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(said, c.said);
    if (*c.said) {
        EXPECT_EQ(pid, -1);
        // an ending server is told at once, not after the whole wait
        if (c.waitSeconds > 1) {
            EXPECT_LT(seconds, 30.0);
        }
        return;
    }
    EXPECT_EQ(display, ":42");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayServerStart, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });
