// NVM writes of an open 100G adapter on the fake controller: Shadow RAM
// words and images, the checksum update and its commit, module erase, page
// writes and activation, partial updates, and the completion events that end
// each step.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_pfa.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {
namespace {

// Drives NVM writes through the open adapter and judges them by the admin commands the fake
// recorded, by its flash contents and by the returned status. The fixture loads an image with a
// preserved-field area, opens the adapter and forgets the commands of the open, so counts in the
// tests cover their own calls. Tests steer the fake through Nvm(): refused commands, failing or
// absent completion events, read-only words. A module update runs erase, page writes, then
// activation, and a failure at one step must keep the later ones from being sent. Many tests end
// by checking that NVM ownership (resource 1) and the tools queue reference were given back.
class NorlWrite : public NorlModuleTest {
 protected:
  // The early return is needed because a fatal failure in the base SetUp doesn't stop this
  // function.
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<std::uint8_t> image = BuildImage(SmallLayout());
    PutPfa(image, pfa_);
    fw().SetFlash(image);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    dev().ClearCommands();
  }
  // Byte 19 of the descriptor. In a page write bit 0 marks the last page; in an activation the
  // byte holds the update mode.
  std::uint8_t Flag(const SeenCommand& c) { return reinterpret_cast<const std::uint8_t*>(&c.desc)[19]; }
  // The offset is a 24-bit byte address, low byte first in bytes 16 to 18: 0x246 is stored as 46
  // 02 00.
  std::uint32_t Offset(const SeenCommand& c) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(&c.desc);
    return d[16] | (d[17] << 8) | (d[18] << 16);
  }
  // The length is in bytes, low byte first.
  std::uint16_t Length(const SeenCommand& c) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(&c.desc);
    return static_cast<std::uint16_t>(d[22] | (d[23] << 8));
  }
  // Module 0 is what Shadow RAM writes carry; the Option ROM tests see 0x44 here.
  std::uint16_t ModuleOf(const SeenCommand& c) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(&c.desc);
    return static_cast<std::uint16_t>(d[20] | (d[21] << 8));
  }
  // The module's copy that is not active now.
  std::vector<std::uint8_t> Copy(std::uint32_t start, std::uint32_t size) {
    const std::vector<std::uint8_t>& flash = fw().Flash();
    return {flash.begin() + start, flash.begin() + start + size};
  }
  Pfa pfa_ = MakePfa();
};

// ---- Shadow RAM ----

TEST_F(NorlWrite, AWordIsWrittenAndItsCompletionAwaited) {
  // Word 0x123 goes out as byte offset 0x246 with length 2.
  ASSERT_EQ(OxaWriteEeprom16(handle(), 0x123, 0xBEEF), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().ShadowRamWord(0x123), 0xBEEF);
  const auto writes = CommandsOf(0x0703);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(Offset(writes[0]), 0x246u);
  EXPECT_EQ(Length(writes[0]), 2);
  EXPECT_EQ(ModuleOf(writes[0]), 0);
  EXPECT_NE(Log().find("Flash update complete.\n"), std::string::npos);
  EXPECT_FALSE(dev().HoldsResource(1));
  EXPECT_EQ(family()->tools_queue_references, 0);
  // 0x8000 is the first word number past the Shadow RAM, which fills a bank of 0x10000 bytes.
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x8000, 1), OXA_INVALID_PARAMETER);
  // A read-only word is told apart from other failures by its own status, which the image write
  // relies on to skip such words.
  fake().Nvm().read_only_words.insert(0x124);
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x124, 1), NORL_OXA_RO_WORD);
  EXPECT_NE(Log().find("ERROR: Failed to write the Shadow RAM RO word 0x124\n"), std::string::npos);
}

