// The base-library client against the real YOL, seen through a get-address
// procedure that can hide names and records every lookup.
#include "lumetra/yol/LazyTerminate.h"
#include "lumetra/yol/ScopedYolInitializer.h"
#include "lumetra/yol/YOLClient.h"
#include "qel_core/Exceptions.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace YOL_T_NMT;

namespace {

// The filter has to be a plain function, so its settings and its record live in this one global.
// Tests change `hidden` between steps and clear `lookups` just before the step they want to watch,
// since a start records lookups of its own.
struct FakeYOL {
    YOLGetAddressProc real = nullptr;
    std::set<std::string> hidden; // "interface/selector"
    std::vector<std::string> lookups;
} gYol;

// The key is recorded before the hidden set is consulted, so a refused lookup shows up in
// `lookups` too. The type is not part of the key: hiding "YOLMemoryInterface/Free" hides it
// whatever type is asked for.
void* filteredGetAddress(const char* iface, const char* selector, const char* type) {
    std::string key = std::string(iface) + "/" + selector;
    gYol.lookups.push_back(key);
    return gYol.hidden.count(key) ? nullptr : gYol.real(iface, selector, type);
}

// Asks the real YOL directly, past the filter, so the helper below works while names are hidden
// and leaves no trace in `lookups`.
template <typename P>
P yolProc(const char* iface, const char* selector, const char* type) {
    return reinterpret_cast<P>(gYol.real(iface, selector, type));
}

// Makes YOL change its unregister counter.
void bumpUnregisterCounter() {
    // Only the address matters, as something to register; nothing here calls it. Being static, it
    // stays valid after the return.
    static int dummy;
    // The interface is registered first so that the unregistering that follows has something to
    // remove.
    yolProc<YOLRegisterProcAddressProc>("YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress")(
        "TestInterface", "Run", "TestRunProc", &dummy);
    yolProc<YOLUnregisterInterfaceProc>("YOL", "YOLUnregisterInterface", "YOLUnregisterInterface")("TestInterface");
}

// Judged by whether the client can find a name that the real YOL offers. Call it before clearing
// `lookups`, not between the clear and the check, because it is a lookup itself.
bool clientStarted() {
    return GetAddress("YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded") != nullptr;
}

// Each test gets its own YOL startup and shutdown, while the client's procedure tables are
// process-wide and outlive a test. That is why tests that need a fresh load bump the counter
// first.
class YOLClient : public ::testing::Test {
protected:
    void SetUp() override {
        gYol = FakeYOL();
        // Must come after the reset above, which sets `real` back to null.
        gYol.real = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
    }
    void TearDown() override {
        // Many tests end with a connection still open, and each call drops one. The limit of 10
        // keeps a count that never reaches zero from hanging the run; the expectation after the
        // loop then reports it.
        for (int i = 0; i < 10 && clientStarted(); ++i)
            TerminateClient();
        EXPECT_FALSE(clientStarted());
        // YOL goes down last, because stopping the client may still call procedures that belong to
        // it.
        YOLShutdown();
    }
};

// A participant in start and stop that records what was asked of it.
struct Participant : LazyTerminate {
    // The list chosen here decides how the object is treated: by default it joins the registered
    // objects, and tests pass PurgeableObjects() to join the other list.
    Participant(std::vector<std::string>& log, std::string name, bool purgeResult = true,
                double_linked_list& list = RegisteredObjects())
        : LazyTerminate(list), log_(log), name_(std::move(name)), purgeResult_(purgeResult) {
    }
    // The call is logged even when the answer is false, so a test can tell a participant that
    // refused from one that was never asked.
    bool purge() override {
        log_.push_back("purge " + name_);
        return purgeResult_;
    }
    void terminate() override { log_.push_back("terminate " + name_); }
    void forget() override { log_.push_back("forget " + name_); }

    // Shared by the participants of a test, so a single vector shows the order across them. It is
    // a reference, so the vector must be declared before the participants and outlive them.
    std::vector<std::string>& log_;
    std::string name_;
    bool purgeResult_;
};

// The connection count runs 1, 2, 1, 0 through the two starts and two stops; the third stop must
// not take it below zero, or the last start would not be a first one.
TEST_F(YOLClient, ConnectionsAreCountedSoTheProgramAndTheLibraryStopIndependently) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1); // the program
    gYol.lookups.clear();
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1); // the library
    EXPECT_TRUE(gYol.lookups.empty()); // already started: nothing looked up
    TerminateClient(); // the library stops
    EXPECT_TRUE(clientStarted());
    EXPECT_NE(AcquireMemoryInterface(), nullptr);
    TerminateClient(); // the program stops
    EXPECT_FALSE(clientStarted());
    TerminateClient(); // not started: nothing happens
    EXPECT_FALSE(clientStarted());
    EXPECT_EQ(InitializeClient(&filteredGetAddress), 1); // and a new start works
}

