// The module-4 family's traffic tests. The same-packet test fills the
// transmit ring with one frame and sends batches of it, giving transmit
// buffers back through the port's completion queue as frames come back.
// The loopback engine resets the link into the asked mode and runs lock-step
// passes, restarting the adapter after a missing packet up to a limit that
// grows with the packet count; the PHY loopback wraps it in five attempts.
// The preconfigured test runs a fixed PHY or MAC loopback, the external test
// a lock-step run through a plug at the port's top speed.
#include "sdk/oxa/adapters/module4/dunmo_d_traffic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_lockstep.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/adapters/module4/dunmo_d.h"
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

using vosk_words::Add;
using vosk_words::Load;
using vosk_words::Stopped;
using vosk_words::Store;

namespace {

// Sends test frames through the adapter and checks what comes back, in bulk from a preloaded ring
// or in lock step over a looped link. The tests share the node's Statistics counters: the send and
// verify steps count into them, and the loops read them back to decide how much is left, whether a
// restart is worthwhile and whether anything was verified. A lock-step run needs the link reset
// into its loopback mode first and the transmit and receive units turned on after that. Restarts
// are reserved for a missing packet, and in the external test also for a missing link; another
// status ends the run.
constexpr const char kTrafficSource[] = "dunmo_d_traffic.cpp";
constexpr std::uint32_t kTrace = DUNMO_DIAG_DEBUG_TRACE;
constexpr std::uint32_t kProgress = DUNMO_DIAG_DEBUG_PROGRESS;
constexpr std::uint32_t kFailure = DUNMO_DIAG_DEBUG_FAILURE;
// Size of every test buffer, and also the capacity passed to the receive call and the length
// copied into the expected packet, so the three must stay equal.
constexpr std::uint32_t kTestBufferBytes = 16 * 1024;
// As PacketsToSend this value means no limit: the same-packet test then neither counts down nor
// compares PacketsSent, and runs until stopped or until a packet fails validation.
constexpr std::uint64_t kEndless = 0xFFFFFFFFu;
constexpr std::uint32_t kFillRing = 0xFFFFFFFFu;
constexpr std::uint32_t kCompletionPolls = 500;
constexpr std::uint32_t kPhyLoopbackMode = 2;
constexpr std::uint32_t kExternalMode = 4;
constexpr std::uint32_t kForcedTopSpeed = 0x8000;
constexpr std::uint32_t kExternalAttempts = 5;
constexpr std::uint32_t kMessageBytes = 80;
// The status that the retry loops take as a lost packet. A change here changes what gets restarted
// in both the engine and its callers.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kNoLink = 0xC86A2008;
// As the last receive status this does not make the same-packet test fail.
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
const std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

OXA_STATUS DiagCode(std::uint32_t severity, std::uint32_t code, const char* text) {
  return OxaMakeCode(severity, OXA_FACILITY_DIAGNOSTICS, code, text);
}

// The zero fill matters because the whole buffer, not just the frame, is copied into the expected
// packet. The caller owns the result, which is null on failure, and returns it with GiveBuffer.
std::uint8_t* TakeBuffer() {
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kTestBufferBytes, kTrafficSource, __LINE__));
  if (buffer != nullptr) std::memset(buffer, 0, kTestBufferBytes);
  return buffer;
}
// Accepts null, so exit paths can release all three buffers without knowing which were taken.
void GiveBuffer(std::uint8_t* buffer) {
  if (buffer != nullptr) OxaFreeMemory(buffer, kTrafficSource, __LINE__);
}

// Falls back to the port 0 queue when the handle yields no module-4 adapter; any port number other
// than 0 selects the other queue.
std::uint32_t NicCompletionQueue(const VOSK_ADAPTER_NODE* node) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(node->AdapterHandle);
  return dunmo != nullptr && dunmo->PortNumber != 0 ? DUNMO_DIAG_NIC_CQ_PORT1 : DUNMO_DIAG_NIC_CQ_PORT0;
}

void SetUnits(OXA_ADAPTER_HANDLE handle, bool on) {
  (void)OxaSetTransmitUnit(handle, on ? TRUE : FALSE);
  (void)OxaSetReceiveUnit(handle, on ? TRUE : FALSE);
}

