// The first 10G family's transmit and receive rings: one ring of 16-byte
// descriptors each, every descriptor with its own DMA buffer. The queue
// argument of the operations is accepted and ignored.
#include <cstring>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kKavraRingSource[] = "kavra_txrx.cpp";
constexpr std::uint32_t kKavraDebugRing = 0x200000;
constexpr std::uint32_t kKavraDebugPacket = 0x20;
constexpr std::uint32_t kKavraRingAlignment = 4096;
constexpr std::uint32_t kKavraDescriptorBytes = 16;

// Length sits in the low 16 bits of length_command and the command bits above it. Software fills a
// local copy and copies it into the ring whole; the done bit in status tells that the device has
// finished with the entry.
struct KavraDescriptor {
  std::uint64_t buffer;
  std::uint32_t length_command;
  std::uint8_t status;
  std::uint8_t reserved[3];
};
// Ring sizes are computed with the constant while entries are reached by pointer arithmetic on the
// struct, so the two must agree.
static_assert(sizeof(KavraDescriptor) == kKavraDescriptorBytes);

// The handle is checked first, so _OxaKavraHw is asked only about a handle that passed.
bool KavraRingValid(OXA_ADAPTER_HANDLE handle) {
  return _OxaIsAdapterHandleValid(handle, kKavraRingSource, __LINE__) != 0 && _OxaKavraHw(handle) != nullptr;
}

// Rounds up to a multiple of 8, which keeps the ring length a multiple of 128 bytes: 64 stays 64,
// 65 becomes 72. A count close to the 32-bit limit would wrap to 0 here, so KavraRingCountFits has
// to run first.
std::uint32_t KavraRoundCount(std::uint32_t count) {
  if (count == 0xFFFFFFFFu || count == 0) count = KAVRA_DEFAULT_DESCRIPTORS;
  return (count + 7) & ~7u;
}

// A ring is one piece of DMA memory: a count whose rounded ring would not
// fit the largest contiguous allocation (or whose rounding wraps) is refused.
bool KavraRingCountFits(std::uint32_t count) {
  // Rounding the limit down to a multiple of 8 makes the later rounding up harmless. With a limit
  // of 1000 bytes, 62 descriptors would fit and the bound becomes 56; a count of 57 is refused
  // because it would round to 64 and need 1024 bytes.
  return count <= OxaGetMaximumContiguousAllocationSize() / kKavraDescriptorBytes / 8 * 8;
}

// Allocation and the copy limits of the send paths both take their size from here, so they must
// keep using the same function or a copy could run past its buffer.
std::uint32_t KavraBufferSize() {
  const std::uint32_t largest = OxaGetMaximumContiguousAllocationSize();
  return largest < KAVRA_MAX_FRAME_SIZE ? largest : KAVRA_MAX_FRAME_SIZE;
}

// The access is volatile because the device changes status behind the compiler's back. There is no
// bounds check: the ring must exist and the index must be below DescriptorCount.
volatile KavraDescriptor* KavraTxDescriptor(PRASK_HW* hw, std::uint32_t index) {
  return static_cast<volatile KavraDescriptor*>(hw->tx_ring.Ring) + index;
}

volatile KavraDescriptor* KavraRxDescriptor(PRASK_HW* hw, std::uint32_t index) {
  return static_cast<volatile KavraDescriptor*>(hw->rx_ring.Ring) + index;
}

// Allocates the address arrays and every buffer of a ring; on failure the
// caller frees the side.
bool KavraAllocateBuffers(std::uint32_t count, std::uint64_t** physical, void*** buffers, std::uint32_t* buffer_count) {
  *physical = static_cast<std::uint64_t*>(OxaAllocateMemory(count * sizeof(std::uint64_t), kKavraRingSource, __LINE__));
  *buffers = static_cast<void**>(OxaAllocateMemory(count * sizeof(void*), kKavraRingSource, __LINE__));
  // Both results are already stored in the ring record, so if just one allocation succeeded the
  // caller's free call still finds and releases it.
  if (*physical == nullptr || *buffers == nullptr) return false;
  *buffer_count = count;
  const std::uint32_t size = KavraBufferSize();
  for (std::uint32_t i = 0; i < count; ++i) {
    (*buffers)[i] = _OxaAllocateDmaMemory(size, 0, &(*physical)[i], kKavraRingSource);
    // Buffers obtained so far stay in the array, and the count is already set, so the caller's
    // free call reaches them.
    if ((*buffers)[i] == nullptr) return false;
    std::memset((*buffers)[i], 0, size);
  }
  return true;
}

