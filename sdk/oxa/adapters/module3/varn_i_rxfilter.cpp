// Packet buffers and receive filtering of the 10G controllers: the transmit
// and receive packet-buffer splits, the maximum frame size, the accept-all
// receive filter and buffer sizes, the transmit arbitration of the
// arbitration offload, VLAN filtering, pools (Plaxen), promiscuous reception,
// bad-packet storage and the receive addresses.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kTxBufferSize = 0xCC00;
constexpr std::uint32_t kRxBufferSize = 0x3C00;
// Bits 10-19, so a size in bytes that is a multiple of 1 KB can be placed in the register without
// shifting.
constexpr std::uint32_t kSizeBits = 0xFFC00;
constexpr std::uint32_t kMacControl = 0x4240;
constexpr std::uint32_t kMaxFrame = 0x4268;
constexpr std::uint32_t kFilterControl = 0x5080;
constexpr std::uint32_t kStoreBad = 0x2;
constexpr std::uint32_t kMulticastPromiscuous = 0x100;
constexpr std::uint32_t kUnicastPromiscuous = 0x200;
constexpr std::uint32_t kBroadcast = 0x400;
constexpr std::uint32_t kVlanControl = 0x5088;
constexpr std::uint32_t kVlanTable = 0xA000;
constexpr std::uint32_t kVlanTableWords = 128;
constexpr std::uint32_t kMultiQueueControl = 0x5818;
constexpr std::uint32_t kPoolingControl = 0x581C;
constexpr std::uint32_t kRxDmaControl = 0x2F00;
constexpr std::uint32_t kPoolModeControl = 0x51B0;
constexpr std::uint32_t kPoolRxEnable = 0x51E0;
constexpr std::uint32_t kPoolBits = 0xA600;
// The arbitration register lies at a different offset on Sulvek; the two queue-offload functions
// differ only in this.
constexpr std::uint32_t kDescriptorArbitrationSulvek = 0x7F40;
constexpr std::uint32_t kDescriptorArbitration = 0x4900;
constexpr std::uint32_t kPacketArbitration = 0xCD00;
// Bit in each receive queue's control register. Types other than Sulvek switch VLAN handling per
// queue with it.
constexpr std::uint32_t kQueueEnableVlan = 0x40000000;
// Level arguments for OxaDebugPrint, not register values.
constexpr std::uint32_t kDebugFifo = 0x18;
constexpr std::uint32_t kDebugMacWrite = 0x800;

bool Sulvek(OXA_ADAPTER_HANDLE handle) { return _OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK; }

// Entries are pairs of registers, low then high, 8 bytes apart, in two blocks. Entry 15 is at
// 0x5478 and entry 16 at 0xA280; the second base already counts the first 16.
std::uint32_t ReceiveAddressLow(std::uint32_t i) { return i <= 15 ? 0x5400 + 8 * i : 0xA200 + 8 * i; }
// Same two-block scheme with 4-byte steps: pool 15 is at 0x54BC and pool 16 at 0xEA40.
std::uint32_t PoolSplit(std::uint32_t p) { return p <= 15 ? 0x5480 + 4 * p : 0xEA00 + 4 * p; }

// One format string per layout. Each takes a single int, the size of one buffer in kilobytes.
struct SplitMessages {
  const char* one;
  const char* eight;
  const char* four;
};
constexpr SplitMessages kTxMessages = {"Setting TX FIFO size to %dK\n", "Setting TX FIFO size to 8 buffers of %dK\n",
                                       "Setting TX FIFO size to 4 buffers of %dK\n"};
constexpr SplitMessages kRxMessages = {"Setting RX FIFO size to %dK\n", "Setting RX FIFO size to 8 buffers of %dK\n",
                                       "Setting RX FIFO size to 4 buffers of %dK\n"};

// Splits a packet buffer of `size` bytes into `parts` equal buffers (the
// rest get no space); a register already holding its share is not written.
void Split(OXA_ADAPTER_HANDLE handle, std::uint32_t base, std::uint32_t size, std::uint32_t parts) {
  // Visits all eight registers whatever the split, so that space left from a finer split is taken
  // back when going to four buffers or one.
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t value = VarnRd(handle, base + 4 * i);
    if (i < parts) {
      // For example, 0x80000 bytes in 8 parts gives 0x10000 to each.
      const std::uint32_t share = size / parts;
      if ((value & kSizeBits) != share) VarnWr(handle, base + 4 * i, share & kSizeBits);
    } else if ((value & kSizeBits) != 0) {
      VarnWr(handle, base + 4 * i, value & ~kSizeBits);
    }
  }
}

