// The 1G manageability-firmware (QUINDLE) tests: the self-test through the
// host interface, and the status a caller shows when it fails, which
// diagnoses disabled firmware, a firmware reset loop, a stopped firmware
// clock and packet-filter or LAN connectivity problems.
#include <cstdint>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kQuindleTestId = 16;
constexpr std::uint32_t kQuindleDetect = 0x34;
// Bit 27 of the register at 0x34; when it is clear the adapter is treated as having no QUINDLE.
constexpr std::uint32_t kQuindlePart = 0x08000000;
constexpr std::uint32_t kFirmwareStatus = 0x5B54;
// Bits 3 to 1. The active value 6 is compared in place, without shifting, and corresponds to 3 in
// the field itself.
constexpr std::uint32_t kFirmwareModeMask = 0xE;
constexpr std::uint32_t kFirmwareModeActive = 6;
constexpr std::uint32_t kResetCounterMask = 0x70000;   // bits 18:16
constexpr std::uint32_t kStateShift = 19;              // bits 24:19
constexpr std::uint32_t kStateMask = 0x3F;
constexpr std::uint32_t kSelfTestResult = 0x5B6C;
// The low 16 bits of the result register must equal this value exactly; any other result is a
// failed self-test.
constexpr std::uint32_t kSelfTestPassed = 0x119;
constexpr std::uint32_t kManageability = 0x5820;
constexpr std::uint32_t kFiltersEnabled = 0x8000 | 0x20000;
constexpr std::uint32_t kPacketTypeFilters = 0xFC;
constexpr std::uint32_t kFirmwareClock = 0x8F14;
constexpr std::uint8_t kNullCommand = 0;
constexpr std::uint8_t kSelfTestCommand = 0x42;
// Forty polls 100 ms apart give the firmware about four seconds to post a result.
constexpr std::uint32_t kSelfTestPolls = 40;
constexpr std::uint32_t kSelfTestPollMs = 100;
// Five samples 400 ms apart watch the reset counter for about two seconds.
constexpr std::uint32_t kResetSamples = 5;
constexpr std::uint32_t kResetSampleMs = 400;
constexpr std::uint32_t kClockSpanMs = 1000;

constexpr std::uint32_t kStateNotRun = 0;
constexpr std::uint32_t kStatePassed = 1;
constexpr std::uint32_t kStateFailed = 2;

OXA_STATUS SelfDiagnosticFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x800E, "QUINDLE self-diagnostic failed");
}
OXA_STATUS CannotRun() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x800F, "QUINDLE cannot run on this adapter");
}
OXA_STATUS BistFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8010, "QUINDLE internal BIST failed");
}

std::uint32_t Read32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  // Read failures are not reported; a read that stores nothing yields 0.
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  // The result is printed with %s, so a missing description becomes an empty string rather than a
  // null pointer.
  return text != nullptr ? text : "";
}

}  // namespace

// Takes the six state bits from the firmware status word: 0x00280000 shifted right by 19 gives
// state 5.
OXA_STATUS _VoskTolvaGetQuindleFirmwareState(VOSK_ADAPTER_NODE* node, std::uint32_t* state) {
  *state = (Read32(node->AdapterHandle, kFirmwareStatus) >> kStateShift) & kStateMask;
  return OXA_SUCCESS;
}

// Clears the old result, sends the self-test command and polls until the low 16 bits become
// non-zero. If nothing appears in time it still returns success and leaves *result untouched, so
// callers must set it to 0 beforehand and look at both values.
OXA_STATUS _VoskTolvaRunQuindleSelfTest(VOSK_ADAPTER_NODE* node, std::uint32_t* result) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaWriteMacRegister32(handle, kSelfTestResult, Read32(handle, kSelfTestResult) & ~0xFFFFu);
  // Sent only after the old result is cleared, because the polling takes any non-zero word as the
  // new answer. The clearing keeps the upper 16 bits of the register.
  const OXA_STATUS status = _OxaTolvaHostInterfaceCommand(OxaGetAdapterStructure(handle), kSelfTestCommand);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                "_VoskTolvaRunQuindleSelfTest: _OxaTolvaHostInterfaceCommand returned 0x%08x - %s\n", status,
                Text(status));
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t poll = 0; poll < kSelfTestPolls; ++poll) {
    // Waits before each read, the first one included, to give the firmware time to work.
    OxaDelayMilliseconds(kSelfTestPollMs);
    const std::uint32_t word = Read32(handle, kSelfTestResult) & 0xFFFF;
    if (word != 0) {
      *result = word;
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "_VoskTolvaRunQuindleSelfTest: Result from self test 0x%04x\n", word);
      break;
    }
  }
  return OXA_SUCCESS;
}