// Takes the addresses of the ring's fields so that it can reset them. The loop runs only when the
// buffer array exists, which covers a side whose allocation stopped early.
void KavraFreeBuffers(std::uint64_t** physical, void*** buffers, std::uint32_t* buffer_count) {
  if (*buffers != nullptr) {
    for (std::uint32_t i = 0; i < *buffer_count; ++i) {
      if ((*buffers)[i] == nullptr) continue;
      _OxaFreeDmaMemory((*buffers)[i], kKavraRingSource, __LINE__);
      (*buffers)[i] = nullptr;
      if (*physical != nullptr) (*physical)[i] = 0;
    }
  }
  OxaFreeMemory(*physical, kKavraRingSource, __LINE__);
  OxaFreeMemory(*buffers, kKavraRingSource, __LINE__);
  *physical = nullptr;
  *buffers = nullptr;
  *buffer_count = 0;
}

// Changes only the enable bit, 0x2, and writes the other control bits back as read.
// _OxaKavraSetupTxRxControl overwrites this register with a value that lacks the bit, so enabling
// has to come after it.
OXA_STATUS KavraSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint32_t tctl = prask_read_reg(hw, PRASK_TCTL);
  prask_write_reg(hw, PRASK_TCTL, enable ? (tctl | 0x2u) : (tctl & ~0x2u));
  return OXA_SUCCESS;
}

// Same read-modify-write on the receive control register. The setup function only adds bits there,
// so an enable bit that is already set survives it.
OXA_STATUS KavraSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const std::uint32_t rctl = prask_read_reg(hw, PRASK_RCTL);
  prask_write_reg(hw, PRASK_RCTL, enable ? (rctl | 0x2u) : (rctl & ~0x2u));
  return OXA_SUCCESS;
}

// Counts the descriptors software may fill, in one of two ways. Completion mode 1 looks at the
// descriptors in memory; the other modes compare the device's head and tail registers. A side
// without a ring reports 0 and success.
OXA_STATUS KavraGetTransmitResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint32_t* count) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_TX_RING& ring = hw->tx_ring;
  if (ring.Ring == nullptr || ring.DescriptorCount == 0) {
    *count = 0;
    return OXA_SUCCESS;
  }
  std::uint32_t found = 0;
  if (OxaGetAdapterStructure(handle)->TxCompletionMode == 1) {
    for (std::uint32_t i = 0; i < ring.DescriptorCount; ++i) {
      // The scan begins at the next entry to be filled, since that is the order in which sends
      // will use them.
      const std::uint32_t index = (ring.NextToUse + i) % ring.DescriptorCount;
      volatile KavraDescriptor* d = KavraTxDescriptor(hw, index);
      // An all-zero entry has not been used since the rings were programmed; an entry with the
      // done bit has been sent. Both may be overwritten.
      const bool clean = (d->buffer == 0 && d->length_command == 0 && d->status == 0) || (d->status & KAVRA_DESC_DONE);
      if (!clean) {
        OxaDebugPrint(kKavraDebugPacket, "Desc index %d not clean, TX resources available: %d\n",
                      static_cast<int>(index), static_cast<int>(found));
        // Entries behind a busy one can't be used yet, because sends take descriptors strictly in
        // ring order.
        break;
      }
      ++found;
    }
  } else {
    const std::uint32_t tail = prask_read_reg(hw, PRASK_TDT);
    const std::uint32_t head = prask_read_reg(hw, PRASK_TDH);
    // Entries from head up to the tail are still pending. With 64 descriptors, tail 10 and head 5
    // give 59 free, tail 5 and head 10 give 5. Equal values mean nothing is pending and give all
    // 64.
    found = tail < head ? head - tail : ring.DescriptorCount + head - tail;
  }
  *count = found;
  return OXA_SUCCESS;
}

