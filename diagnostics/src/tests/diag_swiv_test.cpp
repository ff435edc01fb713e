// The switch-family diagnostics on a machine with only the default machine's
// switch PEP (its bus found by the model's kind): the test-function table the
// node gets from hook 7, the supported tests with and without BAR4, the
// default loopback mode, the family context, the counters and the summary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/adapters/module6/swiv_d_loopback.h"
#include "sdk/oxa/adapters/module6/swiv_d_msix.h"
#include "sdk/oxa/adapters/module6/swiv_d_regs.h"
#include "sdk/oxa/adapters/module6/swiv_d_rxcsum.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/machine_loader.h"

namespace {

// Comes back together with the full count when the caller's array is too short, so the caller can
// tell how many entries to provide.
constexpr OXA_STATUS kNotEnoughSpace = 0xC86A0002;
// Wrong pointers and wrong checksums both end in this one status; only the logged line tells them
// apart, which is why the flash cases also check the log.
constexpr OXA_STATUS kFlashTestFailed = 0xC86B8015;

// The bus of the default machine's switch PEP, found by its model's kind.
int SwivDiagSwitchBus() {
  // The description is held in a local so that the references taken in the loop stay valid. It is
  // const, so operator[] cannot add a missing key: each function visited must already have a model
  // object.
  const nlohmann::json d = sim::DefaultMachineDescription();
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    const nlohmann::json& model = f["model"];
    // A virtual function can share the kind, so kind alone is not enough. A model without a "vf"
    // field counts as not virtual, and the first match wins.
    if (model.value("kind", "") == "swiv" && !model.value("vf", false)) return f["bus"].get<int>();
  }
  return -1;
}

// The switch PEP alone, its model fields updated from `model`.
nlohmann::json SwivDiagMachine(const nlohmann::json& model) { return DiagDefaultMachineBus(SwivDiagSwitchBus(), model); }

// The PEP's node, opened through the diagnostics library with the debug log
// on from the listing on.
class SwivDiagNode {
 public:
  // Any step that fails returns early and leaves node_ null, while the destructor still gets
  // whatever was built so far. Tests must therefore check node() before using it.
  explicit SwivDiagNode(const nlohmann::json& model = nlohmann::json::object(),
                        std::uint32_t init_flags = VOSK_INIT_FLAG_TXRX) {
    _OxaResetDebugState();
    // The environment belongs to the whole test process and outlives each machine, so a value left
    // in it is removed before the library starts; the log wanted here is opened explicitly further
    // down.
    unsetenv("TORQ_DEBUG_LOG");
    // Created before the adapters are listed, because the listing has to find this machine.
    // LogPath() also dereferences the pointer without a check.
    machine_ = new sim::TempMachine(SwivDiagMachine(model));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    // Index 0 is enough: the machine was cut down to the switch PEP's bus, so there is no other
    // adapter to choose between.
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, 0);
    if (candidate == nullptr) return;
    // Started before VoskInitializeAdapter because the table test looks for lines logged during
    // initialisation, such as the entry into _VoskSwivSetupFunctionTable.
    if (!DiagStartLog(LogPath(), 0xFFFFFFFFu)) return;
    status_ = VoskInitializeAdapter(init_flags, candidate);
    // Published only after success, so a non-null node() means an initialised adapter; the failing
    // status stays readable through status().
    if (status_ == OXA_SUCCESS) node_ = candidate;
  }
  ~SwivDiagNode() { DiagCloseNode(machine_, list_, node_); }
  // A copy would hand the same three pointers to DiagCloseNode a second time.
  SwivDiagNode(const SwivDiagNode&) = delete;
  SwivDiagNode& operator=(const SwivDiagNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_STATUS status() const { return status_; }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::string Log() { return DiagLogText(LogPath()); }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  // Keeps this value when the constructor gave up before VoskInitializeAdapter, which separates a
  // failed setup from a status the library returned.
  OXA_STATUS status_ = 0xFFFFFFFF;
};

// Indices come out in ascending order, so the result can be compared whole with a sorted list: an
// unexpectedly filled slot fails the comparison just as a missing one does.
std::vector<std::uint32_t> SwivDiagFilledSlots(const VOSK_ADAPTER_NODE* node) {
  std::vector<std::uint32_t> filled;
  for (std::uint32_t i = 0; i < VOSK_TEST_FUNCTION_COUNT; ++i)
    if (node->TestFunctions.Slots[i] != nullptr) filled.push_back(i);
  return filled;
}

