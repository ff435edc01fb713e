// The 40G family's checks that talk to the PHY or the firmware: the copper
// cable's quality from the PHY's TDR, the retimer's over-temperature alarm,
// and the admin queue's rings exercised with messages the firmware echoes.
#include <cstring>

#include "diagnostics/src/voskdiag_cable.h"
#include "diagnostics/src/voskdiag_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// The PHY's per-pair TDR result codes: device 30, pair n in bits 4n+2..4n.
constexpr std::uint32_t kVendorDevice = 30;
constexpr std::uint32_t kPairResults = 0xC800;
// ScanPairs starts its search for the nearest short or open from this value and only ever lowers
// it, so faults at 40 and 25 leave 25.
constexpr std::uint32_t kFarthestDistance = 100;

// The retimer's temperature alarm: device 31, bit 6, cleared by its read.
constexpr std::uint32_t kAlarmDevice = 31;
constexpr std::uint32_t kAlarmRegister = 0xF705;
constexpr std::uint16_t kAlarmBit = 0x40;
// Setting the threshold this far under the temperature just read makes the present temperature
// count as too hot, so the alarm can be provoked without heating anything.
constexpr int kThresholdBelow = 20;
// Waited after each threshold change the test judges, the lowering and the restoring, before the
// alarm bit is read.
constexpr std::uint32_t kAlarmSettleMs = 500;

// The admin-queue echo.
constexpr std::uint16_t kSendToPeer = 0x0803;
// Smaller than the four messages of phase 2, so that phase has to reuse ring entries.
constexpr std::uint16_t kEntriesPerRing = 2;
constexpr std::uint32_t kEchoPollMs = 100;
// With a poll every 100 ms and the bound included, an echo that never comes costs 801 polls and a
// little over 80 seconds per phase.
constexpr std::uint32_t kEchoWaitMs = 80000;
constexpr std::uint32_t kPhases = 2;

OXA_STATUS CableDiagnosticFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6010, "Cable diagnostic falure");
}
OXA_STATUS AlarmTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8021,
                     "Adapter is reporting incorrect failure, or not reporting expected failures.");
}
// Unlike the two statuses above, this one carries the adapter facility and not the diagnostics
// one.
OXA_STATUS AdminQueueFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0A02, "Admin Queue command failed");
}

// A pair's status by its result code: 0, 5 and 6 good, 4 short, 7 open,
// 1-3 undetermined.
std::uint32_t PairStatus(std::uint32_t code) {
  switch (code) {
    case 4: return VOSK_CABLE_PAIR_SHORT;
    case 7: return VOSK_CABLE_PAIR_OPEN;
    case 1:
    case 2:
    case 3: return VOSK_CABLE_PAIR_UNDETERMINED;
    // The caller masks the code to three bits, so only 0, 5 and 6 arrive here.
    default: return VOSK_CABLE_PAIR_GOOD;
  }
}

