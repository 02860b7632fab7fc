// The client objects of the base library against the real YOL: holders,
// per-instance method tables, client streams, filters, progress objects and
// shared buffers, with client exceptions turned into status handles.
#include "lumetra/yol/YOLClientObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace YOL_T_NMT;

namespace {

// Looks up a YOL procedure by interface, selector and type name and casts the untyped address to
// P. Nothing checks that P fits the type string, so the two must be kept in step at each call. A
// name that is not registered gives null, as the end of the last test shows.
template <typename P>
P yolProc(const char* iface, const char* selector, const char* type) {
    return reinterpret_cast<P>(GetAddress(iface, selector, type));
}

// Moves YOL's unregister count on by registering a throwaway procedure and removing it again. The
// static supplies an address that stays valid; it is not called through.
void bumpUnregisterCounter() {
    static int dummy;
    RegisterProcAddress("ObjectTestInterface", "Run", "TestRunProc", &dummy);
    UnregisterInterface("ObjectTestInterface");
}

// Starts YOL and the client afresh for each test, so counts and method tables left by one test do
// not reach the next.
class ClientObjects : public ::testing::Test {
protected:
    // The lookup procedure returned by YOLStartup is what the client is initialised with. It is
    // kept in real_ because one test stops the client and has to start it again.
    void SetUp() override {
        real_ = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        ASSERT_EQ(InitializeClient(real_), 1);
    }
    // Undoes SetUp in reverse: the client stops while YOL is still running. A test that terminates
    // the client itself must initialise it again before it ends.
    void TearDown() override {
        TerminateClient();
        YOLShutdown();
    }
    YOLGetAddressProc real_ = nullptr;
};

// A positionable stream over a byte vector; counts itself.
struct Bytes : CYOLClientStream {
    // The counter is held by reference, so the test's int must outlive the stream. It goes up here
    // and down in the destructor, which lets a test see the moment YOL deletes the object.
    explicit Bytes(int& alive)
        : alive_(alive) { ++alive_; }
    ~Bytes() override { --alive_; }
    int32_t Read(void* buffer, int32_t size) override {
        if (failRead)
            throw std::runtime_error("disk gone");
        // A short read is not an error: with five bytes held and position 1, a request for 8 gives
        // min(8, 4) = 4. The position must lie within the data for the subtraction to hold.
        const int32_t n = std::min<int32_t>(size, int32_t(data.size() - size_t(position)));
        std::memcpy(buffer, data.data() + position, size_t(n));
        position += n;
        return n;
    }
    // Appends at the end whatever the position is, and leaves the position alone. After writing
    // "hello" to a new stream, reading therefore still starts at 0.
    void Write(const void* buffer, int32_t size) override {
        const char* b = static_cast<const char*>(buffer);
        data.insert(data.end(), b, b + size);
    }
    void Rewind() override { position = 0; }
    // The origin argument is ignored and the offset is taken as absolute, so this client suits
    // SEEK_SET calls.
    void Seek(int64_t offset, int32_t) override { position = offset; }
    int64_t Mark() override { return position; }
    int& alive_;
    std::vector<char> data;
    int64_t position = 0;
    // Set by a test to make the next Read throw, which exercises the path from client exception to
    // status handle.
    bool failRead = false;
};

// Fetches the instance at index 0 of a container, which the method tables are bound to and called
// with. A failed status leaves as an exception, so callers need no check of their own.
YOLInstanceRef firstInstance(YOLContainerRef c) {
    YOLInstanceRef instance = nullptr;
    ThrowIfError(AcquireContainerInterface()->NGetInstance()(&instance, c, 0));
    return instance;
}

TEST_F(ClientObjects, StringAtoms) {
    // The value is written as eight lower-case hex digits, padded with zeros: 255 is ff, hence
    // 0x000000ff.
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {{255, "0x000000ff"}, {0, "0x00000000"}, {0xDEADBEEF, "0xdeadbeef"}, {0x73524742, "0x73524742"}};
    for (const Case& c : cases)
        EXPECT_STREQ(CYOLStringAtom::FromValue(c.value).c_str(), c.text);
    CYOLStringAtom empty(""), abc("abc");
    EXPECT_STREQ(CYOLStringAtom::Concatenate(empty, abc).c_str(), "abc");
    const CYOLStringAtom joined = CYOLStringAtom::Concatenate(abc, CYOLStringAtom("def"));
    EXPECT_STREQ(joined.c_str(), "abcdef");
    EXPECT_EQ(joined.get(), CYOLStringAtom("abcdef").get()); // one atom per text
    CYOLStringAtom copy = abc;
    EXPECT_EQ(copy.get(), abc.get());
    CYOLStringAtom shared(abc.get(), false); // a reference of its own
    EXPECT_STREQ(shared.c_str(), "abc");
    // A null atom is accepted and has null text, not an empty string, so code that uses c_str()
    // has to allow for null.
    CYOLStringAtom none(nullptr, false);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(none.c_str(), nullptr);
}

// A client stream through YOL: every operation reaches the client object,
// its exceptions come back as status handles, and YOL deletes it at the end.
TEST_F(ClientObjects, ClientStreamsCallBackIntoTheClient) {
    int alive = 0;
    // YOL owns the object once it is wrapped. The raw pointer is kept to inspect the client's
    // state and must not be used after the container is released below.
    Bytes* client = new Bytes(alive);
    YOLContainerRef stream = NewClientPositionableStream(client);
    ASSERT_NE(stream, nullptr);
    CYOLStreamMethods m;
    m.instance = firstInstance(stream);
    // Each call fills the member of m for one kind of stream, and all three are needed by the
    // calls that follow.
    for (teStreamKind kind : {SIMPLE_STREAM, REWINDABLE_STREAM, POSITIONABLE_STREAM})
        BindStreamMethods(m, kind);
    ASSERT_NE(m.simple, nullptr);
    ASSERT_NE(m.positionable, nullptr);
    // A null status means success, here and in the other YOL calls.
    EXPECT_EQ(m.simple->Write(m.instance, "hello", 5), nullptr);
    EXPECT_EQ(std::string(client->data.begin(), client->data.end()), "hello");
    EXPECT_EQ(m.positionable->Seek(m.instance, 1, SEEK_SET), nullptr);
    // Zero filling provides the terminator that the string comparison needs, since Read copies
    // just the four bytes "ello".
    char buffer[8] = {};
    int32_t read = -1;
    EXPECT_EQ(m.simple->Read(m.instance, buffer, 8, &read), nullptr);
    EXPECT_EQ(read, 4);
    EXPECT_STREQ(buffer, "ello");
    int64_t mark = -1;
    EXPECT_EQ(m.positionable->Mark(m.instance, &mark), nullptr);
    // The seek put the position at 1 and the read moved it on by 4, giving 5.
    EXPECT_EQ(mark, 5);
    EXPECT_EQ(m.rewindable->Rewind(m.instance), nullptr);
    EXPECT_EQ(client->position, 0);

    client->failRead = true;
    YOLStatus status = m.simple->Read(m.instance, buffer, 8, &read);
    ASSERT_NE(status, nullptr);
    // The failed call resets the count; it does not leave the 4 from the earlier read.
    EXPECT_EQ(read, 0);
    CYOLError error(status); // adopts it
    EXPECT_STREQ(error.what(), "disk gone");
    EXPECT_STREQ(error.component(), "QTV");
    // An operation the client does not offer is an error too, not a crash.
    YOLContainerRef copy = nullptr;
    YOLStatus refused = m.positionable->CreateIndependentlyPositionableStream(m.instance, &copy);
    EXPECT_NE(refused, nullptr);
    EXPECT_EQ(copy, nullptr);
    CYOLError refusal(refused);

    // Neither the exception nor the refused operation cost the client its life. The release that
    // follows drops the last reference and deletes it.
    EXPECT_EQ(alive, 1);
    AcquireContainerInterface()->Release()(stream);
    EXPECT_EQ(alive, 0);
}

TEST_F(ClientObjects, MethodTablesAreKeptPerSignatureAndRefilledWhenYOLChanges) {
    int alive = 0;
    // Both streams share one counter, so the zero checked after the two releases proves that both
    // clients were deleted.
    YOLContainerRef a = NewClientSimpleStream(new Bytes(alive));
    YOLContainerRef b = NewClientSimpleStream(new Bytes(alive));
    YOLVTabListGeneric& simple = StreamMethodTables(SIMPLE_STREAM);
    const int before = simple.count;
    CYOLStreamMethods ma, mb;
    ma.instance = firstInstance(a);
    mb.instance = firstInstance(b);
    BindStreamMethods(ma, SIMPLE_STREAM);
    BindStreamMethods(mb, SIMPLE_STREAM); // the same signature: the same table
    EXPECT_EQ(ma.simple, mb.simple);
    // Two binds add at most one table: a count of 0 becomes 1, and a count of 1 stays as it was.
    EXPECT_EQ(simple.count, std::max(before, 1));
    // A table records the unregister count at the time its procedures were looked up. A difference
    // between the two marks the table as stale.
    EXPECT_EQ(simple.first->snapshot, CurrentUnregisterCount());
    bumpUnregisterCounter();
    // Unregistering does not touch the table itself; it stays stale until the next bind compares
    // the counts.
    EXPECT_NE(simple.first->snapshot, CurrentUnregisterCount());
    BindStreamMethods(mb, SIMPLE_STREAM);
    EXPECT_EQ(simple.first->snapshot, CurrentUnregisterCount()); // looked up again
    // The refill happens in place, so ma, which was not bound again, still points at the current
    // table.
    EXPECT_EQ(ma.simple, mb.simple);
    // A simple stream has no positionable methods: YOL refuses the required lookup.
    try {
        BindStreamMethods(ma, POSITIONABLE_STREAM);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.component(), "YOL");
    }
    // The failed bind leaves no half-filled table behind in the holder.
    EXPECT_EQ(ma.positionable, nullptr);
    // The slots start out non-null, so a null found afterwards must have been written by the call.
    void* optional[3] = {&optional, &optional, &optional};
    EXPECT_TRUE(GetStreamMethods(POSITIONABLE_STREAM, ma.instance, false, optional)); // optional: all null
    EXPECT_EQ(optional[0], nullptr);
    EXPECT_EQ(optional[2], nullptr);
    // No instance has been set in this holder, so there is no signature to choose a table by, and
    // the bind throws.
    CYOLStreamMethods nothing;
    try {
        BindStreamMethods(nothing, SIMPLE_STREAM);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.what(), "couldn't get signature");
    }
    AcquireContainerInterface()->Release()(a);
    AcquireContainerInterface()->Release()(b);
    EXPECT_EQ(alive, 0);

    // The client's stop deletes every table; a new start makes new ones.
    TerminateClient();
    for (teStreamKind kind : {SIMPLE_STREAM, REWINDABLE_STREAM, POSITIONABLE_STREAM})
        EXPECT_EQ(StreamMethodTables(kind).first, nullptr);
    // Needed for the rest of this test and also for TearDown, which terminates the client once
    // more.
    ASSERT_EQ(InitializeClient(real_), 1);
    YOLContainerRef c = NewClientSimpleStream(new Bytes(alive));
    CYOLStreamMethods mc;
    mc.instance = firstInstance(c);
    BindStreamMethods(mc, SIMPLE_STREAM);
    // The lists were emptied by the stop, so the count is exactly 1 here, with no allowance for
    // earlier tables.
    EXPECT_EQ(StreamMethodTables(SIMPLE_STREAM).count, 1);
    AcquireContainerInterface()->Release()(c);
}

