// Shadow RAM writes, checksum, version string, ETrack id and pointer words of
// a 40G adapter opened with the integrity tool's flags on the simulated
// controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
// Drives the module's Shadow RAM writes against a simulated controller and checks the outcome in
// the simulator's own NVM, not just through the module's read-back. Each test builds its own rig
// and opens it before the calls under test, since these work on the opened handle. Word, buffer
// and whole-image writes are tried with ordinary words, words the firmware refuses and runs past
// the end, and the checksum is then compared with the simulator's. The closing parameterised
// suites cover how version text is built from words and how the pointer word list depends on the
// device.
constexpr std::uint32_t kReadOnlyWord = 0x30;

// A Shadow RAM of 4096 words keeps the whole-Shadow-RAM checksum runs short.
nlohmann::json Dervosk(nlohmann::json extra = nlohmann::json::object()) {
  // These three keys are set last and replace any the caller passed, while others, such as
  // "image", are kept. A test that needs another device id must therefore build its own JSON.
  extra["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  extra["shadow_ram_size_code"] = 3;
  // The pair marks both 0x30 and 0x31, the two words the buffer write test leaves out of its
  // comparison.
  extra["read_only_words"] = nlohmann::json::array({nlohmann::json::array({"0x30", "0x31"})});
  return extra;
}

// The simulator does the sum itself, so a mistake in the module's checksum code cannot hide here.
bool ChecksumValid(ModuleRig& rig) { return sim::FjelkShadowRamChecksumValid(rig.model().nvm().shadow_ram()); }

// The NVM resource and the tools queue are given back after every operation.
void ExpectNothingHeld(ModuleRig& rig) {
  // A holder of -1 means that nobody owns the NVM resource.
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

TEST(FjelkModuleEepromWrite, WordWriteReachesTheShadowRamAndTheReadOnlyWordIsRefused) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x100, 0x1234), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().nvm().ReadWord(0x100), 0x1234);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 0x100, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x1234);

  // The complement differs from the old value in every bit, so a write that got through would show
  // in the comparison below.
  const std::uint16_t before = rig.model().nvm().ReadWord(kReadOnlyWord);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), kReadOnlyWord, static_cast<std::uint16_t>(~before)), 0xC86A203Eu);
  EXPECT_EQ(rig.model().nvm().ReadWord(kReadOnlyWord), before);
  EXPECT_NE(rig.Log().find("Failed to write the Shadow RAM RO word 0x30"), std::string::npos);
  ExpectNothingHeld(rig);

  std::uint32_t words = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &words), OXA_SUCCESS);
  // Valid offsets run from 0 to words - 1, so this is the first one past the end. It is answered
  // with 1, not with the code a read-only word gives.
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), words, 0), 1u);
}

// The word read of the module refuses a missing output and a word past the
// Shadow RAM before it asks for the NVM.
TEST(FjelkModuleEepromWrite, WordReadRefusesNoOutputAndAWordPastTheShadowRam) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // The count of commands on the tools queue is taken before the refused calls. If it is unchanged
  // after them, they were turned down without sending anything to the firmware.
  const std::size_t before = rig.model().opcodes_processed(sim::kFjelkToolsSet).size();
  EXPECT_EQ(_OxaFjelkReadShadowRam16(rig.handle(), 0x18, nullptr), OXA_INVALID_PARAMETER);
  // A marker value, to show that a refused read leaves the output alone.
  std::uint16_t word = 0x5A5A;
  EXPECT_EQ(_OxaFjelkReadShadowRam16(rig.handle(), rig.model().nvm().shadow_ram_words(), &word), OXA_INVALID_PARAMETER);
  EXPECT_EQ(word, 0x5A5A);
  EXPECT_EQ(rig.model().opcodes_processed(sim::kFjelkToolsSet).size(), before);
  ASSERT_EQ(_OxaFjelkReadShadowRam16(rig.handle(), 0x18, &word), OXA_SUCCESS);
  EXPECT_EQ(word, rig.model().nvm().ReadWord(0x18));
}

TEST(FjelkModuleEepromWrite, BufferWriteOverAReadOnlyWordSkipsItAndWritesTheRest) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  const std::uint16_t read_only_before = rig.model().nvm().ReadWord(kReadOnlyWord);
  // Words 0x2C-0x33 hold the ETrack id, the two read-only words and more.
  std::vector<std::uint16_t> data = {0xA001, 0xA002, 0xA003, 0xA004, 0xA005, 0xA006, 0xA007, 0xA008};
  ASSERT_EQ(OxaWriteEepromBuffer16(rig.handle(), 0x2C, static_cast<std::uint32_t>(data.size()), data.data()),
            OXA_SUCCESS)
      << rig.Log();
  // Word 0x2C + i must hold data[i]. The skipped words 0x30 and 0x31 are the places of data[4] and
  // data[5], so 0xA005 and 0xA006 are dropped and 0xA007 still lands in 0x32.
  for (std::uint32_t i = 0; i < data.size(); ++i) {
    const std::uint32_t word = 0x2C + i;
    if (word == 0x30 || word == 0x31) continue;
    EXPECT_EQ(rig.model().nvm().ReadWord(word), data[i]) << word;
  }
  EXPECT_EQ(rig.model().nvm().ReadWord(kReadOnlyWord), read_only_before);
  ExpectNothingHeld(rig);
}

