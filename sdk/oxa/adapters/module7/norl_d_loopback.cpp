// The 100G family's loopback and link tests: the loopback engine (5,000
// frames per run through the library's lock-step routine, with reset-and-
// continue rounds after lost frames), the MAC loopback, the external
// loopback run once per requested speed through the port's partner, and the
// time-to-link test with link events unmasked while it runs.
#include <algorithm>
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_timetolink.h"
#include "sdk/oxa/adapters/module7/norl_d.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_misc.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kMacLoopback = 1;
// In this mode _VoskNorlLoopback addresses the frames to the adapter's own MAC address instead of
// broadcast and tells the run to ignore link status.
constexpr std::uint32_t kSwitchLoopback = 6;
constexpr std::uint32_t kLinkSettingsSize = 36;

// Every run sends this many frames; the caller's count only sets the number
// of reset-and-continue rounds allowed (one per this many, at least 3).
constexpr std::uint64_t kPacketsPerRun = 5000;
// Counts up to 19,999 all get 3 rounds; 20,000 is the first to get 4.
constexpr std::uint64_t kMinRounds = 3;

// The external loopback's speeds, in the order tried, and their entries in
// the request (one count per speed: 10 Mb/s, then the speed bits 0x8, 0x20,
// 0x400, 0x800, 0x80, 0x100, 0x1000, 0x200, 0x2000, 0x4000).
struct ExternalSpeed {
  // The bit goes to AdvertisedSpeedDuplex; the entry is the index into the caller's request array.
  std::uint32_t bit;
  std::uint32_t entry;
};
// Entries 0 to 4 of the request have no row here, so a request with counts only in those is
// refused as having none.
constexpr ExternalSpeed kExternalSpeeds[] = {{0x80, 5},  {0x100, 6},  {0x1000, 7},
                                             {0x200, 8}, {0x2000, 9}, {0x4000, 10}};
constexpr std::uint32_t kExternalLoopbackState = 2;

// The link event mask while the time-to-link test runs: a set bit masks an
// event, so only link up/down (bit 1) stays reported.
constexpr std::uint16_t kTimeToLinkEventMask = 0xFFFD;

// The helpers below wrap fixed codes. NotReceived and NoLink are used as values to compare a
// status with, the others are returned to the caller.
OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS NotReceived() { return Code(0x7014, "Expected packet was not received"); }
OXA_STATUS NothingTransferred() { return Code(0x701C, "LB: No packets were transferred."); }
OXA_STATUS MacLoopbackFailed() { return Code(0x8003, "MAC Loopback test failed"); }
OXA_STATUS ExternalLoopbackFailed() { return Code(0x8005, "Transceiver Loopback test failed"); }
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }

// A null text becomes an empty string, because printing null through %s is undefined.
const char* Text(OXA_STATUS status) {
  const char* text = _VoskGetStatusText(status, nullptr);
  return text != nullptr ? text : "";
}

// Only the value 1 asks for a stop, and a null pointer means the caller cannot stop the run.
bool Stopped(const std::int32_t* stop) { return stop != nullptr && *stop == 1; }

// The order matters: node and handle are tested for null before the handle is turned into the
// structure whose signature is checked.
bool HandleValid(const VOSK_ADAPTER_NODE* node, const char* routine, std::int32_t line) {
  return node != nullptr && node->AdapterHandle != nullptr &&
         _OxaIsAdapterHandleSignatureValid(OxaGetAdapterStructure(node->AdapterHandle), routine, line);
}

const void* HandleOf(const VOSK_ADAPTER_NODE* node) {
  return node != nullptr ? static_cast<const void*>(node->AdapterHandle) : nullptr;
}

// Size is set after the clear, so the structure carries its size when it reaches
// OxaGetLinkSettings.
void EmptyLinkSettings(VOSK_LINK_SETTINGS* settings) {
  std::memset(settings, 0, sizeof *settings);
  settings->Size = kLinkSettingsSize;
}

