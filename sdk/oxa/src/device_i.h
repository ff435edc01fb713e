// Adapter records and handles. Every open adapter is one OXA_ADAPTER_STRUCTURE;
// its handle is nothing but the record's address. The adapter layer keeps the
// addresses of all open records in one table of 128 slots, and a handle is
// valid exactly while it equals one of those entries. Family modules fill most
// of the record while they open the adapter and read it through
// OxaGetAdapterStructure.
//
// This header also holds the public wrapper convention every public adapter
// function follows: handle check (0xC86A2001), argument check (1), empty entry
// (0xC86A0003), then the entry's own result.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Status codes of the adapter layer used here and by its callers.
inline constexpr OXA_STATUS OXA_STATUS_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_ADAPTER_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS OXA_STATUS_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS OXA_STATUS_RESOURCE_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS OXA_STATUS_NO_MODULE_SIGNATURE = 0xC86A201E;
inline constexpr OXA_STATUS OXA_STATUS_WRONG_MODULE_FOR_DEVICE = 0xC86A201F;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_PCI_SLOT = 0xC86A4002;

// Debug mask of invalid-handle reports.
inline constexpr std::uint32_t OXA_DEBUG_INVALID_HANDLE = 0x800000;

inline constexpr std::uint32_t OXA_MAX_ADAPTERS = 128;

// module number << 16 | family-local id (at least 1); 0: no family knows the device.
typedef std::uint32_t OXA_MAC_TYPE;

constexpr OXA_MAC_TYPE OxaMakeMacType(std::uint32_t module, std::uint32_t local_id) {
  return (module << 16) | (local_id & 0xFFFF);
}
constexpr std::uint32_t OxaGetMacTypeModule(OXA_MAC_TYPE mac_type) { return mac_type >> 16; }

// Vendor, device, subsystem vendor, subsystem device and revision ids.
struct OXA_PCI_IDS {
  std::uint16_t VendorId;
  std::uint16_t DeviceId;
  std::uint16_t SubsystemVendorId;
  std::uint16_t SubsystemId;
  std::uint16_t RevisionId;   // only the low byte is compared by the lookups
};

// One-time-programmable memory geometry, copied out whole (12 bytes).
struct OXA_OTP_INFO {
  std::uint8_t AccessUnitSizeInBytes;
  std::uint16_t SizeInAccessUnits;
  std::uint8_t AccessUnitsPerLockBit;
  std::uint32_t OneBitWriteTimeoutUs;
};
static_assert(sizeof(OXA_OTP_INFO) == 12);

// EEPROM description; SizeInWords stays 0 until the family has sized the EEPROM.
struct OXA_EEPROM_INFO {
  std::uint32_t SizeInWords;
  std::uint32_t Kind;
  std::uint16_t AddressBits;
  std::uint8_t FamilyFlag1;
  std::uint8_t Sized;
  std::uint8_t FamilyFlag2;
};

// Reset, start, transmit unit, receive unit.
inline constexpr std::uint32_t OXA_EVENT_CALLBACK_KIND_COUNT = 4;
typedef void (*OXA_EVENT_CALLBACK)(std::uint64_t context);

struct OXA_EVENT_CALLBACK_ENTRY {
  OXA_EVENT_CALLBACK Callback;
  std::uint64_t Context;
};

// The operating-system binding's per-adapter details.
struct OsDeviceDetails;

