// The function's queue allocation read at a transmit/receive open over the
// simulated controller: an allocation whose first and last queue are the
// same gives the function that one queue each way, and it carries frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace norl_test {
namespace queue_alloc {

class NorlQueueAllocation : public NorlModelAdapterTest {};

TEST_F(NorlQueueAllocation, FirstAndLastTheSameGiveOneQueueEachWay) {
  // Valid, first and last queue 5.
  config_.register_values[0x1D2580] = 0x80000000u | 5u << 16 | 5u;
  config_.register_values[0x1D2500] = 0x80000000u | 5u << 16 | 5u;
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->first_tx_queue, 5u);
  EXPECT_EQ(family()->first_rx_queue, 5u);
  EXPECT_EQ(family()->tx_queue_count, 1u);
  EXPECT_EQ(family()->rx_queue_count, 1u);
  EXPECT_EQ(family()->started, 1);
  ResetIntoLoopback();
  std::vector<std::uint8_t> frame(120);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0x11 * i + 2);
  frame[0] = 0x02;  // a unicast destination
  std::vector<std::uint8_t> copy = frame;
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, copy.data(), static_cast<std::uint32_t>(copy.size()), 10,
                                             nullptr),
            OXA_SUCCESS)
      << Log();
  std::vector<std::uint8_t> received(2048, 0);
  std::uint32_t length = static_cast<std::uint32_t>(received.size());
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr), OXA_SUCCESS);
  received.resize(length);
  EXPECT_EQ(received, frame);
}

}  // namespace queue_alloc
}  // namespace norl_test
