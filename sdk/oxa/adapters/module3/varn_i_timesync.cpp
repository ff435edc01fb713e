// The IEEE 1588 clock of the 10G controllers from Frandle on: the defaults
// of the adapter's time-sync settings, timestamping on and off, the clock
// increment, frequency and time adjustment, and the timestamp latches.
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Register offsets as VarnRd, VarnWr and VarnModify take them. The time, the adjustment and both
// timestamps are 64 bits wide and split over a low and a high register; the two Rx stamp registers
// are not neighbours, so neither offset can be derived from the other.
constexpr std::uint32_t kTxStampControl = 0x8C00;
constexpr std::uint32_t kTxStampLow = 0x8C04;
constexpr std::uint32_t kTxStampHigh = 0x8C08;
constexpr std::uint32_t kSystemTimeLow = 0x8C0C;
constexpr std::uint32_t kSystemTimeHigh = 0x8C10;
constexpr std::uint32_t kIncrement = 0x8C14;
constexpr std::uint32_t kAdjustLow = 0x8C18;
constexpr std::uint32_t kAdjustHigh = 0x8C1C;
constexpr std::uint32_t kAuxControl = 0x8C20;
constexpr std::uint32_t kRxStampControl = 0x5188;
constexpr std::uint32_t kRxStampLow = 0x51E8;
constexpr std::uint32_t kRxStampHigh = 0x51A4;
constexpr std::uint32_t kRxSequenceId = 0x51A8;
constexpr std::uint32_t kEtherTypeFilter0 = 0x5128;
constexpr std::uint32_t kRxStampMessageType = 0x5120;

constexpr std::uint32_t kStampValid = 0x1;
constexpr std::uint32_t kStampEnable = 0x10;
constexpr std::uint32_t kAuxStopped = 0x80000000;
// Bit 24, just above the 24-bit increment. Every value written to kIncrement carries it, and the
// frequency adjustment masks it off again before it calculates.
constexpr std::uint32_t kOnePeriod = 0x01000000;
constexpr std::uint32_t kDebugTimeSync = 0x100000;

std::uint64_t MacType(OXA_ADAPTER_HANDLE handle) { return _OxaVarnMacType(handle); }
// The virtual function counts as below Mendo.
bool MendoOrLater(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t m = MacType(handle);
  return m >= VARN_OXA_MAC_MENDO && m != VARN_OXA_MAC_VF;
}
bool AboveYarvel(OXA_ADAPTER_HANDLE handle) { return MendoOrLater(handle); }

// Reads a latched timestamp low word first: the high word releases the latch.
OXA_STATUS ReadLatch(OXA_ADAPTER_HANDLE handle, std::uint32_t control, std::uint32_t low, std::uint32_t high,
                     std::uint64_t* value) {
  // Without a valid stamp the caller gets 0 rather than old register contents, and the stamp
  // registers are left unread.
  if ((VarnRd(handle, control) & kStampValid) == 0) {
    if (value != nullptr) *value = 0;
    return VARN_OXA_TIMESTAMP_NOT_VALID;
  }
  // A successful call uses the latch up, so the same stamp cannot be fetched twice. With the two
  // reads swapped, the low word could belong to a later frame than the high word.
  const std::uint64_t l = VarnRd(handle, low);
  const std::uint64_t h = VarnRd(handle, high);
  if (value != nullptr) *value = h << 32 | l;
  return OXA_SUCCESS;
}

}  // namespace

// _OxaVarnSetupTimeSync calls this first when defaults are wanted, then reads the settings back
// and derives the increment from ClockPeriod.
OXA_STATUS _OxaVarnSetTimeSyncDefaults(OXA_ADAPTER_HANDLE handle) {
  OXA_TIME_SYNC_SETTINGS settings{};
  settings.Mode = 0;
  settings.ClockPeriod = {1, MendoOrLater(handle) ? 2 : 0};
  return OxaSetTimeSyncSettings(handle, &settings);
}

