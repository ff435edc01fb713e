/*
 * Maps the hardware code's needs for registers, delays, memory and debug text onto the Oxa library
 * calls, and adds small intrusive lists. Register and DMA calls reach the device through hw->back,
 * which must be set before they are used. The memory kind passed by the caller decides which copy
 * or fill routine runs, so it has to match where the pointers really lie. List entries belong to
 * the caller; the helpers link and unlink them without allocating or freeing.
 */
#include "sdk/oxa/adapters/module8/norlex_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSourceFile[] = "norlex_osdep.cpp";

__attribute__((format(printf, 1, 0))) void print_text(const char* format, va_list arguments) {
  char text[NORLEX_DEBUG_TEXT_SIZE];
  // A longer message is cut to 499 characters and its terminator. After a formatting error the
  // text is emptied, so the buffer is not printed with undefined content.
  if (std::vsnprintf(text, sizeof(text), format, arguments) < 0) text[0] = '\0';
  // The finished text goes through "%s", so a percent sign in it is not taken as a new format.
  OxaDebugPrint(NORLEX_DEBUG_MESSAGES, "%s", text);
}

}  // namespace

std::uint32_t norlex_rd32(NORLEX_HW* hw, std::uint32_t offset) {
  std::uint32_t value = 0;
  // The caller cannot tell a failed read from a register that holds 0.
  if (OxaReadMacRegister32(hw->back, offset, &value) != OXA_SUCCESS) return 0;
  return value;
}

void norlex_wr32(NORLEX_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, offset, value);
}

void norlex_usec_delay(std::uint32_t microseconds) { OxaDelayMicroseconds(microseconds); }

void norlex_msec_delay(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

void norlex_debug(NORLEX_HW* hw, std::uint32_t mask, const char* format, ...) {
  (void)hw;
  (void)mask;
  // Tested before formatting, so unselected output costs no formatting work.
  if (!OxaIsDebugMaskSelected(NORLEX_DEBUG_MESSAGES)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(format, arguments);
  va_end(arguments);
}

void norlex_print(NORLEX_HW* hw, const char* format, ...) {
  (void)hw;
  if (!OxaIsDebugMaskSelected(NORLEX_DEBUG_MESSAGES)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(format, arguments);
  va_end(arguments);
}

void norlex_memcpy(void* destination, const void* source, std::uint32_t length, std::uint32_t kind) {
  // A null pointer on either side makes the copy a silent no-op, and so does an unknown kind;
  // callers get no sign of it.
  if (destination == nullptr || source == nullptr) return;
  switch (kind) {
    case NORLEX_NONDMA_TO_NONDMA:
      OxaMemoryCopy(destination, source, length);
      break;
    case NORLEX_NONDMA_TO_DMA:
      OxaCopyToMappedMemory(destination, source, length);
      break;
    case NORLEX_DMA_TO_DMA:
      OxaCopyMappedToMappedMemory(destination, source, length);
      break;
    case NORLEX_DMA_TO_NONDMA:
      OxaCopyFromMappedMemory(destination, source, length);
      break;
    default:
      break;
  }
}

void norlex_memset(void* destination, std::uint8_t value, std::uint32_t length, std::uint32_t kind) {
  if (destination == nullptr) return;
  if (kind == NORLEX_NONDMA_MEM) {
    std::memset(destination, value, length);
  } else if (kind == NORLEX_DMA_MEM) {
    OxaSetMappedMemory(destination, value, length);
  }
}

void* norlex_memdup(NORLEX_HW* hw, const void* source, std::uint32_t size, std::uint32_t kind) {
  (void)hw;
  void* copy = OxaAllocateMemory(size, kSourceFile, __LINE__);
  // The kind describes the source as well: a copy out of device memory into this heap block needs
  // NORLEX_DMA_TO_NONDMA.
  if (copy != nullptr) norlex_memcpy(copy, source, size, kind);
  return copy;
}

void* norlex_alloc_dma_mem(NORLEX_HW* hw, NORL_DMA_MEM* mem, std::uint64_t size) {
  // The allocator takes a 32-bit size, so a larger one is refused here; the cast would otherwise
  // turn 0x100000010 into 16 bytes.
  if (size == 0 || size > 0xFFFFFFFFu || hw == nullptr || hw->back == nullptr || mem == nullptr) {
    return nullptr;
  }
  mem->va = OxaAllocateDeviceDmaMemory(hw->back, static_cast<std::uint32_t>(size),
                                       NORLEX_DMA_ALIGNMENT, &mem->pa, kSourceFile, __LINE__);
  // The record is cleared on failure, so a later norlex_free_dma_mem on it finds a null address
  // and does nothing.
  if (mem->va == nullptr) {
    mem->pa = 0;
    mem->size = 0;
    return nullptr;
  }
  mem->size = size;
  return mem->va;
}

void norlex_free_dma_mem(NORLEX_HW* hw, NORL_DMA_MEM* mem) {
  if (hw == nullptr || mem == nullptr || hw->back == nullptr || mem->va == nullptr) return;
  OxaFreeDeviceDmaMemory(hw->back, mem->va, kSourceFile, __LINE__);
  // Clearing the record makes a second free of it harmless.
  mem->va = nullptr;
  mem->pa = 0;
  mem->size = 0;
}

void* norlex_malloc(std::uint32_t size) { return OxaAllocateMemory(size, kSourceFile, __LINE__); }

void norlex_free(void* pointer) {
  if (pointer != nullptr) OxaFreeMemory(pointer, kSourceFile, __LINE__);
}

// The four lock calls have no effect and so do not serialize the code between them.
void norlex_init_lock(NORLEX_LOCK* lock) { (void)lock; }
void norlex_acquire_lock(NORLEX_LOCK* lock) { (void)lock; }
void norlex_release_lock(NORLEX_LOCK* lock) { (void)lock; }
void norlex_destroy_lock(NORLEX_LOCK* lock) { (void)lock; }

void norlex_init_list_head(NORLEX_LIST_ENTRY* head) {
  // An empty list is a head that points to itself, which spares norlex_list_add_tail a null check.
  head->next = head;
  head->prev = head;
}

bool norlex_list_empty(const NORLEX_LIST_ENTRY* head) { return head->next == head; }

void norlex_list_add_tail(NORLEX_LIST_ENTRY* entry, NORLEX_LIST_ENTRY* head) {
  entry->prev = head->prev;
  entry->next = head;
  // The old tail must be linked before head->prev is overwritten. In an empty list the old tail is
  // the head itself, so this sets head->next.
  head->prev->next = entry;
  head->prev = entry;
}

void norlex_list_del(NORLEX_LIST_ENTRY* entry) {
  // Unlinked entries have null links, so removing the same entry twice changes nothing.
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  entry->next = nullptr;
  entry->prev = nullptr;
}

void norlex_init_slist_head(NORLEX_SLIST_HEAD* head) { head->first = nullptr; }

bool norlex_slist_empty(const NORLEX_SLIST_HEAD* head) { return head->first == nullptr; }

void norlex_slist_add_head(NORLEX_SLIST_ENTRY* entry, NORLEX_SLIST_HEAD* head) {
  entry->next = head->first;
  head->first = entry;
}

void norlex_slist_del(NORLEX_SLIST_ENTRY* entry, NORLEX_SLIST_HEAD* head) {
  // Walks the links rather than the entries, so removing the first entry rewrites head->first
  // without a special case. An entry that is not found is left unchanged.
  for (NORLEX_SLIST_ENTRY** link = &head->first; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      entry->next = nullptr;
      return;
    }
  }
}