// The lock-step parameters of every external loopback speed.
void FillExternalParameters(VOSK_TXRX_PARAMETERS* p) {
  std::memset(p, 0, sizeof *p);
  // Replaced by the requested count before each speed's run.
  p->PacketsToSend = 50000;
  p->PacketSize = 1008;
  p->GenerateRandomPacketSize = 1;
  p->MinRandomPacketSize = 100;
  p->MaxRandomPacketSize = 1024;
  p->GenerateRandomPacketData = 1;
  p->GenerateRandomPayloadData = 1;
  p->PacketFormat = 0xFF020001;
  p->PacketVerifyPercentage = 100;
  p->VerifyReceiveData = 1;
  p->ClearStatsCounts = 1;
  p->ConfirmEveryTransmit = 1;
  p->StopOnDescWbError = 1;
  p->StopOnHwStatError = 1;
  // _VoskNorlLoopback gives up when the failures exceed this, so one is tolerated and the second
  // ends the run after a lost frame.
  p->HwStatErrorThreshold = 1;
  p->DiagTestMaxMissingPackets = 0;
  // _VoskNorlLoopback sets this to 0 for its own runs, as it does its own recovery from lost
  // frames.
  p->ContinueOnMissingPacket = 1;
  p->DontResetAdapter = 0;
  p->IgnoreLinkStatus = 0;
}

}  // namespace

// Runs lock-step passes until one ends in anything but a lost frame, or until the retry limits
// below are met, and returns the last pass's status. It changes the caller's parameters in place:
// PacketsToSend is 5,000 on return, so a caller that reuses the structure must set its count
// again. Transmit and receive are switched off at the end on every path that started them.
OXA_STATUS _VoskNorlLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t argument,
                             std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Must be computed before PacketsToSend is overwritten below. 50,000 gives 10 rounds; 12,000
  // gives 2, raised to 3.
  const std::uint64_t rounds_allowed = std::max(parameters->PacketsToSend / kPacketsPerRun, kMinRounds);
  OxaDebugPrint(NORL_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskNorlLoopback");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  // The default destination below is the broadcast address, so the receiving side has to accept
  // broadcasts.
  parameters->AcceptBroadcastPackets = 1;
  parameters->PacketsToSend = kPacketsPerRun;
  parameters->ContinueOnMissingPacket = 0;
  std::uint8_t destination[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (link_settings != nullptr && link_settings->LoopbackMode == kSwitchLoopback) {
    // Relies on the MAC address having been read into the node just above.
    std::memcpy(destination, node->MacAddress, sizeof destination);
    parameters->IgnoreLinkStatus = 1;
  }
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);

  VOSK_NODE_STATISTICS& stats = node->Statistics;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t rounds = 0;
  do {
    // Taken anew for each pass, so the progress test below measures this pass alone and not the
    // whole run.
    const std::uint32_t sent_before = static_cast<std::uint32_t>(stats.PacketsSent);
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, destination, length, argument, stop);
    // Success, any other error and a requested stop all leave here with the status unchanged; only
    // a lost frame goes on to the retry checks.
    if (status != NotReceived() || Stopped(stop)) break;
    // A pass that got no further than the lost frame makes no progress.
    if (static_cast<std::uint32_t>(stats.PacketsSent) - sent_before <= 1) break;
    // Retrying cannot help when the hardware itself counts errors. The break keeps the lost-frame
    // status, and the cause appears only in the debug log.
    if (parameters->StopOnHwStatError == 1) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK, "Errors: %d\n", static_cast<int>(errors));
      if (errors > parameters->HwStatErrorThreshold) {
        OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR,
                      "  Returning error due to HW errors (CRC or Alignment errors)\n");
        break;
      }
    }
    // The count is raised before the compare, so with 3 rounds allowed three restarts happen and
    // the fourth lost frame ends the run.
    if (++rounds > rounds_allowed) {
      OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "  Too many times a packet was expected and not received.\n");
      break;
    }
    OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK, "  Resetting and continuing. Packets Sent: %d\n",
                  static_cast<int>(stats.PacketsSent));
    (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
    OXA_LINK_STATE state;
    std::memset(&state, 0, sizeof state);
    state.Size = sizeof state;
    (void)OxaGetLinkState(handle, &state);
    // The frames lost are sent again.
    stats.PacketsSent = stats.PacketsReceived;
  } while (stats.PacketsSent < parameters->PacketsToSend);

  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  // A run that reports success without sending a frame has proved nothing, so it counts as a
  // failure. An earlier error is not replaced by this one.
  if (status == OXA_SUCCESS && stats.PacketsSent == 0) {
    OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "  Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

// Turns MAC loopback on through a link reset, runs the loopback engine, then resets the link again
// with loopback off, whether or not the first reset or the run succeeded. Caller settings, when
// given, are used for the test and modified; the settings read from the port serve for the second
// reset.
OXA_STATUS _VoskNorlTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                    std::int32_t* stop) {
  constexpr const char* kRoutine = "_VoskNorlTestMacLoopback";
  if (!HandleValid(node, kRoutine, __LINE__)) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK_ERROR, kRoutine, __LINE__,
                              "Adapter handle is not valid: %p, %p\n", static_cast<const void*>(node),
                              HandleOf(node));
    return OXA_INVALID_PARAMETER;
  }
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK, kRoutine, __LINE__, "Performing MAC Loopback test\n");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_LINK_SETTINGS read;
  EmptyLinkSettings(&read);
  OXA_STATUS status = OxaGetLinkSettings(handle, &read);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK_ERROR, kRoutine, __LINE__, "Failed to get Link Settings: %s\n",
                              Text(status));
  }
  // Without caller settings both names refer to the same structure, which is why the loopback mode
  // has to be cleared again before the second reset.
  VOSK_LINK_SETTINGS* used = link_settings != nullptr ? link_settings : &read;
  used->LoopbackMode = kMacLoopback;
  OXA_STATUS result = OXA_SUCCESS;
  status = OxaResetLink(handle, used, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK_ERROR, kRoutine, __LINE__,
                              "Failed to enable MAC Loopback: %s\n", Text(status));
    // The run is skipped, but control still reaches the reset below that turns loopback off.
    result = MacLoopbackFailed();
  } else {
    // The engine takes its last argument as a 64-bit integer, so the packet pointer travels as its
    // address.
    const std::uint64_t argument = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet));
    result = _VoskNorlLoopback(node, parameters, used, length, argument, stop);
    if (result != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK_ERROR, kRoutine, __LINE__, "Loopback test failes: %s\n",
                                Text(result));
    }
  }
  // Clears the mode in the caller's structure, or in the read settings when there is no caller
  // structure. In the first case the reset below uses the settings exactly as the port reported
  // them.
  used->LoopbackMode = kNoLoopback;
  status = OxaResetLink(handle, &read, nullptr);
  // Having no link after loopback is turned off is accepted, since a port without a partner can
  // end up that way. Any other failure replaces even a successful result.
  if (status != OXA_SUCCESS && status != NoLink()) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_LOOPBACK_ERROR, kRoutine, __LINE__,
                              "Failed to disable MAC Loopback: %s\n", Text(status));
    result = MacLoopbackFailed();
  }
  return result;
}

