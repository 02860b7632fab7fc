// The per-thread allocator on its own: allocators built by the test, with the
// calling thread acting as the allocator that frees.
#include "TestSupport.hpp"
#include "basic_allocator.hpp"

#include <memory>
#include <vector>

using basic::allocator;
using basic::detail::element;

namespace {

struct Allocators : ::testing::Test {
    std::unique_ptr<allocator> global = std::make_unique<allocator>(nullptr);
    std::unique_ptr<allocator> a = std::make_unique<allocator>(global.get());

    static size_t per_block(const element* e) { return e->_block->_capacity / e->_block->_element_size; }
};

} // namespace

TEST_F(Allocators, RequestsGoToTheSmallestClassAligned) {
    for (size_t r = 16; r <= 4096; r += 8) {
        element* e = a->allocate_element(r);
        const size_t size = e->_block->_element_size;
        ASSERT_GE(size, r);
        unsigned c = 0;
        while (basic::detail::class_size[c] < r)
            ++c;
        ASSERT_EQ(size, basic::detail::class_size[c]) << r;
        ASSERT_EQ((reinterpret_cast<uintptr_t>(e) + 8) % basic::detail::class_alignment[c], 0u) << r;
        ASSERT_LE(reinterpret_cast<char*>(e) + size, reinterpret_cast<char*>(e->_block) + 65536 - 128);
        a->free_element(e);
    }
    element* c7 = a->allocate_element(128);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(c7) + 8) % 128, 0u);
    a->free_element(c7);
    EXPECT_EQ(a->bytes_in_use(), 0u);
}

TEST_F(Allocators, EmptyBlocksStayOrMoveToTheEmptyList) {
    element* only = a->allocate_element(64);
    const size_t capacity = a->capacity();
    a->free_element(only);
    EXPECT_EQ(a->empty_blocks(), 0u) << "the only block of its class stays available";
    EXPECT_EQ(a->allocate_element(64), only);

    std::vector<element*> first{only};
    const size_t n = per_block(only);
    while (first.size() < n)
        first.push_back(a->allocate_element(64));
    element* second = a->allocate_element(64);
    EXPECT_NE(second->_block, only->_block);
    EXPECT_EQ(a->capacity(), capacity + second->_block->_capacity);
    a->free_element(first.back());
    first.pop_back();
    a->free_element(second);
    EXPECT_EQ(a->empty_blocks(), 1u) << "the second block's last element moves it to the empty list";
    for (element* e : first)
        a->free_element(e);
    EXPECT_EQ(a->bytes_in_use(), 0u);
}

// A free that empties the first block of its class moves the block to the
// empty list when another block of the class is behind it; only a sole block
// stays (above). The frees before the last take the path without a call.
TEST_F(Allocators, EmptiedFirstBlockWithAnotherBehindItMoves) {
    std::vector<element*> first{a->allocate_element(64)};
    const size_t n = per_block(first[0]);
    while (first.size() < n)
        first.push_back(a->allocate_element(64));
    element* second = a->allocate_element(64);
    ASSERT_NE(second->_block, first[0]->_block) << "the full block makes room for a new one";
    for (element* e : first)
        a->free_element(e);
    EXPECT_EQ(a->empty_blocks(), 1u);
    element* next = a->allocate_element(64);
    EXPECT_EQ(next->_block, second->_block) << "allocation goes on in the block still in use";
    a->free_element(next);
    a->free_element(second);
    EXPECT_EQ(a->bytes_in_use(), 0u);
}

// Local frees hand one empty block per free to the parent while the
// capacity is far above what is in use, and stop at the reserve.
TEST_F(Allocators, SurplusEmptyBlocksGoToTheParent) {
    std::vector<element*> held;
    size_t blocks = 0;
    while (a->capacity() < 1300000) {
        held.push_back(a->allocate_element(2048));
        blocks = a->capacity() / held.front()->_block->_capacity;
    }
    ASSERT_GE(blocks, 19u);
    const size_t size = 2048;
    const size_t total = a->capacity();
    while (held.size() > 1) {
        const size_t before_parent = global->capacity();
        a->free_element(held.back());
        held.pop_back();
        // At most one block moves per free.
        EXPECT_LE(global->capacity() - before_parent, 65536u);
    }
    EXPECT_GT(global->empty_blocks(), 0u);
    EXPECT_TRUE(a->empty_blocks() == 0 || a->bytes_in_use() + 748980 >= a->capacity() / 7 * 5);
    EXPECT_GE(a->bytes_in_use() + 748980 + 65536 / 7 * 5, a->capacity() / 7 * 5) << "stopped near the reserve";
    EXPECT_EQ(a->bytes_in_use(), size);
    EXPECT_EQ(a->capacity() + global->capacity(), total) << "blocks moved, none lost";
    a->free_element(held.front());
}

