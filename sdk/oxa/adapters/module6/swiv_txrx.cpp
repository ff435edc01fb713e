// The switch family's packet paths (see swiv_txrx.h).
#include "sdk/oxa/adapters/module6/swiv_txrx.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Sends and receives packets over descriptor rings, either singly or in sets. On the transmit
// side, packet data is copied into a pool buffer, a 16-byte descriptor is written to the ring, and
// the controller is told through the tail register or, in push mode, through per-slot registers.
// Each transmit queue remembers which pool buffer a slot holds, and the counting, waiting and
// reuse paths give it back. On the receive side, the oldest filled descriptor is read, its data
// copied out, and the slot rearmed and returned. The completion mode in the adapter record decides
// how finished work is recognised.
constexpr const char kSwtSource[] = "swiv_txrx.cpp";
// The index _OxaGetNextTransmitBuffer gives when it has no buffer to hand out.
constexpr std::uint32_t kSwtNoBuffer = 0xFFFFFFFFu;
constexpr std::uint32_t kSwtTxType = 0;  // 16-byte descriptors
constexpr std::uint32_t kSwtRxType = 4;  // 32-byte descriptors
// The FTAG flag of the transmit offload record (byte 15).
constexpr std::size_t kSwtFtagFlag = offsetof(SWIV_TX_OFFLOAD_RECORD, FtagFlag);
// Flags of a single transmit.
constexpr std::uint32_t kSwtFlagEnd = 0x1;
// With this flag set, the upper 16 bits of the flags word are the tag to insert.
constexpr std::uint32_t kSwtFlagVlan = 0x4;
constexpr std::uint32_t kSwtFlagNoCsum = 0x10;
// If at least one of these bits is enabled and a packet type is set, a single transmit has its
// descriptor completed by the offload routine.
constexpr std::uint32_t kSwtOffloadMask = 0x2200D;

// Drops the read's status: a read that does not store a value is seen as 0, which the callers
// cannot tell from a register that holds 0.
std::uint32_t SwtRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)_OxaSwivReadMacRegister32(handle, reg, &value);
  return value;
}

// Assembles the value byte by byte, so p needs no alignment.
std::uint32_t SwtLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t SwtLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void SwtPutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Exactly 1 counts as on; other non-zero values do not.
bool SwtFtag(const OXA_ADAPTER_STRUCTURE* record) { return record->TxOffloadParameters[kSwtFtagFlag] == 1; }

// ORs the bit in and never clears it, so applying it twice, at loading and again at sending, does
// no harm.
void SwtSetFtag(const OXA_ADAPTER_STRUCTURE* record, std::uint8_t* descriptor) {
  if (!SwtFtag(record)) return;
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Setting FTAG bit in TX descriptor\n");
  descriptor[15] |= SWIV_TXD_FTAG;
}

// i must already be reduced to the ring's range; the slot helpers do not wrap it.
std::uint8_t* SwtTxSlot(SWIV_TX_QUEUE_RECORD* tx, std::uint32_t i) {
  return static_cast<std::uint8_t*>(tx->ring) + std::size_t{i} * SWIV_TX_DESCRIPTOR_BYTES;
}
std::uint8_t* SwtRxSlot(OXA_RX_QUEUE_RECORD& rx, std::uint32_t i) {
  return static_cast<std::uint8_t*>(rx.Ring) + std::size_t{i} * SWIV_RX_DESCRIPTOR_BYTES;
}

// Copies the address in host byte order; memcpy spares the byte array any alignment demand.
void SwtPutAddress(std::uint8_t* descriptor, std::uint64_t address) { std::memcpy(descriptor, &address, 8); }

// Head and tail of a ring as its registers give them; false (logged) when
// either is not an index of the ring.
bool SwtHeadTail(OXA_ADAPTER_HANDLE handle, std::uint32_t head_reg, std::uint32_t tail_reg, std::uint32_t count,
                 std::uint32_t* head, std::uint32_t* tail) {
  *head = SwtRead(handle, head_reg);
  *tail = SwtRead(handle, tail_reg);
  // Both values come from hardware, and callers use them for ring arithmetic and as slot indexes,
  // hence the range check first.
  if (*head < count && *tail < count) return true;
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Invalid head/tail register values: Head = 0x%X, Tail = 0x%X, Descriptor count = 0x%X\n",
                *head, *tail, count);
  return false;
}

// Distance from tail forward to head, which for a transmit ring is the number of slots the
// controller does not hold. With 8 slots, head 5 and tail 2 give 3, head 2 and tail 5 give 5, and
// equal values give 8, an idle ring.
std::uint32_t SwtPending(std::uint32_t head, std::uint32_t tail, std::uint32_t count) {
  return tail < head ? head - tail : count + head - tail;
}

// A negative entry means the slot holds no buffer. Setting it to -1 afterwards makes repeated
// calls harmless, which matters because several paths may release the same slot.
void SwtReleaseBuffer(OXA_ADAPTER_STRUCTURE* record, SWIV_TX_QUEUE_RECORD* tx, std::uint32_t i, std::uint32_t q) {
  if (tx->buffer_indexes[i] < 0) return;
  std::uint32_t index = static_cast<std::uint32_t>(tx->buffer_indexes[i]);
  (void)_OxaReleaseTransmitBuffer(record, &index, q);
  tx->buffer_indexes[i] = -1;
}