TEST_F(NorlWrite, TheChecksumIsRecomputedAndCommittedToTheOtherBank) {
  // This changes the working copy alone; the flash bank gets the word with the activation that
  // follows the checksum update.
  ASSERT_EQ(OxaWriteEeprom16(handle(), 0x200, 0x1234), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(handle()), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS);
  const auto activations = CommandsOf(0x0707);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(Flag(activations[0]), 6);  // no module named; update mode 6
  // Bank B now holds the working copy and is the only valid bank.
  const std::vector<std::uint8_t>& flash = fw().Flash();
  // A word's byte address is the bank start plus twice its number: 0x10000 + 0x400 here.
  EXPECT_EQ(FlashWord(flash, 0x10000 + 2 * 0x200), 0x1234);
  EXPECT_EQ(FlashWord(flash, 0x10000 + 2 * 0x3F), dev().ShadowRamWord(0x3F));
  // The top two bits of a bank's first byte read 01 when the bank is valid. Both banks are
  // checked, since two valid ones would leave the choice between them open.
  EXPECT_EQ(flash[0x10000] & 0xC0, 0x40);
  EXPECT_NE(flash[0] & 0xC0, 0x40);
  std::uint32_t bank = 0;
  // The library's own search for the valid bank must agree with the bytes just checked.
  EXPECT_EQ(_OxaNorlGetShadowRamValidBankOffset(handle(), &bank), OXA_SUCCESS);
  EXPECT_EQ(bank, 0x10000u);
}

TEST_F(NorlWrite, AFailedCommitFallsBackToRewritingTheMacWord) {
  // Return code 17 is the firmware's "not implemented". The checksum update then rewrites one
  // word, the first of the MAC table, with the last-command bit set, and still reports success.
  fake().Nvm().activate_return = 17;
  ASSERT_EQ(OxaUpdateEepromChecksum(handle()), OXA_SUCCESS) << Log();
  EXPECT_NE(Log().find("AQ 0x707 failed, trying to read and write Shadow RAM word\n"), std::string::npos);
  const auto writes = CommandsOf(0x0703);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(Offset(writes[0]), 2u * (kPfa + pfa_.mac_data));
  EXPECT_EQ(Flag(writes[0]) & 0x1, 1);
  // Code 5 is an ordinary failure and is passed on, unlike 17.
  fake().Nvm().activate_return = 5;
  EXPECT_EQ(OxaWriteActivate(handle(), 0), NORL_OXA_AQ_COMMAND_FAILED);
  fake().Nvm().activate_return = 17;
  // Not implemented is no failure for a caller that named something.
  EXPECT_EQ(OxaWriteActivate(handle(), 0x1000), OXA_SUCCESS);
  // With 0 the caller named nothing, and now the missing command is reported.
  EXPECT_EQ(OxaWriteActivate(handle(), 0), NORL_OXA_NOT_IMPLEMENTED);
  dev().ClearCommands();
  // This argument alone leads to no command at all, and that counts as success.
  EXPECT_EQ(OxaWriteActivate(handle(), 0x8000), OXA_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
}

struct ImageCase {
  // Length of the image in words, whereas the blocks below are in bytes.
  std::uint32_t words;
  std::vector<std::uint32_t> blocks;  // byte lengths of the block commands
};

class NorlImageBlocks : public NorlWrite, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(NorlImageBlocks, AnImageGoesInBlocksOfAtMost2048Words) {
  const ImageCase& c = GetParam();
  std::vector<std::uint16_t> image(c.words);
  // The image starts as a copy of the device and differs in one word, so pointers and preserved
  // fields stay valid after the write.
  for (std::uint32_t i = 0; i < c.words; ++i) image[i] = dev().ShadowRamWord(i);
  image[0x300] = 0xA5A5;
  ASSERT_EQ(OxaWriteEepromImage(handle(), image.data(), c.words, TRUE, nullptr), OXA_SUCCESS) << Log();
  std::vector<std::uint32_t> blocks;
  for (const SeenCommand& w : CommandsOf(0x0703)) {
    // blocks.size() is the number of blocks seen so far, so this demands that they follow each
    // other without gap or overlap.
    EXPECT_EQ(Offset(w), 4096u * blocks.size());
    blocks.push_back(Length(w));
  }
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(dev().ShadowRamWord(0x300), 0xA5A5);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS);
  // One commit for the whole image, not one for each block.
  EXPECT_EQ(CommandsOf(0x0707).size(), 1u);
}