// Counts finished packets in a row from NextToRead without consuming them.
OXA_STATUS KavraGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t, std::uint32_t* count) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_RX_RING& ring = hw->rx_ring;
  std::uint32_t found = 0;
  // The ring and count tests come first so that a missing ring is not read and the modulo never
  // divides by zero.
  while (ring.Ring != nullptr && found < ring.DescriptorCount &&
         (KavraRxDescriptor(hw, (ring.NextToRead + found) % ring.DescriptorCount)->status & KAVRA_DESC_DONE) != 0) {
    ++found;
  }
  ring.ReadyCount = found;
  *count = found;
  return OXA_SUCCESS;
}

// The common path of the single-packet sends: find a free entry, copy the data into that entry's
// own DMA buffer, write the descriptor, then move the tail. The caller's data can be reused on
// return because the device reads the copy.
OXA_STATUS KavraTransmitDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                                 std::uint32_t length, std::uint32_t, void* descriptor) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (descriptor == nullptr) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_TX_RING& ring = hw->tx_ring;
  // Starts at 0 because the status of the count call is ignored; a failed count is then treated as
  // a full ring.
  std::uint32_t free_count = 0;
  (void)KavraGetTransmitResourceCount(handle, queue, &free_count);
  ring.FreeCount = free_count;
  // At least three entries must be free, so a send leaves two or more. If the ring were filled
  // completely, tail would equal head, which reads as an empty ring.
  if (free_count <= 2) return KAVRA_OXA_NO_RESOURCES;
  const std::uint32_t index = ring.NextToUse;
  // A ring can exist without its buffers, so the entry's buffer is checked apart from the free
  // count.
  if (ring.Buffers == nullptr || index >= ring.BufferCount || ring.Buffers[index] == nullptr)
    return KAVRA_OXA_NO_RESOURCES;
  KavraDescriptor local{};
  // Working on a copy leaves the caller's descriptor unchanged. The caller must supply a full 16
  // bytes.
  std::memcpy(&local, descriptor, sizeof local);
  // For KAVRA_TX_COMMAND, 0x08100000, the shift gives 0x81 and the mask leaves type 1. A type 0
  // descriptor, or a call without data, goes into the ring exactly as the caller built it.
  const std::uint32_t type = (local.length_command >> 20) & 0xF;
  if (type != 0 && data != nullptr) {
    const std::uint32_t size = KavraBufferSize();
    // Data longer than the buffer is cut to the buffer size, and the call still reports success.
    const std::uint32_t copied = length < size ? length : size;
    std::memcpy(ring.Buffers[index], data, copied);
    local.buffer = ring.BufferPhysicalAddresses[index];
    // The length is or-ed in, so a caller's descriptor that comes with data must have zero length
    // bits. The buffer size is at most 0x4000, so the length stays clear of the command bits.
    local.length_command |= copied;
  }
  std::memcpy(const_cast<KavraDescriptor*>(KavraTxDescriptor(hw, index)), &local, sizeof local);
  ring.NextToUse = (index + 1) % ring.DescriptorCount;
  // The tail write hands the entry to the device, so the descriptor and its data must be in memory
  // before it.
  prask_write_reg(hw, PRASK_TDT, ring.NextToUse);
  return OXA_SUCCESS;
}

// Without flags, or with bit 0 of the flags set, the result is 0x09100000, a complete packet. With
// bit 0 clear it stays 0x08100000, and the end command is left to a later descriptor.
void KavraBuildTransmit(KavraDescriptor* d, void* flags) {
  std::memset(d, 0, sizeof *d);
  d->length_command = KAVRA_TX_COMMAND;
  if (flags == nullptr || (*static_cast<std::uint32_t*>(flags) & 1) != 0) d->length_command |= KAVRA_TX_COMMAND_END;
}

OXA_STATUS KavraTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t length,
                             void* flags) {
  KavraDescriptor d;
  KavraBuildTransmit(&d, flags);
  return KavraTransmitDataAndDescriptorOnQueue(handle, queue, data, length, 0, &d);
}

