// Module-4 transmit and receive: the transmit buffer pool, the receive buffers
// of the NIC queue pair, send and receive WQEs, doorbells, single frames,
// loaded bursts and received frames.
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "dunmo_txrx";
// _OxaGetNextTransmitBuffer gives this value when the pool has nothing free. It is also what a
// 0xFF fill leaves in each TxBufferIndex entry, so a ring slot that was never used reads as
// holding no buffer.
constexpr std::uint32_t kNoBuffer = 0xFFFFFFFF;
constexpr std::uint32_t kDefaultPool = 32;
constexpr std::uint32_t kDefaultIndexCount = 64;
constexpr std::uint32_t kDefaultReceiveBuffers = 32;
// Bit in the callers' flags word; _OxaDunmoPostTransmitWqe turns it into bit 31 of the first WQE
// word.
constexpr std::uint32_t kFlagSignaled = 8;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
// The adapter keeps its queue arrays as untyped pointers. The cast passes null through, so callers
// test QueuePairs or CompletionQueues before indexing the result.
DUNMO_NIC_QP* Qps(DUNMO_ADAPTER* dunmo) { return static_cast<DUNMO_NIC_QP*>(dunmo->QueuePairs); }
DUNMO_CQ* Cqs(DUNMO_ADAPTER* dunmo) { return static_cast<DUNMO_CQ*>(dunmo->CompletionQueues); }

// Ring memory is read and written through memcpy, which avoids alignment and aliasing trouble on
// byte pointers. Values go out in host byte order, with no swapping.
void Store32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
void Store64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }
std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Steps a ring index with wraparound: for a size of 4, 2 gives 3 and 3 gives 0. A size of 0 also
// gives 0, so the index cannot run away on a ring that was not set up.
std::uint32_t Next(std::uint32_t index, std::uint32_t size) { return size == 0 || index + 1 >= size ? 0 : index + 1; }

// Builds one send WQE in place and rings nothing; the caller rings the doorbell afterwards. The
// slot is not range-checked here and must be below SendRingSize.
void WriteSendWqe(DUNMO_NIC_QP& qp, std::uint32_t slot, std::uint32_t word0, std::uint32_t length,
                  std::uint64_t physical) {
  std::uint8_t* wqe = qp.SendRing + DUNMO_WQE_BYTES * slot;
  // Clearing first keeps fields of the slot's previous WQE from leaking into the new one, since
  // just three fields are stored below.
  std::memset(wqe, 0, DUNMO_WQE_BYTES);
  Store32(wqe, word0);
  // The length sits in the upper half of the word, so 60 is stored as 0x003C0000. Only 16 bits
  // fit, which is why callers cut the length to the pool's buffer size first.
  Store32(wqe + 0x0C, length << 16);
  Store64(wqe + 0x18, physical);
}

// Accepts an entry when bit 31 is set, bits 16 to 23 are zero and bit 24 matches the wanted
// direction. 0x81000000 passes as send, 0x80000000 as receive, and 0x80010000 as neither.
bool GoodNicCqe(const std::uint8_t* cqe, bool send) {
  const std::uint32_t word = Load32(cqe + 0x0C);
  return (word & 0x80000000u) != 0 && ((word >> 16) & 0xFF) == 0 && ((word & 0x1000000u) != 0) == send;
}

}  // namespace

// The smaller of 4096 and the largest contiguous allocation: 65536 gives 4096, 2048 gives 2048.
// Transmit pool buffers, receive buffers and the length in receive WQEs all use this value, so
// they must keep agreeing.
std::uint32_t _OxaDunmoRxBufferSize() {
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  return largest < 4096 ? largest : 4096;
}

// Packs the doorbell word: the low 18 bits carry the queue pair id, the count starts at bit 24,
// and DUNMO_DOORBELL_SEND marks the send side. A count of 1 adds 0x01000000; more than 255 would
// lose its upper bits. The WQEs must be in the ring before this write.
void _OxaDunmoRingSendDoorbell(OXA_ADAPTER_HANDLE handle, std::uint32_t qp_id, std::uint32_t count) {
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_WQE_DOORBELL, (qp_id & 0x3FFFF) | DUNMO_DOORBELL_SEND | count << 24);
}

