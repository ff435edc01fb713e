// The 1G queue records and their memory: descriptor rings and receive
// buffers in DMA memory, the per-descriptor arrays in ordinary memory, the
// adapter layer's transmit buffer pool, the current queues and the counts.
#include "sdk/oxa/adapters/module0/tolva_txrx.h"

#include <cstring>

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Owns the memory behind the transmit and receive queues, and keeps the queue records in the
// family record in step with it. Allocation fills only what a record lacks and a free clears the
// pointers again, so a null Ring is the mark that a queue needs memory. _OxaTolvaStartRings runs
// the sequence for an adapter start: transmit pool and rings, receive ring and buffers, register
// fixes, then queue set-up. Selecting a current queue can allocate a missing ring later. The count
// and record getters read the same records and the current queue numbers.
constexpr const char kSource[] = "tolva_txrx";
constexpr std::uint32_t kRingAlignment = 4096;
constexpr std::uint32_t kHeadWriteBackAlignment = 16;
constexpr std::uint32_t kReceiveBufferAlignment = 256;
constexpr std::uint32_t kPoolBufferAlignment = 256;
constexpr std::uint32_t kDefaultPoolBuffers = 64;
constexpr std::uint32_t kDefaultTxFirstQueue = 32;
constexpr std::uint32_t kDefaultTxOtherQueues = 8;
// Applies only when a caller of the single-queue routine passes 0 or -1 itself; the all-queue
// routine has already replaced those with 32 or 8.
constexpr std::int32_t kDefaultTxQueue = 64;
constexpr std::int32_t kDefaultRxFirstQueue = 64;
constexpr std::int32_t kDefaultRxOtherQueues = 16;
constexpr std::uint32_t kTxEnableRegister = 0x3840;  // + 0x100 n, ids 20-59
constexpr std::uint32_t kTxEnableBit = 1u << 10;

// Callers holding an unsigned count cast it first, so 0xFFFFFFFF arrives here as -1 and also asks
// for the defaults.
bool IsDefaultCount(std::int32_t count) { return count == 0 || count == -1; }

// The count rounded up to a multiple of 8; 0 when it is 0 or the ring would
// not fit a 32-bit size.
std::uint32_t RoundedCount(std::int32_t count) {
  // Done in 64 bits so that adding 7 cannot wrap. A count of 20 gives 27, masked to 24; 64 stays
  // 64. A negative count such as -5 becomes 0xFFFFFFFB, rounds to 0x100000000 and is turned down
  // by the size test.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) + 7) & ~7ull;
  // The largest count that passes is 0x0FFFFFF8, a ring of 0xFFFFFF80 bytes. The callers' 32-bit
  // products with 4, 8 or 16 bytes per entry therefore cannot overflow.
  if (rounded * TOLVA_DESCRIPTOR_BYTES > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(rounded);
}

// The format must hold exactly two 32-bit hex fields, high half first.
void LogPhysical(const char* format, std::uint64_t physical) {
  OxaDebugPrint(TOLVA_DEBUG_MEMORY, format, static_cast<std::uint32_t>(physical >> 32),
                static_cast<std::uint32_t>(physical));
}

// The memory is cleared before use, so status bits such as TOLVA_TXD_DONE start at 0 in a new ring
// and the head write-back word starts at 0. Null is returned on failure and left to the caller to
// handle.
void* AllocateDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) {
  void* memory = OxaAllocateDeviceDmaMemory(handle, size, alignment, physical, kSource, __LINE__);
  if (memory != nullptr) std::memset(memory, 0, size);
  return memory;
}

void FreeDma(OXA_ADAPTER_HANDLE handle, void* memory) {
  if (memory != nullptr) OxaFreeDeviceDmaMemory(handle, memory, kSource, __LINE__);
}

// Demands both arrays, so a routine for one direction also treats the family as absent when the
// other direction's records are missing.
TOLVA_FAMILY_RECORD* FamilyWithRecords(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr || family->TxQueues == nullptr || family->RxQueues == nullptr) return nullptr;
  return family;
}

}  // namespace

