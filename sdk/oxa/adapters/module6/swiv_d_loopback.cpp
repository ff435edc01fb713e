// The switch family's loopback tests: the engine over the library's lock-step
// passes, the mode and switch-loopback wrappers, the preconfigured run and
// the push-mode run.
#include "sdk/oxa/adapters/module6/swiv_d_loopback.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

using vosk_words::Load;
using vosk_words::Stopped;
using vosk_words::Store;

namespace {

// Sends loopback traffic and carries on after lost packets. The engine, _VoskSwivLoopback, puts
// the link into the wanted mode and runs lock-step passes until the node's PacketsSent reaches the
// target, restarting the adapter after a loss up to a retry limit. The mode wrapper starts the
// adapter around the engine, then takes the link out of loopback and stops the adapter. The
// preconfigured run goes through the library's VoskTestLoopback, while the push-mode run does its
// own setup because the transmit mode must change before traffic starts. The node's statistics and
// the caller's stop flag link all of these.
constexpr std::uint32_t kEntry = 0x110000;
constexpr std::uint32_t kProgress = 0x100000;
constexpr std::uint32_t kFailure = 0x900000;
constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kPushMode = 1;
// The one pass result that the engine answers with a restart and another try.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kQueueStopWaitUs = 10;

OXA_STATUS DiagCode(std::uint32_t severity, std::uint32_t code, const char* text) {
  return OxaMakeCode(severity, OXA_FACILITY_DIAGNOSTICS, code, text);
}

void SetUnits(OXA_ADAPTER_HANDLE handle, bool on) {
  (void)OxaSetTransmitUnit(handle, on ? TRUE : FALSE);
  (void)OxaSetReceiveUnit(handle, on ? TRUE : FALSE);
}

// The fields both preconfigured runs share; the rest differ per run.
void FillCommon(VOSK_TXRX_PARAMETERS* p) {
  // Fields set neither here nor by the caller stay 0. The push-mode run depends on that: it uses
  // transmit and receive queue 0, and a zero DontResetAdapter makes it reset the adapter.
  std::memset(p, 0, sizeof *p);
  p->PacketsToSend = 50000;
  p->PacketSize = 1008;
  p->GenerateRandomPacketSize = 1;
  p->GenerateRandomPacketData = 1;
  p->GenerateRandomPayloadData = 1;
  p->PacketFormat = 0xFF020001;
  p->PacketVerifyPercentage = 100;
  p->VerifyReceiveData = 1;
  p->ClearStatsCounts = 1;
  p->ConfirmEveryTransmit = 1;
  p->StopOnDescWbError = 1;
  p->StopOnHwStatError = 1;
  // The engine tests for more errors than this, so one hardware error is tolerated and a second
  // ends the run at the next missing packet.
  p->HwStatErrorThreshold = 1;
}

VOSK_LINK_SETTINGS CurrentLinkSettings(OXA_ADAPTER_HANDLE handle) {
  // Zero initialisation gives the caller defined settings even if the query writes nothing.
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  (void)OxaGetLinkSettings(handle, &settings);
  return settings;
}

}  // namespace

std::uint32_t _VoskSwivLoopbackRetryLimit(std::uint64_t packets) {
  const std::uint64_t quotient = packets / SWIV_DIAG_PACKETS_PER_RETRY;
  if (quotient <= SWIV_DIAG_MIN_RETRIES) return SWIV_DIAG_MIN_RETRIES;
  // The quotient is capped and not just cut to 32 bits, where 0x100000002 would turn into a limit
  // of 2.
  return quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(quotient);
}

