// The yelt adapter module: predicates, open, release, register access and the
// operation table.
#include "sdk/oxa/adapters/module9/yelt_i.h"

#include "sdk/oxa/adapters/module9/yelt_osdep.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "yelt_i.cpp";
// The standard PCI configuration header; the highest byte used here is 0x2F, the upper half of the
// subsystem id.
constexpr std::uint32_t kPciHeaderBytes = 64;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// PCI header words are little-endian: bytes 00 9A give 0x9A00.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

void PutHeader16(std::uint8_t* header, std::uint32_t at, std::uint16_t value) {
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A 32-bit access at the offset stays inside the 4 KB window.
bool InsideWindow(std::uint32_t offset) {
  // The last accepted offset is 4092. Subtracting from the constant instead of adding to the
  // offset keeps a value such as 0xFFFFFFFF from wrapping round into the window.
  return offset <= YELT_REGISTER_WINDOW_SIZE - sizeof(std::uint32_t);
}

// Address 0 stands for "not mapped". Clearing it after the unmap makes a second call harmless and
// lets _OxaYeltGetMemoryAddress map the window again.
void UnmapRegisterWindow(OXA_ADAPTER_STRUCTURE* record) {
  if (record->RegisterWindowAddress == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                               record->RegisterWindowPhysicalAddress, YELT_REGISTER_WINDOW_SIZE);
  record->RegisterWindowAddress = 0;
}

// The pointer is cleared with the free, so open, UndoOpen and release can each call this without
// freeing a record twice.
void FreeFamily(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FamilyRecord == nullptr) return;
  OxaFreeMemory(record->FamilyRecord, kSource, __LINE__);
  record->FamilyRecord = nullptr;
}

// A failed open gives back what it took: the caller's release finds no
// operation table to undo it with.
OXA_STATUS UndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  // After a failed reopen this also drops the mapping the earlier open made; register reads
  // through the record then give 0.
  UnmapRegisterWindow(record);
  FreeFamily(record);
  return status;
}

}  // namespace

YELT_HW* _OxaYeltHw(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return record != nullptr ? static_cast<YELT_HW*>(record->FamilyRecord) : nullptr;
}

// ---------------------------------------------------------------------------
// Predicates

std::uint64_t _OxaYeltGetMacTypeFromSharedCode(YELT_HW* hw) {
  // yelt_set_mac_type leaves the field alone when it fails, so without this a leftover value could
  // pass for a match below.
  hw->mac_type = YELT_MAC_TYPE_UNKNOWN;
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) return 0;
  (void)yelt_set_mac_type(hw);
  // Translates the hardware code's type 1 into the adapter layer's 0x90001; 0 means the device is
  // not of this family.
  return hw->mac_type == YELT_MAC_TYPE_1 ? YELT_OXA_MAC_TYPE : 0;
}

std::uint64_t _OxaYeltGetMacTypeFromPci(const std::uint8_t* header) {
  if (header == nullptr) return 0;
  // A temporary record, needed because yelt_set_mac_type takes its ids from a YELT_HW. No register
  // is read on this path, so hw_addr is not filled in. A failed allocation gives 0, the same
  // answer as an unsupported device.
  auto* hw = static_cast<YELT_HW*>(OxaAllocateMemory(sizeof(YELT_HW), kSource, __LINE__));
  if (hw == nullptr) return 0;
  hw->device_id = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  hw->vendor_id = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->subsystem_device_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  hw->subsystem_vendor_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  const std::uint64_t mac_type = _OxaYeltGetMacTypeFromSharedCode(hw);
  OxaFreeMemory(hw, kSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaYeltIsDeviceSupported(const std::uint8_t* header) {
  return _OxaYeltGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

// Rebuilds a header image from the ids in the adapter record, so an open and a check on a raw PCI
// header go through the same test. The ids must already be in the record. MacType is overwritten
// in both cases, with 0 on failure.
BOOLEAN _OxaYeltSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint8_t header[kPciHeaderBytes] = {};
  PutHeader16(header, OXA_PCI_HEADER_VENDOR_ID, record->VendorId);
  PutHeader16(header, OXA_PCI_HEADER_DEVICE_ID, record->DeviceId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, record->SubsystemVendorId);
  PutHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_ID, record->SubsystemId);
  header[OXA_PCI_HEADER_REVISION_ID] = record->RevisionId;
  record->MacType = _OxaYeltGetMacTypeFromPci(header);
  return record->MacType != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaYeltGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 9; }

// ---------------------------------------------------------------------------
// Registers

void* _OxaYeltGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

// The offset is checked before the mapping: 4093 is refused even with no window, while a valid
// offset with no window gives value 0 and success.
OXA_STATUS _OxaYeltReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (!InsideWindow(offset)) return YELT_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset) : 0;
  return OXA_SUCCESS;
}

