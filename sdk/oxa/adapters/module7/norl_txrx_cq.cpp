// The 100G module's resource counting: the resource calculation methods, the
// free transmit descriptors (head register, descriptor write-back or the
// completion queue), the receive ready count, and the transmit completion
// queue's registers, set-up, release and cache reads.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Counts the free transmit descriptors and ready receive descriptors of a queue, and sets up,
// reads and tears down the transmit completion queue. Choosing a calculation method stores a mode
// in the adapter record and, for transmit, installs the matching count function in the operation
// table; that function checks the mode again when it runs. Counting transmit descriptors also
// changes the ring, because buffers of finished descriptors go back to the pool on the way. The
// completion queue must be initialized while its mode is set, and its state lives in the family
// record that these functions share.
constexpr const char kSource[] = "norl_txrx_cq.cpp";
constexpr std::uint32_t kDebug = 0x800;
constexpr std::uint32_t kIds = 512;
constexpr std::uint32_t kCacheEntries = 16;
constexpr std::uint32_t kRingEntries = 32;
constexpr std::uint32_t kRingEntryBytes = 64;
constexpr std::uint32_t kDescriptorBytes = 16;
constexpr std::uint32_t kTypeWrittenBack = 0xF;

constexpr std::uint32_t TxHead(std::uint32_t q) { return 0xE0000 + 4 * q; }
// The completion queue registers are banks of 512 four-byte registers, one per id, spaced 0x800
// apart. An id of 512 or more would therefore land in the next bank, which is why callers compare
// ids with kIds first.
constexpr std::uint32_t CqAddressLow(std::uint32_t id) { return 0xF0800 + 4 * id; }
constexpr std::uint32_t CqAddressHigh(std::uint32_t id) { return 0xF1000 + 4 * id; }
constexpr std::uint32_t CqLength(std::uint32_t id) { return 0xF1800 + 4 * id; }
constexpr std::uint32_t CqGeneration(std::uint32_t id) { return 0xF2000 + 4 * id; }
constexpr std::uint32_t CqAssociation(std::uint32_t id) { return 0xF2800 + 4 * id; }
// Each cache slot k has its own bank of one register per id. For id 3 and slot 2 the address is
// 0xF3800 + 0x1000 + 0xC = 0xF480C.
constexpr std::uint32_t CqCache(std::uint32_t id, std::uint32_t k) { return 0xF3800 + 0x800 * k + 4 * id; }

// Gives null for a handle that fails validation, so callers need a single null test before they
// touch the record.
OXA_ADAPTER_STRUCTURE* ValidRecord(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return nullptr;
  return OxaGetAdapterStructure(handle);
}

// The reported count: ten descriptors are always held back.
std::uint32_t HoldBack(std::uint32_t available) {
  // The comparison comes before the subtraction because the values are unsigned: 128 free gives
  // 118, while 10 or fewer gives 0 instead of wrapping to a huge count.
  return available > NORL_TX_HELD_BACK_DESCRIPTORS ? available - NORL_TX_HELD_BACK_DESCRIPTORS : 0;
}

