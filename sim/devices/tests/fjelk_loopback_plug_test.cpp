// The 40G port's loopback plug knob: read from the machine description and
// refused when it is no boolean; with it, what the port sends comes back into
// the port, except where an outside PHY stands between the MAC and the cage
// and is not in external loopback. The outside PHYs' registers read their
// reset values until they are first written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_port.h"
#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

TEST(FjelkLoopbackPlug, TheKnobIsReadAndABadValueRefused) {
  const nlohmann::json good = nlohmann::json::parse(
      R"({"kind": "fjelk", "device_id": "0x4A01", "datapath": {"loopback_plug": true}})");
  PciFunction f;
  auto model = std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(good, "model"), f));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->port().config().plug);
  EXPECT_EQ(model->port().Loopback(), FjelkLoopback::kExternal);

  nlohmann::json bad = good;
  bad["datapath"]["loopback_plug"] = "yes";
  PciFunction g;
  try {
    (void)MakeFjelkModel(Fields(bad, "model"), g);
    ADD_FAILURE() << "a plug of \"yes\" was taken";
  } catch (const DescriptionError& e) {
    EXPECT_EQ(e.field, "model.datapath.loopback_plug");
    EXPECT_STREQ(e.what(), "expected true or false");
  }
}

TEST(FjelkLoopbackPlug, WhereThePlugReturnsFrames) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    bool plug;
    FjelkLoopback loop;
  };
  const Case cases[] = {
      {"port without an outside PHY, plugged", FJELK_DEV_ID_DERVOSK_QSFP_A, true, FjelkLoopback::kExternal},
      {"port without an outside PHY, no plug", FJELK_DEV_ID_DERVOSK_QSFP_A, false, FjelkLoopback::kNone},
      {"retimer port, plugged", FJELK_DEV_ID_DERVOSK_25G_B, true, FjelkLoopback::kExternal},
      // The outside PHYs hold the plug's signal until their external loopback is set.
      {"Skellun PHY, plugged", FJELK_DEV_ID_DERVOSK_SKELLUN, true, FjelkLoopback::kNone},
      {"clause-45 PHY, plugged", FJELK_DEV_ID_ROSKIM_C45_PHY, true, FjelkLoopback::kNone},
      {"clause-22 PHY, plugged", FJELK_DEV_ID_ROSKIM_C22_PHY, true, FjelkLoopback::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FjelkModelConfig config = FjelkBench::DefaultConfig();
    config.device_id = c.device_id;
    config.loopback_plug = c.plug;
    FjelkBench bench(config);
    bench.Bring(kFjelkPfSet);
    EXPECT_EQ(bench.model().port().Loopback(), c.loop);
  }
}

// The clause-45 PHY's control: 0 at first, then what the firmware's loopback
// command writes.
TEST(FjelkLoopbackPlug, TheOutsidePhysExternalControlResetsToOff) {
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  config.device_id = FJELK_DEV_ID_ROSKIM_C45_PHY;
  config.loopback_plug = true;
  FjelkBench bench(config);
  bench.Bring(kFjelkPfSet);
  FjelkModel& model = bench.model();
  const auto phy = static_cast<std::uint8_t>((bench.Reg(0x881C0) >> 5) & 0x1F);
  EXPECT_EQ(model.PhyRegister(phy, 1, 0xE400), 0u);
  // Another address answers nothing.
  EXPECT_EQ(model.PhyRegister(static_cast<std::uint8_t>((phy + 1) & 0x1F), 1, 0xE400), 0xFFFFu);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0618).set8(16, 8)).retval(), 0);
  EXPECT_EQ(model.PhyRegister(phy, 1, 0xE400), 0x8000u);
  EXPECT_EQ(model.port().Loopback(), FjelkLoopback::kExternal);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0618).set8(16, 16)).retval(), 0);
  EXPECT_EQ(model.PhyRegister(phy, 1, 0xE400), 0u);
  EXPECT_EQ(model.port().Loopback(), FjelkLoopback::kNone);
}