// The same refusal is seen twice: as a plain 0 from InitializeClient, and as an exception from the
// scoped initializer, whose message is the text of the condition that failed.
TEST_F(YOLClient, ANullProcedureIsRefusedAndTheScopedInitializerThrows) {
    EXPECT_EQ(InitializeClient(nullptr), 0);
    try {
        QEL::ScopedYolInitializer scoped(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const QEL::InternalException& e) {
        EXPECT_STREQ(e.message(), "nResult != 0");
    }
    EXPECT_FALSE(clientStarted());
}

// Connections held: 1 from the direct start, 2 inside the first scope and 1 after it, then 2 again
// in the second scope. The release keeps it at 2, so two stops are needed to reach 0.
TEST_F(YOLClient, TheScopedInitializerDisconnectsUnlessReleased) {
    InitializeClient(&filteredGetAddress); // someone else holds a connection
    {
        QEL::ScopedYolInitializer scoped(&filteredGetAddress);
    }
    EXPECT_TRUE(clientStarted()); // the other connection stays
    {
        QEL::ScopedYolInitializer scoped(&filteredGetAddress);
        scoped.release();
    }
    TerminateClient();
    EXPECT_TRUE(clientStarted()); // the released one is still up
    TerminateClient();
    EXPECT_FALSE(clientStarted());
}

TEST_F(YOLClient, AMissingStartProcedureOrSuiteFailsTheStartAndLeavesItStopped) {
    // Hiding one of these makes the start return 0, while the names in the second list make it
    // throw. Callers have to handle both kinds of failure.
    const char* returnsZero[] = {"YOL/YOLRegisterProcAddress", "YOL/YOLReportError", "YOL/YOLUnregisterInterface",
                                 "YOL/YOLGetUnregisterCountAddr", "YOL/YOLIsMultiThreaded",
                                 "YOLErrorInterface/GetID", "YOLStringInterface/AddRef"};
    for (const char* name : returnsZero) {
        // The assignment replaces the whole set, so just one name is hidden in each round.
        gYol.hidden = {name};
        EXPECT_EQ(InitializeClient(&filteredGetAddress), 0) << name;
        EXPECT_FALSE(clientStarted()) << name;
        bumpUnregisterCounter(); // tables partly loaded by the failed start reload next time
    }
    const char* throwsMissing[] = {"YOLContainerInterface/NewFullContainer", "YOLMemoryInterface/Free"};
    for (const char* name : throwsMissing) {
        gYol.hidden = {name};
        try {
            InitializeClient(&filteredGetAddress);
            ADD_FAILURE() << "no exception for " << name;
        } catch (const CYOLError& e) {
            EXPECT_STREQ(e.what(), "Missing Interface") << name;
            EXPECT_STREQ(e.component(), "YOL");
        }
        // The throw must also undo the start. A connection left behind would let the next round
        // succeed without meeting its hidden name.
        EXPECT_FALSE(clientStarted()) << name;
        bumpUnregisterCounter();
    }
    gYol.hidden.clear();
    // With nothing hidden the start works, so none of the failed rounds left the client in a state
    // it cannot leave.
    EXPECT_EQ(InitializeClient(&filteredGetAddress), 1);
}

TEST_F(YOLClient, TablesReloadOnlyWhenYOLsUnregisterCounterChanged) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    YOLMemoryInterface* memory = AcquireMemoryInterface();
    ASSERT_NE(memory, nullptr);
    gYol.lookups.clear();
    EXPECT_EQ(AcquireMemoryInterface(), memory);
    EXPECT_TRUE(gYol.lookups.empty());

    bumpUnregisterCounter();
    gYol.lookups.clear();
    // The pointer is the same after a reload, because the table is refilled in place. Callers may
    // keep the pointer, but must acquire again to have its entries brought up to date.
    EXPECT_EQ(AcquireMemoryInterface(), memory);
    // Selectors are loaded from the last to the first, so the first entry is filled last. Other
    // tests rely on this order when they hide a last selector to fail a load at once.
    std::vector<std::string> lastFirst = {"YOLMemoryInterface/GetBlockSize", "YOLMemoryInterface/Free",
                                          "YOLMemoryInterface/Realloc", "YOLMemoryInterface/Alloc"};
    EXPECT_EQ(gYol.lookups, lastFirst);

    // Calls through the reloaded entries, to show that they are real procedures and not just
    // non-null values.
    void* block = memory->Alloc()(8);
    EXPECT_EQ(memory->GetBlockSize()(block), 8u);
    memory->Free()(block);
}

