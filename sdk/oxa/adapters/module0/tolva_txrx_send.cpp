// The 1G transmit path: packets copied into buffers of the adapter layer's
// transmit pool, legacy, extended or advanced descriptors posted by moving
// the tail, free descriptors counted by the queue's calculation method
// (finished buffers go back to the pool on the way), completion waits, and
// the bulk mode that loads a set of packets once and starts them later.
//
// Heads and tails read from the device are used only when they lie inside
// the ring; a packet larger than a pool buffer is refused.
#include <cstring>

#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Sends packets on one transmit queue in two ways. A single send builds a descriptor, posts a
// context descriptor ahead of it if the offloads need one, checks for room, copies the packet into
// a pool buffer, writes the slot at NextToUse and moves the tail; the confirming variants then
// poll for completion. The bulk path fills slots from the device's tail onward without moving it,
// and a later step clears their done marks and posts them. Both share the queue record, whose
// BufferIndexes names the pool buffer each slot holds.
constexpr const char kSource[] = "tolva_txrx_send";
constexpr std::uint32_t kLegacyPattern = 0x0B000000;    // end of packet, FCS, report status
constexpr std::uint32_t kAdvancedPattern = 0x2B300000;  // the same, advanced data
constexpr std::uint32_t kSegmentation = 0x2000;
constexpr std::uint32_t kPerPacketSegmentation = 0x10;

std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) { return OxaReadMacRegister32Value(handle, offset); }

// Steps one slot round the ring. With 256 slots, 254 gives 255 and 255 gives 0; an index already
// past the end also comes back to 0.
std::uint32_t Next(std::uint32_t index, std::uint32_t count) { return index + 1 >= count ? 0 : index + 1; }

// Either context form counts here whatever the id, so that a packet's address and length are not
// written over a context descriptor.
bool IsContext(const TOLVA_DESCRIPTOR& descriptor) {
  const std::uint32_t form = descriptor.Dword[2] & TOLVA_TXD_FORM_MASK;
  return form == 0x20000000 || form == 0x20200000;
}

bool IsAdvancedData(const TOLVA_DESCRIPTOR& descriptor) {
  return (descriptor.Dword[2] & TOLVA_TXD_FORM_MASK) == 0x20300000;
}

// A descriptor the walk of write-back counting may pass: never used, a
// context descriptor of the id's form, or done.
bool IsCleanForWalk(const TOLVA_DESCRIPTOR& d, std::uint64_t id) {
  if ((d.Dword[0] | d.Dword[1] | d.Dword[2] | d.Dword[3]) == 0) return true;
  const std::uint32_t form = d.Dword[2] & TOLVA_TXD_FORM_MASK;
  // Context descriptors pass without a done mark. Otherwise one left in the ring would stop the
  // walk at its slot and hide the free slots behind it.
  if (id >= 21 && id <= 59 && form == 0x20000000) return true;
  if (id >= 60 && form == 0x20200000) return true;
  return (d.Dword[3] & TOLVA_TXD_DONE) != 0;
}

// Gives back the pool buffer entered for one ring slot. An empty slot or an index outside the ring
// is ignored, so callers need not check first.
void ReleaseBuffer(OXA_ADAPTER_STRUCTURE* adapter, OXA_TX_QUEUE_RECORD* record, std::uint32_t index,
                   std::uint32_t queue) {
  if (index >= record->DescriptorCount || record->BufferIndexes[index] == TOLVA_NO_BUFFER) return;
  (void)_OxaReleaseTransmitBuffer(adapter, &record->BufferIndexes[index], queue);
}

// The tail register, when it lies inside the ring.
bool ReadTail(OXA_ADAPTER_HANDLE handle, const OXA_TX_QUEUE_RECORD* record, std::uint32_t* tail) {
  *tail = Read(handle, record->TailRegister);
  // A ring of 256 accepts 0 to 255. On failure the value read is still left in the output, so
  // callers must go by the result.
  if (*tail < record->DescriptorCount) return true;
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Tail value is incorrect (out of the Tx descriptor count range), Index = %d\n",
                *tail);
  return false;
}

