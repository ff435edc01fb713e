// The tests' own reference routines against the published check values, so
// a slip in them cannot hide a fault of the frames they judge.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/tests/packet_wire_reference.h"

namespace packet_wire_reference {
namespace {

const std::uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(PacketWireReference, CrcsGiveTheirCheckValues) {
  EXPECT_EQ(packet_wire::Crc32(kDigits, sizeof kDigits), 0xCBF43926u);
  EXPECT_EQ(packet_wire::Crc32c(kDigits, sizeof kDigits), 0xE3069283u);
  EXPECT_EQ(packet_wire::Crc32(kDigits, 0), 0u);
}

TEST(PacketWireReference, OnesSumFoldsCarriesAndPadsAnOddLastByte) {
  const std::uint8_t words[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0xAB};
  EXPECT_EQ(packet_wire::OnesSum(words, 8), 0xDDF2u);
  EXPECT_EQ(packet_wire::OnesSum(words, 9), 0xDDF2u + 0xAB00u - 0xFFFFu);   // the carry folded back in
  EXPECT_EQ(packet_wire::OnesSum(words, 8, 0x1000E), 0xDE01u);             // a start value, itself folded
  const std::uint8_t ones[] = {0xFF, 0xFF};
  EXPECT_EQ(packet_wire::OnesSum(ones, 2, 0xFFFF0000), 0xFFFFu);   // one fold leaves a carry to fold again
}

TEST(PacketWireReference, PseudoHeaderSumsTakeAddressesProtocolAndLength) {
  std::uint8_t ipv4[20] = {};
  for (int i = 12; i < 20; ++i) ipv4[i] = static_cast<std::uint8_t>(0x10 * (i - 11));
  // 0x1020 + 0x3040 + 0x5060 + 0x7080 = 0x10140, folded 0x0141; + 6 + 0x1234.
  EXPECT_EQ(packet_wire::PseudoIpv4Sum(ipv4, 6, 0x1234), 0x137Bu);
  std::uint8_t ipv6[40] = {};
  ipv6[7] = 0xFF;   // the hop limit lies outside the sum
  ipv6[8] = 0x01;
  ipv6[39] = 0x02;
  EXPECT_EQ(packet_wire::PseudoIpv6Sum(ipv6, 17, 0x20), 0x0100u + 0x0002u + 17u + 0x20u);
}

TEST(PacketWireReference, ReadersTakeTheirByteOrder) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(packet_wire::Big16(bytes), 0x0102u);
  EXPECT_EQ(packet_wire::Big32(bytes), 0x01020304u);
  EXPECT_EQ(packet_wire::Big64(bytes), 0x0102030405060788u);
  EXPECT_EQ(packet_wire::Little32(bytes + 4), 0x88070605u);
}

}  // namespace
}  // namespace packet_wire_reference
