// The 100G module's test packets: loading packet sets into the descriptor
// cache, sending them, single transmits with the caller's descriptor, the
// confirmation of a transmit and receiving from a ring, all by polling.
#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "norl_txrx_packets.cpp";
constexpr std::uint32_t kDebug = 0x800;
constexpr std::uint32_t kDescriptorBytes = 16;
// Stands for three things here: no buffer to be had, an empty buffer_indexes entry, and, as a
// requested packet count, the whole ring.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Transmit descriptor, quadword 1.
constexpr std::uint64_t kTypeMask = 0xF;
constexpr std::uint64_t kTypeContext = 1;
constexpr std::uint64_t kTypeWrittenBack = 0xF;
constexpr std::uint64_t kEndOfPacket = 1ull << 4;
constexpr std::uint64_t kReportStatus = 1ull << 5;
constexpr std::uint32_t kSizeShift = 34;
// The size takes 14 bits, 34 to 47 of quadword 1. A 60-byte packet gives 60 << 34 = 0xF000000000.
constexpr std::uint64_t kSizeMask = 0x3FFFull << kSizeShift;
// Forced to zero in a descriptor that comes from the caller; the load path builds its own quadword
// 1 and does not set them.
constexpr std::uint64_t kClearedBits = (1ull << 6) | (1ull << 11) | (1ull << 15);

// Each queue has its own 32-bit register, four bytes apart, so the head of queue 3 is at 0xE000C.
constexpr std::uint32_t TxHead(std::uint32_t q) { return 0xE0000 + 4 * q; }
constexpr std::uint32_t TxTail(std::uint32_t q) { return 0x2C0000 + 4 * q; }
constexpr std::uint32_t RxTail(std::uint32_t q) { return 0x290000 + 4 * q; }

// Copying through memcpy lets the byte pointer have any alignment; the value is taken in the
// host's byte order.
std::uint64_t Get64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void Put64(std::uint8_t* bytes, std::uint64_t value) { std::memcpy(bytes, &value, sizeof(value)); }

std::uint32_t Get32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// There is no range check, so the caller must first bring the index below descriptor_count.
std::uint8_t* TxSlot(NORL_TX_RING* ring, std::uint32_t index) {
  return static_cast<std::uint8_t*>(ring->ring) + index * kDescriptorBytes;
}

