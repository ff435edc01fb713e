// Flow-steering filter settings, FCoE filtering, time synchronisation and the
// wake-up, VLAN, EEE and power-state forwarding functions.
#include "sdk/oxa/src/devicefilter_i.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
// Passed with __LINE__ to the handle check, the allocator and the forwarding templates, so each
// call carries its own source position.
constexpr const char kSourceFile[] = "devicefilter_i";
constexpr std::uint32_t kTimeSyncDebugMask = 0x100000;

// Answers for the refusals that never reach the family. The three entries are, in order, for an
// invalid handle, a bad argument and an operation the family does not provide.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kStatus = OXA_STATUS_FORWARD_ANSWERS;
// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
// All three refusals read as FALSE, so a caller cannot tell them from a real FALSE answered by the
// family.
constexpr OXA_FORWARD_ANSWERS<BOOLEAN> kFalse = {FALSE, FALSE, FALSE};

// Offsets that make the ports of the default flows; the flows stop after ten.
constexpr std::uint16_t kDefaultFlowOffsets[] = {1, 7, 11, 13, 17, 19, 23, 29};
// Must equal the number of entries in kDefaultFlowOffsets, because it is the modulus that keeps
// both index expressions inside the array.
constexpr std::uint32_t kDefaultFlowOffsetCount = 8;
// Bounds the search when the filters reject many candidates. Bases run up to 30 * 8000 = 240000,
// so late candidates wrap when they are cut to 16 bits.
constexpr std::uint32_t kDefaultFlowCandidates = 8000;
// One more than the largest offset, 29, so each candidate draws its two numbers from a block of
// its own until the 16-bit wrap.
constexpr std::uint32_t kDefaultFlowSpacing = 30;
constexpr std::uint16_t kDefaultFlowVlanId = 1;
constexpr std::uint8_t kDefaultFlowKinds = 3;
// One exponent step of a scaled value: raising the exponent by 1 stands for a factor of 1000 in
// the mantissa.
constexpr std::uint64_t kScaledValueBase = 1000;

// TRUE when one of the filters already uses the candidate's address or port.
bool CollidesWithFilters(const OXA_SKIMMET_FLOW* filters, std::uint32_t count, std::uint16_t a,
                         std::uint16_t b) {
  // One match among the four comparisons is enough to reject the candidate. A count of 0 never
  // enters the loop, so an empty table rejects nothing.
  for (std::uint32_t index = 0; index < count; ++index) {
    const OXA_SKIMMET_FLOW& filter = filters[index];
    if (filter.AddressA[0] == a || filter.AddressB[0] == b || filter.PortA == a ||
        filter.PortB == b) {
      return true;
    }
  }
  return false;
}

