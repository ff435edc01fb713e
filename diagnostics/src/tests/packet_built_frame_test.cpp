// Frames built from pushed headers as assembly does it (lengths, length
// fields, writers, payload), then checksummed and turned into network order:
// the wire bytes of the defaults, valid checksums and CRCs on the wire, and a
// second conversion giving the host-order frame back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_write.h"

namespace built_frame {

using packet_wire::OnesSum;
using packet_wire::Crc32c;
using packet_wire::PseudoIpv4Sum;

using Frame = std::vector<std::uint8_t>;

// Headers are pushed innermost first, so TCP, IPv4, Ethernet gives a frame with Ethernet at byte 0
// and TCP last. A test pushes its headers, calls Build once for the host-order frame, and then
// ToWire.
class PacketBuiltFrame : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    // The stack has to start empty, because Build counts and writes whatever headers are on it.
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  }
  // Lengths, length fields, headers and payload, then the checksums.
  std::uint32_t Build(Frame& frame, std::uint32_t payload) {
    std::uint32_t total = 0;
    EXPECT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
    // Starts as the payload size, since the length fields cover the payload too: with 11 bytes
    // behind TCP and IPv4, the IPv4 total length becomes 51.
    std::uint32_t length = payload;
    const std::uint16_t count = _VoskGetHeaderCount(node_->PacketHeaderStack);
    EXPECT_EQ(_VoskFixupLengthFields(node_, count, &length), OXA_SUCCESS);
    std::uint32_t planned = total + payload;
    // The 8 extra zero bytes stay in the vector, so frame.size() is 8 more than the frame; use the
    // returned size to find its end.
    frame.assign(planned + 8, 0);
    const std::uint32_t written = _VoskWriteHeaders(node_, frame.data(), &planned);
    EXPECT_EQ(written, total);
    for (std::uint32_t i = 0; i < payload; ++i) frame[written + i] = static_cast<std::uint8_t>(0x31 + i * 7);
    std::uint32_t size = written + payload;
    // Runs after the payload is in place, because the TCP and UDP checksums cover it, and while
    // the headers are still in host order.
    EXPECT_EQ(_VoskRecomputePacketChecksums(node_, count, 0, frame.data(), &size), OXA_SUCCESS);
    return size;
  }
  // The same call converts both ways, since reversing a field twice restores it. A failed ASSERT
  // here leaves only this helper, not the calling test.
  void ToWire(Frame& frame) {
    ASSERT_EQ(_VoskConvertPacketHeaderByteOrder(node_, _VoskGetHeaderCount(node_->PacketHeaderStack), frame.data()),
              OXA_SUCCESS);
  }
};

TEST_F(PacketBuiltFrame, TcpOverIpv4CarriesTheDefaultsAndValidChecksums) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_TCP), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  Frame frame;
  const std::uint32_t size = Build(frame, 11);
  ASSERT_EQ(size, 14u + 20u + 20u + 11u);
  const Frame host = frame;
  ToWire(frame);
  EXPECT_EQ(frame[12], 0x08);
  EXPECT_EQ(frame[13], 0x00);
  const std::uint8_t* ip = frame.data() + 14;
  // Version 4 and a header of 5 four-byte words, which is 20 bytes without options.
  EXPECT_EQ(ip[0], 0x45);
  EXPECT_EQ(ip[1], 0x00);
  // 20 bytes of IPv4, 20 of TCP and 11 of payload; the 14 Ethernet bytes are not counted.
  EXPECT_EQ(ip[2] << 8 | ip[3], 51);
  EXPECT_EQ(ip[8], 0xFF);
  EXPECT_EQ(ip[9], 6);
  const std::uint8_t addresses[8] = {0xC0, 0xA8, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(ip + 12, addresses, 8), 0);
  // Summing a header together with its own correct checksum gives all ones, so no separate
  // expected checksum is needed.
  EXPECT_EQ(OnesSum(ip, 20), 0xFFFFu);
  const std::uint8_t* tcp = ip + 20;
  EXPECT_EQ(tcp[0] << 8 | tcp[1], 1021);
  EXPECT_EQ(tcp[2] << 8 | tcp[3], 1022);
  // The TCP checksum also covers a pseudo-header with the addresses, protocol 6 and the segment
  // length, 20 + 11 = 31.
  EXPECT_EQ(OnesSum(tcp, 31, PseudoIpv4Sum(ip, 6, 31)), 0xFFFFu);
  ToWire(frame);
  EXPECT_EQ(frame, host);
}

