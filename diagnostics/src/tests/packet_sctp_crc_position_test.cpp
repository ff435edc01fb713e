// Where the SCTP CRC of a test frame is taken: behind the whole IP header
// (IPv4 with options, IPv6 and its extension headers), over the frame's end,
// and not at all when the SCTP common header does not fit. Frames in network
// order as the checksum pass hands them over; the CRC-32C is computed bit by
// bit here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_checksum.h"

namespace packet_sctp_crc_position {
namespace {

using packet_wire::Crc32c;

// An Ethernet II frame carrying the IP bytes and then an SCTP packet of
// sctp_bytes pattern bytes (its checksum field holding 0xEE bytes).
std::vector<std::uint8_t> Frame(std::uint16_t ether_type, const std::vector<std::uint8_t>& ip,
                                std::size_t sctp_bytes) {
  std::vector<std::uint8_t> f(12, 0x02);
  f.push_back(static_cast<std::uint8_t>(ether_type >> 8));
  f.push_back(static_cast<std::uint8_t>(ether_type));
  f.insert(f.end(), ip.begin(), ip.end());
  for (std::size_t i = 0; i < sctp_bytes; ++i) f.push_back(static_cast<std::uint8_t>(0x40 + i));
  for (std::size_t i = 8; i < 12 && 14 + ip.size() + i < f.size(); ++i) f[14 + ip.size() + i] = 0xEE;
  return f;
}

std::vector<std::uint8_t> Ipv4(std::uint8_t ihl) {
  std::vector<std::uint8_t> ip(4u * ihl, 0);
  ip[0] = static_cast<std::uint8_t>(0x40 | ihl);
  ip[9] = 132;
  for (std::size_t i = 20; i + 1 < ip.size(); ++i) ip[i] = 1;   // no-operation options
  return ip;
}

std::vector<std::uint8_t> Ipv6(std::uint8_t next, const std::vector<std::uint8_t>& extensions) {
  std::vector<std::uint8_t> ip(40, 0);
  ip[0] = 0x60;
  ip[6] = next;
  ip.insert(ip.end(), extensions.begin(), extensions.end());
  return ip;
}

class PacketSctpCrcPosition : public PacketTxrxNodeTest {};

TEST_F(PacketSctpCrcPosition, CrcCoversTheSctpPacketBehindTheWholeIpHeader) {
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(Crc32c(check, sizeof check), 0xE3069283u) << "the test's own CRC-32C";
  // Hop-by-Hop in this system's form (next header, data bytes, data, padded
  // to 8) naming SCTP.
  const std::vector<std::uint8_t> hop_by_hop = {132, 4, 0xA1, 0xA2, 0xA3, 0xA4, 1, 0};
  std::vector<std::uint8_t> cut_ipv6 = Ipv6(132, {});
  cut_ipv6.resize(30);
  std::vector<std::uint8_t> ipv6_class_c0 = Ipv6(132, {});
  ipv6_class_c0[0] = 0x6C;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::uint16_t sctp;   // offset of the SCTP header; 0: no CRC
  };
  const Case cases[] = {
      {"IPv4 without options", Frame(0x0800, Ipv4(5), 28), 34},
      {"IPv4 with 4 option bytes", Frame(0x0800, Ipv4(6), 28), 38},
      {"IPv4 with 40 option bytes", Frame(0x0800, Ipv4(15), 16), 74},
      {"IPv6", Frame(0x86DD, Ipv6(132, {}), 20), 54},
      {"IPv6 with traffic class 0xC0 (low nibble of byte 0 set)", Frame(0x86DD, ipv6_class_c0, 20), 54},
      {"IPv6 with a Hop-by-Hop header", Frame(0x86DD, Ipv6(0, hop_by_hop), 12), 62},
      {"IPv6, SCTP common header just fits", Frame(0x86DD, Ipv6(132, {}), 12), 54},
      {"IPv6, SCTP common header one byte short", Frame(0x86DD, Ipv6(132, {}), 11), 0},
      {"IPv6 header cut short", Frame(0x86DD, cut_ipv6, 0), 0},
      {"IPv4 with options, SCTP one byte short", Frame(0x0800, Ipv4(6), 11), 0},
      {"IPv4 header cut short", Frame(0x0800, std::vector<std::uint8_t>(19, 0x45), 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> f = c.frame;
    std::uint16_t field = 0xABCD;
    const std::uint32_t value =
        _VoskComputeSctpCrc(node_, f.data(), &field, static_cast<std::uint32_t>(f.size()), 1);
    if (c.sctp == 0) {
      EXPECT_EQ(field, 0);
      EXPECT_EQ(value, 0u);
      EXPECT_EQ(f, c.frame) << "nothing written";
      continue;
    }
    EXPECT_EQ(field, c.sctp + 8);
    for (std::size_t i = c.sctp + 8; i < c.sctp + 12u; ++i) EXPECT_EQ(f[i], 0) << "checksum field cleared";
    // The value is the CRC with its bytes reversed: the byte-order pass puts
    // it on the wire least significant byte first.
    EXPECT_EQ(value, __builtin_bswap32(Crc32c(f.data() + c.sctp, f.size() - c.sctp)));
  }
}

TEST_F(PacketSctpCrcPosition, RecomputingChecksumsRefusesMissingArguments) {
  std::vector<std::uint8_t> frame(64, 0);
  std::uint32_t length = 64;
  EXPECT_EQ(_VoskRecomputePacketChecksums(nullptr, 1, 0, frame.data(), &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, frame.data(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(length, 64u);
}

}  // namespace
}  // namespace packet_sctp_crc_position
