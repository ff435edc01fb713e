// Two hardware tests of the newer 1G controllers: the thermal alarm walk
// (Fennet, Gaspo), which programs the sensor's three thresholds and walks
// the temperature override up past them and back down, checking at every
// change of the alarm flags that the sensor reports the expected state; and
// the Pembrix/Zorpa Shadow RAM test, which commits a changed word 0 to
// flash and checks the sector flip, the flash copy and the receive address
// a device reset reloads from it, then puts word 0 back.
#include <cstdint>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// ---- thermal sensor ----
constexpr std::uint32_t kTemperature = 0x8100;
constexpr std::uint32_t kThresholdLow = 0x8104;
constexpr std::uint32_t kThresholdMid = 0x8108;
constexpr std::uint32_t kThresholdHigh = 0x810C;
constexpr std::uint32_t kThermalStatus = 0x8110;
constexpr std::uint32_t kOverride = 0x811C;
constexpr std::uint32_t kOverrideOn = 0x80000000u;
// Nine bits count: an eight-bit magnitude in bits 0-7 and the sign in bit 8. The register is sign
// and magnitude, not two's complement.
constexpr std::uint32_t kReading = 0x1FF;
constexpr std::uint32_t kNegative = 0x100;
constexpr std::uint32_t kLowAlarm = 1u << 30;
constexpr std::uint32_t kMidAlarm = 1u << 1;
constexpr std::uint32_t kHighAlarm = 1u << 0;
// Thresholds 110, 115 and 120 degrees, each with 10 degrees of hysteresis.
constexpr std::uint32_t kLowControl = 0x030A006E;
// The low 16 bits hold the threshold (0x73 is 115) and the byte above them the hysteresis (0x0A is
// 10), so an alarm raised above 115 clears again below 105.
constexpr std::uint32_t kMidControl = 0x100A0073;
constexpr std::uint32_t kHighControl = 0x800A0078;
constexpr std::int32_t kOverheated = 90;
constexpr std::uint32_t kOverrideOffMs = 10;
constexpr std::uint32_t kSettleMs = 500;
constexpr std::uint32_t kStepMs = 50;

// Equality compares the temperature as well as the three flags. The walk leans on this: a flag
// change counts as expected only when it happens at exactly the degree the table gives.
struct ThermalState {
  std::int32_t temperature;
  bool low, mid, high;
  bool operator==(const ThermalState&) const = default;
};

// Row 0's temperature is the one measured at the start. Rows 1-3 are
// reached going up, 4-6 coming back down through the hysteresis.
constexpr ThermalState kExpectedStates[] = {{0, false, false, false},   {111, true, false, false},
                                            {116, true, true, false},   {121, true, true, true},
                                            {109, true, true, false},   {104, true, false, false},
                                            {99, false, false, false}};
// Index of the first row reached by cooling. While the walk's row index is below it the
// temperature is stepped up, from it on the temperature is stepped down.
constexpr std::uint32_t kRisingRows = 4;

OXA_STATUS Overheated() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8019,
                     "The adapter is overheated. Restart the computer or replace the network adapter if the "
                     "problem persists.");
}
OXA_STATUS AlarmsWrong() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8021,
                     "Adapter is reporting incorrect failure, or not reporting expected failures.");
}
OXA_STATUS ShadowRamFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8023, "Shadow RAM test failed");
}

// Turns a sensor reading into signed degrees: 0x105 has the sign bit and magnitude 5, so it gives
// -5, while 0x05A gives 90.
std::int32_t Degrees(std::uint32_t reading) {
  const auto magnitude = static_cast<std::int32_t>(reading & 0xFF);
  return (reading & kNegative) != 0 ? -magnitude : magnitude;
}

// The inverse of Degrees, for the override register: -5 becomes 0x105. The magnitude must fit
// eight bits, which holds for the walk since it turns round at 121.
std::uint32_t Reading(std::int32_t degrees) {
  return degrees < 0 ? kNegative | static_cast<std::uint32_t>(-degrees) : static_cast<std::uint32_t>(degrees);
}

