// The 100G module's test queues: transmit and receive rings in DMA memory,
// their queue contexts, the current queues, the resource calculation methods
// with the transmit completion queue, and packet transmit and receive by
// polling.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

struct OXA_TX_QUEUE_RECORD;
struct OXA_RX_QUEUE_RECORD;
struct OXA_ADAPTER_OPERATIONS;
struct NORL_ADD_TXQ_GROUP;

// One transmit queue (the queue-record getters copy it whole).
struct NORL_TX_RING {
  std::uint64_t ring_physical;
  void* ring;                          // descriptor count x 16 bytes, DMA
  std::uint8_t* cache;                 // descriptors prepared before they go into the ring
  std::uint32_t descriptor_count;
  std::uint32_t next_to_clean;
  std::uint32_t next_to_use;           // also the value last written to the tail
  std::uint32_t free_count;            // last count a transmit obtained
  std::uint32_t spare;                 // reset to 0 with the ring
  std::uint32_t* buffer_indexes;       // TX buffer pool slot per descriptor, -1 none
  std::uint64_t head_write_back_physical;
  volatile std::uint32_t* head_write_back;  // 4 bytes, DMA
  std::uint16_t queue_id;
  std::uint32_t queue_teid;
};

// One receive queue.
struct NORL_RX_RING {
  std::uint64_t ring_physical;
  void* ring;                          // slot count x 16 bytes, DMA
  std::uint8_t* cache;                 // last received descriptor of each slot
  std::uint32_t descriptor_count;      // in 16-byte slots
  std::uint32_t next_to_clean;         // in descriptors
  std::uint32_t ready_count;
  std::uint64_t* buffer_physical;      // one per slot
  void** buffers;                      // one per slot, DMA
  std::uint32_t buffer_count;
  std::int32_t tail_index;
  std::uint32_t descriptor_type;       // 0: 16-byte, 1: 32-byte descriptors
};

// Completion queue of the transmit queues (resource calculation method 8).
struct NORL_COMPLETION_QUEUE {
  std::uint32_t initialized;
  std::uint64_t ring_physical;
  void* ring;
  std::uint32_t length;
  std::uint32_t id;
  std::uint8_t last_generation;
};

// Ring geometry and sizes.
inline constexpr std::uint32_t NORL_TX_DEFAULT_DESCRIPTORS = 128;
inline constexpr std::uint32_t NORL_RX_DEFAULT_DESCRIPTORS = 64;
inline constexpr std::uint32_t NORL_MAX_FRAME_SIZE = 9728;
inline constexpr std::uint32_t NORL_TX_HELD_BACK_DESCRIPTORS = 10;

// Resource calculation methods (the adapter record's completion modes).
inline constexpr std::uint32_t NORL_METHOD_DEFAULT = 0;
inline constexpr std::uint32_t NORL_METHOD_WRITE_BACK = 1;
inline constexpr std::uint32_t NORL_METHOD_HEAD = 4;
inline constexpr std::uint32_t NORL_METHOD_COMPLETION_QUEUE = 8;

// Status codes of the queue operations.
inline constexpr OXA_STATUS NORL_OXA_ENTRY_NOT_FOUND = 0xC86A0008;
inline constexpr OXA_STATUS NORL_OXA_CQ_NOT_READY = 0xC86A8001;
inline constexpr OXA_STATUS NORL_OXA_RX_QUEUE_STILL_ENABLED = 0xC86A1004;
inline constexpr OXA_STATUS NORL_OXA_RX_QUEUE_STATE_TIMEOUT = 0xC86A1005;
inline constexpr OXA_STATUS NORL_OXA_TRANSMIT_TIMEOUT = 0xC86A2024;
inline constexpr OXA_STATUS NORL_OXA_BAD_HEAD = 0xC86A2027;
inline constexpr OXA_STATUS NORL_OXA_POOL_PARTIAL = 0xC86A202E;

// Ring records of a queue (null when the array or the queue is missing).
NORL_TX_RING* _OxaNorlTxRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
NORL_RX_RING* _OxaNorlRxRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// The completion queue state of the adapter (null for none).
NORL_COMPLETION_QUEUE* _OxaNorlCompletionQueue(OXA_ADAPTER_HANDLE handle);

