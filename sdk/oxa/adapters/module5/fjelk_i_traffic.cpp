// The 40G module's test traffic: loading packets into pool buffers and
// descriptors, handing descriptors to the hardware, offload (context)
// descriptors, transmit completion, receiving with status, and the counts of
// free transmit and ready receive descriptors.
#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "fjelk_i_traffic.cpp";
// Marks two things: a descriptor index that holds no pool buffer, and the answer of
// _OxaGetNextTransmitBuffer when it has none to give.
constexpr std::uint32_t kNoBuffer = 0xFFFFFFFFu;

// Transmit descriptor quadword 1.
constexpr std::uint64_t kTypeMask = 0xF;
constexpr std::uint64_t kTypeData = 0x0;
constexpr std::uint64_t kTypeContext = 0x1;
// Found in the low four bits once the hardware has finished a descriptor; both the free count and
// the completion wait look for it.
constexpr std::uint64_t kTypeDone = 0xF;
constexpr std::uint64_t kCmdEop = 0x10;
constexpr std::uint64_t kCmdRs = 0x20;
constexpr std::uint64_t kCmdIcrc = 0x40;
constexpr std::uint64_t kCmdVlan = 0x80;
constexpr std::uint32_t kSizeShift = 34;
constexpr std::uint32_t kVlanShift = 48;
// Fourteen bits of size, so one descriptor carries at most 16383 bytes. Longer values would be cut
// silently by the mask, which is why single sends check the length first.
constexpr std::uint32_t kSizeMask = 0x3FFF;

// Receive write-back quadword 1.
constexpr std::uint64_t kRxDone = 0x1;
constexpr std::uint64_t kRxEop = 0x2;
constexpr std::uint64_t kRxVlan = 0x4;
constexpr std::uint32_t kRxLengthShift = 38;
constexpr std::uint16_t kEtherTypeLldp = 0x88CC;
// How many LLDP frames one receive call may discard before it gives up.
constexpr std::uint32_t kReceiveTries = 5;

// Receive status flags for the hardware error bits 0-5.
constexpr std::uint32_t kErrorFlags[6] = {0x100000, 0x200000, 0x400000, 0x40, 0x20, 0x1000000};
// Hardware error bit 0 is the receive (CRC) error; the adapter layer's
// receive flags report it in bit 1 as every family does.
constexpr std::uint32_t kRxErrorCrc = 0x1;
constexpr std::uint32_t kRxFlagCrcError = 0x2;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// The register status is dropped; value starts at 0, so a read that stores nothing yields 0.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// Builds the value byte by byte, lowest byte first, so neither the alignment of p nor the byte
// order of the host matters. Bytes 01 02 followed by zeros give 0x0201.
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