TEST(SwivDiagTable, HookSevenFillsTheFamilyTable) {
  // Checked before a machine is built, since -1 is no bus to build one from.
  ASSERT_GE(SwivDiagSwitchBus(), 0);
  SwivDiagNode bench;
  ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
  VOSK_ADAPTER_NODE* node = bench.node();
  const std::string log = bench.Log();
  // The position found here is where the next search starts, so the fill line counts only if it
  // was logged after the setup function was entered.
  const std::size_t hook = log.find("Entering _VoskSwivSetupFunctionTable\n");
  ASSERT_NE(hook, std::string::npos);
  EXPECT_NE(log.find("Entering _VoskSwivFillTestFunctionTable\n", hook), std::string::npos);
  // The other family's setup must not have run at all, not even before this one.
  EXPECT_EQ(log.find("Entering _VoskNorlSetupFunctionTable"), std::string::npos);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node), &_VoskSwivLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestLoopback>(node), &_VoskSwivTestLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestSwitchLoopback>(node), &_VoskSwivTestSwitchLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node), &_VoskSwivRunPreconfiguredLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPushMode>(node), &_VoskSwivTestPushMode);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFlash>(node), &_VoskSwivTestFlash);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetStatisticsSummary>(node), &_VoskSwivGetStatisticsSummary);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(node), &_VoskSwivGetSupportedTests);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node), &_VoskSwivSelectDefaultLoopbackMode);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CreateFamilyContext>(node), &_VoskSwivAllocateFamilyContext);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node), &_VoskSwivGetDefaultLinkSettings);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node), &_VoskSwivUpdatePacketCounters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node), &_VoskSwivGetTransmitCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node), &_VoskSwivGetReceiveCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterMsixInterrupts>(node), &_VoskSwivTestMsiXInterrupts);
  // From here through UpdateThroughput the slots hold the library's common functions; the family's
  // own return with the register test.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node), &_VoskGenericTransmitAndReceiveSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitSamePacket>(node), &_VoskGenericTransmitSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CustomBlastTransmit>(node), &_VoskCustomBlastTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestLink>(node), &_VoskGenericTestLink);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmit>(node), &_VoskGenericTestTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestCustomBlastTransmit>(node), &_VoskGenericTestCustomBlastTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestReceive>(node), &_VoskGenericTestReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node), &_VoskGenericTestFixedSpeedTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFixedSpeedReceive>(node), &_VoskGenericTestFixedSpeedReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceive>(node), &_VoskGenericTestTransmitAndReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestSender>(node), &_VoskGenericTestSender);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestResponder>(node), &_VoskGenericTestResponder);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node), &_VoskGenericTestTransmitAndReceiveLockStep);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node),
            &_VoskGenericTestTransmitAndReceiveUntilStopped);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTxChecksumOffload>(node), &_VoskGenericTestTxChecksumOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestVlan>(node), &_VoskGenericTestVlan);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestRxChecksumOffload>(node), &_VoskGenericTestRxChecksumOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestRxFilters>(node), &_VoskGenericTestRxFilters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestRssOffload>(node), &_VoskGenericTestRssOffload);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateThroughput>(node), &_VoskGenericUpdateThroughput);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterRegisters>(node), &_VoskSwivTestAdapterRegisters);
  // Despite the slot's name, this is the receive-checksum verdict function, which the common
  // receive checksum test above calls for its frames.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ReceivePacket>(node), &_VoskSwivCheckRxChecksumOffload);
  // 37 indices, as many as the slot comparisons above. A newly filled slot needs its index here,
  // in ascending place, as well as an address check.
  const std::vector<std::uint32_t> filled = {0,  1,  2,  3,  5,  6,  7,  10, 11, 16, 20, 22, 25, 26, 27, 28, 29, 30,
                                             31, 32, 33, 37, 38, 46, 49, 50, 55, 70, 75, 76, 77, 78, 84, 86, 102, 103, 106};
  EXPECT_EQ(SwivDiagFilledSlots(node), filled);
  // The default loopback mode is switch loopback, and the family context a
  // zeroed counters record.
  EXPECT_EQ(node->LoopbackMode, 6u);
  ASSERT_NE(node->FamilyContext, nullptr);
  // Read as raw bytes so that the whole record is compared, whatever its fields. This holds only
  // while the node has sent nothing.
  const auto* context = static_cast<const std::uint8_t*>(node->FamilyContext);
  EXPECT_EQ(std::vector<std::uint8_t>(context, context + SWIV_DIAG_CONTEXT_BYTES),
            std::vector<std::uint8_t>(SWIV_DIAG_CONTEXT_BYTES, 0));
}