TEST_F(YOLClient, AProcedureMissingAfterTheStartThrowsAnEmptyYOLError) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    // Hiding alone would change nothing, since a current table is not looked up again; the counter
    // change below forces the reload that meets the gap.
    gYol.hidden = {"YOLMemoryInterface/Realloc"};
    bumpUnregisterCounter();
    try {
        AcquireMemoryInterface();
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        // After a successful start the error carries no text, unlike the "Missing Interface" that
        // a failed start gives.
        EXPECT_STREQ(e.what(), "");
        EXPECT_STREQ(e.component(), "YOL");
    }
}

TEST_F(YOLClient, MissingOptionalSuitesThrowWhileStartedAndReadAsAbsentAfterTheStop) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    gYol.hidden = {"YOLProgressInterface/Update"}; // a YOL without a progress suite
    bumpUnregisterCounter();
    EXPECT_THROW(AcquireProgressInterface(), CYOLError);
    // Only the progress suite is hidden, so the memory table still reloads, and its entry can be
    // saved for the comparison at the end.
    YOLMemoryInterface* memory = AcquireMemoryInterface();
    void* alloc = memory->entries[YOLMemoryInterface::ALLOC];
    TerminateClient();
    bumpUnregisterCounter();
    // The same missing suite that threw while the client was started now gives null, as there is
    // no connection to look it up through.
    EXPECT_EQ(AcquireProgressInterface(), nullptr);
    EXPECT_EQ(AcquireMemoryInterface(), nullptr);
    EXPECT_EQ(memory->entries[YOLMemoryInterface::ALLOC], alloc); // a core table keeps what it had
}

TEST_F(YOLClient, StatusesBecomeExceptions) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    YOLErrorInterface* errors = AcquireErrorInterface();
    ASSERT_NE(errors, nullptr);
    EXPECT_NO_THROW(ThrowIfError(nullptr));
    // Code 1 of component "QTV" becomes std::bad_alloc, and so does core error 1 on the next line.
    // Code 2 further down stays a CYOLError.
    EXPECT_THROW(ThrowIfError(errors->NewError()("no memory", "QTV", 1, 0, 0)), std::bad_alloc);
    EXPECT_THROW(ThrowIfError(errors->GetCoreError()(1)), std::bad_alloc);

    YOLErrorRef status = errors->NewError()("disk full", "QTV", 2, 0, 0);
    try {
        ThrowIfError(status);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        // The exception carries the very handle that was thrown, not a new error made from its
        // text.
        EXPECT_EQ(e.handle(), status);
        EXPECT_STREQ(e.what(), "disk full");
        // Both parts must agree: the right component with code 1 fails, and so does code 2 under
        // another component.
        EXPECT_TRUE(e.matches("QTV", 2));
        EXPECT_FALSE(e.matches("QTV", 1));
        EXPECT_FALSE(e.matches("YOL", 2));
    }
    try {
        ThrowNewError("bad profile", "CLX", 4, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.what(), "bad profile");
        EXPECT_TRUE(e.matches("CLX", 4));
    }
}

TEST_F(YOLClient, ErrorsFromStandardExceptionsAndCopies) {
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    CYOLError none;
    EXPECT_STREQ(none.what(), "Invalid CYOLError");
    EXPECT_STREQ(none.component(), "");
    // An error without a handle reads as component "" and code 0, so it matches that pair.
    EXPECT_TRUE(none.matches("", 0));

    CYOLError fromRuntime{std::runtime_error("boom")};
    EXPECT_STREQ(fromRuntime.what(), "boom");
    EXPECT_STREQ(fromRuntime.component(), "QTV");
    CYOLError fromBadAlloc{std::bad_alloc()};
    // The pair given to std::bad_alloc is the one ThrowIfError turns back into std::bad_alloc, so
    // the meaning survives a round trip.
    EXPECT_TRUE(fromBadAlloc.matches("QTV", 1));

    CYOLError copy = fromRuntime;
    // Seen only as a std::exception, the object must still be recognised as a CYOLError. The equal
    // handles prove that the error was shared and not rebuilt from what().
    const std::exception& asStd = fromRuntime;
    CYOLError shared(asStd);
    EXPECT_EQ(shared.handle(), fromRuntime.handle());
    fromRuntime = none; // the copies keep the error alive
    EXPECT_STREQ(copy.what(), "boom");
    EXPECT_STREQ(shared.what(), "boom");
    // Assigning to itself must leave the reference count balanced, with the text still readable.
    copy = copy;
    EXPECT_STREQ(copy.what(), "boom");
}

TEST_F(YOLClient, RegisteredObjectsArePurgedAtStartAndTerminatedAtStop) {
    std::vector<std::string> log;
    Participant a(log, "a");
    Participant b(log, "b"); // linked at the head: asked first
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"purge b", "purge a"}));
    log.clear();
    TerminateClient();
    EXPECT_EQ(log, (std::vector<std::string>{"terminate b", "terminate a"}));
}