void Put64(std::uint8_t* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The offload record lives inside a raw byte area of the adapter record; the assertion stops the
// build if it outgrows that area.
FJELK_TX_OFFLOAD_RECORD* Offload(OXA_ADAPTER_STRUCTURE* record) {
  static_assert(sizeof(FJELK_TX_OFFLOAD_RECORD) <= OXA_TX_OFFLOAD_PARAMETERS_SIZE);
  return reinterpret_cast<FJELK_TX_OFFLOAD_RECORD*>(record->TxOffloadParameters);
}

// Descriptors are 16 bytes apart. There is no range check, so callers reduce the index modulo the
// ring size first.
std::uint8_t* TxSlot(FJELK_TX_QUEUE* q, std::uint32_t index) {
  return static_cast<std::uint8_t*>(q->oxa.Ring) + 16u * index;
}

// Hands the pool buffer of descriptor `index` back (when it holds one).
void ReleaseSlot(OXA_ADAPTER_STRUCTURE* record, FJELK_TX_QUEUE* q, std::uint32_t index,
                 std::uint32_t queue) {
  if (q->oxa.BufferIndexes[index] != kNoBuffer) {
    (void)_OxaReleaseTransmitBuffer(record, &q->oxa.BufferIndexes[index], queue);
  }
  // Clearing the entry keeps a second call for the same index from releasing the buffer twice.
  q->oxa.BufferIndexes[index] = kNoBuffer;
}

// Adds header lengths and checksum requests to quadword 1 of a data descriptor. Everything is ORed
// in, so these fields must be zero on entry or already hold the same values.
void SetOffloadFields(const FJELK_TX_OFFLOAD_RECORD& offload, std::uint32_t flags, std::uint8_t* data) {
  std::uint64_t qw1 = Get64(data + 8);
  qw1 |= kCmdIcrc;
  // Lengths are stored in units: the MAC header in 2-byte words, the IP and L4 headers in 4-byte
  // words. Headers of 14, 20 and 20 bytes become 7, 5 and 5.
  qw1 |= static_cast<std::uint64_t>((offload.MacHeaderLength / 2) & 0x7F) << 16;
  qw1 |= static_cast<std::uint64_t>((offload.IpHeaderLength / 4) & 0x7F) << 23;
  qw1 |= static_cast<std::uint64_t>((offload.L4HeaderLength / 4) & 0xF) << 30;
  const std::uint16_t request = offload.RequestBits;
  // The checksum must be both enabled in flags and asked for in the request bits. The two-bit
  // field at bit 9 then becomes 1 for IpKind 0, 3 for IpKind 1 and 2 for anything else.
  if ((flags & 0x1) && (request & 0x3)) {
    if (offload.IpKind == 0) {
      qw1 |= 1u << 9;
    } else if (offload.IpKind == 1) {
      qw1 |= 3u << 9;
    } else {
      qw1 |= 1u << 10;
    }
  }
  // Each enable flag is paired with its own request bit, and 0x200000 accepts either of the two.
  // The pair only decides whether the field is set; its value at bit 12 comes from L4Kind alone: 1
  // for kind 1, 3 for kind 0, 2 for kind 2. Other kinds leave it zero.
  if (((flags & 0x4) && (request & 0x10)) || ((flags & 0x8) && (request & 0x20)) ||
      ((flags & 0x200000) && (request & 0x30))) {
    if (offload.L4Kind == 1) {
      qw1 |= 1u << 12;
    } else if (offload.L4Kind == 0) {
      qw1 |= 3u << 12;
    } else if (offload.L4Kind == 2) {
      qw1 |= 1u << 13;
    }
  }
  Put64(data + 8, qw1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Counts

OXA_STATUS _OxaFjelkGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count) {
  // Counting also has a side effect: buffers of descriptors found finished go back to the pool. In
  // head write-back mode the number comes from the distance between head and tail; in the other
  // modes the descriptors themselves are inspected.
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr || q->oxa.Ring == nullptr) {
    *count = 0;
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t n = q->oxa.DescriptorCount;
  // The raw number of free descriptors; the caller gets two less, so 512 becomes 510, 3 becomes 1
  // and anything below 3 becomes 0. The margin keeps the tail from catching up with the head,
  // since equal values are read as an empty ring.
  std::uint32_t available = 0;
  if (record->TxCompletionMode == FJELK_COMPLETION_HEAD_WRITEBACK) {
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Using Head-Writeback to calculate TX resource count\n");
    const std::uint32_t head = *q->oxa.HeadWriteBack;
    // The value indexes the ring below, so one outside it is reported as an error instead of being
    // wrapped.
    if (head >= n) {
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                    "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                    head, n);
      *count = 0;
      return FJELK_OXA_HEAD_WRITEBACK_INVALID;
    }
    // A tail beyond the ring counts from its place in the ring.
    const std::uint32_t tail = Read(handle, FJELK_QTX_TAIL(queue)) % n;
    // Descriptors from head up to tail are still with the hardware; the rest are free. With 512
    // descriptors, tail 4 and head 10 leave 6 free, while tail 500 and head 10 leave 512 + 10 -
    // 500 = 22. Equal values leave all 512.
    if (tail < head) {
      available = head - tail;
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                    "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail,
                    head, n, available);
    } else {
      available = n + head - tail;
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                    "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail,
                    head, n, available);
    }
    // Walks backwards from the last finished descriptor and releases buffers until it meets an
    // index without one. The limit of available steps keeps it out of the descriptors between head
    // and tail.
    std::uint32_t index = head;
    for (std::uint32_t walked = 0; walked < available; ++walked) {
      index = index == 0 ? n - 1 : index - 1;
      if (q->oxa.BufferIndexes[index] == kNoBuffer) break;
      ReleaseSlot(record, q, index, queue);
    }
  } else {
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Using Writeback for TX resource count\n");
    // Starts where the next descriptor will go, because only an unbroken run of free descriptors
    // from there on can be used.
    std::uint32_t index = q->oxa.NextToUse % n;
    for (std::uint32_t walked = 0; walked < n; ++walked) {
      std::uint8_t local[16];
      const std::uint8_t* d = OxaReadDescriptor(TxSlot(q, index), local, 0, 0);
      const std::uint64_t qw0 = Get64(d);
      const std::uint64_t qw1 = Get64(d + 8);
      const std::uint64_t type = qw1 & kTypeMask;
      // Descriptors still zero and context descriptors count as free at once. No buffer is
      // released for them, unlike for the finished data descriptors below.
      if ((qw0 == 0 && qw1 == 0) || type == kTypeContext) {
        ++available;
      } else if (type == kTypeDone) {
        ReleaseSlot(record, q, index, queue);
        ++available;
      } else {
        OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                      "Desc index %d not clean, TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                      index, available, static_cast<std::uint32_t>(qw0 >> 32),
                      static_cast<std::uint32_t>(qw0), static_cast<std::uint32_t>(qw1 >> 32),
                      static_cast<std::uint32_t>(qw1));
        // The first descriptor still pending ends the run; free ones beyond it are not counted.
        break;
      }
      index = (index + 1) % n;
    }
  }
  *count = available < 3 ? 0 : available - 2;
  OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "%d TX resources available (lowered by 2 from total available)\n",
                *count);
  return OXA_SUCCESS;
}

