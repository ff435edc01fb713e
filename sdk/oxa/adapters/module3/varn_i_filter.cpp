// Receive filters of the 10G controllers from Frandle on: the 5-tuple
// filters, the Skimmet flow-steering filters and the ether-type filter of
// congestion-notification (BCN) frames, loaded from the adapter record's
// filter sets.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Turns filter sets kept in the adapter record into register writes and hardware-code calls. For
// the tuple and Skimmet sets, FilterCount gives the length of the loop, so the array behind the
// record must hold that many entries. Enable 0 tears a set down, 1 loads it, and another value is
// answered like a missing array. The BCN filter takes its queue, filter number and type as
// arguments instead. It shares its receive and control registers with _OxaVarnEnableBcn, which
// switches reception without touching the ether-type filter.
constexpr const char kSource[] = "varn_i";

// 5-tuple filter n.
constexpr std::uint32_t kTupleFirstAddress = 0xE000;
constexpr std::uint32_t kTupleSecondAddress = 0xE200;
constexpr std::uint32_t kTuplePorts = 0xE400;
constexpr std::uint32_t kTupleControl = 0xE600;
constexpr std::uint32_t kTupleQueue = 0xE800;
// Keeps everything but bits 21 to 27, the field that holds the queue number.
constexpr std::uint32_t kTupleQueueKeep = 0xF01FFFFF;
constexpr std::uint32_t kTupleLoaded = 0x40000000;
constexpr std::uint32_t kTupleEnabled = 0x80000000;

// Ether-type filters and the BCN receive path.
constexpr std::uint32_t kEtherTypeFilter = 0x5128;
constexpr std::uint32_t kEtherTypeQueue = 0xEC00;
constexpr std::uint32_t kBcnControl = 0x8B00;
constexpr std::uint32_t kBcnReceive = 0x4A90;
constexpr std::uint32_t kBcnEtherType = 0x8886;

// Skimmet removal registers.
constexpr std::uint32_t kSkimmetHash = 0xEE28;
constexpr std::uint32_t kSkimmetCommand = 0xEE2C;
constexpr std::uint32_t kSkimmetRemove = 2;
constexpr std::uint32_t kSkimmetTunnelMode = 0x400000;
constexpr std::uint32_t kSkimmetPacketBuffer = 3;

std::uint32_t FilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) { return OxaGetFilterCount(handle, kind); }

// Flow kind of an entry to the hardware's flow type; 0 leaves it as it was.
struct FlowKindRow {
  std::uint8_t kind;
  std::uint8_t flow_type;
  // When set, the four port bytes are taken out of the match.
  bool ports_masked;
};
// Kinds 10 to 12 have the flow types of kinds 0 to 2 with 0x10 added. A kind not listed leaves the
// flow type byte alone.
constexpr FlowKindRow kFlowKinds[] = {
    {0, 2, false}, {1, 1, false}, {2, 3, false}, {10, 18, false}, {11, 17, false}, {12, 19, false}, {13, 16, true},
};

// The most significant byte goes first: 0x1234 with width 2 is stored as 12 34.
void PutBytes(std::uint8_t* record, std::uint32_t at, std::uint32_t host_value, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i)
    record[at + i] = static_cast<std::uint8_t>(host_value >> (8 * (width - 1 - i)));  // network order
}

// Fills the hash input for one entry and narrows the mask where the entry
// leaves a field 0.
void FillSkimmetInput(const VARN_SKIMMET_ENTRY& e, bool tunnel, std::uint8_t* input, std::uint8_t* mask) {
  for (const FlowKindRow& row : kFlowKinds) {
    if (row.kind != e.FlowKind) continue;
    input[1] = row.flow_type;
    if (row.ports_masked) std::memset(mask + 48, 0, 4);
  }
  input[2] = input[3] = 0;
  // A value of 0 means "do not compare": its mask bytes are cleared and the input bytes are not
  // written.
  auto field = [&](std::uint32_t at, std::uint32_t value, std::uint32_t width) {
    if (value != 0) {
      PutBytes(input, at, value, width);
    } else {
      std::memset(mask + at, 0, width);
    }
  };
  field(4, e.SecondAddress[3], 4);
  field(20, e.FirstAddress[3], 4);
  // Unlike the other fields, the ports are written even when 0 and do not narrow the mask; only a
  // flow kind with ports_masked does that.
  PutBytes(input, 48, e.FirstPort, 2);
  PutBytes(input, 50, e.SecondPort, 2);
  field(52, e.FlexibleBytes, 2);
  if (tunnel) {
    field(36, e.TunnelByte, 1);
    field(42, e.TunnelWord, 2);
    field(44, e.TunnelDword, 4);
  }
}

