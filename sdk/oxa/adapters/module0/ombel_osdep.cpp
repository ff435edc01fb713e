/*
 * Forwards the hardware code's register, configuration-space, flash-block and port accesses to the
 * OS access layer, with hw->back as the adapter handle. MAC register calls pass through Translate
 * first, while the I/O-mapped and untranslated calls use the offset as given. Configuration-space
 * calls need the adapter's location, which is looked up and copied afresh for each call. Many
 * wrappers drop the status of the layer below, so a failed register write goes unnoticed by the
 * caller. The software-flag pair at the end is built on the same register calls and delays.
 */
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/tolva_io_window.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSourceFile[] = "ombel_osdep.cpp";
// Init flag: the PCI command register is reached through configuration cycles.
constexpr std::uint32_t kInitFlagConfigCommand = 0x08000000;

// Offsets in the hardware code follow the later register layout; MAC types 0 and 1 need them
// mapped. Keeping the test here spares each caller from knowing the type.
std::uint32_t Translate(const OMBEL_HW* hw, std::uint32_t offset) {
  return hw->mac.type < 2 ? ombel_translate_register_mobry(offset) : offset;
}

// The cast to a byte pointer makes offset count bytes, whatever the width of the access: offset 4
// is the second 32-bit register of the block.
std::uint8_t* At(void* base, std::uint32_t offset) { return static_cast<std::uint8_t*>(base) + offset; }

// The adapter's location, or false for a record without a valid adapter.
bool Location(OMBEL_HW* hw, OXA_DEVICE_LOCATION* location) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(hw->back, kSourceFile, __LINE__);
  if (adapter == nullptr) return false;
  // Copied out so that the caller works on its own location and keeps no pointer into the adapter
  // structure.
  std::memcpy(location, &adapter->DeviceLocation, sizeof(*location));
  return true;
}

// A record without a valid adapter counts as no access, which turns the two MWI calls into no-ops.
bool ConfigCommandAccess(OMBEL_HW* hw) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(hw->back, kSourceFile, __LINE__);
  return adapter != nullptr && (adapter->InitFlags & kInitFlagConfigCommand) != 0;
}

}  // namespace

std::uint32_t ombel_rd32(OMBEL_HW* hw, std::uint32_t offset) {
  return OxaReadMacRegister32Value(hw->back, Translate(hw, offset));
}

void ombel_wr32(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, Translate(hw, offset), value);
}

// The index counts 32-bit registers, hence the factor 4: on a MAC type without translation, base
// 0x5200 with index 3 writes 0x520C.
void ombel_wr32_array(OMBEL_HW* hw, std::uint32_t base, std::uint32_t index, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, Translate(hw, base) + 4 * index, value);
}

std::uint32_t ombel_rd32_array(OMBEL_HW* hw, std::uint32_t base, std::uint32_t index) {
  return OxaReadMacRegister32Value(hw->back, Translate(hw, base) + 4 * index);
}

void ombel_wr32_untranslated(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, offset, value);
}

// A read from a PCI device pushes the posted writes ahead of it out to the device, so the value
// itself does not matter.
void ombel_flush(OMBEL_HW* hw) { (void)ombel_rd32(hw, OMBEL_STATUS_REG); }

void ombel_usec_delay(std::uint32_t microseconds) { OxaDelayMicroseconds(microseconds); }

