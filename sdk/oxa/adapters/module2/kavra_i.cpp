// The first 10G adapter module: open, release, start, stop, reset, register
// access, link, EEPROM, flash window, statistics, FIFO windows and the
// operation table.
#include "sdk/oxa/adapters/module2/kavra_i.h"

#include <cstring>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Implements the family's side of the adapter library: the open routine fills a PRASK_HW record,
// hangs it on the adapter structure and installs the operation table through which later calls
// arrive. Most operations check the handle, fetch the PRASK_HW record and work on registers or
// EEPROM through the prask_ hardware code. State is split between the adapter structure (mappings,
// flags, cached link settings) and PRASK_HW (stopped flag, flow control, counters). Open must come
// first, start sets up the rings and release undoes the mappings. The stopped flag ties start,
// stop, reset and the link code together.
constexpr const char kKavraSource[] = "kavra_i.cpp";
constexpr std::uint32_t kKavraDebugInit = 0x10000 | 0x200;
constexpr std::uint32_t kKavraDebugRelease = 0x400;
constexpr std::uint32_t kKavraDebugStart = 0x800;
constexpr std::uint32_t kKavraDebugLink = 0x1000;
constexpr std::uint32_t kKavraDebugLinkEntry = 0x11000;
constexpr std::uint32_t kKavraDebugLinkState = 0x2000;
// The hardware code's messages, with the link mask kept so the pop finds its level.
constexpr std::uint32_t kKavraDebugHardware = 0x44 | kKavraDebugLink;
// Config space offset of the dword that the open routine adjusts when KAVRA_INIT_PCI_COMMAND is
// given.
constexpr std::uint32_t kKavraPciDword = 0x39;
constexpr std::uint32_t kKavraPciDwordBits = 0x2E0000;

OXA_ADAPTER_STRUCTURE* KavraRecord(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

bool KavraValid(OXA_ADAPTER_HANDLE handle) { return _OxaIsAdapterHandleValid(handle, kKavraSource, __LINE__) != 0; }

// The settings that open and reset fall back to: autonegotiation on, 10G advertised, no flow
// control, no forced speed (0xFFFF) and no loopback. The callers copy FlowControl into hw->fc so
// that the cache and the hardware record agree.
void KavraDefaultLinkSettings(OXA_LINK_SETTINGS* settings) {
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof(OXA_LINK_SETTINGS);
  settings->AutoNegotiation = 1;
  settings->AdvertisedSpeedDuplex = KAVRA_ADVERTISED_10G;
  settings->FlowControl = 0;
  settings->ForcedSpeedDuplex = 0xFFFF;
  settings->LoopbackMode = 0;
}

// Reads the mode back from the control register, so it reports what the MAC is doing and not what
// was last asked for. The result is 1 for MAC loopback and 0 otherwise.
std::uint32_t KavraLoopbackMode(PRASK_HW* hw) {
  return (prask_read_reg(hw, PRASK_CTRL) & PRASK_CTRL_MAC_LOOPBACK) != 0 ? 1 : 0;
}

// Releases the register window and the flash window if they are mapped. The addresses are zeroed
// afterwards, so a second call does nothing and the register operations see that there is no
// window.
void KavraUnmap(OXA_ADAPTER_STRUCTURE* record) {
  if (record->RegisterWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, KAVRA_REGISTER_WINDOW_SIZE);
    record->RegisterWindowAddress = 0;
  }
  OXA_FLASH_INFO& flash = record->FlashInfo;
  // FamilyLegacyWord1 holds the length of the current flash mapping. It has to be read for the
  // unmap before it is cleared.
  if (flash.MappedWindow != nullptr) {
    (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(flash.MappedWindow), flash.FlashAddress,
                                 flash.FamilyLegacyWord1);
    flash.MappedWindow = nullptr;
    flash.FamilyLegacyWord1 = 0;
  }
}

void KavraFreeFamily(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FamilyRecord == nullptr) return;
  OxaFreeMemory(record->FamilyRecord, kKavraSource, __LINE__);
  record->FamilyRecord = nullptr;
}

// A failed open gives back what it took.
OXA_STATUS KavraUndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  KavraUnmap(record);
  KavraFreeFamily(record);
  return status;
}

// Register access, memory-mapped and through the I/O ports. A 32-bit access
// at the offset stays inside the window.
bool KavraInsideWindow(std::uint32_t offset) { return offset <= KAVRA_REGISTER_WINDOW_SIZE - sizeof(std::uint32_t); }

// Without a mapped window the read still succeeds and gives 0, so a caller cannot tell that case
// from a register that holds 0.
OXA_STATUS KavraReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (!KavraInsideWindow(offset)) return KAVRA_OXA_INVALID_REGISTER;
  const std::uint64_t base = KavraRecord(handle)->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset) : 0;
  return OXA_SUCCESS;
}

// A write without a mapped window is dropped and still reported as success, matching the read
// above.
OXA_STATUS KavraWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!KavraInsideWindow(offset)) return KAVRA_OXA_INVALID_REGISTER;
  const std::uint64_t base = KavraRecord(handle)->RegisterWindowAddress;
  if (base != 0) (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  return OXA_SUCCESS;
}

// Indirect access through a pair of I/O ports: the register offset goes to the base port and the
// data is then read at base + 4. The two steps belong together, because another access to the same
// pair in between would change which register the data port refers to. Unlike the mapped variant,
// a missing base is reported as an error.
OXA_STATUS KavraReadMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (!KavraInsideWindow(offset)) return KAVRA_OXA_INVALID_REGISTER;
  const std::uint64_t port = KavraRecord(handle)->IoBarAddress;
  if (port == 0) return KAVRA_OXA_NO_IO_BASE;
  (void)OxaWritePort32(static_cast<std::uintptr_t>(port), offset);
  *value = OxaReadPort32(static_cast<std::uintptr_t>(port + 4));
  return OXA_SUCCESS;
}

