/*
 * Forwards register, delay, allocation and copy requests of the hardware code to the Oxa library,
 * using hw->back as the adapter handle where one is needed. The copy and fill calls take a kind
 * that says which side is device memory, and it must match how the block was allocated because it
 * alone picks the library routine. Debug text passes a mask test, is built in a fixed stack buffer
 * and then goes to OxaDebugPrint. The lists are circular and link entries in place, so they
 * allocate nothing. The only state held here is the hook table, which is shared by all adapters.
 */
#include "sdk/oxa/adapters/module7/norl_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSourceFile[] = "norl_osdep.cpp";

NORL_MODULE_HOOKS g_hooks = {};

__attribute__((format(printf, 1, 0))) void print_text(const char* format, va_list arguments) {
  char text[NORL_DEBUG_TEXT_SIZE];
  // Longer text is cut to 499 characters plus the terminator. A negative result means a formatting
  // error, and the buffer is then made an empty string so that no unset bytes are printed.
  if (std::vsnprintf(text, sizeof(text), format, arguments) < 0) text[0] = '\0';
  // The text goes out as an argument of "%s", because a percent sign in the finished message would
  // otherwise be read as a new conversion.
  OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s", text);
}

}  // namespace

void norl_set_module_hooks(const NORL_MODULE_HOOKS* hooks) {
  g_hooks = hooks != nullptr ? *hooks : NORL_MODULE_HOOKS{};
}

const NORL_MODULE_HOOKS& norl_get_module_hooks() { return g_hooks; }

std::uint32_t norl_rd32(NORL_HW* hw, std::uint32_t offset) {
  std::uint32_t value = 0;
  // A caller can't tell a failed read from a register that really holds 0.
  if (OxaReadMacRegister32(hw->back, offset, &value) != OXA_SUCCESS) return 0;
  return value;
}

void norl_wr32(NORL_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, offset, value);
}

void norl_usec_delay(std::uint32_t microseconds) { OxaDelayMicroseconds(microseconds); }

