// The 10/100 loopback diagnostics: the engine that runs the lock-step once
// the link is in the asked loopback mode, the MAC and PHY loopback wrappers,
// the preconfigured test (MAC loopback on the PHYs without a PHY loopback)
// and the external loopback at 10 and 100 Mb/s with its retries.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "sdk/oxa/adapters/module1/pernik_d.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kProgress = PERNIK_DIAG_DEBUG_PROGRESS;
constexpr std::uint32_t kFailure = PERNIK_DIAG_DEBUG_FAILURE;

constexpr std::uint32_t kMacLoopback = 1;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kExternalLoopback = 4;
constexpr std::uint32_t kForced10Full = 2;
constexpr std::uint32_t kForced100Full = 8;
constexpr std::uint32_t kForcedAnySpeed = 0x8000;
constexpr std::uint32_t kExternalAttempts = 3;
constexpr OXA_STATUS kNoLink = 0xC86A2008;

OXA_STATUS Code(std::uint32_t severity, std::uint32_t code, const char* text) {
  return OxaMakeCode(severity, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS LoopbackFailed() { return Code(OXA_SEVERITY_ERROR, 0x7015, "Loopback failed"); }
OXA_STATUS NothingTransferred() { return Code(OXA_SEVERITY_ERROR, 0x701C, "LB: No packets were transferred."); }
OXA_STATUS AdapterNotReady() { return Code(OXA_SEVERITY_ERROR, 0x600C, "Adapter not ready"); }
OXA_STATUS OperatorTermination() { return Code(OXA_SEVERITY_INFORMATIONAL, 0x6004, "Operator termination"); }

// The caller's other thread may set the stop word at any time.
bool Stopped(std::int32_t* stop) {
  // Exactly 1 means stop; other values and a null pointer let the test go on. Relaxed order is
  // enough because the word is just a flag and no other data is read on the strength of it.
  return stop != nullptr && std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed) == 1;
}

void SetUnits(OXA_ADAPTER_HANDLE handle, bool on) {
  (void)OxaSetTransmitUnit(handle, on ? TRUE : FALSE);
  (void)OxaSetReceiveUnit(handle, on ? TRUE : FALSE);
}

// Appends one formatted line to the caller's message, 80 characters at most.
void AppendMessage(char* message, const char* format, std::uint32_t speed) {
  // The message buffer must hold PERNIK_DIAG_MESSAGE_BYTES and already contain a terminated
  // string, since the line is added after what is there; _VoskPernikExternalLoopbackTest empties
  // it first. A null message is ignored.
  if (message == nullptr) return;
  char text[PERNIK_DIAG_MESSAGE_BYTES] = {};
  std::snprintf(text, sizeof text, format, speed);
  (void)OxaStringConcatenate(message, PERNIK_DIAG_MESSAGE_BYTES, text, sizeof text);
}

// Shared body of the PHY and MAC wrappers: start the adapter, run _VoskPernikLoopback in the given
// mode, then take the link out of loopback and stop the adapter whatever the result. The status
// returned is that of the loopback run, not of the cleanup.
OXA_STATUS NamedLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                         std::uint16_t length, std::uint8_t* packet, std::int32_t* stop, std::uint32_t mode) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStartAdapter(handle);
  VOSK_LINK_SETTINGS local{};
  // Without settings from the caller the adapter's current ones are used. A caller's own structure
  // is changed in place: its LoopbackMode is 0 on return, and for PHY loopback its
  // ForcedSpeedDuplex stays changed.
  if (settings == nullptr) {
    local.Size = sizeof local;
    (void)OxaGetLinkSettings(handle, &local);
    settings = &local;
  }
  if (mode == kPhyLoopback) {
    settings->ForcedSpeedDuplex = kForcedAnySpeed;
  } else {
    OxaDebugPrint(kProgress, "_VoskPernikTestMacLoopback - ENTRY\n");
  }
  settings->LoopbackMode = mode;
  const OXA_STATUS status = _VoskPernikLoopback(
      node, parameters, settings, length, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop);
  settings->LoopbackMode = 0;
  (void)OxaResetLink(handle, settings, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

}  // namespace