// Same pair of ports as the read: the offset must be written before the value, since it selects
// the register that receives the value.
OXA_STATUS KavraWriteMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!KavraInsideWindow(offset)) return KAVRA_OXA_INVALID_REGISTER;
  const std::uint64_t port = KavraRecord(handle)->IoBarAddress;
  if (port == 0) return KAVRA_OXA_NO_IO_BASE;
  (void)OxaWritePort32(static_cast<std::uintptr_t>(port), offset);
  (void)OxaWritePort32(static_cast<std::uintptr_t>(port + 4), value);
  return OXA_SUCCESS;
}

// Byte access to the identification window during the flash id command,
// bounded by its mapped length (the flash slots know no size yet).
OXA_STATUS KavraIdWindowRead8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  const OXA_FLASH_INFO& info = KavraRecord(handle)->FlashInfo;
  if (value == nullptr || info.MappedWindow == nullptr || offset >= info.FamilyLegacyWord1) return OXA_INVALID_PARAMETER;
  *value = OxaReadMappedMemory8(info.MappedWindow + offset);
  return OXA_SUCCESS;
}

// The write half of the pair, with the same bound. The id command is sent to the part through it.
OXA_STATUS KavraIdWindowWrite8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  const OXA_FLASH_INFO& info = KavraRecord(handle)->FlashInfo;
  if (info.MappedWindow == nullptr || offset >= info.FamilyLegacyWord1) return OXA_INVALID_PARAMETER;
  OxaWriteMappedMemory8(info.MappedWindow + offset, value);
  return OXA_SUCCESS;
}

// Maps the flash from its physical address and records pointer and length together, since the byte
// accessors and KavraUnmap rely on both. The caller must have released an earlier window, because
// the old pointer is overwritten here. On failure the record is left untouched.
bool KavraMapWindow(OXA_ADAPTER_STRUCTURE* record, std::uint32_t length) {
  OXA_FLASH_INFO& flash = record->FlashInfo;
  void* mapped = nullptr;
  std::uint32_t mapped_length = length;
  if (OxaMapPhysicalMemory(&mapped, flash.FlashAddress, &mapped_length) != OXA_SUCCESS || mapped == nullptr)
    return false;
  flash.MappedWindow = static_cast<volatile std::uint8_t*>(mapped);
  flash.FamilyLegacyWord1 = length;
  return true;
}

// The flash window: identify the part through a small mapping, then map the
// smaller of the detected size and the size the EEPROM names.
void KavraMapFlash(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  PRASK_HW* hw = _OxaKavraHw(handle);
  OXA_FLASH_INFO& flash = record->FlashInfo;
  if (flash.FlashAddress == 0) return;
  // The id command writes offset 0x5555, so the window reaches one byte past it.
  if (!KavraMapWindow(record, KAVRA_FLASH_ID_WINDOW + 1)) return;
  using O = OXA_ADAPTER_OPERATIONS;
  O& ops = record->Operations;
  // The regular byte operations are kept so they can be put back. They are replaced only after the
  // small window exists, so the early returns above leave the table as it was.
  const auto read8 = _OxaGetOperation<&O::ReadFlash8>(ops);
  const auto write8 = _OxaGetOperation<&O::WriteFlash8>(ops);
  _OxaSetOperation<&O::ReadFlash8>(ops, KavraIdWindowRead8);
  _OxaSetOperation<&O::WriteFlash8>(ops, KavraIdWindowWrite8);
  std::uint32_t detected = 0;
  std::uint16_t id = 0;
  (void)_OxaGetFlashIdAndSize(handle, &detected, &id);
  // Restored before the small window is unmapped, so that the temporary accessors do not stay in
  // the table.
  _OxaSetOperation<&O::ReadFlash8>(ops, read8);
  _OxaSetOperation<&O::WriteFlash8>(ops, write8);
  (void)OxaUnmapPhysicalMemory(const_cast<std::uint8_t*>(flash.MappedWindow), flash.FlashAddress,
                               flash.FamilyLegacyWord1);
  flash.MappedWindow = nullptr;
  flash.FamilyLegacyWord1 = 0;

  // The EEPROM's size field counts only if the checksum holds. The words before the checksum word
  // are added modulo 65536, and the checksum word must bring the total to PRASK_EEPROM_SUM.
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < PRASK_EEPROM_CHECKSUM_WORD; ++i)
    sum = static_cast<std::uint16_t>(sum + prask_eeprom_read_word(hw, i));
  const std::uint16_t checksum = static_cast<std::uint16_t>(PRASK_EEPROM_SUM - sum);
  // Size assumed when the checksum does not match: the smallest entry of the table below, 64 KB.
  std::uint32_t eeprom_size = 0x10000;
  if (checksum == prask_eeprom_read_word(hw, PRASK_EEPROM_CHECKSUM_WORD)) {
    static constexpr std::uint32_t kSizes[] = {0x10000, 0x20000, 0x40000, 0x80000};
    // Bits 9 and 10 of the word pick the size. A word of 0x0400 shifted right by 9 gives 2, which
    // selects 0x40000.
    eeprom_size = kSizes[(prask_eeprom_read_word(hw, PRASK_EEPROM_FLASH_SIZE_WORD) >> 9) & 3];
  }
  // ChipSize keeps the detected size even when a smaller window is mapped. With 0x80000 detected
  // and 0x20000 from the EEPROM, ChipSize is 0x80000 while FlashSize becomes 0x20000.
  flash.ChipSize = detected;
  const std::uint32_t length = detected < eeprom_size ? detected : eeprom_size;
  if (length == 0 || !KavraMapWindow(record, length)) return;
  // Id and size are stored once the window is in place, so a nonzero JedecId set here goes with a
  // usable mapping.
  flash.JedecId = id;
  flash.FlashSize = length;
}

}  // namespace

// Returns null when the handle has no adapter structure or when no family record is attached, as
// before open and after release.
PRASK_HW* _OxaKavraHw(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  return record != nullptr ? static_cast<PRASK_HW*>(record->FamilyRecord) : nullptr;
}

