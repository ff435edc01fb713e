// A message for a full transmit FIFO waits for room: one processing pass and
// one retry delay at a time, for as many retries as the mailbox's timeout and
// no more. Room that comes with the last retry is used; room that comes later
// is not waited for.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sim/clock.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivEnqWaitRetries = 5;

// The processing pass the mailbox runs between retries: the peer takes the
// whole transmit FIFO at the given pass (1-based), never before.
int g_swiv_enqwait_passes = 0;
int g_swiv_enqwait_room_at = 0;
std::int32_t SwivEnqWaitProcess(swiv_hw*, swiv_mailbox* mbx) {
  if (++g_swiv_enqwait_passes == g_swiv_enqwait_room_at) mbx->tx.head = mbx->tx.tail;
  return 0;
}

struct SwivEnqWaitRow {
  const char* name;
  int room_at;
  std::int32_t status;
  std::uint32_t delays;  // retry delays waited
};

class SwivMbxEnqueueWait : public ::testing::TestWithParam<SwivEnqWaitRow> {};

TEST_P(SwivMbxEnqueueWait, WaitsTheTimeoutsRetriesForRoom) {
  const SwivEnqWaitRow& row = GetParam();
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_mailbox mbx{};
  ASSERT_EQ(swiv_pfvf_mbx_init(rig.hw(), &mbx, nullptr, 0), 0);
  mbx.ops.process = SwivEnqWaitProcess;
  mbx.state = SWIV_MBX_STATE_OPEN;
  g_swiv_enqwait_passes = 0;
  g_swiv_enqwait_room_at = 0;
  // Four 128-word messages fill the 512-word FIFO.
  std::vector<std::uint32_t> message(128, 0);
  message[0] = 0x00010000u | (127u * 4) << 20;
  mbx.timeout = 0;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(swiv_mbx_enqueue_message(rig.hw(), &mbx, message.data()), 0) << i;
  ASSERT_FALSE(swiv_mbx_tx_has_room(&mbx, 1));

  mbx.timeout = kSwivEnqWaitRetries;
  g_swiv_enqwait_passes = 0;
  g_swiv_enqwait_room_at = row.room_at;
  const std::uint64_t failures = mbx.enqueue_failures;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(swiv_mbx_enqueue_message(rig.hw(), &mbx, message.data()), row.status);
  EXPECT_EQ(sim::now_ns() - start, std::uint64_t{row.delays} * mbx.retry_delay_us * 1000);
  EXPECT_EQ(mbx.enqueue_failures, failures + (row.status == 0 ? 0 : 1));
  // A failure leaves no wait for the next message; a success keeps it.
  EXPECT_EQ(mbx.timeout, row.status == 0 ? kSwivEnqWaitRetries : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Room, SwivMbxEnqueueWait,
    ::testing::Values(SwivEnqWaitRow{"AtTheFirstRetry", 1, 0, 1},
                      SwivEnqWaitRow{"AtTheLastRetry", static_cast<int>(kSwivEnqWaitRetries), 0, kSwivEnqWaitRetries},
                      SwivEnqWaitRow{"OneRetryTooLate", static_cast<int>(kSwivEnqWaitRetries) + 1, SWIV_MBX_FULL,
                                     kSwivEnqWaitRetries},
                      SwivEnqWaitRow{"Never", 0, SWIV_MBX_FULL, kSwivEnqWaitRetries}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
