// The 10G transmit path: one packet with a descriptor built here or by the
// caller, its confirmation, free-descriptor counting by the chosen completion
// method, preloading packet sets and handing them over in one tail write, the
// blast path, and the packet counters.
//
// Indexes the device hands back (head registers, write-back words, tails) are
// bounded by the ring before they are used.
#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "varn_txrx_send";
// Stands for "no pool buffer" in BufferIndexes and in what _OxaGetNextTransmitBuffer returns. It
// also replaces the head when a queue has no write-back word; being larger than a ring index, it
// then fails the range check in _OxaVarnCountFreeDescriptors.
constexpr std::uint32_t kNoBuffer = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfPacket = 0x01000000;
// Keeps bit 29 and bits 20 to 23 of the third descriptor word, enough to tell the layouts apart.
// For example 0x2B300000 masks to 0x20300000, which is kAdvancedData, while 0x0B000000 masks to 0
// and takes the other layout.
constexpr std::uint32_t kTypeMask = 0x20F00000;
constexpr std::uint32_t kContextType = 0x20200000;
constexpr std::uint32_t kAdvancedData = 0x20300000;
constexpr std::uint32_t kTailRereads = 20;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Goes by MacType, whereas TxRegister goes by the record's IsVirtualFunction flag. The packet
// counters below depend on this one.
bool IsVf(OXA_ADAPTER_HANDLE handle) { return Record(handle)->MacType == VARN_OXA_MAC_VF; }

// Returns a reference so that callers add to the stored statistic in place. Neither the adapter
// pointer nor the index is checked here, so a caller must know the adapter exists first.
std::uint64_t& Counter(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  return _OxaVarnAdapter(handle)->Statistics.Counter[index];
}

void Release(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t index, std::uint32_t q) {
  // Queues without buffer tracking and indexes past the ring are ignored, so callers may pass a
  // slot without testing it first.
  if (queue->BufferIndexes == nullptr || index >= queue->DescriptorCount) return;
  if (queue->BufferIndexes[index] == kNoBuffer) return;
  (void)_OxaReleaseTransmitBuffer(Record(handle), &queue->BufferIndexes[index], q);
  // Clearing the entry makes a second release of the same slot do nothing. Without it one
  // descriptor could give back its buffer twice, and a buffer shared by several descriptors would
  // lose a reference that another one still holds.
  queue->BufferIndexes[index] = kNoBuffer;
}

// A descriptor as the completion checks see it: a complemented one (still
// in the form software wrote) has its status words turned back.
VARN_DESCRIPTOR ReadForStatus(const OXA_TX_QUEUE_RECORD* queue, std::uint32_t index, VarnRingForm form) {
  VARN_DESCRIPTOR d{};
  _OxaVarnReadRingDescriptor(queue->Ring, index, &d);
  // Only the two upper words are turned back, because the type and done bits live there. The
  // address words stay as the ring holds them.
  if (form == VarnRingForm::kComplemented && VarnLooksComplemented(d)) {
    d.w[2] = ~d.w[2];
    d.w[3] = ~d.w[3];
  }
  return d;
}

void WriteInForm(void* ring, std::uint32_t index, VARN_DESCRIPTOR d, VarnRingForm form) {
  // The descriptor came in by value, so complementing it changes only this copy and the caller's
  // own stays in plain form.
  if (form == VarnRingForm::kComplemented) VarnComplement(&d);
  _OxaVarnWriteRingDescriptor(ring, index, &d);
}

// A queue's transmit head or tail register. A VF's are the offsets its ring
// programming put in the record: VF offsets, which its register access maps
// to the PF queue the VF owns (the PF offsets of queue q would not be).
std::uint32_t TxRegister(OXA_ADAPTER_HANDLE handle, const OXA_TX_QUEUE_RECORD* queue, std::uint32_t q,
                         std::uint32_t field) {
  if (!Record(handle)->IsVirtualFunction) return VarnTxRingRegister(q, field);
  return field == VARN_TX_HEAD ? queue->HeadRegister : queue->TailRegister;
}

void WriteTail(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t tail) {
  // The virtual function reaches its tail through the same register path.
  _OxaVarnWriteRegister(handle, queue->TailRegister, tail);
}

}  // namespace

// ---------------------------------------------------------------------------
// One packet

