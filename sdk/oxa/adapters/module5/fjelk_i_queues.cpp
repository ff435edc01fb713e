// The 40G module's test queues: rings, receive buffers, queue contexts in the
// host-memory cache, enable and disable polls, current queues and the queue
// questions of the adapter layer.
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_hmc.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with __LINE__ to the allocate and free helpers, so each DMA or pool call carries its call
// site.
constexpr const char kSource[] = "fjelk_i_queues.cpp";
// Ring sizes are counted in units of this size. The 32-byte receive layout does not enlarge a
// ring; it spends two units per descriptor.
constexpr std::uint32_t kDescriptorBytes = 16;
// Also satisfies the queue contexts, which hold a ring base in 128-byte units: a 4096-aligned
// address divides by 128 without a remainder.
constexpr std::uint32_t kRingAlignment = 4096;
constexpr std::uint32_t kHeadWriteBackAlignment = 16;
// With kPollDelayMs this bounds a poll loop to 21 * 5 = 105 ms of requested delay.
constexpr std::uint32_t kEnablePolls = 21;
constexpr std::uint32_t kPollDelayMs = 5;
// The two pre-disable bits are used one at a time: the set bit goes out before a transmit queue is
// stopped, the clear bit before one is started.
constexpr std::uint32_t kPreDisableSet = 1u << 30;
constexpr std::uint32_t kPreDisableClear = 1u << 31;
constexpr std::uint32_t kReadyListOffset = 96;  // first queue-set handle of the VSI properties

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// The access status is dropped. Because value starts at 0, a read that stores nothing yields 0,
// which the enable checks take as a queue that is off.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// Takes the function's own queue number, not the number with base_queue added; only the
// pre-disable register needs the latter.
std::uint32_t EnableRegister(std::uint32_t queue, BOOLEAN transmit) {
  return transmit ? FJELK_QTX_ENA(queue) : FJELK_QRX_ENA(queue);
}

// Rounds up to the next multiple of 32: 33 gives 64, 64 stays 64 and 0 stays 0. Callers cap the
// count at 0x10000 first, so the addition cannot wrap.
std::uint32_t RoundUp32(std::uint32_t count) { return (count + 31) & ~31u; }

// Returns zeroed memory or null. The bus address goes to *physical, the value the hardware
// contexts and descriptors must carry instead of the returned pointer.
void* AllocateDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
                  std::uint64_t* physical) {
  void* memory = OxaAllocateDeviceDmaMemory(handle, size, alignment, physical, kSource, __LINE__);
  if (memory != nullptr) std::memset(memory, 0, size);
  return memory;
}

// Accepts null, which lets the release functions run over a queue or buffer table that was only
// partly filled.
void FreeDma(OXA_ADAPTER_HANDLE handle, void* memory) {
  if (memory != nullptr) OxaFreeDeviceDmaMemory(handle, memory, kSource, __LINE__);
}

// Frees everything the transmit queue holds (no register access).
void ReleaseTxMemory(OXA_ADAPTER_HANDLE handle, FJELK_TX_QUEUE* q) {
  FreeDma(handle, q->oxa.Ring);
  // A null Ring is how the set-up, count and current-queue functions recognise a queue without
  // resources, so it has to be cleared together with the memory.
  q->oxa.Ring = nullptr;
  q->oxa.RingPhysicalAddress = 0;
  OxaFreeMemory(q->shadow, kSource, __LINE__);
  q->shadow = nullptr;
  // The field is volatile because the hardware writes it; the cast only removes that qualifier for
  // the free call.
  FreeDma(handle, const_cast<std::uint32_t*>(q->oxa.HeadWriteBack));
  q->oxa.HeadWriteBack = nullptr;
  q->oxa.HeadWriteBackPhysicalAddress = 0;
  OxaFreeMemory(q->oxa.BufferIndexes, kSource, __LINE__);
  q->oxa.BufferIndexes = nullptr;
}

// Frees the ring, the buffers, both buffer tables and the shadow ring without touching a register,
// so the hardware must already have stopped using them. DescriptorType is left alone and so
// survives a free and a later allocation; DescriptorCount also stays unless the caller resets it.
void ReleaseRxMemory(OXA_ADAPTER_HANDLE handle, FJELK_RX_QUEUE* q) {
  FreeDma(handle, q->oxa.Ring);
  q->oxa.Ring = nullptr;
  q->oxa.RingPhysicalAddress = 0;
  if (q->oxa.Buffers != nullptr) {
    // The buffers go before the table that lists them. BufferCount bounds the walk, so it must
    // stay 0 until the table has been zeroed.
    for (std::uint32_t i = 0; i < q->oxa.BufferCount; ++i) FreeDma(handle, q->oxa.Buffers[i]);
  }
  OxaFreeMemory(q->oxa.Buffers, kSource, __LINE__);
  q->oxa.Buffers = nullptr;
  OxaFreeMemory(q->oxa.BufferPhysicalAddresses, kSource, __LINE__);
  q->oxa.BufferPhysicalAddresses = nullptr;
  OxaFreeMemory(q->oxa.ShadowRing, kSource, __LINE__);
  q->oxa.ShadowRing = nullptr;
  q->oxa.BufferCount = 0;
}

}  // namespace

// Gives the queue's record, or null when the family record or the queue array is absent or the
// number is out of range. With a tx_queue_count of 4, queues 0 to 3 are valid. Most functions here
// rely on this as their range check.
FJELK_TX_QUEUE* _OxaFjelkTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr || family->tx_queue_records == nullptr || queue >= family->tx_queue_count) {
    return nullptr;
  }
  return static_cast<FJELK_TX_QUEUE*>(family->tx_queue_records) + queue;
}

// The receive counterpart of _OxaFjelkTxQueue, with the same null result for an absent array or a
// number at or past rx_queue_count.
FJELK_RX_QUEUE* _OxaFjelkRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr || family->rx_queue_records == nullptr || queue >= family->rx_queue_count) {
    return nullptr;
  }
  return static_cast<FJELK_RX_QUEUE*>(family->rx_queue_records) + queue;
}

