// The next-header byte of an IPv6 header in the last record that can carry
// one: record 7 still follows the header below it.
#include <gtest/gtest.h>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace ipv6_next_header {

class PacketIpv6NextHeader : public PacketTxrxNodeTest {};

TEST_F(PacketIpv6NextHeader, LastRecordFollowsTheHeaderBelowIt) {
  for (std::uint32_t i = 0; i < 6; ++i) Record(i, VOSK_HEADER_UDP, 8);
  Record(6, VOSK_HEADER_TCP, 20);
  Record(7, VOSK_HEADER_IPV6, 40).Header[6] = 0;
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 7), 6);
  EXPECT_EQ(_VoskGetIpv6NextHeader(node_, 6), 17);
}

}  // namespace ipv6_next_header
