/*
 * Checks the registry that packs severity, facility and code into one status value and keeps a
 * text for it. OxaMakeCode returns the value and registers the text if the status is new, is not
 * success and a slot is free; OxaGetStatusCodeDescription finds the text by the value. The table
 * is process-wide and starts with 174 seeded codes, so the tests that add to it reset it before
 * and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sdk/oxa/src/strings.h"

namespace {

class StatusCodes : public ::testing::Test {
 protected:
  // Without the reset a text registered by one test would be found by the next, and the counts of
  // 174 and 175 would depend on the test order.
  void SetUp() override { _OxaResetStatusCodeRegistry(); }
  void TearDown() override { _OxaResetStatusCodeRegistry(); }
};

TEST_F(StatusCodes, BuildsSeverityFacilityAndCode) {
  // 3 << 30, the fixed bits 0x08600000, 10 << 16 and 0x2001 combine to 0xC86A2001.
  EXPECT_EQ(OxaMakeCode(3, 10, 0x2001, "x"), 0xC86A2001u);
  EXPECT_EQ(OxaMakeCode(2, 10, 0x205C, "x"), 0x886A205Cu);
  EXPECT_EQ(OxaMakeCode(3, 11, 0x0001, "diag"), 0xC86B0001u);
  EXPECT_EQ(OxaMakeCode(1, 13, 0x0002, "sig"), 0x486D0002u);
}

// Facility 10 and bit 16 of the code merge: 0xA0000 | 0x10005 = 0xB0005, which reads as facility
// 11, code 5.
TEST_F(StatusCodes, CodeIsOredInWholeNotMasked) {
  // A code wider than 16 bits spills into the facility bits.
  EXPECT_EQ(OxaMakeCode(3, 10, 0x10005, "wide"), 0xC86B0005u);
}

TEST_F(StatusCodes, SeededCodeIsNotRegisteredAgain) {
  EXPECT_EQ(_OxaGetStatusCodeCount(), 174u);
  EXPECT_EQ(OxaMakeCode(3, 10, 3, "another text"), 0xC86A0003u);
  EXPECT_EQ(_OxaGetStatusCodeCount(), 174u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A0003), "Not Implemented");
}

// Built like the other codes this would be 0x086C0000, and a comparison with 0 would not see
// success.
TEST_F(StatusCodes, SuccessWithAnyFacilityIsZeroAndNotRegistered) {
  EXPECT_EQ(OxaMakeCode(0, 12, 0, "nothing"), 0u);
  EXPECT_EQ(_OxaGetStatusCodeCount(), 174u);
}

TEST_F(StatusCodes, InformationalCodeIsRegistered) {
  EXPECT_EQ(OxaMakeCode(0, 12, 5, "console info"), 0x086C0005u);
  EXPECT_EQ(_OxaGetStatusCodeCount(), 175u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0x086C0005), "console info");
}

TEST_F(StatusCodes, OutsideValuesHaveFixedTexts) {
  EXPECT_STREQ(OxaGetStatusCodeDescription(0), "Success");
  EXPECT_STREQ(OxaGetStatusCodeDescription(1), "A parameter was invalid");
}

TEST_F(StatusCodes, FirstTextWins) {
  const OXA_STATUS status = OxaMakeCode(3, 12, 0x0009, "TOVI allocation failed");
  EXPECT_EQ(OxaMakeCode(3, 12, 0x0009, "a later text"), status);
  EXPECT_STREQ(OxaGetStatusCodeDescription(status), "TOVI allocation failed");
  EXPECT_EQ(_OxaGetStatusCodeCount(), 175u);
}

TEST_F(StatusCodes, UnknownStatusHasNoText) {
  EXPECT_EQ(OxaGetStatusCodeDescription(0xC86A2011), nullptr);  // a gap in the seeded codes
  // BuildsSeverityFacilityAndCode gives this status a text, so finding none here also relies on
  // the reset between tests.
  EXPECT_EQ(OxaGetStatusCodeDescription(0xC86B0001), nullptr);
  EXPECT_EQ(OxaGetStatusCodeDescription(2), nullptr);
}

TEST_F(StatusCodes, ThousandFirstDistinctStatusKeepsNoText) {
  static const char* const kText = "filler";
  std::uint32_t code = 0;
  // Each new code must raise the count, or the loop would not end. Facility 11 keeps the values
  // apart from the seeds of facility 10; with 174 of 1000 slots seeded, code stops at 826.
  while (_OxaGetStatusCodeCount() < OXA_STATUS_TEXT_SLOTS) {
    OxaMakeCode(3, 11, ++code, kText);
  }
  EXPECT_EQ(code, OXA_STATUS_TEXT_SLOTS - OXA_STATUS_TEXT_SEEDED);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B0000 | code), "filler");

  // A full table costs only the text: the status value is still built as usual.
  const OXA_STATUS overflow = OxaMakeCode(3, 11, code + 1, "no room");
  EXPECT_EQ(overflow, 0xC86B0000u | (code + 1));
  EXPECT_EQ(OxaGetStatusCodeDescription(overflow), nullptr);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A8001), "Initialization Failed");
}

// Every seeded code: facility 10, unique, a non-empty text, and found by its value.
TEST_F(StatusCodes, SeededTableIsWellFormed) {
  std::set<OXA_STATUS> seen;
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    // Severity 1 is not tried, so the total of 174 below also shows that no seed has that severity
    // or another facility.
    for (std::uint32_t severity : {0u, 2u, 3u}) {
      const OXA_STATUS status = (severity << 30) | 0x086A0000u | code;
      const char* text = OxaGetStatusCodeDescription(status);
      if (text == nullptr) continue;
      EXPECT_GT(std::strlen(text), 0u) << std::hex << status;
      seen.insert(status);
    }
  }
  // The set keeps one copy of a value, so a status seeded twice would leave fewer than 174.
  EXPECT_EQ(seen.size(), 174u);
}

struct SeededText {
  OXA_STATUS status;
  const char* text;
};

// Has no reset of its own: the cases only look up seeds, which the StatusCodes fixture leaves in
// place.
class SeededTexts : public ::testing::TestWithParam<SeededText> {};

TEST_P(SeededTexts, TextMatches) {
  EXPECT_STREQ(OxaGetStatusCodeDescription(GetParam().status), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    StatusCodes, SeededTexts,
    ::testing::Values(
        SeededText{0xC86A0002, "Not enough space"},
        SeededText{0xC86A0AD0, "Tools Admin Queue initialization failed. Queue may be in use"},
        SeededText{0xC86A800E, "No PCI memory resources assigned by BIOS or OS!"},
        SeededText{0xC86A8014, "Base driver cannot be unloaded."},
        SeededText{0xC86A8028,
                   "Tool initialization failed. The specified device has a PCIe BAR over the 4GB "
                   "address threshold accessible by this tool."},
        SeededText{0xC86A4009, "IO Driver Call failed"},
        SeededText{0x086A200E, "Flash ID is unknown"},
        SeededText{0x086A2046, "Flash reading process is active."},
        SeededText{0x886A205C, "Mac address read from alternate RAM is invalid"},
        SeededText{0xC86A2FFF, "NVM Image/Module update failed."},
        SeededText{0xC86A1023, "Could not get inforamtion from device"},
        SeededText{0x886A1030, "Expected FW minor API version is older than expected"}));

}  // namespace
