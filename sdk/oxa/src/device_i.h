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
#include "sdk/oxa/src/devicerecord_api_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"
#include "sdk/oxa/src/oxatypes.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// Status codes of the adapter layer used here and by its callers.
inline constexpr OXA_STATUS OXA_STATUS_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_ADAPTER_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS OXA_STATUS_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS OXA_STATUS_RESOURCE_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS OXA_STATUS_NO_MODULE_SIGNATURE = 0xC86A201E;
inline constexpr OXA_STATUS OXA_STATUS_WRONG_MODULE_FOR_DEVICE = 0xC86A201F;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_PCI_SLOT = 0xC86A4002;
inline constexpr OXA_STATUS OXA_STATUS_BUFFER_TOO_SMALL = 0xC86A0002;
inline constexpr OXA_STATUS OXA_STATUS_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS OXA_STATUS_ADAPTER_START_REQUIRED = 0xC86A2003;
inline constexpr OXA_STATUS OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE = 0xC86A200A;
inline constexpr OXA_STATUS OXA_STATUS_EEPROM_IMAGE_BAD = 0xC86A200B;
inline constexpr OXA_STATUS OXA_STATUS_EEPROM_WRITE_FAILURE = 0xC86A200C;
inline constexpr OXA_STATUS OXA_STATUS_ADAPTER_IN_USE = 0xC86A201A;
inline constexpr OXA_STATUS OXA_STATUS_EEPROM_READ_FAILED = 0xC86A2029;
inline constexpr OXA_STATUS OXA_STATUS_MANAGEABILITY_CRC_FAILED = 0xC86A202A;
inline constexpr OXA_STATUS OXA_STATUS_ASF1_CRC_INVALID = 0xC86A202B;
inline constexpr OXA_STATUS OXA_STATUS_ASF2_CHECKSUM_INVALID = 0xC86A202C;
inline constexpr OXA_STATUS OXA_STATUS_MANAGEABILITY_CRC_INVALID = 0xC86A202D;
inline constexpr OXA_STATUS OXA_STATUS_RESOURCE_PARTIALLY_ALLOCATED = 0xC86A202E;
inline constexpr OXA_STATUS OXA_STATUS_FIRMWARE_CRC_FAILED = 0xC86A2042;

// Debug masks of the adapter layer.
inline constexpr std::uint32_t OXA_DEBUG_MAC_READ = 0x2;
inline constexpr std::uint32_t OXA_DEBUG_MAC_WRITE = 0x4;
inline constexpr std::uint32_t OXA_DEBUG_DESCRIPTOR = 0x20;
inline constexpr std::uint32_t OXA_DEBUG_PHY_READ = 0x80;
inline constexpr std::uint32_t OXA_DEBUG_PHY_WRITE = 0x100;
inline constexpr std::uint32_t OXA_DEBUG_ADAPTER_INIT = 0x200;
inline constexpr std::uint32_t OXA_DEBUG_ADAPTER_RELEASE = 0x400;
inline constexpr std::uint32_t OXA_DEBUG_LIFE_CYCLE = 0x10800;   // entry lines of the life cycle
inline constexpr std::uint32_t OXA_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t OXA_DEBUG_EEPROM = 0x40000;
inline constexpr std::uint32_t OXA_DEBUG_FLASH = 0x80000;
inline constexpr std::uint32_t OXA_DEBUG_DMA_MEMORY = 0x200000;
inline constexpr std::uint32_t OXA_DEBUG_PCI_CONFIG = 0x400000;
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

// Link settings last requested (the layout of the public link operations).
struct OXA_LINK_SETTINGS {
  std::uint32_t Size;                    // bytes of the record: 36
  std::uint32_t AutoNegotiation;
  std::uint32_t AdvertisedSpeedDuplex;   // mask
  std::uint32_t FlowControl;
  std::uint32_t ForcedSpeedDuplex;
  std::uint32_t LoopbackMode;
  std::uint32_t Reserved[2];
  std::uint8_t Flag;
};
static_assert(sizeof(OXA_LINK_SETTINGS) == 36);

// The link settings every record starts with.
inline constexpr OXA_LINK_SETTINGS OXA_DEFAULT_LINK_SETTINGS = {
    sizeof(OXA_LINK_SETTINGS), 0, 0xFFFF, 0, 0xFFFF, 0xFFFF, {0, 0}, 0};

