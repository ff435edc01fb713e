// The 40G family's loopback tests: the loopback engine behind the Loopback
// and TestLoopback slots, the per-mode loopback slots, the preconfigured MAC
// and PHY loopback and the external loopback run once per supported speed.
// The packets themselves go through the library's lock-step routines; this
// file picks the mode, the parameters, the retries and the clean-up.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_lockstep.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Loopback modes of the adapter layer.
constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kMacLoopback = 1;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kExternalLoopback = 4;
constexpr std::uint32_t kSwitchLoopback = 6;
constexpr std::uint32_t kPcsLoopback = 7;

// The engine sends this many packets per run and allows one reset-and-continue
// per this many packets asked for, but at least kMinAttempts.
constexpr std::uint64_t kPacketsPerRun = 5000;
constexpr std::uint64_t kMinAttempts = 3;
constexpr std::uint32_t kExternalAttempts = 5;
constexpr std::uint32_t kLinkSettingsSize = 36;
constexpr std::size_t kMessageBytes = 80;

// Speed bits of the link capabilities.
constexpr std::uint32_t kSpeed100 = 0x8;
// Covers 0x8 and 0x4, so SpeedMbps reports 100 for either bit.
constexpr std::uint32_t kSpeed100Either = 0xC;
constexpr std::uint32_t kSpeed1000 = 0x20;
constexpr std::uint32_t kSpeed2500 = 0x400;
constexpr std::uint32_t kSpeed5000 = 0x800;
constexpr std::uint32_t kSpeed10000 = 0x80;
constexpr std::uint32_t kSpeed25000 = 0x1000;
constexpr std::uint32_t kSpeed40000 = 0x200;
constexpr std::uint32_t kSpeed50000 = 0x2000;
constexpr std::uint32_t kSpeed100000 = 0x4000;

// Besides being returned, this code is compared with the result of the lock-step routines: it is
// what makes the engine and the external test try again.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS NothingTransferred() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}
OXA_STATUS ExternalFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7017, "External loopback failed");
}
OXA_STATUS OperatorTermination() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
}
OXA_STATUS NoLink() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link");
}

// The result goes straight to a %s, so a status without a description becomes an empty string and
// not a null pointer.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Callers may pass no stop flag at all, and only the value 1 counts as a stop.
bool Stopped(const std::int32_t* stop) { return stop != nullptr && *stop == 1; }

// The engine takes its payload as a 64-bit integer, while the per-mode slots receive a pointer.
std::uint64_t AsArgument(const std::uint8_t* packet) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet));
}

// The speed in Mbps one speed bit names, by the priority of the bits.
std::uint32_t SpeedMbps(std::uint32_t bit) {
  struct Speed {
    std::uint32_t bits;
    std::uint32_t mbps;
  };
  // The first match wins, so the order matters when several bits are set: 0x280, which is 40000
  // and 10000 together, gives 40000. A bit found in no row gives 0.
  constexpr Speed kSpeeds[] = {{kSpeed40000, 40000}, {kSpeed100000, 100000}, {kSpeed50000, 50000},
                               {kSpeed25000, 25000}, {kSpeed10000, 10000},   {kSpeed5000, 5000},
                               {kSpeed2500, 2500},   {kSpeed1000, 1000},     {kSpeed100Either, 100}};
  for (const Speed& s : kSpeeds) {
    if ((bit & s.bits) != 0) return s.mbps;
  }
  return 0;
}

// The PCI device id of the node's function (0 when it cannot be read; the
// failure is logged and the test goes on).
std::uint16_t FunctionDeviceId(VOSK_ADAPTER_NODE* node) {
  OXA_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  const OXA_STATUS status = OxaGetDeviceInformation(&node->Location, &info);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ExternalLoopback test error: %s\n", Text(status));
    return 0;
  }
  return info.DeviceId;
}

// Appends a line to the caller's 80-character message buffer.
void AppendMessage(std::uint64_t buffer, const char* line) {
  if (buffer == 0) return;
  char* message = reinterpret_cast<char*>(static_cast<std::uintptr_t>(buffer));
  // The search stops at 80, so a buffer without a terminator is not read past its end; it counts
  // as full and is left alone.
  const std::size_t used = strnlen(message, kMessageBytes);
  if (used + 1 >= kMessageBytes) return;
  // Cuts the line to the room left and terminates it. With 60 characters in use, at most 19 more
  // are added.
  std::snprintf(message + used, kMessageBytes - used, "%s", line);
}

}  // namespace