// Free descriptors from the head register; the buffers of the descriptors
// behind the head are released.
OXA_STATUS CountFromHead(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, NORL_TX_RING* ring,
                         std::uint32_t* available) {
  // The caller has already checked that the ring, its buffer index array and a nonzero descriptor
  // count exist. The output is zeroed before the register read, so a failed read or a bad head
  // leaves a count of 0 next to the error status.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  OxaDebugPrint(kDebug, "Using Head-Writeback to calculate TX resource count\n");
  std::uint32_t head = 0;
  *available = 0;
  const OXA_STATUS read = _OxaNorlReadMacRegister32(handle, TxHead(queue), &head);
  if (read != OXA_SUCCESS) {
    OxaDebugPrint(kDebug, "Cannot read the transmit head register of queue %d: %s\n", queue,
                  OxaGetStatusCodeDescription(read));
    return read;
  }
  const std::uint32_t tail = ring->next_to_use;
  const std::uint32_t count = ring->descriptor_count;
  // Both values index a ring of this size. Letting a larger one through would make the subtraction
  // below meaningless and the release loop index outside buffer_indexes.
  if (head >= count || tail >= count) {
    OxaDebugPrint(kDebug, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x%X\n", head,
                  count);
    return NORL_OXA_BAD_HEAD;
  }
  // The descriptors from head up to tail still belong to the hardware; the rest are free. With 128
  // descriptors, head 120 and tail 10 leave 110 free, and head 5 and tail 10 leave 128 - 5 = 123.
  // Equal values mean an empty ring, so all 128 count as free.
  if (head > tail) {
    *available = head - tail;
    OxaDebugPrint(kDebug, "Head > Tail. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail, head,
                  count, *available);
  } else {
    *available = count - (tail - head);
    OxaDebugPrint(kDebug, "Tail >= Head. Tail = %d, Head = %d, Count = %d, returning %d resources\n", tail, head,
                  count, *available);
  }
  // Walks backwards from the slot just before the head, wrapping from 0 to the last slot. The
  // limit of available steps keeps the walk out of the slots between head and tail, whose buffers
  // the hardware may still be reading.
  std::uint32_t index = head;
  for (std::uint32_t step = 0; step < *available; ++step) {
    index = index == 0 ? count - 1 : index - 1;
    // A slot without a buffer ends the walk, so a repeated count does not go round the whole free
    // part of the ring again.
    if (ring->buffer_indexes[index] == 0xFFFFFFFFu) break;
    (void)_OxaReleaseTransmitBuffer(record, &ring->buffer_indexes[index], queue);
  }
  return OXA_SUCCESS;
}

// Free descriptors from the descriptors the hardware wrote back (type 0xF),
// counted from next to clean; their buffers are released. The hardware
// finishes descriptors in ring order and writes back only those asking for
// a report, so a written-back descriptor also finishes every one before it
// (a context descriptor, or one sent without report status).
void CountFromWriteBack(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, NORL_TX_RING* ring,
                        std::uint32_t* available) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint32_t count = ring->descriptor_count;
  auto* bytes = static_cast<std::uint8_t*>(ring->ring);
  // Brings indexes that lie outside the ring back to its start, since both are used below for the
  // distance and for indexing the descriptors.
  if (ring->next_to_use >= count) ring->next_to_use = 0;
  if (ring->next_to_clean >= count) ring->next_to_clean = 0;
  // Adding count before subtracting keeps the unsigned distance from going negative when next to
  // use has wrapped: with 128 descriptors, next to use 3 and next to clean 125, the result is 6.
  // Equal indexes give 0 and so read as an empty ring.
  const std::uint32_t in_flight = (ring->next_to_use + count - ring->next_to_clean) % count;
  // How many descriptors from next to clean the hardware has finished.
  std::uint32_t done = 0;
  // The scan covers the whole stretch in flight and does not stop at a descriptor that is not
  // written back, because one further on may be. If five are in flight and those at k = 1 and k =
  // 3 are written back, done ends as 4.
  for (std::uint32_t k = 0; k < in_flight; ++k) {
    std::uint8_t local[kDescriptorBytes];
    const std::uint32_t index = (ring->next_to_clean + k) % count;
    const std::uint8_t* descriptor = OxaReadDescriptor(bytes + index * kDescriptorBytes, local, 0, 0);
    // The low four bits of byte 8 hold the descriptor type, which the hardware overwrites when it
    // reports completion.
    if ((descriptor[8] & 0xF) == kTypeWrittenBack) done = k + 1;
  }
  // Moves next to clean past each finished descriptor, so the next count starts at the first
  // unfinished one. Slots holding -1 have no buffer to release but are still passed over. With 6
  // in flight and 4 done in a ring of 128, the count becomes 128 - 2 = 126, which is reported as
  // 116.
  for (std::uint32_t k = 0; k < done; ++k) {
    std::uint32_t& entry = ring->buffer_indexes[ring->next_to_clean];
    if (entry != 0xFFFFFFFFu) (void)_OxaReleaseTransmitBuffer(record, &entry, queue);
    ring->next_to_clean = ring->next_to_clean + 1 == count ? 0 : ring->next_to_clean + 1;
  }
  *available = count - (in_flight - done);
}

}  // namespace