// One buffer of the transmit buffer pool.
struct OXA_TRANSMIT_BUFFER {
  std::uint64_t PhysicalAddress;
  void* VirtualAddress;          // DMA memory
  std::int32_t ReferenceCount;   // 0: free
  std::int32_t Owner;            // transmit queue + 1 of the holder, 0: free
};

// The adapter's pool of DMA buffers shared by its transmit queues.
struct OXA_TRANSMIT_BUFFER_POOL {
  OXA_TRANSMIT_BUFFER* Slots;
  std::uint32_t Count;
  std::uint32_t NextIndex;       // where the next search starts
  std::uint32_t BufferSize;
  OXA_SPIN_LOCK Lock;            // taking, referencing and releasing
  void* BlastSettings;           // burst-transmit settings of a family, freed with the pool
};

// One IPsec security association (56 bytes; the further fields are the families').
struct OXA_IPSEC_SA_ENTRY {
  std::uint32_t Key[4];
  std::uint32_t SaltSpi;
  std::uint8_t Further1[12];
  std::int32_t Index;
  std::uint32_t Value1;
  std::uint32_t Value2;
  std::uint8_t Further2[8];
  std::uint8_t Byte1;
  std::uint8_t Byte2;
  std::uint8_t Further3[2];
};
static_assert(sizeof(OXA_IPSEC_SA_ENTRY) == 56);

// Description of the adapter's IPsec SA table (16 bytes).
struct OXA_IPSEC_SA_TABLE {
  OXA_IPSEC_SA_ENTRY* Entries;
  std::uint16_t Word;
  std::uint8_t CurrentIndex;
  std::uint8_t Flags[4];
  std::uint8_t Final;
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_IPSEC_SA_TABLE) == 16);

// A 5-tuple filter (20 bytes; the bytes after the protocol selector are the families').
struct OXA_TUPLE_FILTER {
  std::uint32_t FirstAddress;
  std::uint32_t SecondAddress;
  std::uint16_t FirstPort;
  std::uint16_t SecondPort;
  std::uint8_t Protocol;
  std::uint8_t Further[7];
};
static_assert(sizeof(OXA_TUPLE_FILTER) == 20);

inline constexpr std::uint32_t OXA_GENERATED_TUPLE_FILTERS = 10;

// 5-tuple filter settings of the diagnostics flow tests (232 bytes).
struct OXA_TUPLE_FILTER_SETTINGS {
  OXA_TUPLE_FILTER* Filters;                 // count = OxaGetFilterCount kind 1
  std::uint8_t Settings[24];                 // stored unchanged
  OXA_TUPLE_FILTER Generated[OXA_GENERATED_TUPLE_FILTERS];
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_TUPLE_FILTER_SETTINGS) == 232);

// Queue-pool settings (12 bytes).
struct OXA_PLAXEN_SETTINGS {
  std::uint8_t Enabled;
  std::uint32_t Setting1;
  std::uint32_t Setting2;
};
static_assert(sizeof(OXA_PLAXEN_SETTINGS) == 12);

// mantissa x 1000^exponent.
struct OXA_SCALED_VALUE {
  std::uint64_t Mantissa;
  std::int32_t Exponent;
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_SCALED_VALUE) == 16);

// Time-synchronisation settings (56 bytes), mode word first.
struct OXA_TIME_SYNC_SETTINGS {
  std::int32_t Mode;
  OXA_SCALED_VALUE ClockPeriod;
  OXA_SCALED_VALUE TargetPeriod;
  std::uint32_t HalfPeriodCount;
  std::uint8_t ClockOutputEnable;
  std::uint8_t Reserved[8];
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_TIME_SYNC_SETTINGS) == 56);

