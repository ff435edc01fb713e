// The operations of a Jarnel virtual function: register access limited to
// the VF's register map, the transmit and receive enables (the per-VF bits
// live in the parent), the advanced descriptor formats, link, media and MAC
// address borrowed from the parent, the 32-bit VF counters extended to 64
// bits, and the VF side of the PF/VF mailbox.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Handed with __LINE__ to the handle lookup in Adapter(). As that one helper makes the call, the
// line passed is the same for all callers here.
constexpr char kSource[] = "tolva_virt";
constexpr std::uint32_t kDebugRead = 0x2;
constexpr std::uint32_t kDebugWrite = 0x4;
constexpr std::uint32_t kDebugQueues = 0x810;

// VF registers.
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kPacketsReceived = 0x0F10;
constexpr std::uint32_t kPacketsTransmitted = 0x0F14;
constexpr std::uint32_t kOctetsReceived = 0x0F18;
constexpr std::uint32_t kOctetsTransmitted = 0x0F34;
constexpr std::uint32_t kMulticastReceived = 0x0F3C;
// Bit 25, tested and changed in the descriptor control registers of both directions.
constexpr std::uint32_t kQueueEnable = 0x02000000;
constexpr std::uint32_t kStatusLinkUp = 0x2;

// Parent registers.
constexpr std::uint32_t kParentTxEnables = 0x0C90;
constexpr std::uint32_t kParentRxEnables = 0x0C8C;
constexpr std::uint32_t kParentTctl = 0x0400;
constexpr std::uint32_t kParentTctlEnable = 0x2;
constexpr std::uint32_t kParentRctl = 0x0100;
// Bits 1, 3, 4 and 15, handled as a group: _OxaTolvaVirtSetReceiveUnit writes the parent register
// unless all four are already set.
constexpr std::uint32_t kParentRctlBits = 0x801A;
constexpr std::uint32_t kParentPoolOffloads = 0x5AD0;
constexpr std::uint32_t kPoolOffloadBits = 0x59010000;

// Statistics record counters a VF fills.
constexpr std::uint32_t kStatPacketsReceived = 26;
constexpr std::uint32_t kStatMulticastReceived = 28;
constexpr std::uint32_t kStatPacketsTransmitted = 29;
constexpr std::uint32_t kStatOctetsReceived = 30;
constexpr std::uint32_t kStatOctetsTransmitted = 31;

constexpr std::uint32_t kAckChecks = 500;
// With a 1 ms delay after a failed check, the wait for a message gives up after about half a
// second.
constexpr std::uint32_t kMessageChecks = 501;

// The VF register map.
struct Range {
  // Both ends are inclusive, so a single register is a range whose first and last are equal.
  std::uint32_t first, last;
};
// Searched from front to back, so the order of the entries does not affect the answer. 0x2928
// matches its own entry, and 0x290C falls inside 0x2900 to 0x2918.
constexpr Range kRegisterMap[] = {
    {0x0000, 0x0000}, {0x0004, 0x0004}, {0x0008, 0x0008}, {0x0800, 0x083F}, {0x0C40, 0x0C40}, {0x0F04, 0x0F04},
    {0x0F10, 0x0F10}, {0x0F14, 0x0F14}, {0x0F18, 0x0F18}, {0x0F34, 0x0F34}, {0x0F3C, 0x0F3C}, {0x0F40, 0x0F40},
    {0x0F44, 0x0F44}, {0x0F48, 0x0F48}, {0x0F50, 0x0F50}, {0x1048, 0x1048}, {0x1520, 0x1520}, {0x1524, 0x1524},
    {0x1528, 0x1528}, {0x152C, 0x152C}, {0x1530, 0x1530}, {0x1580, 0x1580}, {0x1680, 0x1680}, {0x1684, 0x1684},
    {0x1688, 0x1688}, {0x1700, 0x1700}, {0x1740, 0x1740}, {0x24E8, 0x24E8}, {0x2800, 0x2818}, {0x2828, 0x2828},
    {0x2830, 0x2830}, {0x2900, 0x2918}, {0x2928, 0x2928}, {0x2930, 0x2930}, {0x30E8, 0x30E8}, {0x34E8, 0x34E8},
    {0x3800, 0x3818}, {0x3828, 0x3828}, {0x3838, 0x3838}, {0x383C, 0x383C}, {0x3900, 0x3918}, {0x3928, 0x3928},
    {0x3938, 0x3938}, {0x393C, 0x393C},
};

