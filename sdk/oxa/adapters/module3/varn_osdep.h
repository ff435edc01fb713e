// What the 10G hardware code needs of the layers below it: 32-bit register
// access and PCI configuration words through the adapter layer on the
// record's adapter handle, delays and debug output. The services can be
// routed (the adapter module or a test installs a table); an empty entry
// falls back to the adapter layer.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

struct VARN_OS_SERVICES {
  std::uint32_t (*read_register)(VARN_HW* hw, std::uint32_t offset);
  void (*write_register)(VARN_HW* hw, std::uint32_t offset, std::uint32_t value);
  std::uint16_t (*read_pci_config16)(VARN_HW* hw, std::uint32_t offset);
  void (*write_pci_config16)(VARN_HW* hw, std::uint32_t offset, std::uint16_t value);
  void (*delay_microseconds)(std::uint32_t microseconds);
};

// Installs the routes (null: all fallbacks). The table is copied.
void varn_set_os_services(const VARN_OS_SERVICES* services);

std::uint32_t varn_rd32(VARN_HW* hw, std::uint32_t offset);
void varn_wr32(VARN_HW* hw, std::uint32_t offset, std::uint32_t value);
// A flush: a read of STATUS whose value is discarded.
void varn_flush(VARN_HW* hw);
std::uint16_t varn_read_pci_cfg16(VARN_HW* hw, std::uint32_t offset);
void varn_write_pci_cfg16(VARN_HW* hw, std::uint32_t offset, std::uint16_t value);
void varn_usec_delay(std::uint32_t microseconds);
void varn_msec_delay(std::uint32_t milliseconds);

// Register-table entry of the record's generation.
std::uint32_t varn_reg(const VARN_HW* hw, unsigned entry);

// Debug output masks.
inline constexpr std::uint32_t VARN_DEBUG_MESSAGES = 0x40;
inline constexpr std::uint32_t VARN_DEBUG_ENTERING = 0x10000;

// "Entering %s\n" with the routine's name (mask 0x10000).
void varn_entering(const char* name);
// One message under mask 0x40; the format carries its own "%s: " prefix.
void varn_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
