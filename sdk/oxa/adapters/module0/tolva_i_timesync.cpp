// Time synchronisation of a 1G adapter.
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_timesync.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr char kSource[] = "tolva_i";
constexpr std::uint32_t kDebugTimeSync = 0x100000;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kCtrlTargetLevel = 1u << 18;
constexpr std::uint32_t kAuxiliaryOutput = 0x003C;
constexpr std::uint32_t kSystemTimeLow = 0xB600;
constexpr std::uint32_t kSystemTimeHigh = 0xB604;
constexpr std::uint32_t kIncrement = 0xB608;
constexpr std::uint32_t kAdjustLow = 0xB60C;
constexpr std::uint32_t kAdjustHigh = 0xB610;
constexpr std::uint32_t kTxControl = 0xB614;
constexpr std::uint32_t kTxStampLow = 0xB618;
constexpr std::uint32_t kTxStampHigh = 0xB61C;
constexpr std::uint32_t kRxControl = 0xB620;
constexpr std::uint32_t kRxStampLow = 0xB624;
constexpr std::uint32_t kRxStampHigh = 0xB628;
constexpr std::uint32_t kRxSequence = 0xB630;
constexpr std::uint32_t kEtherType = 0xB634;
constexpr std::uint32_t kAuxiliaryControl = 0xB640;
constexpr std::uint32_t kTargetLow = 0xB644;
constexpr std::uint32_t kTargetHigh = 0xB648;
constexpr std::uint32_t kResidue = 0xB6F8;
constexpr std::uint32_t kEtherTypeQueueFilter = 0x5CB0;
constexpr std::uint32_t kEtherTypeCompanion = 0x5F50;

constexpr std::uint32_t kStampValid = 1u << 0;
constexpr std::uint32_t kStampEnable = 1u << 4;
constexpr std::uint32_t kTargetEnable = 1u << 0;
constexpr std::uint32_t kStopClock = 1u << 31;
// In the frequency and clock functions for ids below 64, this bit is set above a 24-bit increment
// in every value written. Values for ids from 64 on are built without it, because there bit 31 is
// a sign and the rest a magnitude.
constexpr std::uint32_t kIncrementPeriodOne = 0x01000000;
constexpr std::int64_t kLargestAdjustment = 999999900;
// A hundred misses in a row pass; the next one fails.
constexpr std::uint32_t kToleratedMissLimit = 100;

// Transmit-timestamp misses tolerated in a row (all adapters).
std::uint32_t g_tolerated_misses = 0;


// Both the get and the clear functions end here. With the valid bit unset, no stamp register is
// read, the result is 0 and the status is TOLVA_OXA_NO_TIMESTAMP. A null out is allowed, since the
// clear functions want only the register reads.
OXA_STATUS ReadStamp(OXA_ADAPTER_HANDLE handle, std::uint32_t control, std::uint32_t low, std::uint32_t high,
                     std::uint64_t* out) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  std::uint64_t stamp = 0;
  OXA_STATUS status = TOLVA_OXA_NO_TIMESTAMP;
  if ((TolvaRead(handle, control) & kStampValid) != 0) {
    stamp = TolvaRead(handle, low);
    stamp |= static_cast<std::uint64_t>(TolvaRead(handle, high)) << 32;
    status = OXA_SUCCESS;
  }
  if (out != nullptr) *out = stamp;
  return status;
}

// The negation is done in unsigned arithmetic, so the most negative value gives 2^63 instead of
// overflowing a signed type.
std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

// Everything but the clock period is zero. The settings go through OxaSetTimeSyncSettings rather
// than straight into the adapter structure.
OXA_STATUS _OxaTolvaSetDefaultTimeSyncSettings(OXA_ADAPTER_HANDLE handle) {
  OXA_TIME_SYNC_SETTINGS settings{};
  settings.ClockPeriod = {1, _OxaTolvaMacId(handle) >= 64 ? 2 : 0};
  return OxaSetTimeSyncSettings(handle, &settings);
}

// The old target is zeroed and the stop bit is cleared, so the clock runs from here on. The other
// auxiliary control bits, the target enable among them, keep their state. The handle is not
// checked, so the caller must have done it.
OXA_STATUS _OxaTolvaSetupTimeSyncTarget(OXA_ADAPTER_HANDLE handle, std::uint8_t auxiliary_output) {
  TolvaWrite(handle, kAuxiliaryOutput, auxiliary_output != 0 ? 0x100 : 0);
  TolvaWrite(handle, kTargetLow, 0);
  TolvaWrite(handle, kTargetHigh, 0);
  TolvaWrite(handle, kAuxiliaryControl, TolvaRead(handle, kAuxiliaryControl) & ~kStopClock);
  return OXA_SUCCESS;
}

