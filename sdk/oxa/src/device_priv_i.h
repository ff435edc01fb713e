// The private operations of an adapter: queue control of the physical function
// (PF), its virtual functions (VFs), the mailbox between PF and VFs, and two NVM
// operations. Every adapter record carries a table of 29 entries (deviceops_i.h)
// that the family may fill; the forwarding functions here are the only way in.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// The record behind a VF handle. A family's VF initialisation may replace it by
// a larger record of its own that begins with the same two fields.
struct OXA_VF_HANDLE {
  void* PrivateData;                 // the family's VF data
  OXA_ADAPTER_HANDLE AdapterHandle;  // the PF adapter the VF belongs to
};

// Queue directions of EnableQueue and DisableQueue.
inline constexpr std::uint32_t OXA_QUEUE_DIRECTION_RECEIVE = 0;
inline constexpr std::uint32_t OXA_QUEUE_DIRECTION_TRANSMIT = 1;

// Signatures of the private entries (whole argument lists).
OXA_PRIVATE_OPERATION_SIGNATURE(EnableQueue, OXA_STATUS, OXA_ADAPTER_HANDLE, std::uint32_t,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(DisableQueue, OXA_STATUS, OXA_ADAPTER_HANDLE, std::uint32_t,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfInitializeAdapter, OXA_STATUS, OXA_ADAPTER_HANDLE, std::uint32_t,
                                OXA_VF_HANDLE**, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfReleaseAdapter, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfInitializeAdminQ, OXA_STATUS, OXA_VF_HANDLE*, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfShutdownAdminQ, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(Unnamed6, OXA_STATUS, OXA_VF_HANDLE*, std::uint64_t, std::uint32_t,
                                std::uint64_t, std::int32_t, std::int32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(Unnamed7, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfSendMessageToPf, OXA_STATUS, OXA_VF_HANDLE*, void*,
                                std::uint16_t);
OXA_PRIVATE_OPERATION_SIGNATURE(PfReceiveMessageFromVf, OXA_STATUS, OXA_ADAPTER_HANDLE, void*,
                                std::uint16_t*);
OXA_PRIVATE_OPERATION_SIGNATURE(PfSendMessageToVf, OXA_STATUS, OXA_ADAPTER_HANDLE, std::uint32_t,
                                void*, std::uint16_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfReceiveMessageFromPf, OXA_STATUS, OXA_VF_HANDLE*, void*,
                                std::uint16_t*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfGetCurrentTxQueue, OXA_STATUS, OXA_VF_HANDLE*, std::uint32_t*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfGetCurrentRxQueue, OXA_STATUS, OXA_VF_HANDLE*, std::uint32_t*);
OXA_PRIVATE_OPERATION_SIGNATURE(Unnamed14, OXA_STATUS, OXA_VF_HANDLE*, std::uint64_t,
                                std::uint32_t, std::uint64_t, std::int32_t, std::uint64_t);
OXA_PRIVATE_OPERATION_SIGNATURE(Unnamed15, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfEnableQueue, OXA_STATUS, OXA_VF_HANDLE*, std::uint32_t,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfDisableQueue, OXA_STATUS, OXA_VF_HANDLE*, std::uint32_t,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfAllocateTransmitResources, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfAllocateTransmitResourcesPerQueue, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t, std::uint64_t, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfAllocateReceiveResources, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfAllocateReceiveResourcesPerQueue, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t, std::uint64_t, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfFreeTransmitResources, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfFreeTransmitResourcesPerQueue, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(VfFreeReceiveResources, OXA_STATUS, OXA_VF_HANDLE*);
OXA_PRIVATE_OPERATION_SIGNATURE(VfFreeReceiveResourcesPerQueue, OXA_STATUS, OXA_VF_HANDLE*,
                                std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(Unnamed26, OXA_STATUS, std::uint32_t*);
OXA_PRIVATE_OPERATION_SIGNATURE(PreserveFeatureConfiguration, OXA_STATUS, OXA_ADAPTER_HANDLE,
                                std::uint16_t*, std::uint32_t);
OXA_PRIVATE_OPERATION_SIGNATURE(WritePhyNvrCommand, OXA_STATUS, OXA_ADAPTER_HANDLE, std::uint8_t*,
                                std::uint32_t, std::uint32_t);

// Adapter side: 0xC86A2001 for an invalid adapter handle (or a missing buffer),
// 0xC86A0003 for an empty entry, else the family's status.
OXA_STATUS OxaPrivEnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                              std::uint32_t direction);
OXA_STATUS OxaPrivDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                               std::uint32_t direction);
OXA_STATUS OxaPfReceiveMessageFromVf(OXA_ADAPTER_HANDLE handle, void* buffer,
                                     std::uint16_t* length);
OXA_STATUS OxaPfSendMessageToVf(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number, void* buffer,
                                std::uint16_t length);

// Creates a zeroed VF handle record holding the adapter handle, stores it in
// *vf and lets the family initialise the VF (it may replace the record). The
// record stays in *vf also when the adapter handle is invalid (0xC86A2001) or
// the family has no VF support (0xC86A0003); the caller frees it then.
OXA_STATUS OxaVfInitializeAdapter(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number,
                                  OXA_VF_HANDLE** vf, std::uint32_t option);

// VF side: 0xC86A2001 for a missing VF handle, a VF whose adapter is not open
// or a missing buffer; the entry of the VF's adapter otherwise.
OXA_STATUS OxaVfReleaseAdapter(OXA_VF_HANDLE* vf);   // the family frees its VF record
OXA_STATUS OxaVfInitializeAdminQ(OXA_VF_HANDLE* vf, std::uint32_t setting);
OXA_STATUS OxaVfShutdownAdminQ(OXA_VF_HANDLE* vf);
OXA_STATUS OxaVfReservedOperation6(OXA_VF_HANDLE* vf, std::uint64_t first, std::uint32_t second,
                                   std::uint64_t third, std::int32_t fourth, std::int32_t fifth);
OXA_STATUS OxaVfReservedOperation7(OXA_VF_HANDLE* vf);
OXA_STATUS OxaVfSendMessageToPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t length);
OXA_STATUS OxaVfReceiveMessageFromPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t* length);
OXA_STATUS OxaVfGetCurrentTxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue);
OXA_STATUS OxaVfGetCurrentRxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue);
OXA_STATUS OxaVfReservedOperation14(OXA_VF_HANDLE* vf, std::uint64_t first, std::uint32_t second,
                                    std::uint64_t third, std::int32_t fourth, std::uint64_t fifth);