// Formats into a local buffer first, which cuts overlong text, and then appends. The message must
// therefore already be a terminated string in a buffer of kMessageBytes; a null message is
// skipped.
void AppendMessage(char* message, const char* format, std::uint32_t speed) {
  if (message == nullptr) return;
  char text[kMessageBytes] = {};
  std::snprintf(text, sizeof text, format, speed);
  (void)OxaStringConcatenate(message, kMessageBytes, text, sizeof text);
}

}  // namespace

OXA_STATUS _VoskDunmoTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                                  std::uint8_t* destination, std::uint16_t length,
                                                  std::uint8_t* data, std::int32_t* stop) {
  (void)destination;
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kTrace, "Entering _VoskDunmoTransmitAndReceiveSamePacket before clearing stats\n");
  (void)VoskResetAdapterStatistics(node);
  OxaDebugPrint(kTrace, "Entering _VoskDunmoTransmitAndReceiveSamePacket after clearing stats\n");
  // The bulk path resends one unchanging frame from preloaded descriptors, so whatever needs a
  // different frame or another descriptor kind goes to the general loop. Only the low half of
  // PacketFormat is tested: 0xFF020001 masks to 1 and takes the loop, 0xFF020000 masks to 0 and
  // does not.
  if (parameters->GenerateRandomPacketSize != 0 || (parameters->PacketFormat & 0xFFFF) == 1 ||
      OxaGetTxDescriptorType(handle) != 0 || parameters->EnableOffloads != 0 ||
      parameters->UseCustomTxDescriptors != 0) {
    OxaDebugPrint(kTrace, "Entering _VoskDunmoTransmitAndReceive instead of bulk transmit\n");
    return _VoskTransmitAndReceiveLoop(node, parameters, destination, length, data, stop);
  }
  OxaDebugPrint(kTrace, "Entering _VoskDunmoTransmitAndReceiveSamePacket\n");
  OxaDebugPrint(kTrace, "This routine is used when one packet can be generated and\n");
  OxaDebugPrint(kTrace, "transmitted over again - data pattern and size are fixed\n");
  OxaDebugPrint(kTrace, "not random. The packet is built and the adapter's resources\n");
  OxaDebugPrint(kTrace, "are filled with this packet. Then the adapter is told to\n");
  OxaDebugPrint(kTrace, "keep transmitting as fast as possible (move tail to head - 1).\n");
  // Both queue numbers must be set before the selection below uses the parameters. The receive
  // loop further down also reads from queue 0.
  parameters->TxQueueNumber = 0;
  parameters->RxQueueNumber = 0;
  _VoskSelectTestQueues(node, parameters, true);
  // Asked for only after the selection, because the loading and sending below must both use the
  // queue that is then current.
  const std::uint32_t queue = OxaGetCurrentTxQueue(handle);
  // Checked before any buffer is taken, so this return has nothing to release.
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    OxaDebugPrint(kFailure, "_VoskTransmitAndReceive: Quitting because no link.\n");
    return kNoLink;
  }
  std::uint8_t* transmit = TakeBuffer();
  // Replaces the caller's format for the frame generated below. The change stays in the caller's
  // structure after the test.
  parameters->PacketFormat = 0xFF060001;
  const bool verify = parameters->VerifyReceiveData != 0;
  // Without verification these two stay null, which the allocation check must not take for a
  // failure and which later makes the receive call run without a buffer.
  std::uint8_t* receive = verify ? TakeBuffer() : nullptr;
  std::uint8_t* expected = verify ? TakeBuffer() : nullptr;
  if (transmit == nullptr || (verify && (receive == nullptr || expected == nullptr))) {
    GiveBuffer(transmit);
    GiveBuffer(receive);
    GiveBuffer(expected);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  // The payload is random: the expected packet is the frame itself, not a
  // second generation of it.
  const std::uint16_t frame_length =
      _VoskGeneratePacket(node, parameters, const_cast<std::uint8_t*>(kBroadcast), length, data, transmit);
  // Copies the full buffer, so the zero bytes behind the frame match as well.
  if (verify) std::memcpy(expected, transmit, kTestBufferBytes);
  const std::uint16_t expected_length = frame_length;
  std::uint32_t ring = 0;
  (void)OxaGetTransmitDescriptorCount(handle, &ring);
  // A request smaller than the ring loads just that many frames; otherwise the whole ring is asked
  // for. With a ring of 512, a request for 100 loads 100 and a request for 5000 passes kFillRing.
  // The load call takes the count by pointer, and the value it holds afterwards is the batch size.
  std::uint32_t load = parameters->PacketsToSend < ring ? static_cast<std::uint32_t>(parameters->PacketsToSend)
                                                        : kFillRing;
  const bool endless = parameters->PacketsToSend == kEndless;
  std::uint64_t remaining = parameters->PacketsToSend;
  (void)OxaLoadPackets(handle, queue, transmit, frame_length, frame_length, &load);
  OxaDebugPrint(kTrace, "OxaLoadPackets added %d packets\n", static_cast<int>(load));
  _VoskDetermineAndRunTxRxCallback(node);

  OXA_STATUS result = OXA_SUCCESS;
  OXA_STATUS last_receive = OXA_SUCCESS;
  const std::uint32_t cq = NicCompletionQueue(node);
  while (!Stopped(stop)) {
    // The last batch is cut to what is left. With 500 loaded and 1200 requested, the batches are
    // 500, 500 and 200 if each is accepted whole. In an endless run remaining keeps its start
    // value, so the batch stays at load.
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(load, remaining));
    // No frame is passed because the ring already holds it. The count goes in by pointer, and what
    // it holds afterwards is taken as sent, so a partly accepted batch leaves the rest for the
    // next pass.
    if (n != 0) (void)OxaTransmitPackets(handle, queue, nullptr, 0, 0, &n);
    if (!endless) remaining -= std::min<std::uint64_t>(n, remaining);
    // PacketsSent ends a limited run, so one of these two branches has to keep it moving: either
    // the helper does the counting or the batch count is added here.
    if (parameters->UseVoskHardwareStats != 0)
      (void)_VoskCountTransmittedPacket(node, parameters);
    else
      Add(node->Statistics.PacketsSent, n);
    if (parameters->PacketPacingMicrosecondValue != 0) OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
    std::uint32_t ready = 0;
    // A failed query counts as nothing ready, so the pass goes on to the end check instead of
    // using a stale count.
    if (OxaGetReceiveResourceCount(handle, &ready) != OXA_SUCCESS) ready = 0;
    bool failed = false;
    for (std::uint32_t i = 0; i < ready; ++i) {
      (void)_OxaDunmoPollNicCompletion(handle, cq, TRUE, 0, kCompletionPolls);
      // Set again for every frame, since the call takes the capacity by pointer and got is
      // afterwards used as the received length.
      std::uint32_t got = kTestBufferBytes;
      std::uint32_t flags = 0;
      last_receive = OxaReceiveDataOnQueue(handle, 0, verify ? receive : nullptr, verify ? &got : nullptr,
                                           verify ? &flags : nullptr);
      // A failed receive does not end the batch. Only the latest status is kept, so a later
      // successful receive replaces an earlier failure.
      if (last_receive != OXA_SUCCESS) continue;
      // The validation counts the packet as received itself.
      if (!verify) {
        Add(node->Statistics.PacketsReceived, 1);
      } else if (!_VoskValidateReceivedPacket(node, parameters, receive, got, expected, expected_length) &&
                 parameters->ContinueAfterVerifyError == 0) {
        // This result takes precedence over the last receive status at the end. The flag is needed
        // because the break leaves only the inner loop.
        result = DiagCode(OXA_SEVERITY_INFORMATIONAL, 0x701A, "Packet failed validation");
        failed = true;
        break;
      }
    }
    if (failed) break;
    // Tested after the receive pass, so frames already waiting when the last batch went out are
    // still checked.
    if (!endless && Load(node->Statistics.PacketsSent) >= parameters->PacketsToSend) break;
    _VoskDetermineAndRunTxRxCallback(node);
  }
  // A receive error is reported only if validation has not already set a result.
  if (result == OXA_SUCCESS && last_receive != OXA_SUCCESS && last_receive != kResourceUnavailable)
    result = last_receive;
  GiveBuffer(transmit);
  GiveBuffer(receive);
  GiveBuffer(expected);
  return result;
}