// One size serves the transmit pool, the receive buffers, the receive context and the frame-size
// cap. They have to agree: a context that announces more than was allocated would let the hardware
// write past a buffer.
std::uint32_t _OxaFjelkBufferSize() {
  return std::min(OxaGetMaximumContiguousAllocationSize(), FJELK_MAX_BUFFER_SIZE);
}

// Releases the memory of every queue record but neither disables queues nor clears their contexts.
// Callers must have stopped the queues first, unlike with the per-queue free functions, which
// check the enable status themselves.
void _OxaFjelkFreeQueueMemory(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr) return;
  // The null test sits in the loop condition, so a missing array means no iterations and the other
  // direction is still released.
  for (std::uint32_t q = 0; family->tx_queue_records != nullptr && q < family->tx_queue_count; ++q) {
    ReleaseTxMemory(handle, _OxaFjelkTxQueue(handle, q));
  }
  for (std::uint32_t q = 0; family->rx_queue_records != nullptr && q < family->rx_queue_count; ++q) {
    ReleaseRxMemory(handle, _OxaFjelkRxQueue(handle, q));
  }
}

// ---------------------------------------------------------------------------
// Enable and disable

OXA_STATUS _OxaFjelkEnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  // The request and status bits are separate: software sets the request, then polls until the
  // hardware reports the status. The queue's context must be written before this, because the
  // hardware takes it at enable time.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The pre-disable register is addressed by the device-wide number. With base_queue 128 and queue
  // 2, absolute is 130.
  const std::uint32_t absolute = family->base_queue + queue;
  const std::uint32_t enable = EnableRegister(queue, transmit);
  // A queue that already reports enabled is left alone, except on a slow platform, where the whole
  // request and poll sequence runs again.
  if ((Read(handle, enable) & FJELK_QENA_STAT) != 0 && !family->hw.slow_platform) return OXA_SUCCESS;
  if (transmit) {
    const std::uint32_t register_offset = FJELK_GLLAN_TXPRE_QDIS(absolute);
    // The low 11 bits are replaced by the queue's position in its group of 128, so absolute queue
    // 130 writes 2. The clear bit withdraws the pre-disable notice that a previous disable left
    // for this queue.
    const std::uint32_t value = (Read(handle, register_offset) & ~0x7FFu) | (absolute % 128) |
                                kPreDisableClear;
    Write(handle, register_offset, value);
  }
  // Read-modify-write keeps the register's other bits.
  Write(handle, enable, Read(handle, enable) | FJELK_QENA_REQ);
  for (std::uint32_t poll = 0; poll < kEnablePolls; ++poll) {
    // The delay precedes the check, so even a queue that starts at once costs 5 ms.
    OxaDelayMilliseconds(kPollDelayMs);
    if (Read(handle, enable) & FJELK_QENA_STAT) return OXA_SUCCESS;
  }
  OxaDebugPrint(FJELK_DEBUG_QUEUE,
                "Error in the _OxaFjelkEnableQueue: Could not enable the %s queue no %d, (global "
                "queue index %d), although tried for 100 milliseconds\n",
                transmit ? "Tx" : "Rx", queue, absolute);
  return FJELK_OXA_QUEUE_ENABLE_FAILED;
}

