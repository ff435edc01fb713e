// The 10G physical function's small register services: interrupt mask
// switch, maximum frame size, the diagnostic windows into the transmit and
// receive FIFOs and the packet-buffer memory, the eight-buffer split for
// multi-queue tests, interrupt throttling, receive-address writes, the
// transmit offload context and the chip identification record.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with the caller's line to the handle check in Valid.
constexpr const char kSource[] = "varn_i_regs";

constexpr std::uint32_t kRxFifoControl = 0x3600;
constexpr std::uint32_t kRxFifoData = 0x3610;
constexpr std::uint32_t kTxFifoControl = 0xC600;
constexpr std::uint32_t kTxFifoData = 0xC610;
// Command bits that share the control register with the address: bit 31 commits a write and bit 30
// asks for a read.
constexpr std::uint32_t kFifoWrite = 0x80000000u;
constexpr std::uint32_t kFifoRead = 0x40000000u;
// Dword indexes below this go through the 0x2F30/0x2F34 pair in _OxaVarnReadPacketBufferMemory32,
// the rest through the 0x82CC window.
constexpr std::uint32_t kFirstRegionDwords = 540;
// Number of bytes _OxaVarnSetupTxOffloadContext copies in and compares. The assertion keeps that
// copy inside the adapter record's buffer.
constexpr std::uint32_t kOffloadRecordBytes = 36;  // OXA_TX_OFFLOAD_PARAMETERS
static_assert(kOffloadRecordBytes <= OXA_TX_OFFLOAD_PARAMETERS_SIZE);
// Three bits per priority, priority 0 lowest: 7 in bits 21-23 down to 1 in bits 3-5 adds up to
// 0xFAC688.
constexpr std::uint32_t kUserPriorityMap = 0x00FAC688;  // priority i to traffic class i

// Null means the handle was rejected, and the callers below turn that into an error or a zero. The
// line is passed in because __LINE__ must expand at the call.
OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

// Read, modify, write. The clear mask is applied before the set mask, so a bit named in both ends
// up set.
void Bits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  VarnWrite32(handle, offset, (VarnRead32(handle, offset) & ~clear) | set);
}

// FIFO access of dword index i: the control register, its data register and
// the address written to the control register. False beyond the FIFO.
struct FifoAccess {
  std::uint32_t control, data, address;
};
// Indexes run through the receive FIFO first and continue into the transmit FIFO. With a receive
// FIFO of 0x80000 bytes, index 0x20005 is byte 0x80014, so transmit byte 0x14: control address
// 0x10 and data register 0xC614.
bool Fifo(const VARN_ADAPTER* family, std::uint64_t mac_type, std::uint32_t index, FifoAccess* out) {
  // Widened to 64 bits so that an index of 0x40000000 or more can't wrap to a small byte offset
  // and pass the range check.
  const std::uint64_t a = std::uint64_t{index} * 4;
  if (a >= std::uint64_t{family->RxFifoSize} + family->TxFifoSize) return false;
  std::uint32_t at = static_cast<std::uint32_t>(a);
  if (at < family->RxFifoSize) {
    // The receive data registers form a 16-byte window on Sulvek and a 32-byte one on the other
    // types.
    const std::uint32_t window = mac_type == VARN_OXA_MAC_SULVEK ? 16 : 32;
    *out = {kRxFifoControl, kRxFifoData + at % window, at & 0x7FFF0u};
    return true;
  }
  at -= family->RxFifoSize;
  std::uint32_t address = at & 0x7FFF0u;
  // Only the address written to the control register is doubled on this type, so 0x20 becomes
  // 0x40. The data register is still chosen from the undoubled offset.
  if (mac_type == VARN_OXA_MAC_FRANDLE) address *= 2;
  *out = {kTxFifoControl, kTxFifoData + at % 16, address};
  return true;
}

