// Packet generator and segmentation cases found in review, on a 1G node of
// the default simulated machine: frames are built through the public
// generator and read back in wire order, checked by sums written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "sdk/oxa/src/device_i.h"

namespace packet_review_test {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;
using packet_wire::PseudoIpv4Sum;

constexpr std::size_t kBufferSize = 16384 + 12;

class PacketReviewTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::srand(55);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    frame_.assign(kBufferSize, 0);
    segments_.assign(VOSK_SEGMENT_BUFFER_SIZE, 0xEE);
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> segments_;
};

// A tunnelled TCP frame is cut like any other: each segment's own (inner)
// IPv4 header carries its length, identification and a checksum over them,
// and its TCP checksum covers the inner addresses and the segment's bytes.
TEST_F(PacketReviewTest, TunnelledTcpSegmentsCarryTheirOwnInnerIpv4AndTcpChecksums) {
  struct Case {
    std::uint32_t preset;
    std::uint32_t innerIp;   // offset of the inner IPv4 header
  };
  // NVGRE: VLAN 18 + IPv4 20 + NVGRE 8 + VLAN 18; VXLAN: + UDP 8 + VXLAN 8.
  const Case cases[] = {{13, 64}, {16, 72}};
  constexpr std::uint32_t kSegmentSize = 500;
  constexpr std::uint32_t kPayload = 1200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    SetUp();
    parameters_.PacketFormat = 0xFF000000u | c.preset << 16;
    const std::uint32_t headers = c.innerIp + 40;
    parameters_.PacketSize = headers + kPayload;
    ASSERT_EQ(VoskGeneratePacket(node_, &parameters_, nullptr, 0, nullptr, frame_.data()),
              headers + kPayload);
    VOSK_PACKET_HEADER_STACK* stack = node_->PacketHeaderStack;
    ASSERT_EQ(stack->Headers[0].HeaderType, VOSK_HEADER_TCP);
    stack->Headers[0].SegmentSize = kSegmentSize;
    const std::uint16_t id = Big16(frame_.data() + c.innerIp + 4);

    std::uint32_t lengths[VOSK_SEGMENT_COUNT_MAXIMUM] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(_VoskPrepareTxOffloadContext(node_, frame_.data(), headers + kPayload, segments_.data(),
                                           lengths, &count),
              OXA_SUCCESS);
    ASSERT_EQ(count, 3u);
    const std::uint32_t payloads[3] = {500, 500, 200};
    for (std::uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const std::uint8_t* s = segments_.data() + i * (kSegmentSize + headers);
      const std::uint8_t* ip = s + c.innerIp;
      const std::uint8_t* tcp = ip + 20;
      ASSERT_EQ(lengths[i], headers + payloads[i]);
      EXPECT_EQ(Big16(ip + 2), 40 + payloads[i]) << "inner total length";
      EXPECT_EQ(Big16(ip + 4), static_cast<std::uint16_t>(id + i)) << "inner identification";
      EXPECT_EQ(OnesSum(ip, 20), 0xFFFFu) << "inner IPv4 header checksum";
      EXPECT_EQ(Big32(tcp + 4), Big32(frame_.data() + c.innerIp + 24) + i * kSegmentSize);
      const std::uint32_t tcpLength = 20 + payloads[i];
      const std::uint32_t pseudo = PseudoIpv4Sum(ip, 6, tcpLength);
      EXPECT_EQ(OnesSum(tcp, tcpLength, pseudo), 0xFFFFu) << "TCP checksum";
      // The outer IPv4 header keeps the tunnel's protocol and addresses.
      EXPECT_EQ(s[18 + 9], frame_[18 + 9]) << "outer protocol";
      EXPECT_EQ(std::memcmp(s + 18 + 12, frame_.data() + 18 + 12, 8), 0) << "outer addresses";
    }
  }
}

}  // namespace packet_review_test
