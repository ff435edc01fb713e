// The 1G ring registers and units: where the rings are, the receive buffers
// posted on them, the receive buffer size and descriptor format, the
// transmit and receive units and single queues, and how free and completed
// descriptors are counted.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Programs the transmit and receive rings and units, choosing registers and the order of writes by
// the adapter's id. Queue setup fills each ring in memory, records the head and tail registers
// that the send path uses later, and writes base, length and positions to the device. Receive
// setup on ids from 20 also goes through the per-queue receive control, which reads the descriptor
// type from the queue record. Counting methods are kept in the adapter, one for each direction,
// and the unit functions switch the transmitter and receiver on and off.
constexpr const char kSource[] = "tolva_txrx_setup";

constexpr std::uint32_t kRctlEnable = 1u << 1;
constexpr std::uint32_t kRctlFaddoFormat = 3u << 10;
constexpr std::uint32_t kRctlSizeExtension = 1u << 25;
constexpr std::uint32_t kRctlStripCrcLongPackets = 0x04000020;
constexpr std::uint32_t kRctlUnitBits = 0x801E;       // enable, bad packets, promiscuous, broadcast
// A subset of the unit bits: taking it out of 0x801E leaves 0x6, the enable and bad-packet bits.
constexpr std::uint32_t kRctlPromiscuousBits = 0x8018;
constexpr std::uint32_t kRfctlExtendedStatus = 1u << 15;
constexpr std::uint32_t kTctlEnable = 1u << 1;
constexpr std::uint32_t kTctlDefaults = 0x3F0F8;      // pad, collision threshold and distance
constexpr std::uint32_t kReceiveAddressHigh = 0x5404;
constexpr std::uint32_t kReceiveAddressValid = 1u << 31;
constexpr std::uint32_t kWakeUpControl = 0x5800;
constexpr std::uint32_t kPoolOffloadControl = 0x5AD0;
constexpr std::uint32_t kPoolOffloadDefaults = 0x59010000;
constexpr std::uint32_t kFaddoReceiveRegister = 0x2814;
// The Faddo part whose receive register needs bit 12 cleared.
constexpr std::uint16_t kFaddoReceiveFixDevice = OMBEL_DEV_ID_FADDO_B_QUAD_SERDES;
constexpr std::uint32_t kMobryTxHead = 0x430;
constexpr std::uint32_t kMobryTxTail = 0x438;
constexpr std::uint32_t kMobryReceiveExtras[] = {0x2900, 0x2904, 0x2908, 0x2910, 0x2918};
constexpr std::uint32_t kFpgaTailDelayMs = 500;

std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) { return OxaReadMacRegister32Value(handle, offset); }
void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
// Reads the register and writes it back with the bits added, so its other fields keep their
// values. Nothing else may change the register between the two accesses.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) | bits);
}
void ClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) & ~bits);
}

// Only the low sixteen bits of MacType are the id that the range checks in these functions
// compare.
std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }

// The extended status of the receive filter follows the descriptor type (ids 20-59).
void SetExtendedStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  if (type == 1) {
    // This is one bit for the whole device, not one per queue, so the queue set up last decides it
    // for all of them.
    SetBits(handle, TOLVA_RFCTL, kRfctlExtendedStatus);
  } else {
    ClearBits(handle, TOLVA_RFCTL, kRfctlExtendedStatus);
  }
}

// Receive control bits of a buffer size (ids below 60, or buffers below 4 KB).
struct BufferSizeCode {
  std::uint32_t size;
  std::uint32_t bits;
};
// The codes from 4096 up carry bit 25, which gives the two size bits a second meaning: 0x20000
// alone is 512 bytes, while 0x2020000 is 8192.
constexpr BufferSizeCode kBufferSizeCodes[] = {
    {512, 0x20000}, {1024, 0x10000}, {2048, 0}, {4096, 0x2030000}, {8192, 0x2020000}, {16384, 0x2010000}};
constexpr std::uint32_t kOtherBufferSizeBits = 0x30000;

