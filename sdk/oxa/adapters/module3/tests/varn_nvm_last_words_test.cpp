// Records the NVM pointers place at the very end of a part of 64K words:
// their last word is 0xFFFF, the highest word offset there is, and is read
// like any other; a record running past it is absent. The record's EEPROM
// slot reads an array, so the edge is seen without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"

namespace varn_test {
namespace {

std::vector<std::uint16_t> g_words;

VARN_STATUS ReadWord(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  if (offset >= g_words.size()) return VARN_ERR_EEPROM;
  *data = g_words[offset];
  return VARN_SUCCESS;
}

class NvmLastWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_words.assign(0x10000, 0xFFFF);
    std::memset(static_cast<void*>(&hw_), 0, sizeof(hw_));
    hw_.mac.type = VARN_MAC_YARVEL;
    hw_.eeprom.type = VARN_EEPROM_FLASH;
    hw_.eeprom.size_words = 0xFFFF;
    hw_.eeprom.ops.read = &ReadWord;
  }
  VARN_HW hw_;
};

TEST_F(NvmLastWordsTest, OemVersionEndingAtTheLastWord) {
  constexpr std::uint16_t kOemPointerWord = 0x1B;
  const std::uint16_t record[4] = {3, 0x20, 0x0102, 0x0003};
  for (std::uint16_t at : {std::uint16_t{0xFFFC}, std::uint16_t{0xFFFD}}) {
    SCOPED_TRACE(at);
    g_words.assign(0x10000, 0xFFFF);
    g_words[kOemPointerWord] = at;
    for (std::uint32_t i = 0; i < 4 && at + i < 0x10000; ++i) g_words[at + i] = record[i];
    VARN_NVM_VERSION version{};
    varn_get_oem_product_version_generic(&hw_, &version);
    // From 0xFFFD on, the record's fourth word would lie past the part.
    EXPECT_EQ(version.oem_valid, at == 0xFFFC);
    if (at == 0xFFFC) {
      EXPECT_EQ(version.oem_major, 1);
      EXPECT_EQ(version.oem_minor, 2);
      EXPECT_EQ(version.oem_release, 3);
    }
  }
}

TEST_F(NvmLastWordsTest, SanAddressEndingAtTheLastWord) {
  constexpr std::uint16_t kSanPointerWord = 0x28;
  struct Case {
    std::uint16_t func;
    std::uint16_t pointer;
    bool read;
  };
  // Port 0 reads the block's words 0-2, port 1 its words 3-5.
  const Case cases[] = {{0, 0xFFFD, true}, {1, 0xFFFA, true}, {0, 0xFFFE, false}, {1, 0xFFFB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    g_words.assign(0x10000, 0xFFFF);
    g_words[kSanPointerWord] = c.pointer;
    const std::uint32_t first = c.pointer + 3u * c.func;
    const std::uint16_t block[3] = {0x1102, 0x3322, 0x5544};
    for (std::uint32_t i = 0; i < 3 && first + i < 0x10000; ++i) g_words[first + i] = block[i];
    hw_.bus.func = c.func;
    std::uint8_t addr[6] = {};
    ASSERT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), VARN_SUCCESS);
    const std::uint8_t want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(addr, c.read ? want : none, 6));
  }
}

}  // namespace
}  // namespace varn_test
