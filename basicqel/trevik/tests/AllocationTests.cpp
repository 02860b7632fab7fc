// The entry points and the allocator group, including many threads checked
// against a shadow map of live blocks.
#include "TestSupport.hpp"
#include "basic_allocator_group.hpp"
#include "basic_allocator_support.hpp"

#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <random>
#include <vector>

using basic::allocator_group;
using basic::allocator_support;

namespace {

// Gives a std::thread an allocator of its own for its life.
struct OwnAllocator {
    OwnAllocator() { allocator_group::global()->acquire_allocator(); }
    ~OwnAllocator() { allocator_group::global()->release_allocator(); }
};

} // namespace

TEST(Allocation, SmallAndLargeBoundary) {
    OwnAllocator own;
    void* small = allocator_support::allocate(4088);
    EXPECT_EQ(allocator_support::size(small), 4088u);
    void* large = allocator_support::allocate(4089);
    EXPECT_GE(allocator_support::size(large), 4089u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 128, 0u);
    // An empty request gets the smallest element in use (16 bytes).
    void* none = allocator_support::allocate(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(allocator_support::size(none), 8u);
    EXPECT_EQ(allocator_support::size(nullptr), 0u);
    allocator_support::deallocate(nullptr);
    for (void* p : {small, large, none})
        allocator_support::deallocate(p);
}

TEST(Allocation, LargeBlocksCountTheirHeapSize) {
    OwnAllocator own;
    const size_t before = allocator_support::allocated_size();
    void* p = basic_malloc(100000);
    ASSERT_NE(p, nullptr);
    const size_t with = allocator_support::allocated_size();
    EXPECT_GE(with - before, 100000u + 136u);
    basic_free(p);
    EXPECT_EQ(allocator_support::allocated_size(), before);
}

// The large-block byte count is 64-bit: a block above 4 GiB (reserved, not
// touched) is counted in full.
TEST(Allocation, LargeByteCountIsSixtyFourBit) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer's heap clears the whole block: too slow";
#endif
    const size_t huge = size_t(5) << 30;
    const size_t before = allocator_support::allocated_size();
    void* p = allocator_support::allocate_nothrow(huge);
    if (!p)
        GTEST_SKIP() << "no address space for 5 GiB";
    EXPECT_GE(allocator_support::allocated_size() - before, huge);
    allocator_support::deallocate(p);
    EXPECT_EQ(allocator_support::allocated_size(), before);
}