std::uint32_t CommonWord(const VARN_SKIMT_FLOW_INPUT* input) { return varn_skimt_common_word(input); }

// A perfect-match filter is identified by its index and bucket hash, a signature filter by its
// hash alone, so index and mask matter only in perfect mode.
void RemoveSkimmetFilter(OXA_ADAPTER_HANDLE handle, VARN_SKIMT_FLOW_INPUT* input, const VARN_SKIMT_FLOW_INPUT* mask,
                         std::uint32_t index, bool perfect) {
  std::uint32_t hash_word = 0;
  if (perfect) {
    // The hash is computed into the record passed in, so a copy keeps the caller's input as it was
    // filled.
    VARN_SKIMT_FLOW_INPUT flow = *input;
    varn_skimt_compute_bucket_hash_frandle(&flow, mask);
    // The bucket hash is cut to 13 bits below the index: index 5 with hash bytes 0x34 and 0x12
    // gives 0x00051234.
    hash_word = index << 16 | ((std::uint32_t{flow.bucket_hash[1]} << 8 | flow.bucket_hash[0]) & 0x1FFF);
  } else {
    hash_word = varn_skimt_compute_signature_hash_frandle(varn_skimt_word(input, 0), CommonWord(input));
  }
  // The hash word names the filter to remove, so it has to be in place before the command is
  // written.
  VarnWr(handle, kSkimmetHash, hash_word);
  VarnWr(handle, kSkimmetCommand, kSkimmetRemove);
}

}  // namespace

// Kind 0 counts the ether-type filters, 1 the tuple filters and 2 the Skimmet filters. The count
// also bounds the register index: tuple filter 127 has its first address at 0xE1FC, just below the
// next bank at 0xE200.
std::uint32_t _OxaVarnGetFilterCount(OXA_ADAPTER_HANDLE handle, std::uint32_t kind) {
  if (_OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK) return 0;
  switch (kind) {
    case 0: return 8;
    case 1: return 128;
    case 2: return 8191;
    default: return 0;
  }
}

// The queue register is read and rewritten because it holds other bits as well. Of the registers
// set to 0, control comes first, which drops the enable bit before the addresses and ports change.
void _OxaVarnClearTupleFilter(OXA_ADAPTER_HANDLE handle, std::uint32_t n) {
  VarnWr(handle, kTupleQueue + 4 * n, VarnRd(handle, kTupleQueue + 4 * n) & kTupleQueueKeep);
  for (std::uint32_t base : {kTupleControl, kTupleFirstAddress, kTupleSecondAddress, kTuplePorts})
    VarnWr(handle, base + 4 * n, 0);
}

