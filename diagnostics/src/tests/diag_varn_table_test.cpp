// The 10G test-function table on the default machine's 10G adapters (one
// node per generation, and Frandle's second function), on a bench of three
// Frandle ports whose device ids the supported-test list names, and on a
// port whose manageability is on: the generation's slots, the supported
// tests by capacity, the default loopback kind and link settings, the
// counters at their statistics positions and the summary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_iov.h"
#include "diagnostics/src/voskdiag_ipsec.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/machine_loader.h"

namespace diag_varn_table_test {

using diag_varn_nodes::Buses;
using diag_varn_nodes::VarnNodes;

using Ids = std::vector<std::uint32_t>;

// The family's own list (without the library's appended 17).
Ids FamilyList(VOSK_ADAPTER_NODE* node) {
  std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
  std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
  EXPECT_EQ(_VoskVarnGetSupportedTests(node, &count, ids), OXA_SUCCESS);
  return {ids, ids + count};
}

// ---- the default machine's 10G adapters ----

struct Generation {
  const char* name;
  std::uint32_t index;  // in the adapter list of buses 0x70-0x75
  std::uint64_t mac;
  Ids supported;        // the family's list, worked out from its rules
};

// What the default ports are: no flash BAR, PHY types other than the copper
// kinds, fiber media but on Yarvel and Mendo (copper controllers with an
// integrated PHY: PHY loopback); the time-sync offload from Frandle on.
const Generation kGenerations[] = {
    {"Sulvek", 0, 0x30001, {1, 3, 4, 12, 5, 8, 11, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44}},
    {"Frandle", 1, 0x30002, {1,  3,  4,  12, 5,  8,  2,  11, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44,
                             32, 33, 34, 36, 37, 39, 28, 29, 27, 41, 40, 45, 46, 30}},
    {"FrandlePort1", 2, 0x30002, {1,  3,  4,  12, 5,  8,  2,  11, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44,
                                  32, 33, 34, 36, 37, 39, 28, 29, 27, 41, 40, 45, 46, 30}},
    {"Yarvel", 3, 0x30003, {1,  3,  4,  12, 5,  8,  6,  2,  11, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44,
                            32, 33, 34, 36, 37, 39, 28, 29, 27, 41, 40, 45, 46, 49, 30}},
    {"Mendo", 4, 0x30004, {1,  3,  4,  12, 5,  8,  6,  2,  11, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44,
                           33, 34, 36, 37, 39, 28, 29, 27, 41, 40, 45, 46, 49, 50, 55, 57, 58, 59, 60, 30}},
    {"MendoEmX", 5, 0x30005, {1,  3,  4,  12, 5,  8,  2,  11, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44,
                              33, 34, 36, 37, 39, 41, 40, 45, 46, 49, 50, 55, 57, 58, 59, 60, 64, 30}},
    {"MendoEmA", 6, 0x30006, {1,  3,  4,  12, 5,  8,  2,  11, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44,
                              33, 36, 37, 39, 41, 40, 45, 46, 49, 50, 55, 57, 58, 59, 60, 30}},
};

class VarnDefaultTables : public testing::TestWithParam<Generation> {
 protected:
  static void SetUpTestSuite() { nodes_.Open(Buses(0x70, 0x75), VOSK_INIT_FLAG_TXRX); }
  static void TearDownTestSuite() { nodes_.Close(); }
  void SetUp() override {
    ASSERT_TRUE(nodes_.ok());
    node_ = nodes_.node(GetParam().index);
    ASSERT_NE(node_, nullptr);
    ASSERT_EQ(OxaGetMacType(node_->AdapterHandle), GetParam().mac);
  }
  template <VOSK_TEST_SLOT S>
  VoskSlotType<S> Slot() const {
    return VoskSlot<S>(node_);
  }

