/*
 * Checks how a basic::thread_group orders, admits and finishes the work given to it. The tests
 * schedule items with a time and a space; release() sets the workers going, conclude() marks the
 * end of the work and acquire() waits until the workers are done. Items write their start and end
 * to a shared log, and the tests compare that log with the expected order or poll it while workers
 * run. The last test checks that wrong calls end the process.
 */
#include "TestSupport.hpp"
#include "basic_thread_group.hpp"

#include <mutex>
#include <string>
#include <vector>

using trevik_test::eventually;

namespace {

// Logs its start and end, optionally waiting for a go in between.
struct Log {
    // Guards events, which workers append to while the test thread reads.
    std::mutex m;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    bool has(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

// The group is given a reference to the item, so an item has to outlive its run; the tests wait
// with acquire() before their items go out of scope.
struct Item : basic::thread_function {
    Log* log;
    std::string name;
    // Atomic because the test thread clears it while a worker polls it in operator().
    std::atomic<bool> hold{false};
    Item(Log& l, std::string n, bool h = false)
        : log(&l), name(std::move(n)), hold(h) {}
    void operator()() override {
        log->add(name);
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A name in the log without its "/" partner means that the item is still running.
        log->add("/" + name);
    }
};

} // namespace

TEST(ThreadGroup, StackSizeOnlyGroupRunsSpaceZeroItemsLongestFirst) {
    basic::thread_group g(0x40000);
    EXPECT_EQ(g.threads(), basic::thread_support::available_processors());
    EXPECT_EQ(g.stack_size(), 0x40000u);
    EXPECT_EQ(g.space(), 0.0);

    Log log;
    basic::thread_group one(1, 0.0, 0x40000);
    Item a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d"), e(log, "e");
    one.schedule(a, 1.0, 0);
    one.schedule(b, 3.0, 0);
    one.schedule(c, 2.0, 0);
    one.schedule(d, 3.0, 0); // equal to b: after it
    one.schedule(e, 3.0, 0);
    // Released only after all five are queued: a worker already running could take a before b had
    // been scheduled.
    one.release();
    one.conclude();
    one.acquire();
    EXPECT_EQ(log.get(), (std::vector<std::string>{"b", "/b", "d", "/d", "e", "/e", "c", "/c", "a", "/a"}));
}

// Two workers, space 10: (6, 2) goes first, (3, 1) fills the rest, and
// (6, 1) waits until 6 is free again, not merely a worker.
TEST(ThreadGroup, LargestFirstWithinTheBudget) {
    Log log;
    basic::thread_group g(2, 10.0, 0x40000);
    Item a(log, "6,1"), b(log, "6,2", true), c(log, "3,1", true);
    g.schedule(a, 1, 6);
    g.schedule(b, 2, 6);
    g.schedule(c, 1, 3);
    g.release();
    ASSERT_TRUE(eventually([&] { return log.has("6,2") && log.has("3,1"); }));
    EXPECT_EQ(log.get().front(), "6,2");
    c.hold = false;
    ASSERT_TRUE(eventually([&] { return log.has("/3,1"); }));
    // Time for the free worker to start "6,1" wrongly; c gave back 3, so 10 - 6 = 4 is free and 6
    // is needed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(log.has("6,1")) << "a worker is free but only 4 of the space";
    b.hold = false;
    ASSERT_TRUE(eventually([&] { return log.has("/6,1"); }));
    g.conclude();
    g.acquire();
}

// An item as large as the whole space is accepted while other items hold
// part of it; it waits and runs.
TEST(ThreadGroup, ItemsAreCheckedAgainstTheWholeSpace) {
    Log log;
    basic::thread_group g(2, 10.0, 0x40000);
    Item running(log, "running", true), whole(log, "whole");
    g.release();
    g.schedule(running, 1, 4);
    ASSERT_TRUE(eventually([&] { return log.has("running"); }));
    // With 4 held only 6 is free, so this item has to queue until running ends.
    g.schedule(whole, 1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(log.has("whole"));
    running.hold = false;
    ASSERT_TRUE(eventually([&] { return log.has("/whole"); }));
    g.conclude();
    g.acquire();
}

// Many items of random space on many workers: the space held at once never
// exceeds the budget, and every item runs once.
TEST(ThreadGroup, SpaceBudgetUnderLoad) {
    struct Work : basic::thread_function {
        std::atomic<double>* held;
        std::atomic<double>* peak;
        std::atomic<int>* runs;
        double space = 0;
        void operator()() override {
            // fetch_add returns the old sum, so adding space gives the total including this item:
            // with 5 held and a space of 3, h is 8.
            double h = held->fetch_add(space) + space;
            double p = peak->load();
            // Raises peak to h unless it is already as high; a failed exchange reloads p, so a
            // higher value from another worker ends the loop.
            while (h > p && !peak->compare_exchange_weak(p, h)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            held->fetch_sub(space);
            runs->fetch_add(1);
        }
    };
    std::atomic<double> held{0}, peak{0};
    std::atomic<int> runs{0};
    // Sized once and never grown, so the addresses of scheduled items stay valid.
    std::vector<Work> items(400);
    basic::thread_group g(6, 8.0, 0x40000);
    g.release();
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].held = &held;
        items[i].peak = &peak;
        items[i].runs = &runs;
        // Spaces run from 0 to 8, so the largest items need the whole budget and run beside items
        // of space 0 only. The fields are set before schedule() because the workers are already
        // running.
        items[i].space = double(i % 9);
        g.schedule(items[i], 1.0 + double(i % 5), items[i].space);
    }
    g.conclude();
    g.acquire();
    EXPECT_EQ(runs, 400);
    EXPECT_LE(peak, 8.0);
    EXPECT_GT(peak, 4.0) << "the budget was used";
    // The group can run again with the same workers.
    runs = 0;
    g.release();
    g.schedule(items[0], 1.0, 0);
    g.conclude();
    g.acquire();
    EXPECT_EQ(runs, 1);
}

TEST(ThreadGroup, ConcludeRunsWhatIsQueuedAndClearDropsIt) {
    Log log;
    basic::thread_group g(1, 1.0, 0x40000);
    Item first(log, "first", true), second(log, "second"), third(log, "third");
    g.schedule(first, 3, 0);
    g.release();
    ASSERT_TRUE(eventually([&] { return log.has("first"); }));
    g.schedule(second, 2, 0);
    // Drops second, which is still queued behind first on the only worker; first is already
    // running and goes on to its end.
    g.clear();
    g.schedule(third, 1, 0);
    EXPECT_FALSE(g.try_acquire()) << "not concluded";
    const basic::time deadline = basic::time::then(0.02);
    EXPECT_FALSE(g.timed_acquire(deadline));
    EXPECT_GE(basic::time::now(), deadline);
    // Concluded while first is still held and third is queued: both must finish before the acquire
    // below succeeds.
    g.conclude();
    first.hold = false;
    EXPECT_TRUE(g.timed_acquire(basic::time::then(10.0)));
    EXPECT_EQ(log.get(), (std::vector<std::string>{"first", "/first", "third", "/third"}));
}

using ThreadGroupDeathTest = trevik_test::DeathTest;

TEST_F(ThreadGroupDeathTest, MisuseEndsTheProcess) {
    EXPECT_DEATH({ basic::thread_group g(0, 1.0, 0x40000); }, "_threads != 0 && space >= 0");
    EXPECT_DEATH(
        {
            basic::thread_group g(1, 1.0, 0x40000);
            g.conclude();
            g.conclude();
        },
        "assure_failed\\(!_concluded");
    // An item larger than the whole space is refused, rather than queued
    // where it would wait for ever.
    EXPECT_DEATH(
        {
            Log log;
            Item a(log, "a");
            basic::thread_group g(1, 1.0, 0x40000);
            g.schedule(a, 1.0, 1.5);
        },
        "space_ <= _budget");
    // This group has a space of 0 and the item asks for 0, so the space check passes and the time
    // of 0 is what gets refused.
    EXPECT_DEATH(
        {
            Log log;
            Item a(log, "a");
            basic::thread_group g(0x40000);
            g.schedule(a, 0.0, 0.0);
        },
        "time_ > 0");
    // Here acquire() comes with no release() before it.
    EXPECT_DEATH({ basic::thread_group g(1, 1.0, 0x40000); g.acquire(); }, "_function != 0 && _acquired != _threads");
}