// One restart is allowed per 5000 packets, with a floor of 3 and a cap at the largest 32-bit
// value. For example, 19999 packets give 3, 20000 give 4 and 50000 give 10.
std::uint32_t _VoskDunmoLoopbackRetryLimit(std::uint64_t packets) {
  const std::uint64_t quotient = packets / 5000;
  return quotient <= 3 ? 3 : static_cast<std::uint32_t>(std::min<std::uint64_t>(quotient, 0xFFFFFFFFu));
}

OXA_STATUS _VoskDunmoLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                              std::int32_t* stop) {
  if (node == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t limit = parameters != nullptr ? _VoskDunmoLoopbackRetryLimit(parameters->PacketsToSend) : 3;
  if (parameters != nullptr && (parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPayloadData != 0))
    _VoskShuffleRandomTable(node, false);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  // The size has to be filled in before the reset call, which reports the mode reached through
  // this structure.
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  (void)OxaResetLink(handle, settings, &state);
  // Checked only after the link reset, so a call without parameters still puts the link into the
  // requested mode before it returns.
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  // The loop below runs until PacketsSent reaches PacketsToSend. If the counters are not cleared,
  // packets from an earlier run count towards that target.
  if (parameters->ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);
  // The mode read back decides, not the status of the reset. The units are still untouched here,
  // so this return has none to turn off.
  if (state.LoopbackMode != settings->LoopbackMode) {
    OxaDebugPrint(kFailure, "Failing loopbackmode because loopback state could not be established\n");
    return DiagCode(OXA_SEVERITY_ERROR, 0x701B, "Error setting up loopback mode");
  }
  SetUnits(handle, true);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t retries = 0;
  while (Load(node->Statistics.PacketsSent) < parameters->PacketsToSend) {
    // Snapshot for the progress test after the run.
    const std::uint64_t before = Load(node->Statistics.PacketsSent);
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, const_cast<std::uint8_t*>(kBroadcast),
                                                        length, data, stop);
    // Restarts only if a packet went missing, no stop was asked for and more than one packet was
    // sent since the snapshot. From a snapshot of 100, a count of 101 ends the loop and 102 allows
    // a restart. An adapter that gets nowhere is thus left to the caller's own attempts.
    if (status != kNotReceived || Stopped(stop) || Load(node->Statistics.PacketsSent) <= before + 1) break;
    if (parameters->ContinueOnMissingPacket == 0 && retries > limit) break;
    if (parameters->StopOnHwStatError != 0) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(kProgress, "Errors: %d\n", errors);
      // A count equal to the threshold is tolerated: with a threshold of 1, the second error ends
      // the loop. The status stays at the missing-packet code.
      if (errors > parameters->HwStatErrorThreshold) {
        OxaDebugPrint(kFailure,
                      "_VoskDunmoLoopback returning error due to HW errors (CRC or Alignment errors)\n");
        break;
      }
    }
    OxaDebugPrint(kProgress, "_VoskDunmoLoopback resetting and continuing. Packets Sent: %d\n",
                  static_cast<std::uint32_t>(Load(node->Statistics.PacketsSent)));
    (void)_VoskStartAdapterForTest(node, parameters, settings, true);
    // Packets that were sent but never came back are taken off the count, so they are sent again.
    // With 501 sent and 500 received, the next run continues from 500.
    Store(node->Statistics.PacketsSent, Load(node->Statistics.PacketsReceived));
    ++retries;
    // With a limit of 3 the fourth restart ends the loop before another run, so at most four
    // lock-step runs are made. The missing-packet status is kept and returned.
    if (retries > limit) {
      OxaDebugPrint(kFailure, "_VoskDunmoLoopback - too many times a packet was expected and not received.\n");
      break;
    }
  }
  OxaDelayMilliseconds(5);
  // Every exit from the loop passes here, so the units are not left on. They are off before the
  // statistics are read.
  SetUnits(handle, false);
  // The context must hold at least DUNMO_DIAG_CONTEXT_BYTES; a node without one skips the read.
  if (node->FamilyContext != nullptr)
    (void)OxaGetAdapterStatistics(handle, node->FamilyContext, DUNMO_DIAG_CONTEXT_BYTES);
  // Catches a run that succeeded only because it did nothing, such as PacketsToSend of 0 on
  // cleared counters, where the loop body is never entered.
  if (status == OXA_SUCCESS && Load(node->Statistics.PacketsSent) == 0) {
    OxaDebugPrint(kFailure, "_VoskDunmoLoopback: Zero packets sent\n");
    status = DiagCode(OXA_SEVERITY_ERROR, 0x701C, "LB: No packets were transferred.");
  }
  return status;
}