// Points into the family record and does not make a copy, so changes made through it are seen by
// every later caller. It is null only when the adapter has no family record; a queue that was
// never set up shows as initialized being 0.
NORL_COMPLETION_QUEUE* _OxaNorlCompletionQueue(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  return family != nullptr ? &family->completion_queue : nullptr;
}

// ---------------------------------------------------------------------------
// Methods

OXA_STATUS _OxaNorlSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                BOOLEAN transmit) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // The family test also guarantees that the completion queue pointer fetched further down is not
  // null.
  if (record == nullptr || _OxaNorlFamily(handle) == nullptr) {
    OxaDebugPrint(kDebug, "NULL pointer passed as Adapter Handle in %s\n", "_OxaNorlSetResourceCalculationMethod");
    return OXA_INVALID_PARAMETER;
  }
  const char* direction = transmit ? "transmit" : "receive";
  // This is a reference into the adapter record, so each assignment to mode takes effect at once
  // for the functions called from here.
  std::uint32_t& mode = transmit ? record->TxCompletionMode : record->RxCompletionMode;
  using O = OXA_ADAPTER_OPERATIONS;
  switch (method) {
    case NORL_METHOD_DEFAULT:
    case NORL_METHOD_WRITE_BACK:
      OxaDebugPrint(kDebug,
                    method == NORL_METHOD_DEFAULT ? "Setting %s resource calculation method to default\n"
                                                      : "Setting %s resource calculation method to descriptor writeback\n",
                    direction);
      mode = method;
      // Both methods share one count function, which picks its way of counting from the stored
      // mode. It is installed again each time because the completion queue form may have been put
      // there by an earlier call. For receive only the mode is stored.
      if (transmit) {
        _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(record->Operations,
                                                                _OxaNorlGetTransmitDescriptorCountOnQueue);
      }
      return OXA_SUCCESS;
    case NORL_METHOD_COMPLETION_QUEUE: {
      // The completion queue serves transmit only; a receive request is refused before anything
      // changes.
      if (!transmit) return OXA_INVALID_PARAMETER;
      NORL_COMPLETION_QUEUE* cq = _OxaNorlCompletionQueue(handle);
      // A queue set up earlier is reused. Switching to another method does not release it, so
      // switching back needs no new id or memory.
      if (!cq->initialized) {
        const std::uint32_t previous = mode;
        // The mode has to be set before initialization, which refuses to run under any other mode.
        // If it fails, the previous mode is restored, and the count function installed before
        // still matches it.
        mode = NORL_METHOD_COMPLETION_QUEUE;
        const OXA_STATUS status = _OxaNorlInitializeCompletionQueue(handle);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kDebug, "Completion Queue initialization failure\n");
          mode = previous;
          return status;
        }
      }
      OxaDebugPrint(kDebug, "Setting %s resource calculation method to completion queue\n", direction);
      mode = NORL_METHOD_COMPLETION_QUEUE;
      _OxaSetOperation<&O::GetTransmitDescriptorCountOnQueue>(record->Operations,
                                                              _OxaNorlGetTransmitDescriptorCountOnQueueCq);
      return OXA_SUCCESS;
    }
    // Any other value, NORL_METHOD_HEAD included, is refused with the mode and the operation table
    // unchanged.
    default:
      return OXA_INVALID_PARAMETER;
  }
}

