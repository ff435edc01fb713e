// The 1G receive path: completed descriptors counted, a received packet and
// its descriptor copied out, the status and error bits turned into the
// adapter layer's receive flags, and the descriptor handed back to the
// hardware with its buffer.
//
// What the device writes back is not trusted: a packet length is bounded by
// the receive buffer and the caller's length, heads and tails by the ring.
#include <cstring>

#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char kSource[] = "tolva_txrx_receive";

// Legacy status byte.
constexpr std::uint32_t kLegacyDone = 1u << 0;
constexpr std::uint32_t kLegacyEndOfPacket = 1u << 1;
constexpr std::uint32_t kLegacyVlanPacket = 1u << 3;
// Extended and advanced write-back, dword 2.
constexpr std::uint32_t kWriteBackDone = 1u << 0;
constexpr std::uint32_t kWriteBackEndOfPacket = 1u << 1;

constexpr std::uint32_t kFlagEndOfPacket = 1;

// Error byte bits 0, 1, 2, 4, 5, 6, 7 become flag bits 1, 2, 3, 4, 5, 6, 7.
std::uint32_t ErrorFlags(std::uint32_t errors) {
  // Error bit 3 is dropped, the three bits below it move up one place and the upper four stay put.
  // This leaves bit 0 free for the end-of-packet flag: errors 0x85 become 0x8A.
  return ((errors & 0x07) << 1) | (errors & 0xF0);
}

// The done bit sits in dword 3 for legacy descriptors (type 0) and in dword 2 for the other types,
// so the type must be the one the ring was set up with.
bool IsDone(const TOLVA_DESCRIPTOR& d, std::uint32_t type) {
  return type == 0 ? (d.Dword[3] & kLegacyDone) != 0 : (d.Dword[2] & kWriteBackDone) != 0;
}

std::uint32_t PacketLength(const TOLVA_DESCRIPTOR& d, std::uint32_t type) {
  return type == 0 ? d.Dword[2] & 0xFFFF : d.Dword[3] & 0xFFFF;
}

struct RxQueue {
  OXA_ADAPTER_STRUCTURE* adapter;
  OXA_RX_QUEUE_RECORD* record;
};

// Turns a handle and queue number into checked pointers. The callers tell the failures apart: bad
// handle, unknown queue, and a queue without a ring. After success the ring exists and holds at
// least one descriptor, which the index arithmetic below relies on.
OXA_STATUS FindQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, RxQueue* out) {
  out->adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (out->adapter == nullptr || _OxaTolvaFamily(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  out->record = _OxaTolvaRxQueueRecord(handle, queue);
  if (out->record == nullptr) return OXA_INVALID_PARAMETER;
  if (out->record->Ring == nullptr || out->record->DescriptorCount == 0) return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  return OXA_SUCCESS;
}

// Only the two "next" functions at the end accept the current-queue placeholder; the others pass
// their queue number straight to the lookup.
std::uint32_t ResolveQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  return queue == OXA_CURRENT_QUEUE ? _OxaTolvaGetCurrentRxQueue(handle) : queue;
}

void LogNotDone(const TOLVA_DESCRIPTOR& d, std::uint32_t type, const OXA_RX_QUEUE_RECORD* record,
                std::uint32_t index) {
  const std::uint32_t length = PacketLength(d, type);
  // Outside the legacy form, status and errors share dword 2: status in the low 20 bits, errors in
  // the top byte.
  const std::uint32_t status = type == 0 ? d.Dword[3] & 0xFF : d.Dword[2] & 0xFFFFF;
  const std::uint32_t errors = type == 0 ? (d.Dword[3] >> 8) & 0xFF : d.Dword[2] >> 24;
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "OxaTolvaReceiveDataAndDescriptor: Resource not available\n");
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Descriptor:\n");
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "  Buffer Address: %08X'%08X\n", d.Dword[1], d.Dword[0]);
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "  Length: 0x%X\n", length);
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "  Status: 0x%X\n", status);
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "  Errors: 0x%X\n", errors);
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Descriptor V-Address: %08X\n",
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(_OxaTolvaDescriptor(record->Ring, index))));
  OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Descriptor Physical:  %08X\n",
                static_cast<std::uint32_t>(record->RingPhysicalAddress + index * TOLVA_DESCRIPTOR_BYTES));
}

