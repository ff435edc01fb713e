// Receive steering of the 10G controllers: RSS with its redirection table and
// hash key, FCoE receive filtering, the VLAN ether-type test settings and
// double-VLAN mode, the receive-address search and the wake-up registers;
// and the installation of this group's operations into the adapter's table.
#include <cstdlib>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Programs receive steering straight into controller registers and keeps no settings of its own,
// so the read-back functions report what the hardware holds. RSS set-up asks for the queue count,
// spreads the queues over the redirection table, then sets the mode, the key and the checksum
// control bit. The RSS and FCoE table sizes both derive from one MAC-type test. The last function
// places the handlers in the adapter's operation table and relies on the MAC type and revision
// being set by then.
constexpr std::uint32_t kRedirectionLow = 0x5C00;    // registers 0-31
constexpr std::uint32_t kRedirectionHigh = 0xEE00;   // registers 32-127 (0xEE80 on)
constexpr std::uint32_t kRssKey = 0x5C80;            // ten registers
constexpr std::uint32_t kMultiQueueControl = 0x5818;
constexpr std::uint32_t kReceiveChecksumControl = 0x5000;
constexpr std::uint32_t kRssEnableBits = 0x338000;
constexpr std::uint32_t kFcoeRedirection = 0xED10;
constexpr std::uint32_t kFcoeControl = 0xED00;
constexpr std::uint32_t kEtherTypeFilter2 = 0x5130;
constexpr std::uint32_t kEtherTypeQueue2 = 0xEC08;
// The low half, 0x8906, is the FCoE EtherType. Bits 27 and 31 are set together with it and removed
// together with it when filtering is turned off.
constexpr std::uint32_t kFcoeEtherType = 0x88008906;
constexpr std::uint32_t kDmaTxControl = 0x4A80;
constexpr std::uint32_t kExtendedControl = 0x0018;
constexpr std::uint32_t kWakeUpFilters = 0x5808;
constexpr std::uint32_t kWakeUpStatus = 0x5810;
constexpr std::uint32_t kDebugSteering = 0x100000;

// The 40-byte default Toeplitz key of the published RSS verification examples.
constexpr std::uint8_t kRssHashKey[40] = {
    0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
    0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
    0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA,
};

// The index is absolute in both ranges, so register 31 is 0x5C7C, 32 is 0xEE80 and 127 is 0xEFFC.
// Running on in the low range would not work: index 32 there would be 0x5C80, the first hash key
// register.
std::uint32_t RedirectionRegister(std::uint32_t i) { return i < 32 ? kRedirectionLow + 4 * i : kRedirectionHigh + 4 * i; }
std::uint32_t RedirectionRegisters(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t m = _OxaVarnMacType(handle);
  // Each register holds four entries, so 128 registers make 512 entries and 32 make 128. The
  // virtual function is named explicitly because the ordering test alone could let it through.
  return m >= VARN_OXA_MAC_MENDO && m != VARN_OXA_MAC_VF ? 128 : 32;
}
std::uint32_t FcoeRegisters(OXA_ADAPTER_HANDLE handle) { return RedirectionRegisters(handle) == 128 ? 64 : 8; }

// The VLAN ether-type test modes by request bit.
struct VlanEtherTypeMode {
  // For modes A and C the varying field sits in the first register, for mode B in the second. A
  // zero in bit_a or bit_b means that the mode has no such bit.
  std::uint32_t request;
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t field_bit;
  std::uint32_t bit_a;
  std::uint32_t bit_b;
};
constexpr VlanEtherTypeMode kVlanModes[] = {
    {VARN_OFFLOAD_VLAN_ETHER_TYPE_A, 0x5B80, 0x5B84, 18, 0, 0},
    {VARN_OFFLOAD_VLAN_ETHER_TYPE_B, 0x5B88, 0x5B8C, 19, 0, 0},
    {VARN_OFFLOAD_VLAN_ETHER_TYPE_C, 0x5B00, 0x5B04, 18, 16, 17},
};

// The result runs from 0 to modulus - 1, and modulus must not be zero. Callers add an offset to
// keep small values out.
std::uint32_t Random(std::uint32_t modulus) { return static_cast<std::uint32_t>(std::rand()) % modulus; }

// The receive-address count of the hardware code, for adapters whose table
// has no count operation yet.
std::uint32_t ReceiveAddressCount(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  return hw != nullptr ? varn_get_num_rar_entries(hw) : 0;
}

}  // namespace

