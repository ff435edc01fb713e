// The NVM paths of every kind against the simulated 10G controller: the
// bit-banged SPI EEPROM and EERD/EEWR (Sulvek, Frandle), the Yarvel Shadow
// RAM with its flash commit, and the Mendo Shadow RAM by firmware command.
// The model checks its own checksum rules and logs any access made without
// the software's sync bit; every test asserts that log stays empty.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"
#include "sim/devices/varn_model.h"

namespace varn_test {
namespace {


// One device, its routes and one driver record serve each test. Open may be called again inside a
// test to go on with a fresh device, but hw_ stays the same object throughout.
class ModelTest : public ::testing::Test {
 protected:
  void Open(nlohmann::json model, std::uint8_t revision = 1) {
    // The routes hold a plain pointer to the device, so they go before the device is replaced and
    // come back before Init, whose driver calls need them.
    routes_.reset();
    device_ = std::make_unique<ModelDevice>(std::move(model), revision);
    routes_ = std::make_unique<DeviceRoutes>(device_.get());
    Init(revision);
  }
  void Init(std::uint8_t revision) {
    // The id is taken from the loaded model, not from the test's JSON, so PowerCycle can come
    // through here as well.
    PrepareRecord(&hw_, static_cast<std::uint16_t>(device_->model().config().device_id), revision);
    ASSERT_EQ(varn_init_shared_code(&hw_), VARN_SUCCESS);
  }
  void PowerCycle() {
    // The reload replaces the model, so the driver record is prepared and initialised again, with
    // the revision it had before. References obtained from Adapter() earlier must not be used
    // afterwards.
    device_->PowerCycle();
    Init(hw_.revision_id);
  }
  void TearDown() override {
    if (device_ != nullptr) {
      const std::vector<std::string> misuse = device_->Misuse();
      // The streamed text is evaluated only when the expectation fails, so front() is not reached
      // on an empty log.
      EXPECT_TRUE(misuse.empty()) << misuse.front();
    }
    routes_.reset();
  }
  sim::VarnAdapter& Adapter() { return device_->model().adapter(); }
  // Reads the word from the model, past the driver, so that a mistake in the driver's read path
  // cannot hide one in its write path.
  std::uint16_t NvmWord(std::uint32_t word) { return Adapter().ReadNvmWord(word); }
  std::vector<std::uint16_t> NvmWords() {
    std::vector<std::uint16_t> words(Adapter().nvm_words());
    for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = Adapter().ReadNvmWord(i);
    return words;
  }
  // Separate EEPROM accesses: rising edges of the EEC request bit.
  int EepromAccesses() {
    // Counts over all that device_->writes holds; a test that wants the figure for one call clears
    // that list first.
    int count = 0;
    bool requested = false;
    for (const auto& [offset, value] : device_->writes) {
      if (offset != kEec) continue;
      const bool now = (value & 0x40) != 0;
      // Only the step from clear to set counts. EEC writes with the bit at 0, 1, 1, 0, 1 give 2,
      // so further writes made during one access add nothing.
      if (now && !requested) ++count;
      requested = now;
    }
    return count;
  }

  // Declared before routes_, so it is destroyed after the routes that point to it.
  std::unique_ptr<ModelDevice> device_;
  std::unique_ptr<DeviceRoutes> routes_;
  VARN_HW hw_;
};

// ---- SPI EEPROM parts ----

TEST_F(ModelTest, NoEepromMeansTypeNoneAndEveryAccessFails) {
  Open({{"device_id", VARN_DEV_ID_SULVEK_FIBER_A}, {"eeprom_present", false}});
  EXPECT_EQ(hw_.eeprom.ops.read, varn_read_eeprom_bit_bang_generic);
  EXPECT_EQ(hw_.eeprom.ops.read_buffer, varn_read_eeprom_buffer_bit_bang_generic);
  std::uint16_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(varn_read_eeprom(&hw_, 0, words), VARN_ERR_EEPROM);
  EXPECT_EQ(hw_.eeprom.type, VARN_EEPROM_NONE);
  EXPECT_EQ(hw_.eeprom.size_words, 0);
  EXPECT_EQ(varn_read_eeprom_buffer(&hw_, 0, 4, words), VARN_ERR_EEPROM);
  EXPECT_EQ(varn_write_eeprom(&hw_, 0, 1), VARN_ERR_EEPROM);
  EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0, 4, words), VARN_ERR_EEPROM);
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_ERR_EEPROM);
  // All five failed calls gave up before raising the request bit; none of them tried to talk to
  // the absent part.
  EXPECT_EQ(EepromAccesses(), 0);
}

