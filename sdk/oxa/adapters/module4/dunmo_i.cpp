// The module-4 adapter module: predicates, open, release, stop and reset, the
// hardware initialisation after a reset, register access and the operation
// table.
#include "sdk/oxa/adapters/module4/dunmo_i.h"

#include "sdk/oxa/adapters/module4/dunmo_device_ids.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with the line number to the allocation and free calls as the place they were made from.
constexpr const char kSource[] = "dunmo_i";
// Upper limit only: the open lowers it when the system cannot provide a contiguous buffer of this
// size.
constexpr std::uint32_t kMaximumFrameSize = 2048;
// PHY type 1 takes a fixed reset-register value and two extra SerDes writes.
constexpr std::uint32_t kPhyTypeOne = 1;
// Written in place of the value read from the reset register, so no bits of the old contents
// survive for this PHY type.
constexpr std::uint32_t kPhyOneResetValue = 0xB0EE2840;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// PCI configuration space is little-endian, so the byte at the lower offset is the low half: 0x34
// followed by 0x12 gives 0x1234.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

void UnmapRegisterWindow(OXA_ADAPTER_STRUCTURE* record) {
  // Address 0 stands for "not mapped". Clearing it after the unmap makes a second call harmless,
  // which both UndoOpen() and the release rely on.
  if (record->RegisterWindowAddress == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                               record->RegisterWindowPhysicalAddress, DUNMO_REGISTER_WINDOW_SIZE);
  record->RegisterWindowAddress = 0;
}

void FreeFamily(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FamilyRecord == nullptr) return;
  OxaFreeMemory(record->FamilyRecord, kSource, __LINE__);
  // Clearing the pointer keeps a later release from freeing the block twice and makes
  // _OxaDunmoAdapter() report the adapter as not open.
  record->FamilyRecord = nullptr;
}

std::uint32_t ReadIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, index, &value);
  return value;
}

void WriteIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  (void)_OxaDunmoWriteIndirectRegister(handle, index, value);
}

// Drops the status and gives 0 when nothing could be read, so callers cannot tell a failed read
// from a register that holds 0.
std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// A failed open gives back what it took: when the operation table is not set
// up yet, the caller's release has no routine to free it with.
OXA_STATUS UndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  UnmapRegisterWindow(record);
  FreeFamily(record);
  return status;
}

// The offset a dword access at offset takes: offsets 4093-4095 are accepted
// but a dword there would reach past the 4 KB mapping, so they take the last
// dword of the window.
std::uint32_t InsideWindow(std::uint32_t offset) {
  // The window is 4096 bytes, so the last dword starts at 4092: offset 4094 becomes 4092, while
  // 4000 passes through unchanged. No other alignment is done.
  constexpr std::uint32_t kLast = DUNMO_REGISTER_WINDOW_SIZE - sizeof(std::uint32_t);
  return offset > kLast ? kLast : offset;
}

void SetDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* record, const DUNMO_ADAPTER* dunmo) {
  // Value-initialised, so fields not named below are zero. The defaults are autonegotiation with
  // everything _OxaDunmoLinkCapabilities() reports, no flow control and no loopback.
  OXA_LINK_SETTINGS settings{};
  settings.Size = sizeof(OXA_LINK_SETTINGS);
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = _OxaDunmoLinkCapabilities(dunmo);
  settings.FlowControl = 0;
  settings.ForcedSpeedDuplex = 0xFFFF;
  settings.LoopbackMode = 0;
  // Only the cached copy is set; no register is written here.
  record->CachedLinkSettings = settings;
}

}  // namespace

// Returns null both for a handle without a record and for a record that has no family record, so
// one test in the callers covers an unknown handle as well as an adapter that is not open.
DUNMO_ADAPTER* _OxaDunmoAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return record != nullptr ? static_cast<DUNMO_ADAPTER*>(record->FamilyRecord) : nullptr;
}