TEST_F(YOLClient, AFailingPurgeStopsTheStartAndTerminatesOnlyThoseBeforeIt) {
    std::vector<std::string> log;
    // New objects are linked at the head, so the order of asking is the reverse of the
    // declarations: first, failing, last.
    Participant last(log, "last");
    Participant failing(log, "failing", false);
    Participant first(log, "first");
    EXPECT_EQ(InitializeClient(&filteredGetAddress), 0);
    // The one that refused is not terminated, and "last" is never asked at all; only "first" had
    // agreed and is undone.
    EXPECT_EQ(log, (std::vector<std::string>{"purge first", "purge failing", "terminate first"}));
    EXPECT_FALSE(clientStarted());
}

TEST_F(YOLClient, PurgeableObjectsNeedTheCacheSuiteOrTheStartIsUndone) {
    std::vector<std::string> log;
    Participant registered(log, "registered");
    Participant purgeable(log, "purgeable", true, PurgeableObjects());
    // This YOL has no cache suite (its last selector is loaded first).
    bumpUnregisterCounter();
    gYol.hidden = {"YOLCacheInterface/RemoveIDs"};
    EXPECT_THROW(InitializeClient(&filteredGetAddress), CYOLError);
    // The registered objects are purged before the cache suite is needed. The load then throws, so
    // the purgeable object is never asked, and the registered one is terminated to undo its purge.
    EXPECT_EQ(log, (std::vector<std::string>{"purge registered", "terminate registered"}));
    EXPECT_FALSE(clientStarted());
}

TEST_F(YOLClient, ForgettingDropsObjectsAndPointsReleasesAtNoOps) {
    std::vector<std::string> log;
    Participant registered(log, "registered");
    Participant purgeable(log, "purgeable", true, PurgeableObjects());
    YOLErrorInterface& table = ErrorInterfaceTable();
    void* realRelease = gYol.real("YOLErrorInterface", "Release", "YOLErrorReleaseProc");
    // The client is not started here, so the slot is filled by hand to give ForgetClient a real
    // procedure to replace.
    table.entries[YOLErrorInterface::RELEASE] = realRelease;
    ForgetClient();
    // The two lists are treated differently: purgeable objects are terminated, registered ones are
    // only told to forget.
    EXPECT_EQ(log, (std::vector<std::string>{"terminate purgeable", "forget registered"}));
    EXPECT_NE(table.entries[YOLErrorInterface::RELEASE], realRelease);
    // The argument is no error at all but the address of the log, so this call is harmless only if
    // the slot no longer holds the real Release.
    table.Release()(reinterpret_cast<YOLErrorRef>(&log)); // a no-op: no harm done
    bumpUnregisterCounter(); // the next use loads the real procedures again
}

// A scoped start that throws must leave nothing behind: a stored procedure
// would make the next start report success without looking anything up.
TEST_F(YOLClient, AScopedStartThatThrowsLeavesNoStoredProcedure) {
    bumpUnregisterCounter(); // every table stale: the error is made on a fresh load
    gYol.hidden = {"YOLContainerInterface/GetOffsetToPrimaryInstance"};
    try {
        QEL::ScopedYolInitializer scoped(&filteredGetAddress);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_STREQ(e.what(), "Missing Interface"); // the error suite was loaded to make it
    }
    EXPECT_FALSE(clientStarted());
    gYol.hidden.clear();
    // Tables that the failed start did load count as current until the counter changes, so this
    // makes the next start look everything up.
    bumpUnregisterCounter();
    gYol.lookups.clear();
    ASSERT_EQ(InitializeClient(&filteredGetAddress), 1);
    ASSERT_FALSE(gYol.lookups.empty());
    EXPECT_EQ(gYol.lookups.front(), "YOL/YOLRegisterProcAddress"); // a real start
}

// With no way to make an error, "Missing Interface" still arrives as an
// (empty) error instead of a call through a null procedure.
TEST_F(YOLClient, MissingInterfaceWithoutAnErrorMakerIsAnEmptyError) {
    bumpUnregisterCounter();
    // The first name makes the start fail; the second takes away the procedure that would make the
    // error describing it.
    gYol.hidden = {"YOLContainerInterface/AddRef", "YOLErrorInterface/NewError"};
    try {
        InitializeClient(&filteredGetAddress);
        ADD_FAILURE() << "no exception";
    } catch (const CYOLError& e) {
        EXPECT_EQ(e.handle(), nullptr);
        EXPECT_STREQ(e.what(), "Invalid CYOLError");
    }
    EXPECT_FALSE(clientStarted());
    gYol.hidden.clear();
    // Leaves the process-wide tables stale, so a later test does not work with what was loaded
    // while names were hidden.
    bumpUnregisterCounter();
}

} // namespace