struct TxQueue {
  OXA_ADAPTER_STRUCTURE* adapter;
  OXA_TX_QUEUE_RECORD* record;
};

// The adapter and the queue's record; the status says why there is none.
OXA_STATUS FindQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, TxQueue* out) {
  out->adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (out->adapter == nullptr || _OxaTolvaFamily(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  out->record = _OxaTolvaTxQueueRecord(handle, queue);
  if (out->record == nullptr) return OXA_INVALID_PARAMETER;
  // A record can exist before its ring does. Refusing it here lets callers index Ring and
  // BufferIndexes without testing them again.
  if (out->record->Ring == nullptr || out->record->BufferIndexes == nullptr) return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  return OXA_SUCCESS;
}

}  // namespace

// Builds the data descriptor for one packet from the queue's type and the flag word. Bit 0 of the
// flag word is end of packet, and a null pointer counts as set. Bit 2 asks for VLAN insertion and
// is looked at only when the queue's type is not 1.
OXA_STATUS _OxaTolvaTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet, std::uint32_t size,
                                 void* flags) {
  TxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) return found;
  const std::uint32_t* flag_word = static_cast<const std::uint32_t*>(flags);
  const bool end_of_packet = flag_word == nullptr || (*flag_word & 1) != 0;
  TOLVA_DESCRIPTOR data{};
  TOLVA_DESCRIPTOR context{};
  if (q.record->DescriptorType == 1) {
    // The data form depends on the id: 0x100000 below 60 and 0x300000 from 60 on. A whole packet
    // on id 60 starts as 0x2B300000, the same pattern the bulk path uses.
    data.Dword[2] = (end_of_packet ? 0x2B000000 : 0x2A000000) | (_OxaTolvaMacId(handle) < 60 ? 0x100000 : 0x300000);
    bool need_context = false;
    const OXA_STATUS offloads = _OxaTolvaSetupTxOffloadDescriptors(q.adapter, &data, &context, &need_context);
    if (offloads != OXA_SUCCESS) return offloads;
    if (need_context) {
      // The context must take the slot ahead of the data it applies to. If it cannot be posted,
      // the packet is not sent either.
      const OXA_STATUS posted = _OxaTolvaTransmitDescriptorOnQueue(handle, queue, &context);
      if (posted != OXA_SUCCESS) return posted;
    }
  } else {
    data.Dword[2] = end_of_packet ? 0x0B000000 : 0x0A000000;
    if (flag_word != nullptr && (*flag_word & 4) != 0) {
      data.Dword[2] |= TOLVA_TXD_VLAN_INSERT;
      // A flag word of 0x00640005 means end of packet and insertion with tag 0x0064; the tag keeps
      // its place in the upper half of the dword.
      data.Dword[3] |= *flag_word & 0xFFFF0000;
    }
  }
  return _OxaTolvaTransmitDataAndDescriptorOnQueue(handle, queue, packet, size, 0, &data);
}