// The increment is the number of whole periods that fit into the reference, once both mantissas
// are on one scale. Aligned mantissas of 16 and 1 give 16, written as 0x01000010.
OXA_STATUS _OxaVarnSetTimeIncrement(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE period) {
  OXA_SCALED_VALUE reference = {16, 2};
  (void)OxaAlignScaledValues(&reference, &period);
  // Keeps out a division by zero and a period longer than the reference, whose quotient would
  // truncate to an increment of 0.
  if (period.Mantissa != 0 && reference.Mantissa >= period.Mantissa) {
    VarnWr(handle, kIncrement, kOnePeriod | static_cast<std::uint32_t>(reference.Mantissa / period.Mantissa));
    return OXA_SUCCESS;
  }
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // A period that cannot be expressed is replaced by the reference itself, so the stored setting
  // agrees with the increment of 1 written next. Without a record only the register changes.
  if (record != nullptr) record->TimeSyncSettings.ClockPeriod = reference;
  VarnWr(handle, kIncrement, kOnePeriod | 1);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetupTimeSync(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable) {
  // Refused before the defaults are loaded, so neither settings nor registers change on this MAC
  // type.
  if (MacType(handle) == VARN_OXA_MAC_SULVEK) return VARN_OXA_OFFLOAD_UNSUPPORTED;
  if (load_defaults == 1) (void)_OxaVarnSetTimeSyncDefaults(handle);
  if (enable != 0) {
    OXA_TIME_SYNC_SETTINGS settings{};
    (void)OxaGetTimeSyncSettings(handle, &settings);
    VarnWr(handle, kTxStampControl, kStampEnable);
    VarnWr(handle, kRxStampControl, kStampEnable);
    (void)_OxaVarnSetTimeIncrement(handle, settings.ClockPeriod);
    if (AboveYarvel(handle)) VarnModify(handle, kAuxControl, kAuxStopped, 0);
    // The low 16 bits, 0x88F7, are the EtherType of IEEE 1588 messages carried directly over
    // Ethernet.
    VarnWr(handle, kEtherTypeFilter0, 0xC00088F7);
    VarnWr(handle, kRxStampMessageType, settings.Mode == 0 ? 0x100u : 0u);
    // Release whatever a frame latched before.
    for (std::uint32_t offset : {kRxStampHigh, kTxStampHigh, kTxStampControl, kRxStampControl, kRxStampControl})
      (void)VarnRd(handle, offset);
    return OXA_SUCCESS;
  }
  // Timestamping is switched off before the high words are read; in the other order a frame could
  // latch a new stamp after the release.
  VarnModify(handle, kTxStampControl, kStampEnable, 0);
  VarnModify(handle, kRxStampControl, kStampEnable, 0);
  (void)VarnRd(handle, kRxStampHigh);
  (void)VarnRd(handle, kTxStampHigh);
  if (AboveYarvel(handle)) VarnModify(handle, kAuxControl, 0, kAuxStopped);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time) {
  const std::uint64_t low = VarnRd(handle, kSystemTimeLow);
  const std::uint64_t high = VarnRd(handle, kSystemTimeHigh);
  if (time != nullptr) *time = high << 32 | low;
  return OXA_SUCCESS;
}

// The clock is stopped while its halves are written, so that it cannot carry from the low word
// into the high word between the two writes. Writing aux back afterwards restores the earlier
// state: a clock that was already stopped stays stopped.
OXA_STATUS _OxaVarnSetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t time) {
  const std::uint32_t aux = VarnRd(handle, kAuxControl);
  VarnWr(handle, kAuxControl, aux | kAuxStopped);
  VarnWr(handle, kSystemTimeLow, static_cast<std::uint32_t>(time));
  VarnWr(handle, kSystemTimeHigh, static_cast<std::uint32_t>(time >> 32));
  VarnWr(handle, kAuxControl, aux);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return ReadLatch(handle, kTxStampControl, kTxStampLow, kTxStampHigh, timestamp);
}
OXA_STATUS _OxaVarnGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* timestamp) {
  return ReadLatch(handle, kRxStampControl, kRxStampLow, kRxStampHigh, timestamp);
}
// Clearing is a read whose value is dropped. With nothing latched the answer is
// VARN_OXA_TIMESTAMP_NOT_VALID, which here means there was nothing to clear.
OXA_STATUS _OxaVarnClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return ReadLatch(handle, kTxStampControl, kTxStampLow, kTxStampHigh, nullptr);
}
OXA_STATUS _OxaVarnClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle) {
  return ReadLatch(handle, kRxStampControl, kRxStampLow, kRxStampHigh, nullptr);
}

OXA_STATUS _OxaVarnGetTimeSyncRxSequenceId(OXA_ADAPTER_HANDLE handle, std::uint16_t* sequence_id) {
  const std::uint32_t value = VarnRd(handle, kRxSequenceId);
  // The sequence id is the upper half of the register: 0x1234ABCD yields 0x1234.
  if (sequence_id != nullptr) *sequence_id = static_cast<std::uint16_t>(value >> 16);
  return OXA_SUCCESS;
}

