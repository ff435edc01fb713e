// Adapter table, handle validation and signing.
#include "sdk/oxa/src/device_i.h"

#include <atomic>
#include <cstring>

#include "sdk/oxa/src/adapter_handle_signature.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/listed_device_ids.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
constexpr const char kSourceFile[] = "device_i";

// The slot FindSlot found last: every register access validates its handle,
// and a run mostly works on one adapter at a time, so that slot is tried
// before the table is searched. The table decides: a stale hint only costs
// the search.
std::atomic<std::uint32_t> g_last_slot{0};

// Slot of an open record, or OXA_MAX_ADAPTERS when it is in none.
std::uint32_t FindSlot(const void* record) {
  if (record == nullptr) return OXA_MAX_ADAPTERS;
  const std::uint32_t hint = g_last_slot.load(std::memory_order_relaxed);
  if (hint < OXA_MAX_ADAPTERS && _OxaAdapterTable[hint] == record) return hint;
  for (std::uint32_t index = 0; index < OXA_MAX_ADAPTERS; ++index) {
    if (_OxaAdapterTable[index] == record) {
      g_last_slot.store(index, std::memory_order_relaxed);
      return index;
    }
  }
  return OXA_MAX_ADAPTERS;
}
}  // namespace

OXA_ADAPTER_STRUCTURE* _OxaAdapterTable[OXA_MAX_ADAPTERS] = {};

void _OxaClearAdapterTable() {
  for (OXA_ADAPTER_STRUCTURE*& entry : _OxaAdapterTable) entry = nullptr;
}

BOOLEAN _OxaFreeAdapterStructure(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint32_t slot = FindSlot(record);
  if (slot == OXA_MAX_ADAPTERS) return FALSE;
  // The IPsec table and the filter arrays that the public setters allocated
  // belong to the record and go with it.
  OxaFreeMemory(record->IpSecSaTable.Entries, kSourceFile, __LINE__);
  OxaFreeMemory(record->TupleFilters.Filters, kSourceFile, __LINE__);
  OxaFreeMemory(record->SkimmetSettings.Filters, kSourceFile, __LINE__);
  OxaFreeMemory(record->PrivateOperations, kSourceFile, __LINE__);
  OxaFreeMemory(record, kSourceFile, __LINE__);
  _OxaAdapterTable[slot] = nullptr;
  return TRUE;
}

BOOLEAN _OxaIsAdapterHandleValid(OXA_ADAPTER_HANDLE handle, const char* /*source_file*/,
                                 std::int32_t /*line*/) {
  return FindSlot(handle) != OXA_MAX_ADAPTERS ? TRUE : FALSE;
}

std::uint64_t _OxaComputeAdapterHandleSignature(OXA_ADAPTER_HANDLE handle) {
  if (handle == nullptr) return 0;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)) |
         OXA_ADAPTER_HANDLE_SIGNATURE;
}

BOOLEAN _OxaIsAdapterHandleSignatureValid(const OXA_ADAPTER_STRUCTURE* record,
                                          const char* source_file, std::int32_t line) {
  if (record == nullptr) return FALSE;
  // A record in no slot has been released (or never was one): its memory may be
  // gone, so it is refused without being read.
  if (FindSlot(record) != OXA_MAX_ADAPTERS) {
    const auto handle = reinterpret_cast<OXA_ADAPTER_HANDLE>(const_cast<OXA_ADAPTER_STRUCTURE*>(record));
    if (record->HandleSignature == _OxaComputeAdapterHandleSignature(handle)) return TRUE;
  }
  OxaDebugPrint(OXA_DEBUG_INVALID_HANDLE, "%s:%d ERROR - Adapter handle is not valid\n",
                source_file != nullptr ? source_file : "", line);
  return FALSE;
}

void _OxaClearAdapterOperations(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return;
  std::memset(&record->Operations, 0, sizeof(record->Operations));
}

OXA_ADAPTER_STRUCTURE* OxaGetAdapterStructure(OXA_ADAPTER_HANDLE handle) {
  return reinterpret_cast<OXA_ADAPTER_STRUCTURE*>(handle);
}