// YOL's own positionable streams: memory, buffer and file.
TEST_F(ClientObjects, YOLsOwnStreams) {
    auto memory = yolProc<YOLNewPositionableMemoryStreamProc>(
        "YOLStreamFactoryInterface", "NewPositionableMemoryStream", "YOLNewPositionableMemoryStreamProc");
    auto buffer = yolProc<YOLNewPositionableBufferStreamProc>(
        "YOLStreamFactoryInterface", "NewPositionableBufferStream", "YOLNewPositionableBufferStreamProc");
    auto file = yolProc<YOLNewPositionableFileStreamProc>("YOLStreamFactoryInterface", "NewPositionableFileStream",
                                                          "YOLNewPositionableFileStreamProc");
    // Stops the test if a lookup failed, because the addresses are called directly below.
    ASSERT_TRUE(memory && buffer && file);
    YOLContainerRef m = nullptr;
    ASSERT_EQ(memory(&m), nullptr);
    CYOLStreamMethods s;
    s.instance = firstInstance(m);
    BindStreamMethods(s, SIMPLE_STREAM);
    BindStreamMethods(s, POSITIONABLE_STREAM);
    EXPECT_EQ(s.simple->Write(s.instance, "abcdef", 6), nullptr);
    // Two bytes before the end of six is position 4, so the read of 8 yields the last two, "ef".
    EXPECT_EQ(s.positionable->Seek(s.instance, -2, SEEK_END), nullptr);
    char out[8] = {};
    int32_t read = 0;
    EXPECT_EQ(s.simple->Read(s.instance, out, 8, &read), nullptr);
    EXPECT_EQ(std::string(out, size_t(read)), "ef");
    YOLStatus bad = s.positionable->Seek(s.instance, -1, SEEK_SET);
    EXPECT_NE(bad, nullptr);
    CYOLError adopted(bad);
    AcquireContainerInterface()->Release()(m);

    YOLContainerRef b = nullptr;
    ASSERT_EQ(buffer(&b, "xyz", 3), nullptr);
    // The holder is reused for another container. The simple methods are bound again for the new
    // instance; the positionable ones still come from the memory stream and are not used from here
    // on.
    s.instance = firstInstance(b);
    BindStreamMethods(s, SIMPLE_STREAM);
    EXPECT_EQ(s.simple->Read(s.instance, out, 8, &read), nullptr);
    EXPECT_EQ(std::string(out, size_t(read)), "xyz");
    AcquireContainerInterface()->Release()(b);

    YOLContainerRef f = nullptr;
    YOLStatus missing = file(&f, "/nonexistent/folder/file", "rb");
    EXPECT_NE(missing, nullptr);
    // The output stays null when opening fails, so there is no container to release.
    EXPECT_EQ(f, nullptr);
    CYOLError missingError(missing);
    EXPECT_STREQ(missingError.what(), "cannot open the file");
}