// Both vendor and device id must match. The open routine uses the result to choose between going
// on and undoing.
BOOLEAN _OxaKavraIsDeviceSupported(std::uint16_t vendor_id, std::uint16_t device_id) {
  if (vendor_id != OXA_MAKER_VENDOR_ID) return FALSE;
  switch (device_id) {
    case KAVRA_DEV_ID_CX4:
    case KAVRA_DEV_ID_SR:
    case KAVRA_DEV_ID_XPAK:
    case KAVRA_DEV_ID_LR:
      return TRUE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Open, release, start, stop, reset

OXA_STATUS _OxaKavraInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  OxaDebugPrint(kKavraDebugInit, "Entering _OxaKavraInitializeAdapter\n");
  if (handle_place == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = *handle_place;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  if (record == nullptr) return KAVRA_OXA_INVALID_HANDLE;
  // A repeated open replaces the family record, so an earlier one is released first and not
  // leaked.
  KavraFreeFamily(record);
  auto* hw = static_cast<PRASK_HW*>(OxaAllocateMemory(sizeof(PRASK_HW), kKavraSource, __LINE__));
  if (hw == nullptr) return KAVRA_OXA_NO_MEMORY;
  record->FamilyRecord = hw;
  record->InitFlags = init_flags;

  if (_OxaKavraIsDeviceSupported(record->VendorId, record->DeviceId)) {
    record->MacType = KAVRA_OXA_MAC_TYPE;
    hw->family_supported = 1;
  } else {
    record->MacType = 0;
    // Nothing has been mapped by this call yet, but the family record is already attached and has
    // to be given back.
    return KavraUndoOpen(record, KAVRA_OXA_INIT_FAILED);
  }
  if (init_flags & KAVRA_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(location, TRUE);

  const std::uint64_t physical = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY);
  record->RegisterWindowPhysicalAddress = physical;
  // A window that is already mapped is kept. A failed mapping leaves the address at 0, which the
  // check further down turns into a failed open.
  if (record->RegisterWindowAddress == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = KAVRA_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS && mapped != nullptr)
      record->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
  }
  OxaDebugPrint(kKavraDebugInit, "Hardware physical address: 0x%08x'%08x\n", static_cast<std::uint32_t>(physical >> 32),
                static_cast<std::uint32_t>(physical));
  record->IoBarAddress = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_IO);
  OxaDebugPrint(kKavraDebugInit, "Hardware Port I/O address: 0x%04x\n", static_cast<std::uint32_t>(record->IoBarAddress));
  record->FlashInfo.FlashAddress = OxaGetDeviceResourceAddress(device_info, 1, OXA_RESOURCE_MEMORY);
  OxaDebugPrint(kKavraDebugInit, "Flash physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->FlashInfo.FlashAddress >> 32),
                static_cast<std::uint32_t>(record->FlashInfo.FlashAddress));
  // The register window is required even when I/O register access was requested, because
  // hw->hw_addr is taken from it.
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(kKavraDebugInit, "Register set address is NULL. Cannot continue init\n");
    return KavraUndoOpen(record, KAVRA_OXA_INIT_FAILED);
  }
  // The hardware code gets its way back to the adapter and the base of the window before the first
  // prask_read_reg call.
  hw->back = handle;
  hw->hw_addr = reinterpret_cast<volatile std::uint8_t*>(record->RegisterWindowAddress);

  // The register access path is needed before the first register read.
  (void)_OxaKavraSetupFunctionPointers(record, init_flags);
  if ((prask_read_reg(hw, PRASK_STATUS) & PRASK_STATUS_PCIX) != 0) {
    OxaDebugPrint(kKavraDebugInit, "PCI-X mode detected - adapter is in PCI-X mode\n");
    record->PciX = 1;
  } else {
    OxaDebugPrint(kKavraDebugInit, "PCI-X mode is not detected - adapter is not in PCI-X mode\n");
  }
  if (init_flags & KAVRA_INIT_PCI_COMMAND) {
    std::uint32_t value = 0;
    // Writes only if at least one of the wanted bits is missing. Bits 16 to 23 are then replaced
    // as a whole and the rest is kept: 0x12005678 becomes 0x122E5678.
    if (OxaReadPciConfig32(location, kKavraPciDword, &value) == OXA_SUCCESS &&
        (value & kKavraPciDwordBits) != kKavraPciDwordBits) {
      value = (value & 0xFF00FFFFu) | kKavraPciDwordBits;
      OxaDebugPrint(kKavraDebugInit, "Setting pci dword 0x39 = 0x%08x\n", value);
      (void)OxaWritePciConfig32(location, kKavraPciDword, value);
    }
  }
  KavraDefaultLinkSettings(&record->CachedLinkSettings);
  // Marked as stopped so that the first start does its work, since OxaKavraStartAdapter returns at
  // once when the flag is clear.
  hw->adapter_stopped = 1;
  hw->fc = record->CachedLinkSettings.FlowControl;

  if (init_flags & KAVRA_INIT_FLASH) {
    OxaDebugPrint(kKavraDebugInit, "Mapping the FLASH\n");
    // Comes after the operation table is installed, because the mapping code borrows two of its
    // entries. A failure to map the flash does not fail the open.
    KavraMapFlash(handle);
  }
  std::memset(&hw->tx_ring, 0, sizeof hw->tx_ring);
  std::memset(&hw->rx_ring, 0, sizeof hw->rx_ring);
  // A frame has to fit in one contiguous allocation, so the smaller of the system's limit and the
  // family's limit is used.
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  record->MaximumFrameSize = largest < KAVRA_MAX_FRAME_SIZE ? largest : KAVRA_MAX_FRAME_SIZE;
  return OXA_SUCCESS;
}

