// Receive filters, offload switches, receive addresses and pools, and the
// packet and error counters of a 1G adapter.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_timesync.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSource[] = "tolva_i";
constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugFeature = 0x100000;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kCtrlVlanMode = 1u << 30;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kCtrlExtBcn = 1u << 29;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kRctlStoreBad = 1u << 2;
constexpr std::uint32_t kRctlUnicastPromiscuous = 1u << 3;
constexpr std::uint32_t kRctlMulticastPromiscuous = 1u << 4;
constexpr std::uint32_t kRctlBroadcast = 1u << 15;
constexpr std::uint32_t kRctlVlanFilter = 1u << 18;
constexpr std::uint32_t kRctlVlanCompanion = 1u << 19;
constexpr std::uint32_t kTctl = 0x0400;
constexpr std::uint32_t kTctlPadShort = 1u << 3;
constexpr std::uint32_t kBcnControl = 0x35A4;
constexpr std::uint32_t kFirstErrors = 0x4000;
constexpr std::uint32_t kSecondErrors = 0x4004;
constexpr std::uint32_t kReceivedPackets = 0x40D0;
constexpr std::uint32_t kTransmittedPackets = 0x40D4;
constexpr std::uint32_t kRxChecksum = 0x5000;
constexpr std::uint32_t kRxChecksumRss = 1u << 13;
constexpr std::uint32_t kReceiveAddressLow = 0x5400;
// The second bank does not continue the first: entry 15 is at 0x5478 and entry 16 at 0x54E0, so
// addresses must come from ReceiveAddressLow.
constexpr std::uint32_t kReceiveAddressLowUpper = 0x54E0;  // entries 16 and above
constexpr std::uint32_t kVlanFilterTable = 0x5600;
// 128 words of 32 bits give one bit for each of the 4096 VLAN ids.
constexpr std::uint32_t kVlanFilterWords = 128;
constexpr std::uint32_t kMultipleQueues = 0x5818;
constexpr std::uint32_t kPoolControl = 0x581C;
constexpr std::uint32_t kTupleQueueFilter = 0x59E0;
constexpr std::uint32_t kTuplePortFilter = 0x5A80;
constexpr std::uint32_t kTuplePortExtension = 0x5AA0;
constexpr std::uint32_t kRssRedirection = 0x5C00;
// Each register holds four one-byte entries, which makes the 128 entries that
// _OxaTolvaGetRssHwSpecs reports.
constexpr std::uint32_t kRssRedirectionRegisters = 32;
constexpr std::uint32_t kRssKey = 0x5C80;
constexpr std::uint32_t kEtherTypeFilter = 0x5CB0;
constexpr std::uint32_t kBcnEtherType = 0xB200;

constexpr std::uint32_t kAddressValid = 1u << 31;
constexpr std::uint32_t kPoolShift = 18;
// Eight bits in the high half of a receive address. Depending on the controller they hold a pool
// number or one bit per pool, so code that reads or writes the field has to look at the MAC id
// first.
constexpr std::uint32_t kPoolField = 0xFFu << kPoolShift;

// The 40-byte verification key published with receive-side scaling, so
// that hashes can be checked against the published examples.
constexpr std::uint8_t kRssVerificationKey[40] = {
    0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
    0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
    0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA};

// Protocol numbers of the 5-tuple filters' protocol selector 0-2.
constexpr std::uint32_t kTupleProtocols[3] = {6, 17, 132};
// Byte of the tuple-filter settings record that asks to clear every filter first.
constexpr std::uint32_t kClearAllFirstByte = 0;

// A filter record's fields after its first ten bytes.
struct TupleFields {
  std::uint16_t port;
  std::uint8_t protocol, queue, flags, priority, immediate, disabled;
};
// The values are matched to the fields of TupleFields by position, so a change of order in either
// place must be made in both.
TupleFields ReadTuple(const OXA_TUPLE_FILTER& f) {
  return {f.SecondPort, f.Protocol, f.Further[0], f.Further[1], f.Further[2], f.Further[3], f.Further[4]};
}