OXA_STATUS OxaVfReservedOperation15(OXA_VF_HANDLE* vf);
OXA_STATUS OxaVfEnableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t direction);
OXA_STATUS OxaVfDisableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t direction);
OXA_STATUS OxaVfAllocateTransmitResources(OXA_VF_HANDLE* vf, std::uint32_t first,
                                          std::uint32_t second);
OXA_STATUS OxaVfAllocateTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue,
                                                  std::uint64_t value, std::uint32_t count);
OXA_STATUS OxaVfAllocateReceiveResources(OXA_VF_HANDLE* vf, std::uint32_t first,
                                         std::uint32_t second);
OXA_STATUS OxaVfAllocateReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue,
                                                 std::uint64_t value, std::uint32_t count);
OXA_STATUS OxaVfFreeTransmitResources(OXA_VF_HANDLE* vf);
OXA_STATUS OxaVfFreeTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue);
OXA_STATUS OxaVfFreeReceiveResources(OXA_VF_HANDLE* vf);
OXA_STATUS OxaVfFreeReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue);

// Without a handle check: the entry of the adapter's table (0xC86A2001 only for
// a null handle, which names no table).
OXA_STATUS OxaPrivReservedQuery26(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
OXA_STATUS OxaPreserveFeatureConfiguration(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t image_size);
// Entry 28; when the family has none (or answers 0xC86A0003) one 256-byte page
// goes to the outside PHY's NVR through _OxaAquantiaWritePhyFlashPage.
OXA_STATUS OxaWritePhyNvrCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                 std::uint32_t length, std::uint32_t offset);

// Outside-PHY support: writes the 256 bytes of data from the offset (bytes at
// or past the length go out as 0xFF) to the outside PHY's NVR through its MDIO
// device 30 data and command registers.
OXA_STATUS _OxaAquantiaWritePhyFlashPage(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                         std::uint32_t length, std::uint32_t offset);