// 2049 words leave one word, 2 bytes, for a second block. 0x9000 words would need 18 blocks, but
// the write ends at the Shadow RAM's 0x8000 words, which are 16 blocks of 4096 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, NorlImageBlocks,
                         ::testing::Values(ImageCase{1000, {2000}}, ImageCase{2049, {4096, 2}},
                                           ImageCase{0x9000, std::vector<std::uint32_t>(16, 4096)}));

TEST_F(NorlWrite, ReadOnlyWordsAreSkippedWordByWord) {
  std::vector<std::uint16_t> image(0x400);
  for (std::uint32_t i = 0; i < image.size(); ++i) image[i] = dev().ShadowRamWord(i);
  // The previous image lets the word-by-word pass find the words that changed; it is copied before
  // the two edits.
  std::vector<std::uint16_t> previous = image;
  image[0x300] = 0x1111;
  image[0x301] = 0x2222;
  // Read before the write, to show that the read-only word kept its value although the call
  // succeeds.
  const std::uint16_t kept = dev().ShadowRamWord(0x301);
  fake().Nvm().read_only_words.insert(0x301);
  ASSERT_EQ(OxaWriteEepromImage(handle(), image.data(), 0x400, TRUE, previous.data()), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().ShadowRamWord(0x300), 0x1111);
  EXPECT_EQ(dev().ShadowRamWord(0x301), kept);
  // The block, then only the two words that differ from the previous image.
  EXPECT_EQ(CommandsOf(0x0703).size(), 3u);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS);
}

TEST_F(NorlWrite, AHalfWrittenImageGetsNoChecksumAndNoCommit) {
  std::vector<std::uint16_t> image(0x400);
  for (std::uint32_t i = 0; i < image.size(); ++i) image[i] = dev().ShadowRamWord(i);
  image[0x300] = 0x1111;
  // The block's completion reports a failure.
  fake().Nvm().event_retval[0x0703] = 1;
  EXPECT_EQ(OxaWriteEepromImage(handle(), image.data(), 0x400, TRUE, nullptr), NORL_OXA_AQ_COMMAND_FAILED);
  // Neither the checksum command (0x0706) nor the activation (0x0707) may follow, or a mixed image
  // would be sealed as valid.
  EXPECT_TRUE(CommandsOf(0x0706).empty());
  EXPECT_TRUE(CommandsOf(0x0707).empty());
  EXPECT_FALSE(dev().HoldsResource(1));
}

TEST_F(NorlWrite, KeepFlagZeroCarriesTheDeviceMacsIntoTheImage) {
  std::vector<std::uint16_t> image(0x400, 0);
  for (std::uint32_t i = 0; i < image.size(); ++i) image[i] = dev().ShadowRamWord(i);
  std::vector<std::uint16_t> theirs = image;
  // 32 words are eight entries of four words, filled with foreign addresses; the serial address
  // gets its own marker.
  for (std::uint32_t i = 0; i < 32; ++i) theirs[kPfa + pfa_.mac_data + i] = 0x7777;
  for (std::uint32_t i = 0; i < 4; ++i) theirs[kPfa + pfa_.serial_data + i] = 0x6666;
  // Copied before the first call, so the second write starts from the foreign values even if the
  // call changes its buffer.
  std::vector<std::uint16_t> keep = theirs;
  ASSERT_EQ(OxaWriteEepromImage(handle(), theirs.data(), 0x400, FALSE, nullptr), OXA_SUCCESS) << Log();
  // 24 words cover six entries. The fourth word of an entry is no part of the address and isn't
  // compared.
  for (std::uint32_t i = 0; i < 24; ++i) {
    // Entries 0-7 of kind 4 (three words of four) keep the device's addresses.
    if (i % 4 == 3) continue;
    EXPECT_EQ(dev().ShadowRamWord(kPfa + pfa_.mac_data + i), pfa_.words[pfa_.mac_data + i]) << i;
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dev().ShadowRamWord(kPfa + pfa_.serial_data + i), pfa_.words[pfa_.serial_data + i]) << i;
  }
  // With TRUE the image is taken as it stands and the foreign address reaches the device.
  ASSERT_EQ(OxaWriteEepromImage(handle(), keep.data(), 0x400, TRUE, nullptr), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().ShadowRamWord(kPfa + pfa_.mac_data), 0x7777);
}