OXA_STATUS _VoskDunmoLoopbackWithRetries(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                         std::int32_t* stop, std::uint32_t mode) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  for (std::uint32_t attempt = 0; attempt < DUNMO_DIAG_LOOPBACK_ATTEMPTS; ++attempt) {
    (void)OxaClearAdapterStatistics(handle);
    VOSK_LINK_SETTINGS local{};
    VOSK_LINK_SETTINGS* use = settings;
    // Without caller settings, each attempt reads the adapter's current ones again, so nothing is
    // carried over from the attempt before.
    if (use == nullptr) {
      local.Size = sizeof local;
      (void)OxaGetLinkSettings(handle, &local);
      use = &local;
    }
    // Written into the caller's structure if one was given, and it stays there after the return.
    use->LoopbackMode = mode;
    status = _VoskDunmoLoopback(node, parameters, use, length,
                                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop);
    (void)OxaResetLink(handle, use, nullptr);
    (void)OxaStopAdapter(handle);
    // Only a missing packet is worth another attempt; the adapter is then reset before the engine
    // runs again. If all five attempts lose a packet, that status is returned.
    if (status == OXA_SUCCESS || status != kNotReceived) break;
    (void)OxaResetAdapter(handle);
  }
  return status;
}

OXA_STATUS _VoskDunmoTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop) {
  return _VoskDunmoLoopbackWithRetries(node, parameters, settings, length, packet, stop, kPhyLoopbackMode);
}