// Sizes near the top of size_t must not wrap into a small block.
TEST(Allocation, SizeArithmeticIsChecked) {
    EXPECT_THROW(allocator_support::allocate(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(allocator_support::allocate(SIZE_MAX - 10), std::bad_alloc);
    EXPECT_EQ(allocator_support::allocate_nothrow(SIZE_MAX - 140), nullptr);
    EXPECT_EQ(basic_malloc(SIZE_MAX - 7), nullptr);
    // count x size overflows size_t (and 32 bits in the small case).
    EXPECT_EQ(basic_calloc(size_t(1) << 33, size_t(1) << 31), nullptr);
    EXPECT_EQ(basic_calloc(SIZE_MAX / 2, 3), nullptr);
}

TEST(Allocation, CallocAndRealloc) {
    OwnAllocator own;
    unsigned char* z = static_cast<unsigned char*>(basic_calloc(3, 5));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(z[i], 0);
    basic_free(z);

    char* p = static_cast<char*>(basic_realloc(nullptr, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        p[i] = char(i);
    char* q = static_cast<char*>(basic_realloc(p, 50));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(q[i], char(i));
    char* r = static_cast<char*>(basic_realloc(q, 10000));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(r[i], char(i));
    // A failed reallocation returns null and keeps the old block.
    EXPECT_EQ(basic_realloc(r, SIZE_MAX - 3), nullptr);
    EXPECT_EQ(r[49], char(49));
    basic_free(r);
}

TEST(AllocatorGroup, ReleasedAllocatorIsReusedWithItsBlocks) {
    basic::allocator* first = nullptr;
    size_t capacity = 0;
    std::thread([&] {
        OwnAllocator own;
        first = allocator_group::global()->specific_allocator();
        void* p = allocator_support::allocate(64);
        capacity = first->capacity();
        allocator_support::deallocate(p);
    }).join();
    EXPECT_FALSE(first->activated());
    std::thread([&] {
        OwnAllocator own;
        EXPECT_EQ(allocator_group::global()->specific_allocator(), first);
        EXPECT_TRUE(first->activated());
        EXPECT_EQ(first->capacity(), capacity);
    }).join();
}

// A free after release_allocator goes through the default allocator's cache,
// not lock-free into the allocator that another thread has acquired since.
TEST(AllocatorGroup, FreesAfterReleaseStayOutOfAReusedAllocator) {
    allocator_group* group = allocator_group::global();
    void* p = nullptr;
    basic::allocator* mine = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    auto wait_for = [&](int s) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return step >= s; });
    };
    auto go = [&](int s) {
        std::lock_guard<std::mutex> l(m);
        step = s;
        cv.notify_all();
    };
    size_t in_use_before = 0, in_use_after = 0;
    std::thread a([&] {
        group->acquire_allocator();
        mine = group->specific_allocator();
        p = allocator_support::allocate(200);
        group->release_allocator();
        EXPECT_EQ(group->specific_allocator(), nullptr);
        go(1);
        wait_for(2);
        allocator_support::deallocate(p); // the allocator now belongs to b
        go(3);
    });
    std::thread b([&] {
        wait_for(1);
        group->acquire_allocator();
        ASSERT_EQ(group->specific_allocator(), mine);
        in_use_before = mine->bytes_in_use();
        go(2);
        wait_for(3);
        in_use_after = mine->bytes_in_use();
        group->flush_allocator(false);
        group->release_allocator();
    });
    a.join();
    b.join();
    EXPECT_EQ(in_use_before, in_use_after) << "the free went into b's allocator behind its back";
    group->flush_allocator(false); // the default allocator's cache goes to its owner
    EXPECT_LE(mine->bytes_in_use(), in_use_before - 208);
}

namespace {

// Live blocks of all threads: no two overlap, and each keeps the pattern its
// allocating thread wrote until it is freed.
struct Shadow {
    std::mutex lock;
    std::map<uintptr_t, size_t> live;

    void add(void* p, size_t usable) {
        std::lock_guard<std::mutex> l(lock);
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        auto next = live.lower_bound(a);
        if (next != live.end()) {
            ASSERT_LE(a + usable, next->first) << "overlaps the next live block";
        }
        if (next != live.begin()) {
            auto prev = std::prev(next);
            ASSERT_LE(prev->first + prev->second, a) << "overlaps the previous live block";
        }
        live[a] = usable;
    }
    void remove(void* p) {
        std::lock_guard<std::mutex> l(lock);
        ASSERT_EQ(live.erase(reinterpret_cast<uintptr_t>(p)), 1u);
    }
};

struct Live {
    unsigned char* p;
    size_t n;
    unsigned char tag;
};

void check_and_free(Shadow& shadow, const Live& b) {
    for (size_t i = 0; i < b.n; ++i)
        if (b.p[i] != b.tag) {
            ADD_FAILURE() << "block corrupted at byte " << i;
            break;
        }
    shadow.remove(b.p);
    basic_free(b.p);
}

size_t alignment_of(size_t request) {
    const size_t r = std::max<size_t>(16, (request + 15) & ~size_t(7));
    if (r > 4096)
        return 128;
    unsigned c = 0;
    while (basic::detail::class_size[c] < r)
        ++c;
    return basic::detail::class_alignment[c];
}

// Each thread allocates random sizes, frees some of its own and hands the
// rest to a shared exchange from which any thread frees them.
void churn(Shadow& shadow, std::vector<Live>& exchange, std::mutex& exchange_lock, unsigned seed, bool own) {
    std::unique_ptr<OwnAllocator> mine(own ? new OwnAllocator : nullptr);
    std::mt19937 rng(seed);
    std::vector<Live> local;
    for (int i = 0; i < 4000; ++i) {
        const unsigned op = rng() % 10;
        if (op < 5 || local.empty()) {
            const size_t n = rng() % 8 == 0 ? rng() % 9000 : rng() % 300;
            unsigned char* p = static_cast<unsigned char*>(basic_malloc(n));
            ASSERT_NE(p, nullptr);
            const size_t usable = allocator_support::size(p);
            ASSERT_GE(usable, n);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment_of(n), 0u) << n;
            shadow.add(p, std::max<size_t>(usable, 1));
            const unsigned char tag = static_cast<unsigned char>(rng());
            std::memset(p, tag, n);
            local.push_back({p, n, tag});
        } else if (op < 8) {
            const size_t k = rng() % local.size();
            check_and_free(shadow, local[k]);
            local[k] = local.back();
            local.pop_back();
        } else {
            std::lock_guard<std::mutex> l(exchange_lock);
            if (!exchange.empty() && rng() % 2) {
                check_and_free(shadow, exchange.back());
                exchange.pop_back();
            } else {
                exchange.push_back(local.back());
                local.pop_back();
            }
        }
    }
    for (const Live& b : local)
        check_and_free(shadow, b);
}

void many_threads(bool own) {
    allocator_group* group = allocator_group::global();
    group->flush_allocator(false);
    const size_t before = allocator_support::allocated_size();
    Shadow shadow;
    std::vector<Live> exchange;
    std::mutex exchange_lock;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { churn(shadow, exchange, exchange_lock, 1000 + t, own); });
    for (auto& t : threads)
        t.join();
    for (const Live& b : exchange)
        check_and_free(shadow, b);
    // What this thread freed for others sits in its cache until flushed;
    // after that every byte is back.
    group->flush_allocator(false);
    EXPECT_TRUE(shadow.live.empty());
    EXPECT_EQ(allocator_support::allocated_size(), before);
}

} // namespace

