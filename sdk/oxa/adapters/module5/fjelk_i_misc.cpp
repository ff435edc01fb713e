// The 40G module's identification LEDs, offload mask and mode, IEEE 1588
// clock and time stamps, and a few small device operations.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// General-purpose pin control registers and their fields.
constexpr std::uint32_t kPinControl = 0x88100;
constexpr std::uint32_t kPinPortMask = 0x3;
constexpr std::uint32_t kPinPortNotApplicable = 1u << 3;
// The function number takes three bits, 7 to 9, so a value is shifted down before kPinFunctionMask
// is applied.
constexpr std::uint32_t kPinFunctionShift = 7;
constexpr std::uint32_t kPinFunctionMask = 0x7;
constexpr std::uint32_t kPinFunctionLed = 1;
constexpr std::uint32_t kPinInvertBlink = (1u << 10) | (1u << 11);
constexpr std::uint32_t kPinLedMode = 0x1Fu << 12;

// Time-sync registers.
constexpr std::uint32_t kSystemTimeLow = 0x1E4100;
constexpr std::uint32_t kSystemTimeHigh = 0x1E4120;
constexpr std::uint32_t kIncrementLow = 0x1E4040;
constexpr std::uint32_t kIncrementHigh = 0x1E4060;
// The increment is 38 bits wide: 32 in the low register and the bottom six of the high one. Reads
// drop whatever stands above those six bits.
constexpr std::uint32_t kIncrementHighMask = 0x3F;
constexpr std::uint32_t kTimeAdjust = 0x1E4280;
constexpr std::uint32_t kTxStampStatus = 0x1E4220;
constexpr std::uint32_t kTxStampValid = 1u << 4;
constexpr std::uint32_t kTxStampLow = 0x1E41C0;
constexpr std::uint32_t kTxStampHigh = 0x1E41E0;
constexpr std::uint32_t kRxStampStatus = 0x85140;
constexpr std::uint32_t kRxStampLow = 0x850C0;
constexpr std::uint32_t kRxStampHigh = 0x85040;
// Receive stamps have four slots. Slot n lies n times this many bytes past the base offset, for
// the low and the high word alike.
constexpr std::uint32_t kRxStampStride = 32;
constexpr std::uint32_t kTimeSyncEnableTx = 0x1E4200;
constexpr std::uint32_t kTimeSyncEnableRx = 0x85020;
// Bit 31 has a second use here: in a kTimeAdjust value it marks a negative adjustment.
constexpr std::uint32_t kEnableBit = 1u << 31;
// The first magnitude that no longer fits below the sign bit of kTimeAdjust. 0x7FFFFFFF is the
// largest that can go through that register.
constexpr std::uint64_t kSmallAdjustLimit = 0x80000000u;

// Offload bits that take the MAC configuration with CRC insertion on or off,
// time sync and RSS.
constexpr std::uint32_t kCrcOnOffloads = 0x1 | 0x4 | 0x8 | 0x2000 | 0x200000 | 0x01000000;
constexpr std::uint32_t kCrcOffOffloads = 0x10 | 0x40 | 0x80 | 0x400000;
constexpr std::uint32_t kTimeSyncOffload = 0x10000;
// This bit is also part of kCrcOnOffloads, so turning RSS on goes through the MAC configuration
// step as well as the RSS setup.
constexpr std::uint32_t kRssOffload = 0x01000000;
constexpr std::uint32_t kDefaultValueOffload = 0x2000;
constexpr std::uint16_t kMaxFrame = 9728;
constexpr std::uint32_t kMacConfig40G = 0x1E2000;
constexpr std::uint32_t kMacConfigOther = 0x1E3560;

constexpr std::uint64_t kNominalClockMantissa = 1600;
constexpr std::int32_t kNominalClockExponent = 1;

