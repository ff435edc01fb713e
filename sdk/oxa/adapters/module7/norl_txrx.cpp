// The 100G module's test queues: ring memory, transmit and receive queue
// contexts, receive queue enable and disable, the current queues and the
// small queue questions of the adapter layer.
#include "sdk/oxa/adapters/module7/norl_txrx.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Manages the memory and hardware state of the queues whose ring records hang off the
// NORL_FAMILY_RECORD. A queue first gets its rings and buffers, then its context, and a receive
// queue is enabled as the last step; freeing goes the other way and stops the queue before its
// memory is released. Receive queues after the first get memory only when they are made current.
// The ring records and the current queue numbers are the state the routines share. The final
// function enters them into the adapter's operation table.
constexpr const char kSource[] = "norl_txrx.cpp";
constexpr std::uint32_t kDebug = 0x800;
// Size of one ring slot. A receive descriptor of type 1 takes two slots, 32 bytes.
constexpr std::uint32_t kDescriptorBytes = 16;
// The contexts store the ring address shifted right by 7, which needs 128-byte alignment at least;
// 4096 meets that, so no address bits are lost. Receive buffers and the transmit pool use the same
// alignment.
constexpr std::uint32_t kRingAlignment = 4096;
constexpr std::uint32_t kHeadWriteBackAlignment = 16;
// 21 polls of 5 ms give 105 ms, which covers the 100 ms named in the timeout messages.
constexpr std::uint32_t kEnablePolls = 21;
constexpr std::uint32_t kPollDelayMs = 5;
// The contexts carry the ring length in 13 bits.
constexpr std::uint32_t kMaxDescriptors = 8191;
// Transmit set-up compares the admin queue's last status with this value and then goes on with the
// queue instead of failing.
constexpr std::uint32_t kAqErrorExists = 13;

// Registers of the function's queues (q: index within the function).
constexpr std::uint32_t TxHead(std::uint32_t q) { return 0xE0000 + 4 * q; }
// Registers of neighbouring queues are 4 bytes apart: queue 3 has its transmit tail at 0x2C000C.
constexpr std::uint32_t TxTail(std::uint32_t q) { return 0x2C0000 + 4 * q; }
constexpr std::uint32_t RxControl(std::uint32_t q) { return 0x120000 + 4 * q; }
constexpr std::uint32_t RxTail(std::uint32_t q) { return 0x290000 + 4 * q; }
constexpr std::uint32_t RxQueueRegister(std::uint32_t q) { return 0x292000 + 4 * q; }
constexpr std::uint32_t kTxEnableStatus = 0xBC82C;
// Software writes the request bit and then waits for the separate status bit kRxEnabled to follow;
// the two must not be mixed up when testing a queue's state.
constexpr std::uint32_t kRxEnableRequest = 1u << 0;
constexpr std::uint32_t kRxEnabled = 1u << 2;

// The status of the access is dropped. A read that stores nothing gives 0, which the receive
// control checks take as "not enabled".
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)_OxaNorlReadMacRegister32(handle, offset, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)_OxaNorlWriteMacRegister32(handle, offset, value);
}

// Returns zeroed memory, or null on failure. The library is handed this helper's line number, not
// that of the caller, so allocation records do not tell the call sites apart.
void* AllocateDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
                  std::uint64_t* physical) {
  void* memory = OxaAllocateDeviceDmaMemory(handle, size, alignment, physical, kSource, __LINE__);
  if (memory != nullptr) std::memset(memory, 0, size);
  return memory;
}

// Null is accepted, so the release routines can run on a ring that was only partly built.
void FreeDma(OXA_ADAPTER_HANDLE handle, void* memory) {
  if (memory != nullptr) OxaFreeDeviceDmaMemory(handle, memory, kSource, __LINE__);
}

// A requested count rounded up to a multiple of 8 (default for -1 or 0);
// 0 when the ring would not fit the context's length field.
std::uint32_t RingCount(std::uint32_t requested, std::uint32_t fallback) {
  // The fallback is returned as it stands, so the default counts must themselves be multiples of 8
  // that fit the length field.
  if (requested == 0 || requested == 0xFFFFFFFFu) return fallback;
  if (requested > kMaxDescriptors) return 0;
  const std::uint32_t rounded = (requested + 7) & ~7u;
  // Rounding can pass the limit even when the request did not: 100 becomes 104, but 8185 becomes
  // 8192 and is refused. The largest count that gets through is 8184.
  return rounded > kMaxDescriptors ? 0 : rounded;
}

// Each pointer is set to null after its memory is freed, because AllocateTxQueue decides by null
// pointers what it has to build. The descriptor count is left alone; the callers reset it.
void ReleaseTxMemory(OXA_ADAPTER_HANDLE handle, NORL_TX_RING* ring) {
  FreeDma(handle, ring->ring);
  ring->ring = nullptr;
  ring->ring_physical = 0;
  OxaFreeMemory(ring->cache, kSource, __LINE__);
  ring->cache = nullptr;
  FreeDma(handle, const_cast<std::uint32_t*>(ring->head_write_back));
  ring->head_write_back = nullptr;
  ring->head_write_back_physical = 0;
  OxaFreeMemory(ring->buffer_indexes, kSource, __LINE__);
  ring->buffer_indexes = nullptr;
}

