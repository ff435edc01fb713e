// The 1G adapter module: the family record behind the adapter record, the
// OXA MAC ids of module 0, the adapter life cycle (open and release), the
// set-up of the operation table, and the device checks of the open.
//
// The routines of the other parts of the module are declared in their own
// headers (tolva_i_ops.h: register, PHY, reset and link access; tolva_eeprom.h;
// tolva_flash.h; tolva_flash_module.h) and installed by the set-up.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom_state.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// ---- OXA MAC ids of module 0 ----
// The adapter record's MAC type of a 1G adapter is module 0 << 16 | id, that
// is the id itself. Hardware MAC type -> id is _OxaTolvaGetMacIdFromPci.
inline constexpr std::uint64_t TOLVA_OXA_MAC_MOBRY = 1;       // hardware type 1
inline constexpr std::uint64_t TOLVA_OXA_MAC_KELFI = 3;       // 2
inline constexpr std::uint64_t TOLVA_OXA_MAC_SORVO = 6;       // 3
inline constexpr std::uint64_t TOLVA_OXA_MAC_KALLUP = 7;      // 4
inline constexpr std::uint64_t TOLVA_OXA_MAC_PLINDE = 8;      // 5-8 (Plinde, Grotha)
inline constexpr std::uint64_t TOLVA_OXA_MAC_TRASP = 11;      // 9, 10
inline constexpr std::uint64_t TOLVA_OXA_MAC_WUZEL = 13;      // 11, 12
inline constexpr std::uint64_t TOLVA_OXA_MAC_FADDO = 20;      // 13, 14
inline constexpr std::uint64_t TOLVA_OXA_MAC_BRENLO = 30;     // 15 (Mirabo flash)
inline constexpr std::uint64_t TOLVA_OXA_MAC_CUVAT = 31;      // 16, 17
inline constexpr std::uint64_t TOLVA_OXA_MAC_QUENZAL = 40;    // 18
inline constexpr std::uint64_t TOLVA_OXA_MAC_WOBRA8 = 50;     // 19
inline constexpr std::uint64_t TOLVA_OXA_MAC_WOBRA9 = 51;     // 20
inline constexpr std::uint64_t TOLVA_OXA_MAC_WOBRA10 = 52;    // 21
inline constexpr std::uint64_t TOLVA_OXA_MAC_STELP = 53;      // 22
inline constexpr std::uint64_t TOLVA_OXA_MAC_STELP2 = 54;     // 23
inline constexpr std::uint64_t TOLVA_OXA_MAC_GARVO = 55;      // 24
inline constexpr std::uint64_t TOLVA_OXA_MAC_HINDRAK = 57;    // 25
inline constexpr std::uint64_t TOLVA_OXA_MAC_HINDRAK2 = 58;   // 26
inline constexpr std::uint64_t TOLVA_OXA_MAC_HINDRAK3 = 59;   // 27
inline constexpr std::uint64_t TOLVA_OXA_MAC_HOSMI = 60;      // 28
inline constexpr std::uint64_t TOLVA_OXA_MAC_JARNEL = 62;     // 29
inline constexpr std::uint64_t TOLVA_OXA_MAC_JARNEL_VF = 63;  // 36
inline constexpr std::uint64_t TOLVA_OXA_MAC_LOTTU = 64;      // 30
inline constexpr std::uint64_t TOLVA_OXA_MAC_FENNET = 65;     // 31
inline constexpr std::uint64_t TOLVA_OXA_MAC_FENNET_VF = 66;  // 37
inline constexpr std::uint64_t TOLVA_OXA_MAC_GASPO = 67;      // 32
inline constexpr std::uint64_t TOLVA_OXA_MAC_PEMBRIX = 68;    // 33
inline constexpr std::uint64_t TOLVA_OXA_MAC_SIBBEL = 69;     // 34
inline constexpr std::uint64_t TOLVA_OXA_MAC_ZORPA = 70;      // 35

// Ranges the rules of the module test.
inline constexpr bool TolvaIsChipsetId(std::uint64_t id) { return id >= 50 && id <= 59; }
inline constexpr bool TolvaIsServerId(std::uint64_t id) { return id >= 60 && id <= 70; }
inline constexpr bool TolvaIsFlashModuleId(std::uint64_t id) { return id >= 68 && id <= 70; }

