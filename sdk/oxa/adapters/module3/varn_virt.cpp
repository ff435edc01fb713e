// The 10G virtual function: open through the parent, the VF operation table,
// the reset through the PF's mailbox, the VF ring programming, statistics and
// mailbox messages; on the physical function, SR-IOV enable and the list of
// VF locations.
#include "sdk/oxa/adapters/module3/varn_virt.h"

#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// Drives a virtual function through its parent: register calls on a VF handle take VF-relative
// offsets, which are translated and passed to the parent, while calls on the parent's handle take
// PF offsets. Opening a VF opens the parent, borrows its register window and installs the
// operation table. Starting then, as the init flags ask, resets the VF over the mailbox and builds
// its rings through the routines in this table. Release undoes this and lets the parent go last.
// On the PF side, enabling VFs records a module-wide count that the location list walks.
const VARN_VIRT_RING_CODE _OxaVarnVirtRingCode = {
    _OxaVarnAllocateTransmitResources,   _OxaVarnAllocateReceiveResources,
    _OxaVarnAllocateReceiveResourcesPerQueue, _OxaVarnResetTransmitQueue,
    _OxaVarnSetupTransmitAndReceiveResources, _OxaVarnFreeTransmitResources,
    _OxaVarnFreeReceiveResources,
};

namespace {

constexpr const char kSource[] = "varn_virt";

// VF-relative registers.
constexpr std::uint32_t kVfControl = 0x0000;
constexpr std::uint32_t kVfStatus = 0x0008;
constexpr std::uint32_t kVfLinks = 0x0010;
constexpr std::uint32_t kVfMailbox = 0x02FC;  // 764
constexpr std::uint32_t kVfRxPackets = 0x101C;
constexpr std::uint32_t kVfRxOctets = 0x1020;
constexpr std::uint32_t kVfMulticast = 0x1034;
constexpr std::uint32_t kVfTxPackets = 0x201C;
constexpr std::uint32_t kVfTxOctets = 0x2020;
// Distance between the register blocks of neighbouring queues. The receive and transmit offsets
// below are those of queue 0, so the receive tail of queue 2 is 0x1018 + 2 * 0x40 = 0x1098.
constexpr std::uint32_t kQueueStride = 0x40;
constexpr std::uint32_t kRxBaseLow = 0x1000, kRxBaseHigh = 0x1004, kRxLength = 0x1008;
constexpr std::uint32_t kRxHead = 0x1010, kRxSplit = 0x1014, kRxTail = 0x1018, kRxControl = 0x1028;
constexpr std::uint32_t kTxBaseLow = 0x2000, kTxBaseHigh = 0x2004, kTxLength = 0x2008;
constexpr std::uint32_t kTxHead = 0x2010, kTxTail = 0x2018, kTxControl = 0x2028;
constexpr std::uint32_t kTxWriteBackLow = 0x2038, kTxWriteBackHigh = 0x203C;
// The same bit serves both the receive and the transmit control register of a queue, which lets
// EnableQueue and IsQueueEnabled work on either kind.
constexpr std::uint32_t kQueueEnable = 1u << 25;
constexpr std::uint32_t kFunctionReset = 0x04000000;

// The parent's registers.
constexpr std::uint32_t kPfRxEnables[] = {0x51E0, 0x51E4};
constexpr std::uint32_t kPfTxEnables[] = {0x8110, 0x8114};
// Like the other parent registers here, this offset goes with the parent's handle. Passed with a
// VF handle it would first run through the VF translation.
constexpr std::uint32_t kPfDmaTxControl = 0x4A80;
constexpr std::uint32_t kPfRxControl = 0x3000;
constexpr std::uint32_t kPfRxStatusControl = 0x2F00;
constexpr std::uint32_t kPfPoolOffload = 0xF000;  // + 4 per VF
constexpr std::uint32_t kPfMailboxMemoryControl = 0x5818;
constexpr std::uint32_t kPfRarBase = 0xA600;
// The base already belongs to address entry 1, because entry 0 is not a VF's: VF i uses entry i +
// 1 and so the word at base + 8 * i.
constexpr std::uint32_t kPfPoolSelect = 0xA608;   // + 8 per entry
constexpr std::uint32_t kPfTxSwitch = 0x11088, kPfTxSwitchData = 0x1108C;
constexpr std::uint32_t kPfVirtualControl = 0x11000;
constexpr std::uint32_t kPfGeneralControl = 0x11050;
constexpr std::uint32_t kPfPcieControl = 0x898;
constexpr std::uint32_t kPfVtControl = 0x51B0;
constexpr std::uint32_t kPfTxDescriptorControl = 0x4900;
constexpr std::uint32_t kPfTxPoolControl = 0x8120;

// SR-IOV capability dwords of the PF's extended configuration space.
constexpr std::uint32_t kSriovControl = 0x168;
// Byte offsets, as are the two beside it. The configuration access routines used below count in
// dwords, so each use divides by 4: 0x170 becomes index 92.
constexpr std::uint32_t kSriovNumVfs = 0x170;
constexpr std::uint32_t kSriovOffsetStride = 0x174;
constexpr std::uint32_t kConfigBytes = 4096;

// Counts reads of the mailbox register, the first one included. With 5 microseconds between reads
// the wait for the reset indication to go away is bounded at about one millisecond.
constexpr std::uint32_t kResetPolls = 200;
constexpr std::uint32_t kEnablePolls = 500;
constexpr std::uint32_t kMailboxTimeout = 2000;
// The answer to a reset request: the request type VARN_VF_RESET (1) with VARN_VT_MSGTYPE_ACK
// (0x80000000) set. A refusal carries the NACK flag instead and so does not compare equal.
constexpr std::uint32_t kResetAck = 0x80000001;
constexpr std::uint32_t kStatisticsBytes = sizeof(VARN_STATISTICS);
// Returned for a location without the VF mark and for a parent whose MAC type has no VF device ID
// in the table below.
constexpr OXA_STATUS kNoWorkBuffer = 0xC86A4002;
constexpr OXA_STATUS kNoAddressFromPf = 0xC86A2006;

// Module-wide: VFs last enabled, and the link bit IsLinkStatusChanged last saw.
std::uint32_t g_vf_count = 0;
// Holds bit 7 of the link register as the last IsLinkStatusChanged call read it, and starts at 0,
// so a first call that finds the bit set reports a change.
std::uint32_t g_link_bit = 0;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// The handle chosen decides how an offset is read: with Parent(handle) it is a PF register, with
// the VF's own handle it is VF-relative. Mixing the two reaches a different register without any
// error.
OXA_ADAPTER_HANDLE Parent(OXA_ADAPTER_HANDLE handle) { return Record(handle)->ParentHandle; }

std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  // The access status is dropped, so the start value decides what callers see when a failed read
  // stores nothing: 0, meaning no enable bit and no link bit.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// A read followed by a separate write, with no lock taken here. Whoever calls this or ClearBits on
// a register shared with the parent must keep other writers of that register out in between.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) | bits);
}

void ClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  Write(handle, offset, Read(handle, offset) & ~bits);
}

// Sets a queue's enable bit and waits up to 500 ms for it to read back set.
bool EnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t control) {
  // The bit is set once and then only read back, since the queue takes it over after a delay. On a
  // timeout the bit is left set and the caller decides what a false result means; some callers
  // here only log it or go on.
  SetBits(handle, control, kQueueEnable);
  for (std::uint32_t poll = 0; poll < kEnablePolls; ++poll) {
    if ((Read(handle, control) & kQueueEnable) != 0) return true;
    OxaDelayMilliseconds(1);
  }
  return false;
}

