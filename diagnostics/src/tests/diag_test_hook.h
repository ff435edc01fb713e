// The test-only module hook: on the simulated 1G (module 0) and 40G (module 5)
// adapters it fills the generic slots of the test-function table with the
// library's own routines and the family slots with small doubles that reach
// the adapter only through the adapter layer, so the runner and the public
// tests run real traffic through the models. Other suites may add rows.
//
//   DiagTestHookScope hook;                 // before the node is opened
//   VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node);
#pragma once
#include <cstdint>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_multiqueue.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace diag_test_hook {

// The init flags a 40G node is opened with for traffic in MAC loopback, as a
// tool opens it: besides transmit/receive access, flash access (its MAC
// loopback depends on the firmware version, read from the EMP image in
// flash), the operating system's driver stopped (the test owns the main
// admin queue) and the loopback-test set-up (promiscuous reception: its start
// removes the filter of its own address). A 1G node needs transmit/receive
// access only.
inline constexpr std::uint32_t kFortyGTrafficInitFlags =
    OXA_INIT_TX_RX | OXA_INIT_FLASH | OXA_INIT_STOP_OS_DRIVER | OXA_INIT_RESET_LINK_AT_RELEASE;

// The tests the doubles answer for: MAC loopback and link.
inline constexpr std::uint32_t kSupportedTests[] = {5, 11};

// Family double of TestMacLoopback and Loopback: the link reset into MAC
// loopback (mode 1 on both families), both units on, then the generic
// lock-step to the adapter's own address. Without settings from the caller
// the 1G adapter takes the SDK's defaults and the 40G adapter its own stored
// settings (a forced speed it can run: the defaults force every speed at
// once, which a 40G port refuses).
inline OXA_STATUS MacLoopbackLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  if (link_settings != nullptr) {
    settings = *link_settings;
  } else if (OxaGetDeviceModuleNumber(&node->Location) == 5) {
    const OXA_STATUS read = OxaGetLinkSettings(node->AdapterHandle, &settings);
    if (read != OXA_SUCCESS) return read;
  }
  settings.LoopbackMode = 1;
  OXA_LINK_STATE state{};
  const OXA_STATUS linked = OxaResetLink(node->AdapterHandle, &settings, &state);
  // A MAC loopback has no partner: "no link" is what it answers.
  if (linked != OXA_SUCCESS && linked != 0xC86A2008) return linked;
  node->LoopbackMode = 1;
  (void)OxaSetTransmitUnit(node->AdapterHandle, TRUE);
  (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
  return OXA_SUCCESS;
}

inline OXA_STATUS TestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                  std::uint8_t* packet, std::int32_t* stop) {
  const OXA_STATUS linked = MacLoopbackLink(node, link_settings);
  if (linked != OXA_SUCCESS) return linked;
  return _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length,
                                                    reinterpret_cast<std::uint64_t>(packet), stop);
}

inline OXA_STATUS Loopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t data,
                           std::int32_t* stop) {
  const OXA_STATUS linked = MacLoopbackLink(node, link_settings);
  if (linked != OXA_SUCCESS) return linked;
  return _VoskGenericTestTransmitAndReceiveLockStep(node, parameters, node->MacAddress, length, data, stop);
}

// Family double of TestLoopback: the MAC loopback whatever the mode asked.
inline OXA_STATUS TestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t data,
                               std::int32_t* stop, std::uint32_t mode) {
  (void)mode;
  return Loopback(node, parameters, link_settings, length, data, stop);
}

// What the generic Plaxen set-up does, for suites that wrap it in a family
// double: every receive address in use, the adapter's pools, through the
// library's receive-address set-up.
inline OXA_STATUS SetupPlaxenForTest(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses, std::uint32_t* pools,
                                     std::uint32_t* queues, std::uint32_t* flag, std::uint32_t enable) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint8_t index_flag = 0;
  (void)OxaGetPlaxenCapabilities(handle, pools, queues, &index_flag);
  *flag = index_flag;
  *addresses = OxaGetReceiveAddressCount(handle);
  return _VoskSetupReceiveAddresses(&handle, nullptr, *addresses, static_cast<std::uint8_t>(enable));
}

// Family double of GetDefaultLinkSettings: the SDK's defaults; on a 40G
// adapter the settings it runs with (its firmware refuses a link reset to
// the defaults, and a refused reset would leave them stored for the next).
inline OXA_STATUS GetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return 1;
  *settings = OXA_DEFAULT_LINK_SETTINGS;
  if (node != nullptr && OxaGetDeviceModuleNumber(&node->Location) == 5)
    return OxaGetLinkSettings(node->AdapterHandle, settings);
  return OXA_SUCCESS;
}

// (count in/out, ids out): as many ids as the caller has room for.
inline OXA_STATUS GetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  (void)node;
  if (count == nullptr) return 1;
  constexpr std::uint32_t total = sizeof kSupportedTests / sizeof kSupportedTests[0];
  const std::uint32_t room = ids != nullptr ? *count : 0;
  for (std::uint32_t i = 0; i < total && i < room; ++i) ids[i] = kSupportedTests[i];
  *count = total;
  return OXA_SUCCESS;
}

// Fills the table of a node on a simulated 1G or 40G adapter.
inline void Fill(VOSK_ADAPTER_NODE* node) {
  std::memset(&node->TestFunctions, 0, sizeof node->TestFunctions);
  // Family doubles.
  VoskSetSlot<VOSK_SLOT_Loopback>(node, Loopback);
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, TestMacLoopback);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, GetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, GetSupportedTests);
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, TestLoopback);
  // The library's generic routines.
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, _VoskCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node, _VoskGenericTestCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_TestTxChecksumOffload>(node, _VoskGenericTestTxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlan);
  VoskSetSlot<VOSK_SLOT_TestPlaxen>(node, _VoskGenericTestPlaxen);
  VoskSetSlot<VOSK_SLOT_TestBcnRx>(node, _VoskGenericTestBcnRx);
  VoskSetSlot<VOSK_SLOT_TestBcnTx>(node, _VoskGenericTestBcnTx);
  VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node, _VoskGenericTestWakeUpFilters);
  VoskSetSlot<VOSK_SLOT_TestTimeSync>(node, _VoskGenericTestTimeSync);
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node, _VoskGenericSetupPlaxen);
}

// The hook: takes the simulated 1G and 40G adapters, leaves others to the
// module hooks.
inline OXA_STATUS Hook(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  const std::uint32_t module = OxaGetDeviceModuleNumber(location);
  if (module != 0 && module != 5) return 0xC86A201F;
  Fill(node);
  return OXA_SUCCESS;
}

}  // namespace diag_test_hook

// Installs the hook for its lifetime.
class DiagTestHookScope {
 public:
  DiagTestHookScope() : previous_(_VoskSetTestModuleHook(diag_test_hook::Hook)) {}
  ~DiagTestHookScope() { (void)_VoskSetTestModuleHook(previous_); }
  DiagTestHookScope(const DiagTestHookScope&) = delete;
  DiagTestHookScope& operator=(const DiagTestHookScope&) = delete;

 private:
  VOSK_MODULE_HOOK previous_;
};