// Runs packets in lock step and recovers from a lost one by restarting the adapter and carrying on
// from the number received. If 1200 were sent and 1199 came back, the count returns to 1199 and
// the loop continues from there. Any result other than a missing packet, success included, ends
// the loop at once. The parameters are changed in the caller's structure and stay changed after
// the return.
OXA_STATUS _VoskFjelkLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t payload,
                              std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Must be worked out before PacketsToSend is overwritten below. A request for 50000 packets
  // allows 10 restarts, while one for 5000 would allow 1 and is raised to 3.
  const std::uint64_t attempts_allowed = std::max(parameters->PacketsToSend / kPacketsPerRun, kMinAttempts);
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkLoopback");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  parameters->AcceptBroadcastPackets = 1;
  parameters->PacketsToSend = kPacketsPerRun;
  // Losses are dealt with by the loop below, which needs the run to end at the missing packet.
  parameters->ContinueOnMissingPacket = 0;
  if (link_settings != nullptr && link_settings->LoopbackMode == kSwitchLoopback) parameters->IgnoreLinkStatus = 1;
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);

  // A reference, so the loop sees the counts as the runs update them, and its own correction of
  // PacketsSent reaches the node.
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t attempt = 0;
  do {
    // Kept to measure progress: a run has to raise the count by at least two to earn another
    // restart.
    const std::uint64_t sent_before = stats.PacketsSent;
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length, payload, stop);
    if (status != NotReceived() || Stopped(stop)) break;
    // A run that did not get past the lost packet makes no progress.
    if (stats.PacketsSent <= sent_before + 1) break;
    if (parameters->StopOnHwStatError == 1) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Errors: %d\n", static_cast<int>(errors));
      // The threshold itself is still tolerated: with 1, the second error ends the test. The
      // status still holds the missing-packet code here, and that is what the caller gets.
      if (errors > parameters->HwStatErrorThreshold) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "  Returning error due to HW errors (CRC or Alignment errors)\n");
        break;
      }
    }
    // Counted before the restart, so an allowance of 3 gives three restarts and the fourth loss
    // ends the test.
    if (++attempt > attempts_allowed) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "  Too many times a packet was expected and not received.\n");
      break;
    }
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "  Resetting and continuing. Packets Sent: %d\n",
                  static_cast<int>(stats.PacketsSent));
    (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
    OXA_LINK_STATE state;
    std::memset(&state, 0, sizeof state);
    state.Size = kLinkSettingsSize;
    (void)OxaGetLinkState(handle, &state);
    // The lost packets are sent again.
    stats.PacketsSent = stats.PacketsReceived;
  } while (stats.PacketsSent < parameters->PacketsToSend);

  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  // A run can succeed without having sent a packet; that proves nothing about the path, so it is
  // reported as a failure.
  if (status == OXA_SUCCESS && stats.PacketsSent == 0) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "  Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

// Wraps the engine for one loopback mode: clears the statistics, starts the adapter, runs the
// packets, then takes the link out of loopback and stops the adapter whatever the result. Only the
// engine's status is returned; those of the clean-up calls are dropped.
OXA_STATUS _VoskFjelkTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t payload,
                                  std::int32_t* stop, std::uint32_t mode) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkTestLoopback");
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearAdapterStatistics(handle);
  (void)OxaStartAdapter(handle);
  VOSK_LINK_SETTINGS current;
  std::memset(&current, 0, sizeof current);
  current.Size = kLinkSettingsSize;
  // Without settings from the caller, the adapter's current ones are read into the local
  // structure, so the engine and the link reset have a full set either way.
  VOSK_LINK_SETTINGS* settings = link_settings;
  if (settings == nullptr) {
    (void)OxaGetLinkSettings(handle, &current);
    settings = &current;
  }
  settings->LoopbackMode = mode;
  const OXA_STATUS status = _VoskFjelkLoopback(node, parameters, settings, length, payload, stop);
  // Has to come before the link reset, which would otherwise apply the loopback mode again. A
  // caller's own structure therefore comes back with no loopback, whatever mode it held before.
  settings->LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, settings, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

// The slots share one signature and differ only in the mode they hand on, so each is generated as
// a forwarding call.
#define FJELK_MODE_LOOPBACK(name, mode)                                                                      \
  OXA_STATUS name(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link_settings, \
                  std::uint16_t length, std::uint8_t* packet, std::int32_t* stop) {                          \
    return _VoskFjelkTestLoopback(node, parameters, link_settings, length, AsArgument(packet), stop, mode);   \
  }
