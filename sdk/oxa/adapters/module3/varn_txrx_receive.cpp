// The 10G receive path: ready-descriptor counting, receiving one packet with
// its written-back status decoded into the adapter layer's receive flags, and
// handing the descriptor back to the hardware.
//
// Lengths, heads and tails the device writes are bounded by the ring and the
// buffer before they are used.
#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/adapters/module3/varn_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Error bits of the written-back status and the receive flags they give.
struct ErrorFlag {
  std::uint32_t legacy_bit;    // bit of w3
  std::uint32_t advanced_bit;  // bit of w2
  std::uint32_t flag;
};
// Each advanced bit is the legacy bit plus 16, because the same fields sit in the upper half of w2
// instead of the lower half of w3. Bits 10 and 26 have no row and give no flag.
constexpr ErrorFlag kErrorFlags[] = {
    {8, 24, 0x2}, {9, 25, 0x100}, {11, 27, 0x200}, {12, 28, 0x400},
    {13, 29, 0x800}, {14, 30, 0x20}, {15, 31, 0x40},
};

// Security error codes (w2 bits 27-28) and the flags they give.
constexpr std::uint32_t kIpSecFlags[] = {0x10000, 0x20000, 0x40000, 0x80000};
constexpr std::uint32_t kMacSecFlags[] = {0x1000, 0x2000, 0x4000, 0x8000};

void LogDescriptor(const VARN_DESCRIPTOR& d, std::uint32_t status_mask) {
  OxaDebugPrint(0x100020, "RxDescriptor: \n");
  OxaDebugPrint(0x100020, "LowPart: %08X, %08X\n", d.w[1], d.w[0]);
  OxaDebugPrint(0x100020, "HighPart: %08X, %08X\n", d.w[3], d.w[2]);
  OxaDebugPrint(status_mask, "StatusError = %08X\n", d.w[2]);
}

// Both ends are excluded, so VARN_OXA_MAC_VF gets no security or RSS flags. The test relies on the
// MAC type values being in order.
bool SecurityRange(std::uint64_t mac_type) { return mac_type > VARN_OXA_MAC_SULVEK && mac_type < VARN_OXA_MAC_VF; }

// IPsec, else MAC security, then RSS; each applies only to its own packets.
std::uint32_t SecurityAndRssFlags(OXA_ADAPTER_HANDLE handle, const VARN_DESCRIPTOR& d) {
  std::uint32_t flags = 0;
  // Bits 27 and 28 also feed the 0x200 and 0x400 rows of kErrorFlags. An advanced w2 of 0x08020003
  // on an IPsec packet therefore decodes to 0x20000 | 0x200 | 0x1 = 0x20201.
  const std::uint32_t code = (d.w[2] >> 27) & 3;
  const bool processed = (d.w[2] & 0x20000) != 0;
  if (processed && (d.w[0] & 0x3000) != 0) {
    flags |= kIpSecFlags[code];
  } else if (processed) {
    LogDescriptor(d, 0x100000);
    flags |= kMacSecFlags[code];
  }
  const std::uint32_t rss_type = d.w[0] & 0xF;
  if (rss_type != 0) {
    flags |= rss_type << 23;
    // Decoding has a side effect here: word 1 is kept in the adapter record, where the next packet
    // with a nonzero RSS type overwrites it. A type of 0 leaves the earlier value in place.
    Record(handle)->PlaxenSettings.Setting2 = d.w[1];
  }
  return flags;
}

}  // namespace

// Takes the status from w2 for descriptor type 1 and from w3 for any other. _OxaVarnReceive calls
// this before it has tested the done bit, so the result may belong to an unfinished descriptor and
// is then discarded.
std::uint32_t _OxaVarnDecodeReceiveFlags(OXA_ADAPTER_HANDLE handle, const VARN_DESCRIPTOR& d, std::uint32_t type,
                                         bool full) {
  const OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const bool advanced = type == 1;
  const std::uint32_t status = advanced ? d.w[2] : d.w[3];
  std::uint32_t flags = 0;
  if ((status & 2) != 0) {
    flags |= 1;
    for (const ErrorFlag& e : kErrorFlags) {
      if ((status >> (advanced ? e.advanced_bit : e.legacy_bit)) & 1) flags |= e.flag;
    }
    if (advanced && full && SecurityRange(record->MacType)) {
      flags |= SecurityAndRssFlags(handle, d);
      if ((record->EnabledOffloads & 0x2000000) != 0 && (d.w[2] & 4) == 0) LogDescriptor(d, 0x100020);
    }
  }
  if (advanced && full && SecurityRange(record->MacType) && (d.w[0] & 0x8000) != 0) {
    // Moves bits 4 to 6 of w0 to flag bits 20 to 22, below the RSS type at bit 23. A w0 of 0x8030
    // gives 0x300000. This does not depend on status bit 1, unlike the error and security flags.
    flags |= ((d.w[0] >> 4) & 7) << 20;
  }
  if (!advanced && (d.w[3] & 0x8) != 0) {
    // The tag keeps its place in the upper 16 bits, which advanced descriptors use for security,
    // packet type and RSS flags. A caller has to know the descriptor type to read that half.
    flags |= d.w[3] & 0xFFFF0000u;
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", d.w[3] >> 16);
  }
  return flags;
}