// The frame buffers go before the table that holds their pointers. buffer_count bounds that loop
// and is therefore cleared last. The descriptor count and descriptor type stay in the record.
void ReleaseRxMemory(OXA_ADAPTER_HANDLE handle, NORL_RX_RING* ring) {
  FreeDma(handle, ring->ring);
  ring->ring = nullptr;
  ring->ring_physical = 0;
  if (ring->buffers != nullptr) {
    for (std::uint32_t i = 0; i < ring->buffer_count; ++i) FreeDma(handle, ring->buffers[i]);
  }
  OxaFreeMemory(ring->buffers, kSource, __LINE__);
  ring->buffers = nullptr;
  OxaFreeMemory(ring->buffer_physical, kSource, __LINE__);
  ring->buffer_physical = nullptr;
  OxaFreeMemory(ring->cache, kSource, __LINE__);
  ring->cache = nullptr;
  ring->buffer_count = 0;
}

// Builds what is missing: the ring with its cache and index table, and separately the head
// write-back word. An existing ring is kept and the requested count is then ignored. Any failure
// releases all of the queue's memory, including a ring that was there before the call, and sets
// the count to 0, so no half-built queue remains.
OXA_STATUS AllocateTxQueue(OXA_ADAPTER_HANDLE handle, NORL_TX_RING* ring, std::uint32_t requested) {
  auto fail = [&](const char* message) {
    OxaDebugPrint(kDebug, "%s", message);
    OxaDebugPrint(kDebug, "ERROR: TX Recource allocation failed.\n");
    ReleaseTxMemory(handle, ring);
    ring->descriptor_count = 0;
    return NORL_OXA_ALLOCATION_FAILED;
  };
  if (ring->ring == nullptr) {
    const std::uint32_t count = RingCount(requested, NORL_TX_DEFAULT_DESCRIPTORS);
    if (count == 0) return fail("ERROR: Tx Desc (DMA) alloc failed\n");
    OxaDebugPrint(kDebug, "TX Resources allocated %d\n", count);
    ring->descriptor_count = count;
    ring->ring = AllocateDma(handle, count * kDescriptorBytes, kRingAlignment, &ring->ring_physical);
    if (ring->ring == nullptr) return fail("ERROR: Tx Desc (DMA) alloc failed\n");
    OxaDebugPrint(kDebug, "TX Desc ring: v0x%p (p0x%p)\n", ring->ring,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(ring->ring_physical)));
    ring->cache = static_cast<std::uint8_t*>(OxaAllocateMemory(count * kDescriptorBytes, kSource, __LINE__));
    if (ring->cache == nullptr) return fail("ERROR: Tx Desc (cache) alloc failed\n");
    ring->buffer_indexes = static_cast<std::uint32_t*>(
        OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(std::uint32_t)), kSource, __LINE__));
    if (ring->buffer_indexes == nullptr) return fail("ERROR: Tx Buffer Index table alloc failed\n");
    // Each slot starts at all ones rather than 0; queue set-up puts the same value back whenever
    // the ring is started afresh.
    for (std::uint32_t i = 0; i < count; ++i) ring->buffer_indexes[i] = 0xFFFFFFFFu;
  }
  // Tested apart from the ring, so a queue that already has descriptors but no write-back word
  // still gets one.
  if (ring->head_write_back == nullptr) {
    ring->head_write_back = static_cast<volatile std::uint32_t*>(
        AllocateDma(handle, 4, kHeadWriteBackAlignment, &ring->head_write_back_physical));
    if (ring->head_write_back == nullptr) return fail("ERROR: Tx Head WB alloc failed\n");
    OxaDebugPrint(kDebug, "TX head writeback: v0x%p, p0x%p\n",
                  const_cast<std::uint32_t*>(ring->head_write_back),
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(ring->head_write_back_physical)));
  }
  return OXA_SUCCESS;
}

