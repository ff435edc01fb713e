// The 40G virtual-function (VF) adapter: a small VF that lives inside the SDK
// instance of an open physical-function (PF) adapter. It has a hardware record
// of its own, admin-queue rings programmed through the PF's per-VF mailbox
// registers, one VSI behind a VEB that the PF adds once, and PF transmit and
// receive queues enabled through the PF's private queue operations. Served
// through the adapter layer's private operation table.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_type.h"
#include "sdk/oxa/src/device_priv_i.h"

// The module's VF data.
struct FJELK_VF_INTERFACE {
  FJELK_HW hw;                  // the VF's own record
  FJELK_VSI_CONTEXT vsi;        // the VF's VSI; zero while it has none
  std::uint32_t vf_number;
  std::uint32_t first_queue;    // PF queue index of the VF's first queue
  std::uint32_t queue_count;
  std::uint32_t current_queue;  // next transmit or receive queue (both directions)
  std::uint8_t aq_initialized;  // 1 once the VF admin-queue rings are set up
};

// The VF handle as this module builds it: the adapter layer's record (its
// private data is the FJELK_VF_INTERFACE, its adapter the PF), then the VF's
// MAC address (zero after the open; installed as the VF VSI's MAC filter by
// the transmit set-up).
struct FJELK_VF_HANDLE {
  OXA_VF_HANDLE base;
  std::uint8_t mac[6];
};

// Debug mask of the VF messages.
inline constexpr std::uint32_t FJELK_DEBUG_VF = 0x200;
// Admin-queue entries of a VF set up by the open.
inline constexpr std::uint32_t FJELK_VF_AQ_ENTRIES = 100;
inline constexpr std::uint16_t FJELK_VF_AQ_BUFFER_SIZE = 4096;

// Per-VF mailbox registers in the PF's window (n = VF number).
inline constexpr std::uint32_t FJELK_VF_MBX_ASQ_BAL = 0x80800;
inline constexpr std::uint32_t FJELK_VF_MBX_ARQ_BAL = 0x80C00;
inline constexpr std::uint32_t FJELK_VF_MBX_ASQ_BAH = 0x81000;
inline constexpr std::uint32_t FJELK_VF_MBX_ARQ_BAH = 0x81400;
inline constexpr std::uint32_t FJELK_VF_MBX_ASQ_LEN = 0x81800;
inline constexpr std::uint32_t FJELK_VF_MBX_ARQ_LEN = 0x81C00;
inline constexpr std::uint32_t FJELK_VF_MBX_ASQ_HEAD = 0x82000;
inline constexpr std::uint32_t FJELK_VF_MBX_ARQ_HEAD = 0x82400;
inline constexpr std::uint32_t FJELK_VF_MBX_ASQ_TAIL = 0x82800;
inline constexpr std::uint32_t FJELK_VF_MBX_ARQ_TAIL = 0x82C00;

// Fills the private slots of the VF adapter (2-5, 8, the two receives, 12,
// 13, 16-25); without conditions.
void _OxaFjelkSetupVfOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

OXA_STATUS _OxaFjelkVfInitializeAdapter(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number,
                                        OXA_VF_HANDLE** vf, std::uint32_t flags);
OXA_STATUS _OxaFjelkVfReleaseAdapter(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfInitializeAdminQ(OXA_VF_HANDLE* vf, std::uint32_t entries);
OXA_STATUS _OxaFjelkVfShutdownAdminQ(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfInitializeAsq(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfInitializeArq(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfSendMessageToPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t length);
// Reads the VF's own receive ring (ten attempts 10 ms apart); *length holds
// the buffer's room on entry and the message's data length on return.
OXA_STATUS _OxaFjelkVfReceiveMessageFromPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t* length);
// Not provided on the PF side: "not implemented" after ten attempts.
OXA_STATUS _OxaFjelkPfReceiveMessageFromVf(OXA_ADAPTER_HANDLE handle, void* buffer,
                                           std::uint16_t* length);
OXA_STATUS _OxaFjelkVfGetCurrentTxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue);
OXA_STATUS _OxaFjelkVfGetCurrentRxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue);
OXA_STATUS _OxaFjelkVfEnableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t transmit);
OXA_STATUS _OxaFjelkVfDisableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t transmit);
OXA_STATUS _OxaFjelkVfAllocateTransmitResources(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                std::uint32_t argument);
OXA_STATUS _OxaFjelkVfAllocateTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                        std::uint64_t argument,
                                                        std::uint32_t queue);
OXA_STATUS _OxaFjelkVfAllocateReceiveResources(OXA_VF_HANDLE* vf, std::uint32_t count,
                                               std::uint32_t argument);
OXA_STATUS _OxaFjelkVfAllocateReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t count,
                                                       std::uint64_t argument,
                                                       std::uint32_t queue);
OXA_STATUS _OxaFjelkVfFreeTransmitResources(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfFreeTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue);
OXA_STATUS _OxaFjelkVfFreeReceiveResources(OXA_VF_HANDLE* vf);
OXA_STATUS _OxaFjelkVfFreeReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue);
