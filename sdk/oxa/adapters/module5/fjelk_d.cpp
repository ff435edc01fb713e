// The 40G family's diagnostics entry: the test-function table of a 40G node
// and the family's small slot routines (default loopback mode and link
// settings, the family context, counters, statistics summary, link wait and
// the list of supported tests).
#include "sdk/oxa/adapters/module5/fjelk_d.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_fcoe.h"
#include "diagnostics/src/voskdiag_flash_security.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/adapters/module5/fjelk_d_pe.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Plugs the 40G family into the diagnostics library and supplies the slot routines that need only
// adapter queries and counters. _VoskFjelkFillTestFunctionTable is registered for family 5 at
// program start and, when run for a node, stores generic and family routines in its slots, leaving
// some out by device group or partition setting. The loopback default it installs writes
// node->LoopbackMode, which the supported-tests list later reads. The statistics summary needs the
// buffer that _VoskFjelkAllocateFamilyContext stores in node->FamilyContext, so that slot has to
// run first. The byte and packet counter routines read the adapter module's own record instead.
constexpr const char kSource[] = "fjelk_d.cpp";
constexpr std::uint32_t kDebugDefaults = 0x2000;
// Tested in node->InitFlags. In driverless mode a node without this bit is offered no tests.
constexpr std::uint32_t kInitStopOsDriver = 0x10000000;

// Positions in the 40G statistics record (u64 counters).
constexpr std::uint32_t kPortReceivedPackets[] = {1, 2, 3};
// Positions are indexes of u64 counters, not byte offsets: position 7 starts at byte 56 of the
// record.
constexpr std::uint32_t kPortTransmittedPackets[] = {7, 8, 9};
constexpr std::uint32_t kPortCrcErrors = 13;
constexpr std::uint32_t kPortErrorBytes = 15;
constexpr std::uint32_t kVsiReceivedOctets = 90;
constexpr std::uint32_t kVsiReceivedPackets[] = {91, 92, 93};
constexpr std::uint32_t kVsiReceiveDiscards = 94;
constexpr std::uint32_t kVsiTransmittedOctets = 96;
constexpr std::uint32_t kVsiTransmittedPackets[] = {97, 98, 99};

// Link waits.
constexpr std::uint32_t kFixedWaitMs = 5000;
// Applies only when the caller gives a timeout of 0, and gives devices in the retimer group six
// times as long as the rest.
constexpr std::uint32_t kRetimerLinkTimeoutMs = 120000;
constexpr std::uint32_t kLinkTimeoutMs = 20000;
constexpr std::uint32_t kLinkPollMs = 100;
// Extra delay after the link is first seen valid, before the wait returns TRUE. It comes on top of
// the timeout, so a successful wait can last longer than timeout_ms.
constexpr std::uint32_t kLinkSettleMs = 1000;

// Loopback modes of the adapter layer.
constexpr std::uint32_t kMacLoopback = 1;
// Also compared in _VoskFjelkGetSupportedTests, where a node in this mode does not get test 46.
constexpr std::uint32_t kSwitchLoopback = 6;

// The handle must resolve to an adapter structure, since the result is dereferenced directly.
std::uint16_t DeviceId(const VOSK_ADAPTER_NODE* node) {
  return OxaGetAdapterStructure(node->AdapterHandle)->DeviceId;
}

// Gives 0 when the handle has no 40G hardware record. Callers test for exactly 1, so a node
// without the record is treated like one with the setting off.
std::uint32_t NparEnable(const VOSK_ADAPTER_NODE* node) {
  const FJELK_HW* hw = _OxaFjelkHw(node->AdapterHandle);
  return hw != nullptr ? hw->dev_caps.npar_enable : 0;
}

// A missing hardware record counts as not enabled, the same rule as in NparEnable.
bool Flex10Enabled(const VOSK_ADAPTER_NODE* node) {
  const FJELK_HW* hw = _OxaFjelkHw(node->AdapterHandle);
  return hw != nullptr && hw->dev_caps.flex10_enable;
}

// Adds up the counters at the listed positions; N comes from the array, so a list can grow without
// changing its callers. With positions 1, 2, 3 holding 10, 4 and 1 the sum is 15. The counters
// pointer must not be null.
template <std::size_t N>
std::uint64_t Sum(const std::uint64_t* counters, const std::uint32_t (&positions)[N]) {
  std::uint64_t sum = 0;
  for (std::uint32_t p : positions) sum += counters[p];
  return sum;
}

