// The 10G virtual function: a VF of a Frandle or Yarvel physical function is
// opened through its parent, which the VF's open opens as a second adapter;
// every VF register is the parent's register at the offset the hardware
// code's VF map gives for the VF's number. On the physical function: enabling
// SR-IOV virtual functions and listing their locations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// Indexes of the VF's 64-bit counters in the family statistics.
inline constexpr std::uint32_t VARN_VF_STAT_RX_PACKETS = 80;
inline constexpr std::uint32_t VARN_VF_STAT_TX_PACKETS = 81;
inline constexpr std::uint32_t VARN_VF_STAT_RX_OCTETS = 79;
inline constexpr std::uint32_t VARN_VF_STAT_TX_OCTETS = 63;
inline constexpr std::uint32_t VARN_VF_STAT_RX_PACKETS_COPY = 58;
inline constexpr std::uint32_t VARN_VF_STAT_TX_PACKETS_COPY = 61;
inline constexpr std::uint32_t VARN_VF_STAT_RX_OCTETS_COPY = 62;
inline constexpr std::uint32_t VARN_VF_STAT_MULTICAST = 60;

// Most VFs a physical function enables.
inline constexpr std::uint32_t VARN_MAX_VIRTUAL_DEVICES = 64;

// The family ring routines the VF reaches outside the operation table (the
// same ones the physical function uses). Counts: -1 or 0 for the default.
struct VARN_VIRT_RING_CODE {
  OXA_STATUS (*allocate_transmit)(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
  OXA_STATUS (*allocate_receive)(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused);
  OXA_STATUS (*allocate_receive_queue)(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused,
                                       std::uint32_t queue);
  OXA_STATUS (*reset_transmit_queue)(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record, std::uint32_t queue);
  OXA_STATUS (*setup_transmit_and_receive)(OXA_ADAPTER_HANDLE handle);
  OXA_STATUS (*free_transmit)(OXA_ADAPTER_HANDLE handle);
  OXA_STATUS (*free_receive)(OXA_ADAPTER_HANDLE handle);
};
extern const VARN_VIRT_RING_CODE _OxaVarnVirtRingCode;

// ---- module entries ----
BOOLEAN _OxaVarnIsVirtualFunction(const OXA_DEVICE_LOCATION* location);
OXA_STATUS _OxaVarnVirtInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
OXA_STATUS _OxaVarnVirtGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info);
OXA_STATUS _OxaVarnVirtSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t init_flags);

// ---- physical-function operations ----
OXA_STATUS _OxaVarnEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count, BOOLEAN enable);
OXA_STATUS _OxaVarnGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* locations,
                                        std::uint32_t* count);

// ---- VF pieces the family ring code calls for a VF ----
OXA_STATUS _OxaVarnVirtSetupReceiveRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaVarnVirtSetupTransmitRing(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record,
                                         std::uint32_t queue);
OXA_STATUS _OxaVarnVirtReturnRxDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index);
OXA_STATUS _OxaVarnVirtSetupReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);

// The VF's reset through its PF: function-level reset, then the mailbox
// reset request answered with the VF's address.
OXA_STATUS _OxaVarnVirtResetHardware(OXA_ADAPTER_HANDLE handle);
// The VF number the register map and the PF's tables use.
std::uint32_t _OxaVarnVirtNumber(const OXA_ADAPTER_STRUCTURE* adapter);