void ombel_msec_delay(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

std::uint32_t ombel_read_reg_io(OXA_ADAPTER_HANDLE back, std::uint32_t offset) {
  // The status is dropped, so the start value 0 is what the caller gets if the read stores
  // nothing; it cannot be told from a register that holds 0.
  std::uint32_t value = 0;
  (void)_OxaTolvaReadMacRegister32IoMapped(back, offset, &value);
  return value;
}

OXA_STATUS ombel_write_reg_io(OXA_ADAPTER_HANDLE back, std::uint32_t offset, std::uint32_t value) {
  return _OxaTolvaWriteMacRegister32IoMapped(back, offset, value);
}

std::uint32_t ombel_read_flash_reg32(OMBEL_HW*, void* base, std::uint32_t offset) {
  return OxaReadMappedMemory32(At(base, offset));
}
std::uint8_t ombel_write_flash_reg32(OMBEL_HW*, void* base, std::uint32_t offset,
                                     std::uint32_t value) {
  return OxaWriteMappedMemory32(At(base, offset), value);
}
std::uint16_t ombel_read_flash_reg16(OMBEL_HW*, void* base, std::uint32_t offset) {
  return OxaReadMappedMemory16(At(base, offset));
}
std::uint8_t ombel_write_flash_reg16(OMBEL_HW*, void* base, std::uint32_t offset,
                                     std::uint16_t value) {
  return OxaWriteMappedMemory16(At(base, offset), value);
}
std::uint8_t ombel_read_flash_reg8(OMBEL_HW*, void* base, std::uint32_t offset) {
  return OxaReadMappedMemory8(At(base, offset));
}
std::uint8_t ombel_write_flash_reg8(OMBEL_HW*, void* base, std::uint32_t offset,
                                    std::uint8_t value) {
  return OxaWriteMappedMemory8(At(base, offset), value);
}

void ombel_read_pci_cfg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* value) {
  if (offset > 256) return;
  // One enable bit per byte of the dword: 3 selects the low word, 12 the high word. Offset 0x44
  // reads dword 17 with mask 3; offset 0x46 reads the same dword with mask 12 and shifts it down
  // by 16.
  const std::uint32_t enables = (offset % 4) != 0 ? 12 : 3;
  // Without a valid adapter the read is skipped and *value becomes 0, unlike an offset above 256,
  // which leaves it alone.
  std::uint32_t dword = 0;
  OXA_DEVICE_LOCATION location{};
  if (Location(hw, &location)) (void)OxaReadPciConfig32Masked(&location, offset / 4, enables, &dword);
  *value = static_cast<std::uint16_t>(enables == 12 ? dword >> 16 : dword);
}

OXA_STATUS ombel_write_pci_cfg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* value) {
  OXA_DEVICE_LOCATION location{};
  if (!Location(hw, &location)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Takes the byte offset as it is, whereas the read above passes a dword index.
  return OxaWritePciConfig16(&location, offset, *value);
}

OMBEL_STATUS ombel_read_pcie_cap_reg(OMBEL_HW*, std::uint32_t, std::uint16_t*) { return 1; }

void ombel_pci_set_mwi(OMBEL_HW* hw) {
  if (!ConfigCommandAccess(hw)) return;
  // Bit 0x0010 of the PCI command register, at offset 4, enables Memory Write and Invalidate. The
  // other bits come from the copy in hw->bus, not from a fresh read, and that copy is not updated:
  // 0x0007 is written as 0x0017 and stays 0x0007.
  std::uint16_t command = static_cast<std::uint16_t>(hw->bus.pci_command | 0x0010);
  (void)ombel_write_pci_cfg(hw, 4, &command);
}

void ombel_pci_clear_mwi(OMBEL_HW* hw) {
  if (!ConfigCommandAccess(hw)) return;
  // Clears the same bit, again starting from the stored command word.
  std::uint16_t command = static_cast<std::uint16_t>(hw->bus.pci_command & 0xFFEF);
  (void)ombel_write_pci_cfg(hw, 4, &command);
}

std::uint32_t ombel_read_port32(OMBEL_HW*, std::uint32_t port) { return OxaReadPort32(port); }

std::uint8_t ombel_write_port32(OMBEL_HW*, std::uint32_t port, std::uint32_t value) {
  return OxaWritePort32(port, value);
}

// Works in two phases: up to 100 polls, 1 ms apart, for the flag to be clear, then up to 200 for
// it to read back as set. Since the result is 0 on each path, it does not tell the caller whether
// the flag was obtained.
OMBEL_STATUS ombel_acquire_swflag_wobra8lan_torq(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t value = 0;
  bool clear = false;
  for (int i = 0; i < 100; ++i) {
    value = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
    if ((value & 0x20) == 0) {
      clear = true;
      break;
    }
    ombel_msec_delay(1);
  }
  if (!clear) {
    OMBEL_MSG("%s: SW/FW/HW has locked the resource for too long, ignoring. Flag is set, leaving it set.\n");
    return 0;
  }
  // Writes back the value of the last poll with the flag added, so the other bits of the register
  // are kept.
  ombel_wr32(hw, OMBEL_EXTCNF_CTRL, value | 0x20);
  for (int i = 0; i < 200; ++i) {
    if ((ombel_rd32(hw, OMBEL_EXTCNF_CTRL) & 0x20) != 0) return 0;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: Failed to acquire the semaphore. Ignoring anyway\n");
  return 0;
}

void ombel_release_swflag_wobra8lan_torq(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Clears only bit 0x20 and does not check who set it.
  ombel_wr32(hw, OMBEL_EXTCNF_CTRL, ombel_rd32(hw, OMBEL_EXTCNF_CTRL) & ~0x20u);
}
