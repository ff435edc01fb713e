// The Yarvel NVM checksum covers words 0-0x3E and the blocks that pointer
// words 3 and 6-14 point at (a length word, then that many words); pointer
// words 4 and 5 and word 15 lead to no block. Seen through the checksum
// OxaUpdateEepromChecksum writes on the simulated controller: a change inside
// a covered block moves it, a change inside an uncovered one does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"

namespace varn_yarvel_checksum_blocks_test {
namespace {

using varn_test::ModuleRig;

constexpr std::uint32_t kEeprom = 0x20000000;
constexpr std::uint32_t kChecksumWord = 0x3F;
constexpr std::uint16_t kBlock = 0x300;  // pointed at, length 2

struct PointerCase {
  const char* name;
  std::uint32_t pointer_word;
  bool covered;
};

class VarnYarvelChecksumBlocks : public ::testing::TestWithParam<PointerCase> {};

TEST_P(VarnYarvelChecksumBlocks, AWordOfThePointedBlockMovesTheChecksumOnlyWhenCovered) {
  const PointerCase& c = GetParam();
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaWriteEeprom16(h, c.pointer_word, kBlock), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(h, kBlock, 2), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(h, kBlock + 1, 0x1111), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(h, kBlock + 2, 0x2222), OXA_SUCCESS);
  const auto checksum = [&] {
    EXPECT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadEeprom16(h, kChecksumWord, &value), OXA_SUCCESS);
    return value;
  };
  const std::uint16_t before = checksum();
  // The block's last word goes up by 0x10.
  ASSERT_EQ(OxaWriteEeprom16(h, kBlock + 2, 0x2232), OXA_SUCCESS);
  const std::uint16_t after = checksum();
  EXPECT_EQ(after, static_cast<std::uint16_t>(c.covered ? before - 0x10 : before));
}

const PointerCase kPointerCases[] = {
    {"Word3", 3, true},  {"Word6", 6, true},   {"Word14", 14, true},
    {"Word4", 4, false}, {"Word15", 15, false},
};

INSTANTIATE_TEST_SUITE_P(Pointers, VarnYarvelChecksumBlocks, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varn_yarvel_checksum_blocks_test
