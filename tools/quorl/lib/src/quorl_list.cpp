/*
 * Keeps nodes in a doubly linked chain and leaves the meaning of their data to the callers'
 * compare functions. The two add functions allocate nodes, and QuorlListRemoveItem releases them
 * together with data they own; moving and joining hand over the nodes themselves, so ownership
 * goes with them. A list has to be zeroed with QuorlListInitialize before its first use. Find,
 * best match and sort read the compare result differently, so a callback written for one does not
 * fit the others.
 */
#include "tools/quorl/lib/src/quorl_list.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char* kListSource = "lib\\src\\quorl_list";
constexpr std::uint32_t kListSuccess = 0;
constexpr std::uint32_t kListInvalid = 1;
constexpr std::uint32_t kListNoMemory = 13;

// Compares addresses and never reads item, so a node of another list is simply not found.
bool Contains(const QUORL_LIST* list, const QUORL_LIST_ITEM* item) {
    for (const QUORL_LIST_ITEM* at = list->First; at != nullptr; at = at->Next)
        if (at == item) return true;
    return false;
}

// Takes the node out of the list without freeing anything.
void Unlink(QUORL_LIST* list, QUORL_LIST_ITEM* item) {
    // A node with no neighbour on one side is an end of the list, so First or Last moves in place
    // of a link.
    if (item->Previous != nullptr) item->Previous->Next = item->Next;
    else list->First = item->Next;
    if (item->Next != nullptr) item->Next->Previous = item->Previous;
    else list->Last = item->Previous;
    item->Next = nullptr;
    item->Previous = nullptr;
    --list->Count;
}

void Append(QUORL_LIST* list, QUORL_LIST_ITEM* item) {
    item->Next = nullptr;
    item->Previous = list->Last;
    if (list->Last == nullptr) list->First = item;
    else list->Last->Next = item;
    list->Last = item;
    ++list->Count;
}

// Puts the node after `after`, or first when after is null.
void InsertAfter(QUORL_LIST* list, QUORL_LIST_ITEM* after, QUORL_LIST_ITEM* item) {
    if (after == nullptr) {
        item->Previous = nullptr;
        item->Next = list->First;
        if (list->First != nullptr) list->First->Previous = item;
        else list->Last = item;
        list->First = item;
    } else {
        item->Previous = after;
        item->Next = after->Next;
        if (after->Next != nullptr) after->Next->Previous = item;
        else list->Last = item;
        after->Next = item;
    }
    ++list->Count;
}

}  // namespace

void QuorlListInitialize(QUORL_LIST* list) {
    if (list != nullptr) std::memset(list, 0, sizeof(*list));
}

// Stores the pointer as it is, null included; the data has to stay valid for as long as the node
// is used.
std::uint32_t QuorlListAddItem(QUORL_LIST* list, void* data) {
    if (list == nullptr) return kListInvalid;
    auto* item = static_cast<QUORL_LIST_ITEM*>(OxaAllocateMemory(sizeof(QUORL_LIST_ITEM), kListSource, __LINE__));
    if (item == nullptr) return kListNoMemory;
    item->Data = data;
    item->DataSize = 0;
    item->OwnsData = 0;
    Append(list, item);
    return kListSuccess;
}

// Copies size bytes; pointers inside them still lead to the caller's objects. The node starts out
// as a borrowing one and is marked as owner once it is in the list.
std::uint32_t QuorlListAddItemData(QUORL_LIST* list, const void* data, std::uint32_t size) {
    if (list == nullptr || data == nullptr || size == 0) return kListInvalid;
    void* copy = OxaAllocateMemory(size, kListSource, __LINE__);
    if (copy == nullptr) return kListNoMemory;
    std::memcpy(copy, data, size);
    const std::uint32_t status = QuorlListAddItem(list, copy);
    if (status != kListSuccess) {
        OxaFreeMemory(copy, kListSource, __LINE__);
        return status;
    }
    // QuorlListAddItem puts the new node last, so Last is the one to mark.
    list->Last->DataSize = size;
    list->Last->OwnsData = 1;
    return kListSuccess;
}