// Writes all 32 bits in each of the two receive and two transmit enable registers, so it needs no
// VF number and can be repeated freely. The effect is not limited to the VF being started.
void EnableVfPaths(OXA_ADAPTER_HANDLE parent) {
  for (std::uint32_t r : kPfRxEnables) Write(parent, r, 0xFFFFFFFFu);
  for (std::uint32_t r : kPfTxEnables) Write(parent, r, 0xFFFFFFFFu);
}

// Bits 8-14 of a packed location word.
std::uint32_t SlotBits(std::uint32_t word) { return (word >> 8) & 0x7F; }

// Extends a 32-bit VF counter to 64 bits with its wrap count.
void Extend(std::uint64_t* counter, std::uint32_t* wraps, std::uint32_t reading) {
  // A reading below the old low half means the hardware counter passed zero. With 0xFFFFFFF0
  // stored, a reading of 0x10 raises the wrap count to 1 and gives 0x100000010. An equal reading
  // counts as no traffic. Two wraps between calls look like one, so the counter must be read at
  // least once per wrap.
  if (reading < static_cast<std::uint32_t>(*counter)) ++*wraps;
  *counter = static_cast<std::uint64_t>(*wraps) << 32 | reading;
}

// ---- register access ----

OXA_STATUS ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  const OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return OxaReadMacRegister32(record->ParentHandle, varn_translate_vf_register(offset, _OxaVarnVirtNumber(record)),
                              value);
}

// The writing twin of ReadRegister, with the same translation and the same use of the parent's
// handle. Both must change together, or the read-modify-write helpers would read one register and
// write another.
OXA_STATUS WriteRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  const OXA_ADAPTER_STRUCTURE* record = Record(handle);
  return OxaWriteMacRegister32(record->ParentHandle, varn_translate_vf_register(offset, _OxaVarnVirtNumber(record)),
                               value);
}

// ---- small operations ----

OXA_STATUS SetInterrupts(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }

OXA_STATUS GetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t links = Read(handle, kVfLinks);
  // Bit 30 tells whether the link is up and bit 29 picks the speed. The speed is filled in from
  // bit 29 even when the link is down, so callers should look at LinkEstablished first.
  const bool up = (links & (1u << 30)) != 0;
  state->LinkEstablished = up ? 1 : 0;
  state->LinkSpeedDuplex = (links & (1u << 29)) != 0 ? 0x80u : 0x20u;  // 10 Gb/s or 1 Gb/s, full duplex
  state->MediaType = 5;
  return OXA_SUCCESS;
}

// The physical link belongs to the parent, so a VF does not restart it. The requested settings are
// ignored, the parent's current state is reported if a buffer was given, and the call succeeds
// either way.
OXA_STATUS ResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS*, OXA_LINK_STATE* state) {
  if (state != nullptr) (void)OxaGetLinkState(Parent(handle), state);
  return OXA_SUCCESS;
}

// Capabilities and media type describe the physical port, so both this routine and GetMediaType
// ask the parent.
OXA_STATUS GetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speeds) {
  return OxaGetLinkCapabilities(Parent(handle), speeds);
}

std::uint32_t GetMediaType(OXA_ADAPTER_HANDLE handle) { return OxaGetMediaType(Parent(handle)); }

// VF i has its address in the parent's receive address entry i + 1, the place where
// _OxaVarnEnableVirtualDevices stores it. The lookup result is not passed on: the call reports
// success even if the parent could not supply the entry.
OXA_STATUS ReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  std::uint32_t first = 0, second = 0;
  (void)OxaGetReceiveAddress(Parent(handle), _OxaVarnVirtNumber(Record(handle)) + 1, address, &first, &second);
  return OXA_SUCCESS;
}

BOOLEAN IsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  // Only bit 7 is compared, with the value the previous call left behind. Each call stores what it
  // read, so one change is reported once and asking again without a further change returns FALSE.
  const std::uint32_t bit = Read(handle, kVfLinks) & 0x80u;
  const bool changed = bit != g_link_bit;
  g_link_bit = bit;
  return changed ? TRUE : FALSE;
}

OXA_STATUS InitializeSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  Record(handle)->SupportedOffloads = 0x2055;
  return OXA_SUCCESS;
}

// ---- statistics ----

OXA_STATUS UpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint64_t* c = family->Statistics.Counter;
  if (transmit) Extend(&c[VARN_VF_STAT_TX_PACKETS], &record->VfCounterWraps[1], Read(handle, kVfTxPackets));
  if (receive) Extend(&c[VARN_VF_STAT_RX_PACKETS], &record->VfCounterWraps[0], Read(handle, kVfRxPackets));
  return OXA_SUCCESS;
}

// Updates the family record's totals first and only then looks at the caller's buffer. A call with
// a null or short buffer therefore fails but still catches counter wraps.
OXA_STATUS GetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint64_t* c = family->Statistics.Counter;
  // On this platform the registers are left alone and the copy slots are the source of the packet
  // totals. In the other branch the flow is reversed: the totals come from the registers and the
  // copies are made from them.
  if (family->SpecialPlatform) {
    c[VARN_VF_STAT_TX_PACKETS] = c[VARN_VF_STAT_TX_PACKETS_COPY];
    c[VARN_VF_STAT_RX_PACKETS] = c[VARN_VF_STAT_RX_PACKETS_COPY];
  } else {
    (void)UpdatePacketCounters(handle, TRUE, TRUE);
    c[VARN_VF_STAT_TX_PACKETS_COPY] = c[VARN_VF_STAT_TX_PACKETS];
    c[VARN_VF_STAT_RX_PACKETS_COPY] = c[VARN_VF_STAT_RX_PACKETS];
    Extend(&c[VARN_VF_STAT_RX_OCTETS], &record->VfCounterWraps[2], Read(handle, kVfRxOctets));
    c[VARN_VF_STAT_RX_OCTETS_COPY] = c[VARN_VF_STAT_RX_OCTETS];
    Extend(&c[VARN_VF_STAT_TX_OCTETS], &record->VfCounterWraps[3], Read(handle, kVfTxOctets));
    // Taken as the plain 32-bit register value. Unlike the packet and octet totals it has no wrap
    // count, so it starts again from zero when the register does.
    c[VARN_VF_STAT_MULTICAST] = Read(handle, kVfMulticast);
  }
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (length < kStatisticsBytes) return VARN_OXA_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &family->Statistics, kStatisticsBytes);
  return OXA_SUCCESS;
}

// ---- mailbox messages ----

OXA_STATUS WriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<VARN_MAILBOX_MESSAGE*>(message);
  OxaDebugPrint(0x100000, "VF Sending Msg: Size = %d\t Data = %8.8x\n", m->Length, m->Words[0]);
  const VARN_STATUS written = varn_write_mbx(hw, m->Words, m->Length, 0);
  OxaDebugPrint(0x100000, "Waiting for ACK\n");
  if (written != VARN_SUCCESS) return VARN_OXA_FAILED;
  OXA_STATUS status = VARN_OXA_FAILED;
  // Up to 1000 checks with 5 ms after each, so a PF that stays silent holds the caller for about
  // five seconds before the failure is returned.
  for (std::uint32_t poll = 0; poll < 1000; ++poll) {
    if (varn_check_for_ack(hw, 0) == VARN_SUCCESS) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMilliseconds(5);
  }
  OxaDebugPrint(0x100000, "Status = %8.8x\n", status);
  return status;
}