// The record filled from the per-pair results; the failure status, if any.
OXA_STATUS ScanPairs(std::uint16_t results, const std::uint32_t* distances, std::int32_t* quality,
                     VOSK_CABLE_QUALITY* record) {
  // The caller must have zeroed the record and set its Distance to kFarthestDistance. Example:
  // results 0x0470 with distances 0, 40, 25, 0 gives pair 0 good, pair 1 open at 40, pair 2 short
  // at 25 and pair 3 good; the record then says short at 25 with two faulty pairs.
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t faulty = 0;
  for (std::uint32_t pair = 0; pair < 4; ++pair) {
    const std::uint32_t pair_status = PairStatus((results >> (4 * pair)) & 0x7u);
    record->Pairs[pair].Status = pair_status;
    // A good pair reports 0 whatever the TDR measured for it.
    record->Pairs[pair].Distance = pair_status == VOSK_CABLE_PAIR_GOOD ? 0 : distances[pair];
    if (pair_status == VOSK_CABLE_PAIR_SHORT || pair_status == VOSK_CABLE_PAIR_OPEN) {
      ++faulty;
      *quality = VOSK_CABLE_QUALITY_FAULTY;
      // The record as a whole describes the nearest short or open; at equal distances the
      // lower-numbered pair stays.
      if (distances[pair] < record->Distance) {
        record->Distance = distances[pair];
        record->Status = pair_status;
      }
    } else if (pair_status == VOSK_CABLE_PAIR_UNDETERMINED && faulty == 0) {
      // An undetermined pair ends the scan only when no short or open came before it: 0x0071 fails
      // at pair 0 and leaves the later pairs' entries at zero. With 0x0017 the open on pair 0
      // already settles the result, so pair 1 is noted in its own entry but neither counted nor
      // turned into a failure.
      record->Distance = distances[pair];
      record->Status = pair_status;
      ++faulty;
      *quality = VOSK_CABLE_QUALITY_FAULTY;
      status = CableDiagnosticFailure();
      break;
    }
  }
  if (faulty == 0) {
    // Reached when the TDR did not call the channel good but each pair's code does; the starting
    // distance must not be left looking like a measured one.
    record->Status = 0;
    record->Distance = 0;
    *quality = VOSK_CABLE_QUALITY_GOOD;
  }
  record->FaultyPairs = faulty;
  return status;
}

std::int8_t Lowered(std::int8_t temperature) {
  // The subtraction is done in int, so it cannot wrap before the clamp: 45 becomes 25, while -120
  // gives -140 and is held at -128.
  const int lowered = temperature - kThresholdBelow;
  return static_cast<std::int8_t>(lowered < -128 ? -128 : lowered);
}

// The alarm bit as read now (the read clears it); false when unreadable.
bool ReadAlarm(OXA_ADAPTER_HANDLE handle, bool* alarm) {
  // Each successful call uses up the alarm, so the order and number of calls in RunAlarmTest are
  // part of the test; an extra read for logging would change its outcome.
  std::uint16_t value = 0;
  if (OxaReadPhyRegister16Ex(handle, kAlarmDevice, kAlarmRegister, &value) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't read temperature configuration register.\n");
    return false;
  }
  *alarm = (value & kAlarmBit) != 0;
  return true;
}

// The steps of the alarm test between taking and giving back the PHY.
OXA_STATUS RunAlarmTest(OXA_ADAPTER_HANDLE handle) {
  std::int8_t temperature = 0;
  std::int8_t threshold = 0;
  // Both values are read before anything is written, so these two early returns have no threshold
  // to put back.
  if (_OxaFjelkJebroGetPhyTemperature(handle, &temperature) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't read PHYs temperature.\n");
    return AlarmTestFailed();
  }
  if (_OxaFjelkJebroGetPhyTemperatureThreshold(handle, &threshold) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't read PHYs temperature threshold.\n");
    return AlarmTestFailed();
  }
  // From here on a failure is kept in status instead of returned, because the lowered threshold
  // has to be put back at the end.
  OXA_STATUS status = OXA_SUCCESS;
  bool alarm = false;
  if (_OxaFjelkJebroSetPhyTemperatureThreshold(handle, Lowered(temperature)) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't write PHYs temperature threshold for test.\n");
    status = AlarmTestFailed();
  }
  if (status == OXA_SUCCESS) {
    OxaDelayMilliseconds(kAlarmSettleMs);
    if (_OxaFjelkJebroGetPhyTemperature(handle, &temperature) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't read PHYs temperature.\n");
      status = AlarmTestFailed();
    }
  }
  if (status == OXA_SUCCESS) {
    if (!ReadAlarm(handle, &alarm)) {
      status = AlarmTestFailed();
    } else if (!alarm) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                          "Alarm bit is not set in control register, despite that Temperature threshold is below "
                          "curent temperature reading\n");
      status = AlarmTestFailed();
    }
  }
  if (status == OXA_SUCCESS) {
    // The threshold is still lowered and there is no wait since the last read, so this checks that
    // the read itself cleared the bit.
    if (!ReadAlarm(handle, &alarm)) {
      status = AlarmTestFailed();
    } else if (alarm) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                          "Alarm bit is not cleared in control register, despite that it was cleared and should be "
                          "ceared on read\n");
      status = AlarmTestFailed();
    }
  }
  if (status == OXA_SUCCESS) {
    // Restoring is also a test step: with the old threshold back and the settling time over, the
    // bit must read clear. If this write fails, the one at the end is a second attempt.
    if (_OxaFjelkJebroSetPhyTemperatureThreshold(handle, threshold) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't restore PHYs temperature threshold.\n");
      status = AlarmTestFailed();
    } else {
      OxaDelayMilliseconds(kAlarmSettleMs);
      if (!ReadAlarm(handle, &alarm)) {
        status = AlarmTestFailed();
      } else if (alarm) {
        (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                            "Alarm bit should go back to normal state, instead of that is sillsignalize temperature "
                            "alarm.\n");
        status = AlarmTestFailed();
      }
    }
  }
  // After a failure the threshold read at the start goes back once more.
  if (status != OXA_SUCCESS && _OxaFjelkJebroSetPhyTemperatureThreshold(handle, threshold) != OXA_SUCCESS)
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't restore PHYs temperature threshold.\n");
  return status;
}