  static inline VarnNodes nodes_;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_P(VarnDefaultTables, SlotsFollowTheGeneration) {
  const std::uint64_t mac = GetParam().mac;
  const bool sulvek = mac == 0x30001;
  const bool mendo_on = mac >= 0x30004;
  // Every generation.
  EXPECT_EQ(Slot<VOSK_SLOT_GetSupportedTests>(), &_VoskVarnGetSupportedTests);
  EXPECT_EQ(Slot<VOSK_SLOT_GetHardwareStatistics>(), &_VoskVarnGetTestCounters);
  EXPECT_EQ(Slot<VOSK_SLOT_GetTransmitByteCount>(), &_VoskVarnGetTransmitCounter);
  EXPECT_EQ(Slot<VOSK_SLOT_GetReceiveByteCount>(), &_VoskVarnGetReceiveCounter);
  EXPECT_EQ(Slot<VOSK_SLOT_UpdateSentPacketCount>(), &_VoskVarnUpdatePacketCounters);
  EXPECT_EQ(Slot<VOSK_SLOT_GetStatisticsSummary>(), &_VoskVarnGetStatisticsSummary);
  EXPECT_EQ(Slot<VOSK_SLOT_TestResponder>(), &_VoskGenericTestResponder);
  EXPECT_EQ(Slot<VOSK_SLOT_TestRxFilters>(), &_VoskGenericTestRxFilters);
  EXPECT_EQ(Slot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(), &_VoskGenericTestTransmitAndReceiveUntilStopped);
  EXPECT_NE(node_->FamilyContext, nullptr);

  // Sulvek has the generic DCE arbiter and none of the later tests; later
  // generations the family's own DCE arbiter.
  EXPECT_EQ(Slot<VOSK_SLOT_TestDceArbiter>(), sulvek ? &_VoskGenericTestDceArbiter : &_VoskVarnTestDceArbiter);
  EXPECT_EQ(Slot<VOSK_SLOT_TestIov>(), sulvek ? nullptr : &_VoskGenericTestIov);
  EXPECT_EQ(Slot<VOSK_SLOT_TestIpSec>(), sulvek ? nullptr : &_VoskGenericTestIpSec);
  EXPECT_EQ(Slot<VOSK_SLOT_TestWakeUpFilters>(), sulvek ? nullptr : &_VoskGenericTestWakeUpFilters);
  // The time-sync test: none on Sulvek, the generic one up to Yarvel, the
  // family's loopback choice before it from Mendo on.
  const VoskSlotType<VOSK_SLOT_TestTimeSync> timesync =
      sulvek ? nullptr : mendo_on ? &_VoskVarnTestTimeSync : &_VoskGenericTestTimeSync;
  EXPECT_EQ(Slot<VOSK_SLOT_TestTimeSync>(), timesync);
  // BCN transmit below MendoEM_a, five-tuple filters below Mendo, the tunnel
  // tests from Mendo on.
  EXPECT_EQ(Slot<VOSK_SLOT_TestBcnTx>(), !sulvek && mac < 0x30006 ? &_VoskGenericTestBcnTx : nullptr);
  EXPECT_EQ(Slot<VOSK_SLOT_Test5TupleFilters>(), !sulvek && !mendo_on ? &_VoskGenericTestFiveTupleFilters : nullptr);
  EXPECT_EQ(Slot<VOSK_SLOT_TestNvgreFiltering>(), mendo_on ? &_VoskGenericTestNvgreFiltering : nullptr);
  EXPECT_EQ(Slot<VOSK_SLOT_TestVxlanOffload>(), mendo_on ? &_VoskGenericTestVxlanOffload : nullptr);

  // Slots this family never fills.
  for (VOSK_TEST_SLOT slot : {VOSK_SLOT_SetLinkSpeed, VOSK_SLOT_Reserved9, VOSK_SLOT_TestPcsPhyLoopback,
                              VOSK_SLOT_TestSwitchLoopback, VOSK_SLOT_TestIpSecurity, VOSK_SLOT_TestModem,
                              VOSK_SLOT_IsLinkModeActive, VOSK_SLOT_TestQuindle, VOSK_SLOT_TestCircuitBreaker,
                              VOSK_SLOT_TestPortVlan, VOSK_SLOT_TestFlashSecurity, VOSK_SLOT_TdrTest,
                              VOSK_SLOT_WaitForLink, VOSK_SLOT_CheckThermalAlarms, VOSK_SLOT_TestEee,
                              VOSK_SLOT_QavTestsEngine, VOSK_SLOT_TestFlash,
                              VOSK_SLOT_ResetFiltersForTunneledPackets, VOSK_SLOT_TestTimeToLink,
                              VOSK_SLOT_Reserved62}) {
    EXPECT_EQ(node_->TestFunctions.Slots[slot], nullptr) << slot;
  }
  // The simulated ports have no copper PHY: no PHY-loopback or overheating
  // test even though the nodes were opened for transmit/receive; only the
  // Mendo port's PHY type is copper (by its device id), which gives it the
  // PHY loopback, the over-temperature check and the generic TDR's cable
  // test. The Sulvek port reports an optical physical layer, whose cable
  // test grades the serial link.
  const VoskSlotType<VOSK_SLOT_GetCableQuality> cable = mac == 0x30004 ? &_VoskVarnGetCableQualityAq
                                                        : sulvek        ? &_VoskVarnGetCableQualitySerialLink
                                                                        : nullptr;
  EXPECT_EQ(Slot<VOSK_SLOT_GetCableQuality>(), cable);
  EXPECT_EQ(Slot<VOSK_SLOT_TestPhyLoopback>(), mac == 0x30004 ? &_VoskVarnTestPhyLoopback : nullptr);
  EXPECT_EQ(Slot<VOSK_SLOT_CheckOverheating>(), mac == 0x30004 ? &_VoskVarnTestOverheating : nullptr);
}

TEST_P(VarnDefaultTables, SupportedTestsInTheFamilysOrder) {
  EXPECT_EQ(FamilyList(node_), GetParam().supported);
  // Through the library: its 17 after the family's list.
  Ids expected = GetParam().supported;
  expected.push_back(17);
  std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
  std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
  ASSERT_EQ(VoskGetSupportedTests(node_, &count, ids), OXA_SUCCESS);
  EXPECT_EQ(Ids(ids, ids + count), expected);
}

TEST_P(VarnDefaultTables, ACapacityOfOneHoldsTheFirstIdAndCountsTheRest) {
  std::uint32_t ids[2] = {0, 0xA5A5A5A5};
  std::uint32_t capacity = 1;
  EXPECT_EQ(_VoskVarnGetSupportedTests(node_, &capacity, ids), 0xC86A0002u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 0xA5A5A5A5u);
  EXPECT_EQ(capacity, GetParam().supported.size());
  // Exactly the list's size fits.
  Ids exact(GetParam().supported.size(), 0);
  capacity = static_cast<std::uint32_t>(exact.size());
  EXPECT_EQ(_VoskVarnGetSupportedTests(node_, &capacity, exact.data()), OXA_SUCCESS);
  EXPECT_EQ(exact, GetParam().supported);
}

TEST_P(VarnDefaultTables, DefaultLoopbackKindAndLinkSettings) {
  // Opened for transmit/receive without PHY loopback: MAC loopback; without
  // the flag: transceiver loopback.
  EXPECT_EQ(node_->LoopbackMode, 1u);
  ASSERT_EQ(_VoskVarnSelectDefaultLoopbackMode(node_, 0), OXA_SUCCESS);
  EXPECT_EQ(node_->LoopbackMode, 3u);
  ASSERT_EQ(_VoskVarnSelectDefaultLoopbackMode(node_, VOSK_INIT_FLAG_TXRX), OXA_SUCCESS);
  EXPECT_EQ(node_->LoopbackMode, 1u);

  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0xEE, sizeof settings);
  ASSERT_EQ(Slot<VOSK_SLOT_GetDefaultLinkSettings>()(node_, &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.Size, 36u);
  EXPECT_EQ(settings.FlowControl, 0u);
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(settings.Flag, 0u);
  // The speeds go to the advertised mask with auto-negotiation, else to the
  // forced mask.
  const std::uint32_t speeds = settings.AutoNegotiation == 1 ? settings.AdvertisedSpeedDuplex
                                                             : settings.ForcedSpeedDuplex;
  EXPECT_LE(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AutoNegotiation == 1 ? settings.ForcedSpeedDuplex : settings.AdvertisedSpeedDuplex, 0u);
  EXPECT_NE(speeds, 0u);
}

TEST_P(VarnDefaultTables, CountersReadTheirStatisticsPositions) {
  // Each counter of the module's record holds 1000 + its position; the
  // port's hardware counters are all 0, so a read adds nothing to them.
  VARN_ADAPTER* family = _OxaVarnAdapter(node_->AdapterHandle);
  ASSERT_NE(family, nullptr);
  const VARN_STATISTICS saved = family->Statistics;
  for (std::uint32_t i = 0; i < VARN_STATISTICS_COUNT; ++i) family->Statistics.Counter[i] = 1000 + i;
  auto c = [](std::uint64_t i) { return 1000 + i; };

  VOSK_IEEE_STATISTICS test{};
  test.Counters[3] = 0x5A5A;
  ASSERT_EQ(Slot<VOSK_SLOT_GetHardwareStatistics>()(node_, &test), OXA_SUCCESS);
  EXPECT_EQ(test.Counters[0], c(58));
  EXPECT_EQ(test.Counters[1], c(0));
  EXPECT_EQ(test.Counters[2], c(5) + c(6) + c(7) + c(8) + c(9) + c(10) + c(11) + c(12));
  EXPECT_EQ(test.Counters[3], 0x5A5Au);
  EXPECT_EQ(test.Counters[4], c(0) + c(1) + c(2) + c(73));
  EXPECT_EQ(test.Counters[5], c(80));

  VOSK_STATISTICS_SUMMARY summary;
  std::memset(&summary, 0xEE, sizeof summary);
  ASSERT_EQ(VoskGetStatisticsSummary(node_, &summary), OXA_SUCCESS);
  EXPECT_EQ(summary.FamilyCounter, c(4));
  EXPECT_EQ(summary.ReceiveCrcErrors, c(0));
  EXPECT_EQ(summary.ReceiveErrorBytes, c(1) + c(2));
  EXPECT_EQ(summary.GoodPacketsReceived, c(58));
  EXPECT_EQ(summary.GoodPacketsTransmitted, c(61));
  EXPECT_EQ(summary.TotalPacketsReceived, c(80));
  EXPECT_EQ(summary.TotalPacketsTransmitted, c(81));
  EXPECT_EQ(static_cast<std::uint64_t*>(node_->FamilyContext)[199], c(199));

  // Octets, as the throughput statistics read them.
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  ASSERT_EQ(VoskGetTransmitByteCount(node_, &sent), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node_, &received), OXA_SUCCESS);
  EXPECT_EQ(sent, c(63));
  EXPECT_EQ(received, c(62));