// The dword range of the receive part [0, rx) or of the transmit part
// [rx, rx + tx) of a buffer space given in bytes.
void PartRange(std::uint32_t rx_bytes, std::uint32_t tx_bytes, bool transmit, std::uint32_t* start,
               std::uint32_t* end) {
  *start = transmit ? rx_bytes / 4 : 0;
  *end = transmit ? (rx_bytes + tx_bytes) / 4 : rx_bytes / 4;
}

// Bits lo..hi of v, reversed within their width.
std::uint64_t Reversed(std::uint64_t v, unsigned lo, unsigned hi) {
  std::uint64_t out = 0;
  // The lowest bit enters first and is pushed to the top: for bits 2..5 with only bit 2 set, the
  // result is 8.
  for (unsigned b = lo; b <= hi; ++b) out = out << 1 | ((v >> b) & 1u);
  return out;
}

}  // namespace

// Comes from the adapter record without a register access. An invalid handle gives 0.
std::uint64_t _OxaVarnGetIoBarAddress(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  return record != nullptr ? record->IoBarAddress : 0;
}

std::uint32_t _OxaVarnGetMsixBarSize(OXA_ADAPTER_HANDLE) { return VARN_MSIX_WINDOW_SIZE; }

// Enabling is a single write of ones to 0x880. Disabling also throws away the causes already
// pending, with a 1 microsecond pause after each step.
OXA_STATUS _OxaVarnSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (enable) {
    VarnWrite32(handle, 0x880, 0xFFFFFFFFu);
    return OXA_SUCCESS;
  }
  // The order matters: 0x810 is zeroed and the mask dropped through 0x888 before 0x800 is read. If
  // the causes were cleared while still unmasked, a new one could raise an interrupt after the
  // clear.
  VarnWrite32(handle, 0x810, 0);
  OxaDelayMicroseconds(1);
  VarnWrite32(handle, 0x888, 0xFFFFFFFFu);
  OxaDelayMicroseconds(1);
  (void)VarnRead32(handle, 0x800);  // the cause clears when read
  OxaDelayMicroseconds(1);
  VarnWrite32(handle, 0x11068, 0xFFFFF);
  OxaDelayMicroseconds(1);
  return OXA_SUCCESS;
}

// Starts from the limit of the MAC type, 8128 bytes on Sulvek and 15872 elsewhere, and lowers it
// to the largest contiguous allocation, since a frame buffer can't be larger than that. The result
// is also stored in the adapter record.
OXA_STATUS _OxaVarnGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t frame = record->MacType == VARN_OXA_MAC_SULVEK ? 8128 : 0x3E00;
  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  if (frame > contiguous) frame = contiguous;
  record->MaximumFrameSize = frame;
  *size = frame;
  return OXA_SUCCESS;
}

// Size in bytes of both FIFOs together, while the read and write functions below take dword
// indexes. It is 0 without a family record.
std::uint32_t _OxaVarnGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? family->RxFifoSize + family->TxFifoSize : 0;
}

// Type 0 is the receive part; other types except 3 and 4 select the transmit part. The range is in
// dwords with an exclusive end, so its indexes can go straight to _OxaVarnReadFifo. Sizes of
// 0x80000 and 0x28000 bytes give 0..0x20000 and 0x20000..0x2A000.
OXA_STATUS _OxaVarnGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint32_t* start,
                                std::uint32_t* end) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  if (type == 3 || type == 4) return VARN_OXA_NOT_IMPLEMENTED;
  PartRange(family->RxFifoSize, family->TxFifoSize, type != 0, start, end);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  // The family record is looked up only after the handle has passed validation. A bad handle, a
  // null pointer and an index past the FIFO all return the same OXA_INVALID_PARAMETER.
  const VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  FifoAccess f{};
  if (family == nullptr || value == nullptr || !Fifo(family, _OxaVarnMacType(handle), index, &f)) {
    return OXA_INVALID_PARAMETER;
  }
  // The address with the read bit has to be written first, because it selects what the data
  // registers show.
  VarnWrite32(handle, f.control, f.address | kFifoRead);
  *value = VarnRead32(handle, f.data);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  const VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  FifoAccess f{};
  if (family == nullptr || !Fifo(family, _OxaVarnMacType(handle), index, &f)) return OXA_INVALID_PARAMETER;
  // Three steps: set the address without a command, load the data register, then repeat the
  // address with the write bit. The data must be in place before that last write commits it.
  VarnWrite32(handle, f.control, f.address);
  VarnWrite32(handle, f.data, value);
  VarnWrite32(handle, f.control, f.address | kFifoWrite);
  return OXA_SUCCESS;
}