// A client filter in front of a client data sink; YOL releases both.
TEST_F(ClientObjects, FiltersAndDataSinksCallTheClient) {
    struct Sink : CYOLClientDataSink {
        Sink(std::string& out, int& alive)
            : out_(out), alive_(alive) { ++alive_; }
        ~Sink() override { --alive_; }
        void Write(const void* data, int32_t size) override {
            out_.append(static_cast<const char*>(data), size_t(size));
        }
        std::string& out_;
        int& alive_;
    };
    // Turns text to upper case and passes it to the target through YOL's own Write. The target is
    // reached through a pointer to the test's variable, which must outlive the filter.
    struct Upper : CYOLClientFilter {
        Upper(YOLFilterRef* target, int& alive)
            : target_(target), alive_(alive) { ++alive_; }
        ~Upper() override { --alive_; }
        void Write(const void* data, int32_t size) override {
            std::string s(static_cast<const char*>(data), size_t(size));
            // Throws before anything is forwarded, so the sink receives nothing from this write.
            if (s == "boom")
                throw std::runtime_error("filter broke");
            for (char& c : s)
                c = char(std::toupper(c));
            auto write = yolProc<YOLFilterWriteV2Proc>("YOLFilterInterface", "Write", "YOLFilterWriteV2Proc");
            // A failure further down the chain becomes an exception here.
            ThrowIfError(write(*target_, s.data(), int32_t(s.size())));
        }
        void Close() override {
            // Counted before the throw, so the test can tell that Close was reached even though
            // YOL reports success to the caller.
            ++closes;
            throw std::runtime_error("swallowed");
        }
        int32_t Query() override { return 42; }
        void SetCompressionParameters(float q) override { quality = q; }
        YOLFilterRef* target_;
        int& alive_;
        int closes = 0;
        float quality = 0;
    };
    std::string out;
    int alive = 0;
    YOLFilterRef sink = NewClientDataSink(new Sink(out, alive));
    ASSERT_NE(sink, nullptr);
    YOLFilterRef target = sink;
    auto* upper = new Upper(&target, alive);
    YOLFilterRef filter = NewClientJPEGFilter(upper, sink);
    ASSERT_NE(filter, nullptr);
    auto write = yolProc<YOLFilterWriteV2Proc>("YOLFilterInterface", "Write", "YOLFilterWriteV2Proc");
    auto release = yolProc<YOLFilterReleaseProc>("YOLFilterInterface", "Release", "YOLFilterReleaseProc");
    auto close = yolProc<YOLFilterCloseProc>("YOLFilterInterface", "Close", "YOLFilterCloseProc");
    auto state = yolProc<YOLFilterGetChainStateV2Proc>("YOLFilterInterface", "GetChainState",
                                                       "YOLFilterGetChainStateV2Proc");
    auto compression = yolProc<YOLFilterJPEGSetCompressionParametersProc>(
        "YOLFilterInterface", "SetCompressionParameters", "YOLFilterJPEGSetCompressionParametersProc");
    EXPECT_EQ(write(filter, "abc", 3), nullptr);
    // The write went from YOL to Upper, back into YOL, and on to Sink, which appended "ABC".
    EXPECT_EQ(out, "ABC");
    YOLStatus broke = write(filter, "boom", 4);
    ASSERT_NE(broke, nullptr);
    CYOLError e(broke);
    EXPECT_STREQ(e.what(), "filter broke");
    EXPECT_EQ(close(filter), nullptr);
    EXPECT_EQ(upper->closes, 1);
    int32_t s = 0;
    EXPECT_EQ(state(filter, &s), nullptr);
    // The chain state is the value returned by the client's Query.
    EXPECT_EQ(s, 42);
    EXPECT_EQ(compression(filter, 0.75f), nullptr);
    // 0.75 is exact in binary, so comparing floats for equality is sound.
    EXPECT_EQ(upper->quality, 0.75f);
    // Takes a further reference to the sink, which has to be released separately.
    YOLFilterRef held = CurrentFilterTargetWithReference(filter);
    EXPECT_EQ(held, sink);
    release(sink); // ours from NewClientDataSink
    // Deletes Upper and gives up the filter's hold on the sink, taking the shared counter from 2
    // to 1.
    release(filter);
    EXPECT_EQ(alive, 1); // the reference taken above keeps the sink
    release(held);
    EXPECT_EQ(alive, 0);
}