// Polls until the last queued descriptor is finished, about one microsecond per round, so timeout
// is roughly in microseconds; 0 returns a timeout without looking. The queue is used unchecked, so
// call it only after a transmit on that queue has succeeded.
OXA_STATUS _OxaSwivWaitForTransmitCompletion(OXA_ADAPTER_HANDLE handle, SWIV_TX_QUEUE_RECORD* tx,
                                             std::uint32_t timeout, std::uint32_t q) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint32_t mode = OxaGetTxRxCompletionMode(handle, TRUE);
  // next_to_use has already moved past the packet, so the descriptor to watch is the one before
  // it; from slot 0 that is the last slot of the ring.
  const std::uint32_t last = tx->next_to_use == 0 ? tx->descriptor_count - 1 : tx->next_to_use - 1;
  // Read once, before polling, which fixes the goal: the written-back head has to catch up with
  // this tail.
  const std::uint32_t tail = SwtRead(handle, tx->tail_register);
  for (std::uint32_t round = 0; round < timeout; ++round) {
    if (mode == SWIV_METHOD_HEAD_WRITE_BACK) {
      // The fallback is not a ring index, so a queue without a write-back location runs into the
      // timeout instead of matching.
      const std::uint32_t head = tx->head_write_back != nullptr ? *tx->head_write_back : 0xFFFFFFFFu;
      if (head == tail && head < tx->descriptor_count) {
        SwtReleaseBuffer(record, tx, head, q);
        return OXA_SUCCESS;
      }
    } else {
      // Modes other than head write-back, head/tail included, test the done bit in the descriptor
      // itself.
      std::uint8_t local[16];
      const std::uint8_t* d = OxaReadDescriptor(SwtTxSlot(tx, last), local, kSwtTxType, 0);
      if ((d[15] & SWIV_TXD_DONE) != 0) {
        SwtReleaseBuffer(record, tx, last, q);
        return OXA_SUCCESS;
      }
    }
    OxaDelayMicroseconds(1);
  }
  return SWIV_OXA_TRANSMIT_TIMEOUT;
}

}  // namespace

// ---------------------------------------------------------------------------
// Methods and limits

OXA_STATUS _OxaSwivSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, BOOLEAN transmit) {
  // Stores the mode that the counting and waiting routines consult on their next call. An unknown
  // method returns 1 and leaves the old mode in place.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  const char* direction = transmit ? "transmit" : "receive";
  // Doubles as the validity marker: it stays null for a method that is not accepted.
  const char* line = nullptr;
  switch (method) {
    case SWIV_METHOD_DEFAULT: line = "Setting %s resource calculation method to default\n"; break;
    case SWIV_METHOD_WRITE_BACK: line = "Setting %s resource calculation method to descriptor writeback\n"; break;
    case SWIV_METHOD_HEAD_TAIL: line = "Setting %s resource calculation method to head/tail math\n"; break;
    case SWIV_METHOD_HEAD_WRITE_BACK:
      // Head write-back exists for transmit only; for receive it falls through to the refusal
      // below.
      if (transmit) line = "Setting %s resource calculation method to head writeback\n";
      break;
    default: break;
  }
  if (line == nullptr) return 1;
  OxaDebugPrint(SWIV_DEBUG_TXRX, line, direction);
  (transmit ? record->TxCompletionMode : record->RxCompletionMode) = method;
  return OXA_SUCCESS;
}

std::uint32_t _OxaSwivGetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
  return OxaGetTxRxCompletionMode(handle, transmit);
}

std::uint32_t _OxaSwivGetSupportedResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
  (void)handle;
  // The method values are combined into one mask. The default method is accepted by the setter but
  // is not listed here.
  return transmit ? (SWIV_METHOD_WRITE_BACK | SWIV_METHOD_HEAD_TAIL | SWIV_METHOD_HEAD_WRITE_BACK)
                  : (SWIV_METHOD_WRITE_BACK | SWIV_METHOD_HEAD_TAIL);
}

OXA_STATUS _OxaSwivGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  // The call also refreshes the limit stored in the adapter record, so it is more than a plain
  // query.
  record->MaximumFrameSize = _OxaSwivBufferSize();
  *size = record->MaximumFrameSize;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Resource counts