// The order matters: defaults first, then timestamping on, then the clock, the target unit and the
// frame filter, and last the draining of old stamps. The statuses of the helper calls are dropped,
// so success means only that the handle and the id were accepted.
OXA_STATUS _OxaTolvaSetupTimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN set_defaults, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = adapter->MacType;
  if (!TolvaHasTimeSync(id)) return TOLVA_OXA_FEATURE_UNSUPPORTED;
  // This comes before the enable test, so defaults are stored even when timestamping is being
  // switched off, and the steps below read the settings after the defaults went in.
  if (set_defaults) (void)_OxaTolvaSetDefaultTimeSyncSettings(handle);
  if (!enable) {
    // Only the enable bit is taken out, and the other control bits survive. The two reads after it
    // are made for their effect on the device, as their values are discarded.
    TolvaWrite(handle, kTxControl, TolvaRead(handle, kTxControl) & ~kStampEnable);
    TolvaWrite(handle, kRxControl, TolvaRead(handle, kRxControl) & ~kStampEnable);
    (void)TolvaRead(handle, kRxStampHigh);
    (void)TolvaRead(handle, kTxStampHigh);
    return OXA_SUCCESS;
  }
  TolvaWrite(handle, kTxControl, kStampEnable);
  TolvaWrite(handle, kRxControl, kStampEnable);
  OXA_TIME_SYNC_SETTINGS& settings = adapter->TimeSyncSettings;
  // The increment register has a different format from id 64 on, hence two clock functions. Each
  // gets a pointer into the very settings it may overwrite, and so copies the period before it
  // starts.
  if (id >= 64) {
    (void)_OxaTolvaSetTimeSyncClockLottu(handle, &settings.ClockPeriod);
  } else {
    (void)_OxaTolvaSetTimeSyncClock(handle, &settings.ClockPeriod);
  }
  if (id >= 62) (void)_OxaTolvaSetupTimeSyncTarget(handle, settings.ClockOutputEnable);

  // A Mode of 0 limits timestamping to EtherType 0x88F7, the one IEEE 1588 uses over Ethernet, and
  // any other Mode drops that limit. Ids 62 and 64 and above do this with an EtherType queue
  // filter, while 31 and 52 use the register of the time-sync block.
  const bool all_frames = settings.Mode != 0;
  if (id == 62 || id >= 64) {
    TolvaWrite(handle, kEtherTypeQueueFilter, all_frames ? 0 : 0xC40088F7);
    TolvaWrite(handle, kEtherTypeCompanion, all_frames ? 0 : 0x100);
  } else {
    const std::uint32_t value = all_frames ? 0x88F7 : 0x010088F7;
    TolvaWrite(handle, kEtherType, value);
    if (id == 31) TolvaWrite(handle, kEtherType, value);
  }
  // Reading is also how the clear functions drop a stamp, so these two rounds of discarded reads
  // keep one captured earlier from being taken for a new one.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t offset : {kRxStampHigh, kTxStampHigh, kRxSequence, kTxControl, kRxControl}) {
      (void)TolvaRead(handle, offset);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (time == nullptr) return OXA_INVALID_PARAMETER;
  // The residue itself is not used. What counts is the order: on these ids it is read before the
  // low and high halves.
  if (_OxaTolvaMacId(handle) > 63) (void)TolvaRead(handle, kResidue);
  std::uint64_t value = TolvaRead(handle, kSystemTimeLow);
  value |= static_cast<std::uint64_t>(TolvaRead(handle, kSystemTimeHigh)) << 32;
  *time = value;
  return OXA_SUCCESS;
}

// The clock is stopped while its halves are written, so the low half cannot carry into the high
// one in between. Writing back the saved control word restarts it only if it was running before.
// The handle is not checked here.
OXA_STATUS _OxaTolvaSetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t time) {
  const std::uint32_t auxiliary = TolvaRead(handle, kAuxiliaryControl);
  TolvaWrite(handle, kAuxiliaryControl, auxiliary | kStopClock);
  TolvaWrite(handle, kSystemTimeLow, static_cast<std::uint32_t>(time));
  TolvaWrite(handle, kSystemTimeHigh, static_cast<std::uint32_t>(time >> 32));
  TolvaWrite(handle, kAuxiliaryControl, auxiliary);
  return OXA_SUCCESS;
}