// The status of the access is dropped. The value starts at zero, so a read that fails without
// storing anything looks like a register holding 0.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}
void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// A pin may be driven only if the device capabilities list it as an LED and its control register
// ties it to this port. For example, 0x82 belongs to port 2: the low two bits are 2, bit 3 is
// clear and bits 7 to 9 hold function 1. With bit 3 set the port field doesn't count, and the pin
// is left alone.
bool IsOwnLedPin(OXA_ADAPTER_HANDLE handle, std::uint32_t pin, std::uint32_t value) {
  const FJELK_HW* hw = _OxaFjelkHw(handle);
  return hw->func_caps.led[pin] && (value & kPinPortMask) == _OxaFjelkGetPortNumber(handle) &&
         (value & kPinPortNotApplicable) == 0 &&
         ((value >> kPinFunctionShift) & kPinFunctionMask) == kPinFunctionLed;
}

// A port whose current PHY type is one of the 40 Gb/s types.
bool Is40GPort(const FJELK_HW* hw) {
  switch (hw->link_info.phy_type) {
    case 4: case 8: case 9: case 10: case 24: case 25: case 26: return true;
    default: return false;
  }
}

// Sends the frame limit together with the CRC choice, so each switch of CRC insertion also sets
// the frame size to kMaxFrame. A firmware error is logged and not passed on to the caller.
OXA_STATUS SetMacConfig(OXA_ADAPTER_HANDLE handle, bool crc) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const FJELK_STATUS sc = fjelk_aq_set_mac_config(hw, kMaxFrame, crc, 0, false, nullptr);
  if (sc != FJELK_SUCCESS) OxaDebugPrint(0x800800, "Error - failed to set mac config (SC %d)\n", sc);
  return OXA_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// LEDs

OXA_STATUS _OxaFjelkSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  // All pins are scanned because LED pins of other ports share the same register block. On sets
  // the five mode bits 12 to 16 and off clears them; the rest of each register is written back as
  // read.
  for (std::uint32_t pin = 0; pin < FJELK_HW_CAP_MAX_GPIO; ++pin) {
    const std::uint32_t offset = kPinControl + 4 * pin;
    const std::uint32_t value = Read(handle, offset);
    if (!IsOwnLedPin(handle, pin, value)) continue;
    Write(handle, offset, on ? value | kPinLedMode : value & ~kPinLedMode);
  }
  return OXA_SUCCESS;
}

// Blinks by toggling the LEDs in software and then puts the pin registers back as they were. The
// call blocks for the whole blink time. With zero seconds or a zero interval nothing blinks, but
// the LEDs are still switched on and the saved values restored.
OXA_STATUS _OxaFjelkBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                                     std::uint32_t interval_ms) {
  std::uint32_t saved[FJELK_HW_CAP_MAX_GPIO] = {};
  bool own[FJELK_HW_CAP_MAX_GPIO] = {};
  // The full register values and the ownership verdicts are taken before anything changes, since
  // the restore at the end depends on both. The invert and blink bits of the port's own pins are
  // cleared so that they don't disturb the software toggling.
  for (std::uint32_t pin = 0; pin < FJELK_HW_CAP_MAX_GPIO; ++pin) {
    const std::uint32_t offset = kPinControl + 4 * pin;
    saved[pin] = Read(handle, offset);
    own[pin] = IsOwnLedPin(handle, pin, saved[pin]);
    if (own[pin]) Write(handle, offset, saved[pin] & ~kPinInvertBlink);
  }
  if (seconds != 0 && interval_ms != 0) {
    // Widened to 64 bits before the multiplication, because a large number of seconds times 1000
    // would overflow 32 bits.
    const std::uint64_t total_ms = static_cast<std::uint64_t>(seconds) * 1000;
    bool state = true;
    // Time is counted in whole intervals, so the last one may run past the total. One second at
    // 300 ms gives steps at 0, 300, 600 and 900: four states, on, off, on, off, lasting 1200 ms. A
    // zero interval would never end the loop, which is why the condition above excludes it.
    for (std::uint64_t elapsed = 0; elapsed < total_ms; elapsed += interval_ms) {
      (void)OxaSetAdapterLed(handle, state ? TRUE : FALSE);
      state = !state;
      OxaDelayMilliseconds(interval_ms);
    }
  }
  (void)OxaSetAdapterLed(handle, TRUE);
  // The restore comes last and writes whole registers, so the saved LED mode replaces the one set
  // while blinking. Pins of other ports were never changed and are not written here either.
  for (std::uint32_t pin = 0; pin < FJELK_HW_CAP_MAX_GPIO; ++pin)
    if (own[pin]) Write(handle, kPinControl + 4 * pin, saved[pin]);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkBlinkPhyLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds,
                                 std::uint32_t interval_ms) {
  // Whatever the reason for the failure, the caller sees the timeout error.
  if (fjelk_blink_phy_led(_OxaFjelkHw(handle), seconds, interval_ms) != FJELK_SUCCESS)
    return FJELK_OXA_TIMEOUT_ERROR;
  return OXA_SUCCESS;
}