// After a run both units are off, but the link is still in loopback: the caller has to reset the
// link and stop the adapter.
OXA_STATUS _VoskSwivLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t argument,
                             std::int32_t* stop) {
  OxaDebugPrint(kEntry, "Entering %s\n", __func__);
  if (node == nullptr || parameters == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t limit = _VoskSwivLoopbackRetryLimit(parameters->PacketsToSend);
  if (parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPayloadData != 0)
    _VoskShuffleRandomTable(node, false);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  (void)OxaResetLink(handle, settings, &state);
  if (parameters->ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);
  // The mode the link reports decides here, not the status of the reset. The units have not been
  // switched on yet, so this return has nothing to turn off.
  if (state.LoopbackMode != settings->LoopbackMode) {
    OxaDebugPrint(kFailure, "Failing loopbackmode because loopback state could not be established\n");
    return DiagCode(OXA_SEVERITY_ERROR, 0x701B, "Error setting up loopback mode");
  }
  SetUnits(handle, true);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t retries = 0;
  // One pass may move many packets. With ClearStatsCounts at 0, whatever PacketsSent already holds
  // counts towards the target.
  while (Load(node->Statistics.PacketsSent) < parameters->PacketsToSend) {
    // The low 32 bits are enough, because only the change over a single pass is looked at and
    // unsigned subtraction allows for a wrap.
    const std::uint32_t before = static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent));
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length, argument, stop);
    if (status != kNotReceived) {
      // A stop after a good pass ends the run with it (the next pass would
      // send nothing and report the packet missing); a good pass that moves
      // nothing would never end the run.
      if (status != OXA_SUCCESS || Stopped(stop) ||
          static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)) == before)
        break;
      continue;
    }
    if (Stopped(stop)) break;
    // A restart is worthwhile only if the pass got beyond one packet: starting from 100, a count
    // of 101 ends the run and 102 lets it go on.
    if (static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)) - before <= 1) break;
    if (parameters->ContinueOnMissingPacket == 0 && retries > limit) break;
    // A loss that comes with too many hardware errors is not retried. The status stays at the
    // not-received code, so only the debug line names the hardware as the cause.
    if (parameters->StopOnHwStatError != 0) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(kProgress, "Errors: %d\n", errors);
      if (errors > parameters->HwStatErrorThreshold) {
        OxaDebugPrint(kFailure, "%s returning error due to HW errors (CRC or Alignment errors)\n", __func__);
        break;
      }
    }
    OxaDebugPrint(kProgress, "%s resetting and continuing. Packets Sent: %d\n", __func__,
                  static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)));
    (void)_VoskStartAdapterForTest(node, parameters, settings, true);
    // Packets that were sent but never came back are taken out of the count so that they are sent
    // again: 500 sent and 499 received resumes at 499.
    Store(node->Statistics.PacketsSent, Load(node->Statistics.PacketsReceived));
    ++retries;
    // With a limit of 10, the run goes on after the tenth restart and ends after the eleventh,
    // again with the not-received status.
    if (retries > limit) {
      OxaDebugPrint(kFailure, "%s - too many times a packet was expected and not received.\n", __func__);
      break;
    }
  }
  // Gives packets still on their way time to arrive before the units go off and the counters are
  // copied.
  OxaDelayMilliseconds(5);
  SetUnits(handle, false);
  // Copied once traffic has ended, so the family context holds the run's final counters. It is
  // null if its allocation failed.
  if (node->FamilyContext != nullptr)
    (void)OxaGetAdapterStatistics(handle, node->FamilyContext, SWIV_DIAG_CONTEXT_BYTES);
  // A pass can succeed without moving anything, and a target of 0 skips the loop entirely. Neither
  // may count as a passed test.
  if (status == OXA_SUCCESS && Load(node->Statistics.PacketsSent) == 0) {
    OxaDebugPrint(kFailure, "%s: Zero packets sent\n", __func__);
    return DiagCode(OXA_SEVERITY_ERROR, 0x701C, "LB: No packets were transferred.");
  }
  return status;
}

OXA_STATUS _VoskSwivTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t argument,
                                 std::int32_t* stop, std::uint32_t mode) {
  OxaDebugPrint(kEntry, "Entering %s\n", __func__);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearAdapterStatistics(handle);
  (void)OxaStartAdapter(handle);
  VOSK_LINK_SETTINGS local{};
  VOSK_LINK_SETTINGS* use = settings;
  // Without settings from the caller the link's present ones are used. They live in local, which
  // lasts until the closing link reset needs them.
  if (use == nullptr) {
    local = CurrentLinkSettings(handle);
    use = &local;
  }
  // This writes into the caller's structure when one was given, and on return its LoopbackMode is
  // kNoLoopback whatever it held before.
  use->LoopbackMode = mode;
  const OXA_STATUS status = _VoskSwivLoopback(node, parameters, use, length, argument, stop);
  // Done whether or not the run succeeded, so a failed test does not leave the link looped.
  use->LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, use, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

OXA_STATUS _VoskSwivTestSwitchLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                       std::int32_t* stop) {
  // The packet address travels in the engine's 64-bit argument; going through uintptr_t first
  // widens a 32-bit pointer with zeros.
  return _VoskSwivTestLoopback(node, parameters, settings, length,
                               static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop,
                               SWIV_DIAG_SWITCH_LOOPBACK);
}

