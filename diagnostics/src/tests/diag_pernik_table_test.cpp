// The 10/100 node's table and small slots through the library on a machine
// with only the 10/100 adapter: the default loopback mode by media and PHY
// id, the supported-test list and its capacity, the PHY-state answers by
// link and speed, the modem check on NVM word 0x0A and the counters after a
// loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/diag_pernik_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module1/pernik_device_ids.h"

namespace diag_pernik_table_test {

// The mode node initialisation picks, by media and PHY id, and only for a
// node opened for transmit and receive.
TEST(PernikDiagTable, DefaultLoopbackModeFollowsMediaAndPhyId) {
  const struct {
    const char* name;
    nlohmann::json model;
    std::uint32_t init_flags;
    std::uint32_t mode;
  } cases[] = {
      {"copper, a PHY with loopback", nlohmann::json::object(), VOSK_INIT_FLAG_TXRX, 2},
      {"PHY id 0x00154061", {{"phy", {{"id", 0x00154061}}}}, VOSK_INIT_FLAG_TXRX, 1},
      {"PHY id 0x004DD061", {{"phy", {{"id", 0x004DD061}}}}, VOSK_INIT_FLAG_TXRX, 1},
      {"fibre board",
       {{"subsystem_vendor_id", PERNIK_FIBER_SUBSYSTEM_VENDOR_ID}, {"subsystem_id", PERNIK_FIBER_SUBSYSTEM_ID}},
       VOSK_INIT_FLAG_TXRX,
       3},
      {"not opened for traffic", {{"phy", {{"id", 0x00154061}}}}, 0x20000000u, 0},
      {"opened with no flags", {{"phy", {{"id", 0x00154061}}}}, 0u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PernikDiagNode n(c.model, c.init_flags);
    ASSERT_NE(n.node, nullptr);
    EXPECT_EQ(n.node->LoopbackMode, c.mode);
    EXPECT_TRUE(n.model().stray_accesses().empty());
  }
}

class PernikDiagSlots : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    n_ = new PernikDiagNode({{"eeprom", {{"contents", {{"10", 1}}}}}}, VOSK_INIT_FLAG_TXRX | 0x60000000u);
  }
  static void TearDownTestSuite() {
    delete n_;
    n_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(n_->node, nullptr); }
  static inline PernikDiagNode* n_ = nullptr;
};

// The family's list (the library adds 17 behind it): every id in order while
// the array has room; a short array gets the first ids, the full count and
// "Not enough space".
TEST_F(PernikDiagSlots, SupportedTestsInOrderAndCapacityEightGetsTheFirstEight) {
  const std::vector<std::uint32_t> expected = {1, 3, 4, 12, 6, 5, 18, 11, 63, 15, 8};
  const auto list = VoskSlot<VOSK_SLOT_GetSupportedTests>(n_->node);
  std::uint32_t ids[16] = {};
  std::uint32_t count = 16;
  ASSERT_EQ(list(n_->node, &count, ids), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), expected);

  std::uint32_t few[10];
  std::fill(std::begin(few), std::end(few), 0xEEEEEEEEu);
  count = 8;
  EXPECT_EQ(list(n_->node, &count, few), PERNIK_DIAG_NOT_ENOUGH_SPACE);
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(std::vector<std::uint32_t>(few, few + 8), std::vector<std::uint32_t>(expected.begin(), expected.begin() + 8));
  EXPECT_EQ(few[8], 0xEEEEEEEEu);
}

// The modem check reads NVM word 0x0A bit 0 (set on this board).
TEST_F(PernikDiagSlots, ModemPresentByNvmWordPasses) { EXPECT_EQ(n_->Run(15), OXA_SUCCESS); }

// Slot 41: code 3 answers a link at 100 Mb/s, code 1 a link at 10 Mb/s.
TEST_F(PernikDiagSlots, PhyStateAnswersLinkAndSpeedCodes) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 15;
  (void)OxaResetLink(n_->node->AdapterHandle, &settings, nullptr);
  EXPECT_EQ(VoskIsLinkModeActive(n_->node, 3), 1);
  EXPECT_EQ(VoskIsLinkModeActive(n_->node, 1), 0);
  EXPECT_EQ(VoskIsLinkModeActive(n_->node, 2), 0);
  // Forced 10 Mb/s full duplex.
  settings.AutoNegotiation = 0;
  settings.ForcedSpeedDuplex = 2;
  (void)OxaResetLink(n_->node->AdapterHandle, &settings, nullptr);
  EXPECT_EQ(VoskIsLinkModeActive(n_->node, 1), 1);
  EXPECT_EQ(VoskIsLinkModeActive(n_->node, 3), 0);
  settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 15;
  (void)OxaResetLink(n_->node->AdapterHandle, &settings, nullptr);
}

