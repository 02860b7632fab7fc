// trevik against the references doing the same work in the same run:
// small-object allocation (glibc malloc, mimalloc), mutexes (std::mutex) and
// task dispatch (a thread per task, a condition-variable queue).
#include "basic_allocator_group.hpp"
#include "basic_allocator_support.hpp"
#include "basic_mutex.hpp"
#include "basic_thread.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The floor of 1 covers a reported processor count of zero, because the value sizes thread runs,
// task batches and the worker pool.
const unsigned all_threads = std::max(1u, basic::thread_support::available_processors());

// Only counts strictly below all_threads are kept before it is appended, so the list is ascending
// without duplicates: 8 processors give 1, 2, 4, 8 and 4 give 1, 2, 4. A duplicate would register
// the same benchmark name twice and mix its samples.
std::vector<int> thread_counts() {
    std::vector<int> counts;
    for (int t : {1, 2, 4})
        if (unsigned(t) < all_threads)
            counts.push_back(t);
    counts.push_back(int(all_threads));
    return counts;
}

// ---- small-object allocation

struct Glibc {
    static void* allocate(size_t n) { return std::malloc(n); }
    static void release(void* p) { std::free(p); }
    static void begin() {}
    static void end() {}
};
// Both pointers are filled in by main, which exits if either is missing, so Mimalloc calls them
// without a null check.
void* (*mi_malloc)(size_t) = nullptr;
void (*mi_free)(void*) = nullptr;

struct Mimalloc {
    static void* allocate(size_t n) { return mi_malloc(n); }
    static void release(void* p) { mi_free(p); }
    static void begin() {}
    static void end() {}
};
struct Trevik {
    static void* allocate(size_t n) { return basic_malloc(n); }
    static void release(void* p) { basic_free(p); }
    // Each benchmark thread works with an allocator of its own.
    static void begin() { basic::allocator_group::global()->acquire_allocator(); }
    static void end() { basic::allocator_group::global()->release_allocator(); }
};

constexpr int batch = 64;
// The batch of 64 is four times these 16 entries, so every batch requests the same 6112 bytes
// whatever entry it starts at. The % 16 in the loops must follow the table's length.
const size_t sizes[] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 40, 80, 160, 200, 112, 16, 64};

// Allocates a batch of 16-256 byte objects, touches them and frees them on
// the same thread.
template <class A>
void same_thread(benchmark::State& state) {
    A::begin();
    void* p[batch];
    // Threads start at different places in the size table (0, 7, 14, ...), and each iteration
    // moves the start by one, so a given slot of the batch keeps changing size.
    unsigned k = unsigned(state.thread_index()) * 7;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            p[i] = A::allocate(sizes[(k + unsigned(i)) % 16]);
            *static_cast<char*>(p[i]) = char(i);
        }
        for (int i = batch - 1; i >= 0; --i)
            A::release(p[i]);
        ++k;
    }
    state.SetItemsProcessed(state.iterations() * batch);
    A::end();
}

// Each thread allocates a batch into a ring that its neighbour empties and
// frees (single producer, single consumer); a full ring is freed locally.
struct alignas(128) Ring {
    // The counters run freely and are reduced only when indexing. As 1024 divides the range of
    // unsigned, slots stay consecutive when a counter wraps, and tail - head stays the fill level:
    // head 4294967290 and tail 4 give 10.
    static constexpr unsigned size = 1024;
    std::atomic<unsigned> head{0}; // written by the consumer
    // The alignment keeps the two counters on separate cache lines, so the producer's stores do
    // not slow the consumer's and the reverse.
    alignas(128) std::atomic<unsigned> tail{0}; // written by the producer
    void* items[size];
};
Ring rings[64]; // emptied at the end of every run

