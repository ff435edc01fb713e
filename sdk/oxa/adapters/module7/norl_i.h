// The 100G adapter module: the family record behind the adapter record, the
// device predicates and register access, the adapter life cycle (open,
// release, start, stop, reset kinds, firmware version and API check), the
// tools control queue and the admin and control queue operations, and the
// set-up of the operation table.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/adapters/module7/norl_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// MAC types of module 7 as the adapter layer sees them.
inline constexpr std::uint64_t NORL_OXA_MAC_TYPE_1_2 = 0x70001;
inline constexpr std::uint64_t NORL_OXA_MAC_TYPE_3 = 0x70002;

// Init flags the module tests.
inline constexpr std::uint32_t NORL_INIT_PCI_IO_WINDOW = 0x2;
inline constexpr std::uint32_t NORL_INIT_IO_PORTS = 0x4;
inline constexpr std::uint32_t NORL_INIT_FORCED_BASE_DRIVER = 0x2000;
inline constexpr std::uint32_t NORL_INIT_BASE_DRIVER_REGISTERS = 0x4000;
inline constexpr std::uint32_t NORL_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t NORL_INIT_STOP_OS_DRIVER = 0x10000000;
inline constexpr std::uint32_t NORL_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t NORL_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t NORL_INIT_TXRX = 0x80000000;
inline constexpr std::uint32_t NORL_INIT_QUEUE_USERS = 0xF0000000;

// Size of the mapped register window.
inline constexpr std::uint32_t NORL_REGISTER_WINDOW_SIZE = 0x800000;

// Registers the module reads itself.
inline constexpr std::uint32_t NORL_FW_STATE_REGISTER = 0x83048;     // bits 16-23: firmware state
inline constexpr std::uint32_t NORL_FW_RECOVERY_REGISTER = 0xB6134;  // bits 1, 2
inline constexpr std::uint32_t NORL_FLASH_DEBUG_REGISTER = 0x75750;  // bit 0
inline constexpr std::uint32_t NORL_MODULES_READY_REGISTER = 0xB6008;  // bits 0-10
inline constexpr std::uint32_t NORL_TOOLS_ATQBAL = 0x80040;
inline constexpr std::uint32_t NORL_TOOLS_ATQBAH = 0x80140;
inline constexpr std::uint32_t NORL_TOOLS_ATQLEN = 0x80240;
inline constexpr std::uint32_t NORL_WINDOW_OWNER = 0x82000;
inline constexpr std::uint32_t NORL_WINDOW_STATUS = 0x82004;
inline constexpr std::uint32_t NORL_WINDOW_CONTROL = 0x82040;
inline constexpr std::uint32_t NORL_WINDOW_ENABLE = 0x82044;
inline constexpr std::uint32_t NORL_WINDOW_CLAIM = 0xBABABABA;
inline constexpr std::uint32_t NORL_WINDOW_FREE = 0xFFFFFFFF;

// Status codes of the module.
inline constexpr OXA_STATUS NORL_OXA_BUFFER_TOO_SMALL = 0xC86A0002;
inline constexpr OXA_STATUS NORL_OXA_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS NORL_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS NORL_OXA_CONFIGURATION_FAILED = 0xC86A0006;
inline constexpr OXA_STATUS NORL_OXA_NOT_SUPPORTED_IN_MODE = 0xC86A0007;
inline constexpr OXA_STATUS NORL_OXA_RESOURCE_BUSY = 0xC86A0009;
inline constexpr OXA_STATUS NORL_OXA_AQ_INIT_FAILED = 0xC86A0A00;
inline constexpr OXA_STATUS NORL_OXA_AQ_ALREADY_INITIALIZED = 0xC86A0A01;
inline constexpr OXA_STATUS NORL_OXA_AQ_COMMAND_FAILED = 0xC86A0A02;
inline constexpr OXA_STATUS NORL_OXA_AQ_SEND_FAILED = 0xC86A0A03;
inline constexpr OXA_STATUS NORL_OXA_AQ_TIMEOUT = 0xC86A0A04;
inline constexpr OXA_STATUS NORL_OXA_AQ_API_NOT_SUPPORTED = 0xC86A0A05;
inline constexpr OXA_STATUS NORL_OXA_CQ_NOT_INITIALIZED = 0xC86A0AB0;
inline constexpr OXA_STATUS NORL_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS NORL_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS NORL_OXA_RESET_FAILED = 0xC86A2005;
inline constexpr OXA_STATUS NORL_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE = 0xC86A200A;
inline constexpr OXA_STATUS NORL_OXA_FLASH_NOT_PRESENT = 0xC86A200D;
inline constexpr OXA_STATUS NORL_OXA_FLASH_INDEX_BAD = 0xC86A200F;
inline constexpr OXA_STATUS NORL_OXA_FLASH_IMAGE_MISMATCH = 0xC86A2010;
inline constexpr OXA_STATUS NORL_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS NORL_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS NORL_OXA_DRIVER_CONNECTION_FAILED = 0xC86A2015;
inline constexpr OXA_STATUS NORL_OXA_NO_RECEIVE_PENDING = 0xC86A2023;
inline constexpr OXA_STATUS NORL_OXA_EEPROM_READ_FAILED = 0xC86A2029;
inline constexpr OXA_STATUS NORL_OXA_CHECKSUM_FAILED = 0xC86A202A;
inline constexpr OXA_STATUS NORL_OXA_FIRMWARE_CHECKSUM_FAILED = 0xC86A2043;
inline constexpr OXA_STATUS NORL_OXA_FLASH_READ_FAILED = 0xC86A2052;
inline constexpr OXA_STATUS NORL_OXA_RECOVERY_MODE = 0xC86A2059;
inline constexpr OXA_STATUS NORL_OXA_RECOVERY_MODE_PF = 0xC86A205D;
inline constexpr OXA_STATUS NORL_OXA_API_NEWER_MAJOR = 0x886A1027;
inline constexpr OXA_STATUS NORL_OXA_API_NEWER_MINOR = 0x886A1029;
inline constexpr OXA_STATUS NORL_OXA_API_OLDER_MINOR = 0x886A1030;