OXA_STATUS _OxaSwivGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* out) {
  // Counts the slots that can take new descriptors and, on the way, returns the buffers of
  // finished ones to the pool. One slot is always kept back, because a full ring would have head
  // equal to tail and look idle.
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s: (TX Queue = %X)\n", "_OxaSwivGetTransmitDescriptorCountOnQueue", q);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  if (record == nullptr || tx == nullptr || tx->ring == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "%s: ERROR: no descriptors allocated for Queue %d\n",
                  "_OxaSwivGetTransmitDescriptorCountOnQueue", q);
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t n = tx->descriptor_count;
  const std::uint32_t method = OxaGetTxRxCompletionMode(handle, TRUE);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t count = 0;
  if (method == SWIV_METHOD_HEAD_TAIL || method == SWIV_METHOD_HEAD_WRITE_BACK) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    // Cleared when a head or tail is no ring index; the result is then a count of 0 with an error
    // status, and no buffer is released.
    bool valid = true;
    if (method == SWIV_METHOD_HEAD_TAIL) {
      OxaDebugPrint(SWIV_DEBUG_TXRX, "Using Head/Tail position for TX resource count\n");
      valid = SwtHeadTail(handle, tx->head_register, tx->tail_register, n, &head, &tail);
    } else {
      OxaDebugPrint(SWIV_DEBUG_TXRX, "Using Head-Writeback to calculate TX resource count\n");
      // Read from memory that the controller updates instead of from the head register. Only the
      // tail still needs a register access.
      head = tx->head_write_back != nullptr ? *tx->head_write_back : 0xFFFFFFFFu;
      if (head >= n) {
        OxaDebugPrint(SWIV_DEBUG_TXRX,
                      "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head, n);
        valid = false;
      } else {
        tail = SwtRead(handle, tx->tail_register);
        valid = tail < n;
      }
    }
    if (!valid) {
      status = SWIV_OXA_HEAD_WRITEBACK_FAILED;
    } else {
      if (tail < head) {
        // With 8 slots, head 5 and tail 2: three slots lie between them and two are offered.
        count = head - tail - 1;
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                      tail, head, n, count);
      } else {
        // With 8 slots, head 2 and tail 5 this gives 4; on an idle ring, where both are equal, it
        // gives 7.
        count = n + head - tail - 1;
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                      tail, head, n, count);
      }
      // Goes backwards from the slot just before head, the one most recently completed. The first
      // slot without a buffer ends the walk, since older ones are taken to have been released by
      // earlier calls.
      std::uint32_t i = head == 0 ? n - 1 : head - 1;
      for (std::uint32_t walked = 0; walked < count && tx->buffer_indexes[i] != -1; ++walked) {
        SwtReleaseBuffer(record, tx, i, q);
        i = i == 0 ? n - 1 : i - 1;
      }
    }
  } else {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Using Writeback for TX resource count\n");
    // Write-back mode goes forward from the next slot to be filled, where the oldest outstanding
    // descriptor would be met first after a wrap.
    std::uint32_t i = tx->next_to_use;
    std::uint32_t passed = 0;
    do {
      std::uint8_t local[16];
      const std::uint8_t* d = OxaReadDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
      // An all-zero descriptor was never used and counts as free, although its done bit is clear.
      const bool zero = std::all_of(d, d + 16, [](std::uint8_t b) { return b == 0; });
      if (!zero && (d[15] & SWIV_TXD_DONE) == 0) {
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                      i, passed, SwtLe32(d + 4), SwtLe32(d), SwtLe32(d + 12), SwtLe32(d + 8));
        break;
      }
      if (!zero) SwtReleaseBuffer(record, tx, i, q);
      // Runs through the whole ring at most once; the test at the end of the loop lets a fully
      // free ring be counted although it starts and ends at the same slot.
      ++passed;
      i = (i + 1) % n;
    } while (i != tx->next_to_use);
    // Keeps one slot in reserve as in the other modes, without going below 0 when the first slot
    // is still busy.
    count = passed != 0 ? passed - 1 : 0;
  }
  // Tested only now, so a call with a null out still releases finished buffers before it returns
  // 1.
  if (out == nullptr) return 1;
  OxaDebugPrint(SWIV_DEBUG_TXRX, "%d TX resources available\n", count);
  *out = count;
  return status;
}

// A pure count: unlike _OxaSwivGetTransmitDescriptorCountOnQueue it releases no buffers and holds
// no slot back, so an idle ring of 8 reports 8, not 7.
OXA_STATUS _OxaSwivGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* out) {
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  if (tx == nullptr || tx->ring == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "%s: ERROR: no descriptors allocated for Queue %d\n",
                  "_OxaSwivGetTransmitResourceCountOnQueue", q);
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  if (out == nullptr) return 1;
  const std::uint32_t n = tx->descriptor_count;
  std::uint32_t count = 0;
  // Head write-back mode has no branch of its own here; it takes the register path together with
  // head/tail.
  if (OxaGetTxRxCompletionMode(handle, TRUE) == SWIV_METHOD_WRITE_BACK) {
    std::uint32_t i = tx->next_to_use;
    do {
      std::uint8_t local[16];
      const std::uint8_t* d = OxaReadDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
      const bool zero = std::all_of(d, d + 16, [](std::uint8_t b) { return b == 0; });
      if (!zero && (d[15] & SWIV_TXD_DONE) == 0) {
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Desc index %d not clean, TX resources available: %d\n", i, count);
        break;
      }
      ++count;
      i = (i + 1) % n;
    } while (i != tx->next_to_use);
  } else {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    if (!SwtHeadTail(handle, tx->head_register, tx->tail_register, n, &head, &tail)) {
      *out = 0;
      return SWIV_OXA_HEAD_WRITEBACK_FAILED;
    }
    count = SwtPending(head, tail, n);
  }
  *out = count;
  return OXA_SUCCESS;
}

