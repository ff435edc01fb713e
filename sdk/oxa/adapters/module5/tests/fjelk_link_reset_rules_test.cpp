// What a 40G link reset sends and programs: the auto-negotiation bit of the
// PHY set-up is dropped only by the Dervosk parts on firmware 6.0 or later
// (the Roskim parts and older firmware keep it as the settings ask), and
// each flow-control setting gives its own pause bits and registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_link_rig.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace {

using fjelk_test::ModuleRig;

struct LinkGenerationCase {
  const char* name;
  std::uint16_t device_id;
  int fw_major;
  std::uint8_t auto_negotiation_bit;  // in the PHY set-up's abilities byte
};

class FjelkLinkFirmwareGeneration : public ::testing::TestWithParam<LinkGenerationCase> {};

TEST_P(FjelkLinkFirmwareGeneration, AutoNegotiationBitOfTheResetLinksPhySetUp) {
  const LinkGenerationCase& c = GetParam();
  ModuleRig rig({{"device_id", c.device_id}, {"fw_major", c.fw_major}});
  rig.model().firmware().config().phy.abilities = 0x13;  // auto-negotiation
  fjelk_test::OpenRig(rig);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 0x200 | 0x80;
  settings.FlowControl = 3;
  settings.LoopbackMode = 0;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().firmware().phy_config()[5] & 0x10, c.auto_negotiation_bit);
  rig.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FjelkLinkFirmwareGeneration,
    ::testing::Values(LinkGenerationCase{"DervoskFirmware6", FJELK_DEV_ID_DERVOSK_QSFP_A, 6, 0},
                      LinkGenerationCase{"DervoskFirmware5", FJELK_DEV_ID_DERVOSK_QSFP_A, 5, 0x10},
                      LinkGenerationCase{"RoskimFirmware6", FJELK_DEV_ID_ROSKIM_QSFP, 6, 0x10}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr std::uint32_t kResetRulesFlowA = 0x1E4640;  // bit 3 on, bit 4 off: pause frames sent
constexpr std::uint32_t kResetRulesFlowB = 0x1E2400;  // bit 3 on, bit 2 off: pause frames honoured

struct FlowRuleCase {
  std::uint32_t flow;
  std::uint8_t pause_bits;  // PHY set-up abilities bits 1:0
  std::uint32_t a;          // register A bits 4:3 after the reset
  std::uint32_t b;          // register B bits 3:2 after the reset
};

class FjelkLinkFlowRules : public ::testing::TestWithParam<FlowRuleCase> {};

TEST_P(FjelkLinkFlowRules, EachSettingTouchesOnlyItsOwnSide) {
  const FlowRuleCase& c = GetParam();
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"fw_major", 6}});
  rig.model().firmware().config().phy.abilities = 0x13;
  fjelk_test::OpenRig(rig);
  rig.SetRegister(kResetRulesFlowA, 0x10);
  rig.SetRegister(kResetRulesFlowB, 0x04);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 0x200;
  settings.FlowControl = c.flow;
  settings.LoopbackMode = 0;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().firmware().phy_config()[5] & 0x03, c.pause_bits) << "flow " << c.flow;
  EXPECT_EQ(rig.Register(kResetRulesFlowA) & 0x18, c.a) << "flow " << c.flow;
  EXPECT_EQ(rig.Register(kResetRulesFlowB) & 0x0C, c.b) << "flow " << c.flow;
  rig.Close();
}

INSTANTIATE_TEST_SUITE_P(Settings, FjelkLinkFlowRules,
                         ::testing::Values(FlowRuleCase{0, 0x00, 0x00, 0x00}, FlowRuleCase{1, 0x02, 0x10, 0x08},
                                           FlowRuleCase{2, 0x01, 0x08, 0x04}, FlowRuleCase{3, 0x03, 0x08, 0x08}));

}  // namespace