TOLVA_TX_OFFLOAD_SETTINGS* _OxaTolvaTxOffloadSettings(OXA_ADAPTER_STRUCTURE* adapter) {
  return reinterpret_cast<TOLVA_TX_OFFLOAD_SETTINGS*>(adapter->TxOffloadParameters);
}

// Used for both the pool buffers and the receive buffers. A limit of 4096 gives 4096; a limit of
// 65536 gives 16384.
std::uint32_t _OxaTolvaRingBufferSize() {
  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  return contiguous < 16384 ? contiguous : 16384;
}

// The pointer leads into the family's own array, so writes through it change the live record. The
// GetTransmitQueueRecord routines hand out a copy instead.
OXA_TX_QUEUE_RECORD* _OxaTolvaTxQueueRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr || family->TxQueues == nullptr || queue >= family->TxQueueCount) return nullptr;
  return &family->TxQueues[queue];
}

OXA_RX_QUEUE_RECORD* _OxaTolvaRxQueueRecord(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr || family->RxQueues == nullptr || queue >= family->RxQueueCount) return nullptr;
  return &family->RxQueues[queue];
}

// Plain pointer arithmetic with no range check: index 3 is byte 48 of the ring. The caller keeps
// the index below the record's DescriptorCount.
TOLVA_DESCRIPTOR* _OxaTolvaDescriptor(void* ring, std::uint32_t index) {
  return static_cast<TOLVA_DESCRIPTOR*>(ring) + index;
}

// ---------------------------------------------------------------------------
// Transmit

OXA_STATUS OxaTolvaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::int32_t count, void* unused,
                                             OXA_TX_QUEUE_RECORD* record) {
  (void)unused;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  // An existing ring is kept and the count ignored, so a queue must be freed before it can get a
  // ring of another size.
  if (record->Ring == nullptr) {
    if (IsDefaultCount(count)) count = kDefaultTxQueue;
    OxaDebugPrint(TOLVA_DEBUG_MEMORY, "OxaTolvaAllocateTransmitResources: AllocationAmount is %d", count);
    const std::uint32_t rounded = RoundedCount(count);
    if (rounded == 0) {
      OxaDebugPrint(TOLVA_DEBUG_MEMORY, "TX descriptor count is zero - skipping allocation.\n");
      status = TOLVA_OXA_ALLOCATION_FAILED;
    } else {
      record->DescriptorCount = rounded;
      record->Ring = AllocateDma(handle, rounded * TOLVA_DESCRIPTOR_BYTES, kRingAlignment,
                                 &record->RingPhysicalAddress);
      record->BufferIndexes = static_cast<std::uint32_t*>(
          OxaAllocateMemory(rounded * static_cast<std::uint32_t>(sizeof(std::uint32_t)), kSource, __LINE__));
      // Both results are tested together, after both attempts; whichever one succeeded is released
      // by the common failure path below.
      if (record->Ring == nullptr || record->BufferIndexes == nullptr) {
        status = TOLVA_OXA_ALLOCATION_FAILED;
      } else {
        LogPhysical("TX descriptor ring at physical addr: 0x%08X'%08X\n", record->RingPhysicalAddress);
        // Each descriptor starts out marked as holding no buffer, as the ordinary memory is not
        // cleared here.
        for (std::uint32_t i = 0; i < rounded; ++i) record->BufferIndexes[i] = TOLVA_NO_BUFFER;
      }
    }
  }
  // Ids 60 and above also get a 4-byte word for the head write-back. It is tested apart from the
  // ring, so a queue that already has a ring but lacks this word still receives one.
  if (status == OXA_SUCCESS && _OxaTolvaMacId(handle) >= 60 && record->HeadWriteBack == nullptr) {
    record->HeadWriteBack = static_cast<volatile std::uint32_t*>(
        AllocateDma(handle, 4, kHeadWriteBackAlignment, &record->HeadWriteBackPhysicalAddress));
    if (record->HeadWriteBack == nullptr) {
      status = TOLVA_OXA_ALLOCATION_FAILED;
    } else {
      LogPhysical("TX head writeback at physical addr: 0x%08X'%08X\n", record->HeadWriteBackPhysicalAddress);
    }
  }
  // Failure releases everything the record holds, including a ring that was there before the call,
  // so no half-built queue remains.
  if (status == TOLVA_OXA_ALLOCATION_FAILED) {
    _OxaTolvaFreeTransmitQueue(handle, record);
    return status;
  }
  return OXA_SUCCESS;
}

