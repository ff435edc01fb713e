// The switch-family adapter module: probe, the family record, open, release,
// start, stop and reset, the register windows and the operation table.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"
#include "sdk/oxa/src/device_i.h"

// MAC types of module 6 as the adapter layer sees them.
inline constexpr std::uint64_t SWIV_OXA_MAC_TYPE_PF = 0x60001;
inline constexpr std::uint64_t SWIV_OXA_MAC_TYPE_VF = 0x60002;
inline constexpr std::uint32_t SWIV_MODULE_NUMBER = 6;

// Init flags the module looks at.
inline constexpr std::uint32_t SWIV_INIT_IO_MODE = 0x2 | 0x4;
inline constexpr std::uint32_t SWIV_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t SWIV_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t SWIV_INIT_TXRX = 0x80000000u;

// Register windows: memory resource index and length mapped.
inline constexpr std::uint32_t SWIV_BAR0_RESOURCE = 0;
inline constexpr std::uint32_t SWIV_BAR0_SIZE = 0x400000;
inline constexpr std::uint32_t SWIV_MSIX_RESOURCE = 1;
inline constexpr std::uint32_t SWIV_MSIX_BAR_SIZE = 8192;
inline constexpr std::uint32_t SWIV_BAR4_RESOURCE = 2;
inline constexpr std::uint32_t SWIV_BAR4_SIZE = 0x4000000;

// Register numbers: bit 31 selects BAR4.
inline constexpr std::uint32_t SWIV_BAR4_SELECT = 0x80000000u;
inline constexpr std::uint32_t SWIV_REG_BAR4_GRANT = 0x0;      // BAR0 register 0, bit 2
inline constexpr std::uint32_t SWIV_BAR4_GRANT_BIT = 0x4;
inline constexpr std::uint32_t SWIV_REG_BAR4_CONTROL = 0x80000003u;  // BAR4 register 3
inline constexpr std::uint32_t SWIV_REG_DMA_CONTROL_3 = 0x20C7;
inline constexpr std::uint32_t SWIV_REG_VLAN_TABLE = 0x14000;

// PEP number not read yet.
inline constexpr std::uint8_t SWIV_PEP_UNKNOWN = 255;

// Status codes of the module.
inline constexpr OXA_STATUS SWIV_OXA_NOT_SUPPORTED_IN_MODE = 0xC86A0007;
inline constexpr OXA_STATUS SWIV_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS SWIV_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS SWIV_OXA_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS SWIV_OXA_STOP_FAILED = 0xC86A2004;
inline constexpr OXA_STATUS SWIV_OXA_RESET_FAILED = 0xC86A2005;
inline constexpr OXA_STATUS SWIV_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS SWIV_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS SWIV_OXA_FLASH_REGION_EMPTY = 0xC86A2036;
inline constexpr OXA_STATUS SWIV_OXA_FLASH_READ_FAILED = 0xC86A2052;
inline constexpr OXA_STATUS SWIV_OXA_VPD_TIMEOUT = 0xC86A4008;

// Debug masks of the module.
inline constexpr std::uint32_t SWIV_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t SWIV_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t SWIV_DEBUG_LIFE = 0x800;
inline constexpr std::uint32_t SWIV_DEBUG_MODULE_ENTRY = 0x10000;
inline constexpr std::uint32_t SWIV_DEBUG_REG_READ = 0x2;
inline constexpr std::uint32_t SWIV_DEBUG_REG_WRITE = 0x4;
inline constexpr std::uint32_t SWIV_DEBUG_MAC = 0x240;
inline constexpr std::uint32_t SWIV_DEBUG_NVM = 0x80000;

// Bytes of a receive queue record of the family (the adapter layer's
// 72-byte record and the family's extension).
inline constexpr std::uint32_t SWIV_RX_QUEUE_RECORD_SIZE = 96;

// The family record, from InitializeAdapter to ReleaseAdapter.
struct SWIV_ADAPTER_CONTEXT {
  swiv_hw hw;
  std::uint64_t flash_saved_registers;  // switch-manager values kept while the flash is owned
  std::uint32_t tx_queue_count;
  std::uint32_t rx_queue_count;
  std::uint32_t current_tx_queue;
  std::uint32_t current_rx_queue;
  void* tx_queues;  // tx_queue_count 72-byte records
  void* rx_queues;  // rx_queue_count 96-byte records
  swiv_counters stats;
  std::uint8_t bar4_enabled;
  std::uint8_t pep_number;
};
static_assert(sizeof(void*) != 8 || sizeof(SWIV_ADAPTER_CONTEXT) == 13568);
static_assert(sizeof(void*) != 8 || offsetof(SWIV_ADAPTER_CONTEXT, stats) == 3192);

// The family record and hardware record of a handle (null when none).
SWIV_ADAPTER_CONTEXT* _OxaSwivContext(OXA_ADAPTER_HANDLE handle);
swiv_hw* _OxaSwivHw(OXA_ADAPTER_HANDLE handle);

// Probe on a 256-byte configuration header image.
std::uint64_t _OxaSwivGetMacTypeFromPci(const std::uint8_t* header);
BOOLEAN _OxaSwivIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaSwivGetMacTypeFromSharedCode(swiv_hw* hw);
BOOLEAN _OxaSwivDetectMacType(OXA_ADAPTER_STRUCTURE* record);

OXA_STATUS _OxaSwivInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags);
OXA_STATUS _OxaSwivReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivResetAdapter(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaSwivGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* mac);
OXA_STATUS _OxaSwivSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

// Register windows, PEP number and MAC address.
OXA_STATUS _OxaSwivReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t* value);
OXA_STATUS _OxaSwivWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value);
void* _OxaSwivGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
BOOLEAN _OxaSwivIsBar4Enabled(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaSwivGetPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep);
OXA_STATUS _OxaSwivGetStoredPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep);
// Reads count VPD bytes from VPD address `address` through the VPD capability
// at config byte `capability`.
OXA_STATUS _OxaSwivReadVpdData(const OXA_DEVICE_LOCATION* location, std::uint32_t capability,
                               std::uint32_t address, std::uint32_t count, std::uint8_t* out);
OXA_STATUS _OxaSwivReadPepNumberFromVpd(const OXA_DEVICE_LOCATION* location, std::uint32_t capability,
                                        std::uint8_t* pep);
OXA_STATUS _OxaSwivReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac);
OXA_STATUS _OxaSwivReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* mac);
OXA_STATUS _OxaSwivReadPepMacAddressFromNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac);