// Common path for both directions. The layout is remembered only after the registers are set, and
// an unknown layout returns before anything has changed.
OXA_STATUS SetFifoSize(OXA_ADAPTER_HANDLE handle, std::uint32_t layout, bool transmit) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  const std::uint32_t size = transmit ? family->TxFifoSize : family->RxFifoSize;
  const std::uint32_t base = transmit ? kTxBufferSize : kRxBufferSize;
  const SplitMessages& messages = transmit ? kTxMessages : kRxMessages;
  switch (layout) {
    case 0:
      OxaDebugPrint(kDebugFifo, messages.one, static_cast<int>(size / 1024));
      Split(handle, base, size, 1);
      break;
    case 1:
      // Dividing by 8192 is the division by 8 buffers and by 1024 in one: 160 KB prints as 8
      // buffers of 20K.
      OxaDebugPrint(kDebugFifo, messages.eight, static_cast<int>(size / 8192));
      Split(handle, base, size, 8);
      break;
    case 2:
      OxaDebugPrint(kDebugFifo, messages.four, static_cast<int>(size / 4096));
      Split(handle, base, size, 4);
      break;
    default:
      return OXA_INVALID_PARAMETER;
  }
  (transmit ? family->TxFifoLayout : family->RxFifoLayout) = layout;
  return OXA_SUCCESS;
}

// Switches off descriptor arbitration by clearing bit 0. With the eight-buffer layout, a packet
// arbitration register that has bit 5 set is zeroed as well. It relies on TxFifoLayout, so the
// layout has to be chosen first.
OXA_STATUS SetupTxQueueOffload(OXA_ADAPTER_HANDLE handle, std::uint32_t descriptor_arbitration) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if ((VarnRd(handle, descriptor_arbitration) & 1) != 0) VarnModify(handle, descriptor_arbitration, 1, 0);
  if (family != nullptr && family->TxFifoLayout == 1 && (VarnRd(handle, kPacketArbitration) & 0x20) != 0)
    VarnWr(handle, kPacketArbitration, 0);
  return OXA_SUCCESS;
}

}  // namespace

// Read from the adapter record on each call. An unknown handle gives 0, which _OxaVarnEnablePlaxen
// treats like any mode other than 1.
std::uint32_t _OxaVarnPlaxenMode(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? record->PlaxenSettings.Enabled : 0;
}

// The value ends up in the pool split registers and selects the queue mode bits in
// _OxaVarnEnablePlaxen; 0 means no split is written.
std::uint32_t _OxaVarnPlaxenQueuesPerPool(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? record->PlaxenSettings.Setting1 : 0;
}

OXA_STATUS _OxaVarnSetTxFifoSize(OXA_ADAPTER_HANDLE handle, std::uint32_t layout) {
  return SetFifoSize(handle, layout, true);
}
OXA_STATUS _OxaVarnSetRxFifoSize(OXA_ADAPTER_HANDLE handle, std::uint32_t layout) {
  return SetFifoSize(handle, layout, false);
}

// Reports the remembered layout, not the registers. It returns success even without a family
// record and then leaves *layout as the caller set it.
OXA_STATUS _OxaVarnGetTxFifoLayout(OXA_ADAPTER_HANDLE handle, std::uint32_t* layout) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family != nullptr && layout != nullptr) *layout = family->TxFifoLayout;
  return OXA_SUCCESS;
}
OXA_STATUS _OxaVarnGetRxFifoLayout(OXA_ADAPTER_HANDLE handle, std::uint32_t* layout) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family != nullptr && layout != nullptr) *layout = family->RxFifoLayout;
  return OXA_SUCCESS;
}

// Sets two MAC control bits, then puts the maximum frame size in the upper half of its register
// and keeps the lower half.
OXA_STATUS OxaVarnSetupTxDefaults(OXA_ADAPTER_HANDLE handle) {
  VarnModify(handle, kMacControl, 0, 0x404);
  // The buffer size plus 4 goes into bits 16-31: a 2048-byte buffer gives 0x0804 there.
  const std::uint32_t value = (VarnRd(handle, kMaxFrame) & 0xFFFF) | (_OxaVarnBufferSize() + 4) << 16;
  VarnWr(handle, kMaxFrame, value);
  OxaDebugPrint(kDebugMacWrite, "Wrote 0x%08x to MHADD reg\n", value);
  return OXA_SUCCESS;
}

