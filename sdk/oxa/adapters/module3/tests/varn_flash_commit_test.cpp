// The Yarvel Shadow RAM commit on a fake EEC: revision 0 commits a second
// time when the first commit left the bank bit set, and polls a third time
// either way; later revisions commit once.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kCommit = 1u << 23;
constexpr std::uint32_t kBank = 1u << 25;
constexpr std::uint32_t kDone = 1u << 26;

struct CommitCase {
  std::uint8_t revision;
  bool bank_at_start;
  int commits;
  std::size_t eec_reads;
};

class YarvelCommitTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(YarvelCommitTest, CommitsAndPollsByRevisionAndBank) {
  const CommitCase& c = GetParam();
  FakeDevice device;
  int commits = 0;
  // A commit completes at once and flips the bank.
  device.on_write[kEec] = [&commits](std::uint32_t& stored, std::uint32_t written) {
    if ((written & kCommit) != 0) {
      ++commits;
      stored ^= kBank;
    }
    stored = (stored & kBank) | kDone;
  };
  device.regs[kEec] = kDone | (c.bank_at_start ? kBank : 0u);
  DeviceRoutes routes(&device);
  VARN_HW hw;
  PrepareRecord(&hw, VARN_DEV_ID_YARVEL_COPPER, c.revision);
  (void)varn_init_shared_code(&hw);
  device.reads.clear();
  EXPECT_EQ(varn_update_flash_Yarvel(&hw), VARN_SUCCESS);
  EXPECT_EQ(commits, c.commits);
  EXPECT_EQ(device.ReadsOf(kEec), c.eec_reads);
}

INSTANTIATE_TEST_SUITE_P(Revisions, YarvelCommitTest,
                         ::testing::Values(CommitCase{0, false, 2, 5}, CommitCase{0, true, 1, 5},
                                           CommitCase{1, false, 1, 3}, CommitCase{1, true, 1, 3}));

}  // namespace
}  // namespace varn_test