// The adapter module's counters as it holds them now (null: none yet).
const std::uint64_t* ModuleCounters(const VOSK_ADAPTER_NODE* node) {
  // The pointer returned belongs to the adapter module, so callers read from it and do not free
  // it. Both a missing link record and a record without statistics give null, and each caller
  // handles that.
  const FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(node->AdapterHandle);
  return link != nullptr ? link->statistics : nullptr;
}

using IdList = VoskTestIdList;

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(5, _VoskFjelkFillTestFunctionTable), true);

}  // namespace

// Fills the slots one by one and returns OXA_SUCCESS in each case. A slot that a condition below
// skips keeps what it held before the call. When a condition changes here, look at the matching
// one in _VoskFjelkGetSupportedTests, which decides separately which test ids are offered.
OXA_STATUS _VoskFjelkFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  // Read once, as it decides on the responder slot further down.
  const bool npar = NparEnable(node) == 1;

  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, _VoskCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(node, _VoskFjelkCheckRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node, _VoskFjelkVerifySctpCrcOffload);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskFjelkUpdatePacketCounters);
  // The buffer this routine allocates is the one the GetStatisticsSummary slot reads into, so the
  // two slots belong together.
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskFjelkAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskFjelkGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskFjelkSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskFjelkLoopback);
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, _VoskFjelkTestLoopback);
  VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node, _VoskFjelkTestPhyLoopback);
  // PCS PHY loopback and FIFO tests are installed only for the retimer device group. The
  // supported-tests list uses the same group for ids 65, 47 and 2.
  if (FjelkDeviceInGroup(FJELK_DEVICES_DIAG_RETIMER, DeviceId(node))) {
    VoskSetSlot<VOSK_SLOT_TestPcsPhyLoopback>(node, _VoskFjelkTestPcsPhyLoopback);
    VoskSetSlot<VOSK_SLOT_TestFifo>(node, _VoskFjelkTestFifo);
  }
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskFjelkTestMacLoopback);
  // Decided by its own device group, independent of the retimer one, so a device may get either,
  // both or neither.
  if (FjelkDeviceInGroup(FJELK_DEVICES_DIAG_CABLE_QUALITY, DeviceId(node))) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskFjelkGetCableQualityAq);
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_DIAG_RETIMER, DeviceId(node))) {
    VoskSetSlot<VOSK_SLOT_CheckThermalAlarms>(node, _VoskFjelkTestOverheatingAlarms);
  }
  VoskSetSlot<VOSK_SLOT_TestSwitchLoopback>(node, _VoskFjelkTestSwitchLoopback);
  VoskSetSlot<VOSK_SLOT_TestTcvrLoopback>(node, _VoskFjelkTestTcvrLoopback);
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskFjelkPreconfiguredLoopbackTest);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(node, _VoskFjelkPreconfiguredTsoLoopbackTest);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskFjelkExternalLoopbackTest);
  VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskFjelkTestAdapterRegisters);
  VoskSetSlot<VOSK_SLOT_TestAdapterInterrupt>(node, _VoskFjelkTestAdapterInterrupt);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node, _VoskGenericTestCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  // Left out when npar_enable is 1. The supported-tests list drops id 11 under the same condition.
  if (!npar) VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskFjelkTestEeprom);
  VoskSetSlot<VOSK_SLOT_TestTimesyncMasterMode>(node, _VoskGenericTestTimesyncMasterMode);
  VoskSetSlot<VOSK_SLOT_TestTimesyncSlaveMode>(node, _VoskGenericTestTimesyncSlaveMode);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node,
                                                            _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTxChecksumOffload>(node, _VoskGenericTestTxChecksumOffload);
  // The next three slots are set-up and clean-up helpers for the library's Plaxen and tunnel
  // tests. They program hardware filters, and the two tunnel slots work as an add and remove pair.
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node, _VoskFjelkSetupPlaxenForTest);
  VoskSetSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(node, _VoskFjelkConfigureFiltersForTunneledPackets);
  VoskSetSlot<VOSK_SLOT_ResetFiltersForTunneledPackets>(node, _VoskFjelkRemoveFiltersForTunneledPackets);
  VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlan);
  VoskSetSlot<VOSK_SLOT_TestPortVlan>(node, _VoskFjelkTestPortVlan);
  VoskSetSlot<VOSK_SLOT_TestPlaxen>(node, _VoskGenericTestPlaxen);
  VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskGenericTestDceArbiter);
  VoskSetSlot<VOSK_SLOT_TestMultipleRxQueues>(node, _VoskFjelkTestRxQueues);
  VoskSetSlot<VOSK_SLOT_TestRxChecksumOffload>(node, _VoskGenericTestRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestIov>(node, _VoskFjelkTestIov);
  VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node, _VoskFjelkTestWakeUpFilters);
  VoskSetSlot<VOSK_SLOT_TestSctpTxCrcOffload>(node, _VoskGenericTestSctpTxCrcOffload);
  VoskSetSlot<VOSK_SLOT_TestSctpRxCrcOffload>(node, _VoskGenericTestSctpRxCrcOffload);
  VoskSetSlot<VOSK_SLOT_TestRxFilters>(node, _VoskGenericTestRxFilters);
  VoskSetSlot<VOSK_SLOT_TestFlashSecurity>(node, VoskGenericTestFlashSecurity);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  // The byte counts come from the module's held record and are 0 while it has none, so a caller
  // measuring a rate should take the difference of two readings.
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskFjelkGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskFjelkGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskFjelkGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_WaitForLink>(node, _VoskFjelkWaitForLink);
  VoskSetSlot<VOSK_SLOT_TestRssOffload>(node, _VoskGenericTestRssOffload);
  VoskSetSlot<VOSK_SLOT_TestAdapterMsixInterrupts>(node, _VoskFjelkTestAdapterMsiXInterrupts);
  VoskSetSlot<VOSK_SLOT_TestNvgreFiltering>(node, _VoskGenericTestNvgreFiltering);
  VoskSetSlot<VOSK_SLOT_TestVxlanFiltering>(node, _VoskGenericTestVxlanFiltering);
  VoskSetSlot<VOSK_SLOT_TestNvgreOffload>(node, _VoskGenericTestNvgreOffload);
  VoskSetSlot<VOSK_SLOT_TestVxlanOffload>(node, _VoskGenericTestVxlanOffload);
  VoskSetSlot<VOSK_SLOT_TestFcoe>(node, _VoskGenericTestFcoeTxRxFeatures);
  VoskSetSlot<VOSK_SLOT_PreconfiguredPeBasicTest>(node, _VoskFjelkPreconfiguredPeBasicTest);
  VoskSetSlot<VOSK_SLOT_PreconfiguredIwarpLoopbackTest>(node, _VoskFjelkPreconfiguredIwarpLoopbackTest);
  VoskSetSlot<VOSK_SLOT_TestShadowRam>(node, _VoskFjelkTestShadowRam);
  VoskSetSlot<VOSK_SLOT_GetStatisticsSummary>(node, _VoskFjelkGetStatisticsSummary);
  return OXA_SUCCESS;
}