// The status of the read is dropped. The value starts at 0, so a read that stores nothing yields 0
// rather than an indeterminate value.
std::uint32_t Read32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void Write32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// Both strings are six characters wide, which keeps the columns of the thermal trace aligned.
const char* Flag(bool on) { return on ? " TRUE " : "FALSE "; }

// The walk of step 7: the semaphore is not held on entry or on return.
OXA_STATUS WalkThermalStates(OXA_ADAPTER_HANDLE handle, OMBEL_HW* hw, ThermalState current) {
  // A local copy of the table is needed because row 0 has to take the temperature measured in this
  // run.
  ThermalState expected[std::size(kExpectedStates)];
  for (std::size_t k = 0; k < std::size(kExpectedStates); ++k) expected[k] = kExpectedStates[k];
  expected[0].temperature = current.temperature;
  // Starting one degree off makes the first pass see a difference even with no flag set, so row 0
  // is checked at once: an alarm already raised at the starting temperature fails the test. In
  // later passes both temperatures are equal and only a flag change triggers a check.
  ThermalState previous = current;
  previous.temperature -= 1;
  std::uint32_t i = 0;
  while (i < std::size(expected)) {
    // The semaphore is taken and given back within each pass, so it is free between steps and
    // every later return leaves it released.
    if (ombel_get_hw_semaphore_generic(hw) != 0) return AlarmsWrong();
    Write32(handle, kOverride, Reading(current.temperature) | kOverrideOn);
    // The sensor gets time to act on the new override before its flags are read. Reading sooner
    // could attribute a flag change to the next degree and so fail the exact comparison.
    OxaDelayMilliseconds(kStepMs);
    const std::uint32_t status = Read32(handle, kThermalStatus);
    ombel_put_hw_semaphore_generic(hw);
    current.low = (status & kLowAlarm) != 0;
    current.mid = (status & kMidAlarm) != 0;
    current.high = (status & kHighAlarm) != 0;
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Thermal state : %d\t%03d\t%s\t%s\t%s\n", static_cast<int>(i),
                  static_cast<int>(current.temperature), Flag(current.low), Flag(current.mid), Flag(current.high));
    // At 111 degrees, for example, the low flag appears, the state equals row 1 and the index
    // moves to 2. The same flag at 110 would differ from row 1 in temperature and fail.
    if (!(current == previous)) {
      if (!(current == expected[i])) {
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Thermal state %d is not the expected one (%03d\t%s\t%s\t%s)\n",
                      static_cast<int>(i), static_cast<int>(expected[i].temperature), Flag(expected[i].low),
                      Flag(expected[i].mid), Flag(expected[i].high));
        return AlarmsWrong();
      }
      if (++i == std::size(expected)) return OXA_SUCCESS;
    }
    // The index may just have moved on, so the direction follows the row now awaited. After the
    // match at 121 the index is 4 and the next override is 120.
    if (i < kRisingRows) {
      // The step is taken before the comparison. If 111 brought no flag change, the temperature
      // becomes 112, exceeds row 1 and ends the walk, so a missing alarm cannot keep the loop
      // running.
      if (++current.temperature > expected[i].temperature) {
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Thermal state %d was not reached by %03d degrees\n",
                      static_cast<int>(i), static_cast<int>(expected[i].temperature));
        return AlarmsWrong();
      }
    } else if (--current.temperature < expected[i].temperature) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Thermal state %d was not reached down to %03d degrees\n",
                    static_cast<int>(i), static_cast<int>(expected[i].temperature));
      return AlarmsWrong();
    }
    // The new temperature is stored with the flags of the last pass, so the next comparison
    // isolates what the sensor changed.
    previous = current;
  }
  return OXA_SUCCESS;
}