// Posts one descriptor, with or without a packet, at NextToUse. The caller's descriptor is copied
// and stays unchanged; address and length are filled in on the copy. A packet passed along with a
// context descriptor is not sent, and flags has no effect.
OXA_STATUS _OxaTolvaTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                                     std::uint32_t size, std::uint32_t flags, void* descriptor) {
  (void)flags;
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "In OxaTransmitDataAndDescriptorOnQueue function\n");
  if (descriptor == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  TxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) return found;
  OXA_TX_QUEUE_RECORD* record = q.record;
  const std::uint64_t id = _OxaTolvaMacId(handle);

  std::uint32_t free_count = 0;
  // A descriptor without a packet takes no pool buffer, so for it only the ring's slots are
  // counted.
  const OXA_STATUS counted = packet != nullptr
                                 ? _OxaGenericGetTransmitResourceCountOnQueue(handle, queue, &free_count)
                                 : _OxaTolvaGetTransmitDescriptorCountOnQueue(handle, queue, &free_count);
  if (counted != OXA_SUCCESS) return counted;
  record->FreeCount = free_count;

  TOLVA_DESCRIPTOR d{};
  std::memcpy(&d, descriptor, sizeof d);
  const bool end_of_packet = (d.Dword[2] & TOLVA_TXD_END_OF_PACKET) != 0;
  // The last descriptor of a packet may go in with three slots free; others need four. A context
  // descriptor posted with four free leaves three, which is enough for the closing data descriptor
  // behind it.
  if (free_count < 3 || (free_count == 3 && !end_of_packet)) return TOLVA_OXA_RESOURCE_UNAVAILABLE;

  const std::uint32_t at = record->NextToUse;
  if (!IsContext(d) && packet != nullptr) {
    OXA_TRANSMIT_BUFFER_POOL& pool = q.adapter->TransmitBufferPool;
    // A packet is never copied past the end of a pool buffer.
    if (size > pool.BufferSize || size > 0xFFFF) return OXA_INVALID_PARAMETER;
    // The new buffer is taken before the slot's old one is released, so an empty pool ends the
    // call with the slot and the tail unchanged.
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(q.adapter, queue);
    if (buffer == TOLVA_NO_BUFFER) return TOLVA_OXA_RESOURCE_UNAVAILABLE;
    ReleaseBuffer(q.adapter, record, at, queue);
    record->BufferIndexes[at] = buffer;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Copying buffer - transmit flags = NULL\n");
    std::memcpy(pool.Slots[buffer].VirtualAddress, packet, size);
    const std::uint64_t physical = pool.Slots[buffer].PhysicalAddress;
    d.Dword[0] = static_cast<std::uint32_t>(physical);
    d.Dword[1] = static_cast<std::uint32_t>(physical >> 32);
    // The length is ORed in, so the caller's descriptor must come with its low sixteen bits clear.
    // The 0xFFFF limit above keeps the length out of the command bits.
    d.Dword[2] |= size;
    const TOLVA_TX_OFFLOAD_SETTINGS* settings = _OxaTolvaTxOffloadSettings(q.adapter);
    const bool segmenting = (q.adapter->EnabledOffloads & kSegmentation) != 0 &&
                            (settings->PacketFlags & kPerPacketSegmentation) != 0;
    // Advanced data from id 60 on also carries the payload length from bit 14 up: 1500 bytes give
    // 0x1770000, and the lower fourteen bits are kept. When segmentation is on for both adapter
    // and packet, the value already in the descriptor stays.
    if (id >= 60 && IsAdvancedData(d) && !segmenting) d.Dword[3] = (d.Dword[3] & 0x3FFF) | (size << 14);
  }
  // The low bits go out clear whatever the caller left there: bits 0 to 3 on id 31 and ids above
  // 51, bits 0 to 7 on the rest.
  d.Dword[3] &= (id == 31 || id > 51) ? ~0xFu : ~0xFFu;
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Transmitting with: Tx Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                d.Dword[1], d.Dword[0], d.Dword[3], d.Dword[2]);
  // The descriptor has to be whole in the ring before the tail is written, because the tail write
  // hands the slot to the device.
  std::memcpy(_OxaTolvaDescriptor(record->Ring, at), &d, sizeof d);
  record->NextToUse = Next(at, record->DescriptorCount);
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Tailoffset = 0x%08X and NextAvailDesc = %08X\n", record->TailRegister,
                record->NextToUse);
  (void)OxaWriteMacRegister32(handle, record->TailRegister, record->NextToUse);
  return OXA_SUCCESS;
}

// The null packet skips the buffer and copy steps, so address and length reach the ring as the
// caller set them.
OXA_STATUS _OxaTolvaTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor) {
  return _OxaTolvaTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, 0, descriptor);
}

