// The simulated 100G port behind the firmware's link and PHY commands,
// reached through the tools control queue as software reaches it: the PHY
// capabilities by report mode (0x0600), the stored configuration (0x0601),
// link restart and the link that follows it in virtual time (0x0605), the
// link status answer, its events and their mask (0x0607, 0x0613), the link
// status register, MAC loopback (0x0620), and what a PF reset and a core
// reset leave of the port.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

constexpr int kSet = kNorlToolsSet;
constexpr std::uint32_t kLinkRegister = 0x1E47A0;
constexpr std::uint64_t kMs = 1'000'000;

std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

struct Status {
  std::uint8_t link_info = 0;
  std::uint8_t an_info = 0;
  std::uint16_t max_frame = 0;
  std::uint16_t speed = 0;
  std::uint64_t phy_low = 0;
  std::uint64_t phy_high = 0;
};

Status ParseStatus(const std::vector<std::uint8_t>& a) {
  return {a[2], a[3], Le16(&a[6]), Le16(&a[10]), Le64(&a[16]), Le64(&a[24])};
}

class NorlPortTest : public ::testing::Test {
 protected:
  explicit NorlPortTest(const nlohmann::json& model = nlohmann::json::object()) : bench_(model) {
    bench_.Bring(kSet);
  }

  Status LinkStatus(std::uint16_t lse = 0x2) {
    std::vector<std::uint8_t> out(32, 0);
    const Desc answer = bench_.Send(kSet, Desc(0x0607).set16(18, lse), nullptr, 32, out.data(), false);
    EXPECT_EQ(answer.retval(), 0);
    return ParseStatus(out);
  }
  std::vector<std::uint8_t> Caps(std::uint16_t mode) {
    std::vector<std::uint8_t> out(560, 0);
    const Desc answer = bench_.Send(kSet, Desc(0x0600).set16(18, mode), nullptr, 560, out.data(), false);
    EXPECT_EQ(answer.retval(), 0);
    return out;
  }
  void Configure(std::uint64_t phy_low, std::uint8_t caps) {
    std::array<std::uint8_t, 24> cfg{};
    SetLe32(&cfg[0], static_cast<std::uint32_t>(phy_low));
    SetLe32(&cfg[4], static_cast<std::uint32_t>(phy_low >> 32));
    cfg[16] = caps;
    cfg[22] = 0x41;
    EXPECT_EQ(bench_.Send(kSet, Desc(0x0601), cfg.data(), 24).retval(), 0);
  }
  void Restart(bool up) { EXPECT_EQ(bench_.Send(kSet, Desc(0x0605).set8(18, up ? 6 : 2)).retval(), 0); }

  NorlBench bench_;
};

// A restart drops the link at once; it comes back at the best speed both
// ends run, 500 ms of virtual time later, never earlier.
TEST_F(NorlPortTest, RestartBringsTheLinkUpAtTheBestCommonSpeedAfterItsDelay) {
  EXPECT_EQ(bench_.Reg(kLinkRegister), (1u << 30) | (10u << 26));  // up since power-up: 100G
  Restart(true);
  EXPECT_EQ(bench_.Reg(kLinkRegister), 0u);
  EXPECT_EQ(LinkStatus().link_info, 0x40);  // a module, no link
  advance_ns(499 * kMs);
  EXPECT_EQ(bench_.Reg(kLinkRegister), 0u);
  advance_ns(1 * kMs);
  EXPECT_EQ(bench_.Reg(kLinkRegister), (1u << 30) | (10u << 26));
  const Status s = LinkStatus();
  EXPECT_EQ(s.link_info, 0x41);
  EXPECT_EQ(s.speed, 0x400);
  EXPECT_EQ(s.phy_low, 1ull << 51);  // the cable's 100G type
  EXPECT_EQ(s.phy_high, 0u);
  EXPECT_EQ(s.an_info & 0x60, 0x60);  // both pause directions configured
  EXPECT_EQ(s.max_frame, 9728);
}

struct ConfigCase {
  const char* name;
  std::uint64_t phy_low;
  bool restart_up;
  std::uint16_t speed;       // 0: no link
  std::uint32_t register_code;
};

class NorlPortConfigs : public NorlPortTest, public ::testing::WithParamInterface<ConfigCase> {};