// Counts the consecutive finished receive descriptors from NextToClean on, without consuming them:
// neither NextToClean nor the tail moves. A queue without a ring is a success with count 0, unlike
// on the transmit side, where it is an error.
OXA_STATUS _OxaFjelkGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                            std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  // Comes before the ring check, so the interrupt register is written even for a queue that has no
  // ring.
  if (family->queue_interrupt_vector != 0) {
    Write(handle, FJELK_PFINT_DYN_CTLN(family->queue_interrupt_vector), 0x19);
  }
  *count = 0;
  if (q == nullptr || q->oxa.Ring == nullptr) return OXA_SUCCESS;
  const bool wide = q->oxa.DescriptorType == 1;
  const std::uint32_t size = wide ? 32 : 16;
  // DescriptorCount is in 16-byte units. A 32-byte descriptor takes two of them, so a count of 512
  // means 256 usable entries in the same memory.
  const std::uint32_t usable = wide ? q->oxa.DescriptorCount / 2 : q->oxa.DescriptorCount;
  std::uint32_t ready = 0;
  // Guards the modulo against a ring too small to hold one entry; the loop then does not run at
  // all.
  std::uint32_t index = usable != 0 ? q->oxa.NextToClean % usable : 0;
  // Bounded by the ring size, as a ring full of finished descriptors would otherwise be walked
  // round forever.
  while (ready < usable) {
    std::uint8_t local[32];
    const std::uint8_t* d =
        OxaReadDescriptor(static_cast<std::uint8_t*>(q->oxa.Ring) + index * size, local, wide ? 4 : 0, 0);
    if ((Get64(d + 8) & kRxDone) == 0) break;
    ++ready;
    index = (index + 1) % usable;
  }
  q->oxa.ReadyCount = ready;
  *count = ready;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Loading and sending packet sets

OXA_STATUS _OxaFjelkLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                std::uint32_t total_bytes, std::uint32_t packet_size, void* count_arg) {
  // Copies the packets into pool buffers and prepares descriptors in the shadow ring only. The
  // hardware sees none of them until _OxaFjelkTransmitPackets copies the shadow entries to the
  // real ring and moves the tail.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  auto* count = static_cast<std::uint32_t*>(count_arg);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr || count == nullptr || packets == nullptr || packet_size == 0) return OXA_INVALID_PARAMETER;
  // A trailing part shorter than one packet is dropped: 1000 bytes in packets of 300 give 3
  // packets.
  const std::uint32_t packet_count = total_bytes / packet_size;
  if (packet_count == 0) return OXA_INVALID_PARAMETER;
  // A packet must fit one pool buffer.
  if (packet_size > record->TransmitBufferPool.BufferSize) return OXA_INVALID_PARAMETER;
  std::uint32_t free = 0;
  (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &free);
  if (free == 0 || q->oxa.Ring == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t n = q->oxa.DescriptorCount;
  // On entry *count is the number of descriptors wanted. 0xFFFFFFFF prepares the entire ring
  // whatever is free at the moment; any other value is limited to the free descriptors.
  const std::uint32_t prepare = *count == 0xFFFFFFFFu ? n : std::min(*count, free);

  // Temporary list of the pool buffer taken for each packet. Every return below this point has to
  // free it.
  auto* buffers = static_cast<std::uint32_t*>(
      OxaAllocateMemory(packet_count * static_cast<std::uint32_t>(sizeof(std::uint32_t)), kSource, __LINE__));
  if (buffers == nullptr) return FJELK_OXA_QUEUE_ALLOCATION_FAILED;
  std::uint32_t loaded = 0;
  const auto* source = static_cast<const std::uint8_t*>(packets);
  // Running out of pool buffers is not an error as long as one packet was loaded; loaded then
  // holds how many distinct packets there are to send.
  for (; loaded < packet_count; ++loaded) {
    const std::uint32_t index = _OxaGetNextTransmitBuffer(record, queue);
    if (index == kNoBuffer) break;
    buffers[loaded] = index;
    std::memcpy(record->TransmitBufferPool.Slots[index].VirtualAddress, source + loaded * packet_size,
                packet_size);
  }
  // Has to return here, because the loop below takes a modulo by loaded.
  if (loaded == 0) {
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                  loaded, packet_count);
    OxaFreeMemory(buffers, kSource, __LINE__);
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  if (loaded < packet_count) {
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                  "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned "
                  "buffer will be transmitted\n",
                  loaded, packet_count);
  }
  // Shared by every descriptor of the set, since all packets have the same size. A packet size of
  // 60 gives 0xF000000070: 60 shifted by 34, plus the three command bits.
  const std::uint64_t template_qw1 = kTypeData | kCmdEop | kCmdRs | kCmdIcrc |
                                     (static_cast<std::uint64_t>(packet_size & kSizeMask) << kSizeShift);
  // Begins at the hardware tail because _OxaFjelkTransmitPackets starts copying shadow entries
  // from that same place. If the tail moved between the two calls, other entries would be sent.
  std::uint32_t index = Read(handle, FJELK_QTX_TAIL(queue)) % n;
  std::uint32_t packet = 0;
  // Packets repeat when there are more descriptors than packets. With 2 packets and 5 descriptors
  // the order is 0, 1, 0, 1, 0.
  for (std::uint32_t d = 0; d < prepare; ++d) {
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                  packet, index, packet_size);
    // From the second round on a buffer is shared by several descriptors. Each descriptor releases
    // its buffer separately, so each reuse needs a reference of its own.
    if (d >= loaded) (void)_OxaReferenceTransmitBuffer(record, buffers[packet], queue);
    // A buffer still recorded at this index from an earlier load is replaced.
    ReleaseSlot(record, q, index, queue);
    q->oxa.BufferIndexes[index] = buffers[packet];
    std::uint8_t* shadow = q->shadow + 16u * index;
    Put64(shadow, record->TransmitBufferPool.Slots[buffers[packet]].PhysicalAddress);
    Put64(shadow + 8, template_qw1);
    packet = (packet + 1) % loaded;
    index = (index + 1) % n;
  }
  // Buffers taken but given to no descriptor go back to the pool.
  for (std::uint32_t i = prepare; i < loaded; ++i) {
    // Release takes a pointer to the index, so it gets a copy rather than the list entry.
    std::uint32_t unused = buffers[i];
    (void)_OxaReleaseTransmitBuffer(record, &unused, queue);
  }
  OxaFreeMemory(buffers, kSource, __LINE__);
  *count = prepare;
  return OXA_SUCCESS;
}