  node_->Statistics.PacketsSent = 0;
  ASSERT_EQ(Slot<VOSK_SLOT_UpdateSentPacketCount>()(node_, nullptr), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, c(81));
  family->Statistics = saved;
}

INSTANTIATE_TEST_SUITE_P(Generations, VarnDefaultTables, testing::ValuesIn(kGenerations),
                         [](const testing::TestParamInfo<Generation>& info) { return std::string(info.param.name); });

TEST(VarnSmallSlots, RefuseMissingArguments) {
  VOSK_STATISTICS_SUMMARY summary{};
  EXPECT_EQ(_VoskVarnGetStatisticsSummary(nullptr, &summary), 1u);
  VOSK_ADAPTER_NODE node{};
  EXPECT_EQ(_VoskVarnGetStatisticsSummary(&node, nullptr), 1u);
  // A node whose context could not be allocated has nothing to read into.
  summary.TotalPacketsTransmitted = 7;
  EXPECT_EQ(_VoskVarnGetStatisticsSummary(&node, &summary), 1u);
  EXPECT_EQ(summary.TotalPacketsTransmitted, 0u);
  EXPECT_EQ(_VoskVarnAllocateFamilyContext(nullptr), 1u);
  std::uint32_t ids[2] = {};
  std::uint32_t count = 2;
  EXPECT_EQ(_VoskVarnGetSupportedTests(nullptr, &count, ids), 1u);
  EXPECT_EQ(_VoskVarnGetSupportedTests(&node, nullptr, ids), 1u);
  EXPECT_EQ(count, 2u);
}

// ---- Frandle ports the list names by device id, and manageability ----

// The default Frandle's function 0 at bus `bus` as the given device.
nlohmann::json FrandleAs(int bus, const char* device_id, const char* file) {
  nlohmann::json f = Buses(0x71, 0x71)["pci"]["functions"][0];
  f["bus"] = bus;
  f["name"] = std::string("frandle_") + file;
  f["device_id"] = device_id;
  f["model"]["device_id"] = device_id;
  f["nvm"]["file"] = std::string(file) + ".nvm";
  return f;
}

class VarnDeviceIdLists : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json d = Buses(0x71, 0x71);
    d["pci"]["functions"] = nlohmann::json::array({FrandleAs(0x71, "0x5C30", "xaui"), FrandleAs(0x72, "0x5C31", "lom"),
                                                   FrandleAs(0x73, "0x5C23", "combo")});
    nodes_.Open(d, VOSK_INIT_FLAG_TXRX);
  }
  static void TearDownTestSuite() { nodes_.Close(); }
  void SetUp() override { ASSERT_TRUE(nodes_.ok()); }
  static inline VarnNodes nodes_;
};

