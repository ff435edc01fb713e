// Switch-family register windows (BAR0 and, when granted, BAR4), the PEP
// number from the PCI VPD and the adapter's MAC address.
#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Handed with __LINE__ to the handle check and the memory routines, so that their reports can name
// the place of the call.
constexpr const char kSwivRegsSource[] = "swiv_regs.cpp";

// PCI VPD resource tags and the keyword that holds the PEP number.
constexpr std::uint8_t kSwivVpdIdString = 0x82;
// The ID string and the two VPD sections are large resources, with bit 7 set and a 16-bit
// little-endian length after the tag. The end tag 0x78 is a small resource, and the walk stops
// there without reading a length.
constexpr std::uint8_t kSwivVpdReadOnly = 0x90;
constexpr std::uint8_t kSwivVpdReadWrite = 0x91;
constexpr std::uint8_t kSwivVpdEnd = 0x78;
constexpr std::uint8_t kSwivVpdCapabilityId = 3;
// VPD addresses are 15 bits: a walk reaching this address has run off the end.
constexpr std::uint32_t kSwivVpdAddressLimit = 0x8000;
// Bit 31 of the control dword is bit 15 of the VPD address register. Writing it as 0 starts a
// read; the device sets it to 1 when the data register is filled.
constexpr std::uint32_t kSwivVpdFlag = 0x80000000u;
// Each poll is followed by a 1 ms delay, so a device that does not answer costs about 10 ms per
// dword before the read gives up.
constexpr std::uint32_t kSwivVpdPolls = 10;
// 1024 x 4 = 4096 bytes, the whole PCI Express configuration space of one function.
constexpr std::uint32_t kSwivConfigDwords = 1024;
constexpr std::uint32_t kSwivMacModule = 23;

// What SwivResolve hands to the read and write routines: the mapped start of the chosen window and
// a byte offset already checked against its length. It is filled in only on success.
struct SwivWindow {
  volatile std::uint8_t* base;
  std::uint32_t offset;
};

// Resolves a register number to its window and byte offset; logs and
// answers the refusal otherwise.
OXA_STATUS SwivResolve(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, const char* routine, std::uint32_t mask,
                       const char* bar4_line, SwivWindow* window) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  // BAR0 is the starting assumption; the branch below replaces base, offset and length together.
  // Changing one without the others would check an offset against the wrong window.
  std::uint32_t length = SWIV_BAR0_SIZE;
  std::uint64_t base = record->RegisterWindowAddress;
  // Register numbers count 32-bit words, so number 0x4005 becomes byte offset 0x10014.
  std::uint32_t offset = 4u * reg;
  // The select bit inside the number chooses the window. The context is consulted in this branch
  // alone, so BAR0 registers can be reached before a context exists, while a missing context
  // refuses BAR4 just as a missing grant does.
  if ((reg & SWIV_BAR4_SELECT) != 0) {
    if (context == nullptr || context->bar4_enabled == 0) {
      OxaDebugPrint(mask, "%s: ERROR: BAR4 is not enabled for this PEP.\n", routine);
      return SWIV_OXA_FEATURE_NOT_ENABLED;
    }
    const std::uint32_t number = reg & ~SWIV_BAR4_SELECT;
    base = record->ThirdWindowAddress;
    // bar4_line is used as the format, so each caller's text must hold exactly two 64-bit hex
    // conversions. The second prints the number before scaling.
    OxaDebugPrint(mask, bar4_line, static_cast<unsigned long long>(base), static_cast<unsigned long long>(number));
    // With switch manager emulation the number already is a byte offset; otherwise it counts
    // words. Number 0x10 gives offset 0x10 in the first case and 0x40 in the second.
    offset = context->hw.emulate_switch_manager != 0 ? number : 4u * number;
    length = SWIV_BAR4_SIZE;
  }
  // One test covers both windows: a base of 0 means the window is not mapped, and using it would
  // touch low memory instead of the device.
  if (offset >= length || base == 0) {
    OxaDebugPrint(mask, "%s: ERROR: register offset out of band: 0x%08x.\n", routine, offset);
    return SWIV_OXA_INVALID_MAC_REGISTER;
  }
  window->base = reinterpret_cast<volatile std::uint8_t*>(base);
  window->offset = offset;
  return OXA_SUCCESS;
}

}  // namespace