// Sends, then polls the done bit about once per microsecond, so tries is roughly the timeout in
// microseconds. With 0 tries the packet is still sent, but the result is KAVRA_OXA_NOT_CONFIRMED.
OXA_STATUS KavraTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                       std::uint32_t length, std::uint32_t tries, void* flags) {
  const OXA_STATUS status = KavraTransmitData(handle, queue, data, length, flags);
  if (status != OXA_SUCCESS) return status;
  PRASK_HW* hw = _OxaKavraHw(handle);
  const KAVRA_TX_RING& ring = hw->tx_ring;
  // The send has already advanced NextToUse, so its descriptor is the one before, which is 63 when
  // NextToUse has wrapped to 0 in a ring of 64. Another send in between would make this point at
  // the wrong entry.
  const std::uint32_t index = ring.NextToUse == 0 ? ring.DescriptorCount - 1 : ring.NextToUse - 1;
  for (std::uint32_t i = 0; i < tries; ++i) {
    if ((KavraTxDescriptor(hw, index)->status & KAVRA_DESC_DONE) != 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(1);
  }
  return KAVRA_OXA_NOT_CONFIRMED;
}

// With no data the descriptor is not given a ring buffer, so its address and length must already
// be what the caller wants.
OXA_STATUS KavraTransmitDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* descriptor) {
  return KavraTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, 0, descriptor);
}

// Reads one packet from NextToRead and gives its descriptor back to the device. All output is
// taken before that, because afterwards the device may reuse the buffer.
OXA_STATUS KavraReceiveDataAndDescriptorOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t, void* buffer,
                                                std::uint32_t* size, std::uint32_t* flag, void* descriptor) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_RX_RING& ring = hw->rx_ring;
  if (ring.Ring == nullptr || ring.DescriptorCount == 0) return KAVRA_OXA_NO_RESOURCES;
  const std::uint32_t index = ring.NextToRead;
  volatile KavraDescriptor* d = KavraRxDescriptor(hw, index);
  KavraDescriptor local;
  // The tests and the caller's copy use this snapshot, so they agree with each other even if the
  // device writes the entry meanwhile.
  std::memcpy(&local, const_cast<KavraDescriptor*>(d), sizeof local);
  // Set before the done test, so the caller gets a value even when no packet is ready.
  if (flag != nullptr) *flag = (local.status & KAVRA_DESC_RX_FLAG) != 0 ? 1 : 0;
  if ((local.status & KAVRA_DESC_DONE) == 0) return KAVRA_OXA_NO_RESOURCES;
  // Without a buffer, or with a size of 0, the packet is dropped: nothing is copied, but the
  // descriptor is still returned to the device.
  if (buffer != nullptr && size != nullptr && *size != 0) {
    const std::uint32_t packet = local.length_command & 0xFFFF;
    OxaDebugPrint(kKavraDebugPacket, "Packet length: %d\n", static_cast<int>(packet));
    // On entry size is the room in the buffer, on return the number of bytes delivered. A
    // 1500-byte packet with room for 2000 sets it to 1500; with room for 1000 the rest of the
    // packet is lost.
    if (packet < *size) *size = packet;
    if (ring.Buffers != nullptr && ring.Buffers[index] != nullptr) std::memcpy(buffer, ring.Buffers[index], *size);
  }
  if (descriptor != nullptr) std::memcpy(descriptor, &local, sizeof local);
  // Give the descriptor back: its second quadword cleared, the tail moved to it.
  d->length_command = 0;
  // A done bit left behind would make the next pass around the ring take this entry for a new
  // packet. The buffer address stays, so the entry keeps its DMA buffer.
  d->status = 0;
  for (auto& r : const_cast<KavraDescriptor*>(d)->reserved) r = 0;
  // The tail stays one entry behind NextToRead, as _OxaKavraProgramRings sets it up: after entry 0
  // is read, the tail is 0 and NextToRead is 1.
  prask_write_reg(hw, PRASK_RDT, index);
  ring.NextToRead = (index + 1) % ring.DescriptorCount;
  return OXA_SUCCESS;
}

OXA_STATUS KavraReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer, std::uint32_t* size,
                            std::uint32_t* flag) {
  return KavraReceiveDataAndDescriptorOnQueue(handle, queue, buffer, size, flag, nullptr);
}