// With packets, loads them and sends the result. Without packets, sends again what an earlier load
// left in the shadow ring, limited to the free descriptors. On success *count tells how many were
// requested from the hardware.
OXA_STATUS _OxaFjelkTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                    std::uint32_t total_bytes, std::uint32_t packet_size,
                                    void* count_arg) {
  auto* count = static_cast<std::uint32_t*>(count_arg);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  if (q->oxa.Ring == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t n = q->oxa.DescriptorCount;
  if (packets != nullptr) {
    const OXA_STATUS status = OxaLoadPackets(handle, queue, packets, total_bytes, packet_size, count);
    if (status != OXA_SUCCESS) return status;
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Packet Count from OxaLoadPackets = %d\n", *count);
    // Sending the whole ring would bring the tail back to where it started, which looks like
    // nothing to send. A ring of 512 therefore sends 510.
    if (*count == n) *count -= 2;
  } else {
    std::uint32_t free = 0;
    (void)_OxaFjelkGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    *count = std::min(*count, free);
    OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Packet Count = %d\n", *count);
  }
  std::uint32_t tail = Read(handle, FJELK_QTX_TAIL(queue));
  // The tail indexes both rings below without a modulo. A value out of range gets one more read
  // before the call fails.
  if (tail >= n) {
    OxaDebugPrint(0x800000, "Index was invalid at %d re-reading Tail Offset\n", tail);
    tail = Read(handle, FJELK_QTX_TAIL(queue));
    if (tail >= n) return FJELK_OXA_TAIL_INVALID;
  }
  const std::uint32_t sends = std::min(*count, n);
  for (std::uint32_t i = 0; i < sends; ++i) {
    std::uint8_t local[16];
    std::uint8_t* slot = TxSlot(q, tail);
    std::uint8_t* d = OxaReadDescriptor(slot, local, 0, 0);
    // The real descriptor is overwritten completely from the shadow entry at the same index, so
    // the shadow stays intact for another send.
    std::memcpy(d, q->shadow + 16u * tail, 16);
    OxaWriteDescriptor(slot, d, 0, 0);
    tail = (tail + 1) % n;
  }
  // The tail moves once, after all descriptors are in place, because the hardware may fetch
  // everything up to it straight away. NextToUse follows it so that single sends and the free
  // count continue from the same index.
  if (sends != 0) {
    Write(handle, FJELK_QTX_TAIL(queue), tail);
    q->oxa.NextToUse = tail;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single packets

void _OxaFjelkSetTransmitOffloadFields(OXA_ADAPTER_HANDLE handle, std::uint8_t* data) {
  // Uses the adapter's enabled offloads exactly as they are; the checksums implied by segmentation
  // are added only in _OxaFjelkBuildTransmitContextDescriptor.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  SetOffloadFields(*Offload(record), record->EnabledOffloads, data);
}

void _OxaFjelkBuildTransmitContextDescriptor(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                             std::uint8_t* context, BOOLEAN* context_built) {
  // Fills the offload fields of data and, when segmentation or a tunnel is requested, also writes
  // a context descriptor. The caller must send context ahead of data when *context_built is TRUE;
  // otherwise context is left untouched.
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const FJELK_TX_OFFLOAD_RECORD& offload = *Offload(record);
  // Segmentation implies the checksums it needs; the adapter's own flags stay.
  std::uint32_t flags = record->EnabledOffloads;
  *context_built = FALSE;
  if ((flags & 0x2000) && (offload.RequestBits & 0x10)) {
    // Works on the local copy of the flags. IpKind 1 with L4Kind 1, for example, adds 0x1 and 0x4
    // for this packet only.
    if (offload.IpKind == 1) flags |= 0x1;
    if (offload.L4Kind == 0) flags |= 0x8;
    if (offload.L4Kind == 1) flags |= 0x4;
    if (offload.L4Kind == 2) flags |= 0x200000;
    SetOffloadFields(offload, flags, data);
    std::memset(context, 0, 16);
    // The payload length takes 18 bits from bit 30 and the segment size 14 bits from bit 50.
    // Larger values are cut to 262143 and 16383 at most.
    const std::uint64_t qw1 = kTypeContext | 0x10 |
                              (static_cast<std::uint64_t>(offload.PayloadLength & 0x3FFFF) << 30) |
                              (static_cast<std::uint64_t>(offload.SegmentSize & 0x3FFF) << 50);
    Put64(context + 8, qw1);
    *context_built = TRUE;
    return;
  }
  if (flags & (0x4 | 0x8 | 0x200000 | 0x1)) {
    if (offload.RequestBits & (0x800 | 0x1000)) {
      std::memset(context, 0, 16);
      // Tunnel lengths are stored in 4-byte units at bit 2 and 2-byte units at bit 12. Lengths of
      // 20 and 16 with request bit 0x800 give 3 + 0x14 + 0x400 + 0x8000 = 0x8417. When both
      // request bits are set, 0x800 wins.
      std::uint32_t low = 3;
      low |= static_cast<std::uint32_t>((offload.TunnelLengths[0] / 4) & 0x7F) << 2;
      low |= (offload.RequestBits & 0x800) ? 0x400u : 0x200u;
      low |= static_cast<std::uint32_t>((offload.TunnelLengths[1] / 2) & 0x7F) << 12;
      Put64(context, low);
      Put64(context + 8, kTypeContext);
      *context_built = TRUE;
    }
    // Needed with or without a tunnel: plain checksum requests travel in the data descriptor
    // alone.
    SetOffloadFields(offload, flags, data);
  }
}

// Queues one descriptor at NextToUse. For a data descriptor with a packet, the packet is copied to
// a pool buffer, whose address and length are filled in. Without a packet, or for a context
// descriptor, the caller's 16 bytes go out unchanged. The unnamed argument is not used.
OXA_STATUS _OxaFjelkTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     void* packet, std::uint32_t length,
                                                     std::uint32_t, void* descriptor) {
  if (descriptor == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_TX_QUEUE* q = _OxaFjelkTxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (q->oxa.Ring == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  // Address and length are filled into a copy, so the caller's descriptor is not modified.
  std::uint8_t local[16];
  std::memcpy(local, descriptor, 16);
  std::uint64_t qw1 = Get64(local + 8);
  const bool context = (qw1 & kTypeMask) == kTypeContext;
  // A packet must fit one pool buffer and the descriptor's size field.
  if (packet != nullptr && !context &&
      (length > record->TransmitBufferPool.BufferSize || length > kSizeMask)) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t free = 0;
  if (packet != nullptr) {
    (void)_OxaGenericGetTransmitResourceCountOnQueue(handle, queue, &free);
  } else {
    (void)_OxaFjelkGetTransmitDescriptorCountOnQueue(handle, queue, &free);
  }
  q->oxa.FreeCount = free;
  // Three free descriptors are enough only for one that ends its packet; without the end bit more
  // must follow, so a fourth is required.
  if (free < 3 || (free == 3 && (qw1 & kCmdEop) == 0)) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t index = q->oxa.NextToUse % q->oxa.DescriptorCount;
  if (!context && packet != nullptr) {
    // Taken before the old buffer of this index is released, so an empty pool leaves the slot as
    // it was.
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(record, queue);
    if (buffer == kNoBuffer) return FJELK_OXA_RESOURCE_UNAVAILABLE;
    ReleaseSlot(record, q, index, queue);
    q->oxa.BufferIndexes[index] = buffer;
    const OXA_TRANSMIT_BUFFER& slot = record->TransmitBufferPool.Slots[buffer];
    std::memcpy(slot.VirtualAddress, packet, length);
    Put64(local, slot.PhysicalAddress);
    // ORed into the descriptor, so the caller must leave the size field zero when it passes a
    // packet.
    qw1 |= static_cast<std::uint64_t>(length & kSizeMask) << kSizeShift;
    Put64(local + 8, qw1);
  }
  OxaWriteDescriptor(TxSlot(q, index), local, 0, 0);
  q->oxa.NextToUse = (index + 1) % q->oxa.DescriptorCount;
  // A context descriptor only advances NextToUse. The tail write of the data descriptor that
  // follows hands both over together, so the hardware does not see the context without its data.
  if (!context) Write(handle, FJELK_QTX_TAIL(queue), q->oxa.NextToUse);
  return OXA_SUCCESS;
}

// With no packet, the descriptor must already carry a valid buffer address and size.
OXA_STATUS _OxaFjelkTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                              void* descriptor) {
  return _OxaFjelkTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, 0, descriptor);
}

OXA_STATUS _OxaFjelkTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                 std::uint32_t length, void* flags_arg) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint8_t data[16] = {};
  std::uint64_t qw1 = kTypeData | kCmdIcrc;
  // Asks the hardware to report completion in the descriptor. In these modes the wait and the free
  // count depend on that mark; in the others the bit is left out.
  if (record->TxCompletionMode == FJELK_COMPLETION_DEFAULT ||
      record->TxCompletionMode == FJELK_COMPLETION_DESCRIPTOR) {
    qw1 |= kCmdRs;
  }
  // Bit 0x1 ends the packet and bit 0x4 inserts a VLAN tag taken from the upper 16 bits:
  // 0x00640005 ends the packet and inserts tag 100. Without flags the data counts as a whole
  // packet.
  if (flags_arg != nullptr) {
    const std::uint32_t flags = *static_cast<const std::uint32_t*>(flags_arg);
    if (flags & 0x1) qw1 |= kCmdEop;
    if (flags & 0x4) qw1 |= kCmdVlan | (static_cast<std::uint64_t>(flags >> 16) << kVlanShift);
  } else {
    qw1 |= kCmdEop;
  }
  Put64(data + 8, qw1);
  FJELK_TX_OFFLOAD_RECORD* offload = Offload(record);
  std::uint8_t context[16] = {};
  BOOLEAN context_built = FALSE;
  // Offloads must be enabled on the adapter and requested for the packet; otherwise data goes out
  // with only the basic command bits.
  if (record->EnabledOffloads != 0 && offload->RequestBits != 0) {
    offload->ContextFlag = 0;
    _OxaFjelkBuildTransmitContextDescriptor(handle, data, context, &context_built);
  }
  if (context_built) {
    // Must precede the data descriptor. If it fails the packet is not sent, as it would go out
    // without the settings it relies on.
    const OXA_STATUS status = OxaTransmitDescriptorOnQueue(handle, queue, context);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(8, "ERROR: Failed to trensmit context descriptor.\n");
      return status;
    }
  }
  return OxaTransmitDataAndDescriptorOnQueue(handle, queue, packet, length, 0, data);
}

