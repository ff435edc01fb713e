// The 10/100 option-ROM flash window: where the flash sits (the flash BAR, on
// Mini PCI cards decoded through the expansion ROM base, on LAN-on-motherboard
// designs only when the expansion ROM is programmed), its identification and
// final window, its release and the two write-enable operations.
#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Locates the option flash, maps it and gives it back, keeping its state in the record's
// FlashInfo. Detection stores FlashAddress, or 0 when there is no flash, and on some cards
// switches on expansion ROM decoding. Mapping then works in two passes, a fixed window to identify
// the chip and a second one fitted to its size. Release unmaps the window and undoes the decoding
// change. Detection reads an EEPROM word through the operation table, so that table has to be
// filled first.
constexpr std::uint32_t kFlashBarDword = 6;
// Configuration space is addressed in 32-bit steps here: dword 12 is byte offset 0x30, the PCI
// expansion ROM base, and dword 6 is offset 0x18.
constexpr std::uint32_t kExpansionRomDword = 12;
// The identification sequence writes at offsets 0x5555 and 0x2AAA: the first
// window holds offset 0x5555 itself.
constexpr std::uint32_t kIdWindow = 0x5556;
// At most 64 KiB is mapped, also for a larger chip.
constexpr std::uint32_t kMaximumWindow = 0x10000;

// Uses FlashSize as the length of the mapping, so it has to run before FlashSize is changed. The
// cleared pointer makes a second call do nothing.
void Unmap(OXA_FLASH_INFO& info) {
  if (info.MappedWindow == nullptr) return;
  (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(info.MappedWindow), info.FlashAddress, info.FlashSize);
  info.MappedWindow = nullptr;
}

}  // namespace

BOOLEAN _OxaPernikIsMiniPciAdapter(const OXA_ADAPTER_STRUCTURE* record) {
  for (std::uint16_t id : PERNIK_MINI_PCI_SUBSYSTEM_IDS)
    if (record->SubsystemId == id) return TRUE;
  return FALSE;
}

OXA_STATUS _OxaPernikDetectFlash(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_INFO* device_info) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  // Set to 1 below when expansion ROM decoding gets switched on here; the release looks at it to
  // know whether there is something to undo.
  info.FamilyByte = 0;
  OXA_STATUS result = PERNIK_OXA_FLASH_NOT_FOUND;
  const OXA_DEVICE_LOCATION* location = &record->DeviceLocation;
  if (_OxaPernikIsMiniPciAdapter(record) && (record->InitFlags & PERNIK_INIT_PCI_COMMAND) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikDetectFlash - Mini PCI FLASH ROM detection\n");
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Reading PCI expansion BAR\n");
    std::uint32_t rom = 0;
    (void)OxaReadPciConfig32(location, kExpansionRomDword, &rom);
    // Keeps the register as it was found, for the release to write back.
    info.FamilyLegacyWord1 = rom;
    // Bit 0 is the ROM enable bit. A ROM that is already enabled stays as it is.
    if ((rom & 1) == 0) {
      info.FamilyByte = 1;
      // The flash BAR is copied into the ROM base with the enable bit added, so the ROM decodes at
      // the address the BAR names: 0xF0200000 is written as 0xF0200001.
      std::uint32_t bar = 0;
      (void)OxaReadPciConfig32(location, kFlashBarDword, &bar);
      OxaDebugPrint(PERNIK_DEBUG_INIT, "Writing PCI expansion BAR\n");
      (void)OxaWritePciConfig32(location, kExpansionRomDword, bar | 1);
      OxaDelayMilliseconds(100);
    }
  }
  std::uint64_t address = OxaGetDeviceResourceAddress(device_info, 1, OXA_RESOURCE_MEMORY);
  OxaDebugPrint(PERNIK_DEBUG_INIT, "Reading EEPROM for LOM mode\n");
  std::uint16_t word3 = 0;
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  (void)OxaReadEeprom16(handle, 3, &word3);
  // Bit 11 of EEPROM word 3 marks the LAN-on-motherboard design.
  if ((word3 & 0x800) != 0) {
    OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikDetectFlash - FLASH LOM detection\n");
    std::uint32_t rom = 0;
    (void)OxaReadPciConfig32(location, kExpansionRomDword, &rom);
    // Without the enable bit, a zero ROM base means that no address was assigned, so the flash
    // counts as absent although its BAR may be set.
    if ((rom & ~1u) == 0 || address == 0) address = 0;
  }
  info.FlashAddress = address;
  if (address != 0) result = OXA_SUCCESS;
  return result;
}

