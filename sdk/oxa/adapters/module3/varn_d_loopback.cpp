// The 10G family's loopback tests: the loopback engine behind the Loopback
// slot (the library's lock-step routine with reset-and-continue rounds after
// a lost packet), the loopback by mode and its MAC, PHY and transceiver
// slots, the preconfigured loopback and TSO loopback, and the external
// loopback run once per requested speed the port supports.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_lockstep.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Runs loopback traffic on an adapter and turns the outcome into one status code. The mode entry
// points lead into _VoskVarnTestLoopback, which picks the link settings and sets the mode, then
// into _VoskVarnLoopback, which starts the adapter, checks that the mode took hold and repeats
// lock-step passes. Preconfigured runs fill a fixed parameter set and call the library's VoskTest
// functions. The external test walks a speed table and has its own retry loop. The paths share the
// node's adapter and its Statistics; the outer functions take the link out of loopback and stop
// the adapter, while _VoskVarnLoopback leaves that to its caller.
constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kMacLoopback = 1;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kTcvrLoopback = 3;
constexpr std::uint32_t kExternalLoopback = 4;
// Goes into the Size field of both VOSK_LINK_SETTINGS and OXA_LINK_STATE, which is set before
// either structure is passed to a link call.
constexpr std::uint32_t kLinkSettingsSize = 36;

// One reset-and-continue round per this many packets asked for, at least 3.
constexpr std::uint64_t kPacketsPerRound = 5000;
// Floor for short runs: 10000 packets would earn only 10000 / 5000 = 2 rounds, so 3 are allowed.
constexpr std::uint64_t kMinRounds = 3;
constexpr std::uint32_t kExternalAttempts = 5;
// Size of both the caller's message buffer and the local line, terminator included; AppendMessage
// relies on the caller's buffer being at least this large.
constexpr std::size_t kMessageBytes = 80;

// PHY types of the hardware code that matter here.
constexpr std::uint32_t kPhyTn = 2;
constexpr std::uint32_t kPhyCopper = 3;
constexpr std::uint32_t kPhyM88 = 8;
constexpr std::uint32_t kPhyM88B = 28;
// PHY device 1 register 0 bit 11: low power, which stops the PHY's loop.
constexpr std::uint32_t kPmaDevice = 1;
constexpr std::uint32_t kPmaControl = 0;
constexpr std::uint16_t kPmaLowPower = 0x0800;
constexpr std::uint32_t kM88SettleMs = 5000;
constexpr std::uint32_t kUnitsOffDelayMs = 5;

// Media type of OxaGetMediaType: 0 copper.
constexpr std::uint32_t kMediaCopper = 0;

// The external loopback's speeds: the speed bit of the link capabilities
// (also the forced-speed code) and the request entry holding its count.
struct ExternalSpeed {
  // Used in two ways: tested against the capability mask and written to ForcedSpeedDuplex.
  std::uint32_t bit;
  std::uint32_t entry;
  std::uint32_t mbps;
};
// Table order is run order, slowest first. The request entries are 0, 1, 2 and 5, so a request
// array needs at least six elements.
constexpr ExternalSpeed kExternalSpeeds[] = {
    {0x2, 0, 10}, {0x8, 1, 100}, {0x20, 2, 1000}, {0x80, 5, 10000}};
constexpr std::uint32_t kOtherSpeedCode = 0x8000;

OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}
// Also serves as the value to compare with: the retry loops recognise a lost packet by equality
// with this code, so it must match what the lock-step routine returns.
OXA_STATUS NotReceived() { return Code(0x7014, "Expected packet was not received"); }
OXA_STATUS NothingTransferred() { return Code(0x701C, "LB: No packets were transferred."); }
OXA_STATUS ModeNotEstablished() { return Code(0x701B, "Error setting up loopback mode"); }
OXA_STATUS ExternalFailed() { return Code(0x7017, "External loopback failed"); }
// Informational rather than an error, yet still different from OXA_SUCCESS, so a cancelled speed
// also ends the external test's speed loop.
OXA_STATUS OperatorTermination() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
}
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }

// The result goes straight to a %s format, so a code without a description becomes an empty string
// instead of a null pointer.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Only the exact value 1 counts as a stop request, and a null flag means the run cannot be stopped
// from outside.
bool Stopped(const std::int32_t* stop) { return stop != nullptr && *stop == 1; }

// Without hardware data the type is 0, which equals none of the PHY types tested here, so the
// PHY-specific steps are skipped.
std::uint32_t PhyType(OXA_ADAPTER_HANDLE handle) {
  const VARN_HW* hw = _OxaVarnHw(handle);
  return hw != nullptr ? hw->phy.type : 0;
}

void EmptyLinkSettings(VOSK_LINK_SETTINGS* settings) {
  std::memset(settings, 0, sizeof *settings);
  settings->Size = kLinkSettingsSize;
}

// Appends a line to the caller's 80-character message buffer.
void AppendMessage(char* message, const char* line) {
  if (message == nullptr) return;
  const std::size_t used = strnlen(message, kMessageBytes);
  // A buffer holding 79 characters, or one with no terminator in its 80 bytes, has no room left.
  // Below that snprintf cuts the line to fit: with 70 bytes used it writes at most 9 characters
  // and the terminator.
  if (used + 1 >= kMessageBytes) return;
  std::snprintf(message + used, kMessageBytes - used, "%s", line);
}

// Maps a speed to its forced-speed code through the same table, for example 1000 to 0x20. A speed
// outside the table yields kOtherSpeedCode.
std::uint32_t SpeedCode(std::uint32_t mbps) {
  for (const ExternalSpeed& s : kExternalSpeeds) {
    if (s.mbps == mbps) return s.bit;
  }
  return kOtherSpeedCode;
}

}  // namespace

// Runs lock-step passes until one ends with something other than a lost packet, or a limit is
// reached. The caller must have set LoopbackMode in link_settings, since the link state is checked
// against it. The mode is still set on return, so the caller has to reset the link.
OXA_STATUS _VoskVarnLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint64_t argument,
                             std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr || link_settings == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnLoopback");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // 50000 packets give 10 rounds; anything below 20000 gives the minimum of 3.
  const std::uint64_t max_rounds = std::max(parameters->PacketsToSend / kPacketsPerRound, kMinRounds);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);

  const std::uint32_t phy = PhyType(handle);
  // Only the low-power bit is cleared and the other control bits are written back as read: 0x2840
  // becomes 0x2040. This comes before the adapter start so that the loop can form.
  if (phy == kPhyTn || phy == kPhyCopper) {
    // Out of low power, or the PHY returns nothing.
    std::uint16_t control = 0;
    (void)OxaReadPhyRegister16Ex(handle, kPmaDevice, kPmaControl, &control);
    (void)OxaWritePhyRegister16Ex(handle, kPmaDevice, kPmaControl, control & static_cast<std::uint16_t>(~kPmaLowPower));
  }

  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  if (parameters->ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);

  OXA_LINK_STATE state;
  std::memset(&state, 0, sizeof state);
  state.Size = kLinkSettingsSize;
  (void)OxaGetLinkState(handle, &state);
  // The state was zeroed before the read, so if the read fills nothing in, the mode stays 0 and a
  // request for any other mode ends here rather than sending traffic over a link that is not
  // looped.
  if (state.LoopbackMode != link_settings->LoopbackMode) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Failing loopbackmode because loopback state could not be established\n");
    return ModeNotEstablished();
  }
  // On this MAC type the PHY and transceiver loops need link before traffic starts; the two M88
  // PHY types get a further five seconds to settle. MAC loopback goes straight on.
  if (OxaGetMacType(handle) == VARN_OXA_MAC_MENDOEM_A &&
      (state.LoopbackMode == kPhyLoopback || state.LoopbackMode == kTcvrLoopback)) {
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    if (phy == kPhyM88B || phy == kPhyM88) OxaDelayMilliseconds(kM88SettleMs);
  }

  VOSK_NODE_STATISTICS& stats = node->Statistics;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t rounds = 0;
  do {
    // Taken before each pass so that progress is measured per pass, not over the whole run. The
    // 32-bit subtraction below stays correct if the count wraps.
    const auto sent_before = static_cast<std::uint32_t>(stats.PacketsSent);
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, queue, argument, stop);
    // Success and every error but a lost packet end the loop at once. The breaks further down
    // leave status at the lost-packet code, so giving up is reported as that error.
    if (status != NotReceived()) break;
    // A pass that got no further than the lost packet makes no progress.
    if (Stopped(stop) || static_cast<std::uint32_t>(stats.PacketsSent) - sent_before <= 1) break;
    if (parameters->ContinueOnMissingPacket == 0 && rounds > max_rounds) break;
    if (parameters->StopOnHwStatError != 0) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Errors: %d\n", static_cast<int>(errors));
      // The limit itself is still tolerated: with a threshold of 1, one error lets the rounds go
      // on and two end them.
      if (errors > parameters->HwStatErrorThreshold) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                      "_VoskVarnLoopback returning error due to HW errors (CRC or Alignment errors)\n");
        break;
      }
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "_VoskVarnLoopback resetting and continuing. Packets Sent: %d\n",
                  static_cast<int>(stats.PacketsSent));
    (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
    // The packets lost are sent again.
    stats.PacketsSent = stats.PacketsReceived;
    // The count is raised after the restart and compared with >, so a limit of 3 allows three
    // further passes after the first; a fourth pass that loses a packet ends the loop.
    if (++rounds > max_rounds) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "_VoskVarnLoopback - too many times a packet was expected and not received.\n");
      break;
    }
  } while (stats.PacketsSent < parameters->PacketsToSend);

  OxaDelayMilliseconds(kUnitsOffDelayMs);
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  // Read after both units are off, so traffic no longer changes the counters while they are
  // copied. The context buffer must hold VARN_DIAG_CONTEXT_BYTES.
  if (node->FamilyContext != nullptr)
    (void)OxaGetAdapterStatistics(handle, node->FamilyContext, VARN_DIAG_CONTEXT_BYTES);
  // A pass that reports success without having sent anything proves nothing about the loop, so it
  // becomes an error.
  if (status == OXA_SUCCESS && stats.PacketsSent == 0) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "_VoskVarnLoopback: Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

