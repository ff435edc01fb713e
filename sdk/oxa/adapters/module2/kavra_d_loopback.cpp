// The first 10G family's MAC loopback: the engine resets the link into the
// requested loopback, checks the controller took it, and runs the library's
// lock-step transmit and receive to the node's own address; the MAC loopback
// test wraps it in a started adapter and leaves the link without loopback.
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "sdk/oxa/adapters/module2/kavra_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kMacLoopback = 1;

OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS LoopbackFailed() { return Code(0x7015, "Loopback failed"); }
OXA_STATUS NothingTransferred() { return Code(0x701C, "LB: No packets were transferred."); }

// The adapter's link settings now (a cleared record when they cannot be read).
VOSK_LINK_SETTINGS CurrentLinkSettings(OXA_ADAPTER_HANDLE handle) {
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Size = sizeof settings;
  if (OxaGetLinkSettings(handle, &settings) != OXA_SUCCESS) {
    std::memset(&settings, 0, sizeof settings);
    settings.Size = sizeof settings;
  }
  return settings;
}

}  // namespace

OXA_STATUS _VoskKavraLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t argument,
                              std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskKavraLoopback");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Without settings the node's default loopback mode is asked for.
  VOSK_LINK_SETTINGS settings = link_settings != nullptr ? *link_settings : CurrentLinkSettings(handle);
  if (link_settings == nullptr) settings.LoopbackMode = node->LoopbackMode;
  OXA_LINK_STATE state;
  std::memset(&state, 0, sizeof state);
  state.Size = sizeof state;
  (void)OxaResetLink(handle, &settings, &state);
  std::memset(&node->Statistics, 0, sizeof node->Statistics);
  if (state.LoopbackMode != settings.LoopbackMode) {
    OxaDebugPrint(KAVRA_DIAG_DEBUG_FAILURE, "_VoskKavraLoopback: loopback mode %d requested, link reports %d\n",
                  static_cast<int>(settings.LoopbackMode), static_cast<int>(state.LoopbackMode));
    return LoopbackFailed();
  }
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  const OXA_STATUS status =
      _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length, argument, stop);
  OxaDelayMilliseconds(5);
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  if (status == OXA_SUCCESS && node->Statistics.PacketsSent == 0) {
    OxaDebugPrint(KAVRA_DIAG_DEBUG_FAILURE, "_VoskKavraLoopback: Zero packets sent\n");
    return NothingTransferred();
  }
  return status;
}

OXA_STATUS _VoskKavraTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskKavraTestMacLoopback");
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearAdapterStatistics(handle);
  (void)OxaStartAdapter(handle);
  // The caller's record is left as it was: the test works on a copy.
  VOSK_LINK_SETTINGS settings = link_settings != nullptr ? *link_settings : CurrentLinkSettings(handle);
  settings.LoopbackMode = kMacLoopback;
  const OXA_STATUS status = _VoskKavraLoopback(node, parameters, &settings, length,
                                               static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(packet)),
                                               stop);
  settings.LoopbackMode = kNoLoopback;
  (void)OxaResetLink(handle, &settings, nullptr);
  (void)OxaStopAdapter(handle);
  return status;
}