// Waits about five seconds, one check per millisecond, for a message from the PF and then reads it
// into the caller's words. Length is an input here: it says how many words to read and has to be
// set before the call.
OXA_STATUS ReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || message == nullptr) return OXA_INVALID_PARAMETER;
  auto* m = static_cast<VARN_MAILBOX_MESSAGE*>(message);
  OxaDebugPrint(0x100000, "VF Receiving Message\n");
  for (std::uint32_t poll = 0; poll < 5001; ++poll) {
    if (varn_check_for_msg(hw, 0) == VARN_SUCCESS)
      return varn_read_mbx(hw, m->Words, m->Length, 0) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_FAILED;
    OxaDelayMilliseconds(1);
  }
  return VARN_OXA_FAILED;
}

// ---- units, queues, descriptor types ----

BOOLEAN IsQueueEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, BOOLEAN transmit) {
  // Transmit queue 1, for example, is looked up at 0x2028 + 0x40 = 0x2068, a VF-relative offset
  // that is translated when it is read.
  const std::uint32_t control = (transmit ? kTxControl : kRxControl) + kQueueStride * queue;
  return (Read(handle, control) & kQueueEnable) != 0 ? TRUE : FALSE;
}

// Switching on sets the parent's transmit DMA bit and enables queue 0; further queues are enabled
// when SetCurrentTxQueue selects them. A queue that does not come up is logged and the call still
// succeeds.
OXA_STATUS SetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (on) {
    SetBits(Parent(handle), kPfDmaTxControl, 1);
    if (!EnableQueue(handle, kTxControl)) OxaDebugPrint(8, "Unable to Set Transmit Path\n");
    return OXA_SUCCESS;
  }
  // Only the VF's own queues are switched off. The transmit DMA bit in the parent's register stays
  // set, since that register is not per VF and clearing it would reach beyond this one.
  for (std::uint32_t q = 0; q < family->TxQueueCount; ++q)
    if (IsQueueEnabled(handle, q, TRUE)) ClearBits(handle, kTxControl + kQueueStride * q, kQueueEnable);
  return OXA_SUCCESS;
}

// Switching off clears the enable bit of each of the VF's receive queues. Switching on handles
// just the current queue, then makes sure that the parent's receive side is running, because VF
// queues receive nothing while the PF's receiver is off.
OXA_STATUS SetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (!on) {
    for (std::uint32_t q = 0; q < family->RxQueueCount; ++q) ClearBits(handle, kRxControl + kQueueStride * q, kQueueEnable);
    return OXA_SUCCESS;
  }
  const std::uint32_t q = family->CurrentRxQueue;
  const OXA_ADAPTER_HANDLE parent = Parent(handle);
  EnableVfPaths(parent);
  (void)EnableQueue(handle, kRxControl + kQueueStride * q);
  const std::uint32_t count = family->RxQueues != nullptr && q < family->RxQueueCount
                                  ? family->RxQueues[q].DescriptorCount : 0;
  Write(handle, kRxTail + kQueueStride * q, count - 1);
  // The parent's receiver is shared, so its bit is written only when it is still clear. Neither
  // this routine nor StopAdapter clears it again.
  if ((Read(parent, kPfRxControl) & 1u) == 0) SetBits(parent, kPfRxControl, 1);
  const std::uint32_t status_control = Read(parent, kPfRxStatusControl);
  if ((status_control & (1u << 16)) == 0) Write(parent, kPfRxStatusControl, status_control | (1u << 12));
  return OXA_SUCCESS;
}

// Makes a queue current and builds its ring on first use. A queue with no ring is allocated and
// reset here, so queues that are never selected need no setup of their own. The range check comes
// first because the index goes straight into the queue array.
OXA_STATUS SetCurrentTxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || queue >= family->TxQueueCount || family->TxQueues == nullptr) return OXA_INVALID_PARAMETER;
  family->CurrentTxQueue = queue;
  OXA_STATUS status = OXA_SUCCESS;
  OXA_TX_QUEUE_RECORD* record = &family->TxQueues[queue];
  if (record->Ring == nullptr) {
    const VARN_VIRT_RING_CODE& ring = _OxaVarnVirtRingCode;
    status = ring.allocate_transmit != nullptr ? ring.allocate_transmit(handle, 0xFFFFFFFFu, nullptr) : VARN_OXA_NOT_IMPLEMENTED;
    if (status == OXA_SUCCESS && ring.reset_transmit_queue != nullptr)
      (void)ring.reset_transmit_queue(handle, record, queue);
  }
  // Done outside the ring branch because a queue that already has a ring may have been switched
  // off by SetTransmitUnit. The bit is set without waiting for it to read back.
  if (!IsQueueEnabled(handle, queue, TRUE)) SetBits(handle, kTxControl + kQueueStride * queue, kQueueEnable);
  return status;
}

// For a queue without a ring this allocates the receive ring and then programs it. The order
// matters: _OxaVarnVirtSetupReceiveRing writes the ring's physical address and descriptor count
// into the registers, and both exist only after the allocation.
OXA_STATUS SetCurrentRxQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || queue >= family->RxQueueCount || family->RxQueues == nullptr)
    return VARN_OXA_INVALID_HANDLE;
  family->CurrentRxQueue = queue;
  if (family->RxQueues[queue].Ring != nullptr) return VARN_OXA_INVALID_HANDLE;
  const VARN_VIRT_RING_CODE& ring = _OxaVarnVirtRingCode;
  const OXA_STATUS status = ring.allocate_receive_queue != nullptr
                                ? ring.allocate_receive_queue(handle, 0xFFFFFFFFu, nullptr, queue)
                                : VARN_OXA_NOT_IMPLEMENTED;
  if (status != OXA_SUCCESS) return status;
  return _OxaVarnVirtSetupReceiveRing(handle, queue);
}

// A VF uses advanced descriptors only, type 1. Any other request is logged and replaced by 1, and
// the call still succeeds, so callers cannot tell from the status that their type was not taken.
OXA_STATUS SetTxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (type != 1)
    OxaDebugPrint(VARN_DEBUG_PHY, "_OxaVarnVirtSetTxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                  type);
  for (std::uint32_t q = 0; q < family->TxQueueCount && family->TxQueues != nullptr; ++q) {
    // Queues already at type 1 are passed over, which keeps the log free of repeats when the type
    // is set again.
    if (family->TxQueues[q].DescriptorType == 1) continue;
    OxaDebugPrint(VARN_DEBUG_PHY, "Setting TX descriptor type %d\n", 1);
    family->TxQueues[q].DescriptorType = 1;
  }
  return OXA_SUCCESS;
}

// Forces type 1 in the same way as for transmit, but a receive queue also carries its type in a
// hardware register. A queue that already has a ring is therefore programmed again through
// _OxaVarnVirtSetupReceiveBuffers; without that the record and the device would disagree on the
// descriptor layout.
OXA_STATUS SetRxDescriptorType(OXA_ADAPTER_HANDLE handle, std::uint32_t type) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (type != 1)
    OxaDebugPrint(VARN_DEBUG_PHY, "_OxaVarnVirtSetRxDescriptorType forcing advanced descriptor type. %d was requested.\n",
                  type);
  const std::uint32_t remembered = family->CurrentRxQueue;
  for (std::uint32_t q = 0; q < family->RxQueueCount && family->RxQueues != nullptr; ++q) {
    if (family->RxQueues[q].DescriptorType == 1) continue;
    family->RxQueues[q].DescriptorType = 1;
    if (family->RxQueues[q].Ring != nullptr) (void)_OxaVarnVirtSetupReceiveBuffers(handle, q);
  }
  if (family->CurrentRxQueue != remembered) (void)OxaSetCurrentRxQueue(handle, remembered);
  return OXA_SUCCESS;
}

