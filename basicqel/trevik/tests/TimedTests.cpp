#include "TestSupport.hpp"
#include "basic_mutex.hpp"

#include <dirent.h>
#include <sched.h>
#include <vector>

using trevik_test::eventually;

namespace {

// A timed wait that times out ends at or after its deadline and not much later.
// "Much" is wide: on a loaded machine (or under a sanitizer) the scheduler
// alone can wake a thread a few tenths of a second late; a wait that ignores
// its deadline or misreads its unit is late by far more.
template <class Wait>
void expect_times_out_on_time(Wait wait, double seconds) {
    const basic::time deadline = basic::time::then(seconds);
    EXPECT_FALSE(wait(deadline));
    const basic::time end = basic::time::now();
    EXPECT_GE(end, deadline) << "returned early";
    EXPECT_LT((end - deadline).seconds(), 2.0) << "returned far too late";
}

} // namespace

TEST(TimedSemaphore, CountsLiveInTheSystem) {
    basic::timed_semaphore s(2);
    EXPECT_TRUE(s.try_acquire());
    EXPECT_TRUE(s.timed_acquire(basic::time::then(-1.0))) << "a past deadline behaves as try_acquire";
    EXPECT_FALSE(s.try_acquire());
    EXPECT_FALSE(s.timed_acquire(basic::time::then(-1.0)));
    s.release();
    s.acquire();
}

TEST(TimedSemaphore, TimedWaitsAgainstTheClock) {
    basic::timed_semaphore s(0);
    for (double d : {0.0005, 0.003, 0.02, 0.06})
        expect_times_out_on_time([&](const basic::time& t) { return s.timed_acquire(t); }, d);
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.release();
    });
    EXPECT_TRUE(s.timed_acquire(basic::time::then(10.0)));
    giver.join();
}

TEST(TimedMutex, TimedAcquireOfAHeldMutex) {
    basic::timed_mutex m;
    basic::timed_recursive_mutex r;
    m.acquire();
    r.acquire();
    std::thread([&] {
        expect_times_out_on_time([&](const basic::time& t) { return m.timed_acquire(t); }, 0.02);
        expect_times_out_on_time([&](const basic::time& t) { return r.timed_acquire(t); }, 0.02);
    }).join();
    EXPECT_TRUE(r.timed_acquire(basic::time::then(-1.0))) << "the holder deepens at once";
    r.release();
    r.release();
    m.release();
    // Released meanwhile: the timed acquisition succeeds before its deadline.
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        m.acquire();
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m.release();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    EXPECT_TRUE(m.timed_acquire(basic::time::then(10.0)));
    m.release();
    holder.join();
}

// Readings taken one after the other by threads on different processors
// never go backwards.
TEST(Clock, ReadingsOfDifferentProcessorsCompare) {
    const uint64_t mask = basic::thread_support::process_affinity();
    std::vector<unsigned> cpus;
    for (unsigned i = 0; i < 64; ++i)
        if (mask & (uint64_t(1) << i))
            cpus.push_back(i);
    if (cpus.size() < 2)
        GTEST_SKIP() << "needs two processors";
    std::atomic<int64_t> last{INT64_MIN};
    std::atomic<int> turn{0};
    std::atomic<int> backwards{0};
    auto player = [&](int me, unsigned cpu) {
        basic::thread_support::thread_affinity(uint64_t(1) << cpu);
        for (int i = 0; i < 300; ++i) {
            while (turn.load() % 2 != me)
                std::this_thread::yield();
            const int64_t now = basic::time::now().value();
            if (now < last.load())
                backwards.fetch_add(1);
            last = now;
            turn.fetch_add(1);
        }
    };
    std::thread a(player, 0, cpus.front()), b(player, 1, cpus.back());
    a.join();
    b.join();
    EXPECT_EQ(backwards, 0);
}

using ClockDeathTest = trevik_test::DeathTest;

// The clock server keeps to the processors the process may use: with
// processor 0 excluded it runs on the first allowed one, not on 0.
TEST_F(ClockDeathTest, ServerPinsToTheFirstAllowedProcessor) {
    if (basic::thread_support::available_processors() < 2 && (basic::thread_support::process_affinity() & 1))
        GTEST_SKIP() << "needs a processor other than 0";
    EXPECT_EXIT(
        {
            uint64_t mask = basic::thread_support::process_affinity() & ~uint64_t(1);
            if (!basic::thread_support::process_affinity(mask))
                std::exit(2);
            const unsigned first = unsigned(__builtin_ctzll(mask));
            basic::time::now();
            // Every thread of the process, the server included, stays off 0,
            // and one of them is pinned to the first allowed processor.
            bool pinned = false;
            bool on_zero = false;
            DIR* dir = opendir("/proc/self/task");
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.')
                    continue;
                cpu_set_t set;
                if (sched_getaffinity(atoi(e->d_name), sizeof set, &set) != 0)
                    continue;
                on_zero |= CPU_ISSET(0, &set) != 0;
                pinned |= CPU_COUNT(&set) == 1 && CPU_ISSET(first, &set);
            }
            closedir(dir);
            std::exit(pinned && !on_zero ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
