// The switch family's test queues: queue records, ring and buffer memory,
// queue register programming, unit enables, queue disable, the current
// queues and the pull/push transmit mode.
#include "sdk/oxa/adapters/module6/swiv_queues.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Keeps the transmit and receive queue records in the adapter context and takes queues through
// allocation, register programming, enabling, disabling and release. Initialisation creates the
// two record arrays; starting then allocates rings for the transmit queues and for receive queue
// 0, and programs the queues that have memory. Other receive queues get their ring and buffers
// when they are first selected as current. Record lookups go through two bounds-checked accessors
// that return null for a missing queue. The last function publishes the routines in the adapter's
// operation table.
constexpr const char kSwqSource[] = "swiv_queues.cpp";
// With the 5 ms delay below, a queue gets up to 21 * 5 = 105 ms to report itself disabled.
constexpr std::uint32_t kSwqDisableReads = 21;
constexpr std::uint32_t kSwqDisableDelayMs = 5;

// Drops the read status, and a read that fails without storing a value yields 0. Code that must
// tell a failure from a register holding 0 has to call _OxaSwivReadMacRegister32 itself, as
// _OxaSwivGetQueueTxMode does.
std::uint32_t SwqRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)_OxaSwivReadMacRegister32(handle, reg, &value);
  return value;
}

void SwqWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)_OxaSwivWriteMacRegister32(handle, reg, value);
}

std::uint32_t SwqLow(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t SwqHigh(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }

// Requested amount to descriptor count: rounded up to a multiple of 8 (an
// amount near 2^32 wraps to 0, which the callers refuse).
std::uint32_t SwqRingCount(std::uint32_t amount) { return (amount + 7) & ~7u; }

// The zero fill matters to callers: the receive buffer array must start with null pointers so that
// a half-filled array can be freed slot by slot.
void* SwqHeap(std::uint32_t bytes) {
  void* memory = OxaAllocateMemory(bytes, kSwqSource, __LINE__);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return memory;
}

// Takes the address of the pointer so it can be nulled after the free. A second call then finds
// nothing to release, which the overlapping release paths depend on.
void SwqFreeHeap(void** pointer) {
  if (*pointer != nullptr) OxaFreeMemory(*pointer, kSwqSource, __LINE__);
  *pointer = nullptr;
}

const char* SwqModeName(std::uint32_t mode) { return mode != 0 ? "Push" : "Pull"; }

}  // namespace

// Returns a pointer into the context's array, not a copy. Null stands for a missing context, an
// array that was not allocated, or a queue number out of range, so callers need only this one
// test.
SWIV_TX_QUEUE_RECORD* _OxaSwivTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr || context->tx_queues == nullptr || queue >= context->tx_queue_count) return nullptr;
  return static_cast<SWIV_TX_QUEUE_RECORD*>(context->tx_queues) + queue;
}

// Receive counterpart of _OxaSwivTxQueue, bounded by the receive count, which is held separately
// from the transmit count.
SWIV_RX_QUEUE_RECORD* _OxaSwivRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr || context->rx_queues == nullptr || queue >= context->rx_queue_count) return nullptr;
  return static_cast<SWIV_RX_QUEUE_RECORD*>(context->rx_queues) + queue;
}

// The same size is used for the transmit pool, the receive buffers, the maximum frame size and the
// size field in SRRCTL. They have to agree, or the device could be told of more room than a buffer
// has, so change it here and not at one of the users.
std::uint32_t _OxaSwivBufferSize() { return std::min(OxaGetMaximumContiguousAllocationSize(), SWIV_MAX_BUFFER_BYTES); }

// ---------------------------------------------------------------------------
// Initialisation, start and release

