// The 40G test-function table on the default machine's 40G adapter (0x4A01)
// and on a bench whose firmware reports "NPAR enable": the supported tests,
// the conditional slots, the default loopback mode and link settings, the
// counters and summary after traffic in MAC loopback, and the link wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_fcoe.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_tunnel.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/machine_loader.h"

namespace diag_fjelk_table_test {

// The default machine's 40G adapter alone; model: more model fields.
nlohmann::json FortyG(const nlohmann::json& model = nlohmann::json::object()) {
  return DiagDefaultMachineBus(0x18, model);
}

// The firmware's default device capabilities with "NPAR enable" (0x0003) = 1.
nlohmann::json NparCapabilities() {
  nlohmann::json list = nlohmann::json::array();
  // Each entry is an array in the fixed order id, major, minor, number, logical, physical. The
  // entry appended after the loop is therefore capability 3, version 1.0, with number 1.
  for (const sim::FjelkCapability& c : sim::FjelkDefaultDeviceCapabilities())
    list.push_back({c.id, c.major, c.minor, c.number, c.logical, c.physical});
  list.push_back({3, 1, 0, 1, 0, 0});
  return list;
}

// The count goes in as the room in the array and comes back as the number of ids written, which
// sets the end of the returned vector. The status is checked with EXPECT because gtest's ASSERT
// needs a void function, so a failed call is recorded and the caller's comparison still runs.
std::vector<std::uint32_t> Supported(VOSK_ADAPTER_NODE* node) {
  std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
  std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
  EXPECT_EQ(VoskGetSupportedTests(node, &count, ids), OXA_SUCCESS);
  return {ids, ids + count};
}

// The tests of a suite share one opened adapter, built once with the model that Npar picks.
// Whatever a test changes on the node is seen by the tests after it, so a change that matters to
// them has to be undone within the test.
template <bool Npar>
class FjelkTableTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The partitioned bench's port has no link partner.
    const nlohmann::json model = Npar ? nlohmann::json{{"device_capabilities", NparCapabilities()}, {"link_up", false}}
                                      : nlohmann::json::object();
    // The open call sets machine_ and list_ by reference along with the returned node, and
    // teardown needs all three. A failed open is not reported here but by SetUp, in each test.
    node_ = DiagOpenFirstNode(FortyG(model), diag_test_hook::kFortyGTrafficInitFlags, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies use node_ without
  // checking it.
  void SetUp() override { ASSERT_NE(node_, nullptr); }
  // Neither call takes an adapter handle: log file and print mask do not belong to the bench, so
  // they are reset after each test rather than when the suite closes.
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }

  // These statics exist once per instantiation, so the default and the NPAR suite each hold their
  // own machine, list and node.
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

using FjelkDefaultTable = FjelkTableTest<false>;
using FjelkNparTable = FjelkTableTest<true>;

TEST_F(FjelkDefaultTable, SupportedTestsInTheFamilysOrder) {
  // The library appends 17 "Loopback" after the family's list (it holds 56 and 5).
  const std::vector<std::uint32_t> expected = {1,  3,  55, 49, 63, 11, 4,  56, 5,  18, 8,  12, 31, 19,
                                               20, 21, 41, 46, 57, 58, 59, 60, 66, 23, 22, 17};
  // The vectors are compared element by element, so a change of order fails as well as a missing
  // id. The list has 26 ids: 25 from the family and the appended 17.
  EXPECT_EQ(Supported(node_), expected);

  // Three places: the first three ids, the full count, "Not enough space";
  // nothing is written past the caller's array.
  std::uint32_t ids[4] = {0, 0, 0, 0xA5A5A5A5};
  std::uint32_t count = 3;
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, ids), 0xC86A0002u);
  // The count comes back as 25, the family's ids without 17, although only three were written. A
  // caller can use it to size a second attempt.
  EXPECT_EQ(count, expected.size() - 1);
  EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + 3), (std::vector<std::uint32_t>{1, 3, 55}));
  EXPECT_EQ(ids[3], 0xA5A5A5A5u);

  // Exactly the family's ids fit: all of them, no room for the library's 17.
  std::vector<std::uint32_t> exact(expected.size(), 0);
  // The vector has 26 places but the call is told 25. The last place is a spare that is dropped
  // before the comparison, and the missing 17 does not turn the result into an error.
  count = static_cast<std::uint32_t>(expected.size() - 1);
  EXPECT_EQ(VoskGetSupportedTests(node_, &count, exact.data()), OXA_SUCCESS);
  EXPECT_EQ(count, expected.size() - 1);
  exact.pop_back();
  EXPECT_EQ(exact, std::vector<std::uint32_t>(expected.begin(), expected.end() - 1));
}