template <class A>
void cross_thread(benchmark::State& state) {
    const int me = state.thread_index();
    const int n = state.threads();
    Ring& mine = rings[me];
    // The modulo closes the circle: of four threads, thread 3 empties ring 0. Each ring thus has
    // exactly one producer and one consumer, which the plain loads and stores below depend on.
    Ring& theirs = rings[(me + 1) % n];
    A::begin();
    unsigned k = unsigned(me) * 7;
    for (auto _ : state) {
        unsigned tail = mine.tail.load(std::memory_order_relaxed);
        // Acquire pairs with the consumer's release store of head, so a slot is reused only after
        // its pointer was read. The value is read once per batch; a stale one makes the ring look
        // fuller than it is, which costs a local free but never overwrites a live entry.
        const unsigned head = mine.head.load(std::memory_order_acquire);
        for (int i = 0; i < batch; ++i) {
            void* p = A::allocate(sizes[(k + unsigned(i)) % 16]);
            *static_cast<char*>(p) = char(i);
            // With 1000 entries in the ring, the first 24 objects of the batch go in and the other
            // 40 are freed here.
            if (tail - head < Ring::size)
                mine.items[tail++ % Ring::size] = p;
            else
                A::release(p);
        }
        // One release store publishes the whole batch: a consumer that sees the new tail also sees
        // the pointers and the bytes written into the objects.
        mine.tail.store(tail, std::memory_order_release);
        ++k;
        unsigned h = theirs.head.load(std::memory_order_relaxed);
        const unsigned t = theirs.tail.load(std::memory_order_acquire);
        // At most one batch is taken per iteration, matching what a producer adds, so no thread
        // spends an iteration emptying a long backlog.
        for (int i = 0; i < batch && h != t; ++i)
            A::release(theirs.items[h++ % Ring::size]);
        theirs.head.store(h, std::memory_order_release);
    }
    // The loop ends at a barrier of all threads: nobody produces or consumes
    // any more, so each frees what is left in its own ring.
    for (unsigned h = mine.head.load(), t = mine.tail.load(); h != t; ++h)
        A::release(mine.items[h % Ring::size]);
    // The rings are global and serve the next run too, perhaps with another allocator. A pointer
    // left between the counters would then reach the wrong release function.
    mine.head.store(0);
    mine.tail.store(0);
    state.SetItemsProcessed(state.iterations() * batch);
    A::end();
}

// ---- mutexes

template <class M>
void uncontended(benchmark::State& state) {
    static M m;
    long counter = 0;
    for (auto _ : state) {
        m.lock();
        ++counter;
        m.unlock();
    }
    benchmark::DoNotOptimize(counter);
}

// Gives basic::mutex the lock and unlock names that the mutex templates call, so both kinds run
// the same loop.
struct BasicMutex {
    basic::mutex m;
    void lock() { m.acquire(); }
    void unlock() { m.release(); }
};

template <class M>
void contended(benchmark::State& state) {
    // Being static, the mutex and counter are shared by all threads of the run, with a separate
    // pair for each M. As plain locals they would give every thread its own lock and no
    // contention.
    static M m;
    static long counter = 0;
    for (auto _ : state) {
        m.lock();
        ++counter;
        benchmark::DoNotOptimize(counter);
        m.unlock();
    }
}

// ---- task dispatch: one batch of `all_threads` small tasks, waiting for all

std::atomic<long> task_sum{0};
// Adds 19900, the sum of 0 to 199, to a shared atomic so that the result is used. Relaxed order is
// enough because no other data depends on the total.
void task_work() {
    long s = 0;
    for (int i = 0; i < 200; ++i)
        s += i;
    task_sum.fetch_add(s, std::memory_order_relaxed);
}

struct Task : basic::thread_function {
    void operator()() override { task_work(); }
};

// Threads and tasks are built before the timed loop, so their construction is not measured. The
// acquires wait in a second loop, after every task has been handed out, so that the tasks can
// overlap.
void dispatch_trevik(benchmark::State& state) {
    std::vector<basic::thread> threads(all_threads);
    std::vector<Task> tasks(all_threads);
    for (auto _ : state) {
        for (unsigned i = 0; i < all_threads; ++i) {
            threads[i].schedule(tasks[i]);
            threads[i].release();
        }
        for (unsigned i = 0; i < all_threads; ++i)
            threads[i].acquire();
    }
}

void dispatch_std_thread(benchmark::State& state) {
    std::vector<std::thread> threads;
    threads.reserve(all_threads);
    for (auto _ : state) {
        for (unsigned i = 0; i < all_threads; ++i)
            threads.emplace_back(task_work);
        for (auto& t : threads)
            t.join();
        // Clearing must follow the joins, since destroying a joinable std::thread terminates the
        // program. The reserved capacity survives, so later iterations do not reallocate the
        // vector.
        threads.clear();
    }
}