OXA_STATUS _OxaSwivInitializeQueues(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (record == nullptr || context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  _OxaSwivGetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  // The counts are set before the arrays exist. That is harmless to lookups because the accessors
  // also test the array pointer, so a failed allocation shows up as null records.
  context->tx_queue_count = SWIV_QUEUE_COUNT;
  context->rx_queue_count = SWIV_QUEUE_COUNT;
  OxaDebugPrint(SWIV_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", context->tx_queue_count, context->rx_queue_count);
  context->tx_queues = SwqHeap(SWIV_QUEUE_COUNT * static_cast<std::uint32_t>(sizeof(SWIV_TX_QUEUE_RECORD)));
  context->rx_queues = SwqHeap(SWIV_QUEUE_COUNT * static_cast<std::uint32_t>(sizeof(SWIV_RX_QUEUE_RECORD)));
  if (context->tx_queues == nullptr || context->rx_queues == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Error: allocating memory for Tx/Rx control structures\n");
    return SWIV_OXA_ALLOCATION_FAILED;
  }
  // Ties the largest frame to one buffer, so a frame does not have to span several.
  record->MaximumFrameSize = _OxaSwivBufferSize();
  (void)_OxaSwivSetupSupportedOffloads(handle);
  _OxaSwivSetDefaultOffloadValue(handle);
  (void)OxaSetTxMode(handle, SWIV_TX_MODE_PULL);
  return OXA_SUCCESS;
}

// The value 0xFFFFFFFF asks the allocators for their default sizes. Memory has to come first,
// because the programming step skips queues that have no ring. On an error nothing is rolled back
// here; what was already allocated stays in the records until _OxaSwivReleaseQueues or a per-queue
// free returns it.
OXA_STATUS _OxaSwivStartQueues(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = _OxaSwivAllocateTransmitResources(handle, 0xFFFFFFFFu, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: failed to allocate TX resources\n", "_OxaSwivStartAdapter");
    return status;
  }
  status = _OxaSwivAllocateReceiveResources(handle, 0xFFFFFFFFu, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: failed to allocate RX resources\n", "_OxaSwivStartAdapter");
    return status;
  }
  OxaDebugPrint(SWIV_DEBUG_LIFE, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
  status = _OxaSwivSetupTxRxResources(handle);
  if (status != OXA_SUCCESS)
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: failed to setup TX and RX resources\n", "_OxaSwivStartAdapter");
  return status;
}

// Queue 0 stands in for all queues: if it already runs in the default mode, no register is
// written. This relies on the modes being changed for all queues together.
OXA_STATUS _OxaSwivApplyDefaultTxMode(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t mode = OxaGetTxMode(handle);
  if (mode == _OxaSwivGetQueueTxMode(handle, 0)) return OXA_SUCCESS;
  return _OxaSwivSetTxModeInAllQueues(handle, mode);
}

void _OxaSwivReleaseQueues(OXA_ADAPTER_HANDLE handle) {
  (void)_OxaSwivFreeTransmitResources(handle);
  (void)_OxaSwivFreeReceiveResources(handle);
  // Queues selected before any pool existed have rings of their own that
  // the pool-less free above leaves; give them back too.
  const std::uint32_t n = _OxaSwivGetTxQueueCount(handle);
  // For queues already released by the calls above this does nothing, since the per-queue free
  // nulls each pointer it gives back.
  for (std::uint32_t q = 0; q < n; ++q) (void)_OxaSwivFreeTransmitResourcesPerQueue(handle, q);
}

// ---------------------------------------------------------------------------
// Resources

OXA_STATUS _OxaSwivAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t amount, void* flags) {
  (void)flags;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (record == nullptr || context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  const std::uint32_t n = OxaGetTxQueueCount(handle);
  // One amount serves two purposes. An explicit 512 means 512 buffers in the shared pool and 512
  // descriptors in each queue's ring. With 0 or 0xFFFFFFFF the two sizes are chosen separately: at
  // least one pool buffer for each queue, and the default descriptor count for each ring.
  const bool fallback = amount == 0 || amount == 0xFFFFFFFFu;
  const std::uint32_t buffers = fallback ? std::max(n, SWIV_TX_MIN_POOL_BUFFERS) : amount;
  const std::uint32_t per_queue = fallback ? SWIV_TX_DEFAULT_DESCRIPTORS : amount;
  OXA_STATUS status = OXA_SUCCESS;
  // The pool is shared by the transmit queues and built once, so an existing pool is kept whatever
  // amount is asked for. A partly filled pool is accepted as usable; other errors end the call.
  if (record->TransmitBufferPool.Slots == nullptr) {
    status = _OxaAllocateTransmitBuffers(record, buffers, _OxaSwivBufferSize(), SWIV_RING_ALIGNMENT);
    if (status != OXA_SUCCESS && status != SWIV_OXA_POOL_PARTIAL) return status;
  }
  if (context->tx_queues == nullptr) return status;
  // Stops at the first queue that fails and leaves the rings of earlier queues in place. The
  // status of the last ring allocation replaces a partial-pool status, so a caller normally does
  // not learn that the pool came out smaller.
  for (std::uint32_t q = 0; q < n; ++q) {
    status = _OxaSwivAllocateTransmitResourcesPerQueue(handle, per_queue, 0, q);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                    "_OxaSwivAllocateTransmitResources", n, q);
      break;
    }
  }
  return status;
}

// Only queue 0 gets memory here, because every receive descriptor needs a full-sized buffer of its
// own. The other queues are filled by _OxaSwivSetCurrentRxQueue when they are selected. Without
// queue records there is nothing to do, which counts as success.
OXA_STATUS _OxaSwivAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t amount, void* flags) {
  (void)flags;
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (context->rx_queues == nullptr) return OXA_SUCCESS;
  return _OxaSwivAllocateReceiveResourcesPerQueue(handle, amount, 0, 0);
}

// Can be called again for a queue that is already set up: an existing ring is kept and the amount
// is ignored, so changing the size takes a free first. The ring, its shadow and the buffer indexes
// succeed or fail together, while the head write-back word is handled on its own.
OXA_STATUS _OxaSwivAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t amount,
                                                     std::uint32_t flags, std::uint32_t queue) {
  (void)flags;
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, queue);
  if (tx == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  if (amount == 0 || amount == 0xFFFFFFFFu) amount = SWIV_TX_DEFAULT_DESCRIPTORS;
  OXA_STATUS status = OXA_SUCCESS;
  if (tx->ring == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "_OxaSwivAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n",
                  static_cast<std::int32_t>(amount));
    // A request for 100 descriptors becomes 104, and 256 stays 256.
    const std::uint32_t count = SwqRingCount(amount);
    if (count == 0) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "TX descriptor count is zero - skipping allocation.\n");
      status = SWIV_OXA_ALLOCATION_FAILED;
    } else if (count > OxaGetMaximumContiguousAllocationSize() / SWIV_TX_DESCRIPTOR_BYTES) {
      // The ring must fit one DMA allocation; the byte count would also wrap.
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "TX descriptor ring of %d descriptors is too large.\n", count);
      status = SWIV_OXA_ALLOCATION_FAILED;
    } else {
      // Set before the memory is known to exist, and put back to 0 if an allocation fails. The
      // per-queue free does not clear it, so test the ring pointer, not this count, to learn
      // whether a queue has memory.
      tx->descriptor_count = count;
      tx->ring = OxaAllocateDeviceDmaMemory(handle, count * SWIV_TX_DESCRIPTOR_BYTES, SWIV_RING_ALIGNMENT,
                                            &tx->ring_physical, kSwqSource, __LINE__);
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                    SwqHigh(tx->ring_physical), SwqLow(tx->ring_physical));
      // The shadow and the index array live in ordinary memory, outside the DMA ring, and have one
      // entry for each descriptor.
      tx->shadow = SwqHeap(count * SWIV_TX_DESCRIPTOR_BYTES);
      tx->buffer_indexes = static_cast<std::int32_t*>(SwqHeap(count * 4));
      if (tx->ring == nullptr || tx->shadow == nullptr || tx->buffer_indexes == nullptr) {
        status = SWIV_OXA_ALLOCATION_FAILED;
      } else {
        // Marks each descriptor as having no pool buffer. The zero fill from SwqHeap would not do,
        // because 0 reads as a buffer index.
        for (std::uint32_t i = 0; i < count; ++i) tx->buffer_indexes[i] = -1;
      }
    }
  }
  // Some of the three pieces may exist at this point. The free routine tests each pointer, so one
  // call cleans up whichever allocation failed.
  if (status == SWIV_OXA_ALLOCATION_FAILED) {
    (void)_OxaSwivFreeTransmitResourcesPerQueue(handle, queue);
    tx->descriptor_count = 0;
    return status;
  }
  // Kept apart from the ring check, so a queue that has its ring but lacks this word gets another
  // try on the next call. A failure here is not reported: the function still returns success and
  // head_write_back stays null, so readers of the word must test it.
  if (tx->head_write_back == nullptr) {
    tx->head_write_back = static_cast<volatile std::uint32_t*>(
        OxaAllocateDeviceDmaMemory(handle, 4, 0, &tx->head_write_back_physical, kSwqSource, __LINE__));
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "TX head writeback at physical addr: 0x%08X'%08X\n",
                  SwqHigh(tx->head_write_back_physical), SwqLow(tx->head_write_back_physical));
    if (tx->head_write_back != nullptr) *tx->head_write_back = 0;
  }
  return OXA_SUCCESS;
}