TEST_F(FjelkDefaultTable, DefaultsOfAPortWithoutPartitions) {
  EXPECT_EQ(node_->LoopbackMode, 1u);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestResponder>(node_), &_VoskGenericTestResponder);
  // The statistics summary depends on this context: without it the call is refused, as
  // MissingArgumentsAndContextAreRefused shows.
  EXPECT_NE(node_->FamilyContext, nullptr);
  // The generic tunnel offload and FCoE tests are this family's too.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestNvgreOffload>(node_), &_VoskGenericTestNvgreOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestVxlanOffload>(node_), &_VoskGenericTestVxlanOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFcoe>(node_), &_VoskGenericTestFcoeTxRxFeatures);
  // Slots whose routines this family has none of.
  for (VOSK_TEST_SLOT slot : {VOSK_SLOT_TestIovMailbox, VOSK_SLOT_TestNvmAutoload, VOSK_SLOT_TdrTest,
                              VOSK_SLOT_SetLinkSpeed, VOSK_SLOT_GetHardwareStatistics, VOSK_SLOT_Reserved9,
                              VOSK_SLOT_TestIpSecurity, VOSK_SLOT_Reserved62, VOSK_SLOT_TestPcsPhyLoopback,
                              VOSK_SLOT_TestFifo, VOSK_SLOT_CheckThermalAlarms, VOSK_SLOT_GetCableQuality}) {
    EXPECT_EQ(node_->TestFunctions.Slots[slot], nullptr) << slot;
  }
  // The multiple-receive-queue test does nothing on this family.
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 26, nullptr, nullptr, 0), 0xC86A0003u);

  VOSK_LINK_SETTINGS settings;
  // The fill makes an untouched field read as 0xEE bytes, so the zeros expected below prove that
  // the slot wrote them.
  std::memset(&settings, 0xEE, sizeof settings);
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_)(node_, &settings), OXA_SUCCESS);
  std::uint32_t speeds = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(handle(), &speeds), OXA_SUCCESS);
  // Without this check, a port reporting no speeds would let the comparison of advertised speeds
  // pass as 0 against 0.
  ASSERT_NE(speeds, 0u);
  EXPECT_EQ(settings.Size, 36u);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, speeds);
  EXPECT_EQ(settings.FlowControl, 0u);
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
  // This is a field of the link settings, separate from the node's own LoopbackMode, which is 1 on
  // the same port.
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(settings.Reserved[0], 1u);
  EXPECT_EQ(settings.Reserved[1], 0u);
  EXPECT_EQ(settings.Flag, 0u);
}

TEST_F(FjelkDefaultTable, CountersAndSummaryFollowTheTraffic) {
  ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
  ASSERT_EQ(diag_test_hook::MacLoopbackLink(node_, nullptr), OXA_SUCCESS);
  (void)OxaFlushRxQueue(handle(), 0);
  // Waiting frames are flushed before the counters are cleared and the baseline is read, so that
  // earlier traffic does not count towards the 20 packets.
  ASSERT_EQ(OxaClearAdapterStatistics(handle()), OXA_SUCCESS);
  VOSK_STATISTICS_SUMMARY before{};
  ASSERT_EQ(VoskGetStatisticsSummary(node_, &before), OXA_SUCCESS);
  std::uint64_t sent_octets_before = 0;
  std::uint64_t received_octets_before = 0;
  // The byte counts must be read after the summary, here and at the end, because the summary is
  // what refreshes them. Read first, they would show the state of an earlier refresh.
  ASSERT_EQ(VoskGetTransmitByteCount(node_, &sent_octets_before), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node_, &received_octets_before), OXA_SUCCESS);

  constexpr std::uint64_t kPackets = 20;
  VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(1);
  p->PacketsToSend = kPackets;
  p->PacketSize = 128;
  p->TxPacketPacingDisabled = 1;
  p->ConfirmEveryTransmit = 1;
  std::int32_t stop = 0;
  // An ASSERT here would leave the test before the parameters are freed; with EXPECT the block is
  // released even when the traffic fails.
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node_, p, node_->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  OxaFreeMemory(p, __FILE__, __LINE__);

  VOSK_STATISTICS_SUMMARY after{};
  ASSERT_EQ(VoskGetStatisticsSummary(node_, &after), OXA_SUCCESS);
  EXPECT_EQ(after.FamilyCounter - before.FamilyCounter, 0u);
  EXPECT_EQ(after.ReceiveCrcErrors - before.ReceiveCrcErrors, 0u);
  EXPECT_EQ(after.ReceiveErrorBytes - before.ReceiveErrorBytes, 0u);
  // Looped back, each sent frame is also received, so the good and the total counts rise by the
  // same 20 in both directions.
  EXPECT_EQ(after.GoodPacketsReceived - before.GoodPacketsReceived, kPackets);
  EXPECT_EQ(after.GoodPacketsTransmitted - before.GoodPacketsTransmitted, kPackets);
  EXPECT_EQ(after.TotalPacketsReceived - before.TotalPacketsReceived, kPackets);
  EXPECT_EQ(after.TotalPacketsTransmitted - before.TotalPacketsTransmitted, kPackets);

  // The octet counters as the adapter module last read them (the summary's
  // refresh): 128 bytes and the frame check sequence a frame each way.
  std::uint64_t sent_octets = 0;
  std::uint64_t received_octets = 0;
  ASSERT_EQ(VoskGetTransmitByteCount(node_, &sent_octets), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node_, &received_octets), OXA_SUCCESS);
  // 128 bytes plus 4 of check sequence make 132, so 20 frames add 2640 octets.
  EXPECT_EQ(sent_octets - sent_octets_before, kPackets * 132);
  EXPECT_EQ(received_octets - received_octets_before, kPackets * 132);

  // The packets-sent count from the transmit side only.
  node_->Statistics.PacketsSent = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node_)(node_, nullptr), OXA_SUCCESS);
  // The slot stores the running total, not the 20 packets of this test, so it is compared with the
  // summary's absolute value. The field was zeroed first to show that the slot filled it.
  EXPECT_EQ(node_->Statistics.PacketsSent, after.TotalPacketsTransmitted);
  EXPECT_NE(node_->Statistics.PacketsSent, 0u);
}

