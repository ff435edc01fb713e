// The 10G family's diagnostics entry: the test-function table of a 10G node
// and the family's small slot routines (default loopback kind and link
// settings, the family context, counters, test counters, statistics
// summary, the list of supported tests and the time-sync loopback choice).
#include "sdk/oxa/adapters/module3/varn_d.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_fcoe.h"
#include "diagnostics/src/voskdiag_iov.h"
#include "diagnostics/src/voskdiag_ipsec.h"
#include "diagnostics/src/voskdiag_multiqueue.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rsc.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "diagnostics/src/voskdiag_skimmet.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Every allocation and free in this unit passes this name together with __LINE__, so a memory
// block can be traced to the place that requested it. Keep it equal to the real file name.
constexpr const char kSource[] = "varn_d.cpp";

// The transmit/receive init flag.
constexpr std::uint32_t kInitTxRx = 0x80000000u;

// Offload bits: both time-sync modes, and the time-sync test.
constexpr std::uint32_t kOffloadTimesyncModes = 0x08010000u;
// This is the lower of the two bits in the mask above: 0x08010000 is 0x08000000 plus 0x10000. The
// test list asks for this bit alone, while the slot table asks with the whole mask.
constexpr std::uint32_t kOffloadTimesync = 0x10000u;

// Loopback kinds of this family (the link settings' loopback mode).
constexpr std::uint32_t kMacLoopback = 1;
// Chosen as the default only where test id 6 is supported, so this value and kTestPhyLoopback have
// to keep referring to the same capability.
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kTcvrLoopback = 3;

// Test ids of the library.
constexpr std::uint32_t kTestPhyLoopback = 6;

// Positions in the 10G statistics record (u64 counters).
constexpr std::uint32_t kCrcErrors = 0;
// These are indexes into an array of 64-bit counters, not byte offsets: position 58 starts at byte
// 464. They have to match the layout that OxaGetAdapterStatistics writes into the buffers below.
constexpr std::uint32_t kIllegalBytes = 1;
constexpr std::uint32_t kErrorBytes = 2;
constexpr std::uint32_t kMissedPackets = 4;
// Eight separate counters that directly follow kMissedPackets at position 4. Position 4 is not
// part of this set, so adding it to the sum would change what the test counters report.
constexpr std::uint32_t kMissedPerBuffer[] = {5, 6, 7, 8, 9, 10, 11, 12};
constexpr std::uint32_t kLengthErrors = 73;
constexpr std::uint32_t kGoodPacketsReceived = 58;
constexpr std::uint32_t kGoodPacketsTransmitted = 61;
constexpr std::uint32_t kTotalPacketsReceived = 80;
constexpr std::uint32_t kTotalPacketsTransmitted = 81;

// Returns 0 when the handle has no adapter structure. The device checks in the test list then run
// with id 0 instead of dereferencing null.
std::uint16_t DeviceId(const VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(node->AdapterHandle);
  return adapter != nullptr ? adapter->DeviceId : 0;
}

// Reads the type already stored in the hardware structure and does not probe for it. A caller that
// depends on an identified PHY has to trigger the identification first, as the slot table does by
// querying the physical layers.
std::uint32_t PhyType(const VOSK_ADAPTER_NODE* node) {
  const VARN_HW* hw = _OxaVarnHw(node->AdapterHandle);
  return hw != nullptr ? hw->phy.type : VARN_PHY_NOT_IDENTIFIED;
}

// The 10G module's statistics record as it holds it now (null: none).
const std::uint64_t* ModuleCounters(const VOSK_ADAPTER_NODE* node) {
  // The pointer refers to the adapter's own live record, not to a copy, so it must not be freed or
  // kept beyond the adapter's life. Nothing is refreshed here: a caller that needs current values
  // updates the counters first.
  const VARN_ADAPTER* family = _OxaVarnAdapter(node->AdapterHandle);
  return family != nullptr ? family->Statistics.Counter : nullptr;
}

