/*
 * Gives the 40G hardware code its register access, delays, memory and debug output through one
 * process-wide table of optional routes. Register, delay and DMA calls look for a route first and
 * otherwise fall back to the mapped window or the OS library; plain memory, copies and messages go
 * straight to the library. The table is shared by all hardware records and has no lock, so it
 * should be installed before the hardware code runs and not be changed while DMA memory is
 * outstanding.
 */
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Starts with all routes null, so the fallbacks work before anything is installed.
FJELK_OS_SERVICES g_services = {};

}  // namespace

void fjelk_set_os_services(const FJELK_OS_SERVICES* services) {
  g_services = services != nullptr ? *services : FJELK_OS_SERVICES{};
}

// Returns the live table, not a snapshot: a later fjelk_set_os_services shows through a reference
// kept from here.
const FJELK_OS_SERVICES& fjelk_get_os_services() { return g_services; }

std::uint32_t fjelk_rd32(FJELK_HW* hw, std::uint32_t offset) {
  if (g_services.read_register != nullptr) return g_services.read_register(hw, offset);
  // A caller cannot tell this 0 from a register that really reads 0.
  if (hw->hw_addr == nullptr) return 0;
  return OxaReadMappedMemory32(hw->hw_addr + offset);
}

void fjelk_wr32(FJELK_HW* hw, std::uint32_t offset, std::uint32_t value) {
  // With neither a route nor a mapped window the write is dropped without a sign to the caller.
  if (g_services.write_register != nullptr) {
    g_services.write_register(hw, offset, value);
  } else if (hw->hw_addr != nullptr) {
    (void)OxaWriteMappedMemory32(hw->hw_addr + offset, value);
  }
}

void fjelk_usec_delay(std::uint32_t microseconds) {
  if (g_services.delay_microseconds != nullptr) {
    g_services.delay_microseconds(microseconds);
  } else {
    _OxaDriverDelayMicroseconds(microseconds);
  }
}

void fjelk_msec_delay(std::uint32_t milliseconds) {
  // The product is 32 bits wide, so milliseconds must not exceed 4294967; 4294968 would wrap round
  // to a wait of 704 microseconds.
  fjelk_usec_delay(milliseconds * 1000u);
}

FJELK_STATUS fjelk_allocate_dma_mem(FJELK_HW* hw, FJELK_DMA_MEM* mem, std::uint32_t type,
                                    std::uint64_t size, std::uint32_t alignment) {
  (void)type;
  // The size arrives in 64 bits but is passed on in 32. Without the upper limit, 0x100000000 would
  // be cut to 0.
  if (size == 0 || size > 0xFFFFFFFFu || mem == nullptr || hw == nullptr || hw->back == nullptr) {
    return FJELK_ERR_PARAM;
  }
  std::uint64_t physical = 0;
  void* va = nullptr;
  if (g_services.allocate_dma != nullptr) {
    va = g_services.allocate_dma(hw, static_cast<std::uint32_t>(size), alignment, &physical);
  } else {
    va = _OxaAllocateDmaMemory(static_cast<std::uint32_t>(size), alignment, &physical,
                               FJELK_OSDEP_SOURCE);
  }
  // mem is filled only after success, so a refused allocation leaves its old contents untouched.
  if (va == nullptr) return FJELK_ERR_NO_MEMORY;
  mem->va = va;
  mem->pa = physical;
  mem->size = static_cast<std::uint32_t>(size);
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_free_dma_mem(FJELK_HW* hw, FJELK_DMA_MEM* mem) {
  if (mem == nullptr || hw == nullptr || hw->back == nullptr) return FJELK_ERR_PARAM;
  if (mem->va != nullptr) {
    // The block must go back the way it came: a route installed or removed since the allocation
    // would hand it to the wrong allocator.
    if (g_services.free_dma != nullptr) {
      g_services.free_dma(hw, mem->va);
    } else {
      _OxaFreeDmaMemory(mem->va, FJELK_OSDEP_SOURCE, __LINE__);
    }
  }
  // Clearing the record makes a second free of it skip the release and still return success.
  mem->va = nullptr;
  mem->pa = 0;
  mem->size = 0;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_allocate_virt_mem(FJELK_HW* hw, FJELK_VIRT_MEM* mem, std::uint32_t size) {
  if (size == 0 || mem == nullptr || hw == nullptr || hw->back == nullptr) return FJELK_ERR_PARAM;
  // Plain memory has no route in the table, so the OS library serves it whatever is installed.
  void* va = OxaAllocateMemory(size, FJELK_OSDEP_SOURCE, __LINE__);
  if (va == nullptr) return FJELK_ERR_NO_MEMORY;
  mem->va = va;
  mem->size = size;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_free_virt_mem(FJELK_HW* hw, FJELK_VIRT_MEM* mem) {
  if (mem == nullptr || hw == nullptr || hw->back == nullptr) return FJELK_ERR_PARAM;
  OxaFreeMemory(mem->va, FJELK_OSDEP_SOURCE, __LINE__);
  mem->va = nullptr;
  mem->size = 0;
  return FJELK_SUCCESS;
}

void fjelk_memcpy(void* destination, const void* source, std::uint32_t size, std::uint32_t type) {
  if (destination == nullptr || source == nullptr || size == 0) return;
  // The type names the direction and picks the copy routine for mapped memory on either side; an
  // unknown type copies nothing and reports nothing.
  switch (type) {
    case FJELK_NONDMA_TO_NONDMA:
      OxaMemoryCopy(destination, source, size);
      break;
    case FJELK_NONDMA_TO_DMA:
      OxaCopyToMappedMemory(destination, source, size);
      break;
    case FJELK_DMA_TO_DMA:
      OxaCopyMappedToMappedMemory(destination, source, size);
      break;
    case FJELK_DMA_TO_NONDMA:
      OxaCopyFromMappedMemory(destination, source, size);
      break;
    default:
      break;
  }
}

void fjelk_memset(void* destination, std::uint8_t value, std::uint32_t size, std::uint32_t type) {
  if (destination == nullptr) return;
  if (type == FJELK_NONDMA_MEM) {
    std::memset(destination, value, size);
  } else if (type == FJELK_DMA_MEM_TYPE) {
    OxaSetMappedMemory(destination, value, size);
  }
}

// The queue locks do nothing: callers must not share one hardware record
// between threads.
void fjelk_init_spinlock(FJELK_SPINLOCK* lock) { (void)lock; }
void fjelk_acquire_spinlock(FJELK_SPINLOCK* lock) { (void)lock; }
void fjelk_release_spinlock(FJELK_SPINLOCK* lock) { (void)lock; }
void fjelk_destroy_spinlock(FJELK_SPINLOCK* lock) { (void)lock; }

void fjelk_debug(FJELK_HW* hw, std::uint32_t mask, const char* format, ...) {
  (void)hw;
  (void)mask;
  // Nothing is formatted when the OS layer would drop the message.
  if (!OxaIsDebugMaskSelected(FJELK_DEBUG_MESSAGES)) return;
  char buffer[500];
  va_list arguments;
  va_start(arguments, format);
  // Longer messages are cut to 499 characters plus the terminating zero.
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  // The finished text is passed as an argument, so a percent sign in it is not read as a format
  // again.
  OxaDebugPrint(FJELK_DEBUG_MESSAGES, "%s", buffer);
}

void fjelk_debug_entering(const char* function_name) {
  OxaDebugPrint(FJELK_DEBUG_ENTERING, "Entering %s\n", function_name);
}