// Same layout as the send doorbell; the absent DUNMO_DOORBELL_SEND is what makes it a receive
// doorbell.
void _OxaDunmoRingReceiveDoorbell(OXA_ADAPTER_HANDLE handle, std::uint32_t qp_id, std::uint32_t count) {
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_WQE_DOORBELL, (qp_id & 0x3FFFF) | count << 24);
}

// Creates the shared buffer pool and the index array of the current transmit queue, each only if
// it does not exist yet, so a repeated call keeps the existing sizes. Without queue pairs only the
// pool is made.
OXA_STATUS _OxaDunmoAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved) {
  (void)reserved;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  // Both 0 and 0xFFFFFFFF select the defaults, 32 pool buffers and 64 index entries; any other
  // count is used for both.
  const bool by_default = count == 0xFFFFFFFF || count == 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (record->TransmitBufferPool.Slots == nullptr) {
    status = _OxaAllocateTransmitBuffers(record, by_default ? kDefaultPool : count, _OxaDunmoRxBufferSize(), 4096);
  }
  const std::uint32_t entries = by_default ? kDefaultIndexCount : count;
  if (dunmo->QueuePairs != nullptr) {
    DUNMO_NIC_QP& qp = Qps(dunmo)[dunmo->CurrentTxQueue];
    if (qp.TxBufferIndex == nullptr) {
      qp.TxBufferIndex = static_cast<std::uint32_t*>(OxaAllocateMemory(entries * 4, kSource, __LINE__));
      // Marks each entry as kNoBuffer.
      if (qp.TxBufferIndex != nullptr) std::memset(qp.TxBufferIndex, 0xFF, entries * 4);
    }
  }
  return status;
}

// Serves queue 0. Having no queue pairs yet counts as success here, whereas
// OxaDunmoAllocateReceiveResources reports DUNMO_OXA_NO_QUEUES for the same state.
OXA_STATUS _OxaDunmoAllocateRxResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (dunmo->QueuePairs == nullptr) return OXA_SUCCESS;
  return OxaDunmoAllocateReceiveResources(handle, count, reserved, 0);
}

// Gives the queue two parallel arrays, virtual and physical addresses, and one page-aligned DMA
// buffer per entry. The queue number is not range-checked, so callers must pass a valid one.
OXA_STATUS OxaDunmoAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* reserved,
                                            std::uint32_t queue) {
  (void)reserved;
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_QUEUES;
  if (count == 0xFFFFFFFF || count == 0) count = kDefaultReceiveBuffers;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  // A queue that already has buffers keeps them, even if the new count differs; free them first to
  // change the number.
  if (qp.ReceiveBuffer != nullptr) return OXA_SUCCESS;
  qp.ReceiveBufferPhysical = static_cast<std::uint64_t*>(OxaAllocateMemory(count * 8, kSource, __LINE__));
  qp.ReceiveBuffer = static_cast<std::uint8_t**>(OxaAllocateMemory(count * 8, kSource, __LINE__));
  // Set before the buffers exist because the cleanup at the end uses this count to walk the
  // arrays.
  qp.ReceiveBufferCount = count;
  OXA_STATUS status = OXA_SUCCESS;
  if (qp.ReceiveBufferPhysical != nullptr && qp.ReceiveBuffer != nullptr) {
    // The buffer loop can stop halfway, and the cleanup skips null entries. If the allocation for
    // entry 5 of 32 fails, entries 0 to 4 are freed and 5 to 31 are passed over.
    std::memset(qp.ReceiveBufferPhysical, 0, count * 8);
    std::memset(qp.ReceiveBuffer, 0, count * 8);
    const std::uint32_t size = _OxaDunmoRxBufferSize();
    for (std::uint32_t i = 0; i < count; ++i) {
      qp.ReceiveBuffer[i] =
          static_cast<std::uint8_t*>(_OxaAllocateDmaMemory(size, 4096, &qp.ReceiveBufferPhysical[i], kSource));
      if (qp.ReceiveBuffer[i] == nullptr) {
        OxaDebugPrint(DUNMO_DEBUG_RX_BUFFERS, "OxaDunmoAllocateReceiveResources: Rx Buffer Alloc Failed\n");
        status = DUNMO_OXA_ALLOCATION_FAILED;
        break;
      }
      std::memset(qp.ReceiveBuffer[i], 0, size);
    }
  } else {
    OxaDebugPrint(DUNMO_DEBUG_RX_BUFFERS, "RX buffers count is zero - skipping allocation.\n");
    status = DUNMO_OXA_ALLOCATION_FAILED;
  }
  if (status != OXA_SUCCESS) (void)_OxaDunmoFreeReceiveBuffers(handle, queue);
  return status;
}