// On a null pointer or a refused register the function returns before any device access, and
// *value keeps what the caller had in it.
OXA_STATUS _OxaSwivReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  SwivWindow window{};
  const OXA_STATUS status =
      SwivResolve(handle, reg, "_OxaSwivReadMacRegister32", SWIV_DEBUG_REG_READ,
                  "Reading BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n", &window);
  if (status != OXA_SUCCESS) return status;
  *value = OxaReadMappedMemory32(window.base + window.offset);
  return OXA_SUCCESS;
}

// Takes the same path through SwivResolve as the read. The status reports whether the register
// could be resolved; the result of the mapped write itself is dropped.
OXA_STATUS _OxaSwivWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  SwivWindow window{};
  const OXA_STATUS status =
      SwivResolve(handle, reg, "_OxaSwivWriteMacRegister32", SWIV_DEBUG_REG_WRITE,
                  "Writing BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n", &window);
  if (status != OXA_SUCCESS) return status;
  (void)OxaWriteMappedMemory32(window.base + window.offset, value);
  return OXA_SUCCESS;
}

// Gives the BAR0 window, the same base SwivResolve starts from; BAR4 is not covered. The physical
// address is optional. On an invalid handle both answers are cleared, so a caller testing either
// one sees the failure.
void* _OxaSwivGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  if (!_OxaIsAdapterHandleValid(handle, kSwivRegsSource, __LINE__)) {
    if (physical != nullptr) *physical = 0;
    return nullptr;
  }
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

// Asks the device on each call and stores nothing. A failed register read counts as not granted,
// so the answer is TRUE only when the grant bit was actually seen.
BOOLEAN _OxaSwivIsBar4Enabled(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivIsBar4Enabled");
  std::uint32_t value = 0;
  const OXA_STATUS status =
      OxaReadMacRegister32(_OxaAdapterHandleFromStructure(record), SWIV_REG_BAR4_GRANT, &value);
  if (status == OXA_SUCCESS && (value & SWIV_BAR4_GRANT_BIT) != 0) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "BAR4 access ENABLED, this PEP has access to all ZARR registers.\n");
    return TRUE;
  }
  OxaDebugPrint(SWIV_DEBUG_INIT, "BAR4 is NOT enabled for this PEP.\n");
  return FALSE;
}

// ---------------------------------------------------------------------------
// PEP number from the PCI VPD

OXA_STATUS _OxaSwivReadVpdData(const OXA_DEVICE_LOCATION* location, std::uint32_t capability,
                               std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
  // capability is a byte offset in configuration space, while the PCI calls take dword numbers. A
  // capability at 0xE0 has its control dword at 0x38 and its data at 0x39.
  const std::uint32_t control_dword = capability / 4;
  const std::uint32_t data_dword = (capability + 4) / 4;
  std::uint32_t delivered = 0;
  // The device delivers aligned dwords, so the walk starts at the dword holding the first byte.
  // For address 3 and count 2 it reads dwords 0 and 4 and keeps the last byte of one and the first
  // of the other.
  for (std::uint32_t d = address & ~3u; d < address + count; d += 4) {
    std::uint32_t control = 0;
    OXA_STATUS status = OxaReadPciConfig32(location, control_dword, &control);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PCI config space\n");
      return status;
    }
    // The low half holds the capability ID and next pointer and is written back as read. The upper
    // half takes the VPD address; masking with 0x7FFF leaves the flag bit clear, which makes this
    // write start a read.
    control = (control & 0xFFFFu) | ((d & 0x7FFFu) << 16);
    status = OxaWritePciConfig32(location, control_dword, control);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to write PCI config space\n");
      return status;
    }
    bool ready = false;
    for (std::uint32_t poll = 0; poll < kSwivVpdPolls; ++poll) {
      status = OxaReadPciConfig32(location, control_dword, &control);
      // The delay comes before the result is examined, so even a dword that is ready at once costs
      // a millisecond.
      OxaDelayMilliseconds(1);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PCI config space\n");
        break;
      }
      if ((control & kSwivVpdFlag) != 0) {
        ready = true;
        break;
      }
    }
    // A configuration read that fails while polling also ends here, so it is reported as a timeout
    // and not with its own status.
    if (!ready) {
      OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PCI config space\n");
      return SWIV_OXA_VPD_TIMEOUT;
    }
    // Must follow the flag check: until the flag is set the data register does not yet hold the
    // requested dword.
    std::uint32_t data = 0;
    status = OxaReadPciConfig32(location, data_dword, &data);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PCI config space\n");
      return status;
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t at = d + k;
      // Byte k sits in bits 8k to 8k + 7, lowest address first. delivered runs on across dwords,
      // so out is filled without gaps and needs room for count bytes; if a later dword fails, the
      // earlier bytes are already there.
      if (at >= address && at < address + count) out[delivered++] = static_cast<std::uint8_t>(data >> (8 * k));
    }
  }
  return OXA_SUCCESS;
}

