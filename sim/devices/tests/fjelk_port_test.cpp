// The simulated 40G port: where transmitted frames go by the loopback
// controls (registers, the firmware's loopback command, outside-PHY
// registers, the plug), the link-up delay, and the PHY status bits.
#include <gtest/gtest.h>

#include "sim/devices/fjelk_port.h"
#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

constexpr int kPf = kFjelkPfSet;

FjelkModelConfig Config(std::uint16_t device_id, std::uint16_t fw_major, std::uint16_t fw_minor) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.device_id = device_id;
  c.firmware.fw_major = fw_major;
  c.firmware.fw_minor = fw_minor;
  return c;
}

Desc Loopback(FjelkBench& bench, std::uint8_t mode) {
  return bench.Send(kPf, Desc(0x0618).set8(16, mode));
}

TEST(FjelkPort, MacLoopbackByRegistersOrByTheFirmwareCommand) {
  FjelkBench bench(Config(FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 1));
  bench.Bring(kPf);
  FjelkPort& port = bench.model().port();
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  struct Case {
    std::uint32_t offset, value;
  };
  for (const Case c : {Case{0x1E2000, 0x8000}, Case{0x1E3050, 0x1}}) {
    bench.SetReg(c.offset, c.value);
    EXPECT_EQ(port.Loopback(), FjelkLoopback::kMac) << std::hex << c.offset;
    bench.SetReg(c.offset, 0);
    EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  }
  // Another port's register does not loop this port.
  bench.SetReg(0x1E2000 + 4, 0x8000);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  EXPECT_EQ(Loopback(bench, 1).retval(), 0);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kMac);
  // The link information reports the loopback byte.
  EXPECT_EQ(bench.Send(kPf, Desc(0x0607)).u8(23), 1);
  EXPECT_EQ(Loopback(bench, 0).retval(), 0);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  EXPECT_EQ(Loopback(bench, 5).retval(), kFjelkRcInvalid);
  // A reset clears the loopback.
  EXPECT_EQ(Loopback(bench, 1).retval(), 0);
  bench.model().firmware().Restart();
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
}

TEST(FjelkPort, TheCommandCameWithFirmware60AndExternalWith31) {
  struct Case {
    std::uint16_t major, minor;
    std::uint8_t mode;
    std::uint16_t rc;
  };
  const Case cases[] = {{5, 9, 1, kFjelkRcBadOpcode}, {6, 0, 1, 0},  {3, 0, 8, kFjelkRcBadOpcode},
                        {3, 1, 8, 0},                 {3, 1, 1, kFjelkRcBadOpcode}};
  for (const Case& c : cases) {
    FjelkBench bench(Config(FJELK_DEV_ID_ROSKIM_C45_PHY, c.major, c.minor));
    bench.Bring(kPf);
    EXPECT_EQ(Loopback(bench, c.mode).retval(), c.rc) << c.major << "." << c.minor << " mode " << int{c.mode};
  }
}

// The outside PHY's external loopback loops frames only with a plug.
TEST(FjelkPort, ExternalLoopbackNeedsThePlug) {
  FjelkBench bench(Config(FJELK_DEV_ID_ROSKIM_C45_PHY, 6, 1));
  bench.Bring(kPf);
  FjelkPort& port = bench.model().port();
  ASSERT_EQ(Loopback(bench, 8).retval(), 0);
  EXPECT_TRUE(bench.model().firmware().external_loopback());
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  port.config().plug = true;
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kExternal);
  ASSERT_EQ(Loopback(bench, 16).retval(), 0);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
}

TEST(FjelkPort, SkellunPhyStatusFollowsTheControlAndThePlug) {
  FjelkBench bench(Config(FJELK_DEV_ID_DERVOSK_SKELLUN, 6, 1));
  bench.Bring(kPf);
  FjelkModel& model = bench.model();
  FjelkPort& port = model.port();
  // Port 0's outside PHY address, as the MDIO address register gives it.
  const auto phy = static_cast<std::uint8_t>((bench.Reg(0x881C0) >> 5) & 0x1F);
  auto write_phy = [&](std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
    bench.Send(kPf, Desc(0x0628).set8(16, 1).set8(17, device).set32(20, reg).set32(24, value));
  };
  write_phy(1, 0xE400, 0x8000);
  EXPECT_EQ(model.PhyRegister(phy, 7, 0x0001) & 0x24, 0);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kNone);
  port.config().plug = true;
  EXPECT_EQ(model.PhyRegister(phy, 7, 0x0001) & 0x24, 0x24);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kExternal);
  write_phy(1, 0xE400, 0);
  write_phy(4, 0xC444, 0x0803);
  EXPECT_EQ(model.PhyRegister(phy, 7, 0x0001) & 0x24, 0);
  EXPECT_EQ(port.Loopback(), FjelkLoopback::kPhy);
}

// After a link restart the link comes up once the delay has passed.
TEST(FjelkPort, LinkComesUpAfterTheDelay) {
  FjelkBench bench(Config(FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 1));
  bench.Bring(kPf);
  FjelkPort& port = bench.model().port();
  EXPECT_TRUE(port.LinkUp());
  bench.model().firmware().SetLinkUpDelay(500'000'000);
  ASSERT_EQ(bench.Send(kPf, Desc(0x0605).set8(16, 0x6)).retval(), 0);
  EXPECT_FALSE(port.LinkUp());
  EXPECT_EQ(bench.Send(kPf, Desc(0x0607)).u8(20) & 0x1, 0);
  EXPECT_EQ(bench.Reg(0x1E2420) & (1u << 30), 0u);
  advance_ns(499'000'000);
  EXPECT_FALSE(port.LinkUp());
  advance_ns(2'000'000);
  EXPECT_TRUE(port.LinkUp());
  EXPECT_EQ(bench.Send(kPf, Desc(0x0607)).u8(20) & 0x1, 1);
  EXPECT_NE(bench.Reg(0x1E2420) & (1u << 30), 0u);
}

}  // namespace
}  // namespace sim::testing