// Works on a partly filled record, which the allocation failure path depends on. Pointers and
// physical addresses are cleared, so a repeated call finds no DMA memory to free and a later
// allocation starts afresh. DescriptorCount keeps its old value.
void _OxaTolvaFreeTransmitQueue(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record) {
  if (record == nullptr) return;
  if (record->Ring != nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_MEMORY, "Freeing TX descriptors.\n");
    FreeDma(handle, record->Ring);
  }
  record->Ring = nullptr;
  record->RingPhysicalAddress = 0;
  if (record->HeadWriteBack != nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_MEMORY, "Freeing TX Head write-back memory.\n");
    // The cast drops volatile, since a pointer to volatile does not convert to the void pointer
    // FreeDma takes.
    FreeDma(handle, const_cast<std::uint32_t*>(record->HeadWriteBack));
  }
  record->HeadWriteBack = nullptr;
  record->HeadWriteBackPhysicalAddress = 0;
  OxaFreeMemory(record->BufferIndexes, kSource, __LINE__);
  record->BufferIndexes = nullptr;
}

// Covers the shared buffer pool and every transmit queue, unlike the routine without the leading
// underscore, which handles one record. An explicit count sizes both: 128 asks for 128 pool
// buffers and 128 descriptors on each queue that has no ring yet.
OXA_STATUS _OxaTolvaAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (adapter == nullptr || family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (family->TxQueues == nullptr) return OXA_INVALID_PARAMETER;
  const bool defaults = IsDefaultCount(static_cast<std::int32_t>(count));
  OXA_STATUS status = OXA_SUCCESS;
  // The pool belongs to the adapter, not to a queue, so it is made once and kept by later calls.
  if (adapter->TransmitBufferPool.Slots == nullptr) {
    status = _OxaAllocateTransmitBuffers(adapter, defaults ? kDefaultPoolBuffers : count, _OxaTolvaRingBufferSize(),
                                         kPoolBufferAlignment);
    // A partly filled pool is accepted and the rings are still built; other failures stop here
    // before a ring is touched.
    if (status != OXA_SUCCESS && status != TOLVA_OXA_POOL_PARTIAL) return status;
  }
  for (std::uint32_t queue = 0; queue < family->TxQueueCount; ++queue) {
    // With defaults, queue 0 gets 32 descriptors (512 bytes) and each other queue 8 (128 bytes).
    const std::uint32_t ring = !defaults ? count : queue == 0 ? kDefaultTxFirstQueue : kDefaultTxOtherQueues;
    status = OxaTolvaAllocateTransmitResources(handle, static_cast<std::int32_t>(ring), unused,
                                               &family->TxQueues[queue]);
  }
  return status;
}

OXA_STATUS _OxaTolvaFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // Missing family records do not end the routine: the pool is held by the adapter structure and
  // is still released below, and its status is the one returned.
  if (TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle); family != nullptr && family->TxQueues != nullptr) {
    for (std::uint32_t queue = 0; queue < family->TxQueueCount; ++queue) {
      _OxaTolvaFreeTransmitQueue(handle, &family->TxQueues[queue]);
    }
  }
  return _OxaFreeTransmitBuffers(adapter);
}

// ---------------------------------------------------------------------------
// Receive