std::uint32_t _OxaVarnGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? family->RxPacketBufferMemorySize + family->TxPacketBufferMemorySize : 0;
}

// Dword range with an exclusive end, as for the FIFOs. A nonzero second selects the transmit part,
// which follows the receive part directly.
OXA_STATUS _OxaVarnGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t second, std::uint32_t* start,
                                              std::uint32_t* end) {
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || start == nullptr || end == nullptr) return OXA_INVALID_PARAMETER;
  PartRange(family->RxPacketBufferMemorySize, family->TxPacketBufferMemorySize, second != 0, start, end);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadPacketBufferMemory32Sulvek(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                                  std::uint32_t* value) {
  const VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  if (family == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  if (index >= (family->RxPacketBufferMemorySize + family->TxPacketBufferMemorySize) / 4) return OXA_INVALID_PARAMETER;
  // Receive size in dwords, which is also the index where the transmit part begins. Transmit
  // indexes are rebased to zero because that part has its own control and data registers.
  const std::uint32_t b = family->RxPacketBufferMemorySize / 4;
  const bool rx = index < b;
  const std::uint32_t j = rx ? index : index - b;
  const std::uint32_t control = rx ? 0x2F08 : 0x7F08;
  const std::uint32_t line_mask = rx ? 0x7FF800u : 0x3FF800u;  // bits 11-22, or 11-21
  // Replaces the old line number, keeps the other control bits and sets bit 23 to start the read.
  VarnWrite32(handle, control, (VarnRead32(handle, control) & ~line_mask) | (((j / 4) << 11) & line_mask) | (1u << 23));
  // Bit 23 drops when the line has been fetched. The wait ends after ten polls, about 100
  // microseconds, and the data register is then read either way.
  for (int i = 0; i < 10 && (VarnRead32(handle, control) & (1u << 23)) != 0; ++i) OxaDelayMicroseconds(10);
  *value = VarnRead32(handle, (rx ? 0x2F10 : 0x7F10) + 4 * (j % 4));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  const VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  if (family == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  if (index >= (family->RxPacketBufferMemorySize + family->TxPacketBufferMemorySize) / 4) return OXA_INVALID_PARAMETER;
  // This region has no ready bit to poll here, so a fixed 10 microsecond delay separates the
  // request from the data read.
  if (index < kFirstRegionDwords) {
    // Line, word in line and region type 1 (the two share bits 9 and up).
    VarnWrite32(handle, 0x2F30, (index / 4) | ((index % 4) << 9) | (1u << 9));
    OxaDelayMicroseconds(10);
    *value = VarnRead32(handle, 0x2F34);
    return OXA_SUCCESS;
  }
  const std::uint32_t j = index - family->RxPacketBufferMemorySize / 4;
  VarnWrite32(handle, 0x82CC, j / 4);
  for (int i = 0; i < 100 && (VarnRead32(handle, 0x82CC) & 0x80000000u) == 0; ++i) OxaDelayMicroseconds(1);
  *value = VarnRead32(handle, 0x82B0 + 4 * (j % 4));
  return OXA_SUCCESS;
}

namespace {

// What the eight-buffer split does besides the FIFO layouts and the queue
// selection, per variant.
struct BufferSplit {
  std::uint32_t buffer_control;            // bit 6 set: one buffer
  void (*enable)(OXA_ADAPTER_HANDLE);      // after the buffer bit
  void (*enabled)(OXA_ADAPTER_HANDLE);     // after the queues (may be null)
  void (*disable)(OXA_ADAPTER_HANDLE);     // after the buffer bit
  // Transmit queue to select for a given buffer. It is a function because the general variant's
  // queues are not evenly spaced.
  std::uint32_t (*tx_queue)(std::uint32_t buffer);
  // Distance between the receive queues of neighbouring buffers.
  std::uint32_t rx_step;
};

// Transmit queues 0, 4 up to 28 and receive queues 0, 8 up to 56. Bit 31 of 0x50A0 follows the
// split on and off.
constexpr BufferSplit kSulvekSplit = {
    0x3D00,
    [](OXA_ADAPTER_HANDLE h) { Bits(h, 0x50A0, 0, 1u << 31); },
    nullptr,
    [](OXA_ADAPTER_HANDLE h) { Bits(h, 0x50A0, 1u << 31, 0); },
    [](std::uint32_t i) { return 4 * i; },
    8,
};

// Transmit queues 0, 32, 64, 80, 96, 104, 112 and 120, so lower buffers have wider queue ranges.
// Receive queues are evenly spaced, 0, 16 up to 112.
constexpr BufferSplit kGeneralSplit = {
    0x2430,
    [](OXA_ADAPTER_HANDLE h) {
      Bits(h, 0x5818, 0, 1u << 1);
      Bits(h, 0x8120, 0, 0xDu);
    },
    [](OXA_ADAPTER_HANDLE h) {
      // Both maps get the same value, so a priority has the same traffic class in each direction.
      // The disable step sets them back to zero.
      VarnWrite32(h, 0x3020, kUserPriorityMap);
      VarnWrite32(h, 0xC800, kUserPriorityMap);
    },
    [](OXA_ADAPTER_HANDLE h) {
      VarnWrite32(h, 0x3020, 0);
      VarnWrite32(h, 0xC800, 0);
    },
    [](std::uint32_t i) { return i < 2 ? 32 * i : i < 4 ? 16 * i + 32 : 8 * i + 64; },
    16,
};

// Shared by both variants, which differ only in the table passed in. A non-null count receives 8
// whether the split is switched on or off.
OXA_STATUS SplitPacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count, const BufferSplit& split) {
  VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (count != nullptr) *static_cast<std::uint32_t*>(count) = 8;
  const std::uint32_t layout = enable ? 1 : 0;
  // Recorded before the register and queue calls, so code that reads the layout from here on sees
  // the new one. The values match SetFifoSize: 0 is one buffer, 1 is eight.
  family->TxFifoLayout = layout;
  family->RxFifoLayout = layout;
  if (!enable) {
    // Back to one buffer: the buffer bit, the variant's own step, then the receive resources are
    // freed and queue 0 is made current in both directions.
    Bits(handle, split.buffer_control, 0, 1u << 6);
    split.disable(handle);
    (void)OxaFreeReceiveResources(handle);
    (void)OxaSetCurrentTxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 0);
    return OXA_SUCCESS;
  }
  // The buffer bit and the variant's enable step come before the descriptor types and queue
  // selections, so the queues are chosen with the hardware already split.
  Bits(handle, split.buffer_control, 1u << 6, 0);
  split.enable(handle);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 1);
  OXA_STATUS status = OXA_SUCCESS;
  // Selects one transmit and one receive queue per buffer. The last pair stays current afterwards:
  // 28 and 56 on Sulvek, 120 and 112 on the general variant.
  for (std::uint32_t i = 0; i < 8; ++i) {
    (void)OxaSetCurrentTxQueue(handle, split.tx_queue(i));
    status = OxaSetCurrentRxQueue(handle, split.rx_step * i);
  }
  if (split.enabled != nullptr) split.enabled(handle);
  return status;
}

}  // namespace