// Builds the ring and its cache, then one frame-sized buffer per 16-byte slot. As with transmit,
// an existing ring keeps its size whatever is requested, and a failure at any point releases
// everything and sets the count to 0.
OXA_STATUS AllocateRxQueue(OXA_ADAPTER_HANDLE handle, NORL_RX_RING* ring, std::uint32_t requested) {
  auto fail = [&](const char* message) {
    OxaDebugPrint(kDebug, "%s", message);
    OxaDebugPrint(kDebug, "ERROR: RX Recource allocation failed.\n");
    ReleaseRxMemory(handle, ring);
    ring->descriptor_count = 0;
    return NORL_OXA_ALLOCATION_FAILED;
  };
  if (ring->ring == nullptr) {
    const std::uint32_t count = RingCount(requested, NORL_RX_DEFAULT_DESCRIPTORS);
    if (count == 0) return fail("ERROR: Rx Desc (DMA) alloc failed\n");
    OxaDebugPrint(kDebug, "RX Resources allocated %d\n", count);
    ring->descriptor_count = count;
    ring->ring = AllocateDma(handle, count * kDescriptorBytes, kRingAlignment, &ring->ring_physical);
    if (ring->ring == nullptr) return fail("ERROR: Rx Desc (DMA) alloc failed\n");
    OxaDebugPrint(kDebug, "RX Desc ring: v0x%p (p0x%p)\n", ring->ring,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(ring->ring_physical)));
    ring->cache = static_cast<std::uint8_t*>(OxaAllocateMemory(count * kDescriptorBytes, kSource, __LINE__));
    if (ring->cache == nullptr) return fail("ERROR: Rx Desc (cache) alloc failed\n");
  }
  if (ring->buffers == nullptr || ring->buffer_physical == nullptr) {
    // Taken from the record, not from the request, because the ring may come from an earlier call
    // with another size.
    const std::uint32_t count = ring->descriptor_count;
    // Both tables have 8 bytes per slot, one for the physical address and one for the pointer, and
    // share the slot number as index.
    ring->buffer_physical = static_cast<std::uint64_t*>(OxaAllocateMemory(count * 8, kSource, __LINE__));
    if (ring->buffer_physical == nullptr) return fail("ERROR: Rx Buffer (physical ptr table) alloc failed\n");
    ring->buffers = static_cast<void**>(OxaAllocateMemory(count * 8, kSource, __LINE__));
    if (ring->buffers == nullptr) return fail("ERROR: Rx Buffer (virtual ptr table) alloc failed\n");
    // Set before the loop, because ReleaseRxMemory frees by this count: if a later buffer fails,
    // the ones already allocated are still given back.
    ring->buffer_count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      ring->buffers[i] = AllocateDma(handle, NORL_MAX_FRAME_SIZE, kRingAlignment, &ring->buffer_physical[i]);
      if (ring->buffers[i] == nullptr) return fail("ERROR: Rx Buffer (DMA) alloc failed\n");
      OxaDebugPrint(kDebug, "RX Buffer memory: v0x%p (p0x%p)\n", ring->buffers[i],
                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(ring->buffer_physical[i])));
    }
  }
  return OXA_SUCCESS;
}

// Type 1 descriptors are 32 bytes long and cover two 16-byte slots, so a ring of 512 slots holds
// 256 of them; otherwise slots and descriptors are the same number.
std::uint32_t SlotsPerDescriptor(const NORL_RX_RING* ring) { return ring->descriptor_type == 1 ? 2 : 1; }

// Switches one receive queue and waits until the hardware reports the new state. A queue already
// in the wanted state is left untouched, which means that enabling a running queue does not
// restart it.
OXA_STATUS ChangeRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, bool enable) {
  const std::uint32_t control = RxControl(queue);
  std::uint32_t value = Read(handle, control);
  if (((value & kRxEnabled) != 0) == enable) return OXA_SUCCESS;
  // Only the request bit changes; the other bits go back as they were read.
  Write(handle, control, enable ? (value | kRxEnableRequest) : (value & ~kRxEnableRequest));
  for (std::uint32_t poll = 0; poll < kEnablePolls; ++poll) {
    // The delay comes before each read, so a successful change takes at least 5 ms. After a
    // timeout the request stays written in the register.
    OxaDelayMilliseconds(kPollDelayMs);
    value = Read(handle, control);
    if (((value & kRxEnabled) != 0) == enable) return OXA_SUCCESS;
  }
  OxaDebugPrint(kDebug, enable ? "ERROR: Could not enable Rx queue no %d, although tried for 100 milliseconds\n"
                               : "ERROR: Could not disable Rx queue no %d, although tried for 100 milliseconds\n",
                queue);
  return NORL_OXA_RX_QUEUE_STATE_TIMEOUT;
}

}  // namespace

// Common way to a transmit ring record. Null means that there is no family record, no ring array,
// or a queue number beyond the count; a record that is returned may still have no descriptor
// memory, which shows as a null ring field.
NORL_TX_RING* _OxaNorlTxRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->tx_rings == nullptr || queue >= family->tx_queue_count) return nullptr;
  return static_cast<NORL_TX_RING*>(family->tx_rings) + queue;
}

// Receive counterpart with the same null rules. Callers that loop below rx_queue_count with a
// non-null ring array rely on a non-null result.
NORL_RX_RING* _OxaNorlRxRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->rx_rings == nullptr || queue >= family->rx_queue_count) return nullptr;
  return static_cast<NORL_RX_RING*>(family->rx_rings) + queue;
}

// ---------------------------------------------------------------------------
// Resources