std::uint32_t _OxaNorlGetResourceCalculationMethods(OXA_ADAPTER_HANDLE, BOOLEAN transmit) {
  // The answer is a fixed bit mask that does not depend on the adapter: 9 for transmit (bits 0 and
  // 3) and 1 for receive.
  return transmit ? (1u << 0) | (1u << 3) : 1u;
}

// ---------------------------------------------------------------------------
// Counting

OXA_STATUS _OxaNorlGetTransmitDescriptorCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count) {
  OxaDebugPrint(kDebug, "Using descriptor writeback for TX resource count\n");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (count == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  // The completion queue has its own count form.
  if (record->TxCompletionMode == NORL_METHOD_COMPLETION_QUEUE) return OXA_INVALID_PARAMETER;
  // A queue without a usable ring reports 0 free descriptors as well as the error. The test for a
  // zero descriptor count also protects the modulo operations in the write-back count.
  if (ring == nullptr || ring->ring == nullptr || ring->buffer_indexes == nullptr || ring->descriptor_count == 0) {
    *count = 0;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  std::uint32_t available = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // Only write-back mode inspects the descriptors; every other mode that gets this far uses the
  // head register. When the head count fails, available is still 0, so the caller gets 0 together
  // with the failure status.
  if (record->TxCompletionMode == NORL_METHOD_WRITE_BACK) {
    CountFromWriteBack(handle, queue, ring, &available);
  } else {
    status = CountFromHead(handle, queue, ring, &available);
  }
  *count = HoldBack(available);
  return status;
}

OXA_STATUS _OxaNorlGetTransmitDescriptorCountOnQueueCq(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                       std::uint32_t* count) {
  OxaDebugPrint(kDebug, "Using completion queue for TX resource count\n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Adapter handle is not valid\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  if (count == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ResourceCount cannot be NULL\n");
    return OXA_INVALID_PARAMETER;
  }
  // Guards against a direct call while another method is selected. The operation table normally
  // pairs this function with the completion queue mode.
  if (record->TxCompletionMode != NORL_METHOD_COMPLETION_QUEUE) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "ResourceMethod is not set to Completion Queue!\n");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  // The completion queue reports finished descriptors but no free count:
  // the count comes from the head register as for the default method.
  NORL_TX_RING* ring = _OxaNorlTxRing(handle, queue);
  if (ring == nullptr || ring->ring == nullptr || ring->buffer_indexes == nullptr || ring->descriptor_count == 0) {
    *count = 0;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  std::uint32_t available = 0;
  const OXA_STATUS status = CountFromHead(handle, queue, ring, &available);
  *count = HoldBack(available);
  return status;
}

OXA_STATUS _OxaNorlGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  NORL_RX_RING* ring = _OxaNorlRxRing(handle, queue);
  if (ring == nullptr || ring->ring == nullptr) {
    *count = 0;
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  // Descriptor counts are kept in 16-byte slots, and a 32-byte descriptor takes two of them. A
  // ring of 64 slots then holds 32 descriptors, and descriptor 5 starts at byte 5 x 2 x 16 = 160.
  const std::uint32_t slots = ring->descriptor_type == 1 ? 2 : 1;
  const std::uint32_t descriptors = ring->descriptor_count / slots;
  auto* bytes = static_cast<std::uint8_t*>(ring->ring);
  // The modulo keeps a next to clean value from beyond the ring inside it, and the test avoids
  // dividing by zero when the ring holds no descriptors.
  std::uint32_t index = descriptors != 0 ? ring->next_to_clean % descriptors : 0;
  std::uint32_t ready = 0;
  // The bound ends the loop when every descriptor is ready; without it a full ring would be walked
  // forever.
  while (ready < descriptors) {
    std::uint8_t local[32];
    const std::uint8_t* descriptor =
        OxaReadDescriptor(bytes + index * slots * kDescriptorBytes, local, slots == 2 ? 4 : 0, 0);
    // Bit 0 of byte 8 marks a descriptor the hardware has finished. Descriptors are filled in ring
    // order, so the first one without the bit ends the ready run.
    if ((descriptor[8] & 1) == 0) break;
    ++ready;
    index = index + 1 == descriptors ? 0 : index + 1;
  }
  // Counting only looks ahead: next_to_clean stays where it is, and a second call with no receive
  // in between counts the same descriptors again.
  ring->ready_count = ready;
  *count = ready;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Completion queue registers

OXA_STATUS _OxaNorlReadPhysicalAddressOfCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                        std::uint64_t* address) {
  if (address == nullptr || id >= kIds) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Parameter is incorrect: %p, %d, %d\n",
                              static_cast<void*>(handle), id, 0);
    return OXA_INVALID_PARAMETER;
  }
  // The 64-bit address is spread over two registers. The caller's variable is written only after
  // both reads succeed, so a failure never leaves half an address in it.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  OXA_STATUS status = _OxaNorlReadMacRegister32(handle, CqAddressLow(id), &low);
  if (status == OXA_SUCCESS) status = _OxaNorlReadMacRegister32(handle, CqAddressHigh(id), &high);
  if (status != OXA_SUCCESS) return status;
  *address = (static_cast<std::uint64_t>(high) << 32) | low;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlWritePhysicalAddressOfCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                         std::uint64_t address, std::uint32_t length) {
  if (id >= kIds) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Parameter is incorrect: %p, %d, %d\n",
                              static_cast<void*>(handle), id, length);
    return OXA_INVALID_PARAMETER;
  }
  // The cast keeps the low 32 bits and the shift below supplies the rest: 0x123456000 is written
  // as 0x23456000 and 0x1. Writing stops at the first failure, so registers already written keep
  // their new values. Passing 0 for address and length clears the queue and makes its id look free
  // to the search below.
  OXA_STATUS status = _OxaNorlWriteMacRegister32(handle, CqAddressLow(id), static_cast<std::uint32_t>(address));
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot write low part of PA for %d queue\n", id);
    return status;
  }
  status = _OxaNorlWriteMacRegister32(handle, CqAddressHigh(id), static_cast<std::uint32_t>(address >> 32));
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot write high part of PA for %d queue\n", id);
    return status;
  }
  status = _OxaNorlWriteMacRegister32(handle, CqLength(id), length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot write ring length\n");
  }
  return status;
}

