// The 100G hardware code's link and PHY commands on the simulated controller:
// what each command carries, the link status refresh into the port record,
// the media type of PHY types, the MAC configuration's link query, the slow
// platform, the flow-control update of the PHY's pause bits, and the MAC
// address records of the firmware.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_phy.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/clock.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

class NorlLinkTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
    port_.hw = &hw_;
    port_.virt_port = 0;
    hw_.port_info = &port_;
    hw_.num_ports = 1;
  }
  void TearDown() override {
    hw_.port_info = nullptr;
    NorlTest::TearDown();
  }
  sim::NorlModel& model() { return static_cast<ModelDevice&>(dev()).model(); }
  sim::NorlPort& port() { return model().firmware().function_port(); }
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> out;
    for (const SeenCommand& c : dev().Commands())
      if (c.desc.opcode == opcode) out.push_back(c);
    return out;
  }
  void Fail(std::uint16_t opcode, int times = -1) {
    Knob k;
    k.opcode = opcode;
    k.return_code = 14;
    k.times = times;
    dev().AddKnob(k);
  }
  NORL_PORT_INFO port_{};
};

// Report modes: bits 1 and 2 only; mode 2 saves the port's PHY types, mode 4 does not.
NORL_MODEL_TEST(NorlLinkTest, CapabilityReportModes) {
  std::vector<std::uint8_t> caps(NORL_PHY_CAPS_SIZE);
  for (std::uint8_t bad : {1, 3, 8, 9}) EXPECT_EQ(norl_aq_get_phy_caps(&port_, false, bad, caps.data(), nullptr), -1);
  EXPECT_EQ(norl_aq_get_phy_caps(&port_, false, 2, nullptr, nullptr), -1);
  EXPECT_TRUE(dev().Commands().empty());
  ASSERT_EQ(norl_aq_get_phy_caps(&port_, false, 4, caps.data(), nullptr), NORL_SUCCESS);
  EXPECT_EQ(port_.phy_type_low, 0u);
  ASSERT_EQ(norl_aq_get_phy_caps(&port_, true, 6, caps.data(), nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_get_phy_caps(&port_, false, 2, caps.data(), nullptr), NORL_SUCCESS);
  EXPECT_EQ(port_.phy_type_low, sim::kNorlDefaultMediaPhyTypes);
  const std::vector<SeenCommand> sent = CommandsOf(0x0600);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(norl_desc_get16(&sent[1].desc, 18), 7);  // qualified modules | report mode 6
  EXPECT_EQ(norl_desc_get16(&sent[2].desc, 18), 2);
  EXPECT_EQ(sent[2].desc.flags & NORL_AQ_FLAG_BUF, NORL_AQ_FLAG_BUF);
  EXPECT_EQ(sent[2].desc.datalen, 560);
}

// The refresh fills the port record from the answer, keeps the previous status and
// clears the request; a failed query leaves the stored status as it was.
NORL_MODEL_TEST(NorlLinkTest, LinkStatusRefresh) {
  sim::advance_ns(1'000'000'000);
  port_.link_info.link_speed = 0x20;  // what was there before
  port_.get_link_info = 1;
  bool up = false;
  ASSERT_EQ(norl_get_link_status(&port_, &up), NORL_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(port_.get_link_info, 0);
  EXPECT_EQ(port_.link_info_old.link_speed, 0x20);
  EXPECT_EQ(port_.link_info.link_speed, 0x400);
  EXPECT_EQ(port_.link_info.phy_type_low, 1ull << 51);
  EXPECT_EQ(port_.link_info.link_info, 0x41);
  EXPECT_EQ(port_.link_info.lse_ena, 1);       // the refresh turns events on
  EXPECT_EQ(port_.link_info.max_frame_size, 9728);
  EXPECT_EQ(port_.media_type, NORL_MEDIA_DA);
  EXPECT_EQ(port_.fc_mode, NORL_FC_FULL);
  EXPECT_EQ(port_.link_info.module_type[0], port().config().module_type[0]);  // module present: caps asked
  const std::vector<SeenCommand> sent = CommandsOf(0x0607);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(norl_desc_get16(&sent[0].desc, 18), 3);
  ASSERT_EQ(CommandsOf(0x0600).size(), 1u);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0600)[0].desc, 18), 4);

  // Without the request the stored status answers.
  ASSERT_EQ(norl_aq_set_link_restart_an(&port_, false, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_get_link_status(&port_, &up), NORL_SUCCESS);
  EXPECT_TRUE(up);
  Fail(0x0607);
  port_.get_link_info = 1;
  EXPECT_EQ(norl_get_link_status(&port_, &up), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(port_.link_info.link_speed, 0x400);
  EXPECT_EQ(port_.get_link_info, 1);
  EXPECT_EQ(Count(Log(), "get link status error, status = -100\n"), 1);

  // An empty cage: no module type is asked for, and the old one stays.
  dev().ClearKnobs();
  dev().ClearCommands();
  model().firmware().config().port.module_present = false;
  ASSERT_EQ(norl_update_link_info(&port_), NORL_SUCCESS);
  EXPECT_EQ(port_.link_info.link_info & NORL_MEDIA_AVAILABLE, 0);
  EXPECT_EQ(port_.link_info.module_type[0], port().config().module_type[0]);
  EXPECT_EQ(CommandsOf(0x0607).size(), 1u);
  EXPECT_TRUE(CommandsOf(0x0600).empty());
}

// Each command's descriptor as the firmware reads it, and what the port keeps.
NORL_MODEL_TEST(NorlLinkTest, CommandsReachThePort) {
  NORL_PHY_CFG cfg{(1ull << 20) | (1ull << 13), 0, 0x2B, 0x5, 0x1234, 0x5678, 0x41};
  EXPECT_EQ(norl_aq_set_phy_cfg(&hw_, 0, nullptr, nullptr), -1);
  ASSERT_EQ(norl_aq_set_phy_cfg(&hw_, 0, &cfg, nullptr), NORL_SUCCESS);
  const auto& stored = port().phy_config();
  const std::uint8_t expected[24] = {0x00, 0x20, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0x2B, 0x05, 0x34, 0x12, 0x78, 0x56, 0x41, 0};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(stored[i], expected[i]) << i;
  EXPECT_EQ(Count(Log(), "caps = 0x2b\n"), 1);
  EXPECT_EQ(CommandsOf(0x0601)[0].desc.flags & 0x1400, 0x1400);

  ASSERT_EQ(norl_aq_set_mac_loopback(&hw_, true, nullptr), NORL_SUCCESS);
  EXPECT_TRUE(port().MacLoopback());
  ASSERT_EQ(norl_aq_set_mac_loopback(&hw_, false, nullptr), NORL_SUCCESS);
  EXPECT_FALSE(port().MacLoopback());
  ASSERT_EQ(norl_aq_set_event_mask(&hw_, 0, 0x2, nullptr), NORL_SUCCESS);
  EXPECT_EQ(port().event_mask(), 0x2);
  ASSERT_EQ(norl_aq_set_port_params(&port_, 0x21, true, false, true, nullptr), NORL_SUCCESS);
  EXPECT_EQ(port().port_flags(), 0x5);
  EXPECT_EQ(port().bad_frame_vsi(), 0x21);

  // A restart with the link bit: down now, up after the link time.
  ASSERT_EQ(norl_aq_set_link_restart_an(&port_, true, nullptr), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get8(&CommandsOf(0x0605)[0].desc, 18), 6);
  EXPECT_FALSE(port().LinkUp(sim::now_ns()));
  sim::advance_ns(600'000'000);
  EXPECT_TRUE(port().LinkUp(sim::now_ns()));
  EXPECT_EQ(port().Speed(sim::now_ns()), 0x80);  // the 25G type is the best configured
  ASSERT_EQ(norl_aq_set_link_restart_an(&port_, false, nullptr), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get8(&CommandsOf(0x0605)[1].desc, 18), 2);
  sim::advance_ns(600'000'000);
  EXPECT_FALSE(port().LinkUp(sim::now_ns()));
}

// Outside switch mode the MAC configuration asks the link first and carries
// the port's pacing and two register halves; a failed link query ends it.
NORL_MODEL_TEST(NorlLinkTest, MacConfiguration) {
  EXPECT_EQ(norl_aq_set_mac_cfg(&hw_, 0, nullptr), -1);
  dev().SetRegister(0x1E37E0, 0xABCD1234);
  dev().SetRegister(0x1E3900, 0x00005678);
  ASSERT_EQ(norl_aq_set_mac_cfg(&hw_, 9000, nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev().Commands().size(), 3u);  // link status, module caps, MAC configuration
  EXPECT_EQ(dev().Commands()[0].desc.opcode, 0x0607);
  const NORL_AQ_DESC& mac = dev().Commands()[2].desc;
  EXPECT_EQ(mac.opcode, 0x0603);
  EXPECT_EQ(norl_desc_get16(&mac, 16), 9000);
  EXPECT_EQ(norl_desc_get16(&mac, 20), 0x1234);
  EXPECT_EQ(norl_desc_get16(&mac, 22), 0x5678);
  EXPECT_EQ(port().max_frame(), 9000);
  dev().ClearCommands();
  Fail(0x0607);
  EXPECT_EQ(norl_aq_set_mac_cfg(&hw_, 9000, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_TRUE(CommandsOf(0x0603).empty());
}

// The slow platform answers link status and PHY configuration without the firmware.
NORL_MODEL_TEST(NorlLinkTest, SlowPlatform) {
  hw_.slow_platform = 1;
  NORL_LINK_STATUS out{};
  port_.get_link_info = 1;
  ASSERT_EQ(norl_aq_get_link_info(&port_, true, &out, nullptr), NORL_SUCCESS);
  EXPECT_EQ(out.phy_type_low, 4u);
  EXPECT_EQ(out.an_info, 0x80);
  EXPECT_EQ(port_.media_type, NORL_MEDIA_BASET);
  EXPECT_EQ(port_.get_link_info, 0);
  NORL_PHY_CFG cfg{};
  EXPECT_EQ(norl_aq_set_phy_cfg(&hw_, 0, &cfg, nullptr), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
}

// The firmware's MAC address records: the LAN address of the first record
// goes into the port's two addresses; an answer without the valid bit
// changes nothing; the record count is believed only as far as the buffer.
NORL_MODEL_TEST(NorlLinkTest, MacAddressRead) {
  std::uint8_t records[8] = {};
  hw_.num_ports = 0;
  EXPECT_EQ(norl_aq_manage_mac_read(&hw_, records, sizeof records, nullptr), NORL_ERR_NOT_READY);
  hw_.num_ports = 1;
  EXPECT_EQ(norl_aq_manage_mac_read(&hw_, records, 7, nullptr), NORL_ERR_BUF_TOO_SHORT);
  EXPECT_TRUE(dev().Commands().empty());

  Knob invalid;
  invalid.opcode = 0x0107;
  invalid.patches = {{16, {0x00, 0x00}}};
  invalid.times = 1;
  dev().AddKnob(invalid);
  const std::uint8_t before[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(port_.lan_addr, before, 6);
  std::memcpy(port_.perm_addr, before, 6);
  EXPECT_EQ(norl_aq_manage_mac_read(&hw_, records, sizeof records, nullptr), NORL_ERR_CFG);
  EXPECT_EQ(std::memcmp(port_.lan_addr, before, 6), 0);
  EXPECT_EQ(std::memcmp(port_.perm_addr, before, 6), 0);
  EXPECT_EQ(Count(Log(), "got invalid MAC address\n"), 1);

  // A count of 255 records in an answer of one: only the one is read.
  Knob many;
  many.opcode = 0x0107;
  many.patches = {{20, {0xFF}}};
  dev().AddKnob(many);
  ASSERT_EQ(norl_aq_manage_mac_read(&hw_, records, sizeof records, nullptr), NORL_SUCCESS);
  EXPECT_EQ(std::memcmp(port_.lan_addr, records + 2, 6), 0);
  EXPECT_EQ(std::memcmp(port_.perm_addr, records + 2, 6), 0);
  EXPECT_NE(std::memcmp(port_.lan_addr, before, 6), 0);
}

struct MediaCase {
  std::uint64_t low, high;
  std::uint32_t media;
};

TEST(NorlMediaType, ByPhyType) {
  const MediaCase cases[] = {
      {1ull << 0, 0, 2},  {1ull << 19, 0, 2}, {1ull << 3, 0, 1},  {1ull << 63, 0, 1}, {1ull << 52, 0, 1},
      {1ull << 5, 0, 3},  {1ull << 60, 0, 3}, {1ull << 13, 0, 4}, {1ull << 51, 0, 4}, {1ull << 61, 0, 4},
      {1ull << 1, 0, 0},  {1ull << 57, 0, 0}, {(1ull << 13) | (1ull << 51), 0, 0},
      {0, 1, 3},          {0, 2, 0},          {1ull << 13, 1, 0}, {0, 0, 0},
  };
  for (const MediaCase& c : cases) {
    EXPECT_EQ(norl_media_type_of(c.low, c.high), c.media) << std::hex << c.low << " " << c.high;
  }
}

// The pause bits follow the flow-control mode: nothing is sent when they
// already match; a change keeps the rest of the configuration.
NORL_MODEL_TEST(NorlLinkTest, FlowControl) {
  std::uint8_t stage = 9;
  port_.fc_mode = NORL_FC_FULL;  // the port's pause bits are both set at power-up
  ASSERT_EQ(norl_apply_flow_control(&port_, &stage, true), NORL_SUCCESS);
  EXPECT_EQ(stage, 0);
  EXPECT_TRUE(CommandsOf(0x0601).empty());

  port_.fc_mode = NORL_FC_TX_PAUSE;
  ASSERT_EQ(norl_apply_flow_control(&port_, &stage, false), NORL_SUCCESS);
  ASSERT_EQ(CommandsOf(0x0601).size(), 1u);
  EXPECT_EQ(port().phy_config()[16], 0x09);  // link enable kept, transmit pause only
  EXPECT_EQ(port().configured_phy_low(), sim::kNorlDefaultMediaPhyTypes);
  EXPECT_EQ(port_.link_info.link_info & NORL_MEDIA_AVAILABLE, NORL_MEDIA_AVAILABLE);  // refreshed after

  port_.fc_mode = NORL_FC_NONE;
  ASSERT_EQ(norl_apply_flow_control(&port_, &stage, true), NORL_SUCCESS);
  EXPECT_EQ(port().phy_config()[16], 0x28);  // auto link update added

  Fail(0x0600, 1);
  port_.fc_mode = NORL_FC_FULL;
  EXPECT_EQ(norl_apply_flow_control(&port_, &stage, true), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(stage, 1);
  Fail(0x0601, 1);
  EXPECT_EQ(norl_apply_flow_control(&port_, &stage, true), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(stage, 2);
  dev().ClearKnobs();
  // The model carries out a refused command before it answers, so the
  // failed configuration above is in force now: ask for another mode.
  EXPECT_EQ(port().phy_config()[16] & 0x03, 0x03);
  port_.fc_mode = NORL_FC_RX_PAUSE;
  Fail(0x0607);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(norl_apply_flow_control(&port_, &stage, true), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(stage, 3);
  EXPECT_EQ(port().phy_config()[16] & 0x03, 0x02);
  EXPECT_EQ(CommandsOf(0x0607).size(), 12u);  // two earlier refreshes, then ten tries
  EXPECT_GE(sim::now_ns() - before, 900'000'000u);  // 100 ms after each failed try
}

}  // namespace
}  // namespace norl_test
