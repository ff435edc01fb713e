// quorl's list: a doubly linked list whose nodes borrow the caller's data or
// own a private copy of it, with search, filter, join, copy and a stable sort
// by caller callbacks. Results are QUORL_STATUS values: 0, 1 (bad argument or
// node not in the list), 13 (allocation failed).
#pragma once
#include <cstdint>

struct QUORL_LIST_ITEM {
    void* Data;
    std::uint32_t DataSize;   // size of an owned copy; 0 for borrowed data
    std::uint32_t OwnsData;   // 1: Data is freed with the node
    QUORL_LIST_ITEM* Next;
    QUORL_LIST_ITEM* Previous;
};

struct QUORL_LIST {
    QUORL_LIST_ITEM* First;
    QUORL_LIST_ITEM* Last;
    std::uint32_t Count;
};

// compare(key, data): 0 when they match (find), 1 exact / 2 partial (best
// match and filter); sort: compare(a, b) 1 when a may stand before b.
typedef std::int32_t (*QUORL_LIST_COMPARE)(const void* key, const void* data);

void QuorlListInitialize(QUORL_LIST* list);
std::uint32_t QuorlListAddItem(QUORL_LIST* list, void* data);
std::uint32_t QuorlListAddItemData(QUORL_LIST* list, const void* data, std::uint32_t size);
std::uint32_t QuorlListRemoveItem(QUORL_LIST* list, QUORL_LIST_ITEM* item);
std::uint32_t QuorlListMoveItem(QUORL_LIST* target, QUORL_LIST* source, QUORL_LIST_ITEM* item);
QUORL_LIST_ITEM* QuorlListGetNextItem(const QUORL_LIST_ITEM* item);
QUORL_LIST_ITEM* QuorlListGetPreviousItem(const QUORL_LIST_ITEM* item);
QUORL_LIST_ITEM* QuorlListGetHead(const QUORL_LIST* list);
QUORL_LIST_ITEM* QuorlListGetTail(const QUORL_LIST* list);
std::uint32_t QuorlListGetCount(const QUORL_LIST* list);
void* QuorlListGetItemData(const QUORL_LIST_ITEM* item);
std::uint32_t QuorlListGetItemIndex(const QUORL_LIST* list, const QUORL_LIST_ITEM* item, std::uint32_t* index);
QUORL_LIST_ITEM* QuorlListFindNext(const QUORL_LIST* list, const QUORL_LIST_ITEM* after, const void* key,
                                   QUORL_LIST_COMPARE compare);
QUORL_LIST_ITEM* QuorlListFindBest(const QUORL_LIST* list, const void* key, QUORL_LIST_COMPARE compare);
std::uint32_t QuorlListFilter(QUORL_LIST* list, const QUORL_LIST* other, QUORL_LIST* target,
                              QUORL_LIST_COMPARE compare, std::uint32_t keep);
std::uint32_t QuorlListJoin(QUORL_LIST* list, QUORL_LIST* other);
std::uint32_t QuorlListCopy(QUORL_LIST* list, const QUORL_LIST* other);
std::uint32_t QuorlListSort(QUORL_LIST* list, QUORL_LIST_COMPARE compare);
std::uint32_t QuorlListFree(QUORL_LIST* list);
