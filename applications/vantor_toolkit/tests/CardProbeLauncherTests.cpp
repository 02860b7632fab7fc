#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "applications/vantor_toolkit/CardProbeLauncher.h"
#include "qel_core/Exceptions.h"

namespace fs = std::filesystem;

namespace {

// A folder of stand-in probes (shell scripts) for one test.
class StandInProbes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vnt_probe_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Script(const std::string& name, const std::string& body, bool executable = true) {
        const fs::path path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n"
                            << body << "\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path.string();
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

// True while the process exists and is not a zombie.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

} // namespace

TEST_F(StandInProbes, ReportsTheExitCode) {
    for (int code : {7, 0, 3, 1, 255}) {
        const std::string probe = Script("exit" + std::to_string(code), "exit " + std::to_string(code));
        EXPECT_EQ(vnt::ExecuteCardprobe(probe), code) << code;
    }
}

TEST_F(StandInProbes, ProbeThatCannotRunGivesZero) {
    const std::string notExecutable = Script("plain", "exit 7", false);
    EXPECT_EQ(vnt::ExecuteCardprobe(notExecutable), 0);
    EXPECT_EQ(vnt::ExecuteCardprobe((dir_ / "missing").string()), 0);
    EXPECT_EQ(vnt::ExecuteCardprobe(dir_.string()), 0);
    EXPECT_EQ(vnt::ExecuteCardprobe(""), 0);
    // killed by a signal: no exit code
    EXPECT_EQ(vnt::ExecuteCardprobe(Script("killed", "kill -9 $$")), 0);
}

// The path is the whole command: no shell reads it and no argument is passed.
TEST_F(StandInProbes, StartsWithoutShellOrArguments) {
    const fs::path odd = dir_ / "a b;touch injected";
    fs::create_directories(odd);
    const std::string probe = odd.string() + "/probe";
    std::ofstream(probe) << "#!/bin/sh\necho \"$#\" > '" << (dir_ / "args").string() << "'\nexit 7\n";
    ::chmod(probe.c_str(), 0755);
    EXPECT_EQ(vnt::ExecuteCardprobe(probe), 7);
    EXPECT_EQ(Read("args"), "0\n");
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(dir_ / "injected"));
}

// Descriptors of the program (files, sockets) do not leak into the probe.
TEST_F(StandInProbes, InheritsNoDescriptorsBeyondTheStandardOnes) {
    const int fd = ::open((dir_ / "secret").c_str(), O_CREAT | O_WRONLY, 0600); // no close-on-exec
    ASSERT_GE(fd, 3);
    const std::string probe =
        Script("fds", "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then exit 1; fi\n[ -e /proc/$$/fd/2 ] || exit 2\nexit 7");
    EXPECT_EQ(vnt::ExecuteCardprobe(probe), 7);
    ::close(fd);
}

// A probe that does not answer is ended with everything it started, and the
// wait lasts about the time-out.
TEST_F(StandInProbes, HangingProbeIsEndedWithItsChildren) {
    const std::string pidFile = (dir_ / "pids").string();
    const std::string probe =
        Script("hang", "sleep 30 &\necho \"$$ $!\" > '" + pidFile + "'\nwait");
    const auto start = std::chrono::steady_clock::now();
    const int code = vnt::ExecuteCardprobe(probe, 500);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, vnt::kCardprobeStillActive);
    EXPECT_NE(code, 7);
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    std::ifstream in(pidFile);
    pid_t shell = 0, sleeper = 0;
    ASSERT_TRUE(in >> shell >> sleeper);
    EXPECT_FALSE(Alive(shell)) << "the probe itself is still running";
    // The orphaned child goes to init, which may take a moment to reap it.
    for (int i = 0; i < 100 && Alive(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(sleeper)) << "the probe's child is still running";
    // Our own child was reaped: nothing left to wait for.
    EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
}

// Keeps `pid` (once its number is in `pidFile`) in its exit stop for
// `holdMs` after it is killed, as a driver holding it would; reports on
// `ready` whether it could.
[[noreturn]] void HoldAtExit(const char* pidFile, int ready, int holdMs) {
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid <= 0; ++i) {
        const int fd = ::open(pidFile, O_RDONLY);
        char text[32] = {};
        if (fd >= 0) {
            if (::read(fd, text, sizeof text - 1) > 0 && text[0] != '\0') pid = static_cast<pid_t>(std::atoi(text));
            ::close(fd);
        }
        if (pid <= 0) ::usleep(10'000);
    }
    const char attached = pid > 0 && ::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) == 0 ? 1 : 0;
    (void)!::write(ready, &attached, 1);
    if (!attached) ::_exit(1);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, __WALL) < 0) ::_exit(2);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            ::usleep(holdMs * 1000);
            ::_exit(0); // the tracer goes: the probe finishes its exit
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) ::_exit(3);
        const int signal = WIFSTOPPED(status) && status >> 16 == 0 ? WSTOPSIG(status) : 0;
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
}

// A probe that ignores the polite signals and still has not gone after the
// kill does not hold start-up: the launcher returns within its time-out and
// grace, and the probe is reaped once it goes.
TEST_F(StandInProbes, ProbeThatOutlivesTheKillDoesNotHoldTheStart) {
    const std::string pidFile = (dir_ / "pid").string();
    const std::string probe = Script("held", "trap '' TERM INT HUP\necho $$ > '" + pidFile + "'\nexec sleep 30");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) HoldAtExit(pidFile.c_str(), ready[1], 4000);
    ::close(ready[1]);

    const auto start = std::chrono::steady_clock::now();
    const int code = vnt::ExecuteCardprobe(probe, 1000, 300);
    const auto waited = std::chrono::steady_clock::now() - start;
    char attached = 0;
    (void)!::read(ready[0], &attached, 1);
    ::close(ready[0]);
    if (!attached) {
        ::waitpid(tracer, nullptr, 0);
        GTEST_SKIP() << "no process may be traced here";
    }
    EXPECT_EQ(code, vnt::kCardprobeStillActive);
    EXPECT_LT(waited, std::chrono::milliseconds(2500)) << "the launcher waited for the held probe";

    std::ifstream in(pidFile);
    pid_t held = 0;
    ASSERT_TRUE(in >> held);
    int status = 0;
    ASSERT_EQ(::waitpid(tracer, &status, 0), tracer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe was not held at its exit";
    // once it goes, the launcher's reaper takes it: no zombie stays behind
    const fs::path entry = "/proc/" + std::to_string(held);
    for (int i = 0; i < 300 && fs::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(entry)) << "the probe was not reaped";
}

TEST_F(StandInProbes, QuickProbeIsNotHeldToTheTimeout) {
    const std::string probe = Script("quick", "exit 7");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vnt::ExecuteCardprobe(probe), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(CardProbePath, OverlongPathIsRefused) {
    const std::string tooLong(PATH_MAX, 'a');
    try {
        vnt::ExecuteCardprobe("/" + tooLong.substr(1));
        FAIL() << "no exception";
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "cardprobePath.length() < MAX_PATH");
    }
    // one shorter is tried (and not found)
    EXPECT_EQ(vnt::ExecuteCardprobe("/" + std::string(PATH_MAX - 2, 'a')), 0);
}
