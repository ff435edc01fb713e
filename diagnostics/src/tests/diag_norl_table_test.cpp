// The 100G diagnostics on a machine with only the default machine's 100G
// adapter, opened for EEPROM and flash access: the test-function table its
// node gets, the supported tests, the default link settings, counters and
// statistics summary, the NVM checksum test and the register test; benches
// with one knob each break what a test checks (a stored checksum one off, a
// status register reading 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module7/norl_d.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/norl_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace diag_norl_table_test {

constexpr std::uint32_t kInitFlags = 0x60000000u;  // EEPROM and flash
constexpr OXA_STATUS kRegisterTestFailed = 0xC86B8001;
constexpr OXA_STATUS kEepromTestFailed = 0xC86B8006;
constexpr std::uint32_t kPfState = 0x88000;

// The default machine's 100G adapter alone; model: more model fields.
nlohmann::json HundredG(const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultMachineDescription();
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json f : d["pci"]["functions"]) {
    if (f["bus"].get<int>() != 0x5E) continue;
    f["model"].update(model);
    kept.push_back(f);
  }
  d["pci"]["functions"] = kept;
  return d;
}

class HundredGNode {
 public:
  explicit HundredGNode(const nlohmann::json& model) {
    node_ = DiagOpenFirstNode(HundredG(model), kInitFlags, machine_, list_);
  }
  ~HundredGNode() { DiagCloseNode(machine_, list_, node_); }
  HundredGNode(const HundredGNode&) = delete;
  HundredGNode& operator=(const HundredGNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  sim::NorlModel& model() {
    return *dynamic_cast<sim::NorlModel*>(machine_->machine().FindFunction(0, 0x5E, 0, 0)->model.get());
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::uint32_t Register(std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
  // The register test through its public entry: status and out value.
  OXA_STATUS Registers(std::uint32_t* out) {
    std::int32_t stop = 0;
    *out = 0x12345678;
    return VoskTestAdapterRegisters(node_, out, &stop);
  }
  // Nobody holds the NVM and the tools queue is given back.
  void ExpectNothingHeld() {
    EXPECT_EQ(model().firmware().resource_holder(sim::kNorlResourceNvm), -1);
    EXPECT_EQ(_OxaNorlFamily(handle())->flash_ownership_held, 0);
    EXPECT_EQ(_OxaNorlFamily(handle())->tools_queue_references, 0);
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

std::string MisuseText(sim::NorlModel& model) {
  std::string text;
  for (const auto& m : model.misuse()) text += m.what + "; ";
  return text;
}

std::uint32_t FilledSlots(const VOSK_ADAPTER_NODE* node) {
  std::uint32_t filled = 0;
  for (VOSK_TEST_FUNCTION slot : node->TestFunctions.Slots) filled += slot != nullptr ? 1 : 0;
  return filled;
}

class NorlDiagTest : public testing::Test {
 protected:
  // PFGEN_STATE holds 0x5 at power-up: the register test must put it back.
  static void SetUpTestSuite() { bench_ = new HundredGNode({{"registers", {{"0x88000", "0x5"}}}}); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(bench_->node(), nullptr); }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  static VOSK_ADAPTER_NODE* node() { return bench_->node(); }
  static OXA_ADAPTER_HANDLE handle() { return bench_->handle(); }
  static inline HundredGNode* bench_ = nullptr;
};

TEST_F(NorlDiagTest, TheNodeGetsTheFamilyTableAndMacLoopbackByDefault) {
  EXPECT_EQ(_VoskSetupFunctionTable(node()), OXA_SUCCESS);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEeprom>(node()), &_VoskNorlTestEeprom);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterRegisters>(node()), &_VoskNorlTestAdapterRegisters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(node()), &_VoskNorlGetSupportedTests);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetStatisticsSummary>(node()), &_VoskNorlGetStatisticsSummary);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node()), &_VoskNorlUpdatePacketCounters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node()), &_VoskNorlGetTransmitCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node()), &_VoskNorlGetReceiveCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestMacLoopback>(node()), &_VoskNorlTestMacLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(node()), &_VoskNorlExternalLoopbackTest);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTimeToLink>(node()), &_VoskNorlTestTimeToLink);
  // The family's engine, the generic loopback and the offload tests stay empty.
  for (VOSK_TEST_SLOT slot : {VOSK_SLOT_Loopback, VOSK_SLOT_TestLoopback, VOSK_SLOT_TestTxChecksumOffload,
                              VOSK_SLOT_TestRxChecksumOffload, VOSK_SLOT_TestAdapterInterrupt}) {
    EXPECT_EQ(node()->TestFunctions.Slots[slot], nullptr) << slot;
  }
  EXPECT_EQ(FilledSlots(node()), 22u);
  EXPECT_EQ(node()->LoopbackMode, 1u);
  EXPECT_NE(node()->FamilyContext, nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CreateFamilyContext>(node())(nullptr), 1u);
}