// ---- life cycle ----

// The VF's hardware initialisation; 0 once the VF is ready. A VF whose PF
// does not answer its reset with an address is not ready: its status is
// returned and the VF stays uninitialised.
OXA_STATUS InitHardware(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_HW* hw = _OxaVarnHw(handle);
  OxaDebugPrint(0x10800, "Entering _OxaVarnVirtInitHardware\n");
  // TxRxReady guards against a second reset of a running VF. To initialise again, clear it first,
  // as ResetAdapter does.
  if (record->TxRxReady) {
    OxaDebugPrint(VARN_DEBUG_PHY, "Initialization skipped because NIC is already initialized.\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(VARN_DEBUG_PHY, "Reading MAC Address from shared code\n");
  (void)ReadAdapterMacAddress(handle, hw->mac.permanent_addr);
  // The address just read from the parent is a starting value; a reset answered by the PF
  // overwrites permanent_addr with the one in the answer. On failure TxRxReady stays 0, so the
  // next start tries the whole sequence again.
  const OXA_STATUS reset = _OxaVarnVirtResetHardware(handle);
  if (reset != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT | VARN_DEBUG_ERROR, "The PF did not answer the VF reset: 0x%08x\n", reset);
    return reset;
  }
  OxaDelayMilliseconds(5);
  (void)_OxaVarnResetTransmitBufferOwners(handle);
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(VARN_DEBUG_PHY, 0x40, &level, FALSE);
  (void)varn_init_hw(hw);
  (void)OxaPopDebugPrintMask(VARN_DEBUG_PHY, level);
  record->TxRxReady = 1;
  return OXA_SUCCESS;
}

// Brings the VF from stopped to running. The steps depend on each other: hardware first, then the
// parent's paths, then rings, then the register setup for those rings. Each failure returns before
// Stopped is cleared, so the adapter still counts as stopped and a later start is not skipped.
OXA_STATUS StartAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  OxaDebugPrint(VARN_DEBUG_ENTRY, "_OxaVarnVirtStartAdapter: Begin \n");
  if (!record->Stopped) {
    OxaDebugPrint(VARN_DEBUG_ENTRY, "Adapter is already started, exiting _OxaVarnVirtStartAdapter\n");
    return OXA_SUCCESS;
  }
  (void)OxaStopAdapter(handle);
  // The hardware is initialised when the top byte of the flags asks for something other than
  // VARN_INIT_TXRX alone. With no flag in that byte, or only that one, the start goes on without a
  // reset.
  const std::uint32_t high = record->InitFlags & 0xFF000000u;
  bool initialised = false;
  if (high != 0 && high != VARN_INIT_TXRX) {
    const OXA_STATUS status = InitHardware(handle);
    if (status != OXA_SUCCESS) return status;
    initialised = true;
  }
  EnableVfPaths(Parent(handle));
  const bool txrx = (record->InitFlags & VARN_INIT_TXRX) != 0;
  if (txrx) {
    const VARN_VIRT_RING_CODE& ring = _OxaVarnVirtRingCode;
    // Both allocations must be complete before the setup call further down, which needs the ring
    // memory of the two directions. Rings allocated here are not freed when a later step fails;
    // ReleaseAdapter frees them.
    OXA_STATUS status = ring.allocate_transmit != nullptr ? ring.allocate_transmit(handle, 0xFFFFFFFFu, nullptr)
                                                          : VARN_OXA_NOT_IMPLEMENTED;
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "_OxaVarnVirtStartAdapter failed to allocate TX resources\n");
      return status;
    }
    status = ring.allocate_receive != nullptr ? ring.allocate_receive(handle, 0xFFFFFFFFu, nullptr) : VARN_OXA_NOT_IMPLEMENTED;
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "_OxaVarnVirtStartAdapter failed to allocate RX resources\n");
      return status;
    }
    // The types are set after allocation and before the register setup, so that the setup finds
    // type 1 in each queue record.
    for (std::uint32_t q = 0; q < family->TxQueueCount && family->TxQueues != nullptr; ++q)
      family->TxQueues[q].DescriptorType = 1;
    for (std::uint32_t q = 0; q < family->RxQueueCount && family->RxQueues != nullptr; ++q)
      family->RxQueues[q].DescriptorType = 1;
    status = ring.setup_transmit_and_receive != nullptr ? ring.setup_transmit_and_receive(handle)
                                                        : VARN_OXA_NOT_IMPLEMENTED;
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "_OxaVarnVirtStartAdapter setup TX and RX resources\n");
      return status;
    }
  }
  // Repeats the buffer programming of queue 0 only when this start also reset the VF.
  if (initialised && txrx) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
    (void)_OxaVarnVirtSetupReceiveBuffers(handle, 0);
  }
  record->Stopped = 0;
  return OXA_SUCCESS;
}

// Switches off transmit, receive and interrupts through the operation table and marks the adapter
// stopped. The half-second pause lets traffic in flight settle before a caller goes on to free or
// rebuild rings. The results of the single steps are not reported.
OXA_STATUS StopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "_OxaVarnVirtStopAdapter: Begin \n");
  OxaDebugPrint(VARN_DEBUG_PHY, "Stopping the transmit unit, receive unit, and masking off interrupts\n");
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  (void)OxaSetInterrupts(handle, FALSE);
  Record(handle)->Stopped = 1;
  OxaDelayMilliseconds(500);
  return OXA_SUCCESS;
}

OXA_STATUS ResetAdapter(OXA_ADAPTER_HANDLE handle) {
  (void)OxaStopAdapter(handle);
  // Without this, InitHardware would find the VF ready and skip the reset. The stop before it is
  // needed as well, because StartAdapter returns at once unless Stopped is set. StartAdapter stops
  // the adapter once more, so a full reset includes the half-second pause twice.
  Record(handle)->TxRxReady = 0;
  return OxaStartAdapter(handle);
}

// Frees the queue records themselves, not the rings they point to. The rings have to be freed
// first, because afterwards nothing holds their addresses. The pointers are cleared so that later
// null tests see that the arrays are gone.
void FreeQueueArrays(VARN_ADAPTER* family) {
  if (family->TxQueues != nullptr) OxaFreeMemory(family->TxQueues, kSource, __LINE__);
  if (family->RxQueues != nullptr) OxaFreeMemory(family->RxQueues, kSource, __LINE__);
  family->TxQueues = nullptr;
  family->RxQueues = nullptr;
}