OXA_STATUS _OxaNorlFindFreeCompletionQueueId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  // An id counts as free when its address registers read as zero. The search reserves nothing: the
  // id is taken only once a nonzero address has been written for it. Each candidate costs two
  // register reads, and a failed read ends the search rather than skipping the id.
  for (std::uint32_t candidate = 0; candidate < kIds; ++candidate) {
    std::uint64_t address = 0;
    const OXA_STATUS status = _OxaNorlReadPhysicalAddressOfCompletionQueue(handle, candidate, &address);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot read physical address of completion queue: %s\n",
                                OxaGetStatusCodeDescription(status));
      return NORL_OXA_RESOURCE_UNAVAILABLE;
    }
    if (address == 0) {
      *id = candidate;
      return OXA_SUCCESS;
    }
  }
  return NORL_OXA_RESOURCE_UNAVAILABLE;
}

OXA_STATUS _OxaNorlAssociateCompletionQueueIdWithPort(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                      std::uint32_t pf) {
  if (pf > 7 || id >= kIds) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Parameter is incorrect: %p, %d, %d\n",
                              static_cast<void*>(handle), id, pf);
    return OXA_INVALID_PARAMETER;
  }
  // The function number fills the low three bits, hence the limit of 7 above. Function 3 is
  // written as 0x4003.
  return _OxaNorlWriteMacRegister32(handle, CqAssociation(id), (pf & 7) | 0x4000);
}