// Queue registers of queue q (the VF's queues are below 4).
std::uint32_t QueueRegister(std::uint32_t low_base, std::uint32_t high_base, std::uint32_t q) {
  // The high bases are those of queue 0, so q is not reduced by 4 for the second block.
  // RxDescriptorControl(1) is 0x2828 + 0x100 = 0x2928, and RxDescriptorControl(4) would be 0xC028
  // + 0x100 = 0xC128.
  return q <= 3 ? low_base + 0x100 * q : high_base + 0x40 * q;
}
std::uint32_t RxDescriptorControl(std::uint32_t q) { return QueueRegister(0x2828, 0xC028, q); }
std::uint32_t TxDescriptorControl(std::uint32_t q) { return QueueRegister(0x3828, 0xE028, q); }
std::uint32_t RxHead(std::uint32_t q) { return QueueRegister(0x2810, 0xC010, q); }
std::uint32_t RxTail(std::uint32_t q) { return QueueRegister(0x2818, 0xC018, q); }
std::uint32_t SplitRxControl(std::uint32_t q) { return QueueRegister(0x280C, 0xC00C, q); }

// One link value for the whole module.
bool g_last_link_up = false;

OXA_ADAPTER_STRUCTURE* Adapter(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
}

// Serves VF and parent handles alike, so the handle decides whose register an offset names.
// Passing the VF's handle with a kParent offset would address the wrong device.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) { return OxaReadMacRegister32Value(handle, offset); }
// The status is dropped, so an OXA_SUCCESS from the callers does not tell whether a register write
// was accepted.
void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
// Reads first so that the other bits survive. That matters in the parent's enable registers, where
// the neighbouring bits belong to other VFs.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) | bits);
}
void ClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) & ~bits);
}

std::uint32_t VfNumber(OXA_ADAPTER_STRUCTURE* adapter) { return _OxaTolvaVirtGetVfIndex(&adapter->DeviceLocation); }
// The VF's bit in the parent's per-VF registers (a location that names no
// VF of the parent's 32 reaches no bit).
std::uint32_t VfBit(OXA_ADAPTER_STRUCTURE* adapter) {
  // VF 3 gives 0x8. The bound also keeps the shift below the width of the 32-bit value, past which
  // C++ leaves the result undefined. A result of 0 makes SetBits write back what it read.
  const std::uint32_t vf = VfNumber(adapter);
  return vf < 32 ? 1u << vf : 0;
}
// Bounds the pool number before it becomes a register offset; the last pool's register is 0x5AD0 +
// 4 * 7 = 0x5AEC.
constexpr std::uint32_t kPools = 8;

// The VF's register window at the offset, or null when the access is refused.
volatile void* WindowAt(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t offset) {
  if (adapter->RegisterWindowAddress == 0) return nullptr;
  // The base becomes a byte pointer so that the offset counts bytes; a pointer to 32-bit values
  // would scale it by four.
  return reinterpret_cast<volatile std::uint8_t*>(adapter->RegisterWindowAddress) + offset;
}

// The VF uses only the advanced descriptors: another type asked for is
// logged and replaced. The VF family record, or null.
TOLVA_VIRT_FAMILY_RECORD* ForcedAdvanced(OXA_ADAPTER_HANDLE handle, std::uint32_t type, const char* direction) {
  // Type 1 is the advanced format. Nothing is stored here: the callers write 1 into their queue
  // records themselves, whatever type was asked for.
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (virt != nullptr && type != 1) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaVirtSet%sDescriptorType forcing advanced descriptor type. %d was requested.\n",
                  direction, type);
  }
  return virt;
}

// The counters a VF extends: which, from which register, into which
// statistics counter.
struct ExtendedCounter {
  // The counter member indexes both Extended and WrapCounts of the VF record, while statistic
  // indexes its Statistics array, so the two must not be exchanged.
  TOLVA_VIRT_COUNTER counter;
  std::uint32_t reg;
  std::uint32_t statistic;
};
constexpr ExtendedCounter kPacketsTransmittedCounter = {TOLVA_VIRT_PACKETS_TRANSMITTED, kPacketsTransmitted,
                                                        kStatPacketsTransmitted};