// The match is exact, without rounding: 2048 gives 0, while 3000 has no entry and gives 0x30000.
std::uint32_t BufferSizeBits(std::uint32_t size) {
  for (const BufferSizeCode& code : kBufferSizeCodes) {
    if (code.size == size) return code.bits;
  }
  return kOtherBufferSizeBits;
}

// Gives the device the two halves of the ring's physical address and its length, which is in bytes
// and not in descriptors.
void WriteRingBase(OXA_ADAPTER_HANDLE handle, std::uint32_t base, std::uint64_t physical, std::uint32_t count) {
  Write(handle, base + TOLVA_QUEUE_BASE_LOW, static_cast<std::uint32_t>(physical));
  Write(handle, base + TOLVA_QUEUE_BASE_HIGH, static_cast<std::uint32_t>(physical >> 32));
  Write(handle, base + TOLVA_QUEUE_LENGTH, count * TOLVA_DESCRIPTOR_BYTES);
}

}  // namespace

// Sets up the queues in the family's tables, receive before transmit. A missing table is skipped
// and still counts as success, and the per-queue functions report no failures.
OXA_STATUS _OxaTolvaSetupQueues(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (adapter == nullptr || family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (family->RxQueues != nullptr) {
    for (std::uint32_t queue = 0; queue < family->RxQueueCount; ++queue) {
      _OxaTolvaSetupReceiveStructuresPerQueue(adapter, &family->RxQueues[queue], queue);
    }
  }
  if (family->TxQueues != nullptr) {
    for (std::uint32_t queue = 0; queue < family->TxQueueCount; ++queue) {
      _OxaTolvaSetupTransmitStructuresPerQueue(adapter, &family->TxQueues[queue], queue);
    }
  }
  return OXA_SUCCESS;
}

// Empties one transmit ring, in memory and on the device. The slot entries are overwritten without
// releasing their buffers, so those should be back in the pool beforehand. Without a ring the call
// does nothing.
void _OxaTolvaSetupTransmitStructuresPerQueue(OXA_ADAPTER_STRUCTURE* adapter, OXA_TX_QUEUE_RECORD* record,
                                              std::uint32_t queue) {
  if (adapter == nullptr || record == nullptr || record->Ring == nullptr) return;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint64_t id = MacId(adapter);
  // Write-back counting takes an all-zero descriptor for a free slot, so clearing the ring makes
  // every slot free at the start.
  std::memset(record->Ring, 0, record->DescriptorCount * TOLVA_DESCRIPTOR_BYTES);
  record->NextToUse = 0;
  record->FreeCount = record->DescriptorCount;
  record->CleanIndex = 0;
  for (std::uint32_t i = 0; i < record->DescriptorCount; ++i) record->BufferIndexes[i] = TOLVA_NO_BUFFER;
  WriteRingBase(handle, TolvaTxQueueRegister(queue, 0), record->RingPhysicalAddress, record->DescriptorCount);
  // The send path takes both offsets from the record, so the special case is settled here once.
  // TOLVA_OXA_MAC_MOBRY uses fixed head and tail offsets whatever the queue number.
  record->HeadRegister = id == TOLVA_OXA_MAC_MOBRY ? kMobryTxHead : TolvaTxQueueRegister(queue, TOLVA_QUEUE_HEAD);
  record->TailRegister = id == TOLVA_OXA_MAC_MOBRY ? kMobryTxTail : TolvaTxQueueRegister(queue, TOLVA_QUEUE_TAIL);
  // Equal head and tail mean an empty ring, and zero matches the NextToUse set above.
  Write(handle, record->HeadRegister, 0);
  Write(handle, record->TailRegister, 0);
  // The device learns of the write-back word only here, so method 4 must be chosen before the
  // queue is set up.
  if (id >= 60 && adapter->TxCompletionMode == 4 && record->HeadWriteBack != nullptr) {
    OxaDebugPrint(0x8, "Turning on head write-back feature.\n");
    // Bit 0 of the low half switches the feature on, so the word's physical address must have that
    // bit clear: 0x1000 is written as 0x1001.
    const std::uint32_t low = static_cast<std::uint32_t>(record->HeadWriteBackPhysicalAddress) | 1u;
    const std::uint32_t high = static_cast<std::uint32_t>(record->HeadWriteBackPhysicalAddress >> 32);
    Write(handle, TolvaTxQueueRegister(queue, TOLVA_QUEUE_HEAD_WB_LOW), low);
    OxaDebugPrint(0x8, "Wrote 0x%X to TDWBAL\n", low);
    Write(handle, TolvaTxQueueRegister(queue, TOLVA_QUEUE_HEAD_WB_HIGH), high);
    OxaDebugPrint(0x8, "Wrote 0x%X to TDWBAH\n", high);
    *record->HeadWriteBack = 0;
  }
}

// Posts the receive buffers on one ring and starts it in the order its id group uses. The ring
// needs at least one descriptor, because the tail is set to the count less one.
void _OxaTolvaSetupReceiveStructuresPerQueue(OXA_ADAPTER_STRUCTURE* adapter, OXA_RX_QUEUE_RECORD* record,
                                             std::uint32_t queue) {
  if (adapter == nullptr || record == nullptr || record->Ring == nullptr) return;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint64_t id = MacId(adapter);
  const bool vf = adapter->IsVirtualFunction != 0;
  OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaSetupReceiveStructuresPerQueue: Queue Number is %d\n", queue);
  OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaSetupReceiveStructuresPerQueue: RxControl is %p\n",
                static_cast<void*>(record));
  OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaSetupReceiveStructuresPerQueue: Desc Type is %d\n",
                record->DescriptorType);
  record->HeadRegister = TolvaRxQueueRegister(queue, TOLVA_QUEUE_HEAD);
  record->TailRegister = TolvaRxQueueRegister(queue, TOLVA_QUEUE_TAIL);
  record->ReadyCount = 0;
  // From id 60 a queue with a nonzero type has the buffer address repeated in the second half of
  // each descriptor. In other cases that half is cleared.
  const bool advanced = id >= 60 && record->DescriptorType != 0;
  for (std::uint32_t i = 0; i < record->DescriptorCount; ++i) {
    // Slots beyond the buffer list get address zero: with 256 descriptors and 128 buffers, these
    // are slots 128 to 255.
    const std::uint64_t physical = record->Buffers != nullptr && i < record->BufferCount
                                       ? record->BufferPhysicalAddresses[i]
                                       : 0;
    TOLVA_DESCRIPTOR* descriptor = _OxaTolvaDescriptor(record->Ring, i);
    descriptor->Dword[0] = static_cast<std::uint32_t>(physical);
    descriptor->Dword[1] = static_cast<std::uint32_t>(physical >> 32);
    descriptor->Dword[2] = advanced ? descriptor->Dword[0] : 0;
    descriptor->Dword[3] = advanced ? descriptor->Dword[1] : 0;
    OxaDebugPrint(TOLVA_DEBUG_DESCRIPTORS, "Setup: setting desc %d buffer address to 0x%08x'%08x\n", i,
                  static_cast<std::uint32_t>(physical >> 32), static_cast<std::uint32_t>(physical));
  }
  std::memset(record->ShadowRing, 0, record->DescriptorCount * TOLVA_DESCRIPTOR_BYTES);

  const std::uint32_t base = TolvaRxQueueRegister(queue, 0);
  // With head 0 and 256 descriptors the tail becomes 255, which gives the device slots 0 to 254.
  // The one held back keeps a full ring from looking empty.
  const std::uint32_t last = record->DescriptorCount - 1;
  if (id >= 64) {
    WriteRingBase(handle, base, record->RingPhysicalAddress, record->DescriptorCount);
    // On ids from 64 the base and length come first, then the queue and the receiver are enabled,
    // and the tail is written last, when both are running.
    if (!_OxaTolvaIsQueueEnabled(handle, queue, FALSE)) SetBits(handle, base + TOLVA_QUEUE_CONTROL, TOLVA_QUEUE_ENABLE);
    (void)_OxaTolvaSetupReceiveControlPerQueue(adapter, queue);
    if ((Read(handle, TOLVA_RCTL) & kRctlEnable) == 0) SetBits(handle, TOLVA_RCTL, kRctlEnable);
    Write(handle, record->HeadRegister, 0);
    Write(handle, record->TailRegister, last);
  } else if (id >= 60) {
    // Ids 60 to 63 enable the receiver and the queue before the base is written. For a virtual
    // function both enables are left out, and so is the tail write at the end.
    if (!vf) {
      if ((Read(handle, TOLVA_RCTL) & kRctlEnable) == 0) SetBits(handle, TOLVA_RCTL, kRctlEnable);
      if (!_OxaTolvaIsQueueEnabled(handle, queue, FALSE)) {
        SetBits(handle, base + TOLVA_QUEUE_CONTROL, TOLVA_QUEUE_ENABLE);
      }
    }
    (void)_OxaTolvaSetupReceiveControlPerQueue(adapter, queue);
    WriteRingBase(handle, base, record->RingPhysicalAddress, record->DescriptorCount);
    Write(handle, record->HeadRegister, 0);
    if (!vf) Write(handle, record->TailRegister, last);
  } else if (id >= 20) {
    // The descriptor format is settled before the tail hands over slots, so the device does not
    // complete them in a form the queue record does not name.
    SetExtendedStatus(handle, record->DescriptorType);
    ClearBits(handle, TOLVA_RCTL, kRctlFaddoFormat);
    (void)_OxaTolvaSetupReceiveControlPerQueue(adapter, queue);
    WriteRingBase(handle, base, record->RingPhysicalAddress, record->DescriptorCount);
    Write(handle, record->HeadRegister, 0);
    if (!vf) Write(handle, record->TailRegister, last);
  } else {
    // Ids below 20 have only type 0, so no format is chosen here. The receive control is not
    // written on this path either; _OxaTolvaSetupReceiveControl has to do that.
    WriteRingBase(handle, base, record->RingPhysicalAddress, record->DescriptorCount);
    Write(handle, record->HeadRegister, 0);
    if (!vf) Write(handle, record->TailRegister, last);
    if (id == TOLVA_OXA_MAC_MOBRY) {
      for (std::uint32_t offset : kMobryReceiveExtras) Write(handle, offset, 0);
    }
  }
  record->NextToClean = 0;
}