// Counts the received descriptors that wait to be read and stores the number in the queue's
// ReadyCount as well. On unusable registers both are set to 0.
OXA_STATUS _OxaSwivGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* out) {
  SWIV_RX_QUEUE_RECORD* record = _OxaSwivRxQueue(handle, q);
  if (out == nullptr) return 1;
  if (record == nullptr || record->base.Ring == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  OXA_RX_QUEUE_RECORD& rx = record->base;
  const std::uint32_t n = rx.DescriptorCount;
  std::uint32_t count = 0;
  if (OxaGetTxRxCompletionMode(handle, FALSE) == SWIV_METHOD_WRITE_BACK) {
    std::uint32_t i = rx.NextToClean;
    // Bounded by the ring size, so a ring in which each descriptor is done yields n instead of
    // looping forever.
    for (std::uint32_t step = 0; step < n; ++step) {
      std::uint8_t local[32];
      const std::uint8_t* d = OxaReadDescriptor(SwtRxSlot(rx, i), local, kSwtRxType, 0);
      if ((SwtLe16(d + 8) & SWIV_RXD_DONE) == 0) break;
      ++count;
      i = (i + 1) % n;
    }
  } else {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    if (!SwtHeadTail(handle, rx.HeadRegister, rx.TailRegister, n, &head, &tail)) {
      rx.ReadyCount = 0;
      *out = 0;
      return SWIV_OXA_HEAD_WRITEBACK_FAILED;
    }
    // Filled descriptors lie from next-to-clean up to the head. The tail
    // cannot tell: after a descriptor is handed back it is next-to-clean
    // less one, but turning the receive unit on gives the controller the
    // whole ring (tail = count - 1) wherever next-to-clean stands.
    count = (head + n - rx.NextToClean % n) % n;
  }
  // In the head-based path, with 8 slots, next-to-clean 6 and head 1, the count is 3: slots 6, 7
  // and 0. Equal positions give 0.
  rx.ReadyCount = count;
  *out = count;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Packet sets

OXA_STATUS _OxaSwivLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets, std::uint32_t total,
                               std::uint32_t packet_size, void* count_place) {
  // Fills descriptors without sending them: neither the tail register nor next_to_use moves. On
  // success the count is overwritten with the number of descriptors written, which may exceed the
  // number of distinct packets because the packets are repeated in turn.
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivLoadPackets");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (record == nullptr || tx == nullptr || tx->ring == nullptr || count == nullptr || packet_size == 0)
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  // The number of distinct packets in the caller's block. At least one is assumed, so the block
  // must hold packet_size bytes even if total is smaller.
  std::uint32_t n = total / packet_size;
  if (n == 0) n = 1;
  std::uint32_t free = 0;
  (void)OxaGetTransmitResourceCountOnQueue(handle, q, &free);
  if (free == 0) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  auto* indexes = static_cast<std::uint32_t*>(OxaAllocateMemory(n * 4, kSwtSource, __LINE__));
  if (indexes == nullptr) return SWIV_OXA_ALLOCATION_FAILED;
  // 0xFFFFFFFF asks for the whole ring regardless of how many slots are free; any other count is
  // cut down to the free slots.
  std::uint32_t wanted = *count == 0xFFFFFFFFu ? tx->descriptor_count : std::min(*count, free);
  std::uint32_t loaded = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t index = _OxaGetNextTransmitBuffer(record, q);
    if (index == kSwtNoBuffer) {
      // Running out of buffers is an error only for the very first packet; later on, the packets
      // already copied are used for all the descriptors.
      if (j == 0) {
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                      j, n);
        OxaFreeMemory(indexes, kSwtSource, __LINE__);
        return SWIV_OXA_RESOURCE_UNAVAILABLE;
      }
      OxaDebugPrint(SWIV_DEBUG_TXRX,
                    "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer will "
                    "be transmitted\n",
                    j, n);
      break;
    }
    OXA_TRANSMIT_BUFFER* buffer = OxaGetTransmitBufferPoolEntry(handle, index);
    (void)OxaCopyToMappedMemory(buffer->VirtualAddress, static_cast<const std::uint8_t*>(packets) + std::size_t{j} * packet_size,
                                packet_size);
    // From here on the packets are known by their pool index. loaded counts them and becomes the
    // length of the repeating pattern.
    indexes[loaded++] = index;
  }
  std::uint8_t templ[16] = {};
  SwtPutLe16(templ + 8, packet_size);
  templ[15] = SWIV_TXD_FRESH;
  SwtSetFtag(record, templ);
  // A loaded descriptor carries the done bit, so the counting routines still treat its slot as
  // free. _OxaSwivTransmitPackets clears the bit when the packet is really sent.
  templ[15] |= SWIV_TXD_DONE;
  // Loading starts at the hardware tail. Outside push mode _OxaSwivTransmitPackets leaves that
  // register equal to next_to_use, so its next run starts with the first slot filled here.
  std::uint32_t i = SwtRead(handle, tx->tail_register) % tx->descriptor_count;
  for (std::uint32_t k = 0; k < wanted; ++k) {
    // With three packets and seven descriptors the slots receive packets 0, 1, 2, 0, 1, 2, 0.
    const std::uint32_t packet = k % loaded;
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                  packet * packet_size, i, packet_size);
    // The first use of a buffer is covered by having fetched it; each further slot that shares it
    // takes its own reference, as each slot later releases it separately.
    if (k >= loaded) (void)_OxaReferenceTransmitBuffer(record, indexes[packet], q);
    // The slot may still own a buffer from an earlier packet, which has to go back before its
    // index is overwritten.
    SwtReleaseBuffer(record, tx, i, q);
    tx->buffer_indexes[i] = static_cast<std::int32_t>(indexes[packet]);
    std::uint8_t local[16];
    std::memcpy(local, templ, 16);
    SwtPutAddress(local, OxaGetTransmitBufferPoolEntry(handle, indexes[packet])->PhysicalAddress);
    OxaWriteDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
    i = (i + 1) % tx->descriptor_count;
  }
  *count = wanted;
  OxaFreeMemory(indexes, kSwtSource, __LINE__);
  return OXA_SUCCESS;
}