// Without a waiting stamp the caller gets 0 and TOLVA_OXA_NO_TIMESTAMP, so the status has to be
// tested before the value is used.
OXA_STATUS _OxaTolvaGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return ReadStamp(handle, kTxControl, kTxStampLow, kTxStampHigh, timestamp);
}

OXA_STATUS _OxaTolvaGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return ReadStamp(handle, kRxControl, kRxStampLow, kRxStampHigh, timestamp);
}

// Clearing is a read with the result thrown away. If no stamp was waiting, the status is
// TOLVA_OXA_NO_TIMESTAMP, which here means there was nothing to clear.
OXA_STATUS _OxaTolvaClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return ReadStamp(handle, kTxControl, kTxStampLow, kTxStampHigh, nullptr);
}

OXA_STATUS _OxaTolvaClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return ReadStamp(handle, kRxControl, kRxStampLow, kRxStampHigh, nullptr);
}

// The id is the upper half of the register: 0x12340000 gives 0x1234. The valid bit is not
// consulted, so the caller has to know that a receive stamp is present.
OXA_STATUS _OxaTolvaGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  *id = static_cast<std::uint16_t>(TolvaRead(handle, kRxSequence) >> 16);
  return OXA_SUCCESS;
}

// The amount is a signed number carried in an unsigned parameter. The change is taken from the
// increment now in the register, so repeated calls build on each other. With an increment of
// 8000000, an amount of -100 and a base of 1000000, the change is 800 and the new increment
// 7999200. The product fits 64 bits for magnitudes up to 2^40. A base of 0 counts as nothing to
// do, whereas the Lottu variant rejects it.
OXA_STATUS _OxaTolvaAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t base, std::uint64_t amount) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (base == 0) return OXA_SUCCESS;
  const auto signed_amount = static_cast<std::int64_t>(amount);
  const std::uint64_t current = TolvaRead(handle, kIncrement) & 0xFFFFFF;
  const std::uint64_t change = Magnitude(signed_amount) * current / base;
  std::uint64_t value = 0;
  if (signed_amount > 0) {
    value = current + change;
  } else {
    value = change >= current ? 0 : current - change;
  }
  // The increment is held between 1 and 0xFFFFFF: a zero would stop the clock from advancing, and
  // a larger value would spill into the bits above the 24-bit field.
  if (value < 1) value = 1;
  TolvaWrite(handle, kIncrement, value < kIncrementPeriodOne ? static_cast<std::uint32_t>(value) | kIncrementPeriodOne
                                                        : 0x01FFFFFF);
  return OXA_SUCCESS;
}

// The register holds sign and magnitude, not two's complement, so it is decoded, changed and
// encoded again. The change is added to the adjustment already there. An amount of -100 with a
// base of 1000000000 gives -3435 after truncation, and from a register of 0 that is written as
// 0x80000D6B.
OXA_STATUS _OxaTolvaAdjustTimeSyncFrequencyLottu(OXA_ADAPTER_HANDLE handle, std::uint64_t base,
                                                 std::uint64_t amount) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (base == 0) return OXA_INVALID_PARAMETER;
  const std::uint32_t raw = TolvaRead(handle, kIncrement);
  const std::int64_t magnitude = raw & 0x7FFFFFFF;
  const std::int64_t current = (raw & 0x80000000u) != 0 ? -magnitude : magnitude;
  const auto signed_amount = static_cast<std::int64_t>(amount);
  const auto signed_base = static_cast<std::int64_t>(base);
  std::int64_t change = 0;
  // Below 2^27 the product with 2^35 stays under 2^62, so exact integer arithmetic can be used.
  if (Magnitude(signed_amount) < (1ull << 27)) {
    change = signed_amount * (std::int64_t{1} << 35) / signed_base;
  } else {
    // Too large for the product in 64 bits: the same ratio in floating point.
    change = static_cast<std::int64_t>(static_cast<long double>(signed_amount) * 34359738368.0L /
                                       static_cast<long double>(signed_base));
  }
  const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(current + change));
  const std::uint32_t written =
      sum < 0 ? 0x80000000u | (static_cast<std::uint32_t>(0 - static_cast<std::int64_t>(sum)) & 0x7FFFFFFF)
              : static_cast<std::uint32_t>(sum);
  return OxaWriteMacRegister32(handle, kIncrement, written);
}

