// The norlex hardware code's NVM layer against the simulated controller:
// access limits, sector-split run reads, the software checksum and its left-out
// words, the NVM information, the part-number string and the NVM resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/norlex_image.h"

namespace norlex_nvm_test {
namespace {

// One request to the access check: a word offset, a word count and the status expected for a
// Shadow RAM of 4096 words, which is two sectors of 2048.
struct AccessCase {
  std::uint32_t offset;
  std::uint16_t words;
  NORL_STATUS expected;
};

class NorlexSrAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(NorlexSrAccessTest, LimitsOfOneCommand) {
  const AccessCase& c = GetParam();
  // The check runs on a bare structure with no controller opened; sr_words is the one field it is
  // given, so the limit under test is known exactly.
  NORLEX_HW hw{};
  hw.nvm.sr_words = 4096;
  EXPECT_EQ(norlex_check_sr_access_params(&hw, c.offset, c.words), c.expected)
      << c.offset << "+" << c.words;
}

// The cases sit on both sides of each limit. 2047 plus 2 stays within 4096 words but touches words
// 2047 and 2048, which lie in different sectors. 0xFFFFFFFF plus 2 comes to 1 in 32-bit
// arithmetic, so a wrapped sum would look like an offset near the start.
INSTANTIATE_TEST_SUITE_P(
    Limits, NorlexSrAccessTest,
    ::testing::Values(AccessCase{2047, 2, NORL_ERR_PARAM},      // two sectors
                      AccessCase{2048, 2048, NORL_SUCCESS},     // the whole second sector
                      AccessCase{0, 2048, NORL_SUCCESS},
                      AccessCase{0, 2049, NORL_ERR_PARAM},      // over the limit
                      AccessCase{4095, 1, NORL_SUCCESS},        // the last word
                      AccessCase{4095, 2, NORL_ERR_PARAM},      // past the Shadow RAM
                      AccessCase{2048, 1, NORL_SUCCESS},
                      AccessCase{0xFFFFFFFFu, 2, NORL_ERR_PARAM}));  // no wrap-around

TEST(NorlexSrAccess, NothingIsReachableBeforeTheNvmIsKnown) {
  // sr_words is still 0, so even one word at offset 0 ends past the Shadow RAM.
  NORLEX_HW hw{};
  EXPECT_EQ(norlex_check_sr_access_params(&hw, 0, 1), NORL_ERR_PARAM);
}

class NorlexNvmHwTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig_.Open(), OXA_SUCCESS); }
  // Returns a copy, so a snapshot taken before a write keeps the old words while a new call shows
  // the current ones.
  std::vector<std::uint16_t> Sr() const { return rig_.firmware().shadow_ram(); }
  // The software checksum as the module computes it: inside the NVM resource.
  NORL_STATUS Checksum(std::uint16_t* checksum) {
    // The release runs whether or not the calculation succeeded, so a test that expects a failure
    // does not leave the resource held for the steps after it.
    const NORL_STATUS taken = norlex_acquire_nvm(rig_.hw(), NORLEX_RES_READ);
    if (taken != NORL_SUCCESS) return taken;
    const NORL_STATUS status = norlex_calc_sr_checksum(rig_.hw(), checksum);
    norlex_release_nvm(rig_.hw());
    return status;
  }
  NvmRig rig_;
};