TEST_F(Allocators, RemoteFreesGatherInFourCacheEntries) {
    std::vector<std::unique_ptr<allocator>> owners;
    std::vector<element*> elements;
    for (int i = 0; i < 5; ++i) {
        owners.push_back(std::make_unique<allocator>(global.get()));
        elements.push_back(owners.back()->allocate_element(32));
    }
    for (int i = 0; i < 4; ++i)
        a->free_element(elements[size_t(i)]);
    for (auto& o : owners)
        EXPECT_EQ(o->pending_bytes(), 0u) << "still cached";
    a->free_element(elements[4]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(owners[size_t(i)]->pending_bytes(), 32u) << "handed over to make room";
    EXPECT_EQ(owners[4]->pending_bytes(), 0u);
    a->flush(false);
    EXPECT_EQ(owners[4]->pending_bytes(), 32u);
    // The owner takes its pending list in only when it runs short, when the
    // list grows large, or when it flushes.
    element* again = owners[0]->allocate_element(32);
    EXPECT_EQ(owners[0]->bytes_in_use(), 64u);
    owners[0]->flush(false);
    EXPECT_EQ(owners[0]->bytes_in_use(), 32u);
    owners[0]->free_element(again);
    for (auto& o : owners)
        o->flush(false);
}

TEST_F(Allocators, FullCacheEntryIsHandedOverBeforeANewChain) {
    allocator owner(global.get());
    std::vector<element*> es;
    for (int i = 0; i < 65; ++i)
        es.push_back(owner.allocate_element(4096));
    for (int i = 0; i < 64; ++i)
        a->free_element(es[size_t(i)]);
    EXPECT_EQ(owner.pending_bytes(), 0u);
    a->free_element(es[64]);
    EXPECT_EQ(owner.pending_bytes(), 0x40000u);
    // The pending list reached the threshold: the next allocation takes it in.
    owner.free_element(owner.allocate_element(4096));
    EXPECT_EQ(owner.pending_bytes(), 0u);
    EXPECT_EQ(owner.bytes_in_use(), 0u + 0u + 4096u) << "only the element still cached is in use";
    a->flush(false);
    owner.flush(false);
    EXPECT_EQ(owner.bytes_in_use(), 0u);
}

// An idle owner takes frees in at once, under its lock.
TEST_F(Allocators, InactiveOwnerFreesDirectly) {
    allocator owner(global.get());
    element* e = owner.allocate_element(100);
    owner.deactivate(false);
    EXPECT_FALSE(owner.activated());
    a->free_element(e);
    a->flush(false);
    EXPECT_EQ(owner.pending_bytes(), 0u);
    EXPECT_EQ(owner.bytes_in_use(), 0u);
    owner.activate();
    EXPECT_TRUE(owner.activated());
}

TEST_F(Allocators, RecyclingKeepsAReserveAndReturnsAtMostTheFraction) {
    // Fill the global allocator with empty blocks from a thread allocator.
    std::vector<element*> held;
    while (global->empty_blocks() < 45) {
        for (int i = 0; i < 2000; ++i)
            held.push_back(a->allocate_element(4096));
        for (element* e : held)
            a->free_element(e);
        held.clear();
    }
    // Another allocator takes blocks until exactly 40 are left.
    allocator b(global.get());
    while (global->empty_blocks() > 40)
        held.push_back(b.allocate_element(4096));
    const size_t forty = global->capacity();
    global->recycle(0.3, true); // the minimum was 0: resets it only
    EXPECT_EQ(global->empty_blocks(), 40u);
    global->recycle(0.3, true);
    EXPECT_EQ(global->empty_blocks(), 28u) << "30 % of the 40 blocks unused throughout";
    EXPECT_NEAR(double(global->capacity()), double(forty) * 28 / 40, 64.0 * 12);
    // Down to 16 blocks, their capacity / 7 x 5 is below the reserve: none go.
    while (global->empty_blocks() > 16)
        held.push_back(b.allocate_element(4096));
    global->recycle(1.0, false);
    EXPECT_EQ(global->empty_blocks(), 16u);
    global->recycle(1.0, false);
    EXPECT_EQ(global->empty_blocks(), 16u);
    for (element* e : held)
        b.free_element(e);
}
