// The simulated 10G controller's MDIO interface, reached through BAR 0 the
// way software does: busy for the command time, address cycles latching the
// register of the addressed PHY's device, data cycles on the latched
// register, empty addresses reading 0xFFFF, the self-clearing soft reset and
// the "silent" knob; and the description's PHY list.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/description.h"
#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_mdio.h"

namespace sim::varntest {
namespace {

std::uint32_t Cmd(unsigned op, unsigned phy, unsigned dev, unsigned reg) {
  return reg | dev << 16 | phy << 21 | op << 26 | kMdioBusy;
}

std::uint16_t Read(VarnBench& b, unsigned phy, unsigned dev, unsigned reg) {
  EXPECT_TRUE(RunMdio(b, Cmd(0, phy, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(3, phy, dev, reg)));
  return static_cast<std::uint16_t>(b.Rd(kMdioData) >> 16);
}
void Write(VarnBench& b, unsigned phy, unsigned dev, unsigned reg, std::uint16_t value) {
  b.Wr(kMdioData, value);
  EXPECT_TRUE(RunMdio(b, Cmd(0, phy, dev, reg)));
  EXPECT_TRUE(RunMdio(b, Cmd(1, phy, dev, reg)));
}

const nlohmann::json kTwoPhys = {{"phys", {{{"model", "tn"}, {"address", 2}}, {{"id", "0x12345678"}, {"ability", 0x24}, {"address", 9}}}}};

TEST(VarnMdio, CommandIsBusyForItsTime) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, kTwoPhys);
  b.Wr(kMdioCommand, Cmd(0, 2, 1, 2));
  EXPECT_NE(b.Rd(kMdioCommand) & kMdioBusy, 0u);
  advance_ns(15'000);
  EXPECT_NE(b.Rd(kMdioCommand) & kMdioBusy, 0u);
  advance_ns(10'000);
  EXPECT_EQ(b.Rd(kMdioCommand) & kMdioBusy, 0u);
}

TEST(VarnMdio, CataloguePhysAnswerAtTheirAddresses) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, kTwoPhys);
  EXPECT_EQ(Read(b, 2, 1, 2), 0x00A1);
  EXPECT_EQ(Read(b, 2, 1, 3), 0x9413);
  EXPECT_EQ(Read(b, 2, 1, 11), 0x0004);
  EXPECT_EQ(Read(b, 9, 1, 2), 0x1234);
  EXPECT_EQ(Read(b, 9, 1, 3), 0x5678);
  EXPECT_EQ(Read(b, 9, 1, 11), 0x0024);
  for (unsigned empty : {0u, 3u, 31u}) EXPECT_EQ(Read(b, empty, 1, 2), 0xFFFF) << empty;
  // The id and ability words take no writes.
  Write(b, 2, 1, 2, 0x0000);
  EXPECT_EQ(Read(b, 2, 1, 2), 0x00A1);
}

TEST(VarnMdio, DataCyclesUseTheLatchedRegisterOfTheirDevice) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, kTwoPhys);
  Write(b, 2, 30, 0xC400, 0xABCD);
  Write(b, 2, 7, 0xC400, 0x1357);
  // Latch 1.3 and 30.0xC400, then read with other register numbers in the command.
  ASSERT_TRUE(RunMdio(b, Cmd(0, 2, 1, 3)));
  ASSERT_TRUE(RunMdio(b, Cmd(0, 2, 30, 0xC400)));
  ASSERT_TRUE(RunMdio(b, Cmd(3, 2, 1, 0x7777)));
  EXPECT_EQ(b.Rd(kMdioData) >> 16, 0x9413u);
  ASSERT_TRUE(RunMdio(b, Cmd(3, 2, 30, 0)));
  EXPECT_EQ(b.Rd(kMdioData) >> 16, 0xABCDu);
  EXPECT_EQ(b.model().mdio().Peek(2, 7, 0xC400), 0x1357);
  // The other PHY holds its own registers.
  EXPECT_EQ(b.model().mdio().Peek(9, 30, 0xC400), 0u);
}

TEST(VarnMdio, SoftResetClearsItselfAndRestoresThePhy) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, {{"phys", {{{"model", "tn"}, {"address", 1}, {"reset_ms", 200}}}}});
  Write(b, 1, 30, 0x20, 0x1000);
  Write(b, 1, 4, 0, 0x8000);
  EXPECT_EQ(b.model().mdio().resets(1), 1u);
  EXPECT_NE(Read(b, 1, 4, 0) & 0x8000, 0);
  Write(b, 1, 30, 0x20, 0x2222);  // ignored while resetting
  advance_ns(199'000'000);
  EXPECT_NE(Read(b, 1, 4, 0) & 0x8000, 0);
  advance_ns(2'000'000);
  EXPECT_EQ(Read(b, 1, 4, 0) & 0x8000, 0);
  EXPECT_EQ(Read(b, 1, 30, 0x20), 0);
}