// ---- completion waits ----

TEST_F(NorlWrite, AFailedCompletionFailsTheWait) {
  fake().Nvm().event_retval[0x0703] = 5;
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x123, 1), NORL_OXA_AQ_COMMAND_FAILED);
  // The write's failing completion is removed first, so the failure below can come from the
  // activation's completion alone.
  fake().Nvm().event_retval.clear();
  fake().Nvm().event_retval[0x0707] = 5;
  EXPECT_EQ(OxaWriteActivate(handle(), 0x1000), NORL_OXA_AQ_COMMAND_FAILED);
}

TEST_F(NorlWrite, UnrelatedEventsAreDroppedAndDoNotHoldTheWait) {
  // An open adapter's waits end at the counter of 80,000,000: 800,000 polls
  // of 50 us (40 s) while events keep coming. The flood below runs against a
  // limit a thousand times lower, so the same rule ends it in 800 polls.
  EXPECT_EQ(family()->completion_counter_limit, 80000000u);
  // Three foreign events arrive while the wait is on; it must discard them and go on to its own.
  fake().Nvm().unrelated_events = 3;
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x123, 1), OXA_SUCCESS);
  fake().Nvm().unrelated_events = 0;
  // A poll that takes an event adds 100 to the counter, so 80,000 allows 800 polls.
  family()->completion_counter_limit = 80000;
  // The completion never comes, and the flood keeps the queue supplied with other events, so
  // nothing but the limit can end the wait.
  fake().Nvm().no_event.insert(0x0703);
  fake().Nvm().flood = true;
  std::uint64_t start = dev().NowUs();
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x123, 2), NORL_OXA_AQ_COMMAND_FAILED);
  fake().Nvm().flood = false;
  // 800 polls of 50 us, each taking an event: the counter alone ended it.
  EXPECT_GE(dev().NowUs() - start, 40000u);
  EXPECT_LT(dev().NowUs() - start, 60000u);
  // Without events each poll waits 100 us more and counts twice: 400 polls
  // of 150 us.
  start = dev().NowUs();
  // An idle poll adds 200, so 80,000 is reached after 400 polls of 150 us, or 60,000 us.
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x123, 3), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_GE(dev().NowUs() - start, 60000u);
  EXPECT_LT(dev().NowUs() - start, 80000u);
}

// ---- module writes ----

class NorlModuleWrite : public NorlWrite {
 protected:
  // The active copy starts here and the inactive one follows directly, at 0x30000 + 0x2000 =
  // 0x32000.
  static constexpr std::uint32_t kOromStart = 0x30000;
  static constexpr std::uint32_t kOromSize = 0x2000;
  // Byte i is seed + 13 * i, cut to 8 bits. As 13 is odd, neighbouring bytes differ and the
  // pattern repeats only after 256 bytes.
  std::vector<std::uint8_t> Data(std::uint32_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 13);
    return data;
  }
};