// Prepares receive queue 0 only; other queues need their own call.
OXA_STATUS OxaVarnSetupRxDefaults(OXA_ADAPTER_HANDLE handle) { return _OxaVarnConfigureReceiveBuffers(handle, 0); }

// Opens the filter, then programs the buffer size and descriptor type of one queue. The filter
// change is global although the queue is a parameter.
OXA_STATUS _OxaVarnConfigureReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // 0x702 is the three promiscuous and broadcast bits plus bad-packet storage, so everything is
  // accepted until _OxaVarnSetPromiscuousMode or _OxaVarnSetStoreBadPacket narrows it.
  VarnModify(handle, kFilterControl, 0, 0x702);
  const std::uint32_t buffer_bytes = _OxaVarnBufferSize();
  // The register counts in kilobytes: 4096 bytes give 4. A size that isn't a whole number of
  // kilobytes falls back to 2.
  const std::uint32_t kilobytes = buffer_bytes % 1024 == 0 ? buffer_bytes / 1024 : 2;
  // Type 0 is used when the queue has no record, which also keeps the lookup within the array.
  std::uint32_t descriptor_type = 0;
  if (family != nullptr && family->RxQueues != nullptr && queue < family->RxQueueCount)
    descriptor_type = family->RxQueues[queue].DescriptorType;
  const std::uint32_t srrctl = VarnSrrctl(queue);
  std::uint32_t value = VarnRd(handle, srrctl) & ~0x3Fu;
  value |= kilobytes & 0x3F;
  // Clears bits 8-13 and the descriptor type in bits 25-26 before the new type is added. Type 1
  // with a 2 KB buffer leaves 0x02000002 in the changed fields.
  value &= 0xF9FFC0FF;
  value |= descriptor_type << 25;
  VarnWr(handle, srrctl, value);
  OxaDebugPrint(0x100800, "Wrote 0x%08x to the SRRCTL%d\n", value, static_cast<int>(queue));
  // Relies on the order of the MAC type values: types above Sulvek have this additional register.
  if (_OxaVarnMacType(handle) > VARN_OXA_MAC_SULVEK) {
    const std::uint32_t vmolr = VarnVmolr(queue);
    const std::uint32_t options = VarnRd(handle, vmolr) | 0x19000000;
    VarnWr(handle, vmolr, options);
    OxaDebugPrint(kDebugMacWrite, "Wrote 0x%08x to the VMOLR\n", options);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupTxQueueOffload(OXA_ADAPTER_HANDLE handle) {
  return SetupTxQueueOffload(handle, kDescriptorArbitration);
}
OXA_STATUS _OxaVarnSetupTxQueueOffloadSulvek(OXA_ADAPTER_HANDLE handle) {
  return SetupTxQueueOffload(handle, kDescriptorArbitrationSulvek);
}

// Sets the control register, then the per-queue bits where they exist, then the filter table.
// Disabling follows the same path but ends with a cleared table.
OXA_STATUS _OxaVarnEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const bool sulvek = Sulvek(handle);
  std::uint32_t control = VarnRd(handle, kVlanControl);
  if (enable) {
    // Clears bit 29 and the low 16 bits so that 0x8100, the 802.1Q tag type, replaces the old type
    // instead of mixing with it: 0x20001234 becomes 0x40008100.
    control = (control | 0x40000000) & ~0x2000FFFFu;
    control |= 0x8100;
    // Sulvek has one switch for all queues, bit 31 here. The other types use the queue loop below.
    if (sulvek) control |= 0x80000000;
  } else {
    // Leaves the tag type in the low 16 bits untouched.
    control &= ~(0x60000000u | (sulvek ? 0x80000000u : 0u));
  }
  VarnWr(handle, kVlanControl, control);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (!sulvek && family != nullptr) {
    // Covers only the queues allocated now, so queues added later don't get the bit from this
    // call.
    for (std::uint32_t q = 0; q < family->RxQueueCount; ++q)
      VarnModify(handle, VarnRxRingRegister(q, VARN_RX_CONTROL), enable ? 0 : kQueueEnableVlan,
                 enable ? kQueueEnableVlan : 0);
  }
  if (!enable) {
    VARN_HW* hw = _OxaVarnHw(handle);
    if (hw != nullptr) (void)varn_clear_vfta(hw);
    return OXA_SUCCESS;
  }
  // Fills the table with a pattern: all VLANs are set except 32-63 (word 1) and the even ones from
  // 4064 to 4094 (word 127). So 4065 is set and 4064 is not.
  for (std::uint32_t i = 0; i < kVlanTableWords; ++i) VarnWr(handle, kVlanTable + 4 * i, 0xFFFFFFFF);
  VarnWr(handle, kVlanTable + 4 * 1, 0);
  VarnWr(handle, kVlanTable + 4 * 127, 0xAAAAAAAA);
  return OXA_SUCCESS;
}