// Takes the adapter down in the reverse sense of open. The unit is stopped and given 10 ms before
// the rings are freed, so that it is not still working on memory that is being returned. The ring
// code runs while the registers are mapped and the family record exists, so both of those go last.
OXA_STATUS _OxaKavraReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  if (record == nullptr) return KAVRA_OXA_INVALID_HANDLE;
  if (record->InitFlags & KAVRA_INIT_TXRX) {
    OxaDebugPrint(kKavraDebugRelease, "Stopping adapter\n");
    (void)OxaStopAdapter(handle);
    OxaDelayMilliseconds(10);
  }
  OxaDebugPrint(kKavraDebugRelease, "Freeing tx/rx resources\n");
  (void)_OxaKavraFreeTransmitResources(handle);
  (void)_OxaKavraFreeReceiveResources(handle);
  OxaDebugPrint(kKavraDebugRelease, "Unmapping register set and flash\n");
  KavraUnmap(record);
  KavraFreeFamily(record);
  return OXA_SUCCESS;
}

// Starting an adapter that is not stopped is a successful no-op, and so is a start without
// KAVRA_INIT_TXRX. Otherwise the hardware is initialised if needed, the rings are allocated, their
// locations are programmed and the transmit and receive control registers are set up last, when
// the rings are known to the hardware.
OXA_STATUS OxaKavraStartAdapter(OXA_ADAPTER_HANDLE handle) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  if (hw == nullptr) return KAVRA_OXA_INVALID_HANDLE;
  if (!hw->adapter_stopped) return OXA_SUCCESS;
  if ((record->InitFlags & KAVRA_INIT_TXRX) == 0) {
    OxaDebugPrint(kKavraDebugStart, "Skipping TX/RX register setup.\n");
    return OXA_SUCCESS;
  }
  // TxRxReady remembers that prask_init_hw succeeded, so a later start skips it. KavraResetAdapter
  // clears the flag to force it again. The MAC address is read from the EEPROM first, so that
  // hw->mac_addr is filled in when the initialisation runs.
  if (!record->TxRxReady) {
    prask_get_ee_mac_addr(hw, hw->mac_addr);
    record->TxRxReady = prask_init_hw(hw) ? 1 : 0;
  }
  OXA_STATUS status = _OxaKavraAllocateTransmitResources(handle, 0, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kKavraDebugStart, "OxaKavraStartAdapter failed to allocate TX resources\n");
    return status;
  }
  status = _OxaKavraAllocateReceiveResources(handle, 0, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kKavraDebugStart, "OxaKavraStartAdapter failed to allocate RX resources\n");
    return status;
  }
  OxaDebugPrint(kKavraDebugStart, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
  _OxaKavraProgramRings(handle);
  // If the initialisation failed, the rings are programmed but the control registers are left
  // alone, and the start still returns success. TxRxReady is what tells the two outcomes apart.
  if (record->TxRxReady) {
    OxaDebugPrint(kKavraDebugStart, "Setup tctl and rctl registers\n");
    _OxaKavraSetupTxRxControl(handle);
  } else {
    OxaDebugPrint(kKavraDebugStart, "Skipping TX/RX register setup.\n");
  }
  return OXA_SUCCESS;
}

// Interrupts go off first, then the transmit and receive units. A missing family record is
// tolerated, and the stopped flag then has nowhere to be stored. The rings stay allocated; release
// frees them.
OXA_STATUS _OxaKavraStopAdapter(OXA_ADAPTER_HANDLE handle) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  (void)OxaSetInterrupts(handle, FALSE);
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  if (hw != nullptr) hw->adapter_stopped = 1;
  return OXA_SUCCESS;
}

namespace {

// Stop, return to the default settings, then start. Link settings made through OxaKavraResetLink
// are lost from the cache and from hw->fc.
OXA_STATUS KavraResetAdapter(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  (void)_OxaKavraStopAdapter(handle);
  KavraDefaultLinkSettings(&record->CachedLinkSettings);
  _OxaKavraHw(handle)->fc = record->CachedLinkSettings.FlowControl;
  // Without this the start would skip prask_init_hw and the hardware would not be initialised
  // again.
  record->TxRxReady = 0;
  return OxaKavraStartAdapter(handle);
}

// Method 1 selects the I/O ports and other values select the mapped window. The choice is kept in
// InitFlags, and the whole operation table is installed again, so an entry that was replaced
// elsewhere in the meantime goes back to the family's default.
OXA_STATUS KavraSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, std::uint32_t) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  std::uint32_t flags = record->InitFlags & ~KAVRA_INIT_IO_REGISTERS;
  if (method == 1) flags |= KAVRA_INIT_IO_REGISTERS;
  record->InitFlags = flags;
  return _OxaKavraSetupFunctionPointers(record, flags);
}

// The stopped flag is cleared around the hardware call and then put back, so the LED can be
// switched on a stopped adapter without a later start taking it for a running one.
OXA_STATUS KavraSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint8_t stopped = hw->adapter_stopped;
  hw->adapter_stopped = 0;
  if (on) {
    prask_led_set_on(hw);
  } else {
    prask_led_set_off(hw);
  }
  hw->adapter_stopped = stopped;
  return OXA_SUCCESS;
}

// Gives the mapped base as the result and, if asked, the physical one. A null result can mean a
// bad handle or a window that is not mapped.
void* KavraGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  if (!KavraValid(handle)) return nullptr;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

std::uint64_t KavraGetIoBarAddress(OXA_ADAPTER_HANDLE handle) {
  return KavraValid(handle) ? KavraRecord(handle)->IoBarAddress : 0;
}

// Reports the MDIO device that KavraSetPhyMdioDevice selects, or -1 for an invalid handle.
std::int32_t KavraGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return static_cast<std::int32_t>(0xFFFFFFFFu);
  return static_cast<std::int32_t>(_OxaKavraHw(handle)->mdio_device);
}

OXA_STATUS KavraGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  if (!KavraValid(handle) || id == nullptr) return OXA_INVALID_PARAMETER;
  *id = _OxaKavraHw(handle)->phy_id;
  return OXA_SUCCESS;
}

// The access goes to whichever MDIO device hw->mdio_device names at that moment, so callers that
// need another one have to select it first. Register numbers are limited to 16 bits.
OXA_STATUS KavraReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (value == nullptr || reg > 0xFFFF) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  *value = prask_mdio_read(hw, reg, 0, hw->mdio_device);
  return OXA_SUCCESS;
}