// Works in two stages, first the ring with its shadow, then one DMA buffer for each descriptor,
// and skips a stage whose memory already exists. A failure in either stage frees the whole queue,
// so a caller never gets a ring with only some of its buffers.
OXA_STATUS _OxaSwivAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t amount,
                                                    std::uint32_t flags, std::uint32_t queue) {
  (void)flags;
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s (Queue=%4d)\n", "_OxaSwivAllocateReceiveResourcesPerQueue", queue);
  SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, queue);
  if (rx == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  OXA_RX_QUEUE_RECORD& r = rx->base;
  if (amount == 0 || amount == 0xFFFFFFFFu) amount = SWIV_RX_DEFAULT_DESCRIPTORS;
  OXA_STATUS status = OXA_SUCCESS;
  if (r.Ring == nullptr) {
    const std::uint32_t count = SwqRingCount(amount);
    if (count == 0) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "RX descriptor count is zero - skipping allocation.\n");
      status = SWIV_OXA_ALLOCATION_FAILED;
    } else if (count > OxaGetMaximumContiguousAllocationSize() / SWIV_RX_DESCRIPTOR_BYTES) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "RX descriptor ring of %d descriptors is too large.\n", count);
      status = SWIV_OXA_ALLOCATION_FAILED;
    } else {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "Allocating RX descriptors ring\n");
      r.DescriptorCount = count;
      r.Ring = OxaAllocateDeviceDmaMemory(handle, count * SWIV_RX_DESCRIPTOR_BYTES, SWIV_RING_ALIGNMENT,
                                          &r.RingPhysicalAddress, kSwqSource, __LINE__);
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "RX descriptor ring at physical addr: 0x%08X'%08X (virtual: 0x%08X)\n",
                    SwqHigh(r.RingPhysicalAddress), SwqLow(r.RingPhysicalAddress),
                    SwqLow(reinterpret_cast<std::uintptr_t>(r.Ring)));
      r.ShadowRing = SwqHeap(count * SWIV_RX_DESCRIPTOR_BYTES);
      if (r.Ring == nullptr || r.ShadowRing == nullptr) status = SWIV_OXA_ALLOCATION_FAILED;
    }
  }
  // The count comes from the record and not from the amount, so the buffers match the ring even
  // when the ring was allocated by an earlier call.
  if (status == OXA_SUCCESS && r.Buffers == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Allocating RX Buffers\n");
    const std::uint32_t count = r.DescriptorCount;
    r.BufferPhysicalAddresses = static_cast<std::uint64_t*>(SwqHeap(count * 8));
    r.Buffers = static_cast<void**>(SwqHeap(count * static_cast<std::uint32_t>(sizeof(void*))));
    if (r.BufferPhysicalAddresses == nullptr || r.Buffers == nullptr) status = SWIV_OXA_ALLOCATION_FAILED;
    // Set before the loop so that the cleanup covers every slot. If buffer 10 of 64 fails, slots 0
    // to 9 are freed and the rest are still null and skipped.
    r.BufferCount = count;
    if (status == OXA_SUCCESS && count == 0) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "RX buffers count is zero - skipping allocation.\n");
      status = SWIV_OXA_ALLOCATION_FAILED;
    }
    const std::uint32_t size = _OxaSwivBufferSize();
    // The status is part of the loop condition, so the first failed buffer ends the loop. The
    // arrays are not touched if one of them could not be allocated.
    for (std::uint32_t i = 0; status == OXA_SUCCESS && i < count; ++i) {
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "$$$ RX Buffer [%02d]:\n", i);
      r.Buffers[i] = OxaAllocateDeviceDmaMemory(handle, size, SWIV_RING_ALIGNMENT, &r.BufferPhysicalAddresses[i],
                                                kSwqSource, __LINE__);
      if (r.Buffers[i] == nullptr) {
        OxaDebugPrint(SWIV_DEBUG_QUEUES, "OxaSwivAllocateReceiveResources: Rx Buffer Alloc Failed\n");
        status = SWIV_OXA_ALLOCATION_FAILED;
      } else {
        (void)OxaSetMappedMemory(r.Buffers[i], 0, size);
      }
    }
  }
  // The count goes back to 0 along with the memory, so _OxaSwivSetReceiveUnit does not derive a
  // tail position from a ring that is gone.
  if (status == SWIV_OXA_ALLOCATION_FAILED) {
    (void)_OxaSwivFreeReceiveResourcesPerQueue(handle, queue);
    r.DescriptorCount = 0;
    return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (record == nullptr || context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // An empty pool counts as a failed free: nothing was allocated.
  const bool had_pool = record->TransmitBufferPool.Slots != nullptr;
  if (_OxaFreeTransmitBuffers(record) != OXA_SUCCESS || !had_pool || context->tx_queues == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: ERROR No resourcess allocated\n", "_OxaSwivFreeTransmitResources");
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t q = 0; q < context->tx_queue_count; ++q) {
    // The queue is turned off before its ring is returned, since the device could otherwise go on
    // fetching descriptors from memory that now belongs to someone else.
    status = _OxaSwivDisableQueue(handle, q, TRUE);
    if (status != OXA_SUCCESS)
      OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: ERROR disable queue %d failed\n", "_OxaSwivFreeTransmitResources", q);
    (void)_OxaSwivFreeTransmitResourcesPerQueue(handle, q);
  }
  return status;
}

// Does not touch the queue enable bits. Receive queues have to be stopped beforehand, for example
// through _OxaSwivSetReceiveUnit, because their buffers are handed back here.
OXA_STATUS _OxaSwivFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (context->rx_queues == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: ERROR No resourcess allocated\n", "_OxaSwivFreeReceiveResources");
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  for (std::uint32_t q = 0; q < context->rx_queue_count; ++q) (void)_OxaSwivFreeReceiveResourcesPerQueue(handle, q);
  return OXA_SUCCESS;
}

// Copes with a queue in any state, from untouched to half allocated, by testing each pointer
// before freeing it. The allocation path uses it as its cleanup for that reason. A queue number
// without a record has nothing to free and gives success.
OXA_STATUS _OxaSwivFreeTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, queue);
  if (tx == nullptr) return OXA_SUCCESS;
  if (tx->ring != nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Freeing TX descriptors.\n");
    OxaFreeDeviceDmaMemory(handle, tx->ring, kSwqSource, __LINE__);
    tx->ring = nullptr;
    tx->ring_physical = 0;
  }
  SwqFreeHeap(&tx->shadow);
  if (tx->head_write_back != nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Freeing TX Head write-back memory.\n");
    OxaFreeDeviceDmaMemory(handle, const_cast<std::uint32_t*>(tx->head_write_back), kSwqSource, __LINE__);
    tx->head_write_back = nullptr;
    tx->head_write_back_physical = 0;
  }
  // SwqFreeHeap wants the address of a void pointer and the field is an int32 pointer, so a local
  // copy goes in. That nulls only the copy; the field has to be cleared on its own line.
  void* indexes = tx->buffer_indexes;
  SwqFreeHeap(&indexes);
  tx->buffer_indexes = nullptr;
  return OXA_SUCCESS;
}