// Reports the rounded size of the ring, which can be larger than the count asked for, or 0 when
// nothing is allocated.
OXA_STATUS KavraGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = _OxaKavraHw(handle)->tx_ring.DescriptorCount;
  return OXA_SUCCESS;
}

OXA_STATUS KavraGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = _OxaKavraHw(handle)->rx_ring.DescriptorCount;
  return OXA_SUCCESS;
}

// Copies the ring record byte for byte, so the caller's record must have the same layout and at
// least that size. The pointers in it refer to the live ring and go stale when the resources are
// freed.
OXA_STATUS KavraGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(static_cast<void*>(record), &_OxaKavraHw(handle)->tx_ring, sizeof(KAVRA_TX_RING));
  return OXA_SUCCESS;
}

OXA_STATUS KavraGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* record) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(static_cast<void*>(record), &_OxaKavraHw(handle)->rx_ring, sizeof(KAVRA_RX_RING));
  return OXA_SUCCESS;
}

// Fills buffers and descriptors from the tail onward but moves neither the tail nor NextToUse, so
// nothing is sent until KavraTransmitPackets runs. The count is both the wish and the result.
OXA_STATUS KavraLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t data_size,
                            std::uint32_t packet_size, void* count_place) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (data == nullptr || count_place == nullptr || data_size == 0) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_TX_RING& ring = hw->tx_ring;
  if (ring.Ring == nullptr || ring.Buffers == nullptr) return KAVRA_OXA_NO_RESOURCES;
  auto* count = static_cast<std::uint32_t*>(count_place);
  std::uint32_t free_count = 0;
  (void)KavraGetTransmitResourceCount(handle, queue, &free_count);
  // The caller sees the reduced number and must pass that one on when sending.
  if (*count > free_count) *count = free_count;
  const std::uint32_t size = KavraBufferSize();
  if (packet_size > size) packet_size = size;
  // Starts at the device's tail because KavraTransmitPackets advances from the same register.
  std::uint32_t index = prask_read_reg(hw, PRASK_TDT) % ring.DescriptorCount;
  // The offset carries over between packets. With 100 bytes of data and 64-byte packets, the first
  // takes bytes 0 to 63, the second 64 to 99 and then 0 to 27, and the third begins at 28.
  std::uint32_t offset = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t n = 0; n < *count && n < ring.DescriptorCount; ++n) {
    auto* buffer = static_cast<std::uint8_t*>(ring.Buffers[index]);
    // The packet is taken from the data at the running offset, wrapping to its start.
    for (std::uint32_t b = 0; b < packet_size; ++b) {
      if (offset >= data_size) offset = 0;
      buffer[b] = bytes[offset++];
    }
    KavraDescriptor d{};
    d.buffer = ring.BufferPhysicalAddresses[index];
    d.length_command = packet_size | KAVRA_TX_LOAD_COMMAND;
    std::memcpy(const_cast<KavraDescriptor*>(KavraTxDescriptor(hw, index)), &d, sizeof d);
    index = (index + 1) % ring.DescriptorCount;
  }
  return OXA_SUCCESS;
}

// Moves the tail over a batch in one write. With data the batch is loaded first; without data the
// descriptors already in the ring are sent as they stand, so they must have been loaded before.
OXA_STATUS KavraTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t data_size,
                                std::uint32_t packet_size, void* count_place) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  if (count_place == nullptr) return OXA_INVALID_PARAMETER;
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_TX_RING& ring = hw->tx_ring;
  if (ring.Ring == nullptr || ring.DescriptorCount == 0) return KAVRA_OXA_NO_RESOURCES;
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (data != nullptr) {
    const OXA_STATUS status = OxaLoadPackets(handle, queue, data, data_size, packet_size, count);
    OxaDebugPrint(kKavraDebugPacket, "Packet Count from OxaLoadPackets = %d\n", static_cast<int>(*count));
    if (status != OXA_SUCCESS) return status;
  } else {
    std::uint32_t free_count = 0;
    (void)KavraGetTransmitResourceCount(handle, queue, &free_count);
    if (*count > free_count) *count = free_count;
  }
  // Advancing by the full ring would bring the tail back to where it was: (10 + 64) % 64 is 10,
  // and the device would see no new work. One packet is therefore left out.
  if (*count == ring.DescriptorCount) --*count;
  const std::uint32_t tail = (prask_read_reg(hw, PRASK_TDT) + *count) % ring.DescriptorCount;
  prask_write_reg(hw, PRASK_TDT, tail);
  // Keeps the software index level with the tail, so that a later single send continues after the
  // batch.
  ring.NextToUse = tail;
  return OXA_SUCCESS;
}

}  // namespace