// Taking the positions as an array reference lets the compiler deduce N, so the loop follows the
// table when entries are added or removed. The caller guarantees that each position lies inside
// the counter buffer.
template <std::size_t N>
std::uint64_t Sum(const std::uint64_t* counters, const std::uint32_t (&positions)[N]) {
  std::uint64_t sum = 0;
  for (std::uint32_t p : positions) sum += counters[p];
  return sum;
}

using IdList = VoskTestIdList;

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(3, _VoskVarnFillTestFunctionTable), true);

}  // namespace

// Fills the node's slots in numbered steps, from common routines to those that depend on
// generation, PHY or offload support. Slots whose condition fails are not touched here. The step
// order matters where one slot is assigned twice, as TestTimeSync is. The node must not be null,
// and the result is always success, even if the physical layer query fails.
OXA_STATUS _VoskVarnFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Read once and then compared both for equality and by range. The range checks only work while
  // the numeric order of the VARN_OXA_MAC constants follows the order of the generations.
  const std::uint64_t mac = OxaGetMacType(handle);

  // 1. Every generation.
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node, _VoskGenericTestCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskVarnGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskVarnGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskVarnTestEeprom);
  VoskSetSlot<VOSK_SLOT_TestAdapterInterrupt>(node, _VoskVarnTestMsiInterrupt);
  VoskSetSlot<VOSK_SLOT_TestAdapterMsixInterrupts>(node, _VoskVarnTestMsiXInterrupts);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskVarnSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskVarnGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, _VoskVarnTestLoopback);
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskVarnTestMacLoopback);
  VoskSetSlot<VOSK_SLOT_TestTcvrLoopback>(node, _VoskVarnTestTcvrLoopback);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestFifo>(node, _VoskVarnTestFifo);
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskVarnRunPreconfiguredLoopback);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(node, _VoskVarnRunPreconfiguredTsoLoopback);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskVarnExternalLoopbackTest);

  // 2. Both time-sync modes.
  if (OxaIsOffloadSupported(handle, kOffloadTimesyncModes)) {
    VoskSetSlot<VOSK_SLOT_TestTimesyncMasterMode>(node, _VoskGenericTestTimesyncMasterMode);
    VoskSetSlot<VOSK_SLOT_TestTimesyncSlaveMode>(node, _VoskGenericTestTimesyncSlaveMode);
  }

  // 3. By generation.
  if (mac == VARN_OXA_MAC_SULVEK) {
    // Sulvek has its own register and receive queue routines and takes the generic arbiter test.
    // TestShadowRam is not assigned on this branch or the next one.
    VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskVarnTestRegistersSulvek);
    VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskGenericTestDceArbiter);
    VoskSetSlot<VOSK_SLOT_TestMultipleRxQueues>(node, _VoskVarnTestRxQueuesSulvek);
  } else if (mac == VARN_OXA_MAC_FRANDLE) {
    // Only the register test is specific to Frandle; the arbiter and receive queue routines are
    // the same ones the final branch uses. A change to those two therefore reaches all generations
    // except Sulvek.
    VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskVarnTestRegistersFrandle);
    VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskVarnTestDceArbiter);
    VoskSetSlot<VOSK_SLOT_TestMultipleRxQueues>(node, _VoskVarnTestRxQueues);
  } else {
    // This branch takes every MAC type other than the two named above, so a newly added type lands
    // here without any edit.
    VoskSetSlot<VOSK_SLOT_TestShadowRam>(node, _VoskVarnTestShadowRam);
    VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskVarnTestRegisters);
    VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskVarnTestDceArbiter);
    VoskSetSlot<VOSK_SLOT_TestMultipleRxQueues>(node, _VoskVarnTestRxQueues);
  }

  // 4. Every generation.
  VoskSetSlot<VOSK_SLOT_TestTxChecksumOffload>(node, _VoskGenericTestTxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlan);
  VoskSetSlot<VOSK_SLOT_TestPlaxen>(node, _VoskGenericTestPlaxen);
  VoskSetSlot<VOSK_SLOT_TestRxChecksumOffload>(node, _VoskGenericTestRxChecksumOffload);

  // 5. Below Mendo.
  if (mac < VARN_OXA_MAC_MENDO) VoskSetSlot<VOSK_SLOT_TestNfsPacketType>(node, _VoskVarnTestNfs);

  // 6. Every generation.
  VoskSetSlot<VOSK_SLOT_TestRxFilters>(node, _VoskGenericTestRxFilters);
  VoskSetSlot<VOSK_SLOT_TestIovMailbox>(node, _VoskVarnTestIovMailbox);

  // 7. Copper PHYs of a node opened for transmit/receive: PHY loopback and
  // the over-temperature check (the simulated-device flag of the hardware
  // code is never set here). Reading the physical layers identifies the PHY.
  if ((node->InitFlags & kInitTxRx) != 0) {
    // Starts at zero because the query's status is ignored: if the call fails without writing a
    // value, no layer bit matches and the serial link branch is skipped.
    std::uint64_t layers = 0;
    (void)OxaGetSupportedPhysicalLayers(handle, &layers);
    // Has to stay below the layer query. Read earlier, the type could still be unidentified and
    // the node would miss its copper slots.
    const std::uint32_t phy = PhyType(node);
    // The PHY type is tested before the layer bits, so a listed PHY never gets the serial link
    // grading, whatever layers it reports. For other PHYs the mask adds up to 0x2878: layers 0x10
    // matches and gets the serial link routine, while layers 0x1 matches nothing and no cable
    // quality slot is assigned.
    if (phy == 2 || phy == 3 || phy == 7 || phy == 8 || phy == 28) {
      // Type 2 has its own cable quality routine and the other four types share the second one.
      // The loopback and overheating slots below are the same for all five.
      if (phy == 2) VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskVarnGetCableQuality);
      else VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskVarnGetCableQualityAq);
      VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node, _VoskVarnTestPhyLoopback);
      VoskSetSlot<VOSK_SLOT_CheckOverheating>(node, _VoskVarnTestOverheating);
    } else if ((layers & (0x800u | 0x10u | 0x20u | 0x40u | 0x8u | 0x2000u)) != 0) {
      // Optical and direct-attach ports grade the serial link instead.
      VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskVarnGetCableQualitySerialLink);
    }
  }

  // 8. Every generation.
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskVarnLoopback);
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, _VoskCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskVarnUpdatePacketCounters);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskVarnAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskVarnGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_GetHardwareStatistics>(node, _VoskVarnGetTestCounters);
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(node, _VoskVarnCheckRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_CheckFanStatus>(node, _VoskVarnCheckFanStatus);
  VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node, _VoskVarnVerifySctpCrcOffload);
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node, _VoskGenericSetupPlaxen);

  // 9. Frandle and later.
  if (mac >= VARN_OXA_MAC_FRANDLE) {
    // On Mendo and later this is only a first value, since step 10 assigns the same slot again.
    VoskSetSlot<VOSK_SLOT_TestTimeSync>(node, _VoskGenericTestTimeSync);
    VoskSetSlot<VOSK_SLOT_TestIpSec>(node, _VoskGenericTestIpSec);
    VoskSetSlot<VOSK_SLOT_TestIpSecWithTso>(node, _VoskGenericTestIpSecWithTso);
    VoskSetSlot<VOSK_SLOT_TestTavroth>(node, _VoskGenericTestTavroth);
    VoskSetSlot<VOSK_SLOT_TestBcnRx>(node, _VoskGenericTestBcnRx);
    // The transmit half has an upper bound that the receive half above lacks, so from Mendoem_A on
    // only TestBcnRx is assigned. The list of supported tests uses the same bound for id 34.
    if (mac < VARN_OXA_MAC_MENDOEM_A) VoskSetSlot<VOSK_SLOT_TestBcnTx>(node, _VoskGenericTestBcnTx);
    VoskSetSlot<VOSK_SLOT_TestSctpTxCrcOffload>(node, _VoskGenericTestSctpTxCrcOffload);
    VoskSetSlot<VOSK_SLOT_TestSctpRxCrcOffload>(node, _VoskGenericTestSctpRxCrcOffload);
    VoskSetSlot<VOSK_SLOT_TestRscOffload>(node, _VoskGenericTestRscOffload);
    VoskSetSlot<VOSK_SLOT_TestFcoeCrcOffload>(node, _VoskVarnTestFcoeCrcOffload);
    VoskSetSlot<VOSK_SLOT_TestRssOffload>(node, _VoskGenericTestRssOffload);
    VoskSetSlot<VOSK_SLOT_TestFcoe>(node, _VoskGenericTestFcoeTxRxFeatures);
    VoskSetSlot<VOSK_SLOT_TestSkimmetFilters>(node, _VoskGenericTestSkimmetFilters);
    VoskSetSlot<VOSK_SLOT_TestEcc>(node, _VoskVarnTestEcc);
    // The filter test and the routine that builds its filters are assigned under one condition;
    // keep them together so that neither is present without the other.
    if (mac < VARN_OXA_MAC_MENDO) {
      VoskSetSlot<VOSK_SLOT_Test5TupleFilters>(node, _VoskGenericTestFiveTupleFilters);
      VoskSetSlot<VOSK_SLOT_BuildTupleFilters>(node, _VoskVarnSetupTupleFilters);
    }
    if (mac == VARN_OXA_MAC_MENDOEM_X) VoskSetSlot<VOSK_SLOT_TestNvmAutoload>(node, _VoskVarnTestNvmAutoload);
    VoskSetSlot<VOSK_SLOT_TestIov>(node, _VoskGenericTestIov);
    VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node, _VoskGenericTestWakeUpFilters);
  }

  // 10. Mendo and later.
  if (mac >= VARN_OXA_MAC_MENDO) {
    VoskSetSlot<VOSK_SLOT_TestDmac>(node, _VoskVarnTestDmac);
    VoskSetSlot<VOSK_SLOT_TestNvgreFiltering>(node, _VoskGenericTestNvgreFiltering);
    VoskSetSlot<VOSK_SLOT_TestNvgreOffload>(node, _VoskGenericTestNvgreOffload);
    VoskSetSlot<VOSK_SLOT_TestVxlanFiltering>(node, _VoskGenericTestVxlanFiltering);
    VoskSetSlot<VOSK_SLOT_TestVxlanOffload>(node, _VoskGenericTestVxlanOffload);
    VoskSetSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(node, _VoskVarnSetupSkimmetFilters);
    // Replaces the generic routine from step 9 with a wrapper that supplies link settings when the
    // caller passes none and then calls that same generic routine. Moving this block above step 9
    // would leave the generic routine in the slot.
    VoskSetSlot<VOSK_SLOT_TestTimeSync>(node, _VoskVarnTestTimeSync);
  }

  // 11. Every generation.
  VoskSetSlot<VOSK_SLOT_TestMemoryShorts>(node, _VoskVarnTestMemoryShorts);
  VoskSetSlot<VOSK_SLOT_GetStatisticsSummary>(node, _VoskVarnGetStatisticsSummary);
  return OXA_SUCCESS;
}