void* OxaGetFamilyAdapterStructure(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->FamilyRecord : nullptr;
}

OXA_ADAPTER_STRUCTURE* _OxaGetValidAdapterStructure(OXA_ADAPTER_HANDLE handle,
                                                    const char* source_file, std::int32_t line) {
  if (!_OxaIsAdapterHandleValid(handle, source_file, line)) return nullptr;
  return OxaGetAdapterStructure(handle);
}

// ---------------------------------------------------------------------------
// Life cycle, identity and callbacks.

namespace {
std::uint16_t ReadHeader16(const std::uint8_t* header, std::uint32_t offset) {
  return static_cast<std::uint16_t>(header[offset] | (header[offset + 1] << 8));
}
void WriteHeader16(std::uint8_t* header, std::uint32_t offset, std::uint16_t value) {
  header[offset] = static_cast<std::uint8_t>(value);
  header[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
}  // namespace

void _OxaRunEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK_KIND kind,
                          const char* message) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || kind >= OXA_EVENT_CALLBACK_KIND_COUNT) return;
  const OXA_EVENT_CALLBACK_ENTRY entry = record->EventCallbacks[kind];
  if (entry.Callback == nullptr) return;
  if (message != nullptr) OxaDebugPrint(OXA_DEBUG_LIFE_CYCLE, "%s", message);
  entry.Callback(entry.Context);
}

OXA_STATUS OxaStartAdapter(OXA_ADAPTER_HANDLE handle) {
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::StartAdapter>(handle, kSourceFile, __LINE__, true);
  if (status != OXA_SUCCESS) return status;
  _OxaRunEventCallback(handle, OXA_EVENT_CALLBACK_START,
                       "Calling user-registered start event callback.\n");
  return OXA_SUCCESS;
}

OXA_STATUS OxaStopAdapter(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::StopAdapter>(handle, kSourceFile, __LINE__, true);
}

std::uint64_t OxaGetMacType(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->MacType : 0;
}

OXA_STATUS OxaGetAdapterPciIds(OXA_ADAPTER_HANDLE handle, OXA_PCI_IDS* ids) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (ids == nullptr) return OXA_INVALID_PARAMETER;
  ids->VendorId = record->VendorId;
  ids->DeviceId = record->DeviceId;
  ids->SubsystemVendorId = record->SubsystemVendorId;
  ids->SubsystemId = record->SubsystemId;
  ids->RevisionId = record->RevisionId;
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetPciIdsFromDeviceInfo(const OXA_DEVICE_INFO* device_info, OXA_PCI_IDS* ids) {
  if (device_info == nullptr || ids == nullptr) return OXA_INVALID_PARAMETER;
  ids->VendorId = device_info->VendorId;
  ids->DeviceId = device_info->DeviceId;
  ids->SubsystemVendorId = device_info->SubsystemVendorId;
  ids->SubsystemId = device_info->SubsystemId;
  ids->RevisionId = device_info->Revision;
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetAdapterLocation(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* location) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  *location = record->DeviceLocation;
  return OXA_SUCCESS;
}

OXA_STATUS OxaOverridePciHeaderIds(std::uint8_t* header, const OXA_PCI_IDS* ids) {
  if (header == nullptr || ids == nullptr) return OXA_INVALID_PARAMETER;
  if (ids->VendorId != 0xFFFF) WriteHeader16(header, OXA_PCI_HEADER_VENDOR_ID, ids->VendorId);
  if (ids->DeviceId != 0xFFFF) WriteHeader16(header, OXA_PCI_HEADER_DEVICE_ID, ids->DeviceId);
  if (ids->RevisionId != 0xFFFF) {
    header[OXA_PCI_HEADER_REVISION_ID] = static_cast<std::uint8_t>(ids->RevisionId);
  }
  if (ids->SubsystemVendorId != 0xFFFF) {
    WriteHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids->SubsystemVendorId);
  }
  if (ids->SubsystemId != 0xFFFF) {
    WriteHeader16(header, OXA_PCI_HEADER_SUBSYSTEM_ID, ids->SubsystemId);
  }
  return OXA_SUCCESS;
}