// Mirrors the transmit version, with the buffers added. DescriptorCount keeps its old value, and
// the next ring allocation overwrites it.
OXA_STATUS _OxaSwivFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, queue);
  if (rx == nullptr) return OXA_SUCCESS;
  OXA_RX_QUEUE_RECORD& r = rx->base;
  if (r.Ring != nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Freeing RX descriptors.\n");
    OxaFreeDeviceDmaMemory(handle, r.Ring, kSwqSource, __LINE__);
    r.Ring = nullptr;
    r.RingPhysicalAddress = 0;
  }
  SwqFreeHeap(&r.ShadowRing);
  if (r.Buffers != nullptr) {
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Freeing RX buffers.\n");
    // Slots can be null after an allocation that stopped halfway. The buffers have to go before
    // the array that holds their addresses, or there would be no way left to reach them.
    for (std::uint32_t i = 0; i < r.BufferCount; ++i) {
      if (r.Buffers[i] != nullptr) OxaFreeDeviceDmaMemory(handle, r.Buffers[i], kSwqSource, __LINE__);
      r.Buffers[i] = nullptr;
      if (r.BufferPhysicalAddresses != nullptr) r.BufferPhysicalAddresses[i] = 0;
    }
  }
  void* buffers = r.Buffers;
  SwqFreeHeap(&buffers);
  r.Buffers = nullptr;
  void* physical = r.BufferPhysicalAddresses;
  SwqFreeHeap(&physical);
  r.BufferPhysicalAddresses = nullptr;
  r.BufferCount = 0;
  return OXA_SUCCESS;
}

// Answers for the current queue, so the result changes after _OxaSwivSetCurrentTxQueue. Use the
// OnQueue form when the queue must be fixed.
OXA_STATUS _OxaSwivGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  return _OxaSwivGetTransmitQueueRecordOnQueue(handle, context->current_tx_queue, out);
}

OXA_STATUS _OxaSwivGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  return _OxaSwivGetReceiveQueueRecordOnQueue(handle, context->current_rx_queue, out);
}

OXA_STATUS _OxaSwivGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_TX_QUEUE_RECORD* out) {
  const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, queue);
  if (tx == nullptr || out == nullptr) return 1;
  static_assert(sizeof(OXA_TX_QUEUE_RECORD) == sizeof(SWIV_TX_QUEUE_RECORD));
  // A flat copy: its counters are a snapshot, but its pointers still refer to the live ring, which
  // the caller must not free. The size check above does not compare the order of the fields, so
  // the two record types must be changed together.
  std::memcpy(static_cast<void*>(out), tx, sizeof(SWIV_TX_QUEUE_RECORD));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                OXA_RX_QUEUE_RECORD* out) {
  const SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, queue);
  if (rx == nullptr || out == nullptr) return 1;
  // Copies only the embedded base. Fields of the outer record, such as descriptor_type, are left
  // out, which makes it important that setup also stores the type in base.DescriptorType.
  std::memcpy(static_cast<void*>(out), &rx->base, sizeof(OXA_RX_QUEUE_RECORD));
  return OXA_SUCCESS;
}