// ---- Shadow RAM ----
constexpr std::uint32_t kFlashControl = 0x12010;
constexpr std::uint32_t kFlashDetected = 1u << 6;
constexpr std::uint32_t kFlashUpdating = 1u << 22;
constexpr std::uint32_t kActiveSector = 1u << 25;
constexpr std::uint32_t kDeviceControl = 0x0;
constexpr std::uint32_t kDeviceReset = 1u << 26;
constexpr std::uint32_t kReceiveAddressLow = 0x05400;
constexpr std::uint32_t kSectorBytes = 4096;
// With the interval below, a commit may take up to 500 times 500 ms, or 250 seconds, before it is
// called a timeout.
constexpr std::uint32_t kCommitPolls = 500;
constexpr std::uint32_t kCommitPollMs = 500;
constexpr std::uint32_t kResetSettleMs = 500;

void ShadowRamFailure(const char* line) { OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "%s", line); }

// Sets the reset bit on top of the current control value, then waits so that callers can read
// reloaded registers straight afterwards.
void ResetDevice(OXA_ADAPTER_HANDLE handle) {
  Write32(handle, kDeviceControl, Read32(handle, kDeviceControl) | kDeviceReset);
  OxaDelayMilliseconds(kResetSettleMs);
}

// Steps 5-10 once word 0 holds its complement; the result of the checks.
OXA_STATUS CheckCommittedWord(OXA_ADAPTER_HANDLE handle, std::uint16_t complement, std::uint32_t sector_before) {
  // The word is read back before anything is committed, so that a write which did not take is
  // caught while flash is still untouched.
  std::uint16_t again = 0;
  if (OxaReadEeprom16(handle, 0, &again) != OXA_SUCCESS || again != complement) {
    ShadowRamFailure("Shadow RAM can't be read again\n");
    return ShadowRamFailed();
  }
  // Word 0 is covered by the checksum, and this call both renews the checksum and starts the
  // commit that the following steps observe.
  if (OxaUpdateEepromChecksum(handle) != OXA_SUCCESS) {
    ShadowRamFailure("Committing Shadow RAM to Flash failed\n");
    return ShadowRamFailed();
  }
  std::uint32_t control = Read32(handle, kFlashControl);
  for (std::uint32_t poll = 0; poll < kCommitPolls && (control & kFlashUpdating) != 0; ++poll) {
    OxaDelayMilliseconds(kCommitPollMs);
    control = Read32(handle, kFlashControl);
  }
  // The loop ends either because the bit cleared or because the polls ran out; testing the last
  // value read tells the two apart.
  if ((control & kFlashUpdating) != 0) {
    ShadowRamFailure("Shadow RAM commit timeout\n");
    return ShadowRamFailed();
  }
  // A commit is expected to land in the other of the two sectors and make that one active. If
  // sector 0 was active before, this must now be 1.
  const std::uint32_t sector_after = (control & kActiveSector) != 0 ? 1 : 0;
  if (sector_after == sector_before) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Active sector didn't change after Shadow RAM commit and is: %d\n",
                  static_cast<int>(sector_after));
    return ShadowRamFailed();
  }
  // Word 0 lies at the start of the active sector: offset 0 for sector 0 and 4096 for sector 1.
  // Reading through the flash path checks the stored copy and not the shadow copy read earlier.
  std::uint16_t flash = 0;
  if (OxaReadFlash16(handle, sector_after * kSectorBytes, &flash) != OXA_SUCCESS) {
    ShadowRamFailure("Flash read failed\n");
    return ShadowRamFailed();
  }
  if (flash != complement) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE,
                  "Value written to Shadow RAM : %04X and the one read from FLASH: %04X doesn't match\n",
                  complement, flash);
    return ShadowRamFailed();
  }
  // The receive address is reloaded only by a reset, so without this step the register would still
  // show the address from before the change. Its low 16 bits correspond to word 0.
  ResetDevice(handle);
  if ((Read32(handle, kReceiveAddressLow) & 0xFFFF) != complement) {
    ShadowRamFailure("RAL0 register content doesn't match value set in Shadow RAM\n");
    return ShadowRamFailed();
  }
  return OXA_SUCCESS;
}

}  // namespace