// Bytes of the adapter's settings record kept after the offload value, and of
// the transmit offload parameters.
inline constexpr std::uint32_t OXA_ADAPTER_SETTINGS_RECORD_SIZE = 220;
inline constexpr std::uint32_t OXA_TX_OFFLOAD_PARAMETERS_SIZE = 64;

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
  OXA_LINK_SETTINGS CachedLinkSettings;
  OsDeviceDetails* OsDetails;                   // owned by the OS binding
  OXA_ADAPTER_OPERATIONS Operations;
  OXA_EEPROM_INFO EepromInfo;
  std::uint32_t ResetDelay;                     // milliseconds after a reset
  void* SavedRegister;                          // owned by the family module
  OXA_EVENT_CALLBACK_ENTRY EventCallbacks[OXA_EVENT_CALLBACK_KIND_COUNT];
  std::uint32_t MaximumFrameSize;
  OXA_TRANSMIT_BUFFER_POOL TransmitBufferPool;
  std::uint32_t TxCompletionMode;
  std::uint32_t RxCompletionMode;
  std::uint32_t ToolsAdminQueueReferenceCount;
  std::uint8_t TxOffloadParameters[OXA_TX_OFFLOAD_PARAMETERS_SIZE];
  std::uint32_t SupportedOffloads;
  std::uint32_t EnabledOffloads;
  std::uint32_t OffloadValue;
  std::uint8_t SettingsRecord[OXA_ADAPTER_SETTINGS_RECORD_SIZE];
  OXA_IPSEC_SA_TABLE IpSecSaTable;
  OXA_TUPLE_FILTER_SETTINGS TupleFilters;
  OXA_PLAXEN_SETTINGS PlaxenSettings;
  OXA_TIME_SYNC_SETTINGS TimeSyncSettings;
  std::uint8_t IsVirtualFunction;
  std::uint32_t VirtualFunctionNumber;
  OXA_DEVICE_LOCATION ParentLocation;
  OXA_ADAPTER_HANDLE ParentHandle;
  std::uint32_t VfCounterWraps[4];              // wraps of the VF's 32-bit packet and octet counters
  std::uint64_t UserContext;
  std::uint8_t UserFlag;
  std::uint32_t PciIoAddressRegister;           // configuration dword index
  std::uint32_t PciIoDataRegister;              // configuration dword index
  std::uint32_t PciIoEnableMask;
  OXA_SPIN_LOCK PciIoWindowLock;
  std::uint32_t BypassSettings[9];
  std::uint8_t BypassFlag;
  OXA_PRIVATE_OPERATIONS* PrivateOperations;    // allocated with the record
  std::uint8_t PhyInterfaceOwned;
  std::uint8_t SidebandAccess;
  std::uint32_t SwitchTxMode;
  std::uint8_t OsCapable;
  std::uint8_t QueueModeFlags[2];

  // Flash description (oxaflashinfo.h): location, identified part, ownership marks.
  OXA_FLASH_INFO FlashInfo;

  // Areas kept by the public adapter API (devicerecord_api_i.h): the
  // external-PHY word, the outside PHY's flash and EEPROM descriptions, the
  // flow-steering filter settings and the adapter mode word.
  std::uint32_t ExternalPhyWord;
  OXA_PHY_FLASH_INFO PhyFlashInfo;
  OXA_PHY_EEPROM_INFO PhyEepromInfo;
  // The EEPROM PHY's bus address as its detection found it (low byte: I2C
  // device address or MDIO address).
  std::uint32_t ExternalPhyBusAddress;
  OXA_SKIMMET_SETTINGS SkimmetSettings;
  std::uint32_t AdapterMode;

  // Set by the operating-system binding when the adapter is opened: the index
  // of the adapter's operating-system instance, 0xFFFFFFFF (none) on this
  // operating system. The 40G family's tools-queue acquisition reads it.
  std::uint32_t OsInstanceIndex;

  // Outside-PHY state kept for the family modules: the four external PHY
  // addresses (0 until first asked for), the PHY-index-to-MDIO map, the
  // current PHY index (0-3), the cached PHY id (0 or 0xDEADBEAF: not read
  // yet), and the EEPROM PHY's port of bit-banged I2C lines with its found
  // mark: the 40G open sets the port to none (OXA_I2C_BITBANG_PORT_NONE),
  // the EEPROM PHY's detection chooses one, and forced base-driver mode
  // leaves it none with the found mark set so that nothing searches for the
  // PHY it cannot reach.
  std::uint32_t ExternalPhyAddresses[4];
  std::uint8_t PhyMdioMap[4];
  std::uint8_t CurrentPhyIndex;
  std::uint32_t CachedPhyId;
  std::uint32_t I2cBitBangPort;
  std::uint8_t CortinaPhyFound;
  // Filled at the 40G open (_OxaFjelkFillExternalPhyInfo): the external PHY
  // type code and whether the information is valid; the port number.
  std::uint32_t ExternalPhyType;
  std::uint8_t ExternalPhyInfoValid;
  std::uint8_t ExternalPhyPort;
  // The 40G board's PHY ID NVM: I2C address, port, size, supported flag.
  std::uint8_t PhyIdNvmI2cAddress;
  std::uint8_t PhyIdNvmPort;
  std::uint32_t PhyIdNvmSize;
  std::uint32_t PhyIdNvmSupported;
  // 1 while the packet generator puts a fabric tag in front of every test
  // frame, else 0; the family transmit code reads it.
  std::uint8_t FabricTagEnabled;
  // The RSS hash of the last packet a family's receive path reported with
  // its hash (families that report one).
  std::uint32_t ReceivedRssHash;
};

