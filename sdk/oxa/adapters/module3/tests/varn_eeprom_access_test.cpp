// The 10G module's EEPROM entries on the simulated controller: word bounds,
// checksum update by the controller's own rule, size word, version string,
// ETrack id, buffer-write results of the hardware code.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_eeprom.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/varn_nvm.h"
#include "sim/temp_machine.h"

namespace {

using varn_test::ModuleRig;

// The single-word entries answer an offset at or past the end with this code; the buffer entries
// answer a range that crosses the end with OXA_INVALID_PARAMETER instead.
constexpr OXA_STATUS kIndexOutOfRange = 0xC86A200A;
constexpr OXA_STATUS kWriteFailed = 0xC86A200C;
constexpr OXA_STATUS kSizeIncorrect = 0xC86A201B;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
using varn_test::kEeprom;

using varn_test::ModelWords;

// The checksum word the controller's own rule expects equals the stored one.
bool ModelChecksumHolds(ModuleRig& rig) {
  const std::vector<std::uint16_t> words = ModelWords(rig);
  // The generation selects the checksum rule, and the simulator computes it without going through
  // the SDK, so an SDK that calculates and verifies with the same wrong rule still fails here.
  return sim::VarnChecksum(rig.model().row().generation, std::span<const std::uint16_t>(words)) ==
         words[sim::kVarnChecksumWord];
}

// The name becomes the suffix of the generated test name, so it has to be unique among the cases
// and made of letters, digits or underscores.
struct PartCase {
  const char* name;
  std::uint16_t device_id;
};

class VarnEepromPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(VarnEepromPart, WordBoundsAndChecksumUpdate) {
  ModuleRig rig(GetParam().device_id);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);
  ASSERT_EQ(size, rig.model().adapter().nvm_words());
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(h, size - 1, &value), OXA_SUCCESS);
  EXPECT_EQ(value, rig.model().adapter().ReadNvmWord(size - 1));
  EXPECT_EQ(OxaReadEeprom16(h, size, &value), kIndexOutOfRange);
  EXPECT_EQ(OxaWriteEeprom16(h, size, 0x1234), kIndexOutOfRange);
  std::uint16_t pair[2] = {};
  // Two words from size - 1 would end at size + 1, one past the end; from size - 2 they end
  // exactly at size, the last range accepted.
  EXPECT_EQ(OxaReadEepromBuffer16(h, size - 1, 2, pair), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaReadEepromBuffer16(h, size - 2, 2, pair), OXA_SUCCESS);

  // The image has to start with a matching checksum, otherwise the mismatch expected after the
  // write would prove nothing about the write.
  ASSERT_TRUE(ModelChecksumHolds(rig));
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(h, 0x20, &word), OXA_SUCCESS);
  // An XOR with a nonzero constant changes the word whatever the image holds. The write leaves the
  // checksum word alone, so the stored sum is stale until the explicit update.
  ASSERT_EQ(OxaWriteEeprom16(h, 0x20, static_cast<std::uint16_t>(word ^ 0x5A5A)), OXA_SUCCESS);
  EXPECT_FALSE(ModelChecksumHolds(rig));
  // A mismatch is reported with the read-failed status; there is no separate checksum code to
  // expect here.
  EXPECT_EQ(OxaVerifyEepromChecksum(h), VARN_OXA_EEPROM_READ_FAILED);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  // The update has to fit the checksum to the changed word, not bring back the old word to make
  // the old sum fit.
  EXPECT_EQ(rig.model().adapter().ReadNvmWord(0x20), word ^ 0x5A5A);
  EXPECT_TRUE(ModelChecksumHolds(rig));
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
  std::uint16_t computed = 0;
  EXPECT_EQ(OxaCalculateEepromChecksum(h, &computed), OXA_SUCCESS);
  EXPECT_EQ(computed, rig.model().adapter().ReadNvmWord(0x3F));

  if (rig.model().row().generation == sim::VarnGeneration::kYarvel) {
    // The Shadow RAM went to the flash: a power-up loads the same words.
    rig.Close();
    // The handle belongs to the closed adapter from here on, so the remaining checks ask only the
    // model.
    rig.machine().Reload();
    EXPECT_EQ(rig.model().adapter().ReadNvmWord(0x20), word ^ 0x5A5A);
    EXPECT_TRUE(ModelChecksumHolds(rig));
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, VarnEepromPart,
                         ::testing::Values(PartCase{"Sulvek", VARN_DEV_ID_SULVEK_FIBER_A},
                                           PartCase{"Frandle", VARN_DEV_ID_FRANDLE_SFP},
                                           PartCase{"Yarvel", VARN_DEV_ID_YARVEL_SFP}),
                         [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST(VarnEeprom, WithoutEepromFlagTheSizeIsZero) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // The nonzero start value shows that the call stores the zero itself: without the flag it
  // succeeds and reports no words, which puts even offset 0 out of range below.
  std::uint32_t size = 77;
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0u);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), 0, &value), kIndexOutOfRange);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0, 0), kIndexOutOfRange);
}