// Works through queue 0 only. From id 60 other queues have control registers of their own, which
// this call leaves as they are.
OXA_STATUS _OxaTolvaSetupReceiveControl(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  return _OxaTolvaSetupReceiveControlPerQueue(adapter, 0);
}

// Writes the buffer size and descriptor type, device-wide in RCTL and, from id 60, also in the
// queue's own register. A queue without a record is treated as type 0.
OXA_STATUS _OxaTolvaSetupReceiveControlPerQueue(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t queue) {
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  // A virtual function's queues are set up by the virtual-function module.
  if (adapter->IsVirtualFunction != 0) return _OxaTolvaVirtSetupRxQueueRegisters(handle, queue);
  const std::uint64_t id = MacId(adapter);
  const std::uint32_t buffer = _OxaTolvaRingBufferSize();
  const OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, queue);
  const std::uint32_t type = record == nullptr ? 0 : record->DescriptorType;

  std::uint32_t rctl = Read(handle, TOLVA_RCTL) | kRctlStripCrcLongPackets;
  // From id 60, buffers of 4 KB and more leave the size bits in RCTL alone and are given per queue
  // further down. Otherwise bit 25 is taken off first, since the codes below 4096 do not carry it.
  if (id < 60 || buffer < 4096) rctl = (rctl & ~kRctlSizeExtension) | BufferSizeBits(buffer);
  Write(handle, TOLVA_RCTL, rctl);
  if (id >= 62) {
    // One register per queue, four bytes apart: queue 2 is at 0x5AD8.
    const std::uint32_t offset = kPoolOffloadControl + 4 * queue;
    const std::uint32_t value = Read(handle, offset) | kPoolOffloadDefaults;
    Write(handle, offset, value);
    OxaDebugPrint(TOLVA_DEBUG_RESET, "Wrote 0x%08x to the VMOLR\n", value);
  }
  if (id >= 20 && id <= 59) {
    const std::uint32_t value = Read(handle, TOLVA_RCTL) & ~kRctlFaddoFormat;
    Write(handle, TOLVA_RCTL, value);
    OxaDebugPrint(TOLVA_DEBUG_RESET, "Wrote 0x%08x to the RCTL\n", value);
    SetExtendedStatus(handle, type);
  }
  if (id >= 60) {
    const std::uint32_t offset = TolvaRxQueueRegister(queue, TOLVA_QUEUE_SPLIT_CONTROL);
    std::uint32_t value = Read(handle, offset);
    // The size is in units of 1 KB, so 4096 adds 4. For buffers up to 2048 the field stays as it
    // was read.
    if (buffer > 2048) value |= (buffer >> 10) & 0x7F;
    value &= ~((0x3Fu << 8) | (3u << 25));
    // Type 1 adds 0x02000000, and bit 31 is set for both types. The old type is cleared just
    // before, or a change from 1 back to 0 would have no effect.
    value |= (type << 25) | (1u << 31);
    Write(handle, offset, value);
    OxaDebugPrint(0x100800, "Wrote 0x%08x to the SRRCTL%d\n", value, queue);
  }
  return OXA_SUCCESS;
}