// Allocates only what is missing. An existing ring is kept along with its size, whatever count is
// asked for, so resizing needs a free call first.
OXA_STATUS _OxaKavraAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  KAVRA_TX_RING& ring = _OxaKavraHw(handle)->tx_ring;
  if (count == 0xFFFFFFFFu || count == 0) count = KAVRA_DEFAULT_DESCRIPTORS;
  OxaDebugPrint(kKavraDebugRing, "Allocating %d TX resources\n", static_cast<int>(count));
  OXA_STATUS status = OXA_SUCCESS;
  if (ring.Ring == nullptr) {
    // Must precede the rounding, which could wrap a huge count to a small one.
    if (!KavraRingCountFits(count)) {
      OxaDebugPrint(kKavraDebugRing, "TX descriptor count %u is more than the ring can hold\n", count);
      return OXA_INVALID_PARAMETER;
    }
    count = KavraRoundCount(count);
    OxaDebugPrint(kKavraDebugRing, "Adjusted TxDescCount %d\n", static_cast<int>(count));
    ring.Ring = _OxaAllocateDmaMemory(count * kKavraDescriptorBytes, kKavraRingAlignment, &ring.RingPhysicalAddress,
                                      kKavraRingSource);
    if (ring.Ring == nullptr) {
      status = KAVRA_OXA_NO_MEMORY;
    } else {
      // Set only once the memory exists, so a nonzero count implies a ring.
      ring.DescriptorCount = count;
    }
  }
  if (ring.Buffers != nullptr || status != OXA_SUCCESS) return status;
  OxaDebugPrint(kKavraDebugRing, "Allocating TX Buffers\n");
  // Uses the ring's own count, since a ring from an earlier call may differ from the count passed
  // now. If any buffer fails, the whole side is freed, the ring included.
  if (!KavraAllocateBuffers(ring.DescriptorCount, &ring.BufferPhysicalAddresses, &ring.Buffers, &ring.BufferCount)) {
    (void)_OxaKavraFreeTransmitResources(handle);
    return KAVRA_OXA_NO_MEMORY;
  }
  return OXA_SUCCESS;
}

// Follows the same steps as the transmit side. The new entries hold no buffer addresses until
// _OxaKavraProgramRings writes them.
OXA_STATUS _OxaKavraAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void*) {
  if (!KavraRingValid(handle)) return KAVRA_OXA_INVALID_HANDLE;
  KAVRA_RX_RING& ring = _OxaKavraHw(handle)->rx_ring;
  if (count == 0xFFFFFFFFu || count == 0) count = KAVRA_DEFAULT_DESCRIPTORS;
  OXA_STATUS status = OXA_SUCCESS;
  if (ring.Ring == nullptr) {
    if (!KavraRingCountFits(count)) {
      OxaDebugPrint(kKavraDebugRing, "RX descriptor count %u is more than the ring can hold\n", count);
      return OXA_INVALID_PARAMETER;
    }
    count = KavraRoundCount(count);
    OxaDebugPrint(kKavraDebugRing, "Allocating rx descriptor ring\n");
    ring.Ring = _OxaAllocateDmaMemory(count * kKavraDescriptorBytes, kKavraRingAlignment, &ring.RingPhysicalAddress,
                                      kKavraRingSource);
    if (ring.Ring == nullptr) {
      status = KAVRA_OXA_NO_MEMORY;
    } else {
      ring.DescriptorCount = count;
    }
  }
  if (ring.Buffers != nullptr || status != OXA_SUCCESS) return status;
  OxaDebugPrint(kKavraDebugRing, "Allocating %d receive resources\n", static_cast<int>(ring.DescriptorCount));
  // A partly filled receive side is not kept: failure releases the ring and the buffers together,
  // so a retry starts from nothing.
  if (!KavraAllocateBuffers(ring.DescriptorCount, &ring.BufferPhysicalAddresses, &ring.Buffers, &ring.BufferCount)) {
    (void)_OxaKavraFreeReceiveResources(handle);
    return KAVRA_OXA_NO_MEMORY;
  }
  return OXA_SUCCESS;
}

