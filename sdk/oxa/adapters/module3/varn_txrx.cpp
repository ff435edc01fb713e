// Ring resources and queue set-up of the 10G module: descriptor rings,
// receive buffers and head write-back words, blast sizing, programming the
// ring registers, selecting queues, the units, descriptor types and the
// completion methods.
#include "sdk/oxa/adapters/module3/varn_txrx.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Creates the memory behind each transmit and receive queue, tells the device about it through the
// ring registers, and tears it down again. Allocation and programming are separate steps:
// allocation fills in a queue record of VARN_ADAPTER, and only _OxaVarnResetTransmitQueue or
// _OxaVarnSetupReceiveQueue write its addresses to the device. A null Ring in a record means that
// the queue has no resources, which is what the allocators, the selectors and the setters test.
// The functions at the end put these handlers into the adapter's operation table, with
// replacements for the revision-0 Sulvek.
constexpr const char kSource[] = "varn_txrx";
// Used for the rings and also for the receive buffers and the transmit buffer pool.
constexpr std::uint32_t kRingAlignment = 4096;
// Entry in BufferIndexes for a descriptor that has no pool buffer. Every entry starts with it and
// returns to it when the queue is reset.
constexpr std::uint32_t kNoBuffer = 0xFFFFFFFFu;
// As a count argument it asks for the default size, and the allocators treat 0 the same way. The
// default depends on the function: 64 for a single transmit queue, 32 or 8 when all transmit
// queues are made together, 64 or 8 for receive.
constexpr std::uint32_t kDefaultCount = 0xFFFFFFFFu;
// Descriptor counts beyond this would overflow the ring's byte length.
constexpr std::uint32_t kMostDescriptors = 0x0FFFFFF8u;
// Most descriptors one blast queue may have. At 16 bytes each, 0x10000 descriptors make a 1 MiB
// ring, and the 0x2000 of the other MAC types make 128 KiB.
constexpr std::uint32_t kBlastLimitSulvek = 0x10000;
constexpr std::uint32_t kBlastLimit = 0x2000;
// A queue's enable bit reads set only once the queue runs: frames that reach
// a receive queue before are lost, and a transmit queue fetches nothing
// before. Programming a receive queue and enabling a transmit queue wait for
// it (at most 10 ms).
constexpr std::uint32_t kQueueEnableWaitMicroseconds = 10'000;

// Tests the bit before the first delay, so a queue that already runs costs a single register read.
// Giving up is silent: the caller continues in the same way whether the bit came on or the count
// ran out. The limit counts one-microsecond delays, so the time of the register reads comes on
// top.
void WaitForQueueEnable(OXA_ADAPTER_HANDLE handle, std::uint32_t control_register) {
  for (std::uint32_t waited = 0; waited < kQueueEnableWaitMicroseconds &&
                                 (_OxaVarnReadRegister(handle, control_register) & VARN_QUEUE_ENABLE) == 0;
       ++waited) {
    OxaDelayMicroseconds(1);
  }
}

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Rounds up to a multiple of 8, so 20 becomes 24 and 64 stays 64. A count above kMostDescriptors
// gives 0, which the allocators treat as a failure: 0x0FFFFFF8 descriptors take 0xFFFFFF80 bytes,
// but the next multiple, 0x10000000, times 16 would wrap to 0 in 32 bits.
std::uint32_t RoundUp8(std::uint32_t count) { return count > kMostDescriptors ? 0 : (count + 7) & ~7u; }

// High and Low split a 64-bit physical address for the register pairs: 0x123456000 gives 0x1 and
// 0x23456000.
std::uint32_t High(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }
std::uint32_t Low(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// Read-modify-write that keeps the register's other bits. No lock is taken here, so two callers
// changing the same register at once could lose one of the changes.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits, bool on) {
  const std::uint32_t value = _OxaVarnReadRegister(handle, offset);
  _OxaVarnWriteRegister(handle, offset, on ? value | bits : value & ~bits);
}

// Writes every descriptor with its buffer address (complemented on the
// revision-0 Sulvek), enables the queue before its base address goes in, and
// leaves one descriptor to software.
OXA_STATUS ProgramReceiveRing(OXA_ADAPTER_HANDLE handle, std::uint32_t q, bool complemented) {
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  // ShadowRing and BufferPhysicalAddresses need no test of their own, because the per-queue
  // allocation frees everything when one of the pieces cannot be made.
  if (queue == nullptr || queue->Ring == nullptr || queue->Buffers == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  // The offsets are kept in the record because they depend on the queue number; a record taken
  // over from another queue gets its own values here.
  queue->TailRegister = VarnRxRingRegister(q, VARN_RX_TAIL);
  queue->HeadRegister = VarnRxRingRegister(q, VARN_RX_HEAD);
  queue->ReadyCount = 0;
  for (std::uint32_t i = 0; i < queue->DescriptorCount; ++i) {
    VARN_DESCRIPTOR d{};
    VarnSetFirstWord(&d, queue->BufferPhysicalAddresses[i]);
    // Type 1 descriptors carry the buffer address in both halves, type 0 only in the first. This
    // is why a change of type needs the whole ring written again, as _OxaVarnSetRxDescriptorType
    // does.
    if (queue->DescriptorType == 1) {
      d.w[2] = d.w[0];
      d.w[3] = d.w[1];
    }
    if (complemented) VarnComplement(&d);
    _OxaVarnWriteRingDescriptor(queue->Ring, i, &d);
    // The shadow copy of this slot is cleared as well, so that nothing from an earlier use of the
    // ring is left in it.
    std::memset(static_cast<std::uint8_t*>(queue->ShadowRing) + std::size_t{i} * 16, 0, 16);
  }
  SetBits(handle, VarnRxRingRegister(q, VARN_RX_CONTROL), VARN_QUEUE_ENABLE, true);
  const OXA_STATUS buffers = _OxaVarnConfigureReceiveBuffers(handle, q);
  if (buffers != OXA_SUCCESS) return buffers;
  _OxaVarnWriteRegister(handle, VarnRxRingRegister(q, VARN_RX_BASE_LOW), Low(queue->RingPhysicalAddress));
  _OxaVarnWriteRegister(handle, VarnRxRingRegister(q, VARN_RX_BASE_HIGH), High(queue->RingPhysicalAddress));
  // The length register takes bytes, not descriptors: 64 descriptors are written as 1024.
  _OxaVarnWriteRegister(handle, VarnRxRingRegister(q, VARN_RX_LENGTH), queue->DescriptorCount * 16);
  _OxaVarnWriteRegister(handle, queue->HeadRegister, 0);
  // With 64 descriptors the tail is 63: the device may fill 0 to 62 and software holds 63.
  // _OxaVarnSetReceiveUnit writes the same value again when it enables the unit.
  _OxaVarnWriteRegister(handle, queue->TailRegister, queue->DescriptorCount - 1);
  queue->NextToClean = 0;
  WaitForQueueEnable(handle, VarnRxRingRegister(q, VARN_RX_CONTROL));
  return OXA_SUCCESS;
}

// The transmit rings just made replace the freed ones in the queue
// registers, so that the device never fetches from freed memory.
void ProgramTransmitRings(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // Without queue records there is nothing to program. A queue that has no ring is refused by the
  // reset, and that status is dropped so that the remaining queues still get theirs.
  if (family->TxQueues == nullptr) return;
  for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
    (void)_OxaVarnResetTransmitQueue(handle, &family->TxQueues[q], q);
  }
}

