/*
 * Drives thread_base and the pooled thread through their common sequence: schedule a function,
 * release to start it, acquire to join it. Probe notes in atomics what it saw on the running
 * thread, and the tests read them during the run or after the join. Its hold flag parks a run
 * until the test clears it, which makes timeouts, overlapping threads and pool choices repeatable.
 * The last test breaks the sequence, or lets a function throw, in child processes that must die
 * with a given message.
 */
#include "TestSupport.hpp"
#include "basic_allocator_group.hpp"
#include "basic_thread.hpp"

#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

using trevik_test::eventually;

namespace {

// Records the thread it ran on and its allocator; optionally waits for a go.
struct Probe : basic::thread_function {
    std::atomic<unsigned long> tid{0};
    std::atomic<basic::allocator*> own{nullptr};
    std::atomic<bool> hold{false};
    std::atomic<int> runs{0};
    // tid and own are stored before the hold loop, so a test can wait for them while the run is
    // parked. runs grows last, so a new count means that the run has done all its work.
    void operator()() override {
        tid = static_cast<unsigned long>(syscall(SYS_gettid));
        own = basic::allocator_group::global()->specific_allocator();
        void* p = basic_malloc(100);
        basic_free(p);
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runs.fetch_add(1);
    }
};

// Throws an int, which a handler for std::exception would not catch.
struct Thrower : basic::thread_function {
    void operator()() override { throw 1; }
};

// Size of the process's address space in KiB, or 0 if the line is not found. substr(7) drops
// "VmSize:", and stoul skips the blanks and stops before the unit.
size_t vm_size_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7));
    return 0;
}

} // namespace

TEST(ThreadBase, RunsJoinsAndGivesEachThreadItsAllocator) {
    Probe a, b;
    // Both runs stay parked until both have stored their allocators; the two must differ only
    // while both threads are alive.
    a.hold = b.hold = true;
    basic::thread_base ta, tb(0x10000);
    EXPECT_EQ(ta.stack_size(), 0x80000u);
    EXPECT_EQ(tb.stack_size(), 0x10000u);
    ta.schedule(a);
    tb.schedule(b);
    ta.release();
    tb.release();
    ASSERT_TRUE(eventually([&] { return a.own != nullptr && b.own != nullptr; }));
    a.hold = b.hold = false;
    ta.acquire();
    tb.acquire();
    EXPECT_NE(a.tid, 0u);
    EXPECT_NE(a.tid, b.tid);
    ASSERT_NE(a.own.load(), nullptr);
    EXPECT_NE(a.own.load(), b.own.load()) << "two threads alive at once have two allocators";
    EXPECT_FALSE(a.own.load()->activated()) << "released when the thread ended";
    // The object runs again after a join.
    ta.release();
    // There is no second schedule: the function stays set across the join, and hold is already
    // false, so this run ends by itself.
    ta.acquire();
    EXPECT_EQ(a.runs, 2);
}

TEST(ThreadBase, TryAndTimedJoins) {
    Probe p;
    p.hold = true;
    basic::thread_base t;
    t.schedule(p);
    t.release();
    EXPECT_FALSE(t.try_acquire());
    const basic::time deadline = basic::time::then(0.05);
    EXPECT_FALSE(t.timed_acquire(deadline));
    EXPECT_GE(basic::time::now(), deadline) << "a timed join never gives up early";
    p.hold = false;
    // The 10 seconds are only a ceiling; the join returns once the run has ended.
    EXPECT_TRUE(t.timed_acquire(basic::time::then(10.0)));
    EXPECT_EQ(p.runs, 1);
}

