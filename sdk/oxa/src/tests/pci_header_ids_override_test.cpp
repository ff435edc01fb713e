// Overriding the ids of a PCI configuration header: each id given replaces
// its bytes (the revision only its byte), an id of 0xFFFF leaves them as they
// are, and no byte outside the ids changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "sdk/oxa/src/device_i.h"

namespace {

// Gives byte i the value 0xA0 + i, so the 64 bytes run from 0xA0 to 0xDF without a repeat: a byte
// written to the wrong place shows, and none starts out as 0xFF.
std::array<std::uint8_t, 64> PatternHeader() {
  std::array<std::uint8_t, 64> header{};
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(0xA0 + i);
  return header;
}

// Reads a 16-bit field low byte first, as PCI configuration space stores it: at offset 0 the
// pattern gives 0xA0 | 0xA1 << 8 = 0xA1A0.
std::uint16_t Word(const std::array<std::uint8_t, 64>& header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

struct OverrideCase {
  const char* name;
  OXA_PCI_IDS ids;
};
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

class PciHeaderIdsOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(PciHeaderIdsOverride, GivenIdsReplaceTheirBytesAndTheRestStays) {
  const OXA_PCI_IDS& ids = GetParam().ids;
  const std::array<std::uint8_t, 64> before = PatternHeader();
  std::array<std::uint8_t, 64> header = before;
  ASSERT_EQ(OxaOverridePciHeaderIds(header.data(), &ids), OXA_SUCCESS);
  struct Field {
    std::uint32_t at;
    std::uint16_t id;
  };
  for (const Field& f : {Field{OXA_PCI_HEADER_VENDOR_ID, ids.VendorId}, Field{OXA_PCI_HEADER_DEVICE_ID, ids.DeviceId},
                         Field{OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID, ids.SubsystemVendorId},
                         Field{OXA_PCI_HEADER_SUBSYSTEM_ID, ids.SubsystemId}})
    EXPECT_EQ(Word(header, f.at), f.id == 0xFFFF ? Word(before, f.at) : f.id) << "offset " << f.at;
  // The comparison with 0xFFFF uses the whole 16-bit id, before it is cut to a byte: 0x0102 must
  // leave 0x02 in the header.
  EXPECT_EQ(header[OXA_PCI_HEADER_REVISION_ID],
            ids.RevisionId == 0xFFFF ? before[OXA_PCI_HEADER_REVISION_ID] : static_cast<std::uint8_t>(ids.RevisionId));
  for (std::uint32_t i = 0; i < header.size(); ++i) {
    // Bytes 0-3 hold the vendor and device ids, 44-47 the two subsystem ids. The byte after the
    // revision counts as outside, so writing revision 0x0102 as 16 bits would fail here.
    const bool id_byte = i < 4 || i == OXA_PCI_HEADER_REVISION_ID || (i >= 44 && i < 48);
    if (!id_byte) EXPECT_EQ(header[i], before[i]) << "byte " << i;
  }
}

// 0x00FF and 0xFEFE are ordinary ids close to the marker: only all sixteen bits set means leave
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PciHeaderIdsOverride,
    ::testing::Values(OverrideCase{"AllGiven", {0x1F5A, 0x4A01, 0x1F5B, 0x0007, 0x0102}},
                      OverrideCase{"NoneGiven", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
                      OverrideCase{"VendorAndSubsystemOnly", {0x1234, 0xFFFF, 0xFFFF, 0x5678, 0xFFFF}},
                      OverrideCase{"DeviceRevisionAndSubsystemVendor", {0xFFFF, 0x00FF, 0xFEFE, 0xFFFF, 0x0033}}),
    [](const ::testing::TestParamInfo<OverrideCase>& info) { return info.param.name; });

TEST(PciHeaderIdsOverrideArguments, NullHeaderOrIdsAreRefused) {
  std::array<std::uint8_t, 64> header = PatternHeader();
  const OXA_PCI_IDS ids{0x1111, 0x2222, 0x3333, 0x4444, 0x55};
  EXPECT_EQ(OxaOverridePciHeaderIds(nullptr, &ids), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaOverridePciHeaderIds(header.data(), nullptr), OXA_INVALID_PARAMETER);
  // The call with null ids was given a real header, which must come back unwritten.
  EXPECT_EQ(header, PatternHeader());
}

}  // namespace