OXA_STATUS _OxaNorlGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  // Takes the smaller of what the platform can allocate in one contiguous piece and the module's
  // own limit. The adapter record is updated if there is one, and the call succeeds without it
  // too.
  const std::uint32_t frame = std::min(OxaGetMaximumContiguousAllocationSize(), NORL_MAX_FRAME_SIZE);
  if (OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle)) record->MaximumFrameSize = frame;
  if (size != nullptr) *size = frame;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (record == nullptr || family == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  // The buffer pool is shared by the transmit queues and built only once; a later call with
  // another count leaves it as it is.
  if (record->TransmitBufferPool.Slots == nullptr) {
    const std::uint32_t buffers =
        (count == 0 || count == 0xFFFFFFFFu) ? std::max(family->tx_queue_count, NORL_TX_DEFAULT_DESCRIPTORS) : count;
    status = _OxaAllocateTransmitBuffers(record, buffers, NORL_MAX_FRAME_SIZE, kRingAlignment);
    // A partly filled pool is enough to go on with; any other failure ends the call before a queue
    // is touched.
    if (status != OXA_SUCCESS && status != NORL_OXA_POOL_PARTIAL) return status;
  }
  if (family->tx_rings == nullptr) return status;
  // The same count serves as ring size for each queue, with 0 or -1 giving the default. If one
  // queue fails, the queues before it keep their memory until _OxaNorlFreeTransmitResources runs.
  for (std::uint32_t q = 0; q < family->tx_queue_count; ++q) {
    status = AllocateTxQueue(handle, _OxaNorlTxRing(handle, q), count);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebug, "ERROR: Cannot allocate resources for all queues (%d), stopped at Q %d\n",
                    family->tx_queue_count, q);
      return status;
    }
  }
  return status;
}

OXA_STATUS _OxaNorlAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  OxaDebugPrint(kDebug, "Entering %s\n", "_OxaNorlAllocateReceiveResources");
  // Only queue 0 gets memory here. The others get theirs from _OxaNorlSetCurrentRxQueue, which
  // saves a frame buffer per slot for queues that are never selected.
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, 0);
  if (ring == nullptr) return OXA_INVALID_PARAMETER;
  return AllocateRxQueue(handle, ring, count);
}

OXA_STATUS _OxaNorlFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebug, "Entering %s\n", "_OxaNorlFreeTransmitResources");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (record == nullptr || family == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  // Without a ring array the loop is skipped, but the buffer pool below is still freed.
  for (std::uint32_t q = 0; family->tx_rings != nullptr && q < family->tx_queue_count; ++q) {
    NORL_TX_RING* ring = _OxaNorlTxRing(handle, q);
    // The firmware call takes pointers to id and TEID, so it gets copies and the ring record stays
    // out of its reach.
    std::uint16_t id = ring->queue_id;
    std::uint32_t teid = ring->queue_teid;
    // A queue without a ring was never given to the firmware.
    if (ring->ring != nullptr && norl_dis_vsi_txq(family->hw.port_info, 1, &id, &teid, 0, 0, nullptr) != 0) {
      OxaDebugPrint(kDebug, "Failed to disable Queue # %d in FW.\n", q);
    }
    if (ring->ring != nullptr) OxaDebugPrint(kDebug, "Freeing TX descriptors.\n");
    if (ring->head_write_back != nullptr) OxaDebugPrint(kDebug, "Freeing TX Head write-back memory.\n");
    // Comes after the firmware was told to drop the queue, so that the ring is not taken away from
    // a queue still in use. A refusal by the firmware is only logged and does not stop the
    // release.
    ReleaseTxMemory(handle, ring);
    *ring = NORL_TX_RING{};
  }
  // The pool goes last, once no ring is left that could refer to its buffers. Its status is the
  // only one that changes the result.
  const OXA_STATUS pool = _OxaFreeTransmitBuffers(record);
  if (pool != OXA_SUCCESS) {
    OxaDebugPrint(kDebug, "ERROR: Could not free Tx buffers.\n");
    result = pool;
  }
  return result;
}

OXA_STATUS _OxaNorlFreeReceiveResourcesPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (ring == nullptr) return OXA_INVALID_PARAMETER;
  // The hardware writes received frames into these buffers by DMA, so a queue that still runs
  // would write into memory that has been given back. The call refuses instead and leaves
  // everything in place.
  if (Read(handle, RxControl(queue)) & kRxEnabled) {
    OxaDebugPrint(kDebug,
                  "ERROR: Rx queue no %d is still enabled. Disable queue prior to freeing its resources. \n",
                  queue);
    return NORL_OXA_RX_QUEUE_STILL_ENABLED;
  }
  (void)norl_clear_rxq_ctx(_OxaNorlHw(handle), queue);
  if (ring->ring != nullptr) OxaDebugPrint(kDebug, "Freeing RX descriptors for Q%d.\n", queue);
  if (ring->buffers != nullptr) OxaDebugPrint(kDebug, "Freeing RX buffers for Q%d.\n", queue);
  ReleaseRxMemory(handle, ring);
  return OXA_SUCCESS;
}

// Stops and frees each receive queue in turn. One failure does not end the loop, and the last
// failure is what the caller gets. Having no ring array counts as success, as there is nothing to
// free.
OXA_STATUS _OxaNorlFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  OXA_STATUS result = OXA_SUCCESS;
  if (family == nullptr || family->rx_rings == nullptr) return result;
  for (std::uint32_t q = 0; q < family->rx_queue_count; ++q) {
    OXA_STATUS status = _OxaNorlDisableRxQueue(handle, q);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebug, "ERROR: Could not disable Rx queue no %d\n", q);
      result = status;
      // A queue that could not be stopped keeps its memory, for the reason given in the per-queue
      // routine; the remaining queues are still handled.
      continue;
    }
    status = _OxaNorlFreeReceiveResourcesPerQueue(handle, q);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebug, "ERROR: Could not free resources of Rx queue no %d\n", q);
      result = status;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Queue set-up

std::int32_t _OxaNorlBuildTransmitQueueGroup(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            NORL_ADD_TXQ_GROUP* group) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (family == nullptr || record == nullptr || ring == nullptr || group == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = &family->hw;
  NORL_TXQ_CTX context{};
  // The context holds the address in units of 128 bytes: 0x12345000 is stored as 0x2468A0.
  context.ring_base = ring->ring_physical >> 7;
  context.logical_port = hw->port_info != nullptr ? hw->port_info->lport : 0;
  context.pf_num = hw->pf_id;
  context.vm_vf_type = 2;
  context.src_vsi = hw->fw_vsi_num;
  // In this mode the queue reports to the family's completion queue, whose id goes into the
  // context. It must therefore exist before the group is built;
  // _OxaNorlSetupTransmitStructuresPerQueue checks that.
  if (record->TxCompletionMode == NORL_METHOD_COMPLETION_QUEUE) {
    context.completion_mode = 1;
    context.completion_queue = static_cast<std::uint16_t>(family->completion_queue.id);
  }
  context.queue_index = static_cast<std::uint16_t>(queue);
  // Must fit 13 bits, which RingCount ensures when the ring is allocated.
  context.ring_length = ring->descriptor_count;
  context.f152 = 1;
  context.f164 = 1;
  *group = NORL_ADD_TXQ_GROUP{};
  group->num_txqs = 1;
  group->txqs[0].txq_id = static_cast<std::uint16_t>(queue);
  // The fields are filled in an ordinary struct first; this call packs them into the context bytes
  // of the group as norl_tlan_ctx_info describes. Its status is the result of the whole function.
  return norl_set_ctx(&context, group->txqs[0].txq_ctx, norl_tlan_ctx_info);
}

// Puts one transmit queue into its starting state and hands it to the firmware. The memory must
// have been allocated before. The order matters: ring and counters are reset and head and tail set
// to 0 before the queue is added, so that the hardware does not start on old descriptors.
OXA_STATUS _OxaNorlSetupTransmitStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (family == nullptr || record == nullptr || family->tx_rings == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Tx Control not allocated.\n");
    return OXA_INVALID_PARAMETER;
  }
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (ring == nullptr || ring->ring == nullptr || ring->buffer_indexes == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Queue %d Tx Ring not allocated.\n", queue);
    return OXA_INVALID_PARAMETER;
  }
  const bool completion_queue = record->TxCompletionMode == NORL_METHOD_COMPLETION_QUEUE;
  if (completion_queue && !family->completion_queue.initialized) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Completion queue is not initialized\n");
    return NORL_OXA_CQ_NOT_READY;
  }
  std::memset(ring->ring, 0, ring->descriptor_count * kDescriptorBytes);
  ring->next_to_use = 0;
  // With nothing queued, all descriptors are free, and both indexes next to this line start at 0.
  ring->free_count = ring->descriptor_count;
  for (std::uint32_t i = 0; i < ring->descriptor_count; ++i) ring->buffer_indexes[i] = 0xFFFFFFFFu;
  ring->next_to_clean = 0;
  ring->spare = 0;
  Write(handle, TxHead(queue), 0);
  Write(handle, TxTail(queue), 0);

  NORL_HW* hw = &family->hw;
  NORL_ADD_TXQ_GROUP group{};
  // The group carries the packed context to the firmware, and the queue's id and TEID are read
  // from it after the call.
  NORL_STATUS status = _OxaNorlBuildTransmitQueueGroup(handle, queue, &group);
  if (status != 0) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot set CTX: %s (%s)\n", _OxaNorlGetStatusString(status),
                              _OxaNorlGetAqErrorString(hw->adminq.sq_last_status));
    return NORL_OXA_CONFIGURATION_FAILED;
  }
  status = norl_ena_vsi_txq(hw->port_info, hw->fw_vsi_num, 0, static_cast<std::uint16_t>(queue), 1, &group,
                            sizeof(group), nullptr);
  if (status != 0) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot add LAN txq: %s (%s)\n",
                              _OxaNorlGetStatusString(status), _OxaNorlGetAqErrorString(hw->adminq.sq_last_status));
    // One failure is tolerated: the admin queue reporting that the queue exists already. That
    // happens when set-up runs again on a queue that was not disabled in between. The message
    // above is printed in this case too.
    if (status != NORL_ERR_AQ_ERROR || hw->adminq.sq_last_status != kAqErrorExists) {
      return NORL_OXA_CONFIGURATION_FAILED;
    }
  }
  ring->queue_id = group.txqs[0].txq_id;
  // A queue the firmware already holds keeps the TEID it was given before.
  if (status == 0) ring->queue_teid = group.txqs[0].q_teid;
  OxaDebugPrint(kDebug, " AqData.txqs[0].tx_q_id: %d\n", ring->queue_id);
  OxaDebugPrint(kDebug, " AqData.txqs[0].queue_teid: %d\n", ring->queue_teid);
  OxaDebugPrint(kDebug, "Setup transmit structures result: Success\n");
  return OXA_SUCCESS;
}

