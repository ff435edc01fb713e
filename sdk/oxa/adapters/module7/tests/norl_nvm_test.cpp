// NVM commands: sector chunks, limits, checksum, ownership, blank mode, the
// register-access handler, the preserved fields area and the PBA string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

// Exercises the NVM layer directly on the hardware structure: chunked reads, limits, checksums,
// ownership, blank mode, the register handler for NVM tools and the PBA string. The fixture opens
// the admin queue, initialises the NVM and fills the Shadow RAM with a known pattern. Plain NVM
// commands need ownership, so tests put them between norl_acquire_nvm and norl_release_nvm; some
// calls take and return ownership themselves and are made outside such a pair. Checks look at raw
// descriptor bytes, at the log text and at the words in the fake.
class NorlNvmTest : public NorlTest {
 protected:
  // Word i holds 3 * i + 1, at most 12286, so no two words are equal and a value tells where it
  // was read. The logs are cleared last, since the steps before them leave commands and writes
  // behind.
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
    ASSERT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);  // 4096 words
    for (std::uint32_t i = 0; i < 4096; ++i) {
      dev().SetShadowRamWord(i, static_cast<std::uint16_t>(i * 3 + 1));
    }
    dev().ClearCommands();
    dev().ClearWrites();
  }
  // Returns copies in the order sent, so they outlive a later ClearCommands.
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }
};

struct ChunkCase {
  std::uint16_t offset;
  std::uint16_t words;
  // Expected length of each read command, in words.
  std::vector<std::uint16_t> chunks;
};

class NorlSectorChunkTest : public NorlNvmTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(NorlSectorChunkTest, RunsSplitAtSectorBoundaries) {
  const ChunkCase& c = GetParam();
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  std::vector<std::uint16_t> data(c.words, 0);
  // The count is both input and output: words wanted, then words read.
  std::uint16_t words = c.words;
  ASSERT_EQ(norl_read_sr_buf(&hw_, c.offset, &words, data.data()), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_EQ(words, c.words);
  const std::vector<SeenCommand> reads = CommandsOf(0x0701);
  ASSERT_EQ(reads.size(), c.chunks.size());
  std::uint32_t at = c.offset;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const NORL_AQ_DESC& d = reads[i].desc;
    // The byte offset is split into 16 low bits at byte 16 and 8 high bits at byte 18; it is twice
    // the word number.
    EXPECT_EQ(norl_desc_get16(&d, 16) | (norl_desc_get8(&d, 18) << 16), 2 * at) << i;
    EXPECT_EQ(norl_desc_get16(&d, 22), 2 * c.chunks[i]) << i;
    // Only the final chunk carries the last-command bit.
    EXPECT_EQ(norl_desc_get8(&d, 19), i + 1 == reads.size() ? 0x01 : 0x00) << i;
    EXPECT_EQ(norl_desc_get16(&d, 20), 0);
    EXPECT_EQ(d.flags & NORL_AQ_FLAG_BUF, NORL_AQ_FLAG_BUF);
    at += c.chunks[i];
  }
  // The joined data must follow the pattern from the first word on, which a chunk stored at the
  // wrong place would break.
  for (std::uint32_t i = 0; i < c.words; ++i) {
    ASSERT_EQ(data[i], static_cast<std::uint16_t>((c.offset + i) * 3 + 1)) << i;
  }
}

// A sector has 2048 words. From word 1000 there are 1048 left in the first sector, and the
// remaining 1952 fit in the next. Two words at 2047 need two commands even though they are so few.
NORL_INSTANTIATE(Runs, NorlSectorChunkTest,
                         ::testing::Values(ChunkCase{1000, 3000, {1048, 1952}},
                                           ChunkCase{0, 2048, {2048}},
                                           ChunkCase{0, 2049, {2048, 1}},
                                           ChunkCase{2047, 2, {1, 1}}));

