/*
 * Checks the order in which a controller runs its nodes, how nodes and controllers let go of each
 * other, and how rows are split into slices for the worker pool. In the graph test data enters
 * through emit(), and process() then carries it along the connections. The pool size is shared by
 * the whole process, so the tests that set it pass 0 at the end to restore the default.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "dravel/ReentrantNodeEngine.h"
#include "dravel/controllers/Controller.h"
#include "dravel/controllers/ThreadPoolController.h"
#include "SliceNode.h"
#include "TestNodes.h"

using namespace QEL::Dravel;
using namespace dravel_test;

TEST(Controller, RunsProducersBeforeConsumersWhateverTheListOrder) {
    std::vector<std::string> log;
    SourceNode src("src", 10);
    AddNode a("a", 1), b("b", 100);
    SinkNode sink("sink");
    Controller c;
    // Consumers first in the list on purpose.
    c.addNode(&sink);
    c.addNode(&b);
    c.addNode(&a);
    c.addNode(&src);
    // One log shared by all four nodes, so its order is the order in which they ran.
    src.log = a.log = b.log = sink.log = &log;
    Connect(&src.out_, &a.in_);
    Connect(&a.out_, &b.in_);
    Connect(&b.out_, &sink.in_);

    src.emit();
    c.process();
    EXPECT_EQ(log, (std::vector<std::string>{"src", "a", "b", "sink"}));
    // 10 from the source, plus 1 in `a`, plus 100 in `b`.
    EXPECT_EQ(sink.in_.data().value, 111);

    // Without a new emit nothing runs again.
    c.process();
    EXPECT_EQ(log.size(), 4u);
    src.emit();
    c.process();
    EXPECT_EQ(sink.runs, 2);
}

TEST(Controller, AddNodeSetsControllerAndRefusesDuplicates) {
    Controller c;
    SourceNode s("s");
    EXPECT_TRUE(c.addNode(&s));
    EXPECT_EQ(s.controller(), &c);
    EXPECT_FALSE(c.addNode(&s));
    EXPECT_FALSE(c.addNode(nullptr));
    EXPECT_TRUE(c.removeNode(&s));
    EXPECT_EQ(s.controller(), nullptr);
    EXPECT_FALSE(c.removeNode(&s));
}

// Both objects start on the heap so that the test picks which dies first.
TEST(Controller, NodeAndControllerMayDieInEitherOrder) {
    auto* c = new Controller;
    auto* s = new SourceNode("s");
    c->addNode(s);
    delete s; // removes itself
    EXPECT_EQ(c->numberOfNodes(), 0u);
    SourceNode t("t");
    c->addNode(&t);
    delete c;
    // `t` outlives its controller here, so the link back must have been cleared.
    EXPECT_EQ(t.controller(), nullptr);
}

TEST(Controller, EmitWithoutControllerIsAClearError) {
    SourceNode s("lonely");
    try {
        s.emit();
        FAIL();
    } catch (const QEL::InternalException& e) {
        EXPECT_NE(std::string(e.message()).find("no controller"), std::string::npos);
    }
}

TEST(ReentrantNodeEngine, SplitsRowsEvenlyOverThreads) {
    struct Case {
        int rows;
        unsigned threads;
        int slices;
    };
    // Rows, threads, expected slices. There are never more slices than rows (3 rows on 8 threads
    // give 3), yet always at least one, even for 0 rows or 0 threads.
    const Case cases[] = {{0, 4, 1}, {1, 8, 1}, {3, 8, 3}, {8, 8, 8}, {10, 3, 3}, {1000, 7, 7}, {5, 0, 1}};
    for (const Case& c : cases) {
        ReentrantNodeEngine e;
        int covered = 0, expectFirst = 0;
        int first = 0, end = 0;
        // Needed before numberOfSlices() is read: this call works out the count for a fresh
        // engine.
        e.calculateRowsAndSlices(first, end, 0, c.rows, c.threads);
        EXPECT_EQ(e.numberOfSlices(), c.slices) << c.rows << "/" << c.threads;
        for (int s = 0; s < e.numberOfSlices(); ++s) {
            e.calculateRowsAndSlices(first, end, s, c.rows, c.threads);
            EXPECT_EQ(first, expectFirst);
            // Slice sizes may differ by one row at most. For 10 rows in 3 slices the bounds are 3
            // and 4, so one slice takes 4; for 1000 in 7 they are 142 and 143.
            EXPECT_GE(end - first, c.rows / c.slices);
            EXPECT_LE(end - first, c.rows / c.slices + 1);
            covered += end - first;
            expectFirst = end;
        }
        EXPECT_EQ(covered, c.rows);
        // An index one past the last slice must give an empty range.
        e.calculateRowsAndSlices(first, end, c.slices, c.rows, c.threads);
        EXPECT_EQ(first, end);
    }
}

TEST(ReentrantNodeEngine, RegisterSliceBeginCountsFromOne) {
    ReentrantNodeEngine e;
    EXPECT_EQ(e.registerSliceBegin(), 1);
    EXPECT_EQ(e.registerSliceBegin(), 2);
    e.reset();
    EXPECT_EQ(e.registerSliceBegin(), 1);
}

TEST(ThreadPoolController, EverySliceRunsOnceAndAllRowsAreWritten) {
    for (unsigned threads : {1u, 3u, 8u}) {
        ThreadPoolController::setNumberOfThreads(threads);
        for (int rows : {1, 2, 7, 8, 9, 500}) {
            ThreadPoolController c;
            SliceNode n(rows);
            c.addNode(&n);
            c.process();
            // The smaller of the two numbers: 8 threads with 2 rows run 2 slices, 3 threads with
            // 500 rows run 3.
            EXPECT_EQ(n.runs, std::min<int>(threads, rows)) << threads << " threads, " << rows << " rows";
            for (int y = 0; y < rows; ++y) ASSERT_EQ(n.out[y], y * 3);
        }
    }
    ThreadPoolController::setNumberOfThreads(0);
}

TEST(ThreadPoolController, ExceptionOnAWorkerReachesTheCaller) {
    ThreadPoolController::setNumberOfThreads(4);
    ThreadPoolController c;
    // The second argument is the row that fails. Four threads split 100 rows into slices of 25, so
    // row 99 falls in the last one.
    SliceNode n(100, 99); // the last slice runs on a worker
    c.addNode(&n);
    EXPECT_THROW(c.process(), std::runtime_error);
    // The pool is usable afterwards and the error does not surface twice.
    SliceNode ok(100);
    ThreadPoolController c2;
    c2.addNode(&ok);
    EXPECT_NO_THROW(c2.process());
    ThreadPoolController::setNumberOfThreads(0);
}
