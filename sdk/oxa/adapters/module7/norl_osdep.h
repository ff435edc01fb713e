// What the 100G hardware code needs of the layers below it: register access
// and DMA memory through the adapter layer on the record's adapter handle,
// delays, copies into and out of device memory, debug output, lists, bit
// counts and the (empty) lock functions. Also the few adapter-module services
// the command window calls (the tools-queue pair, the required-reset field,
// the base-driver mode), which the module installs as hooks.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

// ---- adapter-module services ----

// Installed by the adapter module; an empty entry gives the fallback named.
struct NORL_MODULE_HOOKS {
  // Take and give back one reference on the tools queue; 0 on success.
  // Fallback: nothing to take, 0.
  OXA_STATUS (*acquire_tools_aq)(OXA_ADAPTER_HANDLE handle);
  OXA_STATUS (*release_tools_aq)(OXA_ADAPTER_HANDLE handle);
  // Records which reset activates a new NVM image (1 power cycle, 2 reboot).
  // Fallback: not recorded.
  void (*set_required_reset)(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
  // TRUE when the base driver is loaded and the adapter was opened in
  // base-driver mode. Fallback: FALSE.
  BOOLEAN (*is_base_driver_mode)(OXA_ADAPTER_HANDLE handle);
};

// Installs the hooks (null: all fallbacks). The table is copied.
void norl_set_module_hooks(const NORL_MODULE_HOOKS* hooks);
const NORL_MODULE_HOOKS& norl_get_module_hooks();

// ---- registers and delays ----

// 32-bit device register access through the adapter layer (a failed read gives 0).
std::uint32_t norl_rd32(NORL_HW* hw, std::uint32_t offset);
void norl_wr32(NORL_HW* hw, std::uint32_t offset, std::uint32_t value);
void norl_usec_delay(std::uint32_t microseconds);
void norl_msec_delay(std::uint32_t milliseconds);

// ---- debug output ----

// Masks of the hardware code's own output.
inline constexpr std::uint32_t NORL_DEBUG_MESSAGES = 0x40;
inline constexpr std::uint32_t NORL_DEBUG_ENTERING = 0x10000;
inline constexpr std::uint32_t NORL_DEBUG_ALWAYS = 0x800000;
inline constexpr std::uint32_t NORL_DEBUG_FLASH = 0x80000;

// Kinds callers give norl_debug (they name the message; the output mask is 0x40).
inline constexpr std::uint32_t NORL_DBG_TRACE = 0x1;
inline constexpr std::uint32_t NORL_DBG_INIT = 0x2;
inline constexpr std::uint32_t NORL_DBG_LINK = 0x10;
inline constexpr std::uint32_t NORL_DBG_NVM = 0x80;
inline constexpr std::uint32_t NORL_DBG_LAN = 0x100;
inline constexpr std::uint32_t NORL_DBG_SCHED = 0x4000;
inline constexpr std::uint32_t NORL_DBG_RES = 0x20000;
inline constexpr std::uint32_t NORL_DBG_AQ_MSG = 0x1000000;
inline constexpr std::uint32_t NORL_DBG_AQ_DESC = 0x2000000;
inline constexpr std::uint32_t NORL_DBG_AQ_DESC_BUF = 0x4000000;
inline constexpr std::uint32_t NORL_DBG_AQ = 0x6000000;

// Most characters of one formatted message, terminator included.
inline constexpr std::uint32_t NORL_DEBUG_TEXT_SIZE = 500;
// Most characters of one line of norl_debug_array, terminator included.
inline constexpr std::uint32_t NORL_DEBUG_ARRAY_LINE_SIZE = 128;

// Whether the OS layer would write a message of the mask anywhere; asked
// before any text is formatted.
inline bool norl_debug_mask_selected(std::uint32_t mask) {
  return OxaIsDebugMaskSelected(mask) != FALSE;
}

// Formats into 500 characters (longer text is cut) and hands the text,
// unchanged, to OxaDebugPrint with mask 0x40. The kind is not used for output.
void norl_debug(NORL_HW* hw, std::uint32_t kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void norl_info(NORL_HW* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void norl_warn(NORL_HW* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the buffer in lines "0x%04X : " then "0x%02X " per byte. A line never
// outgrows its 128-character buffer: rows longer than fit are printed as
// several lines, each starting with the offset of its first byte.
void norl_debug_array(NORL_HW* hw, std::uint32_t kind, std::uint32_t row_length,
                      std::uint32_t group_size, const void* buffer, std::uint32_t length);

// ---- memory ----

// Memory kinds of the copy and fill functions.
inline constexpr std::uint32_t NORL_NONDMA_TO_NONDMA = 0;
inline constexpr std::uint32_t NORL_NONDMA_TO_DMA = 1;
inline constexpr std::uint32_t NORL_DMA_TO_DMA = 2;
inline constexpr std::uint32_t NORL_DMA_TO_NONDMA = 3;
inline constexpr std::uint32_t NORL_NONDMA_MEM = 0;
inline constexpr std::uint32_t NORL_DMA_MEM_KIND = 1;

inline constexpr std::uint32_t NORL_DMA_ALIGNMENT = 4096;

void norl_memcpy(void* destination, const void* source, std::uint32_t length, std::uint32_t kind);
void norl_memset(void* destination, std::uint8_t value, std::uint32_t length, std::uint32_t kind);
// A copy of src: heap memory for kinds 0 and 3, DMA memory for kinds 1 and 2
// (freed with OxaFreeMemory or OxaFreeDeviceDmaMemory); null on failure.
void* norl_memdup(NORL_HW* hw, const void* source, std::uint32_t size, std::uint32_t kind);
void* norl_alloc_dma_mem(NORL_HW* hw, NORL_DMA_MEM* mem, std::uint64_t size);
void norl_free_dma_mem(NORL_HW* hw, NORL_DMA_MEM* mem);
// Heap memory of the hardware code (zeroed); null on failure.
void* norl_malloc(std::uint32_t size);
void norl_free(void* pointer);

// ---- locks (empty: one thread per adapter) ----

void norl_init_lock(NORL_LOCK* lock);
void norl_acquire_lock(NORL_LOCK* lock);
void norl_release_lock(NORL_LOCK* lock);
void norl_destroy_lock(NORL_LOCK* lock);

// ---- lists ----

void norl_init_list_head(NORL_LIST_ENTRY* head);
bool norl_list_empty(const NORL_LIST_ENTRY* head);
void norl_list_add_tail(NORL_LIST_ENTRY* entry, NORL_LIST_ENTRY* head);
void norl_list_add_tail_entry(NORL_LIST_ENTRY* entry, NORL_LIST_ENTRY* head);
void norl_list_del(NORL_LIST_ENTRY* entry);
void norl_list_replace_init(NORL_LIST_ENTRY* old_head, NORL_LIST_ENTRY* new_head);

// ---- bit counts ----

std::uint8_t norl_hweight8(std::uint32_t value);
std::uint8_t norl_hweight32(std::uint32_t value);