OXA_STATUS _OxaNorlAllocateResourcesForCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t entries,
                                                       void** ring, std::uint64_t* physical) {
  // On success the caller owns the ring and must hand it to
  // _OxaNorlReleaseResourcesForCompletionQueue. The physical address comes from the allocator and
  // is the one meant for the device registers.
  if (ring == nullptr || physical == nullptr) return OXA_INVALID_PARAMETER;
  *ring = OxaAllocateDeviceDmaMemory(handle, entries * kRingEntryBytes, 0, physical, kSource, __LINE__);
  if (*ring == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot allocate memory for a completion queue ring\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  // Clears old memory contents so that they cannot be taken for completion entries. For 32 entries
  // of 64 bytes this is 2048 bytes.
  std::memset(*ring, 0, entries * kRingEntryBytes);
  OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Allocated resources: %p (0x%llx)\n", *ring,
                            static_cast<unsigned long long>(*physical));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReleaseResourcesForCompletionQueue(OXA_ADAPTER_HANDLE handle, void* ring) {
  // Only the memory is freed here. The address registers are the caller's concern and must not
  // keep pointing at the ring afterwards.
  if (ring == nullptr) return OXA_INVALID_PARAMETER;
  OxaFreeDeviceDmaMemory(handle, ring, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReadCompletionQueueDescriptorFromCache(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                          std::uint32_t k, std::uint32_t* entry) {
  if (entry == nullptr || id >= kIds || k >= kCacheEntries) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Parameter is not correct: %p, %d, %d\n",
                              static_cast<void*>(handle), id, k);
    return OXA_INVALID_PARAMETER;
  }
  return _OxaNorlReadMacRegister32(handle, CqCache(id, k), entry);
}

// ---------------------------------------------------------------------------
// Set-up, release and reads

OXA_STATUS _OxaNorlInitializeCompletionQueue(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  NORL_COMPLETION_QUEUE* cq = record != nullptr ? _OxaNorlCompletionQueue(handle) : nullptr;
  if (cq == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Handle is not valid\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  // The mode is a precondition, which is why the method setter stores it before calling this
  // function.
  if (record->TxCompletionMode != NORL_METHOD_COMPLETION_QUEUE) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Resource method is not set to completion queue\n");
    return NORL_OXA_RESOURCE_UNAVAILABLE;
  }
  if (cq->initialized) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Completion queue already initialized, skipping...\n");
    return OXA_SUCCESS;
  }
  std::uint32_t id = 0;
  OXA_STATUS status = _OxaNorlFindFreeCompletionQueueId(handle, &id);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot find free completion Queue ID...\n");
    return status;
  }
  void* ring = nullptr;
  std::uint64_t physical = 0;
  // Shared exit for each failure after an id was chosen. It captures ring by reference, so it
  // frees the memory only if the allocation had got that far. Clearing the registers lets the id
  // be found as free again, and returning the status passed in keeps the first error from being
  // replaced by a clean-up result.
  auto undo = [&](OXA_STATUS failure) {
    if (ring != nullptr) (void)_OxaNorlReleaseResourcesForCompletionQueue(handle, ring);
    (void)_OxaNorlWritePhysicalAddressOfCompletionQueue(handle, id, 0, 0);
    return failure;
  };
  status = _OxaNorlAssociateCompletionQueueIdWithPort(handle, id, _OxaNorlHw(handle)->pf_id);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot reserve completion Queue ID...\n");
    return undo(status);
  }
  status = _OxaNorlAllocateResourcesForCompletionQueue(handle, kRingEntries, &ring, &physical);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__,
                              "Cannot allocate resources for completion queue: %s - %p/0x%llx\n",
                              OxaGetStatusCodeDescription(status), ring, static_cast<unsigned long long>(physical));
    return undo(status);
  }
  // The address goes to the registers last, after the memory has been allocated and zeroed, so the
  // device never sees a ring that is not ready.
  status = _OxaNorlWritePhysicalAddressOfCompletionQueue(handle, id, physical, kRingEntries);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot write resource address in registers\n");
    return undo(status);
  }
  // The state is filled in only after every register write has succeeded, so a failed set-up
  // leaves initialized at 0 and can be tried again.
  cq->initialized = 1;
  cq->ring = ring;
  cq->ring_physical = physical;
  cq->id = id;
  cq->length = kRingEntries;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlReleaseCompletionQueue(OXA_ADAPTER_HANDLE handle) {
  NORL_COMPLETION_QUEUE* cq = ValidRecord(handle) != nullptr ? _OxaNorlCompletionQueue(handle) : nullptr;
  if (cq == nullptr) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Handle is invalid\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  // Releasing a queue that was never set up, or was already released, succeeds without touching a
  // register.
  if (!cq->initialized) return OXA_SUCCESS;
  cq->initialized = 0;
  // The registers are cleared before the memory is freed; otherwise the device would still hold
  // the address of memory that may be in use for something else. This also returns the id to the
  // free ones, and it needs cq->id, which is why the fields are reset only at the end.
  OXA_STATUS status = _OxaNorlWritePhysicalAddressOfCompletionQueue(handle, cq->id, 0, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot clear physical address of CQ\n");
    return status;
  }
  status = _OxaNorlReleaseResourcesForCompletionQueue(handle, cq->ring);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot release memory\n");
    return status;
  }
  cq->ring = nullptr;
  cq->ring_physical = 0;
  cq->length = 0;
  cq->id = 0;
  return OXA_SUCCESS;
}