// I2cBitBangPort when no port's lines have been chosen.
inline constexpr std::uint32_t OXA_I2C_BITBANG_PORT_NONE = 0xFFFF;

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

// Kinds of event callback.
inline constexpr std::uint32_t OXA_EVENT_CALLBACK_RESET = 0;
inline constexpr std::uint32_t OXA_EVENT_CALLBACK_START = 1;
inline constexpr std::uint32_t OXA_EVENT_CALLBACK_TRANSMIT_UNIT = 2;
inline constexpr std::uint32_t OXA_EVENT_CALLBACK_RECEIVE_UNIT = 3;
typedef std::uint32_t OXA_EVENT_CALLBACK_KIND;

// Signatures of the entries the adapter layer calls (result, then the
// arguments after the adapter handle).
OXA_OPERATION_SIGNATURE_EXACT(SetupFunctionPointers, OXA_STATUS, OXA_ADAPTER_STRUCTURE*,
                              std::uint32_t);
// The module's own initialise routine, stored by the families that record it.
OXA_OPERATION_SIGNATURE_EXACT(InitializeAdapter, OXA_STATUS, OXA_DEVICE_LOCATION*, OXA_DEVICE_INFO*,
                              OXA_ADAPTER_HANDLE*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReleaseAdapter, OXA_STATUS);