OXA_STATUS _OxaVarnTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* data, std::uint32_t length,
                                void* flags_pointer) {
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr) return OXA_INVALID_PARAMETER;
  const auto* flags = static_cast<const std::uint32_t*>(flags_pointer);
  // A null flags pointer means the data is a whole packet. Otherwise bit 0 says whether this piece
  // ends it.
  const bool end_of_packet = flags == nullptr || (*flags & 1) != 0;
  VARN_DESCRIPTOR d{};
  if (queue->DescriptorType == 1) {
    // The two values differ only in bit 24, which is kEndOfPacket.
    d.w[2] = end_of_packet ? 0x2B300000 : 0x2A300000;
    OXA_ADAPTER_STRUCTURE* record = Record(handle);
    auto* offload = reinterpret_cast<VARN_TX_OFFLOAD_RECORD*>(record->TxOffloadParameters);
    if (record->EnabledOffloads != 0 && offload->RequestFlags != 0) {
      // Cleared before the setup call, so a change flag left from an earlier packet is not taken
      // for one belonging to this packet.
      offload->ContextChanged = 0;
      VARN_DESCRIPTOR context{};
      std::uint8_t send_context = 0;
      // The context descriptor is queued here, before the data descriptor, so it takes the earlier
      // ring slot. It is sent only when the setup succeeds and also asks for it.
      if (_OxaVarnSetupOffloadsInDesc(handle, q, &d, &context, &send_context) == OXA_SUCCESS && send_context) {
        (void)_OxaVarnTransmitDescriptorOnQueue(handle, q, &context);
      }
    }
  } else {
    d.w[2] = end_of_packet ? 0x0B000000 : 0x0A000000;
    // Bit 2 of the flags asks for the upper half of the flags word to travel in the descriptor.
    // With flags 0x00640005 the packet ends here, w[2] becomes 0x4B000000 and w[3] becomes
    // 0x00640000.
    if (flags != nullptr && (*flags & 4) != 0) {
      d.w[2] |= 0x40000000;
      d.w[3] = *flags & 0xFFFF0000u;
    }
  }
  return OxaTransmitDataAndDescriptorOnQueue(handle, q, data, length, 0, &d);
}

