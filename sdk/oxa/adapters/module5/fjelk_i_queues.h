// The 40G module's test queues and test traffic: descriptor rings, receive
// buffers, queue contexts in the host-memory cache, queue enable and disable,
// loading and sending packets, completion, and receiving with status.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

// The 40G queue records. The adapter layer's record comes first (it is what
// the queue-record operations copy out); the rest is the module's own.
struct FJELK_TX_QUEUE {
  // The address of this first member is also the address of the whole record, so code that holds
  // only the adapter layer's pointer can get back to the module's fields. Adding anything before
  // it would break that.
  OXA_TX_QUEUE_RECORD oxa;       // Ring, RingPhysicalAddress, DescriptorCount, NextToUse,
                                 // CleanIndex (next to clean), FreeCount, HeadWriteBack,
                                 // BufferIndexes (pool index per descriptor, -1 none)
  std::uint8_t* shadow;          // DescriptorCount x 16 bytes
};

// DescriptorCount counts 16-byte units here, not descriptors. For a descriptor type larger than 16
// bytes the number of usable descriptors is therefore smaller than the count, and ring byte sizes
// come from the count times 16 either way.
struct FJELK_RX_QUEUE {
  OXA_RX_QUEUE_RECORD oxa;       // Ring, ShadowRing, DescriptorCount (16-byte units),
                                 // NextToClean, ReadyCount, buffer tables, DescriptorType
  std::uint32_t last_index;      // written to the tail at set-up
};

// The adapter record's transmit-offload record as the module reads it.
struct FJELK_TX_OFFLOAD_RECORD {
  // Field order and widths are the layout of the adapter record, so neither may change alone. The
  // six 16-bit fields fill bytes 0 to 11, which puts SegmentSize on byte 12 with no padding before
  // it.
  std::uint16_t RequestBits;
  std::uint16_t MacHeaderLength;
  std::uint16_t IpHeaderLength;
  std::uint16_t IpKind;
  std::uint16_t L4HeaderLength;
  std::uint16_t L4Kind;
  std::uint32_t SegmentSize;
  std::uint16_t PayloadLength;
  // The single-byte fields start at byte 18 and end at byte 21; the 32-bit member's alignment then
  // rounds the record up to 24 bytes.
  std::uint8_t ContextFlag;
  std::uint8_t TunnelLengths[2];
  std::uint8_t ContextChanged;
};

// Registers of the queues (q relative to the function's first queue).
inline constexpr std::uint32_t FJELK_QTX_ENA(std::uint32_t q) { return 0x100000 + 4 * q; }
// One 32-bit register per queue, so queue 3 is at 0x12000C. An absolute queue number passed here
// would reach another function's queue.
inline constexpr std::uint32_t FJELK_QRX_ENA(std::uint32_t q) { return 0x120000 + 4 * q; }
inline constexpr std::uint32_t FJELK_QTX_CTL(std::uint32_t q) { return 0x104000 + 4 * q; }
// Writing a tail register hands the descriptors before that index to the hardware, so their
// contents must be in memory before the write.
inline constexpr std::uint32_t FJELK_QTX_TAIL(std::uint32_t q) { return 0x108000 + 4 * q; }
// The head is the hardware's side of the ring: it moves as descriptors are fetched, while software
// moves the tail.
inline constexpr std::uint32_t FJELK_QTX_HEAD(std::uint32_t q) { return 0xE4000 + 4 * q; }
inline constexpr std::uint32_t FJELK_QRX_TAIL(std::uint32_t q) { return 0x128000 + 4 * q; }
// Takes a, not the relative q of its neighbours, and one register serves 128 queues. The integer
// division picks it: 0 to 127 give 0xE6500, and 130 gives 0xE6504.
inline constexpr std::uint32_t FJELK_GLLAN_TXPRE_QDIS(std::uint32_t a) { return 0xE6500 + 4 * (a / 128); }
// The base lies 4 bytes below 0x34800, so v counts from 1: v = 1 gives 0x34800 and v = 2 gives
// 0x34804. Passing 0 gives an address in front of the array.
inline constexpr std::uint32_t FJELK_PFINT_DYN_CTLN(std::uint32_t v) { return 0x347FC + 4 * v; }
// Counts from 1 in the same way: v = 1 gives 0x35000.
inline constexpr std::uint32_t FJELK_PFINT_LNKLSTN(std::uint32_t v) { return 0x34FFC + 4 * v; }
inline constexpr std::uint32_t FJELK_QINT_RQCTL(std::uint32_t i) { return 0x3A000 + 4 * i; }
inline constexpr std::uint32_t FJELK_PRTGL_SAH = 0x1E2140;
inline constexpr std::uint32_t FJELK_STORE_BAD_PACKETS = 0x256BE0;

