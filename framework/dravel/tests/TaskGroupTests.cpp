/*
 * Checks how a TaskGroup tracks its own tasks on a ThreadPool that other groups may share. Tasks
 * go in through run, and wait blocks until they have ended and then rethrows a stored error. Gates
 * and short sleeps hold tasks back, so that the checks meet work that is still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "dravel/controllers/TaskGroup.h"
#include "dravel/controllers/ThreadPool.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "Gate.h"

using namespace QEL::Dravel;
using dravel_test::Gate;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<ThreadPool> pool(unsigned n) {
    return std::make_shared<ThreadPool>(n);
}

} // namespace

TEST(TaskGroup, WaitReturnsAfterEveryTaskIncludingTasksAddedByTasks) {
    TaskGroup g(pool(3));
    std::atomic<int> done{0};
    // A chain the way slices queue the next slice, plus plain tasks.
    std::function<void(int)> chain = [&](int left) {
        // The next link is queued before this task ends, so the group is never without work in
        // mid-chain. `left` is captured by value because the parameter is gone once this call
        // returns.
        if (left > 0) g.run([&, left] { chain(left - 1); });
        std::this_thread::sleep_for(1ms);
        ++done;
    };
    g.run([&] { chain(20); });
    for (int i = 0; i < 50; ++i) g.run([&] { ++done; });
    g.wait();
    // The chain runs for 20 down to 0, which is 21 tasks, and the plain ones add 50.
    EXPECT_EQ(done, 71);
}

TEST(TaskGroup, WaitRethrowsTheFirstExceptionOnce) {
    TaskGroup g(pool(1)); // one worker: the tasks run in order
    g.run([] { throw std::runtime_error("first"); });
    g.run([] { throw std::logic_error("second"); });
    try {
        g.wait();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // The first wait used up the stored error and the second task's exception was dropped, so
    // nothing is left to throw and the group can be used again.
    EXPECT_NO_THROW(g.wait());
    g.run([] {});
    EXPECT_NO_THROW(g.wait());
}

TEST(TaskGroup, DestructorWaitsWhenTheCallersShareThrows) {
    auto p = pool(4);
    // Declared outside the try block so that it outlives the group and the handler can still read
    // it.
    std::atomic<int> finished{0};
    try {
        TaskGroup g(p);
        for (int i = 0; i < 8; ++i)
            g.run([&] {
                std::this_thread::sleep_for(20ms);
                ++finished;
            });
        throw std::runtime_error("caller's share failed");
    } catch (const std::runtime_error&) {
        // Every task has ended before the group's scope was left.
        EXPECT_EQ(finished, 8);
    }
}

TEST(TaskGroup, GroupsOnOnePoolNeitherWaitForNorReceiveEachOthersErrors) {
    // Two workers are needed: the slow task blocks one at the gate while the other runs the fast
    // group.
    auto p = pool(2);
    Gate release;
    TaskGroup slow(p);
    slow.run([&] {
        release.waitFor();
        throw std::runtime_error("slow failed");
    });
    {
        TaskGroup fast(p);
        std::atomic<int> n{0};
        for (int i = 0; i < 10; ++i) fast.run([&] { ++n; });
        EXPECT_NO_THROW(fast.wait());
        EXPECT_EQ(n, 10);
        EXPECT_FALSE(release.isOpen()); // done while the other group still runs
    }
    EXPECT_FALSE(slow.waitUntil(std::chrono::system_clock::now() + 20ms));
    release.open();
    EXPECT_TRUE(slow.waitUntil(std::chrono::system_clock::now() + 5s));
    // waitUntil leaves the error for wait().
    EXPECT_THROW(slow.wait(), std::runtime_error);
}

TEST(TaskGroup, KeepsItsPoolAliveWhenTheSharedPoolIsReplaced) {
    ThreadPoolController::setNumberOfThreads(2);
    std::atomic<int> done{0};
    {
        TaskGroup g; // on the process-wide pool
        Gate go;
        for (int i = 0; i < 4; ++i)
            g.run([&] {
                go.waitFor();
                ++done;
            });
        // Four tasks are still held or queued on the old two-thread pool when it is replaced and
        // shut down; they must all finish all the same.
        ThreadPoolController::setNumberOfThreads(3);
        ThreadPoolController::shutdownPool();
        go.open();
        // This wait has to come before the scope ends: `go` is declared after the group and so
        // destroyed first, while unfinished tasks would still refer to it.
        g.wait();
    }
    EXPECT_EQ(done, 4);
    EXPECT_EQ(ThreadPoolController::getPool()->numberOfThreads(), 3u);
    // The thread count is process-wide, so the 3 set above would otherwise carry over into later
    // tests.
    ThreadPoolController::setNumberOfThreads(0);
}
