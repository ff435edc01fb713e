// The norlex adapter module: device claim, open (register window, admin
// queue, Shadow RAM), the operation table, register access, the admin queue
// operations, resets and release. The family has no tools queue, flash,
// transmit/receive, link or package operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/adapters/module8/norlex_type.h"
#include "sdk/oxa/src/device_i.h"

// MAC type of module 8 as the adapter layer sees it.
inline constexpr std::uint64_t NORLEX_OXA_MAC_TYPE = 0x80001;

// Init flags the module tests.
inline constexpr std::uint32_t NORLEX_INIT_IO_PORTS = 0x2;
inline constexpr std::uint32_t NORLEX_INIT_PCI_IO_WINDOW = 0x4;
inline constexpr std::uint32_t NORLEX_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t NORLEX_INIT_TXRX = 0x80000000;
inline constexpr std::uint32_t NORLEX_INIT_QUEUE_USERS = 0xF0000000;

// The register window: the device's first memory resource, 8 MB.
inline constexpr std::uint32_t NORLEX_REGISTER_WINDOW_SIZE = 0x800000;

// Admin queue set-up of an opened adapter.
inline constexpr std::uint16_t NORLEX_AQ_ENTRIES = 32;
inline constexpr std::uint16_t NORLEX_AQ_BUFFER_SIZE = 4096;
// Size of the descriptor the admin queue operations take.
inline constexpr std::uint32_t NORLEX_AQ_DESC_SIZE = 32;

// Status codes of the module.
inline constexpr OXA_STATUS NORLEX_OXA_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS NORLEX_OXA_FEATURE_NOT_ENABLED = 0xC86A0005;
inline constexpr OXA_STATUS NORLEX_OXA_AQ_INIT_FAILED = 0xC86A0A00;
inline constexpr OXA_STATUS NORLEX_OXA_AQ_ALREADY_INIT = 0xC86A0A01;
inline constexpr OXA_STATUS NORLEX_OXA_AQ_CMD_FAILED = 0xC86A0A02;
inline constexpr OXA_STATUS NORLEX_OXA_AQ_SEND_FAILED = 0xC86A0A03;
inline constexpr OXA_STATUS NORLEX_OXA_AQ_TIMEOUT = 0xC86A0A04;
inline constexpr OXA_STATUS NORLEX_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS NORLEX_OXA_ADAPTER_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS NORLEX_OXA_RESET_FAILED = 0xC86A2005;
inline constexpr OXA_STATUS NORLEX_OXA_INVALID_MAC_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS NORLEX_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS NORLEX_OXA_NO_RECEIVE_PENDING = 0xC86A2023;

// Debug masks of the module.
inline constexpr std::uint32_t NORLEX_DEBUG_ENTRY = 0x10200;
inline constexpr std::uint32_t NORLEX_DEBUG_RELEASE_ENTRY = 0x10000;
inline constexpr std::uint32_t NORLEX_DEBUG_INIT = 0x200;
inline constexpr std::uint32_t NORLEX_DEBUG_RELEASE = 0x400;
inline constexpr std::uint32_t NORLEX_DEBUG_REGISTER_ERROR = 0xA00202;

// The family record of an open adapter (null when there is none).
NORLEX_HW* _OxaNorlexHw(OXA_ADAPTER_HANDLE handle);

// Predicates on a PCI configuration header image (vendor id at byte 0, device
// id 2, revision 8, subsystem vendor 0x2C, subsystem id 0x2E).
BOOLEAN _OxaNorlexIsDeviceSupported(const std::uint8_t* header);
std::uint64_t _OxaNorlexGetMacTypeFromPci(const std::uint8_t* header);
// Stores the MAC type of the adapter's PCI ids in the record; FALSE for 0.
BOOLEAN _OxaNorlexSetMacTypeFromAdapter(OXA_ADAPTER_HANDLE handle);

OXA_STATUS _OxaNorlexInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                       OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags);
OXA_STATUS _OxaNorlexReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexStopAdapter(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlexGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
void* _OxaNorlexGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
OXA_STATUS _OxaNorlexReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value);
OXA_STATUS _OxaNorlexWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                        std::uint32_t value);
OXA_STATUS _OxaNorlexResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexResetAdapterEx(OXA_ADAPTER_HANDLE handle, std::uint32_t kind);
OXA_STATUS _OxaNorlexInitializeAdminQ(OXA_ADAPTER_HANDLE handle, std::uint32_t entries);
OXA_STATUS _OxaNorlexShutdownAdminQ(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexSendAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                   std::uint32_t descriptor_size, void* buffer,
                                   std::uint32_t buffer_size, std::uint32_t option);
OXA_STATUS _OxaNorlexReceiveAdminQCmd(OXA_ADAPTER_HANDLE handle, void* descriptor,
                                      std::uint32_t descriptor_size, void* buffer,
                                      std::uint32_t buffer_size, std::uint32_t* pending);

// Maps the register window when the adapter has none yet.
void _OxaNorlexGetMemoryAddress(OXA_ADAPTER_HANDLE handle, const OXA_DEVICE_INFO* device_info,
                                std::uint64_t* mapped_address, std::uint64_t* physical_address);
OXA_STATUS _OxaNorlexSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
