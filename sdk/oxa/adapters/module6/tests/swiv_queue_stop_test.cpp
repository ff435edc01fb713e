// Stopping a PF with its transmit/receive queues running, on a switch whose
// queues take a while to stop, or never do: the stop gives up after its
// budget of polls and says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

struct SwivQueueStopRow {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;
};

class SwivQueueStop : public ::testing::TestWithParam<SwivQueueStopRow> {};

TEST_P(SwivQueueStop, StopWaitsForTheQueuesWithinItsBudget) {
  const SwivQueueStopRow& row = GetParam();
  SwivRig rig(SwivOnePep(row.model));
  ASSERT_EQ(rig.Open(0, kSwivFlagsFlash | 0x80000000u), OXA_SUCCESS) << rig.Log();
  for (std::uint32_t q : {3u, 127u}) {
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_TXDCTL(q), SWIV_TXDCTL_ENABLE), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), SWIV_REG_RXQCTL(q), SWIV_RXQCTL_ENABLE), OXA_SUCCESS);
  }
  rig.ClearLog();
  EXPECT_EQ(OxaStopAdapter(rig.handle()), row.status) << rig.Log();
  const bool stopped = row.status == OXA_SUCCESS;
  EXPECT_EQ(rig.record()->Stopped, stopped ? 1 : 0);
  EXPECT_EQ(rig.Log().find("_OxaSwivStopAdapter: ERROR: Failed to stop HW: -4\n") != std::string::npos, !stopped)
      << rig.Log();
  // The enables are cleared either way.
  for (std::uint32_t q : {3u, 127u}) EXPECT_EQ(rig.model().Bar0(SWIV_REG_TXDCTL(q)) & SWIV_TXDCTL_ENABLE, 0u) << q;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SwivQueueStop,
    ::testing::Values(SwivQueueStopRow{"Quick", {{"queue_stop_us", 0}}, OXA_SUCCESS},
                      SwivQueueStopRow{"WithinTheBudget", {{"queue_stop_us", 500}}, OXA_SUCCESS},
                      SwivQueueStopRow{"PastTheBudget", {{"queue_stop_us", 5000}}, 0xC86A2004u},
                      SwivQueueStopRow{"Stuck", {{"queues_stuck", true}}, 0xC86A2004u}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
