#include "TestSupport.hpp"
#include "basic_condition.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <pthread.h>
#include <sched.h>
#include <vector>

using trevik_test::eventually;

namespace {

// Waiters that count themselves in under the mutex before they wait, so that
// once the count is seen under the mutex they are all queued.
template <class Condition>
struct Waiters {
    basic::mutex m;
    Condition c;
    int waiting = 0;
    std::vector<int> woken;
    std::vector<std::thread> threads;

    void start(int id) {
        threads.emplace_back([this, id] {
            m.acquire();
            ++waiting;
            c.wait(m);
            woken.push_back(id);
            m.release();
        });
    }
    bool all_waiting(int n) {
        return eventually([&] {
            m.acquire();
            const bool ok = waiting == n;
            m.release();
            return ok;
        });
    }
    std::vector<int> seen() {
        m.acquire();
        std::vector<int> copy = woken;
        m.release();
        return copy;
    }
    void join() {
        for (auto& t : threads)
            t.join();
    }
};

template <class Condition>
void only_earlier_waiters_wake() {
    Waiters<Condition> w;
    w.c.release_one(); // nobody waits: nothing happens, nothing is stored
    for (int i = 0; i < 3; ++i)
        w.start(i);
    ASSERT_TRUE(w.all_waiting(3));
    w.c.release_one();
    w.start(3);
    ASSERT_TRUE(w.all_waiting(4));
    ASSERT_TRUE(eventually([&] { return w.seen().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::vector<int> one = w.seen();
    ASSERT_EQ(one.size(), 1u) << "one release wakes one";
    EXPECT_LT(one[0], 3) << "the later waiter took the earlier wake-up";
    w.c.release_all();
    ASSERT_TRUE(eventually([&] { return w.seen().size() == 4; }));
    w.join();
}

} // namespace

TEST(Condition, WakeUpsGoToThreadsAlreadyWaiting) {
    only_earlier_waiters_wake<basic::condition>();
    only_earlier_waiters_wake<basic::timed_condition>();
}

// A bounded queue with two conditions under contention: every item is taken
// exactly once and the bound is never passed.
template <class Condition>
void bounded_queue() {
    basic::mutex m;
    Condition not_empty, not_full;
    std::deque<int> q;
    constexpr size_t bound = 4;
    constexpr int producers = 4, consumers = 4, per = 3000;
    long sum = 0;
    int taken = 0;
    bool overflow = false;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per; ++i) {
                m.acquire();
                while (q.size() == bound)
                    not_full.wait(m);
                q.push_back(p * per + i);
                overflow |= q.size() > bound;
                m.release();
                not_empty.release_one();
            }
        });
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < per; ++i) {
                m.acquire();
                while (q.empty())
                    not_empty.wait(m);
                sum += q.front();
                ++taken;
                q.pop_front();
                m.release();
                not_full.release_one();
            }
        });
    for (auto& t : threads)
        t.join();
    const long n = long(producers) * per;
    EXPECT_EQ(taken, n);
    EXPECT_EQ(sum, n * (n - 1) / 2);
    EXPECT_FALSE(overflow);
}

TEST(Condition, BoundedQueueUnderContention) {
    bounded_queue<basic::condition>();
    bounded_queue<basic::timed_condition>();
}

TEST(Condition, WaitGivesUpARecursiveMutexAtAnyDepth) {
    basic::recursive_mutex m;
    basic::condition c;
    bool ready = false;
    std::thread t([&] {
        m.acquire();
        m.acquire();
        while (!ready)
            c.wait(m);
        m.release();
        EXPECT_TRUE(m.try_acquire()) << "still held once after the wait";
        m.release();
        m.release();
    });
    ASSERT_TRUE(eventually([&] {
        if (!m.try_acquire())
            return false;
        ready = true;
        m.release();
        return true;
    }));
    c.release_all();
    t.join();
}

TEST(TimedCondition, TimedWaitsEndOnTimeAndKeepTheCount) {
    basic::mutex m;
    basic::timed_condition c;
    m.acquire();
    const basic::time deadline = basic::time::then(0.03);
    EXPECT_FALSE(c.timed_wait(m, deadline));
    EXPECT_GE(basic::time::now(), deadline);
    m.release();
    // Timed-out waiters leave the count: a later release finds nobody.
    c.release_one();
    std::atomic<bool> woke{false};
    std::thread t([&] {
        m.acquire();
        woke = c.timed_wait(m, basic::time::then(0.05));
        m.release();
    });
    t.join();
    EXPECT_FALSE(woke) << "an old release woke a later waiter";
}

