/*
 * Checks the project's containers against known results. The skip list is tested for its random
 * generator, the growth of its levels, the order of equal elements, and in a long random run in
 * step with std::multiset. Item pairs a key that orders with an id that does not, so the ids
 * helper shows which of several equal elements stands where. The list, any and triple tests are
 * short fixed sequences about copying, moving and erasing.
 */
#include "TestSupport.hpp"
#include "basic_allocator_group.hpp"
#include "basic_any.hpp"
#include "basic_list.hpp"
#include "basic_skip_list.hpp"
#include "basic_triple.hpp"

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Item {
    int key;
    int id;
};
struct ByKey {
    bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
};

template <class List>
std::vector<int> ids(List& l) {
    std::vector<int> out;
    for (auto it = l.begin(); it != l.end(); ++it)
        out.push_back(it->id);
    return out;
}

} // namespace

TEST(SkipList, GeneratorSequence) {
    // Each step multiplies by 16807 modulo 2^31 - 1: from 1 comes 16807, then 16807 * 16807 =
    // 282475249, still below the modulus.
    uint32_t x = basic::detail::park_miller(1);
    EXPECT_EQ(x, 16807u);
    x = basic::detail::park_miller(x);
    EXPECT_EQ(x, 282475249u);
    // The full period's closing value: 16807^k mod (2^31 - 1) never reaches 0.
    EXPECT_EQ(basic::detail::park_miller(0x7FFFFFFEu), 0x7FFFFFFFu - 16807u);
}

TEST(SkipList, HeaderGrowthAndLevels) {
    basic::skip_list<int> l;
    EXPECT_EQ(l.levels_allocated(), 0u);
    l.insert(1);
    l.insert(2);
    EXPECT_EQ(l.levels_allocated(), 2u);
    EXPECT_EQ(l.levels_in_use(), 1u) << "the first two nodes are of level 1";
    l.insert(3);
    l.insert(4);
    EXPECT_EQ(l.levels_allocated(), 2u);
    l.insert(5);
    EXPECT_EQ(l.levels_allocated(), 4u) << "grows when the fifth element arrives";
    for (int i = 6; i < 5000; ++i)
        l.insert(i);
    EXPECT_LE(l.levels_in_use(), l.levels_allocated() - 1) << "never the highest allocated level";
    EXPECT_EQ(l.levels_allocated(), 16u);
    // Erasing from the front leaves 4999, the largest value inserted, so the next erase is the one
    // that empties the list.
    while (l.size() > 1)
        l.erase(l.begin());
    EXPECT_EQ(*l.begin(), 4999);
    l.erase(l.begin());
    EXPECT_EQ(l.levels_in_use(), 1u) << "removing the last element leaves one level";
    EXPECT_EQ(l.begin(), l.end());
}

TEST(SkipList, EqualElementsKeepInsertionOrder) {
    basic::skip_list<Item, ByKey> l;
    l.insert({5, 1});
    l.insert({5, 2});
    l.insert({5, 3});
    l.insert({1, 0});
    // Key 1 goes to the front though it came last; the fives keep the order in which they were
    // inserted.
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 2, 3}));
    auto it = l.begin();
    ++it;
    ++it; // the middle of the three equal ones
    l.erase(it);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 3}));
    // An insertion order of its own puts a new equal element first.
    l.insert({5, 4}, [](const Item& a, const Item& b) { return a.key <= b.key; });
    // With <= the new five counts as before its equals, since 5 <= 5 holds, yet it still follows
    // key 1, since 5 <= 1 does not.
    EXPECT_EQ(ids(l), (std::vector<int>{0, 4, 1, 3}));
    // Removing the last element moves the end's back pointer.
    auto last = l.end();
    --last;
    EXPECT_EQ(last->id, 3);
    l.erase(last);
    last = l.end();
    --last;
    EXPECT_EQ(last->id, 1);
}