// Polls until the most recently queued descriptor is finished. One pass is made per microsecond of
// delay, up to ten times timeout: a timeout of 100 allows 1001 checks, with a debug message after
// the first 100. The queue pointer is used unchecked, so it must be valid.
OXA_STATUS _OxaFjelkWaitForTransmitCompletion(OXA_ADAPTER_HANDLE handle, FJELK_TX_QUEUE* q,
                                              std::uint32_t timeout, std::uint32_t queue) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint32_t n = q->oxa.DescriptorCount;
  // The descriptor just before NextToUse, which is the last one of the ring when NextToUse has
  // wrapped to 0.
  const std::uint32_t last = q->oxa.NextToUse == 0 ? n - 1 : q->oxa.NextToUse - 1;
  const std::uint32_t tail = Read(handle, FJELK_QTX_TAIL(queue));
  const bool head_write_back = record->TxCompletionMode == FJELK_COMPLETION_HEAD_WRITEBACK;
  // Computed in 64 bits, so a large timeout cannot overflow when multiplied by ten.
  const std::uint64_t checks = 10ull * timeout;
  for (std::uint64_t i = 0; i <= checks; ++i) {
    bool done = false;
    if (head_write_back) {
      // The tail was read once before the loop, so the wait is for what was queued by then. The
      // head equals it when everything has been sent.
      done = *q->oxa.HeadWriteBack == tail;
    } else {
      std::uint8_t local[16];
      const std::uint8_t* d = OxaReadDescriptor(TxSlot(q, last), local, 0, 0);
      done = (Get64(d + 8) & kTypeMask) == kTypeDone;
    }
    if (done) {
      // The buffer of the descriptor seen done goes back to the pool.
      ReleaseSlot(record, q, last, queue);
      return OXA_SUCCESS;
    }
    if (i == timeout) {
      OxaDebugPrint(8, "Basic time for waiting for packet has ended, switch to extended timeout.\n");
    }
    OxaDelayMicroseconds(1);
  }
  // The buffer stays recorded at its index, since the hardware may still be reading it.
  return FJELK_OXA_TRANSMIT_TIMEOUT;
}