constexpr ExtendedCounter kPacketsReceivedCounter = {TOLVA_VIRT_PACKETS_RECEIVED, kPacketsReceived,
                                                     kStatPacketsReceived};
// Kept apart from the packet counters because _OxaTolvaVirtUpdatePacketCounters does not sample
// these; they advance when the statistics are fetched.
constexpr ExtendedCounter kOctetCounters[] = {
    {TOLVA_VIRT_OCTETS_RECEIVED, kOctetsReceived, kStatOctetsReceived},
    {TOLVA_VIRT_OCTETS_TRANSMITTED, kOctetsTransmitted, kStatOctetsTransmitted},
};

// Extends one counter from its register; the 64-bit value.
std::uint64_t Extend(OXA_ADAPTER_HANDLE handle, TOLVA_VIRT_FAMILY_RECORD* virt, const ExtendedCounter& c) {
  // Takes one register reading and updates the value and its wrap count in the VF record, so the
  // next call compares against this reading.
  _OxaTolvaVirtExtendCounter(&virt->Extended[c.counter], Read(handle, c.reg), &virt->WrapCounts[c.counter]);
  return virt->Extended[c.counter];
}

}  // namespace

BOOLEAN _OxaTolvaVirtIsRegisterLegal(std::uint32_t offset) {
  for (const Range& r : kRegisterMap)
    if (offset >= r.first && offset <= r.last) return TRUE;
  return FALSE;
}

// An offset outside the register map is logged and the access still goes ahead; what refuses an
// access is the window size.
OXA_STATUS _OxaTolvaVirtReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (offset >= TOLVA_VIRT_WINDOW_SIZE) return TOLVA_OXA_BAD_OFFSET;
  if (!_OxaTolvaVirtIsRegisterLegal(offset)) OxaDebugPrint(kDebugRead, "Read of illegal register offset 0x%05x\n", offset);
  volatile void* at = WindowAt(adapter, offset);
  // Without a mapped window the value is left as the caller had it and the result is still
  // OXA_SUCCESS, so a caller should set it beforehand. A null value skips the bus read altogether.
  if (value != nullptr && at != nullptr) *value = OxaReadMappedMemory32(at);
  return OXA_SUCCESS;
}

// Follows the same checks as the read: a bad handle or an offset at or past the window size is
// refused, and an offset outside the map is logged but written.
OXA_STATUS _OxaTolvaVirtWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (offset >= TOLVA_VIRT_WINDOW_SIZE) return TOLVA_OXA_BAD_OFFSET;
  if (!_OxaTolvaVirtIsRegisterLegal(offset))
    OxaDebugPrint(kDebugWrite, "Write of illegal register offset 0x%05x\n", offset);
  volatile void* at = WindowAt(adapter, offset);
  // With no window mapped the write is dropped and success is still returned.
  if (at != nullptr) (void)OxaWriteMappedMemory32(at, value);
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaVirtGetMsixBarSize(OXA_ADAPTER_HANDLE /*handle*/) { return TOLVA_VIRT_WINDOW_SIZE; }