// The check for a zero descriptor_count matters as much as the pointers: callers divide by it with
// % and wrap at its end.
bool RingReady(const NORL_TX_RING* ring) {
  return ring != nullptr && ring->ring != nullptr && ring->cache != nullptr && ring->buffer_indexes != nullptr &&
         ring->descriptor_count != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Packet sets

OXA_STATUS _OxaNorlLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                               std::uint32_t total_bytes, std::uint32_t packet_size, void* count_argument) {
  // Only the cache and buffer_indexes are filled here. The hardware ring and next_to_use stay as
  // they are, so a later _OxaNorlTransmitPackets starts at the same index and finds these
  // descriptors.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  auto* count = static_cast<std::uint32_t*>(count_argument);
  if (record == nullptr || packets == nullptr || count == nullptr || packet_size == 0) return OXA_INVALID_PARAMETER;
  // Whole packets only: 1000 bytes in packets of 300 give 3, and the last 100 bytes are ignored.
  // Fewer bytes than one packet is an error.
  std::uint32_t n = total_bytes / packet_size;
  if (n == 0) return OXA_INVALID_PARAMETER;
  if (!RingReady(ring)) return NORL_OXA_RESOURCE_UNAVAILABLE;
  // A packet must fit a transmit buffer.
  if (packet_size > record->TransmitBufferPool.BufferSize) return OXA_INVALID_PARAMETER;
  std::uint32_t free = 0;
  const OXA_STATUS status = OxaGetTransmitResourceCountOnQueue(handle, queue, &free);
  if (status != OXA_SUCCESS) return status;
  if (free == 0) return NORL_OXA_RESOURCE_UNAVAILABLE;
  // The count goes in as the number of descriptors wanted and comes out as the number filled.
  // kNone asks for the whole ring; another value is capped by the free resources, so 10 wanted
  // with 6 free gives 6.
  std::uint32_t descriptors = *count == kNone ? ring->descriptor_count : std::min(*count, free);
  descriptors = std::min(descriptors, ring->descriptor_count);
  // Buffers are taken only for the packets the descriptors will carry.
  n = std::min(n, descriptors);
  // Only a requested count of 0 gets here, since n, free and the ring size are all nonzero by now.
  // It also keeps j % n below from dividing by zero.
  if (n == 0) {
    *count = 0;
    return OXA_SUCCESS;
  }
  // One 32-bit buffer index for each distinct packet. The list is only needed during the load, so
  // every exit from here on has to free it.
  auto* indexes = static_cast<std::uint32_t*>(OxaAllocateMemory(n * 4, kSource, __LINE__));
  if (indexes == nullptr) return NORL_OXA_ALLOCATION_FAILED;
  const auto* source = static_cast<const std::uint8_t*>(packets);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(record, queue);
    // Running out of buffers is fatal only for the first packet. Later on, n shrinks to the
    // packets already copied and the descriptors repeat that smaller set.
    if (buffer == kNone) {
      if (k == 0) {
        OxaDebugPrint(kDebug, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n", k, n);
        OxaFreeMemory(indexes, kSource, __LINE__);
        return NORL_OXA_RESOURCE_UNAVAILABLE;
      }
      OxaDebugPrint(kDebug,
                    "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buf will be "
                    "transmitted\n",
                    k, n);
      n = k;
      break;
    }
    indexes[k] = buffer;
    OxaCopyToMappedMemory(record->TransmitBufferPool.Slots[buffer].VirtualAddress,
                          source + static_cast<std::size_t>(k) * packet_size, packet_size);
  }
  // The modulo brings a next_to_use that stands at or past the end back into the ring.
  std::uint32_t index = ring->next_to_use % ring->descriptor_count;
  for (std::uint32_t j = 0; j < descriptors; ++j) {
    // The packets repeat in turn until the descriptors are used up: 3 packets over 8 descriptors
    // go out as 0, 1, 2, 0, 1, 2, 0, 1.
    const std::uint32_t buffer = indexes[j % n];
    std::uint8_t* descriptor = ring->cache + index * kDescriptorBytes;
    Put64(descriptor, record->TransmitBufferPool.Slots[buffer].PhysicalAddress);
    // Each descriptor is a complete packet of its own and asks for status, so any of them can
    // later be checked for its write-back. The type bits stay 0.
    Put64(descriptor + 8, (static_cast<std::uint64_t>(packet_size) << kSizeShift) | kEndOfPacket | kReportStatus);
    ring->buffer_indexes[index] = buffer;
    // The first n descriptors use the buffers as they were taken above. Each further descriptor on
    // the same buffer adds a reference: 3 packets over 8 descriptors make 5 of these calls.
    if (j >= n) (void)_OxaReferenceTransmitBuffer(record, buffer, queue);
    OxaDebugPrint(kDebug, "Copying buf offset %d to descriptor index %d for packetsize %d\n", j % n, index,
                  packet_size);
    index = index + 1 == ring->descriptor_count ? 0 : index + 1;
  }
  OxaFreeMemory(indexes, kSource, __LINE__);
  *count = descriptors;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packets,
                                   std::uint32_t total_bytes, std::uint32_t packet_size, void* count_argument) {
  // With packets given, the set is loaded first and then sent; with a null pointer, what the cache
  // already holds from next_to_use onwards is sent again without taking buffers.
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  auto* count = static_cast<std::uint32_t*>(count_argument);
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  if (!RingReady(ring)) return NORL_OXA_RESOURCE_UNAVAILABLE;
  if (packets != nullptr) {
    const OXA_STATUS status = OxaLoadPackets(handle, queue, packets, total_bytes, packet_size, count);
    if (status != OXA_SUCCESS) return status;
    OxaDebugPrint(kDebug, "Packet Count from OxaLoadPackets = %d\n", *count);
    // A full ring is cut by two so that the tail stops short of the head. With 512 descriptors and
    // both starting at 0, 510 are copied and the tail lands on 510, one below the limit of 511.
    if (*count == ring->descriptor_count) *count -= 2;
  } else {
    // Without a load the count is capped by the free descriptors alone. As kNone is the largest
    // 32-bit value, it turns into all the free ones.
    std::uint32_t free = 0;
    const OXA_STATUS status = OxaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
    if (status != OXA_SUCCESS) return status;
    *count = std::min(*count, free);
    OxaDebugPrint(kDebug, "Packet Count = %d\n", *count);
  }
  const std::uint32_t descriptors = ring->descriptor_count;
  // Copying must not go round the ring more than once, or it would overwrite descriptors written
  // in the same call.
  const std::uint32_t sent = std::min(*count, descriptors);
  std::uint32_t index = ring->next_to_use % descriptors;
  for (std::uint32_t j = 0; j < sent; ++j) {
    // All descriptors must be in the ring before the tail register is written below, because the
    // hardware may fetch them as soon as the tail moves.
    OxaWriteDescriptor(TxSlot(ring, index), ring->cache + index * kDescriptorBytes, 0, 0);
    index = index + 1 == descriptors ? 0 : index + 1;
  }
  if (sent > 0) {
    std::uint32_t head = 0;
    (void)_OxaNorlReadMacRegister32(handle, TxHead(queue), &head);
    // The slot just before the head, with wrap: head 0 in a ring of 512 gives 511. A tail that
    // lands there is moved back by one more slot.
    const std::uint32_t before_head = head == 0 ? descriptors - 1 : head - 1;
    std::uint32_t tail = index;
    // The tail never reaches the head.
    if (tail == before_head) tail = tail == 0 ? descriptors - 1 : tail - 1;
    (void)_OxaNorlWriteMacRegister32(handle, TxTail(queue), tail);
    OxaDebugPrint(kDebug, "Head = %d, Tail = %d\n", head, tail);
    // This takes the adjusted tail, not index. If the tail was moved back, the last copied
    // descriptor has not been handed over, and the next send starts at its slot.
    ring->next_to_use = tail;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single packets

OXA_STATUS _OxaNorlTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                                    std::uint32_t size, std::uint32_t, void* descriptor) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || _OxaNorlFamily(handle) == nullptr) {
    OxaDebugPrint(kDebug, "NULL pointer passed as Adapter Handle in %s\n", "_OxaNorlTransmitDataAndDescriptorOnQueue");
    return OXA_INVALID_PARAMETER;
  }
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (descriptor == nullptr) return OXA_INVALID_PARAMETER;
  if (!RingReady(ring)) return NORL_OXA_RESOURCE_UNAVAILABLE;
  // The work is done on a copy, so the address, size and cleared bits set below do not show up in
  // the caller's descriptor.
  std::uint8_t local[kDescriptorBytes];
  std::memcpy(local, descriptor, sizeof(local));
  std::uint64_t qword1 = Get64(local + 8);
  // A context descriptor describes no packet data, so any data passed with it is ignored: no
  // buffer is taken, and its address and size fields are left alone.
  const bool context = (qword1 & kTypeMask) == kTypeContext;
  const bool with_data = !context && data != nullptr;
  if (with_data && size > record->TransmitBufferPool.BufferSize) return OXA_INVALID_PARAMETER;

  std::uint32_t free = 0;
  // Sending data takes a buffer as well as a descriptor, so that case asks for the resource count;
  // otherwise descriptors alone decide.
  const OXA_STATUS status = with_data ? OxaGetTransmitResourceCountOnQueue(handle, queue, &free)
                                      : OxaGetTransmitDescriptorCountOnQueue(handle, queue, &free);
  if (status != OXA_SUCCESS) return status;
  ring->free_count = free;
  // One descriptor is written, yet four must be free. This margin keeps the tail away from the
  // head, as this path does not compare the two itself.
  if (free < 4) return NORL_OXA_RESOURCE_UNAVAILABLE;

  if (ring->next_to_use >= ring->descriptor_count) ring->next_to_use = 0;
  const std::uint32_t index = ring->next_to_use;
  if (with_data) {
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(record, queue);
    // Failing here needs no undoing: the ring has not been written and next_to_use has not moved.
    if (buffer == kNone) return NORL_OXA_RESOURCE_UNAVAILABLE;
    // Remembered so that _OxaNorlConfirmTransmit can release the buffer once the descriptor has
    // been written back.
    ring->buffer_indexes[index] = buffer;
    const OXA_TRANSMIT_BUFFER& slot = record->TransmitBufferPool.Slots[buffer];
    OxaCopyToMappedMemory(slot.VirtualAddress, data, size);
    // The pool buffer's address and the real size replace whatever the caller put there. Without
    // data, both fields go out as the caller set them.
    qword1 = (qword1 & ~kSizeMask) | (static_cast<std::uint64_t>(size) << kSizeShift);
    Put64(local, slot.PhysicalAddress);
  }
  qword1 &= ~kClearedBits;
  Put64(local + 8, qword1);
  OxaWriteDescriptor(TxSlot(ring, index), local, 0, 0);
  // Moved on before the tail write, which uses the new value: the tail names the slot after the
  // last valid descriptor.
  ring->next_to_use = index + 1 == ring->descriptor_count ? 0 : index + 1;
  // The generation is taken before the doorbell: a completion that comes
  // at once after it must still show as a change.
  if (record->TxCompletionMode == NORL_METHOD_COMPLETION_QUEUE) {
    NORL_COMPLETION_QUEUE* cq = _OxaNorlCompletionQueue(handle);
    cq->last_generation = static_cast<std::uint8_t>(_OxaNorlReadCompletionQueueGeneration(handle, cq->id));
  }
  // A context descriptor waits in the ring until the next data descriptor moves the tail past
  // both. With the context in slot 5 and the data in slot 6, the tail is written once, as 7.
  if (!context) (void)_OxaNorlWriteMacRegister32(handle, TxTail(queue), ring->next_to_use);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t size,
                                void* flags) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) {
    OxaDebugPrint(kDebug, "NULL pointer passed as Adapter Handle in %s\n", "_OxaNorlTransmitData");
    return OXA_INVALID_PARAMETER;
  }
  std::uint64_t qword1 = 0;
  // In these modes _OxaNorlConfirmTransmit watches the descriptor itself, so the hardware must be
  // asked to report status in it.
  if (record->TxCompletionMode == NORL_METHOD_DEFAULT || record->TxCompletionMode == NORL_METHOD_WRITE_BACK) {
    qword1 |= kReportStatus;
  }
  // No flags means a whole packet. With flags, bit 0 marks the last piece; when it is clear, end
  // of packet is left off and more pieces have to follow. In default mode a null pointer gives
  // 0x30, and flags of 0 give 0x20.
  if (flags == nullptr) {
    qword1 |= kEndOfPacket;
  } else if (*static_cast<const std::uint32_t*>(flags) & 1) {
    qword1 |= kEndOfPacket | kReportStatus;
  }
  // The zero type bits make this a data descriptor, so the called function fills in the address
  // and size.
  std::uint8_t descriptor[kDescriptorBytes] = {};
  Put64(descriptor + 8, qword1);
  return _OxaNorlTransmitDataAndDescriptorOnQueue(handle, queue, data, size, 0, descriptor);
}