// Supported ids by capacity, with and without BAR4: nothing is written past
// the capacity, the full count always comes back.
TEST(SwivDiagTable, SupportedTestsByCapacityAndBar4) {
  // The order is checked too. The flash test, 63, comes last, so the 11 ids expected without BAR4
  // are simply the first 11 of this list and one array serves both settings.
  const std::vector<std::uint32_t> all = {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11, 63};
  struct Case {
    bool without_bar4;
    std::uint32_t capacity;
    std::uint32_t count;
    OXA_STATUS status;
  };
  // Each setting is tried with room to spare, with an exact fit and one entry short. For example,
  // capacity 11 with BAR4 must give kNotEnoughSpace, a count of 12, ids[0] to ids[10] filled and
  // ids[11] to ids[15] untouched.
  const Case cases[] = {{false, 16, 12, OXA_SUCCESS}, {false, 12, 12, OXA_SUCCESS}, {false, 11, 12, kNotEnoughSpace},
                        {false, 0, 12, kNotEnoughSpace}, {true, 16, 11, OXA_SUCCESS}, {true, 11, 11, OXA_SUCCESS},
                        {true, 10, 11, kNotEnoughSpace}};
  // The grant is part of the machine's description, so each setting needs its own machine; the
  // cases for one setting then share its node.
  for (bool without_bar4 : {false, true}) {
    // Without the grant the PEP opens without its BAR4 window.
    SwivDiagNode bench(without_bar4 ? nlohmann::json{{"bar4_grant", false}} : nlohmann::json::object());
    ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
    for (const Case& c : cases) {
      if (c.without_bar4 != without_bar4) continue;
      // Sized for the largest capacity and filled with a value that is no listed id, so a write
      // past a smaller capacity shows up.
      std::vector<std::uint32_t> ids(16, 0xEEEEEEEE);
      // Goes in as the capacity and comes back as the number of supported tests, so it is set
      // again for each case.
      std::uint32_t count = c.capacity;
      EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(bench.node())(bench.node(), &count, ids.data()), c.status)
          << without_bar4 << " " << c.capacity;
      EXPECT_EQ(count, c.count) << without_bar4 << " " << c.capacity;
      // The smaller of the two: a short array is still filled up to its capacity even though the
      // call fails. With capacity 16 and count 12, entries 12 to 15 must keep their filler.
      const std::uint32_t stored = c.capacity < c.count ? c.capacity : c.count;
      for (std::uint32_t i = 0; i < stored; ++i) EXPECT_EQ(ids[i], all[i]) << c.capacity << " " << i;
      for (std::uint32_t i = stored; i < ids.size(); ++i) EXPECT_EQ(ids[i], 0xEEEEEEEEu) << c.capacity << " " << i;
    }
    // The runner's answer agrees: the flash test only with BAR4.
    EXPECT_EQ(VoskIsTestSupported(bench.node(), 63) != 0, !without_bar4);
    // Test 56 is in both lists, so it must stay supported when the missing window takes away the
    // flash test.
    EXPECT_NE(VoskIsTestSupported(bench.node(), 56), 0);
  }
}

// The flash test by the NVM's bank selector, active-bank pointer and
// checksum: byte 11 bit 0 picks the bank whose pointer bytes 1-3 must hold.
TEST(SwivDiagFlash, ActivePointerMustMatchTheSelectedBankAndChecksumsHold) {
  const struct {
    const char* name;
    nlohmann::json nvm;
    OXA_STATUS status;
    const char* line;
  } cases[] = {
      {"bank A", nlohmann::json::object(), OXA_SUCCESS, nullptr},
      {"bank B", {{"bank_b_active", true}}, OXA_SUCCESS, nullptr},
      // Bank B selected, bytes 1-3 still pointing at bank A.
      {"stale B", {{"bank_b_active", true}, {"active_pointer", 0x4000}}, kFlashTestFailed,
       "Flash test failed because pointers were incorrect\n"},
      {"stale A", {{"active_pointer", 0x6000}}, kFlashTestFailed, "Flash test failed because pointers were incorrect\n"},
      {"checksum", {{"base_checksum_broken", true}}, kFlashTestFailed,
       "Flash test failed because checksums were incorrect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The NVM content comes from the description, so each case gets a fresh machine. Unlike the
    // other tests here, this one also passes SWIV_INIT_FLASH when opening the node.
    SwivDiagNode bench(nlohmann::json{{"nvm", c.nvm}}, VOSK_INIT_FLAG_TXRX | SWIV_INIT_FLASH);
    ASSERT_NE(bench.node(), nullptr) << std::hex << bench.status();
    EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 63, nullptr, nullptr, 0), c.status);
    const std::string log = bench.Log();
    // For a passing case no failure text may appear at all. For a failing one the first "Flash
    // test failed" must sit exactly where the expected line does, so no different failure was
    // logged before it.
    EXPECT_EQ(log.find("Flash test failed"), c.line == nullptr ? std::string::npos : log.find(c.line));
    // Needed beside the comparison above, which would also hold if neither text were in the log,
    // both searches then giving npos.
    if (c.line != nullptr) EXPECT_NE(log.find(c.line), std::string::npos);
  }
}

}  // namespace
