// The 1G loopback diagnostics: the engine that runs the lock-step once the
// loopback mode is set, the named loopback wrappers, the preconfigured test
// (a minimum and a maximum receive packet-buffer pass), the external loopback
// at 10, 100 and 1000 Mb/s, and the node's default loopback mode.
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_lockstep.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kProgress = TOLVA_DIAG_DEBUG_PROGRESS;
constexpr std::uint32_t kFailure = TOLVA_DIAG_DEBUG_FAILURE;
constexpr std::uint32_t kBadRequest = 0x810000;
constexpr std::uint32_t kInitTrace = 0x200;

constexpr std::uint32_t kRctl = 0x100;
constexpr std::uint32_t kRctlClear = 0x8010;      // broadcast accept, multicast promiscuous
constexpr std::uint32_t kRctlStoreBad = 0x4;
constexpr std::uint32_t kPba = 0x1000;

// Used to work out how many rounds the engine may run. It does not limit one lock-step call, which
// gets the full PacketsToSend.
constexpr std::uint32_t kPacketsPerCall = 5000;
constexpr std::uint32_t kUnlimited = 0xFFFFFFFF;
constexpr std::uint32_t kTsoOffload = 0x2000;
// Waited in every engine round, but only with this PHY type.
constexpr std::uint32_t kZulmoSettleMs = 2000;

// Loopback modes of the link settings.
constexpr std::uint32_t kMacLoopback = 1;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kTcvrLoopback = 3;
constexpr std::uint32_t kExternalLoopback = 4;

// Forced speed/duplex of the external loopback by speed.
constexpr std::uint32_t kForced10 = 2;
constexpr std::uint32_t kForced100 = 8;
constexpr std::uint32_t kForcedTop = 0x8000;
constexpr std::uint32_t kExternalAttempts = 5;
// The external loopback treats this like a packet that was not received and tries again.
constexpr OXA_STATUS kNoLink = 0xC86A2008;

std::uint64_t MacId(const VOSK_ADAPTER_NODE* node) { return OxaGetMacType(node->AdapterHandle); }

// Both ends of the range are included, so it relies on the numeric order of the MAC types.
bool IsStelp(std::uint64_t m) { return m >= TOLVA_OXA_MAC_STELP && m <= TOLVA_OXA_MAC_HINDRAK2; }