// Gives the low register of an entry; the high one, with the last two address bytes, the pool
// field and the valid bit, follows 4 bytes later.
std::uint32_t ReceiveAddressLow(std::uint32_t entry) {
  return entry <= 15 ? kReceiveAddressLow + 8 * entry : kReceiveAddressLowUpper + 8 * (entry - 16);
}

// The receive-address entry count the shared code keeps.
std::uint32_t ReceiveAddressCount(OXA_ADAPTER_HANDLE handle) {
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  // A count of 0 for a missing hardware record makes the loops over entries do nothing and
  // _OxaTolvaGetReceiveAddress reject every entry.
  return hw != nullptr ? hw->mac.rx_addr_count : 0;
}

// Writes one filter's three registers. In the queue register the new fields are ORed over what is
// there, apart from bit 28, so a filter that held other values needs _OxaTolvaClearTupleFilter
// first.
void ProgramTupleFilter(OXA_ADAPTER_HANDLE handle, std::uint32_t n, const TupleFields& f) {
  std::uint32_t queue = TolvaRead(handle, kTupleQueueFilter + 4 * n) & ~(1u << 28);
  // Selectors 0, 1 and 2 become the IP protocol numbers of TCP, UDP and SCTP; a higher selector
  // adds no protocol bits.
  if (f.protocol < 3) queue |= kTupleProtocols[f.protocol];
  if ((f.flags & 0x10) != 0) queue |= 1u << 28;
  if (f.immediate == 1) queue |= 1u << 8;
  queue |= static_cast<std::uint32_t>(f.queue) << 16;
  TolvaWrite(handle, kTupleQueueFilter + 4 * n, queue);

  // Keeps bits 18 to 27 and rebuilds the rest: the port in the low 16 bits, the flag at bit 17 and
  // the priority from bit 29.
  std::uint32_t port = TolvaRead(handle, kTuplePortFilter + 4 * n) & 0x0FFC0000;
  // The port goes in with its two bytes swapped, that is in network order: port 21 (0x0015) is
  // stored as 0x1500.
  port |= static_cast<std::uint32_t>(((f.port & 0xFF) << 8) | (f.port >> 8));
  port |= static_cast<std::uint32_t>(f.priority & 7) << 29;
  if ((f.flags & 0x08) != 0) port |= 1u << 17;
  TolvaWrite(handle, kTuplePortFilter + 4 * n, port);
  TolvaModify(handle, kTuplePortExtension + 4 * n, 0, 0x81FFF);
}

OXA_STATUS Feature(OXA_STATUS (*setup)(OXA_ADAPTER_HANDLE, BOOLEAN), OXA_ADAPTER_HANDLE handle, bool on) {
  return setup(handle, on ? TRUE : FALSE);
}
// This and the next two wrappers fix the middle argument at FALSE, so that these set-ups fit the
// two-argument signature of the feature table.
OXA_STATUS Tavroth(OXA_ADAPTER_HANDLE handle, BOOLEAN on) { return _OxaTolvaSetupTavroth(handle, FALSE, on); }
OXA_STATUS IpSec(OXA_ADAPTER_HANDLE handle, BOOLEAN on) { return _OxaTolvaSetupIpSec(handle, FALSE, on); }
OXA_STATUS TimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN on) { return _OxaTolvaSetupTimeSync(handle, FALSE, on); }

// Receive checksum bits of register 0x5000 by offload bit; two offloads share
// bit 9, which stays set while either is on.
struct ChecksumRow {
  std::uint32_t offloads;
  std::uint32_t bit;
};
// A row's mask may name several offloads. _OxaTolvaSetOffloadMode tests it as a whole, which is
// how a shared bit is handled without a special case.
constexpr ChecksumRow kChecksumRows[] = {
    {0x40 | 0x80, 1u << 9}, {0x10, 1u << 8}, {0x20, 1u << 10}, {TOLVA_OFFLOAD_RX_CHECKSUM_4, 1u << 11}};