NORL_TEST(NorlNvmTest, FailedSecondChunkReportsTheWordsRead) {
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  Knob refuse;
  refuse.opcode = 0x0701;
  // The first chunk passes and the second is refused, so the count must come back as 2048 - 1000 =
  // 1048.
  refuse.skip = 1;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  std::vector<std::uint16_t> data(3000);
  std::uint16_t words = 3000;
  EXPECT_EQ(norl_read_sr_buf(&hw_, 1000, &words, data.data()), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(words, 1048);
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlNvmTest, OffsetBeyond24BitsIsNotSent) {
  std::uint8_t data[2];
  // 0x1000000 is the first offset that needs 25 bits. Both calls refuse it before sending, because
  // the descriptor would otherwise carry offset 0.
  EXPECT_EQ(norl_aq_read_nvm(&hw_, 0, 0x1000000, 2, data, true, false, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_update_nvm(&hw_, 0, 0x1000000, 2, data, true, false, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  (void)norl_aq_read_nvm(&hw_, 0, 0xFFFFFF, 2, data, true, false, nullptr);
  ASSERT_EQ(dev().Commands().size(), 1u);
  const NORL_AQ_DESC& d = dev().Commands()[0].desc;
  EXPECT_EQ(norl_desc_get16(&d, 16), 0xFFFF);
  EXPECT_EQ(norl_desc_get8(&d, 18), 0xFF);
  EXPECT_EQ(norl_desc_get8(&d, 19), 0x81);  // last command, flat read of module 0
}

struct LimitCase {
  std::uint32_t offset;
  std::uint16_t words;
  // Null stands for an access that must succeed.
  const char* message;
};

class NorlShadowRamLimitTest : public NorlNvmTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(NorlShadowRamLimitTest, AccessInsideShadowRamAndOneSector) {
  const LimitCase& c = GetParam();
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  // Taking ownership sends a command too; it is dropped here to leave the read alone in the log.
  dev().ClearCommands();
  std::vector<std::uint16_t> data(c.words + 1u);
  const NORL_STATUS status = norl_read_sr_aq(&hw_, c.offset, c.words, data.data(), true);
  norl_release_nvm(&hw_);
  if (c.message == nullptr) {
    EXPECT_EQ(status, NORL_SUCCESS);
    EXPECT_EQ(CommandsOf(0x0701).size(), 1u);
  } else {
    EXPECT_EQ(status, NORL_ERR_PARAM);
    EXPECT_TRUE(CommandsOf(0x0701).empty());
    // One message exactly, so the right check stopped the access.
    EXPECT_EQ(Count(Log(), c.message), 1);
  }
}

// Word 4095 is the last one. Two words from there break the end of the Shadow RAM and also cross a
// sector, and the end is reported; likewise 2049 words from 0 report the count and not the
// crossing. The checks thus run in the order end, count, sector.
NORL_INSTANTIATE(
    Limits, NorlShadowRamLimitTest,
    ::testing::Values(LimitCase{4095, 1, nullptr}, LimitCase{4095, 2, "NVM error: offset beyond SR lmt.\n"},
                      LimitCase{0, 2049, "NVM error: tried to access 2049 words, limit is 2048.\n"},
                      LimitCase{2047, 2, "NVM error: cannot spread over two sectors.\n"}));

NORL_TEST(NorlNvmTest, ZeroSumShadowRamChecksumsToBABA) {
  // With a word sum of zero the checksum is the bare constant that the sum is subtracted from.
  for (std::uint32_t i = 0; i < 4096; ++i) dev().SetShadowRamWord(i, 0);
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  std::uint16_t checksum = 0;
  EXPECT_EQ(norl_calc_sr_checksum(&hw_, &checksum), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_EQ(checksum, 0xBABA);
}

NORL_TEST(NorlNvmTest, UpdatedChecksumSatisfiesTheFirmware) {
  // Words 0x2F and 0x3E point to two areas of 512 words that the checksum leaves out, here 0x200
  // to 0x3FF and 0x900 to 0xAFF.
  dev().SetShadowRamWord(0x2F, 0x200);
  dev().SetShadowRamWord(0x3E, 0x900);
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  // The checksum is stored by the library and then checked by the firmware, so both must leave out
  // the same words.
  ASSERT_EQ(norl_update_sr_checksum(&hw_), NORL_SUCCESS);
  EXPECT_EQ(norl_nvm_validate_checksum(&hw_), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  std::uint16_t checksum = 0;
  // Called after the release: this check takes ownership itself, unlike the firmware check above.
  EXPECT_EQ(norl_validate_sr_checksum(&hw_, &checksum), NORL_SUCCESS);
  EXPECT_EQ(checksum, dev().ShadowRamWord(0x3F));

  // Words of both left-out areas do not count; the word after each does.
  dev().SetShadowRamWord(0x200 + 511, 0x5555);
  dev().SetShadowRamWord(0x900, 0x1234);
  EXPECT_EQ(norl_validate_sr_checksum(&hw_, nullptr), NORL_SUCCESS);
  // Word 0xB00 is the first one behind the second area. The checksum no longer fits, in the
  // library's sum and in the firmware's.
  dev().SetShadowRamWord(0x900 + 512, 0x0001);
  EXPECT_EQ(norl_validate_sr_checksum(&hw_, nullptr), NORL_ERR_NVM_CHECKSUM);
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  EXPECT_EQ(norl_nvm_validate_checksum(&hw_), NORL_ERR_NVM_CHECKSUM);
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlNvmTest, FirmwareChecksumCheckLeavesTheCallersOwnership) {
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  // Drops the command that took ownership, so what follows shows the check alone.
  dev().ClearCommands();
  (void)norl_nvm_validate_checksum(&hw_);
  EXPECT_TRUE(CommandsOf(0x0009).empty());
  EXPECT_TRUE(dev().HoldsResource(1));
  ASSERT_EQ(CommandsOf(0x0706).size(), 1u);
  // The value 1 asks for a verification. The vector is a temporary that lives to the end of this
  // statement, so the pointer into it must not be kept.
  EXPECT_EQ(norl_desc_get8(&CommandsOf(0x0706)[0].desc, 16), 1);
  norl_release_nvm(&hw_);
  EXPECT_FALSE(dev().HoldsResource(1));
}

NORL_TEST(NorlNvmTest, ChecksumCommandVerifiesOrRecalculates) {
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  // The fixture wrote its pattern without updating the checksum word, so verification must fail
  // until the firmware recalculates.
  EXPECT_EQ(norl_aq_nvm_checksum(&hw_, false, nullptr), NORL_ERR_NVM_CHECKSUM);  // not sealed
  EXPECT_EQ(norl_aq_nvm_checksum(&hw_, true, nullptr), NORL_SUCCESS);
  // The value 2 asks for a recalculation.
  EXPECT_EQ(norl_desc_get8(&CommandsOf(0x0706).back().desc, 16), 2);
  Knob refuse;
  refuse.opcode = 0x0706;
  refuse.return_code = 1;
  dev().AddKnob(refuse);
  // A refused command comes back as the checksum error here, not as the general admin queue error
  // that a refused read gives.
  EXPECT_EQ(norl_aq_nvm_checksum(&hw_, true, nullptr), NORL_ERR_NVM_CHECKSUM);
  dev().ClearKnobs();
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlNvmTest, BlankNvmAsksNoOwnership) {
  // Zero in this register makes the initialisation report blank mode; 0x40 further down ends it.
  dev().SetRegister(0xB6108, 0);
  EXPECT_EQ(norl_init_nvm(&hw_), NORL_ERR_NVM_BLANK_MODE);
  EXPECT_EQ(hw_.blank_nvm_mode, 1);
  // The size is filled in before the blank mode error is returned.
  EXPECT_EQ(hw_.sr_size, 4096u);
  EXPECT_EQ(Count(Log(), "NVM init error: unsupported blank mode.\n"), 1);
  // In blank mode acquiring succeeds without a command and the release sends none either, so
  // callers need no special case.
  EXPECT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_FALSE(dev().HoldsResource(1));
  dev().SetRegister(0xB6108, 0x40);
  EXPECT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.blank_nvm_mode, 0);
}

// The size code read again in blank mode (the model's size code is fixed by its description).
TEST_F(NorlNvmTest, BlankNvmStillSizesTheShadowRam) {
  dev().SetRegister(0xB6108, 0);
  // Size code 2, placed from bit 5 up, stands for 2048 words, half of what the fixture has. A size
  // left over from SetUp would therefore show.
  dev().SetRegister(0xB6100, 2u << 5);
  EXPECT_EQ(norl_init_nvm(&hw_), NORL_ERR_NVM_BLANK_MODE);
  EXPECT_EQ(hw_.blank_nvm_mode, 1);
  EXPECT_EQ(hw_.sr_size, 2048u);
  EXPECT_EQ(Count(Log(), "NVM init error: unsupported blank mode.\n"), 1);
  EXPECT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_TRUE(dev().Commands().empty());
  dev().SetRegister(0xB6108, 0x40);
  EXPECT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.blank_nvm_mode, 0);
}

// The model's firmware has no erase command yet.
TEST_F(NorlNvmTest, EraseAsksForTheModuleSizeFirst) {
  // The erase command has to carry the module's size, so the call first reads it from the Shadow
  // RAM: word 6, byte offset 12.
  dev().SetShadowRamWord(6, 0x1234);  // size word of module 5
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  // After this the log holds just the size read and the erase, in that order.
  dev().ClearCommands();
  EXPECT_EQ(norl_aq_erase_nvm(&hw_, 5, nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev().Commands().size(), 2u);
  const NORL_AQ_DESC& read = dev().Commands()[0].desc;
  EXPECT_EQ(read.opcode, 0x0701);
  EXPECT_EQ(norl_desc_get16(&read, 16), 12);
  EXPECT_EQ(norl_desc_get8(&read, 19), 0x01);
  EXPECT_EQ(norl_desc_get16(&read, 22), 2);
  const NORL_AQ_DESC& erase = dev().Commands()[1].desc;
  EXPECT_EQ(erase.opcode, 0x0702);
  // No buffer flag, since an erase carries no data.
  EXPECT_EQ(erase.flags, NORL_AQ_FLAG_SI);
  EXPECT_EQ(norl_desc_get16(&erase, 20), 5);
  EXPECT_EQ(norl_desc_get16(&erase, 22), 0x1234);
  EXPECT_EQ(norl_desc_get16(&erase, 16), 0);
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlNvmTest, UpdateCarriesItsFlagsAndData) {
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  dev().ClearCommands();
  std::uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  // The offset is in bytes: 0x10 is word 8, and bytes 11 22 make 0x2211 there.
  EXPECT_EQ(norl_aq_update_nvm(&hw_, 0, 0x10, 4, data, true, true, 0x20, nullptr), NORL_SUCCESS);
  const SeenCommand& c = dev().Commands()[0];
  EXPECT_EQ(c.desc.flags, 0x3400);
  EXPECT_EQ(norl_desc_get8(&c.desc, 19), 0x61);
  EXPECT_EQ(c.buffer, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(dev().ShadowRamWord(8), 0x2211);
  const std::uint16_t words[2] = {0xA1B2, 0xC3D4};
  // This call counts in words, so it writes words 20 and 21. Its command carries no last-command
  // bit.
  EXPECT_EQ(__norl_write_sr_buf(&hw_, 20, 2, words), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get8(&dev().Commands().back().desc, 19), 0x00);
  EXPECT_EQ(dev().ShadowRamWord(21), 0xC3D4);
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlNvmTest, NvmCommandsWithoutOwnershipAreRefused) {
  std::uint16_t word = 0;
  // Without ownership the firmware refuses the read, and its code 10 is kept in the queue state.
  EXPECT_EQ(norl_read_sr_word(&hw_, 3, &word), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.adminq.sq_last_status, 10u);
  // This variant takes and returns ownership itself. The 10 read below is word 3 of the pattern, 3
  // * 3 + 1, and has nothing to do with the status above.
  EXPECT_EQ(norl_read_sr_word_owned(&hw_, 3, &word), NORL_SUCCESS);
  EXPECT_EQ(word, 10);
  EXPECT_FALSE(dev().HoldsResource(1));
}

struct AccessCase {
  std::uint32_t command;
  std::uint32_t config;  // without the device id
  std::uint32_t offset;
  std::uint32_t size;
  NORL_STATUS status;
  // Whether a register write must reach the device.
  bool writes;
};

class NorlNvmAccessTest : public NorlNvmTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(NorlNvmAccessTest, RegisterAccessOfNvmTools) {
  const AccessCase& c = GetParam();
  // The register starts with a value unlike the one to be written, so a read and a write can be
  // told apart.
  dev().SetRegister(c.offset, 0xCAFEF00D);
  // The upper half of the config must name the adapter's device id, so it is added at run time.
  NORL_NVM_ACCESS_CMD cmd{c.command, c.config | (static_cast<std::uint32_t>(hw_.device_id) << 16),
                          c.offset, c.size};
  NORL_NVM_ACCESS_DATA data;
  data.regval = 0x600D;
  EXPECT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), c.status);
  EXPECT_EQ(!dev().Writes().empty(), c.writes);
  if (c.status == NORL_SUCCESS && c.command == 11) EXPECT_EQ(data.regval, 0xCAFEF00D);
  if (c.writes) EXPECT_EQ(dev().Register(c.offset), 0x600Du);
}

// Command 11 reads and 12 writes; 13 is refused. Register 0x82044 may be read but not written, and
// 0x82080 not even read. The size must be 4, and the low config half must be 0x100 exactly: 0x101,
// 0x200 and 0x1100 fail.
NORL_INSTANTIATE(
    Requests, NorlNvmAccessTest,
    ::testing::Values(AccessCase{12, 0x100, 0x82044, 4, NORL_ERR_OUT_OF_RANGE, false},
                      AccessCase{12, 0x100, 0x82040, 4, NORL_SUCCESS, true},
                      AccessCase{12, 0x100, 0x81FFC, 4, NORL_SUCCESS, true},
                      AccessCase{11, 0x100, 0x82044, 4, NORL_SUCCESS, false},
                      AccessCase{11, 0x100, 0x8203C, 4, NORL_SUCCESS, false},
                      AccessCase{11, 0x100, 0x82080, 4, NORL_ERR_OUT_OF_RANGE, false},
                      AccessCase{11, 0x100, 0xB6100, 2, NORL_ERR_PARAM, false},
                      AccessCase{11, 0x200, 0xB6100, 4, NORL_ERR_PARAM, false},
                      AccessCase{11, 0x101, 0xB6100, 4, NORL_ERR_PARAM, false},
                      AccessCase{11, 0x1100, 0xB6100, 4, NORL_ERR_PARAM, false},
                      AccessCase{13, 0x100, 0xB6100, 4, NORL_ERR_PARAM, false}));

NORL_TEST(NorlNvmTest, NvmToolFeaturesAndForeignDevice) {
  // This config value asks for the feature block instead of a register.
  NORL_NVM_ACCESS_CMD cmd{11, 0x0F0E | (static_cast<std::uint32_t>(hw_.device_id) << 16), 0, 16};
  NORL_NVM_ACCESS_DATA data;
  // Filled with a non-zero byte, so the zeros in the reply must have been written by the call.
  std::memset(&data, 0xEE, sizeof(data));
  ASSERT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), NORL_SUCCESS);
  const std::uint8_t expected[16] = {0, 5, 16, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(data.bytes, expected, 16), 0);
  // One byte short of the 16-byte block.
  cmd.data_size = 15;
  EXPECT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), NORL_ERR_NO_MEMORY);
  cmd.config = 0x0F0E | (static_cast<std::uint32_t>(hw_.device_id + 1) << 16);
  // The size is valid again, so the foreign device id is the one reason left for the refusal.
  cmd.data_size = 16;
  EXPECT_EQ(norl_handle_nvm_access(&hw_, &cmd, &data), NORL_ERR_PARAM);
}

