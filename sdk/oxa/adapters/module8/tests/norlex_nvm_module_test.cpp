// The norlex module's Shadow RAM operations through the adapter layer against
// the simulated controller: size, version string, pointer words, ETrack id,
// part number, word writes that the firmware keeps only once the checksum
// is written, read-only words, image writes in blocks, flash ownership and
// the wait for the firmware's completion events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"
#include "sim/devices/norlex_image.h"

namespace norlex_nvm_test {
namespace {

// Statuses the adapter layer returns. They depend on the operation as well as on the cause: a
// refused read during a checksum update gives kEepromWriteFailed, and the same refusal during a
// calculation or a verification gives kChecksumFailed.
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr OXA_STATUS kAqCommandFailed = 0xC86A0A02;
constexpr OXA_STATUS kEepromWriteFailed = 0xC86A200C;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr OXA_STATUS kEepromReadFailed = 0xC86A2029;
constexpr OXA_STATUS kChecksumFailed = 0xC86A202A;
constexpr OXA_STATUS kReadOnlyWord = 0xC86A203E;

// The firmware's list includes the commands sent during the open, so tests compare two counts, or
// take the count plus 1 as the number of the next command of that kind.
std::uint32_t CountOf(const std::vector<std::uint16_t>& opcodes, std::uint16_t opcode) {
  return static_cast<std::uint32_t>(std::count(opcodes.begin(), opcodes.end(), opcode));
}

class NorlexNvmModuleTest : public ::testing::Test {
 protected:
  // The default argument lets the test framework construct the fixture without settings; the empty
  // object leaves the simulated controller at its normal behaviour.
  explicit NorlexNvmModuleTest(const nlohmann::json& model = nlohmann::json::object()) : rig_(model) {}
  void SetUp() override { ASSERT_EQ(rig_.Open(), OXA_SUCCESS); }
  OXA_ADAPTER_HANDLE h() const { return rig_.handle(); }
  std::vector<std::uint16_t> Sr() const { return rig_.firmware().shadow_ram(); }
  NvmRig rig_;
};

TEST_F(NorlexNvmModuleTest, SizeDescribesAnEmulatedEeprom) {
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(h(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 32768u);
  // The adapter structure must carry the same size as the query returned, since both describe one
  // Shadow RAM of 32768 words.
  const OXA_EEPROM_INFO& info = OxaGetAdapterStructure(h())->EepromInfo;
  EXPECT_EQ(info.SizeInWords, 32768u);
  EXPECT_EQ(info.Kind, 2u);
  EXPECT_EQ(info.FamilyFlag1, 1);
  EXPECT_EQ(info.Sized, 1);
  EXPECT_EQ(OxaGetEepromSize(h(), nullptr), OXA_INVALID_PARAMETER);
}

TEST(NorlexNvmModuleOpen, WithoutTheEepromFlagOnlyTheProtectionModeIsInstalled) {
  NvmRig rig;
  // These open flags lack the one that sets up EEPROM access, so the Shadow RAM operations are not
  // installed and calls through the adapter layer end at kNotImplemented.
  ASSERT_EQ(rig.Open(0x10000000), OXA_SUCCESS);
  std::uint32_t size = 7;
  std::uint16_t value = 0;
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &size), kNotImplemented);
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), 0, &value), kNotImplemented);
  EXPECT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), kNotImplemented);
  EXPECT_EQ(OxaGetFlashProtectionMode(rig.handle()), 0u);
  // The operation itself answers size 0 and says why.
  rig.ClearLog();
  // Calling the module's function directly goes round the missing installation. It reports
  // success, and size changes from the preset 7 to 0, so a caller has to look at the size as well
  // as the status.
  EXPECT_EQ(_OxaNorlexGetShadowRamSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(rig.Log().find("ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the "
                           "proper init level."),
            std::string::npos);
  // The image write, unlike the size query, fails when access was not set up.
  std::uint16_t image[4] = {};
  EXPECT_EQ(_OxaNorlexWriteSharedShadowRamImage(rig.handle(), image, 4, FALSE, 0, nullptr),
            kResourceUnavailable);
}