// A failed send returns at once without polling. The queue is looked up again only to get the
// record for the wait; the send has already passed the same lookup.
OXA_STATUS _OxaTolvaTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                           std::uint32_t size, std::uint32_t polls, void* flags) {
  const OXA_STATUS status = _OxaTolvaTransmitData(handle, queue, packet, size, flags);
  if (status != OXA_SUCCESS) return status;
  TxQueue q{};
  (void)FindQueue(handle, queue, &q);
  return _OxaTolvaWaitForTransmitDone(q.adapter, q.record, polls, queue);
}

// The wait looks at whatever was posted last on the queue, so nothing else should be posted there
// between the send and the wait.
OXA_STATUS _OxaTolvaTransmitDataAndDescriptorOnQueueAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                               void* packet, std::uint32_t size,
                                                               std::uint32_t polls, std::uint32_t flags,
                                                               void* descriptor) {
  const OXA_STATUS status = _OxaTolvaTransmitDataAndDescriptorOnQueue(handle, queue, packet, size, flags, descriptor);
  if (status != OXA_SUCCESS) return status;
  TxQueue q{};
  (void)FindQueue(handle, queue, &q);
  return _OxaTolvaWaitForTransmitDone(q.adapter, q.record, polls, queue);
}

// Looks for completion up to polls times, with a microsecond after each miss. Zero polls reports a
// timeout without looking. A timeout does not take the packet back: it stays posted and its buffer
// stays with the slot.
OXA_STATUS _OxaTolvaWaitForTransmitDone(OXA_ADAPTER_STRUCTURE* adapter, OXA_TX_QUEUE_RECORD* record,
                                        std::uint32_t polls, std::uint32_t queue) {
  if (adapter == nullptr || record == nullptr || record->Ring == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint32_t count = record->DescriptorCount;
  // NextToUse already points past the posted descriptor, so the last one is a step back: with 256
  // slots, 7 gives 6 and 0 gives 255.
  const std::uint32_t last = record->NextToUse == 0 ? count - 1 : record->NextToUse - 1;
  const std::uint32_t tail = Read(handle, record->TailRegister);
  const bool head_write_back = adapter->TxCompletionMode == 4 && record->HeadWriteBack != nullptr;
  for (std::uint32_t poll = 0; poll < polls; ++poll) {
    if (head_write_back) {
      const std::uint32_t head = *record->HeadWriteBack;
      // Head meeting the tail means that everything posted has been taken. The range test keeps
      // two equal values outside the ring from passing as completion.
      if (head == tail && head < count) {
        ReleaseBuffer(adapter, record, head, queue);
        return OXA_SUCCESS;
      }
    } else if ((_OxaTolvaDescriptor(record->Ring, last)->Dword[3] & TOLVA_TXD_DONE) != 0) {
      ReleaseBuffer(adapter, record, last, queue);
      return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(1);
  }
  return TOLVA_OXA_TRANSMIT_TIMEOUT;
}

// Counts free slots by the adapter's TxCompletionMode: 1 walks the descriptors, 4 on ids from 60
// uses the head the device writes to memory, and the rest compare the head and tail registers. It
// releases finished buffers on the way, so it is more than a query. One slot is held back, so an
// idle ring of 256 reports 255.
OXA_STATUS _OxaTolvaGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                      std::uint32_t* count) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  TxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) {
    *count = 0;
    return found;
  }
  OXA_TX_QUEUE_RECORD* record = q.record;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  const std::uint32_t ring = record->DescriptorCount;
  // On these two ids the default becomes write-back counting. The choice is stored in the adapter,
  // so it holds for its other queues and for later calls.
  if ((id == 30 || id == 31) && adapter->TxCompletionMode == 0) adapter->TxCompletionMode = 1;

  if (adapter->TxCompletionMode == 1) {
    std::uint32_t free_count = 0;
    std::uint32_t index = record->NextToUse < ring ? record->NextToUse : 0;
    for (std::uint32_t looked = 0; looked < ring; ++looked) {
      const TOLVA_DESCRIPTOR& d = *_OxaTolvaDescriptor(record->Ring, index);
      // The walk begins at the next slot to fill and stops at the first one still in use. Slots
      // are filled in ring order, so free ones beyond it could not be reached yet.
      if (!IsCleanForWalk(d, id)) {
        OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Desc index %d not clean, TX resources available: %d\n", index,
                      free_count);
        break;
      }
      if ((d.Dword[3] & TOLVA_TXD_DONE) != 0) ReleaseBuffer(adapter, record, index, queue);
      ++free_count;
      index = Next(index, ring);
    }
    *count = free_count == 0 ? 0 : free_count - 1;
    return OXA_SUCCESS;
  }

  std::uint32_t head = 0;
  if (adapter->TxCompletionMode == 4 && id >= 60) {
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Using Head-Writeback to calculate TX resource count\n");
    // A missing write-back word is given the value ring, which the range test below turns into the
    // same failure as a bad value from the device.
    head = record->HeadWriteBack != nullptr ? *record->HeadWriteBack : ring;
    if (head >= ring) {
      OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Invalid value read from head writeback: Head = 0x%x, Descriptors 0x%x\n",
                    head, ring);
      *count = 0;
      return TOLVA_OXA_HEAD_WRITE_BACK_FAILED;
    }
  } else {
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Using Head/Tail position for TX resource count\n");
    head = Read(handle, record->HeadRegister);
  }
  const std::uint32_t tail = Read(handle, record->TailRegister);
  if (head >= ring || tail >= ring) {
    // A position outside the ring says nothing about it: nothing is counted or released.
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Head or tail outside the ring: Tail = %d, Head = %d, Count = %d\n", tail,
                  head, ring);
    *count = 0;
    return TOLVA_OXA_BAD_RING_INDEX;
  }
  std::uint32_t free_count = 0;
  if (tail < head) {
    // Tail 10 and head 20 give 20 - 10 - 1 = 9 free slots.
    free_count = head - tail - 1;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                  tail, head, ring, free_count);
  } else {
    // With 256 slots, tail 20 and head 10 give 256 + 10 - 20 - 1 = 245. Equal positions mean an
    // empty ring and give 255.
    free_count = ring + head - tail - 1;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n",
                  tail, head, ring, free_count);
  }
  // Goes back from the newest finished slot, head - 1, to the first slot without a buffer. The
  // limit of free_count keeps it out of slots still posted: with head 20 and tail 10 it goes no
  // further than slot 11.
  std::uint32_t index = head;
  for (std::uint32_t walked = 0; walked < free_count; ++walked) {
    index = index == 0 ? ring - 1 : index - 1;
    if (record->BufferIndexes[index] == TOLVA_NO_BUFFER) break;
    ReleaseBuffer(adapter, record, index, queue);
  }
  *count = free_count;
  return OXA_SUCCESS;
}