// With packets given, loads them first and then sends; with null it sends what the ring already
// holds from next_to_use on. The count is both the request and, on return, the number chosen for
// sending.
OXA_STATUS _OxaSwivTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets, std::uint32_t total,
                                   std::uint32_t packet_size, void* count_place) {
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivTransmitPackets");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (record == nullptr || tx == nullptr || tx->ring == nullptr || count == nullptr)
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  if (packets != nullptr) {
    // Goes through the generic call, and count comes back as the number of descriptors loaded.
    const OXA_STATUS loaded = OxaLoadPackets(handle, q, packets, total, packet_size, count);
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Packet Count from OxaLoadPackets = %d\n", *count);
    if (loaded != OXA_SUCCESS) return loaded;
  } else {
    std::uint32_t free = 0;
    (void)OxaGetTransmitDescriptorCountOnQueue(handle, q, &free);
    *count = std::min(*count, free);
    OxaDebugPrint(SWIV_DEBUG_TXRX, "TX Packet Count = %d\n", *count);
  }
  // Sending all slots would bring the tail round to its starting point, which reads as an idle
  // ring, so one descriptor is left out.
  if (*count >= tx->descriptor_count) *count = tx->descriptor_count - 1;
  const bool push = _OxaSwivGetTxMode(handle) == SWIV_TX_MODE_PUSH;
  std::uint32_t i = tx->next_to_use;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t k = 0; k < *count; ++k) {
    std::uint8_t local[16];
    std::uint8_t* d = OxaReadDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
    // OxaReadDescriptor may answer with a pointer other than local; the copy ensures that the
    // changes below are made in local and not in place.
    if (d != local) std::memcpy(local, d, 16);
    // Takes back the mark set while loading; a left-over done bit would report the packet as
    // finished before it was sent.
    local[15] = static_cast<std::uint8_t>(local[15] & ~SWIV_TXD_DONE);
    SwtSetFtag(record, local);
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Setting TX descriptor to: 0x%08x'%08x (Queue=%4d, Packet=%4d)\n",
                  SwtLe32(local + 12), SwtLe32(local + 8), q, k);
    OxaWriteDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
    if (push) {
      status = _OxaSwivWritePushDescriptor(handle, q, i, local);
      // Leaves i on the descriptor that could not be pushed, so next_to_use stays there and the
      // next call starts with it again.
      if (status != OXA_SUCCESS) break;
    }
    i = (i + 1) % tx->descriptor_count;
  }
  // Written once, after all descriptors are in the ring, so the controller finds them complete.
  // The value is the slot after the last one to send.
  if (!push) (void)_OxaSwivWriteMacRegister32(handle, tx->tail_register, i);
  tx->next_to_use = i;
  return status;
}

OXA_STATUS _OxaSwivWritePushDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t index,
                                       const std::uint8_t* descriptor) {
  // There are only SWIV_PUSH_SLOTS register sets, so a queue used in push mode must not run beyond
  // that index.
  if (index >= SWIV_PUSH_SLOTS) {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Error: Descriptor index too large in push mode (%d).\n", index);
    return 1;
  }
  // Sends the 16 bytes as four register writes, lowest word first. A failure in between stops at
  // once and leaves the earlier words written.
  for (std::uint32_t k = 0; k < 4; ++k) {
    const OXA_STATUS status =
        _OxaSwivWriteMacRegister32(handle, SWIV_REG_PUSH(q, index, k), SwtLe32(descriptor + 4 * k));
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single packets

OXA_STATUS _OxaSwivTransmitDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer, std::uint32_t length,
                                       void* flags_place) {
  // Builds the descriptor from the flags and the adapter's offload settings, then leaves the
  // buffer, address, length and ring handling to the descriptor-level transmit. Null flags mean
  // the default descriptor bits.
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivTransmitDataOnQueue");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  std::uint8_t descriptor[16] = {};
  descriptor[15] = SWIV_TXD_FRESH;
  const auto* flags = static_cast<const std::uint32_t*>(flags_place);
  if (flags != nullptr) {
    // Flags of 0x00640004 put tag 0x0064, that is 100, into bytes 10-11.
    if ((*flags & kSwtFlagVlan) != 0) SwtPutLe16(descriptor + 10, *flags >> 16);
    if ((*flags & kSwtFlagNoCsum) != 0) descriptor[15] = static_cast<std::uint8_t>(descriptor[15] & ~SWIV_TXD_CSUM);
    if ((*flags & kSwtFlagEnd) != 0) descriptor[15] |= SWIV_TXD_END;
  }
  SWIV_TX_OFFLOAD_RECORD offload;
  // The adapter record keeps these settings as raw bytes, so they are copied into the typed record
  // before a field is read.
  std::memcpy(&offload, record->TxOffloadParameters, sizeof offload);
  if ((record->EnabledOffloads & kSwtOffloadMask) != 0 && offload.PacketType != 0) {
    // The offload routine fills bytes 12-15 of the whole 16-byte descriptor.
    const std::uint32_t result = _OxaSwivSetupTxOffloadInDescriptor(handle, q, descriptor);
    if (result != 0) return result;
  }
  return OxaTransmitDataAndDescriptorOnQueue(handle, q, buffer, length, flags != nullptr ? *flags : 0, descriptor);
}

// Waits only if the transmit was accepted; its error is returned unchanged.
// SWIV_OXA_TRANSMIT_TIMEOUT means that the packet was queued but not seen to finish in time.
OXA_STATUS _OxaSwivTransmitDataOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer,
                                                 std::uint32_t length, std::uint32_t timeout, void* flags) {
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivTransmitDataOnQueueAndConfirm");
  const OXA_STATUS status = _OxaSwivTransmitDataOnQueue(handle, q, buffer, length, flags);
  if (status != OXA_SUCCESS) return status;
  return _OxaSwivWaitForTransmitCompletion(handle, _OxaSwivTxQueue(handle, q), timeout, q);
}