OXA_STATUS Code(std::uint32_t severity, std::uint32_t code, const char* text) {
  return OxaMakeCode(severity, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS LoopbackModeFailed() { return Code(OXA_SEVERITY_ERROR, 0x701B, "Error setting up loopback mode"); }
OXA_STATUS NothingTransferred() { return Code(OXA_SEVERITY_ERROR, 0x701C, "LB: No packets were transferred."); }
OXA_STATUS ExternalFailed() { return Code(OXA_SEVERITY_ERROR, 0x7017, "External loopback failed"); }
OXA_STATUS OperatorTermination() { return Code(OXA_SEVERITY_INFORMATIONAL, 0x6004, "Operator termination"); }

// Clearing comes before setting, so a bit present in both masks ends up set. Bits in neither mask
// keep the value just read.
void Modify(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  (void)OxaWriteMacRegister32(handle, offset, (value & ~clear) | set);
}

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// The caller's other thread may set the stop word at any time.
bool Stopped(std::int32_t* stop) {
  // Only the value 1 means stop, and a null pointer means the run cannot be stopped. Relaxed order
  // is enough because no other data is handed over through this word.
  return stop != nullptr && std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed) == 1;
}

void SetUnits(OXA_ADAPTER_HANDLE handle, bool on) {
  (void)OxaSetTransmitUnit(handle, on ? TRUE : FALSE);
  (void)OxaSetReceiveUnit(handle, on ? TRUE : FALSE);
}

// The preconfigured loopback's parameter set.
void FillPreconfigured(const VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, bool stelp) {
  // Zeroing first means every field not named below is 0. Callers change the filled set
  // afterwards, so it is meant as a private copy for each run.
  std::memset(p, 0, sizeof *p);
  const OMBEL_HW* hw = _OxaTolvaHw(node->AdapterHandle);
  const bool pre_production = hw != nullptr && hw->device_id == TOLVA_DEV_ID_DIAG_PRE_PRODUCTION;
  // In the engine 50000 packets allow up to 10 rounds of 5000, while 500 divides to 0 and is
  // raised to one round. A null hardware structure counts as an ordinary device.
  p->PacketsToSend = pre_production ? 500 : 50000;
  p->DiagTestMaxMissingPackets = 10;
  p->PacketSize = 1008;
  p->MinRandomPacketSize = 64;
  p->MaxRandomPacketSize = stelp ? 1024 : 4096;
  p->HwStatErrorThreshold = 1;
  p->PacketFormat = 0xFF020001;
  p->PacketVerifyPercentage = 100;
  p->ClearStatsCounts = 1;
  p->VerifyReceiveData = 1;
  p->GenerateRandomPacketData = 1;
  p->GenerateRandomPayloadData = 1;
  p->GenerateRandomPacketSize = 1;
  p->ConfirmEveryTransmit = 1;
  p->StopOnHwStatError = 1;
  p->StopOnDescWbError = 1;
  // With 0 here, the engine gives up once its round index exceeds DiagTestMaxMissingPackets.
  p->ContinueOnMissingPacket = 0;
  p->DontResetAdapter = 0;
}

void SetTsoValues(VOSK_TXRX_PARAMETERS* p) {
  // EnableTso has already reset the adapter before it set the offload mode; the flag asks the test
  // not to reset it again and so lose that set-up.
  p->DontResetAdapter = 1;
  p->PacketFormat = 0xFF060001;
}

typedef OXA_STATUS (*LibraryLoopback)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, VOSK_LINK_SETTINGS*, std::uint16_t,
                                      std::uint8_t*, std::int32_t*);

// Enables TSO for one run when asked for and supported; returns whether it did.
bool EnableTso(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, bool always_type_1, std::uint32_t* saved) {
  // The current offloads are read before the reset, then TSO is set, so the caller can put them
  // back. The caller must do that only on true, because saved is not written otherwise.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // An adapter without the offload is no error: the parameters stay as they were and the loopback
  // runs without TSO.
  if ((OxaGetSupportedOffloads(handle) & kTsoOffload) == 0) return false;
  *saved = OxaGetEnabledOffloads(handle);
  (void)OxaResetAdapter(handle);
  (void)OxaSetOffloadMode(handle, kTsoOffload);
  // The MAC type decides unless the caller forces type 1, as the Stelp path does.
  if (always_type_1 || MacId(node) >= TOLVA_OXA_MAC_FADDO) (void)OxaSetTxDescriptorType(handle, 1);
  SetTsoValues(p);
  OxaDebugPrint(kProgress, "Running Loopback with TSO enabled\n");
  return true;
}

// Appends a formatted line to the caller's message buffer.
void AppendMessage(char* message, const char* format, std::uint32_t speed) {
  // The text is added behind what is already there, so the buffer must hold
  // TOLVA_DIAG_MESSAGE_BYTES and be terminated beforehand. Null simply drops the message.
  if (message == nullptr) return;
  char text[TOLVA_DIAG_MESSAGE_BYTES] = {};
  std::snprintf(text, sizeof text, format, speed);
  (void)OxaStringConcatenate(message, TOLVA_DIAG_MESSAGE_BYTES, text, sizeof text);
}

}  // namespace

// ---- the engine ----