TEST_F(ClientObjects, ProgressObjects) {
    struct Progress : CYOLClientProgress {
        explicit Progress(int& alive)
            : alive_(alive) { ++alive_; }
        ~Progress() override { --alive_; }
        bool Update(float fraction, int32_t, int32_t) override {
            if (fraction < 0)
                throw std::runtime_error("bad fraction");
            last = fraction;
            // Returning false asks for the work to stop; the fraction 1.0 does so, and the caller
            // sees 0.
            return fraction < 1.0f;
        }
        int& alive_;
        float last = 0;
    };
    int alive = 0;
    auto* client = new Progress(alive);
    YOLProgressRef p = NewClientProgress(client);
    ASSERT_NE(p, nullptr);
    auto update = yolProc<YOLProgressUpdateProc>("YOLProgressInterface", "Update", "YOLProgressUpdateProc");
    {
        CYOLProgress holder(p, true); // adopts NewClientProgress's reference
        // With false the holder takes a reference of its own, so both holders can release at the
        // end of the block and the client is deleted once.
        CYOLProgress second(p, false);
        EXPECT_EQ(update(p, 0.5f, 1, 2), 1);
        EXPECT_EQ(client->last, 0.5f);
        EXPECT_EQ(update(p, 1.0f, 2, 2), 0);
        EXPECT_EQ(update(p, -1.0f, 0, 2), 0); // a throwing client stops the work
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    try {
        // Unlike a string atom, a progress holder refuses null and throws from its constructor.
        CYOLProgress none(nullptr, false);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.what(), "couldn't construct CYOLProgress");
    }
}