std::uint32_t _OxaFjelkGetAbsoluteQueueIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                             std::uint32_t) {
  // Queue numbers handed in count from this function's first queue. With a base of 64, queue 3
  // becomes 67. The last argument has no influence.
  return queue + _OxaFjelkFamily(handle)->base_queue;
}

// ---------------------------------------------------------------------------
// Offloads

OXA_STATUS _OxaFjelkSetSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  // _OxaFjelkSetDefaultOffloads reads this mask, so it has to be set before the defaults are
  // applied.
  OxaGetAdapterStructure(handle)->SupportedOffloads = FJELK_SUPPORTED_OFFLOADS;
  return OXA_SUCCESS;
}

// Applies defaults just for offloads the adapter record lists as supported. Failures are dropped,
// as there is no return value to carry them.
void _OxaFjelkSetDefaultOffloads(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t supported = OxaGetAdapterStructure(handle)->SupportedOffloads;
  if (supported & kDefaultValueOffload) (void)OxaSetDefaultOffloadValue(handle);
  if (supported & kTimeSyncOffload) (void)_OxaFjelkSetDefaultTimeSyncSettings(handle);
}

OXA_STATUS _OxaFjelkSetDefaultTimeSyncSettings(OXA_ADAPTER_HANDLE handle) {
  OXA_TIME_SYNC_SETTINGS settings = {};
  settings.ClockPeriod.Mantissa = kNominalClockMantissa;
  settings.ClockPeriod.Exponent = kNominalClockExponent;
  return OxaSetTimeSyncSettings(handle, &settings);
}

// The offload feature query: this family offers none.
BOOLEAN _OxaFjelkQueryOffloadFeature(OXA_ADAPTER_HANDLE) { return FALSE; }