// The increment is the reference period {16, 2} divided by the wanted one, after both went through
// OxaAlignScaledValues. Aligned mantissas of 16 and 8 give 2, written as 0x01000002. The caller's
// period is copied first and stays untouched.
OXA_STATUS _OxaTolvaSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (period == nullptr) return OXA_INVALID_PARAMETER;
  OXA_SCALED_VALUE p = *period;
  OXA_SCALED_VALUE r = {16, 2};
  (void)OxaAlignScaledValues(&p, &r);
  // This guards the division against zero and the increment against becoming 0. A period that
  // fails the test is not an error: the reference period is stored in the settings in its place,
  // and the smallest increment is written.
  if (r.Mantissa >= p.Mantissa && p.Mantissa != 0) {
    TolvaWrite(handle, kIncrement, static_cast<std::uint32_t>(r.Mantissa / p.Mantissa) | kIncrementPeriodOne);
  } else {
    adapter->TimeSyncSettings.ClockPeriod = {r.Mantissa, 2};
    TolvaWrite(handle, kIncrement, kIncrementPeriodOne | 1);
  }
  return OXA_SUCCESS;
}

// These ids run at one fixed period, {1, 2}. Any other request still succeeds, but the stored
// setting is changed to the fixed period. Writing 0 also discards whatever
// _OxaTolvaAdjustTimeSyncFrequencyLottu had built up.
OXA_STATUS _OxaTolvaSetTimeSyncClockLottu(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* period) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (period == nullptr) return OXA_INVALID_PARAMETER;
  OXA_SCALED_VALUE p = *period;
  OXA_SCALED_VALUE r = {1, 2};
  (void)OxaAlignScaledValues(&p, &r);
  if (p.Mantissa != r.Mantissa) adapter->TimeSyncSettings.ClockPeriod = {r.Mantissa, 2};
  TolvaWrite(handle, kIncrement, 0);
  return OXA_SUCCESS;
}

// The offset goes out as a magnitude with its sign in bit 31 of the high half, low half first. A
// delta of -5 writes 5 and then 0x80000000.
OXA_STATUS _OxaTolvaAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t magnitude = Magnitude(delta);
  TolvaWrite(handle, kAdjustLow, static_cast<std::uint32_t>(magnitude));
  const auto high = static_cast<std::uint32_t>(magnitude >> 32) & 0x7FFFFFFF;
  TolvaWrite(handle, kAdjustHigh, delta < 0 ? high | 0x80000000u : high);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaAdjustTimeSyncSystemTimePembrix(OXA_ADAPTER_HANDLE handle, std::int64_t delta) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t magnitude = Magnitude(delta);
  // One register takes a sign in bit 31 and a 30-bit magnitude. The limit of 999999900 is below
  // 2^30, so the mask cuts nothing off. A delta of 0 writes nothing.
  if (magnitude <= static_cast<std::uint64_t>(kLargestAdjustment)) {
    const std::uint32_t value = (delta < 0 ? 0x80000000u : 0) | (static_cast<std::uint32_t>(magnitude) & 0x3FFFFFFF);
    if (value != 0) TolvaWrite(handle, kAdjustLow, value);
    return OXA_SUCCESS;
  }
  std::uint64_t now = 0;
  (void)OxaGetTimeSyncSystemTime(handle, &now);
  // Larger steps replace the whole clock value. The unsigned addition wraps, so a negative delta
  // subtracts.
  return _OxaTolvaSetTimeSyncSystemTime(handle, now + static_cast<std::uint64_t>(delta));
}