// Maps the index of a port 0 register to the same register of this adapter's port. Port 0 gets the
// index unchanged, port 1 one stride more.
std::uint32_t _OxaDunmoPortIndex(const DUNMO_ADAPTER* dunmo, std::uint32_t index) {
  return index + DUNMO_PORT_STRIDE * dunmo->PortNumber;
}

// ---------------------------------------------------------------------------
// Predicates

std::uint64_t _OxaDunmoGetMacTypeFromIds(const OXA_PCI_IDS* ids) {
  // Zero means "not this module's device". Both the support check and the open depend on that, so
  // a real MAC type must never be 0.
  if (ids == nullptr || ids->VendorId != OXA_MODULE4_VENDOR_ID) return 0;
  // Either of the two device ids gives the same MAC type, so later code cannot tell them apart by
  // MacType.
  if (ids->DeviceId != DUNMO_DEV_ID_DUAL_PORT && ids->DeviceId != DUNMO_DEV_ID_DUAL_PORT_B) return 0;
  return DUNMO_OXA_MAC_TYPE;
}

// Works on the raw bytes of a PCI configuration header, without an open adapter. The caller must
// supply a header that reaches through the subsystem id, as all five fields are copied although
// only vendor and device id decide the result.
BOOLEAN _OxaDunmoIsDeviceSupported(const std::uint8_t* header) {
  if (header == nullptr) return FALSE;
  OXA_PCI_IDS ids{};
  ids.VendorId = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  ids.DeviceId = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  ids.SubsystemVendorId = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  ids.SubsystemId = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  ids.RevisionId = header[OXA_PCI_HEADER_REVISION_ID];
  return _OxaDunmoGetMacTypeFromIds(&ids) != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaDunmoGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 4; }

// ---------------------------------------------------------------------------
// Registers

void* _OxaDunmoGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The physical address is optional. While the window is not mapped, the returned pointer is
  // null, since the stored address is 0.
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

OXA_STATUS _OxaDunmoReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The offset is checked before the mapping, so a bad offset fails even on an adapter without a
  // window. A good offset without a window succeeds and reads as 0.
  if (offset >= DUNMO_REGISTER_WINDOW_SIZE) return DUNMO_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  const std::uint32_t at = InsideWindow(offset);
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + at) : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (offset >= DUNMO_REGISTER_WINDOW_SIZE) return DUNMO_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  const std::uint32_t at = InsideWindow(offset);
  // Without a mapping the write is dropped and success is still returned, just as the read returns
  // 0.
  if (base != 0) (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + at, value);
  return OXA_SUCCESS;
}

namespace {
// Each port has its own index and data register pair, 8 bytes after that of the port before it.
// The MDIO register is the exception: both ports reach it through the pair of port 0. An adapter
// that is not open also falls back to that pair.
std::uint32_t WindowOf(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  if (index == DUNMO_IND_MDIO) return 0;
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  return dunmo != nullptr ? dunmo->PortNumber : 0;
}
}  // namespace

OXA_STATUS _OxaDunmoWriteIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  // The index register selects what the data register refers to, so the index has to be written
  // first. No other access through the same pair may come between the two writes, or the value
  // lands in the wrong register.
  const std::uint32_t window = WindowOf(handle, index);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_INDIRECT_INDEX + 8 * window, index);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_INDIRECT_DATA + 8 * window, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoReadIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  const std::uint32_t window = WindowOf(handle, index);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_INDIRECT_INDEX + 8 * window, index);
  std::uint32_t read = 0;
  (void)OxaReadMacRegister32(handle, DUNMO_REG_INDIRECT_DATA + 8 * window, &read);
  // The hardware read happens even when value is null, so the call can be used just to touch a
  // register.
  if (value != nullptr) *value = read;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Open, release, stop, reset