// Compares the requested mask with the enabled one and acts on the difference alone. With 0x10000
// enabled and 0x1 requested, 0x1 is newly on and 0x10000 newly off, so the CRC step runs first and
// time sync is then disabled. The answer is that of the last step that ran. If no step ran, for
// instance because the request equals the enabled mask, it stays FJELK_OXA_FEATURE_NOT_SUPPORTED.
// EnabledOffloads is read here but not updated.
OXA_STATUS _OxaFjelkSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t requested) {
  const std::uint32_t enabled = OxaGetAdapterStructure(handle)->EnabledOffloads;
  const std::uint32_t newly_on = requested & ~enabled;
  const std::uint32_t newly_off = enabled & ~requested;
  OXA_STATUS answer = FJELK_OXA_FEATURE_NOT_SUPPORTED;
  // The test is signed: an empty difference skips the block, and so does one with bit 31 set. The
  // same holds for the bits being turned off.
  if (static_cast<std::int32_t>(newly_on) > 0) {
    if (newly_on & kCrcOnOffloads) {
      (void)SetMacConfig(handle, true);
      // The register and the bit both depend on the current link type, bit 10 on a 40 Gb/s port
      // and bit 3 otherwise. Either way it is a read-modify-write that keeps the other bits.
      if (Is40GPort(_OxaFjelkHw(handle)))
        Write(handle, kMacConfig40G, Read(handle, kMacConfig40G) | (1u << 10));
      else
        Write(handle, kMacConfigOther, Read(handle, kMacConfigOther) | (1u << 3));
      OxaDelayMilliseconds(100);
      answer = OXA_SUCCESS;
    }
    // Runs after the CRC-on step, so if one request holds bits of both groups, the configuration
    // without CRC is the one left in force.
    if (newly_on & kCrcOffOffloads) {
      (void)SetMacConfig(handle, false);
      OxaDelayMilliseconds(100);
      answer = OXA_SUCCESS;
    }
    if (newly_on & kTimeSyncOffload) answer = _OxaFjelkEnableTimeSync(handle, FALSE, TRUE);
    if (newly_on & kRssOffload) answer = _OxaFjelkSetupRss(handle, 1);
  }
  if (static_cast<std::int32_t>(newly_off) > 0) {
    if (newly_off & kTimeSyncOffload) answer = _OxaFjelkEnableTimeSync(handle, FALSE, FALSE);
    if (newly_off & kCrcOffOffloads) answer = OXA_SUCCESS;
    if (newly_off & kRssOffload) answer = _OxaFjelkSetupRss(handle, 0);
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Time sync

OXA_STATUS _OxaFjelkEnableTimeSync(OXA_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable) {
  // The defaults go in first, so that the clock settings are in place before stamping is enabled.
  if (defaults) (void)_OxaFjelkSetDefaultTimeSyncSettings(handle);
  if (enable) {
    Write(handle, kTimeSyncEnableTx, Read(handle, kTimeSyncEnableTx) | kEnableBit);
    Write(handle, kTimeSyncEnableRx, Read(handle, kTimeSyncEnableRx) | kEnableBit);
  } else {
    // Stamping is stopped in both directions before the stamps are cleared. In the other order a
    // new packet could leave a fresh stamp behind after the clearing.
    Write(handle, kTimeSyncEnableTx, Read(handle, kTimeSyncEnableTx) & ~kEnableBit);
    Write(handle, kTimeSyncEnableRx, Read(handle, kTimeSyncEnableRx) & ~kEnableBit);
    (void)OxaClearTimeSyncTxTimestamp(handle);
    (void)OxaClearTimeSyncRxTimestamp(handle);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::uint64_t* time) {
  if (time == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t low = Read(handle, kSystemTimeLow);
  const std::uint32_t high = Read(handle, kSystemTimeHigh);
  *time = (static_cast<std::uint64_t>(high) << 32) | low;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* stamp) {
  if (stamp == nullptr) return OXA_INVALID_PARAMETER;
  *stamp = 0;
  // Without the valid bit the stamp registers are not touched, and the caller gets a zero stamp
  // along with the error.
  if ((Read(handle, kTxStampStatus) & kTxStampValid) == 0) return FJELK_OXA_NO_TIMESTAMP;
  const std::uint32_t low = Read(handle, kTxStampLow);
  const std::uint32_t high = Read(handle, kTxStampHigh);
  *stamp = (static_cast<std::uint64_t>(high) << 32) | low;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkClearTimeSyncTxTimestamp(OXA_ADAPTER_HANDLE handle) {
  std::uint64_t stamp = 0;
  // Clearing means reading the stamp and dropping it. With no stamp waiting, the result is
  // therefore FJELK_OXA_NO_TIMESTAMP, which callers that merely want a clean start can ignore.
  return _OxaFjelkGetTimeSyncTxTimestamp(handle, &stamp);
}

OXA_STATUS _OxaFjelkGetTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle, std::uint64_t* stamp) {
  if (stamp == nullptr) return OXA_INVALID_PARAMETER;
  *stamp = 0;
  const std::uint32_t status = Read(handle, kRxStampStatus) & 0xF;
  if (status == 0) return FJELK_OXA_NO_TIMESTAMP;
  // Each flagged slot is read, even though just one stamp is returned, so that the clear function
  // below reaches all of them. The highest flagged slot wins: status 0x5 reads slots 0 and 2 and
  // returns the stamp of slot 2.
  for (std::uint32_t n = 0; n < 4; ++n) {
    if ((status & (1u << n)) == 0) continue;
    const std::uint32_t low = Read(handle, kRxStampLow + kRxStampStride * n);
    const std::uint32_t high = Read(handle, kRxStampHigh + kRxStampStride * n);
    *stamp = (static_cast<std::uint64_t>(high) << 32) | low;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkClearTimeSyncRxTimestamp(OXA_ADAPTER_HANDLE handle) {
  std::uint64_t stamp = 0;
  return _OxaFjelkGetTimeSyncRxTimestamp(handle, &stamp);
}

OXA_STATUS _OxaFjelkAdjustTimeSyncSystemTime(OXA_ADAPTER_HANDLE handle, std::int64_t delta_ns) {
  // The magnitude is taken in unsigned arithmetic: the most negative delta
  // has no positive counterpart in 64 signed bits.
  const bool negative = delta_ns < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(delta_ns) : static_cast<std::uint64_t>(delta_ns);
  if (magnitude < kSmallAdjustLimit) {
    // Small changes go to the adjust register as sign and magnitude: -5 becomes 0x80000005 and 5
    // becomes 0x00000005. A delta of zero writes nothing.
    const std::uint32_t value = (negative ? kEnableBit : 0) | static_cast<std::uint32_t>(magnitude);
    if (value != 0) Write(handle, kTimeAdjust, value);
    return OXA_SUCCESS;
  }
  std::uint64_t now = 0;
  (void)_OxaFjelkGetTimeSyncSystemTime(handle, &now);
  // Large changes rewrite the clock itself. The unsigned sum wraps modulo 2^64, so adding a
  // negative delta subtracts its magnitude. A delta of -3000000000 takes this path, since its
  // magnitude exceeds 31 bits.
  const std::uint64_t sum = now + static_cast<std::uint64_t>(delta_ns);
  Write(handle, kSystemTimeLow, static_cast<std::uint32_t>(sum));
  Write(handle, kSystemTimeHigh, static_cast<std::uint32_t>(sum >> 32));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkAdjustTimeSyncFrequency(OXA_ADAPTER_HANDLE handle, std::uint64_t divisor,
                                            std::uint64_t amount) {
  // A zero divisor means no change and also guards the division below.
  if (divisor == 0) return OXA_SUCCESS;
  std::uint64_t increment = Read(handle, kIncrementLow);
  increment |= static_cast<std::uint64_t>(Read(handle, kIncrementHigh) & kIncrementHighMask) << 32;
  increment += amount / divisor;
  const std::uint64_t nominal = OxaGetAdapterStructure(handle)->TimeSyncSettings.ClockPeriod.Mantissa;
  const std::uint64_t limit = nominal + nominal / 2;
  if (increment > limit) increment = limit;
  Write(handle, kIncrementLow, static_cast<std::uint32_t>(increment));
  Write(handle, kIncrementHigh, static_cast<std::uint32_t>(increment >> 32));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkSetTimeSyncClock(OXA_ADAPTER_HANDLE handle, OXA_SCALED_VALUE* clock) {
  if (clock == nullptr) return OXA_INVALID_PARAMETER;
  // The alignment works on local copies, so neither the caller's clock nor the one in the adapter
  // record changes.
  const OXA_SCALED_VALUE stored = OxaGetAdapterStructure(handle)->TimeSyncSettings.ClockPeriod;
  OXA_SCALED_VALUE value = *clock;
  OXA_SCALED_VALUE nominal = stored;
  (void)OxaAlignScaledValues(&value, &nominal);
  const std::uint64_t n = nominal.Mantissa;
  // After alignment both mantissas count in the same unit and can be compared. The new clock may
  // differ from the nominal one by up to half, bounds included: with a nominal mantissa of 1600,
  // values from 800 to 2400 pass.
  if (value.Exponent != stored.Exponent || value.Mantissa < n - n / 2 || value.Mantissa > n + n / 2)
    return OXA_INVALID_PARAMETER;
  // mantissa x 2^33 / 1000, split so the product stays within 64 bits.
  const std::uint64_t m = value.Mantissa;
  // With a mantissa of 1600 the first part gives 8589934592 and the second 5153960755, together
  // 0x333333333. The low register then gets 0x33333333 and the high one 3.
  const std::uint64_t increment = (m / 1000) * 0x200000000ull + ((m % 1000) * 0x200000000ull) / 1000;
  Write(handle, kIncrementLow, static_cast<std::uint32_t>(increment));
  Write(handle, kIncrementHigh, static_cast<std::uint32_t>(increment >> 32));
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Fixed answers

std::uint32_t _OxaFjelkGetFilterCount(OXA_ADAPTER_HANDLE, std::uint32_t) { return 0; }

OXA_STATUS _OxaFjelkSetupBcnFilter(OXA_ADAPTER_HANDLE, std::uint8_t, std::uint8_t, std::uint16_t,
                                   std::uint32_t) {
  return OXA_STATUS_NOT_IMPLEMENTED;
}