// Ten flows for the diagnostics that collide with none of the table's filters.
void FillDefaultFlows(OXA_SKIMMET_SETTINGS& settings, std::uint32_t count) {
  // Counts accepted flows apart from the candidate number i, so a rejected candidate leaves no gap
  // in DefaultFlows. If the candidates run out first, fewer than ten flows are written and nothing
  // reports it.
  std::uint32_t made = 0;
  for (std::uint32_t i = 0; i < kDefaultFlowCandidates && made < OXA_SKIMMET_DEFAULT_FLOW_COUNT;
       ++i) {
    const std::uint32_t base = kDefaultFlowSpacing * (i + 1);
    // Neighbouring offsets give two different numbers per candidate. Candidate 0 has base 30 and
    // gives 31 and 37; candidate 1 has base 60 and gives 67 and 71; candidate 7 has base 240 and
    // gives 269 and, with the index wrapped to the first offset, 241.
    const auto a = static_cast<std::uint16_t>(base + kDefaultFlowOffsets[i % kDefaultFlowOffsetCount]);
    const auto b =
        static_cast<std::uint16_t>(base + kDefaultFlowOffsets[(i + 1) % kDefaultFlowOffsetCount]);
    if (CollidesWithFilters(settings.Filters, count, a, b)) continue;
    OXA_SKIMMET_FLOW& flow = settings.DefaultFlows[made];
    // Only the fields assigned below change; anything else in the flow stays as it was.
    flow.VlanId = kDefaultFlowVlanId;
    flow.AddressA[3] = a;
    flow.AddressB[3] = b;
    flow.PortA = a;
    flow.PortB = b;
    // Cycles through 0, 1 and 2 by accepted flow, so ten flows get the kinds 0, 1, 2, 0, 1, 2, 0,
    // 1, 2, 0.
    flow.Kind = static_cast<std::uint8_t>(made % kDefaultFlowKinds);
    flow.EtherType = OXA_SKIMMET_DEFAULT_ETHER_TYPE;
    ++made;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Flow-steering filters.

OXA_STATUS OxaSetSkimmetFilters(OXA_ADAPTER_HANDLE handle, const OXA_SKIMMET_SETTINGS* settings,
                                std::uint8_t enable) {
  // Sizes the allocation, the copy and the collision check alike. The caller's table is read for
  // this many entries, whatever its real length.
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;

  // Taken before the settings are copied, because that copy overwrites the record's pointer with
  // the caller's.
  OXA_SKIMMET_FLOW* table = record->SkimmetSettings.Filters;
  // Allocated once and reused by later calls at its first size, so the filter count of an adapter
  // must not grow afterwards. Without enable 1 a missing table stays missing.
  if (table == nullptr && enable == 1) {
    table = static_cast<OXA_SKIMMET_FLOW*>(
        OxaAllocateMemory(count * sizeof(OXA_SKIMMET_FLOW), kSourceFile, __LINE__));
    if (table == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::memcpy(&record->SkimmetSettings, settings, sizeof(OXA_SKIMMET_SETTINGS));
  // Puts the adapter's own table back. Otherwise the record would point into memory that belongs
  // to the caller.
  record->SkimmetSettings.Filters = table;

  if (enable != 1) return OXA_SUCCESS;
  // Tested only after the settings were stored, so this answer still leaves the new settings, and
  // a table if one was just allocated, in the record.
  if (settings->Filters == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(table, settings->Filters, count * sizeof(OXA_SKIMMET_FLOW));
  // Has to follow the copy of the filters, since the collision check reads the adapter's table and
  // not the caller's.
  FillDefaultFlows(record->SkimmetSettings, count);
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetSkimmetFilters(OXA_ADAPTER_HANDLE handle, OXA_SKIMMET_SETTINGS* settings) {
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  const OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  // The structure copy replaces this pointer with the adapter's own, so it is saved here and
  // restored before returning. The caller keeps its buffer and does not receive the adapter's
  // pointer.
  OXA_SKIMMET_FLOW* callers_table = settings->Filters;
  std::memcpy(settings, &record->SkimmetSettings, sizeof(OXA_SKIMMET_SETTINGS));
  // With either table missing the filters are skipped, yet the call still succeeds with the other
  // settings. The caller's table must have room for count entries.
  if (callers_table != nullptr && record->SkimmetSettings.Filters != nullptr) {
    std::memcpy(callers_table, record->SkimmetSettings.Filters, count * sizeof(OXA_SKIMMET_FLOW));
  }
  settings->Filters = callers_table;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Time synchronisation settings.

OXA_STATUS OxaSetTimeSyncMode(OXA_ADAPTER_HANDLE handle, std::int32_t mode) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Only recorded here; no family operation is called.
  record->TimeSyncSettings.Mode = mode;
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetTimeSyncMode(OXA_ADAPTER_HANDLE handle, std::int32_t* mode) {
  const OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = record->TimeSyncSettings.Mode;
  return OXA_SUCCESS;
}

// The stored period is the unit in which OxaSetTimeSyncSdpFrequency counts, so it has to be set
// first. Changing it later does not recompute a HalfPeriodCount that is already stored.
OXA_STATUS OxaSetTimeSyncClockPeriod(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* period) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || period == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(&record->TimeSyncSettings.ClockPeriod, period, sizeof(OXA_SCALED_VALUE));
  return OXA_SUCCESS;
}

OXA_STATUS OxaGetTimeSyncClockPeriod(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period) {
  const OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || period == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(period, &record->TimeSyncSettings.ClockPeriod, sizeof(OXA_SCALED_VALUE));
  return OXA_SUCCESS;
}

// Works out the settings in the record without calling the family. A refused handle or pointer
// leaves them untouched, while a period that is too short also answers 1 but clears the output
// enable and the count, keeping the earlier TargetPeriod.
OXA_STATUS OxaSetTimeSyncSdpFrequency(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* frequency,
                                      std::uint8_t enable) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  std::uint64_t half_period = 0;
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  if (record != nullptr && frequency != nullptr) {
    OXA_TIME_SYNC_SETTINGS& settings = record->TimeSyncSettings;
    // Starts as zero because the result of the inversion is ignored. A zero frequency leaves the
    // mantissa at 0, which falls into the too-short branch below for any nonzero aligned clock
    // mantissa.
    OXA_SCALED_VALUE period = {};
    (void)OxaInvertScaledValue(frequency, &period);
    // A copy, because the alignment may rescale it and the stored ClockPeriod must not change.
    OXA_SCALED_VALUE clock = settings.ClockPeriod;
    (void)OxaAlignScaledValues(&period, &clock);
    // The exponents are equal by now, so this is a plain mantissa division, halved and rounded
    // down. Frequency mantissa 8, exponent 0 inverts to 125, exponent 1; against a clock of 5,
    // exponent 0 it aligns to 125000, giving 25000 clock periods and a half period of 12500.
    half_period = OxaDivideScaledValues(&clock, &period) >> 1;
    // Comparing mantissas alone is valid only because both values were brought to the same
    // exponent first.
    if (period.Mantissa < clock.Mantissa) {
      // Shorter than one clock period: the output cannot make it.
      settings.ClockOutputEnable = 0;
      settings.HalfPeriodCount = 0;
    } else {
      // Stores the period as aligned with the clock, so its exponent may be lower than the one the
      // inversion gave.
      settings.TargetPeriod = period;
      settings.ClockOutputEnable = enable;
      settings.HalfPeriodCount = static_cast<std::uint32_t>(half_period);
      result = OXA_SUCCESS;
    }
  }
  // Reached on every path, and prints 0 when the handle or the frequency was refused. The cast
  // matches %d and keeps only the low 32 bits.
  OxaDebugPrint(kTimeSyncDebugMask, "Sdp Delay = %d\n", static_cast<int>(half_period));
  return result;
}

// ---------------------------------------------------------------------------
// Scaled values.

OXA_STATUS OxaAlignScaledValues(OXA_SCALED_VALUE* a, OXA_SCALED_VALUE* b) {
  if (a == nullptr || b == nullptr) return OXA_INVALID_PARAMETER;
  // Equal exponents pick b, which is harmless since no steps follow. Only the value with the
  // larger exponent is rewritten: 5 with exponent 2 beside 7 with exponent 0 becomes 5000000 with
  // exponent 0.
  OXA_SCALED_VALUE* larger = a->Exponent > b->Exponent ? a : b;
  // Taken in 64 bits, as the difference of two extreme 32-bit exponents does not fit in 32.
  const std::int64_t difference =
      static_cast<std::int64_t>(a->Exponent) - static_cast<std::int64_t>(b->Exponent);
  const std::uint64_t steps = static_cast<std::uint64_t>(difference < 0 ? -difference : difference);
  // There is no overflow check, and the unsigned product wraps. A mantissa of 1 holds for six
  // steps, 10^18, but not for a seventh.
  for (std::uint64_t step = 0; step < steps; ++step) larger->Mantissa *= kScaledValueBase;
  larger->Exponent = static_cast<std::int32_t>(larger->Exponent - static_cast<std::int64_t>(steps));
  return OXA_SUCCESS;
}

OXA_STATUS OxaInvertScaledValue(const OXA_SCALED_VALUE* value, OXA_SCALED_VALUE* inverse) {
  if (inverse == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // A zero value has no inverse. Only the mantissa of the result is written; its exponent keeps
  // what the caller had there.
  if (value->Mantissa == 0) {
    inverse->Mantissa = 0;
    return OXA_INVALID_PARAMETER;
  }
  std::int64_t exponent = static_cast<std::int64_t>(value->Exponent) + 1;
  std::uint64_t numerator = kScaledValueBase;
  // Trades exponent for digits until the division is exact or the exponent reaches 0. Mantissa 8,
  // exponent 0 divides 1000 at once and gives 125, exponent 1. Mantissa 3 never divides evenly, so
  // it stops at 1000000 / 3 = 333333, exponent 0, with the remainder dropped.
  while (exponent > 0 && numerator % value->Mantissa != 0) {
    numerator *= kScaledValueBase;
    --exponent;
  }
  inverse->Exponent = static_cast<std::int32_t>(exponent);
  inverse->Mantissa = numerator / value->Mantissa;
  return OXA_SUCCESS;
}

// The divisor comes first in the parameter list. Unlike OxaAlignScaledValues it rescales a local
// mantissa and leaves both arguments unchanged.
std::uint64_t OxaDivideScaledValues(const OXA_SCALED_VALUE* divisor,
                                    const OXA_SCALED_VALUE* dividend) {
  if (divisor == nullptr || dividend == nullptr || divisor->Mantissa == 0) return 0;
  std::uint64_t mantissa = dividend->Mantissa;
  // A dividend of 2, exponent 1 over a divisor of 5, exponent 0 becomes 2000 / 5 = 400. The other
  // branch truncates at each step: 3999, exponent 0 over 2, exponent 1 becomes 3 / 2 = 1.
  if (divisor->Exponent < dividend->Exponent) {
    for (std::int64_t step = divisor->Exponent; step < dividend->Exponent; ++step) {
      mantissa *= kScaledValueBase;
    }
  } else {
    // Once the mantissa is 0 further divisions change nothing.
    for (std::int64_t step = dividend->Exponent; step < divisor->Exponent && mantissa != 0;
         ++step) {
      mantissa /= kScaledValueBase;
    }
  }
  return mantissa / divisor->Mantissa;
}

// ---------------------------------------------------------------------------
// FCoE and time-sync forwarding.

OXA_STATUS OxaEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  // The true stands where other forwarders pass the null test of a pointer, since there is none to
  // check here. An invalid handle is not answered with 1, unlike in the time-sync functions that
  // follow.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EnableRxFcoeFiltering>(
      handle, kSourceFile, __LINE__, true, enable);
}

// The null test is handed to the forwarder instead of returning early. As both refusals answer 1,
// the caller cannot tell an invalid handle from a missing pointer.
OXA_STATUS OxaGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTimeSyncSystemTime>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, time != nullptr, time);
}

OXA_STATUS OxaGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTimeSyncTxTimestamp>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, timestamp != nullptr, timestamp);
}

