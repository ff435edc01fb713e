// The NVR PHY part as the 40G module sees it: its identity words.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/devices/outside_part.h"

namespace fjelk_nvr_phy_part_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

// Firmware interface 1.8: the module reaches the PHY at port 0's MDIO
// address 3 over its own MDIO interface.
nlohmann::json Board(const nlohmann::json& part) {
  nlohmann::json p = part;
  p["kind"] = "nvr_phy";
  p["address"] = 3;
  return {{"device_id", FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ},
          {"api_minor", 8},
          {"registers", {{"0x881C0", "0x60"}}},
          {"outside_parts", nlohmann::json::array({p})}};
}

// The PHY id is 1.0002 (high half) and 1.0003 (low half).
TEST(FjelkNvrPhyPart, PhyIdIsItsTwoIdentifierWords) {
  ModuleRig rig(Board({{"id", 0x31C31C12u}}));
  ASSERT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(id, 0x31C31C12u);
  sim::MdioPart* part = rig.model().OutsidePart(3);
  EXPECT_EQ(part->MdioRead(1, 0x0004), 0u);
}

}  // namespace
}  // namespace fjelk_nvr_phy_part_test
