// Sending and receiving through the 1G model in MAC loopback: one frame out
// and back, the receive time-out, frames for other stations passed over (each
// receive from the whole buffer), the transmit counting through the family's
// slot, and the pacing wait in virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sim/clock.h"

namespace {

// The receive reports two different failures: the first when no frame arrived before the wait ran
// out, the second when frames did arrive but none was addressed to this node.
constexpr OXA_STATUS kIoNotReceived = 0xC86B7014;
constexpr OXA_STATUS kIoFailedValidation = 0x486B701A;
constexpr std::uint32_t kIoBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

// Each test starts with the node in MAC loopback and its own parameter block, so a frame given to
// Send comes back on queue 0 of the same node. Tests change the parameter block freely, because
// SetUp allocates a new one each time.
class DiagPacketIoTraffic : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    parameters_->ConfirmEveryTransmit = 1;
    MacLoopback();
  }
  // The parameters go first and the base fixture last, the reverse of SetUp.
  void TearDown() override {
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest::TearDown();
  }
  // A diagnostic frame of size bytes to the destination (null: this node).
  std::vector<std::uint8_t> Frame(std::uint32_t size, const std::uint8_t* destination = nullptr) {
    // The generator is given no buffer size, so it writes into a full-size buffer, which is then
    // cut to the length it returned. Send relies on this, as it transmits exactly frame.size()
    // bytes.
    std::vector<std::uint8_t> frame(kIoBuffer);
    // PacketSize keeps the value of the last frame built. A test may build several frames before
    // sending them, because Send passes each vector's own size.
    parameters_->PacketSize = size;
    const std::uint16_t length = VoskGeneratePacket(
        node_, parameters_, destination != nullptr ? destination : node_->MacAddress, 0, nullptr,
        frame.data());
    frame.resize(length);
    return frame;
  }
  OXA_STATUS Send(std::vector<std::uint8_t>& frame) {
    return _VoskSendOnePacket(node_, parameters_, 0, frame.data(),
                              static_cast<std::uint32_t>(frame.size()), nullptr);
  }

  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
  // The 0xEE fill makes the clearing visible: a zero behind the received bytes can only have been
  // written by the receive.
  std::vector<std::uint8_t> received_ = std::vector<std::uint8_t>(kIoBuffer, 0xEE);
};

// The first byte 0x02 has the multicast bit clear, so this is a unicast address of another station
// and not a group address that the node might accept.
const std::uint8_t kIoStranger[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(DiagPacketIoTraffic, AFrameSentComesBackWholeAndIsCountedOnce) {
  std::vector<std::uint8_t> frame = Frame(300);
  ASSERT_EQ(frame.size(), 300u);
  ASSERT_EQ(Send(frame), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);

  // The length goes in as the capacity of the buffer and comes out as the size of the frame.
  std::uint32_t length = kIoBuffer;
  std::uint32_t flags = 0;
  ASSERT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received_.data(), &length, nullptr,
                                         &flags),
            OXA_SUCCESS);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(flags & VOSK_RX_FLAG_END_OF_PACKET, VOSK_RX_FLAG_END_OF_PACKET);
  EXPECT_EQ(std::memcmp(received_.data(), frame.data(), 300), 0);
  // The rest of the buffer was cleared before the receive.
  EXPECT_EQ(received_[300], 0);
  EXPECT_EQ(received_[kIoBuffer - 1], 0);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 1u);
}

TEST_F(DiagPacketIoTraffic, NothingSentTimesOutAfterTheWaitInVirtualTime) {
  std::uint32_t length = kIoBuffer;
  const std::uint64_t before = sim::now_ns();
  StartLog(0x20);
  EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received_.data(), &length, nullptr,
                                         nullptr),
            kIoNotReceived);
  EXPECT_NE(LogText().find("_VoskPollForAndReceivePacket on Queue 0: RxResources = 0, receive "
                           "timed out\n"),
            std::string::npos);
  // The clock counts nanoseconds, so the receive must have waited at least 200 ms of virtual time.
  EXPECT_GE(sim::now_ns() - before, 200'000'000u);
  // A time-out leaves the caller's length at the buffer's capacity.
  EXPECT_EQ(length, kIoBuffer);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(kIoNotReceived), "Expected packet was not received");
}

TEST_F(DiagPacketIoTraffic, AStrangersShortFrameIsPassedOverAndTheNextOneReceivedWhole) {
  std::vector<std::uint8_t> stranger = Frame(60, kIoStranger);
  std::vector<std::uint8_t> mine = Frame(1000);
  ASSERT_EQ(Send(stranger), OXA_SUCCESS);
  ASSERT_EQ(Send(mine), OXA_SUCCESS);
  // Both frames are waiting before the receive starts, the stranger's first. Polling only counts
  // them and takes none, so the single receive below has to step over the first to reach the
  // second.
  ASSERT_EQ(_VoskPollForReceiveResources(node_, 0, 10, nullptr), 2u);

  std::uint32_t length = kIoBuffer;
  ASSERT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received_.data(), &length, nullptr,
                                         nullptr),
            OXA_SUCCESS);
  // Had the second receive started from the first one's 60 bytes, the frame
  // would be cut short.
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(std::memcmp(received_.data(), mine.data(), 1000), 0);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 1u);
}