// Keeps the next target armed on a multiple of the period, and has to be called again as targets
// pass. A target that is still ahead by at most one period is left alone.
OXA_STATUS _OxaTolvaSetTimeSyncTargetTime(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t period = adapter->TimeSyncSettings.TargetPeriod.Mantissa;
  // The period divides the current time below, so zero has to be turned away here.
  if (period == 0) return OXA_INVALID_PARAMETER;
  const std::uint32_t auxiliary = TolvaRead(handle, kAuxiliaryControl);
  std::uint64_t now = 0;
  (void)OxaGetTimeSyncSystemTime(handle, &now);
  bool rearm = true;
  if ((auxiliary & kTargetEnable) != 0) {
    const std::uint64_t target =
        static_cast<std::uint64_t>(TolvaRead(handle, kTargetHigh)) << 32 | TolvaRead(handle, kTargetLow);
    OxaDebugPrint(kDebugTimeSync, "SystemTime   %08X'%08X\n", static_cast<std::uint32_t>(now >> 32),
                  static_cast<std::uint32_t>(now));
    OxaDebugPrint(kDebugTimeSync, "TargetTime   %08X'%08X\n", static_cast<std::uint32_t>(target >> 32),
                  static_cast<std::uint32_t>(target));
    // A target more than one period ahead can be left behind when the clock is set back, and
    // waiting for it would leave a gap.
    rearm = target < now || target - now > period;
  }
  if (!rearm) return OXA_SUCCESS;
  OxaDebugPrint(kDebugTimeSync, "Reset\n");
  // The next multiple strictly after now: at 2500 with a period of 1000, k is 3 and the target
  // 3000.
  const std::uint64_t k = now / period + 1;
  const bool level = (TolvaRead(handle, kCtrl) & kCtrlTargetLevel) != 0;
  // Even multiples are armed only while the level is low and odd ones only while it is high, which
  // ties the level to the parity of the multiple. In the example k is 3, so a low level arms
  // nothing, and a call after 3000 finds k at 4 and arms 4000. Skipping still returns success.
  if ((k % 2 == 0) != level) {
    const std::uint64_t target = k * period;
    TolvaWrite(handle, kTargetLow, static_cast<std::uint32_t>(target));
    TolvaWrite(handle, kTargetHigh, static_cast<std::uint32_t>(target >> 32));
    // The enable bit goes in last, so a target that was not yet armed is complete before it can
    // fire.
    TolvaWrite(handle, kAuxiliaryControl, TolvaRead(handle, kAuxiliaryControl) | kTargetEnable);
  }
  return OXA_SUCCESS;
}

// Passes when both directions have a valid, nonzero stamp. The receive side is tested first, and a
// missing receive bit fails at once without touching the miss counter.
OXA_STATUS _OxaTolvaVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint32_t rx = TolvaRead(handle, kRxControl);
  if ((rx & kStampValid) == 0) {
    OxaDebugPrint(kDebugTimeSync, "Valid Bit not set for Rx 0x%X\n", rx);
    return TOLVA_OXA_TIMESTAMP_CHECK_FAILED;
  }
  OxaDebugPrint(kDebugTimeSync, "TSYNCRXCTL set to Rx 0x%X\n", rx);
  const std::uint32_t tx = TolvaRead(handle, kTxControl);
  bool tolerated = false;
  if ((tx & kStampValid) == 0) {
    OxaDebugPrint(kDebugTimeSync, "Valid Bit not set for Tx %d\n", static_cast<int>(tx));
    // Only this MAC with media type 3 may lack a transmit stamp. The miss is counted and the
    // receive stamp is still checked.
    if (_OxaTolvaMacId(handle) == TOLVA_OXA_MAC_JARNEL && OxaGetMediaType(handle) == 3) {
      tolerated = true;
      ++g_tolerated_misses;
    } else {
      g_tolerated_misses = 0;
      return TOLVA_OXA_TIMESTAMP_CHECK_FAILED;
    }
  }
  OXA_STATUS status = OXA_SUCCESS;
  const std::uint32_t rx_high = TolvaRead(handle, kRxStampHigh);
  const std::uint32_t rx_low = TolvaRead(handle, kRxStampLow);
  if (rx_high == 0 && rx_low == 0) {
    OxaDebugPrint(kDebugTimeSync, "Timestamp is 0 for Rx %d %d\n", static_cast<int>(rx_high), static_cast<int>(rx_low));
    status = TOLVA_OXA_TIMESTAMP_CHECK_FAILED;
  } else {
    const std::uint32_t tx_high = TolvaRead(handle, kTxStampHigh);
    const std::uint32_t tx_low = TolvaRead(handle, kTxStampLow);
    if (tx_high == 0 && tx_low == 0) {
      OxaDebugPrint(kDebugTimeSync, "Timestamp is 0 for Tx %d %d\n", static_cast<int>(tx_high),
                    static_cast<int>(tx_low));
      if (!tolerated) status = TOLVA_OXA_TIMESTAMP_CHECK_FAILED;
    }
  }
  if (!tolerated) {
    // A set transmit valid bit ends the run of misses, even if the stamps then turn out to be
    // zero.
    g_tolerated_misses = 0;
  } else if (g_tolerated_misses > kToleratedMissLimit) {
    status = TOLVA_OXA_TIMESTAMP_CHECK_FAILED;
  }
  return status;
}
