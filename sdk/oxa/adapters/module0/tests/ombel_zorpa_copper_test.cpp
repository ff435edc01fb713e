// The Zorpa copper set-up on an adapter opened through the adapter layer on
// the simulated controller: a link reset sets the link-up bit, leaves the
// forced-speed bits to the PHY, clears bit 5 of register 0x0E14 and hands
// over to the generic copper set-up, whose negotiation brings the link up at
// what the partner offers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/tolva_model.h"

namespace zorpa_copper_test {
namespace {

using tolva_test::ModuleRig;
using tolva_test::WritesTo;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kLinkCtrl = 0x0E14;
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kCtrlSetLinkUp = 0x40;
constexpr std::uint32_t kCtrlForced = 0x1800;  // force speed, force duplex

struct CopperCase {
  const char* name;
  bool gig_full;
  std::uint32_t speed_duplex;
};

class ZorpaCopper : public ::testing::TestWithParam<CopperCase> {};

TEST_P(ZorpaCopper, LinkResetSetsUpTheMacSideAndNegotiates) {
  const CopperCase& c = GetParam();
  ModuleRig rig(OMBEL_DEV_ID_ZORPA_COPPER, {{"phy", {{"partner", {{"gig_full", c.gig_full}}}}}});
  ASSERT_EQ(rig.Open(tolva_test::kEepromFlag), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS);

  rig.SetRegister(kCtrl, (rig.Register(kCtrl) | kCtrlForced) & ~kCtrlSetLinkUp);
  rig.SetRegister(kLinkCtrl, 0x0840 | 0x0020 | 0x0001);  // LPLU in D0, bit 5, bit 0
  const std::uint32_t ctrl_before = rig.Register(kCtrl);
  rig.model().RecordWrites(true);

  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.Reserved[0] = 1;  // wait for the link
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(state.LinkEstablished, 1u);
  EXPECT_EQ(state.LinkSpeedDuplex, c.speed_duplex);

  const std::uint32_t ctrl = rig.Register(kCtrl);
  EXPECT_EQ(ctrl & kCtrlSetLinkUp, kCtrlSetLinkUp);
  EXPECT_EQ(ctrl & kCtrlForced, 0u);
  EXPECT_EQ(rig.Register(kLinkCtrl), 0x0840u | 0x0001u) << "only bit 5 cleared";

  // The MAC side is set before the PHY is asked to negotiate.
  const std::vector<sim::TolvaWrite> writes = rig.model().writes();
  std::size_t ctrl_at = writes.size(), first_mdic = writes.size();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (ctrl_at == writes.size() && writes[i].offset == kCtrl &&
        writes[i].value == ((ctrl_before | kCtrlSetLinkUp) & ~kCtrlForced))
      ctrl_at = i;
    if (first_mdic == writes.size() && writes[i].offset == kMdic && (writes[i].value & 0x04000000) != 0)
      first_mdic = i;
  }
  ASSERT_LT(ctrl_at, writes.size());
  EXPECT_LT(ctrl_at, first_mdic);
}

INSTANTIATE_TEST_SUITE_P(Partners, ZorpaCopper,
                         ::testing::Values(CopperCase{"Gigabit", true, 0x20}, CopperCase{"Fast", false, 0x8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorpa_copper_test