// Request and status are separate bits of the same enable register. Software sets or clears the
// request, and the change is complete only once the hardware's status bit agrees, so a caller has
// to poll after writing.
inline constexpr std::uint32_t FJELK_QENA_REQ = 0x1;
inline constexpr std::uint32_t FJELK_QENA_STAT = 0x4;

// Buffers are the OS layer's largest contiguous allocation, at most this.
inline constexpr std::uint32_t FJELK_MAX_BUFFER_SIZE = 9728;
// With 16-byte descriptors this makes a transmit shadow of 64 x 16 = 1024 bytes.
inline constexpr std::uint32_t FJELK_DEFAULT_DESCRIPTORS = 64;

// Completion modes.
inline constexpr std::uint32_t FJELK_COMPLETION_DEFAULT = 0;
inline constexpr std::uint32_t FJELK_COMPLETION_DESCRIPTOR = 1;
// The mode values are not consecutive (0, 1, 4), so they can't serve as an array index or be
// checked with a simple upper bound.
inline constexpr std::uint32_t FJELK_COMPLETION_HEAD_WRITEBACK = 4;

// Status codes of the queues and traffic.
inline constexpr OXA_STATUS FJELK_OXA_QUEUE_DISABLE_FAILED = 0xC86A1004;
inline constexpr OXA_STATUS FJELK_OXA_QUEUE_ENABLE_FAILED = 0xC86A1005;
inline constexpr OXA_STATUS FJELK_OXA_QUEUE_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS FJELK_OXA_TRANSMIT_TIMEOUT = 0xC86A2024;
inline constexpr OXA_STATUS FJELK_OXA_HEAD_WRITEBACK_INVALID = 0xC86A2027;
inline constexpr OXA_STATUS FJELK_OXA_TAIL_INVALID = 0xC86A202F;
// The codes are not listed in numeric order: this one, 202E, comes after 202F. Look through the
// whole list before choosing a new value.
inline constexpr OXA_STATUS FJELK_OXA_POOL_PARTIAL = 0xC86A202E;

// Debug masks of the queue and traffic messages.
inline constexpr std::uint32_t FJELK_DEBUG_QUEUE = 0x18;
inline constexpr std::uint32_t FJELK_DEBUG_TX_COUNT = 0x20;
inline constexpr std::uint32_t FJELK_DEBUG_ALLOCATION = 0x200000;
inline constexpr std::uint32_t FJELK_DEBUG_START = 0x800800;

// Records of queue q (null when the array is missing or q is out of range).
FJELK_TX_QUEUE* _OxaFjelkTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// A null result covers both a missing array and a number out of range, so the caller can't tell
// the two apart and has to test before using the record.
FJELK_RX_QUEUE* _OxaFjelkRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// The buffer size of rings and pool buffers.
std::uint32_t _OxaFjelkBufferSize();
// Fills the queue slots of the adapter operation table and private slots 0 and 1.
void _OxaFjelkSetupQueueOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
// Frees every queue's rings, shadow rings, tables and buffers (no register access).
void _OxaFjelkFreeQueueMemory(OXA_ADAPTER_HANDLE handle);

// ---- queues ----
OXA_STATUS _OxaFjelkEnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
// The transmit argument chooses between two rings that can have the same queue number, so a queue
// is identified by the number and this flag together.
OXA_STATUS _OxaFjelkDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaFjelkAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*);
OXA_STATUS _OxaFjelkAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*);
// The count comes before the queue here, although the other per-queue functions take the queue
// right after the handle. Both are 32-bit integers, so swapped arguments compile without a
// message.
OXA_STATUS _OxaFjelkAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                                      std::uint32_t queue);
// Same argument order as the transmit version: count first, then queue.
OXA_STATUS _OxaFjelkAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                                     std::uint32_t queue);
OXA_STATUS _OxaFjelkFreeTransmitResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkFreeReceiveResources(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkFreeTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaFjelkFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
// The target comes before the source, as in memcpy. Both are plain queue numbers, so the compiler
// can't catch a reversed call.
OXA_STATUS _OxaFjelkMoveReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t target,
                                         std::uint32_t source);
