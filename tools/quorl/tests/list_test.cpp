// quorl's list library: appending borrowed and owned data, removal at every
// position, moves between lists, best match, filter, join, copy and the
// stable sort.
#include <gtest/gtest.h>

#include <vector>

#include "tools/quorl/lib/src/quorl_list.h"

namespace {

// Reads each node's data as an int, so it fits only lists that hold ints.
std::vector<int> Values(const QUORL_LIST& list) {
    std::vector<int> out;
    for (QUORL_LIST_ITEM* i = QuorlListGetHead(&list); i != nullptr; i = QuorlListGetNextItem(i))
        out.push_back(*static_cast<int*>(QuorlListGetItemData(i)));
    return out;
}

// Walks the list backwards too: the links and the count agree.
void ExpectConsistent(const QUORL_LIST& list) {
    std::uint32_t forward = 0;
    const QUORL_LIST_ITEM* previous = nullptr;
    for (QUORL_LIST_ITEM* i = list.First; i != nullptr; i = i->Next, ++forward) {
        // Each node must point back to the one just visited; for the first node that is null.
        EXPECT_EQ(i->Previous, previous);
        previous = i;
    }
    // For an empty list the loop never runs and previous stays null, so Last must be null too.
    EXPECT_EQ(previous, list.Last);
    EXPECT_EQ(forward, list.Count);
    EXPECT_EQ(list.First == nullptr, list.Last == nullptr);
}

QUORL_LIST Owned(const std::vector<int>& values) {
    QUORL_LIST list = {};
    // The address passed is that of the loop's own v, which is gone after each turn. Only the
    // copying add works here; a borrowed node would dangle. The caller frees the nodes.
    for (int v : values) EXPECT_EQ(QuorlListAddItemData(&list, &v, sizeof(v)), 0u);
    return list;
}

TEST(QuorlList, AddRefusesBadArgumentsAndOwnsCopies) {
    int value = 5;
    QUORL_LIST list = {};
    // Null list, null data and zero size each give status 1 and must add nothing: the values read
    // further down are just 5 and 6.
    EXPECT_EQ(QuorlListAddItem(nullptr, &value), 1u);
    EXPECT_EQ(QuorlListAddItemData(&list, nullptr, 4), 1u);
    EXPECT_EQ(QuorlListAddItemData(&list, &value, 0), 1u);
    EXPECT_EQ(QuorlListAddItemData(nullptr, &value, 4), 1u);
    ASSERT_EQ(QuorlListAddItemData(&list, &value, sizeof(value)), 0u);
    ASSERT_EQ(QuorlListAddItem(&list, &value), 0u);
    value = 6;
    EXPECT_EQ(Values(list), (std::vector<int>{5, 6}));   // the copy keeps 5, the borrowed node sees 6
    EXPECT_EQ(list.First->OwnsData, 1u);
    EXPECT_EQ(list.First->DataSize, sizeof(int));
    EXPECT_EQ(list.Last->OwnsData, 0u);
    ExpectConsistent(list);
    // The second node's data is a local variable, so the free must release the copy but leave the
    // borrowed address alone.
    EXPECT_EQ(QuorlListFree(&list), 0u);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(QuorlListFree(nullptr), 1u);
}

struct RemoveCase {
    std::size_t position;
    std::vector<int> left;
};

TEST(QuorlList, RemoveAtEveryPositionKeepsTheLinks) {
    // On three nodes, position 0 changes First, position 2 changes Last, and position 1 changes
    // neither, only the links between its neighbours.
    for (const RemoveCase& c : {RemoveCase{0, {2, 3}}, RemoveCase{1, {1, 3}}, RemoveCase{2, {1, 2}}}) {
        QUORL_LIST list = Owned({1, 2, 3});
        QUORL_LIST_ITEM* item = list.First;
        for (std::size_t i = 0; i < c.position; ++i) item = item->Next;
        EXPECT_EQ(QuorlListRemoveItem(&list, item), 0u);
        EXPECT_EQ(Values(list), c.left) << c.position;
        ExpectConsistent(list);
        QuorlListFree(&list);
    }
    // Removing the only node has to clear both ends at once.
    QUORL_LIST one = Owned({7});
    EXPECT_EQ(QuorlListRemoveItem(&one, one.First), 0u);
    EXPECT_EQ(one.First, nullptr);
    EXPECT_EQ(one.Last, nullptr);
    EXPECT_EQ(one.Count, 0u);
    QUORL_LIST other = Owned({9});
    QUORL_LIST list = Owned({1});
    EXPECT_EQ(QuorlListRemoveItem(&list, other.First), 1u);   // not in this list
    EXPECT_EQ(Values(list), std::vector<int>{1});
    std::uint32_t index = 0;
    EXPECT_EQ(QuorlListGetItemIndex(&list, other.First, &index), 1u);
    // The index is written even when the node is not found: it went from 0 to 1, the number of
    // nodes in the list.
    EXPECT_EQ(index, 1u);
    QuorlListFree(&other);
    QuorlListFree(&list);
}

TEST(QuorlList, MoveOnlyFromTheSourceItBelongsTo) {
    QUORL_LIST a = Owned({1, 2});
    QUORL_LIST b = Owned({3});
    QUORL_LIST c = {};
    // The node is in b, not in a, so the move is refused and a stays whole.
    EXPECT_EQ(QuorlListMoveItem(&c, &a, b.First), 1u);
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(QuorlListMoveItem(&c, &a, a.First), 0u);
    EXPECT_EQ(Values(a), std::vector<int>{2});
    EXPECT_EQ(Values(c), std::vector<int>{1});
    ExpectConsistent(a);
    ExpectConsistent(c);
    QUORL_LIST empty = {};
    // An empty source returns 0 although the node is not its own, unlike the foreign node above,
    // which gave 1.
    EXPECT_EQ(QuorlListMoveItem(&c, &empty, a.First), 0u);   // an empty source: nothing done
    EXPECT_EQ(Values(a), std::vector<int>{2});
    QuorlListFree(&a);
    QuorlListFree(&b);
    QuorlListFree(&c);
}

// compare(key, data): 1 exact (equal), 2 partial (same parity).
std::int32_t Match(const void* key, const void* data) {
    const int k = *static_cast<const int*>(key);
    const int d = *static_cast<const int*>(data);
    if (k == d) return 1;
    // Key 5 gives 2 for 3 and 0 for 4. The remainder keeps the sign, so -1 and 1 would count as
    // different parity; the tests use no negative values.
    return (k % 2) == (d % 2) ? 2 : 0;
}

TEST(QuorlList, FindBestPrefersTheLastExactMatch) {
    // For key 5 the nodes compare as 2, 1, 2, 1, 2. The exact match at index 3 replaces the one at
    // index 1, and the partial match after it does not replace an exact one.
    QUORL_LIST list = Owned({3, 5, 7, 5, 1});
    int key = 5;
    QUORL_LIST_ITEM* best = QuorlListFindBest(&list, &key, Match);
    ASSERT_NE(best, nullptr);
    std::uint32_t index = 0;
    EXPECT_EQ(QuorlListGetItemIndex(&list, best, &index), 0u);
    EXPECT_EQ(index, 3u);
    key = 9;   // partial matches only: the last one
    EXPECT_EQ(QuorlListFindBest(&list, &key, Match), list.Last);
    // No value in the list is even, so nothing matches even partially.
    key = 2;
    EXPECT_EQ(QuorlListFindBest(&list, &key, Match), nullptr);
    // FindNext takes the opposite convention to Match: 0 means found. Passing Match here would
    // stop at nodes that do not match.
    auto equal = [](const void* k, const void* d) -> std::int32_t {
        return *static_cast<const int*>(k) == *static_cast<const int*>(d) ? 0 : 1;
    };
    key = 5;
    // A null start searches from the head and finds index 1. Passing that node back continues
    // behind it and finds index 3.
    QUORL_LIST_ITEM* first = QuorlListFindNext(&list, nullptr, &key, equal);
    EXPECT_EQ(first, list.First->Next);
    EXPECT_EQ(QuorlListFindNext(&list, first, &key, equal), list.Last->Previous);
    QuorlListFree(&list);
}

TEST(QuorlList, FilterMovesOrRemovesByMatch) {
    // Against the single 3 in other, 3 is exact, 1 is partial, and 2 and 4 do not match.
    QUORL_LIST list = Owned({1, 2, 3, 4});
    QUORL_LIST other = Owned({3});
    QUORL_LIST target = {};
    // keep 1: the nodes with a (partial) match move: the odd ones.
    EXPECT_EQ(QuorlListFilter(&list, &other, &target, Match, 1), 0u);
    EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));
    EXPECT_EQ(Values(target), (std::vector<int>{1, 3}));
    // keep 0 without a target: the nodes without a match are removed.
    EXPECT_EQ(QuorlListFilter(&list, &other, nullptr, Match, 0), 0u);
    EXPECT_EQ(Values(list), std::vector<int>{});
    ExpectConsistent(list);
    ExpectConsistent(target);
    QuorlListFree(&list);
    QuorlListFree(&other);
    QuorlListFree(&target);
}

