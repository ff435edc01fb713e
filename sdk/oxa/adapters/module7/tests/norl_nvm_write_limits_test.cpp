// Shadow RAM writes through the admin queue: the same limits as the reads
// (inside the Shadow RAM, at most one sector, not across two), refused
// before any command is sent; and a checksum update whose reads fail writes
// nothing and says so.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

constexpr std::uint16_t kUpdateOpcode = 0x0703;

class NorlNvmWriteTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
    ASSERT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);  // 4096 words
    for (std::uint32_t i = 0; i < 4096; ++i) dev().SetShadowRamWord(i, 0x1111);
    dev().ClearCommands();
  }
  std::size_t UpdatesSent() {
    std::size_t count = 0;
    for (const SeenCommand& c : dev().Commands()) count += c.desc.opcode == kUpdateOpcode ? 1 : 0;
    return count;
  }
};

struct WriteLimitCase {
  std::uint32_t offset;
  std::uint16_t words;
  const char* message;  // nullptr: the write is sent
};

class NorlShadowRamWriteLimitTest : public NorlNvmWriteTest,
                                    public ::testing::WithParamInterface<WriteLimitCase> {};

TEST_P(NorlShadowRamWriteLimitTest, WriteInsideShadowRamAndOneSector) {
  const WriteLimitCase& c = GetParam();
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  dev().ClearCommands();
  const std::vector<std::uint16_t> data(c.words, 0xA5A5);
  const NORL_STATUS status = norl_write_sr_aq(&hw_, c.offset, c.words, data.data(), false);
  norl_release_nvm(&hw_);
  if (c.message == nullptr) {
    EXPECT_EQ(status, NORL_SUCCESS);
    EXPECT_EQ(UpdatesSent(), 1u);
    EXPECT_EQ(dev().ShadowRamWord(c.offset), 0xA5A5);
  } else {
    EXPECT_EQ(status, NORL_ERR_PARAM);
    EXPECT_EQ(UpdatesSent(), 0u);
    EXPECT_EQ(Count(Log(), c.message), 1);
    if (c.offset < 4096) EXPECT_EQ(dev().ShadowRamWord(c.offset), 0x1111);
  }
}

NORL_INSTANTIATE(
    Limits, NorlShadowRamWriteLimitTest,
    ::testing::Values(WriteLimitCase{4095, 1, nullptr}, WriteLimitCase{2046, 2, nullptr},
                      WriteLimitCase{4095, 2, "NVM error: offset beyond SR lmt.\n"},
                      WriteLimitCase{4096, 1, "NVM error: offset beyond SR lmt.\n"},
                      WriteLimitCase{0, 2049, "NVM error: tried to access 2049 words, limit is 2048.\n"},
                      WriteLimitCase{2047, 2, "NVM error: cannot spread over two sectors.\n"}));

// Without the NVM ownership the firmware refuses the reads of the sum: the
// update fails with the read's status and sends no write.
NORL_TEST(NorlNvmWriteTest, ChecksumUpdateWhoseReadsFailWritesNothing) {
  const std::uint16_t stored = dev().ShadowRamWord(0x3F);
  EXPECT_EQ(norl_update_sr_checksum(&hw_), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(UpdatesSent(), 0u);
  EXPECT_EQ(dev().ShadowRamWord(0x3F), stored);
}

}  // namespace
}  // namespace norl_test