// One open adapter. Every field is zero when the record is allocated. Fields of
// areas that their own code defines (flash information, link settings, transmit
// buffer pool, offload, filter and time-sync settings, the window locks) join
// the record together with that code.
struct OXA_ADAPTER_STRUCTURE {
  std::uint64_t MacType;                        // OXA_MAC_TYPE in the low 32 bits
  std::uint8_t TxRxReady;
  std::uint8_t Stopped;
  std::uint64_t HandleSignature;                // _OxaComputeAdapterHandleSignature
  std::uint32_t InitFlags;
  std::uint64_t RegisterWindowAddress;          // 0: not mapped
  std::uint64_t RegisterWindowPhysicalAddress;
  std::uint64_t SecondWindowAddress;            // MSI-X table BAR
  std::uint64_t SecondWindowPhysicalAddress;
  std::uint64_t ThirdWindowAddress;
  std::uint64_t ThirdWindowPhysicalAddress;
  std::uint64_t IoBarAddress;
  OXA_OTP_INFO OtpInfo;
  void* FamilyRecord;                           // owned by the family module
  OXA_DEVICE_LOCATION DeviceLocation;
  std::uint16_t VendorId;
  std::uint16_t DeviceId;
  std::uint16_t SubsystemVendorId;
  std::uint16_t SubsystemId;
  std::uint8_t RevisionId;
  std::uint8_t PciX;
  OsDeviceDetails* OsDetails;                   // owned by the OS binding
  OXA_ADAPTER_OPERATIONS Operations;
  OXA_EEPROM_INFO EepromInfo;
  std::uint32_t ResetDelay;                     // milliseconds after a reset
  void* SavedRegister;                          // owned by the family module
  OXA_EVENT_CALLBACK_ENTRY EventCallbacks[OXA_EVENT_CALLBACK_KIND_COUNT];
  std::uint32_t MaximumFrameSize;
  std::uint32_t TxCompletionMode;
  std::uint32_t RxCompletionMode;
  std::uint32_t ToolsAdminQueueReferenceCount;
  std::uint32_t SupportedOffloads;
  std::uint32_t EnabledOffloads;
  std::uint32_t DefaultOffloadValue;
  std::uint8_t PlaxenEnabled;
  std::uint32_t PlaxenSetting1;
  std::uint32_t PlaxenSetting2;
  std::uint8_t IsVirtualFunction;
  std::uint32_t VirtualFunctionNumber;
  OXA_DEVICE_LOCATION ParentLocation;
  OXA_ADAPTER_HANDLE ParentHandle;
  std::uint64_t UserContext;
  std::uint8_t UserFlag;
  std::uint32_t PciIoAddressRegister;           // configuration dword index
  std::uint32_t PciIoDataRegister;              // configuration dword index
  std::uint32_t PciIoEnableMask;
  std::uint32_t BypassSettings[9];
  std::uint8_t BypassFlag;
  OXA_PRIVATE_OPERATIONS* PrivateOperations;    // allocated with the record
  std::uint8_t PhyInterfaceOwned;
  std::uint8_t SidebandAccess;
  std::uint32_t SwitchTxMode;
  std::uint8_t OsCapable;
  std::uint8_t QueueModeFlags[2];
};

// The table of open records, index order = order of allocation; null = free.
extern OXA_ADAPTER_STRUCTURE* _OxaAdapterTable[OXA_MAX_ADAPTERS];

// Empties the adapter table (OS access layer start-up).
void _OxaClearAdapterTable();

// Takes the lowest free slot and creates a zeroed record for the location, with
// its private operation table. 0 with the record; 0xC86A2002 (record null) when
// every slot is taken; 0 with a null record when the record cannot be allocated;
// 0xC86A2013 (record null, slot given back) when the private table cannot be
// allocated; 1 for a missing argument.
[[nodiscard]] OXA_STATUS _OxaAllocateAdapterStructure(const OXA_DEVICE_LOCATION* location,
                                                      OXA_ADAPTER_STRUCTURE** record);

// Frees the private table and the record and empties its slot; FALSE (nothing
// freed) when the record is in no slot.
BOOLEAN _OxaFreeAdapterStructure(OXA_ADAPTER_STRUCTURE* record);

// TRUE when the handle is not null and equals one of the table entries. The file
// and line name the caller and are not used.
BOOLEAN _OxaIsAdapterHandleValid(OXA_ADAPTER_HANDLE handle, const char* source_file,
                                 std::int32_t line);