TEST_F(NorlModuleWrite, AnOptionRomUpdateWritesTheInactiveCopyAndActivatesIt) {
  const std::vector<std::uint8_t> data = Data(kOromSize, 3);
  // Taken before the update, to prove later that the running copy wasn't touched.
  const std::vector<std::uint8_t> active = Copy(kOromStart, kOromSize);
  // The update takes a writable buffer, so it gets a copy and data remains the reference.
  std::vector<std::uint8_t> copy = data;
  ASSERT_EQ(OxaUpdateFlashModule(handle(), OXA_FLASH_MODULE_ID(7), copy.data(), kOromSize), OXA_SUCCESS) << Log();
  const auto erases = CommandsOf(0x0702);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(ModuleOf(erases[0]), 0x44);
  const auto pages = CommandsOf(0x0703);
  // 0x2000 bytes make two pages of 4096.
  ASSERT_EQ(pages.size(), 2u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(ModuleOf(pages[i]), 0x44);
    EXPECT_EQ(Flag(pages[i]) & 0x6, 2) << i;
    // The last-command bit belongs on the final page alone; the fake's activation comes after it.
    EXPECT_EQ(Flag(pages[i]) & 0x1, i + 1 == pages.size() ? 1 : 0) << i;
  }
  const auto activations = CommandsOf(0x0707);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(Flag(activations[0]), 0x12);
  EXPECT_EQ(Copy(kOromStart + kOromSize, kOromSize), data);
  EXPECT_EQ(Copy(kOromStart, kOromSize), active);
  std::vector<std::uint8_t> read(kOromSize);
  // Reading by module id now returns the new bytes, so the activation has made the second copy the
  // active one.
  ASSERT_EQ(OxaReadFlashModule(handle(), OXA_FLASH_MODULE_ID(7), 0, read.data(), kOromSize), OXA_SUCCESS);
  EXPECT_EQ(read, data);
}

TEST_F(NorlModuleWrite, A4097ByteWriteEndsWithAOneBytePage) {
  std::vector<std::uint8_t> data = Data(4097, 9);
  // The length is passed by pointer and is a variable of its own for that reason.
  std::uint32_t length = 4097;
  ASSERT_EQ(_OxaNorlWriteFlashModule(handle(), OXA_FLASH_MODULE_ID(14), data.data(), &length, 0x80), OXA_SUCCESS);
  const auto pages = CommandsOf(0x0703);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Length(pages[0]), 4096);
  EXPECT_EQ(Flag(pages[0]) & 1, 0);
  EXPECT_EQ(Offset(pages[1]), 4096u);
  EXPECT_EQ(Length(pages[1]), 1);
  EXPECT_EQ(Flag(pages[1]) & 1, 1);
  // This lower-level write stops after the pages; activation is a separate step of the update
  // calls.
  EXPECT_TRUE(CommandsOf(0x0707).empty());
  // A length past the module writes nothing and is refused.
  dev().ClearCommands();
  // Module 14 is 0x3000 bytes long, so this is one byte too many.
  length = 0x3001;
  std::vector<std::uint8_t> big(0x3001);
  EXPECT_EQ(_OxaNorlWriteFlashModule(handle(), OXA_FLASH_MODULE_ID(14), big.data(), &length, 0x80),
            OXA_INVALID_PARAMETER);
  EXPECT_TRUE(CommandsOf(0x0703).empty());
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_FALSE(dev().HoldsResource(1));
}

struct FailureCase {
  // Zero-based numbers of the page write attempts that the fake refuses; a repeated page counts as
  // a new attempt.
  std::set<int> refused;
  OXA_STATUS status;
};

class NorlPageFailures : public NorlModuleWrite, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NorlPageFailures, TheFourthFailedPageEndsTheWrite) {
  const FailureCase& c = GetParam();
  fake().Nvm().refused_module_writes = c.refused;
  std::vector<std::uint8_t> data = Data(kOromSize, 1);
  EXPECT_EQ(OxaUpdateFlashModule(handle(), OXA_FLASH_MODULE_ID(7), data.data(), kOromSize), c.status) << Log();
  // No activation follows a failed write.
  EXPECT_EQ(CommandsOf(0x0707).size(), c.status == OXA_SUCCESS ? 1u : 0u);
  EXPECT_FALSE(dev().HoldsResource(1));
}