OXA_STATUS _VoskDunmoPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskDunmoPreconfiguredLoopbackTest(node, phy, 0, stop);
}

OXA_STATUS _VoskDunmoPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::uint32_t reserved,
                                               std::int32_t* stop) {
  (void)reserved;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Taken before the test changes the link, so that the same settings can be put back at the end.
  VOSK_LINK_SETTINGS saved{};
  saved.Size = sizeof saved;
  (void)OxaGetLinkSettings(handle, &saved);
  OxaDebugPrint(kProgress, "_VoskDunmoPreconfiguredLoopbackTest\n");
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  // In _VoskDunmoLoopback this count gives a limit of 10 restarts.
  p.PacketsToSend = 50000;
  p.DiagTestMaxMissingPackets = 10;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 1024;
  // Works together with StopOnHwStatError below: the engine goes on after one hardware error and
  // stops at two.
  p.HwStatErrorThreshold = 1;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.ClearStatsCounts = 1;
  p.StopOnDescWbError = 1;
  p.ConfirmEveryTransmit = 1;
  p.AcceptBroadcastPackets = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  p.DontResetAdapter = 0;
  OXA_STATUS status = OXA_SUCCESS;
  VOSK_TXRX_PARAMETERS copy = p;
  // Only the value 1 selects the PHY; 0, 2 and any other value run the MAC loopback.
  if (phy == 1) {
    OxaDebugPrint(kProgress, "Running PHY loopback\n");
    status = VoskTestPhyLoopback(node, &copy, nullptr, 0, nullptr, stop);
  } else {
    OxaDebugPrint(kProgress, "Running MAC loopback\n");
    status = VoskTestMacLoopback(node, &copy, nullptr, 0, nullptr, stop);
  }
  OxaDebugPrint(kProgress, "Loopback function returned %08x\n", status);
  // Clears whatever mode was read at the start, so the link is not reset back into a loopback. The
  // results of this cleanup do not change the test's status.
  saved.LoopbackMode = 0;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

// The speed appears only in the messages; the link itself is set from kForcedTopSpeed whatever
// value is passed.
OXA_STATUS _VoskDunmoExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t count,
                                             char* message, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kProgress, "Performing Ext. Loopback @ %dMbps ...\n", speed);
  std::int32_t local_stop = 0;
  // Gives the lock-step run and the final stop check a valid flag to read when the caller has
  // none.
  if (stop == nullptr) stop = &local_stop;
  VOSK_LINK_SETTINGS saved{};
  saved.Size = sizeof saved;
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
  (void)VoskResetAdapterStatistics(node);
  OXA_STATUS status = OXA_SUCCESS;
  // Each attempt starts from an adapter reset and a freshly built link setting, because the reset
  // comes before the link is forced and the units are turned on.
  for (std::uint32_t attempt = 1; attempt <= kExternalAttempts; ++attempt) {
    (void)OxaResetAdapter(handle);
    VOSK_LINK_SETTINGS settings{};
    settings.Size = sizeof settings;
    settings.AutoNegotiation = 1;
    settings.ForcedSpeedDuplex = kForcedTopSpeed;
    settings.LoopbackMode = kExternalMode;
    (void)OxaResetLink(handle, &settings, nullptr);
    SetUnits(handle, true);
    status = _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(
        node, &p, const_cast<std::uint8_t*>(kBroadcast), 0, 0, stop);
    // A missing link is retried here as well as a missing packet; success or another error ends
    // the attempts at once.
    if (status != kNotReceived && status != kNoLink) break;
    OxaDebugPrint(kProgress, "_VoskGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n", status,
                  attempt);
  }
  if (status == OXA_SUCCESS) {
    const std::uint64_t failures = node->Statistics.VerificationErrors;
    const std::uint64_t successes = node->Statistics.VerificationSuccesses;
    // A successful run is not enough: at least one packet must have been verified and none may
    // have failed. A run with 0 failures and 0 successes becomes 0x7017.
    if (failures == 0 && successes >= 1) {
      OxaDebugPrint(kProgress, "External Loopback success - %d data verify failure, %d data successes\n",
                    static_cast<std::uint32_t>(failures), static_cast<std::uint32_t>(successes));
    } else {
      status = DiagCode(OXA_SEVERITY_ERROR, 0x7017, "External loopback failed");
    }
  }
  saved.LoopbackMode = 0;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  // A stop request overrides the outcome, even a success, and is checked after the link has been
  // put back.
  if (Stopped(stop)) {
    status = DiagCode(OXA_SEVERITY_INFORMATIONAL, 0x6004, "Operator termination");
    AppendMessage(message, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
    OxaDebugPrint(kProgress, "ExternalLoopback @ %dMbps cancelled by user.\n", speed);
  } else if (status != OXA_SUCCESS) {
    AppendMessage(message, "External Loopback Test failed loopback at %dMbps.\n", speed);
    OxaDebugPrint(kFailure, "ExternalLoopback - %dMbps loopback failed. %08X\n", speed, status);
  }
  return status;
}

OXA_STATUS _VoskDunmoExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                          std::int32_t* stop) {
  if (node == nullptr || request == nullptr) return OXA_INVALID_PARAMETER;
  // Rejected before the adapter or the message buffer is touched.
  if (request[2] == 0) {
    OxaDebugPrint(DUNMO_DIAG_DEBUG_REQUEST, "Incorrect number of packets set for all supported speeds");
    return OXA_INVALID_PARAMETER;
  }
  char* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(message));
  // The message is built by appending, so the buffer has to start as an empty string. It stays
  // empty when the test succeeds.
  if (text != nullptr) text[0] = '\0';
  OxaDebugPrint(kProgress, "External loopback at 10Gig running.\n");
  const OXA_STATUS status = _VoskDunmoExternalLoopbackAtSpeed(node, 1000, request[2], text, stop);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFailure, "External loopback at 10Gig failed. Quitting\n");
  return status;
}