TEST_F(ClientObjects, SharedBuffersReleaseTheClientDataOnce) {
    // The counter and the data are static so that the lambda can name them without a capture,
    // which it needs in order to convert to a plain function pointer.
    static int released;
    // Statics outlive the test body, so the count is reset in case the test is repeated in one
    // process.
    released = 0;
    static char data[16];
    auto onRelease = [](void* context, void* d) {
        EXPECT_EQ(context, &released);
        EXPECT_EQ(d, data);
        ++released;
    };
    YOLSharedBuffRef b = NewClientSharedBuffer(data, sizeof data, onRelease, &released);
    auto addRef = yolProc<YOLSharedBuffAddRefProc>("YOLSharedBuffInterface", "AddRef", "YOLSharedBuffAddRefProc");
    auto release = yolProc<YOLSharedBuffReleaseProc>("YOLSharedBuffInterface", "Release", "YOLSharedBuffReleaseProc");
    auto size = yolProc<YOLSharedBuffGetSizeProc>("YOLSharedBuffInterface", "GetSize", "YOLSharedBuffGetSizeProc");
    auto get = yolProc<YOLSharedBuffGetBufferProc>("YOLSharedBuffInterface", "GetBuffer", "YOLSharedBuffGetBufferProc");
    EXPECT_EQ(size(b), sizeof data);
    EXPECT_EQ(get(b), data);
    // Brings the references to two. The first release therefore leaves the data alone, and the
    // second runs the callback.
    addRef(b);
    release(b);
    EXPECT_EQ(released, 0);
    release(b);
    EXPECT_EQ(released, 1);
}

