// Sending with the caller's own data descriptor through the 1G model: the
// template's length field decides how much of the buffer goes out, and on a
// revision-0 Pembrix adapter that length is rounded to whole 128-byte units
// and written back into the template.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"

namespace {

constexpr std::uint32_t kDescriptorBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// Third descriptor word of a legacy data descriptor: end of packet, insert
// the frame check sequence, report status; the length in the low 16 bits.
constexpr std::uint64_t kLegacyCommand = 0x0B000000;

// Sends a 300-byte frame with the template (custom descriptors on) and
// returns the received length, 0 when nothing came back.
template <typename Suite>
std::uint32_t SendWithTemplate(Suite& suite, VOSK_TXRX_PARAMETERS* parameters,
                               std::uint64_t data_template, std::uint8_t confirm) {
  VOSK_ADAPTER_NODE* node = suite.node();
  std::vector<std::uint8_t> frame(kDescriptorBuffer);
  parameters->PacketSize = 300;
  parameters->UseCustomTxDescriptors = 0;
  const std::uint16_t length =
      VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, frame.data());
  EXPECT_EQ(length, 300);
  parameters->UseCustomTxDescriptors = 1;
  parameters->TxDataDescriptorTemplate = data_template;
  parameters->ConfirmEveryTransmit = confirm;
  EXPECT_EQ(_VoskSendOnePacket(node, parameters, 0, frame.data(), length, nullptr), OXA_SUCCESS);
  std::vector<std::uint8_t> received(kDescriptorBuffer);
  std::uint32_t got = kDescriptorBuffer;
  if (_VoskPollForAndReceivePacket(node, parameters, 0, received.data(), &got, nullptr, nullptr) !=
      OXA_SUCCESS)
    return 0;
  return got;
}

template <std::uint16_t DeviceId, std::uint8_t Revision>
class DiagDescriptorSuite : public DiagLoopbackNodeTest<DeviceId, Revision> {
 public:
  VOSK_ADAPTER_NODE* node() { return this->node_; }

 protected:
  void SetUp() override {
    DiagLoopbackNodeTest<DeviceId, Revision>::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    this->MacLoopback();
  }
  void TearDown() override {
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest<DeviceId, Revision>::TearDown();
  }
  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
};

class DiagDescriptorHosmi : public DiagDescriptorSuite<kDiagHosmiDeviceId, 1> {};
class DiagDescriptorPembrix0 : public DiagDescriptorSuite<kDiagPembrixDeviceId, 0> {};

TEST_F(DiagDescriptorHosmi, TheTemplatesLengthDecidesWhatGoesOut) {
  for (std::uint8_t confirm : {0, 1}) {
    EXPECT_EQ(SendWithTemplate(*this, parameters_, kLegacyCommand | 200, confirm), 200u) << int{confirm};
    EXPECT_EQ(parameters_->TxDataDescriptorTemplate, kLegacyCommand | 200);
  }
  EXPECT_EQ(node_->Statistics.PacketsSent, 2u);
  // A length of 256 (a single bit above the low byte) is a length too.
  EXPECT_EQ(SendWithTemplate(*this, parameters_, kLegacyCommand | 256, 1), 256u);
  // The top bit of the field is part of the length: 32768 bytes do not fit
  // the adapter's buffers, so the transmit fails and nothing is counted.
  parameters_->TxDataDescriptorTemplate = kLegacyCommand | 0x8000;
  std::vector<std::uint8_t> frame(kDescriptorBuffer);
  EXPECT_NE(_VoskSendOnePacket(node_, parameters_, 0, frame.data(), 300, nullptr), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
  // A template without a length: the caller's length.
  EXPECT_EQ(SendWithTemplate(*this, parameters_, kLegacyCommand, 1), 300u);
  // No template at all: the plain transmit.
  EXPECT_EQ(SendWithTemplate(*this, parameters_, 0, 1), 300u);
}

TEST_F(DiagDescriptorPembrix0, TheTemplatesLengthIsRoundedAndWrittenBack) {
  EXPECT_EQ(SendWithTemplate(*this, parameters_, kLegacyCommand | 200, 1), 128u);
  EXPECT_EQ(parameters_->TxDataDescriptorTemplate, kLegacyCommand | 128);
  EXPECT_EQ(SendWithTemplate(*this, parameters_, kLegacyCommand | 60, 0), 128u);
  EXPECT_EQ(parameters_->TxDataDescriptorTemplate, kLegacyCommand | 128);
  // The whole 16-bit field is rounded and written back (the frame itself may
  // be too long for the adapter's buffers).
  (void)SendWithTemplate(*this, parameters_, kLegacyCommand | 0x1130, 1);
  EXPECT_EQ(parameters_->TxDataDescriptorTemplate, kLegacyCommand | 0x1100);
}

}  // namespace
