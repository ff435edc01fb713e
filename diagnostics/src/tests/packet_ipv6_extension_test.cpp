// IPv6 extension headers of the header stack: appending with padding and the
// next-header chain, refusing what does not fit, walking them in a frame, and
// the next-header value of a pushed IPv6 header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

class PacketIpv6Extension : public PacketTxrxNodeTest {
 protected:
  VOSK_PACKET_HEADER& Ipv6(std::uint8_t next) {
    VOSK_PACKET_HEADER& record = Record(1, VOSK_HEADER_IPV6, 40);
    std::memset(record.Header, 0, 40);
    record.Header[0] = 0x60;
    record.Header[6] = next;
    return record;
  }
};

TEST_F(PacketIpv6Extension, HeadersChainTheirNextHeaderValuesAndArePadded) {
  VOSK_PACKET_HEADER& ip = Ipv6(6);   // carries TCP
  const std::uint8_t data[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  // 2 + 5 = 7 bytes: one Pad1 makes 8.
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 5, data, 0), 48u);
  // 2 + 2 = 4 bytes: a PadN of 4 (type 1, length 2, two zeros).
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 2, data, 2), 56u);
  // 2 + 6 = 8 bytes: no padding.
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 6, data, 1), 64u);
  const std::uint8_t expected[24] = {
      43, 5, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0,      // Hop-by-Hop, next Routing, Pad1
      60, 2, 0xA1, 0xA2, 1, 2, 0, 0,               // Routing, next Destination, PadN
      6, 6, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};   // Destination, next TCP
  EXPECT_EQ(std::memcmp(ip.ExtensionHeaders, expected, 24), 0);
  EXPECT_EQ(ip.Header[6], 0);   // the IPv6 header names the first: Hop-by-Hop
  EXPECT_EQ(ip.ExtensionLength, 24u);
  EXPECT_EQ(ip.ExtensionCount, 3u);
  EXPECT_EQ(ip.HasExtensionHeaders, 1u);
}

TEST_F(PacketIpv6Extension, KindsGiveTheirNextHeaderValues) {
  const std::uint8_t values[7] = {0, 60, 43, 51, 50, 44, 254};
  for (std::uint32_t kind = 0; kind < 7; ++kind) {
    VOSK_PACKET_HEADER& ip = Ipv6(17);
    ip.ExtensionLength = 0;
    ip.ExtensionCount = 0;
    EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 0, nullptr, kind == 6 ? 99 : kind), 48u);
    EXPECT_EQ(ip.Header[6], values[kind]) << kind;
    EXPECT_EQ(ip.ExtensionHeaders[0], 17) << kind;
    // 2 bytes + PadN of 6.
    EXPECT_EQ(ip.ExtensionHeaders[2], 1) << kind;
    EXPECT_EQ(ip.ExtensionHeaders[3], 4) << kind;
  }
}

TEST_F(PacketIpv6Extension, AHeaderThatDoesNotFitTheAreaIsRefused) {
  VOSK_PACKET_HEADER& ip = Ipv6(6);
  std::vector<std::uint8_t> data(254, 0x5A);
  // 2 + 254 = 256 bytes each: eight fill the 2048-byte area exactly.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 254, data.data(), 1), 40u + 256u * (i + 1));
  ip.Chunks[0] = 0xEE;   // the record's next field must stay untouched
  const std::vector<std::uint8_t> before(ip.ExtensionHeaders, ip.ExtensionHeaders + 2048);
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 0, nullptr, 2), 40u + 2048u);
  EXPECT_EQ(ip.ExtensionLength, 2048u);
  EXPECT_EQ(ip.ExtensionCount, 8u);
  EXPECT_EQ(std::memcmp(ip.ExtensionHeaders, before.data(), 2048), 0);
  EXPECT_EQ(ip.ExtensionHeaders[256 * 7], 6);   // the last still names TCP
}

TEST_F(PacketIpv6Extension, DataLongerThanTheLengthByteCanTellIsRefused) {
  VOSK_PACKET_HEADER& ip = Ipv6(6);
  std::vector<std::uint8_t> data(300, 0x11);
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&ip, 300, data.data(), 0), 40u);
  EXPECT_EQ(ip.ExtensionLength, 0u);
  EXPECT_EQ(ip.Header[6], 6);
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(nullptr, 0, nullptr, 0), 0u);
  VOSK_PACKET_HEADER& tcp = Record(0, VOSK_HEADER_TCP, 20);
  EXPECT_EQ(_VoskAddIpv6ExtensionHeader(&tcp, 0, nullptr, 0), 0u);
  EXPECT_EQ(tcp.ExtensionLength, 0u);
}

// A frame: 14 bytes of Ethernet, the IPv6 header, then the given bytes.
std::vector<std::uint8_t> Frame(std::uint8_t next, const std::vector<std::uint8_t>& tail) {
  std::vector<std::uint8_t> frame(54, 0);
  frame[14] = 0x60;
  frame[20] = next;
  frame.insert(frame.end(), tail.begin(), tail.end());
  return frame;
}