TEST_F(ClientObjects, CacheIDsAndRegisteredProcedures) {
    YOLCacheID id = NewCacheID();
    ASSERT_NE(id, nullptr);
    auto markNoPurge = yolProc<YOLCacheMarkNoPurgeProcV2>("YOLCacheInterface", "MarkNoPurge",
                                                          "YOLCacheMarkNoPurgeProcV2");
    {
        CYOLCacheID holder(id, 7);
        CYOLCacheID copy(holder); // marks it
        EXPECT_EQ(copy.value(), 7u);
        int64_t previous = -1;
        EXPECT_EQ(markNoPurge(id, &previous, 0), nullptr);
        // The value from before this call is 1, the mark left by copying the holder.
        EXPECT_EQ(previous, 1);
    }
    // The holders have gone out of scope by now, so neither refers to the id once it is released.
    yolProc<YOLCacheReleaseProc>("YOLCacheInterface", "Release", "YOLCacheReleaseProc")(id);

    static int calls;
    calls = 0;
    struct Proc {
        static int32_t run() { return ++calls; }
    };
    // One function is registered under two selectors, and the lookup below uses the second to show
    // that each entry can be found by its own name.
    const YOLMethodEntry entries[] = {{"Run", "ObjectRunProc", reinterpret_cast<void*>(&Proc::run)},
                                      {"Again", "ObjectRunProc", reinterpret_cast<void*>(&Proc::run)}};
    EXPECT_EQ(RegisterProcTable(entries, 2, "ObjectInterface"), 1);
    auto run = yolProc<int32_t (*)()>("ObjectInterface", "Again", "ObjectRunProc");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run(), 1);
    const YOLMethodEntry refused[] = {{"Null", "ObjectRunProc", nullptr}};
    // An entry with a null procedure makes the registration report 0.
    EXPECT_EQ(RegisterProcTable(refused, 1, "ObjectInterface"), 0);
    // The result is the number of procedures removed: the two from the first table, with the
    // refused one not among them.
    EXPECT_EQ(UnregisterInterface("ObjectInterface"), 2);
    EXPECT_EQ(yolProc<int32_t (*)()>("ObjectInterface", "Run", "ObjectRunProc"), nullptr);
}

} // namespace
