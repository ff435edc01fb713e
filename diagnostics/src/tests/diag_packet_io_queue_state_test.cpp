// The packet primitives with the threaded engine's per-queue records on the
// 1G model in MAC loopback: the queue's own address is accepted, a queue
// without a record uses the node's counters (and no record past the node's
// count is touched), sends and receives count into the records, and missing
// arguments are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"

namespace {

constexpr std::uint32_t kStateBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
const std::uint8_t kQueueAddress[6] = {0x02, 0x51, 0x52, 0x53, 0x54, 0x00};

class DiagPacketIoQueueState : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    parameters_->ConfirmEveryTransmit = 1;
    MacLoopback();
    // One record only, exactly as large as one record, so a read past it is caught.
    state_ = static_cast<VOSK_THREAD_STATE*>(
        OxaAllocateMemory(sizeof(VOSK_THREAD_STATE), "test", __LINE__));
    ASSERT_NE(state_, nullptr);
    std::memset(state_, 0, sizeof *state_);
    std::memcpy(state_->MacAddress, kQueueAddress, 6);
    node_->ThreadStates = state_;
    node_->ThreadStateCount = 1;
  }
  void TearDown() override {
    node_->ThreadStates = nullptr;
    node_->ThreadStateCount = 0;
    OxaFreeMemory(state_, "test", __LINE__);
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest::TearDown();
  }
  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
  VOSK_THREAD_STATE* state_ = nullptr;
};

TEST_F(DiagPacketIoQueueState, TheQueuesOwnAddressIsAcceptedOnlyOnItsQueue) {
  std::uint8_t frame[64] = {};
  std::memcpy(frame, kQueueAddress, 6);
  std::memcpy(frame + 6, node_->MacAddress, 6);
  EXPECT_TRUE(_VoskCheckPacketAddressesOnQueue(node_, frame, parameters_, 0));
  // Queue 1 has no record: only the node's address and the table count there.
  EXPECT_FALSE(_VoskCheckPacketAddressesOnQueue(node_, frame, parameters_, 1));
  std::memcpy(frame, node_->MacAddress, 6);
  EXPECT_TRUE(_VoskCheckPacketAddressesOnQueue(node_, frame, parameters_, 1));
}

TEST_F(DiagPacketIoQueueState, SendsAndReceivesCountIntoTheRecords) {
  std::vector<std::uint8_t> frame(kStateBuffer);
  parameters_->PacketSize = 120;
  parameters_->TxQueueNumber = VOSK_QUEUE_ROUND_ROBIN;
  const std::uint16_t length =
      VoskGeneratePacket(node_, parameters_, kQueueAddress, 0, nullptr, frame.data());
  const std::uint32_t queues = OxaGetTxQueueCount(handle());
  ASSERT_GT(queues, 1u);
  // The turn is kept for the whole process: earlier tests may have left it
  // anywhere, so it is brought round to queue 0 first.
  ASSERT_EQ(OxaSetCurrentTxQueue(handle(), 1), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < queues && OxaGetCurrentTxQueue(handle()) != 0; ++i)
    _VoskSelectTestQueues(node_, parameters_, true);
  const std::uint32_t before = OxaGetCurrentTxQueue(handle());
  ASSERT_EQ(before, 0u);
  ASSERT_EQ(_VoskSendOnePacket(node_, parameters_, 0, frame.data(), length, nullptr), OXA_SUCCESS);
  EXPECT_EQ(state_->SentCount, 1u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);
  // With queue records the transmit queue moves on after each send.
  const std::uint32_t after = OxaGetCurrentTxQueue(handle());
  EXPECT_NE(after, before);
  EXPECT_LT(after, queues);

  std::vector<std::uint8_t> received(kStateBuffer);
  std::uint32_t got = kStateBuffer;
  ASSERT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received.data(), &got, nullptr,
                                         nullptr),
            OXA_SUCCESS);
  EXPECT_EQ(got, length);
  EXPECT_EQ(state_->ReceivedCount, 1u) << "the queue's record counts the packet";
  EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
  ASSERT_EQ(OxaSetCurrentTxQueue(handle(), 0), OXA_SUCCESS);
}

TEST_F(DiagPacketIoQueueState, MissingArgumentsAreRefused) {
  std::vector<std::uint8_t> buffer(kStateBuffer);
  std::uint32_t length = kStateBuffer;
  EXPECT_EQ(_VoskSendOnePacket(nullptr, parameters_, 0, buffer.data(), 60, nullptr), 1u);
  EXPECT_EQ(_VoskSendOnePacket(node_, nullptr, 0, buffer.data(), 60, nullptr), 1u);
  EXPECT_EQ(_VoskSendOnePacket(node_, parameters_, 0, nullptr, 60, nullptr), 1u);
  EXPECT_EQ(_VoskPollForAndReceivePacket(nullptr, parameters_, 0, buffer.data(), &length, nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskPollForAndReceivePacket(node_, nullptr, 0, buffer.data(), &length, nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, nullptr, &length, nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, buffer.data(), nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskCountTransmittedPacket(nullptr, parameters_), 1u);
  EXPECT_EQ(_VoskStartAdapterForTest(nullptr, parameters_, nullptr, false), 1u);
  EXPECT_EQ(_VoskPollForReceiveResources(nullptr, 0, 1, nullptr), 0u);
  EXPECT_FALSE(_VoskCheckPacketAddresses(nullptr, buffer.data(), parameters_));
  EXPECT_FALSE(_VoskCheckPacketAddresses(node_, nullptr, parameters_));
  EXPECT_FALSE(_VoskCheckPacketAddresses(node_, buffer.data(), nullptr));
  EXPECT_FALSE(_VoskComparePackets(nullptr, buffer.data(), 60, buffer.data(), 60, 100));
  EXPECT_FALSE(_VoskComparePackets(node_, nullptr, 60, buffer.data(), 60, 100));
  EXPECT_FALSE(_VoskComparePackets(node_, buffer.data(), 60, nullptr, 60, 100));
  EXPECT_FALSE(_VoskComparePacketsFromOffset(nullptr, buffer.data(), 60, buffer.data(), 60, 0));
  EXPECT_FALSE(_VoskComparePacketsFromOffset(node_, nullptr, 60, buffer.data(), 60, 0));
  EXPECT_FALSE(_VoskComparePacketsFromOffset(node_, buffer.data(), 60, nullptr, 60, 0));
  EXPECT_FALSE(_VoskValidateReceivedPacket(nullptr, parameters_, buffer.data(), 60, nullptr, 0));
  EXPECT_FALSE(_VoskValidateReceivedPacket(node_, nullptr, buffer.data(), 60, nullptr, 0));
  EXPECT_FALSE(_VoskCheckForValidLinkState(nullptr));
  EXPECT_FALSE(_VoskIsVerifyOffloadEnabled(nullptr, parameters_));
  EXPECT_FALSE(_VoskIsVerifyOffloadEnabled(node_, nullptr));
  EXPECT_EQ(_VosKsetIpSec(nullptr, parameters_, 0), OXA_SUCCESS);
  // Nothing of the above counted anything.
  const VOSK_NODE_STATISTICS zero{};
  EXPECT_EQ(std::memcmp(&node_->Statistics, &zero, sizeof zero), 0);
}

}  // namespace