// Stops a queue in steps: pre-disable notice for transmit, withdrawal of the request, polling, a
// settling delay and a final check. A queue that is already off returns success at once without
// any delay, which keeps loops over mostly unused queues quick.
OXA_STATUS _OxaFjelkDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  const std::uint32_t absolute = family->base_queue + queue;
  const std::uint32_t enable = EnableRegister(queue, transmit);
  if ((Read(handle, enable) & FJELK_QENA_STAT) == 0) return OXA_SUCCESS;
  if (transmit) {
    // The notice must reach the hardware before the enable request is withdrawn, so that it can
    // wind down the queue's transmit work; the 20 ms wait below gives it time for that.
    const std::uint32_t register_offset = FJELK_GLLAN_TXPRE_QDIS(absolute);
    const std::uint32_t value = (Read(handle, register_offset) & ~0x7FFu) | (absolute % 128) |
                                kPreDisableSet;
    Write(handle, register_offset, value);
    OxaDelayMilliseconds(20);
  }
  Write(handle, enable, Read(handle, enable) & ~FJELK_QENA_REQ);
  // Here the check comes before the delay, so a queue that stops at once skips the 5 ms wait.
  // Leaving the loop says nothing about success; the read after the settling delay decides that.
  for (std::uint32_t poll = 0; poll < kEnablePolls; ++poll) {
    if ((Read(handle, enable) & FJELK_QENA_STAT) == 0) break;
    OxaDelayMilliseconds(kPollDelayMs);
  }
  // This wait applies even when the first poll succeeds. Stopping a running transmit queue
  // therefore takes at least 20 + 50 = 70 ms and a receive queue at least 50 ms, so stopping 64
  // transmit queues in a row takes about 4.5 seconds.
  OxaDelayMilliseconds(50);
  if (Read(handle, enable) & FJELK_QENA_STAT) {
    OxaDebugPrint(FJELK_DEBUG_QUEUE,
                  "Error in the _OxaFjelkDisableQueue: Could not disable the %s queue no %d, "
                  "(global queue index %d), although tried for 100 milliseconds\n",
                  transmit ? "Tx" : "Rx", queue, absolute);
    return FJELK_OXA_QUEUE_DISABLE_FAILED;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transmit resources

OXA_STATUS _OxaFjelkAllocateTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                                      std::uint32_t queue) {
  // Builds the ring, its shadow copy, the buffer index table and the head write-back word, but
  // programs no hardware; _OxaFjelkSetupTransmitQueue does that afterwards. Pieces that already
  // exist are kept, so a repeated call on a complete queue changes nothing and its count is
  // ignored.
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  // Both 0 and 0xFFFFFFFF ask for the default size.
  if (count == 0 || count == 0xFFFFFFFFu) count = FJELK_DEFAULT_DESCRIPTORS;
  // Any failure returns the queue to the empty state, including a ring that existed before the
  // call when only the head write-back allocation fails.
  auto fail = [&]() {
    ReleaseTxMemory(handle, q);
    q->oxa.DescriptorCount = 0;
    return FJELK_OXA_QUEUE_ALLOCATION_FAILED;
  };
  if (q->oxa.Ring == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "_OxaFjelkAllocateTransmitResourcesPerQueue: AllocationAmount is %d\n",
                  count);
    // Counts near the 32-bit limit cannot be rounded or allocated.
    const std::uint32_t descriptors = count > 0x10000 ? 0 : RoundUp32(count);
    // Reached for counts above 0x10000, which were mapped to 0. For accepted counts the rounding
    // gives a multiple of 32: 100 becomes 128 descriptors and a ring of 2048 bytes.
    if (descriptors == 0) {
      OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "TX descriptor count is zero - skipping allocation.\n");
      return fail();
    }
    q->oxa.DescriptorCount = descriptors;
    q->oxa.Ring = AllocateDma(handle, descriptors * kDescriptorBytes, kRingAlignment, &q->oxa.RingPhysicalAddress);
    if (q->oxa.Ring == nullptr) return fail();
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "TX descriptor ring at physical addr: 0x%08X'%08X\n",
                  static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress >> 32),
                  static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress));
    // The shadow is ordinary memory of the same size as the ring.
    q->shadow = static_cast<std::uint8_t*>(
        OxaAllocateMemory(descriptors * kDescriptorBytes, kSource, __LINE__));
    if (q->shadow == nullptr) return fail();
    std::memset(q->shadow, 0, descriptors * kDescriptorBytes);
    q->oxa.BufferIndexes = static_cast<std::uint32_t*>(
        OxaAllocateMemory(descriptors * static_cast<std::uint32_t>(sizeof(std::uint32_t)), kSource, __LINE__));
    if (q->oxa.BufferIndexes == nullptr) return fail();
    // 0xFFFFFFFF marks a descriptor with no transmit buffer attached; 0 could not serve, being a
    // valid index.
    for (std::uint32_t i = 0; i < descriptors; ++i) q->oxa.BufferIndexes[i] = 0xFFFFFFFFu;
  }
  // Tested separately from the ring, so a queue that has a ring but no write-back word gets just
  // the missing piece. The word is allocated whatever the completion mode, which lets a later
  // set-up switch to head write-back without allocating.
  if (q->oxa.HeadWriteBack == nullptr) {
    q->oxa.HeadWriteBack = static_cast<volatile std::uint32_t*>(
        AllocateDma(handle, 4, kHeadWriteBackAlignment, &q->oxa.HeadWriteBackPhysicalAddress));
    if (q->oxa.HeadWriteBack == nullptr) return fail();
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "TX head writeback at physical addr: 0x%08X'%08X\n",
                  static_cast<std::uint32_t>(q->oxa.HeadWriteBackPhysicalAddress >> 32),
                  static_cast<std::uint32_t>(q->oxa.HeadWriteBackPhysicalAddress));
  }
  return OXA_SUCCESS;
}

// Prepares the transmit buffer pool and the resources of queue 0 only. Other queues get theirs
// when _OxaFjelkSetCurrentTxQueue first selects them.
OXA_STATUS _OxaFjelkAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr || family->tx_queue_records == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t buffers = count;
  // For a default request the pool holds at least one buffer per transmit queue, even when there
  // are more queues than default descriptors.
  if (count == 0 || count == 0xFFFFFFFFu) buffers = std::max(family->tx_queue_count, FJELK_DEFAULT_DESCRIPTORS);
  // An existing pool is kept at its size. A partially filled pool is accepted, so the number of
  // buffers may be lower than requested.
  if (record->TransmitBufferPool.Slots == nullptr) {
    const OXA_STATUS status = _OxaAllocateTransmitBuffers(record, buffers, _OxaFjelkBufferSize(), kRingAlignment);
    if (status != OXA_SUCCESS && status != FJELK_OXA_POOL_PARTIAL) return status;
  }
  // The original count is passed on, not the pool size, so the special values 0 and 0xFFFFFFFF are
  // resolved again for the ring.
  return _OxaFjelkAllocateTransmitResourcesPerQueue(handle, count, 0);
}

// Refuses to free a queue that still reports enabled, because the hardware could go on reading the
// ring and writing the head word after the memory was returned.
OXA_STATUS _OxaFjelkFreeTransmitResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (Read(handle, FJELK_QTX_ENA(queue)) & FJELK_QENA_STAT) {
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION,
                  "Error in _OxaFjelkFreeTransmitResourcesPerQueue: Tx queue no %d is still enabled. "
                  "Disable queue prior to freeing its resources. \n",
                  queue);
    return FJELK_OXA_QUEUE_DISABLE_FAILED;
  }
  // The context holds the bus addresses of the ring and the write-back word, so it is cleared
  // before that memory is released.
  FJELK_HW* hw = _OxaFjelkHw(handle);
  (void)fjelk_clear_lan_tx_queue_context(hw, static_cast<std::uint16_t>(queue));
  if (q->oxa.Ring != nullptr) OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "Freeing TX descriptors.\n");
  if (q->oxa.HeadWriteBack != nullptr) OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "Freeing TX Head write-back memory.\n");
  ReleaseTxMemory(handle, q);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family != nullptr && family->tx_queue_records != nullptr) {
    for (std::uint32_t q = 0; q < family->tx_queue_count; ++q) {
      // A failed disable is only logged. The per-queue free below reads the enable status again
      // and keeps the memory of a queue that is still running.
      if (_OxaFjelkDisableQueue(handle, q, TRUE) != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_ALLOCATION,
                      "Error in _OxaFjelkFreeTransmitResources: Could not disable Tx queue no %d\n", q);
      }
      (void)_OxaFjelkFreeTransmitResourcesPerQueue(handle, q);
    }
  }
  return _OxaFreeTransmitBuffers(record);
}

// ---------------------------------------------------------------------------
// Receive resources

OXA_STATUS _OxaFjelkAllocateReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                                     std::uint32_t queue) {
  // Builds a ring, a shadow ring and one DMA buffer per 16-byte unit of the ring. The ring and the
  // buffers are tested separately, so a queue that has only its ring gets buffers to match.
  // Nothing is programmed into the hardware here.
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (count == 0 || count == 0xFFFFFFFFu) count = FJELK_DEFAULT_DESCRIPTORS;
  // Releases whatever was obtained, an existing ring included, and resets the count so that no
  // later call sizes buffers for a ring that is gone.
  auto fail = [&]() {
    ReleaseRxMemory(handle, q);
    q->oxa.DescriptorCount = 0;
    return FJELK_OXA_QUEUE_ALLOCATION_FAILED;
  };
  if (q->oxa.Ring == nullptr) {
    // Unlike on the transmit side, counts up to 32 are kept as given: 20 stays 20, while 40
    // becomes 64. Counts above 0x10000 become 0 and fail.
    const std::uint32_t descriptors = count > 0x10000 ? 0 : (count > 32 ? RoundUp32(count) : count);
    if (descriptors == 0) return fail();
    q->oxa.DescriptorCount = descriptors;
    q->oxa.Ring = AllocateDma(handle, descriptors * kDescriptorBytes, kRingAlignment, &q->oxa.RingPhysicalAddress);
    if (q->oxa.Ring == nullptr) return fail();
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                  static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress >> 32),
                  static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress));
    q->oxa.ShadowRing = OxaAllocateMemory(descriptors * kDescriptorBytes, kSource, __LINE__);
    if (q->oxa.ShadowRing == nullptr) return fail();
    std::memset(q->oxa.ShadowRing, 0, descriptors * kDescriptorBytes);
  }
  if (q->oxa.Buffers == nullptr) {
    // Taken from the record and not from the argument, because an existing ring may have been made
    // with another count.
    const std::uint32_t buffers = q->oxa.DescriptorCount;
    if (buffers == 0) {
      OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "RX buffers count is zero - skipping allocation.\n");
      return fail();
    }
    // Both tables use 8 bytes per entry: a bus address in one, a 64-bit pointer in the other.
    q->oxa.BufferPhysicalAddresses = static_cast<std::uint64_t*>(
        OxaAllocateMemory(buffers * 8, kSource, __LINE__));
    q->oxa.Buffers = static_cast<void**>(OxaAllocateMemory(buffers * 8, kSource, __LINE__));
    if (q->oxa.BufferPhysicalAddresses == nullptr || q->oxa.Buffers == nullptr) return fail();
    std::memset(q->oxa.BufferPhysicalAddresses, 0, buffers * 8);
    std::memset(q->oxa.Buffers, 0, buffers * 8);
    // Set only after the tables are zeroed. If buffer 10 then fails, the release walks the full
    // table, frees entries 0 to 9 and skips the null rest.
    q->oxa.BufferCount = buffers;
    const std::uint32_t size = _OxaFjelkBufferSize();
    for (std::uint32_t i = 0; i < buffers; ++i) {
      q->oxa.Buffers[i] = AllocateDma(handle, size, kRingAlignment, &q->oxa.BufferPhysicalAddresses[i]);
      if (q->oxa.Buffers[i] == nullptr) {
        OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "_OxaFjelkAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed\n");
        return fail();
      }
    }
  }
  return OXA_SUCCESS;
}

// Serves queue 0 only; further receive queues are allocated on first selection or take over
// another queue's resources.
OXA_STATUS _OxaFjelkAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr || family->rx_queue_records == nullptr) return OXA_INVALID_PARAMETER;
  return _OxaFjelkAllocateReceiveResourcesPerQueue(handle, count, 0);
}

// Follows the order of the transmit side: refuse while enabled, clear the context, then release.
// Here the risk of freeing early is greater, since the hardware writes arriving frames into the
// buffers.
OXA_STATUS _OxaFjelkFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (Read(handle, FJELK_QRX_ENA(queue)) & FJELK_QENA_STAT) {
    OxaDebugPrint(FJELK_DEBUG_ALLOCATION,
                  "Error in _OxaFjelkFreeReceiveResourcesPerQueue: Rx queue no %d is still enabled. "
                  "Disable queue prior to freeing its resources. \n",
                  queue);
    return FJELK_OXA_QUEUE_DISABLE_FAILED;
  }
  (void)fjelk_clear_lan_rx_queue_context(_OxaFjelkHw(handle), static_cast<std::uint16_t>(queue));
  if (q->oxa.Ring != nullptr) OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "Freeing RX descriptors.\n");
  if (q->oxa.Buffers != nullptr) OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "Freeing RX buffers.\n");
  ReleaseRxMemory(handle, q);
  return OXA_SUCCESS;
}

// Disables and frees the receive queues one by one. One that will not stop keeps its memory, and
// the failure is reported after the remaining queues have been handled. Without receive records
// there is nothing to do and the result is success.
OXA_STATUS _OxaFjelkFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS result = OXA_SUCCESS;
  if (family == nullptr || family->rx_queue_records == nullptr) return result;
  for (std::uint32_t q = 0; q < family->rx_queue_count; ++q) {
    if (_OxaFjelkDisableQueue(handle, q, FALSE) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_ALLOCATION,
                    "Error in _OxaFjelkFreeReceiveResources: Could not disable Rx queue no %d\n", q);
      result = FJELK_OXA_QUEUE_DISABLE_FAILED;
      continue;
    }
    (void)_OxaFjelkFreeReceiveResourcesPerQueue(handle, q);
  }
  return result;
}