OXA_STATUS OxaGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTimeSyncRxTimestamp>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, timestamp != nullptr, timestamp);
}

OXA_STATUS OxaClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ClearTimeSyncTxTimestamp>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ClearTimeSyncRxTimestamp>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* sequence_id) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetTimeSyncRxSequenceId>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, sequence_id != nullptr,
      sequence_id);
}

// Both values go on in the given order without a range check here.
OXA_STATUS OxaAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t first,
                                      std::uint64_t second) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::AdjustTimeSyncFrequency>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, first, second);
}

OXA_STATUS OxaSetTimeSyncTargetTime(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetTimeSyncTargetTime>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, const OXA_SCALED_VALUE* clock) {
  // The operation takes a pointer to non-const, so it works on this copy and cannot alter the
  // caller's value. The copy ends with this call, so the family must not keep its address.
  OXA_SCALED_VALUE copy = {};
  if (clock != nullptr) std::memcpy(&copy, clock, sizeof(OXA_SCALED_VALUE));
  // The test has to look at clock itself, because the address of the copy is never null.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetTimeSyncClock>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, clock != nullptr, &copy);
}

OXA_STATUS OxaAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t offset) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::AdjustTimeSyncSystemTime>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, offset);
}

// ---------------------------------------------------------------------------
// Wake-up, VLAN ether types, EEE and power states.