// Brackets the engine with adapter start and stop for one mode. A caller's link_settings is
// written to: its LoopbackMode holds the requested mode during the run and kNoLoopback on return,
// whatever it held before.
OXA_STATUS _VoskVarnTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::uint16_t queue, std::uint64_t argument,
                                 std::int32_t* stop, std::uint32_t mode) {
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestLoopback");
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearAdapterStatistics(handle);
  (void)OxaStartAdapter(handle);
  VOSK_LINK_SETTINGS current;
  EmptyLinkSettings(&current);
  VOSK_LINK_SETTINGS* settings = link_settings;
  // Without settings from the caller the adapter's current ones are used from a local copy, so the
  // reset after the run brings the link back as it was, with loopback off.
  if (settings == nullptr) {
    (void)OxaGetLinkSettings(handle, &current);
    settings = &current;
  }
  settings->LoopbackMode = mode;
  const OXA_STATUS status = _VoskVarnLoopback(node, parameters, settings, queue, argument, stop);
  // Must be cleared before the link reset that follows, because that reset applies these same
  // settings and would otherwise set up the loop again.
  settings->LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, settings, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

// Generates the slot functions, which differ only in the mode. The packet pointer travels as the
// engine's 64-bit argument; the step through uintptr_t makes the widening well defined where
// pointers have 32 bits.
#define VARN_MODE_LOOPBACK(name, mode)                                                                          \
  OXA_STATUS name(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link_settings, \
                  std::uint16_t queue, std::uint8_t* packet, std::int32_t* stop) {                              \
    return _VoskVarnTestLoopback(node, parameters, link_settings, queue,                                       \
                                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,   \
                                 mode);                                                                         \
  }
VARN_MODE_LOOPBACK(_VoskVarnTestMacLoopback, kMacLoopback)
VARN_MODE_LOOPBACK(_VoskVarnTestPhyLoopback, kPhyLoopback)
VARN_MODE_LOOPBACK(_VoskVarnTestTcvrLoopback, kTcvrLoopback)
#undef VARN_MODE_LOOPBACK

OXA_STATUS _VoskVarnPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint8_t phy, std::uint8_t tso,
                                              std::int32_t* stop) {
  // The link settings are saved before any traffic and applied again at the end, whichever branch
  // ran and whatever its status, so the test's result never decides whether the link is put back.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_LINK_SETTINGS saved;
  EmptyLinkSettings(&saved);
  (void)OxaGetLinkSettings(handle, &saved);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "_VoskVarnPreconfiguredLoopbackTest\n");
  VOSK_TXRX_PARAMETERS p;
  // Fields not named below stay 0, among them ContinueOnMissingPacket and IgnoreLinkStatus.
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 50000;
  p.DiagTestMaxMissingPackets = 10;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 4096;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.HwStatErrorThreshold = 1;
  p.ClearStatsCounts = 1;
  p.StopOnDescWbError = 1;
  p.ConfirmEveryTransmit = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  p.DontResetAdapter = 0;

  OXA_STATUS status = OXA_SUCCESS;
  // The TSO test takes only the node and the stop flag, so neither the parameter set above nor phy
  // has an effect on it.
  if (tso != 0) {
    status = VoskTestPreconfiguredTso(node, stop);
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "TSO test function returned %08x\n", status);
  } else {
    VOSK_TXRX_PARAMETERS copy = p;
    // phy == 1 asks for the loop furthest out that the media offers: the transceiver on anything
    // but copper, the PHY on copper. Any other value of phy selects MAC loopback.
    if (phy == 1 && OxaGetMediaType(handle) != kMediaCopper) {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running Transceiver loopback\n");
      status = VoskTestTcvrLoopback(node, &copy, nullptr, 0, nullptr, stop);
    } else if (phy == 1) {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running PHY loopback\n");
      status = VoskTestPhyLoopback(node, &copy, nullptr, 0, nullptr, stop);
    } else {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running MAC loopback\n");
      status = VoskTestMacLoopback(node, &copy, nullptr, 0, nullptr, stop);
    }
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Loopback function returned %08x\n", status);
  }
  (void)OxaSetResetDelay(handle, 0);
  // Cleared in case the adapter was already in a loopback mode when the settings were saved.
  saved.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