// Builds the list of test ids for this node from its MAC type, device group and adapter state. On
// entry *count is the room in ids; on return it is the number of ids that apply. With ids null the
// room is taken as 0, so the caller learns the count along with OXA_STATUS_BUFFER_TOO_SMALL and
// can call again with a large enough array.
OXA_STATUS _VoskFjelkGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // Takes the capacity from *count before that value is overwritten at the end.
  IdList list{ids, ids != nullptr ? *count : 0, 0};
  // Without the OS driver stopped by request, a driverless session succeeds with an empty list.
  // The check comes before any adapter query.
  if (OxaIsDriverlessMode() && (node->InitFlags & kInitStopOsDriver) == 0) {
    *count = 0;
    return OXA_SUCCESS;
  }
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t mac_type = OxaGetMacType(handle);
  const std::uint16_t device = DeviceId(node);
  const bool npar = NparEnable(node) == 1;

  // The first four ids do not depend on the device or its settings.
  list.Add(1);
  list.Add(3);
  list.Add(55);
  list.Add(49);
  OXA_FLASH_INFO flash{};
  // The address is looked at only after the flash query succeeded; id 63 needs a nonzero one.
  if (OxaGetFlashInfoStructure(handle, &flash) == OXA_SUCCESS && flash.FlashAddress != 0) list.Add(63);
  if (!npar) list.Add(11);
  list.Add(4);
  // Either Flex10 or enabled manageability removes this whole block. A Flex10 node with
  // npar_enable at 0 and a flash address is then left with 1, 3, 55, 49, 63, 11 and 4, plus 62 on
  // the ROSKIM type.
  if (!Flex10Enabled(node) && !OxaIsManageabilityEnabled(handle)) {
    OXA_DEVICE_INFO info{};
    // A second lookup by location, not by handle. Id 8 is offered only if it succeeded, because
    // that decision rests on the device id it returns.
    const bool have_info = OxaGetDeviceInformation(&node->Location, &info) == OXA_SUCCESS;
    list.Add(56);
    // These ids are held back when npar_enable is 1, even if the device group would allow them.
    if (!npar) {
      if (mac_type == FJELK_OXA_MAC_DERVOSK) {
        list.Add(5);
        list.Add(18);
      }
      if (have_info && !FjelkDeviceInGroup(FJELK_DEVICES_DIAG_NO_EXTERNAL_LOOPBACK, info.DeviceId)) list.Add(8);
      if (FjelkDeviceInGroup(FJELK_DEVICES_DIAG_PHY_LOOPBACK, device)) list.Add(6);
      if (FjelkDeviceInGroup(FJELK_DEVICES_DIAG_RETIMER, device)) {
        list.Add(65);
        list.Add(47);
        list.Add(2);
      }
      list.Add(12);
    }
    if (mac_type == FJELK_OXA_MAC_DERVOSK) list.Add(31);
    list.Add(19);
    list.Add(20);
    list.Add(21);
    list.Add(41);
    // Any one of four conditions rules out id 46: switch loopback mode, the ROSKIM type, a listed
    // device or a listed subsystem vendor. The loopback mode must therefore be chosen before the
    // list is requested, or the answer may differ.
    const bool no_wake_up = node->LoopbackMode == kSwitchLoopback || mac_type == FJELK_OXA_MAC_ROSKIM ||
                            FjelkDeviceInGroup(FJELK_DEVICES_DIAG_NO_WAKE_UP, info.DeviceId) ||
                            info.SubsystemVendorId == FJELK_SUBSYSTEM_VENDOR_DIAG_NO_WAKE_UP;
    if (!no_wake_up) list.Add(46);
    for (std::uint32_t id : {57u, 58u, 59u, 60u, 66u, 23u, 22u}) list.Add(id);
  }
  // Placed outside the block above, so the ROSKIM type gets id 62 even with Flex10 or
  // manageability on.
  if (mac_type == FJELK_OXA_MAC_ROSKIM) list.Add(62);

  *count = list.count;
  // The count can pass the capacity, which is how a short array is detected. With room for 4 and 7
  // ids that apply, *count becomes 7 and the status is OXA_STATUS_BUFFER_TOO_SMALL.
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

