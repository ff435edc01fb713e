// The adapter's transmit buffer pool: DMA buffers shared by all its transmit
// queues. A buffer taken for a queue belongs to it until its last reference is
// dropped. Taking, referencing and releasing run under the pool lock, since
// the transmit path and completion handling may run on different threads.
#include "sdk/oxa/src/devicegen_i.h"

#include <cstring>

#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
constexpr const char kSourceFile[] = "devicegen_i";
// Fewer buffers than this and the pool is given up.
constexpr std::uint32_t kMinimumPartialPool = 8;

// Owner stores the queue number plus one, so queue 0 is kept as 1 and a zeroed slot belongs to no
// queue. The index is checked against Count before the slot is read, which also turns away the
// 0xFFFFFFFF that a release leaves in the caller's index.
bool OwnedBy(const OXA_TRANSMIT_BUFFER_POOL& pool, std::uint32_t index, std::uint32_t queue) {
  return pool.Slots != nullptr && index < pool.Count &&
         pool.Slots[index].Owner == static_cast<std::int32_t>(queue + 1);
}
}  // namespace

OXA_STATUS _OxaAllocateTransmitBuffers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t count,
                                       std::uint32_t buffer_size, std::uint32_t alignment) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  if (pool.Slots != nullptr) {
    // A pool created again: the old array may be shorter than the new count and
    // its buffers would be lost, so both go back first.
    for (std::uint32_t index = 0; index < pool.Count; ++index) {
      OxaFreeDeviceDmaMemory(handle, pool.Slots[index].VirtualAddress, kSourceFile, __LINE__);
    }
    OxaFreeMemory(pool.Slots, kSourceFile, __LINE__);
    // The pool is emptied before the new array is requested, so if that allocation fails the other
    // pool functions find no slots instead of a freed pointer.
    pool.Slots = nullptr;
    pool.Count = 0;
    pool.NextIndex = 0;
  }
  {
    pool.Slots = static_cast<OXA_TRANSMIT_BUFFER*>(
        OxaAllocateMemory(count * sizeof(OXA_TRANSMIT_BUFFER), kSourceFile, __LINE__));
    if (pool.Slots == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // A zeroed slot is a free slot: ReferenceCount 0 and Owner 0 are the same values that a reset or
  // a last release leaves behind.
  std::memset(pool.Slots, 0, count * sizeof(OXA_TRANSMIT_BUFFER));

  std::uint32_t allocated = 0;
  // The loop counter doubles as the number of complete buffers. When an allocation fails at slot
  // 20, slots 0 to 19 hold memory and allocated is 20.
  for (; allocated < count; ++allocated) {
    OXA_TRANSMIT_BUFFER& slot = pool.Slots[allocated];
    slot.VirtualAddress = OxaAllocateDeviceDmaMemory(handle, buffer_size, alignment,
                                                     &slot.PhysicalAddress, kSourceFile, __LINE__);
    if (slot.VirtualAddress == nullptr) {
      OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "_OxaAllocateTransmitBuffers: Buffer allocation Failed\n");
      break;
    }
    OxaSetMappedMemory(slot.VirtualAddress, 0, buffer_size);
  }

  OXA_STATUS status = OXA_SUCCESS;
  if (allocated < count) {
    // With 64 buffers requested, a failure after 5 frees those 5 and leaves the pool empty, while
    // a failure after 20 keeps a working pool of 20.
    if (allocated < kMinimumPartialPool) {
      // The buffers taken so far go back with the pool (its count says how many).
      pool.Count = allocated;
      (void)_OxaFreeTransmitBuffers(record);
      return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    }
    OxaDebugPrint(OXA_DEBUG_DMA_MEMORY,
                  "_OxaAllocateTransmitBuffers: Buffer allocation partially failed. Only allocated %d buffers\n",
                  static_cast<int>(allocated));
    status = OXA_STATUS_RESOURCE_PARTIALLY_ALLOCATED;
  }
  // Count is the number obtained, not the number requested. After a partial allocation the array
  // has unused slots with a null address at its end, and every loop and index check stops before
  // them.
  pool.Count = allocated;
  pool.NextIndex = 0;
  pool.BufferSize = buffer_size;
  return status;
}

// Reference counts are not looked at and the lock is not taken, so no queue may still be using a
// buffer. A second call finds no slots and succeeds. _OxaAllocateTransmitBuffers also uses this to
// undo a failed start, which relies on Count being set first.
OXA_STATUS _OxaFreeTransmitBuffers(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  OxaDebugPrint(OXA_DEBUG_DMA_MEMORY, "_OxaFreeTransmitBuffers Freeing TX buffers.\n");
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  if (pool.Slots != nullptr) {
    // The buffers go before the array, because their addresses are stored only in its slots.
    for (std::uint32_t index = 0; index < pool.Count; ++index) {
      OxaFreeDeviceDmaMemory(handle, pool.Slots[index].VirtualAddress, kSourceFile, __LINE__);
    }
    OxaFreeMemory(pool.Slots, kSourceFile, __LINE__);
  }
  // These settings are released even when the pool has no slots.
  if (pool.BlastSettings != nullptr) {
    OxaFreeMemory(pool.BlastSettings, kSourceFile, __LINE__);
    pool.BlastSettings = nullptr;
  }
  pool.Slots = nullptr;
  pool.Count = 0;
  pool.NextIndex = 0;
  return OXA_SUCCESS;
}