// Measures the real temperature, pins the override to it, programs the thresholds and hands over
// to WalkThermalStates. The semaphore is held for the setup only, because the walk takes it
// itself, and the override is switched off at the end on success and failure alike.
OXA_STATUS _VoskTolvaTestOverheatingAlarms(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering _VoskTolvaTestOverheatingAlarms Test\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  OXA_STATUS result = OXA_SUCCESS;
  if (hw == nullptr || ombel_get_hw_semaphore_generic(hw) != 0) {
    result = AlarmsWrong();
  } else {
    const std::uint32_t override_word = Read32(handle, kOverride);
    // An override left on would make the temperature register return a forced value, so it is
    // turned off and the sensor given 10 ms before measuring.
    if ((override_word & kOverrideOn) != 0) {
      Write32(handle, kOverride, override_word & ~kOverrideOn);
      OxaDelayMilliseconds(kOverrideOffMs);
    }
    const std::uint32_t measured = Read32(handle, kTemperature) & kReading;
    // The sign bit is part of the reading: a temperature below zero is not
    // an overheated adapter.
    if (Degrees(measured) > kOverheated) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Measured temperature %d is above %d\n",
                    static_cast<int>(Degrees(measured)), static_cast<int>(kOverheated));
      result = Overheated();
      ombel_put_hw_semaphore_generic(hw);
    } else {
      Write32(handle, kThresholdLow, kLowControl);
      Write32(handle, kThresholdMid, kMidControl);
      Write32(handle, kThresholdHigh, kHighControl);
      // The measured value is already in register form and needs no conversion. Pinning it here
      // gives the sensor a steady start during the settling time.
      Write32(handle, kOverride, measured | kOverrideOn);
      ombel_put_hw_semaphore_generic(hw);
      OxaDelayMilliseconds(kSettleMs);
      result = WalkThermalStates(handle, hw, ThermalState{Degrees(measured), false, false, false});
    }
  }
  // The sensor reports what it measures again.
  if (hw != nullptr && ombel_get_hw_semaphore_generic(hw) == 0) {
    Write32(handle, kOverride, Read32(handle, kOverride) & ~kOverrideOn);
    ombel_put_hw_semaphore_generic(hw);
  }
  return result;
}

// The active sector and word 0 are recorded before any change, since both are needed later: one to
// prove the flip, the other to restore the address.
OXA_STATUS _VoskPembrixTestShadowRam(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                "Entering _VoskPembrixTestShadowRam to test Shadow RAM related operations\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t control = Read32(handle, kFlashControl);
  if ((control & kFlashDetected) == 0) {
    ShadowRamFailure("Shadow RAM can't be committed because FLASH device is not detected\n");
    return ShadowRamFailed();
  }
  const std::uint32_t sector_before = (control & kActiveSector) != 0 ? 1 : 0;
  std::uint16_t saved = 0;
  if (OxaReadEeprom16(handle, 0, &saved) != OXA_SUCCESS) {
    ShadowRamFailure("Shadow RAM can't be read\n");
    return ShadowRamFailed();
  }
  // Inverting makes every bit differ, so a stale copy can't pass for the new value: 0x1234 becomes
  // 0xEDCB. The cast drops the upper bits that integer promotion adds.
  const auto complement = static_cast<std::uint16_t>(~saved);
  // Starts as a failure so that the branch where the write fails needs no assignment of its own.
  OXA_STATUS result = ShadowRamFailed();
  if (OxaWriteEeprom16(handle, 0, complement) != OXA_SUCCESS) {
    ShadowRamFailure("Shadow RAM can't be written\n");
  } else {
    result = CheckCommittedWord(handle, complement, sector_before);
  }
  // Word 0 (the MAC address) goes back whatever the checks found.
  if (OxaWriteEeprom16(handle, 0, saved) != OXA_SUCCESS) {
    ShadowRamFailure("MAC address recovery failed on Shadow RAM write\n");
  } else if (OxaUpdateEepromChecksum(handle) != OXA_SUCCESS) {
    ShadowRamFailure("MAC address recovery failed on comitting Shadow RAM to Flash\n");
  } else {
    // The device still holds the complemented address it loaded in the check, so once word 0 is
    // committed again another reset brings the real one back.
    ResetDevice(handle);
  }
  return result;
}