OXA_STATUS _OxaSwivTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer,
                                                    std::uint32_t length, std::uint32_t flags, void* descriptor) {
  (void)flags;
  // Queues one descriptor at next_to_use. With a buffer, its data is copied to the pool and
  // address and length are filled in; without one, the descriptor goes out as the caller made it.
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivTransmitDataAndDescriptorOnQueue");
  if (descriptor == nullptr) return 1;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(handle, q);
  if (record == nullptr || tx == nullptr || tx->ring == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  std::uint8_t local[16];
  // All changes are made to this copy, so the caller's descriptor stays as it was.
  std::memcpy(local, descriptor, 16);
  std::uint32_t free = 0;
  (void)_OxaGenericGetTransmitResourceCountOnQueue(handle, q, &free);
  tx->free_count = free;
  // Needs more than three free slots, or exactly three if the descriptor has the end bit set.
  if (free < 3 || (free == 3 && (local[15] & SWIV_TXD_END) == 0)) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  if (buffer != nullptr) {
    // The whole packet must fit one pool buffer (and the 16-bit length).
    if (length > record->TransmitBufferPool.BufferSize || length > 0xFFFF) return 1;
    // Fetched before the slot is touched, so running out of buffers leaves the ring as it was.
    const std::uint32_t index = _OxaGetNextTransmitBuffer(record, q);
    if (index == kSwtNoBuffer) return SWIV_OXA_RESOURCE_UNAVAILABLE;
    // The old buffer of this slot is returned here at the latest, for the case that no counting or
    // waiting call has done so since the slot was last used.
    SwtReleaseBuffer(record, tx, tx->next_to_use, q);
    tx->buffer_indexes[tx->next_to_use] = static_cast<std::int32_t>(index);
    OXA_TRANSMIT_BUFFER* pool = OxaGetTransmitBufferPoolEntry(handle, index);
    (void)OxaCopyToMappedMemory(pool->VirtualAddress, buffer, length);
    SwtPutAddress(local, pool->PhysicalAddress);
    SwtPutLe16(local + 8, length);
    SwtSetFtag(record, local);
    // A done bit in the caller's descriptor would make the wait loop report completion at once.
    local[15] = static_cast<std::uint8_t>(local[15] & ~SWIV_TXD_DONE);
  }
  const std::uint32_t i = tx->next_to_use;
  OxaWriteDescriptor(SwtTxSlot(tx, i), local, kSwtTxType, 0);
  // Advanced before the controller is told, because the tail register takes the slot after the
  // last valid descriptor.
  tx->next_to_use = (i + 1) % tx->descriptor_count;
  if (_OxaSwivGetTxMode(handle) == SWIV_TX_MODE_PUSH) return _OxaSwivWritePushDescriptor(handle, q, i, local);
  return _OxaSwivWriteMacRegister32(handle, tx->tail_register, tx->next_to_use);
}

// The queue can be passed to the wait without a check: a transmit that succeeded has already found
// it and its ring.
OXA_STATUS _OxaSwivTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                              void* buffer, std::uint32_t length,
                                                              std::uint32_t timeout, std::uint32_t flags,
                                                              void* descriptor) {
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivTransmitDataAndDescriptorOnQueueAndConfirm");
  const OXA_STATUS status = _OxaSwivTransmitDataAndDescriptorOnQueue(handle, q, buffer, length, flags, descriptor);
  if (status != OXA_SUCCESS) return status;
  return _OxaSwivWaitForTransmitCompletion(handle, _OxaSwivTxQueue(handle, q), timeout, q);
}

// A null buffer skips the copy step, so address, length and flag bits must already be right in the
// caller's descriptor.
OXA_STATUS _OxaSwivTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* descriptor) {
  return _OxaSwivTransmitDataAndDescriptorOnQueue(handle, q, nullptr, 0, 0, descriptor);
}

// ---------------------------------------------------------------------------
// Receive