// Takes the VF apart in the order of dependence: stop the queues, free the rings, then the queue
// records, then the family record, and the parent last. Stopping needs both the family record's
// queue counts and the parent's register access. An adapter without a family record skips to the
// parent.
OXA_STATUS ReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  auto* family = static_cast<VARN_ADAPTER*>(record->FamilyRecord);
  OxaDebugPrint(0x10400, "_OxaVarnVirtReleaseAdapter: Begin \n");
  if (family != nullptr) {
    // Queues are stopped only if the open asked for traffic. The extra pause follows the one in
    // StopAdapter and comes before the ring memory is freed.
    if ((record->InitFlags & VARN_INIT_TXRX) != 0) {
      OxaDebugPrint(VARN_DEBUG_RELEASE, "Stopping the adapter\n");
      (void)OxaStopAdapter(handle);
      OxaDelayMilliseconds(10);
      record->TxRxReady = 0;
    }
    OxaDebugPrint(VARN_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    const VARN_VIRT_RING_CODE& ring = _OxaVarnVirtRingCode;
    if (ring.free_transmit != nullptr) (void)ring.free_transmit(handle);
    if (ring.free_receive != nullptr) (void)ring.free_receive(handle);
    FreeQueueArrays(family);
    OxaDebugPrint(VARN_DEBUG_RELEASE, "Unmapping registerset and flash\n");
    OxaFreeMemory(family, kSource, __LINE__);
    record->FamilyRecord = nullptr;
  }
  // The register window is the parent's: nothing of it is unmapped here.
  record->RegisterWindowAddress = 0;
  // The parent was opened by this VF's own open, so each release gives back exactly one. Clearing
  // the handle keeps a second call from releasing it twice.
  if (record->ParentHandle != nullptr) {
    (void)OxaReleaseAdapter(record->ParentHandle);
    record->ParentHandle = nullptr;
  }
  return OXA_SUCCESS;
}

OXA_STATUS GetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = Record(handle)->MaximumFrameSize;
  return OXA_SUCCESS;
}

OXA_STATUS GetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  *settings = Record(handle)->CachedLinkSettings;
  return OXA_SUCCESS;
}

}  // namespace

std::uint32_t _OxaVarnVirtNumber(const OXA_ADAPTER_STRUCTURE* adapter) {
  return adapter->VirtualFunctionNumber - 16;
}

// True only for a location in the OS-instance form that also carries the VF mark. The form is
// tested first, and the mark is not looked at for any other kind of location. Null gives FALSE.
BOOLEAN _OxaVarnIsVirtualFunction(const OXA_DEVICE_LOCATION* location) {
  if (location == nullptr || !OxaIsOsInstanceLocation(location)) return FALSE;
  return location->VirtualFunction.VirtualFunctionMark == OXA_VIRTUAL_FUNCTION_MARK ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Open

OXA_STATUS _OxaVarnVirtInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                         OXA_ADAPTER_HANDLE* handle_variable, std::uint32_t init_flags) {
  OxaDebugPrint(VARN_DEBUG_ENTRY_INIT, "Entering _OxaVarnInitializeAdapter\n");
  if (handle_variable == nullptr || device_info == nullptr || location == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = *handle_variable;
  if (handle == nullptr || !_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);

  auto* family = static_cast<VARN_ADAPTER*>(OxaAllocateMemory(sizeof(VARN_ADAPTER), kSource, __LINE__));
  if (family == nullptr) return VARN_OXA_ALLOCATION_FAILED;
  // Attached to the record before the parent is opened, so each failure from here on must pass the
  // cleanup below, which frees it and clears the pointer again.
  record->FamilyRecord = family;

  (void)OxaGetDeviceLocationFromPciExpressSlot(location->VirtualFunction.ParentLocationWord, &record->ParentLocation);
  (void)OxaInitializeAdapter(&record->ParentLocation, nullptr, &record->ParentHandle, 0);
  record->VirtualFunctionNumber = (SlotBits(location->LocationWord) - 16) >> 1;
  record->IsVirtualFunction = 1;

  OXA_STATUS status = OXA_SUCCESS;
  if (!_OxaVarnSetAdapterMacType(record)) {
    status = VARN_OXA_ADAPTER_INIT_FAILED;
  } else {
    std::uint64_t physical = 0;
    // This is also where a failed parent open is noticed: its status was not looked at, but it
    // leaves no parent handle or no window address, and either ends the open.
    void* base = record->ParentHandle != nullptr ? OxaGetRegisterSetAddress(record->ParentHandle, &physical) : nullptr;
    if (base == nullptr) {
      OxaDebugPrint(VARN_DEBUG_INIT, "Register set address for parent is NULL. Cannot continue init\n");
      status = VARN_OXA_ADAPTER_INIT_FAILED;
    } else {
      // The VF has no mapping of its own and points at the parent's window. It stays valid only as
      // long as the parent is open, which is why release clears this address before it lets the
      // parent go.
      record->RegisterWindowAddress = reinterpret_cast<std::uint64_t>(base);
      record->RegisterWindowPhysicalAddress = physical;
    }
  }
  // A failed open gives back what it took: the adapter layer does not release
  // an adapter whose open failed.
  if (status != OXA_SUCCESS) {
    OxaFreeMemory(family, kSource, __LINE__);
    record->FamilyRecord = nullptr;
    record->RegisterWindowAddress = 0;
    if (record->ParentHandle != nullptr) (void)OxaReleaseAdapter(record->ParentHandle);
    record->ParentHandle = nullptr;
    return status;
  }

  (void)_OxaVarnVirtSetupFunctionPointers(record, init_flags);
  // The statistics must start at zero because Extend compares the first register reading with the
  // stored value; leftover content could be taken for a wrap.
  std::memset(&family->Statistics, 0, sizeof family->Statistics);
  VARN_HW* hw = &family->Hw;
  _OxaVarnFillHardwareRecord(hw, handle);
  (void)varn_init_shared_code(hw);
  // The VF operation set brings the VF mailbox's parameters.
  if (hw->mbx.ops.init_params != nullptr) (void)hw->mbx.ops.init_params(hw);

  std::memset(&record->FlashInfo, 0, sizeof record->FlashInfo);
  // The queue counts come from the hardware record, so they can be asked for only after the shared
  // code has been initialised. They size the two arrays below and bound the queue loops in the
  // rest of the code.
  family->TxQueueCount = varn_get_max_tx_queues(hw);
  family->RxQueueCount = varn_get_max_rx_queues(hw);
  OxaDebugPrint(VARN_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", family->TxQueueCount, family->RxQueueCount);
  if (family->TxQueueCount != 0)
    family->TxQueues = static_cast<OXA_TX_QUEUE_RECORD*>(OxaAllocateMemory(
        family->TxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_TX_QUEUE_RECORD)), kSource, __LINE__));
  if (family->RxQueueCount != 0)
    family->RxQueues = static_cast<OXA_RX_QUEUE_RECORD*>(OxaAllocateMemory(
        family->RxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_RX_QUEUE_RECORD)), kSource, __LINE__));
  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  // Capped at 0x4000, 16384 bytes, and lower if the system cannot supply one contiguous block of
  // that size. _OxaVarnVirtSetupReceiveBuffers works out its buffer size from the same two limits,
  // so the two should change together.
  record->MaximumFrameSize = contiguous < 0x4000 ? contiguous : 0x4000;
  return OXA_SUCCESS;
}