// Preserved fields area at word 0x100 with a TLV of type 0x0A and the PBA block.
class NorlPbaTest : public NorlNvmTest {
 protected:
  // The area starts at 0x100 with its length. The first TLV has type, length 2 and two data words,
  // so the next begins at 0x101 + 2 + 2 = 0x105. The PBA block's first data word is its section
  // size, which counts itself: 6 is one size word plus five words of text.
  void Layout(std::uint16_t tlv_length, std::uint16_t section_size, std::uint16_t pba_type = 0x16) {
    dev().SetShadowRamWord(0x40, 0x100);
    dev().SetShadowRamWord(0x100, 0x20);
    dev().SetShadowRamWord(0x101, 0x0A);
    dev().SetShadowRamWord(0x102, 2);
    dev().SetShadowRamWord(0x105, pba_type);
    dev().SetShadowRamWord(0x106, tlv_length);
    dev().SetShadowRamWord(0x107, section_size);
    const char text[] = "G12345-003";
    for (int i = 0; i < 5; ++i) {
      // The first character goes into the high byte: "G1" becomes 0x4731.
      dev().SetShadowRamWord(0x108 + i, static_cast<std::uint16_t>((text[2 * i] << 8) | text[2 * i + 1]));
    }
  }
};

NORL_TEST(NorlPbaTest, StringReadHighByteFirst) {
  Layout(6, 6);
  std::uint16_t tlv = 0;
  std::uint16_t length = 0;
  ASSERT_EQ(norl_get_pfa_module_tlv(&hw_, &tlv, &length, 0x16), NORL_SUCCESS);
  // The search returns the word number of the type word, not of the data.
  EXPECT_EQ(tlv, 0x105);
  EXPECT_EQ(length, 6);
  // Ten characters and the closing zero need 11 bytes; the call with 10 is refused below.
  std::vector<std::uint8_t> text(11, 0xEE);
  ASSERT_EQ(norl_read_pba_string(&hw_, text.data(), 11), NORL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "G12345-003");
  EXPECT_FALSE(dev().HoldsResource(1));
  EXPECT_EQ(norl_read_pba_string(&hw_, text.data(), 10), NORL_ERR_PARAM);
  EXPECT_EQ(Count(Log(), "Buffer too small for PBA data.\n"), 1);
}

