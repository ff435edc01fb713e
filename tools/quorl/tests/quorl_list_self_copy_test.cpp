// quorl's list copy into the list itself: the source's count bounds the walk,
// so the copy ends with every item once more, in order.
#include <gtest/gtest.h>

#include <vector>

#include "tools/quorl/lib/src/quorl_list.h"

namespace {

std::vector<int> ItemValues(const QUORL_LIST& list) {
    std::vector<int> values;
    for (QUORL_LIST_ITEM* item = QuorlListGetHead(&list); item != nullptr; item = QuorlListGetNextItem(item))
        values.push_back(*static_cast<int*>(QuorlListGetItemData(item)));
    return values;
}

TEST(QuorlListSelfCopy, CopyingAListIntoItselfDoublesItOnce) {
    QUORL_LIST list = {};
    for (int v : {5, 6}) ASSERT_EQ(QuorlListAddItemData(&list, &v, sizeof v), 0u);
    EXPECT_EQ(QuorlListCopy(&list, &list), 0u);
    EXPECT_EQ(QuorlListGetCount(&list), 4u);
    EXPECT_EQ(ItemValues(list), (std::vector<int>{5, 6, 5, 6}));
    QuorlListFree(&list);
}

}  // namespace