// Fills the VF's slots in the operation table; the init flags passed in have no influence. Much of
// the code here calls its own operations through the public functions, so a slot changed here also
// changes what start, stop and release do.
OXA_STATUS _OxaVarnVirtSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaVarnVirtSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaVarnVirtInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, ReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, StartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, StopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, ResetAdapter);
  _OxaSetOperation<&O::GetMaximumFrameSize>(ops, GetMaximumFrameSize);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaVarnGetRegisterSetAddress);
  _OxaSetOperation<&O::GetLinkSettings>(ops, GetLinkSettings);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaVarnGetAdapterModuleNumber);
  // These two slots carry the offset translation. The Read and Write helpers, when given a VF
  // handle, depend on them.
  _OxaSetOperation<&O::ReadMacRegister32>(ops, ReadRegister);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, WriteRegister);
  _OxaSetOperation<&O::SetInterrupts>(ops, SetInterrupts);
  _OxaSetOperation<&O::ResetLink>(ops, ResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, GetLinkState);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, GetLinkCapabilities);
  _OxaSetOperation<&O::GetMediaType>(ops, GetMediaType);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, ReadAdapterMacAddress);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, IsLinkStatusChanged);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, GetAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, UpdatePacketCounters);
  _OxaSetOperation<&O::SetRxDescriptorType>(ops, SetRxDescriptorType);
  _OxaSetOperation<&O::SetTxDescriptorType>(ops, SetTxDescriptorType);
  _OxaSetOperation<&O::SetupSupportedOffloads>(ops, InitializeSupportedOffloads);
  _OxaSetOperation<&O::SetTransmitUnit>(ops, SetTransmitUnit);
  _OxaSetOperation<&O::SetReceiveUnit>(ops, SetReceiveUnit);
  _OxaSetOperation<&O::IsQueueEnabled>(ops, IsQueueEnabled);
  _OxaSetOperation<&O::SetCurrentTxQueue>(ops, SetCurrentTxQueue);
  _OxaSetOperation<&O::SetCurrentRxQueue>(ops, SetCurrentRxQueue);
  _OxaSetOperation<&O::WriteMailboxMessage>(ops, WriteMailboxMessage);
  _OxaSetOperation<&O::ReadMailboxMessage>(ops, ReadMailboxMessage);
  // The VF supplies no routine for this slot or the three after it.
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, nullptr);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, nullptr);
  _OxaSetOperation<&O::GetFifoSize>(ops, nullptr);
  _OxaSetOperation<&O::SetOffloadMode>(ops, nullptr);
  // Rings and traffic: the family ring code, the same as the physical
  // function's; it programs a VF's queues through the VF ring routines below.
  _OxaVarnSetupSharedRingOperations(ops);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Reset

OXA_STATUS _OxaVarnVirtResetHardware(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (hw->mac.ops.stop_adapter != nullptr) (void)hw->mac.ops.stop_adapter(hw);
  // The status read that follows pushes the write out to the device, since writes over PCI Express
  // may be held back and a read may not overtake them. Only then does the delay measure time after
  // the reset.
  Write(handle, kVfControl, Read(handle, kVfControl) | kFunctionReset);
  (void)Read(handle, kVfStatus);
  OxaDelayMicroseconds(1);

  // The PF's reset indications: read once and kept until looked at.
  auto check_for_reset = [hw, handle]() -> OXA_STATUS {
    // Reading the mailbox register can clear its indications, so earlier ones are merged in from
    // vf_sticky_bits. Bits 6 and 7 count as a reset and are used up here, while bits 4 and 5 are
    // kept for the next code that looks. A value of 0x90 reports a reset and leaves 0x10 behind.
    const std::uint32_t value = Read(handle, kVfMailbox) | hw->mbx.vf_sticky_bits;
    hw->mbx.vf_sticky_bits = value & 0xB0u;
    const bool reset = (value & 0xC0u) != 0;
    if (reset) ++hw->mbx.stats.resets;
    hw->mbx.vf_sticky_bits &= ~0xC0u;
    return reset ? OXA_SUCCESS : VARN_OXA_INVALID_HANDLE;
  };
  OXA_STATUS poll = check_for_reset();
  std::uint32_t polls = 1;
  // The lambda returns OXA_SUCCESS while a reset is being signalled, so the loop keeps waiting on
  // success and ends as soon as a poll finds neither bit.
  while (poll == OXA_SUCCESS && polls < kResetPolls) {
    OxaDelayMicroseconds(5);
    poll = check_for_reset();
    ++polls;
  }
  if (poll == OXA_SUCCESS) return poll;

  hw->mbx.poll_count = kMailboxTimeout;
  // Word 0 holds the request, VARN_VF_RESET, and only that word is sent. The array has four words
  // because the answer is longer: status, two words of address and the multicast hash choice.
  std::uint32_t message[4] = {1, 0, 0, 0};
  (void)varn_write_posted_mbx(hw, message, 1, 0);
  OxaDelayMilliseconds(10);
  // Cleared so that the request left in the buffer, or nothing read at all, cannot be mistaken for
  // an answer. The statuses of the exchange are dropped and this word alone decides.
  message[0] = 0;
  (void)varn_read_posted_mbx(hw, message, 4, 0);
  if (message[0] != kResetAck) return kNoAddressFromPf;
  // The address arrives low byte first: 0x44332211 in word 1 puts 0x11 in byte 0 and 0x44 in byte
  // 3. Bytes 4 and 5 come from the low half of word 2.
  for (int i = 0; i < 4; ++i) hw->mac.permanent_addr[i] = static_cast<std::uint8_t>(message[1] >> (8 * i));
  hw->mac.permanent_addr[4] = static_cast<std::uint8_t>(message[2]);
  hw->mac.permanent_addr[5] = static_cast<std::uint8_t>(message[2] >> 8);
  hw->mac.multicast_hash_select = static_cast<std::int32_t>(message[3]);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// VF rings

OXA_STATUS _OxaVarnVirtSetupReceiveBuffers(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  std::uint32_t b = contiguous < 0x4000 ? contiguous : 0x4000;
  // The register counts buffer size in units of 1024 bytes, so a limit that is not a multiple
  // falls back to 2048. A limit of 5000 gives 2048 and a field value of 2; one of 12288 gives 12.
  if (b % 1024 != 0) b = 2048;
  const std::uint32_t type =
      family->RxQueues != nullptr && queue < family->RxQueueCount ? family->RxQueues[queue].DescriptorType : 1;
  const std::uint32_t split_register = kRxSplit + kQueueStride * queue;
  std::uint32_t split = Read(handle, split_register);
  split &= ~(0x3Fu | (0x3Fu << 8) | (0x1Fu << 22));
  // With 16384-byte buffers and type 1 the added bits are 0x10 | 1 << 25 = 0x02000010.
  split |= b / 1024 | type << 25;
  Write(handle, split_register, split);
  OxaDebugPrint(VARN_DEBUG_PHY, "Wrote 0x%08x to the VF SRRCTL%d\n", split, queue);
  const OXA_ADAPTER_HANDLE parent = Parent(handle);
  // This register exists once per VF in the parent, four bytes apart, and is written through the
  // parent's handle, so the VF number is added here by hand.
  const std::uint32_t pool = kPfPoolOffload + 4 * _OxaVarnVirtNumber(Record(handle));
  const std::uint32_t value = Read(parent, pool) | 0x19000000u;
  Write(parent, pool, value);
  OxaDebugPrint(VARN_DEBUG_PHY, "Wrote 0x%08x to the VMOLR\n", value);
  return OXA_SUCCESS;
}

// Fills the descriptor ring, then points the device at it. The head and tail offsets are stored in
// the queue record because later code, such as _OxaVarnVirtReturnRxDescriptor, writes the tail
// through them. Ring and buffers must already be allocated.
OXA_STATUS _OxaVarnVirtSetupReceiveRing(OXA_ADAPTER_HANDLE handle, std::uint32_t queue) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->RxQueues == nullptr || queue >= family->RxQueueCount) return VARN_OXA_INVALID_HANDLE;
  OXA_RX_QUEUE_RECORD& q = family->RxQueues[queue];
  const std::uint32_t at = kQueueStride * queue;
  q.HeadRegister = kRxHead + at;
  q.TailRegister = kRxTail + at;
  q.ReadyCount = 0;
  q.DescriptorType = 1;
  for (std::uint32_t d = 0; d < q.DescriptorCount && q.Ring != nullptr; ++d) {
    // Descriptors beyond the number of buffers get address 0. Both 64-bit words of a descriptor
    // receive the same buffer address, the second being the header buffer in the advanced layout.
    const std::uint64_t buffer = d < q.BufferCount && q.BufferPhysicalAddresses != nullptr ? q.BufferPhysicalAddresses[d] : 0;
    std::uint64_t words[2] = {buffer, buffer};
    (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(q.Ring) + 16 * d, words, sizeof words);
    if (q.ShadowRing != nullptr) std::memset(static_cast<std::uint8_t*>(q.ShadowRing) + 16 * d, 0, 16);
  }
  (void)EnableQueue(handle, kRxControl + at);
  (void)_OxaVarnVirtSetupReceiveBuffers(handle, queue);
  Write(handle, kRxBaseLow + at, static_cast<std::uint32_t>(q.RingPhysicalAddress));
  Write(handle, kRxBaseHigh + at, static_cast<std::uint32_t>(q.RingPhysicalAddress >> 32));
  Write(handle, kRxLength + at, q.DescriptorCount * 16);
  Write(handle, q.HeadRegister, 0);
  // Head 0 and tail at the last descriptor hand the ring to the device with one entry held back,
  // since equal head and tail would mean an empty ring. A ring of 256 gets tail 255. The ring
  // memory was filled earlier, before the device is told of it.
  Write(handle, q.TailRegister, q.DescriptorCount - 1);
  q.NextToClean = 0;
  return OXA_SUCCESS;
}

