// What the norlex hardware code needs of the layers below it: register access
// and DMA memory through the adapter layer on the record's adapter handle,
// delays, copies into and out of device memory, debug output, the (empty)
// locks and list helpers.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_type.h"

// Register access through the adapter layer (a failed read gives 0).
std::uint32_t norlex_rd32(NORLEX_HW* hw, std::uint32_t offset);
void norlex_wr32(NORLEX_HW* hw, std::uint32_t offset, std::uint32_t value);
void norlex_usec_delay(std::uint32_t microseconds);
void norlex_msec_delay(std::uint32_t milliseconds);

// Mask of the hardware code's own output, whatever mask the caller names.
inline constexpr std::uint32_t NORLEX_DEBUG_MESSAGES = 0x40;
// Most characters of one formatted message, terminator included.
inline constexpr std::uint32_t NORLEX_DEBUG_TEXT_SIZE = 500;

// Masks callers name (they do not select the output).
inline constexpr std::uint32_t NORLEX_DBG_INIT = 0x2;
inline constexpr std::uint32_t NORLEX_DBG_NVM = 0x80;
inline constexpr std::uint32_t NORLEX_DBG_RES = 0x20000;
inline constexpr std::uint32_t NORLEX_DBG_AQ_MSG = 0x1000000;
inline constexpr std::uint32_t NORLEX_DBG_AQ_DESC = 0x2000000;

// Formats at most 500 characters and hands the text unchanged to
// OxaDebugPrint with mask 0x40.
void norlex_debug(NORLEX_HW* hw, std::uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same without a mask.
void norlex_print(NORLEX_HW* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Memory kinds of the copy and fill functions.
inline constexpr std::uint32_t NORLEX_NONDMA_TO_NONDMA = 0;
inline constexpr std::uint32_t NORLEX_NONDMA_TO_DMA = 1;
inline constexpr std::uint32_t NORLEX_DMA_TO_DMA = 2;
inline constexpr std::uint32_t NORLEX_DMA_TO_NONDMA = 3;
inline constexpr std::uint32_t NORLEX_NONDMA_MEM = 0;
inline constexpr std::uint32_t NORLEX_DMA_MEM = 1;
inline constexpr std::uint32_t NORLEX_DMA_ALIGNMENT = 4096;

void norlex_memcpy(void* destination, const void* source, std::uint32_t length, std::uint32_t kind);
// Kind 0 fills host memory, kind 1 device (DMA) memory; others do nothing.
void norlex_memset(void* destination, std::uint8_t value, std::uint32_t length, std::uint32_t kind);
// A heap copy (freed with norlex_free) made with norlex_memcpy of the kind; null on failure.
void* norlex_memdup(NORLEX_HW* hw, const void* source, std::uint32_t size, std::uint32_t kind);
void* norlex_alloc_dma_mem(NORLEX_HW* hw, NORL_DMA_MEM* mem, std::uint64_t size);
void norlex_free_dma_mem(NORLEX_HW* hw, NORL_DMA_MEM* mem);
// Zeroed heap memory; null on failure.
void* norlex_malloc(std::uint32_t size);
void norlex_free(void* pointer);

void norlex_init_lock(NORLEX_LOCK* lock);
void norlex_acquire_lock(NORLEX_LOCK* lock);
void norlex_release_lock(NORLEX_LOCK* lock);
void norlex_destroy_lock(NORLEX_LOCK* lock);

// Circular doubly linked list and singly headed list helpers.
struct NORLEX_LIST_ENTRY {
  NORLEX_LIST_ENTRY* next;
  NORLEX_LIST_ENTRY* prev;
};
struct NORLEX_SLIST_ENTRY {
  NORLEX_SLIST_ENTRY* next;
};
struct NORLEX_SLIST_HEAD {
  NORLEX_SLIST_ENTRY* first;
};
void norlex_init_list_head(NORLEX_LIST_ENTRY* head);
bool norlex_list_empty(const NORLEX_LIST_ENTRY* head);
void norlex_list_add_tail(NORLEX_LIST_ENTRY* entry, NORLEX_LIST_ENTRY* head);
void norlex_list_del(NORLEX_LIST_ENTRY* entry);
void norlex_init_slist_head(NORLEX_SLIST_HEAD* head);
bool norlex_slist_empty(const NORLEX_SLIST_HEAD* head);
void norlex_slist_add_head(NORLEX_SLIST_ENTRY* entry, NORLEX_SLIST_HEAD* head);
void norlex_slist_del(NORLEX_SLIST_ENTRY* entry, NORLEX_SLIST_HEAD* head);