// The device must no longer be using the ring, since this releases its memory without touching any
// register. Pointers and indices are zeroed, so a second call finds nothing to release.
OXA_STATUS _OxaKavraFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  if (!KavraRingValid(handle)) return OXA_SUCCESS;
  KAVRA_TX_RING& ring = _OxaKavraHw(handle)->tx_ring;
  OxaDebugPrint(kKavraDebugRing, "Freeing TX Resources\n");
  if (ring.Ring != nullptr) _OxaFreeDmaMemory(ring.Ring, kKavraRingSource, __LINE__);
  ring.Ring = nullptr;
  ring.RingPhysicalAddress = 0;
  KavraFreeBuffers(&ring.BufferPhysicalAddresses, &ring.Buffers, &ring.BufferCount);
  ring.DescriptorCount = 0;
  ring.NextToUse = 0;
  ring.NextToClean = 0;
  ring.FreeCount = 0;
  return OXA_SUCCESS;
}

// The receive counterpart, with the same need for an idle device. Clearing NextToRead matters
// because a new ring may be smaller than the old index.
OXA_STATUS _OxaKavraFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  if (!KavraRingValid(handle)) return OXA_SUCCESS;
  KAVRA_RX_RING& ring = _OxaKavraHw(handle)->rx_ring;
  OxaDebugPrint(kKavraDebugRing, "Freeing RX Resources\n");
  if (ring.Ring != nullptr) _OxaFreeDmaMemory(ring.Ring, kKavraRingSource, __LINE__);
  ring.Ring = nullptr;
  ring.RingPhysicalAddress = 0;
  KavraFreeBuffers(&ring.BufferPhysicalAddresses, &ring.Buffers, &ring.BufferCount);
  ring.DescriptorCount = 0;
  ring.NextToRead = 0;
  ring.ReadyCount = 0;
  return OXA_SUCCESS;
}

// Brings both rings to their starting state in memory and in the device. Software indices and head
// and tail registers are reset together, because the send and receive paths rely on them matching.
void _OxaKavraProgramRings(OXA_ADAPTER_HANDLE handle) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  KAVRA_RX_RING& rx = hw->rx_ring;
  rx.NextToRead = 0;
  rx.ReadyCount = 0;
  // Gives each receive entry its DMA buffer address and clears length and status, so no old done
  // bit passes for a packet. With no ring the count is 0 and the loop is skipped.
  for (std::uint32_t i = 0; i < rx.DescriptorCount; ++i) {
    KavraDescriptor d{};
    d.buffer = rx.BufferPhysicalAddresses != nullptr ? rx.BufferPhysicalAddresses[i] : 0;
    std::memcpy(const_cast<KavraDescriptor*>(KavraRxDescriptor(hw, i)), &d, sizeof d);
  }
  prask_write_reg(hw, PRASK_RDBAL, static_cast<std::uint32_t>(rx.RingPhysicalAddress));
  // The 64-bit ring address goes out in two halves: 0x123456000 is written as low 0x23456000 and
  // high 0x1.
  prask_write_reg(hw, PRASK_RDBAH, static_cast<std::uint32_t>(rx.RingPhysicalAddress >> 32));
  prask_write_reg(hw, PRASK_RDLEN, rx.DescriptorCount * kKavraDescriptorBytes);
  prask_write_reg(hw, PRASK_RDH, 0);
  // Offers all entries but the last, 63 being the tail for 64 descriptors, so that a fully offered
  // ring does not end with tail equal to head.
  prask_write_reg(hw, PRASK_RDT, rx.DescriptorCount != 0 ? rx.DescriptorCount - 1 : 0);

  KAVRA_TX_RING& tx = hw->tx_ring;
  // Zeroed entries count as free in completion mode 1, so the whole ring is available at the
  // start.
  if (tx.Ring != nullptr) std::memset(tx.Ring, 0, tx.DescriptorCount * kKavraDescriptorBytes);
  tx.NextToUse = 0;
  tx.NextToClean = 0;
  tx.FreeCount = tx.DescriptorCount;
  prask_write_reg(hw, PRASK_TDBAL, static_cast<std::uint32_t>(tx.RingPhysicalAddress));
  prask_write_reg(hw, PRASK_TDBAH, static_cast<std::uint32_t>(tx.RingPhysicalAddress >> 32));
  prask_write_reg(hw, PRASK_TDLEN, tx.DescriptorCount * kKavraDescriptorBytes);
  prask_write_reg(hw, PRASK_TDH, 0);
  // Head and tail both at 0 mean that nothing is waiting to be sent.
  prask_write_reg(hw, PRASK_TDT, 0);
}