OXA_STATUS _VoskTolvaLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, VOSK_LINK_SETTINGS* settings,
                              std::uint16_t length, std::uint64_t data, std::int32_t* stop) {
  // Puts the link into the requested loopback, checks that it got there, then repeats the
  // lock-step while packets go missing. It changes the caller's parameters on the way, and it
  // leaves the link in loopback, which its caller has to undo.
  if (node == nullptr || p == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = MacId(node);
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  std::uint32_t restart_limit = static_cast<std::uint32_t>(p->PacketsToSend) / kPacketsPerCall;
  if (restart_limit < 3) restart_limit = 3;
  // Done once, ahead of the first round, and only when random headers or payload were asked for.
  if (p->GenerateRandomPacketData == 1 || p->GenerateRandomPayloadData == 1) _VoskShuffleRandomTable(node, false);

  // The caller's queue choice is overwritten here. Revision-0 parts after Gaspo, Zorpa excepted,
  // then get queue 0 and fixed 1024-byte packets without random content.
  p->TxQueueNumber = 0xFFFFFFFF;
  if (m > TOLVA_OXA_MAC_GASPO && m != TOLVA_OXA_MAC_ZORPA && hw != nullptr && hw->revision_id == 0) {
    p->TxQueueNumber = 0;
    p->GenerateRandomPacketSize = 0;
    p->GenerateRandomPacketData = 0;
    p->ConfirmEveryTransmit = 0;
    p->PacketSize = 1024;
    p->BytesPerTransmit = 2048;
  }

  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  (void)OxaResetLink(handle, settings, &state);
  // The loop below compares PacketsSent with the target, so without this reset the packets of an
  // earlier run count towards it.
  if (p->ClearStatsCounts == 1) (void)VoskResetAdapterStatistics(node);
  // The link reset's own status is dropped; the mode it reports back is what decides. Returning
  // here is still ahead of the units being switched on.
  if (state.LoopbackMode != settings->LoopbackMode) {
    OxaDebugPrint(kFailure, "Failing loopbackmode because loopback state could not be established\n");
    OxaDebugPrint(kFailure, "Asked for loopback mode %x got %x\n", settings->LoopbackMode, state.LoopbackMode);
    return LoopbackModeFailed();
  }

  // 50000 packets give 10 rounds and 12000 give 2; 4999 would give 0 and is raised to 1. The
  // unlimited value also gets a single round, which otherwise would be 858993.
  std::uint64_t calls = p->PacketsToSend / kPacketsPerCall;
  if (calls == 0 || p->PacketsToSend == kUnlimited) calls = 1;
  SetUnits(handle, true);

  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t restarts = 0;
  // A further round happens only after a missing packet, and not once PacketsSent has reached the
  // target. With PacketsToSend 0 the body never runs.
  for (std::uint64_t call = 0; call < calls && node->Statistics.PacketsSent < p->PacketsToSend; ++call) {
    // Repeated in each round because the previous one may have ended in a restart of the adapter,
    // after which the filter bits can no longer be relied on.
    Modify(handle, kRctl, kRctlClear, kRctlStoreBad);
    if (hw != nullptr && hw->phy.type == ombel_phy_zulmo) OxaDelayMilliseconds(kZulmoSettleMs);
    if (m == TOLVA_OXA_MAC_STELP || m == TOLVA_OXA_MAC_STELP2) p->StopOnDescWbError = 0;
    status = _VoskGenericTestTransmitAndReceiveLockStep(node, p, node->MacAddress, length, data, stop);
    // Success and every other error end the loop at once; only a packet that was not received is
    // worth another round.
    if (status != TOLVA_DIAG_NOT_RECEIVED) break;
    if (Stopped(stop)) break;
    // The round index starts at 0, so a limit of 0 lets the first missing packet pass and stops
    // after the second.
    if (p->ContinueOnMissingPacket == 0 && call > p->DiagTestMaxMissingPackets) break;
    if (p->StopOnHwStatError == 1) {
      const std::uint32_t errors = OxaGetHwStatFailures(handle);
      OxaDebugPrint(kProgress, "Errors: %d\n", errors);
      // The count must exceed the threshold: with a threshold of 1, one failure is tolerated and
      // two end the test. The status stays that of the missing packet.
      if (errors > p->HwStatErrorThreshold) {
        OxaDebugPrint(kFailure,
                      "_VoskTolvaLoopback returning error due to HW errors (CRC or Alignment errors)\n");
        break;
      }
    }
    OxaDebugPrint(kProgress, "_VoskTolvaLoopback resetting and continuing. Packets Sent: %d\n",
                  static_cast<std::uint32_t>(node->Statistics.PacketsSent));
    (void)_VoskStartAdapterForTest(node, p, settings, true);
    // Lost packets are taken out of the sent count so they are sent again: after 1000 sent and 999
    // received, the next round goes on from 999.
    node->Statistics.PacketsSent = node->Statistics.PacketsReceived;
    if (++restarts > restart_limit) {
      OxaDebugPrint(kFailure, "_VoskTolvaLoopback - too many times a packet was expected and not received.\n");
      break;
    }
  }

  OxaDelayMilliseconds(5);
  SetUnits(handle, false);
  // The family context is optional; when present it must have room for TOLVA_DIAG_CONTEXT_BYTES.
  if (node->FamilyContext != nullptr)
    (void)OxaGetAdapterStatistics(handle, node->FamilyContext, TOLVA_DIAG_CONTEXT_BYTES);
  // A run that sent nothing must not pass as a success, for example when PacketsToSend was 0 and
  // the loop never ran.
  if (status == OXA_SUCCESS && node->Statistics.PacketsSent == 0) {
    OxaDebugPrint(kFailure, "_VoskTolvaLoopback: Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

OXA_STATUS _VoskTolvaTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                                  std::int32_t* stop, std::uint32_t mode) {
  // The parameters are not checked here. The engine rejects null ones, and the clean-up below
  // still runs because its status is returned only at the end.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearAdapterStatistics(handle);
  (void)OxaStartAdapter(handle);
  // Declared outside the condition because settings may point to it until the function returns.
  VOSK_LINK_SETTINGS local{};
  if (settings == nullptr) {
    local.Size = sizeof local;
    (void)OxaGetLinkSettings(handle, &local);
    settings = &local;
  }
  // This writes into the caller's structure when one was given. Afterwards its mode is 0, whatever
  // it held before.
  settings->LoopbackMode = mode;
  const OXA_STATUS status = _VoskTolvaLoopback(node, parameters, settings, length, data, stop);
  // The link is reset with mode 0 even if the engine failed, so that the adapter does not stay in
  // loopback.
  settings->LoopbackMode = 0;
  (void)OxaResetLink(handle, settings, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}

namespace {
// The engine takes its data as a 64-bit integer, so the packet's address is widened here; a null
// packet becomes 0.
OXA_STATUS Named(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                 std::uint16_t length, std::uint8_t* packet, std::int32_t* stop, std::uint32_t mode) {
  return _VoskTolvaTestLoopback(node, parameters, settings, length,
                                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)), stop, mode);
}
}  // namespace

OXA_STATUS _VoskTolvaTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop) {
  return Named(node, parameters, settings, length, packet, stop, kPhyLoopback);
}

OXA_STATUS _VoskTolvaTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop) {
  return Named(node, parameters, settings, length, packet, stop, kMacLoopback);
}

