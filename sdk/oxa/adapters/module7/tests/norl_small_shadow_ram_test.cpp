// A Shadow RAM smaller than one 2048-word sector (size codes 0 and 1): the
// software checksum reads the whole Shadow RAM as one short sector, so that
// no read runs past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace small_shadow_ram {

struct SmallCase {
  std::uint32_t size_code;
  std::uint32_t words;
};

class NorlSmallShadowRamTest : public NorlTest, public ::testing::WithParamInterface<SmallCase> {};

TEST_P(NorlSmallShadowRamTest, TheChecksumReadsTheShadowRamInOneShortPiece) {
  const SmallCase c = GetParam();
  OpenAdminQueue();
  dev().SetRegister(0xB6100, c.size_code << 5);
  ASSERT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);
  ASSERT_EQ(hw_.sr_size, c.words);
  // The left-out areas lie beyond the Shadow RAM; every word but the
  // checksum word counts, and words past the end do not.
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    std::uint16_t value = static_cast<std::uint16_t>(i * 7 + 3);
    if (i == 0x2F || i == 0x3E) value = 0x1000;
    dev().SetShadowRamWord(i, value);
    if (i < c.words && i != 0x3F) sum = static_cast<std::uint16_t>(sum + value);
  }
  dev().ClearCommands();
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  std::uint16_t checksum = 0;
  EXPECT_EQ(norl_calc_sr_checksum(&hw_, &checksum), NORL_SUCCESS) << Log();
  norl_release_nvm(&hw_);
  EXPECT_EQ(checksum, static_cast<std::uint16_t>(0xBABA - sum));
  EXPECT_EQ(Count(Log(), "NVM error: offset beyond SR lmt.\n"), 0);
  // One read of the whole Shadow RAM after the two pointer words.
  std::vector<std::uint16_t> lengths;
  for (const SeenCommand& s : dev().Commands()) {
    if (s.desc.opcode == 0x0701) lengths.push_back(norl_desc_get16(&s.desc, 22));
  }
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(lengths.back(), 2 * c.words);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NorlSmallShadowRamTest,
                         ::testing::Values(SmallCase{0, 512}, SmallCase{1, 1024}, SmallCase{2, 2048}));

}  // namespace small_shadow_ram
}  // namespace norl_test
