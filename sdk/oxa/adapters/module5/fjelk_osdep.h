// What the 40G hardware code needs of the layers below it: register access
// through the adapter, delays, DMA and plain memory, copies, the (empty) lock
// functions, the message print, and the few adapter-module services that the
// admin queue engine calls. Everything goes through one narrow table,
// FJELK_OS_SERVICES, so the adapter module can route each service through the
// adapter layer; an empty entry gives the documented fallback.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"

struct FJELK_OS_SERVICES {
  // Register access. Without a route the record's mapped register window is
  // used (a register reads as 0 when none is mapped).
  std::uint32_t (*read_register)(FJELK_HW* hw, std::uint32_t offset);
  void (*write_register)(FJELK_HW* hw, std::uint32_t offset, std::uint32_t value);
  // Physically contiguous DMA memory; null when refused. Without a route the
  // OS layer's DMA memory is used.
  void* (*allocate_dma)(FJELK_HW* hw, std::uint32_t size, std::uint32_t alignment,
                        std::uint64_t* physical_address);
  void (*free_dma)(FJELK_HW* hw, void* virtual_address);
  // Waits at least that long on the caller's thread (the driver's delay
  // without a route).
  void (*delay_microseconds)(std::uint32_t microseconds);

  // Adapter-module services of the send entry. Without a route: not
  // driverless; no base-driver path (non-zero); the firmware-reset wait and
  // the tools-set hand-over do nothing; no flash ownership held.
  BOOLEAN (*is_driverless_mode)();
  OXA_STATUS (*base_driver_execute_aq_command)(OXA_ADAPTER_HANDLE adapter, FJELK_AQ_DESC* desc,
                                               void* buffer, std::uint16_t* size,
                                               std::uint8_t wait);
  OXA_STATUS (*wait_for_emp_reset_completion)(OXA_ADAPTER_HANDLE adapter);
  BOOLEAN (*holds_tools_aq)(OXA_ADAPTER_HANDLE adapter);
  std::uint32_t* (*tools_aq_reference_count)(OXA_ADAPTER_HANDLE adapter);
  OXA_STATUS (*acquire_tools_aq)(OXA_ADAPTER_HANDLE adapter, std::uint8_t set_pf_context);
  OXA_STATUS (*release_tools_aq)(OXA_ADAPTER_HANDLE adapter);
  // Flash ownership marks of the adapter: 1 write, 2 read, 0 none.
  std::uint32_t (*flash_ownership_mode)(OXA_ADAPTER_HANDLE adapter);
  OXA_STATUS (*acquire_flash_ownership)(OXA_ADAPTER_HANDLE adapter, std::uint8_t write);
  OXA_STATUS (*release_flash_ownership)(OXA_ADAPTER_HANDLE adapter);
  // A register write through the firmware (falls back to write_register).
  OXA_STATUS (*write_register_via_aq)(OXA_ADAPTER_HANDLE adapter, std::uint32_t offset,
                                      std::uint32_t value);
};

// Installs the routes (null: all fallbacks). The table is copied.
void fjelk_set_os_services(const FJELK_OS_SERVICES* services);
const FJELK_OS_SERVICES& fjelk_get_os_services();

// Register access of the hardware code.
std::uint32_t fjelk_rd32(FJELK_HW* hw, std::uint32_t offset);
void fjelk_wr32(FJELK_HW* hw, std::uint32_t offset, std::uint32_t value);

void fjelk_usec_delay(std::uint32_t microseconds);
void fjelk_msec_delay(std::uint32_t milliseconds);

// Memory types of fjelk_allocate_dma_mem (not used) and fjelk_memset.
inline constexpr std::uint32_t FJELK_NONDMA_MEM = 0;
inline constexpr std::uint32_t FJELK_DMA_MEM_TYPE = 1;
// Copy types of fjelk_memcpy.
inline constexpr std::uint32_t FJELK_NONDMA_TO_NONDMA = 0;
inline constexpr std::uint32_t FJELK_NONDMA_TO_DMA = 1;
inline constexpr std::uint32_t FJELK_DMA_TO_DMA = 2;
inline constexpr std::uint32_t FJELK_DMA_TO_NONDMA = 3;

// Source name that DMA allocations carry.
inline constexpr const char FJELK_OSDEP_SOURCE[] = "fjelk_osdep";

[[nodiscard]] FJELK_STATUS fjelk_allocate_dma_mem(FJELK_HW* hw, FJELK_DMA_MEM* mem,
                                                  std::uint32_t type, std::uint64_t size,
                                                  std::uint32_t alignment);
FJELK_STATUS fjelk_free_dma_mem(FJELK_HW* hw, FJELK_DMA_MEM* mem);
[[nodiscard]] FJELK_STATUS fjelk_allocate_virt_mem(FJELK_HW* hw, FJELK_VIRT_MEM* mem,
                                                   std::uint32_t size);
FJELK_STATUS fjelk_free_virt_mem(FJELK_HW* hw, FJELK_VIRT_MEM* mem);
void fjelk_memcpy(void* destination, const void* source, std::uint32_t size, std::uint32_t type);
void fjelk_memset(void* destination, std::uint8_t value, std::uint32_t size, std::uint32_t type);

void fjelk_init_spinlock(FJELK_SPINLOCK* lock);
void fjelk_acquire_spinlock(FJELK_SPINLOCK* lock);
void fjelk_release_spinlock(FJELK_SPINLOCK* lock);
void fjelk_destroy_spinlock(FJELK_SPINLOCK* lock);

// Debug masks of the hardware code's messages.
inline constexpr std::uint32_t FJELK_DEBUG_MESSAGES = 0x40;
inline constexpr std::uint32_t FJELK_DEBUG_ENTERING = 0x10000;
inline constexpr std::uint32_t FJELK_DEBUG_AQ_DESCRIPTOR = 0x2000000;
inline constexpr std::uint32_t FJELK_DEBUG_AQ_DESC_BUFFER = 0x4000000;
inline constexpr std::uint32_t FJELK_DEBUG_AQ = 0x6000000;

// Formats into 500 bytes and prints with mask 0x40; the mask argument is not used.
void fjelk_debug(FJELK_HW* hw, std::uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "Entering %s\n" under mask 0x10000.
void fjelk_debug_entering(const char* function_name);