std::uint32_t _OxaNorlReadCompletionQueueGeneration(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  // An invalid handle or id gives 0, which is also a valid generation value, so callers should
  // check the id themselves.
  if (handle == nullptr || id >= kIds) return 0;
  std::uint32_t value = 0;
  (void)_OxaNorlReadMacRegister32(handle, CqGeneration(id), &value);
  return value & 1;
}

OXA_STATUS _OxaNorlReadCompletionTypeFromCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                                         std::uint32_t tx_queue, std::uint32_t generation,
                                                         std::uint32_t* descriptor_index, std::uint32_t* type) {
  // The generation is a single bit in a cache entry, so values above 1 can never match. The id is
  // checked by the cache read in the loop.
  if (handle == nullptr || descriptor_index == nullptr || type == nullptr || generation > 1) {
    OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Parameter is invalid: %p, %d, %d\n",
                              static_cast<void*>(handle), id, generation);
    return OXA_INVALID_PARAMETER;
  }
  for (std::uint32_t k = 0; k < kCacheEntries; ++k) {
    std::uint32_t entry = 0;
    const OXA_STATUS status = _OxaNorlReadCompletionQueueDescriptorFromCache(handle, id, k, &entry);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(kDebug, kSource, __LINE__, "Cannot read completion queue descriptor from cache: %s\n",
                                OxaGetStatusCodeDescription(status));
      return status;
    }
    // The low 14 bits of an entry name the transmit queue. Bit 15 is the generation, bits 16 to 28
    // the descriptor index and bits 29 to 31 the type. The entry 0x20058003 reads as queue 3,
    // generation 1, descriptor 5, type 1.
    if ((entry & 0x3FFF) != tx_queue) continue;
    const std::uint32_t found = (entry >> 15) & 1;
    // The first entry for the queue decides the outcome: with the other generation the search ends
    // here and later slots are not tried. This status tells the caller that the queue is present,
    // unlike NORL_OXA_ENTRY_NOT_FOUND below, which means none of the 16 slots named it.
    if (found != generation) {
      OxaDebugPrintWithLocation(kDebug, kSource, __LINE__,
                                "Found TxQueueID (%d) in the cache, but it has different generation: %d != %d\n",
                                tx_queue, found, generation);
      return NORL_OXA_RESOURCE_UNAVAILABLE;
    }
    *descriptor_index = (entry >> 16) & 0x1FFF;
    *type = entry >> 29;
    return OXA_SUCCESS;
  }
  return NORL_OXA_ENTRY_NOT_FOUND;
}