// The PHY and the Tcvr slots both run with kPhyLoopback, so a change to that mode affects the two
// of them.
FJELK_MODE_LOOPBACK(_VoskFjelkTestSwitchLoopback, kSwitchLoopback)
FJELK_MODE_LOOPBACK(_VoskFjelkTestMacLoopback, kMacLoopback)
FJELK_MODE_LOOPBACK(_VoskFjelkTestPhyLoopback, kPhyLoopback)
FJELK_MODE_LOOPBACK(_VoskFjelkTestPcsPhyLoopback, kPcsLoopback)
FJELK_MODE_LOOPBACK(_VoskFjelkTestTcvrLoopback, kPhyLoopback)
#undef FJELK_MODE_LOOPBACK

OXA_STATUS _VoskFjelkPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::uint32_t tso,
                                                      std::int32_t* stop) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkPerformPreconfiguredLoopbackTest");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  // If these parameters reach _VoskFjelkLoopback, this number sets the restart allowance (50000 /
  // 5000 = 10), and the run itself is cut to 5000 packets.
  p.PacketsToSend = 50000;
  p.DiagTestMaxMissingPackets = 10;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 4096;
  p.HwStatErrorThreshold = 1;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.ClearStatsCounts = 1;
  p.StopOnDescWbError = 1;
  p.ConfirmEveryTransmit = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  p.DontResetAdapter = 0;
  // Taken before the test touches the link, so that the clean-up can put the same settings back.
  VOSK_LINK_SETTINGS saved;
  std::memset(&saved, 0, sizeof saved);
  saved.Size = kLinkSettingsSize;
  (void)OxaGetLinkSettings(handle, &saved);
  OXA_STATUS status = 1;
  // TSO takes precedence: when it is 1, neither the phy choice nor the parameters above are used.
  if (tso == 1) {
    status = VoskTestPreconfiguredTso(node, stop);
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "TSO test function returned %08x\n", status);
  } else {
    // The test gets a copy because the loopback engine writes to the parameters it is given.
    VOSK_TXRX_PARAMETERS copy = p;
    if (phy == 1) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Running PHY loopback\n");
      status = VoskTestPhyLoopback(node, &copy, nullptr, 0, nullptr, stop);
    } else {
      // Any phy value other than 1 ends up here, not just 0.
      OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Running MAC loopback\n");
      status = VoskTestMacLoopback(node, &copy, nullptr, 0, nullptr, stop);
    }
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Loopback function returned %08x\n", status);
  }
  (void)OxaSetResetDelay(handle, 0);
  // The saved settings may themselves have had a loopback mode on; the port is left without one in
  // any case.
  saved.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

OXA_STATUS _VoskFjelkPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskFjelkPerformPreconfiguredLoopbackTest(node, phy, 0, stop);
}

OXA_STATUS _VoskFjelkPreconfiguredTsoLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskFjelkPerformPreconfiguredLoopbackTest(node, phy, 1, stop);
}

// Tests one speed through an external loopback: up to five attempts, each from a full adapter
// reset, then a check that data was really verified. The former link settings are put back before
// the result is reported. A failure or a stop by the user also adds a line to the message buffer.
OXA_STATUS _VoskFjelkExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed_bit, std::uint32_t count,
                                             std::uint64_t message, std::int32_t* stop) {
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Used for the texts only; the link is set up from the speed bit itself.
  const std::uint32_t mbps = SpeedMbps(speed_bit);
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(mbps));
  (void)VoskResetAdapterStatistics(node);
  VOSK_LINK_SETTINGS saved;
  std::memset(&saved, 0, sizeof saved);
  saved.Size = kLinkSettingsSize;
  (void)OxaGetLinkSettings(handle, &saved);

  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = count;
  p.PacketsToReceive = count;
  p.PacketSize = 1008;
  p.PacketFormat = 0xFF020000;
  p.ClearStatsCounts = 1;
  p.VerifyReceiveData = 1;
  p.ConfirmEveryTransmit = 1;
  p.AcceptBroadcastPackets = 1;
  // On this device the run must not depend on the reported link state.
  if (FunctionDeviceId(node) == FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC) p.IgnoreLinkStatus = 1;
  // The packets go to the broadcast address, which is why AcceptBroadcastPackets is set above.
  std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t attempt = 1; attempt <= kExternalAttempts; ++attempt) {
    (void)OxaResetAdapter(handle);
    VOSK_LINK_SETTINGS link;
    std::memset(&link, 0, sizeof link);
    link.Size = kLinkSettingsSize;
    link.AutoNegotiation = 1;
    // Auto-negotiation stays on, but with a single speed on offer the link can only come up at the
    // speed under test.
    link.AdvertisedSpeedDuplex = speed_bit;
    link.LoopbackMode = kExternalLoopback;
    (void)OxaResetLink(handle, &link, nullptr);
    (void)OxaSetTransmitUnit(handle, TRUE);
    (void)OxaSetReceiveUnit(handle, TRUE);
    status = _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &p, broadcast, 0, 0, stop);
    // Only a lost packet or a missing link is worth another attempt. Success and every other error
    // leave the loop, and after the fifth attempt the last status stands.
    if (status != NotReceived() && status != NoLink()) break;
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "_VoskGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                  status, static_cast<int>(attempt));
  }
  if (status == OXA_SUCCESS) {
    const std::uint64_t failures = node->Statistics.VerificationErrors;
    const std::uint64_t successes = node->Statistics.VerificationSuccesses;
    // A successful run is not enough: at least one packet must have been verified and none may
    // have failed. Zero successes with zero failures is therefore turned into a failure.
    if (failures == 0 && successes >= 1) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "External Loopback success - %d data verify failure, %d data successes\n",
                    static_cast<int>(failures), static_cast<int>(successes));
    } else {
      status = ExternalFailed();
    }
  }
  saved.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);

  char line[kMessageBytes];
  // Checked before the status, so a stop by the user is reported as such even if the packets
  // passed or failed. The informational code also ends the caller's loop over the speeds.
  if (Stopped(stop)) {
    std::snprintf(line, sizeof line, "External Loopback Test cancelled by user during %dMbps test.\n",
                  static_cast<int>(mbps));
    AppendMessage(message, line);
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ExternalLoopback @ %dMbps cancelled by user.\n", static_cast<int>(mbps));
    return OperatorTermination();
  }
  if (status != OXA_SUCCESS) {
    std::snprintf(line, sizeof line, "External Loopback Test failed loopback at %dMbps.\n", static_cast<int>(mbps));
    AppendMessage(message, line);
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ExternalLoopback - %dMbps loopback failed. %08X\n", static_cast<int>(mbps),
                  status);
  }
  return status;
}