OXA_STATUS _VoskVarnRunPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskVarnPreconfiguredLoopbackTest(node, static_cast<std::uint8_t>(phy), 0, stop);
}

OXA_STATUS _VoskVarnRunPreconfiguredTsoLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskVarnPreconfiguredLoopbackTest(node, static_cast<std::uint8_t>(phy), 1, stop);
}

// Tests one speed with count packets and adds a line to message only on failure or cancellation.
// The node must not be null; _VoskVarnExternalLoopbackTest checks it first.
OXA_STATUS _VoskVarnExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t mbps, std::uint32_t count,
                                            char* message, std::int32_t* stop) {
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(mbps));
  std::int32_t local_stop = 0;
  // From here on stop always points at a flag, so the lock-step routine and the later checks have
  // one to read even if the caller gave none.
  if (stop == nullptr) stop = &local_stop;
  VOSK_LINK_SETTINGS saved;
  EmptyLinkSettings(&saved);
  (void)OxaGetLinkSettings(handle, &saved);

  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = count;
  p.PacketsToReceive = count;
  p.PacketSize = 1008;
  p.PacketFormat = 0xFF020000;
  p.ClearStatsCounts = 1;
  p.ConfirmEveryTransmit = 1;
  p.VerifyReceiveData = 1;
  (void)VoskResetAdapterStatistics(node);

  OXA_STATUS status = OXA_SUCCESS;
  // Each attempt starts from an adapter reset and a newly forced link, so nothing of a failed link
  // setup carries over.
  for (std::uint32_t attempt = 1; attempt <= kExternalAttempts; ++attempt) {
    (void)OxaResetAdapter(handle);
    VOSK_LINK_SETTINGS link;
    EmptyLinkSettings(&link);
    link.AutoNegotiation = 1;
    link.LoopbackMode = kExternalLoopback;
    link.ForcedSpeedDuplex = SpeedCode(mbps);
    (void)OxaResetLink(handle, &link, nullptr);
    (void)OxaSetTransmitUnit(handle, TRUE);
    (void)OxaSetReceiveUnit(handle, TRUE);
    status = _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &p, node->MacAddress, 0, 0, stop);
    // Only a lost packet or a missing link is worth another attempt, as either can come from a
    // link still coming up. Success and other errors are final, and after the fifth attempt the
    // last status stands.
    if (status != NotReceived() && status != NoLink()) break;
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS,
                  "_VoskGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n", status,
                  static_cast<int>(attempt));
  }
  if (status == OXA_SUCCESS) {
    const std::uint64_t failures = node->Statistics.VerificationErrors;
    const std::uint64_t successes = node->Statistics.VerificationSuccesses;
    // Success of the routine is not enough: at least one packet must have been verified and none
    // may have failed. A stop also lands in the failure branch, but the cancellation check below
    // replaces that status.
    if (!Stopped(stop) && failures == 0 && successes > 0) {
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "External Loopback success - %d data verify failure, %d data successes\n",
                    static_cast<int>(failures), static_cast<int>(successes));
    } else {
      status = ExternalFailed();
    }
  }
  saved.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);

  char line[kMessageBytes];
  // Checked before the status, so a run the operator stopped is reported as cancelled even if it
  // had already failed.
  if (Stopped(stop)) {
    std::snprintf(line, sizeof line, "External Loopback Test cancelled by user during %dMbps test.\n",
                  static_cast<int>(mbps));
    AppendMessage(message, line);
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "ExternalLoopback @ %dMbps cancelled by user.\n", static_cast<int>(mbps));
    return OperatorTermination();
  }
  if (status != OXA_SUCCESS) {
    std::snprintf(line, sizeof line, "External Loopback Test failed loopback at %dMbps.\n", static_cast<int>(mbps));
    AppendMessage(message, line);
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "ExternalLoopback - %dMbps loopback failed. %08X\n",
                  static_cast<int>(mbps), status);
  }
  return status;
}

