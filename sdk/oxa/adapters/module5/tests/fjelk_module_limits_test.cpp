// Limits of a 40G adapter on the simulated controller. The pointer word of
// a flash module: the Shadow RAM has none and a missing result is no place to
// put one; both are refused and leave the caller's word alone. An image cut
// off just before a module's pointer word has no pointer for it. After an
// EMP reset the firmware has 200 polls of 10 ms to report itself loaded,
// and no poll more. The move to the flat layout needs an image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"

namespace {

using fjelk_test::kWickmorFlags;
using fjelk_test::ModuleRig;

TEST(FjelkModulePointerRefusals, ShadowRamAndMissingResultRefused) {
  nlohmann::json config = nlohmann::json::object();
  config["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  ModuleRig rig(config);
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t pointer = 0xA5A5A5A5u;
  EXPECT_EQ(OxaGetFlashModulePointerOffset(rig.handle(), OXA_FLASH_MODULE_SHADOW_RAM, &pointer),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(pointer, 0xA5A5A5A5u);
  EXPECT_EQ(OxaGetFlashModulePointerOffset(rig.handle(), 7, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetFlashModulePointerOffset(rig.handle(), 7, &pointer), OXA_SUCCESS) << rig.Log();
  EXPECT_NE(pointer, 0xA5A5A5A5u);
}

TEST(FjelkModulePointerRefusals, ImageEndingBeforeThePointerWordHasNoModule) {
  nlohmann::json config = nlohmann::json::object();
  config["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  ModuleRig rig(config);
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t pointer_word = 0;
  ASSERT_EQ(OxaGetFlashModulePointerOffset(rig.handle(), 20, &pointer_word), OXA_SUCCESS);
  ASSERT_GT(pointer_word, 1u);
  // A valid first bank whose words stop right before the pointer word.
  std::vector<std::uint8_t> image(2 * pointer_word, 0x00);
  image[0] = 0x40;
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), static_cast<std::uint32_t>(image.size()),
                                       &module, &size),
            FJELK_OXA_FLASH_INDEX_BAD);
  EXPECT_EQ(module, nullptr);
}

constexpr std::uint32_t kLimitsResetStatus = 0xB8188;
constexpr std::uint32_t kLimitsResetTrigger = 0xB8190;
constexpr std::uint32_t kLimitsFirmwareLoad = 0xB6008;

TEST(FjelkModuleEmpWait, FirmwareNeverLoadedFailsAfterTwoSeconds) {
  nlohmann::json config = nlohmann::json::object();
  config["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  config["firmware_load_ns"] = 3'000'000'000ull;  // longer than the wait allows
  ModuleRig rig(config);
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // A core reset that has finished; the firmware is still loading.
  rig.SetRegister(kLimitsResetTrigger, 1);
  sim::advance_ns(300'000'000);  // the core reset takes 200 ms
  ASSERT_EQ(rig.Register(kLimitsResetStatus) & 0x3, 0u);
  ASSERT_EQ(rig.Register(kLimitsFirmwareLoad) & 0x18, 0u);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaFjelkWaitForEmpResetCompletion(rig.handle()), 0xC86A0004u);
  EXPECT_EQ(sim::now_ns() - start, 2000ull * 1'000'000);
  EXPECT_NE(rig.Log().find("ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR\n"),
            std::string::npos);
  sim::advance_ns(1'000'000'000);
}

// The move to the flat layout needs the image it moves to.
TEST(FjelkModuleLimits, FlatTransitionWithoutAnImageIsRefused) {
  nlohmann::json config = nlohmann::json::object();
  config["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  ModuleRig rig(config);
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(_OxaFjelkTransitionToFlatNvm(rig.handle(), nullptr, 0x1000, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace
