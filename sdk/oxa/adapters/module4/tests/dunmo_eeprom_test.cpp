// The module-4 EEPROM on a simulated board: the section layout, word bounds,
// the section-2 checksum, image writes that keep the MAC, and the MAC
// address of each port.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using dunmo_test::BoardRig;

// The factory layout: five records before section 1, section 1 of two
// four-word units with one extra copy.
constexpr std::uint16_t kDunmoS1 = 21;
// Runs the EEPROM calls against a simulated board and compares their results with the words the
// model holds. A test opens a port through the rig, changes words through the handle, and reads
// them back through the same calls or straight from the model. The section layout is taken at
// open, so a test that edits a section header must open the port again before the new starts show.
// Most offsets build on section 2, which starts at 21 + 16 = 37 and keeps the signature, the MAC
// address and the checksum.
constexpr std::uint16_t kDunmoS2 = kDunmoS1 + 16;

// Reads all 1024 words. It returns a value, so it can only use EXPECT: a failed read leaves 0 in
// that word and the loop goes on.
std::vector<std::uint16_t> DunmoReadAll(OXA_ADAPTER_HANDLE h) {
  std::vector<std::uint16_t> image(1024);
  for (std::uint32_t i = 0; i < image.size(); ++i) EXPECT_EQ(OxaReadEeprom16(h, i, &image[i]), 0u);
  return image;
}

// The expected starts fit a count in the low seven bits of word 0, with bit 7 doubling the record
// from four words to eight, plus one for word 0 itself. So 0x7705 gives 5 * 4 + 1 = 21, 0x0085
// gives 5 * 8 + 1 = 41 and 0x00FF gives 127 * 8 + 1 = 1017; the high byte plays no part.
TEST(DunmoEeprom, WordZeroGivesTheFirstSectionStart) {
  struct Case {
    std::uint16_t word0;
    std::uint16_t s1;
  };
  const Case cases[] = {{0x0085, 41}, {0x7705, 21}, {0x0000, 1}, {0x00FF, 1017}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word0);
    BoardRig rig;
    ASSERT_EQ(rig.Open(0), 0u);
    ASSERT_EQ(OxaWriteEeprom16(rig.handle(0), 0, c.word0), 0u);
    // The layout is read once per open.
    EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(rig.handle(0), 1), kDunmoS1);
    ASSERT_EQ(rig.Open(0), 0u);
    EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(rig.handle(0), 1), c.s1);
  }
}

// A header pair is (length in four-word units, extra copies), and sections 2 to 4 start after the
// previous section and all its copies: 21 + 4 * 2 * 2 = 37, 37 + 4 * 16 = 101, 101 + 4 * 4 = 117.
// Section 5 instead adds the four lengths, without copies, to the start of section 4: 117 + 4 * (2
// + 16 + 4 + 4) = 221.
TEST(DunmoEeprom, SectionStartsFollowTheHeadersAndTheFifthAddsOnlyTheLengths) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  // Factory headers: (2, 1), (16, 0), (4, 0), (4, 3).
  const std::uint16_t factory[5] = {21, 37, 101, 117, 221};
  for (std::uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(h, k), factory[k - 1]);
  // Sections are numbered 1 to 5; a number on either side gives offset 0, not an error code.
  EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(h, 0), 0u);
  EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(h, 6), 0u);
  for (std::uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(_OxaDunmoVerifyEepromSignature(h, k), 0u) << k;
  // Section 4's copies never move section 5.
  ASSERT_EQ(OxaWriteEeprom16(h, 117 + 1, 0x0904), 0u);
  ASSERT_EQ(rig.Open(0), 0u);
  h = rig.handle(0);
  for (std::uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(h, k), factory[k - 1]);
  // Section 3's length moves section 4, whose header then sits at 126.
  ASSERT_EQ(OxaWriteEeprom16(h, 101 + 1, 0x0006), 0u);
  // The new header must be written where section 4 will start after the reopen, 101 + 4 * 6 = 125,
  // and not at its present start 117. 0x0305 is length 5 with 3 extra copies.
  ASSERT_EQ(OxaWriteEeprom16(h, 125 + 1, 0x0305), 0u);
  ASSERT_EQ(rig.Open(0), 0u);
  h = rig.handle(0);
  const std::uint16_t changed[5] = {21, 37, 101, 125, 125 + 4 * (2 + 16 + 6 + 5)};
  for (std::uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(_OxaDunmoGetEepromSectionStartOffset(h, k), changed[k - 1]);
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetEepromSize(h, &size), 0u);
  EXPECT_EQ(size, 1024u);
  // The null cases call the family's own routines directly, so the answer 1 is theirs and not that
  // of the common entry.
  EXPECT_EQ(_OxaDunmoGetEepromSize(h, nullptr), 1u);
  EXPECT_EQ(_OxaDunmoReadEeprom16(h, 0, nullptr), 1u);
}

// The write goes through port 1 while the word is looked up in model 0, so this also shows that
// both lead to the same EEPROM.
TEST(DunmoEeprom, WordsEndAt1023) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(1), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(1);
  ASSERT_EQ(OxaWriteEeprom16(h, 1023, 0xBEEF), 0u);
  EXPECT_EQ(rig.model(0).EepromWord(1023), 0xBEEFu);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(h, 1023, &value), 0u);
  EXPECT_EQ(value, 0xBEEFu);
  // The preset value proves that a refused read leaves the caller's word alone.
  value = 0x1111;
  EXPECT_EQ(OxaReadEeprom16(h, 1024, &value), 0xC86A200Au);
  EXPECT_EQ(value, 0x1111u);
  EXPECT_EQ(OxaWriteEeprom16(h, 1024, 0), 0xC86A200Au);
  EXPECT_NE(rig.Log().find("Invalid word offset: 0x400"), std::string::npos);
}

TEST(DunmoEeprom, AControllerThatIsNeverDoneTimesOut) {
  BoardRig rig({{"eeprom_never_done", true}});
  // The open's own word-0 read times out too; the open still succeeds.
  ASSERT_EQ(rig.Open(0), 0u);
  // The open has already logged a timeout of its own, so the log is emptied to make sure that the
  // message found below comes from this read.
  rig.ClearLog();
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(0), 3, &value), 0xC86A0004u);
  EXPECT_NE(rig.Log().find("Eeprom command is in progress, Read Command: 0x"), std::string::npos);
}

TEST(DunmoEeprom, TheChecksumVerifiesBreaksOnAChangedWordAndIsRestored) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0u);
  std::uint16_t sum = 0;
  EXPECT_EQ(OxaCalculateEepromChecksum(h, &sum), 0u);
  // The checksum is the last of the 64 words of section 2, word 37 + 63 = 100.
  EXPECT_EQ(sum, rig.model(0).EepromWord(kDunmoS2 + 63));
  // A word inside section 2, and the signature, are both covered.
  for (const std::uint16_t word : {static_cast<std::uint16_t>(kDunmoS2 + 62), static_cast<std::uint16_t>(kDunmoS2 + 2)}) {
    SCOPED_TRACE(word);
    std::uint16_t old = 0;
    ASSERT_EQ(OxaReadEeprom16(h, word, &old), 0u);
    // The XOR flips one bit in each byte, so the word differs whatever it held before.
    ASSERT_EQ(OxaWriteEeprom16(h, word, static_cast<std::uint16_t>(old ^ 0x0101)), 0u);
    EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0xC86A202Au);
    // The test doesn't write the old word back: the update has to make the check pass with the
    // EEPROM as it then stands.
    EXPECT_EQ(OxaUpdateEepromChecksum(h), 0u);
    EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0u);
    // The update also puts the section-2 signature back.
    EXPECT_EQ(rig.model(0).EepromWord(kDunmoS2 + 2), 0x5753u);
  }
  // A word outside section 2 is not covered.
  ASSERT_EQ(OxaWriteEeprom16(h, kDunmoS2 + 64, 0x7777), 0u);
  EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0u);
}

TEST(DunmoEeprom, AnImageEqualToTheCurrentOneWritesOnlySignatureAndChecksum) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::vector<std::uint16_t> image = DunmoReadAll(h);
  std::vector<std::uint16_t> current = image;
  const std::uint64_t before = rig.model(0).eeprom_writes();
  EXPECT_EQ(OxaWriteEepromImage(h, image.data(), 1024, FALSE, current.data()), 0u);
  // The signature and the checksum are written even when they already hold the right values, so an
  // equal image still costs two writes.
  EXPECT_EQ(rig.model(0).eeprom_writes() - before, 2u);
  // One changed word more: three writes.
  image[500] ^= 0x00FF;
  // Word 500 lies outside section 2, words 37 to 100, so the checksum keeps its value. The counter
  // runs on from the first write: 2 + 3 = 5.
  EXPECT_EQ(OxaWriteEepromImage(h, image.data(), 1024, FALSE, current.data()), 0u);
  EXPECT_EQ(rig.model(0).eeprom_writes() - before, 5u);
  EXPECT_EQ(rig.model(0).EepromWord(500), image[500]);
  EXPECT_EQ(_OxaDunmoWriteEepromImage(h, nullptr, 1024, FALSE, nullptr), 0xC86A200Bu);
}