// Random insertions, removals by position and lower-bound searches against
// std::multiset with the same order (which also keeps equal elements in
// insertion order).
TEST(SkipList, DifferentialAgainstMultiset) {
    basic::allocator_group::global()->acquire_allocator();
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        basic::skip_list<Item, ByKey> l;
        std::multiset<Item, ByKey> m;
        // Three keys give long runs of equal elements; 2000 keys give much shorter ones.
        const int keys = round == 0 ? 3 : round == 1 ? 40
                                                     : 2000;
        int next_id = 0;
        for (int op = 0; op < 20000; ++op) {
            // Draws 0 to 4 insert, 5 to 7 erase, 8 and 9 search, so the containers tend to grow.
            // An empty multiset forces an insertion, which keeps the modulo by m.size() below from
            // dividing by zero.
            const unsigned what = rng() % 10;
            if (what < 5 || m.empty()) {
                const Item it{int(rng() % unsigned(keys)), next_id++};
                auto a = l.insert(it);
                auto b = m.insert(it);
                // Ids are unique within a round, so equal ids mean the same element, not just an
                // equal key.
                ASSERT_EQ(a->id, b->id);
            } else if (what < 8) {
                size_t k = rng() % m.size();
                auto a = l.begin();
                auto b = m.begin();
                for (size_t i = 0; i < k; ++i, ++a, ++b) {
                }
                ASSERT_EQ(a->id, b->id);
                l.erase(a);
                m.erase(b);
            } else {
                // With keys = 3 the stored keys are 0 to 2 and the searched ones -1 to 3, so some
                // searches fall before the first element or past the last.
                const Item key{int(rng() % unsigned(keys + 2)) - 1, -1};
                auto a = l.lower_bound(key);
                auto b = m.lower_bound(key);
                ASSERT_EQ(a == l.end(), b == m.end());
                if (b != m.end()) {
                    ASSERT_EQ(a->id, b->id);
                }
            }
            ASSERT_EQ(l.size(), m.size());
            if (op % 997 == 0) {
                std::vector<int> mi;
                for (const Item& i : m)
                    mi.push_back(i.id);
                ASSERT_EQ(ids(l), mi);
                std::vector<int> back;
                // The end holds no element, so the iterator steps back before it is read;
                // inserting at the front restores forward order for the comparison.
                for (auto it = l.end(); it != l.begin();) {
                    --it;
                    back.insert(back.begin(), it->id);
                }
                ASSERT_EQ(back, mi);
            }
        }
        l.clear();
        EXPECT_TRUE(l.empty());
        EXPECT_EQ(l.begin(), l.end());
        l.insert({1, 1});
        EXPECT_EQ(l.size(), 1u);
    }
    basic::allocator_group::global()->release_allocator();
}

TEST(List, AppendEraseCopy) {
    basic::list<std::string> l;
    for (const char* s : {"a", "b", "c", "d"})
        l.push_back(s);
    EXPECT_EQ(l.size(), 4u);
    basic::list<std::string> copy(l);
    // The range is half-open: first stands on "b" and last on "d", so "b" and "c" go and "d"
    // stays.
    auto first = l.begin();
    ++first;
    auto last = first;
    ++last;
    ++last;
    l.erase(first, last);
    std::string joined;
    for (auto& s : l)
        joined += s;
    EXPECT_EQ(joined, "ad");
    EXPECT_EQ(l.size(), 2u);
    joined.clear();
    for (auto& s : copy)
        joined += s;
    EXPECT_EQ(joined, "abcd");
    EXPECT_EQ(copy.back(), "d");
}

namespace {
struct Counted {
    static inline int copies = 0;
    int v;
    explicit Counted(int x)
        : v(x) {}
    Counted(const Counted& o)
        : v(o.v) { ++copies; }
};
} // namespace

TEST(Any, CopiesCloneAndMovesDoNot) {
    basic::any empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.type(), typeid(void));
    basic::any a(Counted(3));
    // Making the any may itself copy, so later counts are taken relative to this one. Counted has
    // no move constructor, so moving the value itself would show up as a copy.
    const int after_make = Counted::copies;
    basic::any b(a);
    EXPECT_EQ(Counted::copies, after_make + 1);
    basic::any c(std::move(b));
    EXPECT_EQ(Counted::copies, after_make + 1);
    EXPECT_TRUE(b.empty());
    ASSERT_NE(basic::any_cast<Counted>(&c), nullptr);
    EXPECT_EQ(basic::any_cast<Counted>(&c)->v, 3);
    EXPECT_EQ(basic::any_cast<int>(&c), nullptr);
    c = basic::any(7);
    EXPECT_EQ(*c.get<int>(), 7);

    basic::triple<unsigned, double, unsigned> t{2, 1.5, 0x80000};
    EXPECT_EQ(t.first, 2u);
    EXPECT_EQ(t.second, 1.5);
    EXPECT_EQ(t.third, 0x80000u);
}
