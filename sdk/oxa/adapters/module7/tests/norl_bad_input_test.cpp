// A firmware that answers with random lengths, counts, return values and
// heads: the hardware code never reads or writes outside the buffers the
// answers land in (the sanitizers and the device's own record of stray
// accesses would show it).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

std::vector<std::uint8_t> Random(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// One round of every command whose answer lands in a buffer or is counted
// by the firmware, and of the receive path; heads: now and then a head
// register moved anywhere for a moment.
void Round(NORL_HW& hw, Device& dev, std::mt19937& rng, bool heads) {
  std::vector<std::uint8_t> small(rng() % 64 + 1, 0);
  (void)norl_aq_read_nvm(&hw, 0, 0, static_cast<std::uint16_t>(small.size()), small.data(), true, true,
                         nullptr);
  (void)norl_discover_caps(&hw, rng() % 2 ? 0x000A : 0x000B);
  std::uint32_t value0 = 0;
  std::uint32_t value1 = 0;
  (void)norl_aq_alternate_read(&hw, 1, &value0, 2, &value1);
  std::uint32_t timeout = 100;
  (void)norl_aq_req_res(&hw, static_cast<std::uint16_t>(rng() % 5), 1, 0, &timeout, nullptr);
  NORL_SBQ_MSG_INPUT message{1, NORL_SBQ_MSG_READ, 0x10, 0, 0};
  (void)norl_sbq_rw_reg(&hw, &message);
  std::uint16_t ids[4] = {};
  (void)norl_alloc_hw_res(&hw, 1, 4, false, ids);
  std::uint16_t count = 0;
  std::vector<std::uint8_t> cfg(16);
  (void)norl_aq_read_nvm_cfg(&hw, 0, 1, cfg.data(), 16, &count, nullptr);
  std::vector<std::uint8_t> log(rng() % 200 + 1);
  (void)norl_aq_get_fw_log(&hw, static_cast<std::uint16_t>(log.size()), log.data(), nullptr);

  // Events of any length, and heads anywhere.
  (void)dev.PostEvent(0x80000, 0x0701, 0, 0, Random(rng, rng() % 64), static_cast<std::uint16_t>(rng()));
  std::vector<std::uint8_t> message_buffer(rng() % 128 + 1);
  NORL_RQ_EVENT_INFO event{};
  event.msg_buf = message_buffer.data();
  event.buf_len = static_cast<std::uint16_t>(message_buffer.size());
  std::uint16_t pending = 0;
  (void)norl_clean_rq_elem(&hw, &hw.adminq, &event, &pending);
  EXPECT_LE(event.msg_len, message_buffer.size());
  EXPECT_LT(pending, 32);
  if (heads && rng() % 8 == 0) {
    const std::uint32_t reg = rng() % 2 ? 0x80300 : 0x80380;
    const std::uint32_t saved = dev.Register(reg);
    dev.SetRegister(reg, rng() % 1024);
    (void)norl_clean_sq(&hw, &hw.adminq);
    (void)norl_clean_rq_elem(&hw, &hw.adminq, &event, &pending);
    EXPECT_LT(hw.adminq.sq.next_to_clean, 32);
    EXPECT_LT(hw.adminq.rq.next_to_clean, 32);
    dev.SetRegister(reg, saved);
  }
}

class NorlBadInputTest : public NorlTest, public ::testing::WithParamInterface<bool> {
 protected:
  void Open(bool window) {
    if (window) UseWindow();
    OpenAdminQueue();
    ASSERT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_SB), NORL_SUCCESS);
    hw_.adminq.sq_cmd_timeout = 50;
    hw_.sbq.sq_cmd_timeout = 50;
    // The NVM reads run under ownership the firmware granted.
    ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  }
};

TEST_P(NorlBadInputTest, RandomAnswersStayInsideTheBuffers) {
  const bool window = GetParam();
  Open(window);
  std::mt19937 rng(window ? 7 : 11);
  std::vector<std::uint8_t> records;
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::uint8_t> r = Random(rng, 32);
    records.insert(records.end(), r.begin(), r.end());
  }
  dev().SetCapabilities(0x000A, records);
  dev().SetCapabilities(0x000B, records);
  for (int round = 0; round < 60; ++round) {
    dev().ClearKnobs();
    Knob chaos;
    chaos.return_code = static_cast<std::uint16_t>(rng() % 4 == 0 ? rng() % 32 : 0);
    chaos.patches = {{4, Random(rng, 2)}, {20, Random(rng, 4)}, {28, Random(rng, 2)}};
    if (rng() % 3 == 0) chaos.patches.push_back({0, Random(rng, 2)});
    dev().AddKnob(chaos);
    Round(hw_, dev(), rng, !window);
  }
  EXPECT_TRUE(dev().StrayAccesses().empty());
}

// Every answer random from byte 4 on (lengths, return values, counts,
// parameters) and every returned byte random.
TEST_P(NorlBadInputTest, RandomDescriptorsStayInsideTheBuffers) {
  const bool window = GetParam();
  Open(window);
  std::mt19937 rng(window ? 3 : 5);
  Knob chaos;
  chaos.random_seed = window ? 0x5EED : 0xD1CE;
  dev().AddKnob(chaos);
  // (A head moved back would have the firmware run its own random
  // write-backs again, addresses and all.)
  for (int round = 0; round < 60; ++round) Round(hw_, dev(), rng, false);
  EXPECT_TRUE(dev().StrayAccesses().empty());
}

NORL_INSTANTIATE(Paths, NorlBadInputTest, ::testing::Bool());

}  // namespace
}  // namespace norl_test