OXA_STATUS _OxaTolvaAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::int32_t count, void* unused,
                                             std::uint32_t queue) {
  (void)unused;
  OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, queue);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (record->Ring == nullptr) {
    // Queue 0 defaults to 64 descriptors and any other queue to 16. With 16384-byte buffers that
    // is 1 MiB of receive buffers for queue 0 and 256 KiB for another queue.
    if (IsDefaultCount(count)) count = queue == 0 ? kDefaultRxFirstQueue : kDefaultRxOtherQueues;
    const std::uint32_t rounded = RoundedCount(count);
    if (rounded == 0) {
      OxaDebugPrint(TOLVA_DEBUG_MEMORY, "RX descriptor count is zero - skipping allocation.\n");
      status = TOLVA_OXA_ALLOCATION_FAILED;
    } else {
      record->DescriptorCount = rounded;
      record->Ring = AllocateDma(handle, rounded * TOLVA_DESCRIPTOR_BYTES, kRingAlignment,
                                 &record->RingPhysicalAddress);
      // The shadow ring has the same size as the descriptor ring but lies in ordinary memory, so
      // it has no physical address to record.
      record->ShadowRing = OxaAllocateMemory(rounded * TOLVA_DESCRIPTOR_BYTES, kSource, __LINE__);
      if (record->Ring == nullptr || record->ShadowRing == nullptr) {
        status = TOLVA_OXA_ALLOCATION_FAILED;
      } else {
        LogPhysical("RX descriptor ring at physical addr: 0x%08X'%08X\n", record->RingPhysicalAddress);
      }
    }
  }
  // Reached for a new ring and for one that already existed, so a queue with a ring but no buffer
  // arrays is completed here. There is one buffer per descriptor, which is why the count comes
  // from the record and not from the argument.
  if (status == OXA_SUCCESS && (record->Buffers == nullptr || record->BufferPhysicalAddresses == nullptr)) {
    const std::uint32_t buffers = record->DescriptorCount;
    if (buffers != 0) {
      record->BufferPhysicalAddresses = static_cast<std::uint64_t*>(
          OxaAllocateMemory(buffers * static_cast<std::uint32_t>(sizeof(std::uint64_t)), kSource, __LINE__));
      record->Buffers =
          static_cast<void**>(OxaAllocateMemory(buffers * static_cast<std::uint32_t>(sizeof(void*)), kSource, __LINE__));
    }
    if (buffers == 0 || record->BufferPhysicalAddresses == nullptr || record->Buffers == nullptr) {
      OxaDebugPrint(TOLVA_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
      status = TOLVA_OXA_ALLOCATION_FAILED;
    } else {
      // Set before the loop because the free routine walks BufferCount entries; set afterwards, a
      // failure midway would leave the buffers already obtained unreleased.
      record->BufferCount = buffers;
      const std::uint32_t size = _OxaTolvaRingBufferSize();
      for (std::uint32_t i = 0; i < buffers && status == OXA_SUCCESS; ++i) {
        record->Buffers[i] = AllocateDma(handle, size, kReceiveBufferAlignment, &record->BufferPhysicalAddresses[i]);
        if (record->Buffers[i] == nullptr) {
          OxaDebugPrint(TOLVA_DEBUG_MEMORY, "_OxaTolvaAllocateReceiveResources: Rx Buffer Alloc Failed\n");
          status = TOLVA_OXA_ALLOCATION_FAILED;
        }
      }
    }
  }
  // As on the transmit side, a failure at any step gives up the whole queue, ring included.
  if (status == TOLVA_OXA_ALLOCATION_FAILED) {
    (void)_OxaTolvaFreeReceiveResourcesPerQueue(handle, queue);
    return status;
  }
  return OXA_SUCCESS;
}

// Provides memory for queue 0 only. Another receive queue gets its memory when
// _OxaTolvaSetCurrentRxQueue selects it.
OXA_STATUS _OxaTolvaAllocateReceiveResourcesDefault(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* unused) {
  // An adapter without queue records counts as success with nothing to do, so this step does not
  // stop an adapter start.
  if (FamilyWithRecords(handle) == nullptr) return OXA_SUCCESS;
  return _OxaTolvaAllocateReceiveResources(handle, static_cast<std::int32_t>(count), unused, 0);
}