// What the configured PHY types and the restart's link bit give.
TEST_P(NorlPortConfigs, LinkFollowsConfiguration) {
  const ConfigCase& c = GetParam();
  Configure(c.phy_low, 0x0B);
  Restart(c.restart_up);
  advance_ns(600 * kMs);
  const Status s = LinkStatus();
  EXPECT_EQ(s.speed, c.speed);
  EXPECT_EQ((s.link_info & 1) != 0, c.speed != 0);
  EXPECT_EQ(bench_.Reg(kLinkRegister), c.speed ? (1u << 30) | (c.register_code << 26) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorlPortConfigs,
    ::testing::Values(ConfigCase{"every_type", ~0ull, true, 0x400, 10},
                      ConfigCase{"no_type", 0, true, 0, 0},
                      ConfigCase{"25g_only", (1ull << 20) | (1ull << 22) | (1ull << 23), true, 0x80, 7},
                      ConfigCase{"50g_and_10g", (1ull << 36) | (1ull << 13), true, 0x200, 9},
                      ConfigCase{"types_the_cable_lacks", (1ull << 52) | (1ull << 31), true, 0, 0},
                      ConfigCase{"restart_without_link", ~0ull, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Report mode 2 gives the module's abilities; report mode 4 the configuration in force.
TEST_F(NorlPortTest, CapabilitiesByReportMode) {
  Configure((1ull << 20), 0x0A);
  const std::vector<std::uint8_t> module = Caps(2);
  EXPECT_EQ(Le64(&module[0]), kNorlDefaultMediaPhyTypes);
  EXPECT_EQ(module[16] & 0x13, 0x13);  // pause both ways, auto-negotiation
  EXPECT_EQ(module[34], 0x41);
  EXPECT_EQ(module[40], 1);            // one qualified module
  const std::vector<std::uint8_t> active = Caps(4);
  EXPECT_EQ(Le64(&active[0]), 1ull << 20);
  EXPECT_EQ(active[16], 0x0A);
  EXPECT_EQ(active[34], 0x41);
  EXPECT_EQ(active[37], module[37]);   // module type in both
}

// Link events go to the queue that turned them on, while not masked.
TEST_F(NorlPortTest, LinkEventsFollowTheMask) {
  LinkStatus(0x3);  // events on
  Restart(true);
  advance_ns(600 * kMs);
  Desc event(0);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(bench_.TakeEvent(kSet, &event, &data));  // down
  EXPECT_EQ(event.opcode(), 0x0607);
  EXPECT_EQ(ParseStatus(data).link_info & 1, 0);
  ASSERT_TRUE(bench_.TakeEvent(kSet, &event, &data));  // up again
  EXPECT_EQ(ParseStatus(data).link_info & 1, 1);
  EXPECT_EQ(ParseStatus(data).speed, 0x400);
  EXPECT_FALSE(bench_.TakeEvent(kSet, &event));

  EXPECT_EQ(bench_.Send(kSet, Desc(0x0613).set16(24, kNorlEventLinkUpDown)).retval(), 0);
  Restart(true);
  advance_ns(600 * kMs);
  EXPECT_FALSE(bench_.TakeEvent(kSet, &event));

  EXPECT_EQ(bench_.Send(kSet, Desc(0x0613).set16(24, 0)).retval(), 0);
  LinkStatus(0x2);  // events off
  Restart(true);
  advance_ns(600 * kMs);
  EXPECT_FALSE(bench_.TakeEvent(kSet, &event));
}

// MAC loopback and the port settings survive a PF reset; a core reset powers the port up again.
TEST_F(NorlPortTest, SettingsSurvivePfResetNotCoreReset) {
  EXPECT_EQ(bench_.Send(kSet, Desc(0x0620).set8(16, 1)).retval(), 0);
  EXPECT_EQ(bench_.Send(kSet, Desc(0x0203).set16(16, 0x5).set16(18, 0x12)).retval(), 0);
  Configure(1ull << 13, 0x0B);
  NorlPort& port = bench_.model().firmware().function_port();
  EXPECT_TRUE(port.MacLoopback());
  bench_.SetReg(kNorlRegPfControl, 1);
  advance_ns(10 * kMs);
  EXPECT_TRUE(port.MacLoopback());
  EXPECT_EQ(port.port_flags(), 0x5);
  EXPECT_EQ(port.bad_frame_vsi(), 0x12);
  EXPECT_EQ(port.configured_phy_low(), 1ull << 13);
  bench_.model().StartReset(NorlReset::kCore, 1 * kMs);
  NorlPort& fresh = bench_.model().firmware().function_port();
  EXPECT_FALSE(fresh.MacLoopback());
  EXPECT_EQ(fresh.port_flags(), 0);
  EXPECT_EQ(fresh.configured_phy_low(), kNorlDefaultMediaPhyTypes);
}

TEST_F(NorlPortTest, MacConfigurationKeepsItsFrameSize) {
  EXPECT_EQ(bench_.Send(kSet, Desc(0x0603).set16(16, 0)).retval(), kNorlRcInvalid);
  EXPECT_EQ(bench_.Send(kSet, Desc(0x0603).set16(16, 1500)).retval(), 0);
  EXPECT_EQ(LinkStatus().max_frame, 1500);
}

class NorlPortNoPartner : public NorlPortTest {
 protected:
  NorlPortNoPartner() : NorlPortTest({{"port", {{"partner", "none"}}}}) {}
};

TEST_F(NorlPortNoPartner, ModuleWithoutPartnerHasNoLink) {
  Restart(true);
  advance_ns(2000 * kMs);
  const Status s = LinkStatus();
  EXPECT_EQ(s.link_info, 0x40);
  EXPECT_EQ(s.phy_low, 1ull << 51);  // the type it would run
  EXPECT_EQ(bench_.Reg(kLinkRegister), 0u);
  EXPECT_FALSE(bench_.model().firmware().function_port().PlugLoopback(now_ns()));
}

class NorlPortPeer : public NorlPortTest {
 protected:
  NorlPortPeer() : NorlPortTest({{"port", {{"partner", "peer"}}}}) {}
};

// A peer that runs only 25G and 10G types: the link comes up at the best
// speed both ends share, and frames are not looped back to this port.
TEST_F(NorlPortPeer, LinkAtTheBestSpeedBothEndsRun) {
  bench_.model().firmware().config().port.peer_phy_low = (1ull << 22) | (1ull << 13);
  Configure(~0ull, 0x0B);
  Restart(true);
  advance_ns(600 * kMs);
  const Status s = LinkStatus();
  EXPECT_EQ(s.link_info, 0x41);
  EXPECT_EQ(s.speed, 0x80);
  EXPECT_EQ(s.phy_low, 1ull << 22);
  EXPECT_EQ(bench_.Reg(kLinkRegister), (1u << 30) | (7u << 26));
  NorlPort& port = bench_.model().firmware().function_port();
  EXPECT_TRUE(port.Peer());
  EXPECT_FALSE(port.PlugLoopback(now_ns()));
  // Nothing in common: no link.
  Configure(1ull << 51, 0x0B);
  Restart(true);
  advance_ns(600 * kMs);
  EXPECT_EQ(LinkStatus().link_info, 0x40);
  EXPECT_EQ(bench_.Reg(kLinkRegister), 0u);
}

class NorlPortNoModule : public NorlPortTest {
 protected:
  NorlPortNoModule() : NorlPortTest({{"port", {{"media", "none"}}}}) {}
};

TEST_F(NorlPortNoModule, EmptyCageReportsNothing) {
  Restart(true);
  advance_ns(2000 * kMs);
  const Status s = LinkStatus();
  EXPECT_EQ(s.link_info, 0);
  EXPECT_EQ(s.phy_low, 0u);
  const std::vector<std::uint8_t> caps = Caps(2);
  EXPECT_EQ(Le64(&caps[0]), 0u);
  EXPECT_EQ(caps[40], 0);
}

TEST(NorlPortDescription, UnknownMediaRefused) {
  // A description the loader refuses aborts the bench, so ask the loader directly.
  const std::string error = NorlModelRefusal({{"kind", "norl"}, {"device_id", "0x7A00"}, {"port", {{"media", "sfp"}}}});
  EXPECT_NE(error.find("port.media"), std::string::npos) << error;
}

}  // namespace
}  // namespace sim::norltest