BOOLEAN OxaIsListedDeviceId(const std::uint8_t* header) {
  if (header == nullptr) return FALSE;
  const std::uint16_t device_id = ReadHeader16(header, OXA_PCI_HEADER_DEVICE_ID);
  for (std::uint16_t listed : OXA_LISTED_DEVICE_IDS) {
    if (listed == device_id) return TRUE;
  }
  return FALSE;
}

BOOLEAN OxaReservedPciHeaderQuery(const std::uint8_t* /*header*/) { return FALSE; }

BOOLEAN OxaIsDeviceSupported(OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return FALSE;
  return _OxaFindModuleForLocation(location, nullptr);
}

std::uint32_t OxaGetDeviceModuleNumber(OXA_DEVICE_LOCATION* location) {
  OXA_MODULE_NUMBER module = 0xFFFFFFFF;
  if (location == nullptr || !_OxaFindModuleForLocation(location, &module)) return 0xFFFFFFFF;
  return module;
}

BOOLEAN OxaIsPciDeviceSupported(const std::uint8_t* header) {
  if (header == nullptr) return FALSE;
  auto* location = static_cast<OXA_DEVICE_LOCATION*>(
      OxaAllocateMemory(sizeof(OXA_DEVICE_LOCATION), kSourceFile, __LINE__));
  if (location == nullptr) return FALSE;
  BOOLEAN supported = FALSE;
  if (OxaGetLocationFromDeviceIds(header, location) == OXA_SUCCESS) {
    supported = OxaIsDeviceSupported(location);
  }
  OxaFreeMemory(location, kSourceFile, __LINE__);
  return supported;
}

OXA_STATUS OxaMarkAdapterNotInUse(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) {
    (void)OxaDebugPrintSimple("Invalid Adapter Handle - Couldnt mark adapter\n");
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  if (_OxaMarkAdapterInUseOs(record, &record->DeviceLocation, 0) == 0) {
    return OXA_STATUS_ADAPTER_IN_USE;
  }
  return OXA_SUCCESS;
}

BOOLEAN OxaIsDriverlessMode() { return _OxaIsDriverlessModeOs(); }

OXA_STATUS OxaInitializeInterrupts(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaInitializeInterruptsOs(record);
}

OXA_STATUS OxaUninitializeInterrupts(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaInterruptRequestOs(record);
}

BOOLEAN OxaHasInterruptOccurred(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return FALSE;
  return _OxaQueryInterruptStateOs(record);
}

OXA_STATUS OxaUpdatePciCommandRegister(const OXA_DEVICE_LOCATION* location, BOOLEAN enable_io) {
  if (location == nullptr) return OXA_INVALID_PARAMETER;
  // Command register in the low half of dword 1, status register in the high half.
  std::uint32_t old_value = 0;
  (void)OxaReadPciConfig32(location, 1, &old_value);
  std::uint32_t new_value = old_value | 0x6;   // memory space, bus master
  if (enable_io == TRUE) new_value |= 0x1;     // I/O space
  if (new_value == old_value) return OXA_SUCCESS;
  OxaDebugPrint(OXA_DEBUG_PCI_CONFIG | OXA_DEBUG_ADAPTER_INIT,
                "Updating PCI command register to %04X.\n", new_value);
  (void)OxaWritePciConfig32(location, 1, new_value);
  return OXA_SUCCESS;
}

OXA_STATUS OxaSetResetDelay(OXA_ADAPTER_HANDLE handle, std::uint32_t milliseconds) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  record->ResetDelay = milliseconds;
  return OXA_SUCCESS;
}

OXA_STATUS OxaRegisterEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK callback,
                                    OXA_EVENT_CALLBACK_KIND kind, std::uint64_t context) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (callback == nullptr || kind >= OXA_EVENT_CALLBACK_KIND_COUNT) return OXA_INVALID_PARAMETER;
  record->EventCallbacks[kind] = {callback, context};
  return OXA_SUCCESS;
}

OXA_STATUS OxaUnregisterEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK_KIND kind) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (kind >= OXA_EVENT_CALLBACK_KIND_COUNT) return OXA_INVALID_PARAMETER;
  record->EventCallbacks[kind] = {nullptr, 0};
  return OXA_SUCCESS;
}

