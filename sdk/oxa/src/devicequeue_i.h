// Public adapter API for the transmit and receive rings and the link: resources
// and units, single packets on the current or a given queue, packet sets, queue
// records and modes, link reset, state, settings, media and link modes.
//
// The current-queue forms ask the family for its current queue and pass it on;
// the on-queue forms refuse a queue number not below the family's queue count.
// Without queue operations a family has one queue per direction, queue 0.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// The families' per-queue ring records (72 bytes each), defined by the families.
struct OXA_TX_QUEUE_RECORD;
struct OXA_RX_QUEUE_RECORD;

// The link-settings record of the public link operations (36 bytes; the caller
// sets the size word), as the adapter record keeps it.
typedef OXA_LINK_SETTINGS VOSK_LINK_SETTINGS;

// The link-state record (36 bytes; the caller sets the size word).
struct OXA_LINK_STATE {
  std::uint32_t Size;
  std::uint8_t LinkEstablished;
  std::uint32_t LinkSpeedDuplex;       // speed/duplex bits, 0xFFFF none
  std::uint32_t FlowControl;           // 0 none, 1 receive pause, 2 transmit pause, 3 both
  std::uint8_t MediaAvailable;
  std::uint32_t MediaType;
  std::uint32_t LoopbackMode;
  std::uint32_t AutoNegotiationMode;
  std::uint32_t FecMode;
};
static_assert(sizeof(OXA_LINK_STATE) == 36);

// Completion polls of the confirming transmits when the caller gives 0.
inline constexpr std::uint32_t OXA_DEFAULT_TRANSMIT_CONFIRM_TIMEOUT = 500;
// Queue argument of the next-descriptor functions that means the current queue.
inline constexpr std::uint32_t OXA_CURRENT_QUEUE = 0xFFFFFFFF;
// The most link modes a family lists.
inline constexpr std::uint32_t OXA_MAX_SUPPORTED_LINK_MODES = 128;
// Media types this layer decides by.
inline constexpr std::uint32_t OXA_MEDIA_TYPE_COPPER = 0;
inline constexpr std::uint32_t OXA_MEDIA_TYPE_FIBER = 1;
inline constexpr std::uint32_t OXA_MEDIA_TYPE_SERDES = 3;
inline constexpr std::uint32_t OXA_MEDIA_TYPE_UNKNOWN = 0xFFFF;
// Completion mode: the ring's head and tail registers are read.
inline constexpr std::uint32_t OXA_COMPLETION_MODE_HEAD_TAIL = 2;