TEST(QuorlList, JoinAndCopy) {
    QUORL_LIST a = Owned({1});
    QUORL_LIST empty = {};
    EXPECT_EQ(QuorlListJoin(&a, &empty), 0u);
    EXPECT_EQ(Values(a), std::vector<int>{1});
    QUORL_LIST b = Owned({2, 3});
    QUORL_LIST into = {};
    EXPECT_EQ(QuorlListJoin(&into, &b), 0u);
    EXPECT_EQ(Values(into), (std::vector<int>{2, 3}));
    // The join hands the nodes over and leaves the source empty, which is why neither b nor into
    // is freed at the end.
    EXPECT_EQ(b.Count, 0u);
    EXPECT_EQ(b.First, nullptr);
    EXPECT_EQ(QuorlListJoin(&a, &into), 0u);
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
    ExpectConsistent(a);
    int borrowed = 4;
    ASSERT_EQ(QuorlListAddItem(&a, &borrowed), 0u);
    QUORL_LIST copy = {};
    EXPECT_EQ(QuorlListCopy(&copy, &a), 0u);
    EXPECT_EQ(Values(copy), (std::vector<int>{1, 2, 3, 4}));
    // Compares addresses, not values. If both lists owned one buffer, the two frees below would
    // release it twice.
    EXPECT_NE(copy.First->Data, a.First->Data);   // owned data is copied
    EXPECT_EQ(copy.Last->Data, &borrowed);        // borrowed data stays borrowed
    QuorlListFree(&a);
    QuorlListFree(&copy);
}

// order is the position at insertion. The comparison does not look at it, so it shows afterwards
// whether equal keys kept their sequence.
struct Keyed {
    int key;
    int order;
};

TEST(QuorlList, SortIsStable) {
    QUORL_LIST list = {};
    const std::vector<Keyed> items = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}, {2, 5}};
    for (const Keyed& k : items) ASSERT_EQ(QuorlListAddItemData(&list, &k, sizeof(k)), 0u);
    auto before = [](const void* a, const void* b) -> std::int32_t {
        // Equal keys also answer 1, meaning a may stay ahead of b.
        return static_cast<const Keyed*>(a)->key <= static_cast<const Keyed*>(b)->key ? 1 : 0;
    };
    ASSERT_EQ(QuorlListSort(&list, before), 0u);
    std::vector<int> order;
    for (QUORL_LIST_ITEM* i = list.First; i != nullptr; i = i->Next) order.push_back(static_cast<Keyed*>(i->Data)->order);
    // Key 1 was added at positions 1 and 3, key 2 at 2 and 5, key 3 at 0 and 4.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 5, 0, 4}));
    ExpectConsistent(list);
    EXPECT_EQ(QuorlListSort(&list, nullptr), 1u);
    QuorlListFree(&list);
}

}  // namespace