OXA_OPERATION_SIGNATURE(StartAdapter, OXA_STATUS);
OXA_OPERATION_SIGNATURE(StopAdapter, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ResetAdapter, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ResetAdapterEx, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(ResetPhy, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SetRegisterAccessMethod, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetAdapterLed, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(BlinkAdapterLeds, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(TestAdapterLeds, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(InitializeAdminQ, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(ShutdownAdminQ, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SendAdminQCmd, OXA_STATUS, void*, std::uint32_t, void*, std::uint32_t,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(CleanAdminQ, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReceiveAdminQCmd, OXA_STATUS, void*, std::uint32_t, void*, std::uint32_t,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(InitializeControlQ, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(ShutdownControlQ, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SendControlQCmd, OXA_STATUS, std::uint32_t, void*, std::uint32_t, void*,
                        std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(CleanControlQ, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReceiveControlQCmd, OXA_STATUS, std::uint32_t, void*, std::uint32_t,
                        void*, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(IsControlQSupported, BOOLEAN, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetRegisterSetAddress, void*, std::uint64_t*);
OXA_OPERATION_SIGNATURE(ReadMacRegister32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadMacRegister16, OXA_STATUS, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadMacRegister8, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(WriteMacRegister32, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteMacRegister16, OXA_STATUS, std::uint32_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WriteMacRegister8, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(GetIoBarAddress, std::uint64_t);
OXA_OPERATION_SIGNATURE(ReadMsixBarRegister32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteMsixBarRegister32, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetMsixBarSize, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetPhyAddress, std::int32_t);
OXA_OPERATION_SIGNATURE(GetPhyId, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadPhyRegister16, OXA_STATUS, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadPhyRegister16Ex, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(WritePhyRegister16, OXA_STATUS, std::uint32_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WritePhyRegister16Ex, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint16_t);
OXA_OPERATION_SIGNATURE(ReadMphyRegister, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteMphyRegister, OXA_STATUS, std::uint32_t, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(IsPhyPageSelectRegister, std::uint8_t, std::uint16_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetPhyFirmwareVersion, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetPhyFirmwareVersionEx, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetPhyFirmwareVersionString, OXA_STATUS, std::uint32_t, char*,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadI2CEeprom8, OXA_STATUS, std::uint8_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(WriteI2CEeprom8, OXA_STATUS, std::uint8_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(ReadI2CByte, OXA_STATUS, std::uint8_t, std::uint8_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(ReadI2CCombined, OXA_STATUS, std::uint16_t, std::uint16_t*, std::uint8_t);
OXA_OPERATION_SIGNATURE(ReadI2CByteByMdioPort, OXA_STATUS, std::uint8_t, std::uint8_t,
                        std::uint8_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(WriteI2CByte, OXA_STATUS, std::uint8_t, std::uint8_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(WriteI2CCombined, OXA_STATUS, std::uint16_t, std::uint16_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(ReadAnalogRegister8, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint8_t*);
OXA_OPERATION_SIGNATURE(WriteAnalogRegister8, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint8_t);
OXA_OPERATION_SIGNATURE(GetTransmitResourceCount, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetEepromSize, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(CalculateEepromSizeWord, OXA_STATUS, std::uint16_t*);
OXA_OPERATION_SIGNATURE(UpdateEepromSizeWord, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(VerifyEepromSizeWord, OXA_STATUS);
OXA_OPERATION_SIGNATURE(IsEepromPresent, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReadEeprom16, OXA_STATUS, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadEepromBuffer16, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(WriteEeprom16, OXA_STATUS, std::uint32_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WriteEepromBuffer16, OXA_STATUS, std::uint32_t, std::uint32_t,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(UpdateEepromChecksum, OXA_STATUS);
OXA_OPERATION_SIGNATURE(VerifyEepromChecksum, OXA_STATUS);
OXA_OPERATION_SIGNATURE(CalculateEepromChecksum, OXA_STATUS, std::uint16_t*);
OXA_OPERATION_SIGNATURE(UpdateManageabilityChecksums, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        BOOLEAN);
OXA_OPERATION_SIGNATURE(QueryEepromImage, std::uint32_t, std::uint16_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteEepromImage, OXA_STATUS, std::uint16_t*, std::uint32_t, BOOLEAN,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(WriteEepromImageKeepConfig, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        BOOLEAN, std::uint16_t*, std::uint32_t, void*, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteSharedEepromImage, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        BOOLEAN, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(WriteEepromImageToBuffer, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        std::uint32_t, std::uint16_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ManuallyDetectEeprom, OXA_STATUS);
OXA_OPERATION_SIGNATURE(EraseEepromImage, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReadPbaNumber, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadPbaString, OXA_STATUS, char*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadETrackId, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteETrackId, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetFilterCount, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetPhyMdioDevice, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetPhyAddress, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetupSupportedOffloads, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SetOffloadMode, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(ConfigurePacketBuffers, OXA_STATUS, BOOLEAN, void*);
OXA_OPERATION_SIGNATURE(IsMacTypeCapable, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetIpSecSaTableSize, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetIpSecRxSaIndex, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetAdapterModuleNumber, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetupTxOffloadContext, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(GetTransmitDescriptorCountOnQueue, OXA_STATUS, std::uint32_t,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetInterruptThrottleRate, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetRssHwSpecs, OXA_STATUS, std::uint32_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetupRss, OXA_STATUS, std::uint8_t);
OXA_OPERATION_SIGNATURE(GetRssLookupTableEntry, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteIndirectRegister, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadIndirectRegister, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(EnableFifoAccess, OXA_STATUS, std::uint8_t);
OXA_OPERATION_SIGNATURE(LoadFirmware, OXA_STATUS, std::uint8_t*, std::uint32_t);

// ---------------------------------------------------------------------------
// Public adapter API: life cycle, resets and callbacks.

OXA_STATUS OxaStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaStopAdapter(OXA_ADAPTER_HANDLE handle);
// The reset operation, the reset callback after success, then the reset delay
// whatever the outcome.
OXA_STATUS OxaResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t reset_kind);
// The reset delay only after success; no callback.
OXA_STATUS OxaResetPhy(OXA_ADAPTER_HANDLE handle);
// The record's MAC type; 0 for an invalid handle.
std::uint64_t OxaGetMacType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetAdapterPciIds(OXA_ADAPTER_HANDLE handle, OXA_PCI_IDS* ids);
OXA_STATUS OxaGetPciIdsFromDeviceInfo(const OXA_DEVICE_INFO* device_info, OXA_PCI_IDS* ids);
OXA_STATUS OxaGetAdapterLocation(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* location);
// Byte offsets of the ids in a configuration header image.
inline constexpr std::uint32_t OXA_PCI_HEADER_VENDOR_ID = 0;
inline constexpr std::uint32_t OXA_PCI_HEADER_DEVICE_ID = 2;
inline constexpr std::uint32_t OXA_PCI_HEADER_REVISION_ID = 8;
inline constexpr std::uint32_t OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID = 44;
inline constexpr std::uint32_t OXA_PCI_HEADER_SUBSYSTEM_ID = 46;
// Each id that is not 0xFFFF replaces its field in the header image.
OXA_STATUS OxaOverridePciHeaderIds(std::uint8_t* header, const OXA_PCI_IDS* ids);
BOOLEAN OxaIsListedDeviceId(const std::uint8_t* header);
BOOLEAN OxaReservedPciHeaderQuery(const std::uint8_t* header);
BOOLEAN OxaIsDeviceSupported(OXA_DEVICE_LOCATION* location);
// 0xFFFFFFFF for a null location or when no module claims it.
std::uint32_t OxaGetDeviceModuleNumber(OXA_DEVICE_LOCATION* location);
// TRUE when the first listed function whose ids equal the header's is claimed
// by a family module; FALSE for a null header or when none is found.
BOOLEAN OxaIsPciDeviceSupported(const std::uint8_t* header);
// Asks the kernel driver to clear the adapter's in-use mark: 0, 0xC86A201A when
// the driver refuses, 0xC86A2001 (with a simple debug line) for an invalid handle.
OXA_STATUS OxaMarkAdapterNotInUse(OXA_ADAPTER_HANDLE handle);
// The OS layer's driverless test (FALSE on this operating system).
BOOLEAN OxaIsDriverlessMode();
// The OS layer's interrupt set-up and tear-down; invalid handle: 1.
OXA_STATUS OxaInitializeInterrupts(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaUninitializeInterrupts(OXA_ADAPTER_HANDLE handle);
// The OS layer's interrupt notification; FALSE for an invalid handle.
BOOLEAN OxaHasInterruptOccurred(OXA_ADAPTER_HANDLE handle);
// Sets memory space and bus master enable (and I/O space enable when asked) in
// the command register, writing only when a bit changes; 1 for a null location.
OXA_STATUS OxaUpdatePciCommandRegister(const OXA_DEVICE_LOCATION* location, BOOLEAN enable_io);
// Invalid handle: 1 (not 0xC86A2001).
OXA_STATUS OxaSetResetDelay(OXA_ADAPTER_HANDLE handle, std::uint32_t milliseconds);
OXA_STATUS OxaRegisterEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK callback,
                                    OXA_EVENT_CALLBACK_KIND kind, std::uint64_t context);
OXA_STATUS OxaUnregisterEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK_KIND kind);
// Runs the callback of the kind with its context when one is registered, after
// logging the message (mask 0x10800; null: no line). For the public functions
// whose operation succeeded: reset, start, transmit unit, receive unit.
void _OxaRunEventCallback(OXA_ADAPTER_HANDLE handle, OXA_EVENT_CALLBACK_KIND kind,
                          const char* message);
OXA_STATUS OxaSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on);
// Blinks through OxaSetAdapterLed when the family has no blink operation.
OXA_STATUS OxaBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                               std::uint32_t period_ms);
OXA_STATUS OxaTestAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t second);

// ---------------------------------------------------------------------------
// Public adapter API: registers, PHY and I2C. Reads answer an invalid handle
// with 1 where noted.

OXA_STATUS OxaReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint32_t* value);   // invalid handle: 1
OXA_STATUS OxaReadMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint16_t* value);   // invalid handle: 1
OXA_STATUS OxaReadMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                               std::uint8_t* value);     // invalid handle: 1
OXA_STATUS OxaWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint32_t value);
OXA_STATUS OxaWriteMacRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint16_t value);
OXA_STATUS OxaWriteMacRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint8_t value);
OXA_STATUS OxaReadIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                   std::uint32_t* value);   // invalid handle: 1
OXA_STATUS OxaWriteIndirectRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                    std::uint32_t value);   // invalid handle: 1
void* OxaGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS OxaSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                      std::uint32_t selector);
std::uint64_t OxaGetIoBarAddress(OXA_ADAPTER_HANDLE handle);
BOOLEAN OxaHasSbGemdrakAccess(OXA_ADAPTER_HANDLE handle);
// Stores the low 16 bits of the device's first I/O resource (the handle is not used).
void OxaGetIoBaseFromDeviceInfo(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* info,
                                std::uint64_t* io_base);
std::uint32_t OxaGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReadMsixBarRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint32_t* value);
OXA_STATUS OxaWriteMsixBarRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                     std::uint32_t value);
OXA_STATUS OxaInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t setting);
OXA_STATUS OxaShutdownAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                            std::uint32_t descriptor_size, void* buffer, std::uint32_t buffer_size,
                            std::uint32_t option);
OXA_STATUS OxaCleanAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                               std::uint32_t descriptor_size, void* buffer,
                               std::uint32_t buffer_size, std::uint32_t* out);
OXA_STATUS OxaInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                                 std::uint32_t setting);
OXA_STATUS OxaShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type);
OXA_STATUS OxaSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                              void* descriptor, std::uint32_t descriptor_size, void* buffer,
                              std::uint32_t buffer_size, std::uint32_t option);
OXA_STATUS OxaCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type);
OXA_STATUS OxaReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type,
                                 void* descriptor, std::uint32_t descriptor_size, void* buffer,
                                 std::uint32_t buffer_size, std::uint32_t* out);
BOOLEAN OxaIsControlQSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t queue_type);
std::int32_t OxaGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address);
OXA_STATUS OxaSetPhyMdioDevice(OXA_ADAPTER_HANDLE handle, std::uint32_t device);
OXA_STATUS OxaGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);   // invalid handle: 1
OXA_STATUS OxaGetPhyIdHighWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* high_word);
OXA_STATUS OxaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint16_t* value);
OXA_STATUS OxaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                  std::uint32_t offset, std::uint16_t* value);
OXA_STATUS OxaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint16_t value);
OXA_STATUS OxaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page,
                                   std::uint32_t offset, std::uint16_t value);