OXA_STATUS _VoskTolvaTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop) {
  return Named(node, parameters, settings, length, packet, stop, kTcvrLoopback);
}

// ---- preconfigured loopback ----

void _VoskTolvaSetRxPacketBufferForLoopback(VOSK_ADAPTER_NODE* node, BOOLEAN maximum) {
  // The mask is read first so that the extra trace bit applies only while the packet buffer is
  // being set and the caller's mask comes back unchanged.
  const std::uint32_t mask = OxaGetDebugPrintMask();
  OxaSetDebugPrintMask(mask | kInitTrace);
  OxaDebugPrint(kProgress, maximum != FALSE ? "Setting PBA to max for RX\n" : "Setting PBA to min for RX\n");
  (void)_OxaTolvaSetPacketBufferAllocation(node->AdapterHandle, maximum != FALSE ? 2 : 1);
  OxaSetDebugPrintMask(mask);
}

OXA_STATUS _VoskStelpPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, BOOLEAN phy, BOOLEAN tso,
                                                      std::int32_t* stop) {
  // One run only, with no packet-buffer passes. The loopback goes through the library's entry
  // points, with null link settings and no packet.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kProgress, "_VoskStelpPerformPreconfiguredLoopbackTest\n");
  VOSK_TXRX_PARAMETERS p;
  FillPreconfigured(node, &p, true);
  const LibraryLoopback test = phy != FALSE ? VoskTestPhyLoopback : VoskTestMacLoopback;
  std::uint32_t saved = 0;
  // EnableTso resets the adapter and changes p, so it has to come after the preset is filled and
  // before the test starts.
  const bool tso_on = tso != FALSE && EnableTso(node, &p, true, &saved);
  const OXA_STATUS status = test(node, &p, nullptr, 0, nullptr, stop);
  OxaDebugPrint(kProgress, "Loopback function returned %08x\n", status);
  // Tied to tso_on because saved holds the old offloads only when EnableTso returned true.
  if (tso_on) (void)OxaSetOffloadMode(node->AdapterHandle, saved);
  return status;
}