// Feature set-ups by offload bit, in the order they run. Two offloads share
// the 5-tuple set-up, which is switched off only when neither stays on.
struct FeatureRow {
  std::uint32_t offloads;
  OXA_STATUS (*setup)(OXA_ADAPTER_HANDLE, BOOLEAN);
};
constexpr FeatureRow kFeatureRows[] = {
    {TOLVA_OFFLOAD_MAC_SECURITY, Tavroth},
    {TOLVA_OFFLOAD_IPSEC, IpSec},
    {TOLVA_OFFLOAD_TIME_SYNC, TimeSync},
    {TOLVA_OFFLOAD_BCN, _OxaTolvaSetupBcn},
    {TOLVA_OFFLOAD_RSS, _OxaTolvaSetupRss},
    {TOLVA_OFFLOAD_TUPLE_FILTERS | TOLVA_OFFLOAD_TUPLE_FILTERS_2, _OxaTolvaSetupTupleFilters},
};

}  // namespace

// ---------------------------------------------------------------------------
// 5-tuple filters

void _OxaTolvaClearTupleFilter(OXA_ADAPTER_HANDLE handle, std::uint32_t filter) {
  TolvaWrite(handle, kTupleQueueFilter + 4 * filter, 0);
  // Bits 17 to 27 of the port register survive the clear; the port number and the priority go to
  // zero.
  TolvaModify(handle, kTuplePortFilter + 4 * filter, ~0x0FFE0000u, 0);
  TolvaModify(handle, kTuplePortExtension + 4 * filter, 0x7FFFF, 0);
}

