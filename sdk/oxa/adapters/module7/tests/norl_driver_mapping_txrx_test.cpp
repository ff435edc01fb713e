// The 100G adapter opened for transmit/receive while the SDK reaches mapped
// memory through the kernel driver (no user mapping), as a diagnostics tool
// runs: the queue contexts the SDK packs in its own memory reach the
// firmware and the registers whole, so the open succeeds and a frame sent in
// MAC loopback comes back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace norl_test {
namespace {

class NorlDriverMappingTxRx : public NorlModelAdapterTest {
 protected:
  void TearDown() override {
    OxaEnableUserMapping();
    NorlModelAdapterTest::TearDown();
  }
};

TEST_F(NorlDriverMappingTxRx, OpensAndLoopsAFrame) {
  OxaDisableUserMapping();
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  const std::vector<sim::NorlTxQueueInfo> queues = model().datapath().tx_queues();
  ASSERT_FALSE(queues.empty());
  EXPECT_NE(queues[0].ring, 0u);
  ResetIntoLoopback();
  std::vector<std::uint8_t> frame(200);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0x11 + 5 * i);
  for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 10,
                                             nullptr),
            OXA_SUCCESS)
      << Log();
  std::vector<std::uint8_t> received(2048, 0);
  std::uint32_t length = static_cast<std::uint32_t>(received.size());
  std::uint32_t status = 0;
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, &status, nullptr), OXA_SUCCESS);
  received.resize(length);
  EXPECT_EQ(received, frame);
}

}  // namespace
}  // namespace norl_test