// Prepares the transmitter without starting it; the enable bit belongs to
// _OxaTolvaSetTransmitUnit. RCTL and the rings are not touched.
OXA_STATUS _OxaTolvaSetupTransmitControl(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = MacId(adapter);
  std::uint32_t tctl = Read(handle, TOLVA_TCTL) | kTctlDefaults;
  if (id == TOLVA_OXA_MAC_WOBRA8 || id == TOLVA_OXA_MAC_WOBRA9) tctl |= 1u << 28;
  if (id == TOLVA_OXA_MAC_ZORPA) tctl &= ~(3u << 18);
  Write(handle, TOLVA_TCTL, tctl);
  std::uint32_t gap = 0x00A0080A;
  // Ids below 3 keep the first value. From 3 on, media type 0 gets the value ending in 8 and the
  // other types the one ending in 9.
  if (id >= 3) gap = OxaGetMediaType(handle) != 0 ? 0x00602009 : 0x00602008;
  Write(handle, TOLVA_TIPG, gap);
  return OXA_SUCCESS;
}

// Changes only the enable bit of the whole unit, so ring contents and positions stay. After
// enabling, the current queue is selected again through the general layer.
OXA_STATUS _OxaTolvaSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (enable != FALSE) {
    SetBits(handle, TOLVA_TCTL, kTctlEnable);
    (void)OxaSetCurrentTxQueue(handle, OxaGetCurrentTxQueue(handle));
  } else {
    ClearBits(handle, TOLVA_TCTL, kTctlEnable);
  }
  return OXA_SUCCESS;
}