// ---- init flags the module tests ----
inline constexpr std::uint32_t TOLVA_INIT_PCI_IO_WINDOW = 0x2;
inline constexpr std::uint32_t TOLVA_INIT_IO_PORTS = 0x4;
inline constexpr std::uint32_t TOLVA_INIT_REGISTER_PATH = 0x6;
inline constexpr std::uint32_t TOLVA_INIT_ALTERNATIVE_FLASH = 0x200;
inline constexpr std::uint32_t TOLVA_INIT_FORCED_BASE_DRIVER = 0x2000;
inline constexpr std::uint32_t TOLVA_INIT_BASE_DRIVER = 0x4000;
inline constexpr std::uint32_t TOLVA_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t TOLVA_INIT_UNLOAD_DRIVER = 0x10000000;
inline constexpr std::uint32_t TOLVA_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t TOLVA_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t TOLVA_INIT_TXRX = 0x80000000;

// ---- windows ----
inline constexpr std::uint32_t TOLVA_REGISTER_WINDOW_SIZE = 0x20000;
inline constexpr std::uint32_t TOLVA_MSIX_WINDOW_SIZE = 0x4000;
inline constexpr std::uint32_t TOLVA_CHIPSET_FLASH_WINDOW_SIZE = 160;  // ids 50-59

// ---- status codes of the module ----
inline constexpr OXA_STATUS TOLVA_OXA_BUFFER_TOO_SMALL = 0xC86A0002;
inline constexpr OXA_STATUS TOLVA_OXA_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS TOLVA_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS TOLVA_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS TOLVA_OXA_BAD_OFFSET = 0xC86A2006;
inline constexpr OXA_STATUS TOLVA_OXA_FEATURE_UNSUPPORTED = 0xC86A2026;
inline constexpr OXA_STATUS TOLVA_OXA_EEPROM_OUT_OF_RANGE = 0xC86A200A;
inline constexpr OXA_STATUS TOLVA_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS TOLVA_OXA_NOT_SUPPORTED = 0xC86A2014;
inline constexpr OXA_STATUS TOLVA_OXA_REGISTERS_UNREACHABLE = 0xC86A2054;
inline constexpr OXA_STATUS TOLVA_OXA_MEDIA_MODE_UNSUPPORTED = 0xC86A100D;
inline constexpr OXA_STATUS TOLVA_OXA_LOW_POWER_STATE = 0xC86A4011;

// ---- debug masks of the module's messages ----
inline constexpr std::uint32_t TOLVA_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t TOLVA_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t TOLVA_DEBUG_RESET = 0x800;
inline constexpr std::uint32_t TOLVA_DEBUG_LINK = 0x1000;
inline constexpr std::uint32_t TOLVA_DEBUG_LINK_STATE = 0x2000;
inline constexpr std::uint32_t TOLVA_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t TOLVA_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t TOLVA_DEBUG_EEPROM = 0x40000;
inline constexpr std::uint32_t TOLVA_DEBUG_MEMORY = 0x200000;

// ---- the family record ----

inline constexpr std::uint32_t TOLVA_STATISTICS_COUNT = 82;

// Behind the adapter record's family pointer. The hardware record comes
// first, so that the hardware code and the module share one pointer.
struct TOLVA_FAMILY_RECORD {
  OMBEL_HW Hw;
  std::uint32_t TxQueueCount;
  std::uint32_t RxQueueCount;
  std::uint32_t CurrentTxQueue;
  std::uint32_t CurrentRxQueue;
  OXA_TX_QUEUE_RECORD* TxQueues;  // TxQueueCount records (null when not allocated)
  OXA_RX_QUEUE_RECORD* RxQueues;
  std::uint32_t LoopbackMode;     // 0 none, 1 MAC, 2 PHY, 4 external, 5 mPHY
  std::uint8_t FlashIdentified;   // set once the flash size is known
  std::uint64_t FirstFailureCount;   // register 0x4000, accumulated
  std::uint64_t SecondFailureCount;  // register 0x4004, accumulated
  std::uint64_t TransmittedPackets;  // register 0x40D4, accumulated
  std::uint64_t ReceivedPackets;     // register 0x40D0, accumulated
  std::uint64_t Statistics[TOLVA_STATISTICS_COUNT];
  TOLVA_EEPROM_STATE Eeprom;  // EEPROM description beyond the adapter record's
};