// Debug masks of the module's messages.
inline constexpr std::uint32_t NORL_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t NORL_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t NORL_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t NORL_DEBUG_EEPROM = 0x40000;
inline constexpr std::uint32_t NORL_DEBUG_REGISTER_ERROR = 0xA00202;
inline constexpr std::uint32_t NORL_DEBUG_ERROR = 0x800800;

// Module control-queue types and the index of their running flag.
inline constexpr std::uint32_t NORL_MODULE_QUEUES = 7;
inline constexpr std::uint32_t NORL_QUEUE_ADMIN = 0;     // types 1 and 3
inline constexpr std::uint32_t NORL_QUEUE_SIDEBAND = 2;  // type 4

// Counters of the statistics record (808 bytes).
inline constexpr std::uint32_t NORL_STATISTICS_COUNTERS = 101;

// The module's record behind the adapter record's family pointer. The
// hardware record comes first: the hardware code only ever sees that part.
struct NORL_FAMILY_RECORD {
  NORL_HW hw;
  std::uint32_t first_tx_queue;
  std::uint32_t first_rx_queue;
  std::uint32_t tx_queue_count;
  std::uint32_t rx_queue_count;
  std::uint32_t current_tx_queue;
  std::uint32_t current_rx_queue;
  std::int32_t tools_queue_references;
  NORL_COMPLETION_QUEUE completion_queue;  // cleared at initialisation
  std::uint64_t statistics[NORL_STATISTICS_COUNTERS];
  std::uint64_t statistics_offsets[NORL_STATISTICS_COUNTERS];
  void* tx_rings;                     // NORL_TX_RING[tx_queue_count]
  void* rx_rings;                     // NORL_RX_RING[rx_queue_count]
  std::uint8_t nvm_present;
  std::uint8_t bank1_valid;
  std::uint8_t alt_structure_enabled;
  std::uint32_t shadow_ram_bytes;
  std::uint8_t shadow_ram_ready;
  std::uint8_t blank_flash;
  std::uint8_t i2c_topology_mode;
  std::uint8_t started;
  std::uint8_t queue_running[NORL_MODULE_QUEUES];
  std::uint8_t queues_initialized;
  std::uint8_t flash_debug_mode;
  std::uint8_t flash_size_rediscovered;
  std::uint8_t flash_ownership_held;
  std::uint8_t register_window_mapped;
  std::uint8_t command_window_mode;
  NORL_VSI_CTX function_vsi;
  std::uint16_t function_vsi_words[2];
  std::uint32_t required_reset;       // 0 none, 1 power cycle, 2 reboot
  std::uint8_t base_driver_mode;      // set by the set-up's base-driver group
  std::uint32_t loopback_mode;        // current loopback: 0 none, 1 MAC
  std::uint32_t requested_fec_mode;
  // Where the counter of a completion wait ends it: set at open to
  // NORL_COMPLETION_COUNTER_LIMIT; a test may lower it to reach the end in
  // fewer polls.
  std::uint32_t completion_counter_limit;
};

// The family record and hardware record of a handle (null when none).
NORL_FAMILY_RECORD* _OxaNorlFamily(OXA_ADAPTER_HANDLE handle);
NORL_HW* _OxaNorlHw(OXA_ADAPTER_HANDLE handle);
// Whether the module counts the adapter as being in base-driver mode.
BOOLEAN _OxaNorlIsBaseDriverMode(OXA_ADAPTER_HANDLE handle);
// Installs the module's services into the hardware code (once per open).
void _OxaNorlInstallModuleHooks();
// Maps a hardware status of a firmware command (desc: the answer) as the
// queue operations do: 0, 0xC86A0A04, 0xC86A0A02 or 0xC86A0A03.
OXA_STATUS _OxaNorlMapAqStatus(NORL_STATUS status, const NORL_AQ_DESC* desc);

