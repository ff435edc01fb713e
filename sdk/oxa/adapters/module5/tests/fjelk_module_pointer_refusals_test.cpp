// The pointer word of a flash module on a 40G adapter over the simulated
// controller: the Shadow RAM has none and a missing result is no place to
// put one; both are refused and leave the caller's word alone. An image cut
// off just before a module's pointer word has no pointer for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/oxaflash.h"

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

}  // namespace