// Fills the ring with buffer addresses, writes the queue context, sets the tail and enables the
// queue. Ring, cache and buffers must be there already. The queue should be stopped on entry,
// since the enable step does nothing for a queue that is running.
OXA_STATUS _OxaNorlSetupReceiveStructuresPerQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->rx_rings == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Rx Control not allocated.\n");
    return OXA_INVALID_PARAMETER;
  }
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (ring == nullptr || ring->ring == nullptr || ring->cache == nullptr || ring->buffers == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Queue %d Rx Ring not allocated.\n", queue);
    return OXA_INVALID_PARAMETER;
  }
  ring->ready_count = 0;
  const std::uint32_t slots = SlotsPerDescriptor(ring);
  // Ring counts are multiples of 8 when rounded by RingCount, so halving for type 1 leaves no odd
  // slot over.
  const std::uint32_t descriptors = ring->descriptor_count / slots;
  auto* bytes = static_cast<std::uint8_t*>(ring->ring);
  for (std::uint32_t d = 0; d < descriptors; ++d) {
    // With type 1, descriptor 3 starts at slot 6, byte 96, and uses the buffer of slot 6; the
    // buffers of the odd slots stay unused.
    const std::uint32_t slot = d * slots;
    // Large enough for either descriptor size. The buffer address fills the first 8 bytes and the
    // rest stays 0.
    std::uint8_t local[32] = {};
    const std::uint64_t address = slot < ring->buffer_count ? ring->buffer_physical[slot] : 0;
    std::memcpy(local, &address, sizeof(address));
    OxaWriteDescriptor(bytes + slot * kDescriptorBytes, local, slots == 2 ? 4 : 0, 0);
    std::memset(ring->cache + slot * kDescriptorBytes, 0, slots * kDescriptorBytes);
  }
  NORL_HW* hw = &family->hw;
  // A failed clear is logged and set-up goes on, because the complete context is written below;
  // only a failure of that write ends the call.
  NORL_STATUS status = norl_clear_rxq_ctx(hw, queue);
  if (status != 0) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Failed to clear RxQ context: %s\n",
                              _OxaNorlGetStatusString(status));
  }
  NORL_RXQ_CTX context{};
  context.ring_base = ring->ring_physical >> 7;
  // The length is given in descriptors, not in 16-byte slots: 512 slots are 512 for type 0 and 256
  // for type 1.
  context.ring_length = static_cast<std::uint16_t>(descriptors);
  // Buffer size in units of 128 bytes, while max_frame below is in bytes.
  context.data_buffer = NORL_MAX_FRAME_SIZE >> 7;
  context.descriptor_size = slots == 2 ? 1 : 0;
  context.f117 = 1;
  context.max_frame = NORL_MAX_FRAME_SIZE;
  context.f198 = 1;
  status = norl_write_rxq_ctx(hw, &context, queue);
  if (status != 0) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Failed to write RxQ context: %s\n",
                              _OxaNorlGetStatusString(status));
    return NORL_OXA_CONFIGURATION_FAILED;
  }
  // The tail stops one descriptor short of a full round, 511 for 512 descriptors, as a tail equal
  // to the head at 0 would look like an empty ring.
  ring->tail_index = static_cast<std::int32_t>(descriptors) - 1;
  Write(handle, RxTail(queue), 0);
  Write(handle, RxTail(queue), static_cast<std::uint32_t>(ring->tail_index));
  Write(handle, RxQueueRegister(queue), 1);
  // Comes last because frames may arrive as soon as the queue runs; by now context, descriptors
  // and tail are in place.
  const OXA_STATUS enabled = _OxaNorlEnableRxQueue(handle, queue);
  if (enabled != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR - Cannot enable RX Queue: %s\n",
                              OxaGetStatusCodeDescription(enabled));
    return enabled;
  }
  ring->next_to_clean = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlSetupTxRxResources(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebug, "Entering %s\n", "_OxaNorlSetupTxRxResources");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // Both directions need a ring array and at least one queue, otherwise nothing is set up at all.
  if (family == nullptr || family->tx_rings == nullptr || family->rx_rings == nullptr ||
      family->tx_queue_count == 0 || family->rx_queue_count == 0) {
    return OXA_INVALID_PARAMETER;
  }
  // Only queues that have rings are set up here; the others are set up when
  // they become current.
  for (std::uint32_t q = 0; q < family->tx_queue_count; ++q) {
    // The ring record itself cannot be null here, as q is below the count and the array was
    // checked above.
    if (_OxaNorlTxRing(handle, q)->ring == nullptr) continue;
    const OXA_STATUS status = _OxaNorlSetupTransmitStructuresPerQueue(handle, q);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Could not setup Tx Resources (queue context).\n");
      return status;
    }
  }
  // Receive follows only when each transmit queue succeeded. On an error the queues set up so far
  // stay as they are.
  for (std::uint32_t q = 0; q < family->rx_queue_count; ++q) {
    if (_OxaNorlRxRing(handle, q)->ring == nullptr) continue;
    const OXA_STATUS status = _OxaNorlSetupReceiveStructuresPerQueue(handle, q);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ERROR: Could not setup Rx Resources (queue context).\n");
      return status;
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlEnableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return ChangeRxQueue(handle, queue, true);
}