// ---- predicates and registers ----
BOOLEAN _OxaNorlIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaNorlGetMacTypeFromPci(const std::uint8_t* header);
BOOLEAN _OxaNorlSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
void* _OxaNorlGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS _OxaNorlReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t* value);
OXA_STATUS _OxaNorlWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t value);
OXA_STATUS _OxaNorlGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
BOOLEAN _OxaNorlIsInRecoveryMode(OXA_ADAPTER_HANDLE handle);

// ---- life cycle ----
OXA_STATUS _OxaNorlInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaNorlReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS _OxaNorlGlobalReset(OXA_ADAPTER_HANDLE handle);
void _OxaNorlGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                              std::uint64_t* mapped_address, std::uint64_t* physical_address);
OXA_STATUS _OxaNorlGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaNorlCheckFwApiSupport(OXA_ADAPTER_HANDLE handle);
void _OxaNorlSetInternalFlags(OXA_ADAPTER_HANDLE handle);

// Polls of the global reset before it gives up.
inline constexpr std::uint32_t NORL_GLOBAL_RESET_POLLS = 3000;
// Characters of the firmware version text, terminator included.
inline constexpr std::uint32_t NORL_FW_VERSION_TEXT_SIZE = 64;

// ---- tools queue and admin queue ----
OXA_STATUS _OxaNorlAcquireToolsAq(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlReleaseToolsAq(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t entries);
OXA_STATUS _OxaNorlShutdownAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                 std::uint32_t descriptor_size, void* buffer,
                                 std::uint32_t buffer_size, std::uint32_t async);
OXA_STATUS _OxaNorlCleanAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                    std::uint32_t descriptor_size, void* message,
                                    std::uint32_t message_size, std::uint32_t* pending);
OXA_STATUS _OxaNorlRefreshCapabilities(OXA_ADAPTER_HANDLE handle);
// True when the tools queue's registers hold a ring that is not this
// adapter's (another agent owns the tools queue).
bool _OxaNorlToolsQueueHeldElsewhere(OXA_ADAPTER_HANDLE handle);

// ---- control queues ----
OXA_STATUS _OxaNorlInitializeControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                      std::uint32_t entries);
OXA_STATUS _OxaNorlShutdownControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaNorlSendControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type, void* descriptor,
                                   std::uint32_t descriptor_size, void* buffer,
                                   std::uint32_t buffer_size, std::uint32_t async);
OXA_STATUS _OxaNorlCleanControlQ(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaNorlReceiveControlQCmd(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                      void* descriptor, std::uint32_t descriptor_size,
                                      void* message, std::uint32_t message_size,
                                      std::uint32_t* pending);
BOOLEAN _OxaNorlIsControlQSupported(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
NORL_CTL_Q_INFO* _OxaNorlGetControlQRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
BOOLEAN _OxaNorlIsControlQRunning(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
// The running-flag index of a module queue type; NORL_MODULE_QUEUES for none.
std::uint32_t _OxaNorlQueueIndex(std::uint32_t type);

// ---- transmit/receive support ----
OXA_STATUS _OxaNorlInitializeAdapterTxRx(OXA_ADAPTER_HANDLE handle);
// Registers of the function's queue allocation (bit 31: valid).
inline constexpr std::uint32_t NORL_PFLAN_TX_QALLOC = 0x1D2580;  // bits 0-13 first, 16-29 last
inline constexpr std::uint32_t NORL_PFLAN_RX_QALLOC = 0x1D2500;  // bits 0-10 first, 16-26 last
// Written 0x100 each at transmit/receive initialisation (2048 registers).
inline constexpr std::uint32_t NORL_QUEUE_INIT_REGISTERS = 0x480000;
// The function's own VSI: set up by the start, torn down by the stop.
OXA_STATUS _OxaNorlInitializeVsi(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlDeinitializeVsi(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlSetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
// counter := (high << 32 | low) - offset; a reading below the offset (the
// hardware counter wrapped) adds 2^40 for a register pair, 2^32 for one.
void _OxaNorlUpdateStatCounter(OXA_ADAPTER_HANDLE handle, std::uint32_t low_register, std::uint32_t high_register,
                               std::uint64_t* counter, std::uint64_t offset);
OXA_STATUS _OxaNorlGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length);
OXA_STATUS _OxaNorlClearAdapterStatistics(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive);
// Promiscuous reception of the function's VSI: flag bits 0-2 (unicast,
// multicast, broadcast) each select both directions.
OXA_STATUS _OxaNorlSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);

// ---- set-up ----
OXA_STATUS _OxaNorlSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