OXA_STATUS OxaSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetWakeUpFilters>(handle, kSourceFile,
                                                                          __LINE__, true, filters);
}

OXA_STATUS OxaClearWakeUpStatus(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ClearWakeUpStatus>(handle, kSourceFile,
                                                                           __LINE__, true);
}

OXA_STATUS OxaGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetWakeUpStatus>(
      handle, kSourceFile, __LINE__, status != nullptr, status);
}

OXA_STATUS OxaGetVlanEtherTypeSettings(OXA_ADAPTER_HANDLE handle, std::uint32_t tag_kind,
                                       std::uint32_t* first, std::uint32_t* second,
                                       std::uint32_t* third, std::uint32_t* fourth,
                                       std::uint32_t* fifth) {
  // All five outputs are required, even if the caller wants just one of them. The tag kind is not
  // checked here and goes to the family as given.
  const bool outputs_given = first != nullptr && second != nullptr && third != nullptr &&
                             fourth != nullptr && fifth != nullptr;
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetVlanEtherTypeSettings>(
      handle, kSourceFile, __LINE__, outputs_given, tag_kind, first, second, third, fourth, fifth);
}

OXA_STATUS OxaSetDoubleVlanMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetDoubleVlanMode>(handle, kSourceFile,
                                                                           __LINE__, true, enable);
}