// Undoes OxaDunmoAllocateReceiveResources, and also serves as its failure path. Pointers and count
// are reset, so a second call frees nothing and a later allocation starts afresh instead of
// returning early.
OXA_STATUS _OxaDunmoFreeReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_QUEUES;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  if (qp.ReceiveBuffer != nullptr) {
    OxaDebugPrint(DUNMO_DEBUG_RX_BUFFERS, "Freeing RX buffers.\n");
    for (std::uint32_t i = 0; i < qp.ReceiveBufferCount; ++i) {
      if (qp.ReceiveBuffer[i] != nullptr) _OxaFreeDmaMemory(qp.ReceiveBuffer[i], kSource, __LINE__);
      qp.ReceiveBuffer[i] = nullptr;
      if (qp.ReceiveBufferPhysical != nullptr) qp.ReceiveBufferPhysical[i] = 0;
    }
    // The array goes last, since it holds the only pointers through which the buffers are freed
    // above.
    OxaFreeMemory(qp.ReceiveBuffer, kSource, __LINE__);
    qp.ReceiveBuffer = nullptr;
  }
  if (qp.ReceiveBufferPhysical != nullptr) OxaFreeMemory(qp.ReceiveBufferPhysical, kSource, __LINE__);
  qp.ReceiveBufferPhysical = nullptr;
  qp.ReceiveBufferCount = 0;
  return OXA_SUCCESS;
}

// Drops the index array before the pool whose slots its entries refer to. The pool is released
// even without queue pairs, and its status is the one returned.
OXA_STATUS _OxaDunmoFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (dunmo->QueuePairs != nullptr) {
    for (std::uint32_t q = 0; q < 1; ++q) {
      DUNMO_NIC_QP& qp = Qps(dunmo)[q];
      if (qp.TxBufferIndex != nullptr) OxaFreeMemory(qp.TxBufferIndex, kSource, __LINE__);
      qp.TxBufferIndex = nullptr;
    }
  }
  return _OxaFreeTransmitBuffers(record);
}

OXA_STATUS _OxaDunmoFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (dunmo->QueuePairs != nullptr) (void)_OxaDunmoFreeReceiveBuffers(handle, 0);
  return OXA_SUCCESS;
}

// Any nonzero enable is written as 1. The register index is adjusted for the adapter's port, so
// the other port's unit is not addressed.
OXA_STATUS _OxaDunmoSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  (void)_OxaDunmoWriteIndirectRegister(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_TX_ENABLE), enable ? 1 : 0);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  (void)_OxaDunmoWriteIndirectRegister(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_RX_ENABLE), enable ? 1 : 0);
  return OXA_SUCCESS;
}

// Gives 0 when the handle has no module-4 adapter, so a loop over the queues simply does not run.
std::uint32_t _OxaDunmoGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  return dunmo != nullptr ? dunmo->TxQueueCount : 0;
}

std::uint32_t _OxaDunmoGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  return dunmo != nullptr ? dunmo->RxQueueCount : 0;
}

OXA_STATUS _OxaDunmoSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || index >= dunmo->TxQueueCount || dunmo->QueuePairs == nullptr) return 1;
  // Must come before the allocation, which takes the queue that gets the index array from
  // CurrentTxQueue and not from an argument.
  dunmo->CurrentTxQueue = index;
  const OXA_STATUS status = _OxaDunmoAllocateTransmitResources(handle, 0xFFFFFFFF, nullptr);
  return Qps(dunmo)[index].Context != nullptr ? OXA_SUCCESS : status;
}

OXA_STATUS _OxaDunmoSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || index >= dunmo->RxQueueCount || dunmo->QueuePairs == nullptr) {
    return DUNMO_OXA_INVALID_HANDLE;
  }
  dunmo->CurrentRxQueue = index;
  // A count of 0 asks for the default 32 buffers; a queue selected before keeps the ones it has.
  return OxaDunmoAllocateReceiveResources(handle, 0, nullptr, index);
}

