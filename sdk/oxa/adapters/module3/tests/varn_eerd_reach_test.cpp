// The read/write registers carry a 14-bit word address; words above it would
// alias into the data field. A part without a bit-banged path refuses them.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kEerd = 0x10014;
constexpr std::uint32_t kEewr = 0x10018;

TEST(VarnEerdReach, WordsAboveFourteenBitsFailWithoutABitBangedPath) {
  FakeDevice device;
  // Both registers report done at once; a read returns the address as data.
  device.on_write[kEerd] = [](std::uint32_t& stored, std::uint32_t written) {
    stored = (written & 0xFFFCu) | 0x2u | (((written >> 2) & 0x3FFFu) << 16);
  };
  device.regs[kEewr] = 0x2;
  device.on_write[kEewr] = [](std::uint32_t& stored, std::uint32_t) { stored = 0x2; };
  DeviceRoutes routes(&device);
  VARN_HW hw;
  PrepareRecord(&hw, VARN_DEV_ID_YARVEL_COPPER);
  (void)varn_init_shared_code(&hw);
  hw.eeprom.type = VARN_EEPROM_FLASH;
  hw.eeprom.size_words = 0x8000;

  std::uint16_t word = 0;
  device.writes.clear();
  EXPECT_EQ(varn_read_eerd_word_generic(&hw, 0x4000, &word), VARN_ERR_EEPROM);
  EXPECT_EQ(varn_write_eewr_word_generic(&hw, 0x4001, 0x1234), VARN_ERR_EEPROM);
  EXPECT_TRUE(device.writes.empty());

  // A buffer that crosses the limit reads what lies below it, then fails.
  std::uint16_t pair[2] = {0, 0};
  EXPECT_EQ(varn_read_eerd_buffer_generic(&hw, 0x3FFF, 2, pair), VARN_ERR_EEPROM);
  EXPECT_EQ(pair[0], 0x3FFF);
  EXPECT_EQ(device.WritesTo(kEerd), 1u);
  std::uint16_t data[2] = {7, 8};
  EXPECT_EQ(varn_write_eewr_buffer_generic(&hw, 0x3FFF, 2, data), VARN_ERR_EEPROM);
  EXPECT_EQ(device.WritesTo(kEewr), 1u);
}

}  // namespace
}  // namespace varn_test