// The node is gone after success, so a caller walking the list has to fetch the next one first.
// The membership test makes a removal take time in proportion to the list's length.
std::uint32_t QuorlListRemoveItem(QUORL_LIST* list, QUORL_LIST_ITEM* item) {
    if (list == nullptr || item == nullptr || !Contains(list, item)) return kListInvalid;
    Unlink(list, item);
    if (item->OwnsData == 1) OxaFreeMemory(item->Data, kListSource, __LINE__);
    OxaFreeMemory(item, kListSource, __LINE__);
    return kListSuccess;
}

std::uint32_t QuorlListMoveItem(QUORL_LIST* target, QUORL_LIST* source, QUORL_LIST_ITEM* item) {
    if (target == nullptr || source == nullptr || item == nullptr) return kListInvalid;
    // An empty source counts as success whatever item is; otherwise a node that is not in it is
    // refused.
    if (source->Count == 0) return kListSuccess;
    if (!Contains(source, item)) return kListInvalid;
    Unlink(source, item);
    Append(target, item);
    return kListSuccess;
}

QUORL_LIST_ITEM* QuorlListGetNextItem(const QUORL_LIST_ITEM* item) { return item != nullptr ? item->Next : nullptr; }
QUORL_LIST_ITEM* QuorlListGetPreviousItem(const QUORL_LIST_ITEM* item) {
    return item != nullptr ? item->Previous : nullptr;
}
QUORL_LIST_ITEM* QuorlListGetHead(const QUORL_LIST* list) { return list != nullptr ? list->First : nullptr; }
QUORL_LIST_ITEM* QuorlListGetTail(const QUORL_LIST* list) { return list != nullptr ? list->Last : nullptr; }
std::uint32_t QuorlListGetCount(const QUORL_LIST* list) { return list != nullptr ? list->Count : 0; }
void* QuorlListGetItemData(const QUORL_LIST_ITEM* item) { return item != nullptr ? item->Data : nullptr; }

// Counts from 0. When the node is not found, index receives the number of nodes and the result is
// 1.
std::uint32_t QuorlListGetItemIndex(const QUORL_LIST* list, const QUORL_LIST_ITEM* item, std::uint32_t* index) {
    if (list == nullptr || item == nullptr || index == nullptr) return kListInvalid;
    std::uint32_t position = 0;
    for (const QUORL_LIST_ITEM* at = list->First; at != nullptr; at = at->Next, ++position) {
        if (at == item) {
            *index = position;
            return kListSuccess;
        }
    }
    *index = position;
    return kListInvalid;
}

// A null after starts at the head; passing each hit back as after visits the matches in list
// order. Whether after belongs to the list is not checked.
QUORL_LIST_ITEM* QuorlListFindNext(const QUORL_LIST* list, const QUORL_LIST_ITEM* after, const void* key,
                                   QUORL_LIST_COMPARE compare) {
    if (list == nullptr || key == nullptr || compare == nullptr) return nullptr;
    for (QUORL_LIST_ITEM* at = after != nullptr ? after->Next : list->First; at != nullptr; at = at->Next)
        if (compare(key, at->Data) == 0) return at;
    return nullptr;
}

// Goes through the whole list, so the last match of a kind wins: compare results 2, 1, 2, 1 give
// the fourth node, and 2, 0, 2 the third.
QUORL_LIST_ITEM* QuorlListFindBest(const QUORL_LIST* list, const void* key, QUORL_LIST_COMPARE compare) {
    if (list == nullptr || compare == nullptr) return nullptr;
    QUORL_LIST_ITEM* exact = nullptr;
    QUORL_LIST_ITEM* partial = nullptr;
    for (QUORL_LIST_ITEM* at = list->First; at != nullptr; at = at->Next) {
        const std::int32_t match = compare(key, at->Data);
        if (match == 1) exact = at;
        else if (match == 2) partial = at;
    }
    return exact != nullptr ? exact : partial;
}

