// The 10G adapter module: the family record behind the adapter record, the
// MAC-type entries, the adapter life cycle (open, release, start, stop,
// reset), the set-up of the operation table, and the small firmware, thermal,
// sideband, mailbox and feature-configuration services.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_eeprom.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// MAC types of module 3 as the adapter layer sees them.
inline constexpr std::uint64_t VARN_OXA_MAC_SULVEK = 0x30001;
inline constexpr std::uint64_t VARN_OXA_MAC_FRANDLE = 0x30002;
inline constexpr std::uint64_t VARN_OXA_MAC_YARVEL = 0x30003;
inline constexpr std::uint64_t VARN_OXA_MAC_MENDO = 0x30004;
inline constexpr std::uint64_t VARN_OXA_MAC_MENDOEM_X = 0x30005;
inline constexpr std::uint64_t VARN_OXA_MAC_MENDOEM_A = 0x30006;
inline constexpr std::uint64_t VARN_OXA_MAC_VF = 0x30064;

// Init flags the module tests.
inline constexpr std::uint32_t VARN_INIT_PCI_IO_WINDOW = 0x2;
inline constexpr std::uint32_t VARN_INIT_IO_PORTS = 0x4;
inline constexpr std::uint32_t VARN_INIT_REGISTER_PATH = 0x6;
inline constexpr std::uint32_t VARN_INIT_MANAGEABILITY = 0x10;
inline constexpr std::uint32_t VARN_INIT_FORCED_BASE_DRIVER = 0x2000;
inline constexpr std::uint32_t VARN_INIT_BASE_DRIVER = 0x4000;
inline constexpr std::uint32_t VARN_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t VARN_INIT_EEPROM = 0x20000000;
inline constexpr std::uint32_t VARN_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t VARN_INIT_TXRX = 0x80000000;

// Register windows.
inline constexpr std::uint32_t VARN_REGISTER_WINDOW_SIZE = 0x20000;
inline constexpr std::uint32_t VARN_REGISTER_WINDOW_SIZE_MENDO = 0x40000;
inline constexpr std::uint32_t VARN_MSIX_WINDOW_SIZE = 0x4000;

// Status codes of the module.
inline constexpr OXA_STATUS VARN_OXA_BUFFER_TOO_SMALL = 0xC86A0002;
inline constexpr OXA_STATUS VARN_OXA_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS VARN_OXA_FAILED = 0xC86A0004;
inline constexpr OXA_STATUS VARN_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS VARN_OXA_NOT_FOUND = 0xC86A0007;
inline constexpr OXA_STATUS VARN_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS VARN_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS VARN_OXA_PHY_RESET_FAILED = 0xC86A2005;
inline constexpr OXA_STATUS VARN_OXA_EEPROM_WRITE_FAILED = 0xC86A200C;
inline constexpr OXA_STATUS VARN_OXA_FLASH_NOT_PRESENT = 0xC86A200D;
inline constexpr OXA_STATUS VARN_OXA_IMAGE_MISMATCH = 0xC86A2010;
inline constexpr OXA_STATUS VARN_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS VARN_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS VARN_OXA_PHY_FAILED = 0xC86A2019;
inline constexpr OXA_STATUS VARN_OXA_EEPROM_READ_FAILED = 0xC86A2029;
inline constexpr OXA_STATUS VARN_OXA_NVM_WRITE_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS VARN_OXA_REGISTERS_UNREACHABLE = 0xC86A2054;
inline constexpr OXA_STATUS VARN_OXA_SIDEBAND_FAILED = 0xC86A4012;
inline constexpr OXA_STATUS VARN_OXA_NO_IO_PORTS = 0xC86A8002;

// Debug masks of the module's messages.
inline constexpr std::uint32_t VARN_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t VARN_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t VARN_DEBUG_PHY = 0x800;
inline constexpr std::uint32_t VARN_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t VARN_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t VARN_DEBUG_EEPROM = 0x40000;
inline constexpr std::uint32_t VARN_DEBUG_FLASH = 0x80000;
inline constexpr std::uint32_t VARN_DEBUG_FLASH_INIT = 0x80200;
inline constexpr std::uint32_t VARN_DEBUG_MEMORY = 0x200000;
inline constexpr std::uint32_t VARN_DEBUG_ERROR = 0x800000;

inline constexpr std::uint32_t VARN_STATISTICS_COUNT = 200;
struct VARN_STATISTICS {
  std::uint64_t Counter[VARN_STATISTICS_COUNT];
};
static_assert(sizeof(VARN_STATISTICS) == 1600);

// The family record behind the adapter record's family pointer. The hardware
// record comes first: the hardware code only ever sees that part.
struct VARN_ADAPTER {
  VARN_HW Hw;
  std::uint32_t TxQueueCount;
  std::uint32_t RxQueueCount;
  std::uint32_t CurrentTxQueue;
  std::uint32_t CurrentRxQueue;
  std::uint32_t TxFifoLayout;  // 0 one buffer, 1 eight equal buffers, 2 four
  std::uint32_t RxFifoLayout;
  std::uint32_t TxFifoSize;    // bytes
  std::uint32_t RxFifoSize;
  std::uint32_t TxPacketBufferMemorySize;
  std::uint32_t RxPacketBufferMemorySize;
  OXA_TX_QUEUE_RECORD* TxQueues;  // TxQueueCount records (null when not allocated)
  OXA_RX_QUEUE_RECORD* RxQueues;
  std::uint32_t LoopbackMode;
  VARN_NVM_STATE Nvm;             // flash identified, mapped flash length, EEPROM settings
  VARN_STATISTICS Statistics;
  // Hardware facts the open settles that the hardware record does not hold.
  std::uint8_t SpecialPlatform;       // resets wait 1000 ms
  std::uint8_t Register5010Writable;  // the Yarvel probe found 0x05010 writable
  std::uint8_t ForceFullReset;
  std::uint8_t PhySmartSpeed;
  std::uint8_t PciIoWindowSet;        // the PCI I/O window's lock was set up
  std::uint8_t TxOffloadContextChanged;  // the transmit offload record changed since its context was written
#if OXA_PHY_OWNERSHIP_EX
  // Software/firmware semaphore bits the kept PHY-flash ownership holds
  // (0: none); its release gives back exactly these.
  std::uint32_t KeptPhyFlashSync;
#endif
};