TEST_F(NorlexNvmHwTest, OpenFillsTheNvmInformationFromTheShadowRam) {
  // Default options describe the image a rig without model settings starts from, so the expected
  // values need not be repeated here.
  const sim::NorlexImageOptions image;
  const NORLEX_NVM_INFO& nvm = rig_.hw()->nvm;
  EXPECT_EQ(nvm.sr_words, 32768);
  EXPECT_EQ(nvm.blank_nvm_mode, 0);
  EXPECT_EQ(nvm.eetrack, image.etrack_id);
  EXPECT_EQ(nvm.oem_ver, image.oem_version);
  EXPECT_EQ(nvm.dev_starter, image.dev_starter);
  EXPECT_EQ(OxaGetFlashProtectionMode(rig_.handle()), 0u);
  // Every word read during the open gave the resource back.
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmHwTest, RunReadSplitsAtSectorsAndMarksOnlyTheLastStep) {
  rig_.ClearLog();
  std::vector<std::uint16_t> data(3000, 0);
  std::uint16_t words = 3000;
  // Words 1000 to 3999 cross the sector boundary at 2048. The first step therefore carries 2048 -
  // 1000 = 1048 words and the second the other 1952, starting at the boundary.
  ASSERT_EQ(norlex_read_sr_buf(rig_.hw(), 1000, &words, data.data()), NORL_SUCCESS);
  EXPECT_EQ(words, 3000);
  const std::vector<SentCommand> reads = rig_.Sent(0x0701);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].datalen, 2 * 1048);
  // The upper half of param0 is the length in bytes and its lowest bit marks the last step; param1
  // is the byte offset, twice the word offset.
  EXPECT_EQ(reads[0].param0, (2u * 1048) << 16);  // not last, module 0
  EXPECT_EQ(reads[0].param1, 2u * 1000);
  EXPECT_EQ(reads[1].datalen, 2 * 1952);
  EXPECT_EQ(reads[1].param0, ((2u * 1952) << 16) | 1u);  // last
  EXPECT_EQ(reads[1].param1, 2u * 2048);
  const std::vector<std::uint16_t> sr = Sr();
  for (std::uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(data[i], sr[1000 + i]) << i;
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmHwTest, FailedStepReportsTheWordsReadBeforeIt) {
  // The firmware counts the reads since power-up: refuse the second one from now.
  const std::vector<std::uint16_t>& seen = rig_.firmware().opcodes();
  // The next read is number reads_so_far + 1, so the second step of the run is reads_so_far + 2.
  // The last field of the rule limits the refusal to that one read.
  const auto reads_so_far = static_cast<std::uint32_t>(std::count(seen.begin(), seen.end(), 0x0701));
  rig_.firmware().AddReturnCode({0x0701, 14, reads_so_far + 2, 1});
  std::vector<std::uint16_t> data(3000, 0);
  std::uint16_t words = 3000;
  EXPECT_EQ(norlex_read_sr_buf(rig_.hw(), 1000, &words, data.data()), NORL_ERR_AQ_ERROR);
  // The count goes in as the words wanted and comes back as the words read: the 1048 of the first
  // sector, without the 1952 of the refused step.
  EXPECT_EQ(words, 1048);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmHwTest, SoftwareChecksumFollowsTheControllersRule) {
  std::uint16_t checksum = 0;
  ASSERT_EQ(Checksum(&checksum), NORL_SUCCESS);
  // The software sum has to agree with the simulator's own rule, with the word stored at 0x3F and
  // with the firmware's check; an error in one of them shows as a disagreement.
  EXPECT_EQ(checksum, sim::NorlexChecksum(Sr()));
  EXPECT_EQ(checksum, Sr()[0x3F]);
  std::uint16_t validated = 0;
  EXPECT_EQ(norlex_validate_sr_checksum(rig_.hw(), &validated), NORL_SUCCESS);
  EXPECT_EQ(validated, checksum);
  EXPECT_EQ(norlex_nvm_validate_checksum(rig_.hw()), NORL_SUCCESS);
}