OXA_STATUS _OxaNorlDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return ChangeRxQueue(handle, queue, false);
}

// Accepts either value and touches no register, as does the receive version below; receive is
// started and stopped per queue through ChangeRxQueue.
OXA_STATUS _OxaNorlSetTransmitUnit(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }
OXA_STATUS _OxaNorlSetReceiveUnit(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }

// ---------------------------------------------------------------------------
// Descriptor type, current queues and queue questions

OXA_STATUS _OxaNorlSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  // 0 selects 16-byte and 1 selects 32-byte receive descriptors. The choice is applied to all
  // receive queues, not just the current one.
  if (type > 1) return OXA_INVALID_PARAMETER;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->rx_rings == nullptr || family->rx_queue_count == 0) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t q = 0; q < family->rx_queue_count; ++q) {
    NORL_RX_RING* ring = _OxaNorlRxRing(handle, q);
    if (ring->descriptor_type == type) continue;
    OxaDebugPrint(kDebug, "Setting descriptor type %d in queue %d\n", type, q);
    // Stored before the set-up because SlotsPerDescriptor reads it there. The ring memory is kept
    // and only divided up differently. A queue without memory just records the type and uses it
    // when it is set up later.
    ring->descriptor_type = type;
    result = OXA_SUCCESS;
    if (ring->ring != nullptr) {
      // The hardware reads a queue's context when the queue is enabled: a
      // running queue is stopped first so that it restarts on the new one.
      result = _OxaNorlDisableRxQueue(handle, q);
      if (result == OXA_SUCCESS) result = _OxaNorlSetupReceiveStructuresPerQueue(handle, q);
    }
  }
  return result;
}

// Answers for the current receive queue; without a ring record the answer is 0, the same as for
// 16-byte descriptors.
std::uint32_t _OxaNorlGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t current = _OxaNorlGetCurrentRxQueue(handle);
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, current);
  const std::uint32_t type = ring != nullptr ? ring->descriptor_type : 0;
  OxaDebugPrint(kDebug, "Getting RX descriptor type %d for queue %d\n", type, current);
  return type;
}

OXA_STATUS _OxaNorlSetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (family == nullptr || ring == nullptr) return OXA_INVALID_PARAMETER;
  // The queue becomes current before its memory exists, so it remains selected even if the steps
  // below fail.
  family->current_tx_queue = queue;
  if (ring->ring != nullptr) return OXA_SUCCESS;
  // First use of this queue: a count of 0 asks for the default ring size, and set-up follows at
  // once. A queue that already has a ring returned above without being reset.
  const OXA_STATUS status = AllocateTxQueue(handle, ring, 0);
  if (status != OXA_SUCCESS) return status;
  return _OxaNorlSetupTransmitStructuresPerQueue(handle, queue);
}

// Receive version of the same lazy start. Its set-up also enables the queue, so a newly selected
// queue is receiving when this returns success.
OXA_STATUS _OxaNorlSetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (family == nullptr || ring == nullptr) return OXA_INVALID_PARAMETER;
  family->current_rx_queue = queue;
  if (ring->ring != nullptr) return OXA_SUCCESS;
  const OXA_STATUS status = AllocateRxQueue(handle, ring, 0);
  if (status != OXA_SUCCESS) return status;
  return _OxaNorlSetupReceiveStructuresPerQueue(handle, queue);
}

// Without a family record this gives 0, which is also a valid queue number; callers notice the
// missing record through the null ring they get for it.
std::uint32_t _OxaNorlGetCurrentTxQueue(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? family->current_tx_queue : 0;
}

std::uint32_t _OxaNorlGetCurrentRxQueue(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? family->current_rx_queue : 0;
}

// A count of 0 without a family record makes loops over the queues end at once.
std::uint32_t _OxaNorlGetTxQueueCount(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? family->tx_queue_count : 0;
}

std::uint32_t _OxaNorlGetRxQueueCount(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? family->rx_queue_count : 0;
}

BOOLEAN _OxaNorlIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  // The queue number is not used for transmit: bit 0 of a single register gives the answer.
  // Receive is looked up per queue.
  if (transmit) return (Read(handle, kTxEnableStatus) & 1) != 0 ? TRUE : FALSE;
  return (Read(handle, RxControl(queue)) & kRxEnabled) != 0 ? TRUE : FALSE;
}

// Reports the ring size of the current transmit queue. Without a ring record the caller gets a
// count of 0 along with the error, and a null count pointer is refused only after that check.
OXA_STATUS _OxaNorlGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, _OxaNorlGetCurrentTxQueue(handle));
  if (ring == nullptr) {
    OxaDebugPrint(kDebug, "ERROR: Tx Resources not allocated.\n");
    if (count != nullptr) *count = 0;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = ring->descriptor_count;
  return OXA_SUCCESS;
}

