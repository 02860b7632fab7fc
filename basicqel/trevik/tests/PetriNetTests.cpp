/*
 * Runs small Petri nets and checks when transitions fire, in what order, and what happens to the
 * tokens. A test builds a stopped net from places, transitions and arcs; inserting an arc points
 * the function's place pointer at its place. release starts the firing and acquire stops it again
 * once the net is quiet, after which the remaining tokens can be counted without interference.
 * Test functions report through atomics or a locked log, because they run on the net's threads
 * while the test thread polls. The death tests cover nets built wrongly and firings that handle
 * the wrong number of tokens.
 */
#include "TestSupport.hpp"
#include "basic_petri_net.hpp"

#include <mutex>
#include <string>
#include <vector>

using basic::any;
using basic::petri_net;
using basic::petri_place;
using trevik_test::eventually;

namespace {

constexpr size_t stack = 0x40000;

// An empty token, or one of another type, gives -1, which no test sends as a value.
int int_of(const any& a) {
    const int* v = a.get<int>();
    return v ? *v : -1;
}

// Puts one counted token per firing into its output place.
struct Source : basic::petri_function {
    petri_place* out = nullptr;
    std::atomic<int> fired{0};
    void operator()() override {
        // fetch_add returns the old count, so the tokens are 0, 1, 2 and so on. The count rises
        // before the token is stored, so a thread that sees fired == 3 may still be ahead of the
        // third send.
        out->send(any(fired.fetch_add(1)));
    }
};

// Takes one token per firing; optionally waits for a go, tracking how many
// firings run at once.
struct Sink : basic::petri_function {
    petri_place* in = nullptr;
    std::atomic<bool> hold{false};
    // A reentrant transition runs several firings on this one object at once, so the counters are
    // atomic and seen has a mutex.
    std::atomic<int> running{0}, peak{0}, fired{0}, started{0};
    std::mutex m;
    std::vector<int> seen;
    void operator()() override {
        any token;
        in->receive(token);
        started.fetch_add(1);
        const int now = running.fetch_add(1) + 1;
        int p = peak.load();
        // Raises peak to now unless it is already as high. A failed exchange reloads p: with now =
        // 3 and p = 1, if another firing has just stored 4, p becomes 4 and the loop ends.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> l(m);
            seen.push_back(int_of(token));
        }
        // running falls before fired rises, so once fired shows the full count no firing is still
        // counted as running.
        running.fetch_sub(1);
        fired.fetch_add(1);
    }
};

// Moves one token from in to out, adding one.
struct Stage : basic::petri_function {
    // The pointers do not change once the arcs are in and the token is local, so concurrent
    // firings can share one Stage.
    petri_place* in = nullptr;
    petri_place* out = nullptr;
    void operator()() override {
        any token;
        in->receive(token);
        out->send(any(int_of(token) + 1));
    }
};

} // namespace

// A transition with only an output arc fills its place of capacity 3 and
// stops; taking a token out lets it fire again.
TEST(PetriNet, OutputOnlyTransitionFillsItsPlace) {
    petri_net net(2, 0.0, stack);
    Source s;
    petri_place* p = net.insert_place(3);
    basic::petri_transition* t = net.insert_transition(s, false, 1.0, 0.0, 0);
    net.insert_output_arc(t->output(s.out), p);
    EXPECT_EQ(s.out, p) << "the place reference is set when the arc is inserted";
    EXPECT_EQ(s.transition(), t);
    net.release();
    ASSERT_TRUE(eventually([&] { return s.fired == 3; }));
    // Gives a wrong fourth firing time to show up; the count alone could have been read too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s.fired, 3) << "a full place stops the transition";
    any token;
    // Token 0 comes out first, and the freed slot lets the transition fire once more, which puts
    // token 3.
    net.receive(p, token);
    EXPECT_EQ(int_of(token), 0);
    ASSERT_TRUE(eventually([&] { return s.fired == 4; }));
    // Once deactivated, the transition cannot refill the place while it is drained. acquire then
    // waits for the fourth firing to end, so token 3 is in the place before the count.
    net.deactivate(t);
    net.acquire();
    std::vector<int> rest;
    while (net.try_receive(p, token))
        rest.push_back(int_of(token));
    EXPECT_EQ(rest, (std::vector<int>{1, 2, 3}));
}

