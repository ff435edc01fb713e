// Virtual functions of the Jarnel controller (OXA MAC id 62) as adapters of
// their own, and the physical function's side of SR-IOV.
//
// A VF location is in operating-system-instance form with the VF mark at
// byte 14, module 0 at byte 12 and the parent's location word at byte 8; its
// own word carries (first-VF offset / 8 + VF number * VF stride) & 0x7F in
// bits 8-14 and bit 0 of the parent's function number in bit 15. A VF has no
// configuration worth reading: its device information is made up from the
// parent, and it opens the parent as a second adapter for what the parent
// owns (MAC address, link, media, the per-VF enables).
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"

// ---- values of the VF module ----
inline constexpr std::uint32_t TOLVA_VIRT_WINDOW_SIZE = 0x4000;   // register and MSI-X windows
inline constexpr std::uint32_t TOLVA_VIRT_QUEUE_COUNT = 2;
inline constexpr std::uint32_t TOLVA_VIRT_STATISTICS_COUNT = 84;   // the 672-byte statistics record
inline constexpr std::uint32_t TOLVA_VIRT_STATISTICS_SIZE = TOLVA_VIRT_STATISTICS_COUNT * 8;
inline constexpr std::uint32_t TOLVA_VIRT_SUPPORTED_OFFLOADS = 0x2055;
inline constexpr OXA_STATUS TOLVA_OXA_VIRT_NOT_A_VF = 0xC86A4002;
inline constexpr OXA_STATUS TOLVA_OXA_MAILBOX_FAILED = 0xC86A0004;

// The four counters a VF extends to 64 bits.
enum TOLVA_VIRT_COUNTER : std::uint32_t {
  TOLVA_VIRT_PACKETS_RECEIVED = 0,
  TOLVA_VIRT_PACKETS_TRANSMITTED = 1,
  TOLVA_VIRT_OCTETS_RECEIVED = 2,
  TOLVA_VIRT_OCTETS_TRANSMITTED = 3,
  TOLVA_VIRT_COUNTERS = 4,
};

// Behind a VF adapter record's family pointer: the physical function's
// family record first (the 1G ring code and the hardware code share it),
// then what only a VF keeps.
struct TOLVA_VIRT_FAMILY_RECORD {
  TOLVA_FAMILY_RECORD Base;
  std::uint32_t VfNumber;  // set by the hardware initialisation
  std::uint64_t Statistics[TOLVA_VIRT_STATISTICS_COUNT];
  std::uint64_t Extended[TOLVA_VIRT_COUNTERS];
  std::uint32_t WrapCounts[TOLVA_VIRT_COUNTERS];
};

// PF/VF mailbox message (the caller's record).
#pragma pack(push, 1)
struct TOLVA_MAILBOX_MESSAGE {
  std::uint16_t VfNumber;
  std::uint16_t Length;  // in 32-bit words
  std::uint32_t Words[16];
};
#pragma pack(pop)

// ---- detection, device information and life cycle (tolva_virt.cpp) ----

// The VF number of a VF location: (((word >> 8) & 0x7F) - 16) >> 1.
std::uint32_t _OxaTolvaVirtGetVfIndex(const OXA_DEVICE_LOCATION* location);
OXA_STATUS _OxaTolvaVirtGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info);
OXA_STATUS _OxaTolvaVirtInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                          OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
BOOLEAN _OxaTolvaVirtInitHardware(OXA_ADAPTER_STRUCTURE* adapter);
OXA_STATUS _OxaTolvaVirtReleaseAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtResetAdapter(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaVirtGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle);
// Slot GetMaximumFrameSize: the size above, into the caller's variable.
OXA_STATUS _OxaTolvaVirtGetMaximumFrameSizeSlot(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
// The VF family record of a handle (null for an invalid handle, an adapter
// without one, or one that is not a VF).
TOLVA_VIRT_FAMILY_RECORD* _OxaTolvaVirtFamily(OXA_ADAPTER_HANDLE handle);

// ---- operation table (tolva_virt_table.cpp) ----
void _OxaTolvaVirtSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter);

// ---- operations (tolva_virt_ops.cpp) ----
BOOLEAN _OxaTolvaVirtIsRegisterLegal(std::uint32_t offset);
OXA_STATUS _OxaTolvaVirtReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaTolvaVirtWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
std::uint32_t _OxaTolvaVirtGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaVirtSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaVirtSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaVirtSetupRxQueueRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaTolvaVirtSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS _OxaTolvaVirtSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
BOOLEAN _OxaTolvaVirtIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
void _OxaTolvaVirtExtendCounter(std::uint64_t* counter, std::uint32_t reading, std::uint32_t* wraps);
OXA_STATUS _OxaTolvaVirtUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive);
OXA_STATUS _OxaTolvaVirtGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size);
BOOLEAN _OxaTolvaVirtIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaTolvaVirtSetSupportedOffloads(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaVirtGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaVirtWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
OXA_STATUS _OxaTolvaVirtReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
OXA_STATUS _OxaTolvaVirtResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS _OxaTolvaVirtGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaTolvaVirtGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
std::uint32_t _OxaTolvaVirtGetMediaType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaVirtGetAdapterModuleNumber(OXA_ADAPTER_HANDLE handle);
// Sets bits 0x59010000 of the parent's pool offload register of this VF's
// pool (pool = VF number), which lies outside the VF's own window.
OXA_STATUS _OxaTolvaVirtSetPoolOffloads(OXA_ADAPTER_HANDLE handle);

// ---- the physical function's SR-IOV (tolva_i_sriov.cpp) ----
OXA_STATUS _OxaTolvaEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count, BOOLEAN enable);
// count: in, the room of the array; out, the number of VFs. At most that
// many locations are written; too little room (or no array) gives
// 0xC86A0002 with the number needed.
OXA_STATUS _OxaTolvaGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* list,
                                         std::uint32_t* count);
std::uint32_t _OxaTolvaGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaReadNumVfsRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
OXA_STATUS _OxaTolvaReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message);
// Installs the SR-IOV operations on a Jarnel physical function.
void _OxaTolvaSetupSriovFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter);