TEST_F(NorlDiagTest, SupportedTestsFillWhatTheArrayHoldsAndCountAll) {
  // The family's list through its slot: every id counted, only those that fit stored.
  struct Case {
    std::uint32_t capacity;
    OXA_STATUS status;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {6, OXA_SUCCESS, {3, 1, 5, 8, 12, 11}},
      {8, OXA_SUCCESS, {3, 1, 5, 8, 12, 11}},
      {5, 0xC86A0002, {3, 1, 5, 8, 12}},
      {2, 0xC86A0002, {3, 1}},
      {0, 0xC86A0002, {}},
  };
  const auto slot = VoskSlot<VOSK_SLOT_GetSupportedTests>(node());
  ASSERT_NE(slot, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<std::uint32_t> ids(10, 0xEEEEEEEE);
    std::uint32_t count = c.capacity;
    EXPECT_EQ(slot(node(), &count, ids.data()), c.status);
    EXPECT_EQ(count, 6u);
    std::vector<std::uint32_t> expected = c.ids;
    expected.resize(10, 0xEEEEEEEE);  // nothing written past the capacity
    EXPECT_EQ(ids, expected);
  }
  std::uint32_t count = 4;
  EXPECT_EQ(slot(node(), &count, nullptr), 0xC86A0002u);
  EXPECT_EQ(count, 6u);
  // A missing node or count is refused.
  count = 6;
  std::uint32_t ids[6] = {};
  EXPECT_EQ(slot(nullptr, &count, ids), 1u);
  EXPECT_EQ(slot(node(), nullptr, ids), 1u);
  // The library's list adds the generic loopback after the MAC loopback.
  EXPECT_TRUE(VoskIsTestSupported(node(), 8));
  EXPECT_TRUE(VoskIsTestSupported(node(), 17));
  EXPECT_FALSE(VoskIsTestSupported(node(), 4));
}

// A node opened without transmit/receive access has no port information:
// the link capabilities are refused, and the defaults advertise no speed.
TEST_F(NorlDiagTest, DefaultLinkSettingsWithoutLinkCapabilitiesAdvertiseNothing) {
  std::uint32_t speeds = 0;
  ASSERT_NE(OxaGetLinkCapabilities(handle(), &speeds), OXA_SUCCESS);
  ASSERT_TRUE(DiagStartLog(bench_->LogPath(), NORL_DIAG_DEBUG_DEFAULTS));
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0xA5, sizeof settings);
  ASSERT_EQ(_VoskGetTestLinkSettings(node(), &settings), OXA_SUCCESS);
  EXPECT_NE(DiagLogText(bench_->LogPath()).find("ERROR: Could not get default AN Link Speed.\n"), std::string::npos);
  EXPECT_EQ(settings.Size, sizeof settings);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0u);
  EXPECT_EQ(settings.FlowControl, 0u);
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(settings.Reserved[0], 1u);
}

// The counters read the adapter module's copy of the statistics record
// without refreshing it: each by its own position (the copy holds distinct
// values, as traffic would leave them).
TEST_F(NorlDiagTest, CountersTakeTheirPositionsOfTheModulesStatistics) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle());
  ASSERT_NE(family, nullptr);
  std::uint64_t kept[NORL_STATISTICS_COUNTERS];
  std::memcpy(kept, family->statistics, sizeof kept);
  for (std::uint32_t i = 0; i < NORL_STATISTICS_COUNTERS; ++i) family->statistics[i] = 1000 + i;
  std::uint64_t octets = 0;
  EXPECT_EQ(VoskGetTransmitByteCount(node(), &octets), OXA_SUCCESS);
  EXPECT_EQ(octets, 1093u);
  EXPECT_EQ(VoskGetReceiveByteCount(node(), &octets), OXA_SUCCESS);
  EXPECT_EQ(octets, 1087u);
  node()->Statistics.PacketsSent = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node())(node(), nullptr), OXA_SUCCESS);
  EXPECT_EQ(node()->Statistics.PacketsSent, 1094u + 1095u + 1096u);
  std::memcpy(family->statistics, kept, sizeof kept);
}