bool Has(const Ids& ids, std::uint32_t id) {
  for (std::uint32_t i : ids)
    if (i == id) return true;
  return false;
}

TEST_F(VarnDeviceIdLists, ExternalLoopbackTimeSyncAndPhyLoopbackByDevice) {
  VOSK_ADAPTER_NODE* xaui = nodes_.node(0);
  VOSK_ADAPTER_NODE* lom = nodes_.node(1);
  VOSK_ADAPTER_NODE* combo = nodes_.node(2);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(OxaGetAdapterStructure(xaui->AdapterHandle)->DeviceId, VARN_DEV_ID_DIAG_EXTERNAL_LOOPBACK);
  ASSERT_TRUE(VarnDeviceInGroup(VARN_DEVICES_DIAG_NO_TIME_SYNC, OxaGetAdapterStructure(lom->AdapterHandle)->DeviceId));
  ASSERT_TRUE(VarnDeviceInGroup(VARN_DEVICES_DIAG_PHY_LOOPBACK, OxaGetAdapterStructure(combo->AdapterHandle)->DeviceId));
  const Ids x = FamilyList(xaui);
  const Ids l = FamilyList(lom);
  const Ids c = FamilyList(combo);
  // Neither port is fiber: only the exception's device lists external loopback.
  EXPECT_TRUE(Has(x, 8));
  EXPECT_FALSE(Has(c, 8));
  // The time-sync test everywhere but on the excluded device.
  EXPECT_TRUE(Has(x, 30));
  EXPECT_FALSE(Has(l, 30));
  // PHY loopback last on its device, and then the default loopback kind.
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), 6u);
  EXPECT_FALSE(Has(x, 6));
  EXPECT_EQ(combo->LoopbackMode, 2u);
  EXPECT_EQ(xaui->LoopbackMode, 1u);
}