// Works from the init_flags argument, not from node->InitFlags. Without the transmit/receive flag
// the result is 3. With it, the result is 2 if test 6 is supported and 1 otherwise, and from
// Yarvel on it is 1 in either case.
OXA_STATUS _VoskVarnSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  node->LoopbackMode = kTcvrLoopback;
  if ((init_flags & kInitTxRx) == 0) return OXA_SUCCESS;
  // The support query is made only after the early return, so a node opened without the
  // transmit/receive flag never triggers it.
  node->LoopbackMode = VoskIsTestSupported(node, kTestPhyLoopback) ? kPhyLoopback : kMacLoopback;
  // Must come last, because it overrides a PHY loopback choice made on the line before.
  if (OxaGetMacType(node->AdapterHandle) >= VARN_OXA_MAC_YARVEL) node->LoopbackMode = kMacLoopback;
  return OXA_SUCCESS;
}

// Overwrites the fields it names whatever they held before, so the caller need not clear the
// structure, but the pointer must be valid. Success is returned even when the capabilities could
// not be read.
OXA_STATUS _VoskVarnGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  settings->Size = sizeof *settings;
  settings->Flag = 0;
  settings->LoopbackMode = 0;
  settings->FlowControl = 0;
  // The PHY is identified before the capabilities are requested, since what the link can do may
  // depend on the PHY that was found.
  _OxaVarnInitAndIdentifyPhy(node->AdapterHandle);
  // These defaults stand when there is no hardware structure: auto-negotiation is then off and
  // both speed fields are 0.
  std::uint32_t speeds = 0;
  bool autoneg = false;
  VARN_HW* hw = _OxaVarnHw(node->AdapterHandle);
  if (hw != nullptr) (void)varn_get_link_capabilities(hw, &speeds, &autoneg);
  // The speed value goes into exactly one of the two fields and the other is zeroed. With speeds
  // 0x20 and auto-negotiation, the advertised field is 0x20 and the forced field 0; without it,
  // the two are swapped.
  settings->AutoNegotiation = autoneg ? 1 : 0;
  settings->AdvertisedSpeedDuplex = autoneg ? speeds : 0;
  settings->ForcedSpeedDuplex = autoneg ? 0 : speeds;
  return OXA_SUCCESS;
}