// Reports success in every case; a missing adapter or queue shows up as a count of 0.
OXA_STATUS _OxaSwivGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  const SWIV_TX_QUEUE_RECORD* tx = context != nullptr ? _OxaSwivTxQueue(handle, context->current_tx_queue) : nullptr;
  if (count != nullptr) *count = tx != nullptr ? tx->descriptor_count : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  const SWIV_RX_QUEUE_RECORD* rx = context != nullptr ? _OxaSwivRxQueue(handle, context->current_rx_queue) : nullptr;
  if (count != nullptr) *count = rx != nullptr ? rx->base.DescriptorCount : 0;
  return OXA_SUCCESS;
}

// A missing context gives 0, so the loops over all queues simply do not run.
std::uint32_t _OxaSwivGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  return context != nullptr ? context->tx_queue_count : 0;
}

std::uint32_t _OxaSwivGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  return context != nullptr ? context->rx_queue_count : 0;
}

// The 0 returned for a missing context cannot be told apart from queue 0 being current.
std::uint32_t _OxaSwivGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  return context != nullptr ? context->current_tx_queue : 0;
}

std::uint32_t _OxaSwivGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  return context != nullptr ? context->current_rx_queue : 0;
}

// ---------------------------------------------------------------------------
// Programming

OXA_STATUS _OxaSwivSetupTxRxResources(OXA_ADAPTER_HANDLE handle) {
  // Programs receive queues first, then the DGLORTMAP registers, then transmit queues. Queues
  // without memory are refused by the per-queue routines and those results are dropped, which is
  // normal for receive queues that have not been selected yet. The return value is therefore
  // success in every case.
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetupTxRxResources");
  (void)_OxaSwivSetupReceiveStructures(handle);
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Setting DGLORTMAP registers\n");
  for (std::uint32_t i = 0; i < SWIV_DGLORTMAP_COUNT; ++i) SwqWrite(handle, SWIV_REG_DGLORTMAP + i, SWIV_DGLORTMAP_ALL);
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "_OxaSwivSetupTxRxResources: Set TX mode on all queues to %s\n",
                SwqModeName(_OxaSwivGetTxMode(handle)));
  (void)_OxaSwivSetupTransmitStructures(handle);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivSetupTransmitStructures(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: initializing transmit structures for all TX queues\n",
                "_OxaSwivSetupTransmitStructures");
  const std::uint32_t n = _OxaSwivGetTxQueueCount(handle);
  for (std::uint32_t q = 0; q < n; ++q) (void)_OxaSwivSetupTransmitStructuresPerQueue(handle, q);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivSetupReceiveStructures(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: initializing receive structures for all RX queues\n",
                "_OxaSwivSetupReceiveStructures");
  const std::uint32_t n = _OxaSwivGetRxQueueCount(handle);
  for (std::uint32_t q = 0; q < n; ++q) (void)_OxaSwivSetupReceiveStructuresPerQueue(handle, q);
  return OXA_SUCCESS;
}

// Puts a queue back to its starting state in the software record and in the registers together.
// Descriptors still waiting in the ring are wiped and their buffer indexes forgotten, so it must
// not run on a queue that is still sending. Without a ring it changes nothing.
OXA_STATUS _OxaSwivSetupTransmitStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  if (tx == nullptr || tx->ring == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  (void)OxaSetMappedMemory(tx->ring, 0, std::uint64_t{tx->descriptor_count} * SWIV_TX_DESCRIPTOR_BYTES);
  // An empty ring: all descriptors are free, and both software positions are 0 to match the head
  // and tail registers written below.
  tx->next_to_use = 0;
  tx->free_count = tx->descriptor_count;
  for (std::uint32_t i = 0; i < tx->descriptor_count; ++i) tx->buffer_indexes[i] = -1;
  tx->next_to_clean = 0;
  SwqWrite(handle, SWIV_REG_TDBAL(q), SwqLow(tx->ring_physical));
  SwqWrite(handle, SWIV_REG_TDBAH(q), SwqHigh(tx->ring_physical));
  // The register takes the ring length in bytes, not in descriptors.
  SwqWrite(handle, SWIV_REG_TDLEN(q), tx->descriptor_count * SWIV_TX_DESCRIPTOR_BYTES);
  // The register numbers are kept in the record so that code holding only a record or its copy can
  // find this queue's head and tail.
  tx->head_register = SWIV_REG_TDH(q);
  tx->tail_register = SWIV_REG_TDT(q);
  SwqWrite(handle, tx->head_register, 0);
  SwqWrite(handle, tx->tail_register, 0);
  SwqWrite(handle, SWIV_REG_TX_WORD3(q), 0);
  SwqWrite(handle, SWIV_REG_TX_WORD14(q), 1);
  SwqWrite(handle, SWIV_REG_TXQCTL(q), 0);
  // The queue number sits above the low three bits: queue 2 gives 0x10 | 0x50000 = 0x50010.
  SwqWrite(handle, SWIV_REG_TX_WORD12(q), (q << 3) | 0x50000);
  (void)_OxaSwivSetQueueTxMode(handle, q, _OxaSwivGetTxMode(handle));
  // Has to follow the mode change. _OxaSwivSetQueueTxMode writes the whole TXDCTL register when
  // the mode differs, so an enable bit set earlier would be lost. Reading the register back here
  // keeps the push bit.
  SwqWrite(handle, SWIV_REG_TXDCTL(q), SwqRead(handle, SWIV_REG_TXDCTL(q)) | SWIV_TXDCTL_ENABLE);
  return OXA_SUCCESS;
}

