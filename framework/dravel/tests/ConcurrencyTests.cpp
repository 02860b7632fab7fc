// Graphs on several threads sharing the worker pool, and the registry and
// controllers used from several threads. Run under the tsan preset as well:
// several of these show their fault only as a data race there.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "dravel/NodeLibrarian.h"
#include "dravel/controllers/Controller.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "Gate.h"
#include "SliceNode.h"
#include "TestNodes.h"

using namespace QEL::Dravel;
using namespace dravel_test;
using namespace std::chrono_literals;

namespace {

// Sets the pool size for one test and the default back afterwards.
struct PoolSize {
    explicit PoolSize(unsigned n) { ThreadPoolController::setNumberOfThreads(n); }
    ~PoolSize() { ThreadPoolController::setNumberOfThreads(0); }
};

// Another thread resizing the process-wide pool to first, first + 1, ...
// (`sizes` sizes in turn) until destroyed.
class Resizer {
public:
    Resizer(unsigned first, unsigned sizes, std::chrono::milliseconds pause = 0ms)
        : thread_([=, this] {
              for (unsigned i = 0; !done_; ++i) {
                  ThreadPoolController::setNumberOfThreads(first + i % sizes);
                  if (pause.count()) std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Resizer() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

bool allRowsOnce(const SliceNode& n) {
    for (std::size_t y = 0; y < n.out.size(); ++y)
        if (n.out[y] != int(y) * 3) return false;
    return true;
}

} // namespace

TEST(SharedPool, TwoGraphsOnTwoThreadsNeitherWaitForNorReceiveEachOthersErrors) {
    PoolSize size(4);
    Gate release;
    std::atomic<bool> slowFinished{false};
    bool slowThrew = false;
    std::thread slowGraph([&] {
        ThreadPoolController c;
        SliceNode n(40, 39); // its last slice, on a worker, fails once released
        n.workerGate = &release;
        c.addNode(&n);
        try {
            c.process();
        } catch (const std::runtime_error&) {
            slowThrew = true;
        }
        slowFinished = true;
    });
    // Let the slow graph's slices take the pool first.
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 5; ++i) {
        ThreadPoolController c;
        SliceNode n(40);
        c.addNode(&n);
        EXPECT_NO_THROW(c.process());
        EXPECT_TRUE(allRowsOnce(n));
    }
    EXPECT_FALSE(release.isOpen());
    EXPECT_FALSE(slowFinished); // we did not wait for it
    release.open();
    slowGraph.join();
    EXPECT_TRUE(slowThrew); // and its error stayed its own
}

TEST(SharedPool, AWorkerErrorReachesItsOwnRunNotALaterWait) {
    PoolSize size(4);
    {
        ThreadPoolController c;
        SliceNode n(40, 39);
        n.callsWait = false; // a node that forgets to wait
        c.addNode(&n);
        EXPECT_THROW(c.process(), std::runtime_error);
        EXPECT_EQ(n.inFlight, 0);
    }
    ThreadPoolController other;
    SliceNode ok(40);
    other.addNode(&ok);
    EXPECT_NO_THROW(other.process());
    EXPECT_NO_THROW(other.wait());
}

TEST(SharedPool, ANodeIsReportedProcessedOnlyOnceItsSlicesAreDone) {
    PoolSize size(4);
    struct Recorder : ProcessingCallback {
        SliceNode* node = nullptr;
        bool calledWithAllRows = false;
        void nodeProcessed(Node&) override { calledWithAllRows = allRowsOnce(*node); }
    } recorder;
    ThreadPoolController c;
    SliceNode n(40);
    n.callsWait = false;
    n.workerDelay = 30ms;
    recorder.node = &n;
    c.addNode(&n);
    c.registerProcessingCallback(&recorder);
    c.process();
    EXPECT_TRUE(recorder.calledWithAllRows);
}

TEST(SharedPool, CallersOwnSliceThrowingStillWaitsForTheWorkers) {
    PoolSize size(4);
    ThreadPoolController c;
    SliceNode n(40, 0); // row 0: the caller's own slice fails
    n.workerDelay = 50ms;
    c.addNode(&n);
    try {
        c.process();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "row failed");
    }
    // No worker still writes into the node once process() is left.
    EXPECT_EQ(n.inFlight, 0);
    EXPECT_EQ(n.runs, 4);
}

TEST(SharedPool, ResizingThePoolWhileGraphsRunLosesNoRowAndFreesNoPoolInUse) {
    PoolSize size(2);
    Resizer resizer(2, 3, 1ms);
    for (int i = 0; i < 200; ++i) {
        ThreadPoolController c;
        SliceNode n(64);
        c.addNode(&n);
        c.process();
        ASSERT_TRUE(allRowsOnce(n)) << "run " << i;
        EXPECT_GT(ThreadPoolController::getPool()->numberOfThreads(), 0u);
    }
}

TEST(SharedPool, APoolHandedOutStaysValidWhileAnotherThreadReplacesIt) {
    PoolSize size(2);
    Resizer resizer(2, 2);
    for (int i = 0; i < 2000; ++i) {
        std::shared_ptr<ThreadPool> p = ThreadPoolController::getPool();
        std::this_thread::yield();
        ASSERT_GE(p->numberOfThreads(), 2u);
        std::atomic<int> ran{0};
        TaskGroup g(p);
        g.run([&] { ++ran; });
        g.wait();
        ASSERT_EQ(ran, 1);
    }
}

TEST(SharedPool, DefaultSizeFollowsTheCPUAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(saved), &saved));
    int firstCPU = 0;
    while (!CPU_ISSET(firstCPU, &saved)) ++firstCPU;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(firstCPU, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof(one), &one));
    EXPECT_EQ(ThreadPool::usableProcessors(), 1u);
    ThreadPoolController::setNumberOfThreads(0);
    ThreadPoolController::shutdownPool(); // made anew under the narrow mask
    EXPECT_EQ(ThreadPoolController::numberOfThreads(), 1u);
    EXPECT_EQ(ThreadPoolController::getPool()->numberOfThreads(), 1u);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof(saved), &saved));
    ThreadPoolController::shutdownPool();
    EXPECT_EQ(ThreadPool::usableProcessors(), unsigned(CPU_COUNT(&saved)));
}