// Success means the packet was queued and also reported finished. A failed send returns at once
// without waiting.
OXA_STATUS _OxaFjelkTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                           void* packet, std::uint32_t length,
                                           std::uint32_t timeout, void* flags) {
  const OXA_STATUS status = _OxaFjelkTransmitData(handle, queue, packet, length, flags);
  if (status != OXA_SUCCESS) return status;
  return _OxaFjelkWaitForTransmitCompletion(handle, _OxaFjelkTxQueue(handle, queue), timeout, queue);
}

OXA_STATUS _OxaFjelkTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle,
                                                               std::uint32_t queue, void* packet,
                                                               std::uint32_t length,
                                                               std::uint32_t timeout,
                                                               std::uint32_t ignored,
                                                               void* descriptor) {
  const OXA_STATUS status =
      _OxaFjelkTransmitDataAndDescriptorOnQueue(handle, queue, packet, length, ignored, descriptor);
  if (status != OXA_SUCCESS) return status;
  return _OxaFjelkWaitForTransmitCompletion(handle, _OxaFjelkTxQueue(handle, queue), timeout, queue);
}

// ---------------------------------------------------------------------------
// Receive

void _OxaFjelkSetReceiveHashStatus(OXA_ADAPTER_HANDLE handle, const std::uint8_t* descriptor,
                                   std::uint32_t* status) {
  // Leaves both the status and the stored hash alone unless bits 12 and 13 are both set, as the
  // descriptor holds a hash only then.
  const std::uint64_t qw0 = Get64(descriptor);
  const std::uint64_t qw1 = Get64(descriptor + 8);
  if (((qw1 >> 12) & 0x3) != 0x3) return;
  // The adapter record keeps the hash, where the adapter layer's callers read it.
  Record(handle)->PlaxenSettings.Setting2 = static_cast<std::uint32_t>(qw0 >> 32);
  // The packet type selects which hash flags are added. Types not listed get the combined default
  // value, and bits already in the status are kept.
  switch ((qw1 >> 30) & 0xFF) {
    case 23: *status |= 0x1000000; break;
    case 26: *status |= 0x800000; break;
    case 89: *status |= 0x2800000; break;
    case 92: *status |= 0x1800000; break;
    default: *status |= 0x7800000; break;
  }
}

