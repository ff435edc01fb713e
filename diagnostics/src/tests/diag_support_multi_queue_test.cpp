// The endless multi-queue receive on the 1G model: frames that came back
// through the MAC loopback are counted on the queues in use until another
// thread sets the stop flag; without link it gives up after the link wait and
// still frees the receive resources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sim/clock.h"
#include "sdk/oxa/src/oxa_queue_records.h"

namespace {

constexpr std::uint32_t kMultiBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

class DiagMultiQueueReceive : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    // The receive frees the resources: each test starts from a fresh open.
    ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node_), OXA_SUCCESS);
    for (std::uint32_t q = 0; q < node_->RxQueueCount; ++q) node_->RxQueues[q] = {};
  }
  // Sends count frames to this node through the loopback; they wait on queue 0.
  void SendFrames(std::uint32_t count) {
    VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
    parameters->ConfirmEveryTransmit = 1;
    parameters->PacketSize = 200;
    std::vector<std::uint8_t> frame(kMultiBuffer);
    const std::uint16_t length =
        VoskGeneratePacket(node_, parameters, node_->MacAddress, 0, nullptr, frame.data());
    for (std::uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(_VoskSendOnePacket(node_, parameters, 0, frame.data(), length, nullptr), OXA_SUCCESS);
    OxaFreeMemory(parameters, "test", __LINE__);
    ASSERT_EQ(_VoskPollForReceiveResources(node_, 0, 10, nullptr), count);
  }
  // Whether the queue has a descriptor ring (selecting a queue sets it up).
  bool HasRing(std::uint32_t queue) {
    OXA_RX_QUEUE_RECORD record{};
    return OxaGetReceiveQueueRecordOnQueue(handle(), queue, &record) == OXA_SUCCESS &&
           record.Ring != nullptr;
  }
  // Runs the receive with a watcher that sets the stop flag once queue 0 has
  // counted `expected` packets, or after a real-time bound.
  OXA_STATUS ReceiveUntil(std::uint64_t expected, int limit_ms = 20000) {
    std::int32_t stop = 0;
    std::thread watcher([&] {
      std::atomic_ref<std::uint64_t> received(node_->RxQueues[0].ReceivedCount);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
      while (received.load(std::memory_order_relaxed) < expected &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::atomic_ref<std::int32_t>(stop).store(1, std::memory_order_relaxed);
    });
    const OXA_STATUS result = _VoskGenericMultiQueueReceive(node_, &stop);
    watcher.join();
    return result;
  }
};

TEST_F(DiagMultiQueueReceive, FramesAreCountedOnTheQueueInUseUntilStopped) {
  MacLoopback();
  SendFrames(5);
  node_->RxQueues[0].Enabled = 1;
  node_->RxQueues[3].Enabled = 1;   // in use, but nothing arrives there
  ASSERT_FALSE(HasRing(3));
  const OXA_STATUS result = ReceiveUntil(5);
  EXPECT_EQ(result, OXA_SUCCESS);
  EXPECT_EQ(node_->RxQueues[0].ReceivedCount, 5u);
  for (std::uint32_t q = 1; q < node_->RxQueueCount; ++q) EXPECT_EQ(node_->RxQueues[q].ReceivedCount, 0u);
  // The queues in use were set up, and their resources freed at the end.
  EXPECT_FALSE(HasRing(3));
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 0u);
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 0u);
  // The statistics reset clears the count.
  EXPECT_EQ(VoskResetAdapterStatistics(node_), 0u);
  EXPECT_EQ(node_->RxQueues[0].ReceivedCount, 0u);
}

TEST_F(DiagMultiQueueReceive, ASingleWaitingFrameIsReceivedToo) {
  MacLoopback();
  SendFrames(1);
  node_->RxQueues[0].Enabled = 1;
  EXPECT_EQ(ReceiveUntil(1, 5000), OXA_SUCCESS);
  EXPECT_EQ(node_->RxQueues[0].ReceivedCount, 1u);
}

TEST_F(DiagMultiQueueReceive, QueuesNotInUseAreSkippedAndAStopGivenFirstReceivesNothing) {
  MacLoopback();
  SendFrames(2);
  node_->RxQueues[1].Enabled = 1;   // queue 0, where the frames are, is not in use
  std::int32_t stop = 1;
  EXPECT_EQ(_VoskGenericMultiQueueReceive(node_, &stop), OXA_SUCCESS);
  EXPECT_EQ(node_->RxQueues[0].ReceivedCount, 0u);
  EXPECT_EQ(node_->RxQueues[1].ReceivedCount, 0u);
  EXPECT_EQ(_VoskGenericMultiQueueReceive(nullptr, &stop), 1u);
  EXPECT_EQ(_VoskGenericMultiQueueReceive(node_, nullptr), 1u);
}

inline constexpr char kDiagPulledCable[] = R"({"datapath": {"link_down": true}})";
class DiagMultiQueueReceiveNoLink
    : public DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, kDiagPulledCable> {};

TEST_F(DiagMultiQueueReceiveNoLink, WithoutLinkItGivesUpAndStillFreesTheResources) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = 0;
  ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
  (void)OxaResetLink(handle(), &settings, nullptr);
  ASSERT_EQ(OxaSetCurrentRxQueue(handle(), 2), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(handle(), 0), OXA_SUCCESS);
  OXA_RX_QUEUE_RECORD record{};
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(handle(), 2, &record), OXA_SUCCESS);
  ASSERT_NE(record.Ring, nullptr);
  node_->RxQueues[0].Enabled = 1;
  std::int32_t stop = 0;
  StartLog(0x20);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(_VoskGenericMultiQueueReceive(node_, &stop), 0xC86A2008u);
  // The default link wait, in virtual time.
  EXPECT_GE(sim::now_ns() - before, 20'000'000'000u);
  const std::string log = LogText();
  EXPECT_NE(log.find("_VoskGenericMultiQueueReceive quitting due to no link\n"), std::string::npos);
  EXPECT_EQ(log.find("Attempting receive"), std::string::npos);
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(handle(), 2, &record), OXA_SUCCESS);
  EXPECT_EQ(record.Ring, nullptr) << "the receive resources are freed";
}

}  // namespace