TEST(FjelkModuleEepromWrite, BufferWriteRefusesRunsPastTheShadowRam) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::uint32_t words = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &words), OXA_SUCCESS);
  // One element more than the Shadow RAM has words, so the buffer covers even the overlong run
  // below.
  std::vector<std::uint16_t> data(words + 1, 0);
  EXPECT_EQ(OxaWriteEepromBuffer16(rig.handle(), 0, words + 1, data.data()), 1u);
  // The count alone would fit here, but the run starts at the last word and ends one past it: 4095
  // + 2 = 4097 of 4096 words. This has its own code, unlike a count that is too large in itself.
  EXPECT_EQ(OxaWriteEepromBuffer16(rig.handle(), words - 1, 2, data.data()), 0xC86A200Au);
}

TEST(FjelkModuleEepromWrite, ChecksumUpdateLeavesAShadowRamTheControllerAccepts) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x120, 0x5A5A), OXA_SUCCESS);
  // A plain word write leaves the stored checksum as it was, so the caller has to update it
  // afterwards.
  EXPECT_FALSE(ChecksumValid(rig));
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), 0xC86A202Au);

  std::uint16_t computed = 0;
  ASSERT_EQ(OxaCalculateEepromChecksum(rig.handle(), &computed), OXA_SUCCESS);
  EXPECT_EQ(computed, sim::FjelkShadowRamChecksum(rig.model().nvm().shadow_ram()));

  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS) << rig.Log();
  EXPECT_TRUE(ChecksumValid(rig));
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
  // The last command committed the Shadow RAM to the bank now valid.
  const std::optional<std::uint32_t> bank = fjelk_test::ValidBankOffset(rig.model().nvm());
  ASSERT_TRUE(bank.has_value()) << "exactly one valid Shadow RAM bank";
  // Flash is addressed in bytes, so word 0x120 lies 0x240 bytes into the bank. Both bytes of
  // 0x5A5A are the same, which keeps the check free of byte order.
  EXPECT_EQ(rig.model().nvm().FlashByte(*bank + 2 * 0x120), 0x5A);
  ExpectNothingHeld(rig);
}

TEST(FjelkModuleEepromWrite, ETrackIdReadsAndWritesWithTheChecksum) {
  ModuleRig rig(Dervosk({{"image", {{"etrack_id", 0x80001A2B}}}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::uint32_t etrack = 0;
  ASSERT_EQ(OxaReadETrackId(rig.handle(), &etrack), OXA_SUCCESS);
  EXPECT_EQ(etrack, 0x80001A2Bu);
  ASSERT_EQ(OxaWriteETrackId(rig.handle(), 0x8000CAFE), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaReadETrackId(rig.handle(), &etrack), OXA_SUCCESS);
  EXPECT_EQ(etrack, 0x8000CAFEu);
  // No separate checksum update was called, so writing the ETrack id must have included it.
  EXPECT_TRUE(ChecksumValid(rig));
}

TEST(FjelkModuleEepromWrite, SharedImageWriteStopsAtTheShadowRamEndAndUpdatesTheChecksum) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::uint32_t words = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &words), OXA_SUCCESS);
  const auto shadow = rig.model().nvm().shadow_ram();
  std::vector<std::uint16_t> image(shadow.begin(), shadow.end());
  image.resize(words + 100, 0x4444);  // longer than the Shadow RAM
  image[0x200] = 0x7777;
  // Asks for a change the device must refuse, to show that one refused word does not fail the
  // whole image.
  image[kReadOnlyWord] = static_cast<std::uint16_t>(~image[kReadOnlyWord]);
  // The reference is what the device holds, so only changed words are sent
  // when the firmware refuses a chunk (it does: the chunk holds a read-only word).
  std::vector<std::uint16_t> reference(shadow.begin(), shadow.end());
  // Padded to the image's 4196 words so that both can be indexed alike. The zeros differ from the
  // image's 0x4444 tail, so the tail counts as changed and only the size limit keeps it from being
  // written.
  reference.resize(image.size(), 0);
  ASSERT_EQ(OxaWriteSharedEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()),
                                      TRUE, 1, reference.data()),
            OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(rig.model().nvm().ReadWord(0x200), 0x7777);
  // The reference still has the old value while the image has its complement, so a match means the
  // word was not written.
  EXPECT_EQ(rig.model().nvm().ReadWord(kReadOnlyWord), reference[kReadOnlyWord]);
  EXPECT_EQ(rig.model().nvm().shadow_ram_words(), words);
  EXPECT_TRUE(ChecksumValid(rig));
  ExpectNothingHeld(rig);
}