OXA_STATUS _VoskTolvaPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, BOOLEAN phy, BOOLEAN tso,
                                                      std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t m = MacId(node);
  if (IsStelp(m)) return _VoskStelpPerformPreconfiguredLoopbackTest(node, phy, tso, stop);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kProgress, "_VoskTolvaPerformPreconfiguredLoopbackTest\n");
  VOSK_TXRX_PARAMETERS preset;
  FillPreconfigured(node, &preset, false);

  // The checks below can only turn a PHY request into MAC loopback; they never turn a MAC request
  // into PHY.
  bool use_phy = phy != FALSE;
  if (m >= TOLVA_OXA_MAC_LOTTU) {
    OXA_LINK_STATE state{};
    state.Size = sizeof state;
    (void)OxaGetLinkState(handle, &state);
    // From Lottu on, an SGMII link without copper media cannot use PHY loopback, and neither is it
    // tried on SERDES media with no link. Both fall back to MAC rather than fail.
    if (OxaGetLinkMode(handle) == OxaRegisterLinkModeName(3, "SGMII") && state.MediaType != OXA_MEDIA_TYPE_COPPER) {
      OxaDebugPrint(kProgress, "PHY loopback not supported - forcing MAC loopback");
      use_phy = false;
    } else if (state.LinkEstablished == 0 && state.MediaType == OXA_MEDIA_TYPE_SERDES) {
      OxaDebugPrint(kProgress, "Link not found - forcing MAC loopback");
      use_phy = false;
    }
  }
  // A PHY request that survived the checks still becomes transceiver loopback when the media is
  // not copper.
  LibraryLoopback test = VoskTestMacLoopback;
  if (!use_phy) {
    OxaDebugPrint(kProgress, "Running MAC loopback\n");
  } else if (OxaGetMediaType(handle) != OXA_MEDIA_TYPE_COPPER) {
    OxaDebugPrint(kProgress, "Running Transceiver loopback\n");
    test = VoskTestTcvrLoopback;
  } else {
    OxaDebugPrint(kProgress, "Running PHY loopback\n");
    test = VoskTestPhyLoopback;
  }

  // Only types below Jarnel have this register saved and put back. For later ones saved_pba is a
  // plain 0 that is printed but not written.
  const bool keep_pba = m < TOLVA_OXA_MAC_JARNEL;
  const std::uint32_t saved_pba = keep_pba ? ReadRegister(handle, kPba) : 0;
  OXA_STATUS status = OXA_SUCCESS;
  // Types below Trasp start at pass 1, so they run once with the packet buffer as it is. Later
  // ones run with the minimum receive share in pass 0, then the maximum in pass 1.
  for (std::uint32_t pass = m < TOLVA_OXA_MAC_TRASP ? 1 : 0; pass < 2; ++pass) {
    if (m >= TOLVA_OXA_MAC_TRASP) _VoskTolvaSetRxPacketBufferForLoopback(node, pass == 1 ? TRUE : FALSE);
    // A fresh copy for each pass, because EnableTso and the engine both alter the parameters and
    // pass 1 must not inherit changes from pass 0.
    VOSK_TXRX_PARAMETERS p = preset;
    std::uint32_t saved_offloads = 0;
    // TSO is used in the last pass only, so on types with two passes the minimum-share run goes
    // without it.
    const bool tso_on = pass == 1 && tso != FALSE && EnableTso(node, &p, false, &saved_offloads);
    status = test(node, &p, nullptr, 0, nullptr, stop);
    OxaDebugPrint(kProgress, "Loopback function returned %08x\n", status);
    if (tso_on) (void)OxaSetOffloadMode(handle, saved_offloads);
    // The break still reaches the restore below. When both passes run, the result is that of the
    // second, the first having succeeded.
    if (pass == 0 && status != OXA_SUCCESS) {
      OxaDebugPrint(kFailure, "Not running second pass because first pass failed 0x%08x - %s\n", status,
                    OxaGetStatusCodeDescription(status));
      break;
    }
  }
  OxaDebugPrint(kProgress, "Restoring original PBA value of 0x%08x\n", saved_pba);
  // Reached after success and failure alike; the register is written only if the passes left it
  // different.
  if (keep_pba && ReadRegister(handle, kPba) != saved_pba) (void)OxaWriteMacRegister32(handle, kPba, saved_pba);
  return status;
}

