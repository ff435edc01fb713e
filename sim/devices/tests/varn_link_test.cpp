// The simulated 10G port's MAC link: LINKS from the link partner and the
// auto-negotiation control value, restarts, forced link, LEDs, and the MAC
// reset that takes its time and restores the power-up values.
#include <gtest/gtest.h>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kCtrl = 0x0, kLed = 0x200, kAutoc = 0x42A0, kLinks = 0x42A4;
constexpr std::uint32_t kRal0 = 0x5400, kRah0 = 0x5404;

nlohmann::json Partner(const char* speed, bool autoneg = true, bool up = true) {
  return {{"up", up}, {"speed", speed}, {"pause", "both"}, {"autoneg", autoneg}};
}

struct SulvekCase {
  std::uint32_t autoc;
  const char* speed;
  std::uint32_t links;
};

TEST(VarnLink, SulvekLinksFollowTheLinkModeAndItsSpeedBits) {
  const SulvekCase cases[] = {
      {0xC0008000, "10G", 0xE0000000},  // mode 4, both speeds: 10G negotiated
      {0xC0008000, "1G", 0xC0000000},   // mode 4, 1G partner
      {0x80008000, "1G", 0x00000000},   // mode 4, 10G only: a 1G partner gets no link
      {0x40008000, "10G", 0x00000000},  // mode 4, 1G only
      {0x00000000, "1G", 0x40000000},   // mode 0: 1G without negotiation
      {0x00000000, "10G", 0x00000000},
      {0x00002000, "10G", 0x60000000},  // mode 1: 10G without negotiation
      {0x00004000, "1G", 0xC0000000},   // mode 2: 1G negotiated
      {0xC000A000, "1G", 0x00000000},   // mode 5 takes nothing
      {0xC0008000, "100M", 0x00000000},
  };
  for (const SulvekCase& c : cases) {
    VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A, {{"link_partner", Partner(c.speed)}, {"link", {{"autoc", c.autoc}}}});
    EXPECT_EQ(b.Rd(kLinks), c.links) << std::hex << c.autoc << " " << c.speed;
  }
  // Without a partner the power-up value (mode 4, both speeds) has no link.
  VarnBench none(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(none.Rd(kAutoc), 0xC0008000u);
  EXPECT_EQ(none.Rd(kLinks), 0u);
}

TEST(VarnLink, LaterGenerationsReportThePartnersSpeedCode) {
  VarnBench frandle(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", Partner("10G", false)}});
  EXPECT_EQ(frandle.Rd(kLinks), 0x70000000u);
  VarnBench mendo(VARN_DEV_ID_MENDO_COPPER, {{"link_partner", Partner("2.5G", false)}});
  EXPECT_EQ(mendo.Rd(kLinks), 0x78000000u);
  VarnBench negotiated(VARN_DEV_ID_YARVEL_COPPER, {{"link_partner", Partner("1G")}});
  EXPECT_EQ(negotiated.Rd(kLinks), 0xE0000000u);
}

TEST(VarnLink, RestartTakesTheLinkDownForTheNegotiationTime) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", Partner("10G")}, {"link", {{"negotiation_us", 2000}}}});
  EXPECT_EQ(b.Rd(kLinks), 0xF0000000u);
  b.Wr(kAutoc, b.Rd(kAutoc) | 0x1000);
  EXPECT_EQ(b.model().link().restarts(), 1u);
  EXPECT_EQ(b.Rd(kLinks), 0u);
  advance_ns(1'999'000);
  EXPECT_EQ(b.Rd(kLinks), 0u);
  advance_ns(2'000);
  EXPECT_EQ(b.Rd(kLinks), 0xF0000000u);
  // A write without the restart bit does not renegotiate.
  b.Wr(kAutoc, b.Rd(kAutoc) & ~0x1000u);
  EXPECT_EQ(b.Rd(kLinks), 0xF0000000u);
  EXPECT_EQ(b.model().link().restarts(), 1u);
}

TEST(VarnLink, ForcedLinkAndLedsFollowTheirRegisters) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"link", {{"led_control", 0x0F0E0004}}}});
  VarnLink& link = b.model().link();
  EXPECT_EQ(b.Rd(kLinks), 0u);
  EXPECT_FALSE(link.LedLit(0));  // link activity without a link
  EXPECT_FALSE(link.LedLit(1));  // mode 0: not one the model lights
  EXPECT_TRUE(link.LedLit(2));
  EXPECT_FALSE(link.LedLit(3));
  b.Wr(kAutoc, 0x1);
  EXPECT_EQ(b.Rd(kLinks) & 0x40000000u, 0x40000000u);
  EXPECT_TRUE(link.LedLit(0));
  b.Wr(kLed, 0x0F0E0080);
  EXPECT_TRUE(link.LedBlinking(0));
  EXPECT_EQ(link.LedMode(0), 0u);
  b.Wr(kAutoc, 0x0);
  EXPECT_EQ(b.Rd(kLinks), 0u);
  // LINKS cannot be written.
  b.ExpectMisuse();
  b.Wr(kLinks, 0x40000000);
  EXPECT_EQ(b.Rd(kLinks), 0u);
  EXPECT_FALSE(b.model().misuse_log().empty());
}

TEST(VarnLink, MacResetTakesItsTimeThenRestoresPowerUpValues) {
  VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A, {{"link", {{"reset_us", 5}}}});
  const std::uint32_t ral = b.Rd(kRal0), rah = b.Rd(kRah0);
  b.Wr(kAutoc, 0x00002000);
  b.Wr(kLed, 0x0E0E0E0E);
  b.Wr(kRal0, 0x12345678);
  b.Wr(kRah0, 0x9ABC);
  b.Wr(kCtrl, 1u << 26);
  EXPECT_EQ(b.model().mac_resets(), 1u);
  advance_ns(4'000);
  EXPECT_NE(b.Rd(kCtrl) & (1u << 26), 0u);
  EXPECT_EQ(b.Rd(kAutoc), 0x00002000u);  // not yet
  advance_ns(1'000);
  EXPECT_EQ(b.Rd(kCtrl) & (1u << 26), 0u);
  EXPECT_EQ(b.Rd(kAutoc), 0xC0008000u);
  EXPECT_EQ(b.Rd(kLed), 0x00040100u);
  EXPECT_EQ(b.Rd(kRal0), ral);
  EXPECT_EQ(b.Rd(kRah0), rah);
  // The link reset (bit 3) does the same.
  b.Wr(kAutoc, 0x00002000);
  b.Wr(kCtrl, 1u << 3);
  advance_ns(5'000);
  EXPECT_EQ(b.Rd(kCtrl) & (1u << 3), 0u);
  EXPECT_EQ(b.Rd(kAutoc), 0xC0008000u);

  VarnBench stuck(VARN_DEV_ID_SULVEK_FIBER_A, {{"link", {{"reset_stuck", true}}}});
  stuck.Wr(kAutoc, 0x00002000);
  stuck.Wr(kCtrl, 1u << 26);
  advance_ns(1'000'000'000);
  EXPECT_NE(stuck.Rd(kCtrl) & (1u << 26), 0u);
  EXPECT_EQ(stuck.Rd(kAutoc), 0x00002000u);
}

}  // namespace
}  // namespace sim::varntest