// Answers with the fixed slot constant for any queue and does not look at the handle, unlike
// _OxaDunmoGetTransmitDescriptorCount, which reads the ring size of queue 0.
OXA_STATUS _OxaDunmoGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count) {
  (void)handle;
  (void)queue;
  if (count == nullptr) return 1;
  *count = DUNMO_RING_SLOTS;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (count == nullptr) return 1;
  *count = 0;
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_QUEUES;
  *count = Qps(dunmo)[0].SendRingSize;
  return OXA_SUCCESS;
}

// Counts the receive completions now in the ring by scanning all entries. It only looks: no entry
// is consumed and no index moves. Matches are added to the value the caller left in *count.
OXA_STATUS _OxaDunmoGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->CompletionQueues == nullptr || count == nullptr) return 1;
  // Receive queue n uses completion queue n + 1, so queue 0 reads entry 1.
  const DUNMO_CQ& cq = Cqs(dunmo)[queue + 1];
  if (cq.Ring == nullptr) return OXA_SUCCESS;
  for (std::uint32_t i = 0; i < cq.EntryCount; ++i) {
    const std::uint8_t* cqe = cq.Ring + DUNMO_NIC_CQE_BYTES * i;
    if (GoodNicCqe(cqe, true)) {
      OxaDebugPrint(DUNMO_DEBUG_COMPLETION, "Transmit CQE found\n");
    } else if (GoodNicCqe(cqe, false)) {
      OxaDebugPrint(DUNMO_DEBUG_TXRX, "Receive CQE found\n");
      ++*count;
    }
  }
  return OXA_SUCCESS;
}

// Rebuilds the receive ring from slot 0 and hands it to the adapter. Needs the buffers from
// OxaDunmoAllocateReceiveResources; slots without one are left as they are.
OXA_STATUS _OxaDunmoPostReceiveWqes(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_QUEUES;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  if (qp.ReceiveRing == nullptr) return DUNMO_OXA_NO_QUEUES;
  qp.Flag = 0;
  const std::uint32_t size = _OxaDunmoRxBufferSize();
  for (std::uint32_t i = 0; i < qp.ReceiveRingSize; ++i) {
    if (qp.ReceiveBuffer == nullptr || i >= qp.ReceiveBufferCount || qp.ReceiveBuffer[i] == nullptr) continue;
    std::uint8_t* wqe = qp.ReceiveRing + DUNMO_WQE_BYTES * i;
    std::memset(wqe, 0, DUNMO_WQE_BYTES);
    Store32(wqe, size);
    // WQE i always points at buffer i. The receive path relies on this pairing: it finds a frame
    // by its slot number and reposts the slot without rewriting the WQE.
    Store64(wqe + 0x08, qp.ReceiveBufferPhysical[i]);
  }
  // The first frame after a rebuild lands in slot 0, so the index that
  // OxaDunmoReceiveDataAndDescriptor reads from has to restart there too.
  qp.ReceivePostIndex = qp.ReceiveNextIndex = 0;
  _OxaDunmoRingReceiveDoorbell(handle, _OxaDunmoBaseId(dunmo), DUNMO_RECEIVE_DOORBELL_COUNT);
  return OXA_SUCCESS;
}