// Frees what the blast or default allocation made and puts the defaults back.
OXA_STATUS RestoreDefaults(OXA_ADAPTER_HANDLE handle, OXA_STATUS failure) {
  (void)_OxaVarnFreeTransmitResources(handle);
  (void)_OxaVarnAllocateTransmitResources(handle, kDefaultCount, nullptr);
  // Has to follow the allocation, because it writes the addresses of the new rings.
  ProgramTransmitRings(handle);
  // Hands the caller's own failure through, so that a blast error path can clean up and report in
  // one statement. Whether the defaults could be allocated again is not reported.
  return failure;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

std::uint32_t _OxaVarnBufferSize() { return std::min<std::uint32_t>(0x4000, OxaGetMaximumContiguousAllocationSize()); }

// The access status is dropped. Starting from 0 keeps the result defined even if the read stores
// nothing, but a caller cannot tell such a 0 from a register that holds 0.
std::uint32_t _OxaVarnReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void _OxaVarnWriteRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// Turns a queue number into its record, or null when there is no adapter data, no queue array, or
// the number is not below TxQueueCount. The pointer leads into the adapter's own array, so writes
// through it change the live queue.
OXA_TX_QUEUE_RECORD* _OxaVarnTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->TxQueues == nullptr || queue >= family->TxQueueCount) return nullptr;
  return &family->TxQueues[queue];
}

// The receive counterpart of _OxaVarnTxQueue, with the same three reasons for null.
OXA_RX_QUEUE_RECORD* _OxaVarnRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->RxQueues == nullptr || queue >= family->RxQueueCount) return nullptr;
  return &family->RxQueues[queue];
}

// The index is not checked against the ring's size, so the caller must keep it below
// DescriptorCount. Slot 3 lies 48 bytes into the ring.
void _OxaVarnReadRingDescriptor(void* ring, std::uint32_t index, VARN_DESCRIPTOR* descriptor) {
  auto* slot = static_cast<std::uint8_t*>(ring) + std::size_t{index} * sizeof(VARN_DESCRIPTOR);
  auto* local = reinterpret_cast<std::uint8_t*>(descriptor);
  const std::uint8_t* read = OxaReadDescriptor(slot, local, 0, 0);
  // OxaReadDescriptor returns where the data is, which need not be the buffer passed in. Without
  // this copy the caller's descriptor could stay unfilled.
  if (read != local) std::memcpy(local, read, sizeof(VARN_DESCRIPTOR));
}

// Takes the same unchecked index as the read.
void _OxaVarnWriteRingDescriptor(void* ring, std::uint32_t index, VARN_DESCRIPTOR* descriptor) {
  auto* slot = static_cast<std::uint8_t*>(ring) + std::size_t{index} * sizeof(VARN_DESCRIPTOR);
  OxaWriteDescriptor(slot, reinterpret_cast<std::uint8_t*>(descriptor), 0, 0);
}

// Decides between plain and complemented receive descriptors. Both tests are needed, since
// revision 0 of another MAC type uses the plain form.
bool _OxaVarnIsSulvekRev0(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return record->MacType == VARN_OXA_MAC_SULVEK && record->RevisionId == 0;
}

// ---------------------------------------------------------------------------
// Transmit resources

OXA_STATUS _OxaVarnFreeTransmitQueueResources(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue) {
  // Every piece is tested, freed and set to null on its own, so a partly built queue can be passed
  // in and a second call does nothing. DescriptorCount is left as it was, so only Ring tells
  // whether the count still means anything.
  if (queue == nullptr) return OXA_INVALID_PARAMETER;
  if (queue->Ring != nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "Freeing TX descriptors.\n");
    OxaFreeDeviceDmaMemory(handle, queue->Ring, kSource, __LINE__);
    queue->Ring = nullptr;
    queue->RingPhysicalAddress = 0;
  }
  if (queue->HeadWriteBack != nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "Freeing TX Head write-back memory.\n");
    // The cast removes the volatile qualifier that the polled word carries, as the free function
    // takes a plain pointer.
    OxaFreeDeviceDmaMemory(handle, const_cast<std::uint32_t*>(queue->HeadWriteBack), kSource, __LINE__);
    queue->HeadWriteBack = nullptr;
    queue->HeadWriteBackPhysicalAddress = 0;
  }
  // Ordinary memory rather than DMA memory, hence the different free function.
  if (queue->BufferIndexes != nullptr) {
    OxaFreeMemory(queue->BufferIndexes, kSource, __LINE__);
    queue->BufferIndexes = nullptr;
  }
  return OXA_SUCCESS;
}