OXA_STATUS _OxaFjelkDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaFjelkSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaFjelkSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaFjelkSetupTxRxQueues(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupTransmitQueues(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupTransmitQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaFjelkSetupFirstReceiveQueue(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetupReceiveQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaFjelkSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type);
// Returns the type itself instead of a status, so a failure has no separate code to report it.
std::uint32_t _OxaFjelkGetRxDescriptorType(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                 BOOLEAN transmit);
std::uint32_t _OxaFjelkGetSupportedResourceCalculationMethods(OXA_ADAPTER_HANDLE handle,
                                                              BOOLEAN transmit);
// The output type is the adapter layer's record, so the module's own shadow pointer is not part of
// what the caller gets.
OXA_STATUS _OxaFjelkGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out);
// As for transmit, only the adapter layer's part fits the output; last_index stays in the module.
OXA_STATUS _OxaFjelkGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out);
OXA_STATUS _OxaFjelkGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                  OXA_TX_QUEUE_RECORD* out);
OXA_STATUS _OxaFjelkGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_RX_QUEUE_RECORD* out);
// The setters report a status, while the matching getters below return the queue number directly
// and have no way to signal an error.
OXA_STATUS _OxaFjelkSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
OXA_STATUS _OxaFjelkSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue);
std::uint32_t _OxaFjelkGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetTxQueueCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaFjelkGetRxQueueCount(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit);
OXA_STATUS _OxaFjelkGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaFjelkGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count);
OXA_STATUS _OxaFjelkGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaFjelkSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);

// ---- traffic ----
OXA_STATUS _OxaFjelkGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count);
OXA_STATUS _OxaFjelkGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            std::uint32_t* count);
// Has the same parameters as _OxaFjelkTransmitPackets, with the total size before the size of one
// packet. The two are adjacent 32-bit values, so keep that order at each call.
OXA_STATUS _OxaFjelkLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                std::uint32_t total_bytes, std::uint32_t packet_size, void* count);
OXA_STATUS _OxaFjelkTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                    std::uint32_t total_bytes, std::uint32_t packet_size,
                                    void* count);
OXA_STATUS _OxaFjelkTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                 std::uint32_t length, void* flags);
// The timeout goes in before the flags, so a call changed over from _OxaFjelkTransmitData needs
// its arguments shifted.
OXA_STATUS _OxaFjelkTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                           void* packet, std::uint32_t length,
                                           std::uint32_t timeout, void* flags);
// Two 32-bit arguments follow the length: the timeout first, then the ignored one. The version
// without confirmation has only the ignored one, so the positions differ between the two.
OXA_STATUS _OxaFjelkTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle,
                                                               std::uint32_t queue, void* packet,
                                                               std::uint32_t length,
                                                               std::uint32_t timeout,
                                                               std::uint32_t ignored,
                                                               void* descriptor);
OXA_STATUS _OxaFjelkTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              void* descriptor);
OXA_STATUS _OxaFjelkTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     void* packet, std::uint32_t length,
                                                     std::uint32_t ignored, void* descriptor);
OXA_STATUS _OxaFjelkReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                std::uint32_t* length, std::uint32_t* status);
OXA_STATUS _OxaFjelkReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                    void* buffer, std::uint32_t* length,
                                                    std::uint32_t* status, void* descriptor);
// The record and the queue number must describe the same queue: the record has the ring's software
// indexes, while the number is what selects a queue register. The timeout stands between them, so
// check the order at each call.
OXA_STATUS _OxaFjelkWaitForTransmitCompletion(OXA_ADAPTER_HANDLE handle, FJELK_TX_QUEUE* record,
                                              std::uint32_t timeout, std::uint32_t queue);
// Builds the offload fields into the data descriptor and, when one is
// needed, the context descriptor (context_built set).
void _OxaFjelkBuildTransmitContextDescriptor(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                             std::uint8_t* context, BOOLEAN* context_built);
// There is no context argument here, so this function can't hand back a context descriptor;
// _OxaFjelkBuildTransmitContextDescriptor has the parameters for that.
void _OxaFjelkSetTransmitOffloadFields(OXA_ADAPTER_HANDLE handle, std::uint8_t* data);
// The descriptor is const, so it can still be copied out or examined after this call; the result
// goes into *status.
void _OxaFjelkSetReceiveHashStatus(OXA_ADAPTER_HANDLE handle, const std::uint8_t* descriptor,
                                   std::uint32_t* status);
void _OxaFjelkRearmReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                     std::uint32_t index);