// Sends one frame: takes a pool buffer, copies the data in, fills the producer slot, rings the
// doorbell and advances. It does not wait for completion.
OXA_STATUS _OxaDunmoPostTransmitWqe(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, const void* data,
                                    std::uint32_t length, std::uint32_t flags) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_QUEUES;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  if (qp.SendRing == nullptr || qp.TxBufferIndex == nullptr) return DUNMO_OXA_NO_QUEUES;
  const std::uint32_t index = _OxaGetNextTransmitBuffer(record, queue);
  // Every pool buffer is in use: nothing is posted.
  if (index == kNoBuffer) return DUNMO_OXA_NO_QUEUES;
  OXA_TRANSMIT_BUFFER& buffer = record->TransmitBufferPool.Slots[index];
  // Longer frames are cut, not refused: with 4096-byte buffers a length of 9000 sends 4096 bytes.
  // This also bounds the copy below.
  if (length > record->TransmitBufferPool.BufferSize) length = record->TransmitBufferPool.BufferSize;
  // With null data the frame is sent with whatever the pool buffer already holds.
  if (data != nullptr) std::memcpy(buffer.VirtualAddress, data, length);
  // Ties the ring slot to its pool buffer; this has to use the producer index before it advances.
  qp.TxBufferIndex[qp.SendProducerIndex] = index;
  WriteSendWqe(qp, qp.SendProducerIndex, (flags & kFlagSignaled) ? 0x80000000u : 0, length, buffer.PhysicalAddress);
  // Rung only once the WQE is complete, because the adapter may fetch it as soon as the register
  // is written.
  _OxaDunmoRingSendDoorbell(handle, _OxaDunmoBaseId(dunmo), 1);
  qp.SendProducerIndex = Next(qp.SendProducerIndex, qp.SendRingSize);
  ++qp.OutstandingTransmits;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                           std::uint32_t length, std::uint32_t timeout, void* flags) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  // The signaled bit is forced on, whatever the caller's flags say, since the poll below waits for
  // this frame's completion.
  std::uint32_t word = kFlagSignaled;
  if (flags != nullptr) word |= *static_cast<std::uint32_t*>(flags);
  const OXA_STATUS status = _OxaDunmoPostTransmitWqe(handle, queue, data, length, word);
  if (status != OXA_SUCCESS) return status;
  return _OxaDunmoPollNicCompletion(handle, _OxaDunmoBaseId(dunmo), TRUE, 0, timeout);
}

OXA_STATUS _OxaDunmoTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t length,
                                 void* flags) {
  return OxaTransmitDataOnQueueAndConfirm(handle, queue, data, length, 500, flags);
}

// Fills send WQEs for a burst without ringing a doorbell or counting them as outstanding;
// _OxaDunmoTransmitPackets does both. With no free ring resources or pool buffer it returns
// success and writes no WQE.
OXA_STATUS _OxaDunmoLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                std::uint32_t buffer_length, std::uint32_t frame_size, void* count_place) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr || count_place == nullptr || buffer == nullptr) return 1;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  if (qp.SendRing == nullptr || qp.TxBufferIndex == nullptr) return DUNMO_OXA_NO_QUEUES;
  auto* count = static_cast<std::uint32_t*>(count_place);
  std::uint32_t available = 0;
  (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &available);
  if (available == 0) return OXA_SUCCESS;
  const std::uint32_t index = _OxaGetNextTransmitBuffer(record, queue);
  if (index == kNoBuffer) return OXA_SUCCESS;
  // One pool buffer backs the whole burst, so each WQE carries the same physical address.
  OXA_TRANSMIT_BUFFER& pool_buffer = record->TransmitBufferPool.Slots[index];
  if (frame_size > record->TransmitBufferPool.BufferSize) frame_size = record->TransmitBufferPool.BufferSize;
  // 0xFFFFFFFF asks for the whole ring; other counts are cut to what is available. The result is
  // written back, so the caller learns how many were loaded.
  if (*count == 0xFFFFFFFF) {
    *count = qp.SendRingSize;
  } else if (*count > available) {
    *count = available;
  }
  const auto* source = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < *count && i < qp.SendRingSize; ++i) {
    // Walks the source frame by frame and restarts when the next frame would not fit. With 3000
    // bytes and frames of 1000, the offsets run 0, 1000, 2000, 0. A frame larger than the source
    // stays at 0, and the copy is then limited to buffer_length.
    if (offset + frame_size > buffer_length) offset = 0;
    OxaDebugPrint(DUNMO_DEBUG_TXRX, "Copying buffer offset %d to descriptor index %d for packetsize %d\n", offset,
                  qp.SendProducerIndex, frame_size);
    std::memcpy(pool_buffer.VirtualAddress, source + offset, frame_size <= buffer_length ? frame_size : buffer_length);
    // The first slot is covered by taking the buffer; each further slot adds a reference, so a
    // burst of 4 makes 3 calls here.
    if (i != 0) (void)_OxaReferenceTransmitBuffer(record, index, queue);
    qp.TxBufferIndex[qp.SendProducerIndex] = index;
    WriteSendWqe(qp, qp.SendProducerIndex, 0x80000000u, frame_size, pool_buffer.PhysicalAddress);
    qp.SendProducerIndex = Next(qp.SendProducerIndex, qp.SendRingSize);
    offset += frame_size;
  }
  return OXA_SUCCESS;
}

