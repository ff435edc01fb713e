// The 40G port's loopback plug knob: read from the machine description and
// refused when it is no boolean; with it, what the port sends comes back into
// the port, except where an outside PHY stands between the MAC and the cage
// and is not in external loopback. The outside PHY's external-loopback
// control reads as off until it is first written.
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

}  // namespace
}  // namespace sim::testing