// Hands the source queue's buffers to the target, sets the target up and makes it the current
// receive queue, which avoids allocating a second set of buffers. Afterwards the source record is
// empty and owns nothing.
OXA_STATUS _OxaFjelkMoveReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t target,
                                         std::uint32_t source) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_RX_QUEUE* t = _OxaFjelkRxQueue(handle, target);
  FJELK_RX_QUEUE* s = _OxaFjelkRxQueue(handle, source);
  if (t == nullptr || s == nullptr) return FJELK_OXA_QUEUE_ALLOCATION_FAILED;
  if (t == s) {
    // Moving a queue onto itself only sets it up again.
    (void)_OxaFjelkSetupReceiveQueue(handle, target);
    family->current_rx_queue = target;
    return OXA_SUCCESS;
  }
  // Leaves the target empty after a failure, even if it had its own ring before. Pointers shared
  // with the source are dropped first, because releasing them through the target would free memory
  // the source record still refers to.
  auto fail = [&](const char* message) {
    if (message != nullptr) OxaDebugPrint(FJELK_DEBUG_ALLOCATION, "%s", message);
    // The target's tables may hold the source's buffers: only its own memory goes.
    if (t->oxa.Buffers == s->oxa.Buffers) {
      t->oxa.Buffers = nullptr;
      t->oxa.BufferPhysicalAddresses = nullptr;
      t->oxa.BufferCount = 0;
    }
    if (t->oxa.Ring == s->oxa.Ring) t->oxa.Ring = nullptr;
    if (t->oxa.ShadowRing == s->oxa.ShadowRing) t->oxa.ShadowRing = nullptr;
    ReleaseRxMemory(handle, t);
    *t = FJELK_RX_QUEUE{};
    return FJELK_OXA_QUEUE_ALLOCATION_FAILED;
  };
  if (s->oxa.Buffers == nullptr) return fail("OxaFjelkAllocateReceiveResources: Rx Buffer Alloc Failed\n");
  if (s->oxa.BufferCount == 0) return fail("RX buffers count is zero - skipping allocation.\n");
  // Two cases from here: a target without a ring takes over the whole record, including descriptor
  // count and type; one with a ring keeps its own count and type and takes only the buffers.
  if (t->oxa.Ring == nullptr) {
    // The whole source record moves: ring, shadow ring and buffers.
    *t = *s;
  } else {
    // The target keeps its ring and takes the source's buffers; its own
    // buffers and the source's ring are freed so nothing is left behind.
    if (t->oxa.Buffers != nullptr) {
      for (std::uint32_t i = 0; i < t->oxa.BufferCount; ++i) FreeDma(handle, t->oxa.Buffers[i]);
      OxaFreeMemory(t->oxa.Buffers, kSource, __LINE__);
      OxaFreeMemory(t->oxa.BufferPhysicalAddresses, kSource, __LINE__);
    }
    // The buffer count may now differ from the target's descriptor count. Set-up copes with too
    // few buffers by writing address 0 into descriptors that have none.
    t->oxa.Buffers = s->oxa.Buffers;
    t->oxa.BufferPhysicalAddresses = s->oxa.BufferPhysicalAddresses;
    t->oxa.BufferCount = s->oxa.BufferCount;
    FreeDma(handle, s->oxa.Ring);
    OxaFreeMemory(s->oxa.ShadowRing, kSource, __LINE__);
  }
  for (std::uint32_t i = 0; i < t->oxa.BufferCount; ++i) {
    if (t->oxa.Buffers[i] == nullptr) return fail("OxaFjelkAllocateReceiveResources: Rx Buffer Alloc Failed\n");
    // Clears the frames the source queue received, so they cannot be mistaken for data of the
    // target.
    std::memset(t->oxa.Buffers[i], 0, _OxaFjelkBufferSize());
  }
  *s = FJELK_RX_QUEUE{};
  (void)_OxaFjelkSetupReceiveQueue(handle, target);
  family->current_rx_queue = target;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return _OxaFjelkDisableQueue(handle, queue, FALSE);
}

// Both unit switches succeed without doing anything; queues are switched individually through the
// enable and disable functions.
OXA_STATUS _OxaFjelkSetTransmitUnit(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }
OXA_STATUS _OxaFjelkSetReceiveUnit(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }

// ---------------------------------------------------------------------------
// Set-up

OXA_STATUS _OxaFjelkSetupTransmitQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // Resets the ring, the software indexes and the head and tail registers, writes a new context
  // and enables the queue. The order matters because the hardware reads the context when the queue
  // is enabled. The ring must have been allocated beforehand.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (q->oxa.Ring == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  std::memset(q->oxa.Ring, 0, q->oxa.DescriptorCount * kDescriptorBytes);
  // Assigns the queue to this physical function, whose number starts at bit 2: function 3 gives (3
  // << 2) | 2 = 14.
  Write(handle, FJELK_QTX_CTL(queue), (_OxaFjelkGetPfNumber(handle) << 2) | 2);
  q->oxa.NextToUse = 0;
  // The ring was just cleared, so the full count is free and no descriptor refers to a buffer.
  q->oxa.FreeCount = q->oxa.DescriptorCount;
  for (std::uint32_t i = 0; i < q->oxa.DescriptorCount; ++i) q->oxa.BufferIndexes[i] = 0xFFFFFFFFu;
  q->oxa.CleanIndex = 0;
  q->oxa.HeadRegister = 0;
  Write(handle, FJELK_QTX_TAIL(queue), 0);
  Write(handle, FJELK_QTX_HEAD(queue), 0);
  // A head value left from an earlier run would otherwise look like progress on the new ring.
  if (q->oxa.HeadWriteBack != nullptr) *q->oxa.HeadWriteBack = 0;
  // The mode is sampled here, so a change made through _OxaFjelkSetResourceCalculationMethod
  // reaches the hardware only at the next set-up.
  const bool head_write_back = record->TxCompletionMode == FJELK_COMPLETION_HEAD_WRITEBACK;
  if (head_write_back) OxaDebugPrint(8, "Turning on head write-back feature.\n");

  FJELK_HMC_TXQ_CONTEXT context = {};
  context.head = 0;
  context.new_context = 1;
  // The context takes the base in 128-byte units: a ring at 0x12345000 is stored as 0x2468A0.
  context.base = q->oxa.RingPhysicalAddress / 128;
  context.qlen = static_cast<std::uint16_t>(q->oxa.DescriptorCount);
  if (head_write_back) {
    context.head_wb_ena = 1;
    context.head_wb_addr = q->oxa.HeadWriteBackPhysicalAddress;
  }
  if (record->EnabledOffloads & 0x10000) context.u90 = 1;
  // The handle is stored low byte first: bytes 0x34 and 0x12 give 0x1234. It comes from the main
  // VSI's properties, so those must be filled in before a transmit queue is set up.
  context.rdylist = static_cast<std::uint16_t>(family->main_vsi.info[kReadyListOffset] |
                                               family->main_vsi.info[kReadyListOffset + 1] << 8);
  context.u28 = 1;
  context.u29 = 1;
  FJELK_HW* hw = &family->hw;
  OXA_STATUS result = OXA_SUCCESS;
  if (fjelk_clear_lan_tx_queue_context(hw, static_cast<std::uint16_t>(queue)) != FJELK_SUCCESS ||
      fjelk_set_lan_tx_queue_context(hw, static_cast<std::uint16_t>(queue), &context) != FJELK_SUCCESS) {
    result = FJELK_OXA_CONFIGURATION_FAILED;
  }
  const OXA_STATUS enabled = _OxaFjelkEnableQueue(handle, queue, TRUE);
  // A context failure outranks the result of the enable.
  return result != OXA_SUCCESS ? result : enabled;
}