// Hands the buffers to the device anew: it rewrites every descriptor, clears the shadow and resets
// both ring positions. Frames not yet taken from the ring are lost. Both the ring and its buffers
// must be present, because each descriptor is built from a buffer address.
OXA_STATUS _OxaSwivSetupReceiveStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s (Queue=%4d)\n", "_OxaSwivSetupReceiveStructuresPerQueue", q);
  SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, q);
  if (rx == nullptr || rx->base.Ring == nullptr || rx->base.Buffers == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  OXA_RX_QUEUE_RECORD& r = rx->base;
  r.ReadyCount = 0;
  rx->descriptor_type = SWIV_RX_DESCRIPTOR_TYPE;
  r.DescriptorType = SWIV_RX_DESCRIPTOR_TYPE;
  // Read, changed and written back so that the unit enable bits in the same register survive.
  SwqWrite(handle, SWIV_REG_DMA_CONTROL, SwqRead(handle, SWIV_REG_DMA_CONTROL) | SWIV_DMA_RX_PROGRAMMED);
  auto* ring = static_cast<std::uint8_t*>(r.Ring);
  auto* shadow = static_cast<std::uint8_t*>(r.ShadowRing);
  for (std::uint32_t i = 0; i < r.DescriptorCount; ++i) {
    // The descriptor is put together in local memory and then passed to OxaWriteDescriptor as a
    // whole. The buffer's physical address goes into both the first and the second 8 bytes. The
    // device may write over descriptors, so they cannot be reused from an earlier run.
    std::uint8_t local[SWIV_RX_DESCRIPTOR_BYTES] = {};
    std::memcpy(local, &r.BufferPhysicalAddresses[i], 8);
    std::memcpy(local + 8, &r.BufferPhysicalAddresses[i], 8);
    OxaWriteDescriptor(ring + i * SWIV_RX_DESCRIPTOR_BYTES, local, 4, 0);
    std::memset(shadow + i * SWIV_RX_DESCRIPTOR_BYTES, 0, SWIV_RX_DESCRIPTOR_BYTES);
  }
  SwqWrite(handle, SWIV_REG_RDBAL(q), SwqLow(r.RingPhysicalAddress));
  SwqWrite(handle, SWIV_REG_RDBAH(q), SwqHigh(r.RingPhysicalAddress));
  SwqWrite(handle, SWIV_REG_RDLEN(q), r.DescriptorCount * SWIV_RX_DESCRIPTOR_BYTES);
  // The buffer size is given in units of 256 bytes: a 2048-byte buffer becomes 8. A remainder
  // below 256 is dropped, so the device is not told of more space than the buffer has.
  const std::uint32_t srrctl = (_OxaSwivBufferSize() >> 8) | SWIV_SRRCTL_FLAGS;
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Setting PCIE_SRRCTL to 0x%08x (sizeof(OXA_DESCRIPTOR)=%d)\n", srrctl,
                SWIV_RX_DESCRIPTOR_BYTES);
  SwqWrite(handle, SWIV_REG_SRRCTL(q), srrctl);
  SwqWrite(handle, SWIV_REG_RX_WORD7(q), 0x301);
  r.HeadRegister = SWIV_REG_RDH(q);
  r.TailRegister = SWIV_REG_RDT(q);
  SwqWrite(handle, r.HeadRegister, 0);
  // For 64 descriptors the tail is 63. The subtraction cannot wrap, because a ring is only
  // allocated with a count of at least 8.
  SwqWrite(handle, r.TailRegister, r.DescriptorCount - 1);
  r.NextToClean = 0;
  SwqWrite(handle, SWIV_REG_RX_WORD3(q), 0);
  SwqWrite(handle, SWIV_REG_RXQCTL(q), SwqRead(handle, SWIV_REG_RXQCTL(q)) | SWIV_RXQCTL_PROGRAM);
  SwqWrite(handle, r.TailRegister, r.DescriptorCount - 1);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Units, disable, selection

OXA_STATUS _OxaSwivSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s (to %s)\n", "_OxaSwivSetTransmitUnit", on ? "Enable" : "DISABLE");
  std::uint32_t control = SwqRead(handle, SWIV_REG_DMA_CONTROL);
  // The order differs by direction. When turning on, the current queue is allocated, programmed
  // and enabled before the unit starts. When turning off, the queues are stopped one by one before
  // the unit bit is cleared. The register is written last in both cases.
  if (on) {
    (void)_OxaSwivSetCurrentTxQueue(handle, _OxaSwivGetCurrentTxQueue(handle));
    control |= SWIV_DMA_TX_UNIT;
  } else {
    const std::uint32_t n = _OxaSwivGetTxQueueCount(handle);
    for (std::uint32_t q = 0; q < n; ++q) (void)_OxaSwivDisableQueue(handle, q, TRUE);
    control &= ~SWIV_DMA_TX_UNIT;
  }
  SwqWrite(handle, SWIV_REG_DMA_CONTROL, control);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetReceiveUnit");
  std::uint32_t control = SwqRead(handle, SWIV_REG_DMA_CONTROL);
  if (on) {
    (void)_OxaSwivSetCurrentRxQueue(handle, _OxaSwivGetCurrentRxQueue(handle));
    control |= SWIV_DMA_RX_UNIT;
  } else {
    const std::uint32_t n = _OxaSwivGetTxQueueCount(handle);
    for (std::uint32_t q = 0; q < n; ++q) (void)_OxaSwivDisableQueue(handle, q, FALSE);
    control &= ~SWIV_DMA_RX_UNIT;
  }
  SwqWrite(handle, SWIV_REG_DMA_CONTROL, control);
  // Hands the descriptors to the device once more now that the unit is running. The check for a
  // zero count keeps 0 - 1 from being written as 0xFFFFFFFF.
  if (on) {
    const SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, _OxaSwivGetCurrentRxQueue(handle));
    if (rx != nullptr && rx->base.DescriptorCount != 0)
      SwqWrite(handle, SWIV_REG_RDT(_OxaSwivGetCurrentRxQueue(handle)), rx->base.DescriptorCount - 1);
  }
  return OXA_SUCCESS;
}