// Checks go from cheap to costly: test supported, hardware present, host interface answering,
// self-test result. _VoskTolvaGetQuindleStatus relies on the not-implemented status being distinct
// from the failures.
OXA_STATUS _VoskTolvaTestQuindle(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  if (!VoskIsTestSupported(node, kQuindleTestId)) return OXA_STATUS_NOT_IMPLEMENTED;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if ((Read32(handle, kQuindleDetect) & kQuindlePart) == 0) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "QUINDLE configured on a non-QUINDLE skew!\n");
    return CannotRun();
  }
  // A command with no work to do shows whether the host interface answers at all, so a dead
  // interface is reported separately from a failed self-test.
  const OXA_STATUS null_command = _OxaTolvaHostInterfaceCommand(OxaGetAdapterStructure(handle), kNullCommand);
  if (null_command != OXA_SUCCESS) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Host Interface NULL command failed code %x - %s\n", null_command,
                  Text(null_command));
    return SelfDiagnosticFailed();
  }
  // Starting from 0 turns a self-test that posted no result into a mismatch with 0x119, and so
  // into the BIST failure.
  std::uint32_t result = 0;
  const OXA_STATUS status = _VoskTolvaRunQuindleSelfTest(node, &result);
  if (status != OXA_SUCCESS) return status;
  if (result != kSelfTestPassed) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "QUINDLE BIST returned 0x%x\n", result);
    return BistFailed();
  }
  return OXA_SUCCESS;
}