OXA_STATUS _OxaDunmoInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  OxaDebugPrint(DUNMO_DEBUG_ENTRY_INIT, "Entering _OxaDunmoInitializeAdapter\n");
  if (handle_place == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  // The handle is input here: the record already exists and already holds the PCI ids, and this
  // routine only fills in the rest.
  OXA_ADAPTER_HANDLE handle = *handle_place;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return DUNMO_OXA_INVALID_HANDLE;

  // A second open of an open record gives the first family record back
  // before taking a new one.
  FreeFamily(record);
  auto* dunmo = static_cast<DUNMO_ADAPTER*>(OxaAllocateMemory(sizeof(DUNMO_ADAPTER), kSource, __LINE__));
  if (dunmo == nullptr) return DUNMO_OXA_ALLOCATION_FAILED;
  *dunmo = DUNMO_ADAPTER{};
  // Attached to the record at once, so that every later failure can free it through UndoOpen().
  record->FamilyRecord = dunmo;

  OXA_PCI_IDS ids{record->VendorId, record->DeviceId, record->SubsystemVendorId, record->SubsystemId,
                  record->RevisionId};
  // Has to come before _OxaDunmoSetFlashPartInfo(), which does nothing unless the record carries
  // this module's MAC type.
  record->MacType = _OxaDunmoGetMacTypeFromIds(&ids);
  if (record->MacType == 0) return UndoOpen(record, DUNMO_OXA_ADAPTER_INIT_FAILED);
  if (init_flags & DUNMO_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(location, TRUE);

  // Takes the first memory resource of the device; 0 means there is none. A window left from an
  // earlier open is kept and not mapped a second time.
  const std::uint64_t physical = OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY);
  if (record->RegisterWindowAddress == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = DUNMO_REGISTER_WINDOW_SIZE;
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS && mapped != nullptr) {
      record->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
      record->RegisterWindowPhysicalAddress = physical;
    }
  }
  // Covers both a missing memory resource and a failed mapping. The register routines would
  // quietly accept accesses without a window, so the open has to stop here.
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(DUNMO_DEBUG_INIT, "Register set address is NULL. Cannot continue init\n");
    return UndoOpen(record, DUNMO_OXA_ADAPTER_INIT_FAILED);
  }
  OxaDebugPrint(DUNMO_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
  record->SecondWindowAddress = 0;

  // The family record keeps its own copies of the base address and the ids. They are taken once at
  // this point and do not follow later changes to the record.
  dunmo->RegisterBase = reinterpret_cast<volatile std::uint8_t*>(record->RegisterWindowAddress);
  dunmo->Adapter = record;
  dunmo->DeviceId = record->DeviceId;
  dunmo->VendorId = record->VendorId;
  dunmo->SubsystemId = record->SubsystemId;
  dunmo->SubsystemVendorId = record->SubsystemVendorId;
  dunmo->RevisionId = record->RevisionId;
  // Bits 13 to 15 of the location word give the port: 0x2000 gives 1 and 0x0000 gives 0. This must
  // be set before the first indirect register access, because it selects both the register pair
  // and the stride.
  dunmo->PortNumber = static_cast<std::uint8_t>((record->DeviceLocation.LocationWord >> 13) & 7);

  (void)_OxaDunmoSetupFunctionPointers(record, init_flags);
  // The operation table is filled just before this, as the flash and EEPROM reads below need it.
  // The part entry comes next because the flash read takes its opcode from there, and an opcode of
  // 0 would be refused.
  if (init_flags & DUNMO_INIT_FLASH) _OxaDunmoSetFlashPartInfo(record);

  // A blank NVM leaves the adapter usable for NVM work only.
  std::uint16_t flash_word = 0;
  // Both words start at 0, so a read that leaves its word untouched does not count as blank; only
  // 0xFFFF, the erased state, does.
  std::uint16_t eeprom_word = 0;
  (void)OxaReadFlash16(handle, 5, &flash_word);
  (void)OxaReadEeprom16(handle, 0, &eeprom_word);
  // The flag is cleared in the record, not in the init_flags argument. Reset and release look at
  // the record, so a reset then ends after the stop and never starts the queues.
  if (flash_word == 0xFFFF || eeprom_word == 0xFFFF) record->InitFlags &= ~DUNMO_INIT_TX_RX;
  if (init_flags & DUNMO_INIT_EEPROM) (void)_OxaDunmoInitializePhy(handle);

  dunmo->TxQueueCount = 1;
  dunmo->RxQueueCount = 1;
  OxaDebugPrint(DUNMO_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", dunmo->TxQueueCount, dunmo->RxQueueCount);
  SetDefaultLinkSettings(record, dunmo);
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  // The smaller of the two values wins: a largest allocation of 1536 bytes gives 1536, one of
  // 65536 gives 2048.
  record->MaximumFrameSize = largest < kMaximumFrameSize ? largest : kMaximumFrameSize;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (_OxaDunmoAdapter(handle) != nullptr) {
    // Only an adapter that was opened for traffic and actually started is stopped and reset.
    // TxRxReady is cleared after the queues are gone, and the port is then reset while the
    // register window is still mapped.
    if ((record->InitFlags & DUNMO_INIT_TX_RX) && record->TxRxReady != 0) {
      (void)_OxaDunmoStopAdapter(handle);
      _OxaDunmoDestroyQueues(handle);
      record->TxRxReady = 0;
      _OxaDunmoResetPort(handle);
    }
    // What a failed start left behind is given back as well.
    _OxaDunmoDestroyQueues(handle);
    // The structures go after the queues, since destroying a queue may still need what describes
    // it.
    _OxaDunmoFreeQueueStructures(handle);
  }
  // Comes last because the stop and the port reset need the mapping, and the port number they use
  // lives in the family record freed after it.
  UnmapRegisterWindow(record);
  FreeFamily(record);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoStopAdapter(OXA_ADAPTER_HANDLE handle) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  // Turns off transmit and then receive for this port alone; the other port keeps running. Queues
  // and TxRxReady are left as they are, so the caller must tear those down.
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_TX_ENABLE), 0);
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_RX_ENABLE), 0);
  return OXA_SUCCESS;
}