TEST_F(NorlexNvmHwTest, ChecksumLeavesOutItsWordAndBothAreas) {
  std::uint16_t before = 0;
  ASSERT_EQ(Checksum(&before), NORL_SUCCESS);
  const std::vector<std::uint16_t> sr = Sr();
  // Words 0x2F and 0x3E hold the start offsets of the two left-out areas, each 512 words long.
  const std::uint16_t area1 = sr[0x2F];
  const std::uint16_t area2 = sr[0x3E];
  // Words inside the areas (first and last) and the checksum word itself do not count.
  for (std::uint32_t word : {0x3Fu, area1 + 0u, area1 + 511u, area2 + 0u, area2 + 511u}) {
    // If k of the five words were counted, the checksum would move by k times 0x111, at most
    // 0x555, so changes cannot cancel out over 16 bits.
    ASSERT_EQ(OxaWriteEeprom16(rig_.handle(), word, static_cast<std::uint16_t>(sr[word] + 0x111)),
              OXA_SUCCESS)
        << word;
  }
  std::uint16_t after = 0;
  ASSERT_EQ(Checksum(&after), NORL_SUCCESS);
  EXPECT_EQ(after, before);
  // The words just outside the areas do.
  // (The two factory areas lie end to end, so the word after the second counts.)
  ASSERT_EQ(area1 + 512u, area2);
  for (std::uint32_t word : {area1 - 1u, area2 + 512u}) {
    // The current word is read again for each step, and after takes over the moved checksum, so
    // every pass measures one change on its own.
    ASSERT_EQ(OxaWriteEeprom16(rig_.handle(), word, static_cast<std::uint16_t>(Sr()[word] + 1)),
              OXA_SUCCESS);
    std::uint16_t moved = 0;
    ASSERT_EQ(Checksum(&moved), NORL_SUCCESS);
    // The checksum is a constant less the sum of the counted words: adding 1 to a counted word
    // lowers it by 1, modulo 65536.
    EXPECT_EQ(moved, static_cast<std::uint16_t>(after - 1)) << word;
    after = moved;
  }
  // The stored word was raised by 0x111 and the computed sum fell by 2, so they differ. The
  // destination may be null when the caller wants the verdict alone.
  EXPECT_EQ(norlex_validate_sr_checksum(rig_.hw(), nullptr), NORL_ERR_NVM_CHECKSUM);
}

TEST_F(NorlexNvmHwTest, AnAreaPointerOfZeroLeavesOutTheFirst512Words) {
  // A pointer of 0 is not treated as a missing area: it places the area at words 0 to 511, and
  // word 100, changed below, falls inside it.
  ASSERT_EQ(OxaWriteEeprom16(rig_.handle(), 0x2F, 0), OXA_SUCCESS);
  std::uint16_t checksum = 0;
  ASSERT_EQ(Checksum(&checksum), NORL_SUCCESS);
  EXPECT_EQ(checksum, sim::NorlexChecksum(Sr()));
  ASSERT_EQ(OxaWriteEeprom16(rig_.handle(), 100, static_cast<std::uint16_t>(Sr()[100] ^ 0x5A5A)),
            OXA_SUCCESS);
  std::uint16_t again = 0;
  ASSERT_EQ(Checksum(&again), NORL_SUCCESS);
  EXPECT_EQ(again, checksum);
}

TEST_F(NorlexNvmHwTest, ASmallShadowRamFailsTheChecksumOnItsFirstBlock) {
  // The size is cut after the open. Pointer words 0x2F and 0x3E are still below 1024 and can be
  // read, but the first block of the sum reaches past the new end.
  rig_.hw()->nvm.sr_words = 1024;
  rig_.ClearLog();
  std::uint16_t checksum = 0x1234;
  EXPECT_EQ(Checksum(&checksum), NORL_ERR_PARAM);
  // A failed calculation leaves the caller's variable as it was.
  EXPECT_EQ(checksum, 0x1234);
  EXPECT_TRUE(rig_.Sent(0x0701).size() == 2u);  // the two area pointers, no block
  EXPECT_NE(rig_.Log().find("NVM error: offset beyond SR lmt."), std::string::npos);
}