// message carries the address of an 80-byte text buffer as a 64-bit number, or 0 for none. request
// holds one packet count per speed, with 0 meaning that the speed is not wanted.
OXA_STATUS _VoskVarnExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                         std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnExternalLoopbackTest");
  // Stays the result when no speed runs at all: a null request, all counts 0, or counts only for
  // speeds the port lacks.
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  std::uint32_t capabilities = 0;
  (void)OxaGetLinkCapabilities(node->AdapterHandle, &capabilities);
  char* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(message));
  if (request != nullptr) {
    bool any_count = false;
    for (const ExternalSpeed& s : kExternalSpeeds) any_count = any_count || request[s.entry] != 0;
    if (!any_count) {
      OxaDebugPrint(VARN_DIAG_DEBUG_REQUEST, "Incorrect number of packets set for all supported speeds");
    } else {
      // AppendMessage adds to what is there, so the buffer has to start as an empty string.
      if (text != nullptr) text[0] = '\0';
      for (const ExternalSpeed& s : kExternalSpeeds) {
        // With capabilities 0xA0, which is 0x20 and 0x80, only 1000 and 10000 Mbps can run, each
        // only if its count is not 0.
        if ((capabilities & s.bit) == 0 || request[s.entry] == 0) continue;
        result = _VoskVarnExternalLoopbackAtSpeed(node, s.mbps, request[s.entry], text, stop);
        // The first speed that does not succeed ends the test, so the message holds at most one
        // line and the result belongs to that speed.
        if (result != OXA_SUCCESS) break;
      }
    }
  }
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Extlb returns: %s\n", Text(result));
  } else {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "ExternalLoopback test - successful.\n");
  }
  return result;
}