// Any nonzero value asks for PHY loopback, and a null node is rejected by the function called.
OXA_STATUS _VoskTolvaPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskTolvaPerformPreconfiguredLoopbackTest(node, phy != 0 ? TRUE : FALSE, FALSE, stop);
}

OXA_STATUS _VoskTolvaPreconfiguredTsoLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  return _VoskTolvaPerformPreconfiguredLoopbackTest(node, phy != 0 ? TRUE : FALSE, TRUE, stop);
}

// ---- external loopback ----

OXA_STATUS _VoskTolvaExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t packets,
                                             char* message, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(kProgress, "Performing Ext. Loopback @ %dMbps ...\n", speed);
  // Gives the lock-step a real stop word even when the caller passed none; it stays 0, so the run
  // is then not cancelled.
  std::int32_t local_stop = 0;
  if (stop == nullptr) stop = &local_stop;
  // Read before the first reset, so that the link can be set up again from these settings at the
  // end.
  VOSK_LINK_SETTINGS saved{};
  saved.Size = sizeof saved;
  (void)OxaGetLinkSettings(handle, &saved);

  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = packets;
  p.PacketsToReceive = packets;
  p.PacketSize = 1008;
  p.ClearStatsCounts = 1;
  p.VerifyReceiveData = 1;
  p.ConfirmEveryTransmit = 1;
  p.PacketFormat = IsStelp(MacId(node)) ? 0xFF030004 : 0xFF020000;
  (void)VoskResetAdapterStatistics(node);

  OXA_STATUS status = OXA_SUCCESS;
  // Each attempt starts over from an adapter reset and a new link set-up. Only a missing packet or
  // a missing link leads to another one, and after the fifth the last status stands.
  for (std::uint32_t attempt = 1; attempt <= kExternalAttempts; ++attempt) {
    (void)OxaResetAdapter(handle);
    VOSK_LINK_SETTINGS settings{};
    settings.Size = sizeof settings;
    settings.AutoNegotiation = 1;
    // Any speed other than 10 or 100 takes the top setting, so 1000 is not checked for.
    settings.ForcedSpeedDuplex = speed == 10 ? kForced10 : speed == 100 ? kForced100 : kForcedTop;
    settings.LoopbackMode = kExternalLoopback;
    (void)OxaResetLink(handle, &settings, nullptr);
    SetUnits(handle, true);
    status = _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &p, node->MacAddress, 0, 0, stop);
    if (status != TOLVA_DIAG_NOT_RECEIVED && status != kNoLink) break;
    OxaDebugPrint(kProgress, "_VoskGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n", status,
                  attempt);
  }
  if (status == OXA_SUCCESS) {
    const std::uint64_t failures = node->Statistics.VerificationErrors;
    const std::uint64_t successes = node->Statistics.VerificationSuccesses;
    // Success from the lock-step is not enough: at least one packet must have been verified and
    // none may have failed. Zero of both counts as a failure.
    if (failures == 0 && successes >= 1) {
      OxaDebugPrint(kProgress, "External Loopback success - %d data verify failure, %d data successes\n",
                    static_cast<std::uint32_t>(failures), static_cast<std::uint32_t>(successes));
    } else {
      status = ExternalFailed();
    }
  }
  // Mode 0 replaces the saved one, so the adapter leaves loopback even if it was in it when the
  // test began.
  saved.LoopbackMode = 0;
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  // Looked at before the status, so a cancelled run reports operator termination whether the
  // packets had passed or failed.
  if (Stopped(stop)) {
    status = OperatorTermination();
    AppendMessage(message, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
    OxaDebugPrint(kProgress, "ExternalLoopback @ %dMbps cancelled by user.\n", speed);
  } else if (status != OXA_SUCCESS) {
    AppendMessage(message, "External Loopback Test failed loopback at %dMbps.\n", speed);
    OxaDebugPrint(kFailure, "ExternalLoopback - %dMbps loopback failed. %08X\n", speed, status);
  }
  return status;
}