TEST_F(PacketBuiltFrame, UdpOverVlanIpv4HasAValidChecksum) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_UDP), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET_VLAN), nullptr);
  Frame frame;
  const std::uint32_t size = Build(frame, 9);
  ASSERT_EQ(size, 18u + 20u + 8u + 9u);
  ToWire(frame);
  const std::uint8_t* ip = frame.data() + 18;
  EXPECT_EQ(OnesSum(ip, 20), 0xFFFFu);
  EXPECT_EQ(ip[9], 17);
  // The two 17s differ in meaning: one is the UDP protocol number, the other the datagram length,
  // 8 + 9.
  EXPECT_EQ(OnesSum(ip + 20, 17, PseudoIpv4Sum(ip, 17, 17)), 0xFFFFu);
}

TEST_F(PacketBuiltFrame, SctpFrameCarriesTheCrc32cOfItsPacket) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
  const std::uint8_t data[6] = {9, 8, 7, 6, 5, 4};
  // 16 bytes of DATA chunk header plus 6 data bytes padded to 8 make 24.
  ASSERT_EQ(_VoskAppendSctpChunk(node_, 3, 0, data, 6), 24u);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET_VLAN), nullptr);
  Frame frame;
  // The payload is 0 because the user data already sits in the chunk.
  const std::uint32_t size = Build(frame, 0);
  ASSERT_EQ(size, 18u + 20u + 12u + 24u);
  const Frame host = frame;
  ToWire(frame);
  // SCTP starts at 18 + 20 = 38. The cut at size drops the spare zero bytes, which would otherwise
  // change the CRC.
  Frame packet(frame.begin() + 38, frame.begin() + size);
  EXPECT_EQ(packet[0] << 8 | packet[1], 1022);
  EXPECT_EQ(packet[12], 0);         // DATA
  EXPECT_EQ(packet[14], 0);         // its length, big-endian
  EXPECT_EQ(packet[15], 24);
  Frame back = frame;
  ToWire(back);
  EXPECT_EQ(back, host);
  // The CRC32c lies low byte first on the wire. The cast keeps the top byte from being shifted
  // into the sign bit of an int.
  const std::uint32_t stored = packet[8] | packet[9] << 8 | packet[10] << 16 | static_cast<std::uint32_t>(packet[11]) << 24;
  // The CRC is defined over the packet with its checksum field zero, so the field is cleared only
  // after it has been read.
  std::memset(packet.data() + 8, 0, 4);
  EXPECT_EQ(stored, Crc32c(packet.data(), packet.size()));
}

TEST_F(PacketBuiltFrame, PtpSequenceIdGoesOutLowByteFirstAndVxlanUnchanged) {
  ASSERT_NE(_VoskAddPtpHeader(node_, 0, 0x1234), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  Frame frame;
  Build(frame, 4);
  ToWire(frame);
  EXPECT_EQ(frame[12] << 8 | frame[13], 0x88F7);
  EXPECT_EQ(frame[14 + 30], 0x34);
  EXPECT_EQ(frame[14 + 31], 0x12);
  EXPECT_EQ(frame[14 + 28] << 8 | frame[14 + 29], 0x0140);

  // Leaves VXLAN as the only header, so that the count of 1 below refers to it.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* vxlan = _VoskAddPacketHeader(node_, VOSK_HEADER_VXLAN);
  ASSERT_NE(vxlan, nullptr);
  Frame image(vxlan->Header, vxlan->Header + 8);
  Frame one(8);
  std::memcpy(one.data(), image.data(), 8);
  ASSERT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, one.data()), OXA_SUCCESS);
  EXPECT_EQ(one, image);
  // The flag byte that marks the network identifier as valid; it also shows that the image
  // compared above was not all zeros.
  EXPECT_EQ(one[0], 0x08);
}

}  // namespace built_frame