// Tries each transmit queue and ignores the individual results. Queues without a ring are turned
// down by the set-up function, so only allocated ones come up.
OXA_STATUS _OxaFjelkSetupTransmitQueues(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family->tx_queue_records == nullptr) return OXA_SUCCESS;
  for (std::uint32_t q = 0; q < family->tx_queue_count; ++q) (void)_OxaFjelkSetupTransmitQueue(handle, q);
  return OXA_SUCCESS;
}

// Writes buffer addresses into the descriptors, programs the context, sets the tail and enables
// the queue. A queue without a ring counts as success, so callers may run this before anything is
// allocated.
OXA_STATUS _OxaFjelkSetupReceiveQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (q == nullptr || q->oxa.Ring == nullptr) return OXA_SUCCESS;
  // Type 1 selects 32-byte descriptors on a ring sized for 16-byte ones, so half as many fit: 512
  // units give 256 descriptors in the same 8192 bytes.
  const bool wide = q->oxa.DescriptorType == 1;
  const std::uint32_t size = wide ? 32 : 16;
  const std::uint32_t usable = wide ? q->oxa.DescriptorCount / 2 : q->oxa.DescriptorCount;
  q->oxa.ReadyCount = 0;
  auto* ring = static_cast<std::uint8_t*>(q->oxa.Ring);
  auto* shadow = static_cast<std::uint8_t*>(q->oxa.ShadowRing);
  for (std::uint32_t i = 0; i < usable; ++i) {
    std::uint8_t local[32] = {};
    // In the wide layout every second buffer is used, so descriptor 255 takes buffer 510 and the
    // odd-numbered ones stay idle.
    const std::uint32_t buffer = wide ? 2 * i : i;
    const std::uint64_t pa = buffer < q->oxa.BufferCount ? q->oxa.BufferPhysicalAddresses[buffer] : 0;
    // Stores the address least significant byte first in the descriptor's first 8 bytes; the rest
    // stays zero.
    for (int b = 0; b < 8; ++b) local[b] = static_cast<std::uint8_t>(pa >> (8 * b));
    OxaWriteDescriptor(ring + i * size, local, wide ? 4 : 0, 0);
    // The shadow uses the same stride as the ring, so both must be laid out again when the type
    // changes.
    std::memset(shadow + i * size, 0, size);
  }
  FJELK_HMC_RXQ_CONTEXT context = {};
  context.head = 0;
  context.base = q->oxa.RingPhysicalAddress / 128;
  // The length counts descriptors in the chosen layout, not the 16-byte units of DescriptorCount.
  context.qlen = static_cast<std::uint16_t>(usable);
  const std::uint32_t buffer_size = _OxaFjelkBufferSize();
  // Buffer size in 128-byte units: 2048 bytes are stored as 16.
  context.dbuff = static_cast<std::uint16_t>(buffer_size / 128);
  context.dsize = wide ? 1 : 0;
  context.crcstrip = 1;
  // Five buffers' worth, kept to the low 14 bits: 2048-byte buffers give 10240.
  context.rxmax = (5 * buffer_size) & 0x3FFF;
  FJELK_HW* hw = &family->hw;
  (void)fjelk_clear_lan_rx_queue_context(hw, static_cast<std::uint16_t>(queue));
  (void)fjelk_set_lan_rx_queue_context(hw, static_cast<std::uint16_t>(queue), &context);
  // The tail stops at the last descriptor instead of wrapping to 0, since equal head and tail
  // would mean an empty ring. With 512 descriptors the tail is 511.
  q->last_index = usable - 1;
  Write(handle, FJELK_QRX_TAIL(queue), 0);
  Write(handle, FJELK_QRX_TAIL(queue), q->last_index);
  const OXA_STATUS status = _OxaFjelkEnableQueue(handle, queue, FALSE);
  q->oxa.NextToClean = 0;
  return status;
}

OXA_STATUS _OxaFjelkSetupFirstReceiveQueue(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkSetupReceiveQueue(handle, 0);
}

// Brings up the allocated transmit queues and receive queue 0. Failures are not passed on, so
// success here does not prove that a queue is running.
OXA_STATUS _OxaFjelkSetupTxRxQueues(OXA_ADAPTER_HANDLE handle) {
  (void)_OxaFjelkSetupTransmitQueues(handle);
  (void)_OxaFjelkSetupFirstReceiveQueue(handle);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Current queues and queue questions

OXA_STATUS _OxaFjelkSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // Selects the queue used by the calls that take no queue number, allocating and setting it up on
  // first use. The selection is stored before that work, so it stays changed even if a later step
  // fails.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  family->current_tx_queue = queue;
  OXA_STATUS status = OXA_SUCCESS;
  if (q->oxa.Ring == nullptr) {
    // A count of 0 asks for the default descriptor count.
    status = _OxaFjelkAllocateTransmitResourcesPerQueue(handle, 0, queue);
    if (status == OXA_SUCCESS) (void)_OxaFjelkSetupTransmitQueue(handle, queue);
  }
  // Set-up normally has enabled the queue already; the enable below serves one that has a ring but
  // was switched off.
  if (OxaIsQueueEnabled(handle, queue, TRUE)) return status;
  return _OxaFjelkEnableQueue(handle, queue, TRUE);
}