TEST_F(ModelTest, EightBitPartCarriesTheNinthAddressBitInTheOpcode) {
  Open({{"device_id", VARN_DEV_ID_SULVEK_FIBER_A}, {"eeprom_words", 256}, {"eeprom_address_bits", 8}});
  // 256 words are 512 bytes, one address bit more than 8 can hold. Word 200 is byte 400 (0x190);
  // without the ninth bit it becomes 0x90, byte 144, which is word 72 = 200 - 128. That word is
  // saved here to show later that it was not hit.
  const std::uint16_t low_before = NvmWord(200 - 128);
  ASSERT_EQ(varn_write_eeprom(&hw_, 200, 0xBEEF), VARN_SUCCESS);
  ASSERT_EQ(varn_write_eeprom(&hw_, 5, 0x1234), VARN_SUCCESS);
  EXPECT_EQ(hw_.eeprom.address_bits, 8);
  EXPECT_EQ(NvmWord(200), 0xBEEF);
  EXPECT_EQ(NvmWord(5), 0x1234);
  EXPECT_EQ(NvmWord(200 - 128), low_before);
  std::uint16_t words[3] = {};
  // Words 126 to 128 start at bytes 252, 254 and 256, so this read runs across the point where the
  // ninth address bit changes.
  ASSERT_EQ(varn_read_eeprom_buffer_bit_bang_generic(&hw_, 126, 3, words), VARN_SUCCESS);
  EXPECT_EQ(words[0], NvmWord(126));
  EXPECT_EQ(words[2], NvmWord(128));
  ASSERT_EQ(varn_read_eeprom_bit_bang_generic(&hw_, 200, words), VARN_SUCCESS);
  EXPECT_EQ(words[0], 0xBEEF);
}

TEST_F(ModelTest, PageSizeIsDetectedAndWritesEndAtPageBounds) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 1024}, {"eeprom_page_words", 32}});
  // From word 0x80, 130 words fill four 32-word pages and put 2 words into a fifth.
  std::vector<std::uint16_t> data(130);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(0xA000 + i);
  const std::uint64_t before = device_->NowUs();
  // 0x80 is word 128, a 128-word boundary, which is what lets the page size be detected.
  ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 0x80, 130, data.data()), VARN_SUCCESS);
  EXPECT_EQ(hw_.eeprom.page_words, 32);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(NvmWord(0x80 + i), data[i]) << i;
  // One command for the pattern, four putting back the 128 words it covered,
  // five for the data (0x80, 0xA0, 0xC0, 0xE0, 0x100); each waits out the
  // part's write cycle (5 ms) by its status, and none is sent while it is busy.
  const sim::SpiEeprom& part = *Adapter().eeprom();
  ASSERT_EQ(part.write_cycles().size(), 10u);
  // Counts are in bytes: the 128-word pattern is 256.
  EXPECT_EQ(part.write_cycles()[0].count, 256u);
  for (std::size_t k = 1; k < 10; ++k) {
    // Entries 1 to 4 restore and 5 to 8 write whole pages, 32 words or 64 bytes each. Entry 9
    // carries the last 2 words, 4 bytes.
    EXPECT_EQ(part.write_cycles()[k].count, k == 9 ? 4u : 64u) << k;
    EXPECT_GE(part.write_cycles()[k].start_ns, part.write_cycles()[k - 1].start_ns + 5'000'000u) << k;
  }
  EXPECT_EQ(part.ignored_while_busy(), 0u);
  EXPECT_GE(device_->NowUs() - before, 10u * 5000u);
  // Besides: 10 ms after each of the five accesses (semaphore delay) and the
  // bit timing of reading back 386 words.
  EXPECT_LT(device_->NowUs() - before, 10u * 5000u + 5u * 10000u + 80000u);
}