void norl_msec_delay(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

void norl_debug(NORL_HW* hw, std::uint32_t kind, const char* format, ...) {
  (void)hw;
  (void)kind;
  if (!norl_debug_mask_selected(NORL_DEBUG_MESSAGES)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(format, arguments);
  va_end(arguments);
}

void norl_info(NORL_HW* hw, const char* format, ...) {
  (void)hw;
  if (!norl_debug_mask_selected(NORL_DEBUG_MESSAGES)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(format, arguments);
  va_end(arguments);
}

void norl_warn(NORL_HW* hw, const char* format, ...) {
  (void)hw;
  if (!norl_debug_mask_selected(NORL_DEBUG_MESSAGES)) return;
  va_list arguments;
  va_start(arguments, format);
  print_text(format, arguments);
  va_end(arguments);
}

void norl_debug_array(NORL_HW* hw, std::uint32_t kind, std::uint32_t row_length,
                      std::uint32_t group_size, const void* buffer, std::uint32_t length) {
  (void)kind;
  (void)group_size;
  // A row length of 0 must stop here, since it is the divisor of offset % row_length below.
  if (hw == nullptr || buffer == nullptr || length == 0 || row_length == 0) return;
  if (!norl_debug_mask_selected(NORL_DEBUG_MESSAGES)) return;
  // Room for the widest offset ("0xFFFFFFFF : "), the newline and the
  // terminator; a row that needs more is carried on the next line.
  constexpr std::uint32_t kPrefix = 13;
  constexpr std::uint32_t kByte = 5;
  // Each byte prints as five characters, "0xAB ", so (128 - 13 - 2) / 5 gives at most 22 bytes on
  // a line.
  constexpr std::uint32_t kFit = (NORL_DEBUG_ARRAY_LINE_SIZE - kPrefix - 2) / kByte;
  const std::uint32_t per_line = row_length < kFit ? row_length : kFit;
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t offset = 0;
  while (offset < length) {
    char line[NORL_DEBUG_ARRAY_LINE_SIZE];
    std::size_t used = 0;
    auto append = [&](const char* format, unsigned value) {
      if (used >= sizeof(line)) return;
      // snprintf returns the length it wanted, not what it stored, so used can pass the end of the
      // buffer; the clamp below puts it back on the terminator.
      const int n = std::snprintf(line + used, sizeof(line) - used, format, value);
      if (n > 0) used += static_cast<std::size_t>(n);
      if (used >= sizeof(line)) used = sizeof(line) - 1;
    };
    append("0x%04X : ", offset);
    // Lines break at row ends as well as at the fit limit. With rows of 32 and 40 bytes in total,
    // the lines start at offsets 0, 22 and 32 and hold 22, 10 and 8 bytes.
    const std::uint32_t in_row = offset % row_length;
    std::uint32_t count = length - offset;
    if (count > row_length - in_row) count = row_length - in_row;
    if (count > per_line) count = per_line;
    for (std::uint32_t i = 0; i < count; ++i) append("0x%02X ", bytes[offset + i]);
    append("%c", '\n');
    OxaDebugPrint(NORL_DEBUG_MESSAGES, "%s", line);
    offset += count;
  }
}

void norl_memcpy(void* destination, const void* source, std::uint32_t length, std::uint32_t kind) {
  if (destination == nullptr || source == nullptr) return;
  // An unknown kind copies nothing, and the caller isn't told.
  switch (kind) {
    case NORL_NONDMA_TO_NONDMA:
      OxaMemoryCopy(destination, source, length);
      break;
    case NORL_NONDMA_TO_DMA:
      OxaCopyToMappedMemory(destination, source, length);
      break;
    case NORL_DMA_TO_DMA:
      OxaCopyMappedToMappedMemory(destination, source, length);
      break;
    case NORL_DMA_TO_NONDMA:
      OxaCopyFromMappedMemory(destination, source, length);
      break;
    default:
      break;
  }
}

void norl_memset(void* destination, std::uint8_t value, std::uint32_t length, std::uint32_t kind) {
  if (destination == nullptr) return;
  if (kind == NORL_NONDMA_MEM) {
    std::memset(destination, value, length);
  } else if (kind == NORL_DMA_MEM_KIND) {
    OxaSetMappedMemory(destination, value, length);
  }
}

void* norl_memdup(NORL_HW* hw, const void* source, std::uint32_t size, std::uint32_t kind) {
  void* copy = nullptr;
  // Only the destination side decides which allocator is used; the source side matters later, in
  // norl_memcpy. The kind also tells the caller which free function the copy needs.
  switch (kind) {
    case NORL_NONDMA_TO_NONDMA:
    case NORL_DMA_TO_NONDMA:
      copy = OxaAllocateMemory(size, kSourceFile, __LINE__);
      break;
    case NORL_NONDMA_TO_DMA:
    case NORL_DMA_TO_DMA:
      copy = OxaAllocateDeviceDmaMemory(hw->back, size, NORL_DMA_ALIGNMENT, nullptr, kSourceFile,
                                        __LINE__);
      break;
    default:
      return nullptr;
  }
  if (copy != nullptr) norl_memcpy(copy, source, size, kind);
  return copy;
}

void* norl_alloc_dma_mem(NORL_HW* hw, NORL_DMA_MEM* mem, std::uint64_t size) {
  // The allocator takes a 32-bit size, so a larger one is refused instead of cut: 0x100000001
  // would otherwise allocate 1 byte. A refusal here leaves mem untouched, while a failed
  // allocation clears it.
  if (size == 0 || size > 0xFFFFFFFFu || hw == nullptr || hw->back == nullptr || mem == nullptr) {
    return nullptr;
  }
  mem->va = OxaAllocateDeviceDmaMemory(hw->back, static_cast<std::uint32_t>(size),
                                       NORL_DMA_ALIGNMENT, &mem->pa, kSourceFile, __LINE__);
  if (mem->va == nullptr) {
    mem->pa = 0;
    mem->size = 0;
    return nullptr;
  }
  mem->size = size;
  return mem->va;
}

void norl_free_dma_mem(NORL_HW* hw, NORL_DMA_MEM* mem) {
  if (hw == nullptr || mem == nullptr || hw->back == nullptr) return;
  OxaFreeDeviceDmaMemory(hw->back, mem->va, kSourceFile, __LINE__);
  // The record is cleared so that it no longer names memory that has been given back.
  mem->va = nullptr;
  mem->pa = 0;
  mem->size = 0;
}

void* norl_malloc(std::uint32_t size) { return OxaAllocateMemory(size, kSourceFile, __LINE__); }

void norl_free(void* pointer) { OxaFreeMemory(pointer, kSourceFile, __LINE__); }

void norl_init_lock(NORL_LOCK* lock) { (void)lock; }
void norl_acquire_lock(NORL_LOCK* lock) { (void)lock; }
void norl_release_lock(NORL_LOCK* lock) { (void)lock; }
void norl_destroy_lock(NORL_LOCK* lock) { (void)lock; }

// An empty list is a head that points at itself. Adding and removing therefore need no null
// checks, but a head must be initialised before its first use.
void norl_init_list_head(NORL_LIST_ENTRY* head) {
  head->next = head;
  head->prev = head;
}

bool norl_list_empty(const NORL_LIST_ENTRY* head) { return head->next == head; }

void norl_list_add_tail(NORL_LIST_ENTRY* entry, NORL_LIST_ENTRY* head) {
  NORL_LIST_ENTRY* last = head->prev;
  entry->next = head;
  entry->prev = last;
  last->next = entry;
  head->prev = entry;
}

void norl_list_add_tail_entry(NORL_LIST_ENTRY* entry, NORL_LIST_ENTRY* head) {
  entry->prev = head->prev;
  entry->next = head;
  // The old last entry is reached through head->prev, so it must be linked before head->prev is
  // overwritten on the next line.
  head->prev->next = entry;
  head->prev = entry;
}

// The entry must be on a list, as both neighbours are dereferenced. Its links are null afterwards,
// so a loop that deletes while walking has to fetch the next entry first.
void norl_list_del(NORL_LIST_ENTRY* entry) {
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  entry->next = nullptr;
  entry->prev = nullptr;
}

void norl_list_replace_init(NORL_LIST_ENTRY* old_head, NORL_LIST_ENTRY* new_head) {
  // An empty list needs its own case: copying its links would leave new_head pointing at old_head.
  if (norl_list_empty(old_head)) {
    norl_init_list_head(new_head);
    return;
  }
  new_head->next = old_head->next;
  new_head->prev = old_head->prev;
  // The first and last entries still point at old_head and must be turned to the new head before
  // the old one is reset. Whatever new_head linked to before is overwritten.
  new_head->next->prev = new_head;
  new_head->prev->next = new_head;
  norl_init_list_head(old_head);
}

// Only the low eight bits count, so 0x1FF gives 8 and not 9.
std::uint8_t norl_hweight8(std::uint32_t value) {
  return static_cast<std::uint8_t>(__builtin_popcount(value & 0xFFu));
}

std::uint8_t norl_hweight32(std::uint32_t value) {
  return static_cast<std::uint8_t>(__builtin_popcount(value));
}