// Five tokens, four threads: a non-reentrant transition fires one at a time,
// a reentrant one four at once with the fifth token waiting.
TEST(PetriNet, ReentrancyAndGroupWidth) {
    for (bool reentrant : {false, true}) {
        petri_net net(4, 0.0, stack);
        Sink sink;
        // Set before release, so that firings stay inside the function and those running together
        // can be counted.
        sink.hold = true;
        petri_place* p = net.insert_place(8);
        basic::petri_transition* t = net.insert_transition(sink, reentrant, 1.0, 0.0, 0);
        net.insert_input_arc(p, t->input(sink.in));
        // Capacity 8 takes all five tokens while the net is still stopped, so they are waiting
        // when it starts.
        for (int i = 0; i < 5; ++i)
            net.send(p, any(i));
        net.release();
        const int expect = reentrant ? 4 : 1;
        // started is polled rather than fired, because no held firing can finish.
        ASSERT_TRUE(eventually([&] { return sink.started == expect; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(sink.started, expect);
        sink.hold = false;
        ASSERT_TRUE(eventually([&] { return sink.fired == 5; }));
        net.acquire();
        // The peak covers all five firings, including those begun after the hold was lifted.
        EXPECT_EQ(sink.peak, expect);
    }
}

// A token reserved by a firing under way is not free for outside code.
TEST(PetriNet, ReservedTokensAreNotFree) {
    petri_net net(2, 0.0, stack);
    Sink sink;
    sink.hold = true;
    petri_place* p = net.insert_place(2);
    auto* t = net.insert_transition(sink, false, 1.0, 0.0, 0);
    net.insert_input_arc(p, t->input(sink.in));
    net.send(p, any(1));
    net.release();
    // The firing has taken its token and now sits in the hold, so the place has nothing to give to
    // outside code.
    ASSERT_TRUE(eventually([&] { return sink.started == 1; }));
    any token;
    EXPECT_FALSE(net.try_receive(p, token));
    EXPECT_FALSE(net.try_peek(p, token));
    net.send(p, any(2));
    // Token 2 has to outlast the held firing; without this the transition would take it as soon as
    // the hold ends.
    net.deactivate(t);
    EXPECT_TRUE(net.try_peek(p, token));
    EXPECT_EQ(int_of(token), 2);
    // acquire waits for the firing under way, so the hold must be lifted first or the test would
    // hang.
    sink.hold = false;
    net.acquire();
    EXPECT_TRUE(net.try_receive(p, token));
    EXPECT_EQ(int_of(token), 2);
}

// Equal transitions go in order of their random keys, which are drawn anew
// at each queuing; a larger space goes first whatever the times.
TEST(PetriNet, DispatchOrder) {
    struct Named : basic::petri_function {
        petri_place* in = nullptr;
        std::string name;
        std::vector<std::string>* log;
        std::mutex* m;
        void operator()() override {
            any token;
            in->receive(token);
            std::lock_guard<std::mutex> l(*m);
            log->push_back(name);
        }
    };
    std::mutex m;
    std::vector<std::string> log;
    // One thread means one firing at a time, so the log shows the order of dispatch. The group's
    // space of 2 is just enough for big.
    petri_net net(1, 2.0, stack);
    Named a, b, big;
    a.name = "a";
    b.name = "b";
    big.name = "big";
    for (Named* n : {&a, &b, &big}) {
        n->log = &log;
        n->m = &m;
    }
    petri_place* pa = net.insert_place(1);
    petri_place* pb = net.insert_place(1);
    petri_place* pbig = net.insert_place(1);
    // a and b have equal time and space, so only their random keys decide between them. big has
    // the shorter time but the larger space, which shows that space is compared first.
    auto* ta = net.insert_transition(a, false, 1.0, 1.0, 0);
    auto* tb = net.insert_transition(b, false, 1.0, 1.0, 0);
    auto* tbig = net.insert_transition(big, false, 0.5, 2.0, 0);
    net.insert_input_arc(pa, ta->input(a.in));
    net.insert_input_arc(pb, tb->input(b.in));
    net.insert_input_arc(pbig, tbig->input(big.in));
    std::vector<std::string> firsts;
    for (int round = 0; round < 12; ++round) {
        // Sending to a stopped net queues the consumers; they fire after release.
        net.send(pa, any(1));
        net.send(pb, any(1));
        if (round == 0)
            net.send(pbig, any(1));
        net.release();
        // A stop waits until the queued firings are done, so every token sent this round has been
        // logged when it returns.
        net.acquire();
        ASSERT_EQ(log.size(), round == 0 ? 3u : 2u);
        // In the first round b goes before a with the larger key, so the larger key wins.
        if (round == 0) {
            EXPECT_EQ(log[0], "big") << "space 2 before space 1";
            // Queued in the order a then b: keys 16807 and 282475249.
            EXPECT_EQ(log[1], "b");
            log.erase(log.begin());
        }
        firsts.push_back(log[0]);
        log.clear();
    }
    // Over twelve rounds each of the two must have gone first at least once; a key kept from the
    // first queuing would always favour b.
    EXPECT_NE(std::count(firsts.begin(), firsts.end(), "a"), 0) << "the order changes between queuings";
    EXPECT_NE(std::count(firsts.begin(), firsts.end(), "b"), 0);
}

TEST(PetriNet, DeactivateAndActivate) {
    petri_net net(2, 0.0, stack);
    Sink sink;
    petri_place* p = net.insert_place(4);
    auto* t = net.insert_transition(sink, false, 1.0, 0.0, 0);
    net.insert_input_arc(p, t->input(sink.in));
    net.send(p, any(1));
    t->deactivate(); // removes it from the ready queue
    net.send(p, any(2));
    net.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink.fired, 0) << "a deactivated transition is not queued";
    // No token arrives after this, so activate itself must notice the two already waiting and
    // queue the transition.
    t->activate();
    ASSERT_TRUE(eventually([&] { return sink.fired == 2; }));
    net.acquire();
    EXPECT_EQ(sink.seen, (std::vector<int>{1, 2}));
}

// A stop waits for quiet: a transition that stays enabled for ever keeps
// the net running until it is deactivated.
TEST(PetriNet, StopWaitsForQuiet) {
    petri_net net(2, 0.0, stack);
    Stage loop;
    petri_place* p = net.insert_place(2); // room for the token it puts back
    auto* t = net.insert_transition(loop, false, 1.0, 0.0, 0);
    net.insert_input_arc(p, t->input(loop.in));
    net.insert_output_arc(t->output(loop.out), p);
    net.send(p, any(0));
    net.release();
    const basic::time deadline = basic::time::then(0.1);
    // On a time-out the stop is given up and the net goes on running, so a second stop is needed
    // below.
    EXPECT_FALSE(net.timed_acquire(deadline));
    EXPECT_GE(basic::time::now(), deadline);
    net.deactivate(t);
    net.acquire();
    any token;
    ASSERT_TRUE(net.try_peek(p, token));
    // Each trip adds one to the token, so its value is the number of firings.
    EXPECT_GT(int_of(token), 1) << "it went round many times";
}

// Skipped tokens: a firing that reserved two takes one and skips one (the
// skipped one stays first), or puts one and skips one.
TEST(PetriNet, SkippedTokens) {
    struct TakeOneSkipOne : basic::petri_function {
        petri_place* in = nullptr;
        int taken = -1;
        void operator()() override {
            any t;
            in->receive(t);
            taken = int_of(t);
            // Both reserved tokens must be accounted for: one receive and one skip make up the
            // arc's size of 2.
            in->receive_skip();
        }
    };
    struct PutOneSkipOne : basic::petri_function {
        petri_place* out = nullptr;
        void operator()() override {
            out->send(any(42));
            out->send_skip();
        }
    };
    petri_net net(1, 0.0, stack);
    TakeOneSkipOne take;
    petri_place* in = net.insert_place(3);
    auto* t = net.insert_transition(take, false, 1.0, 0.0, 0);
    net.insert_input_arc(in, t->input(take.in).size(2));
    // Two tokens allow exactly one firing. The one left over is fewer than the arc asks for, so
    // the net falls quiet by itself.
    for (int i = 0; i < 2; ++i)
        net.send(in, any(i));
    net.release();
    net.acquire();
    EXPECT_EQ(take.taken, 0);
    any token;
    ASSERT_TRUE(net.try_receive(in, token));
    EXPECT_EQ(int_of(token), 1) << "the skipped token stays first";
    EXPECT_FALSE(net.try_receive(in, token)) << "the count dropped by one only";

    petri_net net2(1, 0.0, stack);
    PutOneSkipOne put;
    petri_place* out = net2.insert_place(2);
    auto* t2 = net2.insert_transition(put, false, 1.0, 0.0, 0);
    // A firing needs two free slots. After the first one only one of the two is free, so the
    // transition cannot fire again.
    net2.insert_output_arc(t2->output(put.out).size(2), out);
    net2.release();
    ASSERT_TRUE(eventually([&] {
        any x;
        return net2.try_peek(out, x);
    }));
    net2.deactivate(t2);
    net2.acquire();
    ASSERT_TRUE(net2.try_receive(out, token));
    EXPECT_EQ(int_of(token), 42);
    EXPECT_FALSE(net2.try_receive(out, token)) << "one token put, one skipped";
}

namespace {
struct Counted {
    // Counts the objects that exist now, so both a leaked token and an unexpected extra copy
    // change the number.
    static inline std::atomic<int> alive{0};
    int v;
    explicit Counted(int x)
        : v(x) { ++alive; }
    Counted(const Counted& o)
        : v(o.v) { ++alive; }
    ~Counted() { --alive; }
};
} // namespace

TEST(PetriNet, TokensAreClonedMovedAndDeleted) {
    {
        // The net is never released: sending, peeking and receiving from outside work on a stopped
        // net too. The inner scope destroys it before the final count.
        petri_net net(1, 0.0, stack);
        petri_place* p = net.insert_place(2);
        any value{Counted(5)};
        EXPECT_EQ(Counted::alive, 1);
        net.send(p, value);
        EXPECT_EQ(Counted::alive, 2) << "one clone stored";
        // An empty any is a token like any other and fills the second slot.
        net.send(p, any());
        any out{Counted(9)};
        EXPECT_EQ(Counted::alive, 3);
        net.peek(p, out);
        EXPECT_EQ(Counted::alive, 3) << "peek replaced 9 by a copy of 5";
        EXPECT_EQ(out.get<Counted>()->v, 5);
        // The stored 5 moves into out and the copy that out held is deleted, leaving value and
        // out: 2 alive.
        net.receive(p, out);
        EXPECT_EQ(Counted::alive, 2) << "receive deleted the value it replaced";
        net.receive(p, out);
        EXPECT_TRUE(out.empty()) << "an empty token stays empty";
        EXPECT_EQ(Counted::alive, 1);
        net.send(p, value);
    }
    EXPECT_EQ(Counted::alive, 0) << "the net deleted its stored token";
}

// A pipeline under load: outside threads feed and drain, two reentrant
// stages on a four-thread group; every token comes out once, incremented twice.
TEST(PetriNet, PipelineUnderLoad) {
    petri_net net(4, 0.0, stack);
    Stage s1, s2;
    petri_place* in = net.insert_place(4);
    petri_place* mid = net.insert_place(3);
    petri_place* out = net.insert_place(5);
    auto* t1 = net.insert_transition(s1, true, 1.0, 0.0, 0);
    auto* t2 = net.insert_transition(s2, true, 2.0, 0.0, 0);
    net.insert_input_arc(in, t1->input(s1.in));
    net.insert_output_arc(t1->output(s1.out), mid);
    net.insert_input_arc(mid, t2->input(s2.in));
    net.insert_output_arc(t2->output(s2.out), out);
    net.release();
    constexpr int n = 3000;
    long long sum = 0;
    // The three places hold 12 tokens together, far fewer than 3000, so send has to wait for the
    // draining loop; feeding from the same thread would hang.
    std::thread feeder([&] {
        for (int i = 0; i < n; ++i)
            net.send(in, any(i));
    });
    // Tokens 0 to n - 1 come out as 2 to n + 1, hence n + 2 slots with the first two unused.
    // Reentrant stages may let tokens overtake each other, so values are counted and their order
    // is not checked.
    std::vector<int> seen(n + 2, 0);
    for (int i = 0; i < n; ++i) {
        any token;
        net.receive(out, token);
        const int v = int_of(token);
        ASSERT_GE(v, 2);
        ASSERT_LT(v, n + 2);
        ++seen[size_t(v)];
        sum += v;
    }
    feeder.join();
    net.acquire();
    // For n = 3000 the inputs add up to 4498500 and the two increments add 6000, which gives
    // 4504500.
    EXPECT_EQ(sum, (long long)n * (n - 1) / 2 + 2LL * n);
    for (int v = 2; v < n + 2; ++v)
        ASSERT_EQ(seen[size_t(v)], 1) << v;
    // Stopped nets start again and keep their tokens.
    net.send(in, any(100));
    net.release();
    any token;
    net.receive(out, token);
    EXPECT_EQ(int_of(token), 102);
    net.acquire();
}

TEST(PetriNet, GroupsFromDescriptions) {
    // Each entry gives a group's threads, space and stack. The transition below needs space 3,
    // which only group 1 has.
    const petri_net::group_description groups[] = {{1, 0.0, 0x40000}, {2, 3.0, 0x40000}};
    petri_net net(groups, groups + 2);
    Sink heavy;
    petri_place* p = net.insert_place(2);
    auto* t = net.insert_transition(heavy, false, 1.0, 3.0, 1);
    net.insert_input_arc(p, t->input(heavy.in));
    EXPECT_EQ(t->group(), 1u);
    net.send(p, any(7));
    net.release();
    ASSERT_TRUE(eventually([&] { return heavy.fired == 1; }));
    net.acquire();
    int count = 0;
    for (auto it = net.begin_places(); it != net.end_places(); ++it)
        ++count;
    for (auto it = net.begin_transitions(); it != net.end_transitions(); ++it)
        ++count;
    for (auto it = net.begin_arcs(); it != net.end_arcs(); ++it)
        ++count;
    // One place, one transition and one arc.
    EXPECT_EQ(count, 3);
}

using PetriNetDeathTest = trevik_test::DeathTest;

namespace {
// Never touches its places, so with an input arc every firing handles too few tokens. The two
// pointers allow two arcs with separate references.
struct Nothing : basic::petri_function {
    petri_place* a = nullptr;
    petri_place* b = nullptr;
    void operator()() override {}
};
// Takes two tokens from an arc of size 1.
struct Greedy : basic::petri_function {
    petri_place* in = nullptr;
    void operator()() override {
        any t;
        in->receive(t);
        in->receive(t);
    }
};
} // namespace

// Each statement runs in a child process with a net of its own, and the pattern is matched against
// the failed condition that the child prints, so the parentheses are escaped.
TEST_F(PetriNetDeathTest, BuildingMistakesEndTheProcess) {
    EXPECT_DEATH({ petri_net net(1, 0.0, stack); net.insert_place(0); }, "capacity != 0");
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            petri_place* p = net.insert_place(1);
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->output(f.a));
        },
        "connector.input\\(\\)");
    // A place of capacity 1 could never hold the two tokens this arc asks for.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            petri_place* p = net.insert_place(1);
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->input(f.a).size(2));
        },
        "connector.size\\(\\) != 0 && connector.size\\(\\) <= place->capacity\\(\\)");
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            petri_place* p = net.insert_place(1);
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->input(f.a));
            net.insert_input_arc(p, t->input(f.b));
        },
        "arc->input\\(\\) != \\(\\*i\\)->input\\(\\) \\|\\| arc->place\\(\\) != \\(\\*i\\)->place\\(\\)");
    // Both arcs name the same pointer, which can refer to only one of the two places.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            petri_place* p = net.insert_place(1);
            petri_place* q = net.insert_place(1);
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->input(f.a));
            net.insert_input_arc(q, t->input(f.a));
        },
        "&arc->place_reference\\(\\) != &\\(\\*i\\)->place_reference\\(\\)");
    // A transition without arcs is accepted when inserted, since arcs come later; release is what
    // refuses it.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            net.insert_transition(f, false, 1.0, 0.0, 0);
            net.release();
        },
        "input_size\\(\\) != 0 \\|\\| \\(\\*i\\)->output_size\\(\\) != 0");
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            net.insert_transition(f, false, 0.0, 0.0, 0);
        },
        "time > 0 && space >= 0 && group < _groups");
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            petri_place* p = nullptr;
            t->input(p).place();
        },
        "place != 0");
}