OXA_STATUS _OxaVarnSendDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* data, std::uint32_t length,
                                  void* descriptor, VarnRingForm form) {
  if (descriptor == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr || queue->BufferIndexes == nullptr) {
    return VARN_OXA_RESOURCE_UNAVAILABLE;
  }
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The address, length and status edits below are made in the caller's own descriptor, so it
  // comes back changed. A caller that sends the same one again must allow for that.
  auto* d = static_cast<VARN_DESCRIPTOR*>(descriptor);
  const std::uint32_t kind = d->w[2] & kTypeMask;
  const bool context = kind == kContextType;
  // A context descriptor never gets a pool buffer, even if the caller passes data with it.
  const bool with_data = data != nullptr && !context;
  // A packet never spills out of its pool buffer.
  if (with_data && length > record->TransmitBufferPool.BufferSize) return OXA_INVALID_PARAMETER;

  std::uint32_t free_count = 0;
  const OXA_STATUS counted = data != nullptr ? _OxaGenericGetTransmitResourceCountOnQueue(handle, q, &free_count)
                                             : OxaGetTransmitDescriptorCountOnQueue(handle, q, &free_count);
  // A failed count is treated as a full ring, so the send is refused below and nothing is written
  // to the ring.
  if (counted != OXA_SUCCESS) free_count = 0;
  queue->FreeCount = free_count;
  // Three free descriptors are the least for a send, and four when the end-of-packet bit is clear.
  // With four free, a first fragment goes out and leaves three, which is still enough for the
  // descriptor that closes the packet.
  if (free_count <= 2 || (free_count == 3 && (d->w[2] & kEndOfPacket) == 0)) return VARN_OXA_RESOURCE_UNAVAILABLE;

  if (with_data) {
    // The new buffer is taken before the old one in this slot is released. If the pool has none
    // left, the call returns with the ring, the recorded buffers and NextToUse unchanged.
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(record, q);
    if (buffer == kNoBuffer) return VARN_OXA_RESOURCE_UNAVAILABLE;
    // A buffer still recorded here is done with: its descriptor was counted free.
    Release(handle, queue, queue->NextToUse, q);
    // Recording the buffer under its ring index is what lets the confirmation and the free count
    // find it again and return it to the pool.
    queue->BufferIndexes[queue->NextToUse] = buffer;
    const OXA_TRANSMIT_BUFFER& slot = record->TransmitBufferPool.Slots[buffer];
    (void)OxaCopyToMappedMemory(slot.VirtualAddress, data, length);
    VarnSetFirstWord(d, slot.PhysicalAddress);
    if (kind == kAdvancedData) {
      // The length replaces whatever the low 16 bits held, so a caller's leftover length does no
      // harm in this layout.
      d->w[2] = (d->w[2] & ~0xFFFFu) | (length & 0xFFFF);
      const auto* offload = reinterpret_cast<const VARN_TX_OFFLOAD_RECORD*>(record->TxOffloadParameters);
      const std::uint32_t enabled = record->EnabledOffloads;
      const bool segmentation = (enabled & 0x2000) != 0 && (offload->RequestFlags & 0x10) != 0;
      // While segmentation or this FCoE condition holds, the payload length in w[3] is also left
      // as the caller built it.
      const bool fcoe = (enabled & 0x800000) != 0 && offload->FcoeLength == 0;
      // The revision-0 routine keeps the payload length the caller built.
      if (form == VarnRingForm::kPlain && !segmentation && !fcoe) d->w[3] = (d->w[3] & 0x3FFF) | (length << 14);
      // Bit 0 is the done bit that _OxaVarnConfirm polls. If it were left set, the packet would
      // look finished before the device had handled it. A send without data skips this, so its
      // status bits go out as the caller set them.
      d->w[3] &= ~0xFu;
    } else {
      // Here the length is ORed in, so the caller must pass the low 16 bits as zero. A leftover 64
      // combined with a length of 60 would read as 124.
      d->w[2] |= length & 0xFFFF;
      d->w[3] &= ~0xFFu;
    }
  }
  // Printed before WriteInForm complements the words, so the dump shows the plain values.
  if (form == VarnRingForm::kComplemented) {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Transmit Descriptor (Queue = %X):\n", q);
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "  Lower: %08X'%08X\n", d->w[1], d->w[0]);
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "  Upper: %08X'%08X\n", d->w[3], d->w[2]);
  }
  // The descriptor has to be in the ring before the tail moves, because the tail write is what
  // hands it to the device.
  WriteInForm(queue->Ring, queue->NextToUse, *d, form);
  // The tail names the slot after the last descriptor handed over. In a ring of 512, sending from
  // slot 511 wraps both NextToUse and the tail to 0.
  queue->NextToUse = queue->NextToUse + 1 >= queue->DescriptorCount ? 0 : queue->NextToUse + 1;
  WriteTail(handle, queue, queue->NextToUse);
  // A context descriptor goes ahead of a packet: it is no packet of its own.
  if (form == VarnRingForm::kPlain && IsVf(handle) && !context) {
    Counter(handle, VARN_STAT_VF_TX_BYTES) += length;
    Counter(handle, VARN_STAT_VF_TX_PACKETS) += 1;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* data,
                                                    std::uint32_t length, std::uint32_t, void* descriptor) {
  return _OxaVarnSendDescriptor(handle, q, data, length, descriptor, VarnRingForm::kPlain);
}

OXA_STATUS _OxaVarnTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* descriptor) {
  // Null data makes the send skip the buffer steps and ask only for free descriptors.
  return OxaTransmitDataAndDescriptorOnQueue(handle, q, nullptr, 0, 0, descriptor);
}

// ---------------------------------------------------------------------------
// Confirmation

OXA_STATUS _OxaVarnConfirm(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t tries,
                           std::uint32_t q, VarnRingForm form) {
  if (queue == nullptr || queue->Ring == nullptr || queue->DescriptorCount == 0) return VARN_OXA_RESOURCE_UNAVAILABLE;
  // The descriptor sent last lies just behind NextToUse. When NextToUse has wrapped to 0 in a ring
  // of 512, that is slot 511.
  const std::uint32_t last = queue->NextToUse == 0 ? queue->DescriptorCount - 1 : queue->NextToUse - 1;
  // Read once, before polling, so the wait is for the tail as it stood on entry. A later tail
  // write by another sender would not be noticed.
  const std::uint32_t tail = _OxaVarnReadRegister(handle, queue->TailRegister);
  const bool head_writeback = Record(handle)->TxCompletionMode == VARN_COMPLETION_HEAD_WRITEBACK;
  for (std::uint32_t attempt = 0; attempt < tries; ++attempt) {
    // In this mode the device reports a head position instead of marking each descriptor, so
    // everything handed over is finished once the head has caught up with the tail.
    if (head_writeback) {
      const std::uint32_t head = queue->HeadWriteBack != nullptr ? *queue->HeadWriteBack : kNoBuffer;
      if (head == tail) {
        Release(handle, queue, head, q);
        return OXA_SUCCESS;
      }
    } else if ((ReadForStatus(queue, last, form).w[3] & 1) != 0) {
      Release(handle, queue, last, q);
      return OXA_SUCCESS;
    }
    // Each failed try waits one microsecond, so tries is roughly the timeout in microseconds. With
    // tries at 0 the ring is never checked and the result is a timeout.
    OxaDelayMicroseconds(1);
  }
  return VARN_OXA_TRANSMIT_TIMEOUT;
}