// Picks switch loopback if any of three conditions holds: the ROSKIM type, npar_enable equal to 1,
// or Flex10. Otherwise MAC loopback is used. The choice is stored in the node and is not returned.
OXA_STATUS _VoskFjelkSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  (void)init_flags;
  const bool switch_loopback = OxaGetMacType(node->AdapterHandle) == FJELK_OXA_MAC_ROSKIM ||
                               NparEnable(node) == 1 || Flex10Enabled(node);
  node->LoopbackMode = switch_loopback ? kSwitchLoopback : kMacLoopback;
  return OXA_SUCCESS;
}

// Fills the caller's whole structure: autonegotiation on, no flow control, no loopback, and the
// speeds the adapter reports. The caller's old contents are lost, so own settings have to be
// applied afterwards.
OXA_STATUS _VoskFjelkGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->FlowControl = 0;
  settings->ForcedSpeedDuplex = 0xFFFF;
  settings->LoopbackMode = 0;
  settings->Reserved[0] = 1;
  std::uint32_t speeds = 0;
  // A failed capability query is logged but not passed on. The settings then advertise only 0x80,
  // the value the message calls 10Gb, and the routine still succeeds.
  if (OxaGetLinkCapabilities(node->AdapterHandle, &speeds) != OXA_SUCCESS) {
    speeds = 0x80;
    OxaDebugPrint(kDebugDefaults, "ERROR: Could not get default AN Link Speed, set it to 10Gb.\n");
  }
  settings->AdvertisedSpeedDuplex = speeds;
  return OXA_SUCCESS;
}

// Gives the node a buffer for one whole statistics record. Its 816 bytes hold 102 u64 counters,
// positions 0 to 101, and the highest position read in the summary is 99. Raising a position past
// 101 needs a larger FJELK_DIAG_CONTEXT_BYTES.
OXA_STATUS _VoskFjelkAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A failed allocation leaves the context null: the summary then fails.
  node->FamilyContext = OxaAllocateMemory(FJELK_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  return OXA_SUCCESS;
}