// Like the read, reports success for a valid offset when no window is mapped; the write is then
// dropped.
OXA_STATUS _OxaYeltWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!InsideWindow(offset)) return YELT_OXA_INVALID_MAC_REGISTER;
  const std::uint64_t base = Record(handle)->RegisterWindowAddress;
  if (base != 0) (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Open, release, reset

void _OxaYeltGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint64_t physical =
      OxaGetDeviceResourceAddress(device_info, YELT_REGISTER_RESOURCE_INDEX, OXA_RESOURCE_MEMORY);
  record->RegisterWindowPhysicalAddress = physical;
  // An existing mapping is kept, which is why a reopen does not map the window a second time.
  // Physical address 0 means there is nothing to map.
  if (record->RegisterWindowAddress == 0 && physical != 0) {
    void* mapped = nullptr;
    std::uint32_t length = YELT_REGISTER_WINDOW_SIZE;
    // A failed mapping is not reported from here; it leaves RegisterWindowAddress at 0, which the
    // open tests afterwards.
    if (OxaMapPhysicalMemory(&mapped, physical, &length) == OXA_SUCCESS && mapped != nullptr) {
      record->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
    }
  }
}

void _OxaYeltSetFlashInfo(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Relies on MacType, so _OxaYeltSetMacTypeFromAdapter must have run before.
  if (record->MacType != YELT_OXA_MAC_TYPE) return;
  OXA_FLASH_INFO& info = record->FlashInfo;
  info.JedecId = YELT_FLASH_ID;
  info.FlashSize = YELT_FLASH_SIZE;
  info.ChipSize = YELT_FLASH_SIZE;
  info.Identified = 0;
  OXA_FLASH_PART_ENTRY& part = info.AppliedPart;
  part.id = YELT_FLASH_ID;
  part.size = YELT_FLASH_SIZE;
  part.small_sector = 0;
  // 0x100000 / 0x10000 divides the part into 16 large sectors.
  part.large_sector = YELT_FLASH_LARGE_SECTOR;
  part.name = "Protected Flash";
  part.strategy = OXA_FLASH_STRATEGY_PROTECTED;
  part.chip_erase = 0;
  part.small_erase = 0;
  part.large_erase = 0;
  part.read = 0;
  part.program = 0;
  part.write_enable = 0;
  part.unprotect = 0;
}

// The order matters: the family record comes first, then the MAC type from the ids already in the
// adapter record, then the register window, and only then the fields, operation table and flash
// description that depend on them. The handle is only read through handle_place, never replaced.
OXA_STATUS _OxaYeltInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  OxaDebugPrint(YELT_DEBUG_ENTRY_INIT, "Entering %s\n", "_OxaYeltInitializeAdapter");
  if (handle_place == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = *handle_place;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (record == nullptr) return YELT_OXA_INVALID_HANDLE;

  // A second open of an open record gives the first family record back
  // before taking a new one (the register window mapping is kept).
  FreeFamily(record);
  auto* hw = static_cast<YELT_HW*>(OxaAllocateMemory(sizeof(YELT_HW), kSource, __LINE__));
  if (hw == nullptr) return YELT_OXA_ALLOCATION_FAILED;
  // Attached at once, so that UndoOpen can free it on each later failure.
  record->FamilyRecord = hw;

  // Tested before the PCI command update and the mapping, so a first open of an unsupported device
  // touches neither.
  if (!_OxaYeltSetMacTypeFromAdapter(handle)) return UndoOpen(record, YELT_OXA_ADAPTER_INIT_FAILED);
  if (init_flags & YELT_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(location, TRUE);

  _OxaYeltGetMemoryAddress(handle, device_info);
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(YELT_DEBUG_INIT, "Register set address is NULL. Cannot continue init\n");
    return UndoOpen(record, YELT_OXA_ADAPTER_INIT_FAILED);
  }
  // The 64-bit address is printed as two halves: 0x123456000 appears as 0x00000001'23456000.
  OxaDebugPrint(YELT_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
  record->SecondWindowAddress = 0;

  hw->back = handle;
  // yelt_rd32 and yelt_wr32 go through this copy of the mapped address, so it is valid only as
  // long as the window stays mapped. A reopen has a new family record and must fill it again.
  hw->hw_addr = reinterpret_cast<volatile std::uint8_t*>(record->RegisterWindowAddress);
  hw->vendor_id = record->VendorId;
  hw->device_id = record->DeviceId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->revision_id = record->RevisionId;

  (void)_OxaYeltSetupFunctionPointers(record, init_flags);
  // Has to follow the MAC type step, as the flash description is skipped for any other type.
  if (init_flags & YELT_INIT_FLASH) _OxaYeltSetFlashInfo(handle);
  // yelt_init_hw is not called: the owner id stays 0.
  return OXA_SUCCESS;
}

// Mapping and family record go together, since the record's hw_addr points into the window. The
// operation table is left as it is.
OXA_STATUS _OxaYeltReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  UnmapRegisterWindow(record);
  FreeFamily(record);
  return OXA_SUCCESS;
}

// Reports success without touching the device.
OXA_STATUS _OxaYeltResetAdapter(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

OXA_STATUS _OxaYeltSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  using O = OXA_ADAPTER_OPERATIONS;
  // Sets the same entries on each call, so running it again on a reopen changes nothing.
  // InitializeAdapter is among them, which lets a caller reopen the record through its own table.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaYeltSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaYeltInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaYeltReleaseAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaYeltResetAdapter);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaYeltGetRegisterSetAddress);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaYeltGetAdapterModuleNumber);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaYeltReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaYeltWriteMacRegister32);
  return OXA_SUCCESS;
}