struct PbaCase {
  std::uint16_t tlv_length;
  std::uint16_t section_size;
  std::uint16_t type;
  NORL_STATUS status;
  const char* message;
};

class NorlPbaFaultTest : public NorlPbaTest, public ::testing::WithParamInterface<PbaCase> {};

TEST_P(NorlPbaFaultTest, BadBlocksRefused) {
  const PbaCase& c = GetParam();
  Layout(c.tlv_length, c.section_size, c.type);
  // The fill must survive, which shows that a refused block leaves the caller's buffer alone.
  std::vector<std::uint8_t> text(64, 0xEE);
  EXPECT_EQ(norl_read_pba_string(&hw_, text.data(), 64), c.status);
  EXPECT_EQ(text, std::vector<std::uint8_t>(64, 0xEE));
  EXPECT_EQ(Count(Log(), c.message), 1);
}

// A section size of 7 exceeds the TLV length of 6, and 0 is no size at all. TLV length 0 and a
// missing type 0x16 log the same text but differ in status.
NORL_INSTANTIATE(
    Blocks, NorlPbaFaultTest,
    ::testing::Values(PbaCase{6, 7, 0x16, NORL_ERR_INVAL_SIZE, "Invalid PBA Block TLV size.\n"},
                      PbaCase{6, 0, 0x16, NORL_ERR_INVAL_SIZE, "Invalid PBA Block TLV size.\n"},
                      PbaCase{0, 0, 0x16, NORL_ERR_INVAL_SIZE, "Failed to read PBA Block TLV.\n"},
                      PbaCase{6, 6, 0x17, NORL_ERR_DOES_NOT_EXIST, "Failed to read PBA Block TLV.\n"}));

}  // namespace
}  // namespace norl_test