OXA_STATUS _OxaFjelkSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // The receive counterpart of _OxaFjelkSetCurrentTxQueue. First use gives the queue its own ring
  // and buffers, in contrast to _OxaFjelkMoveReceiveResources, which reuses those of another
  // queue.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  family->current_rx_queue = queue;
  OXA_STATUS status = OXA_SUCCESS;
  if (q->oxa.Ring == nullptr) {
    status = _OxaFjelkAllocateReceiveResourcesPerQueue(handle, 0, queue);
    if (status == OXA_SUCCESS) (void)_OxaFjelkSetupReceiveQueue(handle, queue);
  }
  if (OxaIsQueueEnabled(handle, queue, FALSE)) return status;
  return _OxaFjelkEnableQueue(handle, queue, FALSE);
}

// This and the three getters after it read the family record directly, so the handle must belong
// to an adapter whose family record exists.
std::uint32_t _OxaFjelkGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkFamily(handle)->current_tx_queue;
}
std::uint32_t _OxaFjelkGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkFamily(handle)->current_rx_queue;
}
std::uint32_t _OxaFjelkGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkFamily(handle)->tx_queue_count;
}
std::uint32_t _OxaFjelkGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkFamily(handle)->rx_queue_count;
}

// Reports the hardware's status bit, not the request bit, so a queue that was asked to start but
// has not yet done so counts as disabled.
BOOLEAN _OxaFjelkIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  return (Read(handle, EnableRegister(queue, transmit)) & FJELK_QENA_STAT) != 0 ? TRUE : FALSE;
}

// Copies the current queue's record. The copy is shallow: its ring and table pointers still belong
// to the queue and become stale once its resources are freed, and its indexes do not follow later
// traffic.
OXA_STATUS _OxaFjelkGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out) {
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, _OxaFjelkGetCurrentTxQueue(handle));
  if (out == nullptr || q == nullptr) return OXA_INVALID_PARAMETER;
  *out = q->oxa;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out) {
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, _OxaFjelkGetCurrentRxQueue(handle));
  if (out == nullptr || q == nullptr) return OXA_INVALID_PARAMETER;
  *out = q->oxa;
  return OXA_SUCCESS;
}

// Same shallow copy as for the current queue, but for a given number and without changing the
// selection.
OXA_STATUS _OxaFjelkGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                  OXA_TX_QUEUE_RECORD* out) {
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (out == nullptr || q == nullptr) return OXA_INVALID_PARAMETER;
  *out = q->oxa;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_RX_QUEUE_RECORD* out) {
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (out == nullptr || q == nullptr) return OXA_INVALID_PARAMETER;
  *out = q->oxa;
  return OXA_SUCCESS;
}

// Answers for the current transmit queue. Without a ring the caller gets a count of 0 along with
// the error, so the output is defined in both cases.
OXA_STATUS _OxaFjelkGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, _OxaFjelkGetCurrentTxQueue(handle));
  if (q == nullptr || q->oxa.Ring == nullptr) {
    *count = 0;
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  *count = q->oxa.DescriptorCount;
  return OXA_SUCCESS;
}

// The count is in 16-byte units whatever the descriptor type; with type 1, set-up uses half that
// number of descriptors.
OXA_STATUS _OxaFjelkGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, _OxaFjelkGetCurrentRxQueue(handle));
  if (q == nullptr || q->oxa.Ring == nullptr) {
    *count = 0;
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  *count = q->oxa.DescriptorCount;
  return OXA_SUCCESS;
}

// Applies one layout to the whole set of receive queues: 0 for 16-byte, 1 for 32-byte descriptors.
// Queues that already have the type are not disturbed. Set-up ends by enabling, so a changed queue
// with a ring comes up even if it was off before.
OXA_STATUS _OxaFjelkSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  if (type > 1) return OXA_INVALID_PARAMETER;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family->rx_queue_records == nullptr || family->rx_queue_count == 0) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < family->rx_queue_count; ++i) {
    FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, i);
    if (q->oxa.DescriptorType == type) continue;
    OxaDebugPrint(0x800, "Setting descriptor type %d in queue %d\n", type, i);
    q->oxa.DescriptorType = type;
    // Without a ring the stored type is enough; the set-up after a later allocation will use it.
    if (q->oxa.Ring == nullptr) continue;
    // The hardware takes a queue's context when the queue is enabled: an
    // enabled queue goes off first so the new layout is the one it uses.
    (void)_OxaFjelkDisableQueue(handle, i, FALSE);
    (void)_OxaFjelkSetupReceiveQueue(handle, i);
  }
  return OXA_SUCCESS;
}

std::uint32_t _OxaFjelkGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t current = _OxaFjelkGetCurrentRxQueue(handle);
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, current);
  // An absent queue record reads as type 0.
  const std::uint32_t type = q != nullptr ? q->oxa.DescriptorType : 0;
  OxaDebugPrint(0x800, "Getting RX descriptor type %d for queue %d\n", type, current);
  return type;
}

// Stores how finished descriptors are to be detected, separately for each direction. An unknown
// method, or head write-back for receive, is refused before the stored mode changes.
OXA_STATUS _OxaFjelkSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                 BOOLEAN transmit) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const char* direction = transmit ? "transmit" : "receive";
  switch (method) {
    case FJELK_COMPLETION_DEFAULT:
      OxaDebugPrint(FJELK_DEBUG_QUEUE, "Setting %s resource calculation method to default\n", direction);
      break;
    case FJELK_COMPLETION_DESCRIPTOR:
      OxaDebugPrint(FJELK_DEBUG_QUEUE, "Setting %s resource calculation method to descriptor writeback\n",
                    direction);
      break;
    case FJELK_COMPLETION_HEAD_WRITEBACK:
      if (!transmit) return OXA_INVALID_PARAMETER;
      OxaDebugPrint(FJELK_DEBUG_QUEUE, "Setting %s resource calculation method to head writeback\n",
                    direction);
      break;
    default:
      return OXA_INVALID_PARAMETER;
  }
  (transmit ? record->TxCompletionMode : record->RxCompletionMode) = method;
  return OXA_SUCCESS;
}