OXA_STATUS _OxaVarnGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* queues, std::uint32_t* entries) {
  if (queues != nullptr) *queues = 0;
  // Below Frandle the call succeeds with zero queues and leaves *entries untouched, so a caller
  // must preset that variable.
  if (_OxaVarnMacType(handle) < VARN_OXA_MAC_FRANDLE) return OXA_SUCCESS;
  const std::uint32_t mode = _OxaVarnPlaxenMode(handle);
  const std::uint32_t per_pool = _OxaVarnPlaxenQueuesPerPool(handle);
  // With pools active only 2 or 4 queues per pool are accepted; another count returns an error
  // with *queues still 0. A count of zero is treated as no pools and yields 16 queues.
  if (mode == 1 && per_pool != 0) {
    if (per_pool != 2 && per_pool != 4) {
      if (entries != nullptr) *entries = 128;
      return OXA_INVALID_PARAMETER;
    }
    if (queues != nullptr) *queues = per_pool;
  } else if (queues != nullptr) {
    *queues = 16;
  }
  if (entries != nullptr) *entries = 128;
  return OXA_SUCCESS;
}

void _OxaVarnFillRssRedirectionTable(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t queues = 0;
  std::uint32_t entries = 0;
  (void)OxaGetRssHwSpecs(handle, &queues, &entries);
  // No queue to spread over: the table is left as it is.
  if (queues == 0) return;
  const std::uint32_t registers = RedirectionRegisters(handle);
  for (std::uint32_t i = 0; i < registers; ++i) {
    std::uint32_t word = 0;
    // Each byte takes one entry, with the queue in its low four bits, handed out in turn. With 4
    // queues every register becomes 0x03020100; with 16 queues register 1 becomes 0x07060504.
    for (std::uint32_t j = 0; j < 4; ++j) word |= (((4 * i + j) % queues) & 0xF) << (8 * j);
    VarnWr(handle, RedirectionRegister(i), word);
  }
}

OXA_STATUS _OxaVarnSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  // Any value other than 1 switches RSS off. The whole control register is zeroed, so a mode held
  // in its low half is lost as well.
  if (enable != 1) {
    VarnWr(handle, kMultiQueueControl, 0);
    VarnModify(handle, kReceiveChecksumControl, 1u << 13, 0);
    return OXA_SUCCESS;
  }
  // The table is filled before the enable bits are written, so that switching RSS on does not
  // spread packets through old entries.
  _OxaVarnFillRssRedirectionTable(handle);
  OxaDelayMilliseconds(100);
  std::uint32_t control = VarnRd(handle, kMultiQueueControl);
  const std::uint32_t mode = control & 0xFFFF;
  // Modes 10 and 11 are kept as found. Setting bit 0 without the test would turn mode 10 into 11,
  // whereas mode 0 is meant to become 1.
  if (mode != 10 && mode != 11) control |= 1;
  VarnWr(handle, kMultiQueueControl, control | kRssEnableBits);
  for (std::uint32_t i = 0; i < 10; ++i) {
    std::uint32_t word = 0;
    // Key byte 4 * i goes to the low eight bits of the register, whatever the byte order of the
    // host.
    for (std::uint32_t j = 0; j < 4; ++j) word |= std::uint32_t{kRssHashKey[4 * i + j]} << (8 * j);
    VarnWr(handle, kRssKey + 4 * i, word);
  }
  VarnModify(handle, kReceiveChecksumControl, 0, 1u << 13);
  return OXA_SUCCESS;
}

std::uint32_t _OxaVarnGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t n) {
  // The mask yields the register's byte offset and the low two bits pick the byte. Entry 70 reads
  // 0x5C44 and shifts by 16. Only the low 32 registers are reached, so numbers from 128 on fold
  // back: 130 returns entry 2.
  const std::uint32_t value = VarnRd(handle, kRedirectionLow | (n & 0x7C));
  return (value >> (8 * (n & 3))) & 0xF;
}