// Enabling marks the first receive address valid, while disabling clears that mark on fifteen
// entries. Entries 1 to 14 are not marked again here, so a caller who needs them must restore them
// after a stop and start.
OXA_STATUS _OxaTolvaSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = MacId(adapter);
  if (enable != FALSE) {
    std::uint32_t rctl = Read(handle, TOLVA_RCTL) | kRctlUnitBits;
    // Both low bits of MRQC must be set: 3 and 7 match, 1 and 2 do not. The bits are taken out of
    // the whole value, so ones already set in RCTL go too.
    if (id > 61 && (Read(handle, TOLVA_MRQC) & 3) == 3) {
      OxaDebugPrint(TOLVA_DEBUG_INIT,
                    "Plaxen is set. Disabling promiscuious modes unicast, multicast, and broadcast in RCTL register\n");
      rctl &= ~kRctlPromiscuousBits;
    }
    Write(handle, TOLVA_RCTL, rctl);
    // Lottu FPGA boards (whose packet-buffer split the module leaves alone)
    // need the receive tail posted again once the unit runs.
    const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
    if (id == TOLVA_OXA_MAC_LOTTU && family != nullptr && family->Hw.fpga_platform && family->RxQueues != nullptr &&
        family->RxQueues[0].DescriptorCount != 0) {
      OxaDelayMilliseconds(kFpgaTailDelayMs);
      Write(handle, TolvaRxQueueRegister(0, TOLVA_QUEUE_TAIL), family->RxQueues[0].DescriptorCount - 1);
    }
    SetBits(handle, kReceiveAddressHigh, kReceiveAddressValid);
    if (id >= 60) {
      const std::uint32_t tail = TolvaRxQueueRegister(0, TOLVA_QUEUE_TAIL);
      // The value does not change. The write itself matters, as it posts the tail of queue 0 again
      // now that the receiver is on.
      Write(handle, tail, Read(handle, tail));
    }
  } else {
    ClearBits(handle, TOLVA_RCTL, kRctlUnitBits);
    for (std::uint32_t entry = 0; entry < 15; ++entry) {
      // The entries lie eight bytes apart, from 0x5404 to 0x5474. Only the valid bit is cleared,
      // so the rest of each register stays.
      ClearBits(handle, kReceiveAddressHigh + 8 * entry, kReceiveAddressValid);
    }
    Write(handle, kWakeUpControl, 0);
  }
  // Runs after enabling and after disabling alike, so the bit is clear whichever way the unit was
  // switched.
  if (adapter->DeviceId == kFaddoReceiveFixDevice) ClearBits(handle, kFaddoReceiveRegister, 1u << 12);
  return OXA_SUCCESS;
}