// The receive flags of a done descriptor; the caller's word is changed only
// as the descriptor's form says.
void FillFlags(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR& d, std::uint32_t type, std::uint32_t* flags) {
  const std::uint64_t id = adapter->MacType & 0xFFFF;
  if (type == 0) {
    const std::uint32_t status = d.Dword[3] & 0xFF;
    // A legacy descriptor that does not end a packet leaves the caller's word uncleared, so the
    // caller should set it before the first call.
    if ((status & kLegacyEndOfPacket) != 0) {
      const std::uint32_t errors = (d.Dword[3] >> 8) & 0xFF;
      OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Legacy Descriptor Rx Error byte = 0x%08x\n", errors);
      *flags = kFlagEndOfPacket | ErrorFlags(errors);
    }
    if ((status & kLegacyVlanPacket) != 0) {
      // The tag moves to the upper half of the flags: tag 0x0064 adds 0x00640000.
      const std::uint32_t tag = d.Dword[3] >> 16;
      OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Vlan packet is identified.  VLAN Tag = 0x%04X\n", tag);
      *flags |= tag << 16;
    }
    // Legacy descriptors stop here because the VLAN tag occupies the same upper bits that the
    // security and packet type flags below use.
    return;
  }
  // For ids below 60 a buffer that does not end the packet clears the word; for 60 and above the
  // word stays as the caller passed it.
  if ((d.Dword[2] & kWriteBackEndOfPacket) != 0) {
    *flags = kFlagEndOfPacket | ErrorFlags(d.Dword[2] >> 24);
  } else if (id < 60) {
    *flags = 0;
  }
  if ((*flags & kFlagEndOfPacket) == 0) return;
  // MACs other than the Jarnel get "feature not enabled" from the IPsec step, and that answer is
  // what lets the second lookup run.
  if (_OxaTolvaGetRxIpSecStatus(adapter, &d, flags) == TOLVA_OXA_FEATURE_NOT_ENABLED) {
    (void)_OxaTolvaGetRxTavrothStatus(adapter, &d, flags);
  }
  // Bit 15 marks the three-bit field in bits 4 to 6 as present. It lands in flag bits 20 to 22,
  // just below the packet type: a dword of 0x8050 adds 0x500000.
  if (id == TOLVA_OXA_MAC_JARNEL && (d.Dword[0] & (1u << 15)) != 0) *flags |= ((d.Dword[0] >> 4) & 7) << 20;
  if (id >= 64) (void)_OxaTolvaGetRxPacketTypeFlags(adapter, &d, flags);
}

}  // namespace