// Runs one lock-step exchange in the mode named by the settings. It leaves the link in that mode;
// the callers here, NamedLoopback and _VoskPernikExternalLoopbackPass, reset it afterwards.
// Transmit and receive units are on just for the exchange.
OXA_STATUS _VoskPernikLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                               std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  (void)OxaResetLink(handle, settings, &state);
  (void)VoskResetAdapterStatistics(node);
  // The result of the link reset is dropped, and this comparison decides instead. The state began
  // zeroed, so if the reset fills in nothing, any nonzero mode asked for fails here before a
  // packet is sent.
  if (state.LoopbackMode != settings->LoopbackMode) {
    OxaDebugPrint(kFailure, "_VoskPernikLoopback: Loopback Mode in LinkSettings and LinkState is different\n");
    return LoopbackFailed();
  }
  SetUnits(handle, true);
  // The adapter's own address, read at the top, is passed for the exchange, since in loopback it
  // is both sender and receiver.
  const OXA_STATUS status =
      _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length, data, stop);
  // The units stay on 5 ms past the end of the exchange before they are switched off.
  OxaDelayMilliseconds(5);
  SetUnits(handle, false);
  // An exchange that reports success without a single packet counted as sent has proven nothing,
  // so it becomes a failure. An exchange that failed keeps its own code.
  if (status == OXA_SUCCESS && node->Statistics.PacketsSent == 0) {
    OxaDebugPrint(kFailure, "_VoskPernikLoopback: Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

OXA_STATUS _VoskPernikTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop) {
  return NamedLoopback(node, parameters, settings, length, packet, stop, kPhyLoopback);
}

OXA_STATUS _VoskPernikTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop) {
  return NamedLoopback(node, parameters, settings, length, packet, stop, kMacLoopback);
}

OXA_STATUS _VoskPernikPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kProgress, "_VoskPernikPreconfiguredLoopbackTest\n");
  VOSK_TXRX_PARAMETERS p;
  // Fields not set below stay zero.
  std::memset(&p, 0, sizeof p);
  // Sends 10000 packets and allows 10 missing, which is 0.1 percent. Random sizes are turned on
  // below with bounds of 100 and 1510, while PacketSize holds 1008.
  p.PacketsToSend = 10000;
  p.DiagTestMaxMissingPackets = 10;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 100;
  p.MaxRandomPacketSize = 1510;
  p.HwStatErrorThreshold = 1;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.ClearStatsCounts = 1;
  p.VerifyReceiveData = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.ConfirmEveryTransmit = 1;
  p.ContinueOnMissingPacket = 1;
  p.StopOnHwStatError = 1;
  p.StopOnDescWbError = 1;
  // The PHYs without a PHY loopback run the MAC loopback whatever is asked.
  const bool use_phy = phy != 0 && !_VoskPernikHasNoPhyLoopback(node);
  return use_phy ? VoskTestPhyLoopback(node, &p, nullptr, 0, nullptr, stop)
                 : VoskTestMacLoopback(node, &p, nullptr, 0, nullptr, stop);
}

// ---- external loopback ----

OXA_STATUS _VoskPernikExternalLoopbackPass(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  // Requires a node that is not null; _VoskPernikPerformExternalLoopback checks it before each
  // pass.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)VoskResetAdapterStatistics(node);
  (void)OxaStartAdapter(handle);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  (void)OxaGetLinkState(handle, &state);
  VOSK_LINK_SETTINGS local{};
  // Used when the caller gives no settings: the current ones, with external loopback at any speed.
  if (settings == nullptr) {
    local.Size = sizeof local;
    (void)OxaGetLinkSettings(handle, &local);
    local.LoopbackMode = kExternalLoopback;
    local.ForcedSpeedDuplex = kForcedAnySpeed;
    settings = &local;
  }
  settings->Reserved[0] = 1;
  // Auto-negotiation is off for the pass and on again for the link reset after it. Both changes,
  // and the cleared loopback mode, are written into the caller's structure, so it must be filled
  // anew before another pass.
  settings->AutoNegotiation = 0;
  const OXA_STATUS status = _VoskPernikLoopback(node, parameters, settings, 0, 0, stop);
  settings->LoopbackMode = 0;
  settings->AutoNegotiation = 1;
  (void)OxaResetLink(handle, settings, nullptr);
  return status;
}