// Reports the octet counter as last held by the module and asks for no update itself. Having no
// counters yet gives 0 with OXA_SUCCESS, so the status does not tell the two cases apart.
OXA_STATUS _VoskFjelkGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[kVsiTransmittedOctets] : 0;
  return OXA_SUCCESS;
}

// Receive counterpart of _VoskFjelkGetTransmitCounter, with the same zero result when no counters
// exist.
OXA_STATUS _VoskFjelkGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[kVsiReceivedOctets] : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskFjelkUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  // Fetched after the update call, so the sum is taken from what the module holds once that call
  // is done.
  const std::uint64_t* counters = ModuleCounters(node);
  // PacketsSent is replaced by the hardware total of positions 97 to 99, not increased by it.
  // Without counters the node keeps its previous value.
  if (counters != nullptr) node->Statistics.PacketsSent = Sum(counters, kVsiTransmittedPackets);
  return OXA_SUCCESS;
}

// Reads a fresh record into the node's family context and condenses it into the summary. The
// context is overwritten on each call, so it must not be used to keep values between calls.
OXA_STATUS _VoskFjelkGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  if (node == nullptr || summary == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared before the read, so a failed read leaves the caller with zeros and not with old
  // numbers.
  std::memset(summary, 0, sizeof *summary);
  auto* counters = static_cast<std::uint64_t*>(node->FamilyContext);
  // A failure returns a code of informational severity in place of the read's own status.
  if (OxaGetAdapterStatistics(node->AdapterHandle, counters, FJELK_DIAG_CONTEXT_BYTES) != OXA_SUCCESS) {
    return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
  }
  summary->FamilyCounter = counters[kVsiReceiveDiscards];
  summary->ReceiveCrcErrors = counters[kPortCrcErrors];
  summary->ReceiveErrorBytes = counters[kPortErrorBytes];
  // The Good totals add port positions, while the Total ones below add VSI positions. They count
  // at different places, so one should not be derived from the other.
  summary->GoodPacketsReceived = Sum(counters, kPortReceivedPackets);
  summary->GoodPacketsTransmitted = Sum(counters, kPortTransmittedPackets);
  summary->TotalPacketsReceived = Sum(counters, kVsiReceivedPackets);
  summary->TotalPacketsTransmitted = Sum(counters, kVsiTransmittedPackets);
  return OXA_SUCCESS;
}

// Polls until the link is valid, the caller asks to stop or the time is up. TRUE means a valid
// link was seen, except with fixed_wait, where it only means that the delay has passed. The
// calling thread is held for the whole wait.
BOOLEAN _VoskFjelkWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms,
                              std::uint8_t fixed_wait) {
  if (fixed_wait == 1) {
    OxaDelayMilliseconds(kFixedWaitMs);
    return TRUE;
  }
  // Zero asks for the family default, so a caller cannot use it to mean no waiting.
  if (timeout_ms == 0) {
    timeout_ms = FjelkDeviceInGroup(FJELK_DEVICES_DIAG_RETIMER, DeviceId(node)) ? kRetimerLinkTimeoutMs
                                                                                : kLinkTimeoutMs;
  }
  const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond();
  const std::uint64_t start = OxaGetTimeStamp();
  for (;;) {
    // Run on each pass, before the link check, so the transmit and receive callback gets its turn
    // during a long wait.
    _VoskDetermineAndRunTxRxCallback(node);
    // Checked ahead of stop and timeout, so a link that is already up succeeds even with stop set
    // or a very short timeout.
    if (_VoskCheckForValidLinkState(node)) {
      OxaDelayMilliseconds(kLinkSettleMs);
      return TRUE;
    }
    if (stop != nullptr && *stop == 1) return FALSE;
    // Turns time stamps into milliseconds: at 1000 stamps per millisecond, a difference of 5000000
    // gives 5000. If the rate is 0 the elapsed time is set to the timeout, which avoids a division
    // by zero and ends the wait after one check.
    const std::uint64_t elapsed = per_ms != 0 ? (OxaGetTimeStamp() - start) / per_ms : timeout_ms;
    if (elapsed >= timeout_ms) return FALSE;
    // Sets the pace of the loop, so a stop request or a new link may go unnoticed for about 100
    // ms.
    OxaDelayMilliseconds(kLinkPollMs);
  }
}

OXA_STATUS _VoskFjelkTestRxQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* settings, std::int32_t* stop) {
  (void)node;
  (void)parameters;
  (void)settings;
  (void)stop;
  return OXA_STATUS_NOT_IMPLEMENTED;
}
