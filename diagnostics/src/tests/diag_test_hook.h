// The test-only module hook: on the simulated 1G (module 0), 10G (module 3)
// and 40G (module 5)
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

#include "diagnostics/src/tests/diag_rx_status_doubles.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_fcoe.h"
#include "diagnostics/src/voskdiag_iov.h"
#include "diagnostics/src/voskdiag_ipsec.h"
#include "diagnostics/src/voskdiag_multiqueue.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_rsc.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "diagnostics/src/voskdiag_skimmet.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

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

// Family double of SetupFiveTupleTestFilters: filter n steers TCP (even n)
// or UDP (odd n) to destination port 1001 + n onto queue 1 + n, the last
// queue for the filters beyond it (a queue left is disabled, and the
// family's per-queue allocation does not enable it again); the flow kinds
// TCP, UDP and SCTP allowed, every class's default queue 0; then installed.
// The filter masked_tuple_filter names (a test sets it) gets mask byte 15
// and is installed disabled: fully masked, it steers nothing.
inline std::uint32_t masked_tuple_filter = 0xFFFFFFFF;
inline OXA_STATUS SetupFiveTupleTestFilters(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* settings) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, 1);
  const std::uint32_t queues = OxaGetRxQueueCount(handle);
  for (std::uint32_t n = 0; n < count; ++n) {
    OXA_TUPLE_FILTER& f = settings->Filters[n];
    const bool masked = n == masked_tuple_filter;
    f.FirstAddress = 0x0A000001 + n;
    f.SecondAddress = 0x0A000101 + n;
    f.FirstPort = static_cast<std::uint16_t>(2001 + n);
    f.SecondPort = static_cast<std::uint16_t>(1001 + n);
    f.Protocol = static_cast<std::uint8_t>(n % 2);
    const std::uint32_t queue = queues > 1 ? (1 + n < queues - 1 ? 1 + n : queues - 1) : 0;
    f.Further[VOSK_TUPLE_FILTER_QUEUE_BYTE] = static_cast<std::uint8_t>(queue);
    f.Further[VOSK_TUPLE_FILTER_MASK_BYTE] = masked ? VOSK_TUPLE_FILTER_MASK_ALL : 0;
    f.Further[2] = 1;                   // priority
    f.Further[4] = masked ? 1 : 0;      // disabled
  }
  settings->Settings[0] = 1;            // clear every filter first
  const std::uint16_t kinds = 7;
  std::memcpy(settings->Settings + VOSK_TUPLE_SETTINGS_FLOW_TYPE_MASK, &kinds, sizeof kinds);
  return OxaSetTupleFilters(handle, settings, TRUE);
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

// Family doubles of the tunnel (cloud) filters: on the 10G model its tunnel
// filter register (0x5E00: bit 0 NVGRE, bit 1 VXLAN, the queue in bits
// 16-22), and the filters' queue ready to receive (the current receive queue
// goes back to 0); the other families' models have none.
inline constexpr std::uint32_t kVarnTunnelFilter = 0x5E00;
inline OXA_STATUS SetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  if (OxaGetDeviceModuleNumber(&node->Location) != 3) return 0xC86A0003;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OXA_STATUS written = OxaWriteMacRegister32(handle, kVarnTunnelFilter, 3u | (queue & 0x7Fu) << 16);
  if (written != OXA_SUCCESS) return written;
  const OXA_STATUS selected = OxaSetCurrentRxQueue(handle, queue);
  if (selected != OXA_SUCCESS) return selected;
  (void)OxaSetReceiveUnit(handle, TRUE);
  // The queue's enable reads set a little after it is written.
  for (int poll = 0; poll < 1000 && OxaIsQueueEnabled(handle, queue, FALSE) == 0; ++poll) OxaDelayMicroseconds(10);
  return OxaSetCurrentRxQueue(handle, 0);
}
inline OXA_STATUS ResetTunnelFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue, VOSK_TXRX_PARAMETERS* parameters) {
  (void)queue;
  (void)parameters;
  if (OxaGetDeviceModuleNumber(&node->Location) != 3) return 0xC86A0003;
  return OxaWriteMacRegister32(node->AdapterHandle, kVarnTunnelFilter, 0);
}

