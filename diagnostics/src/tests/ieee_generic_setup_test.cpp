// The copper modes' link and traffic table (GenericSetupIeeeTest) on the 1G
// model: which record fields each mode sets and which it leaves, and the link
// the PHY ends up with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/ieee_driver_fixture.h"

namespace ieee_generic_setup_test {

constexpr std::uint32_t kKept = 0xA5A5A5A5;  // a field the mode leaves keeps this
constexpr std::uint32_t K = kKept;

struct Expected {
  IEEE_TEST_MODE mode;
  std::uint32_t speed, traffic, size, preset, pattern;
  std::uint32_t flags[4];
  std::uint32_t autoneg;
};

// 1 set, 2 clear.
constexpr Expected kRows[] = {
    {1, 1, 3, 1500, 0, 6, {1, 2, 2, 2}, 1},
    {2, 1, 3, 512, 1, 1, {1, 2, 2, 2}, 1},
    {3, 1, 3, 1500, 0, 5, {1, 2, 2, 2}, 1},
    {4, 1, 2, K, K, K, {1, 2, 2, 2}, 1},
    {5, 1, 3, 1500, 0, 1, {1, 2, 2, 2}, 1},
    {6, 1, 4, K, K, K, {2, 2, 2, 2}, 1},
    {7, 1, 3, 1500, 1, 1, {2, 2, 2, 2}, 1},
    {8, 1, 1, K, K, K, {2, 2, 2, 2}, 2},
    {9, 1, 3, 1500, 0, 11, {1, 2, 2, 2}, 1},
    {10, 8, 3, 512, 0, 10, {1, 1, 1, 2}, K},
    {11, 8, 2, K, K, K, {1, 1, 1, 2}, K},
    {12, 8, 3, 64, K, K, {1, 1, 2, 1}, K},
    {13, 8, 2, K, K, K, {1, 2, 2, 2}, K},
    {14, 8, 4, K, K, K, {2, 2, 2, 2}, K},
    {15, 32, K, K, K, K, {K, K, K, K}, K},
    {16, 32, K, K, K, K, {K, K, K, K}, K},
    {17, 32, K, K, K, K, {K, K, K, K}, K},
    {18, 32, K, K, K, K, {K, K, K, K}, K},
    {19, 32, K, K, K, K, {K, K, K, K}, K},
};
constexpr Expected kOther = {0, K, 1, K, K, K, {2, 2, 2, 2}, K};

IEEE_TEST_PARAMETERS Sentinel() {
  IEEE_TEST_PARAMETERS p;
  std::memset(&p, 0xA5, sizeof p);
  return p;
}

class IeeeGenericSetup : public IeeeOneGWireTest {};

TEST_F(IeeeGenericSetup, EveryModeSetsItsRowAndLeavesTheRest) {
  for (IEEE_TEST_MODE mode = 0; mode <= 74; ++mode) {
    SCOPED_TRACE(mode);
    Expected e = kOther;
    for (const Expected& row : kRows)
      if (row.mode == mode) e = row;
    IEEE_TEST_PARAMETERS p = Sentinel();
    ASSERT_EQ(GenericSetupIeeeTest(node_, mode, &p), 0u);
    EXPECT_EQ(p.TestMode, mode);
    EXPECT_EQ(p.SpeedDuplex, e.speed);
    EXPECT_EQ(p.TrafficKind, e.traffic);
    EXPECT_EQ(p.PacketSize, e.size);
    EXPECT_EQ(p.HeaderPreset, e.preset);
    EXPECT_EQ(p.PayloadPattern, e.pattern);
    EXPECT_EQ(p.PhyControl1, e.flags[0]);
    EXPECT_EQ(p.PhyControl2, e.flags[1]);
    EXPECT_EQ(p.PhyControl3, e.flags[2]);
    EXPECT_EQ(p.PhyControl4, e.flags[3]);
    EXPECT_EQ(p.AutoNegControl, e.autoneg);
    // Never touched by the table.
    EXPECT_EQ(p.MdiMode, kKept);
    EXPECT_EQ(p.LinkModeCode, kKept);
    EXPECT_EQ(p.PatternWords[0], kKept);
    EXPECT_EQ(p.PatternDataLength, 0xA5A5u);
  }
}

// The link the setup resets to, as the PHY's control register shows it: the
// 10 and 100 Mb/s modes force their speed with auto-negotiation off, the
// 1000BASE-T modes negotiate.
TEST_F(IeeeGenericSetup, LinkResetForcesTheModesSpeed) {
  struct Case {
    IEEE_TEST_MODE mode;
    std::uint32_t speed;  // of the link settings afterwards
    bool autoneg;
  };
  constexpr Case kCases[] = {{1, 1, false}, {10, 8, false}, {14, 8, false}, {16, 32, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    IEEE_TEST_PARAMETERS p{};
    ASSERT_EQ(GenericSetupIeeeTest(node_, c.mode, &p), 0u);
    VOSK_LINK_SETTINGS s = OXA_DEFAULT_LINK_SETTINGS;
    ASSERT_EQ(OxaGetLinkSettings(handle(), &s), 0u);
    EXPECT_EQ(s.ForcedSpeedDuplex, c.speed);
    EXPECT_EQ(s.AdvertisedSpeedDuplex, c.speed);
    EXPECT_EQ(s.AutoNegotiation != 0, c.autoneg);
    std::uint16_t control = 0;
    ASSERT_EQ(OxaReadPhyRegister16(handle(), 0, &control), 0u);
    EXPECT_EQ((control & 0x1000) != 0, c.autoneg) << std::hex << control;
    if (!c.autoneg) {
      // Speed select bits 6 and 13: 00 10 Mb/s, 01 100 Mb/s; full duplex bit 8.
      EXPECT_EQ(control & 0x2040, c.speed == 8 ? 0x2000 : 0x0000) << std::hex << control;
      EXPECT_EQ((control & 0x0100) != 0, c.speed == 2 || c.speed == 8) << std::hex << control;
    }
  }
}

TEST_F(IeeeGenericSetup, SettleTimeAndExitLine) {
  StartLog(IEEE_DEBUG_EXIT);
  IEEE_TEST_PARAMETERS p{};
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(GenericSetupIeeeTest(node_, 2, &p), 0u);
  EXPECT_GE(sim::now_ns() - start, 250ull * 1000000);
  EXPECT_NE(LogText().find("GenericSetupIeeeTest exit status is 0!\n"), std::string::npos);
}

}  // namespace ieee_generic_setup_test
