// The Microwire EEPROM: sizes and their checksum word, offsets past the end,
// the image write, the manageability CRC by class, the version string, the
// MAC address and a part that never becomes ready.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace pernik_test {
namespace {

// Open flag that makes the open find the EEPROM's size. With flags of 0 the recorded size stays 0,
// as the last test of this suite checks.
constexpr std::uint32_t kPernikEepromOpen = 0x20000000u;

// Adds the first words of the part modulo 0x10000. A part with a valid checksum word sums to
// 0xBABA, so the tests compare against that value. The words come straight from the model, so a
// fault in the library's own reads can't hide a wrong sum.
std::uint16_t PernikEepromSum(sim::PernikModel& model, std::uint32_t words) {
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < words; ++i) sum = static_cast<std::uint16_t>(sum + model.eeprom_word(i));
  return sum;
}

class PernikEepromSizes : public ::testing::TestWithParam<std::uint32_t> {};

// Runs the size, bounds and checksum checks in an order that matters: the part starts with a bad
// checksum, the update repairs it, and the calculation is then compared with what was stored.
TEST_P(PernikEepromSizes, TheChecksumGoesToTheLastWordAndOffsetsPastTheEndAreRefused) {
  const std::uint32_t words = GetParam();
  // The model is told not to supply a checksum, so the update has real work to do. Word 5 carries
  // a known value to prove that reads hit the right word.
  ModuleRig rig({{"eeprom", {{"words", words}, {"checksum", false}, {"contents", {{"5", "0x1234"}}}}}});
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, words);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 5, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  // The last word is still readable and the next index is not: on a 64-word part 63 succeeds and
  // 64 is refused, for reads and writes alike.
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), words - 1, &value), OXA_SUCCESS);
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), words, &value), OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), words, 1), OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE);
  // Without this precondition the check after the update could pass even if the update wrote
  // nothing.
  ASSERT_NE(PernikEepromSum(rig.model(), words), 0xBABA);
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(PernikEepromSum(rig.model(), words), 0xBABA);
  std::uint16_t checksum = 0;
  // The stored checksum must not count towards its own calculation. The whole part now sums to
  // 0xBABA, so including the last word would give 0xBABA - 0xBABA = 0 instead of the stored value.
  ASSERT_EQ(OxaCalculateEepromChecksum(rig.handle(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, rig.model().eeprom_word(words - 1));
}

INSTANTIATE_TEST_SUITE_P(Parts, PernikEepromSizes, ::testing::Values(64u, 256u));

TEST(PernikEeprom, AWrittenWordReadsBack) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 10, 0xA55A), OXA_SUCCESS);
  // Looks into the model before reading back through the library, so a write and a read that went
  // wrong in the same way would still be caught.
  EXPECT_EQ(rig.model().eeprom_word(10), 0xA55A);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 10, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xA55A);
}

TEST(PernikEeprom, AnImageWriteWithoutTheMacFlagKeepsTheAddressWords) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  // Kept from before the write, because the image holds 0x1000 in word 0 and would replace the
  // address if the flag were ignored.
  const std::uint16_t mac0 = rig.model().eeprom_word(0);
  std::vector<std::uint16_t> image(64);
  // Each word encodes its own index, so a shifted write shows up: word 3 must become 0x1003 and
  // word 62 must become 0x1000 + 0x3E = 0x103E.
  for (std::uint32_t i = 0; i < 64; ++i) image[i] = static_cast<std::uint16_t>(0x1000 + i);
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 64, FALSE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig.model().eeprom_word(0), mac0);
  EXPECT_EQ(rig.model().eeprom_word(3), 0x1003);
  EXPECT_EQ(rig.model().eeprom_word(62), 0x103E);
  // The image has 0x103F in word 63, yet the part must sum to 0xBABA. The last word therefore has
  // to be a checksum over what was really stored, including the address words that were kept.
  EXPECT_EQ(PernikEepromSum(rig.model(), 64), 0xBABA);
  // The same image with the flag set does replace word 0, which shows that the flag alone
  // protected the address before.
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 64, TRUE, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig.model().eeprom_word(0), 0x1000);
}

// A separate computation of the CRC to check the library against. It starts from 0, shifts out the
// high bit first and applies no final inversion.
std::uint8_t PernikEepromCrc8(sim::PernikModel& model) {
  // CRC-8 (polynomial 0x07) over bytes 128-494, low byte of each word first.
  std::uint8_t crc = 0;
  // The range covers words 0x40 to 0xF7 but stops inside the last one: byte 494 is the low byte of
  // word 0xF7. Byte 495, its high byte, holds the CRC itself and must stay out.
  for (std::uint32_t byte = 128; byte < 495; ++byte) {
    const std::uint16_t word = model.eeprom_word(byte / 2);
    crc ^= static_cast<std::uint8_t>((byte & 1) != 0 ? word >> 8 : word);
    // The shift binds tighter than the XOR, and the cast drops the ninth bit: a crc of 0x80
    // becomes 0x100 ^ 0x07 = 0x107, kept as 0x07.
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? crc << 1 ^ 0x07 : crc << 1);
  }
  return crc;
}

struct PernikCrcCase {
  std::uint16_t device;
  bool crc_updated;
};

class PernikManageabilityCrc : public ::testing::TestWithParam<PernikCrcCase> {};