// Copies the caller's packets into pool buffers and writes descriptors over them, repeating the
// packets until enough slots are filled. Nothing is sent until _OxaTolvaTransmitPackets moves the
// tail. count comes in as the number of descriptors wanted and goes out as the number written.
OXA_STATUS _OxaTolvaLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                std::uint32_t total_size, std::uint32_t packet_size, void* count) {
  TxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) return found;
  auto* descriptors = static_cast<std::uint32_t*>(count);
  if (data == nullptr || descriptors == nullptr || packet_size == 0) return OXA_INVALID_PARAMETER;
  OXA_TX_QUEUE_RECORD* record = q.record;
  OXA_TRANSMIT_BUFFER_POOL& pool = q.adapter->TransmitBufferPool;
  // Every packet is read whole from the caller's data and fits one pool buffer.
  if (packet_size > total_size || packet_size > pool.BufferSize || packet_size > 0xFFFF) return OXA_INVALID_PARAMETER;
  // A remainder is dropped: 1000 bytes in packets of 300 give three packets, and the last 100
  // bytes are not loaded.
  std::uint32_t packets = total_size / packet_size;

  std::uint32_t available = 0;
  (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &available);
  if (available == 0) return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  // 0xFFFFFFFF asks for the whole ring; other requests are cut to what is available. With 100
  // available, 300 becomes 100 and 40 stays 40.
  std::uint32_t fill = *descriptors == 0xFFFFFFFF ? record->DescriptorCount
                                                  : (*descriptors < available ? *descriptors : available);
  const std::uint32_t ring = record->DescriptorCount;
  std::uint32_t tail = 0;
  // Read before any buffer is taken, so this failure has nothing to give back.
  if (!ReadTail(handle, record, &tail)) return TOLVA_OXA_BAD_RING_INDEX;

  // The pool hands out each of its buffers at most once.
  const std::uint32_t capacity = packets < pool.Count ? packets : (pool.Count == 0 ? 1 : pool.Count);
  // Holds the pool buffers in packet order. The capacity is at least one even for an empty pool,
  // and the list must be freed on each way out from here.
  auto* taken = static_cast<std::uint32_t*>(
      OxaAllocateMemory(capacity * static_cast<std::uint32_t>(sizeof(std::uint32_t)), kSource, __LINE__));
  if (taken == nullptr) return TOLVA_OXA_ALLOCATION_FAILED;
  std::uint32_t got = 0;
  while (got < capacity) {
    const std::uint32_t buffer = _OxaGetNextTransmitBuffer(q.adapter, queue);
    if (buffer == TOLVA_NO_BUFFER) break;
    taken[got++] = buffer;
  }
  if (got == 0) {
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Not enough buffers (%d) to transmit any of the requested packets (%d)\n",
                  got, packets);
    OxaFreeMemory(taken, kSource, __LINE__);
    return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  }
  if (got < packets) {
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS,
                  "Not enough buffers (%d) to transmit all packets (%d).Only pakets that have assigned buffer will be "
                  "transmitted\n",
                  got, packets);
    packets = got;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < packets; ++i) {
    std::memcpy(pool.Slots[taken[i]].VirtualAddress, bytes + static_cast<std::size_t>(i) * packet_size, packet_size);
  }
  // The length goes under the command bits: 1500 bytes on a legacy queue give 0x0B0005DC.
  const std::uint32_t pattern = packet_size | (record->DescriptorType == 1 ? kAdvancedPattern : kLegacyPattern);
  std::uint32_t index = tail;
  for (std::uint32_t i = 0; i < fill; ++i) {
    const std::uint32_t buffer = taken[i % packets];
    // The first pass uses the hold that came with taking each buffer; a repeat adds one, because
    // each slot releases its buffer separately. Three packets in eight slots lie as 0 1 2 0 1 2 0
    // 1, and the last five slots add a reference.
    if (i >= packets) (void)_OxaReferenceTransmitBuffer(q.adapter, buffer, queue);
    const std::uint64_t physical = pool.Slots[buffer].PhysicalAddress;
    TOLVA_DESCRIPTOR* d = _OxaTolvaDescriptor(record->Ring, index);
    d->Dword[0] = static_cast<std::uint32_t>(physical);
    d->Dword[1] = static_cast<std::uint32_t>(physical >> 32);
    d->Dword[2] = pattern;
    d->Dword[3] = TOLVA_TXD_DONE;  // marked done until TransmitPackets posts it
    // The entry still names the slot's previous buffer, so it must be released before the new
    // number replaces it, or that buffer would be lost to the pool.
    ReleaseBuffer(q.adapter, record, index, queue);
    record->BufferIndexes[index] = buffer;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Copying buffer offset %d to descriptor index %d for packetsize %d\n",
                  i % packets, index, packet_size);
    index = Next(index, ring);
  }
  // Buffers that no descriptor carries go back to the pool.
  for (std::uint32_t i = fill; i < packets; ++i) (void)_OxaReleaseTransmitBuffer(q.adapter, &taken[i], queue);
  OxaFreeMemory(taken, kSource, __LINE__);
  *descriptors = fill;
  return OXA_SUCCESS;
}