void _OxaDunmoResetPort(OXA_ADAPTER_HANDLE handle) {
  // The family record is used without a null check, so callers must have made sure that the
  // adapter is open.
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  std::uint32_t reset = ReadRegister(handle, DUNMO_REG_RESET);
  if (dunmo->PhyType == kPhyTypeOne) {
    reset = kPhyOneResetValue;
  } else if (reset & 0x100) {
    // Clears bits 16, 17, 20 and 21, whereas the other branch clears only bits 16 and 20. Bit 8 of
    // the value just read decides between them, and all other bits are kept.
    reset &= 0xFFCCFFFF;
  } else {
    reset &= 0xFFEEFFFF;
  }
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_RESET, reset);
  const std::uint32_t serdes = _OxaDunmoPortIndex(dunmo, DUNMO_IND_SERDES_CONTROL);
  // Bit 0 is set and then cleared again to form a pulse. Each step reads the register anew so that
  // its other bits survive.
  WriteIndirect(handle, serdes, ReadIndirect(handle, serdes) | 1u);
  WriteIndirect(handle, serdes, ReadIndirect(handle, serdes) & ~1u);
  // The register is read again because it was written above. 0x1D and 0x2D share bits 0, 2 and 3
  // and differ in one: bit 4 belongs to port 0, bit 5 to any other port.
  reset = ReadRegister(handle, DUNMO_REG_RESET) | (dunmo->PortNumber == 0 ? 0x1Du : 0x2Du);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_RESET, reset);
  // Gives the reset time to take effect before the SerDes status of both ports is read. The values
  // of those reads are dropped.
  OxaDelayMilliseconds(1);
  (void)ReadIndirect(handle, DUNMO_IND_SERDES_STATUS);
  (void)ReadIndirect(handle, DUNMO_IND_SERDES_STATUS + DUNMO_PORT_STRIDE);
}