// Two pages are needed. With {0, 1, 3} attempts 2 and 4 succeed after three failures. With {0, 2,
// 3, 4} attempt 1 writes page one and page two fails three times, yet the write ends, because
// failures add up over the whole write and not per page.
INSTANTIATE_TEST_SUITE_P(Counts, NorlPageFailures,
                         ::testing::Values(FailureCase{{0, 1, 3}, OXA_SUCCESS},
                                           FailureCase{{0, 2, 3, 4}, 0xC86A2F07},
                                           FailureCase{{0, 1, 2, 3}, 0xC86A2F07}));

TEST_F(NorlModuleWrite, APartialUpdateRewritesTheWholeModule) {
  const std::vector<std::uint8_t> active = Copy(kOromStart, kOromSize);
  std::vector<std::uint8_t> piece = Data(16, 0x40);
  // Sixteen bytes at 0x1000, the start of the second page. The call reads the module, lays the
  // piece over it and writes the result to the inactive copy.
  ASSERT_EQ(_OxaNorlUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(7), 0x1000, piece.data(), 16, 0x2080), OXA_SUCCESS)
      << Log();
  std::vector<std::uint8_t> expected = active;
  std::memcpy(expected.data() + 0x1000, piece.data(), 16);
  EXPECT_EQ(Copy(kOromStart + kOromSize, kOromSize), expected);
  // Both pages are written, although the piece touches one.
  EXPECT_EQ(CommandsOf(0x0703).size(), 2u);
}

TEST_F(NorlModuleWrite, APartialUpdateThatCannotReadTheModuleErasesNothing) {
  // The module read fails; the Shadow RAM reads before it and the erase's do not.
  Knob refuse;
  refuse.opcode = 0x0701;
  refuse.return_code = 5;
  refuse.skip = 8;  // the pointer, size and control words read first
  // One refusal is enough; with more, a later read could fail as well and hide which step stopped
  // the update.
  refuse.times = 1;
  dev().AddKnob(refuse);
  std::vector<std::uint8_t> piece = Data(16, 0x40);
  EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(7), 0x1000, piece.data(), 16, 0x2080),
            0xC86A2F07);
  // The module read was the step that failed.
  std::size_t module_reads = 0;
  // Module and offset of each read, shown if the count is wrong, for instance after the number of
  // reads before the module read has changed.
  std::string seen;
  for (const SeenCommand& c : CommandsOf(0x0701)) {
    module_reads += ModuleOf(c) == 0x44 ? 1 : 0;
    seen += std::to_string(ModuleOf(c)) + "/" + std::to_string(Offset(c)) + " ";
  }
  EXPECT_EQ(module_reads, 1u) << seen;  // the first piece, refused
  // The module is read before the erase, so a failed read leaves the inactive copy as it was.
  EXPECT_TRUE(CommandsOf(0x0702).empty());
  EXPECT_TRUE(CommandsOf(0x0703).empty());
}

TEST_F(NorlModuleWrite, RefusedUpdates) {
  std::vector<std::uint8_t> data = Data(0x4000, 1);
  EXPECT_EQ(OxaUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(0), data.data(), 16, 0), 0xC86A2F00);
  // 0x2FF0 + 17 is 0x3001, one byte past the module's 0x3000, so offset and length are checked
  // together. The next call exceeds the size by length alone.
  EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(14), 0x2FF0, data.data(), 17, 0), 0xC86A2F0E);
  EXPECT_EQ(OxaUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(14), data.data(), 0x3001, 0), 0xC86A2F0E);
  EXPECT_TRUE(CommandsOf(0x0702).empty());
  EXPECT_TRUE(CommandsOf(0x0703).empty());
}

