// Verifying the simulated Pembrix's flash against an image when the device
// holds an option ROM (between 0x2000 and the firmware module): the option
// ROM is compared, and a matching option ROM does not end the verification
// before the firmware module is compared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sim/devices/tolva_model.h"

namespace tolva_verify_option_rom_test {
namespace {

using tolva_test::ModuleRig;

constexpr std::uint32_t kOpenFlags = 0x60000000;  // EEPROM and flash
constexpr std::uint32_t kFlashSize = 0x10000;
constexpr std::uint32_t kOptionRom = 0x2000;
constexpr std::uint32_t kFirmware = 0x3000;  // moved past a 4 KB option ROM

void PutWord(std::vector<std::uint8_t>& image, std::uint32_t word, std::uint16_t value) {
  image[2 * word] = static_cast<std::uint8_t>(value);
  image[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(TolvaVerifyOptionRom, OptionRomAndFirmwareAreBothCompared) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER,
                {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash_size", kFlashSize}, {"secured", true}}}});
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_HANDLE h = rig.handle();
  // Firmware pointer at 0x3000, free area at 0x4000, 4 KB each: the option
  // ROM fills 0x2000-0x2FFF.
  const std::pair<std::uint32_t, std::uint16_t> words[] = {{0x10, 0x8003}, {0x40, 0x8004}, {0x41, 1}};
  for (const auto& [word, value] : words) ASSERT_EQ(OxaWriteEeprom16(h, word, value), OXA_SUCCESS);
  std::uint32_t option_rom_size = 0;
  ASSERT_EQ(_OxaPembrixGetFlashModuleSize(h, 7, &option_rom_size), OXA_SUCCESS);
  ASSERT_EQ(option_rom_size, kFirmware - kOptionRom);
  // Distinct contents in both modules, so that a comparison in the wrong
  // place shows.
  std::vector<std::uint8_t> flash(kFlashSize);
  rig.model().shadow_ram()->flash.Read(0, flash.data(), kFlashSize);
  for (std::uint32_t i = kOptionRom; i < kFirmware + 0x1000; ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  rig.model().shadow_ram()->flash.Put(
      kOptionRom, std::span<const std::uint8_t>(flash.data() + kOptionRom, kFirmware + 0x1000 - kOptionRom));
  for (const auto& [word, value] : words) PutWord(flash, word, value);

  std::uint32_t module = 0;
  std::uint32_t failing = 0;
  EXPECT_EQ(OxaVerifyNvm(h, flash.data(), kFlashSize, &module, &failing, nullptr), OXA_SUCCESS) << rig.Log();

  struct Change {
    std::uint32_t at;  // the byte of the image changed
  };
  for (const Change c : {Change{kOptionRom + 0x123}, Change{kFirmware + 0x456}, Change{kFirmware + 0xFFF}}) {
    std::vector<std::uint8_t> image = flash;
    image[c.at] ^= 0x10;
    failing = 0;
    EXPECT_EQ(OxaVerifyNvm(h, image.data(), kFlashSize, &module, &failing, nullptr), OXA_INVALID_PARAMETER)
        << std::hex << c.at;
    EXPECT_EQ(failing, c.at);
  }
}

}  // namespace
}  // namespace tolva_verify_option_rom_test