TEST(FjelkModuleEepromWrite, KeepingTheDeviceMacAddressesIsRefusedUntilTheirPlacesAreKnown) {
  ModuleRig rig(Dervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::vector<std::uint16_t> image(16, 0);
  std::vector<std::uint16_t> out(16, 0xEEEE);
  EXPECT_EQ(OxaWriteEepromImageToBuffer(rig.handle(), image.data(), 16, 0, out.data(), 16), 0xC86A2056u);
  EXPECT_EQ(out[0], 0xEEEE);
  // With 1 as the fourth argument the copy is allowed. The output is given as 8 words for a
  // 16-word image, so out[7] is filled and out[8] keeps its marker.
  EXPECT_EQ(OxaWriteEepromImageToBuffer(rig.handle(), image.data(), 16, 1, out.data(), 8), OXA_SUCCESS);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(out[8], 0xEEEE);
}

// Image words that decide the map version. When map_word is 0xFAFA the version comes from word_22
// and word_21; otherwise map_word holds it and the other two are ignored.
struct NvmVersionCase {
  std::uint16_t map_word;   // word 0x29
  std::uint16_t word_22;
  std::uint16_t word_21;
};

class FjelkNvmVersionString : public ::testing::TestWithParam<NvmVersionCase> {};

// The device half is the same for each case; the parameter only shapes the image half. The hex
// digits are printed as they stand: 0x2003 gives 2.03 and 0x1012 gives 1.12.
TEST_P(FjelkNvmVersionString, FromAnImageAndFromTheDevice) {
  ModuleRig rig(Dervosk({{"image", {{"nvm_version", 0x2003}, {"map_version", 0x1012}}}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  char text[64] = {};
  ASSERT_EQ(OxaGetNvmVersionString(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "2.03 MAP1.12");

  // 0x30 words are enough to reach 0x29, the highest index used. The length passed on is in words
  // although the pointer is to bytes, so the 0x20 given in the last call ends before word 0x21.
  std::vector<std::uint16_t> image(0x30, 0);
  image[0x18] = 0x2003;
  image[0x29] = GetParam().map_word;
  image[0x22] = GetParam().word_22;
  image[0x21] = GetParam().word_21;
  std::memset(text, 0, sizeof(text));
  ASSERT_EQ(OxaGetNvmVersionStringFromBuffer(rig.handle(), reinterpret_cast<std::uint8_t*>(image.data()),
                                             static_cast<std::uint32_t>(image.size()), text),
            OXA_SUCCESS);
  EXPECT_STREQ(text, "2.03 MAP1.12");
  // An image too short for the version words gives no text.
  EXPECT_EQ(OxaGetNvmVersionStringFromBuffer(rig.handle(), reinterpret_cast<std::uint8_t*>(image.data()), 0x20,
                                             text),
            0xC86A200Au);
}

// Both cases must give MAP1.12: the first joins 0x0001 and 0x0012, the second reads 0x1012
// directly, and its 0x0099 words would show up in the text if they were used.
INSTANTIATE_TEST_SUITE_P(MapWords, FjelkNvmVersionString,
                         ::testing::Values(NvmVersionCase{0xFAFA, 0x0001, 0x0012},
                                           NvmVersionCase{0x1012, 0x0099, 0x0099}));

struct PointerWordCase {
  std::uint16_t device_id;
  std::uint32_t word;
  bool listed;
};

class FjelkShadowRamPointerWords : public ::testing::TestWithParam<PointerWordCase> {};

TEST_P(FjelkShadowRamPointerWords, FollowTheClassList) {
  // Built without Dervosk(), which would overwrite the device id under test.
  ModuleRig rig(nlohmann::json{{"device_id", GetParam().device_id}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  EXPECT_EQ(OxaIsNvmWordListed(rig.handle(), GetParam().word) != FALSE, GetParam().listed);
}

// Word 0x03 is listed for the Dervosk id and not for the Roskim id, so the answer depends on the
// device as well as on the word.
INSTANTIATE_TEST_SUITE_P(
    Words, FjelkShadowRamPointerWords,
    ::testing::Values(PointerWordCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x03, true},
                      PointerWordCase{FJELK_DEV_ID_ROSKIM_QSFP, 0x03, false},
                      PointerWordCase{FJELK_DEV_ID_ROSKIM_QSFP, 0x04, true},
                      PointerWordCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x4E, true},
                      PointerWordCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x10, false},
                      PointerWordCase{FJELK_DEV_ID_ROSKIM_QSFP, 0x3F, false}));

}  // namespace