// The first two mistakes are refused at insertion. The miscounts show only when a net thread
// fires, so those children sleep after release to stay alive until that thread ends the process.
TEST_F(PetriNetDeathTest, RefusedTransitionsAndMiscountedFirings) {
    // A function belongs to one transition only.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_transition(f, false, 1.0, 0.0, 0);
        },
        "function.transition\\(\\) == 0");
    // A transition needing more space than its group has could never fire.
    EXPECT_DEATH(
        {
            petri_net net(1, 2.0, stack);
            Nothing f;
            net.insert_transition(f, false, 1.0, 3.0, 0);
        },
        "space <= _thread_groups\\[group\\]->space\\(\\)");
    // Too many tokens: caught at the second receive.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Greedy g;
            petri_place* p = net.insert_place(4);
            auto* t = net.insert_transition(g, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->input(g.in));
            net.send(p, any(1));
            net.send(p, any(2));
            net.release();
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        "a firing handles no more tokens than its arc's size");
    // Too few: caught at the end of the firing.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Nothing f;
            petri_place* p = net.insert_place(4);
            auto* t = net.insert_transition(f, false, 1.0, 0.0, 0);
            net.insert_input_arc(p, t->input(f.a));
            net.send(p, any(1));
            net.release();
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        "a firing handles exactly its arc's size in tokens");
    // The net's structure may change only while it is stopped; here a place is inserted after
    // release.
    EXPECT_DEATH(
        {
            petri_net net(1, 0.0, stack);
            Source s;
            petri_place* p = net.insert_place(1);
            auto* t = net.insert_transition(s, false, 1.0, 0.0, 0);
            net.insert_output_arc(t->output(s.out), p);
            net.release();
            net.insert_place(1);
        },
        "_acquired && _queue_thread_acquired && _thread_group_acquireds == _groups");
}