OXA_STATUS KavraWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (reg > 0xFFFF) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  prask_mdio_write(hw, reg, 0, hw->mdio_device, value);
  return OXA_SUCCESS;
}

// Separate registers set and clear the mask, so no read-modify-write is needed: ones written to
// IMS enable causes and ones written to IMC disable them. A value of enable other than 0 or 1
// changes nothing.
OXA_STATUS KavraSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  if (enable == 1) prask_write_reg(hw, PRASK_IMS, 0xFFFFFFFFu);
  if (enable == 0) prask_write_reg(hw, PRASK_IMC, 0xFFFFFFFFu);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Link

void KavraFillLinkState(PRASK_HW* hw, OXA_LINK_STATE* state) {
  // Size belongs to the caller and is saved across the clearing of the record; a size of 0 is
  // replaced by that of the structure.
  const std::uint32_t size = state->Size;
  std::memset(state, 0, sizeof *state);
  state->Size = size != 0 ? size : sizeof(OXA_LINK_STATE);
  const std::uint8_t stopped = hw->adapter_stopped;
  // The link check runs with the stopped flag cleared, as in KavraSetAdapterLed, and the old value
  // is put back so that a query does not change whether the next start does its work.
  hw->adapter_stopped = 0;
  prask_check_for_link(hw);
  hw->adapter_stopped = stopped;
  const bool up = (prask_read_reg(hw, PRASK_STATUS) & PRASK_STATUS_LINK_UP) != 0;
  state->LinkEstablished = up ? 1 : 0;
  // The speed is fixed, so it follows from the link bit alone. 0xFFFF stands for no link.
  state->LinkSpeedDuplex = up ? KAVRA_ADVERTISED_10G : 0xFFFF;
  state->MediaAvailable = state->LinkEstablished;
  state->FlowControl = hw->fc;
  state->MediaType = 1;
  state->LoopbackMode = KavraLoopbackMode(hw);
}

}  // namespace

OXA_STATUS OxaKavraGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  KavraFillLinkState(_OxaKavraHw(handle), state);
  OxaDebugPrint(kKavraDebugLinkState, "OxaKavraGetLinkState: returning(%08X)\n", 0u);
  OxaDebugPrint(kKavraDebugLinkState, " LinkEstablished = %d\n", state->LinkEstablished);
  OxaDebugPrint(kKavraDebugLinkState, " LinkFlowControl = 0x%x\n", state->FlowControl);
  OxaDebugPrint(kKavraDebugLinkState, " MediaPresent    = %d\n", state->MediaAvailable);
  OxaDebugPrint(kKavraDebugLinkState, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
  return OXA_SUCCESS;
}

// Applies new settings and reports the link that results. The settings go into hw->fc and the
// cache before the hardware is touched, so they remain there even if a later step fails. With null
// settings nothing is changed, and the call just reports whether the link is up.
OXA_STATUS OxaKavraResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  OxaDebugPrint(kKavraDebugLinkEntry, "Entering OxaKavraResetLink ....\n");
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  PRASK_HW* hw = _OxaKavraHw(handle);
  // PRASK_LOOPBACK_INVALID serves as the marker for no loopback request, both for null settings
  // and after loopback has been switched off below.
  std::uint32_t loopback = PRASK_LOOPBACK_INVALID;
  if (settings != nullptr) {
    hw->fc = settings->FlowControl;
    loopback = settings->LoopbackMode;
    std::memcpy(&record->CachedLinkSettings, settings, sizeof record->CachedLinkSettings);
  }
  // The result until a hardware call succeeds, so a refused loopback or flow control setup is
  // returned with this code too.
  OXA_STATUS result = KAVRA_OXA_INVALID_HANDLE;
  // The hardware code's own messages are let through around each of its calls.
  std::uint32_t level = 0;
  // Leaving loopback takes two steps. The mode is cleared here with its result ignored, and the
  // marker then sends control into the next branch, where flow control is set up. A request for
  // MAC loopback skips both and goes to the last branch, which does not touch flow control.
  if (loopback == PRASK_LOOPBACK_NONE) {
    (void)OxaPushDebugPrintMask(kKavraDebugLink, kKavraDebugHardware, &level, FALSE);
    (void)prask_set_loopback_mode(hw, PRASK_LOOPBACK_NONE);
    (void)OxaPopDebugPrintMask(kKavraDebugLink, level);
    loopback = PRASK_LOOPBACK_INVALID;
  }
  if (loopback == PRASK_LOOPBACK_INVALID) {
    if (settings == nullptr) {
      result = OXA_SUCCESS;
    } else {
      (void)OxaPushDebugPrintMask(kKavraDebugLink, kKavraDebugHardware, &level, FALSE);
      if (prask_setup_fc(hw)) result = OXA_SUCCESS;
      (void)OxaPopDebugPrintMask(kKavraDebugLink, level);
    }
  } else {
    (void)OxaPushDebugPrintMask(kKavraDebugLink, kKavraDebugHardware, &level, FALSE);
    if (prask_set_loopback_mode(hw, loopback)) result = OXA_SUCCESS;
    (void)OxaPopDebugPrintMask(kKavraDebugLink, level);
  }
  OXA_LINK_STATE local{};
  local.Size = sizeof local;
  // The state is needed for the result even if the caller does not want it, so a local record
  // takes its place.
  OXA_LINK_STATE* out = state != nullptr ? state : &local;
  KavraFillLinkState(hw, out);
  // An accepted request still ends in KAVRA_OXA_LINK_DOWN when there is no link. An earlier
  // failure is not overwritten.
  if (result == OXA_SUCCESS && !out->LinkEstablished) result = KAVRA_OXA_LINK_DOWN;
  OxaDebugPrint(kKavraDebugLink, "               Cached Settings    Current Settings:\n");
  OxaDebugPrint(kKavraDebugLink, "---------------------------------------------------\n");
  OxaDebugPrint(kKavraDebugLink, "AutoNeg FC     0x%08X             0x%08X\n", record->CachedLinkSettings.FlowControl,
                hw->fc);
  OxaDebugPrint(kKavraDebugLink, "LoopbackMode   0x%08X             0x%08X\n", record->CachedLinkSettings.LoopbackMode,
                out->LoopbackMode);
  return result;
}

