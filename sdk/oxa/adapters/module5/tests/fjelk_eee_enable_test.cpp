// Energy-efficient Ethernet switched on and off on a 40G port: the PHY's EEE
// capability word (a model knob) goes into the PHY configuration whole, with
// the EEE enable bit of the entry-delay field, or 0 when switched off; a PHY
// that reports no capability is refused and nothing is configured.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/pci.h"

namespace {

using fjelk_test::ModuleRig;

// The set-PHY-configuration command and where its parameter bytes keep the
// EEE capability (16 bits) and the entry-delay field with the enable bit.
constexpr std::uint16_t kFjelkEeeSetPhyConfig = 0x0601;
constexpr std::size_t kFjelkEeeCapabilityByte = 6;
constexpr std::size_t kFjelkEeeDelayByte = 8;
constexpr std::uint32_t kFjelkEeeEnableBit = 0x10000;

struct FjelkEeeCase {
  const char* name;
  std::uint16_t capability;  // what the PHY reports
  bool enable;
  FJELK_STATUS status;
  std::uint16_t configured;  // the capability word set
};

void PrintTo(const FjelkEeeCase& c, std::ostream* os) { *os << c.name; }

class FjelkEeeEnable : public ::testing::TestWithParam<FjelkEeeCase> {};

TEST_P(FjelkEeeEnable, TheCapabilityWordIsConfiguredWhole) {
  const FjelkEeeCase& c = GetParam();
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"eee_capability", c.capability}});
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaFjelkAcquireToolsAq(rig.handle(), 1), OXA_SUCCESS) << rig.Log();
  const std::size_t from = rig.model().opcodes_processed(sim::kFjelkToolsSet).size();
  EXPECT_EQ(fjelk_enable_eee(_OxaFjelkHw(rig.handle()), c.enable), c.status) << rig.Log();
  (void)_OxaFjelkReleaseToolsAq(rig.handle());

  const auto& seen = rig.model().opcodes_processed(sim::kFjelkToolsSet);
  std::size_t configs = 0;
  for (std::size_t i = from; i < seen.size(); ++i) configs += seen[i] == kFjelkEeeSetPhyConfig ? 1 : 0;
  if (c.status != FJELK_SUCCESS) {
    EXPECT_EQ(configs, 0u) << "a PHY configuration was set";
    return;
  }
  ASSERT_EQ(configs, 1u);
  const std::array<std::uint8_t, 16>& set = rig.model().firmware().phy_config();
  const std::uint16_t capability =
      static_cast<std::uint16_t>(set[kFjelkEeeCapabilityByte] | set[kFjelkEeeCapabilityByte + 1] << 8);
  EXPECT_EQ(capability, c.configured);
  const std::uint32_t delay = set[kFjelkEeeDelayByte] | set[kFjelkEeeDelayByte + 1] << 8 |
                              set[kFjelkEeeDelayByte + 2] << 16 |
                              static_cast<std::uint32_t>(set[kFjelkEeeDelayByte + 3]) << 24;
  EXPECT_EQ((delay & kFjelkEeeEnableBit) != 0, c.enable);
}

INSTANTIATE_TEST_SUITE_P(
    Phys, FjelkEeeEnable,
    ::testing::Values(FjelkEeeCase{"BothBytesOn", 0x1206, true, FJELK_SUCCESS, 0x1206},
                      FjelkEeeCase{"HighBitOnlyOn", 0x8000, true, FJELK_SUCCESS, 0x8000},
                      FjelkEeeCase{"BothBytesOff", 0x1206, false, FJELK_SUCCESS, 0},
                      FjelkEeeCase{"NotCapable", 0, true, FJELK_ERR_CONFIG, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The knob takes a 16-bit word, named in the refusal.
TEST(FjelkEeeKnob, OnlyASixteenBitWordIsTaken) {
  for (const char* bad : {R"({"kind": "fjelk", "device_id": 1, "eee_capability": 65536})",
                          R"({"kind": "fjelk", "device_id": 1, "eee_capability": "many"})"}) {
    sim::PciFunction function;
    try {
      (void)sim::MakeFjelkModel(sim::Fields(nlohmann::json::parse(bad), "model"), function);
      ADD_FAILURE() << "taken: " << bad;
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, "model.eee_capability") << e.what();
    }
  }
  sim::PciFunction function;
  const auto model = std::dynamic_pointer_cast<sim::FjelkModel>(sim::MakeFjelkModel(
      sim::Fields(nlohmann::json{{"kind", "fjelk"}, {"device_id", 1}, {"eee_capability", "0xFFFF"}}, "model"),
      function));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->config().firmware.phy.eee_capability, 0xFFFF);
}

}  // namespace