TEST(VarnMdio, ExternalCopperReportsResetDone) {
  VarnBench b(VARN_DEV_ID_MENDOEM_X_COPPER, {{"phys", {{{"model", "external_copper"}, {"address", 0}, {"reset_ms", 100}}}}});
  EXPECT_NE(Read(b, 0, 1, 0xCC02) & 3, 0);
  Write(b, 0, 4, 0, 0x8000);
  EXPECT_EQ(Read(b, 0, 1, 0xCC02) & 3, 0);
  advance_ns(100'000'000);
  EXPECT_NE(Read(b, 0, 1, 0xCC02) & 3, 0);
}

TEST(VarnMdio, SilentInterfaceNeverFinishes) {
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, {{"phys", {{{"model", "tn"}, {"address", 0}}}}, {"phy_silent", true}});
  EXPECT_FALSE(RunMdio(b, Cmd(0, 0, 1, 2)));
  advance_ns(1'000'000'000);
  EXPECT_NE(b.Rd(kMdioCommand) & kMdioBusy, 0u);
  EXPECT_TRUE(b.model().mdio().cycles().empty());
}

TEST(VarnMdio, DefaultMachineHasNoPhy) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  for (unsigned address = 0; address < 32; address += 7) EXPECT_EQ(Read(b, address, 1, 2), 0xFFFF);
}

TEST(VarnMdio, PhyListIsChecked) {
  EXPECT_THROW(ReadVarnPhys({{{"model", "tn"}, {"address", 1}}, {{"model", "nl"}, {"address", 1}}}, "phys"),
               DescriptionError);
  EXPECT_THROW(ReadVarnPhys({{{"model", "no-such"}, {"address", 1}}}, "phys"), DescriptionError);
  EXPECT_THROW(ReadVarnPhys({{{"model", "tn"}, {"address", 32}}}, "phys"), DescriptionError);
  EXPECT_THROW(ReadVarnPhys({{{"model", "tn"}}}, "phys"), DescriptionError);
  const auto phys = ReadVarnPhys({{{"model", "nl"}, {"address", 4}, {"ability", 5}}}, "phys");
  ASSERT_EQ(phys.size(), 1u);
  EXPECT_EQ(phys[0].id, 0x03429051u);
  EXPECT_EQ(phys[0].ability, 5u);
}

// An outside part sits beside the catalogue PHYs: its clause-45 cycles reach
// it with the register its own address cycle latched, clause 22 finds nothing
// there, and the description refuses a part where a catalogue PHY answers.
TEST(VarnMdio, OutsidePartAnswersAtItsOwnAddress) {
  const nlohmann::json board = {
      {"phys", {{{"model", "tn"}, {"address", 2}}}},
      {"outside_parts", {{{"kind", "registers"}, {"address", 5}, {"registers", {{"1.0002", "0x03E5"}}}}}}};
  VarnBench b(VARN_DEV_ID_FRANDLE_COPPER, board);
  const std::uint16_t catalogue = Read(b, 2, 1, 0x11);
  EXPECT_EQ(Read(b, 5, 1, 2), 0x03E5u);
  Write(b, 5, 1, 0x11, 0x1234);
  Write(b, 5, 3, 0x11, 0x5678);
  EXPECT_EQ(Read(b, 5, 1, 0x11), 0x1234u);
  EXPECT_EQ(Read(b, 5, 3, 0x11), 0x5678u);
  // A data cycle without its own address cycle uses the one latched before.
  EXPECT_TRUE(RunMdio(b, Cmd(0, 5, 1, 2)));
  EXPECT_TRUE(RunMdio(b, Cmd(3, 5, 1, 0x11)));
  EXPECT_EQ(b.Rd(kMdioData) >> 16, 0x03E5u);
  // The catalogue PHY at 2 is untouched by it.
  EXPECT_EQ(Read(b, 2, 1, 0x11), catalogue);
  // Clause 22 at the part's address reads the idle bus.
  EXPECT_TRUE(RunMdio(b, 0x10000000u | 2u << 26 | 5u << 21 | 2u << 16 | kMdioBusy));
  EXPECT_EQ(b.Rd(kMdioData) >> 16, 0xFFFFu);

}

TEST(VarnMdio, OutsidePartWhereACataloguePhyAnswersIsRefused) {
  const std::filesystem::path folder = MakeTempDirectory("torq-varn-clash-");
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back(
      {{"name", "varn0"}, {"bus", kVarnBus}, {"device", 0}, {"function", 0}, {"vendor_id", "0x1F5A"},
       {"device_id", VARN_DEV_ID_FRANDLE_COPPER}, {"class_code", "0x020000"}, {"revision", 1},
       {"nvm", {{"file", "varn0.nvm"}, {"size", 2048}}},
       {"model", {{"kind", "varn"}, {"device_id", VARN_DEV_ID_FRANDLE_COPPER},
                  {"phys", {{{"model", "tn"}, {"address", 2}}}},
                  {"outside_parts", {{{"kind", "registers"}, {"address", 2}}}}}}});
  std::string error;
  ASSERT_TRUE(WriteDescription(folder, d, &error)) << error;
  EXPECT_EQ(LoadMachine(folder, &error), nullptr);
  EXPECT_NE(error.find("outside_parts"), std::string::npos) << error;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sim::varntest