TEST_F(FjelkDefaultTable, MissingArgumentsAndContextAreRefused) {
  void* context = node_->FamilyContext;
  // The bench is shared, so the context is put back right after the one call that needs it gone.
  // That call is checked with EXPECT, since an ASSERT could leave the test with the context still
  // missing.
  node_->FamilyContext = nullptr;
  VOSK_STATISTICS_SUMMARY summary;
  std::memset(&summary, 0xEE, sizeof summary);
  EXPECT_EQ(VoskGetStatisticsSummary(node_, &summary), 0x486B6004u);
  node_->FamilyContext = context;
  // The summary held 0xEE bytes before the call, so a zero here means that the refused request
  // still cleared this field.
  EXPECT_EQ(summary.TotalPacketsTransmitted, 0u);
  EXPECT_EQ(_VoskFjelkGetStatisticsSummary(nullptr, &summary), 1u);
  EXPECT_EQ(_VoskFjelkGetStatisticsSummary(node_, nullptr), 1u);
  EXPECT_EQ(_VoskFjelkAllocateFamilyContext(nullptr), 1u);
  std::uint32_t ids[4] = {};
  std::uint32_t count = 4;
  EXPECT_EQ(_VoskFjelkGetSupportedTests(nullptr, &count, ids), 1u);
  EXPECT_EQ(_VoskFjelkGetSupportedTests(node_, nullptr, ids), 1u);
  // The call with a null node was given this count and must leave it as it was.
  EXPECT_EQ(count, 4u);
}

TEST_F(FjelkNparTable, LinkWaitStepsAndStops) {
  const auto wait = VoskSlot<VOSK_SLOT_WaitForLink>(node_);
  ASSERT_NE(wait, nullptr);
  const auto elapsed_ms = [](std::uint64_t start) {
    // The division drops fractions of a millisecond, so a result of 5000 covers anything from 5000
    // up to just under 5001 ms.
    return (OxaGetTimeStamp() - start) / OxaGetTimeStampsPerMillisecond();
  };
  std::int32_t stop = 0;
  // The fixed wait: 5 s, and the link counts as valid.
  std::uint64_t start = OxaGetTimeStamp();
  // The last argument selects the fixed wait, which returns TRUE although this bench's link is
  // down. With 0 there, the third argument is the time-out in milliseconds.
  EXPECT_EQ(wait(node_, &stop, 0, 1), TRUE);
  EXPECT_EQ(elapsed_ms(start), 5000u);

  // No link: 20 s on this device when no time-out is given.
  start = OxaGetTimeStamp();
  EXPECT_EQ(wait(node_, &stop, 0, 0), FALSE);
  EXPECT_GE(elapsed_ms(start), 20000u);
  EXPECT_LT(elapsed_ms(start), 20001u);
  start = OxaGetTimeStamp();
  EXPECT_EQ(wait(node_, &stop, 300, 0), FALSE);
  EXPECT_GE(elapsed_ms(start), 300u);
  EXPECT_LT(elapsed_ms(start), 301u);
  // The stop flag ends it at once.
  stop = 1;
  start = OxaGetTimeStamp();
  EXPECT_EQ(wait(node_, &stop, 0, 0), FALSE);
  EXPECT_LT(elapsed_ms(start), 100u);
}

