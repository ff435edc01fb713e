// The payload pattern of built frames: the bytes behind the headers of a
// stack-built frame and of an FCoE frame, with the checksums and CRCs that
// cover them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_build.h"

namespace {

using packet_wire::Little32;
using packet_wire::OnesSum;
using packet_wire::Crc32;
using packet_wire::PseudoIpv4Sum;

// Builds frames with different payload patterns, compares the bytes behind the headers, and
// recomputes the checksums and CRCs over them. One test goes through the header stack, pushed
// innermost first, and the other calls the FCoE builder directly. Both put the pattern number in
// the low bits of PacketFormat and write into frame_, which is preset to 0xEE so that an untouched
// byte differs from a written zero.
class PacketBuildPayload : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    frame_.assign(16384 + 12, 0xEE);
  }
  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

TEST_F(PacketBuildPayload, StackFramePayloadFollowsThePatternAndIsChecksummed) {
  const std::uint8_t caller[4] = {0xD1, 0xD2, 0xD3, 0xD4};
  struct Case {
    std::uint32_t pattern;
    bool with_data;
    std::vector<std::uint8_t> payload;   // the 10 bytes behind the 54 header bytes
  };
  // Caller data repeats from its start when it is shorter than the payload: 4 bytes fill 10 as D1
  // to D4 twice, then D1 D2. Pattern 9 writes the length 10 as the byte pair 10, 0, low byte
  // first.
  const std::vector<Case> cases = {
      {0, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {5, false, std::vector<std::uint8_t>(10, 0xFF)},
      {8, false, {0x0A, 0x0C, 0x0E, 0x05, 0x03, 0x0A, 0x0C, 0x0E, 0x05, 0x03}},
      {9, false, {10, 0, 10, 0, 10, 0, 10, 0, 10, 0}},   // the payload length
      {3, true, {0xD1, 0xD2, 0xD3, 0xD4, 0xD1, 0xD2, 0xD3, 0xD4, 0xD1, 0xD2}},
      {3, false, std::vector<std::uint8_t>(10, 0)},      // no data: nothing filled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " data " << c.with_data);
    // The framework runs SetUp once per test, so the loop calls it again to give each case zeroed
    // parameters and a refilled buffer.
    SetUp();
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_TCP), nullptr);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
    VOSK_PACKET_HEADER* ethernet = _VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET);
    ASSERT_NE(ethernet, nullptr);
    ethernet->AppendFcs = 1;
    parameters_.PacketFormat = 0xFF000000u | c.pattern;
    parameters_.PacketSize = 64;
    ASSERT_EQ(_VoskBuildPacket(node_, &parameters_, c.with_data ? caller : nullptr,
                               c.with_data ? sizeof caller : 0, frame_.data()),
              64);
    const std::uint8_t* f = frame_.data();
    EXPECT_EQ(std::vector<std::uint8_t>(f + 54, f + 64), c.payload);
    // The TCP checksum and the frame check sequence cover the payload.
    std::uint32_t pseudo = PseudoIpv4Sum(f + 14, 6, 30);
    // The 30 bytes are the 20-byte TCP header and 10 payload bytes. Summing them with the stored
    // checksum included gives 0xFFFF when that checksum is right.
    EXPECT_EQ(OnesSum(f + 34, 30, pseudo), 0xFFFFu);
    EXPECT_EQ(Little32(f + 64), Crc32(f, 64));
    // The check sequence takes bytes 64 to 67, behind the returned length of 64, and nothing may
    // follow it.
    EXPECT_EQ(f[68], 0xEE);
  }
}

TEST_F(PacketBuildPayload, FcoePayloadFollowsThePatternBeforeThePadAndTrailer) {
  struct Case {
    std::uint32_t type;
    std::uint32_t packet_size;
    std::uint32_t pattern;
    std::uint32_t payload_offset;
    std::uint32_t payload;
    std::uint32_t trailer;
  };
  // Size 101 traced: the payload ends at 56 + 37 = 93, padding brings the trailer to the multiple
  // of four at 96, and 8 trailer bytes make 104.
  const std::vector<Case> cases = {
      {VOSK_HEADER_FCOE, 100, 0, 56, 36, 92},
      {VOSK_HEADER_FCOE_ALT, 101, 6, 56, 37, 96},    // three pad bytes
      {VOSK_HEADER_FCOE_DEVICE, 150, 0, 120, 22, 144},
      {VOSK_HEADER_FCOE, 100, 3, 56, 36, 92},        // no data: zero bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " pattern " << c.pattern);
    SetUp();
    ASSERT_NE(_VoskAddPacketHeader(node_, c.type), nullptr);
    parameters_.PacketFormat = 0xFF000000u | c.pattern;
    parameters_.PacketSize = c.packet_size;
    std::uint32_t fc_crc = 0;
    const std::uint32_t length = (c.trailer + 8);
    ASSERT_EQ(_VoskBuildFcoePacket(node_, &parameters_, &fc_crc, frame_.data()), length);
    const std::uint8_t* f = frame_.data();
    for (std::uint32_t i = 0; i < c.payload; ++i) {
      // Pattern 3 takes neither branch below and stays zero, because this builder has no argument
      // for caller data.
      std::uint8_t expected = 0;
      if (c.pattern == 0) expected = static_cast<std::uint8_t>(i);
      if (c.pattern == 6) expected = 0xAA;
      ASSERT_EQ(f[c.payload_offset + i], expected) << i;
    }
    for (std::uint32_t i = c.payload_offset + c.payload; i < c.trailer; ++i) EXPECT_EQ(f[i], 0) << "pad " << i;
    // The CRC starts at byte 32 and stops at the trailer, so length - 40 drops the 32 bytes before
    // it and the 8 after it. Pad bytes are covered.
    EXPECT_EQ(Little32(f + c.trailer), Crc32(f + 32, length - 40));
    EXPECT_EQ(f[c.trailer + 4], 0x42);
  }
}

}  // namespace