// Loads and starts a set in one call, or, with null data, starts the slots an earlier load filled
// from the tail on. count goes out as the number posted.
OXA_STATUS _OxaTolvaTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                    std::uint32_t total_size, std::uint32_t packet_size, void* count) {
  TxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) return found;
  auto* descriptors = static_cast<std::uint32_t*>(count);
  if (descriptors == nullptr) return OXA_INVALID_PARAMETER;
  OXA_TX_QUEUE_RECORD* record = q.record;
  if (data != nullptr) {
    const OXA_STATUS loaded = OxaLoadPackets(handle, queue, data, total_size, packet_size, descriptors);
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Packet Count from OxaLoadPackets = %d\n", *descriptors);
    if (loaded != OXA_SUCCESS) return loaded;
  } else {
    std::uint32_t available = 0;
    (void)OxaGetTransmitResourceCountOnQueue(handle, queue, &available);
    if (*descriptors > available) *descriptors = available;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Packet Count = %d\n", *descriptors);
  }
  const std::uint32_t ring = record->DescriptorCount;
  // The ring is never filled completely: a full ring would look empty.
  if (*descriptors >= ring) *descriptors = ring - 1;
  std::uint32_t tail = 0;
  if (!ReadTail(handle, record, &tail)) return TOLVA_OXA_BAD_RING_INDEX;
  std::uint32_t index = tail;
  for (std::uint32_t i = 0; i < *descriptors; ++i) {
    // The done marks are cleared before the tail moves, so that a mark found later comes from the
    // device and not from the load.
    _OxaTolvaDescriptor(record->Ring, index)->Dword[3] &= ~TOLVA_TXD_DONE;
    index = Next(index, ring);
  }
  (void)OxaWriteMacRegister32(handle, record->TailRegister, index);
  // Single sends continue from NextToUse. If it did not follow the tail, the next one would write
  // over slots just posted.
  record->NextToUse = index;
  return OXA_SUCCESS;
}