OXA_STATUS _OxaVarnSetFcoeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN legacy) {
  if (legacy == 1) {
    OxaDebugPrint(kDebugSteering, "Testing FCoE in LEGACY mode.");
    // The full register is written, and enabling FCoE filtering later writes 1 over it. Legacy
    // mode therefore has to be chosen after filtering is enabled.
    VarnWr(handle, kFcoeControl, 3);
  } else {
    VarnWr(handle, kFcoeControl, 1);
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaVarnEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (OxaGetAdapterStructure(handle) == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kDebugSteering, "Entering OxaVarnEnableRxFcoeFiltering\n");
  const std::uint32_t registers = FcoeRegisters(handle);
  if (enable == 1) {
    OXA_STATUS status = OXA_SUCCESS;
    // Spreads the entries over queues 0 to 7, repeating when there are 64 registers, so register 9
    // gets queue 1. The first failed write ends the loop; the steps below still run and the
    // failure is returned at the end.
    for (std::uint32_t i = 0; i < registers && status == OXA_SUCCESS; ++i)
      status = OxaWriteMacRegister32(handle, kFcoeRedirection + 4 * i, i & 7);
    VarnWr(handle, kEtherTypeFilter2, kFcoeEtherType);
    VarnModify(handle, kEtherTypeQueue2, 0x84000000, 0);
    VarnWr(handle, kFcoeControl, 1);
    return status;
  }
  for (std::uint32_t i = 0; i < registers; ++i) VarnWr(handle, kFcoeRedirection + 4 * i, 0);
  // Only the bits that enabling put in are removed here, and only bit 0 in the control register
  // below, so other bits in both registers keep their state.
  VarnWr(handle, kEtherTypeFilter2, VarnRd(handle, kEtherTypeFilter2) & ~kFcoeEtherType);
  VarnModify(handle, kFcoeControl, 1, 0);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t request, std::uint8_t enable) {
  // Every mode's second register loses bit 31 first. The branches below set that bit in one of
  // them only, so a mode left over from an earlier call cannot stay active beside the new one.
  for (const VlanEtherTypeMode& m : kVlanModes) VarnWr(handle, m.second, 0x7FFFFFFF);
  if (enable != 1) return OXA_SUCCESS;
  // When several request bits are set, the first match in the order A, B, C wins. With none of
  // them set, all three modes stay off.
  if ((request & VARN_OFFLOAD_VLAN_ETHER_TYPE_A) != 0) {
    // The field takes a value from 2 to 31, which fits bits 18-22; a value of 5 writes 0x140000.
    VarnWr(handle, 0x5B80, (Random(30) + 2) << 18);
    VarnWr(handle, 0x5B84, 0x80008909);
  } else if ((request & VARN_OFFLOAD_VLAN_ETHER_TYPE_B) != 0) {
    VarnWr(handle, 0x5B88, 1);
    // The shift binds before the OR. A field value of 3 gives 0x80183263; the range 1 to 15 stays
    // in bits 19-22, clear of the constant's bits.
    VarnWr(handle, 0x5B8C, 0x80003263 | (Random(15) + 1) << 19);
  } else if ((request & VARN_OFFLOAD_VLAN_ETHER_TYPE_C) != 0) {
    // The field runs from 2 to 29. With field 4, a = 1 and b = 0 the register gets 0x110000.
    const std::uint32_t field = Random(28) + 2;
    const std::uint32_t a = Random(2);
    const std::uint32_t b = Random(2);
    VarnWr(handle, 0x5B00, field << 18 | a << 16 | b << 17);
    VarnWr(handle, 0x5B04, 0x80000000);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetVlanEtherTypeSettings(OXA_ADAPTER_HANDLE handle, std::uint32_t mode, std::uint32_t* first,
                                            std::uint32_t* second, std::uint32_t* field_bit, std::uint32_t* bit_a,
                                            std::uint32_t* bit_b) {
  for (const VlanEtherTypeMode& m : kVlanModes) {
    // The mode must equal one request value exactly. Set-up tests single bits instead, so a
    // combined request that works there finds no entry here.
    if (m.request != mode) continue;
    if (first != nullptr) *first = VarnRd(handle, m.first);
    if (second != nullptr) *second = VarnRd(handle, m.second);
    if (field_bit != nullptr) *field_bit = m.field_bit;
    // A mode without this bit leaves the caller's variable as it was instead of storing 0, so the
    // caller should preset it.
    if (m.bit_a != 0 && bit_a != nullptr) *bit_a = m.bit_a;
    if (m.bit_b != 0 && bit_b != nullptr) *bit_b = m.bit_b;
    return OXA_SUCCESS;
  }
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetDoubleVlanMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  constexpr std::uint32_t kDmaBit = 1u << 3;
  constexpr std::uint32_t kExtendedBit = 1u << 26;
  const std::uint32_t dma = VarnRd(handle, kDmaTxControl);
  const std::uint32_t extended = VarnRd(handle, kExtendedControl);
  // The shortcuts need both registers to agree. If only one of the two bits is set, neither
  // shortcut applies and both registers are written, which brings them back in step.
  const bool both_set = (dma & kDmaBit) != 0 && (extended & kExtendedBit) != 0;
  const bool both_clear = (dma & kDmaBit) == 0 && (extended & kExtendedBit) == 0;
  if (enable == 1) {
    if (both_set) return OXA_SUCCESS;
    VarnWr(handle, kDmaTxControl, dma | kDmaBit);
    VarnWr(handle, kExtendedControl, extended | kExtendedBit);
  } else {
    if (both_clear) return OXA_SUCCESS;
    VarnWr(handle, kDmaTxControl, dma & ~kDmaBit);
    VarnWr(handle, kExtendedControl, extended & ~kExtendedBit);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t second) {
  // The write is skipped when the register already holds the value. This is the register pair of
  // mode C.
  if (VarnRd(handle, 0x5B00) != first) VarnWr(handle, 0x5B00, first);
  if (VarnRd(handle, 0x5B04) != second) VarnWr(handle, 0x5B04, second);
  return OXA_SUCCESS;
}

BOOLEAN _OxaVarnFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t queue) {
  if (address == nullptr) return FALSE;
  std::uint32_t d = 1;
  std::uint8_t f = 1;
  (void)OxaGetPlaxenCapabilities(handle, nullptr, &d, &f);
  // The value serves as divisor below, so zero must not get through. The presets of 1 cover a
  // capability query that fails without filling them in.
  if (d == 0) d = 1;
  const bool sulvek = _OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK;
  const std::uint32_t count = OxaGetReceiveAddressCount(handle);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t mac[6] = {};
    std::uint64_t pools = 0;
    bool valid = false;
    // An unreadable or unused slot is skipped and does not end the search, since valid slots may
    // follow it.
    if (_OxaVarnReadReceiveAddress(handle, i, mac, &pools, &valid) != OXA_SUCCESS || !valid) continue;
    bool belongs = false;
    if (sulvek) {
      // On Sulvek the pool value is compared as a number, while the other types treat it as a bit
      // mask.
      belongs = pools == queue || pools == queue % d;
    } else {
      // For queue 13 with d = 4 the tested bit is 3 when f is 1 and 1 otherwise. The remainder by
      // 64 keeps the shift within the 64-bit mask.
      const std::uint32_t bit = (f == 1 ? queue / d : queue % d) % 64;
      belongs = (pools >> bit & 1) != 0;
    }
    // An equal address in a slot of another pool is no match, and the loop goes on because the
    // same address may appear again further down.
    if (belongs && std::memcmp(mac, address, 6) == 0) return TRUE;
  }
  return FALSE;
}

OXA_STATUS _OxaVarnSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  VarnWr(handle, kWakeUpFilters, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnClearWakeUpStatus(OXA_ADAPTER_HANDLE handle) {
  // The status is cleared by writing ones, so all 32 bits are set.
  VarnWr(handle, kWakeUpStatus, 0xFFFFFFFF);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  // Uses the status-returning read so that a failed register access reaches the caller and is not
  // taken for a wake-up status.
  return OxaReadMacRegister32(handle, kWakeUpStatus, status);
}

// The main set-up calls this after the link and ring groups, so a slot named here replaces what
// those put in. The receive-address count is the exception: it is filled only when still empty.
void _OxaVarnSetupOffloadOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  const std::uint64_t m = adapter->MacType;
  _OxaSetOperation<&O::SetStoreBadPacket>(ops, _OxaVarnSetStoreBadPacket);
  _OxaSetOperation<&O::SetReceiveAddress>(ops, _OxaVarnSetReceiveAddress);
  _OxaSetOperation<&O::GetReceiveAddress>(ops, _OxaVarnGetReceiveAddress);
  _OxaSetOperation<&O::SetupTxQueueOffload>(
      ops, m == VARN_OXA_MAC_SULVEK ? _OxaVarnSetupTxQueueOffloadSulvek : _OxaVarnSetupTxQueueOffload);
  _OxaSetOperation<&O::SetPromiscuousMode>(ops, _OxaVarnSetPromiscuousMode);
  _OxaSetOperation<&O::GetRssHwSpecs>(ops, _OxaVarnGetRssHwSpecs);
  _OxaSetOperation<&O::SetupRss>(ops, _OxaVarnSetupRss);
  _OxaSetOperation<&O::GetRssLookupTableEntry>(ops, _OxaVarnGetRssLookupTableEntry);
  _OxaSetOperation<&O::SetVlanFilterTableEntry>(ops, _OxaVarnGetVlanFilterTableEntry);
  _OxaSetOperation<&O::EnableVlanFiltering>(ops, _OxaVarnEnableVlanFiltering);
  // The revision-0 Sulvek keeps its own pool set-up.
  if (!(m == VARN_OXA_MAC_SULVEK && adapter->RevisionId == 0))
    _OxaSetOperation<&O::EnablePlaxen>(ops, _OxaVarnEnablePlaxen);
  _OxaSetOperation<&O::GetPlaxenCapabilities>(ops, _OxaVarnGetPlaxenCapabilities);
  _OxaSetOperation<&O::SetupBcnFilter>(ops, _OxaVarnSetupBcnFilter);
  _OxaSetOperation<&O::GetFilterCount>(ops, _OxaVarnGetFilterCount);
  // The receive-address count belongs to the register group; until that
  // group fills it, the hardware code's count serves.
  if (_OxaGetOperation<&O::GetReceiveAddressCount>(ops) == nullptr)
    _OxaSetOperation<&O::GetReceiveAddressCount>(ops, ReceiveAddressCount);
  // Below Frandle these slots are not touched, so they keep whatever they held before.
  if (m >= VARN_OXA_MAC_FRANDLE) {
    _OxaSetOperation<&O::GetIpSecRxSaIndex>(ops, _OxaVarnGetIpSecRxSaIndex);
    _OxaSetOperation<&O::GetIpSecSaTableSize>(ops, _OxaVarnGetIpSecSaTableSize);
    _OxaSetOperation<&O::VerifyTimeSyncTimestamps>(ops, _OxaVarnVerifyTimeSyncTimestamps);
    _OxaSetOperation<&O::GetTimeSyncSystemTime>(ops, _OxaVarnGetTimeSyncSystemTime);
    _OxaSetOperation<&O::GetTimeSyncTxTimestamp>(ops, _OxaVarnGetTimeSyncTxTimestamp);
    _OxaSetOperation<&O::GetTimeSyncRxTimestamp>(ops, _OxaVarnGetTimeSyncRxTimestamp);
    _OxaSetOperation<&O::ClearTimeSyncTxTimestamp>(ops, _OxaVarnClearTimeSyncTxTimestamp);
    _OxaSetOperation<&O::ClearTimeSyncRxTimestamp>(ops, _OxaVarnClearTimeSyncRxTimestamp);
    _OxaSetOperation<&O::GetTimeSyncRxSequenceId>(ops, _OxaVarnGetTimeSyncRxSequenceId);
    _OxaSetOperation<&O::AdjustTimeSyncSystemTime>(ops, _OxaVarnAdjustTimeSyncSystemTime);
    _OxaSetOperation<&O::AdjustTimeSyncFrequency>(ops, _OxaVarnAdjustTimeSyncFrequency);
    _OxaSetOperation<&O::EnableRxFcoeFiltering>(ops, OxaVarnEnableRxFcoeFiltering);
    _OxaSetOperation<&O::SetFcoeMode>(ops, _OxaVarnSetFcoeMode);
    _OxaSetOperation<&O::SetWakeUpFilters>(ops, _OxaVarnSetWakeUpFilters);
    _OxaSetOperation<&O::ClearWakeUpStatus>(ops, _OxaVarnClearWakeUpStatus);
    _OxaSetOperation<&O::GetWakeUpStatus>(ops, _OxaVarnGetWakeUpStatus);
    _OxaSetOperation<&O::GetVlanEtherTypeSettings>(ops, _OxaVarnGetVlanEtherTypeSettings);
    _OxaSetOperation<&O::SetDoubleVlanMode>(ops, _OxaVarnSetDoubleVlanMode);
    _OxaSetOperation<&O::SetVlanEtherTypes>(ops, _OxaVarnSetVlanEtherTypes);
  }
  // Installed for every MAC type, because the search itself tells Sulvek's pool numbers from the
  // pool masks of the others.
  _OxaSetOperation<&O::FindReceiveAddress>(ops, _OxaVarnFindReceiveAddress);
}