// ---- rings ----
OXA_STATUS _OxaNorlGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaNorlAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* flags);
OXA_STATUS _OxaNorlAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* flags);
OXA_STATUS _OxaNorlFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaNorlSetupTxRxResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlSetupTransmitStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// Packs the queue's transmit context into a one-queue add buffer (queue id =
// queue index); the hardware code's status (0 or negative).
std::int32_t _OxaNorlBuildTransmitQueueGroup(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             NORL_ADD_TXQ_GROUP* group);
OXA_STATUS _OxaNorlSetupReceiveStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaNorlEnableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaNorlDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaNorlSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN value);
OXA_STATUS _OxaNorlSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN value);
OXA_STATUS _OxaNorlSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
std::uint32_t _OxaNorlGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
// The record getters copy a NORL_TX_RING / NORL_RX_RING into the buffer, as
// far as the adapter layer's record reaches.
OXA_STATUS _OxaNorlGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* buffer);
OXA_STATUS _OxaNorlGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                OXA_RX_QUEUE_RECORD* buffer);
OXA_STATUS _OxaNorlGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* buffer);
OXA_STATUS _OxaNorlGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_TX_QUEUE_RECORD* buffer);
OXA_STATUS _OxaNorlSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaNorlSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
std::uint32_t _OxaNorlGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaNorlIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaNorlGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaNorlGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);

// ---- completion queue and resource counting ----
OXA_STATUS _OxaNorlSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                BOOLEAN transmit);
std::uint32_t _OxaNorlGetResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit);
OXA_STATUS _OxaNorlGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count);
OXA_STATUS _OxaNorlGetTransmitDescriptorCountOnQueueCq(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                       std::uint32_t* count);
OXA_STATUS _OxaNorlGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                           std::uint32_t* count);
OXA_STATUS _OxaNorlInitializeCompletionQueue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlReleaseCompletionQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlReadCompletionQueueGeneration(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
OXA_STATUS _OxaNorlReadCompletionTypeFromCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                         std::uint32_t tx_queue, std::uint32_t generation,
                                                         std::uint32_t* descriptor_index,
                                                         std::uint32_t* type);
OXA_STATUS _OxaNorlReadPhysicalAddressOfCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                        std::uint64_t* address);
OXA_STATUS _OxaNorlWritePhysicalAddressOfCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                         std::uint64_t address, std::uint32_t length);
OXA_STATUS _OxaNorlFindFreeCompletionQueueId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaNorlAssociateCompletionQueueIdWithPort(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                      std::uint32_t pf);
OXA_STATUS _OxaNorlAllocateResourcesForCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t entries,
                                                       void** ring, std::uint64_t* physical);
OXA_STATUS _OxaNorlReleaseResourcesForCompletionQueue(OXA_ADAPTER_HANDLE handle, void* ring);
OXA_STATUS _OxaNorlReadCompletionQueueDescriptorFromCache(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                          std::uint32_t k, std::uint32_t* entry);

// ---- packets ----
OXA_STATUS _OxaNorlLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                               std::uint32_t total_bytes, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaNorlTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                   std::uint32_t total_bytes, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaNorlTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                std::uint32_t size, void* flags);
OXA_STATUS _OxaNorlTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                          std::uint32_t size, std::uint32_t polls, void* flags);
OXA_STATUS _OxaNorlTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle,
                                                              std::uint32_t queue, void* data,
                                                              std::uint32_t size, std::uint32_t polls,
                                                              std::uint32_t flags, void* descriptor);
OXA_STATUS _OxaNorlTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             void* descriptor);
OXA_STATUS _OxaNorlTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                    void* data, std::uint32_t size, std::uint32_t flags,
                                                    void* descriptor);
OXA_STATUS _OxaNorlReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                               std::uint32_t* length, std::uint32_t* unused);
OXA_STATUS _OxaNorlReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                   void* buffer, std::uint32_t* length,
                                                   std::uint32_t* status, void* descriptor);
OXA_STATUS _OxaNorlConfirmTransmit(OXA_ADAPTER_HANDLE handle, NORL_TX_RING* ring, std::uint32_t polls,
                                   std::uint32_t queue);

// Installs the rows above into the operation table (the module's set-up calls
// it when the adapter is opened for transmit/receive).
void _OxaNorlSetupTxRxOperations(OXA_ADAPTER_STRUCTURE* record);