// Only the bookkeeping is cleared; the DMA memory stays allocated. An index still held from before
// fails the owner check until its slot is taken again by the same queue, so holders should drop
// their indexes.
OXA_STATUS _OxaResetTransmitBuffers(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  if (pool.Slots == nullptr || pool.Count == 0) return OXA_STATUS_ADAPTER_START_REQUIRED;
  for (std::uint32_t index = 0; index < pool.Count; ++index) {
    pool.Slots[index].ReferenceCount = 0;
    pool.Slots[index].Owner = 0;
  }
  pool.NextIndex = 0;
  return OXA_SUCCESS;
}

// Counts slots without taking the lock, so the result is a snapshot that another queue can change
// before the caller takes a buffer.
std::uint32_t _OxaGetFreeTransmitBufferCount(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr || record->TransmitBufferPool.Slots == nullptr) return 0;
  const OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  std::uint32_t free_count = 0;
  for (std::uint32_t index = 0; index < pool.Count; ++index) {
    if (pool.Slots[index].ReferenceCount == 0) ++free_count;
  }
  return free_count;
}

// Searches the ring once from NextIndex and hands the buffer out with one reference, which the
// caller gives back through _OxaReleaseTransmitBuffer.
std::uint32_t _OxaGetNextTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t queue) {
  if (record == nullptr) return 0xFFFFFFFF;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  if (pool.Slots == nullptr || pool.Count == 0) return 0xFFFFFFFF;
  OxaAcquireSpinLock(&pool.Lock);
  std::uint32_t found = 0xFFFFFFFF;
  // With 4 slots, NextIndex 1 and slots 1 and 2 in use, the search takes slot 3 and moves
  // NextIndex to 2. When all slots are in use, NextIndex stays as it was.
  std::uint32_t index = pool.NextIndex % pool.Count;
  for (std::uint32_t looked = 0; looked < pool.Count; ++looked) {
    OXA_TRANSMIT_BUFFER& slot = pool.Slots[index];
    if (slot.ReferenceCount == 0) {
      slot.Owner = static_cast<std::int32_t>(queue + 1);
      ++slot.ReferenceCount;
      // The next search starts one after the previous start, not after the slot found.
      pool.NextIndex = pool.NextIndex + 1 >= pool.Count ? 0 : pool.NextIndex + 1;
      found = index;
      break;
    }
    index = index + 1 == pool.Count ? 0 : index + 1;
  }
  OxaReleaseSpinLock(&pool.Lock);
  return found;
}

// Adds a holder to a buffer the queue already owns; it cannot move a buffer to another queue. Each
// added reference needs its own release before the slot is free again.
OXA_STATUS _OxaReferenceTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t index,
                                       std::uint32_t queue) {
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  if (!OwnedBy(pool, index, queue)) return OXA_INVALID_PARAMETER;
  OxaAcquireSpinLock(&pool.Lock);
  ++pool.Slots[index].ReferenceCount;
  OxaReleaseSpinLock(&pool.Lock);
  return OXA_SUCCESS;
}

// The caller's index is invalidated even when other references remain, so each holder needs its
// own copy. On failure the index is left unchanged.
OXA_STATUS _OxaReleaseTransmitBuffer(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* index,
                                     std::uint32_t queue) {
  if (record == nullptr || index == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  if (!OwnedBy(pool, *index, queue)) return OXA_INVALID_PARAMETER;
  OxaAcquireSpinLock(&pool.Lock);
  OXA_TRANSMIT_BUFFER& slot = pool.Slots[*index];
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  // A count of 0 is refused here, since decrementing it would wrap and make the slot look in use.
  if (slot.ReferenceCount != 0) {
    // With two references the first release leaves the count at 1 and the owner in place, so the
    // second still passes the owner check and frees the slot.
    if (--slot.ReferenceCount == 0) slot.Owner = 0;
    *index = 0xFFFFFFFF;
    status = OXA_SUCCESS;
  }
  OxaReleaseSpinLock(&pool.Lock);
  return status;
}

OXA_STATUS _OxaGenericGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle,
                                                      std::uint32_t queue, std::uint32_t* count) {
  // The descriptor count answers an invalid handle with 0 (success), so the
  // handle is checked here before its record is read.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t descriptors = 0;
  const OXA_STATUS status = OxaGetTransmitDescriptorCountOnQueue(handle, queue, &descriptors);
  // On failure the caller's count is not written.
  if (status != OXA_SUCCESS) return status;
  // 12 free buffers and 30 free descriptors give 12. The buffers are shared by all queues, so two
  // queues can both be told about the same ones.
  const std::uint32_t buffers = _OxaGetFreeTransmitBufferCount(record);
  *count = buffers < descriptors ? buffers : descriptors;
  return OXA_SUCCESS;
}
