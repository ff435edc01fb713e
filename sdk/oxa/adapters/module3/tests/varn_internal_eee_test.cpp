// EEE of the MendoEM_x KR port's internal PHY on the simulated controller:
// enabling sets bits 24 and 26 of sideband register 0x420C and clears bit 15,
// disabling does the reverse, every other bit kept; a read of the register
// that fails ends the step with its status and writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendo_misc.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_internal_eee_test {
namespace {

using varn_test::ModuleRig;

constexpr std::uint32_t kLinkControl = 0x420C;

VARN_STATUS (*g_read)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint32_t*) = nullptr;

VARN_STATUS FailingLinkControlRead(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t* value) {
  if (reg == kLinkControl) return VARN_ERR_PHY;
  return g_read(hw, reg, device, value);
}

struct EeeCase {
  const char* name;
  bool enable;
  bool read_fails;
  std::uint32_t before, after;
};

class VarnInternalEee : public ::testing::TestWithParam<EeeCase> {};

TEST_P(VarnInternalEee, LinkControlBits) {
  const EeeCase& c = GetParam();
  ModuleRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  VARN_HW* hw = rig.hw();
  ASSERT_EQ(hw->bus.lan_id, 0u);
  sim::VarnMendoem& sb = *rig.model().mendoem();
  sb.SetRegister(kLinkControl, c.before);
  g_read = hw->mac.ops.read_gemdrak_sb_reg;
  if (c.read_fails) hw->mac.ops.read_gemdrak_sb_reg = FailingLinkControlRead;
  const VARN_STATUS status = c.enable ? varn_eee_enable_Mendo(hw) : varn_eee_disable_Mendo(hw);
  hw->mac.ops.read_gemdrak_sb_reg = g_read;
  EXPECT_EQ(status, c.read_fails ? VARN_ERR_PHY : VARN_SUCCESS);
  EXPECT_EQ(sb.Register(kLinkControl), c.after);
}

const EeeCase kEeeCases[] = {
    {"Enable", true, false, 0x00008001u, 0x05000001u},
    {"Disable", false, false, 0x05000001u, 0x00008001u},
    {"EnableUnreadable", true, true, 0x00008001u, 0x00008001u},
    {"DisableUnreadable", false, true, 0x05000001u, 0x05000001u},
};

INSTANTIATE_TEST_SUITE_P(Steps, VarnInternalEee, ::testing::ValuesIn(kEeeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn_internal_eee_test