// Programs address, length and pointers of a transmit ring and notes the register offsets in the
// queue record. It does not enable the queue; SetTransmitUnit and SetCurrentTxQueue do that.
OXA_STATUS _OxaVarnVirtSetupTransmitRing(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* record,
                                         std::uint32_t queue) {
  if (record == nullptr || !_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  const std::uint32_t at = kQueueStride * queue;
  Write(handle, kTxBaseLow + at, static_cast<std::uint32_t>(record->RingPhysicalAddress));
  Write(handle, kTxBaseHigh + at, static_cast<std::uint32_t>(record->RingPhysicalAddress >> 32));
  Write(handle, kTxLength + at, record->DescriptorCount * 16);
  record->HeadRegister = kTxHead + at;
  record->TailRegister = kTxTail + at;
  // Equal head and tail mean an empty ring, so the device has nothing to send until the tail is
  // moved.
  Write(handle, record->HeadRegister, 0);
  Write(handle, record->TailRegister, 0);
  if (Record(handle)->TxCompletionMode == 4) {
    OxaDebugPrint(8, "Turning on head write-back feature.\n");
    // In completion mode 4 the device writes its head position to memory instead of being asked
    // for it. Bit 0 of the low word switches this on, so the write-back address itself must be
    // even.
    const auto low = static_cast<std::uint32_t>(record->HeadWriteBackPhysicalAddress) | 1u;
    const auto high = static_cast<std::uint32_t>(record->HeadWriteBackPhysicalAddress >> 32);
    Write(handle, kTxWriteBackLow + at, low);
    Write(handle, kTxWriteBackHigh + at, high);
    OxaDebugPrint(8, "Wrote 0x%08X'0x%08X to VFTDWBAH'VFTDWBAL \n", high, low);
  }
  return OXA_SUCCESS;
}

// Gives one used receive descriptor back to the device: save what the device wrote, put a fresh
// descriptor in its place, then move the tail. The rewrite must come before the tail write,
// because from then on the device may use the entry.
OXA_STATUS _OxaVarnVirtReturnRxDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, std::uint32_t index) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->RxQueues == nullptr || queue >= family->RxQueueCount) return VARN_OXA_INVALID_HANDLE;
  OXA_RX_QUEUE_RECORD& q = family->RxQueues[queue];
  if (q.Ring == nullptr || index >= q.DescriptorCount) return OXA_INVALID_PARAMETER;
  std::uint64_t words[2] = {};
  (void)OxaCopyFromMappedMemory(words, static_cast<std::uint8_t*>(q.Ring) + 16 * index, sizeof words);
  // The shadow ring keeps the descriptor as the device wrote it back.
  if (q.ShadowRing != nullptr) std::memcpy(static_cast<std::uint8_t*>(q.ShadowRing) + 16 * index, words, sizeof words);
  // Clears the second word, where the device reports status and length, so the entry does not look
  // finished before it is used again.
  words[1] = 0;
  // In the advanced layout the device's write-back covers the buffer address, so it is restored
  // from the queue record. For other types the first word is put back as it was read.
  if (q.DescriptorType == 1 && q.BufferPhysicalAddresses != nullptr && index < q.BufferCount)
    words[0] = words[1] = q.BufferPhysicalAddresses[index];
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(q.Ring) + 16 * index, words, sizeof words);
  Write(handle, q.TailRegister, index);
  // Moves to the following descriptor and wraps at the end: in a ring of 256, returning index 255
  // makes 0 the next one.
  q.NextToClean = index + 1 == q.DescriptorCount ? 0 : index + 1;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Physical function: SR-IOV enable and the VF list

OXA_STATUS _OxaVarnEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (count > VARN_MAX_VIRTUAL_DEVICES) count = VARN_MAX_VIRTUAL_DEVICES;
  auto* config = static_cast<std::uint8_t*>(OxaAllocateMemory(kConfigBytes, kSource, __LINE__));
  if (config == nullptr) return VARN_OXA_BUFFER_TOO_SMALL;
  const OXA_DEVICE_LOCATION* location = &record->DeviceLocation;
  (void)OxaReadPciConfigBytesEx(location, 0, kConfigBytes, config);
  auto dword = [config](std::uint32_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, config + at, 4);
    return v;
  };
  const std::uint32_t control = dword(kSriovControl);
  const std::uint32_t num_vfs = dword(kSriovNumVfs);

  if (enable) {
    // The number of VFs is written before the enable bit, because SR-IOV does not allow it to
    // change while VFs are enabled. Then bit 3 opens the VFs' memory space and bit 0 brings the
    // VFs into being, with pauses between the steps.
    if ((num_vfs & 0xF) == 0) {
      (void)OxaWritePciConfig32Ex(location, kSriovNumVfs / 4, num_vfs | count);
      OxaDelayMilliseconds(5);
      (void)OxaWritePciConfig32Ex(location, kSriovControl / 4, control | 0x8);
      OxaDelayMilliseconds(5);
      (void)OxaWritePciConfig32Ex(location, kSriovControl / 4, control | 0x9);
    }
    const std::uint32_t mailbox_control = Read(handle, kPfMailboxMemoryControl);
    if ((mailbox_control & 0xA) != 0xA) {
      Write(handle, kPfMailboxMemoryControl, mailbox_control | 0xA);
      std::uint8_t pf_mac[6] = {};
      (void)OxaReadAdapterMacAddress(handle, pf_mac);
      SetBits(handle, kPfRarBase, 1);
      // Gives each VF an address derived from the PF's own with offset i + 1, so none equals the
      // PF's. VF 2 gets the address with offset 3 in entry 3, assigned to pool 2, and its pool
      // word at 0xA608 + 16 = 0xA618 has bit 2 set.
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t vf_mac[6] = {};
        (void)OxaDeriveMacAddress(pf_mac, i + 1, vf_mac);
        VARN_HW* hw = _OxaVarnHw(handle);
        if (hw != nullptr) (void)varn_set_rar(hw, i + 1, vf_mac, i, 1);
        Write(handle, kPfPoolSelect + 8 * i, 1u << (i % 32));
        // The data register has one offset for all VFs, so this write has to select VF i, in bits
        // 16 and up, before the data register is read and changed.
        Write(handle, kPfTxSwitch, (i << 16) | 0x80000004u);
        SetBits(handle, kPfTxSwitchData, 0x4);
      }
      SetBits(handle, kPfVirtualControl, 0x3);
      SetBits(handle, kPfGeneralControl, 0x04C4B402u);
      Write(handle, kPfPcieControl, (Read(handle, kPfPcieControl) & ~0xC000u) | 0x8000u);
      SetBits(handle, kPfVtControl, 1);
      // The pool layout is changed only while bit 6 of the descriptor control register is set; the
      // saved value is put back straight after. Keep the three writes together and in this order.
      const std::uint32_t saved = Read(handle, kPfTxDescriptorControl);
      Write(handle, kPfTxDescriptorControl, saved | 0x40);
      Write(handle, kPfTxPoolControl, (Read(handle, kPfTxPoolControl) & 0xF) | 0xA);
      Write(handle, kPfTxDescriptorControl, saved);
    }
    // The VF list is built from this number, not from the configuration space.
    g_vf_count = count;
  } else {
    // Undoes the enable from the PF's side. The mask clears the bits that enabling set in this
    // register and bit 0 as well. Further down the VFs are disabled in the SR-IOV control word
    // before their number is changed, the reverse of the enabling order.
    Write(handle, kPfGeneralControl, Read(handle, kPfGeneralControl) & 0xFB3B4BFCu);
    ClearBits(handle, kPfPcieControl, 0xC000);
    ClearBits(handle, kPfVtControl, 1);
    ClearBits(handle, kPfTxPoolControl, 0x2);
    (void)OxaWritePciConfig32Ex(location, kSriovControl / 4, control & ~0x9u);
    (void)OxaWritePciConfig32Ex(location, kSriovNumVfs / 4, num_vfs & ~0xFu);
    ClearBits(handle, kPfVirtualControl, 0x3);
    g_vf_count = 0;
  }
  OxaFreeMemory(config, kSource, __LINE__);
  return OXA_SUCCESS;
}