// Counts without consuming: NextToClean stays where it is. Depending on the completion mode the
// count comes from the head and tail registers or from the done bits in memory.
OXA_STATUS _OxaTolvaGetReceiveResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t* ready) {
  RxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  // A bad handle is reported ahead of a null result pointer, and a null pointer ahead of the
  // remaining queue errors, which also set the count to zero.
  if (found == TOLVA_OXA_INVALID_HANDLE) return found;
  if (ready == nullptr) return OXA_INVALID_PARAMETER;
  if (found != OXA_SUCCESS) {
    *ready = 0;
    return found;
  }
  OXA_RX_QUEUE_RECORD* record = q.record;
  const std::uint32_t ring = record->DescriptorCount;
  std::uint32_t count = 0;
  if (q.adapter->RxCompletionMode == OXA_COMPLETION_MODE_HEAD_TAIL) {
    const std::uint32_t head = OxaReadMacRegister32Value(handle, record->HeadRegister);
    const std::uint32_t tail = OxaReadMacRegister32Value(handle, record->TailRegister);
    // Both registers must index the ring; otherwise the subtraction below could wrap or give a
    // count larger than the ring.
    if (head >= ring || tail >= ring) {
      OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Head or tail outside the ring: Tail = %d, Head = %d, Count = %d\n",
                    tail, head, ring);
      record->ReadyCount = 0;
      *ready = 0;
      return TOLVA_OXA_BAD_RING_INDEX;
    }
    // Distance from tail forward to head, across the end of the ring if needed: with 256
    // descriptors, tail 250 and head 4 give 256 + 4 - 250 = 10. Equal indexes give the full ring
    // size, not zero.
    count = tail < head ? head - tail : ring + head - tail;
  } else {
    std::uint32_t index = record->NextToClean < ring ? record->NextToClean : 0;
    // The ring size bounds the walk, so it ends even when every descriptor is done.
    while (count < ring && IsDone(*_OxaTolvaDescriptor(record->Ring, index), record->DescriptorType)) {
      ++count;
      index = index + 1 == ring ? 0 : index + 1;
    }
  }
  record->ReadyCount = count;
  *ready = count;
  return OXA_SUCCESS;
}

// Takes the descriptor at NextToClean, reports its flags, copies the data and re-arms the slot. A
// done descriptor is consumed even if the caller gives no packet buffer; in that case the length
// word is left alone.
OXA_STATUS OxaTolvaReceiveDataAndDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                            std::uint32_t* length, std::uint32_t* flags, void* descriptor) {
  RxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  if (found != OXA_SUCCESS) return found;
  OXA_RX_QUEUE_RECORD* record = q.record;
  const std::uint32_t type = record->DescriptorType;
  // A cursor outside the ring starts over at slot 0 before it is used as an index.
  if (record->NextToClean >= record->DescriptorCount) record->NextToClean = 0;
  const std::uint32_t index = record->NextToClean;
  TOLVA_DESCRIPTOR d{};
  // The checks, the flags, the length and the caller's copy all use this one snapshot, so they
  // agree even if ring memory changes meanwhile.
  std::memcpy(&d, _OxaTolvaDescriptor(record->Ring, index), sizeof d);
  // Nothing is consumed here: flags and length stay unchanged, and a later call looks at the same
  // slot again.
  if (!IsDone(d, type)) {
    LogNotDone(d, type, record, index);
    return TOLVA_OXA_RESOURCE_UNAVAILABLE;
  }
  if (flags != nullptr) FillFlags(q.adapter, d, type, flags);

  const std::uint32_t packet_length = PacketLength(d, type);
  // The buffer table has its own count, so the index is checked against that as well as the ring.
  const bool has_buffer = record->Buffers != nullptr && index < record->BufferCount && record->Buffers[index] != nullptr;
  if (packet != nullptr && length != nullptr && *length != 0 && has_buffer) {
    // Never more than the packet, the caller's buffer or the receive buffer.
    std::uint32_t copy = *length;
    // The smallest of the three limits wins. A 1514-byte packet with room for 64 yields 64 bytes,
    // and the rest is gone once the descriptor is returned.
    if (packet_length < copy) copy = packet_length;
    const std::uint32_t buffer_size = _OxaTolvaRingBufferSize();
    if (buffer_size < copy) copy = buffer_size;
    *length = copy;
    std::memcpy(packet, record->Buffers[index], copy);
    const std::uint64_t physical = record->BufferPhysicalAddresses[index];
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "%d) Length of packet = %d\n", index, packet_length);
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "%d) Buffer Address: %08X'%08X\n", index, d.Dword[1], d.Dword[0]);
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "%d) RX Ctrls Buffer Address: %08X'%08X\n", index,
                  static_cast<std::uint32_t>(physical >> 32), static_cast<std::uint32_t>(physical));
  }
  if (descriptor != nullptr) std::memcpy(descriptor, &d, sizeof d);
  // This must stay last: once the tail moves, the device may fill the buffer again, so the data
  // has to be copied out before.
  _OxaTolvaReturnReceiveDescriptor(q.adapter, queue, index);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaReceiveData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* packet,
                                std::uint32_t* length, std::uint32_t* flags) {
  return OxaTolvaReceiveDataAndDescriptor(handle, queue, packet, length, flags, nullptr);
}