OXA_STATUS _OxaVarnConfirmTransmit(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* queue, std::uint32_t tries,
                                   std::uint32_t q) {
  return _OxaVarnConfirm(handle, queue, tries, q, VarnRingForm::kPlain);
}

OXA_STATUS _OxaVarnTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* data,
                                          std::uint32_t length, std::uint32_t tries, void* flags) {
  const OXA_STATUS status = _OxaVarnTransmitData(handle, q, data, length, flags);
  if (status != OXA_SUCCESS) return status;
  // The confirmation finds the descriptor through NextToUse, which the send has just advanced. It
  // must follow directly, since another send on this queue in between would shift it to a
  // different descriptor.
  return _OxaVarnConfirmTransmit(handle, _OxaVarnTxQueue(handle, q), tries, q);
}

OXA_STATUS _OxaVarnTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                              void* data, std::uint32_t length,
                                                              std::uint32_t tries, std::uint32_t,
                                                              void* descriptor) {
  const OXA_STATUS status = _OxaVarnTransmitDataAndDescriptorOnQueue(handle, q, data, length, 0, descriptor);
  if (status != OXA_SUCCESS) return status;
  return _OxaVarnConfirmTransmit(handle, _OxaVarnTxQueue(handle, q), tries, q);
}

// ---------------------------------------------------------------------------
// Free descriptors

OXA_STATUS _OxaVarnCountFreeDescriptors(OXA_ADAPTER_HANDLE handle, std::uint32_t q, std::uint32_t* count,
                                        VarnRingForm form) {
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR,
                form == VarnRingForm::kPlain ? "In _OxaVarnGetTransmitDescriptorCountOnQueue function (TX Queue = %X)\n"
                                             : "In _OxaVarnSulvekRev0TransmitDescriptorCountOnQueue function\n",
                q);
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr || queue->DescriptorCount == 0) {
    *count = 0;
    return VARN_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t n = queue->DescriptorCount;
  const std::uint32_t mode = Record(handle)->TxCompletionMode;
  std::uint32_t free_count = 0;
  // Both of these modes compute the free count from head and tail, and differ only in where the
  // head is read. The remaining mode inspects the descriptors themselves.
  if (mode == VARN_COMPLETION_HEAD_TAIL || mode == VARN_COMPLETION_HEAD_WRITEBACK) {
    std::uint32_t head = 0;
    if (mode == VARN_COMPLETION_HEAD_TAIL) {
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Head/Tail position for TX resource count\n");
      head = _OxaVarnReadRegister(handle, TxRegister(handle, queue, q, VARN_TX_HEAD));
    } else {
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Head-Writeback to calculate TX resource count\n");
      head = queue->HeadWriteBack != nullptr ? *queue->HeadWriteBack : kNoBuffer;
    }
    const std::uint32_t tail = _OxaVarnReadRegister(handle, TxRegister(handle, queue, q, VARN_TX_TAIL));
    // A head (or tail) outside the ring is no index.
    if (head >= n || tail >= n) {
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR,
                    "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n",
                    head >= n ? head : tail, n);
      *count = 0;
      return VARN_OXA_HEAD_WRITEBACK_INVALID;
    }
    // One slot is always held back, so that equal head and tail can only mean an empty ring. In a
    // ring of 8, tail 2 and head 5 leave 5 - 2 - 1 = 2 free.
    if (tail < head) {
      free_count = head - tail - 1;
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                    tail, head, n, free_count);
    } else {
      // Here the free stretch wraps past the ring's end. In a ring of 8, tail 5 and head 2 give 8
      // + 2 - 5 - 1 = 4, and equal head and tail give 7.
      free_count = n + head - tail - 1;
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                    tail, head, n, free_count);
    }
    // Walks backwards from the head over finished slots to return their buffers. The free count
    // limits the walk, so it cannot reach descriptors still pending: with tail 2 and head 5 it
    // visits slots 4 and 3.
    std::uint32_t index = head;
    for (std::uint32_t step = 0; step < free_count && queue->BufferIndexes != nullptr; ++step) {
      index = index == 0 ? n - 1 : index - 1;
      // The first slot without a buffer ends the walk, on the footing that earlier counts have
      // dealt with what lies behind it. Anything still recorded there is released when its slot is
      // reused.
      if (queue->BufferIndexes[index] == kNoBuffer) break;
      Release(handle, queue, index, q);
    }
  } else {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Using Writeback for TX resource count\n");
    // The slot to be used next is also the one that was filled longest ago, so scanning forward
    // from it meets finished descriptors first and can stop at the first pending one.
    std::uint32_t index = queue->NextToUse;
    for (std::uint32_t step = 0; step < n; ++step) {
      const VARN_DESCRIPTOR d = ReadForStatus(queue, index, form);
      const bool empty = d.w[0] == 0 && d.w[1] == 0 && d.w[2] == 0 && d.w[3] == 0;
      // Never-used slots and context descriptors count as free without a done bit. The type nibble
      // of 0x20200000 is 2, while that of 0x2B300000 is 3 and must show done.
      if (empty || ((d.w[2] >> 20) & 0xF) == 2) {
        ++free_count;
      } else if ((d.w[3] & 1) != 0) {
        Release(handle, queue, index, q);
        ++free_count;
      } else {
        OxaDebugPrint(VARN_DEBUG_DESCRIPTOR,
                      form == VarnRingForm::kPlain
                          ? "Desc index %d not clean,                                             TX resources "
                            "available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n"
                          : "Desc index %d not clean,\n TX resources available: %d, 0x%08x'0x%08x 0x%08x'0x%08x\n",
                      index, free_count, d.w[3], d.w[2], d.w[1], d.w[0]);
        break;
      }
      index = index + 1 >= n ? 0 : index + 1;
    }
    // Holds back one slot as the head and tail modes do, so a clean ring of 8 reports 7. The test
    // for zero keeps the unsigned subtraction from wrapping to a huge count.
    free_count = free_count == 0 ? 0 : free_count - 1;
  }
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "%d TX resources available\n", free_count);
  *count = free_count;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t q,
                                                     std::uint32_t* count) {
  return _OxaVarnCountFreeDescriptors(handle, q, count, VarnRingForm::kPlain);
}