// Loads a set with one filled entry through the normal tuple filter call, asking for all filters
// to be cleared first. If memory runs out, the defaults are left out and the result is still
// success.
OXA_STATUS _OxaVarnSetTupleFilterDefaults(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t count = FilterCount(handle, 1);
  if (count == 0) return OXA_SUCCESS;
  // Sized for the full filter count, not for the one entry in use, because loading a set walks
  // that many. The zeroed rest has no first address and is passed over.
  auto* entries = static_cast<VARN_TUPLE_ENTRY*>(OxaAllocateMemory(count * sizeof(VARN_TUPLE_ENTRY), kSource, __LINE__));
  if (entries == nullptr) return OXA_SUCCESS;
  std::memset(entries, 0, count * sizeof(VARN_TUPLE_ENTRY));
  entries[0] = {20, 21, 20, 21, 0, 1, 0, 1, 1, 1, 0};
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = reinterpret_cast<OXA_TUPLE_FILTER*>(entries);
  settings.Settings[VARN_TUPLE_CLEAR_ALL_BYTE] = 1;
  (void)OxaSetTupleFilters(handle, &settings, 1);
  OxaFreeMemory(entries, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupTupleFilters(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "In function _OxaVarnSetupTupleFilters\n");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  const std::uint32_t count = FilterCount(handle, 1);
  if (enable == 0) {
    for (std::uint32_t n = 0; n < count; ++n) _OxaVarnClearTupleFilter(handle, n);
    return OXA_SUCCESS;
  }
  const OXA_TUPLE_FILTER* filters = record->TupleFilters.Filters;
  // Settings are looked at only after this test, so a load without an array changes no register.
  if (enable != 1 || filters == nullptr) return VARN_OXA_NO_FILTER_ARRAY;
  if (record->TupleFilters.Settings[VARN_TUPLE_CLEAR_ALL_BYTE] == 1)
    for (std::uint32_t n = 0; n < count; ++n) _OxaVarnClearTupleFilter(handle, n);
  for (std::uint32_t n = 0; n < count; ++n) {
    VARN_TUPLE_ENTRY e;
    std::memcpy(&e, &filters[n], sizeof e);
    if (e.Clear == 1) {
      _OxaVarnClearTupleFilter(handle, n);
      continue;
    }
    // An entry with Clear 0 and no first address leaves its hardware filter as it is; only Clear 1
    // or the clear-all setting empties it.
    if (e.Clear != 0 || e.FirstAddress == 0) continue;
    // Addresses and ports go in before the control word, so a cleared filter does not become
    // enabled while they are still 0.
    VarnWr(handle, kTupleFirstAddress + 4 * n, VarnSwap32(e.FirstAddress));
    VarnWr(handle, kTupleSecondAddress + 4 * n, VarnSwap32(e.SecondAddress));
    VarnWr(handle, kTuplePorts + 4 * n,
           std::uint32_t{VarnSwap16(e.FirstPort)} | std::uint32_t{VarnSwap16(e.SecondPort)} << 16);
    // Protocol 1, priority 3, mask 2 and Enable 1 give 0xC400000D. Each value is cut to its field,
    // so an oversized one cannot spill into the loaded or enabled bit.
    std::uint32_t control = (e.Protocol & 3u) | (e.Priority & 7u) << 2 | (e.Mask & 0x1Fu) << 25 | kTupleLoaded;
    if (e.Enable == 1) control |= kTupleEnabled;
    VarnWr(handle, kTupleControl + 4 * n, control);
    VarnWr(handle, kTupleQueue + 4 * n,
           (VarnRd(handle, kTupleQueue + 4 * n) & kTupleQueueKeep) | (e.Queue & 0x7Fu) << 21);
  }
  return OXA_SUCCESS;
}

// Order matters on a load: the tables are reinitialized if asked, then the matching mode is set,
// and only then are entries added or removed.
OXA_STATUS _OxaVarnSetupSkimmetFilters(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "In function _OxaVarnSetupSkimmetFilters\n");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  VARN_HW* hw = _OxaVarnHw(handle);
  if (record == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (enable == 0) {
    (void)varn_reinit_skimt_tables_frandle(hw);
    return OXA_SUCCESS;
  }
  const OXA_SKIMMET_SETTINGS& settings = record->SkimmetSettings;
  if (enable != 1 || settings.Filters == nullptr) return VARN_OXA_NO_FILTER_ARRAY;
  const auto* entries = reinterpret_cast<const std::uint8_t*>(settings.Filters);
  VARN_SKIMT_FLOW_INPUT input{};
  VARN_SKIMT_FLOW_INPUT mask;
  auto* mask_bytes = reinterpret_cast<std::uint8_t*>(&mask);
  auto* input_bytes = reinterpret_cast<std::uint8_t*>(&input);
  std::memset(&mask, 0xFF, sizeof mask);
  // These bytes stay out of the match. FillSkimmetInput sets input bytes 2 and 3 to 0 and does not
  // write 0, 54 or 55.
  mask_bytes[0] = mask_bytes[2] = mask_bytes[3] = mask_bytes[54] = mask_bytes[55] = 0;
  if (settings.ReinitializeTables == 1) (void)varn_reinit_skimt_tables_frandle(hw);
  VARN_SKIMMET_ENTRY first;
  // Tunnel mode is taken from the first entry and applies to the whole set; the flag in later
  // entries is not looked at.
  std::memcpy(&first, entries, sizeof first);
  const bool tunnel = (first.TunnelMode & kSkimmetTunnelMode) != 0;
  const bool perfect = settings.PerfectMatchMode == 1;
  if (perfect) {
    (void)varn_init_skimt_perfect_frandle(hw, kSkimmetPacketBuffer, tunnel);
  } else {
    (void)varn_init_skimt_signature_frandle(hw, kSkimmetPacketBuffer);
  }
  const std::uint32_t count = FilterCount(handle, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    VARN_SKIMMET_ENTRY e;
    std::memcpy(&e, entries + i * sizeof e, sizeof e);
    FillSkimmetInput(e, tunnel, input_bytes, mask_bytes);
    // Action 0 adds the entry and 1 removes it; other values leave the hardware alone.
    if (e.Action == 0) {
      if (perfect) {
        VARN_SKIMT_FLOW_INPUT flow = input;
        (void)varn_skimt_add_perfect_filter_frandle(hw, &flow, &mask, static_cast<std::uint16_t>(i), e.Queue, tunnel);
      } else {
        varn_skimt_add_signature_filter_frandle(hw, varn_skimt_word(&input, 0), CommonWord(&input), e.Queue);
      }
    } else if (e.Action == 1) {
      RemoveSkimmetFilter(handle, &input, &mask, i, perfect);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t queue, std::uint8_t filter,
                                  std::uint16_t ether_type, std::uint32_t enable) {
  const std::uint32_t queues = OxaGetRxQueueCount(handle);
  const std::uint32_t filters = FilterCount(handle, 0);
  // The two zero tests also protect the modulo operations below from dividing by zero.
  if (_OxaVarnMacType(handle) < VARN_OXA_MAC_FRANDLE || queues == 0 || filters == 0) return VARN_OXA_NOT_IMPLEMENTED;
  // Numbers out of range wrap instead of failing: with eight filters, filter 9 uses filter 1.
  const std::uint32_t r = filter % filters;
  const std::uint32_t q = queue % queues;
  if (enable != 1) {
    VarnWr(handle, kBcnControl, 0);
    VarnWr(handle, kBcnReceive, 0);
    VarnWr(handle, kEtherTypeFilter + 4 * r, 0);
    return OXA_SUCCESS;
  }
  // The filter matches BCN frames whatever the ether type asked for; asking
  // for the BCN type itself also switches the BCN receive path on.
  std::uint32_t value = 0x80000000u | kBcnEtherType;
  if (ether_type == kBcnEtherType) {
    VarnModify(handle, kBcnControl, 0, 0x88860000);
    // Writes 0x000088FF. This has to come before value is changed to 0x90008886, or bit 28 would
    // end up in the receive register too.
    VarnWr(handle, kBcnReceive, (value & 0x7FFFFF00) | 0xFF);
    OxaDebugPrint(0x100000, "Queue %d and filter %d for BCN\n", static_cast<int>(q), static_cast<int>(r));
    value = 0x90000000u | kBcnEtherType;
  }
  VarnWr(handle, kEtherTypeFilter + 4 * r, value);
  // Only bits 16 to 22 are replaced and bit 31 is set: queue 5 adds 0x80050000 to the bits kept.
  VarnWr(handle, kEtherTypeQueue + 4 * r,
         (VarnRd(handle, kEtherTypeQueue + 4 * r) & 0xFF80FFFF) | 0x80000000u | q << 16);
  return OXA_SUCCESS;
}

// On controllers before Frandle, switching off succeeds as there is nothing to do, while any
// nonzero value is refused. From Frandle on, values other than 1 switch reception off.
OXA_STATUS _OxaVarnEnableBcn(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  if (_OxaVarnMacType(handle) < VARN_OXA_MAC_FRANDLE) return enable != 0 ? VARN_OXA_OFFLOAD_UNSUPPORTED : OXA_SUCCESS;
  const std::uint32_t value = VarnRd(handle, kBcnReceive);
  if (enable == 1) {
    VarnWr(handle, kBcnReceive, (value & 0x7FFFFF00) | 0xFF);
    VarnModify(handle, kBcnControl, 0, 0x88860000);
  } else {
    // Clears the low byte and bit 31 and keeps the rest: 0x000012FF becomes 0x00001200. The
    // control register is left as it is.
    VarnWr(handle, kBcnReceive, value & 0x7FFFFF00);
  }
  return OXA_SUCCESS;
}
