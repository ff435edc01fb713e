// The PEP number from the PCI VPD: the walk over its resources, the byte
// reader's dword polling, and what an unreadable or malformed VPD gives, on
// the simulated switch's VPD capability.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"

namespace swiv_test {
namespace {

std::string SwivVpdHex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

// An identifier string of `id_length` bytes, then a VPD-R section with the
// keywords given, then the end tag.
std::vector<std::uint8_t> SwivVpdImage(std::uint32_t id_length, const std::vector<std::uint8_t>& keywords,
                                       std::uint8_t section_tag = 0x90) {
  std::vector<std::uint8_t> v = {0x82, static_cast<std::uint8_t>(id_length), static_cast<std::uint8_t>(id_length >> 8)};
  for (std::uint32_t i = 0; i < id_length; ++i) v.push_back(static_cast<std::uint8_t>('A' + i % 26));
  v.push_back(section_tag);
  v.push_back(static_cast<std::uint8_t>(keywords.size()));
  v.push_back(static_cast<std::uint8_t>(keywords.size() >> 8));
  v.insert(v.end(), keywords.begin(), keywords.end());
  v.push_back(0x78);
  return v;
}

struct SwivVpdCase {
  const char* name;
  std::vector<std::uint8_t> vpd;
  OXA_STATUS status;
  std::uint8_t pep;
  const char* line;  // a line the walk logs (or nothing)
};

class SwivCoreVpd : public ::testing::TestWithParam<SwivVpdCase> {};

TEST_P(SwivCoreVpd, TheWalkFindsThePepNumberOrSaysWhyNot) {
  const SwivVpdCase& c = GetParam();
  SwivRig rig(SwivOnePep({{"vpd", SwivVpdHex(c.vpd)}}));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint8_t pep = 0xEE;
  EXPECT_EQ(OxaGetPepNumber(rig.handle(), &pep), c.status);
  std::uint8_t stored = 0xEE;
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(pep, c.pep);
    EXPECT_EQ(OxaGetStoredPepNumber(rig.handle(), &stored), OXA_SUCCESS);
    EXPECT_EQ(stored, c.pep);
  } else {
    // The open went on with the PEP number unknown.
    EXPECT_EQ(_OxaSwivContext(rig.handle())->pep_number, 255);
    EXPECT_EQ(OxaGetStoredPepNumber(rig.handle(), &stored), 0xC86A0007u);
    EXPECT_NE(rig.Log().find("Unable to read PEP number\n"), std::string::npos);
  }
  if (c.line != nullptr) EXPECT_NE(rig.Log().find(c.line), std::string::npos) << c.line;
  EXPECT_TRUE(rig.model().misuse().empty());
}

const std::vector<std::uint8_t> kSwivVp7 = {'V', 'P', 2, '7', 0};
const std::vector<std::uint8_t> kSwivVp12 = {'V', 'P', 2, '1', '2'};

INSTANTIATE_TEST_SUITE_P(
    Images, SwivCoreVpd,
    ::testing::Values(
        SwivVpdCase{"OneDigit", SwivVpdImage(8, kSwivVp7), OXA_SUCCESS, 7, nullptr},
        SwivVpdCase{"TwoDigits", SwivVpdImage(8, kSwivVp12), OXA_SUCCESS, 12, nullptr},
        // The identifier's length is two bytes: 300 = 0x012C.
        SwivVpdCase{"LongIdentifier", SwivVpdImage(300, kSwivVp12), OXA_SUCCESS, 12, nullptr},
        SwivVpdCase{"AfterOtherKeywords",
                    SwivVpdImage(3, {'P', 'N', 3, 'a', 'b', 'c', 'R', 'V', 0, 'V', 'P', 2, '4', '2'}), OXA_SUCCESS, 42,
                    nullptr},
        SwivVpdCase{"InReadWriteSection", SwivVpdImage(1, kSwivVp7, 0x91), OXA_SUCCESS, 7, nullptr},
        SwivVpdCase{"NoVpBeforeTheEnd", SwivVpdImage(4, {'S', 'N', 1, 'x'}), 0xC86A0007, 0,
                    "Structure element containing PEP number not found\n"},
        SwivVpdCase{"UnknownTag", SwivVpdImage(4, kSwivVp7, 0x55), 0xC86A0007, 0, "PCI VPD capability corrupted\n"},
        SwivVpdCase{"VpOfWrongLength", SwivVpdImage(4, {'V', 'P', 3, '1', '2', '3'}), 0xC86A0007, 0,
                    "PCI VPD capability structure element is corrupted\n"},
        // Identifier strings only, each pointing past the next: the walk ends
        // where the VPD address space does.
        SwivVpdCase{"RunsOffTheAddressSpace", {0x82, 0xFD, 0x7F}, 0xC86A0007, 0, "PCI VPD capability corrupted\n"}),
    [](const ::testing::TestParamInfo<SwivVpdCase>& info) { return std::string(info.param.name); });

TEST(SwivCoreVpdReader, AnUnalignedReadAcrossTwoDwordsDeliversExactlyTheBytesAsked) {
  std::vector<std::uint8_t> vpd(16);
  for (std::uint8_t i = 0; i < 16; ++i) vpd[i] = static_cast<std::uint8_t>(0xA0 + i);
  SwivRig rig(SwivOnePep({{"vpd", SwivVpdHex(vpd)}}));
  std::uint8_t out[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  ASSERT_EQ(_OxaSwivReadVpdData(&rig.location(), sim::kSwivVpdCap, 3, 3, out), OXA_SUCCESS);
  EXPECT_EQ(out[0], 0xA3);
  EXPECT_EQ(out[1], 0xA4);
  EXPECT_EQ(out[2], 0xA5);
  EXPECT_EQ(out[3], 0x11);
  // Two dwords, two address writes.
  EXPECT_EQ(rig.model().vpd_address_writes(), 2u);
  ASSERT_EQ(_OxaSwivReadVpdData(&rig.location(), sim::kSwivVpdCap, 9, 1, out + 4), OXA_SUCCESS);
  EXPECT_EQ(out[4], 0xA9);
  EXPECT_EQ(out[5], 0x11);
  EXPECT_EQ(rig.model().vpd_address_writes(), 3u);
  // Within one dword: one address write, from the dword that holds byte 5.
  ASSERT_EQ(_OxaSwivReadVpdData(&rig.location(), sim::kSwivVpdCap, 5, 3, out), OXA_SUCCESS);
  EXPECT_EQ(rig.model().vpd_address_writes(), 4u);
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[2], 0xA7);
}

TEST(SwivCoreVpdReader, TheSwitchsOwnVpdNamesItsPepWithOneOrTwoDigits) {
  for (int pep : {0, 9, 10, 99}) {
    SwivRig rig(SwivOnePep({{"pep", pep}}));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    EXPECT_EQ(_OxaSwivContext(rig.handle())->pep_number, pep);
  }
}

TEST(SwivCoreVpdReader, AFlagThatNeverSetsTimesOutAfterTenReadsAndTheOpenGoesOn) {
  SwivRig rig(SwivOnePep({{"vpd_never_ready", true}}));
  std::uint8_t byte = 0x11;
  EXPECT_EQ(_OxaSwivReadVpdData(&rig.location(), sim::kSwivVpdCap, 0, 1, &byte), 0xC86A4008u);
  EXPECT_EQ(byte, 0x11);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivContext(rig.handle())->pep_number, 255);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Failed to read PCI VPD capability data\n"), std::string::npos);
  EXPECT_NE(log.find("Failed to read PEP number from VPD PCI capability\n"), std::string::npos);
}

TEST(SwivCoreVpdReader, AFlagSlowerThanTheTenMillisecondPollTimesOut) {
  // 9 ms is within the ten 1 ms polls, 20 ms is not.
  for (const auto& [delay_us, pep] : {std::pair<int, int>{9000, 5}, std::pair<int, int>{20000, 255}}) {
    SwivRig rig(SwivOnePep({{"vpd_delay_us", delay_us}, {"pep", 5}}));
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    EXPECT_EQ(_OxaSwivContext(rig.handle())->pep_number, pep) << delay_us;
  }
}

}  // namespace
}  // namespace swiv_test