// Fills in only what the queue lacks. A ring that already exists keeps its size whatever count
// asks for, so resizing means freeing first. On any failure the whole queue is freed, including
// parts that were there before the call. The device learns nothing until
// _OxaVarnResetTransmitQueue runs.
OXA_STATUS _OxaVarnAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*,
                                                     OXA_TX_QUEUE_RECORD* queue) {
  if (queue == nullptr) return OXA_INVALID_PARAMETER;
  if (count == kDefaultCount || count == 0) count = 64;
  OXA_STATUS status = OXA_SUCCESS;
  if (queue->Ring == nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "OxaVarnAllocateTransmitResources: AllocationAmount is %d\n", count);
    queue->DescriptorCount = RoundUp8(count);
    // A request of 0 has already become 64, so a zero here means that the count was above
    // kMostDescriptors.
    if (queue->DescriptorCount == 0) {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "TX descriptor count is zero - skipping allocation.\n");
      status = VARN_OXA_ALLOCATION_FAILED;
    } else {
      // The product cannot wrap, because RoundUp8 has limited the count. The default 64
      // descriptors need 1024 bytes.
      queue->Ring = OxaAllocateDeviceDmaMemory(handle, queue->DescriptorCount * 16, kRingAlignment,
                                               &queue->RingPhysicalAddress, kSource, __LINE__);
      if (queue->Ring == nullptr) {
        status = VARN_OXA_ALLOCATION_FAILED;
      } else {
        OxaDebugPrint(VARN_DEBUG_MEMORY, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                      High(queue->RingPhysicalAddress), Low(queue->RingPhysicalAddress));
        // One 32-bit entry per descriptor, for example 256 bytes for 64 descriptors.
        queue->BufferIndexes = static_cast<std::uint32_t*>(
            OxaAllocateMemory(queue->DescriptorCount * 4, kSource, __LINE__));
        if (queue->BufferIndexes == nullptr) {
          status = VARN_OXA_ALLOCATION_FAILED;
        } else {
          std::fill_n(queue->BufferIndexes, queue->DescriptorCount, kNoBuffer);
        }
      }
    }
  }
  // Made whatever the completion mode is, so a later switch to head write-back needs no
  // allocation, only a queue reset. The 16-byte alignment keeps the low address bits zero, and the
  // reset uses bit 0 as the enable flag.
  if (status == OXA_SUCCESS && queue->HeadWriteBack == nullptr) {
    queue->HeadWriteBack = static_cast<volatile std::uint32_t*>(
        OxaAllocateDeviceDmaMemory(handle, 4, 16, &queue->HeadWriteBackPhysicalAddress, kSource, __LINE__));
    if (queue->HeadWriteBack == nullptr) {
      status = VARN_OXA_ALLOCATION_FAILED;
    } else {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "TX head writeback at physical addr: 0x%08X'%08X\n",
                    High(queue->HeadWriteBackPhysicalAddress), Low(queue->HeadWriteBackPhysicalAddress));
    }
  }
  if (status != OXA_SUCCESS) (void)_OxaVarnFreeTransmitQueueResources(handle, queue);
  return status;
}

// Makes the shared buffer pool and then a ring for each transmit queue. An explicit count is used
// both for the number of pool buffers and for the descriptors of each queue.
OXA_STATUS _OxaVarnAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  const std::uint32_t queues = OxaGetTxQueueCount(handle);
  const bool defaults = count == kDefaultCount || count == 0;
  // By default the pool has 64 buffers, or one per queue when there are more than 64 queues.
  const std::uint32_t buffers = defaults ? std::max<std::uint32_t>(queues, 64) : count;
  OXA_STATUS status = OXA_SUCCESS;
  // An existing pool is kept, even if its size differs from the one asked for.
  if (record->TransmitBufferPool.Slots == nullptr) {
    status = _OxaAllocateTransmitBuffers(record, buffers, _OxaVarnBufferSize(), kRingAlignment);
    // A partial pool is good enough here, unlike in the blast path. That status reaches the caller
    // only when there are no queue records; otherwise the results of the queues replace it.
    if (status != OXA_SUCCESS && status != VARN_OXA_POOL_PARTIAL) return status;
  }
  if (family->TxQueues == nullptr) return status;
  for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
    // With defaults and four queues this gives 32, 8, 8 and 8 descriptors.
    const std::uint32_t descriptors = defaults ? (q == 0 ? 32 : 8) : count;
    status = _OxaVarnAllocateTransmitResourcesPerQueue(handle, descriptors, nullptr, &family->TxQueues[q]);
    // Stops at the first failure. That queue has cleaned up after itself, but the pool and the
    // rings of the queues before it stay allocated until _OxaVarnFreeTransmitResources is called.
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "Failed to allocate TX resources: queue count %d, failing queue %d\n",
                    family->TxQueueCount, q);
      return status;
    }
  }
  return OXA_SUCCESS;
}

// Frees the rings of every queue and then the pool they share. The result is that of freeing the
// pool alone.
OXA_STATUS _OxaVarnFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (family->TxQueues != nullptr) {
    for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
      (void)_OxaVarnFreeTransmitQueueResources(handle, &family->TxQueues[q]);
    }
  }
  return _OxaFreeTransmitBuffers(Record(handle));
}

