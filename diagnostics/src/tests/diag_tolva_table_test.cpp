// The 1G test-function table on the default machine's Hosmi (NIC 10) and
// Pembrix (NIC 11) and on one-adapter benches of other MAC types: the
// supported tests by MAC type, media, link mode and manageability, the
// conditional slots, the family context, the default link settings, the test
// link speed and the counters after frames in PHY loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/machine_loader.h"

#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
#include <sanitizer/lsan_interface.h>
#endif

namespace diag_tolva_table_test {

// One 1G adapter of the given device id alone on a small machine; model:
// more model fields.
nlohmann::json Bench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

std::vector<std::uint32_t> Supported(VOSK_ADAPTER_NODE* node) {
  std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
  std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
  EXPECT_EQ(VoskGetSupportedTests(node, &count, ids), OXA_SUCCESS);
  return {ids, ids + count};
}



// A node opened on a machine description for one test and closed after it.
class OpenNode {
 public:
  explicit OpenNode(const nlohmann::json& description, std::uint32_t flags = VOSK_INIT_FLAG_TXRX) {
    node_ = DiagOpenFirstNode(description, flags, machine_, list_);
  }
  ~OpenNode() {
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }
  OpenNode(const OpenNode&) = delete;
  OpenNode& operator=(const OpenNode&) = delete;
  VOSK_ADAPTER_NODE* node() const { return node_; }
  sim::TempMachine* machine() const { return machine_; }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

bool Filled(const VOSK_ADAPTER_NODE* node, VOSK_TEST_SLOT slot) { return node->TestFunctions.Slots[slot] != nullptr; }

// The library appends 17 "Loopback" after the family's list whenever it
// holds 5 or 6.
struct ListCase {
  const char* name;
  nlohmann::json description;
  std::vector<std::uint32_t> expected;
};

TEST(TolvaSupportedTests, ListsFollowMacTypeMediaAndLinkMode) {
  const ListCase cases[] = {
      // Copper Hosmi: external loopback and TDR (copper, id >= 7), MAC
      // loopback (copper between 60 and 64), 23 (60-67); no flash, no 63.
      {"Hosmi", DiagDefaultMachineBus(0x76),
       {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 23, 17}},
      // Pembrix: its flash gives 63; 68 is past the 60-67 rules (5 without the
      // media check, no 23); the offload ids, 33/40/46, EEE and the Pembrix row.
      {"Pembrix", DiagDefaultMachineBus(0x77),
       {3,  1,  63, 2,  4,  12, 11, 17, 18, 31, 6,  8,  13, 5,  44, 19, 22, 20,
        21, 30, 41, 33, 40, 46, 48, 49, 50, 55, 51, 52, 54, 53, 17}},
      // Fiber Mobry: no external loopback or TDR, nothing from id 20 on.
      {"Mobry fiber", Bench("0x1A20"), {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 5, 17}},
      // Sorvo (id 6): no MAC loopback.
      {"Sorvo", Bench("0x1A26"), {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 17}},
      // Sibbel (id 69): no EEPROM test.
      {"Sibbel", Bench("0x1AB8"),
       {3, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 30, 41, 33, 40, 46, 48, 17}},
      // Cuvat: MSI-X (id 31) and, with its PHY of type 8, PHY power-down and
      // link disconnect.
      {"Cuvat", Bench("0x1A10"),
       {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 42, 43, 30, 17}},
      // Jarnel: 34 and 36, and its offloads.
      {"Jarnel", Bench("0x1A90"),
       {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 23, 34, 36, 27, 28, 29, 30, 17}},
      // Fennet: no FIFO test, 32 and HW alarms.
      {"Fennet", Bench("0x1AA0"),
       {3, 1, 4, 12, 11, 17, 18, 31, 6, 8, 13, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46, 47, 48, 17}},
      // The external-loopback device id: 8 and 13 on a SerDes port; PHY
      // loopback for the SerDes link mode; no MAC loopback off copper.
      {"Hosmi fiber id", Bench("0x1A81"), {3, 1, 2, 4, 12, 11, 17, 18, 31, 6, 8, 13, 44, 19, 22, 20, 21, 23, 17}},
      // Another SerDes Hosmi: its link mode (5) is none of the three, so no
      // PHY loopback, and no external loopback.
      {"Hosmi SerDes", Bench("0x1A82"), {3, 1, 2, 4, 12, 11, 17, 18, 31, 44, 19, 22, 20, 21, 23}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(Supported(open.node()), c.expected);
  }
}

TEST(TolvaSupportedTests, ManageabilityLeavesOnlyTheNvmTests) {
  // The firmware owns the port (0x5820 bit 18) and the adapter was opened
  // with the manageability flag: 3, 1 and the flash test only.
  constexpr std::uint32_t kManageability = 0x10;
  OpenNode open(DiagDefaultMachineBus(0x77, {{"manc", 0x40000}}), VOSK_INIT_FLAG_TXRX | kManageability);
  ASSERT_NE(open.node(), nullptr);
  EXPECT_EQ(Supported(open.node()), (std::vector<std::uint32_t>{3, 1, 63}));
}

TEST(TolvaSupportedTests, ACapacityBelowTheCountKeepsWhatFitsAndCountsAll) {
  OpenNode open(DiagDefaultMachineBus(0x76));
  ASSERT_NE(open.node(), nullptr);
  constexpr std::uint32_t kGuard = 0xA5A5A5A5;
  constexpr std::uint32_t kFamilyCount = 19;   // the Hosmi list without the library's 17
  struct {
    std::uint32_t capacity;
    std::vector<std::uint32_t> stored;
  } const cases[] = {{0, {}}, {3, {3, 1, 2}}, {kFamilyCount - 1, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<std::uint32_t> ids(kFamilyCount + 1, kGuard);
    std::uint32_t count = c.capacity;
    EXPECT_EQ(VoskGetSupportedTests(open.node(), &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, kFamilyCount);
    for (std::uint32_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(ids[i], c.stored[i]) << i;
    EXPECT_EQ(ids[c.capacity], kGuard);
  }
  std::uint32_t count = kFamilyCount;
  std::vector<std::uint32_t> ids(kFamilyCount + 1, kGuard);
  EXPECT_EQ(VoskGetSupportedTests(open.node(), &count, ids.data()), OXA_SUCCESS);
  EXPECT_EQ(count, kFamilyCount);
  EXPECT_EQ(ids[kFamilyCount - 1], 23u);
  EXPECT_EQ(ids[kFamilyCount], kGuard);
}

struct SlotCase {
  const char* name;
  nlohmann::json description;
  VOSK_TEST_SLOT slot;
  bool filled;
};

TEST(TolvaTable, ConditionalSlotsFollowTheMacType) {
  const SlotCase cases[] = {
      {"Hosmi Plaxen", DiagDefaultMachineBus(0x76), VOSK_SLOT_TestPlaxen, true},
      {"Pembrix Plaxen (past 67)", DiagDefaultMachineBus(0x77), VOSK_SLOT_TestPlaxen, false},
      {"Hosmi flash security", DiagDefaultMachineBus(0x76), VOSK_SLOT_TestFlashSecurity, false},
      {"Pembrix flash security", DiagDefaultMachineBus(0x77), VOSK_SLOT_TestFlashSecurity, true},
      {"Hosmi SCTP (below 64)", DiagDefaultMachineBus(0x76), VOSK_SLOT_TestSctpTxCrcOffload, false},
      {"Pembrix SCTP", DiagDefaultMachineBus(0x77), VOSK_SLOT_TestWakeUpFilters, true},
      {"Pembrix five-tuple (64 and 65 only)", DiagDefaultMachineBus(0x77), VOSK_SLOT_Test5TupleFilters, false},
      {"Fennet five-tuple", Bench("0x1AA0"), VOSK_SLOT_Test5TupleFilters, true},
      {"Faddo VLAN (from 20)", Bench("0x1A05"), VOSK_SLOT_TestVlan, true},
      {"Cuvat VLAN", Bench("0x1A10"), VOSK_SLOT_TestVlan, true},
      {"Kelfi VLAN (below 20)", Bench("0x1A24"), VOSK_SLOT_TestVlan, false},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(Filled(open.node(), c.slot), c.filled);
    // Slots of every 1G node, and slots whose routines are still to come.
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterInterrupt>(open.node()), &_VoskTolvaTestAdapterInterrupt);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(open.node()), &_VoskTolvaGetSupportedTests);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_SetLinkSpeed>(open.node()), &_VoskTolvaSetTestLinkSpeed);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_GetHardwareStatistics>(open.node()), &_VoskTolvaGetTestCounters);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFifo>(open.node()), &_VoskGenericTestFifo);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEeprom>(open.node()), &_VoskTolvaTestEeprom);
  }
}