// A plain pool: workers take std::function tasks from a queue under a mutex.
class CvPool {
public:
    explicit CvPool(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            workers.emplace_back([this] { run(); });
    }
    // The flag is set under the mutex so that a worker cannot test it, miss the notification and
    // then sleep for good. Workers quit on stop even with tasks queued, so call wait() first if
    // those must run.
    ~CvPool() {
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        cv.notify_all();
        for (auto& w : workers)
            w.join();
    }
    // The push and the count happen under one lock, so wait() cannot see zero while a task is
    // queued.
    void submit(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> l(m);
            queue.push_back(std::move(f));
            ++pending;
        }
        cv.notify_one();
    }
    // Waits on pending rather than on an empty queue, because a task already taken out may still
    // be running.
    void wait() {
        std::unique_lock<std::mutex> l(m);
        idle.wait(l, [this] { return pending == 0; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [this] { return stop || !queue.empty(); });
            if (stop)
                return;
            auto f = std::move(queue.front());
            queue.pop_front();
            // The task runs unlocked, or the workers would execute one at a time. It was moved out
            // and popped beforehand, so no other worker can take it.
            l.unlock();
            f();
            l.lock();
            if (--pending == 0)
                idle.notify_all();
        }
    }
    std::mutex m;
    std::condition_variable cv, idle;
    std::deque<std::function<void()>> queue;
    size_t pending = 0;
    bool stop = false;
    std::vector<std::thread> workers;
};

void dispatch_cv_queue(benchmark::State& state) {
    CvPool pool(all_threads);
    for (auto _ : state) {
        for (unsigned i = 0; i < all_threads; ++i)
            pool.submit(task_work);
        pool.wait();
    }
}

// ---- the run and the ratios

class Recorder : public benchmark::ConsoleReporter {
public:
    // ns per iteration, per repetition: wall-clock and processor time. On a
    // machine shared with other work the processor time is the steadier one.
    std::map<std::string, std::vector<double>> times, cpu_times;
    // With repetitions the library also reports aggregates such as mean and standard deviation;
    // the run_type test keeps them out of the samples. Repetitions share a run name and so gather
    // under one key.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
                cpu_times[r.run_name.str()].push_back(r.GetAdjustedCPUTime());
            }
    }
};

struct Figure {
    double median = 0, low = 0, high = 0;
};