void _OxaDunmoInitializeHardware(OXA_ADAPTER_HANDLE handle) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  // Indices given without _OxaDunmoPortIndex() get no stride, so either port writes the same
  // register there. Those that go through it touch only the port of this adapter.
  WriteIndirect(handle, 0x5004, 0x10001);
  OxaDebugPrint(DUNMO_DEBUG_RESET, "Reset register val %x\n", ReadRegister(handle, DUNMO_REG_RESET));
  // These two indices are both written whichever port is being initialised.
  if (dunmo->PhyType == kPhyTypeOne) {
    WriteIndirect(handle, 0x2834, 0xFF);
    WriteIndirect(handle, 0x2A34, 0xFF);
  }
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, 0x2838), 0x11110000);
  // Together with the receive enable further down, this undoes what _OxaDunmoStopAdapter()
  // switched off, so the port is enabled when this routine returns.
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_TX_ENABLE), 1);
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_MAC_CONFIG), 0x15);
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_MAC_MASK), 0xFFFF);
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_RX_ENABLE), 1);
  WriteIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_MAC_CONTROL), 0x3C1);
  WriteIndirect(handle, 0x8E8, 0x81800000);
  // Four registers, 8 apart, all take the same value.
  for (std::uint32_t index : {0x5008u, 0x5010u, 0x5018u, 0x5020u}) WriteIndirect(handle, index, 0x1F1F1F1F);
  WriteIndirect(handle, 0x10C8, 3);
  WriteIndirect(handle, 0x60C0, 0x28E);
  WriteIndirect(handle, 0x60B8, 3);
  WriteIndirect(handle, 0x60C8, 0x20);
}

OXA_STATUS _OxaDunmoResetAdapter(OXA_ADAPTER_HANDLE handle) {
  (void)OxaStopAdapter(handle);
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  // The check follows the stop call, but comes before anything here uses the family record.
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if ((record->InitFlags & DUNMO_INIT_TX_RX) == 0) return OXA_SUCCESS;
  // Has to be saved before TxRxReady is cleared below, since the choice of a full or short reset
  // depends on the earlier state.
  const bool was_started = record->TxRxReady != 0;
  if (was_started) {
    // The queues are destroyed only after the stop and before the port reset, so the hardware is
    // no longer enabled for them when they go.
    _OxaDunmoDestroyQueues(handle);
    record->TxRxReady = 0;
  }
  _OxaDunmoResetPort(handle);
  // An adapter that was running and has no PHY reset pending skips this block and gets just the
  // port reset and a new start. The first start, or a pending PHY reset, takes the long way.
  if (dunmo->PhyResetPending || !was_started) {
    // The register setup runs only when the hardware reports the ready value. The PHY is reset
    // either way, and the pending flag is cleared without looking at the result.
    if (ReadIndirect(handle, DUNMO_IND_HARDWARE_READY) == DUNMO_HARDWARE_READY_VALUE) {
      _OxaDunmoInitializeHardware(handle);
    }
    (void)_OxaDunmoResetPhy(handle);
    dunmo->PhyResetPending = FALSE;
  }
  (void)ReadIndirect(handle, DUNMO_IND_SERDES_STATUS);
  (void)ReadIndirect(handle, DUNMO_IND_SERDES_STATUS + DUNMO_PORT_STRIDE);
  // The outcome of the reset is that of the start; failures of the stop and of the PHY reset are
  // not reported.
  return OxaStartAdapter(handle);
}

