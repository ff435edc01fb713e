// The checksum routines on frames too short for the headers they name and on
// missing arguments: nothing is read past the frame (the frames here are
// exactly as long as given, so a read past them is caught), no field is
// placed, and an inner IPv4 header shorter than 20 bytes ends the transport
// search.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_checksum.h"

namespace checksum_bounds {

using Bytes = std::vector<std::uint8_t>;

void PutLe16(Bytes& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Host-order Ethernet type 0x0800 and an IPv4 header at 14 with the given
// IHL and protocol, as far as the frame holds them.
Bytes Ipv4Frame(std::size_t size, std::uint8_t ihl, std::uint8_t protocol) {
  Bytes f(size, 0);
  PutLe16(f, 12, 0x0800);
  if (size >= 16) PutLe16(f, 14, static_cast<std::uint16_t>((0x40 | ihl) << 8));
  if (size >= 24) PutLe16(f, 22, static_cast<std::uint16_t>(0x4000 | protocol));
  return f;
}

class PacketChecksumBounds : public PacketTxrxNodeTest {};

TEST_F(PacketChecksumBounds, FramesTooShortForTheirHeadersPlaceNoField) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  // IP-in-IP whose inner header starts at 34 but is cut after 2 bytes.
  Bytes cutInner = Ipv4Frame(36, 5, 4);
  PutLe16(cutInner, 34, 0x4500);
  const std::vector<Case> cases = {
      {"IPv4 header cut after 2 bytes", Ipv4Frame(16, 5, 6)},
      {"inner IPv4 header cut", cutInner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto length = static_cast<std::uint32_t>(c.frame.size());
    std::uint16_t field = 7;
    EXPECT_EQ(_VoskComputeTcpChecksum(node_, c.frame.data(), &field, VOSK_TCP_CHECKSUM_FULL, length), 0);
    EXPECT_EQ(field, 0);
    field = 7;
    EXPECT_EQ(_VoskComputeUdpChecksum(node_, c.frame.data(), &field, length, 0), 0);
    EXPECT_EQ(field, 0);
  }
}

TEST_F(PacketChecksumBounds, InnerIpv4HeaderShorterThan20BytesEndsTheSearch) {
  // Outer IPv4 carrying IPv4 whose IHL is below 5 and whose protocol reads 6.
  for (std::uint8_t ihl : {0, 4}) {
    SCOPED_TRACE(static_cast<int>(ihl));
    Bytes f = Ipv4Frame(120, 5, 4);
    PutLe16(f, 34, static_cast<std::uint16_t>((0x40 | ihl) << 8));
    PutLe16(f, 42, 0x4006);
    std::uint32_t type = 6;
    EXPECT_EQ(_VoskFindL4HeaderIpv4(node_, f.data(), &type), 34);
    EXPECT_EQ(type, 0u);
  }
}

TEST_F(PacketChecksumBounds, MissingArgumentsAreRefused) {
  Bytes f = Ipv4Frame(60, 5, 17);
  EXPECT_EQ(_VoskComputeIpv4HeaderChecksum(node_, f.data(), nullptr), 0);
  EXPECT_EQ(_VoskComputeTcpChecksum(node_, f.data(), nullptr, VOSK_TCP_CHECKSUM_FULL, 60), 0);
  EXPECT_EQ(_VoskComputeUdpChecksum(node_, f.data(), nullptr, 60, 0), 0);
  std::uint16_t field = 7;
  EXPECT_EQ(_VoskComputeIpv4HeaderChecksum(node_, nullptr, &field), 0);
  EXPECT_EQ(field, 0);

  Record(0, VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
  std::uint32_t length = 60;
  VOSK_ADAPTER_NODE bare{};   // no header stack
  EXPECT_EQ(_VoskRecomputePacketChecksums(&bare, 1, 0, f.data(), &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, nullptr, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, f.data(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(f[24], 0) << "no checksum written";
  EXPECT_EQ(f[25], 0);
}

}  // namespace checksum_bounds