OXA_STATUS _OxaNorlTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor) {
  // With null data no buffer is taken, so the caller's descriptor must already hold a valid
  // address and size, unless it is a context descriptor.
  return _OxaNorlTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, 0, descriptor);
}

OXA_STATUS _OxaNorlConfirmTransmit(OXA_ADAPTER_HANDLE handle, NORL_TX_RING* ring, std::uint32_t polls,
                                   std::uint32_t queue) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) {
    OxaDebugPrint(kDebug, "NULL pointer passed as Adapter Handle in %s\n", "_OxaNorlConfirmTransmit");
    return OXA_INVALID_PARAMETER;
  }
  if (!RingReady(ring)) return NORL_OXA_RESOURCE_UNAVAILABLE;
  // The descriptor sent last is the one before next_to_use: 7 gives 6, and 0 in a ring of 512
  // gives 511. Another send on the queue before the confirmation would therefore change which one
  // is checked.
  const std::uint32_t last =
      (ring->next_to_use == 0 || ring->next_to_use > ring->descriptor_count) ? ring->descriptor_count - 1
                                                                             : ring->next_to_use - 1;
  const bool completion_queue = record->TxCompletionMode == NORL_METHOD_COMPLETION_QUEUE;
  NORL_COMPLETION_QUEUE* cq = _OxaNorlCompletionQueue(handle);
  OXA_STATUS status = NORL_OXA_TRANSMIT_TIMEOUT;
  // The first check comes without a delay, so polls = 100 means up to 101 checks with 100 waits of
  // one microsecond. With polls = 0 there is a single check.
  for (std::uint32_t poll = 0; poll <= polls; ++poll) {
    if (poll != 0) OxaDelayMicroseconds(1);
    if (completion_queue) {
      const std::uint32_t generation = _OxaNorlReadCompletionQueueGeneration(handle, cq->id);
      // The same generation as the one saved before the tail write means that nothing has
      // completed yet; this uses up one poll.
      if (generation == cq->last_generation) continue;
      std::uint32_t index = 0;
      std::uint32_t type = 0;
      const OXA_STATUS read =
          _OxaNorlReadCompletionTypeFromCompletionQueue(handle, cq->id, queue, generation, &index, &type);
      if (read != OXA_SUCCESS) {
        OxaDebugPrint(kDebug, "Cannot read completion type: %s\n", OxaGetStatusCodeDescription(read));
        return read;
      }
      // Types 1 to 3 count as a finished transmit. Another type does not end the wait: it is
      // logged and polling goes on until the polls run out.
      if (type >= 1 && type <= 3) return OXA_SUCCESS;
      OxaDebugPrint(kDebug, "Transmission completion type: %d\n", type);
      status = NORL_OXA_TRANSMIT_TIMEOUT;
      continue;
    }
    std::uint8_t local[kDescriptorBytes];
    // The returned pointer is used, not local, because the call decides where the descriptor it
    // read can be found.
    const std::uint8_t* descriptor = OxaReadDescriptor(TxSlot(ring, last), local, 0, 0);
    // The hardware overwrites the type field with 0xF when it is done with a descriptor, so until
    // then the type that was sent is still seen here.
    if ((Get64(descriptor + 8) & kTypeMask) == kTypeWrittenBack) {
      // The confirmed descriptor's buffer goes back to the pool.
      if (ring->buffer_indexes[last] != kNone) {
        (void)_OxaReleaseTransmitBuffer(record, &ring->buffer_indexes[last], queue);
      }
      return OXA_SUCCESS;
    }
  }
  return status;
}

