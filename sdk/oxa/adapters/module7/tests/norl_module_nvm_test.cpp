// Shadow RAM reads and checksum of an open 100G adapter, and the module map
// of NVM images held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"

namespace norl_test {
namespace {

// Shadow RAM size in 16-bit words; in bytes it is 0x10000, the size the image tests expect for
// module 0.
constexpr std::uint32_t kWords = 0x8000;

// The position is a byte offset and the low byte comes first. The caller keeps at + 1 inside the
// image, as nothing is checked here.
std::uint16_t ImageWord(const std::vector<std::uint8_t>& image, std::uint32_t at) {
  return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

class NorlShadowRam : public NorlModuleTest {
 protected:
  // The flash is filled before Open, so the adapter opens on the built image. Clearing the
  // commands afterwards lets a test count just the ones its own calls cause. The early return is
  // needed because a fatal failure in the base SetUp leaves only that function.
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    fw().SetFlash(BuildImage());
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    dev().ClearCommands();
  }
  // Takes a word index, hence the doubling, and counts from the start of the flash.
  std::uint16_t Word(std::uint32_t w) { return ImageWord(fw().Flash(), 2 * w); }
};

// The first index past the end must be refused before a 0x0701 command goes out, while the last
// word still reads. The knob then makes the controller refuse that command, which shows that a
// failed read reports its own status and does not keep resource 1.
TEST_F(NorlShadowRam, WordReadsEndAtTheShadowRamSize) {
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, kWords);
  EXPECT_EQ(record()->EepromInfo.SizeInWords, kWords);
  EXPECT_EQ(record()->EepromInfo.Kind, 2u);
  std::uint16_t value = 0;
  ClearLog();
  EXPECT_EQ(OxaReadEeprom16(handle(), kWords, &value), OXA_INVALID_PARAMETER);
  EXPECT_NE(Log().find("ERROR: Offset is beyond Shadow RAM limit.\n"), std::string::npos);
  EXPECT_TRUE(CommandsOf(0x0701).empty());
  ASSERT_EQ(OxaReadEeprom16(handle(), kWords - 1, &value), OXA_SUCCESS);
  EXPECT_EQ(value, Word(kWords - 1));
  Knob refuse;
  refuse.opcode = 0x0701;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_EQ(OxaReadEeprom16(handle(), 3, &value), NORL_OXA_EEPROM_READ_FAILED);
  EXPECT_FALSE(dev().HoldsResource(1));
}

// One run to read, with the status and the number of 0x0701 commands it must cause; a refused run
// causes none.
struct RunCase {
  std::uint32_t offset;
  std::uint32_t count;
  bool null_buffer;
  OXA_STATUS status;
  std::size_t commands;
};

class NorlShadowRamRuns : public NorlShadowRam, public ::testing::WithParamInterface<RunCase> {};

TEST_P(NorlShadowRamRuns, RunsMustLieInsideAndAreReadBySector) {
  const RunCase& c = GetParam();
  // The extra word is a guard: it must still hold 0xABCD after a successful read, which proves
  // that nothing was written past the count. It also keeps the buffer pointer non-null when the
  // count is 0.
  std::vector<std::uint16_t> words(c.count + 1, 0xABCD);
  EXPECT_EQ(_OxaNorlReadShadowRamBuffer16(handle(), c.offset, c.count, c.null_buffer ? nullptr : words.data()),
            c.status);
  EXPECT_EQ(CommandsOf(0x0701).size(), c.commands);
  if (c.status != OXA_SUCCESS) return;
  for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(words[i], Word(c.offset + i)) << i;
  EXPECT_EQ(words[c.count], 0xABCD);
}

// The refused runs are an empty one, a null buffer, and three that pass the end, the first of them
// by a single word. The command counts follow from sectors of 2048 words: words 2040 to 2055 cross
// the boundary at 2048 and take two commands, and all 0x8000 words take 16.
INSTANTIATE_TEST_SUITE_P(Runs, NorlShadowRamRuns,
                         ::testing::Values(RunCase{0, 0, false, OXA_INVALID_PARAMETER, 0},
                                           RunCase{0, 4, true, OXA_INVALID_PARAMETER, 0},
                                           RunCase{kWords - 8, 9, false, OXA_INVALID_PARAMETER, 0},
                                           RunCase{kWords, 1, false, OXA_INVALID_PARAMETER, 0},
                                           RunCase{0, kWords + 1, false, OXA_INVALID_PARAMETER, 0},
                                           RunCase{kWords - 8, 8, false, OXA_SUCCESS, 1},
                                           RunCase{2040, 16, false, OXA_SUCCESS, 2},
                                           RunCase{0, kWords, false, OXA_SUCCESS, 16}));

// Recomputes the checksum independently: the 16-bit sum of the counted words plus the checksum
// must give 0xBABA. Words 0x2F and 0x3E hold the word addresses where the two excluded areas of
// 512 words begin.
TEST_F(NorlShadowRam, TheChecksumLeavesOutItsWordAndTheTwoAreas) {
  std::uint16_t sum = 0;
  const std::uint32_t vpd = Word(0x2F);
  const std::uint32_t alt = Word(0x3E);
  for (std::uint32_t w = 0; w < kWords; ++w) {
    if (w == 0x3F || (w >= vpd && w < vpd + 512) || (w >= alt && w < alt + 512)) continue;
    sum = static_cast<std::uint16_t>(sum + Word(w));
  }
  const std::uint16_t expected = static_cast<std::uint16_t>(0xBABA - sum);
  std::uint16_t checksum = 0;
  ASSERT_EQ(OxaCalculateEepromChecksum(handle(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, expected);
  EXPECT_FALSE(dev().HoldsResource(1));

  // Word 0x3F is not part of the sum, so storing the result there leaves the expected value
  // unchanged. Raising a counted word by one must then break verification.
  dev().SetShadowRamWord(0x3F, expected);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS);
  dev().SetShadowRamWord(0x400, static_cast<std::uint16_t>(dev().ShadowRamWord(0x400) + 1));
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), NORL_OXA_FIRMWARE_CHECKSUM_FAILED);
  // A word inside an excluded area does not count.
  dev().SetShadowRamWord(0x400, static_cast<std::uint16_t>(dev().ShadowRamWord(0x400) - 1));
  dev().SetShadowRamWord(vpd + 3, 0x1234);
  EXPECT_EQ(OxaCalculateEepromChecksum(handle(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, expected);
  EXPECT_FALSE(dev().HoldsResource(1));
  // The calls above, the failed verification included, must have given back their references to
  // the tools queue.
  EXPECT_EQ(family()->tools_queue_references, 0);
}

// Each index below 0x200 is checked both ways, so an extra listed word fails as well as a missing
// one. The final count guards the table itself: a duplicate or an entry outside the scanned range
// would leave it below 32.
TEST_F(NorlShadowRam, PointerWordsAreTheFamilysThirtyTwo) {
  const std::uint32_t listed[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                  0x16, 0x132, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B,
                                  0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x42, 0x44, 0x48, 0x4D, 0x4E};
  std::uint32_t count = 0;
  for (std::uint32_t w = 0; w < 0x200; ++w) {
    const bool expected = std::find(std::begin(listed), std::end(listed), w) != std::end(listed);
    EXPECT_EQ(OxaIsNvmWordListed(handle(), w), expected) << std::hex << w;
    if (expected) ++count;
  }
  EXPECT_EQ(count, 32u);
}

// With an image, the index is checked against the image's length in words, so 3 is the last valid
// index of four. Without one, the word comes from the open adapter. The 0x2F0 read there, times
// 0x1000, equals the 0x2F0000 bytes expected for module 14 below.
TEST_F(NorlShadowRam, TheWordSourceReadsImagesWithinTheirLength) {
  const std::uint16_t image[4] = {1, 2, 3, 4};
  std::uint16_t value = 0;
  ASSERT_EQ(_OxaNorlReadNvmWord(handle(), 3, &value, image, 4), OXA_SUCCESS);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(_OxaNorlReadNvmWord(handle(), 4, &value, image, 4), NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE);
  ASSERT_EQ(_OxaNorlReadNvmWord(handle(), 0x43, &value, nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(value, 0x2F0);
}

class NorlShadowRamNoAccess : public NorlModuleTest {};

// The size starts at 7 to show that zero is really written. Missing access is logged yet still
// returns success, whereas a null size pointer is an error.
TEST_F(NorlShadowRamNoAccess, WithoutTheEepromFlagTheSizeIsZero) {
  ASSERT_EQ(Open(0x10000000), OXA_SUCCESS) << Log();
  std::uint32_t size = 7;
  ClearLog();
  EXPECT_EQ(_OxaNorlGetShadowRamSize(handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(Log().find("ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized."), std::string::npos);
  EXPECT_EQ(_OxaNorlGetShadowRamSize(handle(), nullptr), OXA_INVALID_PARAMETER);
}

// ---- images ----

class NorlImage : public NorlShadowRam {
 protected:
  // Turns the returned pointer into an offset from the image start. On failure the offset keeps
  // its former value, so callers check the status first.
  OXA_STATUS Module(std::vector<std::uint8_t>& image, std::uint32_t id, std::uint32_t* offset,
                    std::uint32_t* size) {
    std::uint8_t* start = nullptr;
    const OXA_STATUS status = OxaGetModuleFromComboImage(handle(), id, image.data(),
                                                         static_cast<std::uint32_t>(image.size()), &start, size);
    if (status == OXA_SUCCESS) *offset = static_cast<std::uint32_t>(start - image.data());
    return status;
  }
};

TEST_F(NorlImage, ModulesAreFoundInTheValidBanksCopies) {
  // Control 0x0040 selects the first copies. In 0x0068, bit 0x20 moves module 14 on by its size,
  // from 0x20000 to 0x310000, and bit 0x08 moves module 7 from 0x600000 to 0x640000. Module 13 and
  // module 0 stay where they are in both cases.
  for (std::uint16_t control : {0x0040, 0x0068}) {
    SCOPED_TRACE(control);
    ImageLayout layout;
    layout.bank_a_control = control;
    std::vector<std::uint8_t> image = BuildImage(layout);
    const std::uint32_t second = (control & 0x20) ? 1 : 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(Module(image, 14, &offset, &size), OXA_SUCCESS);
    EXPECT_EQ(size, 0x2F0000u);
    EXPECT_EQ(offset, 0x20000u + second * 0x2F0000u);
    // The byte pattern differs by copy, so this checks that the offset leads to the intended
    // copy's content.
    EXPECT_EQ(image[offset + 5], ModuleByte(0x42, second, 5));
    ASSERT_EQ(Module(image, 7, &offset, &size), OXA_SUCCESS);
    EXPECT_EQ(offset, 0x600000u + ((control & 0x08) ? 0x40000u : 0u));
    ASSERT_EQ(Module(image, 13, &offset, &size), OXA_SUCCESS);
    EXPECT_EQ(offset, 0x680000u);
    ASSERT_EQ(Module(image, 0, &offset, &size), OXA_SUCCESS);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0x10000u);
    EXPECT_EQ(Module(image, 5, &offset, &size), OXA_INVALID_PARAMETER);
  }
}

TEST_F(NorlImage, AModuleMustLieWhollyInsideTheImage) {
  std::vector<std::uint8_t> image = BuildImage();
  // The image now ends exactly where the first copy of module 14 does, at 0x310000. Dropping one
  // byte leaves 0x30FFFF, the size the log line must show.
  image.resize(0x20000 + 0x2F0000);
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(Module(image, 14, &offset, &size), OXA_SUCCESS);
  image.pop_back();
  ClearLog();
  EXPECT_EQ(Module(image, 14, &offset, &size), OXA_INVALID_PARAMETER);
  EXPECT_NE(Log().find("ERROR: Module offset = 20000 exceeds buf size = 30ffff\n"), std::string::npos) << Log();
  EXPECT_EQ(OxaGetModuleFromComboImage(handle(), 14, nullptr, 100, nullptr, &size), OXA_INVALID_PARAMETER);
}

TEST_F(NorlImage, BothControlWordsMustBeInsideTheImage) {
  std::vector<std::uint8_t> image = BuildImage();
  std::uint32_t size = 0;
  // The control words sit at bytes 0 and 0x10000 and take two bytes each, so 0x10002 is the
  // shortest accepted length and 0x10001 still cuts the second one in half.
  for (std::uint32_t length : {0u, 1u, 0x10000u, 0x10001u}) {
    EXPECT_EQ(OxaGetFlashModuleSizeFromBuffer(handle(), 14, reinterpret_cast<std::uint16_t*>(image.data()), length,
                                              &size),
              OXA_INVALID_PARAMETER)
        << length;
  }
  ASSERT_EQ(OxaGetFlashModuleSizeFromBuffer(handle(), 14, reinterpret_cast<std::uint16_t*>(image.data()), 0x10002,
                                            &size),
            OXA_SUCCESS);
  EXPECT_EQ(size, 0x2F0000u);
  // In the second bank the size word lies past so short an image.
  image[0] = 0xC0;
  // Bits 6 and 7 are now 11 in the first control word and 01 in the second, which turns the lookup
  // to the second bank.
  image[0x10000] = 0x40;
  EXPECT_EQ(OxaGetFlashModuleSizeFromBuffer(handle(), 14, reinterpret_cast<std::uint16_t*>(image.data()), 0x10002,
                                            &size),
            NORL_OXA_EEPROM_INDEX_OUT_OF_RANGE);
  std::uint8_t* start = nullptr;
  // The same short image gives a different status here than from the size query above.
  EXPECT_EQ(OxaGetModuleFromComboImage(handle(), 14, image.data(), 0x10002, &start, &size),
            NORL_OXA_FLASH_IMAGE_MISMATCH);
}

// The signature fills bytes 16 to 19, so 20 bytes are the least that can be typed. With it
// present, byte 15 decides: zero gives type 1 and a start at 4096, one gives type 3 and a start at
// 0. Breaking the signature gives type 2.
TEST_F(NorlImage, TheImageTypeDecidesWhereVerificationStarts) {
  std::vector<std::uint8_t> image(64, 0);
  const std::uint8_t signature[4] = {0x5A, 0xA5, 0xF0, 0x0F};
  std::memcpy(image.data() + 16, signature, 4);
  std::uint32_t type = 0;
  std::uint32_t start = 77;
  EXPECT_EQ(OxaGetFlashImageType(handle(), image.data(), 19, &type), OXA_INVALID_PARAMETER);
  ASSERT_EQ(OxaGetFlashImageType(handle(), image.data(), 20, &type), OXA_SUCCESS);
  EXPECT_EQ(type, 1u);
  ASSERT_EQ(_OxaNorlGetFlashVerifyStartOffset(handle(), image.data(), 64, &start), OXA_SUCCESS);
  // The start is fixed by the type alone and may lie beyond the 64 bytes passed in.
  EXPECT_EQ(start, 4096u);
  image[15] = 1;
  ASSERT_EQ(OxaGetFlashImageType(handle(), image.data(), 20, &type), OXA_SUCCESS);
  EXPECT_EQ(type, 3u);
  ASSERT_EQ(_OxaNorlGetFlashVerifyStartOffset(handle(), image.data(), 64, &start), OXA_SUCCESS);
  EXPECT_EQ(start, 0u);
  image[19] = 0;
  ASSERT_EQ(OxaGetFlashImageType(handle(), image.data(), 20, &type), OXA_SUCCESS);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(_OxaNorlGetFlashVerifyStartOffset(handle(), image.data(), 0, &start), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace norl_test