// A fixed answer for each direction, independent of the mode currently stored.
std::uint32_t _OxaFjelkGetSupportedResourceCalculationMethods(OXA_ADAPTER_HANDLE, BOOLEAN transmit) {
  return transmit ? 5 : 1;
}

// Takes the port's limit from the upper 16 bits of the register, subtracts the CRC and caps it at
// one buffer: 1522 gives 1518. The result is also stored in the adapter record, even when the
// caller passes no output pointer.
OXA_STATUS _OxaFjelkGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint32_t port = Read(handle, FJELK_PRTGL_SAH) >> 16;
  // A register below the CRC's 4 bytes gives no frame at all.
  std::uint32_t frame = port >= 4 ? port - 4 : 0;
  frame = std::min(frame, _OxaFjelkBufferSize());
  record->MaximumFrameSize = frame;
  if (size != nullptr) *size = frame;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  std::uint32_t value = Read(handle, FJELK_STORE_BAD_PACKETS);
  if (enable) {
    // Enabling clears the low 9 bits as well as setting bit 31; disabling clears bit 31 alone, so
    // those low bits are not restored.
    value = (value & ~0x1FFu) | 0x80000000u;
  } else {
    value &= ~0x80000000u;
  }
  Write(handle, FJELK_STORE_BAD_PACKETS, value);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operation table

namespace {

// Adapts the 32-bit flag of the private table. The explicit comparison matters because BOOLEAN is
// one byte: narrowing 0x100 directly would give FALSE.
OXA_STATUS PrivateEnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t transmit) {
  return _OxaFjelkEnableQueue(handle, queue, transmit != 0 ? TRUE : FALSE);
}

OXA_STATUS PrivateDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t transmit) {
  return _OxaFjelkDisableQueue(handle, queue, transmit != 0 ? TRUE : FALSE);
}

}  // namespace

// Connects the adapter layer's operation table to the functions for this family. Generic calls
// reach the queues only through these entries, so a new operation has no effect until it is
// entered here.
void _OxaFjelkSetupQueueOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t) {
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaFjelkAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaFjelkAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaFjelkFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaFjelkFreeReceiveResources);
  _OxaSetOperation<&O::FreeReceiveResourcesPerQueue>(ops, _OxaFjelkFreeReceiveResourcesPerQueue);
  // This slot gets the move function, so its two numbers are target and source queue.
  // _OxaFjelkAllocateReceiveResourcesPerQueue takes a descriptor count and a queue in the same
  // positions and must not be put here in its place.
  _OxaSetOperation<&O::AllocateReceiveResourcesPerQueue>(ops, _OxaFjelkMoveReceiveResources);
  _OxaSetOperation<&O::DisableRxQueue>(ops, _OxaFjelkDisableRxQueue);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaFjelkSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaFjelkSetReceiveUnit);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaFjelkTransmitData);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaFjelkTransmitDataAndConfirm);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueueAndConfirm>(
      ops, _OxaFjelkTransmitDataAndDescriptorOnQueueAndConfirm);
  _OxaSetOperation<&O::TransmitDescriptorOnQueue>(ops, _OxaFjelkTransmitDescriptorOnQueue);
  _OxaSetOperation<&O::ReceiveData>(ops, _OxaFjelkReceiveData);
  _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, _OxaFjelkReceiveDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaFjelkGetReceiveResourceCount);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, _OxaFjelkTransmitDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::SetRxDescriptorType>(ops, _OxaFjelkSetRxDescriptorType);
  _OxaSetOperation<&O::GetRxDescriptorType>(ops, _OxaFjelkGetRxDescriptorType);
  _OxaSetOperation<&O::SetResourceCalculationMethod>(ops, _OxaFjelkSetResourceCalculationMethod);
  _OxaSetOperation<&O::GetResourceCalculationMethod>(ops, _OxaFjelkGetSupportedResourceCalculationMethods);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, _OxaFjelkGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecordOnQueue>(ops, _OxaFjelkGetReceiveQueueRecordOnQueue);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, _OxaFjelkGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetTransmitQueueRecordOnQueue>(ops, _OxaFjelkGetTransmitQueueRecordOnQueue);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, _OxaFjelkSetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, _OxaFjelkSetCurrentRxQueue);
  _OxaSetOperation<&O::GetCurrentTxQueue>(ops, _OxaFjelkGetCurrentTxQueue);
  _OxaSetOperation<&O::GetCurrentRxQueue>(ops, _OxaFjelkGetCurrentRxQueue);
  _OxaSetOperation<&O::GetTxQueueCount>(ops, _OxaFjelkGetTxQueueCount);
  _OxaSetOperation<&O::GetRxQueueCount>(ops, _OxaFjelkGetRxQueueCount);
  _OxaSetOperation<&O::IsQueueEnabled>(ops, _OxaFjelkIsQueueEnabled);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaFjelkGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, _OxaFjelkGetReceiveDescriptorCount);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaFjelkLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaFjelkTransmitPackets);
  _OxaSetOperation<&O::GetMaximumFrameSize>(ops, _OxaFjelkGetMaximumFrameSize);
  _OxaSetOperation<&O::SetStoreBadPacket>(ops, _OxaFjelkSetStoreBadPacket);
  _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaFjelkGetTransmitDescriptorCountOnQueue);
  // The private table is optional; without it the direct enable and disable entries are simply not
  // offered.
  if (OXA_PRIVATE_OPERATIONS* priv = record->PrivateOperations) {
    using P = OXA_PRIVATE_OPERATIONS;
    _OxaSetOperation<&P::EnableQueue>(*priv, PrivateEnableQueue);
    _OxaSetOperation<&P::DisableQueue>(*priv, PrivateDisableQueue);
  }
}