OXA_STATUS OxaSetVlanEtherTypes(OXA_ADAPTER_HANDLE handle, std::uint32_t first,
                                std::uint32_t second) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetVlanEtherTypes>(
      handle, kSourceFile, __LINE__, true, first, second);
}

BOOLEAN OxaCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  // Must come first, because the record is dereferenced below without any other test.
  if (handle == nullptr) return FALSE;
  const auto routine = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::CheckCsrAccessViaPciIo>(
      OxaGetAdapterStructure(handle)->Operations);
  return routine == nullptr ? FALSE : routine(handle);
}

OXA_STATUS OxaSetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t parameter,
                              std::uint32_t value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetEeeParameter>(
      handle, kSourceFile, __LINE__, true, parameter, value);
}

// The parameter number is passed on unchecked; only the output pointer is tested here.
OXA_STATUS OxaGetEeeParameter(OXA_ADAPTER_HANDLE handle, std::uint32_t parameter,
                              std::uint32_t* value) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetEeeParameter>(
      handle, kSourceFile, __LINE__, value != nullptr, parameter, value);
}

OXA_STATUS OxaGetEeeStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetEeeStatus>(
      handle, kSourceFile, __LINE__, status != nullptr, status);
}

OXA_STATUS OxaSetEeeDefaults(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetEeeDefaults>(handle, kSourceFile,
                                                                        __LINE__, true);
}

OXA_STATUS OxaEnableEee(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EnableEee>(handle, kSourceFile, __LINE__,
                                                                   true, enable);
}

OXA_STATUS OxaSetK1Mode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetK1Mode>(handle, kSourceFile, __LINE__,
                                                                   true, enable);
}

OXA_STATUS OxaSetJumboFrameWorkaround(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetJumboFrameWorkaround>(
      handle, kSourceFile, __LINE__, true, enable);
}

OXA_STATUS OxaCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* state) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::CheckOverheating>(
      handle, kSourceFile, __LINE__, state != nullptr, state);
}

OXA_STATUS OxaReloadNvm(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReloadNvm>(handle, kSourceFile, __LINE__,
                                                                   true);
}

// Names its refusal answers explicitly and takes the unmodified status set, so an invalid handle
// is not turned into 1.
OXA_STATUS OxaGetMediaStateCode(OXA_ADAPTER_HANDLE handle, std::uint32_t* code) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetMediaStateCode>(
      kStatus, handle, kSourceFile, __LINE__, code != nullptr, code);
}

// Needs the BOOLEAN answers, because a nonzero status code returned for a refusal would read as
// true.
BOOLEAN OxaIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsManageabilityEnabled>(
      kFalse, handle, kSourceFile, __LINE__, true);
}