// Saves the completed descriptor to the shadow ring, rewrites the slot for the device, moves the
// tail and then steps the cursor. A null adapter, an unknown queue, a queue without a ring or an
// index outside it makes the call do nothing.
void _OxaTolvaReturnReceiveDescriptor(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t queue, std::uint32_t index) {
  if (adapter == nullptr) return;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, queue);
  if (record == nullptr || record->Ring == nullptr || index >= record->DescriptorCount) return;
  TOLVA_DESCRIPTOR* d = _OxaTolvaDescriptor(record->Ring, index);
  // Copied before the rewrite below, which destroys the status and length the device wrote.
  if (record->ShadowRing != nullptr) {
    std::memcpy(static_cast<std::uint8_t*>(record->ShadowRing) + index * TOLVA_DESCRIPTOR_BYTES, d, sizeof *d);
  }
  const std::uint64_t physical = record->BufferPhysicalAddresses != nullptr && index < record->BufferCount
                                     ? record->BufferPhysicalAddresses[index]
                                     : 0;
  TOLVA_DESCRIPTOR armed{};
  std::memcpy(&armed, d, sizeof armed);
  if ((adapter->MacType & 0xFFFF) >= 60 && record->DescriptorType != 0) {
    // The buffer address goes into both halves. Dword 2 is also where the done bit is read, so an
    // address with bit 0 clear makes the slot read as not done.
    armed.Dword[0] = armed.Dword[2] = static_cast<std::uint32_t>(physical);
    armed.Dword[1] = armed.Dword[3] = static_cast<std::uint32_t>(physical >> 32);
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Setting desc %d buffer address to 0x%08x'%08x\n", index,
                  static_cast<std::uint32_t>(physical >> 32), static_cast<std::uint32_t>(physical));
  } else {
    // Clearing both dwords removes the done bit in either layout; left set, the old packet would
    // be taken as a new one.
    armed.Dword[2] = armed.Dword[3] = 0;
    // Type 1 has its address written again because completion data can occupy those dwords; a
    // legacy descriptor keeps the address it already holds in dwords 0 and 1.
    if (record->DescriptorType == 1) {
      armed.Dword[0] = static_cast<std::uint32_t>(physical);
      armed.Dword[1] = static_cast<std::uint32_t>(physical >> 32);
    }
  }
  // The slot must be complete in memory before the tail write that follows offers it to the
  // device.
  std::memcpy(d, &armed, sizeof armed);
  (void)OxaWriteMacRegister32(handle, record->TailRegister, index);
  // The cursor follows the index passed in, not its old value, so slots should be returned in ring
  // order. In a ring of 256, returning 255 leads back to 0.
  record->NextToClean = index + 1 >= record->DescriptorCount ? 0 : index + 1;
}

// Gives direct access to the next buffer without copying. It neither looks at the done bit nor
// moves the cursor, so the caller checks readiness first and hands the slot back with the function
// below.
void* _OxaTolvaGetNextReceiveBuffer(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  RxQueue q{};
  if (FindQueue(handle, ResolveQueue(handle, queue), &q) != OXA_SUCCESS) return nullptr;
  const OXA_RX_QUEUE_RECORD* record = q.record;
  if (record->Buffers == nullptr || record->NextToClean >= record->BufferCount) return nullptr;
  return record->Buffers[record->NextToClean];
}