TEST_F(FjelkDefaultTable, LinkWaitSettlesASecondAfterTheLink) {
  std::int32_t stop = 0;
  const std::uint64_t start = OxaGetTimeStamp();
  EXPECT_EQ(VoskSlot<VOSK_SLOT_WaitForLink>(node_)(node_, &stop, 0, 0), TRUE);
  const std::uint64_t elapsed = (OxaGetTimeStamp() - start) / OxaGetTimeStampsPerMillisecond();
  // The bounds tell this path from the others: a link that is up ends the wait after about 1 s,
  // well before the 5 s fixed wait or the 20 s time-out.
  EXPECT_GE(elapsed, 1000u);
  EXPECT_LT(elapsed, 1100u);
}

TEST_F(FjelkNparTable, PartitionedPortUsesTheSwitchLoopbackAndNoResponder) {
  EXPECT_EQ(node_->LoopbackMode, 6u);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestResponder>(node_), nullptr);
  EXPECT_NE(VoskSlot<VOSK_SLOT_TestSender>(node_), nullptr);
  // No link, MAC, extended, external or PHY loopback, network or wake-up test.
  const std::vector<std::uint32_t> expected = {1,  3,  55, 49, 63, 4,  56, 31, 19, 20, 21,
                                               41, 57, 58, 59, 60, 66, 23, 22, 17};
  // Against the default port's 26 ids, 11, 5, 18, 8, 12 and 46 are gone, which leaves 20 in
  // unchanged order.
  EXPECT_EQ(Supported(node_), expected);
}

// Other 40G ports, one bench each: the device groups and the adapter vendor
// that change the list.
struct PortCase {
  const char* name;
  const char* device_id;
  const char* subsystem_vendor_id;
  std::uint32_t loopback_mode;
  std::vector<std::uint32_t> expected;
};

TEST(FjelkPortTables, TheDeviceAndItsVendorChooseTheTests) {
  // Compared with the default port, 0x4A0B adds 6, 65, 47 and 2 after 8; 0x4A0A drops 8; 0x4A09
  // adds 6 and drops 46; vendor 0x1F6B drops 46; 0x4A80 drops 5, 18, 31 and 46 and adds 62 just
  // before 17.
  const PortCase cases[] = {
      {"retimer port: PHY and PCS PHY loopbacks, alarms, FIFO", "0x4A0B", "0x1F5A", 1,
       {1, 3, 55, 49, 63, 11, 4, 56, 5, 18, 8, 6, 65, 47, 2, 12, 31, 19, 20, 21, 41, 46, 57, 58, 59, 60, 66, 23, 22,
        17}},
      {"copper port without an external loopback", "0x4A0A", "0x1F5A", 1,
       {1, 3, 55, 49, 63, 11, 4, 56, 5, 18, 12, 31, 19, 20, 21, 41, 46, 57, 58, 59, 60, 66, 23, 22, 17}},
      {"copper port with a PHY loopback and no wake-up test", "0x4A09", "0x1F5A", 1,
       {1, 3, 55, 49, 63, 11, 4, 56, 5, 18, 8, 6, 12, 31, 19, 20, 21, 41, 57, 58, 59, 60, 66, 23, 22, 17}},
      {"the adapter vendor without the wake-up test", "0x4A01", "0x1F6B", 1,
       {1, 3, 55, 49, 63, 11, 4, 56, 5, 18, 8, 12, 31, 19, 20, 21, 41, 57, 58, 59, 60, 66, 23, 22, 17}},
      {"second generation: switch loopback and the protocol-engine test", "0x4A80", "0x1F5A", 6,
       {1, 3, 55, 49, 63, 11, 4, 56, 8, 12, 19, 20, 21, 41, 57, 58, 59, 60, 66, 23, 22, 62, 17}},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json d = FortyG({{"device_id", c.device_id}, {"subsystem_vendor_id", c.subsystem_vendor_id}});
    // The ids stand in two places of the description, the device model and the PCI function, and
    // both are set to the same values.
    d["pci"]["functions"][0]["device_id"] = c.device_id;
    d["pci"]["functions"][0]["subsystem_vendor_id"] = c.subsystem_vendor_id;
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(d, VOSK_INIT_FLAG_EEPROM, machine, list);
    // EXPECT and the null check, rather than ASSERT, let the loop reach DiagCloseNode after a
    // failed open, so the machine is closed and the remaining ports are still tested.
    EXPECT_NE(node, nullptr);
    if (node != nullptr) {
      EXPECT_EQ(node->LoopbackMode, c.loopback_mode);
      EXPECT_EQ(Supported(node), c.expected);
    }
    DiagCloseNode(machine, list, node);
  }
}

}  // namespace diag_fjelk_table_test
