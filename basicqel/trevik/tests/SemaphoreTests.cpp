#include "TestSupport.hpp"
#include "basic_mutex.hpp"

#include <csignal>
#include <pthread.h>
#include <vector>

using trevik_test::eventually;

TEST(Semaphore, TryAcquireCountsUnits) {
    for (unsigned spin : {0u, 1024u}) {
        basic::semaphore s(0, spin);
        EXPECT_FALSE(s.try_acquire());
        s.release();
        EXPECT_TRUE(s.try_acquire());
        EXPECT_FALSE(s.try_acquire());
        // n releases with nobody waiting let n acquisitions pass at once.
        for (int i = 0; i < 5; ++i)
            s.release();
        for (int i = 0; i < 5; ++i)
            s.acquire();
        EXPECT_FALSE(s.try_acquire());
    }
}

// Producers and consumers of units: every unit released is taken exactly once.
TEST(Semaphore, UnitsUnderContention) {
    for (unsigned spin : {0u, 1024u}) {
        basic::semaphore items(0, spin);
        constexpr int per = 20000, producers = 4, consumers = 4;
        std::atomic<int> taken{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < per; ++i)
                    items.release();
            });
        for (int c = 0; c < consumers; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < per; ++i) {
                    items.acquire();
                    taken.fetch_add(1, std::memory_order_relaxed);
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(taken, producers * per);
        EXPECT_FALSE(items.try_acquire());
    }
}

// Mutual exclusion: a plain counter under the lock, and never two holders.
template <class M>
void hammer(M& m, int threads_n, int per) {
    long counter = 0;
    std::atomic<int> holders{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_n; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < per; ++i) {
                if (i % 3 == 0) {
                    while (!m.try_acquire()) {
                    }
                } else {
                    m.acquire();
                }
                if (holders.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                ++counter;
                holders.fetch_sub(1);
                m.release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, long(threads_n) * per);
    EXPECT_EQ(overlaps, 0);
}

TEST(Mutex, ExclusionUnderContention) {
    basic::mutex m;
    hammer(m, 8, 20000);
    basic::mutex m0(0);
    hammer(m0, 8, 20000);
    basic::recursive_mutex r;
    hammer(r, 8, 20000);
    basic::timed_mutex tm;
    hammer(tm, 4, 5000);
    basic::timed_recursive_mutex trm;
    hammer(trm, 4, 5000);
}

// Whether another thread can take m now; if it can, it gives it back.
template <class M>
bool another_thread_takes(M& m) {
    bool taken = false;
    std::thread([&] {
        taken = m.try_acquire();
        if (taken)
            m.release();
    }).join();
    return taken;
}

template <class R>
void recursive_case() {
    R r;
    r.acquire();
    r.acquire();
    r.release();
    EXPECT_FALSE(another_thread_takes(r)) << "still held after one of two releases";
    EXPECT_TRUE(r.try_acquire()) << "the holder always gets it again";
    r.release();
    r.release();
    EXPECT_TRUE(another_thread_takes(r));

    // Given up with false: the semaphore stays taken though nobody owns it.
    r.acquire();
    r.acquire();
    r.acquire();
    typename R::state s;
    r.release(s, false);
    EXPECT_FALSE(another_thread_takes(r));
    EXPECT_FALSE(r.try_acquire()) << "the owner was cleared";
    r.acquire(s, false);
    r.release();
    r.release();
    EXPECT_FALSE(another_thread_takes(r)) << "depth 3 was restored";
    r.release();
    // Given up with true: another thread can take it meanwhile.
    r.acquire();
    r.acquire();
    r.release(s, true);
    EXPECT_TRUE(another_thread_takes(r));
    r.acquire(s, true);
    r.release();
    r.release();
    EXPECT_TRUE(another_thread_takes(r));
}

TEST(RecursiveMutex, DepthAndStates) {
    recursive_case<basic::recursive_mutex>();
    recursive_case<basic::timed_recursive_mutex>();
}

// A plain mutex is a semaphore of one unit: the thread that gives it back
// need not be the one that took it, and a third thread then gets it.
template <class M>
void handed_over() {
    M m;
    std::thread([&] { m.acquire(); }).join();
    EXPECT_FALSE(another_thread_takes(m)) << "held by a thread that has ended";
    std::thread([&] { m.release(); }).join();
    EXPECT_TRUE(another_thread_takes(m));
    // A blocked taker is let in by a thread that never took the mutex.
    m.acquire();
    std::atomic<bool> got{false};
    std::thread taker([&] {
        m.acquire();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    std::thread([&] { m.release(); }).join();
    taker.join();
    EXPECT_TRUE(got);
    m.release();
}

TEST(Mutex, ReleasedByAnotherThread) {
    handed_over<basic::mutex>();
    handed_over<basic::timed_mutex>();
}

using MutexDeathTest = trevik_test::DeathTest;

// A recursive mutex counts depth for its holder: giving it back without
// holding it is caught, whether never held or held by another thread.
TEST_F(MutexDeathTest, RecursiveReleaseByNonHolderIsDetected) {
    const char* msg = "assure_failed\\(a lock is given back only by the thread that holds it";
    EXPECT_DEATH({ basic::recursive_mutex m; m.release(); }, msg);
    EXPECT_DEATH({ basic::timed_recursive_mutex m; m.release(); }, msg);
    EXPECT_DEATH(
        {
            basic::recursive_mutex m;
            m.acquire();
            std::thread([&] { m.release(); }).join();
        },
        msg);
    EXPECT_DEATH(
        {
            basic::timed_recursive_mutex m;
            m.acquire();
            std::thread([&] { m.release(); }).join();
        },
        msg);
}

// A released unit goes to whoever takes it first: with a thread asleep on
// the semaphore, the releasing thread can take the unit straight back rather
// than it being reserved for the sleeper.
TEST(Semaphore, RunningThreadTakesReleasedUnit) {
    basic::semaphore s(0, 0);
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        // Takes units until told to stop; each unit it wins it simply drops.
        do
            s.acquire();
        while (!stop);
    });
    int barged = 0;
    for (int round = 0; round < 50 && barged == 0; ++round) {
        // Give the sleeper time to block in the kernel.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.release();
        if (s.try_acquire())
            ++barged;
    }
    EXPECT_GT(barged, 0) << "every released unit was handed to the sleeper";
    stop = true;
    s.release();
    sleeper.join();
    EXPECT_FALSE(s.try_acquire());
}

// Releases in a row while several threads sleep: each unit reaches a
// sleeper, although a release that finds a wake-up already on its way does
// not wake another itself.
TEST(Semaphore, ReleasesInARowWakeEverySleeper) {
    constexpr int sleepers = 6;
    for (int round = 0; round < 20; ++round) {
        basic::semaphore s(0, 0);
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < sleepers; ++i)
            threads.emplace_back([&] {
                s.acquire();
                woken.fetch_add(1);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 == 0 ? 20 : 1));
        for (int i = 0; i < sleepers; ++i)
            s.release();
        const bool all = eventually([&] { return woken.load() == sleepers; }, 5.0);
        EXPECT_TRUE(all) << "round " << round << ": " << woken.load() << " of " << sleepers << " woke";
        // Let the stuck ones go one at a time, so the threads can be joined.
        while (woken.load() < sleepers) {
            s.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& t : threads)
            t.join();
        if (!all)
            break;
    }
}

