/*
 * Tests registering node factories with the librarian and creating nodes from them, the metadata
 * that identifies a registration, a few node flags, and starting and stopping the library.
 * Librarian and library state are process-wide, so the tests put them into a known state before
 * and after use.
 */
#include <gtest/gtest.h>

#include "dravel/Library.h"
#include "dravel/NodeLibrarian.h"
#include "TestNodes.h"

using namespace QEL::Dravel;

namespace {

// Gives null for targets other than the CPU, which lets a test tell a refused target from an
// unknown ID. The node names "A" and "B" reveal which factory ran.
Node* makeA(NodeTargetType t) {
    return t == CPU_TARGET ? new dravel_test::SourceNode("A") : nullptr;
}
Node* makeB(NodeTargetType) {
    return new dravel_test::SourceNode("B");
}

// Clears on both sides: registrations live in a singleton and would otherwise carry over into the
// next test.
class Librarian : public ::testing::Test {
protected:
    void SetUp() override { NodeLibrarian::Instance().clearAll(); }
    void TearDown() override { NodeLibrarian::Instance().clearAll(); }
};

} // namespace

TEST_F(Librarian, CreatesByClientIDAndTarget) {
    auto& lib = NodeLibrarian::Instance();
    lib.add(&makeA, new NodeMetaData("A", "Test", "Morvane", 1, "", "T A"));
    std::unique_ptr<Node> n(lib.createNodeByClientID("T A", CPU_TARGET));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name(), "A");
    // The ID is known but the factory returns null; the next line has no registration at all.
    // Callers see null both times.
    EXPECT_EQ(lib.createNodeByClientID("T A", GPU_TARGET), nullptr);
    EXPECT_EQ(lib.createNodeByClientID("missing", CPU_TARGET), nullptr);
}

TEST_F(Librarian, LatestRegistrationOfAClientIDWinsButAllAreKept) {
    auto& lib = NodeLibrarian::Instance();
    NodeMetaData first("A", "Test", "Morvane", 1, "", "T X");
    NodeMetaData second("B", "Other", "Morvane", 1, "", "T X");
    // Registers a copy, because `first` is needed again below as the search key.
    lib.add(&makeA, new NodeMetaData(first));
    lib.add(&makeB, new NodeMetaData(second));
    EXPECT_EQ(lib.size(), 2u);
    std::unique_ptr<Node> byId(lib.createNodeByClientID("T X", CPU_TARGET));
    EXPECT_EQ(byId->name(), "B");
    // The full metadata still reaches the older registration, which the client ID no longer finds.
    std::unique_ptr<Node> byMeta(lib.createNodeByMetadata(first, CPU_TARGET));
    ASSERT_TRUE(byMeta);
    EXPECT_EQ(byMeta->name(), "A");
}

TEST_F(Librarian, RefusesNullMetadataAndNullFactory) {
    auto& lib = NodeLibrarian::Instance();
    EXPECT_THROW(lib.add(&makeA, nullptr), QEL::ParameterException);
    // The cast selects the overload; a bare nullptr would fit both the factory and the function
    // version.
    EXPECT_THROW(lib.add(static_cast<NodeFactory*>(nullptr), new NodeMetaData()), QEL::ParameterException);
    EXPECT_THROW(lib.add(static_cast<CreateNodeFunction>(nullptr), new NodeMetaData()), QEL::ParameterException);
    EXPECT_EQ(lib.size(), 0u);
}

TEST(NodeMetaData, CopyIsIndependent) {
    NodeMetaData a("n", "ns", "v", 3, "d", "id");
    NodeMetaData b(a);
    EXPECT_TRUE(b == a);
    EXPECT_TRUE(b.hasVersion());
    a = NodeMetaData("x", "y", "z", 1, "", "other");
    EXPECT_EQ(b.name(), "n");
    EXPECT_EQ(b.clientID(), "id");
    EXPECT_FALSE(MetaDataBase().hasVersion());
}

TEST(NodeMetaData, SorterIsAStrictOrder) {
    NodeMetaDataSorter less;
    // Differ in client ID alone, so the sorter has to take it into account.
    NodeMetaData a("n", "ns", "v", 1, "", "a"), b("n", "ns", "v", 1, "", "b");
    EXPECT_TRUE(less(a, b));
    EXPECT_FALSE(less(b, a));
    EXPECT_FALSE(less(a, a));
}

TEST(NodeInlineMembers, UpdateFlagUniqueNameAndBufferChanged) {
    dravel_test::SourceNode s("s");
    s.setUpdateFlag(true);
    EXPECT_TRUE(s.getUpdateFlag());
    s.setUpdateFlag(false);
    EXPECT_FALSE(s.getUpdateFlag());
    EXPECT_FALSE(s.isProcessing());
    EXPECT_TRUE(s.hasBufferChanged());
    // Asked twice on purpose: reading the flag must not clear it.
    EXPECT_TRUE(s.hasBufferChanged());
}

TEST(DravelLibrary, AutoInitializerStopsOnlyWhatItStarted) {
    // Starts from a stopped library, so that `first` is the one that starts it.
    Library::terminate();
    {
        AutoInitializer first;
        EXPECT_TRUE(Library::isInitialized());
        {
            AutoInitializer second; // did not start it
        }
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        AutoInitializer kept;
        // After release() the destructor leaves the library running, which is why the test
        // terminates it by hand below.
        kept.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();
}