// The pattern is written with 128-word commands: away from a 128-word
// boundary its read-back cannot tell the page size, and a wrong size would
// let commands wrap inside a page. Such a write goes one word per command.
TEST_F(ModelTest, PageSizeIsNotGuessedAwayFromA128WordBoundary) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 1024}, {"eeprom_page_words", 32}});
  // 64 and 96 are both multiples of the real 32-word page but not of 128, so being aligned to the
  // true page is not enough for detection.
  for (std::uint16_t offset : {0x40, 0x60}) {
    std::vector<std::uint16_t> data(130);
    // Each value is 0x5000 plus the word's own address (word 0x60 gets 0x5060), so a word that
    // wrapped to another place in its page shows up as a mismatch.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(offset + 0x5000 + i);
    ASSERT_EQ(varn_write_eeprom_buffer(&hw_, offset, 130, data.data()), VARN_SUCCESS);
    EXPECT_EQ(hw_.eeprom.page_words, 0);
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(NvmWord(offset + i), data[i]) << offset << " " << i;
  }
}

TEST_F(ModelTest, LongWritesGoInChunksOf256) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 1024}, {"eeprom_page_words", 32}});
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  hw_.eeprom.page_words = 32;  // known already: no detection
  std::vector<std::uint16_t> data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(i * 7);
  // Drops what the set-up wrote, so that the count below covers this one call.
  device_->writes.clear();
  ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 0x100, 600, data.data()), VARN_SUCCESS);
  // 600 words split into 256, 256 and 88, with one request for each chunk.
  EXPECT_EQ(EepromAccesses(), 3);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(NvmWord(0x100 + i), data[i]) << i;
  // 1000 + 25 is 1025, one word past the 1024-word part; 24 words would still end on the last one.
  // The zero length on the next line is reported as a bad argument, not as an empty success.
  EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 1000, 25, data.data()), VARN_ERR_EEPROM);
  EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0, 0, data.data()), VARN_ERR_INVALID_ARGUMENT);
}

TEST_F(ModelTest, WrongChecksumIsReportedWithTheComputedValueAndUpdated) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}});
  std::uint16_t computed = 0;
  ASSERT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), VARN_SUCCESS);
  EXPECT_EQ(computed, NvmWord(0x3F));
  // The change goes in through the model, so nothing updates the stored checksum in word 0x3F and
  // it no longer fits.
  Adapter().WriteNvmWord(0x10, static_cast<std::uint16_t>(NvmWord(0x10) + 1));
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), VARN_ERR_EEPROM_CHECKSUM);
  // The expected value comes from the model's own rule, so the driver's sum is not checked against
  // itself. It is delivered although the call returned an error.
  EXPECT_EQ(computed, sim::VarnChecksum(sim::VarnGeneration::kFrandle, NvmWords()));
  EXPECT_NE(computed, NvmWord(0x3F));
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  // The update stores the very value computed while the old checksum was still in place, so word
  // 0x3F itself is not part of the sum.
  EXPECT_EQ(NvmWord(0x3F), computed);
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_SUCCESS);
}

TEST_F(ModelTest, WordsAboveTheReadRegistersReachAreBitBanged) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eeprom_words", 32768}});
  // 0x4001 cut to 14 bits is 0x0001. The two words get different values, so a read with a
  // shortened address would return 0x0101 in place of 0xCAFE.
  Adapter().WriteNvmWord(0x4001, 0xCAFE);
  Adapter().WriteNvmWord(0x0001, 0x0101);
  std::uint16_t word = 0;
  ASSERT_EQ(varn_read_eerd_word_generic(&hw_, 0x4001, &word), VARN_SUCCESS);
  EXPECT_EQ(word, 0xCAFE);
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x4001, &word), VARN_SUCCESS);
  EXPECT_EQ(word, 0xCAFE);
  std::uint16_t pair[2] = {};
  // The pair straddles the limit: 0x3FFF is the last 14-bit address and 0x4000 the first beyond
  // it.
  ASSERT_EQ(varn_read_eerd_buffer_generic(&hw_, 0x3FFF, 2, pair), VARN_SUCCESS);
  EXPECT_EQ(pair[0], NvmWord(0x3FFF));
  EXPECT_EQ(pair[1], NvmWord(0x4000));
  ASSERT_EQ(varn_write_eewr_word_generic(&hw_, 0x4002, 0x1111), VARN_SUCCESS);
  EXPECT_EQ(NvmWord(0x4002), 0x1111);
  // Word 0x0002 is where a write to 0x4002 would land if its address were cut to 14 bits.
  EXPECT_NE(NvmWord(0x0002), 0x1111);
}

