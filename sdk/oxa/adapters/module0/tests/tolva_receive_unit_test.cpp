// The receive unit switch of a Lottu opened for transmit/receive: on an FPGA
// board (the hardware record's flag that also keeps the packet-buffer split
// as it is) the receive queue 0 tail is posted again half a second after the
// unit is switched on.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"

namespace {

using tolva_test::ModuleRig;
using tolva_test::kTxRx;

constexpr std::uint32_t kRxTail0 = 0x2818;

struct TailCase {
  std::uint16_t device;
  bool fpga;
  bool posted;  // the tail becomes count - 1 after a wait
};

class TolvaReceiveUnitTail : public testing::TestWithParam<TailCase> {};

TEST_P(TolvaReceiveUnitTail, FollowsTheFpgaFlagOnLottuOnly) {
  const TailCase c = GetParam();
  ModuleRig rig(c.device);
  ASSERT_EQ(rig.Open(kTxRx), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  OXA_RX_QUEUE_RECORD rx{};
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(rig.handle(), 0, &rx), OXA_SUCCESS);
  ASSERT_GT(rx.DescriptorCount, 4u);
  rig.hw()->fpga_platform = c.fpga;
  rig.SetRegister(kRxTail0, 3);
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  const std::uint64_t spent = sim::now_ns() - start;
  EXPECT_EQ(rig.Register(kRxTail0), c.posted ? rx.DescriptorCount - 1 : 3u);
  if (c.posted) {
    EXPECT_GE(spent, 500'000'000u);
  } else {
    EXPECT_LT(spent, 500'000'000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, TolvaReceiveUnitTail,
                         testing::Values(TailCase{OMBEL_DEV_ID_LOTTU_COPPER, true, true},
                                         TailCase{OMBEL_DEV_ID_LOTTU_COPPER, false, false},
                                         TailCase{OMBEL_DEV_ID_HOSMI_COPPER, true, false}));

}  // namespace