// ---------------------------------------------------------------------------
// Ready descriptors

OXA_STATUS _OxaVarnCountReady(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* count, VarnRingForm form) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr || queue->DescriptorCount == 0) {
    *count = 0;
    return VARN_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t n = queue->DescriptorCount;
  std::uint32_t ready = 0;
  if (Record(handle)->RxCompletionMode == VARN_COMPLETION_HEAD_TAIL) {
    const std::uint32_t head = _OxaVarnReadRegister(handle, VarnRxRingRegister(q, VARN_RX_HEAD));
    const std::uint32_t tail = _OxaVarnReadRegister(handle, VarnRxRingRegister(q, VARN_RX_TAIL));
    // Registers that point outside the ring count nothing.
    if (head >= n || tail >= n) {
      *count = queue->ReadyCount = 0;
      return VARN_OXA_RESOURCE_UNAVAILABLE;
    }
    // With 512 descriptors, head 10 and tail 500 give 512 + 10 - 500 = 22. Equal head and tail
    // count as a full ring, not an empty one.
    ready = tail < head ? head - tail : n + head - tail;
  } else {
    // An index outside the ring falls back to 0, the same rule as in _OxaVarnReceive, so counting
    // starts at the descriptor that would be received next.
    std::uint32_t index = queue->NextToClean < n ? queue->NextToClean : 0;
    // The walk stops at the first descriptor without its done bit, so finished ones behind a gap
    // are not counted. The bound on ready ends it after one lap when the whole ring is done.
    for (; ready < n; ++ready) {
      VARN_DESCRIPTOR d{};
      _OxaVarnReadRingDescriptor(queue->Ring, index, &d);
      if (form == VarnRingForm::kComplemented && VarnLooksComplemented(d)) VarnComplement(&d);
      if (((queue->DescriptorType == 1 ? d.w[2] : d.w[3]) & 1) == 0) break;
      index = index + 1 >= n ? 0 : index + 1;
    }
  }
  queue->ReadyCount = ready;
  *count = ready;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* count) {
  return _OxaVarnCountReady(handle, q, count, VarnRingForm::kPlain);
}

// ---------------------------------------------------------------------------
// Handing a descriptor back

OXA_STATUS _OxaVarnGiveBack(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t i, VarnRingForm form) {
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr || i >= queue->DescriptorCount) return VARN_OXA_RESOURCE_UNAVAILABLE;
  VARN_DESCRIPTOR d{};
  _OxaVarnReadRingDescriptor(queue->Ring, i, &d);
  // The shadow ring has to be filled before the next lines wipe the status words. It receives the
  // descriptor exactly as read from the ring, 16 bytes per entry.
  if (queue->ShadowRing != nullptr) std::memcpy(static_cast<std::uint8_t*>(queue->ShadowRing) + std::size_t{i} * 16, &d, 16);
  // Clears the done bit along with the rest of the status; otherwise _OxaVarnCountReady would take
  // the returned descriptor for a new packet.
  d.w[2] = d.w[3] = 0;
  if (queue->DescriptorType == 1) {
    // On advanced descriptors the write-back reuses the address words, as the RSS decoding of w0
    // and w1 shows, so the buffer address is taken again from the queue's table. It also goes into
    // w2, where bit 0 is read as done, so buffer addresses must be even.
    VarnSetFirstWord(&d, queue->BufferPhysicalAddresses[i]);
    d.w[2] = d.w[0];
    d.w[3] = d.w[1];
  }
  if (form == VarnRingForm::kComplemented) VarnComplement(&d);
  _OxaVarnWriteRingDescriptor(queue->Ring, i, &d);
  // The tail register is written only after the descriptor is in the ring, because moving the tail
  // is what offers it to the hardware.
  _OxaVarnWriteRegister(handle, VarnRxRingRegister(q, VARN_RX_TAIL), i);
  queue->NextToClean = i + 1 >= queue->DescriptorCount ? 0 : i + 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReturnReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t i) {
  return _OxaVarnGiveBack(handle, q, i, VarnRingForm::kPlain);
}

// ---------------------------------------------------------------------------
// One packet