// ---------------------------------------------------------------------------
// Packet sets

OXA_STATUS _OxaVarnLoad(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets, std::uint32_t total_size,
                        std::uint32_t packet_size, void* count_pointer, VarnRingForm form) {
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  auto* count = static_cast<std::uint32_t*>(count_pointer);
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  if (queue == nullptr || count == nullptr || packets == nullptr || packet_size == 0) return OXA_INVALID_PARAMETER;
  if (queue->Ring == nullptr || queue->BufferIndexes == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  if (packet_size > record->TransmitBufferPool.BufferSize) return OXA_INVALID_PARAMETER;
  // Only whole packets are loaded. A total of 1000 bytes at 300 each gives 3 packets, and the last
  // 100 bytes are not read.
  std::uint32_t k = total_size / packet_size;
  std::uint32_t free_count = 0;
  if (OxaGetTransmitResourceCountOnQueue(handle, q, &free_count) != OXA_SUCCESS) free_count = 0;
  if (k == 0) return OXA_INVALID_PARAMETER;
  if (free_count == 0) return VARN_OXA_RESOURCE_UNAVAILABLE;
  const std::uint32_t n = queue->DescriptorCount;
  // All ones asks for the entire ring and is not limited by the free count, though a free count of
  // zero has already been refused. Other requests are cut to what is free.
  std::uint32_t c = *count == 0xFFFFFFFFu ? n : std::min(*count, free_count);

  // Holds the pool index for each packet until the ring entries take them over. Each way out after
  // this point has to free the array.
  auto* taken = static_cast<std::uint32_t*>(OxaAllocateMemory(k * 4, kSource, __LINE__));
  if (taken == nullptr) return VARN_OXA_ALLOCATION_FAILED;
  const auto* bytes = static_cast<const std::uint8_t*>(packets);
  for (std::uint32_t j = 0; j < k; ++j) {
    taken[j] = _OxaGetNextTransmitBuffer(record, q);
    if (taken[j] == kNoBuffer) {
      if (j == 0) {
        OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                      j, k);
        OxaFreeMemory(taken, kSource, __LINE__);
        return VARN_OXA_RESOURCE_UNAVAILABLE;
      }
      OxaDebugPrint(VARN_DEBUG_DESCRIPTOR,
                    form == VarnRingForm::kPlain
                        ? "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer "
                          "will be transmited\n"
                        : "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer "
                          "will be transmitted\n",
                    j, k);
      // The set shrinks to the packets that did get a buffer. If 8 were asked for and 5 buffers
      // were found, the ring loop below cycles through those 5.
      k = j;
      break;
    }
    (void)OxaCopyToMappedMemory(record->TransmitBufferPool.Slots[taken[j]].VirtualAddress,
                                bytes + std::size_t{j} * packet_size, packet_size);
  }

  VARN_DESCRIPTOR pattern{};
  pattern.w[2] = queue->DescriptorType == 1 ? 0x2B300000 | (packet_size & 0xFFFF) : 0x0B000000 | packet_size;
  // The done bit is set ahead of time, so a descriptor that is loaded but not yet handed over does
  // not look pending. _OxaVarnHandOver clears it when the device is to have it.
  pattern.w[3] = 1;
  // Loading starts at the device's tail, and so does _OxaVarnHandOver. Neither the tail nor
  // NextToUse moves here, so both work on the same slots, and loading again before a hand-over
  // overwrites them.
  std::uint32_t tail = _OxaVarnReadRegister(handle, queue->TailRegister);
  OXA_STATUS status = OXA_SUCCESS;
  // With no usable tail the count drops to 0. The ring loop is then skipped, and the clean-up
  // after it returns all the buffers taken.
  if (tail >= n) {
    status = VARN_OXA_RESOURCE_UNAVAILABLE;
    c = 0;
  }
  std::uint32_t packet = 0;
  for (std::uint32_t i = 0; i < c; ++i) {
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Copying buffer offset %d to descriptor index %d for packetsize %d\n", packet,
                  tail, packet_size);
    // When there are more descriptors than packets, buffers are shared in turn, and each extra use
    // takes a reference to match its later release. With k = 3 and c = 7 the order is 0, 1, 2, 0,
    // 1, 2, 0, and steps 3 to 6 add references.
    if (i >= k) (void)_OxaReferenceTransmitBuffer(record, taken[packet], q);
    // Whatever buffer the slot still records must be given back before its index is overwritten,
    // or it would be lost to the pool.
    Release(handle, queue, tail, q);
    queue->BufferIndexes[tail] = taken[packet];
    VARN_DESCRIPTOR d = pattern;
    VarnSetFirstWord(&d, record->TransmitBufferPool.Slots[taken[packet]].PhysicalAddress);
    WriteInForm(queue->Ring, tail, d, form);
    tail = tail + 1 >= n ? 0 : tail + 1;
    packet = packet + 1 >= k ? 0 : packet + 1;
  }
  // Buffers no descriptor took go back to the pool.
  for (std::uint32_t j = c; j < k; ++j) (void)_OxaReleaseTransmitBuffer(record, &taken[j], q);
  OxaFreeMemory(taken, kSource, __LINE__);
  *count = c;
  return status;
}