// Here total points to a 32-bit descriptor count that goes both ways: it brings in the number
// wanted over all queues and takes back the number provided. The normal resources are freed first,
// so each failure after that point goes through RestoreDefaults to leave the adapter with usable
// queues.
OXA_STATUS _OxaVarnAllocateTxBlastResources(OXA_ADAPTER_HANDLE handle, std::uint32_t packet_size, void* total) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  auto* requested = static_cast<std::uint32_t*>(total);
  const std::uint32_t size = _OxaVarnBufferSize();
  // A packet larger than a buffer leaves no slot to put it in.
  if (requested == nullptr || packet_size == 0 || packet_size > size) return OXA_INVALID_PARAMETER;
  (void)_OxaVarnFreeTransmitResources(handle);

  const std::uint32_t queues = OxaGetTxQueueCount(handle);
  // Rounds the share of each queue up. Asking for 1000 descriptors on 3 queues gives 334 each, and
  // the next line makes that 336. The 64-bit arithmetic keeps a huge request from wrapping before
  // it meets the limit below.
  const std::uint64_t per_queue = queues == 0 ? 0 : (std::uint64_t{*requested} + queues - 1) / queues;
  const std::uint64_t descriptors = (per_queue + 7) & ~std::uint64_t{7};
  // Slots start on 64-byte steps, so a 1514-byte packet takes 1536 bytes.
  const std::uint32_t slot_size = (packet_size + 63) & ~63u;
  // A 0x4000-byte buffer holds 10 such slots. The largest packet accepted for that buffer size,
  // 0x4000 bytes, still gives one slot, so the division below has a divisor.
  const std::uint32_t slots = size / slot_size;
  // Rounded up for each queue, so queues do not share a buffer: 336 descriptors at 10 slots need
  // 34 buffers, or 102 for 3 queues.
  const std::uint64_t buffer_count = queues * ((descriptors + slots - 1) / slots);
  OxaDebugPrint(VARN_DEBUG_MEMORY,
                "In _OxaVarnAllocateTxBlastResources: Going to allocate (%d) Buffers for (%d) Descriptor Per "
                "(%d)for custom Blasting Q\n",
                static_cast<std::uint32_t>(buffer_count), static_cast<std::uint32_t>(descriptors), queues);
  const std::uint32_t limit = record->MacType == VARN_OXA_MAC_SULVEK ? kBlastLimitSulvek : kBlastLimit;
  // The second test matters because a ring must be one contiguous allocation, which the system may
  // limit below the device's own maximum.
  if (descriptors > limit || descriptors * 16 > OxaGetMaximumContiguousAllocationSize()) {
    OxaDebugPrint(VARN_DEBUG_MEMORY,
                  "Error in _OxaVarnAllocateTxBlastResources: Cannot allocate so many desriptors (%d) in a Q\n",
                  static_cast<std::uint32_t>(descriptors));
    // The caller's count has not been changed yet at this point. The defaults have to be made
    // again even though nothing new was allocated, since the old resources are already gone.
    return RestoreDefaults(handle, VARN_OXA_BUFFER_TOO_SMALL);
  }
  // The narrowing loses nothing after the limit check. In the example above the caller gets back 3
  // times 336, that is 1008. The count is written before the allocations, so it is meaningful only
  // if the call succeeds.
  const auto d = static_cast<std::uint32_t>(descriptors);
  *requested = queues * d;

  OXA_STATUS status = OXA_SUCCESS;
  if (family->TxQueues != nullptr) {
    for (std::uint32_t q = 0; q < family->TxQueueCount && status == OXA_SUCCESS; ++q) {
      status = _OxaVarnAllocateTransmitResourcesPerQueue(handle, d, nullptr, &family->TxQueues[q]);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(VARN_DEBUG_MEMORY,
                      "Error in _OxaVarnAllocateTxBlastResources: Cannot allocate so many queus stopped at Q %i\n", q);
      }
    }
  }
  // The pool was freed above, so it is built anew with the computed number of buffers instead of
  // the default.
  if (status == OXA_SUCCESS) {
    status = _OxaAllocateTransmitBuffers(record, static_cast<std::uint32_t>(buffer_count), size, kRingAlignment);
    // The blast path fills every computed buffer: a partial pool is too small.
    if (status == VARN_OXA_POOL_PARTIAL) status = VARN_OXA_ALLOCATION_FAILED;
  }
  // Allocated last and attached to the pool only when everything has succeeded, so no error path
  // has to free it.
  VARN_BLAST_RECORD* blast = nullptr;
  if (status == OXA_SUCCESS) {
    blast = static_cast<VARN_BLAST_RECORD*>(OxaAllocateMemory(sizeof(VARN_BLAST_RECORD), kSource, __LINE__));
    if (blast == nullptr) status = VARN_OXA_ALLOCATION_FAILED;
  }
  if (status != OXA_SUCCESS) return RestoreDefaults(handle, status);
  // Slot numbering starts from the first slot, together with the current queue being set back to 0
  // below.
  blast->CurrentSlot = 0;
  blast->SlotsPerBuffer = slots;
  blast->SlotSize = slot_size;
  // From here on the pool holds the pointer to the record; this function keeps no other.
  record->TransmitBufferPool.BlastSettings = blast;
  family->CurrentTxQueue = 0;
  // The registers still hold the addresses of the rings freed at the start until this call
  // replaces them.
  ProgramTransmitRings(handle);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Receive resources

OXA_STATUS _OxaVarnFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  // Undoes _OxaVarnAllocateReceiveResourcesPerQueue, complete or not, and leaves null pointers so
  // that a repeated call does nothing. DescriptorCount keeps its old value, so a null Ring is the
  // sign of a freed queue. No register is written here.
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (queue->Ring != nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "Freeing RX descriptors.\n");
    OxaFreeDeviceDmaMemory(handle, queue->Ring, kSource, __LINE__);
    queue->Ring = nullptr;
    queue->RingPhysicalAddress = 0;
  }
  // The loop writes to both arrays, so it needs both. The arrays are freed separately below, so
  // that one is still released when the other could not be made.
  if (queue->Buffers != nullptr && queue->BufferPhysicalAddresses != nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "Freeing RX buffers.\n");
    for (std::uint32_t i = 0; i < queue->BufferCount; ++i) {
      // A null entry has no buffer behind it, which lets a partly filled array be released.
      if (queue->Buffers[i] != nullptr) OxaFreeDeviceDmaMemory(handle, queue->Buffers[i], kSource, __LINE__);
      queue->Buffers[i] = nullptr;
      queue->BufferPhysicalAddresses[i] = 0;
    }
  }
  if (queue->Buffers != nullptr) OxaFreeMemory(queue->Buffers, kSource, __LINE__);
  if (queue->BufferPhysicalAddresses != nullptr) OxaFreeMemory(queue->BufferPhysicalAddresses, kSource, __LINE__);
  if (queue->ShadowRing != nullptr) OxaFreeMemory(queue->ShadowRing, kSource, __LINE__);
  queue->Buffers = nullptr;
  queue->BufferPhysicalAddresses = nullptr;
  queue->ShadowRing = nullptr;
  queue->BufferCount = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*,
                                                    std::uint32_t q) {
  // Ring and shadow ring are made together, then one buffer per descriptor. Pieces that already
  // exist are kept, and any failure frees the whole queue. The queue still has to be programmed by
  // _OxaVarnSetupReceiveQueue before it can receive.
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Queue 0 gets the larger default, since it is the one that _OxaVarnAllocateReceiveResources
  // makes. The others get 8 when they are first selected.
  if (count == kDefaultCount || count == 0) count = q == 0 ? 64 : 8;
  OXA_STATUS status = OXA_SUCCESS;
  if (queue->Ring == nullptr) {
    queue->DescriptorCount = RoundUp8(count);
    if (queue->DescriptorCount == 0) {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "RX descriptor count is zero - skipping allocation.\n");
      status = VARN_OXA_ALLOCATION_FAILED;
    } else {
      queue->Ring = OxaAllocateDeviceDmaMemory(handle, queue->DescriptorCount * 16, kRingAlignment,
                                               &queue->RingPhysicalAddress, kSource, __LINE__);
      // As large as the ring but in ordinary memory, with 16 bytes for each descriptor.
      queue->ShadowRing = OxaAllocateMemory(queue->DescriptorCount * 16, kSource, __LINE__);
      if (queue->Ring == nullptr || queue->ShadowRing == nullptr) {
        status = VARN_OXA_ALLOCATION_FAILED;
      } else {
        OxaDebugPrint(VARN_DEBUG_MEMORY, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                      High(queue->RingPhysicalAddress), Low(queue->RingPhysicalAddress));
      }
    }
  }
  // Tested apart from the ring, so a queue that has a ring but no buffers is completed rather than
  // skipped.
  if (queue->Buffers == nullptr && status == OXA_SUCCESS) {
    queue->BufferPhysicalAddresses = static_cast<std::uint64_t*>(
        OxaAllocateMemory(queue->DescriptorCount * 8, kSource, __LINE__));
    queue->Buffers = static_cast<void**>(OxaAllocateMemory(queue->DescriptorCount * sizeof(void*), kSource, __LINE__));
    if (queue->BufferPhysicalAddresses == nullptr || queue->Buffers == nullptr) status = VARN_OXA_ALLOCATION_FAILED;
    // Set before any buffer exists, because the free function uses it to find the buffers made so
    // far when the loop below stops early.
    queue->BufferCount = queue->DescriptorCount;
    if (status == OXA_SUCCESS && queue->BufferCount == 0) {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
      status = VARN_OXA_ALLOCATION_FAILED;
    }
    // With the full 0x4000-byte size, the 64 buffers of queue 0 take 1 MiB.
    const std::uint32_t size = _OxaVarnBufferSize();
    for (std::uint32_t i = 0; status == OXA_SUCCESS && i < queue->BufferCount; ++i) {
      queue->Buffers[i] = OxaAllocateDeviceDmaMemory(handle, size, kRingAlignment, &queue->BufferPhysicalAddresses[i],
                                                     kSource, __LINE__);
      if (queue->Buffers[i] == nullptr) {
        OxaDebugPrint(VARN_DEBUG_MEMORY, "OxaVarnAllocateReceiveResources: Rx Buffer Alloc Failed\n");
        status = VARN_OXA_ALLOCATION_FAILED;
      } else {
        (void)OxaSetMappedMemory(queue->Buffers[i], 0, size);
      }
    }
  }
  // Needs the queue number rather than the record, as the free function looks the record up
  // itself.
  if (status != OXA_SUCCESS) (void)_OxaVarnFreeReceiveResourcesPerQueue(handle, q);
  return status;
}