TEST(AllocatorGroup, ManyThreadsAgainstAShadowMap) {
    many_threads(true);
}

// Threads that never acquire an allocator share the default one; they take
// turns on it rather than corrupting it.
TEST(AllocatorGroup, ThreadsWithoutAnAllocatorShareTheDefaultSafely) {
    many_threads(false);
}

// Two idle owners that each keep a cache entry for the other, while two
// other threads hand chains to both: taking a chain in must not hand the
// idle owner's cache on under its lock, or the two hand-overs lock each
// other's owners in opposite orders.
TEST(AllocatorGroup, HandOversToIdleOwnersDoNotDeadlock) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "hand-overs to idle owners deadlocked\n");
            std::_Exit(1);
        }
    });
    allocator_group* group = allocator_group::global();
    constexpr int rounds = 600, per = 640;
    std::barrier sync(4);
    std::vector<void*> lists[2], gifts[2];
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] { // owners
            OwnAllocator own;
            for (int r = 0; r < rounds; ++r) {
                if (r)
                    group->activate_allocator();
                for (int i = 0; i < per; ++i)
                    lists[k].push_back(basic_malloc(2000));
                for (int i = 0; i < 4; ++i)
                    gifts[k].push_back(basic_malloc(2000));
                sync.arrive_and_wait();
                for (void* p : gifts[1 - k])
                    basic_free(p); // cached for the other owner
                sync.arrive_and_wait();
                gifts[1 - k].clear();
                group->deactivate_allocator(true);
                sync.arrive_and_wait();
                sync.arrive_and_wait();
            }
            group->activate_allocator();
        });
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] { // freers
            OwnAllocator own;
            for (int r = 0; r < rounds; ++r) {
                sync.arrive_and_wait();
                sync.arrive_and_wait();
                sync.arrive_and_wait();
                for (void* p : lists[k])
                    basic_free(p);
                lists[k].clear();
                group->flush_allocator(false);
                sync.arrive_and_wait();
            }
        });
    for (auto& t : threads)
        t.join();
    finished = true;
    watchdog.join();
}