// Gives a consumed receive descriptor back to the hardware. The old contents are saved in the
// shadow ring first, because the fresh descriptor overwrites them. The packet data must have been
// copied out before this call, as the buffer can be filled again afterwards.
void _OxaFjelkRearmReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                     std::uint32_t index) {
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  const bool wide = q->oxa.DescriptorType == 1;
  const std::uint32_t size = wide ? 32 : 16;
  const std::uint32_t usable = wide ? q->oxa.DescriptorCount / 2 : q->oxa.DescriptorCount;
  std::uint8_t* slot = static_cast<std::uint8_t*>(q->oxa.Ring) + index * size;
  std::uint8_t local[32] = {};
  const std::uint8_t* d = OxaReadDescriptor(slot, local, wide ? 4 : 0, 0);
  std::memcpy(static_cast<std::uint8_t*>(q->oxa.ShadowRing) + index * size, d, size);
  std::uint8_t fresh[32] = {};
  // Buffers are numbered per 16-byte unit, so 32-byte descriptors use every second one: index 3
  // owns buffer 6.
  const std::uint32_t buffer = wide ? 2 * index : index;
  const std::uint64_t pa = buffer < q->oxa.BufferCount ? q->oxa.BufferPhysicalAddresses[buffer] : 0;
  Put64(fresh, pa);
  // The done flag is bit 0 of this quadword. Writing an even buffer address clears it, so the
  // entry reads as not finished until the hardware writes it back.
  Put64(fresh + 8, pa);
  OxaWriteDescriptor(slot, fresh, wide ? 4 : 0, 0);
  // Only after the fresh descriptor is in the ring, since the tail makes it available to the
  // hardware.
  Write(handle, FJELK_QRX_TAIL(queue), index);
  q->oxa.NextToClean = index + 1 >= usable ? 0 : index + 1;
}