// Enabling works from the parent down to the VF: the VF's bit in the parent, the parent's
// transmitter, then the VF's queue 0. Disabling touches the VF's own queues alone, so the parent
// and its other VFs are undisturbed.
OXA_STATUS _OxaTolvaVirtSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (adapter == nullptr || virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (enable) {
    const OXA_ADAPTER_HANDLE parent = adapter->ParentHandle;
    SetBits(parent, kParentTxEnables, VfBit(adapter));
    const std::uint32_t tctl = Read(parent, kParentTctl);
    // Written only when the enable bit is clear, so a parent that is already transmitting does not
    // have its control register rewritten.
    if ((tctl & kParentTctlEnable) == 0) Write(parent, kParentTctl, tctl | kParentTctlEnable);
    // Enabling covers queue 0, while disabling walks all TxQueueCount queues. With two queues,
    // enabling changes 0x3828 and disabling changes 0x3828 and 0x3928.
    SetBits(handle, TxDescriptorControl(0), kQueueEnable);
  } else {
    // The parent keeps the VF's enable bit.
    for (std::uint32_t q = 0; q < virt->Base.TxQueueCount; ++q) ClearBits(handle, TxDescriptorControl(q), kQueueEnable);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaVirtSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (adapter == nullptr || virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  TOLVA_FAMILY_RECORD& family = virt->Base;
  if (!enable) {
    // Disabling ends here: the queues lose their enable bit, and the VF's bit and the receive
    // control in the parent stay as they are.
    for (std::uint32_t q = 0; q < family.RxQueueCount; ++q) ClearBits(handle, RxDescriptorControl(q), kQueueEnable);
    return OXA_SUCCESS;
  }
  // Cleared and then set, so that queue 0 goes through a disabled state even if it was already
  // enabled, before its head and tail are written.
  ClearBits(handle, RxDescriptorControl(0), kQueueEnable);
  SetBits(handle, RxDescriptorControl(0), kQueueEnable);
  Write(handle, RxHead(0), 0);
  const std::uint32_t descriptors = family.RxQueues != nullptr ? family.RxQueues[0].DescriptorCount : 0;
  // The tail is the index of the last descriptor, with the head at 0: a ring of 128 descriptors
  // gets tail 127.
  Write(handle, RxTail(0), descriptors - 1);
  const OXA_ADAPTER_HANDLE parent = adapter->ParentHandle;
  // The parent is opened to the VF after the queue's head and tail have been written.
  SetBits(parent, kParentRxEnables, VfBit(adapter));
  const std::uint32_t rctl = Read(parent, kParentRctl);
  // Compared with the whole mask because some of the bits may be set already: 0x8002 fails the
  // test and becomes 0x801A. Bits outside the mask are kept.
  if ((rctl & kParentRctlBits) != kParentRctlBits) Write(parent, kParentRctl, rctl | kParentRctlBits);
  return OXA_SUCCESS;
}

// Touches no register for either value of enable and reports success, so a caller can go through
// the slot like that of another adapter.
OXA_STATUS _OxaTolvaVirtSetInterrupts(OXA_ADAPTER_HANDLE /*handle*/, BOOLEAN /*enable*/) { return OXA_SUCCESS; }

OXA_STATUS _OxaTolvaVirtSetPoolOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The pool offload register is the parent's; the VF's pool is its number.
  const std::uint32_t pool = VfNumber(adapter);
  // Checked before the offset is formed, so a larger VF number cannot reach a register beyond the
  // pool block. VF 5 uses 0x5AD0 + 20 = 0x5AE4.
  if (pool >= kPools) return OXA_INVALID_PARAMETER;
  SetBits(adapter->ParentHandle, kParentPoolOffloads + 4 * pool, kPoolOffloadBits);
  return OXA_SUCCESS;
}

// Programs the buffer size and descriptor format of one receive queue, then the offload bits of
// the VF's pool. The format comes from the queue's record, so the record must be up to date before
// the call.
OXA_STATUS _OxaTolvaVirtSetupRxQueueRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  std::uint32_t size = OxaGetMaximumContiguousAllocationSize();
  // Caps the buffer at 16 KB, which becomes 16 in the 1 KB units used below.
  if (size > 0x4000) size = 0x4000;
  std::uint32_t value = Read(handle, SplitRxControl(queue));
  if (size > 2048) value |= size / 1024;
  // Bits 8 to 13 and bits 25 and 26 are cleared before the type is merged in, as OR alone would
  // leave an old type behind.
  value &= ~(0x3F00u | 0x06000000u);
  const std::uint32_t type =
      virt->Base.RxQueues != nullptr && queue < virt->Base.RxQueueCount ? virt->Base.RxQueues[queue].DescriptorType : 1;
  // The type goes in from bit 25. With a register that read 0, a 16 KB buffer and type 1, the
  // value is 0x10 | 0x02000000 | 0x80000000 = 0x82000010.
  value |= type << 25 | 0x80000000u;
  Write(handle, SplitRxControl(queue), value);
  OxaDebugPrint(kDebugQueues, "Wrote 0x%08x to the SRRCTL%d\n", value, queue);
  // The queue register is already written at this point, so a VF number of 8 or more returns
  // OXA_INVALID_PARAMETER with the queue's part done.
  return _OxaTolvaVirtSetPoolOffloads(handle);
}

