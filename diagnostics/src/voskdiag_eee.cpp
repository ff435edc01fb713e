/*
 * Checks that the link drops into low power idle (LPI) when nothing is sent, leaves it under
 * traffic and returns to it afterwards. VoskGenericTestEee switches EEE on, starts the adapter,
 * reads the LPI parameter and then runs traffic without a packet limit. VoskEeeTestCallback,
 * registered before that traffic, polls the same parameter and sets the stop word once LPI is gone
 * or the time has run out. The two share a context on the test's stack, through which the callback
 * can also write the test's result.
 */
#include "diagnostics/src/voskdiag_eee.h"

#include <atomic>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kEeeMask = 0x100000;

// EEE parameters by number.
constexpr std::uint32_t kEeeEnableFirst = 1;
constexpr std::uint32_t kEeeEnableLast = 3;
constexpr std::uint32_t kEeeForceAutoneg = 5;
constexpr std::uint32_t kEeeLpiReached = 7;

constexpr std::uint32_t kCallbackIntervalMs = 250;
// The callback tests for more than this value, so at 250 ms a call the 120th call (30000) passes
// and the 121st (30250) times out.
constexpr std::uint64_t kTimeOutMs = 30000;
constexpr std::uint32_t kSettleAfterStartMs = 1000;
constexpr std::uint32_t kSettleAfterStartUs = 100;
constexpr std::uint32_t kSettleAfterTrafficUs = 500;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kForcingLoopbackOther = 4;

OXA_STATUS NoLpi() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8022,
                     "The expected Low Power Idle state was not achived.");
}

void SetStop(std::int32_t* stop, std::int32_t value) {
  if (stop != nullptr) std::atomic_ref<std::int32_t>(*stop).store(value, std::memory_order_relaxed);
}

// Parameter 7, from a word that starts at 1: a failed read counts as LPI.
bool InLpi(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t lpi = 1;
  (void)OxaGetEeeParameter(handle, kEeeLpiReached, &lpi);
  return lpi != 0;
}

}  // namespace

void VoskEeeTestCallback(void* context) {
  auto* c = static_cast<VOSK_EEE_CALLBACK_CONTEXT*>(context);
  (void)OxaDebugPrint(kEeeMask, "VoskEeeTestCallback: Running the EEE test callback.\n");
  if (c == nullptr || c->Node == nullptr) return;
  // Time is not measured but added up from the node's interval, so it is only as exact as the
  // callback's schedule.
  c->ElapsedMilliseconds += c->Node->CallbackInterval;
  // No return follows the time-out, so the LPI check below still runs; it can set the stop word
  // and Finished again but leaves the time-out status in place.
  if (c->ElapsedMilliseconds > kTimeOutMs) {
    (void)OxaDebugPrint(kEeeMask, "VoskEeeTestCallback: Error, test took too much time.\n");
    SetStop(c->StopFlag, 1);
    if (c->Result != nullptr) *c->Result = NoLpi();
    c->Finished = TRUE;
  }
  if (!InLpi(c->Node->AdapterHandle)) {
    // Traffic has taken the link out of LPI.
    SetStop(c->StopFlag, 1);
    c->Finished = TRUE;
  }
}

OXA_STATUS VoskGenericTestEee(VOSK_ADAPTER_NODE* node, std::uint64_t argument, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  auto* link_settings = reinterpret_cast<VOSK_LINK_SETTINGS*>(static_cast<std::uintptr_t>(argument));
  OXA_STATUS result = OXA_SUCCESS;

  (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Running the EEE Test\n");
  // EEE counts as enabled beforehand only when parameters 1 to 3 can all be read and are nonzero.
  // They are read ahead of the reset and the defaults so that the end of the test can restore that
  // state.
  bool supported = true;
  for (std::uint32_t p = kEeeEnableFirst; p <= kEeeEnableLast; ++p) {
    std::uint32_t value = 0;
    if (OxaGetEeeParameter(handle, p, &value) != OXA_SUCCESS || value == 0) supported = false;
  }
  (void)OxaResetAdapter(handle);

  VOSK_LINK_SETTINGS local = OXA_DEFAULT_LINK_SETTINGS;
  if (link_settings == nullptr) {
    (void)OxaGetLinkSettings(handle, &local);
    (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Setting the PHY loopback.\n");
    local.LoopbackMode = kPhyLoopback;
    link_settings = &local;
  }
  // Loopback modes 2 and 4 get parameter 5 set to 1 after the start and back to 0 before the
  // adapter is stopped.
  const bool forcing = link_settings->LoopbackMode == kPhyLoopback || link_settings->LoopbackMode == kForcingLoopbackOther;

  (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Setting the default values in the EEE Setup register.\n");
  (void)OxaSetEeeDefaults(handle);
  (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Enabling the EEE support.\n");
  (void)OxaEnableEee(handle, TRUE);

  VOSK_TXRX_PARAMETERS start{};
  const OXA_STATUS started = _VoskStartAdapterForTest(node, &start, link_settings, true);
  if (started != OXA_SUCCESS) {
    (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Error, adapter did not start. Status code %d.\n", started);
    result = started;
  } else {
    if (forcing) {
      (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Forcing the EEE autoneg.\n");
      (void)OxaSetEeeParameter(handle, kEeeForceAutoneg, 1);
    }
    OxaDelayMilliseconds(kSettleAfterStartMs);
    OxaDelayMicroseconds(kSettleAfterStartUs);
    // A miss is recorded but the traffic part still runs, and nothing later turns the result back
    // into success.
    if (!InLpi(handle)) {
      result = NoLpi();
      (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Error, no LPI state before transmit.\n");
    }

    // The callback keeps working with the addresses of this local and of result, so it has to be
    // unregistered before the function returns.
    VOSK_EEE_CALLBACK_CONTEXT context{node, stop, &result, 0, FALSE};
    (void)VoskRegisterTestCallback(node, VoskEeeTestCallback, kCallbackIntervalMs, &context);
    VOSK_TXRX_PARAMETERS traffic{};
    traffic.PacketsToSend = 0xFFFFFFFF;
    traffic.PacketFormat = 0xFF020000;
    traffic.DontResetAdapter = TRUE;
    (void)VoskTestTransmitAndReceive(node, &traffic, link_settings, nullptr, 0, nullptr, stop);

    // Clears the stop word only when the callback ended the traffic, so a stop that came from the
    // caller alone is still 1 on return.
    if (context.Finished) SetStop(stop, 0);
    OxaDelayMicroseconds(kSettleAfterTrafficUs);
    if (!InLpi(handle)) {
      result = NoLpi();
      (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Error, no LPI state after transmit.\n");
    }
    (void)VoskUnregisterTestCallback(node);
    if (forcing) {
      (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Disabling the EEE autoneg.\n");
      (void)OxaSetEeeParameter(handle, kEeeForceAutoneg, 0);
    }
    (void)OxaStopAdapter(handle);
  }
  (void)OxaDebugPrint(kEeeMask, "VoskGenericTestEee: Restoring initial state of EEE support.\n");
  (void)OxaEnableEee(handle, supported ? TRUE : FALSE);
  return result;
}