// The outside PHYs' registers the adapter layer reads before writing them
// answer their reset values at the port's PHY address; another address
// answers nothing, and a value written or preset is what is read.
TEST(FjelkLoopbackPlug, OutsidePhyRegistersReadTheirResetValues) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    std::uint8_t device;
    std::uint16_t reg;
    std::uint16_t reset;
  };
  const Case cases[] = {
      {"Skellun external-loopback control", FJELK_DEV_ID_DERVOSK_SKELLUN, 1, 0xE400, 0},
      {"Skellun PHY-loopback control", FJELK_DEV_ID_DERVOSK_SKELLUN, 4, 0xC444, 0},
      {"Skellun identification", FJELK_DEV_ID_DERVOSK_SKELLUN, 4, 0xE812, 0x3310},
      {"clause-45 external-loopback control", FJELK_DEV_ID_ROSKIM_C45_PHY, 1, 0xE400, 0},
      {"clause-22 page select", FJELK_DEV_ID_ROSKIM_C22_PHY, kFjelkClause22Device, 22, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FjelkModelConfig config = FjelkBench::DefaultConfig();
    config.device_id = c.device_id;
    FjelkBench probe(config);
    probe.Bring(kFjelkPfSet);
    const auto port_phy = static_cast<std::uint8_t>((probe.Reg(0x881C0) >> 5) & 0x1F);
    FjelkModel& model = probe.model();
    EXPECT_EQ(model.PhyRegister(port_phy, c.device, c.reg), c.reset);
    EXPECT_EQ(model.PhyRegister(static_cast<std::uint8_t>((port_phy + 1) & 0x1F), c.device, c.reg), 0xFFFFu);
    // The same register on another device of this PHY is not one of them.
    EXPECT_EQ(model.PhyRegister(port_phy, static_cast<std::uint8_t>(c.device ^ 2), c.reg), 0xFFFFu);
    // A device without this PHY does not answer the reset value.
    FjelkModelConfig other = FjelkBench::DefaultConfig();
    other.device_id = FJELK_DEV_ID_DERVOSK_QSFP_A;
    FjelkBench plain(other);
    plain.Bring(kFjelkPfSet);
    EXPECT_EQ(plain.model().PhyRegister(port_phy, c.device, c.reg), 0xFFFFu);
    model.StorePhyRegister(port_phy, c.device, c.reg, 0x0005);
    EXPECT_EQ(model.PhyRegister(port_phy, c.device, c.reg), 0x0005u);
    // The values follow the port's PHY when its address moves.
    constexpr std::uint8_t kMoved = 0x1D;
    probe.SetReg(kFjelkRegMdioPhyAddress, std::uint32_t{kMoved} << 5);
    EXPECT_EQ(model.PhyRegister(kMoved, c.device, c.reg), c.reset);
  }
  // A preset identification is what the Skellun PHY answers.
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  config.device_id = FJELK_DEV_ID_DERVOSK_SKELLUN;
  FjelkBench probe(config);
  probe.Bring(kFjelkPfSet);
  const auto port_phy = static_cast<std::uint8_t>((probe.Reg(0x881C0) >> 5) & 0x1F);
  FjelkModelConfig preset = config;
  preset.phy_registers.push_back({port_phy, 4, 0xE812, 0x3311});
  FjelkBench wrong(preset);
  wrong.Bring(kFjelkPfSet);
  EXPECT_EQ(wrong.model().PhyRegister(port_phy, 4, 0xE812), 0x3311u);
}

// The firmware's PHY-register commands reach the clause-22 PHY's registers
// whatever device they name: the register written by a command is the one
// the MDIO clause-22 cycle reads, and the reverse.
TEST(FjelkLoopbackPlug, FirmwareCommandsReachTheClause22Registers) {
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  config.device_id = FJELK_DEV_ID_ROSKIM_C22_PHY;
  FjelkBench bench(config);
  bench.Bring(kFjelkPfSet);
  const std::uint32_t phy = (bench.Reg(kFjelkRegMdioPhyAddress) >> 5) & 0x1F;
  Desc set(0x0628);
  set.set8(16, 1).set8(17, 1).set32(20, 22).set32(24, 6);
  ASSERT_EQ(bench.Send(kFjelkPfSet, set).retval(), 0);
  bench.SetReg(kFjelkRegMdioCommand, 0x40000000u | 1u << 28 | 2u << 26 | phy << 21 | 22u << 16);
  EXPECT_EQ(bench.Reg(kFjelkRegMdioData) >> 16, 6u);
  EXPECT_EQ(bench.model().StoredPhyRegister(static_cast<std::uint8_t>(phy), 1, 22), 0xFFFFu);
  bench.SetReg(kFjelkRegMdioData, 0x0042);
  bench.SetReg(kFjelkRegMdioCommand, 0x40000000u | 1u << 28 | 1u << 26 | phy << 21 | 9u << 16);
  Desc get(0x0629);
  get.set8(16, 1).set8(17, 1).set32(20, 9);
  const Desc back = bench.Send(kFjelkPfSet, get);
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.u32(24), 0x0042u);
  // On page 6 register 18 shows the external loopback the firmware's
  // loopback command set, once a plug closes it.
  bench.model().port().config().plug = true;
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0618).set8(16, 8)).retval(), 0);
  Desc status(0x0629);
  status.set8(16, 1).set8(17, 1).set32(20, 18);
  EXPECT_EQ(bench.Send(kFjelkPfSet, status).u32(24) & 0x8, 0x8u);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0618).set8(16, 16)).retval(), 0);
  EXPECT_EQ(bench.Send(kFjelkPfSet, status).u32(24) & 0x8, 0u);
}

}  // namespace
}  // namespace sim::testing