TEST(TolvaTable, TheFirstHookTakesA1GNode) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  std::string log;
  node = DiagOpenFirstNode(DiagDefaultMachineBus(0x76), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  const std::filesystem::path path = machine->directory() / "hooks.log";
  ASSERT_TRUE(DiagStartLog(path, 0x10000));
  EXPECT_EQ(_VoskSetupFunctionTable(node), OXA_SUCCESS);
  log = DiagLogText(path);
  OxaSetDebugPrintMask(0);
  EXPECT_NE(log.find("Entering _VoskTolvaSetupFunctionTable"), std::string::npos);
  EXPECT_NE(log.find("Entering _VoskTolvaFillTestFunctionTable"), std::string::npos);
  EXPECT_EQ(log.find("Entering _VoskPernikSetupFunctionTable"), std::string::npos);
  (void)VoskReleaseAdapter(node);
  DiagCloseNode(machine, list, node);
}

// The default Hosmi, opened once: the family context, link settings, test
// link speeds and counters.
class TolvaHosmiSlots : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(0x76), VOSK_INIT_FLAG_TXRX, machine_, list_);
  }
  static void TearDownTestSuite() {
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }
  void SetUp() override { ASSERT_NE(node_, nullptr); }
  static OXA_ADAPTER_HANDLE handle() { return node_->AdapterHandle; }
  static std::uint32_t Mac(std::uint32_t reg) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), reg, &v), OXA_SUCCESS);
    return v;
  }
  static std::uint16_t Phy(std::uint32_t reg) {
    std::uint16_t v = 0;
    EXPECT_EQ(OxaReadPhyRegister16(handle(), reg, &v), OXA_SUCCESS);
    return v;
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(TolvaHosmiSlots, ASecondFamilyContextGivesTheFirstBack) {
  const auto allocate = VoskSlot<VOSK_SLOT_CreateFamilyContext>(node_);
  ASSERT_NE(allocate, nullptr);
  EXPECT_EQ(allocate(nullptr), OXA_INVALID_PARAMETER);
  ASSERT_NE(node_->FamilyContext, nullptr);
  EXPECT_EQ(allocate(node_), OXA_SUCCESS);
  EXPECT_EQ(allocate(node_), OXA_SUCCESS);
  ASSERT_NE(node_->FamilyContext, nullptr);
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
  // Neither replaced context may be left behind.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(TolvaHosmiSlots, DefaultLinkSettings) {
  VOSK_LINK_SETTINGS s{};
  s.Reserved[0] = 7;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_)(node_, &s), OXA_SUCCESS);
  EXPECT_EQ(s.Size, 36u);
  EXPECT_EQ(s.AutoNegotiation, 1u);
  EXPECT_EQ(s.AdvertisedSpeedDuplex, 0x2Fu);
  EXPECT_EQ(s.FlowControl, 1u);
  EXPECT_EQ(s.ForcedSpeedDuplex, 0u);
  EXPECT_EQ(s.LoopbackMode, 0u);
  EXPECT_EQ(s.Reserved[0], 0u);
}