OXA_STATUS _VoskTolvaExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                          std::int32_t* stop) {
  if (node == nullptr || request == nullptr) return OXA_INVALID_PARAMETER;
  // At least one speed must be requested; a single zero count just skips that speed.
  if (request[0] == 0 && request[1] == 0 && request[2] == 0) {
    OxaDebugPrint(kBadRequest, "Incorrect number of packets set for all supported speeds");
    return OXA_INVALID_PARAMETER;
  }
  char* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(message));
  // Emptied once here because each speed only appends to the text.
  if (text != nullptr) text[0] = '\0';
  // Worked on as a copy, so that dropping the 1000 Mb/s count below does not change the caller's
  // request.
  std::uint32_t counts[3] = {request[0], request[1], request[2]};
  if (MacId(node) < TOLVA_OXA_MAC_TRASP) {
    OxaDebugPrint(kProgress, "Adapter does not support 1gb external loopback. Setting 1gb packet count to 0\n");
    counts[2] = 0;
  }
  static constexpr struct {
    std::uint32_t speed;
    const char* name;
  } kSpeeds[3] = {{10, "10mbit"}, {100, "100mbit"}, {1000, "1000mbit"}};
  OXA_STATUS status = OXA_SUCCESS;
  // Runs from the slowest speed up. The first failure or cancellation is returned at once and the
  // faster speeds are not tried.
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (counts[k] == 0) {
      OxaDebugPrint(kProgress, "External loopback at %s requested 0 packets - skipping.\n", kSpeeds[k].name);
      continue;
    }
    OxaDebugPrint(kProgress, "External loopback at %s running.\n", kSpeeds[k].name);
    status = _VoskTolvaExternalLoopbackAtSpeed(node, kSpeeds[k].speed, counts[k], text, stop);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFailure, "External loopback at %s failed. Quitting\n", kSpeeds[k].name);
      return status;
    }
  }
  return status;
}

// ---- default loopback mode ----

OXA_STATUS _VoskTolvaSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  // Starts from PHY loopback and lets later checks override earlier ones: first the media, when
  // asked for, then the FPGA platform, then the Stelp range. Only the node's field is set; the
  // link is not touched.
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = MacId(node);
  std::uint32_t mode = kPhyLoopback;
  if ((init_flags & 0x80000000u) != 0) {
    if (!VoskIsTestSupported(node, 6)) {
      mode = kMacLoopback;
    } else if (OxaGetMediaType(handle) != OXA_MEDIA_TYPE_COPPER) {
      // Without copper, two MAC types keep PHY loopback and the others use the transceiver.
      mode = (m == TOLVA_OXA_MAC_SORVO || m == TOLVA_OXA_MAC_PLINDE) ? kPhyLoopback : kTcvrLoopback;
    } else if (OxaGetLinkMode(handle) == OxaRegisterLinkModeName(3, "SGMII")) {
      mode = kMacLoopback;
    }
  }
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw != nullptr && hw->fpga_platform) mode = kPhyLoopback;
  // Being last, this wins over the FPGA choice too. The range reaches one named type further than
  // the one IsStelp tests.
  if (m >= TOLVA_OXA_MAC_STELP && m <= TOLVA_OXA_MAC_HINDRAK3) mode = kMacLoopback;
  node->LoopbackMode = mode;
  return OXA_SUCCESS;
}