// Reads the hardware table: VLAN 100 is bit 4 of word 3, at 0xA00C. The word index wraps at 128,
// so 4097 gives the entry of VLAN 1.
BOOLEAN _OxaVarnGetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan) {
  const std::uint32_t word = VarnRd(handle, kVlanTable + 4 * ((vlan / 32) % kVlanTableWords));
  return (word >> (vlan % 32) & 1) != 0 ? TRUE : FALSE;
}

// Each output pointer may be null; _OxaVarnEnablePlaxen asks for the pools alone.
OXA_STATUS _OxaVarnGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools, std::uint32_t* queues,
                                         std::uint8_t* flag) {
  const std::uint64_t m = _OxaVarnMacType(handle);
  std::uint32_t p = 1, q = 1;
  std::uint8_t f = 1;
  if (m == VARN_OXA_MAC_SULVEK) {
    // Sixteen pools fit the four-bit pool number that Sulvek keeps in its receive address
    // registers.
    p = 16, q = 8, f = 0;
  } else if (m >= VARN_OXA_MAC_FRANDLE && m <= VARN_OXA_MAC_MENDOEM_A) {
    p = 64, q = 2, f = 1;
  }
  if (pools != nullptr) *pools = p;
  if (queues != nullptr) *queues = q;
  if (flag != nullptr) *flag = f;
  return OXA_SUCCESS;
}

// Enabling turns on the pool mode, spreads the receive addresses over the pools and, for mode 1,
// writes the queue split of each pool. Disabling returns early and leaves the address assignments
// as they are.
OXA_STATUS _OxaVarnEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const bool sulvek = Sulvek(handle);
  const std::uint32_t mode = _OxaVarnPlaxenMode(handle);
  const std::uint32_t per_pool = _OxaVarnPlaxenQueuesPerPool(handle);
  if (!enable) {
    if (sulvek) {
      VarnModify(handle, kPoolingControl, 0x1, 0);
      VarnModify(handle, kRxDmaControl, 0x20, 0);
    } else {
      VarnModify(handle, kMultiQueueControl, 0x8, 0);
      VarnWr(handle, kPoolModeControl, 0);
      VarnWr(handle, kPoolRxEnable, 0);
      VarnWr(handle, kPoolRxEnable + 4, 0);
    }
    return OXA_SUCCESS;
  }
  if (sulvek) {
    VarnModify(handle, kPoolingControl, 0x2, 0x1);
    VarnModify(handle, kRxDmaControl, 0, 0x20);
  } else {
    // Mode 1 uses 0xA for four queues per pool and 0xB for two; other nonzero counts add no bits.
    // Without mode 1 or a count, plain pooling is 0x8.
    std::uint32_t bits = 0x8;
    if (mode == 1 && per_pool == 4) bits = 0xA;
    else if (mode == 1 && per_pool == 2) bits = 0xB;
    else if (mode == 1 && per_pool != 0) bits = 0;
    VarnModify(handle, kMultiQueueControl, 0, bits);
    VarnWr(handle, kPoolModeControl, 1);
    // One bit per pool over two registers, which covers 64 pools.
    VarnWr(handle, kPoolRxEnable, 0xFFFFFFFF);
    VarnWr(handle, kPoolRxEnable + 4, 0xFFFFFFFF);
  }
  std::uint32_t pools = 1;
  (void)OxaGetPlaxenCapabilities(handle, &pools, nullptr, nullptr);
  // The count is a divisor below, so zero must not get through.
  if (pools == 0) pools = 1;
  const std::uint32_t count = OxaGetReceiveAddressCount(handle);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Round robin: with 64 pools, entry 70 goes to pool 6.
    const std::uint32_t p = i % pools;
    if (sulvek) {
      // The pool number goes into bits 18-21 of the high register, so entry 17 in pool 1 sets
      // 0x40000. _OxaVarnReadReceiveAddress reads the same field.
      VarnModify(handle, ReceiveAddressLow(i) + 4, 0, p << 18);
    } else {
      // Other types keep a 64-bit pool mask per address. Pool 40 is bit 8 of the upper half; the
      // other half is zeroed so that the address belongs to one pool only.
      const std::uint32_t half = p < 32 ? 0 : 4;
      VarnWr(handle, kPoolBits + 8 * i + half, 1u << (p % 32));
      VarnWr(handle, kPoolBits + 8 * i + (4 - half), 0);
    }
  }
  if (!sulvek && mode == 1 && per_pool != 0) {
    // The count fills the top three bits of the register: 4 gives 0x80000000 and 2 gives
    // 0x40000000.
    for (std::uint32_t p = 0; p < pools; ++p) VarnWr(handle, PoolSplit(p), per_pool << 29);
  }
  return OXA_SUCCESS;
}