// Prepares queue 0 only. Other queues get their resources in _OxaVarnSetCurrentRxQueue or by
// taking them over from another queue. Having no queue records counts as success.
OXA_STATUS _OxaVarnAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (family->RxQueues == nullptr) return OXA_SUCCESS;
  return _OxaVarnAllocateReceiveResourcesPerQueue(handle, count, nullptr, 0);
}

OXA_STATUS _OxaVarnFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // Unlike the transmit version, a missing adapter counts as success, as there is nothing to free.
  if (family == nullptr || family->RxQueues == nullptr) return OXA_SUCCESS;
  // Goes through all queues, not just queue 0, because selecting or moving may have given any of
  // them a ring.
  for (std::uint32_t q = 0; q < family->RxQueueCount; ++q) (void)_OxaVarnFreeReceiveResourcesPerQueue(handle, q);
  return OXA_SUCCESS;
}

// Queue q takes over the ring and buffers of queue `source`.
OXA_STATUS _OxaVarnAllocateReceiveResourcesOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                   std::uint32_t source) {
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  OXA_RX_QUEUE_RECORD* from = _OxaVarnRxQueue(handle, source);
  // A queue moved onto itself would be zeroed with its buffers still allocated.
  if (queue == nullptr || from == nullptr || queue->Ring != nullptr || q == source) return VARN_OXA_INVALID_HANDLE;
  // Copies the whole record, pointers included, so for a moment two records refer to the same
  // memory. Each path below zeroes one of them, otherwise the memory would be freed twice later.
  std::memcpy(queue, from, sizeof *queue);
  OXA_STATUS status = OXA_SUCCESS;
  if (queue->Buffers == nullptr || queue->BufferPhysicalAddresses == nullptr || queue->Ring == nullptr) {
    status = VARN_OXA_ALLOCATION_FAILED;
  } else if (queue->BufferCount == 0) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "RX buffers count is zero - skipping allocation.\n");
    status = VARN_OXA_ALLOCATION_FAILED;
  }
  // Nothing is allocated here. The loop checks that each buffer taken over exists and clears the
  // old frames from it.
  for (std::uint32_t i = 0; status == OXA_SUCCESS && i < queue->BufferCount; ++i) {
    if (queue->Buffers[i] == nullptr) {
      OxaDebugPrint(VARN_DEBUG_MEMORY, "OxaVarnAllocateReceiveResources: Rx Buffer Alloc Failed\n");
      status = VARN_OXA_ALLOCATION_FAILED;
    } else {
      (void)OxaSetMappedMemory(queue->Buffers[i], 0, _OxaVarnBufferSize());
    }
  }
  if (status != OXA_SUCCESS) {
    // The source keeps its resources when the move fails; zeroing the copy leaves it as the one
    // owner.
    std::memset(queue, 0, sizeof *queue);
    return status;
  }
  // Zeroed without freeing, because the memory now belongs to queue q. The source's null Ring lets
  // a later selection give it new resources.
  std::memset(from, 0, sizeof *from);
  (void)_OxaVarnSetupReceiveQueue(handle, q);
  // The moved queue also becomes the current one, which the receive unit and the record getters
  // work on.
  _OxaVarnAdapter(handle)->CurrentRxQueue = q;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Ring programming