TEST(DunmoEeprom, AnImageWriteKeepsTheAdapterMacUnlessTheImageMacIsAsked) {
  BoardRig rig({{"mac", "02 1f 5b 44 10 20"}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::vector<std::uint16_t> image = DunmoReadAll(h);
  // The MAC takes words 42 to 44 with the high byte of a word first, so 0xAABB becomes the bytes
  // AA and BB.
  image[kDunmoS2 + 5] = 0xAABB;
  image[kDunmoS2 + 6] = 0xCCDD;
  image[kDunmoS2 + 7] = 0xEEF0;
  image[kDunmoS2 + 63] = 0;  // the write computes the checksum itself
  // The first write gets its own copy, so whatever it does to its buffer, the second write still
  // starts from the image's own MAC.
  std::vector<std::uint16_t> keep = image;
  ASSERT_EQ(OxaWriteEepromImage(h, keep.data(), 1024, FALSE, nullptr), 0u);
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(h, mac), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), (std::vector<std::uint8_t>{0x02, 0x1F, 0x5B, 0x44, 0x10, 0x20}));
  EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0u);
  ASSERT_EQ(OxaWriteEepromImage(h, image.data(), 1024, TRUE, nullptr), 0u);
  ASSERT_EQ(OxaReadAdapterMacAddress(h, mac), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0}));
  EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(h), 0u);
}

// The length of 44 cuts the copy inside the MAC: words 42 and 43 take 0x021F and 0x5B44 from the
// device, while word 44, the MAC's third, keeps 0x2222. Neither the image nor the MAC may be
// written past the given length.
TEST(DunmoEeprom, ImageToBufferCopiesTheShorterAndTakesTheDeviceMac) {
  BoardRig rig({{"mac", "02 1f 5b 44 10 20"}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::vector<std::uint16_t> image(64, 0x1111);
  std::vector<std::uint16_t> buffer(48, 0x2222);
  EXPECT_EQ(OxaWriteEepromImageToBuffer(h, image.data(), 64, FALSE, buffer.data(), 44), 0u);
  for (std::uint32_t i = 0; i < 48; ++i) {
    const std::uint16_t expected = i >= 44 ? 0x2222 : i == kDunmoS2 + 5 ? 0x021F : i == kDunmoS2 + 6 ? 0x5B44 : i == kDunmoS2 + 7 ? 0x1020 : 0x1111;
    EXPECT_EQ(buffer[i], expected) << i;
  }
  EXPECT_EQ(OxaWriteEepromImageToBuffer(h, image.data(), 64, TRUE, nullptr, 44), 0xC86A200Bu);
}

TEST(DunmoEeprom, PortOneAnswersWithTheLastByteOneHigherWithoutCarry) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(rig.Open(1), 0u);
  // The last byte is 0xFF so that port 1's increment wraps to 0x00; a carry would turn the 0x37
  // before it into 0x38.
  std::uint8_t written[6] = {0x02, 0x1F, 0x5B, 0x44, 0x37, 0xFF};
  ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(0), 0, written), 0u);
  // Only index 0 can be written, because port 1's address is derived from the stored one and has
  // no place of its own.
  EXPECT_EQ(OxaWriteMacAddressToEeprom(rig.handle(0), 1, written), 0xC86A2026u);
  std::uint8_t mac[2][6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(0), mac[0]), 0u);
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(1), mac[1]), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(mac[0], mac[0] + 6), std::vector<std::uint8_t>(written, written + 6));
  EXPECT_EQ(std::vector<std::uint8_t>(mac[1], mac[1] + 6), (std::vector<std::uint8_t>{0x02, 0x1F, 0x5B, 0x44, 0x37, 0x00}));
}

TEST(DunmoEeprom, ABrokenSectionTwoSignatureLeavesTheMacUntouched) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(0), kDunmoS2 + 2, 0x5754), 0u);
  // The nines would show a partly filled address, which a caller could mistake for a real one.
  std::uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(OxaReadAdapterMacAddress(rig.handle(0), mac), 0xC86A200Bu);
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), std::vector<std::uint8_t>(6, 9));
}

}  // namespace