// From id 60 the queue's own enable bit answers. Chipset ids test bit 10 of a transmit register
// that repeats every 0x100 bytes, so queue 1 is read at 0x3940. Otherwise only queue 0 counts as
// enabled, except that TOLVA_OXA_MAC_WOBRA10 also counts further receive queues when the low three
// bits of MRQC are not zero.
BOOLEAN _OxaTolvaIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (transmit != FALSE) {
    if (id >= 60) return (Read(handle, TolvaTxQueueRegister(queue, TOLVA_QUEUE_CONTROL)) & TOLVA_QUEUE_ENABLE) != 0;
    if (TolvaIsChipsetId(id)) return (Read(handle, 0x3840 + 0x100 * queue) & (1u << 10)) != 0;
    return queue == 0;
  }
  if (id >= 60) return (Read(handle, TolvaRxQueueRegister(queue, TOLVA_QUEUE_CONTROL)) & TOLVA_QUEUE_ENABLE) != 0;
  if (id == TOLVA_OXA_MAC_WOBRA10) return queue == 0 || (Read(handle, TOLVA_MRQC) & 7) != 0;
  return queue == 0;
}

// Ids below 60 get the same error as a queue number out of range. Only the enable bit is cleared;
// the ring and its buffers stay in place.
OXA_STATUS _OxaTolvaDisableRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  if (queue >= _OxaTolvaGetRxQueueCount(handle) || _OxaTolvaMacId(handle) < 60) return OXA_INVALID_PARAMETER;
  ClearBits(handle, TolvaRxQueueRegister(queue, TOLVA_QUEUE_CONTROL), TOLVA_QUEUE_ENABLE);
  return OXA_SUCCESS;
}

// Stores the type in the receive queues and reprograms those that have a ring. Descriptors already
// in a ring are not filled again; that takes _OxaTolvaSetupReceiveStructuresPerQueue.
OXA_STATUS _OxaTolvaSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (adapter == nullptr || family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = MacId(adapter);
  if (id <= 19) return TOLVA_OXA_FEATURE_UNSUPPORTED;
  if (type > 1) return OXA_INVALID_PARAMETER;
  if (family->RxQueues == nullptr) return OXA_SUCCESS;
  const std::uint32_t current = family->CurrentRxQueue;
  for (std::uint32_t queue = 0; queue < family->RxQueueCount; ++queue) {
    OXA_RX_QUEUE_RECORD& record = family->RxQueues[queue];
    if (record.DescriptorType == type) continue;
    // Must be stored before the control call below, which reads the type back from the record.
    record.DescriptorType = type;
    // Done here as well because a queue without a ring does not reach the control call.
    if (id >= 20 && id <= 59) SetExtendedStatus(handle, type);
    if (record.Ring != nullptr) (void)_OxaTolvaSetupReceiveControlPerQueue(adapter, queue);
  }
  // Puts the caller's current queue back if a call in the loop has moved it.
  if (family->CurrentRxQueue != current) (void)OxaSetCurrentRxQueue(handle, current);
  return OXA_SUCCESS;
}