// Replaces all three accept bits, so mode 0 turns them off. The mode bits are in a different order
// from the register bits and are mapped one by one: mode 5, unicast and broadcast, gives 0x600.
// Bad-packet storage is kept.
OXA_STATUS _OxaVarnSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  std::uint32_t value = VarnRd(handle, kFilterControl) & ~0x700u;
  if ((mode & 0x4) != 0) value |= kBroadcast;
  if ((mode & 0x2) != 0) value |= kMulticastPromiscuous;
  if ((mode & 0x1) != 0) value |= kUnicastPromiscuous;
  VarnWr(handle, kFilterControl, value);
  return OXA_SUCCESS;
}

// Touches only bit 1 and leaves the accept bits of _OxaVarnSetPromiscuousMode alone.
OXA_STATUS _OxaVarnSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  VarnModify(handle, kFilterControl, enable ? 0 : kStoreBad, enable ? kStoreBad : 0);
  return OXA_SUCCESS;
}

// Bit 31 marks the entry valid, as _OxaVarnReadReceiveAddress reads it back. Unlike
// _OxaVarnSetAdapterMacAddress, it passes on the status of varn_set_rar and takes the address
// before the index.
OXA_STATUS _OxaVarnSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t entry) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || address == nullptr) return OXA_INVALID_PARAMETER;
  return static_cast<OXA_STATUS>(varn_set_rar(hw, entry, address, 0, 0x80000000));
}

// Each output may be null. The meaning of pools depends on the MAC type: a pool number on Sulvek,
// a mask with one bit per pool on the others.
OXA_STATUS _OxaVarnReadReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address,
                                      std::uint64_t* pools, bool* valid) {
  if (entry >= OxaGetReceiveAddressCount(handle)) return OXA_INVALID_PARAMETER;
  const std::uint32_t low = VarnRd(handle, ReceiveAddressLow(entry));
  const std::uint32_t high = VarnRd(handle, ReceiveAddressLow(entry) + 4);
  if (address != nullptr) {
    // Byte 0 is in the lowest bits: a low register of 0x33221100 gives 0x00, 0x11, 0x22, 0x33.
    // Bytes 4 and 5 follow in the low half of the high register.
    for (std::uint32_t i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(low >> (8 * i));
    address[4] = static_cast<std::uint8_t>(high);
    address[5] = static_cast<std::uint8_t>(high >> 8);
  }
  if (valid != nullptr) *valid = (high & 0x80000000) != 0;
  if (pools != nullptr) {
    if (Sulvek(handle)) {
      *pools = (high >> 18) & 0xF;
    } else {
      *pools = std::uint64_t{VarnRd(handle, kPoolBits + 8 * entry + 4)} << 32 | VarnRd(handle, kPoolBits + 8 * entry);
    }
  }
  return OXA_SUCCESS;
}

// Wraps the full read for callers with 32-bit outputs. Pools and valid are written only on
// success, and the pool mask is cut to its low 32 bits.
OXA_STATUS _OxaVarnGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address,
                                     std::uint32_t* pools, std::uint32_t* valid) {
  std::uint64_t all_pools = 0;
  bool is_valid = false;
  const OXA_STATUS status = _OxaVarnReadReceiveAddress(handle, entry, address, &all_pools, &is_valid);
  if (status != OXA_SUCCESS) return status;
  if (pools != nullptr) *pools = static_cast<std::uint32_t>(all_pools);
  if (valid != nullptr) *valid = is_valid ? 1u : 0u;
  return OXA_SUCCESS;
}
