// The 40G supported link modes follow exactly the PHY types the firmware
// reports: a mode is listed when one of its own types is present, and no
// type outside a mode's list brings it in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_link_rig.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace {

using fjelk_test::ModuleRig;

struct ModeListCase {
  const char* name;
  std::uint32_t phy_types_low;
  std::vector<std::uint32_t> modes;
};

class FjelkLinkModeList : public ::testing::TestWithParam<ModeListCase> {};

TEST_P(FjelkLinkModeList, OnlyTheModesOfTheReportedTypes) {
  const ModeListCase& c = GetParam();
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"fw_major", 6}});
  rig.model().firmware().config().phy.phy_types_low = c.phy_types_low;
  rig.model().firmware().config().phy.phy_types_high = 0;
  fjelk_test::OpenRig(rig);
  std::uint32_t modes[FJELK_SUPPORTED_LINK_MODES] = {};
  std::uint32_t count = 0;
  (void)OxaGetSupportedLinkModes(rig.handle(), nullptr, &count);  // the count it needs
  ASSERT_EQ(count, c.modes.size());
  ASSERT_EQ(OxaGetSupportedLinkModes(rig.handle(), modes, &count), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint32_t>(modes, modes + count), c.modes);
  rig.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Types, FjelkLinkModeList,
    ::testing::Values(ModeListCase{"SgmiiOnly", 1u << 0, {3}},
                      ModeListCase{"LastTypeOfCr1", 1u << 23, {31}},
                      ModeListCase{"SgmiiAndSr4", (1u << 0) | (1u << 25), {3, 36}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