TEST_F(ModelTest, StuckGrantGivesTheSyncBack) {
  Open({{"device_id", VARN_DEV_ID_SULVEK_FIBER_A}, {"grant_stuck", true}});
  EXPECT_EQ(varn_write_eeprom(&hw_, 3, 1), VARN_ERR_EEPROM);
  // The write failed after asking for access, so both things it took on the way have to be undone:
  // the sync bit here and the EEC request bit on the next line.
  EXPECT_EQ(Adapter().sync_bits() & 0x1u, 0u);
  EXPECT_EQ(device_->Read32(kEec) & 0x40u, 0u);
}

TEST_F(ModelTest, StuckEerdTimesOut) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"eerd_stuck", true}});
  std::uint16_t word = 0;
  const std::uint64_t before = device_->NowUs();
  EXPECT_EQ(varn_read_eeprom(&hw_, 3, &word), VARN_ERR_EEPROM);
  // An exact figure, not a bound: 100000 * 5 is 500000 us of simulated time, so any other delay
  // added on this path makes the test fail.
  EXPECT_EQ(device_->NowUs() - before, 100000u * 5u);
}

// ---- Yarvel ----

TEST_F(ModelTest, YarvelUpdateFollowsTheModelsRuleAndSurvivesPowerUp) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}});
  ASSERT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_SUCCESS);
  ASSERT_EQ(varn_write_eeprom(&hw_, 0x20, 0x1234), VARN_SUCCESS);
  std::uint16_t words[2] = {0x5555, 0x6666};
  ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 0x30, 2, words), VARN_SUCCESS);
  // The two writes changed words without touching the checksum, so validation has to fail until
  // the update runs.
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_ERR_EEPROM_CHECKSUM);
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  // The count runs from the opening of the device, so the two earlier writes committed nothing and
  // the update did so once.
  EXPECT_EQ(Adapter().shadow()->commits(), 1u);
  EXPECT_EQ(NvmWord(0x3F), sim::VarnChecksum(sim::VarnGeneration::kYarvel, NvmWords()));
  EXPECT_EQ(Adapter().sync_bits() & 0x1u, 0u);
  // The machine comes back from its saved image, so the words read below show what the commit
  // really stored.
  PowerCycle();
  std::uint16_t word = 0;
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x20, &word), VARN_SUCCESS);
  EXPECT_EQ(word, 0x1234);
  ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 0x30, 2, words), VARN_SUCCESS);
  EXPECT_EQ(words[1], 0x6666);
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_SUCCESS);
  EXPECT_EQ(hw_.eeprom.type, VARN_EEPROM_FLASH);
}

TEST_F(ModelTest, YarvelRevisionZeroCommitsAgainOnTheSecondBank) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}}, 0);
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  EXPECT_EQ(Adapter().shadow()->commits(), 2u);
  // The second Open brings a new model whose commit count starts again, so the 1 below is not
  // added to the 2 above.
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}}, 1);
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  EXPECT_EQ(Adapter().shadow()->commits(), 1u);
}

TEST_F(ModelTest, YarvelFirmwareHolderIsTakenOverAfterTheWindow) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}, {"firmware_sync_bits", 0x20}});
  std::uint16_t word = 0;
  const std::uint64_t before = device_->NowUs();
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x15, &word), VARN_SUCCESS);
  EXPECT_EQ(word, 0x2041);
  // 200 * 5000 us is one second of simulated time that must pass before the read goes ahead
  // despite the holder. This is a lower bound only.
  EXPECT_GE(device_->NowUs() - before, 200u * 5000u);
}

TEST_F(ModelTest, YarvelCommitTimeOutKeepsTheOldWordsAfterPowerUp) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}, {"commit_never_done", true}});
  const std::uint16_t old_word = NvmWord(0x20);
  // Flipping all 16 bits guarantees a value other than the old one (0x1234 would become 0xEDCB).
  // The write itself succeeds, and the failing commit shows only in the update below.
  ASSERT_EQ(varn_write_eeprom(&hw_, 0x20, static_cast<std::uint16_t>(old_word ^ 0xFFFF)), VARN_SUCCESS);
  EXPECT_EQ(varn_update_eeprom_checksum(&hw_), VARN_ERR_EEPROM);
  EXPECT_EQ(Adapter().sync_bits() & 0x1u, 0u);  // sync given back after the failure
  PowerCycle();
  std::uint16_t word = 0;
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x20, &word), VARN_SUCCESS);
  // The new word never got as far as the saved image, so the reload brings back the old one.
  EXPECT_EQ(word, old_word);
}