// The family record and hardware record of a handle (null for a null handle
// or an adapter without a family record).
VARN_ADAPTER* _OxaVarnAdapter(OXA_ADAPTER_HANDLE handle);
VARN_HW* _OxaVarnHw(OXA_ADAPTER_HANDLE handle);
// The adapter's MAC type (0 for a null handle).
std::uint64_t _OxaVarnMacType(OXA_ADAPTER_HANDLE handle);

// ---- entries and MAC types ----
std::uint64_t _OxaVarnGetMacTypeFromPci(const std::uint8_t* header);
std::uint64_t _OxaVarnGetMacTypeFromSharedCode(VARN_HW* hw);
BOOLEAN _OxaVarnIsDeviceSupported(const std::uint8_t* header);
BOOLEAN _OxaVarnSetAdapterMacType(OXA_ADAPTER_STRUCTURE* adapter);
// Device classes of the set-up.
bool _OxaVarnIsVfDevice(std::uint16_t device_id);
bool _OxaVarnIsThermalSensorDevice(std::uint16_t device_id);
bool _OxaVarnIsAquantiaDevice(std::uint16_t device_id);
bool _OxaVarnIsCortinaDevice(std::uint16_t device_id);
bool _OxaVarnIsBypassDevice(std::uint16_t device_id);

// ---- set-up ----
// True when the bypass operations belong in the table: a bypass board, on
// PCI function 0 only.
bool _OxaVarnTakesBypassOperations(const OXA_ADAPTER_STRUCTURE* adapter);
OXA_STATUS _OxaVarnSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t init_flags);
OXA_STATUS _OxaVarnSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                           std::uint32_t option);

// ---- life cycle ----
OXA_STATUS _OxaVarnInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaVarnReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaVarnStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnResetAdapterNoOp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnResetPhy(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaVarnGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnInitializeSupportedOffloads(OXA_ADAPTER_HANDLE handle);
void _OxaVarnSetDriverLoaded(OXA_ADAPTER_HANDLE handle, BOOLEAN loaded);
OXA_STATUS _OxaVarnStoreFlashAddress(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info);
void _OxaVarnMapRegisters(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info,
                          std::uint64_t* mapped_base, std::uint64_t* physical_address);
std::uint64_t _OxaVarnMapMsixBar(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaVarnResetTransmitBufferOwners(OXA_ADAPTER_HANDLE handle);
// A zeroed hardware record with the register base, the back pointer, the
// adapter stopped and the five PCI ids of the handle's adapter record.
void _OxaVarnFillHardwareRecord(VARN_HW* hw, OXA_ADAPTER_HANDLE handle);

// ---- register access ----
void* _OxaVarnGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS _OxaVarnReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaVarnWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaVarnReadMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaVarnWriteMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);

// ---- link pieces the open and the reset use ----
OXA_STATUS _OxaVarnReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
void _OxaVarnGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings);
void _OxaVarnInitAndIdentifyPhy(OXA_ADAPTER_HANDLE handle);

// ---- ownership, thermal, firmware status, sideband, mailbox ----
OXA_STATUS _OxaVarnAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated);
OXA_STATUS _OxaMendoEmTCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated);
OXA_STATUS _OxaVarnReadThermalData(OXA_ADAPTER_HANDLE handle, void* block);
OXA_STATUS _OxaVarnGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaVarnGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
OXA_STATUS _OxaVarnReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                         std::uint32_t* value);
OXA_STATUS _OxaVarnWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                          std::uint32_t value);
BOOLEAN _OxaVarnIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnConfigureVxlanUdpPort(OXA_ADAPTER_HANDLE handle, std::uint16_t port);
OXA_STATUS _OxaVarnWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
OXA_STATUS _OxaVarnReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
std::uint32_t _OxaVarnGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaVarnCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnConfigureCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
OXA_STATUS _OxaVarnTestRegisterAccess(OXA_ADAPTER_HANDLE handle);

// Mailbox message record of the adapter layer: VF number, length in 32-bit
// words, then the words.
struct VARN_MAILBOX_MESSAGE {
  std::uint16_t VfNumber;
  std::uint16_t Length;
  std::uint32_t Words[1];
};

// ---- NVM feature configuration and forced flash access ----
// One item as exchanged with callers: id high, id low, value high, value low.
inline constexpr std::uint32_t VARN_FEATURE_ITEM_BYTES = 4;
OXA_STATUS _OxaVarnReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint8_t* items, std::uint32_t* count);
OXA_STATUS _OxaVarnReadNvmConfigFromBuffer(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                                           std::uint64_t image_words, std::uint8_t* items, std::uint32_t* count);
OXA_STATUS _OxaVarnWriteNvmConfigToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint64_t image_words,
                                          const std::uint8_t* items, std::uint32_t count);
OXA_STATUS _OxaVarnPreserveFeatureConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint64_t image_words);
OXA_STATUS _OxaVarnWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, const void* data, std::uint16_t length,
                                         std::uint16_t unused, std::uint8_t kind);
OXA_STATUS _OxaVarnWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value,
                                       std::uint16_t* image, std::uint32_t image_words);
OXA_STATUS _OxaVarnForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags);