OXA_STATUS OxaReadMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                               std::uint32_t* value);
OXA_STATUS OxaWriteMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                std::uint32_t value, std::uint8_t option);
OXA_STATUS OxaReadAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                  std::uint32_t selector, std::uint8_t* value);
OXA_STATUS OxaWriteAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                   std::uint32_t selector, std::uint8_t value);
OXA_STATUS OxaGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version);
OXA_STATUS OxaGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                      std::uint32_t* version);
OXA_STATUS OxaGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                          char* buffer, std::uint32_t size);
OXA_STATUS OxaReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* value);
OXA_STATUS OxaWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value);
OXA_STATUS OxaReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t offset,
                          std::uint8_t* value);
OXA_STATUS OxaWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t offset,
                           std::uint8_t value);
OXA_STATUS OxaReadI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port,
                                    std::uint8_t device, std::uint8_t offset, std::uint8_t* value);
OXA_STATUS OxaReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                              std::uint8_t device);
OXA_STATUS OxaWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                               std::uint8_t device);

// ---------------------------------------------------------------------------
// Public adapter API: EEPROM (word offsets, sizes in words).

OXA_STATUS OxaGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words);
OXA_STATUS OxaCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* size_word);
OXA_STATUS OxaUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words, std::uint32_t option);
OXA_STATUS OxaVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle);
BOOLEAN OxaIsEepromPresent(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS OxaReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS OxaWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS OxaWriteEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS OxaUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS OxaUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words);
OXA_STATUS OxaUpdateManageabilityChecksumsInImage(OXA_ADAPTER_HANDLE handle,
                                                  std::uint16_t* image, std::uint32_t words);