namespace {

// Builds the settings from the live state: flow control from hw->fc and the loopback mode from the
// control register. A difference from the cached settings is just logged, and the live values are
// what the caller gets.
OXA_STATUS KavraGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = KavraRecord(handle);
  PRASK_HW* hw = _OxaKavraHw(handle);
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->FlowControl = hw->fc;
  settings->ForcedSpeedDuplex = 0xFFFF;
  settings->LoopbackMode = KavraLoopbackMode(hw);
  const OXA_LINK_SETTINGS& cached = record->CachedLinkSettings;
  if (settings->Size != cached.Size || settings->FlowControl != cached.FlowControl ||
      settings->LoopbackMode != cached.LoopbackMode) {
    OxaDebugPrint(kKavraDebugLink, "OxaKavraGetLinkSettings: Current link settings do no match shared code.\n");
    OxaDebugPrint(kKavraDebugLink, "Size           0x%08X             0x%08X\n", cached.Size, settings->Size);
    OxaDebugPrint(kKavraDebugLink, "AutoNeg FC     0x%08X             0x%08X\n", cached.FlowControl,
                  settings->FlowControl);
    OxaDebugPrint(kKavraDebugLink, "LoopbackMode   0x%08X             0x%08X\n", cached.LoopbackMode,
                  settings->LoopbackMode);
  }
  // Filled in after the comparison, which does not look at these two fields.
  settings->AdvertisedSpeedDuplex = KAVRA_ADVERTISED_10G;
  settings->AutoNegotiation = 1;
  return OXA_SUCCESS;
}

OXA_STATUS KavraGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = prask_read_reg(_OxaKavraHw(handle), PRASK_PAP);
  return OXA_SUCCESS;
}

// Keeps the low 16 bits in the hardware record and writes no register here, whereas the getter
// above reads the register itself.
OXA_STATUS KavraSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  _OxaKavraHw(handle)->fc_pause_time = static_cast<std::uint16_t>(value);
  return OXA_SUCCESS;
}

OXA_STATUS KavraGetLinkCapabilities(OXA_ADAPTER_HANDLE, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = KAVRA_ADVERTISED_10G;
  return OXA_SUCCESS;
}

// Tests bit 0x4 of the interrupt cause register. This is the register that the diagnostics read to
// drain pending causes, and the other bits of the value read are not passed on, so a caller that
// needs them should not rely on finding them afterwards.
BOOLEAN KavraIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return FALSE;
  return (prask_read_reg(_OxaKavraHw(handle), PRASK_ICR) & 0x4) != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// EEPROM

OXA_STATUS KavraReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  if (hw == nullptr) return KAVRA_OXA_INVALID_HANDLE;
  if (mac == nullptr) return OXA_INVALID_PARAMETER;
  prask_get_ee_mac_addr(hw, mac);
  return OXA_SUCCESS;
}

OXA_STATUS KavraGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (words == nullptr) return OXA_INVALID_PARAMETER;
  *words = PRASK_EEPROM_WORDS;
  return OXA_SUCCESS;
}

// The index counts 16-bit words, not bytes. PRASK_EEPROM_WORDS is the first value refused.
OXA_STATUS KavraReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (word >= PRASK_EEPROM_WORDS) return KAVRA_OXA_EEPROM_RANGE;
  *value = prask_eeprom_read_word(_OxaKavraHw(handle), word);
  return OXA_SUCCESS;
}

// Changes one word and leaves the checksum as it was. After the last change
// KavraUpdateEepromChecksum has to be called, otherwise the stored checksum no longer matches and
// KavraMapFlash falls back to its smallest size.
OXA_STATUS KavraWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (word >= PRASK_EEPROM_WORDS) return KAVRA_OXA_EEPROM_RANGE;
  return prask_eeprom_write_word(_OxaKavraHw(handle), word, value) ? OXA_SUCCESS : KAVRA_OXA_EEPROM_WRITE_FAILED;
}

OXA_STATUS KavraUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  return prask_eeprom_update_checksum(_OxaKavraHw(handle)) ? OXA_SUCCESS : KAVRA_OXA_EEPROM_WRITE_FAILED;
}

// Computes the value that the checksum word should hold and writes nothing. The 16-bit sum wraps,
// for example 0xFFFF + 2 gives 1, and the result is what is missing to reach PRASK_EEPROM_SUM.
OXA_STATUS KavraCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < PRASK_EEPROM_CHECKSUM_WORD; ++i)
    sum = static_cast<std::uint16_t>(sum + prask_eeprom_read_word(hw, i));
  *checksum = static_cast<std::uint16_t>(PRASK_EEPROM_SUM - sum);
  return OXA_SUCCESS;
}

// Writes an image word by word and then brings the checksums up to date. A failed write ends the
// loop at once: words already written stay in the EEPROM and the checksums are not updated. Both
// image and reference must hold as many words as are to be processed.
OXA_STATUS KavraWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                 BOOLEAN write_all, std::uint16_t* reference) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (image == nullptr) return KAVRA_OXA_NO_IMAGE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  // A longer image is cut to the EEPROM's size and not rejected.
  if (words > PRASK_EEPROM_WORDS) words = PRASK_EEPROM_WORDS;
  // Words 0 to 2 are left out unless write_all is set, so a partial update keeps the adapter's own
  // first three words.
  for (std::uint32_t i = write_all ? 0 : 3; i < words; ++i) {
    // A reference lets the loop skip words that would not change; it is compared with the image,
    // and the EEPROM itself is not read here.
    if (reference != nullptr && reference[i] == image[i]) continue;
    if (!prask_eeprom_write_word(hw, i, image[i])) return KAVRA_OXA_EEPROM_WRITE_FAILED;
  }
  return OxaUpdateAllEepromChecksums(handle);
}

// ---------------------------------------------------------------------------
// Flash