// The thread that takes the last unit may destroy the semaphore while the
// releasing thread is still inside release(); under the address sanitizer
// any touch of the object after the unit became visible is reported.
TEST(Semaphore, DestroyedByTheThreadThatAcquires) {
    for (unsigned spin : {0u, 64u}) {
        constexpr int rounds = 5000;
        std::atomic<basic::semaphore*> slot{nullptr};
        std::thread taker([&] {
            for (int i = 0; i < rounds; ++i) {
                basic::semaphore* s;
                while (!(s = slot.load()))
                    std::this_thread::yield();
                s->acquire();
                delete s;
                slot.store(nullptr);
            }
        });
        for (int i = 0; i < rounds; ++i) {
            auto* s = new basic::semaphore(0, spin);
            slot.store(s);
            // Now and then give the taker time to fall asleep first.
            if (i % 2 == 0)
                std::this_thread::yield();
            s->release();
            while (slot.load())
                std::this_thread::yield();
        }
        taker.join();
    }
}

namespace {
void on_signal(int) {}
} // namespace

// Signals that interrupt a blocked wait resume it; they never reach a check.
TEST(Semaphore, InterruptedWaitsResume) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the wait returns EINTR
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);

    basic::semaphore s(0, 0);
    basic::timed_semaphore ts(0);
    std::atomic<bool> waiting{false}, done{false}, timed_done{false}, timed_result{true};
    std::atomic<bool> early{false};
    std::thread waiter([&] {
        waiting = true;
        s.acquire();
        ts.acquire();
        done = true;
    });
    std::thread timed([&] {
        const basic::time deadline = basic::time::then(0.2);
        timed_result = ts.timed_acquire(deadline);
        early = basic::time::now() < deadline;
        timed_done = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pthread_kill(waiter.native_handle(), SIGUSR1);
        if (!timed_done)
            pthread_kill(timed.native_handle(), SIGUSR1);
    }
    EXPECT_FALSE(done);
    s.release();
    // The wait ends 0.2 s after it began; a loaded machine may take long to
    // run its thread again (more than 10 s in a sanitizer build at a load of 24).
    ASSERT_TRUE(eventually([&] { return timed_done.load(); }, 60.0));
    EXPECT_FALSE(timed_result);
    EXPECT_FALSE(early);
    ts.release();
    waiter.join();
    timed.join();
    EXPECT_TRUE(done);
    sigaction(SIGUSR1, &old, nullptr);
}