// 0 for a null handle, else the handle value ORed with the signature constant.
std::uint64_t _OxaComputeAdapterHandleSignature(OXA_ADAPTER_HANDLE handle);

// TRUE when the record is an open record whose signature matches its address;
// otherwise logs "%s:%d ERROR - Adapter handle is not valid\n" with the caller's
// file and line (mask 0x800000) and answers FALSE. FALSE without a line for null.
BOOLEAN _OxaIsAdapterHandleSignatureValid(const OXA_ADAPTER_STRUCTURE* record,
                                          const char* source_file, std::int32_t line);

// Empties all 395 operation entries of the record.
void _OxaClearAdapterOperations(OXA_ADAPTER_STRUCTURE* record);

// The record address of a handle, unchecked.
OXA_ADAPTER_STRUCTURE* OxaGetAdapterStructure(OXA_ADAPTER_HANDLE handle);
// The family module's record, null for an invalid handle.
void* OxaGetFamilyAdapterStructure(OXA_ADAPTER_HANDLE handle);

// The handle of a record.
inline OXA_ADAPTER_HANDLE _OxaAdapterHandleFromStructure(OXA_ADAPTER_STRUCTURE* record) {
  return reinterpret_cast<OXA_ADAPTER_HANDLE>(record);
}

// The record of a valid handle, null for an invalid one.
OXA_ADAPTER_STRUCTURE* _OxaGetValidAdapterStructure(OXA_ADAPTER_HANDLE handle,
                                                    const char* source_file, std::int32_t line);

// Answers of a public function for the three early ways out of the convention.
template <typename Result>
struct OXA_FORWARD_ANSWERS {
  Result InvalidHandle;
  Result BadArgument;
  Result EmptyEntry;
};

// The convention's answers for status-returning functions.
inline constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> OXA_STATUS_FORWARD_ANSWERS = {
    OXA_STATUS_INVALID_ADAPTER_HANDLE, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// The whole public wrapper convention: checks the handle, then the caller's
// argument verdict, then the entry, and calls the entry with the handle first
// and the caller's arguments. Answers come from `answers` for the early ways
// out. Usage:
//   return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsEepromPresent>(
//       answers, handle, __FILE__, __LINE__, true);
template <auto Entry, typename Result, typename... Args>
Result _OxaForwardOperationWith(const OXA_FORWARD_ANSWERS<Result>& answers,
                                OXA_ADAPTER_HANDLE handle, const char* source_file,
                                std::int32_t line, bool arguments_valid, Args&&... args) {
  if (!_OxaIsAdapterHandleValid(handle, source_file, line)) return answers.InvalidHandle;
  if (!arguments_valid) return answers.BadArgument;
  const auto routine = _OxaGetOperation<Entry>(OxaGetAdapterStructure(handle)->Operations);
  if (routine == nullptr) return answers.EmptyEntry;
  return static_cast<Result>(routine(handle, static_cast<Args&&>(args)...));
}

// The convention for status-returning functions:
//   return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(
//       handle, __FILE__, __LINE__, value != nullptr, offset, value);
template <auto Entry, typename... Args>
OXA_STATUS _OxaForwardOperation(OXA_ADAPTER_HANDLE handle, const char* source_file,
                                std::int32_t line, bool arguments_valid, Args&&... args) {
  return _OxaForwardOperationWith<Entry>(OXA_STATUS_FORWARD_ANSWERS, handle, source_file, line,
                                         arguments_valid, static_cast<Args&&>(args)...);
}

// The routine of an entry of a valid handle's table; null for an invalid handle
// or an empty entry. For public functions whose steps go beyond the convention.
template <auto Entry>
OxaOperationType<Entry> _OxaGetAdapterOperation(OXA_ADAPTER_HANDLE handle,
                                                const char* source_file, std::int32_t line) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, source_file, line);
  if (record == nullptr) return nullptr;
  return _OxaGetOperation<Entry>(record->Operations);
}