TEST(VarnManageability, ListsOnlyTheEepromAndRegisterTests) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(0x73, {{"manageability", true}}), VOSK_INIT_FLAG_TXRX | OXA_INIT_MANAGEABILITY);
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ(FamilyList(nodes.node(0)), (Ids{1, 3}));
  nodes.Close();
}

TEST(VarnFlashAndPhyKinds, AFlashBarAndA1GCopperPhyChangeTheList) {
  // Yarvel opened with flash access: its flash BAR puts the flash test first.
  VarnNodes yarvel;
  yarvel.Open(DiagDefaultMachineBus(0x72), VOSK_INIT_FLAG_TXRX | OXA_INIT_FLASH);
  ASSERT_TRUE(yarvel.ok());
  const Ids flash = FamilyList(yarvel.node(0));
  ASSERT_GE(flash.size(), 3u);
  EXPECT_EQ(Ids(flash.begin(), flash.begin() + 3), (Ids{63, 1, 3}));
  yarvel.Close();
  // A MendoEM_x port with a 1 Gb/s copper PHY: external loopback for its PHY
  // kind, no PHY loopback for it.
  VarnNodes copper;
  nlohmann::json d = DiagDefaultMachineBus(0x74);
  d["pci"]["functions"][0]["device_id"] = "0x5C74";
  d["pci"]["functions"][0]["model"]["device_id"] = "0x5C74";
  copper.Open(d, VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(copper.ok());
  ASSERT_EQ(_OxaVarnHw(copper.node(0)->AdapterHandle)->phy.type, 8u);
  const Ids list = FamilyList(copper.node(0));
  EXPECT_TRUE(Has(list, 8));
  EXPECT_FALSE(Has(list, 6));
  copper.Close();
}

TEST(VarnSmallSlotFailures, TestCountersWithoutMemoryAndTimeSyncWithoutLinkSettings) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(0x73), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  VOSK_IEEE_STATISTICS test{};
  test.Counters[0] = 0x77;
  _OxaFailAllocationsOfSize(VARN_DIAG_CONTEXT_BYTES, 0, 1);
  const OXA_STATUS counted = _VoskVarnGetTestCounters(node, &test);
  _OxaFailAllocationsOfSize(VARN_DIAG_CONTEXT_BYTES, 0, 0);
  EXPECT_EQ(counted, 0xC86A2013u);
  EXPECT_EQ(test.Counters[0], 0x77u);
  // Without default link settings the time-sync test cannot set its loopback.
  const auto defaults = VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, nullptr);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskVarnTestTimeSync(node, nullptr, nullptr, &stop), 0xC86B8017u);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, defaults);
  nodes.Close();
}

}  // namespace diag_varn_table_test