OXA_STATUS _OxaDunmoSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  using O = OXA_ADAPTER_OPERATIONS;
  // Writes straight into the record's table with the same routines whatever the flags, so running
  // it again changes nothing. A new operation for this module has to be added here to be reachable
  // through the table.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaDunmoInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaDunmoReleaseAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaDunmoStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaDunmoResetAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, OxaDunmoStartAdapter);
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaDunmoAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaDunmoAllocateRxResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaDunmoFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaDunmoFreeReceiveResources);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaDunmoSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaDunmoSetReceiveUnit);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaDunmoTransmitData);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaDunmoTransmitDataAndConfirm);
  _OxaSetOperation<&O::ReceiveData>(ops, OxaDunmoReceiveDataAndDescriptor);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaDunmoGetReceiveResourceCount);
  _OxaSetOperation<&O::GetTxQueueCount>(ops, _OxaDunmoGetTxQueueCount);
  _OxaSetOperation<&O::GetRxQueueCount>(ops, _OxaDunmoGetRxQueueCount);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, _OxaDunmoSetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, _OxaDunmoSetCurrentRxQueue);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaDunmoGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaDunmoGetTransmitDescriptorCountOnQueue);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaDunmoLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaDunmoTransmitPackets);
  // This entry and the one for VerifyFlash use generic routines instead of module-specific ones,
  // so changes to those can reach beyond this adapter.
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaGenericGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaDunmoGetRegisterSetAddress);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaDunmoReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaDunmoWriteMacRegister32);
  _OxaSetOperation<&O::WriteIndirectRegister>(ops, _OxaDunmoWriteIndirectRegister);
  _OxaSetOperation<&O::ReadIndirectRegister>(ops, _OxaDunmoReadIndirectRegister);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaDunmoGetAdapterModuleNumber);
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaDunmoSetupFunctionPointers);
  _OxaSetOperation<&O::GetEepromSize>(ops, _OxaDunmoGetEepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaDunmoReadEeprom16);
  _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaDunmoWriteEeprom16);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaDunmoUpdateEepromSwChecksum);
  _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaDunmoCalculateEepromSwChecksum);
  _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaDunmoWriteEepromImage);
  _OxaSetOperation<&O::WriteEepromImageToBuffer>(ops, _OxaDunmoWriteEepromImageToBuffer);
  _OxaSetOperation<&O::WriteMacAddressToEeprom>(ops, _OxaDunmoWriteMacAddressToEeprom);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaDunmoReadAdapterMacAddress);
  _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaDunmoGetPhyAddress);
  _OxaSetOperation<&O::GetPhyId>(ops, _OxaDunmoGetPhyId);
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaDunmoReadPhyRegister16);
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaDunmoReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaDunmoWritePhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaDunmoWritePhyRegister16Ex);
  _OxaSetOperation<&O::ResetLink>(ops, OxaDunmoResetLink);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, _OxaDunmoGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaDunmoClearAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaDunmoUpdatePacketCounters);
  _OxaSetOperation<&O::GetLinkState>(ops, _OxaDunmoGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaDunmoGetLinkSettings);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaDunmoGetLinkCapabilities);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaDunmoIsLinkStatusChanged);
  _OxaSetOperation<&O::GetFlashSize>(ops, _OxaDunmoGetFlashSize);
  _OxaSetOperation<&O::GetFlashId>(ops, _OxaDunmoGetFlashId);
  _OxaSetOperation<&O::GetFlashName>(ops, _OxaDunmoGetFlashName);
  _OxaSetOperation<&O::ReadFlash32>(ops, _OxaDunmoReadFlash32);
  _OxaSetOperation<&O::ReadFlash16>(ops, _OxaDunmoReadFlash16);
  _OxaSetOperation<&O::ReadFlash8>(ops, _OxaDunmoReadFlash8);
  _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaDunmoReadFlashImage);
  _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaDunmoWriteFlashImage);
  // The table's image erase clears the entire chip; it is not limited to the length of an image.
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaDunmoEraseEntireFlashImage);
  _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
  // A shared serial-flash routine, separate from the status writes that PrepareFlashForWrite()
  // issues itself while programming.
  _OxaSetOperation<&O::WriteFlashStatusRegister>(ops, _OxaSerialFlashWriteStatusRegister);
  return OXA_SUCCESS;
}