OXA_STATUS _OxaTolvaReturnNextReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  // Resolved once up front, so the lookup and the return work on the same real queue number and
  // not on the placeholder.
  queue = ResolveQueue(handle, queue);
  RxQueue q{};
  const OXA_STATUS found = FindQueue(handle, queue, &q);
  // Callers see only two failures: a queue without a ring is reported as an invalid parameter too.
  if (found != OXA_SUCCESS) return found == TOLVA_OXA_INVALID_HANDLE ? found : OXA_INVALID_PARAMETER;
  _OxaTolvaReturnReceiveDescriptor(q.adapter, queue, q.record->NextToClean);
  return OXA_SUCCESS;
}

// Success only says that this MAC has the feature; the flags may be unchanged. Both pointers are
// used unchecked, so they must be valid.
OXA_STATUS _OxaTolvaGetRxIpSecStatus(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                     std::uint32_t* flags) {
  if ((adapter->MacType & 0xFFFF) != TOLVA_OXA_MAC_JARNEL) return TOLVA_OXA_FEATURE_NOT_ENABLED;
  const std::uint32_t d0 = descriptor->Dword[0];
  const std::uint32_t d2 = descriptor->Dword[2];
  // Both the status bit in dword 2 and a nonzero field in bits 12 and 13 of dword 0 are needed.
  // The result is one flag of three: bit 27 comes first, then bit 28, and 0x10000 stands for
  // neither.
  if ((d2 & (1u << 17)) != 0 && (d0 & (3u << 12)) != 0) {
    *flags |= (d2 & (1u << 27)) != 0 ? 0x20000 : (d2 & (1u << 28)) != 0 ? 0x40000 : 0x10000;
  }
  return OXA_SUCCESS;
}

// The same three-way result is read from different places: dword 2 on the Jarnel, dword 0 on the
// chipset MACs.
OXA_STATUS _OxaTolvaGetRxTavrothStatus(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                       std::uint32_t* flags) {
  const std::uint64_t id = adapter->MacType & 0xFFFF;
  const std::uint32_t d0 = descriptor->Dword[0];
  const std::uint32_t d2 = descriptor->Dword[2];
  if (id == TOLVA_OXA_MAC_JARNEL && (d2 & (1u << 17)) != 0) {
    *flags |= (d2 & (1u << 27)) != 0 ? 0x2000 : (d2 & (1u << 28)) != 0 ? 0x4000 : 0x1000;
    return OXA_SUCCESS;
  }
  const bool chipset = (id >= 52 && id <= 55) || (id >= 57 && id <= 59);
  // Bit 24 marks the result as present and bits 29 and 30 hold it: 0 gives 0x1000, bit 29 gives
  // 0x2000 even with bit 30 set, and bit 30 alone gives 0x4000.
  if (chipset && (d0 & (1u << 24)) != 0) {
    *flags |= (d0 & (3u << 29)) == 0 ? 0x1000 : (d0 & (1u << 29)) != 0 ? 0x2000 : 0x4000;
    return OXA_SUCCESS;
  }
  return TOLVA_OXA_FEATURE_NOT_ENABLED;
}

OXA_STATUS _OxaTolvaGetRxPacketTypeFlags(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_DESCRIPTOR* descriptor,
                                         std::uint32_t* flags) {
  // A packet type of zero counts as no result, and the hash of an earlier packet then stays
  // stored.
  if ((adapter->MacType & 0xFFFF) < 64 || (descriptor->Dword[0] & 0xF) == 0) return TOLVA_OXA_FEATURE_NOT_ENABLED;
  *flags |= (descriptor->Dword[0] & 0xF) << 23;
  // One hash is kept per adapter, not per queue, so it must be read before another typed packet
  // arrives on any queue.
  _OxaTolvaTxOffloadSettings(adapter)->LastReceiveHash = descriptor->Dword[1];
  return OXA_SUCCESS;
}

// Zero is returned for a bad handle, but it can also be a stored hash, so it does not prove an
// error.
std::uint32_t _OxaTolvaGetLastReceiveHash(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  return adapter == nullptr ? 0 : _OxaTolvaTxOffloadSettings(adapter)->LastReceiveHash;
}