OXA_STATUS _OxaVarnLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets, std::uint32_t total_size,
                               std::uint32_t packet_size, void* count) {
  return _OxaVarnLoad(handle, q, packets, total_size, packet_size, count, VarnRingForm::kPlain);
}

OXA_STATUS _OxaVarnHandOver(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets, std::uint32_t total_size,
                            std::uint32_t packet_size, void* count_pointer, VarnRingForm form) {
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  auto* count = static_cast<std::uint32_t*>(count_pointer);
  if (queue == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  if (queue->Ring == nullptr || queue->DescriptorCount == 0) return VARN_OXA_RESOURCE_UNAVAILABLE;
  std::uint32_t c = *count;
  // With packets given, they are loaded first and c becomes the number placed. A null pointer
  // means the ring was loaded earlier, and the request is only cut to the free descriptors.
  if (packets != nullptr) {
    const OXA_STATUS loaded = OxaLoadPackets(handle, q, packets, total_size, packet_size, &c);
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Packet Count from OxaLoadPackets = %d\n", c);
    if (loaded != OXA_SUCCESS) return loaded;
  } else {
    std::uint32_t free_count = 0;
    if (OxaGetTransmitDescriptorCountOnQueue(handle, q, &free_count) != OXA_SUCCESS) free_count = 0;
    c = std::min(c, free_count);
    OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Packet Count = %d\n", c);
  }
  const std::uint32_t n = queue->DescriptorCount;
  // Handing over all n would bring the tail back to where it started, which reads as nothing to
  // send. A ring of 512 therefore hands over at most 511.
  if (c == n) c = n - 1;
  std::uint32_t tail = _OxaVarnReadRegister(handle, queue->TailRegister);
  // In plain form an out-of-range tail is read again up to kTailRereads times before the call
  // gives up. The complemented form gets a single read.
  for (std::uint32_t reread = 0; form == VarnRingForm::kPlain && reread < kTailRereads && tail >= n; ++reread) {
    OxaDebugPrint(VARN_DEBUG_ERROR, "Index was invalid at %d re-reading Tail Offset\n", tail);
    tail = _OxaVarnReadRegister(handle, queue->TailRegister);
  }
  if (tail >= n) return VARN_OXA_RESOURCE_UNAVAILABLE;
  for (std::uint32_t i = 0; i < std::min(c, n); ++i) {
    VARN_DESCRIPTOR d{};
    _OxaVarnReadRingDescriptor(queue->Ring, tail, &d);
    if (form == VarnRingForm::kComplemented) {
      // In complemented form setting bit 0 clears the done bit.
      if ((d.w[1] >> 24) == 0) VarnComplement(&d);
      d.w[3] |= 1;
    } else {
      // Clears the done bit that loading set. From here on the descriptor counts as pending until
      // the bit is set again.
      d.w[3] &= ~1u;
      if (IsVf(handle)) {
        // Loading does not count packets, so the VF totals are kept here, with the length taken
        // from the low 16 bits of the descriptor.
        Counter(handle, VARN_STAT_VF_TX_BYTES) += d.w[2] & 0xFFFF;
        Counter(handle, VARN_STAT_VF_TX_PACKETS) += 1;
      }
    }
    _OxaVarnWriteRingDescriptor(queue->Ring, tail, &d);
    tail = tail + 1 >= n ? 0 : tail + 1;
  }
  // A single tail write after the loop releases the whole set at once. With c at 0 it rewrites the
  // same tail, and the call still succeeds.
  WriteTail(handle, queue, tail);
  // The loop worked from the device's tail, so NextToUse is brought into line with it. Otherwise
  // the next single send would write to the wrong slot.
  queue->NextToUse = tail;
  *count = c;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* packets,
                                   std::uint32_t total_size, std::uint32_t packet_size, void* count) {
  return _OxaVarnHandOver(handle, q, packets, total_size, packet_size, count, VarnRingForm::kPlain);
}

// ---------------------------------------------------------------------------
// Blast path

OXA_STATUS _OxaVarnLoadBlastPackets(OXA_ADAPTER_HANDLE handle, void* packet, std::uint32_t length) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  OXA_TRANSMIT_BUFFER_POOL& pool = record->TransmitBufferPool;
  auto* blast = static_cast<VARN_BLAST_RECORD*>(pool.BlastSettings);
  if (family == nullptr || packet == nullptr) return OXA_INVALID_PARAMETER;
  if (blast == nullptr || pool.Slots == nullptr || pool.Count == 0) return VARN_OXA_RESOURCE_UNAVAILABLE;
  // A packet larger than its slot would overwrite the next one.
  if (length == 0 || length > blast->SlotSize) return OXA_INVALID_PARAMETER;
  const std::uint32_t q = family->CurrentTxQueue;
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  if (queue == nullptr || queue->Ring == nullptr) return VARN_OXA_RESOURCE_UNAVAILABLE;
  // The modulo keeps the index inside the pool whatever value other users of NextIndex have left
  // there.
  const std::uint32_t b = pool.NextIndex % pool.Count;
  const std::uint32_t i = queue->NextToUse;
  // One pool buffer holds several blast packets side by side. Slot 3 with a SlotSize of 2048
  // starts at byte 6144, and the same offset is applied to the virtual and the physical address.
  const std::uint32_t offset = blast->CurrentSlot * blast->SlotSize;
  const OXA_TRANSMIT_BUFFER& slot = pool.Slots[b];
  OxaDebugPrint(VARN_DEBUG_DESCRIPTOR, "Reading Packet #%d to Buffer #%d offset #%d packets in the Buffer\n", i, b,
                blast->CurrentSlot);
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(slot.VirtualAddress) + offset, packet, length);
  VARN_DESCRIPTOR d{};
  d.w[2] = queue->DescriptorType == 1 ? 0x2B300000 | (length & 0xFFFF) : 0x0B000000 | length;
  d.w[3] = 1;
  VarnSetFirstWord(&d, slot.PhysicalAddress + offset);
  using Wide = unsigned long long;
  OxaDebugPrint(VARN_DEBUG_MEMORY, "Updating desc #%d Phyaddr  0x%016llX to Buffer #%d in offset #%d Phyadd 0x%016llX\n",
                i, Wide{slot.PhysicalAddress}, b, offset, Wide{slot.PhysicalAddress + offset});
  // The descriptor goes into the ring, but its buffer is not entered in BufferIndexes and the tail
  // stays put. Handing over is left to _OxaVarnTransmitBlastPackets.
  _OxaVarnWriteRingDescriptor(queue->Ring, i, &d);
  OxaDebugPrint(VARN_DEBUG_MEMORY, "Assigen descriptor #%d from Q #%d Phy addr: 0x%016llX Virt addr: 0x%016llX\n", i, q,
                Wide{queue->RingPhysicalAddress + std::uint64_t{i} * 16},
                Wide{reinterpret_cast<std::uintptr_t>(queue->Ring) + std::uint64_t{i} * 16});
  // The next pool buffer is taken only when all slots of this one are filled, and after the last
  // buffer the walk begins again at the first.
  if (++blast->CurrentSlot >= blast->SlotsPerBuffer) {
    blast->CurrentSlot = 0;
    pool.NextIndex = b + 1 >= pool.Count ? 0 : b + 1;
  }
  // A queue is filled up to the end of its ring before the next call moves to the following queue,
  // so repeated calls load the queues one after another and then return to queue 0.
  if (++queue->NextToUse >= queue->DescriptorCount) {
    queue->NextToUse = 0;
    family->CurrentTxQueue = q + 1 >= family->TxQueueCount ? 0 : q + 1;
  }
  return OXA_SUCCESS;
}