OXA_STATUS _VoskSwivRunPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t ignored, std::int32_t* stop) {
  (void)ignored;
  // Fits the slot's three-argument form to the runner; the middle argument has no effect.
  return _VoskSwivPerformPreconfiguredLoopbackTest(node, stop);
}

OXA_STATUS _VoskSwivPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  OxaDebugPrint(kEntry, "Entering %s\n", __func__);
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Taken before the run, because the library sets the link up for loopback and these settings are
  // needed to put it back.
  VOSK_LINK_SETTINGS saved = CurrentLinkSettings(handle);
  VOSK_TXRX_PARAMETERS p;
  FillCommon(&p);
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 4096;
  p.DiagTestMaxMissingPackets = 10;
  p.ContinueOnMissingPacket = 0;
  VOSK_TXRX_PARAMETERS copy = p;
  // No link settings: the library runs the node's default mode, switch loopback.
  const OXA_STATUS status = VoskTestLoopback(node, &copy, nullptr, 0, 0, stop);
  OxaDebugPrint(kProgress, "Loopback function returned %08x\n", status);
  (void)OxaSetResetDelay(handle, 0);
  // Forced to none, so that a link that was already looped before the run does not return to that
  // mode.
  saved.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

OXA_STATUS _VoskSwivTestPushMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  // A stop flag that is already 1 refuses the run with OXA_INVALID_PARAMETER. With another value
  // the run goes ahead and the flag is first set to 0.
  if (node != nullptr && stop != nullptr && *stop != 1) {
    OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
    OxaDebugPrint(kProgress, "Using generic preconfigured Switch loopback\n");
    VOSK_TXRX_PARAMETERS p;
    FillCommon(&p);
    p.MinRandomPacketSize = 100;
    p.MaxRandomPacketSize = 1024;
    p.DiagTestMaxMissingPackets = 0;
    p.ContinueOnMissingPacket = 1;
    OxaDebugPrint(kProgress, "\nPush Mode Switch Loopback Test Beginning\n");
    *stop = 0;
    if (p.DontResetAdapter == 0) (void)OxaResetAdapter(handle);
    (void)OxaSetCurrentTxQueue(handle, p.TxQueueNumber);
    (void)OxaSetCurrentRxQueue(handle, p.RxQueueNumber);
    // Stays 1 for the whole run; the block has no early return, so it is put back to 0 on failure
    // as well.
    node->TestState = 1;
    if (p.ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);
    OxaDebugPrint(kEntry, "Entering %s\n", __func__);
    (void)OxaClearAdapterStatistics(handle);
    // Read before the switch to push mode and restored only after the adapter has been stopped, so
    // the mode does not change under running traffic.
    const std::uint32_t saved_mode = OxaGetTxMode(handle);
    (void)_OxaSwivSetTxMode(handle, kPushMode);
    (void)OxaStartAdapter(handle);
    // Changing a queue's mode clears its enable bit and the queue takes a
    // moment to stop; once stopped, selecting it again enables it in push mode.
    OxaDelayMicroseconds(kQueueStopWaitUs);
    (void)OxaSetCurrentTxQueue(handle, p.TxQueueNumber);
    VOSK_LINK_SETTINGS settings = CurrentLinkSettings(handle);
    settings.LoopbackMode = SWIV_DIAG_SWITCH_LOOPBACK;
    // The engine is called directly, because the queue has to be selected again between the
    // adapter's start and the first packet, and _VoskSwivTestLoopback leaves no room for that
    // step.
    status = _VoskSwivLoopback(node, &p, &settings, 0, 0, stop);
    settings.LoopbackMode = kNoLoopback;
    (void)OxaResetLink(handle, &settings, nullptr);
    (void)OxaStopAdapter(handle);
    (void)_OxaSwivSetTxMode(handle, saved_mode);
    // Moving all packets is not enough: with verification on, a single invalid packet turns
    // success into code 0x701A. An earlier failure keeps its own status.
    if (status == OXA_SUCCESS && p.VerifyReceiveData != 0 && Load(node->Statistics.InvalidPacketsReceived) != 0)
      status = DiagCode(OXA_SEVERITY_INFORMATIONAL, 0x701A, "Packet failed validation");
    node->TestState = 0;
  }
  OxaDebugPrint(kProgress, "Push Mode Switch Loopback Test ending returning %08x - %s\n", status,
                OxaGetStatusCodeDescription(status));
  return status;
}