TEST(NorlexNvmModuleVersion, VersionStringFromWords2AAnd29) {
  // The top digit of each word becomes the major number and the low byte the two minor digits, in
  // hexadecimal: 0x1234 gives 1.34 and 0x5678 gives 5.78. The second digit, 2 or 6 here, does not
  // appear in the text.
  NvmRig rig({{"image", {{"nvm_version", 0x1234}, {"map_version", 0x5678}}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  char text[80];
  std::memset(text, 'x', sizeof(text));
  ASSERT_EQ(OxaGetNvmVersionString(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "1.34 MAP5.78");
}

TEST_F(NorlexNvmModuleTest, PointerWordsAreTheListedThirtySeven) {
  EXPECT_TRUE(OxaIsNvmWordListed(h(), 0x0A));
  EXPECT_TRUE(OxaIsNvmWordListed(h(), 0x50));
  EXPECT_FALSE(OxaIsNvmWordListed(h(), 0x18));
  EXPECT_FALSE(OxaIsNvmWordListed(h(), 0x132));
  std::uint32_t listed = 0;
  // Counting over the first 0x400 words catches an entry added to or dropped from the list, which
  // the four single probes above could miss.
  for (std::uint32_t word = 0; word < 0x400; ++word) listed += OxaIsNvmWordListed(h(), word) ? 1 : 0;
  EXPECT_EQ(listed, 37u);
}

TEST_F(NorlexNvmModuleTest, ReadsComeFromTheShadowRamWithinItsSize) {
  const std::vector<std::uint16_t> sr = Sr();
  std::uint16_t value = 0;
  // 32767 is the last word of 32768; the next offset is refused as a parameter error.
  ASSERT_EQ(OxaReadEeprom16(h(), 32767, &value), OXA_SUCCESS);
  EXPECT_EQ(value, sr[32767]);
  EXPECT_EQ(OxaReadEeprom16(h(), 32768, &value), OXA_INVALID_PARAMETER);
  std::vector<std::uint16_t> run(5000, 0);
  // 30000 + 2768 = 32768 ends exactly at the last word, so one word more is refused, and so is a
  // run of no words.
  ASSERT_EQ(OxaReadEepromBuffer16(h(), 30000, 2768, run.data()), OXA_SUCCESS);
  EXPECT_TRUE(std::equal(run.begin(), run.begin() + 2768, sr.begin() + 30000));
  EXPECT_EQ(OxaReadEepromBuffer16(h(), 30000, 2769, run.data()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaReadEepromBuffer16(h(), 0, 0, run.data()), OXA_INVALID_PARAMETER);
  // One ownership for the whole run, given back afterwards.
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(h(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, sim::NorlexImageOptions{}.etrack_id);
}

TEST_F(NorlexNvmModuleTest, RunReadTakesTheResourceOnce) {
  // The open has already requested the resource for its own reads, so the count before the run is
  // subtracted.
  const std::uint32_t before = CountOf(rig_.firmware().opcodes(), 0x0008);
  std::vector<std::uint16_t> run(6000, 0);
  // Words 100 to 6099 lie in three sectors. One request must cover them all; taking the resource
  // anew for each sector would let another agent in between two parts of the run.
  ASSERT_EQ(OxaReadEepromBuffer16(h(), 100, 6000, run.data()), OXA_SUCCESS);
  const std::vector<std::uint16_t>& ops = rig_.firmware().opcodes();
  EXPECT_EQ(CountOf(ops, 0x0008) - before, 1u);
  // The release is the last command sent, after the run's reads.
  EXPECT_EQ(ops.back(), 0x0009);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmModuleTest, PartNumberAndItsBufferSize) {
  char text[16];
  std::memset(text, 'x', sizeof(text));
  // The hardware code refuses the 10-byte buffer as a parameter error, but the module reports it
  // as a read failure like its other part-number failures.
  EXPECT_EQ(OxaReadPbaString(h(), text, 10), kEepromReadFailed);
  ASSERT_EQ(OxaReadPbaString(h(), text, 11), OXA_SUCCESS);
  EXPECT_STREQ(text, "K12345-000");
}

TEST(NorlexNvmModulePba, NoPbaBlockIsAFailureAndLeavesTheBufferAlone) {
  NvmRig rig({{"image", {{"pba_present", false}}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  char text[32];
  std::memset(text, 'x', sizeof(text));
  rig.ClearLog();
  EXPECT_EQ(OxaReadPbaString(rig.handle(), text, sizeof(text)), kEepromReadFailed);
  EXPECT_EQ(text[0], 'x');
  EXPECT_NE(rig.Log().find("Failed to read PBA flags or flag is invalid."), std::string::npos);
  // Called directly, the hardware code gives the more precise reason, a configuration error, which
  // the module's status above does not carry.
  EXPECT_EQ(norlex_read_pba_string(rig.hw(), reinterpret_cast<std::uint8_t*>(text), sizeof(text)),
            NORL_ERR_CFG);
}

TEST_F(NorlexNvmModuleTest, WordKeptAcrossAReloadOnlyWithTheChecksumWritten) {
  // The word as the flash holds it, kept for comparison after the reload.
  const std::uint16_t old_word = Sr()[0x1234];
  ASSERT_EQ(OxaWriteEeprom16(h(), 0x1234, 0xBEEF), OXA_SUCCESS);
  // The read-back comes from the Shadow RAM, so it shows the new word before anything has reached
  // the flash.
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadEeprom16(h(), 0x1234, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xBEEF);
  // Not committed: a reload brings back the flash's word.
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  ASSERT_EQ(OxaReadEeprom16(h(), 0x1234, &value), OXA_SUCCESS);
  EXPECT_EQ(value, old_word);

  ASSERT_EQ(OxaWriteEeprom16(h(), 0x1234, 0xBEEF), OXA_SUCCESS);
  // Writing the checksum is what makes the firmware commit the Shadow RAM; without this step the
  // second reload would bring back old_word just as the first did.
  ASSERT_EQ(OxaUpdateEepromChecksum(h()), OXA_SUCCESS);
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  ASSERT_EQ(OxaReadEeprom16(h(), 0x1234, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xBEEF);
  EXPECT_TRUE(sim::NorlexChecksumValid(Sr()));
  EXPECT_EQ(OxaVerifyEepromChecksum(h()), OXA_SUCCESS);
  EXPECT_EQ(norlex_nvm_validate_checksum(rig_.hw()), NORL_SUCCESS);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmModuleTest, ETrackIdWrittenWithItsChecksum) {
  ASSERT_EQ(OxaWriteETrackId(h(), 0x12345678), OXA_SUCCESS);
  // No separate checksum update comes before the reload: the id survives because its write
  // includes the checksum and so the commit.
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(h(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, 0x12345678u);
  // The copy in the hardware structure has to follow the stored id, or later users of that field
  // would see the factory value.
  EXPECT_EQ(rig_.hw()->nvm.eetrack, 0x12345678u);
  EXPECT_TRUE(sim::NorlexChecksumValid(Sr()));
}

TEST_F(NorlexNvmModuleTest, ChecksumVerifyAndCalculate) {
  std::uint16_t checksum = 0;
  ASSERT_EQ(OxaCalculateEepromChecksum(h(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, Sr()[0x3F]);
  // A counted word changed without a checksum update is a mismatch.
  ASSERT_EQ(OxaWriteEeprom16(h(), 0x200, static_cast<std::uint16_t>(Sr()[0x200] + 3)), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(h()), kChecksumFailed);
  ASSERT_EQ(OxaCalculateEepromChecksum(h(), &checksum), OXA_SUCCESS);
  // The changed word is 3 higher, so the sum that would balance it is 3 lower. Word 0x3F still
  // holds the old checksum, because calculating does not store the result.
  EXPECT_EQ(checksum, static_cast<std::uint16_t>(Sr()[0x3F] - 3));
  ASSERT_EQ(OxaUpdateEepromChecksum(h()), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(h()), OXA_SUCCESS);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmModuleTest, FailedChecksumUpdateIsAWriteFailure) {
  // Every read refused: the checksum cannot be computed.
  rig_.firmware().AddReturnCode({0x0701, 14, CountOf(rig_.firmware().opcodes(), 0x0701) + 1, 0});
  rig_.ClearLog();
  // The update has to read the Shadow RAM to form the sum, so refused reads stop it before it can
  // write the checksum word, and it reports this as a failed write.
  EXPECT_EQ(OxaUpdateEepromChecksum(h()), kEepromWriteFailed);
  EXPECT_NE(rig_.Log().find("ERROR: Failed to update checksum"), std::string::npos);
  std::uint16_t checksum = 0;
  EXPECT_EQ(OxaCalculateEepromChecksum(h(), &checksum), kChecksumFailed);
  EXPECT_EQ(OxaVerifyEepromChecksum(h()), kChecksumFailed);
  // The failure paths must give the resource back too.
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST(NorlexNvmModuleReadOnly, ReadOnlyWordIsReportedAndDoesNotStopAnImage) {
  // Both words lie in the first block of 2048, so one block holds read-only and writable changes
  // together.
  NvmRig rig({{"read_only_words", {0x10, 0x700}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::vector<std::uint16_t> before = rig.firmware().shadow_ram();
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x10, static_cast<std::uint16_t>(before[0x10] + 1)),
            kReadOnlyWord);
  // An image whose first block changes both read-only words: that block is
  // refused whole and written word by word around them; the second block
  // goes whole.
  std::vector<std::uint16_t> image(before.begin(), before.begin() + 2500);
  for (std::uint32_t word : {0x10u, 0x700u, 0x701u, 0x702u}) image[word] = static_cast<std::uint16_t>(before[word] + 1);
  for (std::uint32_t i = 2048; i < 2500; ++i) image[i] = static_cast<std::uint16_t>(i * 7);
  // With the previous image at hand, the word-by-word fallback skips words that did not change: 4
  // writes for this block instead of 2048.
  std::vector<std::uint16_t> previous(before.begin(), before.begin() + 2500);
  rig.ClearLog();
  // The image counts as written although two of its words were refused as read-only; a caller who
  // needs them must compare afterwards.
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 2500, FALSE, previous.data()), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = rig.firmware().shadow_ram();
  EXPECT_EQ(after[0x10], before[0x10]);
  EXPECT_EQ(after[0x700], before[0x700]);
  EXPECT_EQ(after[0x701], image[0x701]);
  EXPECT_EQ(after[0x702], image[0x702]);
  for (std::uint32_t i = 2048; i < 2500; ++i) ASSERT_EQ(after[i], image[i]) << i;
  // Block, the four changed words one by one, second block, checksum word.
  EXPECT_EQ(rig.Sent(0x0703).size(), 7u);
  EXPECT_TRUE(sim::NorlexChecksumValid(after));
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmModuleTest, ImageGoesInBlocksOf2048WordsAndIsKept) {
  const std::vector<std::uint16_t> sr = Sr();
  std::vector<std::uint16_t> image(sr.begin(), sr.begin() + 2500);
  // Words below 0x80 keep their factory values, so the area pointers at 0x2F and 0x3E stay valid
  // and the checksum rule still applies to the new image.
  for (std::uint32_t i = 0x80; i < 2500; ++i) image[i] = static_cast<std::uint16_t>(0xA000 + i);
  rig_.ClearLog();
  ASSERT_EQ(OxaWriteEepromImage(h(), image.data(), 2500, TRUE, nullptr), OXA_SUCCESS);
  const std::vector<SentCommand> updates = rig_.Sent(0x0703);
  ASSERT_EQ(updates.size(), 3u);  // two blocks, then the checksum word as the last command
  // The first block is 2048 words, or 4096 bytes, and the second the remaining 452. The low byte
  // of param0 stays 0 for both, so the firmware does not commit a half-written image.
  EXPECT_EQ(updates[0].datalen, 4096);
  EXPECT_EQ(updates[0].param1, 0u);
  EXPECT_EQ(updates[0].param0 & 0xFF, 0u);
  EXPECT_EQ(updates[1].datalen, 2 * 452);
  EXPECT_EQ(updates[1].param1, 4096u);
  EXPECT_EQ(updates[1].param0 & 0xFF, 0u);
  EXPECT_EQ(updates[2].datalen, 2);
  EXPECT_EQ(updates[2].param1, 2u * 0x3F);
  // The last flag comes with the checksum word alone, so the commit happens after both blocks are
  // in the Shadow RAM.
  EXPECT_EQ(updates[2].param0 & 0xFF, 1u);
  // The reload follows directly, with no call to update the checksum, because the image write has
  // already committed.
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = Sr();
  for (std::uint32_t i = 0x80; i < 2500; ++i) ASSERT_EQ(after[i], image[i]) << i;
  EXPECT_TRUE(sim::NorlexChecksumValid(after));
}

TEST_F(NorlexNvmModuleTest, RefusedBlocksEqualToThePreviousImageWriteNothingWordByWord) {
  const std::vector<std::uint16_t> sr = Sr();
  std::vector<std::uint16_t> image(sr.begin(), sr.begin() + 2500);
  // Update commands sent so far; the rule below starts at the next one and refuses two, which
  // leaves the checksum word to pass.
  const std::uint32_t updates = CountOf(rig_.firmware().opcodes(), 0x0703);
  // Both block commands refused.
  rig_.firmware().AddReturnCode({0x0703, 14, updates + 1, 2});
  rig_.ClearLog();
  // The same buffer serves as new and previous image, so after each refusal the fallback finds no
  // word to write and the operation still succeeds.
  ASSERT_EQ(OxaWriteEepromImage(h(), image.data(), 2500, FALSE, image.data()), OXA_SUCCESS);
  const std::vector<SentCommand> sent = rig_.Sent(0x0703);
  ASSERT_EQ(sent.size(), 3u);  // two refused blocks and the checksum word
  EXPECT_EQ(sent[2].datalen, 2);
}

// A block that fails ends the image and no checksum is written over what
// went: the firmware commits nothing, the old image stays in force after a
// reload, and a rerun writes the whole image with its checksum. The failure
// comes in the first block (nothing written) or the second (a block written).
class NorlexNvmFailedImageTest : public NorlexNvmModuleTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(NorlexNvmFailedImageTest, AFailedBlockLeavesTheOldImageAndARerunRepairs) {
  // Number of the block to refuse: 0 for words 0 to 2047, 1 for words 2048 to 4095.
  const std::uint32_t failing_block = GetParam();
  const std::vector<std::uint16_t> before = Sr();
  // 4096 words make exactly two blocks.
  std::vector<std::uint16_t> image(before.begin(), before.begin() + 4096);
  for (std::uint32_t i = 0x80; i < 4096; ++i) image[i] = static_cast<std::uint16_t>(0x1111 + i);
  // The failing block is refused and so is its first word written alone.
  const std::uint32_t updates = CountOf(rig_.firmware().opcodes(), 0x0703);
  // For block 1 the refusals start at updates + 2: block 0 passes, then block 1 and the single
  // write of its first word are refused. Two refusals are needed because a refused block alone
  // only leads to the word-by-word fallback.
  rig_.firmware().AddReturnCode({0x0703, 14, updates + 1 + failing_block, 2});
  const std::uint32_t commits = rig_.firmware().commits();
  rig_.ClearLog();
  // No previous image is given, so the fallback cannot skip words and starts with the block's
  // first one, whose refusal ends the whole write.
  EXPECT_EQ(OxaWriteEepromImage(h(), image.data(), 4096, FALSE, nullptr), kEepromWriteFailed);
  const std::vector<SentCommand> sent = rig_.Sent(0x0703);
  // Failing block 0 gives two commands, the block and its word; failing block 1 gives three, with
  // block 0 ahead of them.
  ASSERT_EQ(sent.size(), failing_block + 2);  // blocks up to the failing one, its first word
  EXPECT_EQ(sent.back().datalen, 2);
  // The byte offset of the failing block's first word: 0 or 4096.
  EXPECT_EQ(sent.back().param1, 2u * 2048 * failing_block);
  for (const SentCommand& c : sent) EXPECT_EQ(c.param0 & 0xFF, 0u);  // none is the committing last
  EXPECT_EQ(rig_.firmware().commits(), commits);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  EXPECT_EQ(Sr(), before);
  // The refusal rule is used up by now, so the same call goes through and commits.
  ASSERT_EQ(OxaWriteEepromImage(h(), image.data(), 4096, FALSE, nullptr), OXA_SUCCESS);
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = Sr();
  // Comparison starts at 0x80 because the checksum word at 0x3F, below it, is rewritten and need
  // not equal the image's.
  for (std::uint32_t i = 0x80; i < 4096; ++i) ASSERT_EQ(after[i], image[i]) << i;
  EXPECT_TRUE(sim::NorlexChecksumValid(after));
}

INSTANTIATE_TEST_SUITE_P(FirstOrSecondBlock, NorlexNvmFailedImageTest, ::testing::Values(0u, 1u));

// One behaviour of the completion event, with the status a word write must return and the range of
// simulated milliseconds it may take.
struct EventCase {
  const char* name;
  nlohmann::json model;
  OXA_STATUS expected;
  std::uint64_t min_ms;
  std::uint64_t max_ms;
};

// Makes the test framework print the case's name instead of the raw bytes of the structure.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class NorlexNvmCompletionTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(NorlexNvmCompletionTest, WordWriteWaitsForItsEvent) {
  const EventCase& c = GetParam();
  NvmRig rig(c.model);
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // Time comes from the simulator's clock, the same one in which the event delays and the wait
  // limit are measured.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x300, 0x4242), c.expected);
  const std::uint64_t spent_ms = (sim::now_ns() - start) / 1'000'000;
  EXPECT_GE(spent_ms, c.min_ms);
  EXPECT_LE(spent_ms, c.max_ms);
  // The write gives the resource back after a timeout or a failed event as well as after a
  // success.
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

// A late event at 30 seconds still counts, while a missing one ends the wait after about 80. An
// event that carries a failure code ends it at once: the 500 ms ceiling shows that the rest of the
// limit is not waited out.
INSTANTIATE_TEST_SUITE_P(
    Events, NorlexNvmCompletionTest,
    ::testing::Values(EventCase{"Prompt", nlohmann::json::object(), OXA_SUCCESS, 0, 500},
                      EventCase{"Late", {{"event_delay_ns", 30'000'000'000ull}}, OXA_SUCCESS, 30000, 31000},
                      EventCase{"Missing", {{"event_missing", true}}, kAqCommandFailed, 80000, 81000},
                      EventCase{"Failed", {{"event_code", 14}}, kAqCommandFailed, 0, 500}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(NorlexNvmCompletion, AReceiveQueueThatKeepsFailingStillEndsTheWait) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // A receive head past the ring: every poll fails without taking an event.
  rig.model().SetReceiveHead(1000);
  const std::uint64_t start = sim::now_ns();
  // The wait is called without a write before it. Failing polls must use up the limit too, or the
  // loop would have no end; the upper bound below checks this.
  EXPECT_EQ(_OxaNorlexWaitForNvmUpdateCompletion(rig.handle(), 0, 0x600, 2), kAqCommandFailed);
  const std::uint64_t spent_ms = (sim::now_ns() - start) / 1'000'000;
  EXPECT_LE(spent_ms, 81000u);
}

// The update a wait is told to expect: module, byte offset and length in bytes. Each case differs
// from the update really sent in one of these fields.
struct OtherUpdate {
  const char* name;
  std::uint32_t module;
  std::uint32_t offset;
  std::uint32_t length;
};

void PrintTo(const OtherUpdate& c, std::ostream* os) { *os << c.name; }

class NorlexNvmOtherEventTest : public ::testing::TestWithParam<OtherUpdate> {};

TEST_P(NorlexNvmOtherEventTest, AnotherUpdatesEventDoesNotEndTheWait) {
  const OtherUpdate& c = GetParam();
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // The low-level write below does not take the resource itself, so it has to be held for writing
  // first.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  const std::uint16_t value = 0x7777;
  // Sending the word through the hardware code leaves its event unread for the explicit wait;
  // OxaWriteEeprom16 would wait for it itself. Word 0x300 is byte offset 0x600.
  ASSERT_EQ(__norlex_write_sr_word(rig.hw(), 0x300, &value), NORL_SUCCESS);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(_OxaNorlexWaitForNvmUpdateCompletion(rig.handle(), c.module, c.offset, c.length),
            kAqCommandFailed);
  const std::uint64_t spent_ms = (sim::now_ns() - start) / 1'000'000;
  // The event does arrive, so an early return would mean it was taken for the expected one; the
  // full 80 seconds show it was passed over.
  EXPECT_GE(spent_ms, 80000u);
  EXPECT_LE(spent_ms, 81000u);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
}

// The event the firmware posts is for module 0, byte offset 0x600, length 2.
INSTANTIATE_TEST_SUITE_P(Mismatches, NorlexNvmOtherEventTest,
                         ::testing::Values(OtherUpdate{"Offset", 0, 0x602, 2}, OtherUpdate{"Length", 0, 0x600, 4},
                                           OtherUpdate{"Module", 1, 0x600, 2}),
                         [](const ::testing::TestParamInfo<OtherUpdate>& info) { return info.param.name; });

TEST(NorlexNvmCompletion, TheMatchingEventEndsTheWait) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  const std::uint16_t value = 0x7777;
  ASSERT_EQ(__norlex_write_sr_word(rig.hw(), 0x300, &value), NORL_SUCCESS);
  // The counterpart of the mismatch cases: the same write with module, offset and length all
  // matching succeeds, so the failures there come from the comparison and not from a missing
  // event.
  EXPECT_EQ(_OxaNorlexWaitForNvmUpdateCompletion(rig.handle(), 0, 0x600, 2), OXA_SUCCESS);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
}

TEST(NorlexNvmOwnership, BusyResourceRefusesTheOperation) {
  NvmRig rig({{"resource_busy_forever", true}, {"blank", false}});
  // The open's own reads cannot take the resource either: the open fails.
  EXPECT_EQ(rig.Open(), 0xC86A2002u);
  rig.Close();
  // A second controller opens normally and loses the resource to another agent afterwards, which
  // brings the refusal to a single read instead of to the open.
  NvmRig late;
  ASSERT_EQ(late.Open(), OXA_SUCCESS);
  late.firmware().HoldResourceForeign(0, true);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(late.handle(), 0x18, &value), kResourceUnavailable);
  // Neither record of ownership may stay set after a refused acquire, or later code would skip the
  // request and read without holding the resource.
  EXPECT_EQ(late.hw()->nvm_owned, 0);
  EXPECT_EQ(OxaGetAdapterStructure(late.handle())->FlashInfo.ReadOwnershipHeld, 0);
}

TEST(NorlexNvmOwnership, OwnershipTakesTheResourceForTheKindOfAccess) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 1);
  // The firmware sees access kind 2 for a write ownership and 1 for a read ownership, so the TRUE
  // or FALSE of the caller reaches the request itself.
  EXPECT_EQ(rig.firmware().host_access(), 2);
  EXPECT_EQ(rig.hw()->nvm_owned, 1);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  // nvm_owned tells the hardware code that the module holds the resource; it has to fall with the
  // release, so that the next access asks the firmware again.
  EXPECT_EQ(rig.hw()->nvm_owned, 0);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().host_access(), 1);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

}  // namespace
}  // namespace norlex_nvm_test