OXA_STATUS _OxaSwivGetRxRssInfo(OXA_ADAPTER_HANDLE handle, const std::uint8_t* d, std::uint32_t* flags) {
  // The low four bits of byte 0 give the hash type. Type 0 returns before flags or the stored hash
  // change, so the hash in the record can belong to an earlier packet.
  const std::uint32_t type = d[0] & 0xF;
  if (type == 0) return SWIV_OXA_FEATURE_NOT_ENABLED;
  *flags |= type << 23;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record != nullptr) {
    // flags already has the type at this point, so a missing adapter record costs only the stored
    // hash.
    record->ReceivedRssHash = SwtLe32(d + 4);
    // The diagnostics read the last received hash from the queue-pool word,
    // as the other families leave it there.
    record->PlaxenSettings.Setting2 = record->ReceivedRssHash;
  }
  return OXA_SUCCESS;
}

std::uint32_t _OxaSwivRxFlags(OXA_ADAPTER_HANDLE handle, const std::uint8_t* d) {
  const std::uint16_t status = SwtLe16(d + 8);
  // Without this bit the caller gets 0, and neither hash nor tag is evaluated.
  if ((status & SWIV_RXD_PACKET) == 0) return 0;
  // Translates descriptor status bits into the flags callers receive. Status 0x2000 together with
  // the packet bit gives 0x100001; the two tests with paired masks report one flag if either of
  // their bits is set.
  std::uint32_t flags = (status & 0x2000) != 0 ? 0x100001 : 0x1;
  if ((status & 0x400) != 0) flags |= 0x400000;
  if ((status & (0x8000 | 0x1000)) != 0) flags |= 0x40;
  if ((status & (0x4000 | 0x800)) != 0) flags |= 0x20;
  (void)_OxaSwivGetRxRssInfo(handle, d, &flags);  // hash type 0: no hash, flags as they are
  const std::uint16_t tag = SwtLe16(d + 14);
  // A tag of 0 is not reported, so it looks the same as a packet without a tag.
  if (tag != 0) {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
    flags |= static_cast<std::uint32_t>(tag) << 16;
  }
  return flags;
}

OXA_STATUS _OxaSwivReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer, std::uint32_t* length,
                                      std::uint32_t* flags) {
  // Passes null for the descriptor output, for callers that want only data, length and flags.
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Entering %s\n", "_OxaSwivReceiveDataOnQueue");
  return OxaReceiveDataAndDescriptorOnQueue(handle, q, buffer, length, flags, nullptr);
}

OXA_STATUS _OxaSwivReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer,
                                                   std::uint32_t* length, std::uint32_t* flags, void* out) {
  SWIV_RX_QUEUE_RECORD* record = _OxaSwivRxQueue(handle, q);
  if (record == nullptr || record->base.Ring == nullptr || record->base.Buffers == nullptr)
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  OXA_RX_QUEUE_RECORD& rx = record->base;
  // Packets are taken strictly in ring order, one descriptor per call.
  const std::uint32_t i = rx.NextToClean;
  std::uint8_t local[32];
  const std::uint8_t* d = OxaReadDescriptor(SwtRxSlot(rx, i), local, kSwtRxType, 0);
  // The slot is rewritten before this call returns, so the later steps and the caller's copy work
  // from this snapshot.
  if (d != local) std::memcpy(local, d, 32);
  const std::uint16_t status = SwtLe16(local + 8);
  // Nothing has been changed yet at this point, so the call can simply be repeated until a packet
  // is there.
  if ((status & SWIV_RXD_DONE) == 0) {
    OxaDebugPrint(SWIV_DEBUG_TXRX, "%s: Resource not available (Queue = %d). Descriptor Physical:  %08X'%08X\n",
                  "_OxaSwivReceiveDataAndDescriptorOnQueue", q,
                  static_cast<std::uint32_t>((rx.RingPhysicalAddress + 32ull * i) >> 32),
                  static_cast<std::uint32_t>(rx.RingPhysicalAddress + 32ull * i));
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t packet_length = SwtLe16(local + 12);
  const std::uint16_t word = SwtLe16(local + 2);
  // Bits 5-14 hold the header length and bit 15 the small mark: 0x8800 means small with 64 bytes.
  const std::uint32_t header_length = (word >> 5) & 0x3FF;
  const bool small = (word & 0x8000) != 0;
  OxaDebugPrint(SWIV_DEBUG_TXRX, "Descriptor index: %02d: at [0x%08x]: %08x'%08x|%08x'%08x|%08x'%08x|%08x'%08x\n", i,
                static_cast<std::uint32_t>(rx.RingPhysicalAddress + 32ull * i), SwtLe32(local + 4), SwtLe32(local),
                SwtLe32(local + 12), SwtLe32(local + 8), SwtLe32(local + 20), SwtLe32(local + 16), SwtLe32(local + 28),
                SwtLe32(local + 24));
  OxaDebugPrint(SWIV_DEBUG_TXRX, "RX descriptor: status = 0x%04x, packet length = %d, hdr length = %d, small = %d\n",
                status, packet_length, header_length, small ? 1 : 0);
  if (flags != nullptr) *flags = _OxaSwivRxFlags(handle, local);
  // length is the room available on entry and the bytes copied on return. With no buffer or no
  // room the data is not copied, yet the descriptor is still returned below, so the packet is
  // discarded.
  if (buffer != nullptr && length != nullptr && *length != 0) {
    std::uint32_t maximum = 0;
    (void)_OxaSwivGetMaximumFrameSize(handle, &maximum);
    *length = std::min({*length, packet_length, maximum});
    // A packet marked small is limited by the header length too. What exceeds the final length is
    // lost, since the buffer is not kept for a second call.
    if (small) {
      *length = std::min(*length, header_length);
      (void)OxaCopyFromMappedMemory(buffer, rx.Buffers[i], *length);
      OxaDebugPrint(SWIV_DEBUG_TXRX, "%d) Length of the small packet = %d\n", i, *length);
    } else {
      (void)OxaCopyFromMappedMemory(buffer, rx.Buffers[i], *length);
      OxaDebugPrint(SWIV_DEBUG_TXRX, "%d) Length of the packet = %d\n", i, *length);
      // The two length tests only log; the data has been copied and the call still succeeds.
      if (packet_length > SWIV_MAX_BUFFER_BYTES)
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Error: too large packet received (length = %d)\n", packet_length);
      if (packet_length < SWIV_RX_MIN_LENGTH)
        OxaDebugPrint(SWIV_DEBUG_TXRX, "Error: too small packet received (length = %d)\n", packet_length);
    }
    OxaDebugPrint(SWIV_DEBUG_TXRX, "%d) Buffer Address: %08X\n", i,
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(rx.Buffers[i])));
  }
  if (out != nullptr) std::memcpy(out, local, 32);
  // Has to come last: it gives the data buffer back to the controller, which may then overwrite
  // it.
  return _OxaSwivReturnRxDescriptor(handle, q, i);
}

