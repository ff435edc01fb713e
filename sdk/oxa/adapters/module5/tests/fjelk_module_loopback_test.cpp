// The 40G module's loopbacks on the simulated controller: the firmware's
// loopback command on new firmware, the MAC register method below it, the
// switch loopback through a VEB, the outside PHY's loopbacks, and refusals.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_link_rig.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_port.h"

namespace {

using fjelk_test::ModuleRig;

nlohmann::json LoopbackModel(std::uint16_t device_id, int fw_major, int fw_minor = 1) {
  return {{"device_id", device_id}, {"fw_major", fw_major}, {"fw_minor", fw_minor}};
}

using fjelk_test::OpenRig;

std::size_t Count(ModuleRig& rig, std::uint16_t opcode) {
  std::size_t n = 0;
  for (int set = 0; set < 2; ++set) {
    const auto& list = rig.model().opcodes_processed(set);
    n += static_cast<std::size_t>(std::count(list.begin(), list.end(), opcode));
  }
  return n;
}

std::uint32_t Mode(ModuleRig& rig) {
  std::uint32_t mode = 0xEE;
  EXPECT_EQ(_OxaFjelkGetLoopbackMode(rig.handle(), &mode), OXA_SUCCESS) << rig.Log();
  return mode;
}

TEST(FjelkModuleLoopback, MacLoopbackByTheFirmwareCommandOnNewFirmware) {
  ModuleRig rig(LoopbackModel(FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 1));
  OpenRig(rig);
  ASSERT_EQ(Mode(rig), FJELK_LPBK_NONE);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_MAC)) << rig.Log();
  EXPECT_EQ(Count(rig, 0x0618), 1u);
  EXPECT_EQ(rig.model().firmware().link().loopback, 1);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kMac);
  EXPECT_EQ(rig.Register(0x1E2000) & 0x8000u, 0u);  // not the register method
  EXPECT_EQ(Mode(rig), FJELK_LPBK_MAC);
  // The mode already on: nothing is sent.
  EXPECT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_MAC));
  EXPECT_EQ(Count(rig, 0x0618), 1u);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_NONE));
  EXPECT_EQ(rig.model().firmware().link().loopback, 0);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kNone);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE);
  rig.Close();
}

TEST(FjelkModuleLoopback, MacLoopbackByRegistersBelowFirmware60) {
  ModuleRig rig(LoopbackModel(FJELK_DEV_ID_DERVOSK_QSFP_A, 5, 5));
  OpenRig(rig);
  rig.SetRegister(0x8C260, 0x20800700);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_MAC)) << rig.Log();
  EXPECT_EQ(Count(rig, 0x0618), 0u);
  EXPECT_EQ(Count(rig, 0x0230), 0u);  // the Dervosk MAC loopback takes no VEB
  EXPECT_EQ(rig.Register(0x1E2000) & 0x8000u, 0x8000u);
  EXPECT_EQ(rig.Register(0x8C260), 0x40000400u);
  EXPECT_EQ(rig.Register(0x8E040), 7u);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kMac);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_MAC);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_NONE));
  EXPECT_EQ(rig.Register(0x1E2000) & 0x8000u, 0u);
  // Bit 29 and bits 8-10 come back from the saved value; bit 30 is cleared.
  EXPECT_EQ(rig.Register(0x8C260), 0x20000700u);
  EXPECT_EQ(rig.Register(0x8E040), 1u);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE);
  // The firmware command itself is refused below 6.0.
  EXPECT_EQ(fjelk_aq_set_lb_modes(_OxaFjelkHw(rig.handle()), 1, 0, 0, nullptr),
            FJELK_ERR_ADMIN_QUEUE_ERROR);
  rig.Close();
}

TEST(FjelkModuleLoopback, SwitchLoopbackThroughAVeb) {
  ModuleRig rig(LoopbackModel(FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 1));
  OpenRig(rig);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_SWITCH)) << rig.Log();
  EXPECT_EQ(Count(rig, 0x0230), 1u);
  const FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(rig.handle());
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->veb_seid, 0);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_SWITCH);
  // MAC loopback on top of it wins the read-back.
  rig.SetRegister(0x1E2000, 0x8000);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_MAC);
  rig.SetRegister(0x1E2000, 0);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_NONE)) << rig.Log();
  EXPECT_EQ(Count(rig, 0x0243), 1u);
  EXPECT_EQ(link->veb_seid, 0);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE);
  rig.Close();
}