// Gives the node the buffer that _VoskVarnGetStatisticsSummary later reads into. Both use
// VARN_DIAG_CONTEXT_BYTES, so the size given to the statistics call always matches the allocation.
// A caller cannot tell from the status whether memory was obtained and has to look at
// FamilyContext.
OXA_STATUS _VoskVarnAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A failed allocation leaves the context null; the summary then fails.
  node->FamilyContext = OxaAllocateMemory(VARN_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskVarnUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  // Taken after the refresh above so that the record holds the new values. The refresh status is
  // ignored, so if it failed the count comes from whatever the record held before.
  const std::uint64_t* counters = ModuleCounters(node);
  // Assigns the module's running total and does not add to the old value, so repeated calls do not
  // count packets twice. Without a record the previous PacketsSent stays.
  if (counters != nullptr) node->Statistics.PacketsSent = counters[VARN_DIAG_STAT_TX_PACKETS];
  return OXA_SUCCESS;
}

// Octets, not packets: the throughput statistics read these as byte counts.
OXA_STATUS _VoskVarnGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  // Reads the record as it stands, without a refresh, so the value is only as recent as the last
  // counter update. A missing record gives 0 with a success status, which a caller cannot tell
  // from an idle port.
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[VARN_DIAG_STAT_TX_OCTETS] : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskVarnGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  // Follows the same rules as the transmit counter: no refresh, and 0 with success when there is
  // no record.
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[VARN_DIAG_STAT_RX_OCTETS] : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskVarnGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters) {
  // Uses a temporary buffer and not the node's FamilyContext, so this slot works even if the
  // context was never created. The function owns the buffer and frees it before returning.
  auto* c = static_cast<std::uint64_t*>(OxaAllocateMemory(VARN_DIAG_CONTEXT_BYTES, kSource, __LINE__));
  if (c == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // The status is held until the end so that the buffer is released on every path after this
  // point.
  const OXA_STATUS status = OxaGetAdapterStatistics(node->AdapterHandle, c, VARN_DIAG_CONTEXT_BYTES);
  counters->Counters[0] = c[kGoodPacketsReceived];
  // CRC errors are reported here and again inside Counters[4], so the two must not be added
  // together. With 2 CRC errors, 1 illegal byte, 3 error bytes and 4 length errors, Counters[1] is
  // 2 and Counters[4] is 10.
  counters->Counters[1] = c[kCrcErrors];
  // Adds the eight per-buffer counters: 2 misses at position 5 and 3 at position 12 give 5.
  counters->Counters[2] = Sum(c, kMissedPerBuffer);
  // Counters[3] is left as the caller passed it.
  counters->Counters[4] = c[kCrcErrors] + c[kIllegalBytes] + c[kErrorBytes] + c[kLengthErrors];
  counters->Counters[5] = c[kTotalPacketsReceived];
  OxaFreeMemory(c, kSource, __LINE__);
  return status;
}

OXA_STATUS _VoskVarnGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  if (node == nullptr || summary == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared before the context check and the statistics call, so a caller that gets an error past
  // this point sees zeros, not old numbers.
  std::memset(summary, 0, sizeof *summary);
  // The buffer belongs to the node and is overwritten by each call, so calls for one node must not
  // overlap.
  auto* c = static_cast<std::uint64_t*>(node->FamilyContext);
  // Without a context (its allocation failed) there is nothing to read into.
  if (c == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = OxaGetAdapterStatistics(node->AdapterHandle, c, VARN_DIAG_CONTEXT_BYTES);
  if (status != OXA_SUCCESS) return status;
  // Takes the single counter at position 4, whereas the test counters sum positions 5 to 12; the
  // two figures come from different counters and need not agree.
  summary->FamilyCounter = c[kMissedPackets];
  summary->ReceiveCrcErrors = c[kCrcErrors];
  // Narrower than Counters[4] of the test counters: CRC errors have their own field here and
  // length errors are left out.
  summary->ReceiveErrorBytes = c[kIllegalBytes] + c[kErrorBytes];
  summary->GoodPacketsReceived = c[kGoodPacketsReceived];
  summary->GoodPacketsTransmitted = c[kGoodPacketsTransmitted];
  summary->TotalPacketsReceived = c[kTotalPacketsReceived];
  summary->TotalPacketsTransmitted = c[kTotalPacketsTransmitted];
  return OXA_SUCCESS;
}

// Supports a sizing call. With null ids the incoming capacity is ignored and treated as 0;
// otherwise *capacity gives the room in ids. On return it holds the number of ids collected. When
// a parameter is rejected, *capacity is left unchanged.
OXA_STATUS _VoskVarnGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* capacity, std::uint32_t* ids) {
  if (node == nullptr || capacity == nullptr) return OXA_INVALID_PARAMETER;
  IdList list{ids, ids != nullptr ? *capacity : 0, 0};
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t mac = OxaGetMacType(handle);
  const std::uint32_t phy = PhyType(node);
  const std::uint16_t device = DeviceId(node);

  // With manageability enabled the list is just ids 1 and 3, and none of the generation, PHY or
  // device checks below apply. A sizing call then reports 2.
  if (OxaIsManageabilityEnabled(handle)) {
    list.Add(1);
    list.Add(3);
  } else {
    OXA_FLASH_INFO flash{};
    // Id 63 needs both a successful query and a nonzero flash address; a successful call that
    // reports address 0 does not add it.
    if (OxaGetFlashInfoStructure(handle, &flash) == OXA_SUCCESS && flash.FlashAddress != 0) list.Add(63);
    for (std::uint32_t id : {1u, 3u, 4u, 12u, 5u}) list.Add(id);

    const std::uint32_t media = OxaGetMediaType(handle);
    std::uint64_t layers = 0;
    (void)OxaGetSupportedPhysicalLayers(handle, &layers);
    // These three types are also in the copper group of the slot table, but types 2 and 3 are not
    // included here and need one of the other conditions to get id 8.
    const bool copper_kind = phy == 7 || phy == 8 || phy == 28;
    // Yarvel and Mendo are matched exactly, so later generations need one of the other conditions.
    // The layers are compared as a whole value, not bit by bit: a fiber port reporting exactly 1
    // or 2 is excluded, while one reporting 3 still gets id 8.
    if (mac == VARN_OXA_MAC_YARVEL || mac == VARN_OXA_MAC_MENDO ||
        (media == VARN_OXA_MEDIA_FIBER && layers != 1 && layers != 2) ||
        device == VARN_DEV_ID_DIAG_EXTERNAL_LOOPBACK || copper_kind) {
      list.Add(8);
    }
    // The simulated-device flag of the hardware code is never set here: the
    // models answer as the hardware does.
    if (media == VARN_OXA_MEDIA_COPPER && phy != 8) list.Add(kTestPhyLoopback);
    if (mac != VARN_OXA_MAC_SULVEK) list.Add(2);
    for (std::uint32_t id : {11u, 17u, 18u, 19u, 20u, 21u, 22u, 23u}) list.Add(id);
    if (mac < VARN_OXA_MAC_MENDO) list.Add(24);
    for (std::uint32_t id : {25u, 26u, 31u, 44u}) list.Add(id);

    // The inner bounds cut this range into overlapping windows. Frandle, at the bottom, passes all
    // of them and gets 32, 33, 34, 36, 37, 39, 28, 29, 27, 41, 40, 45 and 46 in that order; Mendo
    // already drops 32.
    if (mac >= VARN_OXA_MAC_FRANDLE) {
      if (mac < VARN_OXA_MAC_MENDO) list.Add(32);
      list.Add(33);
      if (mac < VARN_OXA_MAC_MENDOEM_A) list.Add(34);
      for (std::uint32_t id : {36u, 37u, 39u}) list.Add(id);
      if (mac < VARN_OXA_MAC_MENDOEM_X) {
        for (std::uint32_t id : {28u, 29u, 27u}) list.Add(id);
      }
      for (std::uint32_t id : {41u, 40u, 45u, 46u}) list.Add(id);
    }
    if (mac >= VARN_OXA_MAC_YARVEL) list.Add(49);
    if (mac >= VARN_OXA_MAC_MENDO) {
      for (std::uint32_t id : {50u, 55u, 57u, 58u, 59u, 60u}) list.Add(id);
      // Adds PHY loopback by PHY type, independently of the copper check above: type 5 on any
      // generation in this block, type 4 on all of them except Mendoem_A.
      if (phy == 5 || (phy == 4 && mac != VARN_OXA_MAC_MENDOEM_A)) list.Add(kTestPhyLoopback);
    }
    if (mac == VARN_OXA_MAC_MENDOEM_X) list.Add(64);
    // The offload bit alone is not enough, because some devices are excluded by their group. The
    // device id comes from DeviceId, so it is 0 if there was no adapter structure.
    if (OxaIsOffloadSupported(handle, kOffloadTimesync) && !VarnDeviceInGroup(VARN_DEVICES_DIAG_NO_TIME_SYNC, device)) {
      list.Add(30);
    }
    // Grants PHY loopback by device id alone, whatever the media or PHY type. Since
    // VoskIsTestSupported is asked about this id, changes here can also alter the default loopback
    // mode.
    if (VarnDeviceInGroup(VARN_DEVICES_DIAG_PHY_LOOPBACK, device)) list.Add(kTestPhyLoopback);
  }

  *capacity = list.count;
  // Compares with the room the caller originally gave, kept in the list because *capacity has just
  // been overwritten. This relies on Add counting ids that did not fit. A caller with room for 1
  // and 2 ids collected gets the too-small status and can retry with 2.
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

OXA_STATUS _VoskVarnTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  // Settings given by the caller are passed on untouched, so the loopback choice below applies
  // only to calls without settings.
  if (link_settings != nullptr) return _VoskGenericTestTimeSync(node, parameters, link_settings, stop);
  // Lives on this stack frame, so the pointer handed to the generic test is valid only until that
  // call returns.
  VOSK_LINK_SETTINGS settings{};
  if (_VoskGetTestLinkSettings(node, &settings) != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Unable to get link settings!\n");
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8017, "The TimeSync test failed");
  }
  // Overrides just the loopback mode and keeps the rest of the obtained settings. PHY type 8 keeps
  // the mode it was given even when test 6 is supported.
  if (VoskIsTestSupported(node, kTestPhyLoopback) && PhyType(node) != 8) settings.LoopbackMode = kPhyLoopback;
  return _VoskGenericTestTimeSync(node, parameters, &settings, stop);
}