OXA_STATUS _OxaVarnReceive(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer, std::uint32_t* length,
                           std::uint32_t* flags, void* descriptor, VarnRingForm form) {
  // The plain form decodes all flags, caps the copy at the frame size, handles the VF case and
  // returns early. The other form undoes complemented descriptors and ends by logging the
  // descriptor, whether or not a packet was ready.
  const bool plain = form == VarnRingForm::kPlain;
  if (plain) OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "In OxaReceiveDataAndDescriptorOnQueue function (RX Queue = %X)\n", q);
  OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr || queue->Buffers == nullptr || queue->DescriptorCount == 0) {
    return VARN_OXA_RESOURCE_UNAVAILABLE;
  }
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint32_t i = queue->NextToClean < queue->DescriptorCount ? queue->NextToClean : 0;
  VARN_DESCRIPTOR d{};
  _OxaVarnReadRingDescriptor(queue->Ring, i, &d);
  if (!plain && VarnLooksComplemented(d)) {
    OxaDebugPrint(0x18, "Inverting RX descriptor because buffer address starting in FF detected.");
    VarnComplement(&d);
  }
  const bool advanced = queue->DescriptorType == 1;
  const std::uint32_t decoded = _OxaVarnDecodeReceiveFlags(handle, d, queue->DescriptorType, plain);
  const bool done = ((advanced ? d.w[2] : d.w[3]) & 1) != 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (!done) {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "OxaVarnReceiveDataAndDescriptor: Resource not available.  Queue = %X\n", q);
    if (plain) {
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Descriptor Physical:  %08X'%08X\n",
                    static_cast<std::uint32_t>(queue->RingPhysicalAddress >> 32),
                    static_cast<std::uint32_t>(queue->RingPhysicalAddress));
      return VARN_OXA_RESOURCE_UNAVAILABLE;
    }
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Descriptor V-Address: %08X\n",
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(queue->Ring)));
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Descriptor Physical:  %08X\n",
                  static_cast<std::uint32_t>(queue->RingPhysicalAddress));
    status = VARN_OXA_RESOURCE_UNAVAILABLE;
  } else {
    const std::uint32_t packet_length = advanced ? d.w[3] & 0xFFFF : d.w[2] & 0xFFFF;
    // With a null buffer, a null length or a length of 0, nothing is copied and *length stays as
    // it was. The descriptor is still handed back below, so that packet's data is lost to the
    // caller.
    if (buffer != nullptr && length != nullptr && *length != 0) {
      // Never more than the packet, the caller's buffer or the receive buffer.
      std::uint32_t copy = std::min({*length, packet_length, _OxaVarnBufferSize()});
      // A 1514-byte packet with a 1024-byte caller buffer is cut to 1024. The status is still
      // OXA_SUCCESS, so the caller sees the cut only by comparing *length with the length in the
      // descriptor.
      if (plain) copy = std::min(copy, record->MaximumFrameSize);
      *length = copy;
      (void)OxaCopyFromMappedMemory(buffer, queue->Buffers[i], copy);
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "%d) Length of packet = %d\n", i, copy);
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "%d) Buffer Address: %08X'%08X\n", i, d.w[1], d.w[0]);
      if (plain) OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "%d) Raw Fields: %08X'%08X\n", i, d.w[3], d.w[2]);
    }
    if (flags != nullptr) *flags = decoded;
    if (descriptor != nullptr) std::memcpy(descriptor, &d, sizeof d);
    // Handing back comes after the data, flags and descriptor are copied out, since the hardware
    // may then reuse the buffer. A failure to hand back is not reported.
    if (plain && record->MacType == VARN_OXA_MAC_VF) (void)_OxaVarnVirtReturnRxDescriptor(handle, q, i);
    else (void)_OxaVarnGiveBack(handle, q, i, form);
    if (plain && record->MacType == VARN_OXA_MAC_VF) {
      VARN_STATISTICS& s = _OxaVarnAdapter(handle)->Statistics;
      // Counts the packet's full length from the descriptor, even when fewer bytes or none were
      // copied.
      s.Counter[VARN_STAT_VF_RX_BYTES] += packet_length;
      s.Counter[VARN_STAT_VF_RX_BYTES_COPY] = s.Counter[VARN_STAT_VF_RX_BYTES];
      s.Counter[VARN_STAT_VF_RX_PACKETS] += 1;
    }
    if (plain) return OXA_SUCCESS;
  }
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Receive Descriptor (Queue %X):\n", q);
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "  Lower (Buffer Address): %08X'%08X\n", d.w[1], d.w[0]);
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "  Upper: %08X'%08X\n", d.w[3], d.w[2]);
  return status;
}

OXA_STATUS _OxaVarnReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer,
                                                   std::uint32_t* length, std::uint32_t* flags, void* descriptor) {
  return _OxaVarnReceive(handle, q, buffer, length, flags, descriptor, VarnRingForm::kPlain);
}

// Goes through the adapter layer's OxaReceiveDataAndDescriptorOnQueue instead of calling
// _OxaVarnReceive directly, and passes a null descriptor because the caller wants only data and
// flags.
OXA_STATUS _OxaVarnReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* buffer, std::uint32_t* length,
                               std::uint32_t* flags) {
  return OxaReceiveDataAndDescriptorOnQueue(handle, q, buffer, length, flags, nullptr);
}