OXA_STATUS _OxaVarnConfigurePacketBuffersSulvek(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count) {
  return SplitPacketBuffers(handle, enable, count, kSulvekSplit);
}

OXA_STATUS _OxaVarnConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count) {
  return SplitPacketBuffers(handle, enable, count, kGeneralSplit);
}

std::uint32_t _OxaVarnGetInterruptCauseMask(OXA_ADAPTER_HANDLE) { return 0xFFFF; }

// Upper bound for the index of _OxaVarnSetAdapterMacAddress. It is 0 without a hardware record.
std::uint32_t _OxaVarnGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  return hw != nullptr ? varn_get_num_rar_entries(hw) : 0;
}

OXA_STATUS _OxaVarnSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint8_t* address) {
  VARN_HW* hw = Valid(handle, __LINE__) != nullptr ? _OxaVarnHw(handle) : nullptr;
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Checked against the hardware's own entry count, so the highest valid index is that count minus
  // one.
  if (address == nullptr || index >= varn_get_num_rar_entries(hw)) return OXA_INVALID_PARAMETER;
  (void)varn_set_rar(hw, index, address, 0, 0x80000000u);
  return OXA_SUCCESS;
}

// Writes the rate from bit 3 up and forces bits 0-2 and 12-15 to zero. Nine bits therefore fit, up
// to 511; a rate of 100 is written as 0x320.
OXA_STATUS _OxaVarnSetInterruptThrottleRate(OXA_ADAPTER_HANDLE handle, std::uint32_t vector, std::uint32_t rate) {
  VARN_ADAPTER* family = Valid(handle, __LINE__) != nullptr ? _OxaVarnAdapter(handle) : nullptr;
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  std::uint32_t r = rate;
  // Tripled and capped at 511, the largest value the field holds: 100 becomes 300, while 300 would
  // be 900 and becomes 511.
  if (_OxaVarnMacType(handle) == VARN_OXA_MAC_YARVEL && family->SpecialPlatform) r = 3 * r < 511 ? 3 * r : 511;
  // The registers lie in two blocks: vector 23 is at 0x87C and vector 24 at 0x12300. The second
  // base already allows for the 24 vectors before it.
  const std::uint32_t offset = vector <= 23 ? 0x820 + 4 * vector : 0x122A0 + 4 * vector;
  VarnWrite32(handle, offset, (r << 3) & ~0xF007u);
  return OXA_SUCCESS;
}