// A thread_base destroyed while its thread runs must not keep that thread's
// stack once it ends: without the detach every round would leave 1 MiB.
TEST(ThreadBase, DestroyingARunningThreadDoesNotLeakIt) {
    Probe p;
    constexpr int rounds = 60;
    auto round = [&] {
        p.hold = true;
        {
            basic::thread_base t(0x100000);
            t.schedule(p);
            t.release();
        }
        // Read while the run is still parked. Read after hold is cleared, the count could already
        // include this run, and the wait for before + 1 would fail.
        const int before = p.runs;
        p.hold = false;
        ASSERT_TRUE(eventually([&] { return p.runs == before + 1; }));
        // runs is raised before the thread has really ended, so this pause gives the system time
        // to free its stack.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Warm-up rounds, so that memory kept after first use is already in the starting size.
    for (int i = 0; i < 5; ++i)
        round();
    const size_t before = vm_size_kib();
    for (int i = 0; i < rounds; ++i)
        round();
    // 60 kept stacks of 1 MiB would add 61440 KiB, three times the 20480 KiB allowed here.
    EXPECT_LT(vm_size_kib(), before + 20 * 1024) << "stacks of ended threads were kept";
}

TEST(Thread, SuccessiveRunsReuseOnePooledThread) {
    Probe p;
    basic::thread t;
    t.schedule(p);
    t.release();
    t.acquire();
    const unsigned long first = p.tid;
    t.release();
    t.acquire();
    // The same id shows that the system thread outlived the first join and took the second run.
    EXPECT_EQ(p.tid, first);
    EXPECT_EQ(p.runs, 2);
    EXPECT_NE(p.own.load(), nullptr);
}

// Reuse needs a stack of at least the size asked for and less than four
// times it; the smallest fitting one is taken.
TEST(Thread, PoolMatchesStackSizes) {
    constexpr size_t s = 0x300000; // far from the sizes other tests leave idle
    auto run = [](size_t stack, Probe& p) {
        basic::thread t(stack);
        t.schedule(p);
        t.release();
        t.acquire();
        return p.tid.load();
    };
    Probe pa, pb;
    // With s at 3 MiB, the pool now holds idle threads of 6 and 12 MiB: the 12 MiB request could
    // not take the smaller one. A request for s accepts from 3 to just under 12 MiB, so the first
    // fits and the second is exactly out of range.
    const unsigned long a = run(2 * s, pa);
    const unsigned long b = run(4 * s, pb);
    const size_t idle = basic::detail::thread_element_group::global()->size();
    Probe p1, p2;
    p1.hold = true;
    p2.hold = true;
    basic::thread t1(s), t2(s);
    t1.schedule(p1);
    t1.release();
    // p1 must hold its thread before t2 starts, or t2 could be given the same one.
    ASSERT_TRUE(eventually([&] { return p1.tid != 0; }));
    EXPECT_EQ(p1.tid, a) << "the 2x stack is reused";
    t2.schedule(p2);
    t2.release();
    ASSERT_TRUE(eventually([&] { return p2.tid != 0; }));
    EXPECT_NE(p2.tid, b) << "a 4x stack is not reused";
    EXPECT_NE(p2.tid, a);
    EXPECT_FALSE(t2.try_acquire()) << "still running";
    p1.hold = false;
    p2.hold = false;
    t1.acquire();
    t2.acquire();
    // The thread t1 borrowed goes back to the pool and the new one made for t2 joins it, hence one
    // more than before.
    EXPECT_EQ(basic::detail::thread_element_group::global()->size(), idle + 1);
}

TEST(Thread, TimedJoinOfARunningRun) {
    Probe p;
    p.hold = true;
    basic::thread t;
    t.schedule(p);
    t.release();
    const basic::time deadline = basic::time::then(0.03);
    EXPECT_FALSE(t.timed_acquire(deadline));
    EXPECT_GE(basic::time::now(), deadline);
    p.hold = false;
    // A join that timed out leaves the run joinable, so a plain acquire still works.
    t.acquire();
    EXPECT_EQ(p.runs, 1);
}

using ThreadDeathTest = trevik_test::DeathTest;

TEST_F(ThreadDeathTest, MisuseEndsTheProcess) {
    // The pattern is a regular expression matched against the child's error output, hence the
    // escaped parentheses. The text quotes the failed condition, so renaming a member or rewording
    // an assertion breaks these cases.
    EXPECT_DEATH({ basic::thread t; t.release(); }, "assure_failed\\(_acquired && _function != 0");
    EXPECT_DEATH({ basic::thread t; t.acquire(); }, "assure_failed\\(!_acquired");
    EXPECT_DEATH(
        {
            Probe p;
            p.hold = true;
            basic::thread t;
            t.schedule(p);
            t.release();
            t.schedule(p);
        },
        "assure_failed\\(_acquired,");
    EXPECT_DEATH({ basic::thread_base t; t.acquire(); }, "assure_failed\\(_thread != 0");
    EXPECT_DEATH({ basic::thread_base t; t.release(); }, "assure_failed\\(_thread == 0 && _function != 0");
    EXPECT_DEATH(
        {
            Probe p;
            p.hold = true;
            basic::thread_base t;
            t.schedule(p);
            t.release();
            t.schedule(p);
        },
        "assure_failed\\(_thread == 0,");
    EXPECT_DEATH(
        {
            Thrower f;
            basic::thread t;
            t.schedule(f);
            t.release();
            t.acquire();
        },
        "unexpected exception");
}
