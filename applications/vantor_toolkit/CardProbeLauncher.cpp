#include "applications/vantor_toolkit/CardProbeLauncher.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qel_core/Exceptions.h"

extern char** environ;

namespace vnt {
namespace {

// Waits for the child until the deadline; true when it has been reaped.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0)
                ::close(pidfd);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            if (pidfd >= 0)
                ::close(pidfd);
            status = -1;
            return true; // not ours to wait for any more; nothing to read
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left) + 1);
        } else {
            // Kernels without process descriptors: short naps.
            const timespec nap{0, 2'000'000};
            ::nanosleep(&nap, nullptr);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return false;
}

// The probe runs in its own process group so that ending it also ends
// whatever it started (a shell script's children, for one). A process held in
// a driver can outlive the kill for a long time: the wait for it has its own
// deadline, and one that does not go is reaped by a thread of its own later.
void EndProbe(pid_t pid, int graceMs) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    if (WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs), status)) return;
    std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

int ExecuteCardprobe(const std::string& cardprobePath, int timeoutMs, int killGraceMs) {
    if (!(cardprobePath.length() < PATH_MAX))
        QEL_THROW_INTERNAL("cardprobePath.length() < MAX_PATH");

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    // Only the standard descriptors reach the probe.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::string path = cardprobePath;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0 || pid <= 0)
        return 0;

    int status = 0;
    if (!WaitUntil(pid, started + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), status)) {
        EndProbe(pid, killGraceMs < 0 ? 0 : killGraceMs);
        return kCardprobeStillActive;
    }
    if (status >= 0 && WIFEXITED(status))
        return WEXITSTATUS(status);
    return 0;
}

} // namespace vnt