// Stores the new parameters and notes whether they differ from the previous ones in a way that
// matters. The caller's buffer must hold at least 36 bytes.
OXA_STATUS _OxaVarnSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (record == nullptr || family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t old[kOffloadRecordBytes];
  // The old record has to be saved before it is overwritten, since the comparison below needs
  // both.
  std::memcpy(old, record->TxOffloadParameters, sizeof old);
  std::memcpy(record->TxOffloadParameters, parameters, sizeof old);
  // The first u32, the u32 at byte 24 and byte 29 do not change the context.
  for (std::uint32_t i = 0; i < sizeof old; ++i) {
    if (i < 4 || (i >= 24 && i < 28) || i == 29) continue;
    if (old[i] != record->TxOffloadParameters[i]) {
      // Set on a difference and not cleared here when the parameters are equal, so an earlier
      // change that is still pending isn't lost.
      family->TxOffloadContextChanged = 1;
      break;
    }
  }
  return OXA_SUCCESS;
}

// An invalid handle reads as FALSE, the same as a missing capability.
BOOLEAN _OxaVarnIsOffloadCapabilityBit17Set(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  return record != nullptr && (record->SupportedOffloads & 0x20000u) != 0 ? TRUE : FALSE;
}

// Joins two registers into 64 bits and cuts out fields stored with their bits reversed. An
// all-zero value leaves the output untouched; otherwise the record is copied out even if the range
// check on B fails, with Valid at 0.
OXA_STATUS _OxaVarnGetChipIdentificationSulvek(OXA_ADAPTER_HANDLE handle, void* out) {
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t v = VarnRead32(handle, 0x16004) | std::uint64_t{VarnRead32(handle, 0x16008)} << 32;
  if (v == 0) return VARN_OXA_NOT_IMPLEMENTED;
  VARN_CHIP_IDENTIFICATION id{};
  id.Raw = v;
  id.A = static_cast<std::uint8_t>(Reversed(v, 0, 1));
  id.B = static_cast<std::uint8_t>(Reversed(v, 2, 5));
  id.C = static_cast<std::uint8_t>(Reversed(v, 6, 11));
  id.D = static_cast<std::uint16_t>(Reversed(v, 12, 21));
  // Fourteen bits reversed as one number. The upper ten, E, come from bits 22-31 and the lower
  // four, F, from bits 32-35.
  const std::uint64_t ef = Reversed(v, 22, 35);
  id.E = static_cast<std::uint32_t>(ef >> 4);
  id.F = static_cast<std::uint8_t>(ef & 0xF);
  id.G = static_cast<std::uint8_t>(Reversed(v, 36, 42));
  id.H = static_cast<std::uint8_t>(Reversed(v, 43, 49));
  id.I = static_cast<std::uint8_t>((v >> 50) & 1u);
  // After the reversal, bit 6 is the sign and the low six bits the magnitude: 0x45 becomes
  // GNegative 1 and G 5. H is split the same way.
  if ((id.G & 0x40) != 0) {
    id.GNegative = 1;
    id.G &= 0x3F;
  }
  if ((id.H & 0x40) != 0) {
    id.HNegative = 1;
    id.H &= 0x3F;
  }
  // The range of B is the only plausibility check; it decides both the Valid field and the
  // returned status.
  const bool valid = id.B >= 6 && id.B <= 12;
  id.Valid = valid ? 1 : 0;
  std::memcpy(out, &id, sizeof id);
  return valid ? OXA_SUCCESS : VARN_OXA_NOT_IMPLEMENTED;
}