// A VEB deleted by someone else: the warning, the id forgotten, the VSI
// updated all the same.
TEST(FjelkModuleLoopback, SwitchLoopbackOffWithAVebGoneElsewhere) {
  ModuleRig rig(LoopbackModel(FJELK_DEV_ID_ROSKIM_QSFP, 6, 1));
  OpenRig(rig);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_SWITCH)) << rig.Log();
  sim::FjelkFault gone;
  gone.kind = sim::FjelkFault::Kind::kReturnCode;
  gone.opcode = 0x0232;
  gone.return_code = 2;
  rig.model().firmware().SetFaults({gone});
  const std::size_t updates = Count(rig, 0x0211);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_NONE)) << rig.Log();
  EXPECT_NE(rig.Log().find("WARNING: Cannot find specified VEB with SEID"), std::string::npos);
  EXPECT_EQ(Count(rig, 0x0243), 0u);
  EXPECT_EQ(Count(rig, 0x0211), updates + 1);
  EXPECT_EQ(_OxaFjelkLinkState(rig.handle())->veb_seid, 0);
  rig.Close();
}

TEST(FjelkModuleLoopback, UnknownAndUnsupportedModesAreRefused) {
  ModuleRig rig(LoopbackModel(FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 1));
  OpenRig(rig);
  const std::uint32_t refused[] = {3, 5, 8, FJELK_LPBK_PCS, FJELK_LPBK_PHY, FJELK_LPBK_EXTERNAL};
  for (std::uint32_t mode : refused) {
    EXPECT_FALSE(_OxaFjelkSetLoopbackMode(rig.handle(), mode)) << mode;
    EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE) << mode;
  }
  // From MAC to PHY: the MAC loopback is cleared first; PHY is then refused.
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_MAC));
  EXPECT_FALSE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_PHY));
  EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE);
  // A failing clear fails the change and says so.
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_MAC));
  sim::FjelkFault refuse;
  refuse.kind = sim::FjelkFault::Kind::kReturnCode;
  refuse.opcode = 0x0618;
  refuse.return_code = 5;
  rig.model().firmware().SetFaults({refuse});
  EXPECT_FALSE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_SWITCH));
  EXPECT_NE(rig.Log().find("ERROR: Failed to reset Loopback mode to LPBK_NONE"), std::string::npos);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_MAC);
  rig.Close();
}

// The Skellun board: PHY loopback by PHY registers; the external loopback
// shows its status only with a plug in the cage.
TEST(FjelkModuleLoopback, SkellunPhyAndExternalLoopbacks) {
  nlohmann::json model = LoopbackModel(FJELK_DEV_ID_DERVOSK_SKELLUN, 5, 5);
  ModuleRig rig(model);
  OpenRig(rig);
  const std::int32_t phy = OxaGetPhyAddress(rig.handle());
  (void)phy;
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 4, 0xE812, 0x3310), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 1, 0xE400, 0x0001), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 4, 0xC444, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 7, 0x0001, 0), OXA_SUCCESS);
  rig.SetRegister(0x1E2420, 1u << 30);
  // Without a plug the status never shows: ten checks a second apart, then
  // the enable bit is cleared again.
  const std::uint64_t start = sim::now_ns();
  EXPECT_FALSE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_EXTERNAL));
  EXPECT_GE((sim::now_ns() - start) / 1000000, 10000u);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 0xE400, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0001);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kNone);
  rig.model().port().config().plug = true;
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_EXTERNAL)) << rig.Log();
  EXPECT_EQ(rig.Register(0x8C260), 0x80000404u);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kExternal);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_EXTERNAL);
  // To PHY loopback: the external one goes first.
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_PHY)) << rig.Log();
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 1, 0xE400, &value), OXA_SUCCESS);
  EXPECT_EQ(value & 0x8000, 0);
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 4, 0xC444, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x0803);
  EXPECT_EQ(rig.model().port().Loopback(), sim::FjelkLoopback::kPhy);
  EXPECT_EQ(Mode(rig), FJELK_LPBK_PHY);
  ASSERT_TRUE(_OxaFjelkSetLoopbackMode(rig.handle(), FJELK_LPBK_NONE));
  EXPECT_EQ(Mode(rig), FJELK_LPBK_NONE);
  rig.Close();
}

}  // namespace