OXA_STATUS _OxaVarnResetTransmitQueue(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t q) {
  // Empties the ring and programs it into the device, discarding whatever was queued. It does not
  // set the queue's enable bit; _OxaVarnSetCurrentTxQueue does that.
  if (queue == nullptr || queue->Ring == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  (void)OxaSetMappedMemory(queue->Ring, 0, std::uint64_t{queue->DescriptorCount} * 16);
  // The software indexes go back to 0 together with the head and tail registers below. If they
  // differed, new descriptors would be placed where the device does not look.
  queue->NextToUse = 0;
  queue->FreeCount = queue->DescriptorCount;
  // Drops the link between descriptors and pool buffers, since the cleared descriptors no longer
  // refer to any.
  if (queue->BufferIndexes != nullptr) std::fill_n(queue->BufferIndexes, queue->DescriptorCount, kNoBuffer);
  queue->CleanIndex = 0;
  // A virtual function programs its queue in its own register space.
  if (Record(handle)->IsVirtualFunction) return _OxaVarnVirtSetupTransmitRing(handle, queue, q);
  _OxaVarnWriteRegister(handle, VarnTxRingRegister(q, VARN_TX_BASE_LOW), Low(queue->RingPhysicalAddress));
  _OxaVarnWriteRegister(handle, VarnTxRingRegister(q, VARN_TX_BASE_HIGH), High(queue->RingPhysicalAddress));
  _OxaVarnWriteRegister(handle, VarnTxRingRegister(q, VARN_TX_LENGTH), queue->DescriptorCount * 16);
  queue->HeadRegister = VarnTxRingRegister(q, VARN_TX_HEAD);
  queue->TailRegister = VarnTxRingRegister(q, VARN_TX_TAIL);
  // Equal head and tail mean an empty ring, so the device has nothing to fetch until the tail is
  // moved.
  _OxaVarnWriteRegister(handle, queue->HeadRegister, 0);
  _OxaVarnWriteRegister(handle, queue->TailRegister, 0);
  // The mode is read only here, so a change to head write-back takes effect on a queue at its next
  // reset. In the other modes the write-back registers are not written.
  if (Record(handle)->TxCompletionMode == VARN_COMPLETION_HEAD_WRITEBACK) {
    OxaDebugPrint(VARN_DEBUG_RING, "Turning on head write-back feature.\n");
    // Bit 0 switches the feature on and the rest is the address. A word at 0x12340010 is written
    // as 0x12340011, which works because the allocation is aligned to 16 bytes.
    const std::uint32_t low = Low(queue->HeadWriteBackPhysicalAddress) | 1;
    const std::uint32_t high = High(queue->HeadWriteBackPhysicalAddress);
    _OxaVarnWriteRegister(handle, VarnTxRingRegister(q, VARN_TX_WRITEBACK_LOW), low);
    _OxaVarnWriteRegister(handle, VarnTxRingRegister(q, VARN_TX_WRITEBACK_HIGH), high);
    OxaDebugPrint(VARN_DEBUG_RING, "Wrote 0x%X'0x%X to TDWBAH'TDWBAL \n", high, low);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupReceiveQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  // Revision 0 is tested first, so it takes the complemented ring even for an adapter marked as a
  // virtual function.
  if (_OxaVarnIsSulvekRev0(handle)) return _OxaVarnSulvekRev0ConfigureReceiveRing(handle, q);
  if (Record(handle)->IsVirtualFunction) return _OxaVarnVirtSetupReceiveRing(handle, q);
  return ProgramReceiveRing(handle, q, false);
}

// The revision-0 ring: every descriptor complemented, the addresses in the
// registers plain.
OXA_STATUS _OxaVarnSulvekRev0ConfigureReceiveRing(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  return ProgramReceiveRing(handle, q, true);
}

// Programs what the two allocation functions provide: receive queue 0 and all transmit queues. The
// status of each queue is dropped, so a queue without a ring is passed over and the call still
// reports success.
OXA_STATUS _OxaVarnSetupTransmitAndReceiveResources(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  (void)_OxaVarnSetupReceiveQueue(handle, 0);
  if (family->TxQueues != nullptr) {
    for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
      (void)_OxaVarnResetTransmitQueue(handle, &family->TxQueues[q], q);
    }
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Queue selection and units

OXA_STATUS _OxaVarnSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Stands when the queue number is out of range. There is no early return, so the offload step at
  // the end runs in that case too.
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  if (OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q); queue != nullptr) {
    family->CurrentTxQueue = q;
    status = OXA_SUCCESS;
    if (queue->Ring == nullptr) {
      // This makes whatever is missing for all transmit queues, not only for q, while the reset on
      // the next line programs q alone.
      status = _OxaVarnAllocateTransmitResources(handle, kDefaultCount, nullptr);
      if (status == OXA_SUCCESS) (void)_OxaVarnResetTransmitQueue(handle, queue, q);
    }
    // A queue that is already running is left alone, so selecting it again causes no register
    // write or wait.
    if (!OxaIsQueueEnabled(handle, q, TRUE)) {
      SetBits(handle, VarnTxRingRegister(q, VARN_TX_CONTROL), VARN_QUEUE_ENABLE, true);
      // An extra pause on these platforms before the enable bit is polled for the first time.
      if (family->SpecialPlatform) OxaDelayMicroseconds(100);
      WaitForQueueEnable(handle, VarnTxRingRegister(q, VARN_TX_CONTROL));
    }
  }
  // Compares the whole word, so the call is made only when this one bit is set and no other.
  if (Record(handle)->EnabledOffloads == 0x100000) (void)OxaSetupTxQueueOffload(handle);
  return status;
}

OXA_STATUS _OxaVarnSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Set before the allocation, so the selection stays on q even if the allocation fails.
  _OxaVarnAdapter(handle)->CurrentRxQueue = q;
  // A queue that has a ring is only selected. It is neither programmed nor enabled again, so its
  // pending frames are kept.
  if (queue->Ring != nullptr) return OXA_SUCCESS;
  const OXA_STATUS status = _OxaVarnAllocateReceiveResourcesPerQueue(handle, kDefaultCount, nullptr, q);
  if (status != OXA_SUCCESS) return status;
  return _OxaVarnSetupReceiveQueue(handle, q);
}

OXA_STATUS _OxaVarnSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Relies on the numeric order of the MAC types: a type numbered below VARN_OXA_MAC_FRANDLE is
  // treated as having no transmit DMA control.
  const bool dma_control = Record(handle)->MacType >= VARN_OXA_MAC_FRANDLE;
  // The two directions are not symmetrical. Enabling selects and starts just the current queue,
  // while disabling stops every queue that runs, whichever is current.
  if (enable) {
    (void)OxaSetCurrentTxQueue(handle, family->CurrentTxQueue);
  } else {
    for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
      if (OxaIsQueueEnabled(handle, q, TRUE)) {
        SetBits(handle, VarnTxRingRegister(q, VARN_TX_CONTROL), VARN_QUEUE_ENABLE, false);
      }
    }
  }
  if (dma_control) SetBits(handle, VARN_DMATXCTL, 1, enable != 0);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Only the current queue is touched, so the queue has to be selected before the unit is enabled.
  const std::uint32_t q = family->CurrentRxQueue;
  // Starts from the register's present value so that only bit 0 changes.
  std::uint32_t value = _OxaVarnReadRegister(handle, VARN_RXCTRL);
  if (enable) {
    SetBits(handle, VarnRxRingRegister(q, VARN_RX_CONTROL), VARN_QUEUE_ENABLE, true);
    if (const OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q); queue != nullptr && queue->Ring != nullptr) {
      // Gives the device all descriptors but one, as ProgramReceiveRing does. The ring is checked
      // first because DescriptorCount outlives a freed ring.
      _OxaVarnWriteRegister(handle, VarnRxRingRegister(q, VARN_RX_TAIL), queue->DescriptorCount - 1);
    }
    value |= 1;
  } else {
    // Stops the unit as a whole; the queue's own enable bit stays set. _OxaVarnDisableRxQueue
    // clears that one.
    value &= ~1u;
  }
  (void)varn_enable_rx_dma(&family->Hw, value);
  return OXA_SUCCESS;
}

// Keeps the ring and buffers, and does not wait for the bit to read back as clear.
OXA_STATUS _OxaVarnDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q) {
  if (_OxaVarnRxQueue(handle, q) == nullptr) return OXA_INVALID_PARAMETER;
  SetBits(handle, VarnRxRingRegister(q, VARN_RX_CONTROL), VARN_QUEUE_ENABLE, false);
  return OXA_SUCCESS;
}