// Takes the next finished descriptor, fills in whichever outputs the caller passed, then rearms
// the descriptor. LLDP frames are dropped and the next descriptor is tried. The order matters:
// status, data and descriptor must all be taken before the rearm.
OXA_STATUS _OxaFjelkReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                    void* buffer, std::uint32_t* length,
                                                    std::uint32_t* status, void* descriptor) {
  OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "%s (RX Queue = %d)\n", "_OxaFjelkReceiveDataAndDescriptorOnQueue", queue);
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_RX_QUEUE* q = _OxaFjelkRxQueue(handle, queue);
  if (q == nullptr) return OXA_INVALID_PARAMETER;
  if (q->oxa.Ring == nullptr) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  const bool wide = q->oxa.DescriptorType == 1;
  const std::uint32_t size = wide ? 32 : 16;
  const std::uint32_t usable = wide ? q->oxa.DescriptorCount / 2 : q->oxa.DescriptorCount;
  // Kept aside because *length is overwritten on each attempt and the next one needs the caller's
  // real buffer size again.
  const std::uint32_t caller_length = length != nullptr ? *length : 0;
  for (std::uint32_t attempt = 0; attempt < kReceiveTries; ++attempt) {
    const std::uint32_t index = q->oxa.NextToClean % usable;
    std::uint8_t local[32] = {};
    const std::uint8_t* d =
        OxaReadDescriptor(static_cast<std::uint8_t*>(q->oxa.Ring) + index * size, local, wide ? 4 : 0, 0);
    // All fields are decoded from this one snapshot, which also outlives the rearm of the ring
    // entry.
    std::uint8_t copy[32] = {};
    std::memcpy(copy, d, size);
    const std::uint64_t qw0 = Get64(copy);
    const std::uint64_t qw1 = Get64(copy + 8);
    const std::uint32_t packet_length = static_cast<std::uint32_t>(qw1 >> kRxLengthShift);
    const std::uint32_t errors = static_cast<std::uint32_t>((qw1 >> 19) & 0xFF);
    const std::uint32_t vlan = static_cast<std::uint32_t>((qw0 >> 16) & 0xFFFF);
    if ((qw1 & kRxDone) == 0) {
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT,
                    "_OxaFjelkReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n", queue);
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Descriptor Physical:  %08X'%08X\n",
                    static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress >> 32),
                    static_cast<std::uint32_t>(q->oxa.RingPhysicalAddress));
      return FJELK_OXA_RESOURCE_UNAVAILABLE;
    }
    if (status != nullptr) {
      std::uint32_t s = 0;
      // Error bits are looked at only in the last descriptor of a packet. Hardware error bit 0
      // alone gives 1 + 0x100000 + 0x2 = 0x100003.
      if (qw1 & kRxEop) {
        s = 1;
        for (std::uint32_t bit = 0; bit < 6; ++bit) {
          if (errors & (1u << bit)) s |= kErrorFlags[bit];
        }
        if (errors & kRxErrorCrc) s |= kRxFlagCrcError;
      }
      if (qw1 & kRxVlan) {
        OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", vlan);
        // The tag takes over the upper half of the status and only the lower 16 bits are kept:
        // status 1 with tag 0x0064 becomes 0x00640001.
        s = (s & 0xFFFF) | vlan << 16;
      }
      // Only 32-byte descriptors have this third quadword. When its bit 0 is set, the second tag
      // replaces the first one in the status.
      if (wide && (Get64(copy + 16) & 1)) {
        const std::uint32_t vlan2 = static_cast<std::uint32_t>(Get64(copy + 16) >> 48);
        OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", vlan2);
        s = (s & 0xFFFF) | vlan2 << 16;
      }
      _OxaFjelkSetReceiveHashStatus(handle, copy, &s);
      *status = s;
    }
    std::uint16_t ether_type = 0;
    // Without a buffer, or with a caller length of 0, no data is copied and the frame type stays
    // unknown, so LLDP frames are then not filtered out.
    if (buffer != nullptr && length != nullptr && caller_length != 0) {
      const std::uint32_t buffer_index = wide ? 2 * index : index;
      // Never more than one receive buffer holds.
      const std::uint32_t n = std::min({caller_length, packet_length, record->MaximumFrameSize,
                                        _OxaFjelkBufferSize()});
      // A descriptor with no buffer behind it copies nothing and reports length 0.
      const auto* source = buffer_index < q->oxa.BufferCount
                               ? static_cast<const std::uint8_t*>(q->oxa.Buffers[buffer_index])
                               : nullptr;
      if (source != nullptr) std::memcpy(buffer, source, n);
      *length = source != nullptr ? n : 0;
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "%d) Length of packet = %d\n", attempt, *length);
      const std::uint64_t pa = buffer_index < q->oxa.BufferCount ? q->oxa.BufferPhysicalAddresses[buffer_index] : 0;
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "%d) Buffer Address: %08X'%08X\n", attempt,
                    static_cast<std::uint32_t>(pa >> 32), static_cast<std::uint32_t>(pa));
      OxaDebugPrint(FJELK_DEBUG_TX_COUNT, "%d) Raw Fields: %08X'%08X\n", attempt,
                    static_cast<std::uint32_t>(qw1 >> 32), static_cast<std::uint32_t>(qw1));
      // The type field sits in bytes 12 and 13, high byte first, so at least the 14-byte Ethernet
      // header must have been copied. Bytes 0x88 and 0xCC make 0x88CC.
      if (*length >= 14) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        ether_type = static_cast<std::uint16_t>(bytes[12] << 8 | bytes[13]);
      }
    }
    if (descriptor != nullptr) std::memcpy(descriptor, copy, size);
    _OxaFjelkRearmReceiveDescriptor(handle, queue, index);
    // The LLDP frame has already been rearmed at this point, so the next attempt looks at the
    // following descriptor.
    if (ether_type != kEtherTypeLldp) return OXA_SUCCESS;
  }
  // Only LLDP frames were waiting: nothing was received for the caller.
  if (length != nullptr) *length = 0;
  return FJELK_OXA_RESOURCE_UNAVAILABLE;
}

OXA_STATUS _OxaFjelkReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                std::uint32_t* length, std::uint32_t* status) {
  return _OxaFjelkReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, status, nullptr);
}