// The family record and hardware record of a handle (null for an invalid
// handle or an adapter without a family record).
TOLVA_FAMILY_RECORD* _OxaTolvaFamily(OXA_ADAPTER_HANDLE handle);
OMBEL_HW* _OxaTolvaHw(OXA_ADAPTER_HANDLE handle);
// The adapter's OXA MAC id (0 for an invalid handle).
std::uint64_t _OxaTolvaMacId(OXA_ADAPTER_HANDLE handle);

// ---- ids and device tests (tolva_i.cpp, tolva_i_checks.cpp) ----

// The OXA MAC id of a PCI header image (vendor at 0, device at 2, revision at
// 8, subsystem vendor at 44, subsystem at 46); 0: not a 1G device. With a
// hardware record the ids and the MAC type are left in it.
std::uint32_t _OxaTolvaGetMacIdFromPci(const std::uint8_t* header, OMBEL_HW* hw);
// Maps a hardware MAC type (1-37) to the OXA id; 0 for any other value.
std::uint32_t _OxaTolvaMacIdFromMacType(std::int32_t mac_type);
BOOLEAN _OxaTolvaSetMacTypeFromPciIds(OXA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _OxaTolvaIsVirtualFunctionDeviceId(std::uint16_t device_id);
BOOLEAN _OxaTolvaIsDeviceSupported(const std::uint8_t* header);
void _OxaTolvaInitPhyParamsIfNeeded(OXA_ADAPTER_STRUCTURE* adapter);

// ---- life cycle (tolva_i.cpp) ----

OXA_STATUS _OxaTolvaInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaTolvaReleaseAdapter(OXA_ADAPTER_HANDLE handle);
// Maps the register set (memory resource 0, 128 KB) unless one is mapped; a
// failed mapping or register test leaves address and pointer 0.
void _OxaTolvaMapRegisterSet(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info);
// Ids 31 and 60 and above: maps the second (MSI-X) BAR, 16 KB.
void _OxaTolvaMapMsixBar(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info);
void _OxaTolvaSetQueueCounts(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t flags);
// Slot SetupSupportedOffloads.
OXA_STATUS _OxaTolvaSetSupportedOffloads(OXA_ADAPTER_HANDLE handle);
void _OxaTolvaSetDriverLoaded(OXA_ADAPTER_HANDLE handle, BOOLEAN loaded);
// Default link settings of the adapter (copper: auto-negotiation of 10/100
// half and full and 1000 full; other media: the capability's best speed).
void _OxaTolvaGetDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* adapter, OXA_LINK_SETTINGS* settings);
// Settings -> hardware record, and the reverse (2500 full: 1071 <-> 175).
void _OxaTolvaApplyLinkSettings(const OXA_LINK_SETTINGS* settings, OMBEL_HW* hw);
void _OxaTolvaGetLinkSettingsFromHw(const OMBEL_HW* hw, OXA_LINK_SETTINGS* settings);
void _OxaTolvaStoreForcedSpeedDuplex(OMBEL_HW* hw, std::uint32_t speed_duplex);
// Slot GetAdapterModuleNumber: 0.
std::uint32_t _OxaTolvaGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);

// ---- operation table (tolva_i_setup.cpp) ----

// Fills the operation table from the MAC id, the flags and the adapter's
// properties; a later run overwrites the slots its rules reach.
OXA_STATUS _OxaTolvaSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t flags);
OXA_STATUS _OxaTolvaSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t register_method,
                                            std::uint32_t flash_method);

// ---- device checks and shared-code set-up (tolva_i_checks.cpp) ----

OXA_STATUS _OxaTolvaSetupSharedCode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);
OXA_STATUS _OxaTolvaReadBusInfo(OXA_ADAPTER_HANDLE handle, std::uint32_t unused);
OXA_STATUS _OxaTolvaTestRegisterAccess(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaTestRegisterPortIoAccess(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaTolvaCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetupCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaWembricForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags);
void _OxaTolvaApplyHindrakRegisterFixes(OXA_ADAPTER_STRUCTURE* adapter);
