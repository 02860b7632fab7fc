/*
 * Tests how connectors link up, pass shared data from output to input, and hand it back to a host.
 * Connectors can be built with a null node, so no graph or controller is needed to drive them. Raw
 * pointers remembered beforehand show whether a fetch shared, moved or copied an object, and the
 * Blob::live count shows what was deleted.
 */
#include <gtest/gtest.h>

#include "TestNodes.h"

using namespace QEL::Dravel;
using dravel_test::Blob;

namespace {

// Turns a LogicalException into its text. If f returns normally the placeholder comes back, so a
// missing throw shows up as a text mismatch; other exception types pass through to the test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const QEL::LogicalException& e) {
        return e.message();
    }
    return "<no exception>";
}

} // namespace

TEST(Connectors, ConnectChecksTypeAndReplacesExistingConnections) {
    ConstOutput<Blob> a("a", nullptr), b("b", nullptr);
    ConstOutput<int> wrong("w", nullptr);
    ConstInput<Blob> in("in", nullptr), other("other", nullptr);

    EXPECT_FALSE(in.connect(&wrong));
    EXPECT_FALSE(in.connect(nullptr));
    EXPECT_TRUE(in.connect(&a));
    EXPECT_EQ(a.connectedInput(), &in);
    // Connecting a second output must also clear the link held by the first, not just overwrite
    // the input's side.
    EXPECT_TRUE(in.connect(&b));
    EXPECT_EQ(a.connectedInput(), nullptr);
    EXPECT_EQ(b.connectedInput(), &in);
    EXPECT_TRUE(Connect(&b, &other)); // an output feeds one input
    EXPECT_EQ(in.connectedOutput(), nullptr);
    EXPECT_EQ(other.connectedOutput(), &b);
}

TEST(Connectors, DestroyingOneEndLeavesNoDanglingPeer) {
    ConstOutput<Blob> out("o", nullptr);
    {
        ConstInput<Blob> in("i", nullptr);
        in.connect(&out);
    }
    EXPECT_EQ(out.connectedInput(), nullptr);
    out.notifyConnectorDataAvailable(); // unconnected: nothing happens
}

TEST(Connectors, ConstFetchSharesTheProducersObject) {
    ConstOutput<Blob> out("o", nullptr);
    ConstInput<Blob> in("i", nullptr);
    in.connect(&out);
    // Kept raw so the address can be compared after the fetch: equal addresses prove nothing was
    // copied.
    Blob* made = new Blob(5);
    out.setData(boost::shared_ptr<Blob>(made));
    EXPECT_TRUE(in.dataAvailable());
    in.fetchData();
    EXPECT_FALSE(out.hasData());
    EXPECT_EQ(&in.data(), made);
}

TEST(Connectors, WritableFetchMovesSoleOwnerAndCopiesShared) {
    ConstOutput<Blob> out("o", nullptr);
    Input<Blob> in("i", nullptr);
    in.connect(&out);

    Blob* sole = new Blob(1);
    out.setData(boost::shared_ptr<Blob>(sole));
    in.fetchData();
    EXPECT_EQ(&in.data(), sole);

    boost::shared_ptr<Blob> shared(new Blob(2));
    boost::shared_ptr<Blob> clone = shared; // e.g. a cloned output
    out.setData(shared);
    // Leaves two owners, the output and `clone`. The fetch must therefore copy, or writing to the
    // input would change what `clone` sees.
    shared.reset();
    in.fetchData();
    EXPECT_NE(&in.data(), clone.get());
    EXPECT_EQ(in.data().value, 2);
    EXPECT_EQ(clone->value, 2);
    EXPECT_FALSE(out.hasData());
    // The copy can be handed back to a host.
    Blob* taken = in.dataPointer().get();
    // Succeeds although the Blob was first held with an ordinary deleter, which release() refuses
    // (see ReleaseRules); so the copy must have been made releasable. From here the test owns it.
    EXPECT_TRUE(in.dataPointer().release());
    EXPECT_FALSE(in.hasData());
    delete taken;
}

TEST(Connectors, ErrorTexts) {
    ConstInput<Blob> in("i", nullptr);
    // Texts are compared whole, so rewording either message breaks this test.
    EXPECT_EQ(messageOf([&] { in.data(); }), "Enforce spData_.get() != NULL");
    OutputTemplate<Blob> plain("p", nullptr);
    in.connect(&plain);
    plain.setData(boost::shared_ptr<Blob>(new Blob));
    EXPECT_EQ(messageOf([&] { in.fetchData(); }), "0");
}

TEST(Connectors, CopiedOutputHasNameAndOwnerOnly) {
    dravel_test::SourceNode owner("src");
    ConstInput<Blob> in("i", nullptr);
    in.connect(&owner.out_);
    // The original is connected and holds data at this point, so the checks below can tell that
    // neither was taken over.
    owner.out_.setData(boost::shared_ptr<Blob>(new Blob));
    ConstOutput<Blob> copy(owner.out_);
    EXPECT_EQ(copy.name(), "out");
    EXPECT_EQ(copy.node(), &owner);
    EXPECT_FALSE(copy.hasData());
    EXPECT_EQ(copy.connectedInput(), nullptr);
}

TEST(ReleasableHolder, ReleaseRules) {
    int before = Blob::live;
    {
        // Empty holder: success.
        ConstDataPointer<Blob> empty;
        EXPECT_TRUE(empty.release());

        // Ordinary deleter: refused.
        ConstDataPointer<Blob> ordinary(boost::shared_ptr<Blob>(new Blob));
        EXPECT_EQ(messageOf([&] { ordinary.release(); }), "Enforce deleter != NULL");

        // Sole holder: the image is handed back and not deleted.
        Blob* mine = new Blob;
        ConstDataPointer<Blob> sole = makeReleasable(mine);
        EXPECT_TRUE(sole.release());
        EXPECT_FALSE(sole);
        // The two live Blobs are `mine` and the one still held by `ordinary`, whose release was
        // refused.
        EXPECT_EQ(Blob::live, before + 2);
        delete mine;

        // Shared: refused, nothing changes; the last holder still deletes it.
        ConstDataPointer<Blob> a = makeReleasable(new Blob);
        ConstDataPointer<Blob> b = a;
        EXPECT_FALSE(a.release());
        EXPECT_TRUE(a);
        b.reset();
        Blob* back = a.get();
        EXPECT_TRUE(a.release()); // now sole: succeeds
        // Again two: `mine` is gone, leaving `back` and the Blob in `ordinary`.
        EXPECT_EQ(Blob::live, before + 2);
        delete back;
    }
    EXPECT_EQ(Blob::live, before);
}