TEST(VarnEeprom, SizeWordField) {
  struct Row {
    std::uint32_t words;
    // The field is an exponent over 64 words: 64 << 2 is 256 and 64 << 9 is 0x8000.
    std::uint16_t field;
  };
  for (const Row& r : {Row{256, 2}, Row{0x8000, 9}}) {
    ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_words", r.words}});
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
    OXA_ADAPTER_HANDLE h = rig.handle();
    sim::VarnAdapter& model = rig.model().adapter();
    // Word 0 carries the wrong field; the other bits stay as they are.
    const std::uint16_t wrong = static_cast<std::uint16_t>((model.ReadNvmWord(0) & ~0x0F00u) | 0x0500u | 0x00A3u);
    // Field 5 would mean 64 << 5, or 2048 words, which is wrong for both rows. The bits of 0xA3
    // make sure the low byte is not zero, so the check that the other bits survive has something
    // to lose.
    model.WriteNvmWord(0, wrong);
    std::uint16_t computed = 0;
    ASSERT_EQ(OxaCalculateEepromSizeWord(h, &computed), OXA_SUCCESS) << r.words;
    EXPECT_EQ((computed >> 8) & 0xF, r.field) << r.words;
    EXPECT_EQ(computed & ~0x0F00u, wrong & ~0x0F00u) << r.words;
    // Calculating only returns the right word; the stored one still has field 5, so verification
    // keeps failing until the update below.
    EXPECT_EQ(OxaVerifyEepromSizeWord(h), kSizeIncorrect);

    // In an image only the image changes.
    std::vector<std::uint16_t> image(64, 0);
    image[0] = 0x1000;
    std::uint8_t changed = 0;
    ASSERT_EQ(_OxaVarnUpdateEepromSizeWordEx(h, image.data(), 64, &changed), OXA_SUCCESS);
    EXPECT_EQ(changed, 1);
    // The field follows the adapter's EEPROM size and not the 64-word length of the image: 0x1000
    // becomes 0x1200 for 256 words and 0x1900 for 0x8000.
    EXPECT_EQ(image[0], 0x1000 | (r.field << 8));
    EXPECT_EQ(model.ReadNvmWord(0), wrong);

    // A null image with length 0 selects the controller's own EEPROM.
    ASSERT_EQ(_OxaVarnUpdateEepromSizeWordEx(h, nullptr, 0, &changed), OXA_SUCCESS);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(model.ReadNvmWord(0), computed);
    EXPECT_EQ(OxaVerifyEepromSizeWord(h), OXA_SUCCESS);
    // A second update finds the field already right and reports no change.
    ASSERT_EQ(_OxaVarnUpdateEepromSizeWordEx(h, nullptr, 0, &changed), OXA_SUCCESS);
    EXPECT_EQ(changed, 0);
  }
}

