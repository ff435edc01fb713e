// A frame that reaches the 1G model's MAC with a bad frame check sequence:
// the receive hands the descriptor's CRC-error flag to the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"

namespace {

inline constexpr char kDiagOneCrcError[] = R"({"datapath": {"crc_errors": 1}})";

class DiagPacketIoCrcFlag : public DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, kDiagOneCrcError> {};

TEST_F(DiagPacketIoCrcFlag, TheReceiveFlagsCarryTheCrcErrorOfTheFrame) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
  ASSERT_NE(parameters, nullptr);
  parameters->ConfirmEveryTransmit = 1;
  parameters->PacketSize = 100;
  const std::uint32_t size = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
  std::vector<std::uint8_t> frame(size);
  std::vector<std::uint8_t> received(size);
  const std::uint16_t length =
      VoskGeneratePacket(node_, parameters, node_->MacAddress, 0, nullptr, frame.data());
  std::vector<std::uint32_t> flags;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(_VoskSendOnePacket(node_, parameters, 0, frame.data(), length, nullptr), OXA_SUCCESS);
    std::uint32_t got = size;
    std::uint32_t word = 0;
    EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters, 0, received.data(), &got, nullptr,
                                           &word),
              OXA_SUCCESS);
    EXPECT_EQ(got, length);
    flags.push_back(word);
  }
  OxaFreeMemory(parameters, "test", __LINE__);
  // The first frame got the bad frame check sequence, the second did not.
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{VOSK_RX_FLAG_END_OF_PACKET | VOSK_RX_FLAG_CRC_ERROR,
                                               VOSK_RX_FLAG_END_OF_PACKET}));
}

}  // namespace