// Clears the enable bit and then waits until the register reads back as off, since the write alone
// does not show that the queue has stopped. A queue that is already off returns at once without a
// delay. An unknown queue returns 1. The transmit bit is in TXDCTL and the receive bit in RXQCTL.
OXA_STATUS _OxaSwivDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, BOOLEAN transmit) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s. Disabling %5d %s queue.\n", "_OxaSwivDisableQueue", q,
                transmit ? "Transmit" : "Receive ");
  const std::uint32_t count = transmit ? _OxaSwivGetTxQueueCount(handle) : _OxaSwivGetRxQueueCount(handle);
  if (q >= count) return 1;
  const std::uint32_t reg = transmit ? SWIV_REG_TXDCTL(q) : SWIV_REG_RXQCTL(q);
  const std::uint32_t bit = transmit ? SWIV_TXDCTL_ENABLE : SWIV_RXQCTL_ENABLE;
  std::uint32_t control = SwqRead(handle, reg);
  if ((control & bit) == 0) return OXA_SUCCESS;
  if (transmit) {
    // Different positions mean that descriptors are still waiting to be sent. This is only logged;
    // the queue is turned off all the same.
    const std::uint32_t head = SwqRead(handle, SWIV_REG_TDH(q));
    const std::uint32_t tail = SwqRead(handle, SWIV_REG_TDT(q));
    if (head != tail) OxaDebugPrint(SWIV_DEBUG_QUEUES, "_OxaSwivDisableQueue: Warning: TDH = %d, TDT = %d.\n", head, tail);
  }
  SwqWrite(handle, reg, control & ~bit);
  // Each pass waits before it reads, so even a queue that stops immediately costs one 5 ms delay.
  // Callers that stop many queues pay this for each enabled one.
  for (std::uint32_t read = 0; read < kSwqDisableReads; ++read) {
    OxaDelayMilliseconds(kSwqDisableDelayMs);
    control = SwqRead(handle, reg);
    if ((control & bit) == 0) return OXA_SUCCESS;
  }
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "%s: Error could not disable the %s queue no %d\n", "_OxaSwivDisableQueue",
                transmit ? "Tx" : "Rx", q);
  return SWIV_OXA_QUEUE_DISABLE_FAILED;
}

OXA_STATUS _OxaSwivDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivDisableRxQueue");
  return _OxaSwivDisableQueue(handle, queue, FALSE);
}

// Asks the register and not the record, so it also reflects changes made by the device or by other
// code.
BOOLEAN _OxaSwivIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t q, BOOLEAN transmit) {
  if (transmit) return (SwqRead(handle, SWIV_REG_TXDCTL(q)) & SWIV_TXDCTL_ENABLE) != 0 ? TRUE : FALSE;
  return (SwqRead(handle, SWIV_REG_RXQCTL(q)) & SWIV_RXQCTL_ENABLE) != 0 ? TRUE : FALSE;
}

// Selecting a queue also makes it ready for use: it allocates and programs the ring if there is
// none and enables the queue if it is off. An unknown queue returns 1 and leaves the selection
// alone.
OXA_STATUS _OxaSwivSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetCurrentTxQueue");
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  if (context == nullptr || tx == nullptr) return 1;
  context->current_tx_queue = q;
  OXA_STATUS status = OXA_SUCCESS;
  if (tx->ring == nullptr) {
    status = _OxaSwivAllocateTransmitResourcesPerQueue(handle, 0xFFFFFFFFu, 0, q);
    if (status == OXA_SUCCESS) (void)_OxaSwivSetupTransmitStructuresPerQueue(handle, q);
  }
  // Programming a new ring already enables it. This step is for a queue that has kept its ring but
  // was disabled, for example by turning off the transmit unit.
  if (!_OxaSwivIsQueueEnabled(handle, q, TRUE))
    SwqWrite(handle, SWIV_REG_TXDCTL(q), SwqRead(handle, SWIV_REG_TXDCTL(q)) | SWIV_TXDCTL_ENABLE);
  return status;
}

// For receive queues other than 0 this is normally where their memory comes from, so the first
// selection can be slow and can fail. An unknown queue gives SWIV_OXA_INVALID_HANDLE here, whereas
// the transmit version returns 1.
OXA_STATUS _OxaSwivSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetCurrentRxQueue");
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, q);
  if (context == nullptr || rx == nullptr) return SWIV_OXA_INVALID_HANDLE;
  context->current_rx_queue = q;
  OXA_STATUS status = OXA_SUCCESS;
  if (rx->base.Ring == nullptr) {
    status = _OxaSwivAllocateReceiveResourcesPerQueue(handle, 0, 0, q);
    if (status == OXA_SUCCESS) (void)_OxaSwivSetupReceiveStructuresPerQueue(handle, q);
  }
  if (!_OxaSwivIsQueueEnabled(handle, q, FALSE))
    SwqWrite(handle, SWIV_REG_RXQCTL(q), SwqRead(handle, SWIV_REG_RXQCTL(q)) | SWIV_RXQCTL_ENABLE);
  return status;
}

// Gives 0 for a missing record and for a queue whose type has not been set, since the records
// start zero-filled.
std::uint32_t _OxaSwivGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t q = _OxaSwivGetCurrentRxQueue(handle);
  const SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, q);
  const std::uint32_t type = rx != nullptr ? rx->descriptor_type : 0;
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Getting RX descriptor type %d for queue %d\n", type, q);
  return type;
}