// Sorts a copy and takes the middle element: index 2 of five samples, and also index 2 of four,
// the upper of the middle pair. An unknown name gives zeros, which show() treats as no data.
Figure figure(const std::map<std::string, std::vector<double>>& times, const std::string& name) {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty())
        return {};
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv) {
    // RTLD_LOCAL keeps the library's symbols out of later lookups by other objects. The handle
    // stays open because the function pointers are used until the end.
    void* mi = dlopen(MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (mi) {
        mi_malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(mi, "mi_malloc"));
        mi_free = reinterpret_cast<void (*)(void*)>(dlsym(mi, "mi_free"));
    }
    if (!mi_malloc || !mi_free) {
        std::fprintf(stderr, "cannot load %s\n", MIMALLOC_LIBRARY);
        return 1;
    }
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    // rfind with position 0 is a prefix test, so the default is added only if the caller gave no
    // repetition count.
    for (int i = 1; i < argc; ++i)
        repetitions |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    static char default_repetitions[] = "--benchmark_repetitions=5";
    if (!repetitions)
        args.push_back(default_repetitions);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());

    // A process with one thread lets glibc's mutex skip its atomic operations;
    // programs that need a mutex have more than one, so start the clock
    // server's thread before anything is measured.
    basic::time::now();

    const std::vector<int> counts = thread_counts();
    const std::pair<const char*, void (*)(benchmark::State&)> same[] = {
        {"alloc_same/glibc", same_thread<Glibc>}, {"alloc_same/mimalloc", same_thread<Mimalloc>}, {"alloc_same/trevik", same_thread<Trevik>}};
    const std::pair<const char*, void (*)(benchmark::State&)> cross[] = {
        {"alloc_cross/glibc", cross_thread<Glibc>}, {"alloc_cross/mimalloc", cross_thread<Mimalloc>}, {"alloc_cross/trevik", cross_thread<Trevik>}};
    // Threads(t) is set even for one thread, because it puts "/threads:1" into the run name that
    // the lookups below rebuild.
    for (int t : counts)
        for (auto& b : same)
            benchmark::RegisterBenchmark(b.first, b.second)->Threads(t)->UseRealTime();
    // A single thread would be its own neighbour, so nothing would cross threads.
    for (int t : counts)
        if (t > 1)
            for (auto& b : cross)
                benchmark::RegisterBenchmark(b.first, b.second)->Threads(t)->UseRealTime();
    benchmark::RegisterBenchmark("mutex_uncontended/std", uncontended<std::mutex>);
    benchmark::RegisterBenchmark("mutex_uncontended/trevik", uncontended<BasicMutex>);
    benchmark::RegisterBenchmark("mutex_contended/std", contended<std::mutex>)->Threads(int(all_threads))->UseRealTime();
    benchmark::RegisterBenchmark("mutex_contended/trevik", contended<BasicMutex>)->Threads(int(all_threads))->UseRealTime();
    benchmark::RegisterBenchmark("dispatch/trevik_pool", dispatch_trevik)->UseRealTime();
    benchmark::RegisterBenchmark("dispatch/std_thread_per_task", dispatch_std_thread)->UseRealTime();
    benchmark::RegisterBenchmark("dispatch/cv_queue", dispatch_cv_queue)->UseRealTime();

    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);

    auto show = [&](const std::string& what, const std::string& mine, const std::string& ref) {
        for (const auto* times : {&rec.times, &rec.cpu_times}) {
            const Figure a = figure(*times, mine), b = figure(*times, ref);
            // A benchmark left out by a filter has no samples; returning here skips its line and
            // avoids dividing by zero.
            if (a.median == 0 || b.median == 0)
                return;
            std::printf("%-44s %-4s %10.1f ns [%.1f-%.1f]  vs %10.1f ns [%.1f-%.1f]  ratio %.2f\n", what.c_str(),
                        times == &rec.times ? "real" : "cpu", a.median, a.low, a.high, b.median, b.low, b.high, a.median / b.median);
        }
    };
    std::printf("\nRatios of median time per iteration (trevik / reference; below 1 is faster), [min-max] over repetitions;\n"
                "real: wall-clock, cpu: processor time of the measuring threads\n");
    for (int t : counts) {
        // This must match the name the library builds from UseRealTime and Threads, or the lookup
        // finds nothing and the ratio silently disappears.
        const std::string suffix = "/real_time/threads:" + std::to_string(t);
        const std::string threads = " threads=" + std::to_string(t);
        show("alloc same-thread vs glibc" + threads, "alloc_same/trevik" + suffix, "alloc_same/glibc" + suffix);
        show("alloc same-thread vs mimalloc" + threads, "alloc_same/trevik" + suffix, "alloc_same/mimalloc" + suffix);
        if (t > 1) {
            show("alloc cross-thread vs glibc" + threads, "alloc_cross/trevik" + suffix, "alloc_cross/glibc" + suffix);
            show("alloc cross-thread vs mimalloc" + threads, "alloc_cross/trevik" + suffix, "alloc_cross/mimalloc" + suffix);
        }
    }
    show("mutex uncontended vs std::mutex threads=1", "mutex_uncontended/trevik", "mutex_uncontended/std");
    const std::string all = "/real_time/threads:" + std::to_string(all_threads);
    show("mutex contended vs std::mutex threads=" + std::to_string(all_threads), "mutex_contended/trevik" + all, "mutex_contended/std" + all);
    // These were registered without Threads, so their names end at "/real_time".
    show("dispatch vs std::thread per task tasks=" + std::to_string(all_threads), "dispatch/trevik_pool/real_time",
         "dispatch/std_thread_per_task/real_time");
    show("dispatch vs cv queue tasks=" + std::to_string(all_threads), "dispatch/trevik_pool/real_time", "dispatch/cv_queue/real_time");
    return 0;
}