// Scales the current increment by adjustment/scale, the sign travelling in the unsigned argument.
// With c = 16, scale 1000 and adjustment 125, d is 2000 and the step 2, so 18 is written as
// 0x01000012; with -125 it is 14. The base is the register's present value, so repeated calls
// compound.
OXA_STATUS _OxaVarnAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t scale, std::uint64_t adjustment) {
  if (scale == 0) return OXA_INVALID_PARAMETER;
  const auto signed_adjustment = static_cast<std::int64_t>(adjustment);
  const std::uint64_t c = VarnRd(handle, kIncrement) & 0xFFFFFF;
  const std::uint64_t magnitude =
      signed_adjustment < 0 ? 0 - adjustment : adjustment;  // |adjustment| without overflow at the minimum
  const std::uint64_t d = magnitude * c;
  std::uint64_t next = 0;
  if (signed_adjustment > 0) {
    next = c + d / scale;
  } else {
    const std::uint64_t step = d / scale;
    // A step as large as the increment or larger would wrap below zero; it becomes 0 here and is
    // raised to 1 below, so the increment field does not become 0.
    next = step < c ? c - step : 0;
  }
  if (next < 1) next = 1;
  // An increment beyond 24 bits is held at 0xFFFFFF, since a larger one would spill into the
  // period bits.
  const std::uint32_t value = next < 0x1000000 ? kOnePeriod | static_cast<std::uint32_t>(next) : 0x01FFFFFFu;
  return OxaWriteMacRegister32(handle, kIncrement, value);
}

OXA_STATUS _OxaVarnAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta) {
  const bool negative = delta < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
  // Below Mendo the delta goes out as sign and magnitude over two registers: -5 writes 5 to the
  // low word and 0x80000000 to the high word.
  if (!MendoOrLater(handle)) {
    VarnWr(handle, kAdjustLow, static_cast<std::uint32_t>(magnitude));
    VarnWr(handle, kAdjustHigh,
           (static_cast<std::uint32_t>(magnitude >> 32) & 0x7FFFFFFF) | (negative ? 0x80000000u : 0u));
    return OXA_SUCCESS;
  }
  // From Mendo on one register holds both sign and magnitude, so -5 becomes 0x80000005. Deltas of
  // 0x8000000 or more take the path below, which sets the whole time anew.
  if (magnitude < 0x8000000) {
    const std::uint32_t value = (negative ? 0x80000000u : 0u) | static_cast<std::uint32_t>(magnitude & 0x3FFFFFFF);
    if (value != 0) VarnWr(handle, kAdjustLow, value);
    return OXA_SUCCESS;
  }
  std::uint64_t now = 0;
  (void)OxaGetTimeSyncSystemTime(handle, &now);
  // The unsigned sum wraps modulo 2^64, which makes adding a negative delta the same as
  // subtracting its magnitude.
  return _OxaVarnSetTimeSyncSystemTime(handle, now + static_cast<std::uint64_t>(delta));
}

// Both valid bits are tested before any stamp is read, because reading a high word releases its
// latch. A call that succeeds has therefore consumed both stamps, and a later fetch needs new
// frames.
OXA_STATUS _OxaVarnVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t rx_control = VarnRd(handle, kRxStampControl);
  if ((rx_control & kStampValid) == 0) {
    OxaDebugPrint(kDebugTimeSync, "Valid Bit not set for Rx: %08X\n", rx_control);
    return VARN_OXA_TIMESTAMP_CHECK_FAILED;
  }
  const std::uint32_t tx_control = VarnRd(handle, kTxStampControl);
  if ((tx_control & kStampValid) == 0) {
    OxaDebugPrint(kDebugTimeSync, "Valid Bit not set for Tx: %08X\n", tx_control);
    return VARN_OXA_TIMESTAMP_CHECK_FAILED;
  }
  const std::uint32_t rx_low = VarnRd(handle, kRxStampLow);
  const std::uint32_t rx_high = VarnRd(handle, kRxStampHigh);
  // Only a stamp with both halves zero fails; a zero low word alone is an ordinary time.
  if (rx_high == 0 && rx_low == 0) {
    OxaDebugPrint(kDebugTimeSync, "Timestamp is 0 for Rx: %08X'%08X\n", rx_high, rx_low);
    return VARN_OXA_TIMESTAMP_CHECK_FAILED;
  }
  const std::uint32_t tx_low = VarnRd(handle, kTxStampLow);
  const std::uint32_t tx_high = VarnRd(handle, kTxStampHigh);
  if (tx_high == 0 && tx_low == 0) {
    OxaDebugPrint(kDebugTimeSync, "Timestamp is 0 for Tx: %08X'%08X\n", tx_high, tx_low);
    return VARN_OXA_TIMESTAMP_CHECK_FAILED;
  }
  return OXA_SUCCESS;
}