OXA_STATUS _OxaSwivSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  // Only one type is accepted, so the loop below changes only queues whose record does not hold it
  // yet.
  if (type != SWIV_RX_DESCRIPTOR_TYPE) return 1;
  const std::uint32_t n = _OxaSwivGetRxQueueCount(handle);
  // Without queues the loop would set nothing and still report success.
  if (n == 0) return 1;
  for (std::uint32_t q = 0; q < n; ++q) {
    SWIV_RX_QUEUE_RECORD* rx = _OxaSwivRxQueue(handle, q);
    if (rx == nullptr || rx->descriptor_type == type) continue;
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Setting descriptor type %d in queue %d\n", type, q);
    rx->descriptor_type = type;
    // The descriptors have to be rebuilt for the new type, which also resets the ring positions. A
    // queue without a ring just remembers the type.
    if (rx->base.Ring != nullptr) (void)_OxaSwivSetupReceiveStructuresPerQueue(handle, q);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transmit modes

std::uint32_t _OxaSwivGetTxMode(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? record->SwitchTxMode : SWIV_TX_MODE_PULL;
}

// Changes only the stored default and no register. Queues pick it up when they are next
// programmed, or when _OxaSwivApplyDefaultTxMode runs.
OXA_STATUS _OxaSwivSetTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetTxMode");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  record->SwitchTxMode = mode;
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Set the default TX mode to %s\n", SwqModeName(mode));
  return OXA_SUCCESS;
}

// Reads the register directly and not through SwqRead, whose 0 on a failed read would look like
// pull mode. A failure is reported as SWIV_TX_MODE_UNKNOWN.
std::uint32_t _OxaSwivGetQueueTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  std::uint32_t control = 0;
  if (_OxaSwivReadMacRegister32(handle, SWIV_REG_TXDCTL(q), &control) != OXA_SUCCESS) return SWIV_TX_MODE_UNKNOWN;
  return (control & SWIV_TXDCTL_PUSH) != 0 ? SWIV_TX_MODE_PUSH : SWIV_TX_MODE_PULL;
}

OXA_STATUS _OxaSwivSetQueueTxMode(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t mode) {
  const std::uint32_t current = _OxaSwivGetQueueTxMode(handle, q);
  // Any non-zero mode means push, the same rule SwqModeName uses, so a mode of 5 compares equal to
  // a queue already in push mode.
  const std::uint32_t wanted = mode != 0 ? SWIV_TX_MODE_PUSH : SWIV_TX_MODE_PULL;
  // A queue already in the wanted mode is left unwritten, which spares its other TXDCTL bits. A
  // register that cannot be read is also left alone and reported as success.
  if (current == SWIV_TX_MODE_UNKNOWN || current == wanted) return OXA_SUCCESS;
  const OXA_STATUS status =
      _OxaSwivWriteMacRegister32(handle, SWIV_REG_TXDCTL(q), wanted == SWIV_TX_MODE_PUSH ? SWIV_TXDCTL_PUSH : 0);
  if (status != OXA_SUCCESS)
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Error: Setting TX mode = %s on queue %d failed.\n", SwqModeName(mode), q);
  return status;
}

OXA_STATUS _OxaSwivSetTxModeInAllQueues(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Entering %s\n", "_OxaSwivSetTxModeInAllQueues");
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "_OxaSwivSetTxModeInAllQueues: Set TX mode on all queues to %s\n",
                SwqModeName(mode));
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t n = OxaGetTxQueueCount(handle);
  // Stops at the first queue that fails, so earlier queues have the new mode and later ones keep
  // the old one.
  for (std::uint32_t q = 0; q < n && status == OXA_SUCCESS; ++q) status = _OxaSwivSetQueueTxMode(handle, q, mode);
  // Reads queue 0 back as a check on the result. A mismatch is only logged and does not change the
  // returned status.
  const std::uint32_t queue0 = _OxaSwivGetQueueTxMode(handle, 0);
  OxaDebugPrint(SWIV_DEBUG_QUEUES, "Queue 0 is in %s mode.\n", SwqModeName(queue0));
  if (queue0 != (mode != 0 ? SWIV_TX_MODE_PUSH : SWIV_TX_MODE_PULL))
    OxaDebugPrint(SWIV_DEBUG_QUEUES, "Error: queue 0 TX mode=%s is different than TxMode to set = %s\n",
                  SwqModeName(queue0), SwqModeName(mode));
  return status;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaSwivSetupQueueOperations(OXA_ADAPTER_OPERATIONS& ops) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Fills only the queue-related slots and leaves the other entries of the table as they are. Each
  // slot is named by a member pointer, so a routine has to keep the signature its slot expects. Of
  // the per-queue free routines only the receive one is published; the transmit one is called
  // directly.
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaSwivAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaSwivAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaSwivFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaSwivFreeReceiveResources);
  _OxaSetOperation<&O::FreeReceiveResourcesPerQueue>(ops, _OxaSwivFreeReceiveResourcesPerQueue);
  _OxaSetOperation<&O::DisableRxQueue>(ops, _OxaSwivDisableRxQueue);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaSwivSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaSwivSetReceiveUnit);
  _OxaSetOperation<&O::GetTxMode>(ops, _OxaSwivGetTxMode);
  _OxaSetOperation<&O::SetTxMode>(ops, _OxaSwivSetTxMode);
  _OxaSetOperation<&O::SetRxDescriptorType>(ops, _OxaSwivSetRxDescriptorType);
  _OxaSetOperation<&O::GetRxDescriptorType>(ops, _OxaSwivGetRxDescriptorType);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, _OxaSwivGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecordOnQueue>(ops, _OxaSwivGetReceiveQueueRecordOnQueue);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, _OxaSwivGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetTransmitQueueRecordOnQueue>(ops, _OxaSwivGetTransmitQueueRecordOnQueue);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, _OxaSwivSetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, _OxaSwivSetCurrentRxQueue);
  _OxaSetOperation<&O::GetCurrentTxQueue>(ops, _OxaSwivGetCurrentTxQueue);
  _OxaSetOperation<&O::GetCurrentRxQueue>(ops, _OxaSwivGetCurrentRxQueue);
  _OxaSetOperation<&O::GetTxQueueCount>(ops, _OxaSwivGetTxQueueCount);
  _OxaSetOperation<&O::GetRxQueueCount>(ops, _OxaSwivGetRxQueueCount);
  _OxaSetOperation<&O::IsQueueEnabled>(ops, _OxaSwivIsQueueEnabled);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaSwivGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, _OxaSwivGetReceiveDescriptorCount);
}
