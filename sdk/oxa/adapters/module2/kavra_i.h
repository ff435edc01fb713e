// The first 10G adapter module: claims the family's four devices, opens an
// adapter (register window, I/O ports, flash window, family record), fills
// the operation table and implements the operations over the hardware code
// (prask_hw.h) and the descriptor rings (kavra_txrx.cpp).
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module2/prask_hw.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

inline constexpr std::uint64_t KAVRA_OXA_MAC_TYPE = 0x20001;
inline constexpr std::uint32_t KAVRA_REGISTER_WINDOW_SIZE = 0x20000;
inline constexpr std::uint32_t KAVRA_FLASH_ID_WINDOW = 0x5555;
// Upper bound for one packet buffer, 16384 bytes. The ring code uses a smaller size when the
// largest contiguous allocation is below it.
inline constexpr std::uint32_t KAVRA_MAX_FRAME_SIZE = 0x4000;
inline constexpr std::uint32_t KAVRA_FIFO_SIZE = 0x48000;
inline constexpr std::uint32_t KAVRA_RX_FIFO_END = 0x40000;
// Used when a caller asks for 0 or 0xFFFFFFFF descriptors. At 16 bytes each, such a ring takes
// 1024 bytes.
inline constexpr std::uint32_t KAVRA_DEFAULT_DESCRIPTORS = 64;
inline constexpr std::uint32_t KAVRA_ADVERTISED_10G = 128;

// Init flags the module looks at.
inline constexpr std::uint32_t KAVRA_INIT_IO_REGISTERS = 0x4;
// The init flags are single bits, so a caller can combine several of them in one init_flags value.
inline constexpr std::uint32_t KAVRA_INIT_PCI_COMMAND = 0x08000000;
inline constexpr std::uint32_t KAVRA_INIT_FLASH = 0x40000000;
inline constexpr std::uint32_t KAVRA_INIT_TXRX = 0x80000000;

// Status codes of the module.
inline constexpr OXA_STATUS KAVRA_OXA_INVALID_HANDLE = 0xC86A2001;
inline constexpr OXA_STATUS KAVRA_OXA_INIT_FAILED = 0xC86A2002;
inline constexpr OXA_STATUS KAVRA_OXA_INVALID_REGISTER = 0xC86A2006;
inline constexpr OXA_STATUS KAVRA_OXA_LINK_DOWN = 0xC86A2008;
inline constexpr OXA_STATUS KAVRA_OXA_EEPROM_RANGE = 0xC86A200A;
inline constexpr OXA_STATUS KAVRA_OXA_NO_IMAGE = 0xC86A200B;
inline constexpr OXA_STATUS KAVRA_OXA_EEPROM_WRITE_FAILED = 0xC86A200C;
inline constexpr OXA_STATUS KAVRA_OXA_NO_FLASH = 0xC86A200D;
inline constexpr OXA_STATUS KAVRA_OXA_NO_MEMORY = 0xC86A2013;
// The ring code returns this for a missing ring, for too few free transmit descriptors and for a
// receive that finds no finished packet, so a polling receiver must read it as "nothing yet" too.
inline constexpr OXA_STATUS KAVRA_OXA_NO_RESOURCES = 0xC86A2014;
// The packet was queued and the tail moved, but the done bit did not appear within the allowed
// tries. The descriptor stays in the ring, so sending again may put the packet out twice.
inline constexpr OXA_STATUS KAVRA_OXA_NOT_CONFIRMED = 0xC86A2024;
inline constexpr OXA_STATUS KAVRA_OXA_NO_IO_BASE = 0xC86A8002;
inline constexpr OXA_STATUS KAVRA_OXA_BUFFER_SIZE = 0xC86A0002;

// Transmit descriptor command bits.
inline constexpr std::uint32_t KAVRA_TX_COMMAND = 0x08100000;
inline constexpr std::uint32_t KAVRA_TX_COMMAND_END = 0x01000000;
// Equals KAVRA_TX_COMMAND with KAVRA_TX_COMMAND_END, so each bulk-loaded descriptor is a whole
// packet.
inline constexpr std::uint32_t KAVRA_TX_LOAD_COMMAND = 0x09100000;
inline constexpr std::uint8_t KAVRA_DESC_DONE = 0x1;
inline constexpr std::uint8_t KAVRA_DESC_RX_FLAG = 0x2;

PRASK_HW* _OxaKavraHw(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaKavraIsDeviceSupported(std::uint16_t vendor_id, std::uint16_t device_id);
OXA_STATUS _OxaKavraInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                      OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaKavraReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaKavraSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
OXA_STATUS OxaKavraStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaKavraStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaKavraResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS OxaKavraGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);

// Rings (kavra_txrx.cpp).
OXA_STATUS _OxaKavraAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved);
OXA_STATUS _OxaKavraAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved);
// Both free calls return success for an invalid handle too, and leave pointers and counts at zero
// so that the side can be allocated again.
OXA_STATUS _OxaKavraFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaKavraFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
// Needs a valid handle, which it doesn't check, and belongs after both allocations because it
// writes their addresses and lengths to the device.
void _OxaKavraProgramRings(OXA_ADAPTER_HANDLE handle);
void _OxaKavraSetupTxRxControl(OXA_ADAPTER_HANDLE handle);
void _OxaKavraInstallRingOperations(OXA_ADAPTER_OPERATIONS& ops);