TEST(VarnEeprom, VersionStrings) {
  struct Row {
    std::uint16_t device_id;
    std::uint32_t flags;
    const char* expected;
  };
  for (const Row& r : {Row{VARN_DEV_ID_MENDO_SFP, kEeprom | VARN_INIT_FLASH, "1.34"},
                       Row{VARN_DEV_ID_YARVEL_SFP, kEeprom, "1.23.4"},
                       Row{VARN_DEV_ID_FRANDLE_SFP, kEeprom, "0001.0203"}}) {
    ModuleRig rig(r.device_id);
    ASSERT_EQ(rig.Open(r.flags), OXA_SUCCESS) << r.expected;
    sim::VarnAdapter& model = rig.model().adapter();
    // All three words are set for each board, and the board decides which are shown: 0x1234 gives
    // 1.34 on Mendo, without the digit 2, and 1.23.4 on Yarvel, while Frandle prints words 41 and
    // 42 as four hex digits each.
    model.WriteNvmWord(24, 0x1234);
    model.WriteNvmWord(41, 0x0001);
    model.WriteNvmWord(42, 0x0203);
    char text[64];
    // The filler leaves no zero bytes in the buffer, so the call has to write the terminator
    // itself for the comparison to hold.
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(OxaGetNvmVersionString(rig.handle(), text), OXA_SUCCESS) << r.expected;
    EXPECT_STREQ(text, r.expected);
  }
}

TEST(VarnEeprom, ETrackRoundTrip) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteETrackId(rig.handle(), 0x80001234), OXA_SUCCESS);
  // The low half goes to word 45 and the high half to 46. Looking at the model catches swapped
  // halves, which a write and read through the SDK alone would hide.
  EXPECT_EQ(rig.model().adapter().ReadNvmWord(45), 0x1234);
  EXPECT_EQ(rig.model().adapter().ReadNvmWord(46), 0x8000);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, 0x80001234u);
}

// The listed NVM words: 3 to 15 and 43, nothing beside them.
TEST(VarnEeprom, ListedNvmWords) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  struct Row {
    std::uint32_t word;
    BOOLEAN listed;
  };
  // The rows stand on both sides of each edge: 2 and 3, 15 and 16, then 42, 43 and 44.
  for (const Row& r : {Row{0, FALSE}, Row{2, FALSE}, Row{3, TRUE}, Row{9, TRUE}, Row{15, TRUE}, Row{16, FALSE},
                       Row{42, FALSE}, Row{43, TRUE}, Row{44, FALSE}}) {
    EXPECT_EQ(OxaIsNvmWordListed(rig.handle(), r.word), r.listed) << r.word;
  }
}

// Hardware-code answers of the buffer operations and what the entries make of them.
VARN_STATUS AnswerLandedElsewhere(VARN_HW*, std::uint16_t, std::uint16_t, std::uint16_t*) { return -37; }
// Unlike -37, which the write entry turns into success, this value has to come out as a failed
// write.
VARN_STATUS AnswerFailure(VARN_HW*, std::uint16_t, std::uint16_t, std::uint16_t*) { return -1; }

TEST(VarnEeprom, BufferResultsOfTheHardwareCode) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint16_t words[4] = {1, 2, 3, 4};
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);
  // Replacing the slot in the opened adapter lets the test choose the hardware code's answer; no
  // words reach the EEPROM through these stubs.
  rig.hw()->eeprom.ops.write_buffer = AnswerLandedElsewhere;
  EXPECT_EQ(OxaWriteEepromBuffer16(h, 0x30, 4, words), OXA_SUCCESS);
  rig.hw()->eeprom.ops.write_buffer = AnswerFailure;
  EXPECT_EQ(OxaWriteEepromBuffer16(h, 0x30, 4, words), kWriteFailed);
  rig.hw()->eeprom.ops.write_buffer = nullptr;
  EXPECT_EQ(OxaWriteEepromBuffer16(h, 0x30, 4, words), kNotImplemented);
  // The tolerance for -37 holds for writes only: the same answer to a read is a failure.
  rig.hw()->eeprom.ops.read_buffer = AnswerLandedElsewhere;
  EXPECT_EQ(OxaReadEepromBuffer16(h, 0x30, 4, words), VARN_OXA_EEPROM_READ_FAILED);
  rig.hw()->eeprom.ops.read_buffer = nullptr;
  EXPECT_EQ(OxaReadEepromBuffer16(h, 0x30, 4, words), kNotImplemented);
  // Both slots are null by now, yet the answer is not kNotImplemented, so the arguments are
  // checked before the slot. A count of 0 is refused, and four words from size - 3 would end at
  // size + 1.
  EXPECT_EQ(OxaReadEepromBuffer16(h, 0, 0, words), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaWriteEepromBuffer16(h, size - 3, 4, words), OXA_INVALID_PARAMETER);
}

}  // namespace