// Sends what the ring already holds by moving the tail to just behind the head. It writes no
// descriptors, so the ring must have been loaded before.
OXA_STATUS _OxaVarnTransmitBlastPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t q, void* count_pointer) {
  OXA_TX_QUEUE_RECORD* queue = _OxaVarnTxQueue(handle, q);
  auto* count = static_cast<std::uint32_t*>(count_pointer);
  if (queue == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // The head is taken from the write-back word whatever completion mode is set, so a queue without
  // that word cannot use this path.
  if (queue->Ring == nullptr || queue->HeadWriteBack == nullptr || queue->DescriptorCount == 0) {
    return VARN_OXA_RESOURCE_UNAVAILABLE;
  }
  const std::uint32_t n = queue->DescriptorCount;
  const std::uint32_t head = *queue->HeadWriteBack;
  if (head >= n) return VARN_OXA_HEAD_WRITEBACK_INVALID;
  // Adding n first keeps the unsigned subtraction from wrapping when the head is 0. With n = 512,
  // head 0 gives tail 511 and head 5 gives tail 4, and the count reported is 511 both times.
  const std::uint32_t tail = (head + n - 1) % n;
  WriteTail(handle, queue, tail);
  queue->NextToUse = tail;
  *count = (tail + n - head) % n;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Counters

OXA_STATUS _OxaVarnUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  // Must come first, since Counter follows the adapter pointer without a check.
  if (_OxaVarnAdapter(handle) == nullptr) return VARN_OXA_INVALID_HANDLE;
  // The register value is added to the total, not stored over it, so each reading is taken as the
  // packets since the previous one.
  if (transmit) Counter(handle, VARN_STAT_TOTAL_TX_PACKETS) += _OxaVarnReadRegister(handle, 0x40D4);
  if (receive) Counter(handle, VARN_STAT_TOTAL_RX_PACKETS) += _OxaVarnReadRegister(handle, 0x40D0);
  return OXA_SUCCESS;
}

std::uint32_t _OxaVarnGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  if (_OxaVarnAdapter(handle) == nullptr) return 0;
  std::uint64_t& errors = Counter(handle, VARN_STAT_CRC_ERRORS);
  // The reference makes this addition last in the adapter's statistics. The result is therefore
  // the running total, cut to its low 32 bits, and not just the errors found by this call.
  errors += _OxaVarnReadRegister(handle, 0x4000);
  return static_cast<std::uint32_t>(errors);
}