// Meant to be called twice: with a null array it stores the number of VFs and returns
// VARN_OXA_BUFFER_TOO_SMALL, and then with an array of at least that many entries. The value in
// count on entry is not read, so it does not limit how many entries are written.
OXA_STATUS _OxaVarnGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* locations,
                                        std::uint32_t* count) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = g_vf_count;
  if (locations == nullptr) return VARN_OXA_BUFFER_TOO_SMALL;
  // Every enabled VF gets its record (the count is not cut to four bits).
  for (std::uint32_t i = 0; i < g_vf_count; ++i) {
    std::uint32_t offsets = 0;
    (void)OxaReadPciConfig32Ex(&record->DeviceLocation, kSriovOffsetStride / 4, &offsets);
    // One dword holds both values: the offset of the first VF in the low half and the distance
    // between VFs in the high half.
    const std::uint32_t first = offsets & 0xFFFF;
    const std::uint32_t stride = offsets >> 16;
    const std::uint32_t pf_word = record->DeviceLocation.LocationWord;
    OXA_DEVICE_LOCATION& vf = locations[i];
    std::memset(&vf, 0, sizeof vf);
    // With a first offset of 128 and a stride of 2, VF 3 gets 128 / 8 + 3 * 2 = 22. It goes into
    // bits 8 to 14 of the location word, the bits SlotBits reads back when the VF is opened. The
    // PF's bit 13 moves to bit 15 and the rest of its word is kept.
    const std::uint32_t slot = (first / 8 + i * stride) & 0x7F;
    vf.LocationWord = (pf_word & ~0xFF00u) | slot << 8 | ((pf_word >> 13) & 1u) << 15;
    // The PF's own word travels with the VF's location. Opening the VF and asking for its device
    // information both use it to find the parent.
    vf.VirtualFunction.ParentLocationWord = pf_word;
    vf.VirtualFunction.ModuleNumber = 3;
    vf.VirtualFunction.VirtualFunctionMark = OXA_VIRTUAL_FUNCTION_MARK;
    vf.FormMarker = OXA_DEVICE_LOCATION_MARKER;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Device information of a VF location

OXA_STATUS _OxaVarnVirtGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info) {
  if (location == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  auto* parent = static_cast<OXA_DEVICE_INFO*>(OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), kSource, __LINE__));
  auto* header = static_cast<std::uint8_t*>(OxaAllocateMemory(OXA_PCI_HEADER_IMAGE_SIZE, kSource, __LINE__));
  OXA_STATUS status = OXA_SUCCESS;
  OXA_DEVICE_LOCATION parent_location{};
  if (parent == nullptr || header == nullptr) {
    status = VARN_OXA_ALLOCATION_FAILED;
  } else if (location->VirtualFunction.VirtualFunctionMark != OXA_VIRTUAL_FUNCTION_MARK) {
    status = kNoWorkBuffer;
  } else {
    // Reached only for a real VF location, so a wrong kind of location leaves the caller's record
    // untouched. A failure after this point leaves it zeroed.
    std::memset(device_info, 0, sizeof *device_info);
    status = OxaGetDeviceLocationFromPciExpressSlot(location->VirtualFunction.ParentLocationWord, &parent_location);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(0x400000, "OxaGetDeviceLocationFromPciExpressSlot failed 0x%08x\n", status);
    } else if ((status = OxaGetDeviceInformation(&parent_location, parent)) != OXA_SUCCESS) {
      OxaDebugPrint(0x400000, "OxaGetDeviceInformation for parent device failed 0x%08x\n", status);
    } else {
      (void)OxaConvertDeviceInfoToPciHeader(parent, header);
      // The MAC type is worked out from a PCI header image, which is why the parent's information
      // was converted first. Frandle and Yarvel parents have a VF device ID here; for other types
      // vf_id stays 0 and the request is refused.
      const std::uint64_t mac_type = _OxaVarnGetMacTypeFromPci(header);
      std::uint16_t vf_id = 0;
      if (mac_type == VARN_OXA_MAC_FRANDLE) vf_id = VARN_DEV_ID_FRANDLE_VF;
      if (mac_type == VARN_OXA_MAC_YARVEL) vf_id = VARN_DEV_ID_YARVEL_VF;
      if (vf_id == 0) {
        OxaDebugPrint(0x400000, "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                      parent->DeviceId);
        status = kNoWorkBuffer;
      } else {
        device_info->Marker = OXA_DEVICE_INFO_MARKER;
        device_info->VendorId = parent->VendorId;
        device_info->DeviceId = vf_id;
        device_info->SubsystemId = parent->SubsystemId;
        device_info->SubsystemVendorId = parent->SubsystemVendorId;
        device_info->Revision = parent->Revision;
        device_info->SubClass = parent->SubClass;
        // PCI class 2 is a network controller.
        device_info->Class = 2;
        device_info->ResourceCount = 2;
        std::memcpy(device_info->Resources, parent->Resources, sizeof device_info->Resources);
        // The location is the VF's, not the parent's, so that opening a device from this record
        // leads back to the VF.
        device_info->Location = *location;
        device_info->AllocatedConfiguration = 0;
      }
    }
  }
  OxaFreeMemory(parent, kSource, __LINE__);
  OxaFreeMemory(header, kSource, __LINE__);
  return status;
}