// Sends `count` messages to the peer with the phase as cookie, then waits
// for the first echo: true when it came back with 0 and the same cookie.
bool RunEchoPhase(FJELK_HW* hw, std::uint32_t phase, std::uint32_t count) {
  // The first message that cannot be sent fails the phase, without waiting for echoes of those
  // already sent.
  for (std::uint32_t i = 0; i < count; ++i) {
    FJELK_AQ_DESC desc{};
    fjelk_fill_default_direct_cmd_desc(&desc, kSendToPeer);
    desc.flags = static_cast<std::uint16_t>(desc.flags | 0x2000);
    desc.cookie_high = 0;
    // The phase number comes back in the echo, which lets the check below tell this phase's
    // messages from another's.
    desc.cookie_low = phase;
    if (fjelk_asq_send_command(hw, &desc, nullptr, 0, nullptr) != FJELK_SUCCESS) return false;
  }
  for (std::uint32_t waited = 0; waited <= kEchoWaitMs; waited += kEchoPollMs) {
    FJELK_ARQ_EVENT_INFO event{};
    std::uint16_t pending = 0;
    // Events with another opcode are dropped and polling goes on. The first echo decides the phase
    // either way: a wrong cookie or a nonzero return value fails it at once, and the remaining
    // echoes are not waited for.
    if (fjelk_clean_arq_element(hw, &event, &pending) == FJELK_SUCCESS && event.desc.opcode == kSendToPeer)
      return event.desc.retval == 0 && event.desc.cookie_low == phase;
    OxaDelayMilliseconds(kEchoPollMs);
  }
  return false;
}

}  // namespace