// Changes the queue records and writes no register. The type asked for affects just the log, and a
// valid handle gives success even when another type was requested.
OXA_STATUS _OxaTolvaVirtSetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  TOLVA_VIRT_FAMILY_RECORD* virt = ForcedAdvanced(handle, type, "Tx");
  if (virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  TOLVA_FAMILY_RECORD& family = virt->Base;
  for (std::uint32_t q = 0; q < family.TxQueueCount && family.TxQueues != nullptr; ++q) {
    // Queues already in the advanced format are passed over, so a repeated call changes and logs
    // nothing for them.
    if (family.TxQueues[q].DescriptorType == 1) continue;
    family.TxQueues[q].DescriptorType = 1;
    OxaDebugPrint(TOLVA_DEBUG_RESET, "Setting TX descriptor type %d\n", 1);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaVirtSetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  TOLVA_VIRT_FAMILY_RECORD* virt = ForcedAdvanced(handle, type, "Rx");
  if (virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  TOLVA_FAMILY_RECORD& family = virt->Base;
  // Remembered because the loop moves CurrentRxQueue to each queue it sets up again.
  const std::uint32_t current = family.CurrentRxQueue;
  for (std::uint32_t q = 0; q < family.RxQueueCount && family.RxQueues != nullptr; ++q) {
    if (family.RxQueues[q].DescriptorType == 1) continue;
    // Stored before the set-up call, which reads the type back from this record to build the
    // register value.
    family.RxQueues[q].DescriptorType = 1;
    // A queue whose ring exists is set up again with the new format.
    if (family.RxQueues[q].Ring != nullptr) {
      family.CurrentRxQueue = q;
      (void)_OxaTolvaVirtSetupRxQueueRegisters(handle, q);
    }
  }
  if (family.CurrentRxQueue != current) {
    // The selection is put back in the record and then also through the library call, so that the
    // caller's current queue is the same after the format change as before.
    family.CurrentRxQueue = current;
    (void)OxaSetCurrentRxQueue(handle, current);
  }
  return OXA_SUCCESS;
}

// No link is reset and the settings are ignored, since the link belongs to the parent. The state
// is filled in on request, and its status does not affect the result.
OXA_STATUS _OxaTolvaVirtResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* /*settings*/, OXA_LINK_STATE* state) {
  if (Adapter(handle) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (state != nullptr) (void)OxaGetLinkState(handle, state);
  return OXA_SUCCESS;
}

// Forwarded under the parent's handle; the caller receives the parent's status unchanged.
OXA_STATUS _OxaTolvaVirtGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  return OxaGetLinkState(adapter->ParentHandle, state);
}

OXA_STATUS _OxaTolvaVirtGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  return OxaGetLinkCapabilities(adapter->ParentHandle, capabilities);
}

std::uint32_t _OxaTolvaVirtGetMediaType(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  // The return value is the media type itself, with no separate status, so 0xFFFF stands for an
  // invalid handle.
  if (adapter == nullptr) return 0xFFFF;
  return OxaGetMediaType(adapter->ParentHandle);
}

// Answers relative to the previous call and consumes the change. As the remembered value starts as
// down, a first call with the link up returns TRUE and a second returns FALSE. The state comes
// from the VF's own status register, not from the parent.
BOOLEAN _OxaTolvaVirtIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  if (Adapter(handle) == nullptr) return FALSE;
  const bool up = (Read(handle, kStatus) & kStatusLinkUp) != 0;
  const bool changed = up != g_last_link_up;
  g_last_link_up = up;
  return changed ? TRUE : FALSE;
}

// The VF number serves as the index of the parent's receive address entry. A null address is
// accepted and skips the lookup.
OXA_STATUS _OxaTolvaVirtReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (address != nullptr) (void)OxaGetReceiveAddress(adapter->ParentHandle, VfNumber(adapter), address, nullptr, nullptr);
  return OXA_SUCCESS;
}

// A reading below the stored low 32 bits counts as one wrap: after 0xFFFFFFF0, a reading of 0x10
// raises wraps to 1 and gives 0x100000010. An equal reading counts as no change. Two wraps between
// calls look like one or none, so the counter must be sampled more often than it wraps.
void _OxaTolvaVirtExtendCounter(std::uint64_t* counter, std::uint32_t reading, std::uint32_t* wraps) {
  if (reading < static_cast<std::uint32_t>(*counter)) ++*wraps;
  *counter = static_cast<std::uint64_t>(*wraps) << 32 | reading;
}

// The two flags are independent, and a direction that is not asked for is not sampled. Calling
// this between statistics requests helps catch wraps of the 32-bit packet registers.
OXA_STATUS _OxaTolvaVirtUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (transmit) (void)Extend(handle, virt, kPacketsTransmittedCounter);
  if (receive) (void)Extend(handle, virt, kPacketsReceivedCounter);
  return OXA_SUCCESS;
}