// Needs FlashAddress from the detection. After success, FlashSize tells whether a window is
// mapped; it is 0 for a part that was not identified.
OXA_STATUS _OxaPernikMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikMapAndIdFlash: FlashAddress = %x\n", static_cast<std::uint32_t>(info.FlashAddress));
  if (info.FlashAddress == 0) return PERNIK_OXA_FLASH_NOT_FOUND;
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikMapAndIdFlash: Mapping FLASH\n");
  void* mapped = nullptr;
  std::uint32_t length = kIdWindow;
  if (OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length) != OXA_SUCCESS || mapped == nullptr) {
    info.JedecId = 0;
    info.FlashSize = 0;
    info.ChipSize = 0;
    return PERNIK_OXA_MAPPING_FAILED;
  }
  // Pointer and size are stored before the identification, because the flash routines reach the
  // part through them and _OxaPernikGetFlashSize reports 0 without a mapping.
  info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  info.FlashSize = kIdWindow;
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikMapAndIdFlash: Get FLASH ID & Size\n");
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  (void)_OxaGetFlashIdAndSize(_OxaAdapterHandleFromStructure(record), &size, &id);
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikMapAndIdFlash: UnMapping FLASH\n");
  // The first window goes while FlashSize still holds its length.
  Unmap(info);
  info.ChipSize = size;
  // A 128 KiB chip keeps ChipSize 0x20000 but gets a window of 0x10000 bytes.
  const std::uint32_t window = size < kMaximumWindow ? size : kMaximumWindow;
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikMapAndIdFlash: ReMapping FLASH for size %d\n", window);
  mapped = nullptr;
  length = window;
  if (window != 0 && OxaMapPhysicalMemory(&mapped, info.FlashAddress, &length) == OXA_SUCCESS && mapped != nullptr) {
    info.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
    info.JedecId = id;
    info.FlashSize = window;
    info.FamilyWord = 0;
  } else {
    info.JedecId = 0;
    info.FlashSize = 0;
  }
  return OXA_SUCCESS;
}

// Unmaps first, then switches ROM decoding off if the detection had switched it on. Both parts
// clear their marker, so a repeated release changes nothing.
void _OxaPernikReleaseFlash(OXA_ADAPTER_STRUCTURE* record) {
  OXA_FLASH_INFO& info = record->FlashInfo;
  Unmap(info);
  if (info.FamilyByte != 0) {
    (void)OxaWritePciConfig32(&record->DeviceLocation, kExpansionRomDword, info.FamilyLegacyWord1 & ~1u);
    info.FamilyByte = 0;
  }
}

// The bytes the window reaches: the generic window routines bound their
// accesses by it, also while the part is being identified.
OXA_STATUS _OxaPernikGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  *size = record->FlashInfo.MappedWindow != nullptr ? record->FlashInfo.FlashSize : 0;
  return OXA_SUCCESS;
}

// Sets bit 0 and clears bit 1, keeping the other bits: 0x0E becomes 0x0D. The disable below does
// the reverse.
OXA_STATUS _OxaPernikFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  const std::uint8_t control = _OxaPernikCsrRead8(handle, PERNIK_CSR_FLASH_CONTROL);
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_FLASH_CONTROL, static_cast<std::uint8_t>((control | 0x01) & ~0x02));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  const std::uint8_t control = _OxaPernikCsrRead8(handle, PERNIK_CSR_FLASH_CONTROL);
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_FLASH_CONTROL, static_cast<std::uint8_t>((control | 0x02) & ~0x01));
  return OXA_SUCCESS;
}