// After the family's loopback engine ran 20 frames in MAC loopback, the
// test counters hold them received without errors, and the octet counters
// what went out and came back.
TEST_F(PernikDiagSlots, CountersAfterTheLoopbackEngine) {
  OXA_ADAPTER_HANDLE handle = n_->node->AdapterHandle;
  ASSERT_EQ(OxaStartAdapter(handle), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  ASSERT_EQ(OxaGetLinkSettings(handle, &settings), OXA_SUCCESS);
  settings.LoopbackMode = 1;
  VOSK_TXRX_PARAMETERS p{};
  p.PacketsToSend = 20;
  p.PacketSize = 200;
  p.PacketFormat = 0xFF020000;
  p.VerifyReceiveData = 1;
  std::int32_t stop = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_Loopback>(n_->node)(n_->node, &p, &settings, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(n_->node->Statistics.PacketsSent, 20u);
  VOSK_IEEE_STATISTICS counters{};
  ASSERT_EQ(VoskGetHardwareStatistics(n_->node, &counters), OXA_SUCCESS);
  EXPECT_EQ(counters.Counters[0], 20u);
  EXPECT_EQ(counters.Counters[1], 0u);
  EXPECT_EQ(counters.Counters[2], 0u);
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(n_->node)(n_->node, &sent), OXA_SUCCESS);
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(n_->node)(n_->node, &received), OXA_SUCCESS);
  EXPECT_GE(sent, 20u * 60u);
  EXPECT_GE(received, 20u * 60u);
  // The packets-sent refresh takes the controller's transmit count.
  n_->node->Statistics.PacketsSent = 0;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(n_->node)(n_->node, &p), OXA_SUCCESS);
  EXPECT_EQ(n_->node->Statistics.PacketsSent, 20u);
  settings.LoopbackMode = 0;
  (void)OxaResetLink(handle, &settings, nullptr);
  (void)OxaStopAdapter(handle);
  EXPECT_TRUE(n_->model().stray_accesses().empty());
}

// A link at 100 Mb/s half duplex is state 11 as well; one at 10 Mb/s is 10.
TEST(PernikDiagBoard, PhyStateByThePartnersSpeed) {
  const struct {
    std::uint16_t partner;
    std::uint8_t at10;
    std::uint8_t at100;
  } cases[] = {{0x00A1, 0, 1}, {0x0061, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partner);
    PernikDiagNode n({{"phy", {{"partner_ability", c.partner}}}});
    ASSERT_NE(n.node, nullptr);
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = 15;
    (void)OxaResetLink(n.node->AdapterHandle, &settings, nullptr);
    EXPECT_EQ(VoskIsLinkModeActive(n.node, 1), c.at10);
    EXPECT_EQ(VoskIsLinkModeActive(n.node, 3), c.at100);
  }
}

// Without the NVM bit the board has no modem; without flash no test 63.
TEST(PernikDiagBoard, NoModemBitAndNoFlash) {
  PernikDiagNode n({{"flash", {{"present", false}}}}, VOSK_INIT_FLAG_TXRX | 0x60000000u);
  ASSERT_NE(n.node, nullptr);
  n.StartLog();
  EXPECT_EQ(n.Run(15), PERNIK_DIAG_NO_MODEM);
  (void)n.LogText();
  std::uint32_t ids[16] = {};
  std::uint32_t count = 16;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(n.node)(n.node, &count, ids), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count),
            (std::vector<std::uint32_t>{1, 3, 4, 12, 6, 5, 18, 11, 15, 8}));
}

// The EEPROM test checks the sum over the last word: a board whose last
// word does not make the sum fails it.
TEST(PernikDiagBoard, EepromTestFollowsTheChecksumWord) {
  const struct {
    bool checksum;
    bool passes;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checksum);
    PernikDiagNode n({{"eeprom", {{"checksum", c.checksum}}}});
    ASSERT_NE(n.node, nullptr);
    const OXA_STATUS status = n.Run(1);
    if (c.passes) {
      EXPECT_EQ(status, OXA_SUCCESS);
    } else {
      EXPECT_NE(status, OXA_SUCCESS);
    }
  }
}

// The IP security slot stays empty: the test is the module's own.
TEST_F(PernikDiagSlots, TheIpSecuritySlotStaysEmpty) {
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestIpSecurity>(n_->node), nullptr);
  EXPECT_NE(VoskSlot<VOSK_SLOT_TestModem>(n_->node), nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(n_->node), nullptr);
}

}  // namespace diag_pernik_table_test