OXA_STATUS _OxaNorlTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                          std::uint32_t size, std::uint32_t polls, void* flags) {
  // The ring is looked up only after the send has succeeded; the confirmation relies on
  // next_to_use having been moved by this very send.
  const OXA_STATUS status = OxaTransmitDataOnQueue(handle, queue, data, size, flags);
  if (status != OXA_SUCCESS) return status;
  return _OxaNorlConfirmTransmit(handle, _OxaNorlTxRing(handle, queue), polls, queue);
}

OXA_STATUS _OxaNorlTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                              void* data, std::uint32_t size, std::uint32_t polls,
                                                              std::uint32_t flags, void* descriptor) {
  const OXA_STATUS status = OxaTransmitDataAndDescriptorOnQueue(handle, queue, data, size, flags, descriptor);
  if (status != OXA_SUCCESS) return status;
  return _OxaNorlConfirmTransmit(handle, _OxaNorlTxRing(handle, queue), polls, queue);
}

// ---------------------------------------------------------------------------
// Receive

OXA_STATUS _OxaNorlReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                                   std::uint32_t* length, std::uint32_t* status_word,
                                                   void* descriptor_out) {
  OxaDebugPrint(kDebug, "%s (RX Queue = %d)\n", "_OxaNorlReceiveDataAndDescriptorOnQueue", queue);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  if (ring == nullptr || ring->ring == nullptr || ring->cache == nullptr || ring->buffers == nullptr) {
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  // Descriptors of type 1 are 32 bytes long and take two 16-byte slots, while descriptor_count
  // counts slots: 512 slots hold 256 of them. Buffers are numbered by slot too, so descriptor 3
  // uses slot 6, at byte 96.
  const std::uint32_t slots = ring->descriptor_type == 1 ? 2 : 1;
  const std::uint32_t bytes = slots * kDescriptorBytes;
  const std::uint32_t descriptors = ring->descriptor_count / slots;
  // A two-slot ring with a descriptor_count of 1 holds no whole descriptor.
  if (descriptors == 0) return NORL_OXA_RESOURCE_UNAVAILABLE;
  if (ring->next_to_clean >= descriptors) ring->next_to_clean = 0;
  const std::uint32_t i = ring->next_to_clean;
  const std::uint32_t slot = i * slots;
  std::uint8_t* in_ring = static_cast<std::uint8_t*>(ring->ring) + slot * kDescriptorBytes;
  std::uint8_t local[32] = {};
  const std::uint8_t* read = OxaReadDescriptor(in_ring, local, slots == 2 ? 4 : 0, 0);
  // Status, length and the caller's copy all come from this one snapshot, as the ring entry is
  // overwritten before the function returns.
  std::uint8_t descriptor[32] = {};
  std::memcpy(descriptor, read, bytes);
  const std::uint64_t qword0 = Get64(descriptor);
  const std::uint64_t qword1 = Get64(descriptor + 8);
  // Bit 0 is set by the hardware when a packet has been stored. While it is clear, nothing is
  // consumed and the caller can poll again on the same descriptor.
  if ((qword1 & 1) == 0) {
    OxaDebugPrint(kDebug, "_OxaNorlReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = %X\n", queue);
    OxaDebugPrint(kDebug, "Descriptor Physical:  %08X'%08X\n", static_cast<std::uint32_t>(ring->ring_physical >> 32),
                  static_cast<std::uint32_t>(ring->ring_physical));
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (status_word != nullptr) {
    std::uint32_t word = 0;
    // Bit 1 marks the last descriptor of a packet. Without it the status word is 0, even if error
    // bits are set.
    if (qword1 & 2) {
      word = 0x1;
      const std::uint32_t errors = static_cast<std::uint32_t>(qword1 >> 19) & 0xFF;
      static constexpr std::uint32_t kErrorBits[6] = {0x100000, 0x200000, 0x400000, 0x40, 0x20, 0x1000000};
      // Only the lowest six of the eight error bits have a flag in the status word. Errors of
      // 0x09, bits 0 and 3, give 0x100000 | 0x40, and with the 0x1 from above 0x100041.
      for (std::uint32_t bit = 0; bit < 6; ++bit) {
        if (errors & (1u << bit)) word |= kErrorBits[bit];
      }
      if (qword1 & 4) {
        const std::uint32_t tag = static_cast<std::uint32_t>(qword0 >> 16) & 0xFFFF;
        OxaDebugPrint(kDebug, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
        word |= tag << 16;
      }
      if (slots == 2 && (Get32(descriptor + 16) & 1)) {
        const std::uint32_t tag = Get32(descriptor + 20) >> 16;
        OxaDebugPrint(kDebug, "Vlan packet is identified.  VLAN Tag 2 = 0x%04X\n", tag);
        // A second tag takes the place of the first in the upper half: tags 0x0064 and then 0x00C8
        // leave 0x00C8 there.
        word = (word & 0xFFFF) | (tag << 16);
      }
    }
    *status_word = word;
  }
  // The length goes in as the room in the buffer and comes out as the bytes copied. With no buffer
  // or no room the copy is skipped, but the packet is still consumed.
  if (buffer != nullptr && length != nullptr && *length != 0) {
    const std::uint32_t packet = static_cast<std::uint32_t>(qword1 >> 38) & 0x3FFF;
    const std::uint32_t largest = record->MaximumFrameSize != 0 ? record->MaximumFrameSize : NORL_MAX_FRAME_SIZE;
    // A packet longer than the buffer is cut without an error: room for 64 and a packet of 1500
    // give 64 bytes, and the rest is lost once the descriptor is rearmed.
    const std::uint32_t copied = std::min({*length, packet, largest, NORL_MAX_FRAME_SIZE});
    if (slot < ring->buffer_count && ring->buffers[slot] != nullptr) {
      OxaCopyFromMappedMemory(buffer, ring->buffers[slot], copied);
      *length = copied;
    } else {
      *length = 0;
    }
    OxaDebugPrint(kDebug, "%d) Length of packet = %d\n", i, *length);
    const std::uint64_t address = slot < ring->buffer_count ? ring->buffer_physical[slot] : 0;
    OxaDebugPrint(kDebug, "%d) Buffer Address: %08X'%08X\n", i, static_cast<std::uint32_t>(address >> 32),
                  static_cast<std::uint32_t>(address));
    OxaDebugPrint(kDebug, "%d) Raw Fields: %08X'%08X\n", i, static_cast<std::uint32_t>(qword1 >> 32),
                  static_cast<std::uint32_t>(qword1));
  }
  // The caller needs room for 32 bytes when the ring uses two-slot descriptors, and 16 otherwise.
  if (descriptor_out != nullptr) std::memcpy(descriptor_out, descriptor, bytes);

  // The descriptor goes back to the hardware at once.
  std::memcpy(ring->cache + slot * kDescriptorBytes, descriptor, bytes);
  // The hardware's write-back replaced the buffer address in the descriptor, so it has to be put
  // in again from buffer_physical.
  const std::uint64_t address = slot < ring->buffer_count ? ring->buffer_physical[slot] : 0;
  std::uint8_t rearm[32] = {};
  Put64(rearm, address);
  // Quadword 1 is where bit 0 is tested for a stored packet, so the buffer address must be even;
  // an odd one would look like a received packet on the next pass.
  Put64(rearm + 8, address);
  // This must come after the copy out of the buffer, since the hardware may fill it again, and
  // before the tail write that announces the descriptor.
  OxaWriteDescriptor(in_ring, rearm, slots == 2 ? 4 : 0, 0);
  (void)_OxaNorlWriteMacRegister32(handle, RxTail(queue), i);
  // The tail was given i itself, while the next read moves one further. Both count descriptors,
  // not slots: with 256 of them and i = 255, the tail is 255 and the next read is at 0.
  ring->next_to_clean = i + 1 == descriptors ? 0 : i + 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer, std::uint32_t* length,
                               std::uint32_t*) {
  // The status argument is left unwritten: neither a status word nor a descriptor is asked for.
  return OxaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, length, nullptr, nullptr);
}