// Takes nodes out of list: with keep 1 those that have a match in other, with another value those
// that have none. They go to target, or are freed when it is null. target must not be list itself,
// since nodes appended to its end would be met again.
std::uint32_t QuorlListFilter(QUORL_LIST* list, const QUORL_LIST* other, QUORL_LIST* target,
                              QUORL_LIST_COMPARE compare, std::uint32_t keep) {
    if (list == nullptr || other == nullptr || compare == nullptr) return kListInvalid;
    // An empty other leaves list as it is, even when the unmatched nodes are asked for.
    if (list->Count == 0 || other->Count == 0) return kListSuccess;
    QUORL_LIST_ITEM* at = list->First;
    while (at != nullptr) {
        // Read before the node is moved or freed, because either one loses this link.
        QUORL_LIST_ITEM* next = at->Next;
        const bool matched = QuorlListFindBest(other, at->Data, compare) != nullptr;
        if (matched == (keep == 1)) {
            const std::uint32_t status =
                target != nullptr ? QuorlListMoveItem(target, list, at) : QuorlListRemoveItem(list, at);
            if (status != kListSuccess) return status;
        }
        at = next;
    }
    return kListSuccess;
}

std::uint32_t QuorlListJoin(QUORL_LIST* list, QUORL_LIST* other) {
    if (list == nullptr || other == nullptr) return kListInvalid;
    // Joining a list to itself would close its chain into a ring.
    if (other->Count == 0 || list == other) return kListSuccess;
    if (list->Last == nullptr) {
        list->First = other->First;
    } else {
        list->Last->Next = other->First;
        other->First->Previous = list->Last;
    }
    list->Last = other->Last;
    list->Count += other->Count;
    // The nodes now belong to list alone; if other kept them, freeing both lists would free them
    // twice.
    std::memset(other, 0, sizeof(*other));
    return kListSuccess;
}

// Owned data is duplicated, borrowed data is shared with the source. After a failure the nodes
// added so far stay in list.
std::uint32_t QuorlListCopy(QUORL_LIST* list, const QUORL_LIST* other) {
    if (list == nullptr || other == nullptr) return kListInvalid;
    // The source's count bounds the walk, so copying a list into itself ends.
    const QUORL_LIST_ITEM* at = other->First;
    for (std::uint32_t n = other->Count; n > 0 && at != nullptr; --n, at = at->Next) {
        const std::uint32_t status =
            at->DataSize != 0 ? QuorlListAddItemData(list, at->Data, at->DataSize) : QuorlListAddItem(list, at->Data);
        if (status != kListSuccess) return status;
    }
    return kListSuccess;
}

// Insertion sort: each node walks back to the nearest one that may stand before it. Sorting 3, 1,
// 2 upwards, 1 finds none and goes first, giving 1, 3, 2; then 2 passes 3 and stops behind 1.
// compare has to return 1 for equal items too, or they change their order.
std::uint32_t QuorlListSort(QUORL_LIST* list, QUORL_LIST_COMPARE compare) {
    if (list == nullptr || compare == nullptr) return kListInvalid;
    QUORL_LIST_ITEM* q = list->First != nullptr ? list->First->Next : nullptr;
    while (q != nullptr) {
        // Taken before the move, after which q's own link leads back into the sorted part.
        QUORL_LIST_ITEM* next = q->Next;
        QUORL_LIST_ITEM* r = q->Previous;
        while (r != nullptr && compare(r->Data, q->Data) != 1) r = r->Previous;
        if (r != q->Previous) {
            Unlink(list, q);
            InsertAfter(list, r, q);
        }
        q = next;
    }
    return kListSuccess;
}

// Removes from the tail until nothing is left. The QUORL_LIST itself is not freed and can be
// filled again.
std::uint32_t QuorlListFree(QUORL_LIST* list) {
    if (list == nullptr) return kListInvalid;
    while (list->Last != nullptr) (void)QuorlListRemoveItem(list, list->Last);
    std::memset(list, 0, sizeof(*list));
    return kListSuccess;
}