// Also serves as the clean-up of a failed allocation, so each part is handled on its own. The
// buffers must go before the array that holds their pointers, and BufferCount is reset last
// because the loop needs it.
OXA_STATUS _OxaTolvaFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, queue);
  if (record == nullptr) return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  if (record->Ring != nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_MEMORY, "Freeing RX descriptors.\n");
    FreeDma(handle, record->Ring);
  }
  record->Ring = nullptr;
  record->RingPhysicalAddress = 0;
  if (record->Buffers != nullptr) {
    for (std::uint32_t i = 0; i < record->BufferCount; ++i) {
      if (record->Buffers[i] == nullptr) continue;
      OxaDebugPrint(TOLVA_DEBUG_MEMORY, "Freeing RX buffers.\n");
      FreeDma(handle, record->Buffers[i]);
      record->Buffers[i] = nullptr;
      // The address array is allocated separately from the pointer array and may be absent when
      // the other is present.
      if (record->BufferPhysicalAddresses != nullptr) record->BufferPhysicalAddresses[i] = 0;
    }
  }
  OxaFreeMemory(record->Buffers, kSource, __LINE__);
  record->Buffers = nullptr;
  OxaFreeMemory(record->BufferPhysicalAddresses, kSource, __LINE__);
  record->BufferPhysicalAddresses = nullptr;
  OxaFreeMemory(record->ShadowRing, kSource, __LINE__);
  record->ShadowRing = nullptr;
  record->BufferCount = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr || family->RxQueues == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // This value is returned only when RxQueueCount is 0. For queues inside the range the record
  // lookup succeeds, so the per-queue free reports success.
  OXA_STATUS status = TOLVA_OXA_INVALID_HANDLE;
  for (std::uint32_t queue = 0; queue < family->RxQueueCount; ++queue) {
    status = _OxaTolvaFreeReceiveResourcesPerQueue(handle, queue);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Records and current queues

OXA_STATUS _OxaTolvaGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // The current queue number goes through the same range checks as a number given by a caller.
  return _OxaTolvaGetTransmitQueueRecordOnQueue(handle, family->CurrentTxQueue, record);
}

// Copies the record, pointers included, but not the memory they lead to. The family still owns the
// ring and arrays, so a copy goes stale once the queue is freed and must not be used to free them.
OXA_STATUS _OxaTolvaGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                  OXA_TX_QUEUE_RECORD* record) {
  if (_OxaTolvaFamily(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_TX_QUEUE_RECORD* own = _OxaTolvaTxQueueRecord(handle, queue);
  // The queue has to pass two limits: the number of records in the family and the count reported
  // by OxaGetTxQueueCount.
  if (record == nullptr || own == nullptr || queue >= OxaGetTxQueueCount(handle)) return OXA_INVALID_PARAMETER;
  *record = *own;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaTolvaGetReceiveQueueRecordOnQueue(handle, family->CurrentRxQueue, record);
}

// Receive counterpart of the transmit copy: the ring, shadow ring and buffers stay owned by the
// family's record.
OXA_STATUS _OxaTolvaGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_RX_QUEUE_RECORD* record) {
  if (_OxaTolvaFamily(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_RX_QUEUE_RECORD* own = _OxaTolvaRxQueueRecord(handle, queue);
  if (record == nullptr || own == nullptr || queue >= OxaGetRxQueueCount(handle)) return OXA_INVALID_PARAMETER;
  *record = *own;
  return OXA_SUCCESS;
}

// Makes the queue current, gives it a ring if needed, and then sets its enable bit in the register
// that fits the MAC id. Ids below 20 get no register write here.
OXA_STATUS _OxaTolvaSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = FamilyWithRecords(handle);
  if (adapter == nullptr || family == nullptr || queue >= family->TxQueueCount) return OXA_INVALID_PARAMETER;
  family->CurrentTxQueue = queue;
  OXA_TX_QUEUE_RECORD* record = &family->TxQueues[queue];
  OXA_STATUS status = OXA_SUCCESS;
  // With a single queue no ring is made here; that is left to the adapter start or an explicit
  // allocation.
  if (family->TxQueueCount >= 2 && record->Ring == nullptr) {
    // Count 0 asks for the default sizes and runs over all transmit queues, but queues that
    // already have rings keep them, as does an existing pool.
    status = _OxaTolvaAllocateTransmitResources(handle, 0, nullptr);
    if (status == OXA_SUCCESS) _OxaTolvaSetupTransmitStructuresPerQueue(adapter, record, queue);
  }
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id >= 20 && id <= 59) {
    // The registers lie 0x100 apart: queue 0 uses 0x3840 and queue 1 uses 0x3940.
    const std::uint32_t offset = kTxEnableRegister + 0x100 * queue;
    std::uint32_t value = OxaReadMacRegister32Value(handle, offset) | kTxEnableBit;
    // This one MAC also needs the low two bits to read 01, whatever they held: 0x403 becomes
    // 0x401.
    if (id == TOLVA_OXA_MAC_WOBRA9) value = (value & ~3u) | 1u;
    (void)OxaWriteMacRegister32(handle, offset, value);
  } else if (id >= 60) {
    // Read, then written back with the enable bit added, so the other control bits survive. Queue
    // 0 uses 0x3828; from queue 4 on the blocks move, so queue 8 uses 0xE228.
    const std::uint32_t offset = TolvaTxQueueRegister(queue, TOLVA_QUEUE_CONTROL);
    (void)OxaWriteMacRegister32(handle, offset, OxaReadMacRegister32Value(handle, offset) | TOLVA_QUEUE_ENABLE);
  }
  return status;
}

// Differs from the transmit side in two ways: memory is allocated for the chosen queue alone, and
// no enable bit is written here.
OXA_STATUS _OxaTolvaSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = FamilyWithRecords(handle);
  if (adapter == nullptr || family == nullptr || queue >= family->RxQueueCount) return OXA_INVALID_PARAMETER;
  family->CurrentRxQueue = queue;
  OXA_RX_QUEUE_RECORD* record = &family->RxQueues[queue];
  OXA_STATUS status = OXA_SUCCESS;
  if (family->RxQueueCount >= 2 && record->Ring == nullptr) {
    // Count 0 selects the defaults, 64 descriptors for queue 0 and 16 for another queue, each with
    // its buffer.
    status = _OxaTolvaAllocateReceiveResources(handle, 0, nullptr, queue);
    if (status == OXA_SUCCESS) _OxaTolvaSetupReceiveStructuresPerQueue(adapter, record, queue);
  }
  return status;
}