// The number is in 16-byte slots even for type 1, where the hardware sees half as many
// descriptors.
OXA_STATUS _OxaNorlGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, _OxaNorlGetCurrentRxQueue(handle));
  if (ring == nullptr) {
    OxaDebugPrint(kDebug, "ERROR: Rx Resources not allocated.\n");
    if (count != nullptr) *count = 0;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = ring->descriptor_count;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetReceiveQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                OXA_RX_QUEUE_RECORD* buffer) {
  // The result is a snapshot taken byte by byte, so the ring record has to begin with the same
  // layout as the adapter layer's record. Pointers in the copy still lead to the live ring and go
  // stale once its resources are freed.
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (ring == nullptr || buffer == nullptr) return OXA_INVALID_PARAMETER;
  // The caller's record is the adapter layer's: never more than it holds.
  std::memcpy(static_cast<void*>(buffer), ring, std::min(sizeof(NORL_RX_RING), sizeof(OXA_RX_QUEUE_RECORD)));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* buffer) {
  return _OxaNorlGetReceiveQueueRecordOnQueue(handle, _OxaNorlGetCurrentRxQueue(handle), buffer);
}

OXA_STATUS _OxaNorlGetTransmitQueueRecordOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 OXA_TX_QUEUE_RECORD* buffer) {
  // Same kind of snapshot for transmit; index and count fields do not follow the ring after the
  // copy.
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (ring == nullptr || buffer == nullptr) return OXA_INVALID_PARAMETER;
  // The caller's record is the adapter layer's: never more than it holds
  // (the ring record's last fields, queue id and TEID, may not fit).
  std::memcpy(static_cast<void*>(buffer), ring, std::min(sizeof(NORL_TX_RING), sizeof(OXA_TX_QUEUE_RECORD)));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* buffer) {
  return _OxaNorlGetTransmitQueueRecordOnQueue(handle, _OxaNorlGetCurrentTxQueue(handle), buffer);
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaNorlSetupTxRxOperations(OXA_ADAPTER_STRUCTURE* record) {
  using O = OXA_ADAPTER_OPERATIONS;
  // The record must not be null, as it is used without a check. Each line below ties one member of
  // the table to one routine.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  _OxaSetOperation<&O::GetMaximumFrameSize>(ops, _OxaNorlGetMaximumFrameSize);
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaNorlAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaNorlAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaNorlFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaNorlFreeReceiveResources);
  _OxaSetOperation<&O::FreeReceiveResourcesPerQueue>(ops, _OxaNorlFreeReceiveResourcesPerQueue);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, _OxaNorlGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, _OxaNorlGetReceiveDescriptorCount);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, _OxaNorlGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, _OxaNorlGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetTransmitQueueRecordOnQueue>(ops, _OxaNorlGetTransmitQueueRecordOnQueue);
  _OxaSetOperation<&O::GetReceiveQueueRecordOnQueue>(ops, _OxaNorlGetReceiveQueueRecordOnQueue);
  _OxaSetOperation<&O::SetRxDescriptorType>(ops, _OxaNorlSetRxDescriptorType);
  _OxaSetOperation<&O::GetRxDescriptorType>(ops, _OxaNorlGetRxDescriptorType);
  _OxaSetOperation<&O::GetTxQueueCount>(ops, _OxaNorlGetTxQueueCount);
  _OxaSetOperation<&O::GetRxQueueCount>(ops, _OxaNorlGetRxQueueCount);
  _OxaSetOperation<&O::GetCurrentTxQueue>(ops, _OxaNorlGetCurrentTxQueue);
  _OxaSetOperation<&O::GetCurrentRxQueue>(ops, _OxaNorlGetCurrentRxQueue);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, _OxaNorlSetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, _OxaNorlSetCurrentRxQueue);
  // No entry for enabling is set here: a receive queue is enabled at the end of its set-up.
  _OxaSetOperation<&O::DisableRxQueue>(ops, _OxaNorlDisableRxQueue);
  _OxaSetOperation<&O::IsQueueEnabled>(ops, _OxaNorlIsQueueEnabled);
  _OxaSetOperation<&O::GetResourceCalculationMethod>(ops, _OxaNorlGetResourceCalculationMethods);
  _OxaSetOperation<&O::SetResourceCalculationMethod>(ops, _OxaNorlSetResourceCalculationMethod);
  // Unlike the other entries, this one does not point to an _OxaNorl routine but to a generic one.
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaGenericGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaNorlGetReceiveResourceCount);
  _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaNorlGetTransmitDescriptorCountOnQueue);
  // These two entries succeed without doing anything, so callers can use them without asking which
  // module they have.
  _OxaSetOperation<&O::SetTransmitUnit>(ops, _OxaNorlSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, _OxaNorlSetReceiveUnit);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaNorlTransmitPackets);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaNorlLoadPackets);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaNorlTransmitData);
  _OxaSetOperation<&O::TransmitDescriptorOnQueue>(ops, _OxaNorlTransmitDescriptorOnQueue);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaNorlTransmitDataAndConfirm);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, _OxaNorlTransmitDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueueAndConfirm>(
      ops, _OxaNorlTransmitDataAndDescriptorOnQueueAndConfirm);
  _OxaSetOperation<&O::ReceiveData>(ops, _OxaNorlReceiveData);
  _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, _OxaNorlReceiveDataAndDescriptorOnQueue);
}