TEST_F(DiagPacketIoTraffic, OnlyStrangersFramesGiveFailedValidation) {
  std::vector<std::uint8_t> stranger = Frame(80, kIoStranger);
  ASSERT_EQ(Send(stranger), OXA_SUCCESS);
  ASSERT_EQ(Send(stranger), OXA_SUCCESS);
  std::uint32_t length = kIoBuffer;
  // Passing over both frames empties the queue, yet the result is failed validation and not the
  // time-out status, since something did arrive.
  EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received_.data(), &length, nullptr,
                                         nullptr),
            kIoFailedValidation);
  EXPECT_EQ(_VoskPollForReceiveResources(node_, 0, 1, nullptr), 0u) << "both frames were taken";
  EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(kIoFailedValidation), "Packet failed validation");
}

// The family's sent-packet counter, as a test double of slot 5.
OXA_STATUS g_io_slot_answer = 0;
// The slot takes a plain function pointer that cannot capture test state, so the preset answer and
// the call count are globals, set again for each case.
int g_io_slot_calls = 0;
OXA_STATUS IoCountingSlot(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*) {
  ++g_io_slot_calls;
  return g_io_slot_answer;
}

// One row: the settings and the slot's answer, then the expected status, node count and number of
// slot calls. With answer 0x1234 the status is passed on and the node's count stays 0; with
// 0xC86A0003 the slot is also called once, but the node counts 1 and the caller gets success.
struct IoCountCase {
  std::uint8_t hardware_stats;
  bool slot;
  OXA_STATUS answer;
  OXA_STATUS result;
  std::uint64_t node_count;
  int slot_calls;
};

TEST_F(DiagPacketIoTraffic, SentPacketsAreCountedByTheFamilyOrByTheNode) {
  const IoCountCase cases[] = {
      {0, true, 0x1234, OXA_SUCCESS, 1, 0},     // hardware counting off
      {1, true, 0x1234, 0x1234, 0, 1},          // the family counts: its status
      {1, true, OXA_SUCCESS, OXA_SUCCESS, 0, 1},
      {1, true, 0xC86A0003, OXA_SUCCESS, 1, 1}, // the family cannot: the node counts
      {1, false, 0, OXA_SUCCESS, 1, 0},
  };
  for (const IoCountCase& c : cases) {
    node_->Statistics.PacketsSent = 0;
    g_io_slot_calls = 0;
    g_io_slot_answer = c.answer;
    VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node_, c.slot ? &IoCountingSlot : nullptr);
    parameters_->UseVoskHardwareStats = c.hardware_stats;
    EXPECT_EQ(_VoskCountTransmittedPacket(node_, parameters_), c.result) << c.answer;
    EXPECT_EQ(node_->Statistics.PacketsSent, c.node_count) << c.answer;
    EXPECT_EQ(g_io_slot_calls, c.slot_calls) << c.answer;
  }
  // The last case leaves hardware counting on, so the slot is emptied to keep the double out of
  // anything that follows.
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node_, nullptr);
}

TEST_F(DiagPacketIoTraffic, AFailedTransmitIsReturnedAndNotCounted) {
  std::vector<std::uint8_t> frame = Frame(100);
  // A queue the adapter does not have.
  EXPECT_NE(_VoskSendOnePacket(node_, parameters_, 77, frame.data(), 100, nullptr), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

TEST_F(DiagPacketIoTraffic, EachSendWaitsThePacingTimeUnlessDisabled) {
  std::vector<std::uint8_t> frame = Frame(100);
  parameters_->ConfirmEveryTransmit = 0;
  // Virtual time one send takes with the given pacing.
  auto elapsed = [&](std::uint32_t pacing, std::uint8_t disabled) {
    parameters_->PacketPacingMicrosecondValue = pacing;
    parameters_->TxPacketPacingDisabled = disabled;
    const std::uint64_t before = sim::now_ns();
    EXPECT_EQ(Send(frame), OXA_SUCCESS);
    return sim::now_ns() - before;
  };
  const std::uint64_t unpaced = elapsed(50'000, 1);
  const std::uint64_t paced = elapsed(50'000, 0);
  EXPECT_GE(paced, 50'000'000u);
  EXPECT_LT(unpaced, 50'000'000u);
  EXPECT_LT(elapsed(0, 0), 50'000'000u);
}

}  // namespace