// Runs the external test for each speed that is both supported and given a packet count, and stops
// at the first that does not succeed.
OXA_STATUS _VoskFjelkExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* counts, std::uint64_t message,
                                          std::int32_t* stop) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkExternalLoopbackTest");
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t supported = 0;
  (void)OxaGetLinkCapabilities(node->AdapterHandle, &supported);
  const std::uint16_t device_id = FunctionDeviceId(node);
  // For these devices the reported capabilities are replaced by a single speed, so counts given
  // for other speeds are skipped.
  if (device_id == FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC || device_id == FJELK_DEV_ID_ROSKIM_10G_BASE_T) {
    supported = kSpeed10000;
  } else if (device_id == FJELK_DEV_ID_ROSKIM_1G_BASE_T) {
    supported = kSpeed1000;
  }
  if (counts == nullptr) return 1;
  // The request's entries: 10, 100, 1000, 2500, 5000, 10000 Mbps, two more, 40000 Mbps.
  struct Run {
    std::uint32_t bit;
    std::uint32_t entry;
  };
  // The entry is an index into counts, so the caller's array needs at least nine elements. Entries
  // 0, 6 and 7 are not looked at.
  constexpr Run kRuns[] = {{kSpeed100, 1},  {kSpeed1000, 2},  {kSpeed2500, 3},
                           {kSpeed5000, 4}, {kSpeed10000, 5}, {kSpeed40000, 8}};
  bool any_count = false;
  // This asks only whether a count was given, not whether its speed is supported; the loop further
  // down sorts that out.
  for (const Run& r : kRuns) any_count = any_count || counts[r.entry] != 0;
  if (!any_count) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE | FJELK_DIAG_DEBUG_ENTRY,
                  "Incorrect number of packets set for all supported speeds");
    return 1;
  }
  // Emptied once before the runs, since AppendMessage adds to what is already there. The early
  // returns above leave the caller's buffer untouched.
  if (message != 0) reinterpret_cast<char*>(static_cast<std::uintptr_t>(message))[0] = '\0';
  // Remains 1 when no speed passes both conditions, for example a count for 40000 Mbps alone on a
  // device limited to 10000, so a test that ran nothing does not report success.
  OXA_STATUS status = 1;
  for (const Run& r : kRuns) {
    // With 10000 and 40000 supported and counts for 1000 and 10000, only the 10000 run takes
    // place.
    if ((supported & r.bit) == 0 || counts[r.entry] == 0) continue;
    status = _VoskFjelkExternalLoopbackAtSpeed(node, r.bit, counts[r.entry], message, stop);
    if (status != OXA_SUCCESS) break;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ExternalLoopback test error: %s\n", Text(status));
  } else {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "ExternalLoopback test - successful.\n");
  }
  return status;
}