TEST_F(ModelTest, YarvelInitParamsKeepTheFirstSize) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}});
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  const std::uint16_t size = hw_.eeprom.size_words;
  EXPECT_EQ(size, Adapter().nvm_words());
  // A marker in place of the real size: if the second call read the size again, 77 would be
  // overwritten.
  hw_.eeprom.size_words = 77;
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.eeprom.size_words, 77);
}

// Yarvel's rule: pointer words 4 and 5 are never followed, and a section
// that reaches the end of the Shadow RAM counts nothing.
TEST_F(ModelTest, YarvelChecksumSkipsWords4And5AndSectionsAtTheEnd) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}});
  // Fills in size_words, which the next line needs to place a section at the end of the Shadow
  // RAM.
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  const std::uint32_t size = hw_.eeprom.size_words;
  // Both pointers lead to a well-formed section at 0x100 of length 2 with a non-zero word in it,
  // so following either one would alter the sum.
  Adapter().WriteNvmWord(0x04, 0x100);
  Adapter().WriteNvmWord(0x05, 0x100);
  Adapter().WriteNvmWord(0x100, 2);
  Adapter().WriteNvmWord(0x101, 0x7777);
  Adapter().WriteNvmWord(0x0B, static_cast<std::uint16_t>(size - 3));
  Adapter().WriteNvmWord(size - 3, 2);  // would end on the last word: not below the size
  // An ordinary section well inside the RAM, words 0x201 to 0x203, to set against the excluded
  // cases above.
  Adapter().WriteNvmWord(0x0C, 0x200);
  Adapter().WriteNvmWord(0x200, 3);
  Adapter().WriteNvmWord(0x202, 0x1234);
  std::uint16_t computed = 0;
  // The error is expected, as the words were changed behind the driver's back; what matters is
  // that the computed value agrees with the model's.
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), VARN_ERR_EEPROM_CHECKSUM);
  EXPECT_EQ(computed, sim::VarnChecksum(sim::VarnGeneration::kYarvel, NvmWords()));
}

// ---- Mendo family ----

TEST_F(ModelTest, MendoLongReadTakesTwoCommands) {
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}});
  std::vector<std::uint16_t> words(513, 0);
  // Forgets commands sent while the device was opened, so that the list compared below belongs to
  // this read alone.
  Adapter().host_commands.clear();
  ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 0x10, 513, words.data()), VARN_SUCCESS);
  EXPECT_EQ(Adapter().host_commands, (std::vector<std::uint8_t>{0x31, 0x31}));
  for (std::uint32_t i = 0; i < 513; ++i) ASSERT_EQ(words[i], NvmWord(0x10 + i)) << i;
  // The third element is a guard: a read of 2 words from an odd address must leave it at 0x7777.
  std::uint16_t odd[3] = {0, 0, 0x7777};
  ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 0x15, 2, odd), VARN_SUCCESS);
  EXPECT_EQ(odd[1], 0x3B07);
  EXPECT_EQ(odd[2], 0x7777);
}

TEST_F(ModelTest, MendoUpdateFollowsTheModelsRuleAndCommits) {
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}});
  ASSERT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_SUCCESS);
  std::uint16_t words[3] = {0x0102, 0x0304, 0x0506};
  ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 0x30, 3, words), VARN_SUCCESS);
  ASSERT_EQ(varn_write_eeprom(&hw_, 0x40, 0x4321), VARN_SUCCESS);  // inside the checksum area
  Adapter().host_commands.clear();
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  // The commit has to be the last command. Sent before the checksum word was written, it would
  // leave the old checksum in the flash.
  EXPECT_EQ(Adapter().host_commands.back(), 0x36);
  EXPECT_EQ(NvmWord(0x3F), sim::VarnChecksum(sim::VarnGeneration::kMendo, NvmWords()));
  PowerCycle();
  std::uint16_t word = 0;
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x40, &word), VARN_SUCCESS);
  EXPECT_EQ(word, 0x4321);
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), VARN_SUCCESS);
}