// Changes only the records and writes no register. The send path looks at the type when it builds
// a descriptor, so the change applies from the next packet on, and descriptors already posted keep
// their form.
OXA_STATUS _OxaTolvaSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (_OxaTolvaMacId(handle) < 20) return TOLVA_OXA_FEATURE_UNSUPPORTED;
  if (type > 1) return OXA_INVALID_PARAMETER;
  if (family->TxQueues == nullptr) return OXA_SUCCESS;
  for (std::uint32_t queue = 0; queue < family->TxQueueCount; ++queue) {
    OXA_TX_QUEUE_RECORD& record = family->TxQueues[queue];
    if (record.DescriptorType != type) OxaDebugPrint(TOLVA_DEBUG_RESET, "Setting TX descriptor type %d\n", type);
    record.DescriptorType = type;
  }
  return OXA_SUCCESS;
}

// Answers for the current receive queue. Zero also stands for ids below 20 and for a missing
// record, so it does not prove that the queue exists.
std::uint32_t _OxaTolvaGetRxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaMacId(handle) < 20) return 0;
  const OXA_RX_QUEUE_RECORD* record = _OxaTolvaRxQueueRecord(handle, _OxaTolvaGetCurrentRxQueue(handle));
  return record == nullptr ? 0 : record->DescriptorType;
}

// The transmit counterpart, for the current transmit queue and with the same meanings of zero.
std::uint32_t _OxaTolvaGetTxDescriptorType(OXA_ADAPTER_HANDLE handle) {
  if (_OxaTolvaMacId(handle) < 20) return 0;
  const OXA_TX_QUEUE_RECORD* record = _OxaTolvaTxQueueRecord(handle, _OxaTolvaGetCurrentTxQueue(handle));
  return record == nullptr ? 0 : record->DescriptorType;
}

// Selects how descriptors are counted, with one choice per direction for the whole adapter. A
// refused method leaves the earlier choice in place.
OXA_STATUS _OxaTolvaSetResourceCalculationMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method,
                                                 BOOLEAN transmit) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  struct MethodRow {
    std::uint32_t method;
    const char* message;
  };
  static constexpr MethodRow kMethods[] = {
      {0, "Setting %s resource calculation method to default\n"},
      {1, "Setting %s resource calculation method to writeback\n"},
      {2, "Setting %s resource calculation method to head/tail math\n"},
      {4, "Setting %s resource calculation method to head writeback\n"},
  };
  // This test alone is not enough: 3 passes as 1 + 2 but has no row in the table, so it is refused
  // after the loop. Method 0 has no bit in the mask and is let through separately.
  if ((_OxaTolvaGetResourceCalculationMethods(handle, transmit) & method) != method && method != 0) {
    return OXA_INVALID_PARAMETER;
  }
  for (const MethodRow& row : kMethods) {
    if (row.method != method) continue;
    OxaDebugPrint(TOLVA_DEBUG_QUEUE_SETUP, row.message, transmit != FALSE ? "transmit" : "receive");
    (transmit != FALSE ? adapter->TxCompletionMode : adapter->RxCompletionMode) = method;
    return OXA_SUCCESS;
  }
  return OXA_INVALID_PARAMETER;
}

// The result is a sum of method values: 7 is 1 + 2 + 4, and 3 leaves out head write-back, which is
// offered only for transmit from id 60.
std::uint32_t _OxaTolvaGetResourceCalculationMethods(OXA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
  return transmit != FALSE && _OxaTolvaMacId(handle) >= 60 ? 7 : 3;
}
