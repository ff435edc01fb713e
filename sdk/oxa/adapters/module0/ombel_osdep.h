// What the 1G hardware code needs of the layers below it: MAC registers
// through the adapter layer (offsets translated for the first MAC type), the
// flush read, delays, debug output, the flash-controller block and I/O ports
// through the OS access layer, PCI configuration words at the adapter's
// location, the I/O-mapped register window of the adapter module, and the
// software-flag variant the module installs for the chipset MAC types.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

// Output masks of the hardware code.
inline constexpr std::uint32_t OMBEL_DEBUG_MESSAGES = 0x40;
inline constexpr std::uint32_t OMBEL_DEBUG_ENTERING = 0x10000;

// "Entering %s\n" under 0x10000 with the function's name.
#define OMBEL_ENTER() (void)OxaDebugPrint(OMBEL_DEBUG_ENTERING, "Entering %s\n", __func__)
// A message under 0x40 whose first argument is the function's name.
#define OMBEL_MSG(format, ...) \
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, format, __func__ __VA_OPT__(, ) __VA_ARGS__)

// Register offsets every layer uses.
inline constexpr std::uint32_t OMBEL_CTRL = 0x0000;
inline constexpr std::uint32_t OMBEL_STATUS_REG = 0x0008;
inline constexpr std::uint32_t OMBEL_EECD = 0x0010;
inline constexpr std::uint32_t OMBEL_EERD = 0x0014;
inline constexpr std::uint32_t OMBEL_CTRL_EXT = 0x0018;
inline constexpr std::uint32_t OMBEL_MDIC = 0x0020;
inline constexpr std::uint32_t OMBEL_FUSKO_CTRL_STATUS = 0x0034;
inline constexpr std::uint32_t OMBEL_ICR = 0x00C0;
inline constexpr std::uint32_t OMBEL_IMC = 0x00D8;
inline constexpr std::uint32_t OMBEL_RCTL = 0x0100;
inline constexpr std::uint32_t OMBEL_TX_CONTROL = 0x0400;
inline constexpr std::uint32_t OMBEL_LED_CONTROL = 0x0E00;
inline constexpr std::uint32_t OMBEL_EXTCNF_CTRL = 0x0F00;
inline constexpr std::uint32_t OMBEL_I2CCMD = 0x1028;
inline constexpr std::uint32_t OMBEL_EEWR = 0x102C;
inline constexpr std::uint32_t OMBEL_FLOP = 0x103C;
inline constexpr std::uint32_t OMBEL_TX_RING_CTRL = 0x3828;
inline constexpr std::uint32_t OMBEL_MTA = 0x05200;
inline constexpr std::uint32_t OMBEL_RAL0 = 0x05400;
inline constexpr std::uint32_t OMBEL_RAH0 = 0x05404;
inline constexpr std::uint32_t OMBEL_VFTA = 0x5600;
inline constexpr std::uint32_t OMBEL_SW_SEMAPHORE = 0x5B50;
inline constexpr std::uint32_t OMBEL_FWSM = 0x5B54;
inline constexpr std::uint32_t OMBEL_SW_FW_SYNC = 0x5B5C;
inline constexpr std::uint32_t OMBEL_HICR = 0x8F00;

// ---- the register rule ----

// Reads or writes a MAC register through the adapter layer with the record's
// back pointer; for MAC types below 2 the offset is translated first.
std::uint32_t ombel_rd32(OMBEL_HW* hw, std::uint32_t offset);
void ombel_wr32(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value);
// A register of an indexed table (multicast, VLAN filter): the table's base
// is translated, then the index added.
void ombel_wr32_array(OMBEL_HW* hw, std::uint32_t base, std::uint32_t index, std::uint32_t value);
std::uint32_t ombel_rd32_array(OMBEL_HW* hw, std::uint32_t base, std::uint32_t index);
// A write at an offset already in the record's layout (no translation).
void ombel_wr32_untranslated(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value);
// A read of STATUS whose value is dropped.
void ombel_flush(OMBEL_HW* hw);

void ombel_usec_delay(std::uint32_t microseconds);
void ombel_msec_delay(std::uint32_t milliseconds);

// ---- other paths ----

std::uint32_t ombel_read_reg_io(OXA_ADAPTER_HANDLE back, std::uint32_t offset);
OXA_STATUS ombel_write_reg_io(OXA_ADAPTER_HANDLE back, std::uint32_t offset, std::uint32_t value);

std::uint32_t ombel_read_flash_reg32(OMBEL_HW* hw, void* base, std::uint32_t offset);
std::uint8_t ombel_write_flash_reg32(OMBEL_HW* hw, void* base, std::uint32_t offset,
                                     std::uint32_t value);
std::uint16_t ombel_read_flash_reg16(OMBEL_HW* hw, void* base, std::uint32_t offset);
std::uint8_t ombel_write_flash_reg16(OMBEL_HW* hw, void* base, std::uint32_t offset,
                                     std::uint16_t value);
std::uint8_t ombel_read_flash_reg8(OMBEL_HW* hw, void* base, std::uint32_t offset);
std::uint8_t ombel_write_flash_reg8(OMBEL_HW* hw, void* base, std::uint32_t offset,
                                    std::uint8_t value);

// The 16-bit configuration word at the byte offset (0-256); offsets above
// 256 leave *value untouched, 256 gives 0.
void ombel_read_pci_cfg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS ombel_write_pci_cfg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* value);
// The PCI Express capability is not reachable here: always 1, *value untouched.
OMBEL_STATUS ombel_read_pcie_cap_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* value);
void ombel_pci_set_mwi(OMBEL_HW* hw);
void ombel_pci_clear_mwi(OMBEL_HW* hw);

std::uint32_t ombel_read_port32(OMBEL_HW* hw, std::uint32_t port);
std::uint8_t ombel_write_port32(OMBEL_HW* hw, std::uint32_t port, std::uint32_t value);

// Software flag (EXTCNF_CTRL bit 0x20) that never fails: always 0.
OMBEL_STATUS ombel_acquire_swflag_wobra8lan_torq(OMBEL_HW* hw);
void ombel_release_swflag_wobra8lan_torq(OMBEL_HW* hw);

// Offsets of the later register layout mapped to the first MAC type's.
std::uint32_t ombel_translate_register_mobry(std::uint32_t offset);