// Prepares the control registers but does not turn the transmit unit on.
void _OxaKavraSetupTxRxControl(OXA_ADAPTER_HANDLE handle) {
  PRASK_HW* hw = _OxaKavraHw(handle);
  // A plain write, unlike the two updates below it: earlier bits are lost, the enable bit 0x2
  // among them, so KavraSetTransmitUnit must run afterwards.
  prask_write_reg(hw, PRASK_TCTL, 5);
  prask_write_reg(hw, PRASK_RCTL, prask_read_reg(hw, PRASK_RCTL) | 0x4038018u);
  prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) | PRASK_CTRL_TXRX_SETUP);
  prask_write_reg(hw, PRASK_RX_CONTROL_EXTRA, 0xFFFF0000u);
}

// The operations in the unnamed namespace can be reached from other files only through the
// pointers stored here, so a new one has to be added to this list to be callable.
void _OxaKavraInstallRingOperations(OXA_ADAPTER_OPERATIONS& ops) {
  using O = OXA_ADAPTER_OPERATIONS;
  _OxaSetOperation<&O::AllocateTransmitResources>(ops, _OxaKavraAllocateTransmitResources);
  _OxaSetOperation<&O::AllocateReceiveResources>(ops, _OxaKavraAllocateReceiveResources);
  _OxaSetOperation<&O::FreeTransmitResources>(ops, _OxaKavraFreeTransmitResources);
  _OxaSetOperation<&O::FreeReceiveResources>(ops, _OxaKavraFreeReceiveResources);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, KavraSetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, KavraSetReceiveUnit);
  _OxaSetOperation<&O::TransmitData>(ops, KavraTransmitData);
  _OxaSetOperation<&O::TransmitDataAndConfirm>(ops, KavraTransmitDataAndConfirm);
  _OxaSetOperation<&O::TransmitDescriptorOnQueue>(ops, KavraTransmitDescriptorOnQueue);
  _OxaSetOperation<&O::ReceiveData>(ops, KavraReceiveData);
  _OxaSetOperation<&O::ReceiveDataAndDescriptorOnQueue>(ops, KavraReceiveDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, KavraGetTransmitResourceCount);
  _OxaSetOperation<&O::GetReceiveResourceCount>(ops, KavraGetReceiveResourceCount);
  _OxaSetOperation<&O::TransmitDataAndDescriptorOnQueue>(ops, KavraTransmitDataAndDescriptorOnQueue);
  _OxaSetOperation<&O::GetTransmitQueueRecord>(ops, KavraGetTransmitQueueRecord);
  _OxaSetOperation<&O::GetReceiveQueueRecord>(ops, KavraGetReceiveQueueRecord);
  _OxaSetOperation<&O::GetTransmitDescriptorCount>(ops, KavraGetTransmitDescriptorCount);
  _OxaSetOperation<&O::GetReceiveDescriptorCount>(ops, KavraGetReceiveDescriptorCount);
  _OxaSetOperation<&O::LoadPackets>(ops, KavraLoadPackets);
  _OxaSetOperation<&O::TransmitPackets>(ops, KavraTransmitPackets);
}