OXA_STATUS KavraGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* mapped, std::uint32_t* physical) {
  (void)physical;
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  const OXA_FLASH_INFO& flash = KavraRecord(handle)->FlashInfo;
  if (flash.JedecId == 0 || flash.FlashAddress == 0 || flash.MappedWindow == nullptr) return KAVRA_OXA_NO_FLASH;
  if (mapped != nullptr) *mapped = reinterpret_cast<std::uint64_t>(flash.MappedWindow);
  if (physical != nullptr) *physical = static_cast<std::uint32_t>(flash.FlashAddress);
  return OXA_SUCCESS;
}

// Replaces the whole register value, so the bits outside 0x20 are written as 0.
// KavraFlashWriteDisable does the same with 0x10, and the two are meant to be used as a pair
// around a flash write.
OXA_STATUS KavraFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  prask_write_reg(_OxaKavraHw(handle), PRASK_EECD, 0x20);
  return OXA_SUCCESS;
}

OXA_STATUS KavraFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  prask_write_reg(_OxaKavraHw(handle), PRASK_EECD, 0x10);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Statistics

// Adds one statistics register (by its index in register order) into both blocks.
void KavraAccumulate(PRASK_HW* hw, std::uint32_t index) {
  const std::uint32_t value = prask_read_reg(hw, prask_stat_register(index));
  hw->stats_a[index] += value;
  bool high = false;
  const std::uint32_t counter = prask_stat_counter(index, &high);
  hw->stats_b[counter] += high ? static_cast<std::uint64_t>(value) << 32 : value;
}

// Index in register order of a statistics register offset.
std::uint32_t KavraStatIndex(std::uint32_t reg) {
  for (std::uint32_t i = 0; i < PRASK_STAT_REGISTERS; ++i)
    if (prask_stat_register(i) == reg) return i;
  return PRASK_STAT_REGISTERS;
}

// Collects two transmit and two receive registers, as chosen by the flags, without going through
// the whole set. The totals in the hardware record grow with each call.
OXA_STATUS KavraUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  if (hw == nullptr) return KAVRA_OXA_INVALID_HANDLE;
  if (transmit) {
    KavraAccumulate(hw, KavraStatIndex(0x2100));
    KavraAccumulate(hw, KavraStatIndex(0x2104));
  }
  if (receive) {
    KavraAccumulate(hw, KavraStatIndex(0x2000));
    KavraAccumulate(hw, KavraStatIndex(0x2004));
  }
  return OXA_SUCCESS;
}

// Adds the present register value to the total and returns the low 32 bits of that total, not just
// the latest reading. An invalid handle gives 0, the same as no failures.
std::uint32_t KavraGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return 0;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint32_t index = KavraStatIndex(0x2068);
  KavraAccumulate(hw, index);
  return static_cast<std::uint32_t>(hw->stats_b[prask_stat_counter(index, nullptr)]);
}

// Brings the totals up to date and then copies one of the two blocks. The buffer size decides
// which block is meant, so it must match one of them exactly. The totals are updated before the
// buffer is checked, so a call with a null or wrongly sized buffer still collects the counters.
OXA_STATUS KavraGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  (void)KavraUpdatePacketCounters(handle, 1, 1);
  (void)KavraGetHwStatFailures(handle);
  for (std::uint32_t i = 0; i < PRASK_STAT_REGISTERS; ++i) {
    const std::uint32_t reg = prask_stat_register(i);
    // These registers were already read by the two calls above and are skipped, so that their
    // values are not added a second time.
    if (reg < 0x2008 || reg == 0x2068 || reg == 0x2100 || reg == 0x2104) continue;
    KavraAccumulate(hw, i);
  }
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (size == PRASK_STAT_BLOCK_B_BYTES) {
    std::memcpy(buffer, hw->stats_b, PRASK_STAT_BLOCK_B_BYTES);
  } else if (size == PRASK_STAT_BLOCK_A_BYTES) {
    std::memcpy(buffer, hw->stats_a, PRASK_STAT_BLOCK_A_BYTES);
  } else {
    return KAVRA_OXA_BUFFER_SIZE;
  }
  return OXA_SUCCESS;
}

// The hardware counters are cleared before the totals, so counts that were still in the registers
// do not turn up in the new totals.
OXA_STATUS KavraClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  prask_clear_hw_cntrs(hw);
  std::memset(hw->stats_a, 0, sizeof hw->stats_a);
  std::memset(hw->stats_b, 0, sizeof hw->stats_b);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Small queries, FIFO windows

std::uint32_t KavraGetMediaType(OXA_ADAPTER_HANDLE) { return 1; }

// Accepts the device numbers 1, 3 and 4. The choice stays in force for later PHY register accesses
// and is also what KavraGetPhyAddress returns.
OXA_STATUS KavraSetPhyMdioDevice(OXA_ADAPTER_HANDLE handle, std::uint32_t device) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (device != 1 && device != 3 && device != 4) return OXA_INVALID_PARAMETER;
  _OxaKavraHw(handle)->mdio_device = device;
  return OXA_SUCCESS;
}

std::uint32_t KavraGetFifoSize(OXA_ADAPTER_HANDLE) { return KAVRA_FIFO_SIZE; }

// Treats both FIFOs as one array of dwords, receive part first and transmit part after it. A 4 KB
// page is selected through a page register and the dword is then read through that FIFO's window,
// so the page write has to come first.
OXA_STATUS KavraReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Computed in 64 bits, because an index of 0x40000000 times 4 would wrap to 0 in 32 bits and
  // pass the range check.
  const std::uint64_t address = static_cast<std::uint64_t>(index) * 4;
  if (address >= KAVRA_FIFO_SIZE) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint32_t byte = static_cast<std::uint32_t>(address);
  if (byte < KAVRA_RX_FIFO_END) {
    // In the receive part, index 0x401 is byte 0x1004: page 0x1000 is selected and dword 1 of the
    // window is read.
    prask_write_reg(hw, PRASK_RX_FIFO_PAGE, byte & ~0xFFFu);
    *value = prask_read_reg(hw, PRASK_RX_FIFO_WINDOW + (index & 0x3FF) * 4);
  } else {
    // The transmit page counts from the start of the transmit part, so the receive size is taken
    // off first.
    prask_write_reg(hw, PRASK_TX_FIFO_PAGE, (byte - KAVRA_RX_FIFO_END) & ~0xFFFu);
    *value = prask_read_reg(hw, PRASK_TX_FIFO_WINDOW + (index & 0x3FF) * 4);
  }
  return OXA_SUCCESS;
}