// Fills the table of a node on a simulated 1G, 10G or 40G adapter.
inline void Fill(VOSK_ADAPTER_NODE* node) {
  std::memset(&node->TestFunctions, 0, sizeof node->TestFunctions);
  // Family doubles.
  VoskSetSlot<VOSK_SLOT_Loopback>(node, Loopback);
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, TestMacLoopback);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, GetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, GetSupportedTests);
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, TestLoopback);
  VoskSetSlot<VOSK_SLOT_BuildTupleFilters>(node, SetupFiveTupleTestFilters);
  VoskSetSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(node, SetTunnelFilters);
  VoskSetSlot<VOSK_SLOT_ResetFiltersForTunneledPackets>(node, ResetTunnelFilters);
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(node, diag_rx_status::ReceiveChecksumStatus);
  VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node, diag_rx_status::CheckSctpCrc);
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
  VoskSetSlot<VOSK_SLOT_TestRxFilters>(node, _VoskGenericTestRxFilters);
  VoskSetSlot<VOSK_SLOT_Test5TupleFilters>(node, _VoskGenericTestFiveTupleFilters);
  VoskSetSlot<VOSK_SLOT_TestSkimmetFilters>(node, _VoskGenericTestSkimmetFilters);
  VoskSetSlot<VOSK_SLOT_TestIov>(node, _VoskGenericTestIov);
  VoskSetSlot<VOSK_SLOT_TestNvgreFiltering>(node, _VoskGenericTestNvgreFiltering);
  VoskSetSlot<VOSK_SLOT_TestVxlanFiltering>(node, _VoskGenericTestVxlanFiltering);
  VoskSetSlot<VOSK_SLOT_TestNvgreOffload>(node, _VoskGenericTestNvgreOffload);
  VoskSetSlot<VOSK_SLOT_TestVxlanOffload>(node, _VoskGenericTestVxlanOffload);
  VoskSetSlot<VOSK_SLOT_TestRxChecksumOffload>(node, _VoskGenericTestRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskGenericTestDceArbiter);
  VoskSetSlot<VOSK_SLOT_TestSctpTxCrcOffload>(node, _VoskGenericTestSctpTxCrcOffload);
  VoskSetSlot<VOSK_SLOT_TestSctpRxCrcOffload>(node, _VoskGenericTestSctpRxCrcOffload);
  VoskSetSlot<VOSK_SLOT_TestRssOffload>(node, _VoskGenericTestRssOffload);
  VoskSetSlot<VOSK_SLOT_TestRscOffload>(node, _VoskGenericTestRscOffload);
  VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node, _VoskGenericTestWakeUpFilters);
  VoskSetSlot<VOSK_SLOT_TestTimeSync>(node, _VoskGenericTestTimeSync);
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node, _VoskGenericSetupPlaxen);
  VoskSetSlot<VOSK_SLOT_TestTavroth>(node, _VoskGenericTestTavroth);
  VoskSetSlot<VOSK_SLOT_TestIpSec>(node, _VoskGenericTestIpSec);
  VoskSetSlot<VOSK_SLOT_TestIpSecWithTso>(node, _VoskGenericTestIpSecWithTso);
  VoskSetSlot<VOSK_SLOT_TestFcoe>(node, _VoskGenericTestFcoeTxRxFeatures);
}

// The hook: takes the simulated 1G, 10G and 40G adapters, leaves others to
// the module hooks.
inline OXA_STATUS Hook(OXA_DEVICE_LOCATION* location, VOSK_ADAPTER_NODE* node) {
  const std::uint32_t module = OxaGetDeviceModuleNumber(location);
  if (module != 0 && module != 3 && module != 5) return 0xC86A201F;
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
