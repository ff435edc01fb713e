// The raw image writer of the Roskim parts in blank-flash mode, through
// OxaWriteFlashImage and OxaWriteFlashImageEx on the simulated controller:
// an image onto an erased flash lands as given; an empty image is refused
// with nothing written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace fjelk_roskim_blank_write_test {
namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kBlankFlags = 0x60000000;  // EEPROM and flash
constexpr std::uint32_t kFlashSize = 4u << 20;
constexpr std::uint32_t kImageSize = 0x10000;

std::vector<std::uint8_t> FlashBytes(ModuleRig& rig, std::uint32_t at, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  rig.model().nvm().ReadFlash(at, bytes);
  return bytes;
}

TEST(FjelkRoskimBlankWrite, AnImageOntoAnErasedFlashLandsAsGiven) {
  ModuleRig rig{nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP},
                               {"blank_mode", true},
                               {"flash_size", kFlashSize},
                               {"flash_bar_code", 7}}};
  ASSERT_EQ(rig.Open(kBlankFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaFjelkIsBlankFlashMode(rig.handle()), 1u);
  _OxaFjelkSetupPreservationOperations(rig.record(), kBlankFlags);
  rig.model().nvm().EraseFlash(0, kImageSize);
  std::vector<std::uint8_t> image(kImageSize);
  for (std::uint32_t i = 0; i < kImageSize; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));

  // An empty image is refused before the flash is touched.
  EXPECT_EQ(OxaWriteFlashImageEx(rig.handle(), image.data(), 0, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(FlashBytes(rig, 0, 16), std::vector<std::uint8_t>(16, 0xFF));

  ASSERT_EQ(OxaWriteFlashImage(rig.handle(), image.data(), kImageSize, nullptr), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(FlashBytes(rig, 0, kImageSize), image);
}

}  // namespace
}  // namespace fjelk_roskim_blank_write_test