// Runs the loopback engine once for each speed with a nonzero count, fastest bits not first but in
// table order, and stops at the first failure. The request must have at least 11 entries, because
// entry 10 is read. A nonzero message is the address of a character buffer.
OXA_STATUS _VoskNorlExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                         std::int32_t* stop) {
  OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK, "Performing External Loopback test\n");
  constexpr const char* kRoutine = "_VoskNorlExternalLoopbackTest";
  if (!HandleValid(node, kRoutine, __LINE__)) {
    OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "Adapter handle is not valid.\n");
    return OXA_INVALID_PARAMETER;
  }
  if (request == nullptr) {
    OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "Loopback parameters are not passed to function.\n");
    return OXA_INVALID_PARAMETER;
  }
  bool any_count = false;
  for (const ExternalSpeed& s : kExternalSpeeds) any_count = any_count || request[s.entry] != 0;
  if (!any_count) {
    OxaDebugPrint(NORL_DIAG_DEBUG_NO_COUNTS, "Incorrect number of packets set for all supported speeds");
    return OXA_INVALID_PARAMETER;
  }
  // Leaves the caller's text empty; only its first byte is written, and only after the request has
  // been accepted.
  if (message != 0) *reinterpret_cast<char*>(static_cast<std::uintptr_t>(message)) = '\0';
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_TXRX_PARAMETERS parameters;
  FillExternalParameters(&parameters);
  VOSK_LINK_SETTINGS settings;
  EmptyLinkSettings(&settings);
  const OXA_STATUS read = OxaGetLinkSettings(handle, &settings);
  if (read != OXA_SUCCESS) OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "Failed to get Link Settings: %s\n", Text(read));
  // These overrides come after the read so that it cannot undo them. With auto-negotiation on and
  // a single speed advertised per run, the partner can agree only to the speed under test.
  settings.LoopbackMode = kNoLoopback;
  settings.AutoNegotiation = 1;
  settings.Reserved[0] = 1;

  OXA_STATUS result = OXA_SUCCESS;
  for (const ExternalSpeed& s : kExternalSpeeds) {
    if (request[s.entry] == 0) continue;
    settings.AdvertisedSpeedDuplex = s.bit;
    // Needed on each turn because the engine leaves 5,000 here. A count of 100,000 still sends
    // 5,000 frames but allows 20 retry rounds.
    parameters.PacketsToSend = request[s.entry];
    node->TestState = kExternalLoopbackState;
    const OXA_STATUS status = _VoskNorlLoopback(node, &parameters, &settings, 0, 0, stop);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DIAG_DEBUG_LOOPBACK_ERROR, "External Loopback test failes: %s\n", Text(status));
      // The engine's own status goes only to the log; the caller gets the one general loopback
      // error.
      result = ExternalLoopbackFailed();
      break;
    }
  }
  // Reached after success and failure alike, so the state does not outlive the test.
  node->TestState = 0;
  return result;
}

// The return value says only whether the test could run; the measured result goes through the last
// parameter, cast to OXA_STATUS although it is a time. The event mask has to be set before the
// measurement and lifted after it.
OXA_STATUS _VoskNorlTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop,
                                   OXA_STATUS* milliseconds) {
  OxaDebugPrint(NORL_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskNorlTestTimeToLink");
  if (node == nullptr || milliseconds == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  NORL_HW* hw = _OxaNorlHw(handle);
  const auto port = static_cast<std::uint8_t>(_OxaNorlGetPfId(handle));
  // A missing hardware structure or a refused mask ends the test before anything is measured, with
  // the caller's result left untouched.
  if (hw == nullptr || norl_aq_set_event_mask(hw, port, kTimeToLinkEventMask, nullptr) != 0) {
    OxaDebugPrint(NORL_DIAG_DEBUG_DEFAULTS, "Could not set event mask.\n");
    return OXA_INVALID_PARAMETER;
  }
  *milliseconds = static_cast<OXA_STATUS>(_VoskGenericTestTimeToLink(node, link_settings, stop));
  // Mask 0 lets every event be reported again. A failure is only logged, as the measurement is
  // already stored.
  if (norl_aq_set_event_mask(hw, port, 0, nullptr) != 0) {
    OxaDebugPrint(NORL_DIAG_DEBUG_DEFAULTS, "Could not set event mask. - CLEANUP \n");
  }
  return OXA_SUCCESS;
}
