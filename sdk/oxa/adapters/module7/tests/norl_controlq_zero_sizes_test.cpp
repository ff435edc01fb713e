// A control queue with any one of its four sizes (entries or buffer size,
// either direction) zero is refused as a configuration fault before a
// register is written.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

using SizeField = std::uint16_t NORL_CTL_Q_INFO::*;

class NorlZeroQueueSizeTest : public NorlTest, public ::testing::WithParamInterface<SizeField> {};

TEST_P(NorlZeroQueueSizeTest, RefusedBeforeAnyRegisterWrite) {
  hw_.mailboxq.*GetParam() = 0;
  EXPECT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_MAILBOX), NORL_ERR_CFG);
  EXPECT_TRUE(dev().Writes().empty());
}

NORL_INSTANTIATE(Sizes, NorlZeroQueueSizeTest,
                 ::testing::Values(&NORL_CTL_Q_INFO::num_rq_entries, &NORL_CTL_Q_INFO::num_sq_entries,
                                   &NORL_CTL_Q_INFO::rq_buf_size, &NORL_CTL_Q_INFO::sq_buf_size));

}  // namespace
}  // namespace norl_test