namespace {

// Reads count bytes at a; any failure is the walk's 0xC86A0007.
bool SwivVpdRead(const OXA_DEVICE_LOCATION* location, std::uint32_t capability, std::uint32_t a,
                 std::uint32_t count, std::uint8_t* out) {
  if (_OxaSwivReadVpdData(location, capability, a, count, out) == OXA_SUCCESS) return true;
  OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PCI VPD capability data\n");
  return false;
}

// Logs and answers in one step. The status equals that of a missing PEP number, so the debug text
// is what tells the two apart.
OXA_STATUS SwivVpdCorrupted() {
  OxaDebugPrint(SWIV_DEBUG_INIT, "PCI VPD capability corrupted\n");
  return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
}

}  // namespace

// Walks the VPD from address 0: it skips the ID string, searches the read-only and read-write
// sections for the keyword VP, and stops at the end tag. a is always the next unread address. Each
// failure gives the same status, and *pep is written only when a number was found.
OXA_STATUS _OxaSwivReadPepNumberFromVpd(const OXA_DEVICE_LOCATION* location, std::uint32_t capability,
                                        std::uint8_t* pep) {
  std::uint32_t a = 0;
  for (;;) {
    // Every step moves forward; the 15-bit VPD address space bounds the walk.
    if (a >= kSwivVpdAddressLimit) return SwivVpdCorrupted();
    std::uint8_t tag = 0;
    if (!SwivVpdRead(location, capability, a, 1, &tag)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
    a += 1;
    if (tag == kSwivVpdIdString) {
      std::uint8_t length[2] = {};
      if (!SwivVpdRead(location, capability, a, 2, length)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
      // Here a still points at the length, hence the extra 2. With a = 1 and length bytes 0B 00
      // the next tag is at 1 + 2 + 11 = 14.
      a += 2u + static_cast<std::uint32_t>(length[0] | length[1] << 8);
      continue;
    }
    if (tag != kSwivVpdReadOnly && tag != kSwivVpdReadWrite) {
      if (tag == kSwivVpdEnd) {
        OxaDebugPrint(SWIV_DEBUG_INIT, "Structure element containing PEP number not found\n");
        return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
      }
      return SwivVpdCorrupted();
    }
    std::uint8_t length[2] = {};
    if (!SwivVpdRead(location, capability, a, 2, length)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
    a += 2;
    std::uint16_t remaining = static_cast<std::uint16_t>(length[0] | length[1] << 8);
    // The loop leaves normally only when remaining is exactly 0, so the address check inside it is
    // needed: it keeps a section whose fields do not add up to its length from being walked
    // without end.
    while (remaining != 0) {
      if (a >= kSwivVpdAddressLimit) return SwivVpdCorrupted();
      std::uint8_t keyword[2] = {};
      if (!SwivVpdRead(location, capability, a, 2, keyword)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
      a += 2;
      remaining = static_cast<std::uint16_t>(remaining - 2);
      if (keyword[0] == 'V' && keyword[1] == 'P') {
        // Reads the field's length byte and its two characters together. The number is stored as
        // two characters, so another length is refused before they are used.
        std::uint8_t field[3] = {};
        if (!SwivVpdRead(location, capability, a, 3, field)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
        if (field[0] != 2) {
          OxaDebugPrint(SWIV_DEBUG_INIT, "PCI VPD capability structure element is corrupted\n");
          return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
        }
        const int first = field[1] - '0';
        // A zero second byte means a single digit. The characters '1' and '2' give 1 x 10 + 2 =
        // 12, while '3' followed by 0 gives 3.
        const int value = field[2] == 0 ? first : first * 10 + (field[2] - '0');
        *pep = static_cast<std::uint8_t>(value);
        return OXA_SUCCESS;
      }
      std::uint8_t field_length = 0;
      if (!SwivVpdRead(location, capability, a, 1, &field_length)) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
      // Another keyword is skipped: its length byte plus its data. For a 4-byte field a moves on
      // by 5, and remaining has dropped by 7 in all, counting the two keyword bytes. Both must
      // move together, or the section's end no longer matches the address.
      a += field_length + 1u;
      remaining = static_cast<std::uint16_t>(remaining - (field_length + 1u));
    }
  }
}

// Takes a snapshot of configuration space to locate the VPD capability, then reads the number from
// the device itself. It does not store the result in the context, and it can take many
// milliseconds because of the polling for each VPD read.
OXA_STATUS _OxaSwivGetPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep) {
  if (pep == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  auto* config = static_cast<std::uint32_t*>(
      OxaAllocateMemory(kSwivConfigDwords * sizeof(std::uint32_t), kSwivRegsSource, __LINE__));
  if (config == nullptr) return SWIV_OXA_ALLOCATION_FAILED;
  OXA_DEVICE_LOCATION location = record->DeviceLocation;
  OXA_STATUS status = OxaReadPciConfigSpaceEx(&location, config, kSwivConfigDwords);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PEP number from PCI config space\n");
    OxaFreeMemory(config, kSwivRegsSource, __LINE__);
    return status;
  }
  std::uint32_t capability = 0;
  // The returned pointer is only compared with null, before the snapshot is freed. What is used
  // afterwards is the offset in capability, which does not depend on the buffer.
  const bool found = OxaFindPciCapabilityInHeader(config, kSwivVpdCapabilityId, &capability) != nullptr;
  // Freed ahead of the test so that the found and not-found paths share one release; the failed
  // read above has its own.
  OxaFreeMemory(config, kSwivRegsSource, __LINE__);
  if (!found) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PEP number from PCI config space - VPD not present\n");
    return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
  }
  status = _OxaSwivReadPepNumberFromVpd(&location, capability, pep);
  if (status != OXA_SUCCESS) OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to read PEP number from VPD PCI capability\n");
  return status;
}

// Answers from the context without touching the device. An unknown number gives the same status as
// a failed VPD search, and *pep is then left alone.
OXA_STATUS _OxaSwivGetStoredPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep) {
  if (pep == nullptr) return OXA_INVALID_PARAMETER;
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr || context->pep_number == SWIV_PEP_UNKNOWN) return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
  *pep = context->pep_number;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// MAC address

OXA_STATUS _OxaSwivReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac) {
  if (mac == nullptr) return OXA_INVALID_PARAMETER;
  swiv_hw* hw = _OxaSwivHw(handle);
  if (hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // The status of the read below is dropped, so clearing the old address first is what reveals a
  // failure: without it a previous address would pass for a fresh one.
  std::memset(hw->addr, 0, sizeof(hw->addr));
  (void)swiv_read_mac_addr(hw);
  bool zero = true;
  for (std::uint8_t b : hw->addr) zero = zero && b == 0;
  // Bit 0 of the first byte marks a group address, which a station cannot use as its own: 01 as
  // first byte is refused, 00 or 02 is accepted. An address of six zero bytes is refused too.
  if ((hw->addr[0] & 1) != 0 || zero) {
    static constexpr std::uint8_t kSwivArbitraryMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    OxaDebugPrint(SWIV_DEBUG_MAC, "%s: Failed to read MAC address from Shared Code.\n", "_OxaSwivReadAdapterMacAddress");
    // Stored in hw->addr and not just in the caller's buffer, so both hold the same address. The
    // function still returns OXA_SUCCESS; the debug lines are the sign that the fallback was
    // taken.
    std::memcpy(hw->addr, kSwivArbitraryMac, sizeof(hw->addr));
    OxaDebugPrint(SWIV_DEBUG_MAC, "Setting arbitrary MAC address: %02x:%02x:%02x:%02x:%02x:%02x\n", hw->addr[0],
                  hw->addr[1], hw->addr[2], hw->addr[3], hw->addr[4], hw->addr[5]);
  }
  std::memcpy(mac, hw->addr, sizeof(hw->addr));
  return OXA_SUCCESS;
}

// Finds the address in flash by way of the module pointer and a table indexed by PEP number. mac
// must point to 6 bytes and is not tested here. It is written after both flash reads have
// succeeded, so a failure leaves it unchanged.
OXA_STATUS _OxaSwivReadPepMacAddressFromNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // The number selects the table entry, so without it there is no entry to read.
  if (context->pep_number == SWIV_PEP_UNKNOWN) {
    OxaDebugPrint(SWIV_DEBUG_NVM, "PEP number unknown. MAC address can't be read directly from NVM");
    return SWIV_OXA_FLASH_READ_FAILED;
  }
  std::uint32_t pointer_offset = 0;
  OXA_STATUS status = _OxaSwivGetFlashModulePointerOffset(handle, kSwivMacModule, &pointer_offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_NVM, "Failed to get pointer for module %d.\n", kSwivMacModule);
    return status;
  }
  std::uint32_t pointer = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint8_t byte = 0;
    if (OxaReadFlash8(handle, pointer_offset + i, &byte) != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_NVM, "Flash read failed");
      return SWIV_OXA_FLASH_READ_FAILED;
    }
    // The pointer is 3 bytes with the highest first: 01 20 00 becomes 0x012000.
    pointer = pointer << 8 | byte;
  }
  if (pointer == 0) {
    OxaDebugPrint(SWIV_DEBUG_NVM, "Pointer for module %d is empty\n", kSwivMacModule);
    return SWIV_OXA_FLASH_REGION_EMPTY;
  }
  // Entries are 8 bytes long and start 8 bytes after the pointer. With pointer 0x012000 and PEP 2
  // the entry is at 0x012018, its high dword there and its low dword at 0x01201C.
  const std::uint32_t entry = pointer + 8u * context->pep_number + 8u;
  std::uint32_t high = 0;
  if (OxaReadFlash32(handle, entry, &high) != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_NVM, "Error while read high part of PEP MAC address");
    return SWIV_OXA_FLASH_READ_FAILED;
  }
  std::uint32_t low = 0;
  if (OxaReadFlash32(handle, entry + 4, &low) != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_NVM, "Error while read low part of PEP MAC address");
    return SWIV_OXA_FLASH_READ_FAILED;
  }
  // The address is split 3 and 3: the lower three bytes of low, then the upper three of high. low
  // = 0x00CCBBAA and high = 0xFFEEDD00 give AA:BB:CC:DD:EE:FF; the top byte of low and the bottom
  // byte of high are not used.
  mac[0] = static_cast<std::uint8_t>(low);
  mac[1] = static_cast<std::uint8_t>(low >> 8);
  mac[2] = static_cast<std::uint8_t>(low >> 16);
  mac[3] = static_cast<std::uint8_t>(high >> 8);
  mac[4] = static_cast<std::uint8_t>(high >> 16);
  mac[5] = static_cast<std::uint8_t>(high >> 24);
  return OXA_SUCCESS;
}

// index has no effect: the answer is the entry of this adapter's own PEP number. The null test
// belongs here because the function it calls writes through mac without one.
OXA_STATUS _OxaSwivReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* mac) {
  (void)index;
  if (mac == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaSwivReadPepMacAddressFromNvm(handle, mac);
}