TEST_F(ModelTest, MendoChecksumOfSectionsMatchesTheModelsRule) {
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}});
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  Adapter().WriteNvmWord(0x02, 0x100);  // by its length word
  Adapter().WriteNvmWord(0x100, 4);
  // The length word at 0x100 says 4, so the section's data are words 0x101 to 0x104.
  for (std::uint32_t i = 1; i <= 4; ++i) Adapter().WriteNvmWord(0x100 + i, static_cast<std::uint16_t>(0x1000 * i));
  Adapter().WriteNvmWord(0x06, 0x200);  // 36 words from the pointed word
  // 40 words are filled but 36 count. The surplus values 37 to 40 would add 154 to the sum if the
  // section were read too far.
  for (std::uint32_t i = 0; i < 40; ++i) Adapter().WriteNvmWord(0x200 + i, static_cast<std::uint16_t>(i + 1));
  Adapter().WriteNvmWord(0x08, 0x300);  // 8 words
  // Two words more than the 8 that count; including them would add 0x0202.
  for (std::uint32_t i = 0; i < 10; ++i) Adapter().WriteNvmWord(0x300 + i, 0x0101);
  Adapter().WriteNvmWord(0x0E, 0x400);  // 300 words: read in two parts
  Adapter().WriteNvmWord(0x400, 300);
  for (std::uint32_t i = 1; i <= 300; ++i) Adapter().WriteNvmWord(0x400 + i, static_cast<std::uint16_t>(i * 3));
  // 0x500 lies inside the section just filled, which runs to 0x52C, and holds 256 * 3 = 768.
  // Followed as a pointer, it would be taken for a section of 768 words.
  Adapter().WriteNvmWord(0x05, 0x500);  // never a pointer
  std::uint16_t computed = 0;
  EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), VARN_ERR_EEPROM_CHECKSUM);
  EXPECT_EQ(computed, sim::VarnChecksum(sim::VarnGeneration::kMendo, NvmWords()));
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  EXPECT_EQ(NvmWord(0x3F), computed);
}

TEST_F(ModelTest, MendoSectionNearTheEndIsReadOnlyAsFarAsItGoes) {
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}});
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  const std::uint32_t size = hw_.eeprom.size_words;
  ASSERT_EQ(size, Adapter().nvm_words());
  // The section's data end at size - 3, leaving two words to the end of the Shadow RAM. A block
  // read of a larger fixed length from here would run past it.
  const std::uint32_t pointer = size - 6;
  Adapter().WriteNvmWord(0x03, static_cast<std::uint16_t>(pointer));
  Adapter().WriteNvmWord(pointer, 3);
  for (std::uint32_t i = 1; i <= 3; ++i) Adapter().WriteNvmWord(pointer + i, static_cast<std::uint16_t>(0x111 * i));
  // Called directly and not through validation, so the stored word 0x3F plays no part in the
  // result.
  const std::int32_t checksum = varn_calc_eeprom_checksum_Mendo(&hw_);
  EXPECT_EQ(checksum, sim::VarnChecksum(sim::VarnGeneration::kMendo, NvmWords()));
}

TEST_F(ModelTest, MendoWriteAndCommitRefusedByTheFirmwareFail) {
  // Each kind of failure is set in the model's description and so needs a device of its own. A
  // refusal, a commit that never ends and a silent firmware all reach the caller as the same error
  // code.
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}, {"host_interface_status", 2}});
  EXPECT_EQ(varn_write_eeprom(&hw_, 0x30, 1), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(varn_update_flash_Mendo(&hw_), VARN_ERR_HOST_INTERFACE_COMMAND);
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}, {"commit_never_done", true}});
  EXPECT_EQ(varn_update_flash_Mendo(&hw_), VARN_ERR_HOST_INTERFACE_COMMAND);
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}, {"host_interface_silent", true}});
  std::uint16_t word = 0;
  EXPECT_EQ(varn_read_eeprom(&hw_, 0x15, &word), VARN_ERR_HOST_INTERFACE_COMMAND);
  // Sync bits 0 and 10 must both be free again after the command that got no answer.
  EXPECT_EQ(Adapter().sync_bits() & 0x401u, 0u);
}