OXA_STATUS _VoskPernikPerformExternalLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t count,
                                              char* message, std::int32_t* stop) {
  // This 1 is what the caller gets when the wait for the link fails on the first attempt without a
  // stop.
  OXA_STATUS status = 1;
  bool cancelled = false;
  for (std::uint32_t attempt = 0; attempt < kExternalAttempts; ++attempt) {
    // A null node takes the same path as a stop and is reported as an operator termination.
    if (node == nullptr || Stopped(stop)) {
      cancelled = true;
      break;
    }
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = count;
    p.PacketsToReceive = count;
    p.PacketSize = 1008;
    p.PacketFormat = 0xFF020000;
    p.ClearStatsCounts = 1;
    p.VerifyReceiveData = 1;
    const OXA_STATUS reset = OxaResetAdapter(node->AdapterHandle);
    // A failed reset uses up one of the three attempts; after the third, Adapter not ready is the
    // result.
    if (reset != OXA_SUCCESS) {
      OxaDebugPrint(kFailure, "_VoskPernikPerformExternalLoopback: OxaResetAdapter Failed %x\n", reset);
      status = AdapterNotReady();
      continue;
    }
    // No link ends the retries at once, and the status of the previous attempt stands. If the wait
    // ended because of a stop, the check after the loop turns it into a cancellation.
    if (!_VoskWaitForLink(node, stop, 0, 0)) break;
    // Built anew in each attempt because the pass clears the loopback mode and turns
    // auto-negotiation on in it.
    VOSK_LINK_SETTINGS settings{};
    settings.Size = 36;
    settings.LoopbackMode = kExternalLoopback;
    // Any speed other than 10 is run as 100 Mb/s full duplex.
    settings.ForcedSpeedDuplex = speed == 10 ? kForced10Full : kForced100Full;
    status = _VoskPernikExternalLoopbackPass(node, &p, &settings, stop);
    // Other failures are tried again, up to three attempts in total; the missing-link code is
    // final, like a success.
    if (status == OXA_SUCCESS || status == kNoLink) break;
  }
  // A stop set during the last pass cancels the test as well.
  if (Stopped(stop)) cancelled = true;
  // Cancellation outranks the result of the last pass, even a success, and returns an
  // informational code rather than an error.
  if (cancelled) {
    status = OperatorTermination();
    AppendMessage(message, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
    OxaDebugPrint(kProgress, "ExternalLoopback @ %dMbps cancelled by user.\n", speed);
  } else if (status != OXA_SUCCESS) {
    AppendMessage(message, "External Loopback Test failed loopback at %dMbps.\n", speed);
    OxaDebugPrint(kFailure, "ExternalLoopback - %dMbps loopback failed. %08X\n", speed, status);
  }
  return status;
}

// request[0] is the packet count at 10 Mb/s and request[1] the count at 100 Mb/s; a zero skips
// that speed, and both zero is refused with 1.
OXA_STATUS _VoskPernikExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                           std::int32_t* stop) {
  if (request == nullptr) return LoopbackFailed();
  if (request[0] == 0 && request[1] == 0) {
    OxaDebugPrint(PERNIK_DIAG_DEBUG_REQUEST, "Incorrect number of packets set for all supported speeds");
    return 1;
  }
  // The message buffer's address arrives as an integer. It is emptied once here, so that the lines
  // of both speeds can be appended to it.
  char* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(message));
  if (text != nullptr) text[0] = '\0';
  if (request[0] != 0) {
    const OXA_STATUS status = _VoskPernikPerformExternalLoopback(node, 10, request[0], text, stop);
    // A failure or a stop at 10 Mb/s ends the test, and the 100 Mb/s part is not tried.
    if (status != OXA_SUCCESS) return status;
  }
  OXA_STATUS status = OXA_SUCCESS;
  if (request[1] != 0) status = _VoskPernikPerformExternalLoopback(node, 100, request[1], text, stop);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFailure, "Extlb returns %08x\n", status);
  } else {
    OxaDebugPrint(kProgress, "ExternalLoopback test - successful.\n");
  }
  return status;
}