// Rearms slot i and moves next-to-clean past it. It assumes that descriptors come back in ring
// order, as the receive path does by passing NextToClean itself.
OXA_STATUS _OxaSwivReturnRxDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t i) {
  SWIV_RX_QUEUE_RECORD* record = _OxaSwivRxQueue(handle, q);
  if (record == nullptr || record->base.Ring == nullptr) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  OXA_RX_QUEUE_RECORD& rx = record->base;
  std::uint8_t local[32];
  const std::uint8_t* d = OxaReadDescriptor(SwtRxSlot(rx, i), local, kSwtRxType, 0);
  // Keeps the used descriptor in the shadow ring, because the ring slot is about to be replaced.
  std::memcpy(static_cast<std::uint8_t*>(rx.ShadowRing) + std::size_t{i} * SWIV_RX_DESCRIPTOR_BYTES, d, 32);
  std::uint8_t fresh[32] = {};
  SwtPutAddress(fresh, rx.BufferPhysicalAddresses[i]);
  // Both address fields get the same buffer. On receive, bytes 8-15 carried status, length and
  // tag, so this also replaces the old results.
  SwtPutAddress(fresh + 8, rx.BufferPhysicalAddresses[i]);
  OxaWriteDescriptor(SwtRxSlot(rx, i), fresh, kSwtRxType, 0);
  (void)_OxaSwivWriteMacRegister32(handle, rx.TailRegister, i);
  // The tail names the slot just returned, so next-to-clean is always one ahead of it; after the
  // last slot it returns to 0.
  rx.NextToClean = i + 1 == rx.DescriptorCount ? 0 : i + 1;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaSwivSetupTxRxOperations(OXA_ADAPTER_OPERATIONS& ops) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Installs the routines behind the adapter's operation table, through which generic code reaches
  // them. Helpers such as _OxaSwivReturnRxDescriptor and _OxaSwivWritePushDescriptor are not
  // entered; the packet paths call them directly.
  _OxaSetOperation<&O::SetResourceCalculationMethod>(ops, _OxaSwivSetResourceCalculationMethod);
  _OxaSetOperation<&O::GetResourceCalculationMethod>(ops, _OxaSwivGetResourceCalculationMethod);
  _OxaSetOperation<&O::GetMaximumFrameSize>(ops, _OxaSwivGetMaximumFrameSize);
  _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(ops, _OxaSwivGetTransmitDescriptorCountOnQueue);
  // This entry gets the pure count, while the descriptor-count entry above gets the variant that
  // also releases buffers; swapping them would change when buffers return to the pool.
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaSwivGetTransmitResourceCountOnQueue);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, _OxaSwivGetReceiveResourceCountOnQueue);
  _OxaSetOperation<&O::LoadPackets>(ops, _OxaSwivLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, _OxaSwivTransmitPackets);
  _OxaSetOperation<&O::TransmitData>(ops, _OxaSwivTransmitDataOnQueue);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, _OxaSwivTransmitDataOnQueueAndConfirm);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, _OxaSwivTransmitDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueueAndConfirm>(
      ops, _OxaSwivTransmitDataAndDescriptorOnQueueAndConfirm);
  _OxaSetOperation<&O::TransmitDescriptorOnQueue>(ops, _OxaSwivTransmitDescriptorOnQueue);
  _OxaSetOperation<&O::ReceiveData>(ops, _OxaSwivReceiveDataOnQueue);
  _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, _OxaSwivReceiveDataAndDescriptorOnQueue);
}