TEST_F(NorlModuleWrite, AFailedEraseIsTheEraseResultAndNothingIsWritten) {
  // The erase is accepted and its completion then fails. The direct erase returns that result,
  // while the update below turns it into its own failure status.
  fake().Nvm().event_retval[0x0702] = 5;
  EXPECT_EQ(_OxaNorlEraseFlashModuleFpa(handle(), OXA_FLASH_MODULE_ID(7)), NORL_OXA_AQ_COMMAND_FAILED);
  std::vector<std::uint8_t> data = Data(kOromSize, 1);
  EXPECT_EQ(OxaUpdateFlashModule(handle(), OXA_FLASH_MODULE_ID(7), data.data(), kOromSize), 0xC86A2F07);
  EXPECT_TRUE(CommandsOf(0x0703).empty());
  EXPECT_TRUE(CommandsOf(0x0707).empty());
}

TEST_F(NorlModuleWrite, TheNvmModulesLastPageAsksForAReboot) {
  // Reset by hand, so the value seen afterwards comes from this write and not from the open.
  family()->required_reset = 0;
  std::vector<std::uint8_t> data = Data(0x3000, 1);
  ASSERT_EQ(OxaUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(14), data.data(), 0x3000, 0x80), OXA_SUCCESS);
  EXPECT_EQ(family()->required_reset, 2u);
  family()->required_reset = 0;
  ASSERT_EQ(OxaUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(7), data.data(), 0x2000, 0x80), OXA_SUCCESS);
  // The same call for the Option ROM module leaves the request at zero.
  EXPECT_EQ(family()->required_reset, 0u);
}

TEST_F(NorlModuleWrite, PendingUpdatesAreRolledBackFirstWhenAsked) {
  std::vector<std::uint8_t> caps = Capability(114, 0);
  const std::vector<std::uint8_t> pending_cap = Capability(73, 0x3);  // NVM and Option ROM pending
  // Both capability records go into one reply, one behind the other.
  caps.insert(caps.end(), pending_cap.begin(), pending_cap.end());
  dev().SetCapabilities(0x000B, caps);
  std::uint32_t pending = 0;
  ASSERT_EQ(OxaIsPendingUpdate(handle(), &pending), OXA_SUCCESS);
  EXPECT_EQ(pending, NORL_PENDING_NVM | NORL_PENDING_OROM);
  std::vector<std::uint8_t> data = Data(0x1000, 1);
  std::uint32_t length = 0x1000;
  // Bit 0x40000 asks for the rollback, which goes out as an activation command. The last call uses
  // 0x80 alone with the same updates still pending and sends none.
  ASSERT_EQ(_OxaNorlWriteFlashModule(handle(), OXA_FLASH_MODULE_ID(13), data.data(), &length, 0x40080), OXA_SUCCESS);
  const auto activations = CommandsOf(0x0707);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(Flag(activations[0]), 0x46);
  dev().ClearCommands();
  ASSERT_EQ(_OxaNorlWriteFlashModule(handle(), OXA_FLASH_MODULE_ID(13), data.data(), &length, 0x80), OXA_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x0707).empty());
}

TEST_F(NorlModuleWrite, AReleaseAfterTheFirmwareResetTheQueueDropsTheReference) {
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  ASSERT_EQ(family()->tools_queue_references, 1);
  // The firmware's reset clears the tools queue's registers.
  dev().SetRegister(0x80240, 0);
  // The release reports that the queue was gone but still lowers the count. A count left at 1
  // would make the next user believe the queue was ready.
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  EXPECT_EQ(family()->tools_queue_references, 0);
  // And the queue is taken afresh next time.
  EXPECT_EQ(OxaWriteEeprom16(handle(), 0x123, 5), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->tools_queue_references, 0);
}

}  // namespace
}  // namespace norl_test