// Sends a burst. With a buffer it loads the frames first; with a null buffer it rings for WQEs
// already placed by _OxaDunmoLoadPackets.
OXA_STATUS _OxaDunmoTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                    std::uint32_t buffer_length, std::uint32_t frame_size, void* count_place) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr || count_place == nullptr) return 1;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (buffer != nullptr) {
    const OXA_STATUS status = _OxaDunmoLoadPackets(handle, queue, buffer, buffer_length, frame_size, count_place);
    OxaDebugPrint(DUNMO_DEBUG_TXRX, "Packet Count from OxaLoadPackets = %d\n", *count);
    if (status != OXA_SUCCESS) return status;
  } else {
    std::uint32_t available = 0;
    (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &available);
    if (*count > available) *count = available;
    OxaDebugPrint(DUNMO_DEBUG_TXRX, "Packet Count = %d\n", *count);
  }
  // A burst as large as the ring is sent one short: with 64 slots, 64 becomes 63, and the caller
  // sees 63. The zero test keeps an empty ring from wrapping the count below zero.
  if (*count == qp.SendRingSize && *count != 0) --*count;
  for (std::uint32_t i = 0; i < *count && i < qp.SendRingSize; ++i) {
    // One doorbell per frame, each with a count of 1, keeps OutstandingTransmits in step with what
    // was rung.
    _OxaDunmoRingSendDoorbell(handle, _OxaDunmoBaseId(dunmo), 1);
    ++qp.OutstandingTransmits;
  }
  return OXA_SUCCESS;
}

// Waits for a receive completion, copies the frame from the next slot and gives the slot back. On
// a failed wait nothing moves, so the call can be repeated.
OXA_STATUS OxaDunmoReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                            std::uint32_t* length, std::uint32_t* flags) {
  (void)flags;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || dunmo->QueuePairs == nullptr) return DUNMO_OXA_NO_COMPLETION;
  OxaDebugPrint(DUNMO_DEBUG_TXRX, "In OxaReceiveDataAndDescriptorOnQueue function\n");
  const std::uint32_t base = _OxaDunmoBaseId(dunmo);
  std::uint32_t received = 0;
  const OXA_STATUS status = _OxaDunmoWaitReceiveCompletion(handle, base, &received);
  if (status != OXA_SUCCESS) return status;
  DUNMO_NIC_QP& qp = Qps(dunmo)[queue];
  const std::uint32_t slot = qp.ReceiveNextIndex;
  // Advances for every completion, even when the caller takes no data; otherwise later frames
  // would be read from the wrong slot.
  qp.ReceiveNextIndex = Next(qp.ReceiveNextIndex, qp.ReceiveRingSize);
  if (buffer != nullptr && length != nullptr && *length != 0) {
    // Copies the least of the caller's room, the received length and MaximumFrameSize: room for
    // 2048 and a 60-byte frame give 60. The caller gets this number back in *length, with no sign
    // that a frame was cut.
    std::uint32_t take = *length < received ? *length : received;
    if (take > record->MaximumFrameSize) take = record->MaximumFrameSize;
    if (qp.ReceiveBuffer != nullptr && slot < qp.ReceiveBufferCount && qp.ReceiveBuffer[slot] != nullptr) {
      std::memcpy(buffer, qp.ReceiveBuffer[slot], take);
      // Wipes the whole buffer, not just the copied part, so a shorter frame arriving later is not
      // followed by old bytes.
      std::memset(qp.ReceiveBuffer[slot], 0, _OxaDunmoRxBufferSize());
    } else {
      take = 0;
    }
    *length = take;
    OxaDebugPrint(DUNMO_DEBUG_TXRX, "%d) Length of packet = %d\n", slot, received);
  }
  // Comes after the copy and the wipe, since from here on the adapter may write a new frame into
  // the slot. A frame the caller did not want is reposted as well.
  _OxaDunmoRingReceiveDoorbell(handle, base, 1);
  return OXA_SUCCESS;
}
