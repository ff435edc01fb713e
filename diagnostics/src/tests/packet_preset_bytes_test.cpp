// Generator frames that no outside decoder can judge, checked byte by byte:
// the 802.3 framings with nothing behind them (presets 4, 26 and 29) and the
// diagnostic frame with its data CRC against a bitwise CRC-32 written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_generate.h"

namespace packet_preset_bytes {
namespace {

using packet_wire::Crc32;

constexpr std::size_t kBufferSize = 16384 + 12;

class PacketPresetBytesTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    frame_.assign(kBufferSize, 0xEE);
  }
  std::uint16_t Generate(std::uint32_t preset, std::uint32_t pattern, std::uint32_t size) {
    parameters_.PacketFormat = 0xFF000000u | preset << 16 | pattern;
    parameters_.PacketSize = size;
    return _VoskGeneratePacket(node_, &parameters_, nullptr, 0, nullptr, frame_.data());
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

TEST_F(PacketPresetBytesTest, EightOhTwoThreeFramingsWithNothingBehindThem) {
  // The length field counts the bytes behind it (behind the LLC/SNAP header
  // from its LLC on); a frame shorter than 64 bytes has it grown by the
  // shortfall. Pattern 0 counts up from the end of the header.
  struct Case {
    std::uint32_t preset;
    std::uint32_t size;
    std::vector<std::uint8_t> header;   // from byte 12; bytes 0-11 are the addresses
    std::uint32_t header_bytes;
  };
  const std::vector<std::uint8_t> snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
  auto with = [](std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {29, 100, {0x00, 86}, 14},
      {29, 40, {0x00, 26 + 24}, 14},
      {4, 100, with({0x00, 86}, snap), 22},
      {4, 40, with({0x00, 26 + 24}, snap), 22},
      {26, 100, with({0x81, 0x00, 0x00, 0x01, 0x00, 82}, snap), 26},
      {26, 41, with({0x81, 0x00, 0x00, 0x01, 0x00, 23 + 23}, snap), 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << ", " << c.size << " bytes");
    frame_.assign(kBufferSize, 0xEE);
    ASSERT_EQ(Generate(c.preset, 0, c.size), c.size);
    std::vector<std::uint8_t> expected(6, 0xFF);
    expected.insert(expected.end(), node_->MacAddress, node_->MacAddress + 6);
    expected.insert(expected.end(), c.header.begin(), c.header.end());
    ASSERT_EQ(expected.size(), c.header_bytes);
    for (std::uint32_t i = c.header_bytes; i < c.size; ++i)
      expected.push_back(static_cast<std::uint8_t>(i - c.header_bytes));
    EXPECT_EQ(std::vector<std::uint8_t>(frame_.begin(), frame_.begin() + c.size), expected);
    EXPECT_EQ(frame_[c.size], 0xEE) << "nothing behind the frame";
  }
}

TEST_F(PacketPresetBytesTest, DiagnosticFrameCarriesTheCrcOfItsBytesBigEndianAt44) {
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(Crc32(check, sizeof check), 0xCBF43926u) << "the test's own CRC-32";
  _VoskSeedRandom();
  for (const std::uint32_t pattern : {0u, 1u}) {
    for (const std::uint32_t size : {48u, 60u, 1001u}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", " << size << " bytes");
      std::srand(7);
      parameters_.CalculatePacketDataCrc = 1;
      const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
      ASSERT_EQ(Generate(VOSK_PRESET_DIAGNOSTIC, pattern, size), size);
      std::vector<std::uint8_t> f(frame_.begin(), frame_.begin() + size);
      EXPECT_EQ(f[12] << 8 | f[13], 0x8887);
      EXPECT_EQ(std::string(f.begin() + 18, f.begin() + 36), "ADAPTER DIAGNOSTIC");
      const auto big32 = [&f](std::size_t at) {
        return static_cast<std::uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
      };
      EXPECT_EQ(big32(36), size - 14);
      EXPECT_EQ(big32(40), counter);
      const std::uint32_t stored = big32(44);
      std::memset(&f[44], 0, 4);
      EXPECT_EQ(stored, Crc32(f.data(), f.size()));
      // Without the option the field stays zero.
      parameters_.CalculatePacketDataCrc = 0;
      ASSERT_EQ(Generate(VOSK_PRESET_DIAGNOSTIC, pattern, size), size);
      EXPECT_EQ(frame_[44] | frame_[45] | frame_[46] | frame_[47], 0);
    }
  }
}

}  // namespace
}  // namespace packet_preset_bytes