// Operation entries (result, then the arguments after the handle). The queue
// forms get the queue number as their first argument.
OXA_OPERATION_SIGNATURE(AllocateTransmitResources, OXA_STATUS, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(AllocateTxBlastResources, OXA_STATUS, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(AllocateReceiveResources, OXA_STATUS, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(FreeTransmitResources, OXA_STATUS);
OXA_OPERATION_SIGNATURE(FreeReceiveResources, OXA_STATUS);
OXA_OPERATION_SIGNATURE(FreeReceiveResourcesPerQueue, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(AllocateReceiveResourcesPerQueue, OXA_STATUS, std::uint32_t,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(DisableRxQueue, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetTransmitUnit, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetReceiveUnit, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(SetInterrupts, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(TransmitData, OXA_STATUS, std::uint32_t, void*, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(TransmitDataAndConfirm, OXA_STATUS, std::uint32_t, void*, std::uint32_t,
                        std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(TransmitDataAndDescriptorOnQueueAndConfirm, OXA_STATUS, std::uint32_t,
                        void*, std::uint32_t, std::uint32_t, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(TransmitDescriptorOnQueue, OXA_STATUS, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(ReceiveData, OXA_STATUS, std::uint32_t, void*, std::uint32_t*,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReceiveDataAndDescriptorOnQueue, OXA_STATUS, std::uint32_t, void*,
                        std::uint32_t*, std::uint32_t*, void*);
OXA_OPERATION_SIGNATURE(GetReceiveResourceCount, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(TransmitDataAndDescriptorOnQueue, OXA_STATUS, std::uint32_t, void*,
                        std::uint32_t, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(GetTxMode, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetTxMode, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetRxDescriptorType, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetTxDescriptorType, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetRxDescriptorType, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetTxDescriptorType, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetResourceCalculationMethod, OXA_STATUS, std::uint32_t, BOOLEAN);
OXA_OPERATION_SIGNATURE(GetResourceCalculationMethod, std::uint32_t, BOOLEAN);
OXA_OPERATION_SIGNATURE(ResetLink, OXA_STATUS, VOSK_LINK_SETTINGS*, OXA_LINK_STATE*);
OXA_OPERATION_SIGNATURE(GetLinkState, OXA_STATUS, OXA_LINK_STATE*);
OXA_OPERATION_SIGNATURE(GetLinkSettings, OXA_STATUS, VOSK_LINK_SETTINGS*);
OXA_OPERATION_SIGNATURE(GetFlowControlPauseTime, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetFlowControlPauseTime, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetLinkCapabilities, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(IsLinkStatusChanged, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReadAdapterMacAddress, OXA_STATUS, std::uint8_t*);
OXA_OPERATION_SIGNATURE(GetPortNumber, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetMediaType, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetSupportedPhysicalLayers, OXA_STATUS, std::uint64_t*);
OXA_OPERATION_SIGNATURE(GetSfpType, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetReceiveQueueRecord, OXA_STATUS, OXA_RX_QUEUE_RECORD*);
OXA_OPERATION_SIGNATURE(GetReceiveQueueRecordOnQueue, OXA_STATUS, std::uint32_t,
                        OXA_RX_QUEUE_RECORD*);
OXA_OPERATION_SIGNATURE(GetTransmitQueueRecord, OXA_STATUS, OXA_TX_QUEUE_RECORD*);
OXA_OPERATION_SIGNATURE(GetTransmitQueueRecordOnQueue, OXA_STATUS, std::uint32_t,
                        OXA_TX_QUEUE_RECORD*);
OXA_OPERATION_SIGNATURE(GetNextTransmitDescriptor, void*, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetNextReceiveDescriptor, void*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReturnReceiveDescriptor, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetCurrentTxQueue, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetCurrentRxQueue, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetupTxQueueOffload, OXA_STATUS);
OXA_OPERATION_SIGNATURE(GetCurrentTxQueue, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetCurrentRxQueue, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetTxQueueCount, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetRxQueueCount, std::uint32_t);
OXA_OPERATION_SIGNATURE(IsQueueEnabled, BOOLEAN, std::uint32_t, BOOLEAN);
OXA_OPERATION_SIGNATURE(GetTransmitDescriptorCount, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetReceiveDescriptorCount, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(LoadPackets, OXA_STATUS, std::uint32_t, void*, std::uint32_t,
                        std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(LoadBlastPackets, OXA_STATUS, void*, std::uint32_t);
OXA_OPERATION_SIGNATURE(TransmitPackets, OXA_STATUS, std::uint32_t, void*, std::uint32_t,
                        std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(TransmitBlastPackets, OXA_STATUS, std::uint32_t, void*);
OXA_OPERATION_SIGNATURE(GetMaximumFrameSize, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetLinkMode, std::uint32_t);
OXA_OPERATION_SIGNATURE(SetLinkMode, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetSupportedLinkMode, OXA_STATUS, std::uint32_t*, std::uint32_t*);

// Resources and units.
OXA_STATUS OxaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                        void* options);
// A null options pointer is answered 0xC86A2001, like an invalid handle.
OXA_STATUS OxaAllocateTxBlastResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                       void* options);
OXA_STATUS OxaAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                       void* options);
OXA_STATUS OxaFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                               std::uint32_t count);
OXA_STATUS OxaFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS OxaDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// After success the transmit-unit (receive-unit) callback runs.
OXA_STATUS OxaSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS OxaSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Invalid handle: 0.
OXA_STATUS OxaSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                           BOOLEAN transmit);
// 0 for an invalid handle or an empty entry.
std::uint32_t OxaGetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);

// Single packets. Time-out 0 of the confirming forms becomes 500 polls. A bad
// queue number is answered 0xC86A2001.
OXA_STATUS OxaTransmitData(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size,
                           void* options);
OXA_STATUS OxaTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size,
                                     std::uint32_t timeout, void* options);
OXA_STATUS OxaTransmitDataAndDescriptor(OXA_ADAPTER_HANDLE handle, void* buffer,
                                        std::uint32_t size, std::uint32_t option,
                                        void* descriptor);
OXA_STATUS OxaTransmitDescriptor(OXA_ADAPTER_HANDLE handle, void* descriptor);
OXA_STATUS OxaReceiveData(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t* size,
                          std::uint32_t* flags);
OXA_STATUS OxaReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, void* buffer,
                                       std::uint32_t* size, std::uint32_t* flags,
                                       void* descriptor);
OXA_STATUS OxaTransmitDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                  std::uint32_t size, void* options);
OXA_STATUS OxaTransmitDataOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            void* buffer, std::uint32_t size,
                                            std::uint32_t timeout, void* options);
OXA_STATUS OxaTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                               void* buffer, std::uint32_t size,
                                               std::uint32_t option, void* descriptor);
OXA_STATUS OxaTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle,
                                                         std::uint32_t queue, void* buffer,
                                                         std::uint32_t size, std::uint32_t timeout,
                                                         std::uint32_t option, void* descriptor);
OXA_STATUS OxaTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                        void* descriptor);
// A null buffer asks the family to drop the packet.
OXA_STATUS OxaReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                 std::uint32_t* size, std::uint32_t* flags);
OXA_STATUS OxaReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              void* buffer, std::uint32_t* size,
                                              std::uint32_t* flags, void* descriptor);
OXA_STATUS OxaGetTransmitResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
// Invalid handle or null count: 1.
OXA_STATUS OxaGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS OxaGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              std::uint32_t* count);
// Invalid handle, bad queue or null count: 1.
OXA_STATUS OxaGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             std::uint32_t* count);
// Drops at most the packets waiting when it starts; the last call's status.
OXA_STATUS OxaFlushRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);