TEST_F(ModelTest, MendoEmAReachesItsMovedRegisters) {
  Open({{"device_id", VARN_DEV_ID_MENDOEM_A_SFP}});
  ASSERT_EQ(varn_init_eeprom_params(&hw_), VARN_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(varn_read_eeprom(&hw_, 0x16, &word), VARN_SUCCESS);
  // The same value that word 0x16 has on the Mendo part, so reads through this part's register
  // addresses reach the right word.
  EXPECT_EQ(word, 0x3B07);
  EXPECT_EQ(hw_.eeprom.size_words, Adapter().nvm_words());
  ASSERT_EQ(varn_write_eeprom(&hw_, 0x30, 0x9999), VARN_SUCCESS);
  ASSERT_EQ(varn_update_eeprom_checksum(&hw_), VARN_SUCCESS);
  // This part is checked under its own generation's rule, not under kMendo.
  EXPECT_EQ(NvmWord(0x3F), sim::VarnChecksum(sim::VarnGeneration::kMendoEmA, NvmWords()));
}

// ---- identity and life cycle on the model ----

TEST_F(ModelTest, IdentityWordsOfTheFactoryImage) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"lan_id", 1}, {"port_swap", true}, {"pcie_speed", 2}, {"pcie_width", 4}});
  // Ten characters and the terminator: "20413B-007" fills the buffer exactly.
  std::uint8_t text[11] = {};
  ASSERT_EQ(varn_read_pba_string(&hw_, text, sizeof(text)), VARN_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "20413B-007");
  VARN_NVM_VERSION version{};
  varn_get_nvm_version(&hw_, &version);
  EXPECT_EQ(version.etrack_id, 0x80000345u);
  ASSERT_EQ(varn_get_bus_info(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.bus.width, 4u);
  // Speed setting 2 is the 5 GT/s PCI Express rate, reported as 5000.
  EXPECT_EQ(hw_.bus.speed, 5000u);
  EXPECT_EQ(hw_.bus.lan_id, 1);
  // The port is 1 but the function 0, because port_swap exchanges the two. Code that needs one
  // must not use the other.
  EXPECT_EQ(hw_.bus.func, 0);
  std::uint8_t addr[6] = {};
  ASSERT_EQ(varn_get_mac_addr(&hw_, addr), VARN_SUCCESS);
  EXPECT_EQ(addr[5], 0x01);  // port 1's address loaded at power-up
  EXPECT_EQ(addr[0], 0x02);
}

TEST_F(ModelTest, StopWithPendingTransactionsWaitsTheCompletionRange) {
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}, {"master_stuck", true}, {"transactions_pending", true},
        {"completion_timeout_range", 13}});
  const std::uint64_t before = device_->NowUs();
  EXPECT_EQ(varn_stop_adapter(&hw_), VARN_ERR_MASTER_REQUESTS_PENDING);
  // Range 13 has to give a wait of at least 8.8 s of simulated time; the bound on the next line
  // leaves less than 0.2 s for the rest of the stop.
  EXPECT_GE(device_->NowUs() - before, 8800000u);
  EXPECT_LT(device_->NowUs() - before, 9000000u);
  Open({{"device_id", VARN_DEV_ID_MENDO_COPPER}, {"master_stuck", true}, {"transactions_pending", true}});
  // With the same stuck master the Mendo part reports success, and the need for a second reset is
  // passed on only through the flag.
  EXPECT_EQ(varn_stop_adapter(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  Open({{"device_id", VARN_DEV_ID_FRANDLE_SFP}});
  EXPECT_EQ(varn_stop_adapter(&hw_), VARN_SUCCESS);
  // hw_ is the object the Mendo run used, so zero here also shows that its double-reset flag did
  // not carry over.
  EXPECT_EQ(hw_.mac.flags, 0);
}

TEST_F(ModelTest, DriverVersionReachesTheFirmware) {
  Open({{"device_id", VARN_DEV_ID_YARVEL_COPPER}, {"lan_id", 1}});
  // varn_get_bus_info is not called in this test, so the function number is set by hand; it is the
  // one the firmware must receive.
  hw_.bus.func = 1;
  ASSERT_EQ(varn_set_fw_drv_ver(&hw_, 4, 3, 2, 1, 0, nullptr), VARN_SUCCESS);
  // Stops the test unless exactly one version arrived, since the lines below index the first
  // entry.
  ASSERT_EQ(Adapter().driver_versions.size(), 1u);
  EXPECT_EQ(Adapter().driver_versions[0].function, 1);
  EXPECT_EQ(Adapter().driver_versions[0].major, 4);
  // 4 goes in first and 1 last of the four numbers, so checking both ends catches a reversed
  // order.
  EXPECT_EQ(Adapter().driver_versions[0].sub, 1);
}

}  // namespace
}  // namespace varn_test