// Changes one word inside the CRC range through an image write, then checks whether the high byte
// of word 0xF7 follows, depending on the device class.
TEST_P(PernikManageabilityCrc, ClassFiveAndAboveKeepTheCrcOfWordF7) {
  const PernikCrcCase& c = GetParam();
  // Word 0xF7 starts with a low byte of 0x42 and a high byte of 0. The low byte is ordinary data
  // that must survive; the high byte is where a new CRC would appear.
  ModuleRig rig({{"device_id", c.device},
                 {"eeprom", {{"words", 256}, {"contents", {{"0x80", "0x1111"}, {"0xF7", "0x0042"}}}}}});
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  std::vector<std::uint16_t> image(256);
  for (std::uint32_t i = 0; i < 256; ++i) image[i] = rig.model().eeprom_word(i);
  // The image is otherwise a copy of the present contents. Word 0x90 is bytes 288 and 289, inside
  // the CRC range, so the old CRC can't be relied on after this change.
  image[0x90] = 0x7777;
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 256, FALSE, nullptr), OXA_SUCCESS);
  if (c.crc_updated) {
    EXPECT_EQ(rig.model().eeprom_word(0xF7) >> 8, PernikEepromCrc8(rig.model()));
  } else {
    EXPECT_EQ(rig.model().eeprom_word(0xF7), 0x0042);
  }
  EXPECT_EQ(rig.model().eeprom_word(0xF7) & 0xFF, 0x42);
  // Word 0xF7 is part of the sum, so the checksum has to be taken after the CRC is in place. In
  // the opposite order this check would fail for class 5.
  EXPECT_EQ(PernikEepromSum(rig.model(), 256), 0xBABA);
}

// The two classes on either side of the boundary: class 5 gets a fresh CRC, class 4 keeps word
// 0xF7 unchanged.
INSTANTIATE_TEST_SUITE_P(Classes, PernikManageabilityCrc,
                         ::testing::Values(PernikCrcCase{PERNIK_DEV_ID_CLASS5, true},
                                           PernikCrcCase{PERNIK_DEV_ID_CLASS4, false}));

struct PernikVersionCase {
  std::uint16_t device;
  const char* word8;
  const char* word9;
  OXA_STATUS status;
  const char* text;
};

class PernikVersion : public ::testing::TestWithParam<PernikVersionCase> {};

TEST_P(PernikVersion, WordEightOfClassSixAndAbove) {
  const PernikVersionCase& c = GetParam();
  ModuleRig rig({{"device_id", c.device}, {"eeprom", {{"contents", {{"8", c.word8}, {"9", c.word9}}}}}});
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  // Zero-filled so that the refused cases compare equal to an empty string when the call writes no
  // text.
  char text[64] = {};
  EXPECT_EQ(OxaGetNvmVersionString(rig.handle(), text), c.status);
  EXPECT_STREQ(text, c.text);
}

// 0x1234 reads as 1, 0x23 and 4: the outer digits stand alone and the middle byte is printed in
// decimal, giving 1.35.4. Words of all ones are refused, and so is class 5 even with the word that
// works on class 6.
INSTANTIATE_TEST_SUITE_P(Words, PernikVersion,
                         ::testing::Values(PernikVersionCase{PERNIK_DEV_ID_CLASS6, "0x1234", "0", OXA_SUCCESS, "1.35.4"},
                                           PernikVersionCase{PERNIK_DEV_ID_CLASS6, "0xFFFF", "0xFFFF",
                                                             OXA_STATUS_NOT_IMPLEMENTED, ""},
                                           PernikVersionCase{PERNIK_DEV_ID_CLASS5, "0x1234", "0",
                                                             OXA_STATUS_NOT_IMPLEMENTED, ""}));

TEST(PernikEeprom, TheMacAddressComesFromTheFirstThreeWords) {
  ModuleRig rig({{"eeprom", {{"mac", "02:11:22:33:44:55"}}}});
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac), OXA_SUCCESS);
  const std::uint8_t expected[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
}

// The open itself succeeds on such a part, so the trouble first shows when a word is written. The
// checksum update fails with the same status because it also ends in a write.
TEST(PernikEeprom, APartThatNeverBecomesReadyFailsTheWriteAndTheChecksum) {
  ModuleRig rig({{"eeprom", {{"never_ready", true}}}});
  ASSERT_EQ(rig.Open(kPernikEepromOpen), OXA_SUCCESS);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 10, 0x1111), OXA_STATUS_EEPROM_WRITE_FAILURE);
  EXPECT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_STATUS_EEPROM_WRITE_FAILURE);
  EXPECT_GE(pernik_test::Count(rig.Log(), "never became ready after the write"), 2u);
}

// Opening with no flags leaves the size at 0, and without a size there is no last word to put the
// checksum in. The update has to find the size first; the rig's default part has 64 words.
TEST(PernikEeprom, AnUndetectedSizeIsDetectedBeforeTheChecksum) {
  ModuleRig rig({{"eeprom", {{"checksum", false}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_EQ(static_cast<PERNIK_ADAPTER*>(rig.record()->FamilyRecord)->EepromSize, 0u);
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(PernikEepromSum(rig.model(), 64), 0xBABA);
}

}  // namespace
}  // namespace pernik_test