// Without transmit/receive access the adapter has no statistics to copy.
TEST_F(NorlDiagTest, ASummaryWithoutTheAdaptersStatisticsIsRefused) {
  VOSK_STATISTICS_SUMMARY summary;
  std::memset(&summary, 0xA5, sizeof summary);
  EXPECT_EQ(VoskGetStatisticsSummary(node(), &summary), 0x486B6004u);
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&summary);
  for (std::size_t i = 0; i < sizeof summary; ++i) EXPECT_EQ(bytes[i], 0u) << i;
}

TEST_F(NorlDiagTest, ASummaryWithoutTheFamilyContextIsRefused) {
  void* context = node()->FamilyContext;
  node()->FamilyContext = nullptr;
  ASSERT_TRUE(DiagStartLog(bench_->LogPath(), NORL_DIAG_DEBUG_SUMMARY));
  VOSK_STATISTICS_SUMMARY summary;
  std::memset(&summary, 0xA5, sizeof summary);
  EXPECT_EQ(VoskGetStatisticsSummary(node(), &summary), 0x486B6004u);
  node()->FamilyContext = context;
  EXPECT_NE(DiagLogText(bench_->LogPath()).find("Error: Couldn't get pointer to Hw Statistics \n"), std::string::npos);
  EXPECT_EQ(summary.TotalPacketsTransmitted, 0u);
}

TEST_F(NorlDiagTest, ChecksumAndRegisterTestsPassOnAHealthyAdapter) {
  for (std::uint32_t id : {1u, 3u}) {
    EXPECT_EQ(VoskPerformDiagnosticTest(node(), nullptr, 0, id, nullptr, nullptr, 0), OXA_SUCCESS) << id;
  }
  bench_->ExpectNothingHeld();
  std::uint32_t out = 0;
  EXPECT_EQ(bench_->Registers(&out), OXA_SUCCESS);
  EXPECT_EQ(out, 0xFFFFFFFFu);
  EXPECT_EQ(bench_->Register(kPfState), 0x5u);
  EXPECT_EQ(MisuseText(bench_->model()), "");
  // A missing out value is refused before any register is touched.
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskNorlTestAdapterRegisters(node(), nullptr, &stop), 1u);
}

TEST_F(NorlDiagTest, ChecksumTestLeavesOwnershipItFoundHeld) {
  ASSERT_EQ(OxaAcquireFlashOwnership(handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(VoskPerformDiagnosticTest(node(), nullptr, 0, 1, nullptr, nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlFamily(handle())->flash_ownership_held, 1);
  EXPECT_NE(bench_->model().firmware().resource_holder(sim::kNorlResourceNvm), -1);
  ASSERT_EQ(OxaReleaseFlashOwnership(handle()), OXA_SUCCESS);
  bench_->ExpectNothingHeld();
}

TEST(NorlDiagBench, AStoredChecksumOneOffFailsTheChecksumTest) {
  HundredGNode bench({{"image", {{"bad_checksum", true}}}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), NORL_DIAG_DEBUG_EEPROM | NORL_DIAG_DEBUG_FLASH));
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 1, nullptr, nullptr, 0), kEepromTestFailed);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("Checksum validation failed. Error: "), std::string::npos) << log;
  EXPECT_NE(log.find("Releasing FLASH ownership\n"), std::string::npos) << log;
  bench.ExpectNothingHeld();
}

TEST(NorlDiagBench, AFailingRowFailsTheTestWhichGoesOnToTheLastRow) {
  // PFPCI_STATUS1 reads 0; PFGEN_STATE holds 0x3 before the test.
  HundredGNode bench({{"registers", {{"0x9DA00", "0x0"}, {"0x88000", "0x3"}}}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), NORL_DIAG_DEBUG_REGISTERS | NORL_DIAG_DEBUG_REGISTER_PASS));
  std::uint32_t out = 0;
  EXPECT_EQ(bench.Registers(&out), kRegisterTestFailed);
  EXPECT_EQ(out, kPfState);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("Result of test of register 'PFPCI_STATUS1' (0x0009DA00): FAILED - READ: 0x00000000 - "
                     "EXPECTED: 0x00000001\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Result of test of register 'PFGEN_STATE' (0x00088000): OK - READ ON ENTRY: 0x00000003 / "
                     "EXPECTED: 0x00000000 / WRITE: 0x0000000F / WRITTEN: 0x0000000F\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(bench.Register(kPfState), 0x3u);
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 3, nullptr, nullptr, 0), kRegisterTestFailed);
}

}  // namespace diag_norl_table_test
