// The simulated copper PHYs behind the 10G controller's MDIO interface:
// speed abilities, firmware version and over-temperature as read-only
// registers, auto-negotiation with the link partner on the restart bit, the
// vendor status it leads to, and power-down; and the description fields.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/description.h"
#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_mdio.h"

namespace sim::varntest {
namespace {

// The register goes in bits 0-15, the device from bit 16 and the operation from bit 26: 0 sets the
// address, 1 writes, 3 reads. The PHY address bits stay 0, matching Tn. Reading 30.0xB takes
// 0x4C1E000B.
std::uint32_t Cmd(unsigned op, unsigned dev, unsigned reg) { return reg | dev << 16 | op << 26 | kMdioBusy; }
// An address cycle has to come first, since it selects the register that the read cycle then
// fetches. The result arrives in the upper half of the data register.
std::uint16_t Read(VarnBench& b, unsigned dev, unsigned reg) {
  EXPECT_TRUE(RunMdio(b, Cmd(0, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(3, dev, reg)));
  return static_cast<std::uint16_t>(b.Rd(kMdioData) >> 16);
}
// The value goes into the lower half of the data register before the write cycle that sends it;
// the address cycle between them carries its register number in the command.
void Write(VarnBench& b, unsigned dev, unsigned reg, std::uint16_t value) {
  b.Wr(kMdioData, value);
  EXPECT_TRUE(RunMdio(b, Cmd(0, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(1, dev, reg)));
}

// Sets the model and address last, so they win over the caller's. An empty argument works too, as
// indexing a null json turns it into an object.
nlohmann::json Tn(nlohmann::json extra) {
  extra["model"] = "tn";
  extra["address"] = 0;
  return {{"phys", nlohmann::json::array({extra})}};
}

TEST(VarnCopperPhyModel, ReadOnlyIdentityRegisters) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER_TN, Tn({{"firmware", 0x3141}, {"overtemp", true}}));
  EXPECT_EQ(Read(b, 1, 4), 0x0011);
  EXPECT_EQ(Read(b, 30, 0x0B), 0x3141);
  EXPECT_EQ(Read(b, 30, 0x20), 0) << "the TN PHY keeps its version in 30.0xB only";
  EXPECT_EQ(Read(b, 1, 0x9005) & 0x8, 0x8);
  // The MDIO cycles themselves still complete; the registers just keep their values.
  Write(b, 1, 4, 0);
  Write(b, 30, 0x0B, 0);
  Write(b, 1, 0x9005, 0);
  EXPECT_EQ(Read(b, 1, 4), 0x0011);
  EXPECT_EQ(Read(b, 30, 0x0B), 0x3141);
  EXPECT_EQ(Read(b, 1, 0x9005) & 0x8, 0x8);

  VarnBench cool(VARN_DEV_ID_FRANDLE_COPPER_TN, Tn({}));
  EXPECT_EQ(Read(cool, 1, 0x9005) & 0x8, 0);
}

// The restart bit negotiates the fastest speed both ends advertise.
TEST(VarnCopperPhyModel, NegotiationPicksTheFastestCommonSpeed) {
  // In partner, bit 0 offers 10G and bit 4 offers 1G. In the status, bit 3 means link and bit 4
  // tells 1G from 10G, so 0x18 is a 1G link.
  struct Case {
    const char* name;
    std::uint16_t partner, r20, c400, r17, r10;
    std::uint16_t status;  // 30.1 after the restart
  };
  const Case cases[] = {
      {"10G both", 0x31, 0x1000, 0x8000, 0, 0, 0x08},
      {"1G partner", 0x10, 0x1000, 0x8000, 0, 0, 0x18},
      {"1G by the TN register", 0x10, 0, 0, 0x4000, 0, 0x18},
      {"nothing in common", 0x10, 0x1000, 0, 0, 0x0100, 0x00},
      {"no cable", 0x00, 0x1000, 0x8000, 0, 0, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, Tn({{"partner", c.partner}}));
    Write(b, 7, 0x20, c.r20);
    Write(b, 7, 0xC400, c.c400);
    Write(b, 7, 0x17, c.r17);
    Write(b, 7, 0x10, c.r10);
    EXPECT_EQ(Read(b, 30, 1), 0) << "no link before the restart";
    Write(b, 7, 0, 0x1200);
    EXPECT_EQ(Read(b, 7, 0), 0x1000) << "restart bit clears itself";
    EXPECT_EQ(Read(b, 30, 1), c.status);
    // Exactly one: writing the advertisement registers starts no negotiation, and an attempt that
    // finds no common speed still counts.
    EXPECT_EQ(b.model().mdio().negotiations(0), 1u);
  }
}

TEST(VarnCopperPhyModel, PowerDownDropsTheLinkAndSoftResetForgetsIt) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, Tn({{"partner", 0x11}, {"reset_ms", 1}}));
  Write(b, 7, 0x20, 0x1000);
  Write(b, 7, 0, 0x0200);
  EXPECT_EQ(Read(b, 30, 1), 0x08);
  // Bit 11 of 30.0 powers the PHY down. Clearing it brings the link back without a new restart,
  // whereas the reset below loses the negotiated result.
  Write(b, 30, 0, 0x0800);
  EXPECT_EQ(Read(b, 30, 1), 0);
  Write(b, 30, 0, 0);
  EXPECT_EQ(Read(b, 30, 1), 0x08);
  Write(b, 4, 0, 0x8000);
  // Twice the reset_ms of 1, so the PHY is out of reset when the status is read.
  advance_ns(2'000'000);
  EXPECT_EQ(Read(b, 30, 1), 0);
}

TEST(VarnCopperPhyModel, DescriptionFields) {
  // One above the largest 16-bit value; the next case fails because overtemp takes a boolean.
  EXPECT_THROW(ReadVarnPhys(Tn({{"partner", 0x10000}})["phys"], "phys"), DescriptionError);
  EXPECT_THROW(ReadVarnPhys(Tn({{"overtemp", 3}})["phys"], "phys"), DescriptionError);
  const auto phys = ReadVarnPhys(Tn({{"partner", 0x31}, {"overtemp", true}})["phys"], "phys");
  ASSERT_EQ(phys.size(), 1u);
  EXPECT_EQ(phys[0].partner, 0x31);
  EXPECT_TRUE(phys[0].overtemp);
  EXPECT_EQ(phys[0].speeds, 0x11) << "the catalogue's";
  // A speeds field replaces the default 0x11 and is what register 1.4 then reports.
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, Tn({{"speeds", 0x20}, {"firmware", 7}}));
  EXPECT_EQ(Read(b, 1, 4), 0x20);
  EXPECT_EQ(Read(b, 30, 0x0B), 7);
}

}  // namespace
}  // namespace sim::varntest