// A missing family also gives 0, which is a valid queue number, so the result alone does not tell
// a caller that the family exists.
std::uint32_t _OxaTolvaGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  return family == nullptr ? 0 : family->CurrentTxQueue;
}

std::uint32_t _OxaTolvaGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  return family == nullptr ? 0 : family->CurrentRxQueue;
}

// Returns 0 when there is no family, so a loop bounded by this count simply does not run.
std::uint32_t _OxaTolvaGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  return family == nullptr ? 0 : family->TxQueueCount;
}

std::uint32_t _OxaTolvaGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  return family == nullptr ? 0 : family->RxQueueCount;
}

OXA_STATUS _OxaTolvaGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_TX_QUEUE_RECORD* record = _OxaTolvaTxQueueRecord(handle, _OxaTolvaGetCurrentTxQueue(handle));
  // The ring address decides, not DescriptorCount, because a free clears the address but leaves
  // the old count behind. After a default start with queue 0 current, the result is 32.
  if (record == nullptr || record->RingPhysicalAddress == 0) {
    *count = 0;
    return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  }
  *count = record->DescriptorCount;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, _OxaTolvaGetCurrentRxQueue(handle));
  // Same test as for transmit: the count in a freed record is out of date, while its ring address
  // is 0.
  if (record == nullptr || record->RingPhysicalAddress == 0) {
    *count = 0;
    return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  }
  *count = record->DescriptorCount;
  return OXA_SUCCESS;
}

// Memory comes first because the queue set-up needs the rings, and the register fixes go in before
// that set-up. Nothing is released here when a later step fails; a further start keeps the rings
// and pool that exist and adds only what is missing.
OXA_STATUS _OxaTolvaStartRings(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  OXA_STATUS status = _OxaTolvaAllocateTransmitResources(handle, 0, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaStartAdapter failed to allocate TX resources\n");
    return status;
  }
  status = _OxaTolvaAllocateReceiveResourcesDefault(handle, 0, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaStartAdapter failed to allocate RX resources\n");
    return status;
  }
  _OxaTolvaApplyHindrakRegisterFixes(adapter);
  status = _OxaTolvaSetupQueues(handle);
  // There is no step left to skip, so a set-up failure is logged and its status handed on by the
  // common return.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaStartAdapter setup TX and RX resources\n");
  }
  return status;
}