OXA_STATUS OxaSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetAdapterLed>(handle, kSourceFile, __LINE__,
                                                                       true, on);
}

OXA_STATUS OxaTestAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t second) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::TestAdapterLeds>(
      answers, handle, kSourceFile, __LINE__, true, first, second);
}

// ---------------------------------------------------------------------------
// DMA memory and record accessors.

OXA_STATUS OxaGetAdapterInitFlags(OXA_ADAPTER_HANDLE handle, std::uint32_t* flags) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || flags == nullptr) return OXA_INVALID_PARAMETER;
  *flags = record->InitFlags;
  return OXA_SUCCESS;
}

std::uint32_t OxaGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetAdapterModuleNumber>(
      answers, handle, kSourceFile, __LINE__, true);
}

void OxaSetAdapterUserContext(OXA_ADAPTER_HANDLE handle, std::uint64_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record != nullptr) record->UserContext = value;
}

std::uint64_t OxaGetAdapterUserContext(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->UserContext : 0;
}

OXA_ADAPTER_STRUCTURE* OxaSetAdapterUserFlag(OXA_ADAPTER_HANDLE handle, std::uint8_t value) {
  // Only an open record is written: a stale or foreign handle gets null.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record != nullptr) record->UserFlag = value;
  return record;
}

namespace {
// Copies size bytes into or out of a valid handle's record; 1 for an invalid
// handle or a null pointer.
template <typename Field>
OXA_STATUS CopyIntoRecord(OXA_ADAPTER_HANDLE handle, Field OXA_ADAPTER_STRUCTURE::*field,
                          const void* source, std::int32_t line) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, line);
  if (record == nullptr || source == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(&(record->*field), source, sizeof(Field));
  return OXA_SUCCESS;
}
template <typename Field>
OXA_STATUS CopyOutOfRecord(OXA_ADAPTER_HANDLE handle, Field OXA_ADAPTER_STRUCTURE::*field,
                           void* destination, std::int32_t line) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, line);
  if (record == nullptr || destination == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(destination, &(record->*field), sizeof(Field));
  return OXA_SUCCESS;
}

// The steps of the allocation log remember the caller line of the last
// "called from" line, process-wide.
std::uint32_t g_last_dma_allocation_line = 0;
}  // namespace

OXA_STATUS OxaSetAdapterSettingsRecord(OXA_ADAPTER_HANDLE handle, const void* record) {
  return CopyIntoRecord(handle, &OXA_ADAPTER_STRUCTURE::SettingsRecord, record, __LINE__);
}
OXA_STATUS OxaGetAdapterSettingsRecord(OXA_ADAPTER_HANDLE handle, void* record) {
  return CopyOutOfRecord(handle, &OXA_ADAPTER_STRUCTURE::SettingsRecord, record, __LINE__);
}
OXA_STATUS OxaSetTimeSyncSettings(OXA_ADAPTER_HANDLE handle, const OXA_TIME_SYNC_SETTINGS* settings) {
  return CopyIntoRecord(handle, &OXA_ADAPTER_STRUCTURE::TimeSyncSettings, settings, __LINE__);
}
OXA_STATUS OxaGetTimeSyncSettings(OXA_ADAPTER_HANDLE handle, OXA_TIME_SYNC_SETTINGS* settings) {
  return CopyOutOfRecord(handle, &OXA_ADAPTER_STRUCTURE::TimeSyncSettings, settings, __LINE__);
}
OXA_STATUS OxaSetPlaxenSettings(OXA_ADAPTER_HANDLE handle, const OXA_PLAXEN_SETTINGS* settings) {
  return CopyIntoRecord(handle, &OXA_ADAPTER_STRUCTURE::PlaxenSettings, settings, __LINE__);
}
OXA_STATUS OxaSetOffloadValue(OXA_ADAPTER_HANDLE handle, const std::uint32_t* value) {
  return CopyIntoRecord(handle, &OXA_ADAPTER_STRUCTURE::OffloadValue, value, __LINE__);
}
OXA_STATUS OxaGetOffloadValue(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  return CopyOutOfRecord(handle, &OXA_ADAPTER_STRUCTURE::OffloadValue, value, __LINE__);
}

