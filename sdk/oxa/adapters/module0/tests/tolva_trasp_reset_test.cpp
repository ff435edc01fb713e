// The adapter reset of the Trasp types through the adapter layer: the
// restart's hardware reset issues the MAC's global reset through the I/O
// window (first revision: after pulsing the PHY reset), and the controller
// comes back from its power-up state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace trasp_reset_test {
namespace {

constexpr std::uint32_t kGlobalReset = 0x04000000;
constexpr std::uint32_t kPhyReset = 0x80000000;
constexpr std::uint32_t kVlanFilter = 0x5600;

struct ResetCase {
  const char* name;
  std::uint16_t device_id;
  bool phy_pulse;
};

class TraspAdapterReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(TraspAdapterReset, GlobalResetThroughTheIoWindow) {
  const ResetCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(tolva_test::kEepromFlag), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  rig.SetRegister(kVlanFilter, 0x12345678);  // gone after a global reset
  rig.model().RecordWrites(true);
  EXPECT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();

  std::vector<sim::TolvaWrite> ctrl;
  for (const sim::TolvaWrite& w : rig.model().writes())
    if (w.offset == 0) ctrl.push_back(w);
  std::size_t reset_at = ctrl.size();
  for (std::size_t i = 0; i < ctrl.size(); ++i)
    if ((ctrl[i].value & kGlobalReset) != 0) reset_at = i;
  ASSERT_LT(reset_at, ctrl.size()) << "no global reset";
  EXPECT_TRUE(ctrl[reset_at].io_window);
  const bool pulsed = reset_at > 0 && !ctrl[reset_at - 1].io_window && (ctrl[reset_at - 1].value & kPhyReset) != 0;
  EXPECT_EQ(pulsed, c.phy_pulse);
  EXPECT_EQ((ctrl[reset_at].value & kPhyReset) != 0, c.phy_pulse);
  EXPECT_EQ(rig.Register(kVlanFilter), 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, TraspAdapterReset,
                         ::testing::Values(ResetCase{"Trasp", OMBEL_DEV_ID_TRASP, true},
                                           ResetCase{"TraspRev2", OMBEL_DEV_ID_TRASP_REV2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trasp_reset_test