// Packet sets (every refusal of OxaLoadPackets and OxaTransmitPackets is 1).
OXA_STATUS OxaLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                          std::uint32_t total_size, std::uint32_t packet_size, void* options);
OXA_STATUS OxaTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                              std::uint32_t first, std::uint32_t second, void* options);
OXA_STATUS OxaLoadBlastPackets(OXA_ADAPTER_HANDLE handle, void* packets, std::uint32_t size);
OXA_STATUS OxaTransmitBlastPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                   void* options);

// Queues, descriptors and modes.
// An empty entry answers 0 for queue 0 and 0xC86A0003 for any other queue.
OXA_STATUS OxaSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS OxaSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// 0 for an invalid handle or an empty entry.
std::uint32_t OxaGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);
// 0 for an invalid handle, 1 for an empty entry.
std::uint32_t OxaGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetupTxQueueOffload(OXA_ADAPTER_HANDLE handle);
BOOLEAN OxaIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
// Invalid handle or null count: 0xC86A2001.
OXA_STATUS OxaGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS OxaGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS OxaGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record);
OXA_STATUS OxaGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record);
// Queue 0 on a family without the operation: the current-queue record.
OXA_STATUS OxaGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                           OXA_RX_QUEUE_RECORD* record);
OXA_STATUS OxaGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            OXA_TX_QUEUE_RECORD* record);
// The buffer of the queue's next descriptor; null for an invalid handle or an
// empty entry. OXA_CURRENT_QUEUE names the current queue.
void* OxaGetNextTransmitDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
void* OxaGetNextReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// Invalid handle: 1.
OXA_STATUS OxaReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// 2 for an invalid handle or an empty entry.
std::uint32_t OxaGetTxMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaSetTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
// Invalid handle: 0.
OXA_STATUS OxaSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
OXA_STATUS OxaSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
// 0 for an invalid handle or an empty entry.
std::uint32_t OxaGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
std::uint32_t OxaGetTxDescriptorType(OXA_ADAPTER_HANDLE handle);
// The record's transmit (TRUE) or receive completion mode; 0 for an invalid handle.
std::uint32_t OxaGetTxRxCompletionMode(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);
std::uint64_t OxaReservedQueueQuery1(OXA_ADAPTER_HANDLE handle, std::uint32_t value);
std::uint64_t OxaReservedQueueQuery2(OXA_ADAPTER_HANDLE handle, std::uint32_t first,
                                     std::uint32_t second);
// Lets the family refresh the record's maximum frame size, then answers it (0).
// Invalid handle or null size: 0xC86A2001.
OXA_STATUS OxaGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// Link, media and MAC address.
// Waits the reset delay after the family's link reset, whatever its outcome.
OXA_STATUS OxaResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings,
                        OXA_LINK_STATE* state);
OXA_STATUS OxaGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS OxaGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
// Invalid handle or null: 0xC86A2001.
OXA_STATUS OxaGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
BOOLEAN OxaIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* time);
OXA_STATUS OxaSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t time);
// 0 for an invalid handle; the PCI function number without the operation.
std::uint32_t OxaGetPortNumber(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address);
// 0xFFFF for an invalid handle or an empty entry.
std::uint32_t OxaGetMediaType(OXA_ADAPTER_HANDLE handle);
// 2 for an invalid handle or an empty entry.
std::uint32_t OxaGetSfpType(OXA_ADAPTER_HANDLE handle);
// Invalid handle: 1.
OXA_STATUS OxaGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers);
// The family's link-mode code; when it answers "Unknown" the media type decides.
std::uint32_t OxaGetLinkMode(OXA_ADAPTER_HANDLE handle);
// Sets the mode only when the family lists it; an unlisted mode changes nothing (0).
OXA_STATUS OxaSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
// count: in the capacity of list, out the number of modes. The list is filled
// only when the capacity equals that number; otherwise 0xC86A0002.
OXA_STATUS OxaGetSupportedLinkModes(OXA_ADAPTER_HANDLE handle, std::uint32_t* list,
                                    std::uint32_t* count);
// The registered text of a link-mode code; null when it is not registered.
const char* OxaGetLinkModeName(std::uint32_t code);