std::uint32_t OxaGetSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->SupportedOffloads : 0;
}
std::uint32_t OxaGetEnabledOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? record->EnabledOffloads : 0;
}
BOOLEAN OxaIsOffloadSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t mask) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr && (record->SupportedOffloads & mask) == mask ? TRUE : FALSE;
}
BOOLEAN OxaIsOffloadEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t mask) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr && (record->EnabledOffloads & mask) == mask ? TRUE : FALSE;
}

OXA_STATUS OxaSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if ((record->SupportedOffloads == 0 && mask == 0) || mask == record->EnabledOffloads) {
    return OXA_SUCCESS;
  }
  if ((mask & ~record->SupportedOffloads) != 0) return OXA_INVALID_PARAMETER;
  const auto routine = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetOffloadMode>(record->Operations);
  const OXA_STATUS status = routine != nullptr ? routine(handle, mask) : OXA_STATUS_NOT_IMPLEMENTED;
  record->EnabledOffloads = status == OXA_SUCCESS ? mask : 0;
  return status;
}

OXA_STATUS OxaSetupSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetupSupportedOffloads>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetupTxOffloadContext>(
      handle, kSourceFile, __LINE__, true, parameters);
}

OXA_STATUS OxaConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN test_mode, void* settings) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
  const OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ConfigurePacketBuffers>(
      answers, handle, kSourceFile, __LINE__, settings != nullptr, test_mode, settings);
  if (status == OXA_SUCCESS) (void)OxaSetOffloadMode(handle, test_mode == TRUE ? 0x100000 : 0);
  return status;
}

std::uint32_t OxaGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetIpSecSaTableSize>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetIpSecSaTable(OXA_ADAPTER_HANDLE handle, const OXA_IPSEC_SA_TABLE* table) {
  const std::uint32_t size = OxaGetIpSecSaTableSize(handle) * sizeof(OXA_IPSEC_SA_ENTRY);
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || table == nullptr) return OXA_INVALID_PARAMETER;
  if (record->IpSecSaTable.Entries == nullptr && size != 0) {
    record->IpSecSaTable.Entries =
        static_cast<OXA_IPSEC_SA_ENTRY*>(OxaAllocateMemory(size, kSourceFile, __LINE__));
  }
  OXA_IPSEC_SA_ENTRY* own = record->IpSecSaTable.Entries;
  record->IpSecSaTable = *table;
  if (table->Entries != nullptr && own != nullptr) std::memcpy(own, table->Entries, size);
  record->IpSecSaTable.Entries = own;
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetIpSecSaTable(OXA_ADAPTER_HANDLE handle, OXA_IPSEC_SA_TABLE* table) {
  const std::uint32_t size = OxaGetIpSecSaTableSize(handle) * sizeof(OXA_IPSEC_SA_ENTRY);
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || table == nullptr) return OXA_INVALID_PARAMETER;
  OXA_IPSEC_SA_ENTRY* callers = table->Entries;
  *table = record->IpSecSaTable;
  table->Entries = callers;
  if (callers != nullptr && record->IpSecSaTable.Entries != nullptr) {
    std::memcpy(callers, record->IpSecSaTable.Entries, size);
  }
  return OXA_SUCCESS;
}

std::uint32_t OxaGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFilterCount>(
      answers, handle, kSourceFile, __LINE__, true, kind);
}