TEST_F(NorlexNvmHwTest, FirmwareChecksumVerifiesAndRecalculates) {
  ASSERT_EQ(OxaWriteEeprom16(rig_.handle(), 0x200, static_cast<std::uint16_t>(Sr()[0x200] + 9)), OXA_SUCCESS);
  // The word write leaves the stored checksum alone, so the sum over the changed word no longer
  // matches it.
  EXPECT_EQ(norlex_nvm_validate_checksum(rig_.hw()), NORL_ERR_NVM_CHECKSUM);
  // Recalculation changes the checksum word in the Shadow RAM, so the resource is taken for
  // writing, not for reading.
  ASSERT_EQ(norlex_acquire_nvm(rig_.hw(), NORLEX_RES_WRITE), NORL_SUCCESS);
  EXPECT_EQ(norlex_aq_nvm_checksum(rig_.hw(), true, nullptr), NORL_SUCCESS);
  norlex_release_nvm(rig_.hw());
  EXPECT_EQ(norlex_nvm_validate_checksum(rig_.hw()), NORL_SUCCESS);
  EXPECT_TRUE(sim::NorlexChecksumValid(Sr()));
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_F(NorlexNvmHwTest, CommandsRefuseOffsetsPast24BitsWithoutSending) {
  std::uint8_t bytes[2] = {};
  rig_.ClearLog();
  // 0x1000000 is the first offset that needs a 25th bit. It is answered with a parameter error
  // before sending, whereas the firmware's refusal of 0xFFFFFF below comes back as an admin queue
  // error.
  EXPECT_EQ(norlex_aq_read_nvm(rig_.hw(), 0, 0x1000000, 2, bytes, true, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norlex_aq_update_nvm(rig_.hw(), 0, 0x1000000, 2, bytes, true, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(rig_.Sent(0x0701).empty());
  EXPECT_TRUE(rig_.Sent(0x0703).empty());
  // The highest byte offset goes out (and the firmware refuses it).
  EXPECT_EQ(norlex_aq_read_nvm(rig_.hw(), 0, 0xFFFFFF, 2, bytes, true, nullptr), NORL_ERR_AQ_ERROR);
  const std::vector<SentCommand> reads = rig_.Sent(0x0701);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].param1, 0xFFFFFFu);
  EXPECT_EQ(reads[0].param0, (2u << 16) | 1u);
}

TEST_F(NorlexNvmHwTest, PbaStringNeedsRoomForItsTerminator) {
  // The factory block: "K12345-000", 5 data words, length word 6.
  char text[16];
  std::memset(text, 'x', sizeof(text));
  // Ten characters need eleven bytes with the terminator. The length word counts itself, so 6
  // means five data words of two characters each.
  EXPECT_EQ(norlex_read_pba_string(rig_.hw(), reinterpret_cast<std::uint8_t*>(text), 10),
            NORL_ERR_PARAM);
  EXPECT_EQ(text[0], 'x');
  ASSERT_EQ(norlex_read_pba_string(rig_.hw(), reinterpret_cast<std::uint8_t*>(text), 11),
            NORL_SUCCESS);
  EXPECT_STREQ(text, "K12345-000");
  // The terminator goes into text[10]; the byte after the stated size stays untouched.
  EXPECT_EQ(text[11], 'x');
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST(NorlexNvmHwBlank, BlankNvmOpensInProtectionMode4WithoutTheResource) {
  NvmRig rig({{"blank", true}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->nvm.blank_nvm_mode, 1);
  EXPECT_EQ(OxaGetFlashProtectionMode(rig.handle()), 4u);
  rig.ClearLog();
  // With a blank NVM the acquire reports success without a request to the firmware, so callers
  // keep their usual acquire and release pair; 0x0008 is the request and 0x0009 the release.
  EXPECT_EQ(norlex_acquire_nvm(rig.hw(), NORLEX_RES_READ), NORL_SUCCESS);
  norlex_release_nvm(rig.hw());
  // Nor does the module's flash ownership ask the firmware.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(rig.Sent(0x0008).empty());
  EXPECT_TRUE(rig.Sent(0x0009).empty());
}

TEST(NorlexNvmHwResource, ResourceHeldByTheModuleIsNotTakenAgain) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 1);
  rig.ClearLog();
  std::uint16_t value = 0;
  // The read finds the resource already held by the module. It must not release it either, or the
  // caller would lose its ownership in the middle of an operation.
  EXPECT_EQ(norlex_read_sr_word(rig.hw(), 0x18, &value), NORL_SUCCESS);
  EXPECT_TRUE(rig.Sent(0x0008).empty());
  EXPECT_TRUE(rig.Sent(0x0009).empty());
  EXPECT_EQ(rig.firmware().resource_holder(), 1);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

}  // namespace
}  // namespace norlex_nvm_test
