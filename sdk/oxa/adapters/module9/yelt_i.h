// The yelt adapter module: device predicates, the open (register window and
// protected flash description), release and register access, and the set-up
// of the operation table. The family has no admin queue, Shadow RAM,
// transmit/receive or link operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module9/yelt_common.h"
#include "sdk/oxa/src/device_i.h"

// MAC type of module 9 as the adapter layer sees it.
inline constexpr std::uint64_t YELT_OXA_MAC_TYPE = 0x90001;

// Init flags the module tests.
inline constexpr std::uint32_t YELT_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t YELT_INIT_FLASH = 0x40000000;

// The register window: the device's third memory resource, 4 KB.
inline constexpr std::uint32_t YELT_REGISTER_RESOURCE_INDEX = 2;
inline constexpr std::uint32_t YELT_REGISTER_WINDOW_SIZE = 4096;

// The flash description of an opened adapter.
inline constexpr std::uint16_t YELT_FLASH_ID = 0xFEFE;
inline constexpr std::uint32_t YELT_FLASH_SIZE = 0x100000;
inline constexpr std::uint32_t YELT_FLASH_LARGE_SECTOR = 0x10000;

// Status codes of the module.
inline constexpr OXA_STATUS YELT_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS YELT_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS YELT_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS YELT_OXA_ALLOCATION_FAILED = 0xC86A2013;

// Debug masks of the module.
inline constexpr std::uint32_t YELT_DEBUG_ENTRY_INIT = 0x10200;
inline constexpr std::uint32_t YELT_DEBUG_INIT = 0x200;

// The family record of an open adapter (null when there is none).
YELT_HW* _OxaYeltHw(OXA_ADAPTER_HANDLE handle);

// Predicates on a PCI configuration header image (vendor id at byte 0, device
// id 2, revision 8, subsystem vendor 0x2C, subsystem id 0x2E).
BOOLEAN _OxaYeltIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaYeltGetMacTypeFromPci(const std::uint8_t* header);
std::uint64_t _OxaYeltGetMacTypeFromSharedCode(YELT_HW* hw);
// Stores the MAC type of the adapter's PCI ids in the record; FALSE for 0.
BOOLEAN _OxaYeltSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle);

OXA_STATUS _OxaYeltInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags);
OXA_STATUS _OxaYeltReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaYeltResetAdapter(OXA_ADAPTER_HANDLE handle);
void* _OxaYeltGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
std::uint32_t _OxaYeltGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaYeltReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaYeltWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);

// Maps the register window when the adapter has none yet.
void _OxaYeltGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info);
// Describes the flash as the family's protected part (MAC type 0x90001 only).
void _OxaYeltSetFlashInfo(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaYeltSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