OXA_STATUS OxaSetTupleFilters(OXA_ADAPTER_HANDLE handle, OXA_TUPLE_FILTER_SETTINGS* settings,
                              BOOLEAN install) {
  const std::uint32_t count = OxaGetFilterCount(handle, 1);
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TUPLE_FILTER_SETTINGS& own = record->TupleFilters;
  if (own.Filters == nullptr && install == TRUE) {
    own.Filters = static_cast<OXA_TUPLE_FILTER*>(
        OxaAllocateMemory(count * sizeof(OXA_TUPLE_FILTER), kSourceFile, __LINE__));
  }
  if (own.Filters == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  OXA_TUPLE_FILTER* filters = own.Filters;
  own = *settings;
  own.Filters = filters;
  if (install != TRUE) return OXA_SUCCESS;
  if (settings->Filters == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(filters, settings->Filters, count * sizeof(OXA_TUPLE_FILTER));

  // Ten entries that match none of the caller's filters.
  static constexpr std::uint32_t kOffsets[8] = {1, 7, 11, 13, 17, 19, 23, 29};
  std::uint32_t made = 0;
  for (std::uint32_t i = 0; made < OXA_GENERATED_TUPLE_FILTERS && i < 2000; ++i) {
    const auto a = static_cast<std::uint16_t>((i + 1) * 30 + kOffsets[i % 8]);
    const auto b = static_cast<std::uint16_t>((i + 1) * 30 + kOffsets[(i + 1) % 8]);
    bool collides = false;
    for (std::uint32_t f = 0; f < count && !collides; ++f) {
      collides = filters[f].FirstAddress == a || filters[f].SecondAddress == b ||
                 filters[f].FirstPort == a || filters[f].SecondPort == b;
    }
    if (collides) continue;
    OXA_TUPLE_FILTER& entry = own.Generated[made];
    entry.FirstAddress = a;
    entry.SecondAddress = b;
    entry.FirstPort = a;
    entry.SecondPort = b;
    entry.Protocol = (record->MacType & 0xFFFFFFFF) > 63 ? 0 : static_cast<std::uint8_t>(made % 3);
    ++made;
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetTupleFilters(OXA_ADAPTER_HANDLE handle, OXA_TUPLE_FILTER_SETTINGS* settings) {
  const std::uint32_t count = OxaGetFilterCount(handle, 1);
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TUPLE_FILTER* callers = settings->Filters;
  *settings = record->TupleFilters;
  settings->Filters = callers;
  if (callers != nullptr && record->TupleFilters.Filters != nullptr) {
    std::memcpy(callers, record->TupleFilters.Filters, count * sizeof(OXA_TUPLE_FILTER));
  }
  return OXA_SUCCESS;
}

OXA_TRANSMIT_BUFFER_POOL* OxaGetTransmitBufferPool(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return record != nullptr ? &record->TransmitBufferPool : nullptr;
}

OXA_TRANSMIT_BUFFER* OxaGetTransmitBufferPoolEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return nullptr;
  const OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  if (pool.Slots == nullptr || index >= pool.Count) return nullptr;
  return &pool.Slots[index];
}

namespace {
void* OsAllocateDeviceDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
                          std::uint64_t* physical_address) {
  return _OxaAllocateDeviceDmaMemoryOs(OxaGetAdapterStructure(handle), size, alignment,
                                       physical_address);
}
void OsFreeDeviceDma(OXA_ADAPTER_HANDLE handle, void* virtual_address) {
  _OxaFreeDeviceDmaMemoryOs(OxaGetAdapterStructure(handle), virtual_address);
}
constexpr OXA_DEVICE_DMA_ROUTINES kOsDmaRoutines = {OsAllocateDeviceDma, OsFreeDeviceDma};
const OXA_DEVICE_DMA_ROUTINES* g_dma_routines = &kOsDmaRoutines;
}  // namespace

const OXA_DEVICE_DMA_ROUTINES* _OxaReplaceDeviceDmaRoutines(const OXA_DEVICE_DMA_ROUTINES* routines) {
  const OXA_DEVICE_DMA_ROUTINES* previous = g_dma_routines;
  g_dma_routines = routines != nullptr ? routines : &kOsDmaRoutines;
  return previous;
}

void* OxaAllocateDeviceDmaMemory(OXA_ADAPTER_HANDLE handle, std::uint32_t size,
                                 std::uint32_t alignment, std::uint64_t* physical_address,
                                 const char* source_file, std::uint32_t line) {
  if (handle == nullptr) return nullptr;
  std::uint64_t local_physical = 0;
  if (physical_address == nullptr) physical_address = &local_physical;
  if (line != g_last_dma_allocation_line) {
    g_last_dma_allocation_line = line;
    OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "Device DMA memory allocation called from file %s line %d\n",
                  source_file != nullptr ? source_file : "", static_cast<int>(line));
  }
  void* address = g_dma_routines->Allocate(handle, size, alignment, physical_address);
  if (address != nullptr) {
    OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "Physical: 0x%08x'%08x, Virtual: 0x%p, bytes: %d, Alignment: %d\n",
                  static_cast<unsigned>(*physical_address >> 32),
                  static_cast<unsigned>(*physical_address & 0xFFFFFFFF), address,
                  static_cast<int>(size), static_cast<int>(alignment));
  } else {
    OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "Allocation failed\n");
  }
  return address;
}

