// The Shadow RAM words a Mendo shared-image write leaves: every word comes
// from the image except the free area's pointer and size, which stay the
// device's. On the adapter record whose NVM lives in the test, with the
// stand-in firmware behind the host interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/tests/varn_update_fake.h"
#include "sdk/oxa/adapters/module3/varn_update.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kSharedWords = 0x800;
constexpr std::uint32_t kSharedFlash = 0x40000;
constexpr std::uint32_t kSharedFreePointer = 64;
constexpr std::uint32_t kSharedFreeSize = 65;

TEST(VarnSharedImageWords, TheImagesWordsLandButTheFreeAreaWordsStayTheDevices) {
  FakeVarnAdapter fake(kMendo, kSharedWords, kSharedFlash);
  fake.modules[7] = {5, 0x2000};
  fake.modules[9] = {4, 0x2000};
  fake.modules[20] = {58, 0x4000};
  fake.modules[29] = {kSharedFreePointer, 0x4000};
  auto& w = fake.eeprom;
  for (std::uint32_t i = 0; i < kSharedWords; ++i) w[i] = static_cast<std::uint16_t>(0x2000 + i);
  w[5] = 0x8004;   // option ROM at 0x4000
  w[4] = 0x8008;   // PHY firmware at 0x8000
  w[58] = 0x8010;  // firmware at 0x10000
  w[kSharedFreePointer] = 0x8020;
  w[kSharedFreeSize] = 0x0004;
  for (std::uint32_t i = 0; i < kSharedFlash; ++i) fake.flash[i] = static_cast<std::uint8_t>(i * 5 + (i >> 12));

  // The image: the device's words but for the four around the free area's.
  std::vector<std::uint16_t> words = w;
  words[kSharedFreePointer - 1] = 0x1357;
  words[kSharedFreePointer] = 0x8030;
  words[kSharedFreeSize] = 0x0009;
  words[kSharedFreeSize + 1] = 0x2468;
  std::vector<std::uint8_t> image(kSharedFlash, 0xFF);
  for (std::uint32_t i = 0; i < kSharedWords; ++i) {
    image[2 * i] = static_cast<std::uint8_t>(words[i]);
    image[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  for (std::uint32_t at = 0x4000; at < kSharedFlash; ++at) image[at] = static_cast<std::uint8_t>(at * 3 + 0x40);

  const std::vector<std::uint16_t> device = w;
  ASSERT_EQ(_OxaMendoWriteSharedFlashImageEx(fake.handle(), image.data(), kSharedFlash, VARN_IMAGE_SKIP_VALIDATION,
                                             nullptr),
            OXA_SUCCESS);
  EXPECT_EQ(fake.eeprom[kSharedFreePointer - 1], 0x1357);
  EXPECT_EQ(fake.eeprom[kSharedFreePointer], device[kSharedFreePointer]);
  EXPECT_EQ(fake.eeprom[kSharedFreeSize], device[kSharedFreeSize]);
  EXPECT_EQ(fake.eeprom[kSharedFreeSize + 1], 0x2468);
}

}  // namespace
}  // namespace varn_test