// Returns the data buffer held by the slot at NextToUse, not a descriptor. Null means no such
// queue, no buffer in the slot, or a number outside the pool. The buffer still belongs to the
// pool.
void* _OxaTolvaGetNextTransmitDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  if (queue == OXA_CURRENT_QUEUE) queue = _OxaTolvaGetCurrentTxQueue(handle);
  TxQueue q{};
  if (FindQueue(handle, queue, &q) != OXA_SUCCESS) return nullptr;
  const std::uint32_t buffer = q.record->BufferIndexes[q.record->NextToUse];
  const OXA_TRANSMIT_BUFFER_POOL& pool = q.adapter->TransmitBufferPool;
  if (buffer == TOLVA_NO_BUFFER || pool.Slots == nullptr || buffer >= pool.Count) return nullptr;
  return pool.Slots[buffer].VirtualAddress;
}

// Resets the pool and then empties the slot tables of the queues. The entries are overwritten, not
// released: an old number left behind could later release a buffer that has since gone to another
// slot. This happens even when the pool's reset reports a failure.
OXA_STATUS _OxaTolvaResetTransmitBuffers(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_STATUS status = _OxaResetTransmitBuffers(adapter);
  if (TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle); family != nullptr && family->TxQueues != nullptr) {
    for (std::uint32_t queue = 0; queue < family->TxQueueCount; ++queue) {
      OXA_TX_QUEUE_RECORD& record = family->TxQueues[queue];
      if (record.BufferIndexes == nullptr) continue;
      for (std::uint32_t i = 0; i < record.DescriptorCount; ++i) record.BufferIndexes[i] = TOLVA_NO_BUFFER;
    }
  }
  return status;
}