// Reads the device rather than any software state, so a queue enabled a moment ago can still give
// FALSE. No adapter and an out-of-range number give FALSE as well.
BOOLEAN _OxaVarnIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t q, BOOLEAN transmit) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || q >= (transmit ? family->TxQueueCount : family->RxQueueCount)) return FALSE;
  const std::uint32_t offset = transmit ? VarnTxRingRegister(q, VARN_TX_CONTROL) : VarnRxRingRegister(q, VARN_RX_CONTROL);
  return (_OxaVarnReadRegister(handle, offset) & VARN_QUEUE_ENABLE) != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Descriptor types and completion methods

OXA_STATUS _OxaVarnSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  // Only the records change. Transmit descriptors are written for each packet, so unlike on the
  // receive side no ring has to be programmed again.
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (type > 1) return OXA_INVALID_PARAMETER;
  for (std::uint32_t q = 0; family->TxQueues != nullptr && q < family->TxQueueCount; ++q) {
    if (family->TxQueues[q].DescriptorType == type) continue;
    family->TxQueues[q].DescriptorType = type;
    OxaDebugPrint(VARN_DEBUG_PHY, "Setting TX descriptor type %d for queue %d\n", type, q);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (type > 1) return OXA_INVALID_PARAMETER;
  // Stricter than the transmit setter, which reports success when there are no queues.
  if (family->RxQueues == nullptr || family->RxQueueCount == 0) return OXA_INVALID_PARAMETER;
  for (std::uint32_t q = 0; q < family->RxQueueCount; ++q) {
    OXA_RX_QUEUE_RECORD& queue = family->RxQueues[q];
    // Skipping queues that already have the type matters, because programming a ring again would
    // discard its pending frames.
    if (queue.DescriptorType == type) continue;
    queue.DescriptorType = type;
    OxaDebugPrint(VARN_DEBUG_PHY, "Setting descriptor type %d in queue %d\n", type, q);
    // The descriptors in the ring still have the old layout, so they are written anew. A queue
    // without a ring picks up the type when it is set up later.
    if (queue.Ring != nullptr) (void)_OxaVarnSetupReceiveQueue(handle, q);
  }
  return OXA_SUCCESS;
}

std::uint32_t _OxaVarnGetTxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  const OXA_TX_QUEUE_RECORD* queue = family != nullptr ? _OxaVarnTxQueue(handle, family->CurrentTxQueue) : nullptr;
  // The 0 returned without a queue looks the same as type 0.
  if (queue == nullptr) return 0;
  OxaDebugPrint(VARN_DEBUG_PHY, "Getting TX descriptor type %d for queue %d\n", queue->DescriptorType,
                family->CurrentTxQueue);
  return queue->DescriptorType;
}

std::uint32_t _OxaVarnGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // Looks at the current receive queue only, and like the transmit getter returns 0 when there is
  // none.
  const OXA_RX_QUEUE_RECORD* queue = family != nullptr ? _OxaVarnRxQueue(handle, family->CurrentRxQueue) : nullptr;
  if (queue == nullptr) return 0;
  OxaDebugPrint(VARN_DEBUG_PHY, "Getting RX descriptor type %d for queue %d\n", queue->DescriptorType,
                family->CurrentRxQueue);
  return queue->DescriptorType;
}

// Stores the method for one direction in the adapter record, where it applies to all queues.
// Running queues are not programmed again: head write-back reaches the registers at the next
// _OxaVarnResetTransmitQueue.
OXA_STATUS _OxaVarnSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, BOOLEAN transmit) {
  struct Method {
    std::uint32_t value;
    const char* text;
  };
  // Doubles as the list of accepted values: a method that is not in it falls out of the loop and
  // is refused. The %s is filled with the direction.
  static constexpr Method kMethods[] = {
      {0, "Setting %s resource calculation method to default\n"},
      {VARN_COMPLETION_DESCRIPTOR, "Setting %s resource calculation method to descriptor writeback\n"},
      {VARN_COMPLETION_HEAD_TAIL, "Setting %s resource calculation method to head/tail math\n"},
      {VARN_COMPLETION_HEAD_WRITEBACK, "Setting %s resource calculation method to head writeback\n"},
  };
  // Only transmit queues have a head write-back word, so the method is refused for receive before
  // the table is searched.
  if (method == VARN_COMPLETION_HEAD_WRITEBACK && !transmit) return OXA_INVALID_PARAMETER;
  for (const Method& m : kMethods) {
    if (m.value != method) continue;
    OxaDebugPrint(VARN_DEBUG_QUEUE, m.text, transmit ? "transmit" : "receive");
    (transmit ? Record(handle)->TxCompletionMode : Record(handle)->RxCompletionMode) = method;
    return OXA_SUCCESS;
  }
  return OXA_INVALID_PARAMETER;
}

// The answer is fixed for each direction and does not reflect the method in use. The two values
// differ in one bit, just as the setter accepts one method fewer for receive.
std::uint32_t _OxaVarnGetResourceCalculationMethods(OXA_ADAPTER_HANDLE, BOOLEAN transmit) { return transmit ? 7 : 3; }

// ---------------------------------------------------------------------------
// Accessors

std::uint32_t _OxaVarnGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  // Without an adapter the count is 0, so a loop over the queues does nothing.
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? family->TxQueueCount : 0;
}

std::uint32_t _OxaVarnGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? family->RxQueueCount : 0;
}

std::uint32_t _OxaVarnGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // Queue 0 is also the answer without an adapter. Callers here pass it on to _OxaVarnTxQueue,
  // which then returns null.
  return family != nullptr ? family->CurrentTxQueue : 0;
}

std::uint32_t _OxaVarnGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? family->CurrentRxQueue : 0;
}

OXA_STATUS _OxaVarnGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = 0;
  const OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, _OxaVarnGetCurrentTxQueue(handle));
  // Ring is tested because DescriptorCount keeps its old value after the resources are freed. The
  // count returned is the rounded one, so a request for 20 reads back as 24.
  if (queue == nullptr || queue->Ring == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  *count = queue->DescriptorCount;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = 0;
  const OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, _OxaVarnGetCurrentRxQueue(handle));
  // The same rule as for transmit: without a ring the count left in the record is not reported.
  if (queue == nullptr || queue->Ring == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  *count = queue->DescriptorCount;
  return OXA_SUCCESS;
}