void OxaFreeDeviceDmaMemory(OXA_ADAPTER_HANDLE handle, void* virtual_address,
                            const char* source_file, std::uint32_t line) {
  if (handle == nullptr || virtual_address == nullptr) return;
  OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "File %s, Line %d, Freeing virtual address %p\n",
                source_file != nullptr ? source_file : "", static_cast<int>(line), virtual_address);
  g_dma_routines->Free(handle, virtual_address);
}

// ---------------------------------------------------------------------------
// Resets and the identification LED.

namespace {
template <auto Entry, typename... Args>
OXA_STATUS ResetSequence(const char* name, OXA_ADAPTER_HANDLE handle, Args... args) {
  OxaDebugPrint(OXA_DEBUG_LIFE_CYCLE, "Entering %s\n", name);
  OXA_STATUS status = OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record != nullptr) {
    status = _OxaForwardOperation<Entry>(handle, kSourceFile, __LINE__, true, args...);
    if (status == OXA_SUCCESS) {
      _OxaRunEventCallback(handle, OXA_EVENT_CALLBACK_RESET,
                           "Calling user-registered reset event callback.\n");
    }
    // The delay is waited whatever the reset answered; a callback may have
    // released the adapter, so the record is read again through the handle.
    OXA_ADAPTER_STRUCTURE* current = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
    if (current != nullptr && current->ResetDelay != 0) OxaDelayMilliseconds(current->ResetDelay);
  }
  OxaDebugPrint(OXA_DEBUG_LIFE_CYCLE, "%s completed\n", name);
  return status;
}
}  // namespace

OXA_STATUS OxaResetAdapter(OXA_ADAPTER_HANDLE handle) {
  return ResetSequence<&OXA_ADAPTER_OPERATIONS::ResetAdapter>("OxaResetAdapter", handle);
}

OXA_STATUS OxaResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t reset_kind) {
  return ResetSequence<&OXA_ADAPTER_OPERATIONS::ResetAdapterEx>("OxaResetAdapterEx", handle,
                                                                reset_kind);
}

OXA_STATUS OxaResetPhy(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(OXA_DEBUG_LIFE_CYCLE, "Entering OxaResetPhy\n");
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ResetPhy>(handle, kSourceFile, __LINE__, true);
  if (status != OXA_SUCCESS) return status;
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record != nullptr && record->ResetDelay != 0) OxaDelayMilliseconds(record->ResetDelay);
  OxaDebugPrint(OXA_DEBUG_LIFE_CYCLE, "OxaResetPhy completed\n");
  return status;
}

OXA_STATUS OxaBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                               std::uint32_t period_ms) {
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {
      OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
  OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::BlinkAdapterLeds>(
      answers, handle, kSourceFile, __LINE__, true, seconds, period_ms);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;

  if (seconds != 0 && period_ms != 0) {
    const std::uint64_t total_ms = std::uint64_t{seconds} * 1000;
    std::uint64_t elapsed_ms = 0;
    for (std::uint32_t count = 0; elapsed_ms < total_ms; ++count) {
      (void)OxaSetAdapterLed(handle, static_cast<BOOLEAN>(count % 2));
      OxaDelayMilliseconds(period_ms);
      elapsed_ms += period_ms;
    }
    status = OXA_SUCCESS;
  }
  (void)OxaSetAdapterLed(handle, FALSE);
  return status;
}