// Waiters with short deadlines against releasers: time-outs racing with
// releases never leave a wake-up counted twice or lost; every waiter ends.
TEST(TimedCondition, TimeOutsRacingWithReleases) {
    basic::mutex m;
    basic::timed_condition c;
    std::atomic<bool> stop{false};
    std::atomic<int> woken{0}, timed_out{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 300; ++k) {
                m.acquire();
                const bool w = c.timed_wait(m, basic::time::then(0.0002 * (1 + (i + k) % 4)));
                m.release();
                (w ? woken : timed_out).fetch_add(1);
            }
        });
    std::thread releaser([&] {
        int k = 0;
        while (!stop) {
            (k++ % 3 == 0) ? c.release_all() : c.release_one();
            std::this_thread::yield();
        }
    });
    for (auto& t : threads)
        t.join();
    stop = true;
    releaser.join();
    EXPECT_EQ(woken + timed_out, 6 * 300);
    // The condition is still sound: a fresh waiter is woken by one release.
    std::atomic<bool> done{false};
    std::thread last([&] {
        m.acquire();
        c.wait(m);
        m.release();
        done = true;
    });
    EXPECT_TRUE(eventually([&] {
        c.release_one();
        return done.load();
    }));
    last.join();
}

// The same race on one crowded processor, where a thread is often preempted
// between a release's bookkeeping and its wake-ups: a waiter that timed out
// after it was counted as released must still get its own wake-up, not lose
// it to a waiter that arrived after the gate opened. A hang ends the process
// with a message instead of waiting for the test driver's time-out.
TEST(TimedCondition, OwedWakeUpsSurviveACrowdedProcessor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0); // inherited by new threads
    std::atomic<bool> finished{false};
    std::atomic<long> progress{0};
    std::thread watchdog([&] {
        // Slow builds only slow the waits down; a lost wake-up stops them.
        long seen = -1;
        auto last = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const long now = progress.load();
            if (now != seen) {
                seen = now;
                last = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(30)) {
                std::fprintf(stderr, "timed condition: a waiter never got its wake-up\n");
                std::abort();
            }
        }
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back([&] {
            while (!stop) {
            }
        });
    for (int round = 0; round < 8; ++round) {
        basic::mutex m;
        basic::timed_condition c;
        std::atomic<bool> done{false};
        std::atomic<int> ends{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&, i] {
                for (int k = 0; k < 200; ++k) {
                    m.acquire();
                    c.timed_wait(m, basic::time::then(0.00005 * (1 + (i + k) % 3)));
                    m.release();
                    ends.fetch_add(1);
                    progress.fetch_add(1);
                }
            });
        std::thread releaser([&] {
            for (int k = 0; !done; ++k)
                (k % 2 == 0) ? c.release_all() : c.release_one();
        });
        for (auto& t : waiters)
            t.join();
        done = true;
        releaser.join();
        EXPECT_EQ(ends.load(), 4 * 200);
    }
    stop = true;
    for (auto& t : spinners)
        t.join();
    finished = true;
    watchdog.join();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

template <class Barrier>
void barrier_rounds() {
    Barrier b(3);
    EXPECT_EQ(b.capacity(), 3u);
    std::atomic<int> lasts{0}, trues{0};
    std::atomic<int> phase_errors{0};
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    constexpr int rounds = 300;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                arrived.fetch_add(1);
                bool last = false;
                if (b.acquire(last))
                    trues.fetch_add(1);
                if (last)
                    lasts.fetch_add(1);
                // Nobody leaves round r before all three arrived in it.
                if (arrived.load() < 3 * (r + 1))
                    phase_errors.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(trues, 3 * rounds);
    EXPECT_EQ(lasts, rounds);
    EXPECT_EQ(phase_errors, 0);

    Barrier one(1);
    bool last = false;
    EXPECT_TRUE(one.acquire(last));
    EXPECT_TRUE(last);

    // release_all: a thread inside leaves with false; on an empty barrier it does nothing.
    Barrier two(2);
    two.release_all();
    std::atomic<int> result{-1};
    std::thread inside([&] { result = two.acquire() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(eventually([&] {
        two.release_all();
        return result != -1;
    }));
    inside.join();
    EXPECT_EQ(result, 0);
}

TEST(Barrier, RoundsLastArrivalAndReleaseAll) {
    barrier_rounds<basic::barrier>();
    barrier_rounds<basic::timed_barrier>();
}

TEST(TimedBarrier, TimedAcquireTimesOutAndTheBarrierStaysUsable) {
    basic::timed_barrier b(2);
    bool last = true;
    const basic::time deadline = basic::time::then(0.03);
    EXPECT_FALSE(b.timed_acquire(last, deadline));
    EXPECT_FALSE(last);
    EXPECT_GE(basic::time::now(), deadline);
    std::atomic<bool> other{false};
    std::thread t([&] { other = b.acquire(); });
    bool mine_last = false;
    EXPECT_TRUE(b.timed_acquire(mine_last, basic::time::then(10.0)));
    t.join();
    EXPECT_TRUE(other);
}