// Runs the whole test and then looks for the reason behind its outcome. *state tells whether it
// ran and passed, *code carries the diagnosis or the self-test word, and *firmware_state is filled
// in only when the test ran. The call can block for many seconds, since the self-test may be run a
// second time.
OXA_STATUS _VoskTolvaGetQuindleStatus(VOSK_ADAPTER_NODE* node, std::uint32_t* state, std::uint32_t* code,
                                      std::uint32_t* firmware_state) {
  if (node == nullptr || state == nullptr || code == nullptr || firmware_state == nullptr)
    return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  OXA_STATUS status = _VoskTolvaTestQuindle(node);
  *firmware_state = 0;
  // Most branches only choose a text, which is printed once at the end.
  const char* message = nullptr;

  if (status == OXA_STATUS_NOT_IMPLEMENTED) {
    *state = kStateNotRun;
    *code = VOSK_QUINDLE_ADAPTER_NOT_QUINDLE;
    // The test is not supported here, but a QUINDLE device id means the part itself should be
    // present, so the code is narrowed down by the kind of NVM. The not-implemented status is
    // still returned to the caller.
    if (adapter != nullptr && _VoskTolvaIsQuindleDevice(adapter->DeviceId)) {
      *code = VOSK_QUINDLE_WRONG_NVM_TYPE;
      message = "_VoskTolvaGetQuindleStatus: Quindle Not Implemented - Setting Code = VOSK_QUINDLE_WRONG_NVM_TYPE\n";
      if (_OxaTolvaIsEepromEmulatedInFlash(adapter)) {
        *code = VOSK_QUINDLE_DISABLED;
        message = "_VoskTolvaGetQuindleStatus: Quindle Not Implemented - NVM is not flash.\n";
      }
    }
  } else if (status != OXA_SUCCESS) {
    // The failure is now carried by *state and *code; the returned status only says whether the
    // diagnosis could be made.
    status = OXA_SUCCESS;
    *state = kStateFailed;
    *code = 0;
    (void)_VoskTolvaGetQuindleFirmwareState(node, firmware_state);
    const std::uint32_t firmware = Read32(handle, kFirmwareStatus);
    // The causes are tried from the most basic upwards: no hardware, firmware not in its active
    // mode, firmware that keeps resetting, a stopped clock. Each later check makes sense only once
    // the earlier ones are ruled out.
    if ((Read32(handle, kQuindleDetect) & kQuindlePart) == 0) {
      *code = VOSK_QUINDLE_ADAPTER_NOT_QUINDLE;
      message = "_VoskTolvaGetQuindleStatus: QUINDLE Fail - Setting VOSK_QUINDLE_ADAPTER_NOT_QUINDLE\n";
    } else if ((firmware & kFirmwareModeMask) != kFirmwareModeActive) {
      *code = VOSK_QUINDLE_DISABLED;
      message = "_VoskTolvaGetQuindleStatus: QUINDLE Fail - Setting VOSK_QUINDLE_DISABLED\n";
    } else {
      // The counter as it stands now is the reference; a different value in any of the five
      // samples means that the firmware has reset in the meantime.
      const std::uint32_t counter = firmware & kResetCounterMask;
      for (std::uint32_t sample = 0; sample < kResetSamples; ++sample) {
        OxaDelayMilliseconds(kResetSampleMs);
        if ((Read32(handle, kFirmwareStatus) & kResetCounterMask) != counter) {
          *code = VOSK_QUINDLE_FW_RESET_LOOP;
          OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS,
                        "_VoskTolvaGetQuindleStatus: QUINDLE Fail - Setting VOSK_QUINDLE_FW_RESET_LOOP\n");
          return OXA_SUCCESS;
        }
      }
      // The clock only has to move within a second; how far it moves is not judged.
      const std::uint32_t first = Read32(handle, kFirmwareClock);
      OxaDelayMilliseconds(kClockSpanMs);
      if (Read32(handle, kFirmwareClock) == first) {
        *code = VOSK_QUINDLE_FW_CLOCK_ERROR;
        message = "_VoskTolvaGetQuindleStatus: QUINDLE Fail - Setting VOSK_QUINDLE_FW_CLOCK_ERROR\n";
      } else {
        // With no cause found, the self-test is run once more so that its own result word becomes
        // the code. The code stays 0 if that run posts nothing.
        std::uint32_t result = 0;
        status = _VoskTolvaRunQuindleSelfTest(node, &result);
        if (status == OXA_SUCCESS) {
          *code = result;
          message = "_VoskTolvaGetQuindleStatus: QUINDLE Fail - Setting BIST result\n";
        }
      }
    }
  } else {
    *state = kStatePassed;
    *code = 0;
    (void)_VoskTolvaGetQuindleFirmwareState(node, firmware_state);
    // The full test has just passed; it is run again to obtain the result word, which
    // _VoskTolvaTestQuindle does not hand back.
    std::uint32_t result = 0;
    status = _VoskTolvaRunQuindleSelfTest(node, &result);
    if (status == OXA_SUCCESS) {
      *code = result;
      message = "_VoskTolvaGetQuindleStatus: QUINDLE Pass - Setting BIST result\n";
    } else {
      const std::uint32_t manageability = Read32(handle, kManageability);
      // Both bits, together 0x28000, have to be set. With only 0x8000 set the code becomes the LAN
      // connectivity error.
      if ((manageability & kFiltersEnabled) == kFiltersEnabled) {
        // All six filter bits, 7 to 2, are set as well, so the filters explain nothing: the code
        // stays 0 and the failed command's status is returned.
        if ((manageability & kPacketTypeFilters) == kPacketTypeFilters) return status;
        *code = VOSK_QUINDLE_PACKET_TYPE_FILTERS_ERROR;
        message = "_VoskTolvaGetQuindleStatus: QUINDLE Pass - Setting VOSK_QUINDLE_PACKET_TYPE_FILTERS_ERROR\n";
      } else {
        *code = VOSK_QUINDLE_LAN_CONNECTIVITY_ERROR;
        message = "_VoskTolvaGetQuindleStatus: QUINDLE Pass - Setting VOSK_QUINDLE_LAN_CONNECTIVITY_ERROR\n";
      }
    }
  }
  if (message != nullptr) OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "%s", message);
  return status;
}
