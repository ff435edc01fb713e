// The CRC-32 and CRC-32C of the packet code against published check values:
// the "123456789" check values and the iSCSI vectors of RFC 3720 B.4.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/src/voskpacket_sctp.h"

namespace {

std::vector<std::uint8_t> AsciiBytes(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

TEST(PacketCrc, CheckValuesOfTheNineDigits) {
  const auto digits = AsciiBytes("123456789");
  EXPECT_EQ(_VoskComputeCrc32(digits.data(), 9), 0xCBF43926u);
  // CRC-32C 0xE3069283, returned with its four bytes reversed.
  EXPECT_EQ(_VoskComputeSctpCrc32c(digits.data(), 9), 0x839206E3u);
}

struct Crc32cVector {
  const char* name;
  std::vector<std::uint8_t> data;
  std::uint32_t crc;   // the CRC-32C before the byte reversal
};

std::vector<std::uint8_t> Ramp(bool up) {
  std::vector<std::uint8_t> data(32);
  for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(up ? i : 31 - i);
  return data;
}

TEST(PacketCrc, Crc32cMatchesTheIscsiVectors) {
  const std::vector<Crc32cVector> vectors = {
      {"zeros", std::vector<std::uint8_t>(32, 0x00), 0x8A9136AAu},
      {"ones", std::vector<std::uint8_t>(32, 0xFF), 0x62A8AB43u},
      {"incrementing", Ramp(true), 0x46DD794Eu},
      {"decrementing", Ramp(false), 0x113FDB5Cu},
      {"read command",
       {0x01, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0x04, 0,
        0, 0, 0, 0x14, 0, 0, 0, 0x18, 0x28, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0},
       0xD9963A56u},
  };
  for (const Crc32cVector& v : vectors) {
    const std::uint32_t c = v.crc;
    const std::uint32_t reversed = (c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | (c << 24);
    EXPECT_EQ(_VoskComputeSctpCrc32c(v.data.data(), static_cast<std::uint32_t>(v.data.size())),
              reversed)
        << v.name;
  }
}

TEST(PacketCrc, UpdateContinuesOverSplitDataAndUsesTheTableItIsGiven) {
  const auto digits = AsciiBytes("123456789");
  std::uint32_t crc = _VoskCrc32Update(VoskCrc32Table, 0xFFFFFFFFu, digits.data(), 4);
  crc = _VoskCrc32Update(VoskCrc32Table, crc, digits.data() + 4, 5);
  EXPECT_EQ(~crc, 0xCBF43926u);
  crc = _VoskCrc32Update(VoskCrc32cTable, 0xFFFFFFFFu, digits.data(), 9);
  EXPECT_EQ(~crc, 0xE3069283u);
  // No bytes: the value passes through.
  EXPECT_EQ(_VoskCrc32Update(VoskCrc32Table, 0x12345678u, digits.data(), 0), 0x12345678u);
  EXPECT_EQ(_VoskComputeCrc32(digits.data(), 0), 0u);
}

TEST(PacketCrc, TablesAreTheReflectedPolynomialTables) {
  // Entry 128 is the polynomial itself; entry 1 its last shift.
  EXPECT_EQ(VoskCrc32Table[128], 0xEDB88320u);
  EXPECT_EQ(VoskCrc32cTable[128], 0x82F63B78u);
  EXPECT_EQ(VoskCrc32Table[1], 0x77073096u);
  EXPECT_EQ(VoskCrc32cTable[1], 0xF26B8303u);
  EXPECT_EQ(VoskCrc32Table[255], 0x2D02EF8Du);
  EXPECT_EQ(VoskCrc32cTable[255], 0xAD7D5351u);
}

}  // namespace