TEST_F(TolvaHosmiSlots, TestLinkSpeedsForceThePhyAndTheMac) {
  const auto set = VoskSlot<VOSK_SLOT_SetLinkSpeed>(node_);
  VOSK_LINK_SETTINGS before{};
  before.Size = sizeof before;
  ASSERT_EQ(OxaGetLinkSettings(handle(), &before), OXA_SUCCESS);
  // An unsupported speed leaves the link alone.
  EXPECT_EQ(set(node_, 2500, nullptr), 0xC86A0003u);
  VOSK_LINK_SETTINGS after{};
  after.Size = sizeof after;
  ASSERT_EQ(OxaGetLinkSettings(handle(), &after), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  struct {
    std::uint32_t speed;
    std::uint16_t phy_control;
    std::uint32_t ctrl_bits;
  } const cases[] = {{100, 0x2100, 0x1941}, {10, 0x0100, 0x1841}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(set(node_, c.speed, nullptr), OXA_SUCCESS);
    EXPECT_EQ(Phy(0) & 0xE140, c.phy_control);
    EXPECT_EQ(Mac(0) & 0x1B41u, c.ctrl_bits);
  }
}

TEST_F(TolvaHosmiSlots, CountersFollowFramesInPhyLoopback) {
  // 1000 Mb/s: PHY loopback at the top speed, both units on, statistics reset.
  ASSERT_EQ(VoskSlot<VOSK_SLOT_SetLinkSpeed>(node_)(node_, 1000, nullptr), OXA_SUCCESS);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  ASSERT_EQ(OxaGetLinkState(handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LoopbackMode, 2u);
  VOSK_IEEE_STATISTICS counters{};
  ASSERT_EQ(VoskGetHardwareStatistics(node_, &counters), OXA_SUCCESS);
  EXPECT_EQ(counters.Counters[0], 0u);
  std::uint64_t sent_before = 0;
  std::uint64_t received_before = 0;
  ASSERT_EQ(VoskGetTransmitByteCount(node_, &sent_before), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node_, &received_before), OXA_SUCCESS);

  constexpr std::uint64_t kPackets = 20;
  VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(1);
  p->PacketsToSend = kPackets;
  p->PacketSize = 128;
  p->TxPacketPacingDisabled = 1;
  p->ConfirmEveryTransmit = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node_, p, node_->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  OxaFreeMemory(p, __FILE__, __LINE__);

  counters = {};
  counters.Counters[3] = 0x1234;
  ASSERT_EQ(VoskGetHardwareStatistics(node_, &counters), OXA_SUCCESS);
  EXPECT_EQ(counters.Counters[0], kPackets);   // good packets received
  EXPECT_EQ(counters.Counters[1], 0u);         // CRC errors
  EXPECT_EQ(counters.Counters[2], 0u);         // missed packets
  EXPECT_EQ(counters.Counters[3], 0x1234u);    // not the slot's
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  ASSERT_EQ(VoskGetTransmitByteCount(node_, &sent), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node_, &received), OXA_SUCCESS);
  EXPECT_EQ(sent - sent_before, kPackets * 132);
  EXPECT_EQ(received - received_before, kPackets * 132);
  node_->Statistics.PacketsSent = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node_)(node_, nullptr), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, kPackets);
  // Without a context the counters cannot be read.
  void* context = node_->FamilyContext;
  node_->FamilyContext = nullptr;
  EXPECT_EQ(VoskGetHardwareStatistics(node_, &counters), 0xC86A2013u);
  node_->FamilyContext = context;
}

TEST(TolvaDefaults, ZorpaAdvertises2500) {
  OpenNode open(Bench("0x1AC0"));
  ASSERT_NE(open.node(), nullptr);
  VOSK_LINK_SETTINGS s{};
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(open.node())(open.node(), &s), OXA_SUCCESS);
  EXPECT_EQ(s.AdvertisedSpeedDuplex, 0xAFu);
}

}  // namespace diag_tolva_table_test