OXA_STATUS _OxaTolvaSetupTupleFilters(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OxaDebugPrint(kDebugEntry, "In function _OxaTolvaSetupTupleFilters\n");
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The count is 0 on controllers without these filters, and the loops below then do nothing.
  // Otherwise the caller's array must hold at least this many records, as each one is read.
  const std::uint32_t count = OxaGetFilterCount(handle, 1);
  const OXA_TUPLE_FILTER_SETTINGS& settings = adapter->TupleFilters;
  // Only switching on needs the array, so switching off works even if no filters were ever
  // supplied.
  if (enable && settings.Filters == nullptr) return TOLVA_OXA_NO_FILTER_ARRAY;
  if (!enable || settings.Settings[kClearAllFirstByte] == 1) {
    for (std::uint32_t n = 0; n < count; ++n) _OxaTolvaClearTupleFilter(handle, n);
  }
  if (!enable) return OXA_SUCCESS;
  for (std::uint32_t n = 0; n < count; ++n) {
    const TupleFields f = ReadTuple(settings.Filters[n]);
    // A record is in one of three states: disabled == 1 clears the filter, 0 with a nonzero port
    // programs it, and anything else leaves the registers as they are.
    if (f.disabled == 1) {
      _OxaTolvaClearTupleFilter(handle, n);
    } else if (f.disabled == 0 && f.port != 0) {
      ProgramTupleFilter(handle, n, f);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetDefaultTupleFilters(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t count = OxaGetFilterCount(handle, 1);
  if (count == 0) return OXA_SUCCESS;
  auto* filters = static_cast<OXA_TUPLE_FILTER*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(OXA_TUPLE_FILTER)), kSource, __LINE__));
  // From here to the free there is no early return, so the array is released on each path that
  // allocated it.
  if (filters == nullptr) return TOLVA_OXA_ALLOCATION_FAILED;
  OXA_TUPLE_FILTER& first = filters[0];
  first.FirstAddress = 20;
  first.SecondAddress = 21;
  first.FirstPort = 20;
  first.SecondPort = 21;  // destination port
  first.Protocol = 0;
  first.Further[0] = 1;   // queue
  first.Further[1] = 0;   // flags
  first.Further[2] = 1;   // priority
  first.Further[3] = 1;   // immediate
  // With this set, _OxaTolvaSetupTupleFilters clears the filter when it meets the record and does
  // not program the values above.
  first.Further[4] = 1;   // disabled
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = filters;
  settings.Settings[kClearAllFirstByte] = 1;
  (void)OxaSetTupleFilters(handle, &settings, TRUE);
  OxaFreeMemory(filters, kSource, __LINE__);
  // Success means that the allocation worked; the status of OxaSetTupleFilters is not passed on.
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// RSS

OXA_STATUS _OxaTolvaGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* queues, std::uint32_t* table_size) {
  // The queue count starts at 8 and is lowered for some MAC types; the Plaxen mode is tested first
  // and gives 0 whatever the type. Either output may be null. The table size is reported as 128
  // even when no queues are available.
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  std::uint32_t count = 8;
  if (adapter->PlaxenSettings.Enabled != 0) {
    count = 0;
  } else if (adapter->MacType == TOLVA_OXA_MAC_PEMBRIX || adapter->MacType == TOLVA_OXA_MAC_ZORPA) {
    count = 4;
  } else if (adapter->MacType == TOLVA_OXA_MAC_SIBBEL) {
    count = 2;
  }
  if (queues != nullptr) *queues = count;
  if (table_size != nullptr) *table_size = 128;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaFillRssRedirectionTable(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t queues = 0;
  std::uint32_t size = 0;
  (void)OxaGetRssHwSpecs(handle, &queues, &size);
  // Without RSS queues (the Plaxen mode is on) the table is left as it is.
  if (queues == 0) return OXA_SUCCESS;
  for (std::uint32_t i = 0; i < kRssRedirectionRegisters; ++i) {
    std::uint32_t value = 0;
    // Entries go round the queues in turn. With 4 queues each register becomes 0x03020100; with 8
    // the first is 0x03020100 and the second 0x07060504.
    for (std::uint32_t j = 0; j < 4; ++j) value |= (((4 * i + j) % queues) & 0xF) << (8 * j);
    TolvaWrite(handle, kRssRedirection + 4 * i, value);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetupRss(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (!enable) {
    // Clears the whole register, including the low mode bits that _OxaTolvaEnablePlaxen sets in
    // it, so switching RSS off after enabling that mode undoes its mode bits.
    TolvaWrite(handle, kMultipleQueues, 0);
    TolvaModify(handle, kRxChecksum, kRxChecksumRss, 0);
    return OXA_SUCCESS;
  }
  (void)_OxaTolvaFillRssRedirectionTable(handle);
  OxaDelayMilliseconds(100);
  // Only sets bits, so mode bits already present in the register stay on.
  TolvaModify(handle, kMultipleQueues, 0, 0x330002);
  for (std::uint32_t word = 0; word < 10; ++word) {
    const std::uint8_t* k = &kRssVerificationKey[4 * word];
    // Key bytes are packed lowest first: 6D 5A 56 DA becomes 0xDA565A6D. The fourth byte is cast
    // before its shift because 0xDA << 24 does not fit a signed int.
    TolvaWrite(handle, kRssKey + 4 * word,
          static_cast<std::uint32_t>(k[0] | k[1] << 8 | k[2] << 16) | static_cast<std::uint32_t>(k[3]) << 24);
  }
  TolvaModify(handle, kRxChecksum, 0, kRxChecksumRss);
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t entry) {
  // Four entries share four bytes, so the entry number without its low two bits is already the
  // register's offset. Entry 6 reads 0x5C04 and shifts by 16; with 8 queues that gives queue 6.
  // Numbers above 127 wrap round the table.
  return (TolvaRead(handle, kRssRedirection | (entry & 0x7C)) >> ((entry & 3) * 8)) & 0xF;
}

// ---------------------------------------------------------------------------
// BCN and EtherType filters

OXA_STATUS _OxaTolvaSetupBcn(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  // Switching off succeeds on controllers without the feature, so that a caller turning off a set
  // of offloads gets no error from this one.
  if (_OxaTolvaMacId(handle) != TOLVA_OXA_MAC_JARNEL) return enable ? TOLVA_OXA_FEATURE_UNSUPPORTED : OXA_SUCCESS;
  if (enable) {
    TolvaModify(handle, kCtrlExt, 0, kCtrlExtBcn);
    // The mask drops bits 0, 1 and 31 and keeps the rest; enabling then sets the low two bits,
    // while the disable path leaves them clear.
    TolvaWrite(handle, kBcnControl, (TolvaRead(handle, kBcnControl) & 0x7FFFFFFC) | 3);
    TolvaModify(handle, kBcnEtherType, 0, 0x88860000);
  } else {
    TolvaModify(handle, kCtrlExt, kCtrlExtBcn, 0);
    TolvaWrite(handle, kBcnControl, TolvaRead(handle, kBcnControl) & 0x7FFFFFFC);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t queue, std::uint8_t filter,
                                   std::uint16_t ether_type, std::uint32_t enable) {
  const TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint32_t queues = family->RxQueueCount;
  const std::uint32_t filters = OxaGetFilterCount(handle, 0);
  // Zero counts are refused here because both are used as divisors below.
  if (_OxaTolvaMacId(handle) != TOLVA_OXA_MAC_JARNEL || queues == 0 || filters == 0) return TOLVA_OXA_NOT_IMPLEMENTED;
  std::uint32_t value = 0;
  // Disabling zeroes the two BCN registers whatever EtherType was passed, and value stays 0 so
  // that the chosen filter is emptied as well.
  if (!enable) {
    TolvaWrite(handle, kBcnEtherType, 0);
    TolvaWrite(handle, kBcnControl, 0);
  } else if (ether_type == 0x8886) {
    TolvaWrite(handle, kBcnEtherType, 0x88860001);
    TolvaWrite(handle, kBcnControl, 3);
    OxaDebugPrint(kDebugFeature, "Queue %d and filter %d for BCN\n", queue, filter);
    // A queue number past the count wraps: queue 9 of 8 is queue 1, which gives 0xB4018886.
    value = 0xB4008886 + ((queue % queues) << 16);
  } else {
    // The queue sits in the low bits of the upper half: EtherType 0x0806 for queue 1 gives
    // 0xA4010806.
    value = (((queue % queues) + 0xA400) << 16) | ether_type;
  }
  // The filter number wraps like the queue number, so filter 8 of 8 overwrites filter 0.
  TolvaWrite(handle, kEtherTypeFilter + 4 * (filter % filters), value);
  return OXA_SUCCESS;
}

// Kind 0 is the count of EtherType filters that _OxaTolvaSetupBcnFilter uses, and kind 1 that of
// the 5-tuple filters, which exist here for ids above 63. Other kinds have none.
std::uint32_t _OxaTolvaGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  if (kind == 0) return 8;
  return kind == 1 && _OxaTolvaMacId(handle) > 63 ? 8 : 0;
}

// ---------------------------------------------------------------------------
// Receive addresses and pools

OXA_STATUS _OxaTolvaSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || address == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // The larger limit applies if either id test holds; the comparison and the || bind before the
  // conditional.
  const std::uint32_t limit = id == TOLVA_OXA_MAC_JARNEL || id > 63 ? 24 : 8;
  if (entry >= limit) return OXA_INVALID_PARAMETER;
  (void)ombel_rar_set(hw, address, entry);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t entry) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || address == nullptr) return OXA_INVALID_PARAMETER;
  (void)ombel_rar_set(hw, address, entry);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t entry, std::uint8_t* address,
                                      std::uint32_t* pool, std::uint32_t* valid) {
  // A handle without a hardware record is caught here as well, because its entry count is 0.
  if (address == nullptr || entry >= ReceiveAddressCount(handle)) return OXA_INVALID_PARAMETER;
  const std::uint32_t low = TolvaRead(handle, ReceiveAddressLow(entry));
  const std::uint32_t high = TolvaRead(handle, ReceiveAddressLow(entry) + 4);
  // The address starts in the lowest byte: low 0x33221100 with 0x5544 in the high register gives
  // 00 11 22 33 44 55.
  for (std::uint32_t i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(low >> (8 * i));
  address[4] = static_cast<std::uint8_t>(high);
  address[5] = static_cast<std::uint8_t>(high >> 8);
  if (pool != nullptr) {
    const std::uint32_t field = (high & kPoolField) >> kPoolShift;
    std::uint32_t number = field;
    // From Jarnel on the field has one bit per pool, and the lowest set bit is reported: 0x08
    // gives pool 3, and 0x0C gives pool 2. Earlier ids store the number itself.
    if (_OxaTolvaMacId(handle) >= TOLVA_OXA_MAC_JARNEL) {
      number = 0;
      while (number < 7 && (field & (1u << number)) == 0) ++number;
      // With no bit set the loop stops at 7, which would look like pool 7, so an empty field is
      // turned into pool 0.
      if (field == 0) number = 0;
    }
    *pool = number;
  }
  if (valid != nullptr) *valid = (high & kAddressValid) != 0 ? 1 : 0;
  return OXA_SUCCESS;
}

BOOLEAN _OxaTolvaFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, std::uint32_t pool) {
  if (address == nullptr) return FALSE;
  std::uint32_t pools = 1;
  (void)OxaGetPlaxenCapabilities(handle, &pools, nullptr, nullptr);
  // Keeps the modulo in the loop from dividing by zero.
  if (pools == 0) pools = 1;
  const std::uint32_t count = ReceiveAddressCount(handle);
  for (std::uint32_t entry = 0; entry < count; ++entry) {
    std::uint8_t found[6] = {};
    std::uint32_t entry_pool = 0;
    std::uint32_t valid = 0;
    // An entry that cannot be read is skipped and the search goes on with the next.
    if (OxaGetReceiveAddress(handle, entry, found, &entry_pool, &valid) != OXA_SUCCESS) continue;
    // A pool beyond the controller's count also matches the entry it wraps to: with 8 pools, a
    // search for pool 9 finds an entry in pool 1. Entries without the valid bit do not count even
    // when the address is equal.
    if (valid == 1 && (entry_pool == pool || pool % pools == entry_pool) && std::memcmp(found, address, 6) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

OXA_STATUS _OxaTolvaGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools, std::uint32_t* queues,
                                          std::uint8_t* flag) {
  struct Row {
    std::uint64_t id;
    std::uint32_t pools, queues;
    std::uint8_t flag;
  };
  static constexpr Row kRows[] = {{52, 2, 2, 0}, {62, 8, 2, 0}, {60, 4, 1, 1}, {64, 8, 1, 1}, {65, 8, 1, 1}, {67, 8, 1, 1}};
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // Ids that are not in the table get one pool, one queue and a set flag. No answer has zero
  // pools, which _OxaTolvaEnablePlaxen needs for its modulo.
  Row answer = {id, 1, 1, 1};
  for (const Row& row : kRows) {
    if (row.id == id) answer = row;
  }
  if (pools != nullptr) *pools = answer.pools;
  if (queues != nullptr) *queues = answer.queues;
  if (flag != nullptr) *flag = answer.flag;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  const std::uint64_t id = _OxaTolvaMacId(handle);
  const std::uint32_t mode_bits = id == TOLVA_OXA_MAC_WOBRA10 ? 3 : 7;
  if (!enable) {
    // Only the mode bits are cleared; the pool fields and valid bits written when enabling remain
    // in the receive addresses.
    TolvaModify(handle, kMultipleQueues, mode_bits, 0);
    return OXA_SUCCESS;
  }
  TolvaModify(handle, kMultipleQueues, mode_bits, id == TOLVA_OXA_MAC_WOBRA10 ? 2 : 3);
  if (id != TOLVA_OXA_MAC_WOBRA10) TolvaWrite(handle, kPoolControl, 0);
  std::uint32_t pools = 1;
  (void)_OxaTolvaGetPlaxenCapabilities(handle, &pools, nullptr, nullptr);
  const std::uint32_t count = ReceiveAddressCount(handle);
  for (std::uint32_t entry = 0; entry < count; ++entry) {
    // Entries are dealt out to the pools in turn: with 8 pools, entry 9 goes to pool 1.
    const std::uint32_t pool = entry % pools;
    // Pool 1 is written as the number, 0x40000, on the two ids named here and as a bit, 0x80000,
    // on the others. _OxaTolvaGetReceiveAddress has to decode the same form.
    const std::uint32_t field = id == TOLVA_OXA_MAC_WOBRA10 || id == TOLVA_OXA_MAC_HOSMI ? pool << kPoolShift
                                                                                       : 1u << (kPoolShift + pool);
    // Replaces the pool field and sets the valid bit; the two address bytes in the low half of the
    // register are not touched.
    TolvaModify(handle, ReceiveAddressLow(entry) + 4, kPoolField, field | kAddressValid);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Receive modes and VLAN filtering

OXA_STATUS _OxaTolvaSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  std::uint32_t set = 0;
  if ((flags & 0x4) != 0) set |= kRctlBroadcast;
  if ((flags & 0x2) != 0) set |= kRctlMulticastPromiscuous;
  if ((flags & 0x1) != 0) set |= kRctlUnicastPromiscuous;
  // The three modes are replaced together, so a flag left out switches its mode off. Flags 0x5 set
  // bits 15 and 3 (0x8008) and clear multicast promiscuous.
  TolvaModify(handle, kRctl, kRctlUnicastPromiscuous | kRctlMulticastPromiscuous | kRctlBroadcast, set);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  TolvaModify(handle, kRctl, kRctlStoreBad, enable ? kRctlStoreBad : 0);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  TolvaModify(handle, kCtrl, kCtrlVlanMode, enable ? kCtrlVlanMode : 0);
  // For chipset ids the switch in the control register is the whole job; the filter bits and the
  // table are left alone.
  if (TolvaIsChipsetId(id)) return OXA_SUCCESS;
  // Enabling clears the companion bit along with setting the filter bit, while disabling clears
  // the filter bit and leaves the companion as it was.
  TolvaModify(handle, kRctl, enable ? kRctlVlanFilter | kRctlVlanCompanion : kRctlVlanFilter,
         enable ? kRctlVlanFilter : 0);
  if (!enable) {
    ombel_clear_vfta(hw);
    return OXA_SUCCESS;
  }
  // Starts by letting all VLAN ids pass, then takes some out, so the two writes after the loop
  // must stay after it. Clearing word 1 blocks ids 32 to 63, and the pattern in word 127 leaves
  // just the odd ids from 4065 to 4095.
  for (std::uint32_t word = 0; word < kVlanFilterWords; ++word) ombel_write_vfta(hw, word, 0xFFFFFFFF);
  ombel_write_vfta(hw, 1, 0);
  ombel_write_vfta(hw, 127, 0xAAAAAAAA);
  return OXA_SUCCESS;
}

// Reads the table and changes nothing: the answer is whether the id's bit is set. VLAN 100 is bit
// 4 of word 3, at 0x560C. Chipset ids get TRUE without a read, as their table is not filled by
// _OxaTolvaEnableVlanFiltering.
BOOLEAN _OxaTolvaSetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan) {
  if (TolvaIsChipsetId(_OxaTolvaMacId(handle))) return TRUE;
  const std::uint32_t word = TolvaRead(handle, kVlanFilterTable + 4 * ((vlan >> 5) & 0x7F));
  return (word & (1u << (vlan & 31))) != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Offload switch

OXA_STATUS _OxaTolvaSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (_OxaTolvaMacId(handle) < 20) return TOLVA_OXA_FEATURE_UNSUPPORTED;
  const std::uint32_t old = OxaGetEnabledOffloads(handle);
  // Work is done just for the offloads that change. Going from 0x50 to 0x90 gives on = 0x80 and
  // off = 0x40; these two share checksum bit 9, which therefore stays set.
  const std::uint32_t on = mask & ~old;
  const std::uint32_t off = old & ~mask;
  OXA_STATUS status = OXA_SUCCESS;

  // There is no matching step further down: switching segmentation off leaves the padding bit set.
  if ((on & TOLVA_OFFLOAD_SEGMENTATION) != 0) TolvaModify(handle, kTctl, 0, kTctlPadShort);
  if ((on & TOLVA_OFFLOAD_RX_CHECKSUM_4) != 0) OxaDebugPrint(kDebugFeature, "Checksum offload mode enabled\n");
  for (const ChecksumRow& row : kChecksumRows) {
    if ((on & row.offloads) != 0) {
      TolvaModify(handle, kRxChecksum, 0, row.bit);
      status = OXA_SUCCESS;
    }
  }
  for (const FeatureRow& row : kFeatureRows) {
    // A set-up shared by two offloads is not run again if one of them was already on.
    if ((on & row.offloads) == 0 || (old & row.offloads) != 0) continue;
    // The test is on the requested mask, not on what changes, so IPsec is also refused when MAC
    // security was already on and stays on. The remaining rows still run.
    if (row.offloads == TOLVA_OFFLOAD_IPSEC && (mask & TOLVA_OFFLOAD_MAC_SECURITY) != 0) {
      status = TOLVA_OXA_FEATURE_UNSUPPORTED;
      continue;
    }
    status = Feature(row.setup, handle, true);
  }

  // Switching off: a bit or set-up shared by two offloads goes off only when
  // neither of them stays on.
  for (const ChecksumRow& row : kChecksumRows) {
    // The second test looks at the requested mask, which already includes offloads switched on
    // above, so a newly enabled partner keeps the shared bit.
    if ((off & row.offloads) != 0 && (mask & row.offloads) == 0) {
      TolvaModify(handle, kRxChecksum, row.bit, 0);
      status = OXA_SUCCESS;
    }
  }
  for (const FeatureRow& row : kFeatureRows) {
    if ((off & row.offloads) != 0 && (mask & row.offloads) == 0) status = Feature(row.setup, handle, false);
  }
  // Each step that runs stores its status over the one before, so this is the result of the last
  // step; it is success if nothing had to change.
  return status;
}

// ---------------------------------------------------------------------------
// Counters

OXA_STATUS _OxaTolvaUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The reading is added to the running total and does not replace it. A direction that was not
  // asked for is not read, and its total stays as it was.
  if (transmit) family->TransmittedPackets += TolvaRead(handle, kTransmittedPackets);
  if (receive) family->ReceivedPackets += TolvaRead(handle, kReceivedPackets);
  return OXA_SUCCESS;
}

std::uint32_t _OxaTolvaGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return 0;
  family->FirstFailureCount += TolvaRead(handle, kFirstErrors);
  // The result is the accumulated total and not the new failures: 5 counted before and a reading
  // of 2 return 7. The stored counts are cut to 32 bits for the sum.
  std::uint32_t sum = static_cast<std::uint32_t>(family->FirstFailureCount);
  // For ids 0 to 2 the second register is not read and the sum is the first count alone.
  if (_OxaTolvaMacId(handle) > 2) {
    family->SecondFailureCount += TolvaRead(handle, kSecondErrors);
    sum += static_cast<std::uint32_t>(family->SecondFailureCount);
  }
  return sum;
}