OXA_STATUS OxaUpdateAllEepromChecksums(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaQueryEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words);
OXA_STATUS OxaWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                               std::uint32_t words, BOOLEAN option, std::uint16_t* word_buffer);
OXA_STATUS OxaWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                         std::uint32_t words, BOOLEAN option,
                                         std::uint16_t* second, std::uint32_t second_count,
                                         void* records, std::uint32_t record_count);
OXA_STATUS OxaWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                     std::uint32_t words, BOOLEAN option, std::uint32_t flags,
                                     std::uint16_t* word_buffer);
OXA_STATUS OxaManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle);
// Writes 0xFFFF to every word when the family has no erase operation.
OXA_STATUS OxaEraseEepromImage(OXA_ADAPTER_HANDLE handle);
// Words 8 (high half) and 9 (low half) when the family has no PBA operation.
OXA_STATUS OxaReadPbaNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t* number);
OXA_STATUS OxaReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size);
OXA_STATUS OxaReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS OxaWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
// The record's EEPROM description (asks the family for the size while it is
// 0); null for an invalid handle.
OXA_EEPROM_INFO* OxaGetEepromInformation(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Public adapter API: DMA memory and record accessors.

// The OS layer's DMA allocation and release as the public DMA functions reach
// them. A test puts routines of its own in their place (to make the n-th
// allocation fail) and gets the previous ones back; null restores the OS layer's.
struct OXA_DEVICE_DMA_ROUTINES {
  void* (*Allocate)(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
                    std::uint64_t* physical_address);
  void (*Free)(OXA_ADAPTER_HANDLE handle, void* virtual_address);
};
const OXA_DEVICE_DMA_ROUTINES* _OxaReplaceDeviceDmaRoutines(const OXA_DEVICE_DMA_ROUTINES* routines);

// Null for a null handle (not looked up) or when the OS layer refuses.
void* OxaAllocateDeviceDmaMemory(OXA_ADAPTER_HANDLE handle, std::uint32_t size,
                                 std::uint32_t alignment, std::uint64_t* physical_address,
                                 const char* source_file, std::uint32_t line);
void OxaFreeDeviceDmaMemory(OXA_ADAPTER_HANDLE handle, void* virtual_address,
                            const char* source_file, std::uint32_t line);
OXA_STATUS OxaGetAdapterInitFlags(OXA_ADAPTER_HANDLE handle, std::uint32_t* flags);
std::uint32_t OxaGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
void OxaSetAdapterUserContext(OXA_ADAPTER_HANDLE handle, std::uint64_t value);
std::uint64_t OxaGetAdapterUserContext(OXA_ADAPTER_HANDLE handle);
// Stores the byte in an open record and returns the record; null (nothing
// stored) for a handle that is not open.
OXA_ADAPTER_STRUCTURE* OxaSetAdapterUserFlag(OXA_ADAPTER_HANDLE handle, std::uint8_t value);
OXA_STATUS OxaSetAdapterSettingsRecord(OXA_ADAPTER_HANDLE handle, const void* record);
OXA_STATUS OxaGetAdapterSettingsRecord(OXA_ADAPTER_HANDLE handle, void* record);
OXA_STATUS OxaSetTimeSyncSettings(OXA_ADAPTER_HANDLE handle, const OXA_TIME_SYNC_SETTINGS* settings);
OXA_STATUS OxaGetTimeSyncSettings(OXA_ADAPTER_HANDLE handle, OXA_TIME_SYNC_SETTINGS* settings);
OXA_STATUS OxaSetPlaxenSettings(OXA_ADAPTER_HANDLE handle, const OXA_PLAXEN_SETTINGS* settings);
OXA_STATUS OxaSetOffloadValue(OXA_ADAPTER_HANDLE handle, const std::uint32_t* value);
OXA_STATUS OxaGetOffloadValue(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
std::uint32_t OxaGetSupportedOffloads(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaGetEnabledOffloads(OXA_ADAPTER_HANDLE handle);
BOOLEAN OxaIsOffloadSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);
BOOLEAN OxaIsOffloadEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);
OXA_STATUS OxaSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask);
OXA_STATUS OxaSetupSupportedOffloads(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters);
OXA_STATUS OxaConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN test_mode, void* settings);
std::uint32_t OxaGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetIpSecSaTable(OXA_ADAPTER_HANDLE handle, const OXA_IPSEC_SA_TABLE* table);
OXA_STATUS OxaGetIpSecSaTable(OXA_ADAPTER_HANDLE handle, OXA_IPSEC_SA_TABLE* table);
// Number of hardware filters of a kind (1: 5-tuple filters); 0 for an invalid
// handle or an empty entry.
std::uint32_t OxaGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS OxaSetTupleFilters(OXA_ADAPTER_HANDLE handle, OXA_TUPLE_FILTER_SETTINGS* settings,
                              BOOLEAN install);
OXA_STATUS OxaGetTupleFilters(OXA_ADAPTER_HANDLE handle, OXA_TUPLE_FILTER_SETTINGS* settings);
OXA_TRANSMIT_BUFFER_POOL* OxaGetTransmitBufferPool(OXA_ADAPTER_HANDLE handle);
OXA_TRANSMIT_BUFFER* OxaGetTransmitBufferPoolEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index);