TEST(Controllers, AddingANodeToASecondControllerTakesItOutOfTheFirst) {
    Controller first;
    ThreadPoolController second;
    {
        SourceNode s("s");
        first.addNode(&s);
        EXPECT_TRUE(second.addNode(&s));
        EXPECT_EQ(s.controller(), &second);
        EXPECT_EQ(first.numberOfNodes(), 0u);
    }
    // Nothing dangling left behind in either list.
    EXPECT_EQ(second.numberOfNodes(), 0u);
    EXPECT_NO_THROW(first.process());
}

namespace {

// Runs only under a ThreadPoolController, the way GPU nodes refuse CPU ones.
class PickyNode : public SourceNode {
public:
    PickyNode()
        : SourceNode("picky") {}
    void setController(AbstractController& c) override {
        Node::setController(c);
        if (!dynamic_cast<ThreadPoolController*>(&c)) throw std::invalid_argument("wrong controller");
    }
};

} // namespace

TEST(Controllers, ARefusedNodeIsLeftWhereItWas) {
    Controller plain;
    ThreadPoolController pooled;
    PickyNode n;
    EXPECT_THROW(plain.addNode(&n), std::invalid_argument);
    EXPECT_EQ(plain.numberOfNodes(), 0u);
    EXPECT_EQ(n.controller(), nullptr);
    ASSERT_TRUE(pooled.addNode(&n));
    EXPECT_THROW(plain.addNode(&n), std::invalid_argument);
    EXPECT_EQ(plain.numberOfNodes(), 0u);
    EXPECT_EQ(pooled.numberOfNodes(), 1u);
    EXPECT_EQ(n.controller(), &pooled);
}

namespace {

// A factory that is still creating when clearAll() runs on another thread; it
// records whether it was destroyed in the middle of a creation.
struct SlowFactory : NodeFactory {
    Gate* entered;
    Gate* proceed;
    std::atomic<bool>* destroyedWhileCreating;
    std::atomic<int> creating{0};
    SlowFactory(Gate* e, Gate* p, std::atomic<bool>* d)
        : entered(e), proceed(p), destroyedWhileCreating(d) {}
    ~SlowFactory() override {
        if (creating > 0) *destroyedWhileCreating = true;
    }
    Node* create(NodeTargetType) override {
        ++creating;
        entered->open();
        proceed->waitFor();
        Node* n = new SourceNode("made");
        --creating;
        return n;
    }
};

} // namespace

TEST(LibrarianAcrossThreads, ClearAllDuringACreationDoesNotFreeTheFactoryInUse) {
    NodeLibrarian& lib = NodeLibrarian::Instance();
    lib.clearAll();
    Gate entered, proceed;
    std::atomic<bool> destroyedWhileCreating{false};
    lib.add(new SlowFactory(&entered, &proceed, &destroyedWhileCreating),
            new NodeMetaData("Slow", "Test", "Morvane", 1, "", "T Slow"));
    std::unique_ptr<Node> made;
    std::thread creator([&] { made.reset(lib.createNodeByClientID("T Slow", CPU_TARGET)); });
    EXPECT_TRUE(entered.waitFor());
    lib.clearAll();
    proceed.open();
    creator.join();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), "made");
    EXPECT_FALSE(destroyedWhileCreating);
    EXPECT_EQ(lib.size(), 0u);
}

TEST(LibrarianAcrossThreads, RegistrationsAndCreationsFromManyThreads) {
    NodeLibrarian& lib = NodeLibrarian::Instance();
    lib.clearAll();
    auto make = [](NodeTargetType) -> Node* { return new SourceNode("n"); };
    std::atomic<bool> stop{false};
    std::thread clearer([&] {
        while (!stop) {
            lib.add(+make, new NodeMetaData("N", "Test", "Morvane", 1, "", "T N"));
            lib.clearAll();
        }
    });
    for (int i = 0; i < 2000; ++i) delete lib.createNodeByClientID("T N", CPU_TARGET);
    stop = true;
    clearer.join();
    lib.clearAll();
}