// Same steps as the Sulvek version with other registers and bit positions. Here the signs of G and
// H are separate bits, 12 and 19, so no masking is needed, and F stays 0.
OXA_STATUS _OxaVarnGetChipIdentification(OXA_ADAPTER_HANDLE handle, void* out) {
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t v = VarnRead32(handle, 0x1603C) | std::uint64_t{VarnRead32(handle, 0x16040)} << 32;
  if (v == 0) return VARN_OXA_NOT_IMPLEMENTED;
  VARN_CHIP_IDENTIFICATION id{};
  id.Raw = v;
  id.A = static_cast<std::uint8_t>(Reversed(v, 0, 1));
  id.B = static_cast<std::uint8_t>(Reversed(v, 2, 5));
  id.C = static_cast<std::uint8_t>(Reversed(v, 6, 11));
  id.D = static_cast<std::uint16_t>(Reversed(v, 26, 30));
  // This 26-bit field crosses from the low register into the high one, so the two must be joined
  // before it is extracted.
  id.E = static_cast<std::uint32_t>(Reversed(v, 31, 56));
  id.G = static_cast<std::uint8_t>(Reversed(v, 13, 18));
  id.GNegative = static_cast<std::uint8_t>((v >> 12) & 1u);
  id.H = static_cast<std::uint8_t>(Reversed(v, 20, 25));
  id.HNegative = static_cast<std::uint8_t>((v >> 19) & 1u);
  id.I = static_cast<std::uint8_t>((v >> 63) & 1u);
  const bool valid = id.B >= 6 && id.B <= 12;
  id.Valid = valid ? 1 : 0;
  std::memcpy(out, &id, sizeof id);
  return valid ? OXA_SUCCESS : VARN_OXA_NOT_IMPLEMENTED;
}