// Refreshes the VF's Statistics array from the registers and then copies it out. Even a call that
// fails on its buffer has sampled the counters and updated the array.
OXA_STATUS _OxaTolvaVirtGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size) {
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The counters move on before the arguments are looked at.
  (void)_OxaTolvaVirtUpdatePacketCounters(handle, 1, 1);
  std::uint64_t* stats = virt->Statistics;
  // The packet values were extended just above, so they are copied from the record without a
  // second register read.
  for (const ExtendedCounter& c : {kPacketsTransmittedCounter, kPacketsReceivedCounter})
    stats[c.statistic] = virt->Extended[c.counter];
  for (const ExtendedCounter& c : kOctetCounters) stats[c.statistic] = Extend(handle, virt, c);
  // Stored as read, without wrap tracking, so this statistic falls back to small values when the
  // 32-bit register wraps.
  stats[kStatMulticastReceived] = Read(handle, kMulticastReceived);
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (size < TOLVA_VIRT_STATISTICS_SIZE) return TOLVA_OXA_BUFFER_TOO_SMALL;
  // The length is the fixed record size, not the caller's size, so the rest of a larger buffer is
  // left untouched.
  std::memcpy(buffer, stats, TOLVA_VIRT_STATISTICS_SIZE);
  return OXA_SUCCESS;
}

BOOLEAN _OxaTolvaVirtIsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (virt == nullptr) return FALSE;
  const std::uint32_t count = transmit ? virt->Base.TxQueueCount : virt->Base.RxQueueCount;
  // Checked before a register offset is derived from the queue. FALSE therefore covers a bad
  // handle and a queue out of range as well as a disabled queue.
  if (queue >= count) return FALSE;
  const std::uint32_t control = Read(handle, transmit ? TxDescriptorControl(queue) : RxDescriptorControl(queue));
  return (control & kQueueEnable) != 0 ? TRUE : FALSE;
}

OXA_STATUS _OxaTolvaVirtSetSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // Sets the field in the adapter structure alone; the pool's offload bits in the parent are set
  // by _OxaTolvaVirtSetPoolOffloads.
  adapter->SupportedOffloads = TOLVA_VIRT_SUPPORTED_OFFLOADS;
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaVirtGetInterruptCauseMask(OXA_ADAPTER_HANDLE /*handle*/) { return 7; }

std::uint32_t _OxaTolvaVirtGetAdapterModuleNumber(OXA_ADAPTER_HANDLE /*handle*/) { return 0; }

// Sends the message and then blocks until the other side acknowledges it. Success thus means
// acknowledged, not merely written; an answer has to be fetched with
// _OxaTolvaVirtReadMailboxMessage.
OXA_STATUS _OxaTolvaVirtWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<TOLVA_MAILBOX_MESSAGE*>(message);
  // A failed write returns at once, as there would be no acknowledgement to wait for.
  if (ombel_write_mbx(hw, m->Words, m->Length, 0) != OMBEL_SUCCESS) return TOLVA_OXA_MAILBOX_FAILED;
  for (std::uint32_t check = 0; check < kAckChecks; ++check) {
    if (ombel_check_for_ack(hw, 0) == OMBEL_SUCCESS) return OXA_SUCCESS;
    OxaDelayMilliseconds(5);
  }
  return TOLVA_OXA_MAILBOX_FAILED;
}

// Blocks until a message is waiting, then reads it once. The caller must set Length beforehand,
// because it is passed on as the number of words to read into Words.
OXA_STATUS _OxaTolvaVirtReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<TOLVA_MAILBOX_MESSAGE*>(message);
  for (std::uint32_t check = 0; check < kMessageChecks; ++check) {
    // The first check comes before any delay, so a message that has already arrived is read
    // without waiting. A failed read ends the call and is not tried again.
    if (ombel_check_for_msg(hw, 0) == OMBEL_SUCCESS)
      return ombel_read_mbx(hw, m->Words, m->Length, 0) == OMBEL_SUCCESS ? OXA_SUCCESS : TOLVA_OXA_MAILBOX_FAILED;
    OxaDelayMilliseconds(1);
  }
  return TOLVA_OXA_MAILBOX_FAILED;
}