// Gives the range in dwords, the unit that KavraReadFifo takes as its index, with end being one
// past the last entry. Type 0 is the receive part and other values give the transmit part.
OXA_STATUS KavraGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint32_t* start,
                             std::uint32_t* end) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  *start = (type == 0 ? 0 : KAVRA_RX_FIFO_END) / 4;
  *end = (type == 0 ? KAVRA_RX_FIFO_END : KAVRA_FIFO_SIZE) / 4;
  return OXA_SUCCESS;
}

std::uint32_t KavraGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 2; }

// Changes bit 0x4 of the receive control register and keeps the rest. A value of store other than
// 1 clears the bit.
OXA_STATUS KavraSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN store) {
  if (!KavraValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint32_t rctl = prask_read_reg(hw, PRASK_RCTL);
  prask_write_reg(hw, PRASK_RCTL, store == 1 ? (rctl | 0x4u) : (rctl & ~0x4u));
  return OXA_SUCCESS;
}

}  // namespace

// Installs the family's operations over whatever the table held. It runs during open, before the
// first register read, and again when the access method changes. It does not touch the hardware,
// so repeating it affects the table alone.
OXA_STATUS _OxaKavraSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  O& ops = record->Operations;
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaKavraSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaKavraInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaKavraReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, OxaKavraStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaKavraStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, KavraResetAdapter);
  _OxaSetOperation<&O::SetRegisterAccessMethod>(ops, KavraSetRegisterAccessMethod);
  _OxaSetOperation<&O::SetAdapterLed>(ops, KavraSetAdapterLed);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, KavraGetRegisterSetAddress);
  // The one choice in the table: callers use the same two slots whether registers are reached
  // through ports or through the mapped window.
  if (init_flags & KAVRA_INIT_IO_REGISTERS) {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, KavraReadMacRegister32Io);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, KavraWriteMacRegister32Io);
  } else {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, KavraReadMacRegister32);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, KavraWriteMacRegister32);
  }
  _OxaSetOperation<&O::GetIoBarAddress>(ops, KavraGetIoBarAddress);
  _OxaSetOperation<&O::GetPhyAddress>(ops, KavraGetPhyAddress);
  _OxaSetOperation<&O::GetPhyId>(ops, KavraGetPhyId);
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, KavraReadPhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, KavraWritePhyRegister16);
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaGenericReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaGenericWritePhyRegister16Ex);
  // The ring code fills in its own entries. Operations set below this call would win over an entry
  // of the same name.
  _OxaKavraInstallRingOperations(ops);
  _OxaSetOperation<&O::SetInterrupts>(ops, KavraSetInterrupts);
  _OxaSetOperation<&O::ResetLink>(ops, OxaKavraResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, OxaKavraGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, KavraGetLinkSettings);
  _OxaSetOperation<&O::GetFlowControlPauseTime>(ops, KavraGetFlowControlPauseTime);
  _OxaSetOperation<&O::SetFlowControlPauseTime>(ops, KavraSetFlowControlPauseTime);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, KavraGetLinkCapabilities);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, KavraIsLinkStatusChanged);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, KavraReadAdapterMacAddress);
  _OxaSetOperation<&O::GetEepromSize>(ops, KavraGetEepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(ops, KavraReadEeprom16);
  _OxaSetOperation<&O::WriteEeprom16>(ops, KavraWriteEeprom16);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, KavraUpdateEepromChecksum);
  _OxaSetOperation<&O::CalculateEepromChecksum>(ops, KavraCalculateEepromChecksum);
  _OxaSetOperation<&O::WriteEepromImage>(ops, KavraWriteEepromImage);
  _OxaSetOperation<&O::WriteEepromImageToBuffer>(ops, _OxaGenericWriteEepromImageToBuffer);
  _OxaSetOperation<&O::GetFlashMemoryAddress>(ops, KavraGetFlashMemoryAddress);
  _OxaSetOperation<&O::ReadFlash32>(ops, OxaMemReadFlash32);
  _OxaSetOperation<&O::ReadFlash16>(ops, OxaMemReadFlash16);
  // KavraMapFlash exchanges this entry and WriteFlash8 for a moment while it identifies the part,
  // then puts these back.
  _OxaSetOperation<&O::ReadFlash8>(ops, OxaMemReadFlash8);
  _OxaSetOperation<&O::WriteFlash32>(ops, OxaMemWriteFlash32);
  _OxaSetOperation<&O::WriteFlash16>(ops, OxaMemWriteFlash16);
  _OxaSetOperation<&O::WriteFlash8>(ops, OxaMemWriteFlash8);
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaParallelFlashEraseImage);
  _OxaSetOperation<&O::WriteFlashImage>(ops, OxaGenericWriteFlashImage);
  _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
  _OxaSetOperation<&O::FlashWriteEnable>(ops, KavraFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, KavraFlashWriteDisable);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, KavraGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, KavraClearAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, KavraUpdatePacketCounters);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, KavraGetHwStatFailures);
  _OxaSetOperation<&O::GetMediaType>(ops, KavraGetMediaType);
  _OxaSetOperation<&O::SetPhyMdioDevice>(ops, KavraSetPhyMdioDevice);
  _OxaSetOperation<&O::GetFifoSize>(ops, KavraGetFifoSize);
  _OxaSetOperation<&O::ReadFifo>(ops, KavraReadFifo);
  _OxaSetOperation<&O::GetFifoRange>(ops, KavraGetFifoRange);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, KavraGetAdapterModuleNumber);
  _OxaSetOperation<&O::SetStoreBadPacket>(ops, KavraSetStoreBadPacket);
  return OXA_SUCCESS;
}