// Takes the PHY from the firmware, runs the TDR and reads the per-pair codes only when the TDR
// completed without calling the channel good. A null argument or a refused PHY returns before
// quality or record is written; after that, every path sets quality and releases the PHY.
OXA_STATUS _VoskFjelkGetCableQualityAq(VOSK_ADAPTER_NODE* node, std::int32_t* quality, VOSK_CABLE_QUALITY* record,
                                       std::uint64_t unused) {
  (void)unused;
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Entering function _VoskFjelkGetCableQualityAq ...\n");
  if (node == nullptr || quality == nullptr || record == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (OxaAcquirePhyInterfaceOwnership(handle) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't disable FW link management for Cable Test!\n");
    return CableDiagnosticFailure();
  }
  // Nothing of the caller's stays in the record.
  std::memset(record, 0, sizeof *record);
  // Needed by the less-than comparison in ScanPairs; it also stays in the record when the TDR or
  // the read of the pair codes fails.
  record->Distance = kFarthestDistance;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t distances[4] = {};
  std::uint8_t good = FALSE;
  std::uint16_t results = 0;
  if (_VoskGenericTestTdr(node, distances, &good) != TRUE) {
    *quality = VOSK_CABLE_QUALITY_FAULTY;
    status = CableDiagnosticFailure();
  } else if (good == TRUE) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Final Result: Channel Good\n");
    // Clears the starting distance again, so a good channel reports zeros throughout.
    std::memset(record, 0, sizeof *record);
    *quality = VOSK_CABLE_QUALITY_GOOD;
  } else if (OxaReadPhyRegister16Ex(handle, kVendorDevice, kPairResults, &results) != OXA_SUCCESS) {
    *quality = VOSK_CABLE_QUALITY_FAULTY;
    status = CableDiagnosticFailure();
  } else {
    status = ScanPairs(results, distances, quality, record);
  }
  (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

OXA_STATUS _VoskFjelkTestOverheatingAlarms(VOSK_ADAPTER_NODE* node) {
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkTestOverheatingAlarms");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Without the PHY interface nothing is tested: that is the result.
  const OXA_STATUS acquired = OxaAcquirePhyInterfaceOwnership(handle);
  if (acquired != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't acquire the PHY interface for the alarm test.\n");
    // The caller gets the acquire status itself, not the alarm test's failure code, and can tell
    // the two apart.
    return acquired;
  }
  const OXA_STATUS status = RunAlarmTest(handle);
  (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

OXA_STATUS _VoskFjelkTestAdminQueue(VOSK_ADAPTER_NODE* node) {
  (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Starting Admin Queue test\n");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  // The sizes must be saved before the queue is set up again with two entries per ring; they are
  // written back just before the reset.
  const std::uint16_t arq_entries = hw->aq.num_arq_entries;
  const std::uint16_t asq_entries = hw->aq.num_asq_entries;
  OXA_STATUS status = OXA_SUCCESS;
  (void)OxaShutdownAdminQ(handle);
  if (OxaInitializeAdminQ(handle, kEntriesPerRing) != OXA_SUCCESS) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: Reading FW version failed\n");
    status = AdminQueueFailed();
  } else {
    std::uint16_t fw_major = 0, fw_minor = 0, api_major = 0, api_minor = 0;
    std::uint32_t fw_build = 0;
    // The query shows that the small rings carry a command before any echo is tried; the version
    // numbers are not used. Its result is held so that the queue is shut down before it is judged.
    const FJELK_STATUS version =
        fjelk_aq_get_firmware_version(hw, &fw_major, &fw_minor, &fw_build, &api_major, &api_minor, nullptr);
    (void)OxaShutdownAdminQ(handle);
    if (version != FJELK_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: Reading FW version failed\n");
      status = AdminQueueFailed();
    }
  }
  // Each phase gets a freshly initialized queue: phase 1 sends 2 messages, phase 2 sends 4. A
  // failed version query or phase stops the loop through status.
  for (std::uint32_t phase = 1; phase <= kPhases && status == OXA_SUCCESS; ++phase) {
    // If the initialization fails, no message is sent; the shutdown below runs in both cases.
    const bool passed =
        OxaInitializeAdminQ(handle, kEntriesPerRing) == OXA_SUCCESS && RunEchoPhase(hw, phase, phase * 2);
    (void)OxaShutdownAdminQ(handle);
    if (!passed) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: AQ Loopback phase %d test failed\n",
                          static_cast<int>(phase));
      status = AdminQueueFailed();
    }
  }
  // The reset brings the queue back with the rings it had before the test.
  hw->aq.num_arq_entries = arq_entries;
  // Nothing returns between the first shutdown and this point, so a failed test also gets its ring
  // sizes back and the reset.
  hw->aq.num_asq_entries = asq_entries;
  (void)OxaResetAdapter(handle);
  return status;
}