TEST(PacketIpv6Walk, StepsOverExtensionHeadersToTheUpperLayer) {
  std::vector<std::uint8_t> tail(8 + 16 + 20, 0);
  tail[0] = 43;          // Hop-by-Hop (8 bytes) names Routing
  tail[1] = 6;
  tail[8] = 6;           // Routing (16 bytes) names TCP
  tail[9] = 14;
  const auto frame = Frame(0, tail);
  std::uint8_t next = 0xEE;
  EXPECT_EQ(_VoskSkipIpv6ExtensionHeaders(frame.data(), 14, &next), 64u);
  EXPECT_EQ(next, 6);
  next = 0xEE;
  EXPECT_EQ(_VoskSkipIpv6ExtensionHeaders(frame.data(), static_cast<std::uint32_t>(frame.size()), 14, &next), 64u);
  EXPECT_EQ(next, 6);
}

TEST(PacketIpv6Walk, EndsAtTheFirstValueThatIsNoExtensionHeader) {
  struct Case {
    std::uint8_t next;
    std::vector<std::uint8_t> tail;
    std::uint16_t total;
    std::uint8_t value;
  };
  const std::vector<Case> cases = {
      {17, {}, 40, 17},                            // no extension header
      {60, {99, 0, 0, 0, 0, 0, 0, 0}, 48, 99},     // neither class: the walk stops
      {44, {50, 0, 0, 0, 0, 0, 0, 0, 59, 0, 0, 0, 0, 0, 0, 0}, 56, 59},
  };
  for (const Case& c : cases) {
    const auto frame = Frame(c.next, c.tail);
    std::uint8_t next = 0;
    EXPECT_EQ(_VoskSkipIpv6ExtensionHeaders(frame.data(), static_cast<std::uint32_t>(frame.size()), 14, &next), c.total);
    EXPECT_EQ(next, c.value);
  }
}

TEST(PacketIpv6Walk, TheBoundedWalkStopsWhereAHeaderWouldRunPastTheFrame) {
  std::vector<std::uint8_t> tail(16, 0);
  tail[0] = 0;     // Hop-by-Hop (8 bytes) names another Hop-by-Hop
  tail[8] = 6;     // that one claims 255 bytes of data
  tail[9] = 255;
  const auto frame = Frame(0, tail);
  std::uint8_t next = 0xEE;
  EXPECT_EQ(_VoskSkipIpv6ExtensionHeaders(frame.data(), static_cast<std::uint32_t>(frame.size()), 14, &next), 48u);
  EXPECT_EQ(next, 0);
  // Too short for the IPv6 header itself.
  EXPECT_EQ(_VoskSkipIpv6ExtensionHeaders(frame.data(), 40, 14, &next), 0u);
}

TEST(PacketIpv6Walk, ProtocolClasses) {
  for (int v = 0; v < 256; ++v) {
    const bool extension = v == 0 || v == 43 || v == 44 || v == 50 || v == 51 || v == 60;
    const bool upper = v == 6 || v == 17 || v == 59 || v == 132 || v == 254;
    EXPECT_EQ(_VoskIsIpv6ExtensionHeader(static_cast<std::uint8_t>(v)) != 0, extension) << v;
    EXPECT_EQ(_VoskIsUpperLayerProtocol(static_cast<std::uint8_t>(v)) != 0, upper) << v;
  }
}

TEST_F(PacketIpv6Extension, NextHeaderFollowsTheHeaderItCarries) {
  struct Case {
    std::uint32_t inner;
    std::uint8_t value;
  };
  const std::vector<Case> cases = {
      {VOSK_HEADER_IPV4, 4},  {VOSK_HEADER_IPV6, 41}, {VOSK_HEADER_AH, 51},
      {VOSK_HEADER_ESP, 50},  {VOSK_HEADER_CTSL3_TAG, 50}, {35, 1},
      {VOSK_HEADER_TCP, 6},   {VOSK_HEADER_UDP, 17},  {VOSK_HEADER_SCTP, 132},
  };
  for (const Case& c : cases) {
    Record(2, c.inner, 20);
    Record(3, VOSK_HEADER_IPV6, 40).Header[6] = 43;
    EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 3), c.value) << c.inner;
  }
  // Another inner type: an extension-header value already there stays, else 254.
  Record(2, VOSK_HEADER_NVGRE, 8);
  Record(3, VOSK_HEADER_IPV6, 40).Header[6] = 44;
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 3), 44);
  Record(3, VOSK_HEADER_IPV6, 40).Header[6] = 6;
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 3), 254);
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 0), 59);
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 8), 59);
  EXPECT_EQ(_VoskGetIpv6NextHeader(nullptr, 1), 59);
}

}  // namespace