// Gives out a snapshot. Its pointers still lead to the live ring and must not be freed by the
// caller, and they no longer hold once the queue is freed or allocated again.
OXA_STATUS _OxaVarnGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                 OXA_TX_QUEUE_RECORD* record) {
  const OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  *record = *queue;
  return OXA_SUCCESS;
}

// The copy is shallow here too: buffers, ring and shadow ring stay the property of the adapter's
// record.
OXA_STATUS _OxaVarnGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                OXA_RX_QUEUE_RECORD* record) {
  const OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  *record = *queue;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record) {
  return _OxaVarnGetTransmitQueueRecordOnQueue(handle, _OxaVarnGetCurrentTxQueue(handle), record);
}

OXA_STATUS _OxaVarnGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record) {
  return _OxaVarnGetReceiveQueueRecordOnQueue(handle, _OxaVarnGetCurrentRxQueue(handle), record);
}

// Returns the live record instead of a copy, so changes through it affect the queue. Success does
// not promise a record: the pointer is null when the current queue has none.
OXA_STATUS _OxaVarnGetCurrentTransmitQueueRecordAddress(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD** record) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  *record = _OxaVarnTxQueue(handle, _OxaVarnGetCurrentTxQueue(handle));
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaVarnSetupSharedRingOperations(OXA_ADAPTER_OPERATIONS& ops) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Fills in entries without looking at the adapter. The caller adds to them or replaces some
  // afterwards, so this has to run before any override.
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaVarnAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaVarnAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaVarnFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaVarnFreeReceiveResources);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaVarnTransmitData);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaVarnTransmitDataAndConfirm);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueueAndConfirm>(ops,
                                                                   _OxaVarnTransmitDataAndDescriptorOnQueueAndConfirm);
  _OxaSetOperation<&O::ReceiveData>(ops, _OxaVarnReceiveData);
  _OxaSetOperation<&O::GetCurrentTxQueue>(ops, _OxaVarnGetCurrentTxQueue);
  _OxaSetOperation<&O::GetCurrentRxQueue>(ops, _OxaVarnGetCurrentRxQueue);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaVarnLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaVarnTransmitPackets);
  _OxaSetOperation<&O::GetRxDescriptorType>(ops, _OxaVarnGetRxDescriptorType);
  _OxaSetOperation<&O::GetTxDescriptorType>(ops, _OxaVarnGetTxDescriptorType);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaVarnGetReceiveResourceCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, _OxaVarnGetReceiveDescriptorCount);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaVarnGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaVarnGetTransmitDescriptorCountOnQueue);
  _OxaSetOperation<&O::GetTxQueueCount>(ops, _OxaVarnGetTxQueueCount);
  _OxaSetOperation<&O::GetRxQueueCount>(ops, _OxaVarnGetRxQueueCount);
  _OxaSetOperation<&O::SetResourceCalculationMethod>(ops, _OxaVarnSetResourceCalculationMethod);
  // This handler reports the fixed set for a direction, not the method stored through the entry
  // above.
  _OxaSetOperation<&O::GetResourceCalculationMethod>(ops, _OxaVarnGetResourceCalculationMethods);
  // The one entry in this list served by a generic handler rather than one of this module's own.
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaGenericGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, _OxaVarnGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecordOnQueue>(ops, _OxaVarnGetReceiveQueueRecordOnQueue);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, _OxaVarnGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetTransmitQueueRecordOnQueue>(ops, _OxaVarnGetTransmitQueueRecordOnQueue);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, _OxaVarnTransmitDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::TransmitDescriptorOnQueue>(ops, _OxaVarnTransmitDescriptorOnQueue);
  _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, _OxaVarnReceiveDataAndDescriptorOnQueue);
}

void _OxaVarnSetupTxRxOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  // First, because the revision-0 block at the end replaces some of the entries set here.
  _OxaVarnSetupSharedRingOperations(ops);
  _OxaSetOperation<&O::AllocateTxBlastResources>(ops, _OxaVarnAllocateTxBlastResources);
  _OxaSetOperation<&O::FreeReceiveResourcesPerQueue>(ops, _OxaVarnFreeReceiveResourcesPerQueue);
  // The entry is served by the function that moves resources from one queue to another, not by
  // _OxaVarnAllocateReceiveResourcesPerQueue. Its last argument is therefore a source queue, not a
  // descriptor count.
  _OxaSetOperation<&O::AllocateReceiveResourcesPerQueue>(ops, _OxaVarnAllocateReceiveResourcesOnQueue);
  _OxaSetOperation<&O::DisableRxQueue>(ops, _OxaVarnDisableRxQueue);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaVarnSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaVarnSetReceiveUnit);
  _OxaSetOperation<&O::LoadBlastPackets>(ops, _OxaVarnLoadBlastPackets);
  _OxaSetOperation<&O::TransmitBlastPackets>(ops, _OxaVarnTransmitBlastPackets);
  _OxaSetOperation<&O::SetRxDescriptorType>(ops, _OxaVarnSetRxDescriptorType);
  _OxaSetOperation<&O::SetTxDescriptorType>(ops, _OxaVarnSetTxDescriptorType);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, _OxaVarnSetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, _OxaVarnSetCurrentRxQueue);
  _OxaSetOperation<&O::IsQueueEnabled>(ops, _OxaVarnIsQueueEnabled);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaVarnUpdatePacketCounters);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, _OxaVarnGetHwStatFailures);
  _OxaSetOperation<&O::SetOffloadMode>(ops, _OxaVarnSetOffloadMode);
  // Uses the same test as _OxaVarnIsSulvekRev0, so the handlers that work with complemented
  // descriptors are installed exactly where the ring is written that way. The two conditions have
  // to change together, or ring and handlers would disagree about the descriptor format.
  if (adapter->MacType == VARN_OXA_MAC_SULVEK && adapter->RevisionId == 0) {
    _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaVarnSulvekRev0TransmitDataAndConfirm);
    _OxaSetOperation<&O::LoadPackets>(ops, _OxaVarnSulvekRev0LoadPackets);
    _OxaSetOperation<&O::TransmitPackets>(ops, _OxaVarnSulvekRev0TransmitPackets);
    _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaVarnSulvekRev0GetReceiveResourceCount);
    _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, _OxaVarnSulvekRev0TransmitDataAndDescriptorOnQueue);
    _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, _OxaVarnSulvekRev0ReceiveDataAndDescriptorOnQueue);
    // An addition rather than a replacement: neither of the lists above sets this entry.
    _OxaSetOperation<&O::EnablePlaxen>(ops, _OxaVarnSulvekRev0EnablePlaxen);
    _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaVarnSulvekRev0TransmitDescriptorCountOnQueue);
  }
}
