#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "sim/devices/spi_eeprom.h"
#include "sim/devices/tests/varn_bench.h"
#include "sim/nvm_image.h"

namespace sim::varntest {
namespace {

std::uint16_t Sum(const std::vector<std::uint16_t>& w, std::uint32_t first, std::uint32_t last) {
  std::uint16_t s = 0;
  for (std::uint32_t i = first; i <= last; ++i) s = static_cast<std::uint16_t>(s + w[i]);
  return s;
}

// ---- checksum rules ----

TEST(VarnChecksumRule, EepromPartsSumTheHeadAndTheSectionsBehindPointers3To14) {
  std::vector<std::uint16_t> w(512, 0xFFFF);
  for (std::uint32_t i = 0; i < 0x40; ++i) w[i] = static_cast<std::uint16_t>(i);
  for (std::uint32_t i = 3; i <= 0x0E; ++i) w[i] = 0xFFFF;
  w[0x04] = 0x100;  // pointer word 4 counts on EEPROM parts
  w[0x100] = 2;
  w[0x101] = 0x1111;
  w[0x102] = 0x2222;
  w[0x103] = 0x4444;  // past the section
  w[0x0E] = 0x110;
  w[0x110] = 0;  // empty section
  const std::uint16_t head = Sum(w, 0, 0x3E);
  EXPECT_EQ(VarnChecksum(VarnGeneration::kFrandle, w), static_cast<std::uint16_t>(0xBABA - head - 0x3333));
  EXPECT_EQ(VarnChecksum(VarnGeneration::kSulvek, w), static_cast<std::uint16_t>(0xBABA - head - 0x3333));
  // Yarvel skips pointer words 4 and 5.
  EXPECT_EQ(VarnChecksum(VarnGeneration::kYarvel, w), static_cast<std::uint16_t>(0xBABA - head));
}

TEST(VarnChecksumRule, YarvelCountsOnlyPointersAndSectionsInsideTheShadowRam) {
  std::vector<std::uint16_t> w(0x200, 0);
  w[0x06] = 0x1F0;
  w[0x1F0] = 0x0F;  // ends at 0x1FF: inside
  w[0x1FF] = 0x0100;
  w[0x07] = 0x1F8;
  w[0x1F8] = 0x08;  // 0x1F8 + 8 = 0x200 reaches the size: nothing
  w[0x08] = 0x200;  // at the size: nothing
  const std::uint16_t head = Sum(w, 0, 0x3E);
  const std::uint16_t section = Sum(w, 0x1F1, 0x1FF);
  EXPECT_EQ(VarnChecksum(VarnGeneration::kYarvel, w), static_cast<std::uint16_t>(0xBABA - head - section));
}

TEST(VarnChecksumRule, MendoSumsSixtySixWordsAndFixedSizeSections) {
  std::vector<std::uint16_t> w(0x400, 0);
  for (std::uint32_t i = 0; i <= 0x41; ++i) w[i] = static_cast<std::uint16_t>(0x100 + i);
  for (std::uint32_t i = 2; i <= 0x0E; ++i) w[i] = 0xFFFF;
  w[0x3F] = 0x7777;  // the checksum word itself is not summed
  w[0x02] = 0x200;   // length-word section
  w[0x200] = 3;
  w[0x201] = 1;
  w[0x202] = 2;
  w[0x203] = 4;
  w[0x06] = 0x300;  // 36 words from the pointed word, whatever it holds
  for (std::uint32_t k = 0; k < 40; ++k) w[0x300 + k] = 0x10;
  w[0x07] = 0x380;  // 8 words
  for (std::uint32_t k = 0; k < 10; ++k) w[0x380 + k] = 0x1000;
  w[0x04] = 0x200;  // never followed
  std::uint16_t expected = static_cast<std::uint16_t>(Sum(w, 0, 0x41) - 0x7777);
  expected = static_cast<std::uint16_t>(expected + 7 + 36 * 0x10 + 8 * 0x1000);
  EXPECT_EQ(VarnChecksum(VarnGeneration::kMendo, w), static_cast<std::uint16_t>(0xBABA - expected));
  EXPECT_EQ(VarnChecksum(VarnGeneration::kMendoEmA, w), static_cast<std::uint16_t>(0xBABA - expected));
}

class VarnFactoryImage : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(VarnFactoryImage, EveryGenerationsImageSatisfiesItsOwnRule) {
  VarnBench b(GetParam());
  VarnAdapter& a = b.model().adapter();
  std::vector<std::uint16_t> words(a.nvm_words());
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = a.ReadNvmWord(i);
  EXPECT_EQ(words[0x3F], VarnChecksum(b.row().generation, words));
  EXPECT_EQ(words[0x15], 0x2041);
  EXPECT_EQ(words[0x16], 0x3B07);
  if (VarnHasShadowRam(b.row().generation)) {
    EXPECT_EQ(words[0] & 0xC0, 0x40);
    EXPECT_EQ(a.shadow()->valid_bank(), 0);
  }
  // Corrupting a counted word breaks the rule.
  words[0x20] ^= 1;
  EXPECT_NE(words[0x3F], VarnChecksum(b.row().generation, words));
}

INSTANTIATE_TEST_SUITE_P(AllMacTypes, VarnFactoryImage,
                         ::testing::Values(VARN_DEV_ID_SULVEK_FIBER_A, VARN_DEV_ID_FRANDLE_SFP,
                                           VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_MENDO_COPPER,
                                           VARN_DEV_ID_MENDOEM_X_SFP, VARN_DEV_ID_MENDOEM_A_SFP));

// ---- SPI EEPROM behind EEC ----

TEST(VarnEec, FieldsTellPresenceAddressWidthAndSize) {
  struct Case {
    nlohmann::json model;
    std::uint32_t expected;  // bits 8, 10 and 11-14
  };
  const Case cases[] = {
      {{{"eeprom_words", 1024}}, kEecPres | 1u << 10 | 4u << 11},
      {{{"eeprom_words", 256}, {"eeprom_address_bits", 8}, {"eeprom_page_words", 8}}, kEecPres | 2u << 11},
      {{{"eeprom_words", 64}, {"eeprom_address_bits", 8}, {"eeprom_page_words", 8}}, kEecPres},
      {{{"eeprom_present", false}}, 1u << 10 | 4u << 11},
  };
  for (const Case& c : cases) {
    VarnBench b(VARN_DEV_ID_FRANDLE_SFP, c.model);
    EXPECT_EQ(b.Rd(0x10010) & 0x7F00u, c.expected) << c.model.dump();
  }
  VarnBench yarvel(VARN_DEV_ID_YARVEL_COPPER);
  EXPECT_EQ(yarvel.Rd(0x10010) & 0x7F00u, kEecPres | 5u << 11);  // 2048-word Shadow RAM
  VarnBench mendo(VARN_DEV_ID_MENDOEM_A_SFP);
  EXPECT_EQ(mendo.Rd(0x15FF8) & 0x7F00u, kEecPres | 7u << 11);  // 8192 words
}

TEST(VarnSpiEeprom, LinesReachThePartOnlyWhileGrantedAndUnderTheNvmSyncBit) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  // Without the request the lines go nowhere.
  b.Wr(0x10010, 0);
  b.Wr(0x10010, kEecSk);
  b.Wr(0x10010, kEecCs);
  EXPECT_TRUE(b.model().adapter().eeprom()->command_log().empty());
  ASSERT_TRUE(b.TakeSync(0x1));
  ASSERT_TRUE(b.Request());
  const auto bytes = b.Spi({0x03, 0x00, 0x2A}, 4);  // words 0x15 and 0x16, low byte first
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x20, 0x07, 0x3B}));
  b.Release();
  b.GiveSync(0x1);
  EXPECT_TRUE(b.model().misuse_log().empty());
  // Selecting the part without the sync bit is misuse.
  ASSERT_TRUE(b.Request());
  b.Spi({0x05}, 1);
  b.Release();
  EXPECT_EQ(b.model().misuse_log().size(), 1u);
  b.ExpectMisuse();
}

TEST(VarnSpiEeprom, EightBitPartsTakeTheNinthAddressBitInTheOpcode) {
  VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A, {{"eeprom_words", 256}, {"eeprom_address_bits", 8}, {"eeprom_page_words", 8}});
  VarnAdapter& a = b.model().adapter();
  a.WriteNvmWord(200, 0xA1B2);
  a.WriteNvmWord(72, 0x0C0D);
  ASSERT_TRUE(b.TakeSync(0x1));
  ASSERT_TRUE(b.Request());
  // Word 200 is byte 400 = 0x190: A8 set, address byte 0x90.
  EXPECT_EQ(b.Spi({0x0B, 0x90}, 2), (std::vector<std::uint8_t>{0xB2, 0xA1}));
  EXPECT_EQ(b.Spi({0x03, 0x90}, 2), (std::vector<std::uint8_t>{0x0D, 0x0C}));  // byte 0x90: word 72
  // Writing word 130 (byte 0x104) with 0x0A.
  b.Spi({0x06}, 0);
  b.Spi({0x0A, 0x04, 0x34, 0x12}, 0);
  advance_ns(10'000'000);
  EXPECT_EQ(a.ReadNvmWord(130), 0x1234);
  b.Release();
  b.GiveSync(0x1);
}

TEST(VarnSpiEeprom, WritesNeedEnableWrapInTheirPageAndKeepThePartBusy) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_page_words", 32}, {"eeprom_write_cycle_us", 5000}});
  VarnAdapter& a = b.model().adapter();
  SpiEeprom& e = *a.eeprom();
  const std::uint16_t next_page = a.ReadNvmWord(0x40);
  ASSERT_TRUE(b.TakeSync(0x1));
  ASSERT_TRUE(b.Request());
  // Without write enable nothing is written.
  b.Spi({0x02, 0x01, 0x00, 0x11, 0x22}, 0);
  EXPECT_EQ(a.ReadNvmWord(0x80), 0xFFFF);
  EXPECT_EQ(e.writes_without_enable(), 1u);
  // Three words from the last word of a 32-word page: the last two wrap to the page start.
  b.Spi({0x06}, 0);
  b.Spi({0x02, 0x00, 0x7E, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30}, 0);
  EXPECT_EQ(b.Spi({0x05}, 1)[0] & 1, 1);  // busy
  b.Spi({0x03, 0x00, 0x00}, 2);           // ignored while busy
  EXPECT_EQ(e.ignored_while_busy(), 1u);
  advance_ns(5'000'000);
  EXPECT_EQ(b.Spi({0x05}, 1)[0] & 3, 0);  // done, write enable spent
  EXPECT_EQ(a.ReadNvmWord(0x3F), 0x1001);
  EXPECT_EQ(a.ReadNvmWord(0x20), 0x2002);
  EXPECT_EQ(a.ReadNvmWord(0x21), 0x3003);
  EXPECT_EQ(a.ReadNvmWord(0x40), next_page);  // the next page is untouched
  ASSERT_EQ(e.write_cycles().size(), 1u);
  EXPECT_EQ(e.write_cycles()[0].count, 6u);
  // Reads run on past the end of the part from its start.
  EXPECT_EQ(b.Spi({0x03, 0x07, 0xFE}, 4), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(a.ReadNvmWord(1023)),
                                                                       static_cast<std::uint8_t>(a.ReadNvmWord(1023) >> 8),
                                                                       static_cast<std::uint8_t>(a.ReadNvmWord(0)),
                                                                       static_cast<std::uint8_t>(a.ReadNvmWord(0) >> 8)}));
  b.Release();
  b.GiveSync(0x1);
  // The words survive a power cycle.
  b.Reload();
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x20), 0x2002);
}

// Step-indexed faults on the EEPROM: a four-word page write whose second
// word is the n-th programmed since power-up. A failing word keeps its old
// value and the part goes on; at a power loss the words from there on stay
// old, the part stays busy and nothing the adapter starts completes.
struct EepromFaultCase {
  const char* knob;
  bool power_loss;
};

class VarnEepromFault : public ::testing::TestWithParam<EepromFaultCase> {};

TEST_P(VarnEepromFault, TheNthWordOfAWriteCycle) {
  const EepromFaultCase& c = GetParam();
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_page_words", 32}, {c.knob, 2}});
  VarnAdapter& a = b.model().adapter();
  std::uint16_t old[4];
  for (int k = 0; k < 4; ++k) old[k] = a.ReadNvmWord(0x20 + k);
  ASSERT_TRUE(b.TakeSync(0x1));
  ASSERT_TRUE(b.Request());
  b.Spi({0x06}, 0);
  b.Spi({0x02, 0x00, 0x40, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40}, 0);
  advance_ns(10'000'000);
  EXPECT_EQ(a.ReadNvmWord(0x20), 0x1001);
  EXPECT_EQ(a.ReadNvmWord(0x21), old[1]);
  EXPECT_EQ(a.ReadNvmWord(0x22), c.power_loss ? old[2] : 0x3003);
  EXPECT_EQ(a.ReadNvmWord(0x23), c.power_loss ? old[3] : 0x4004);
  EXPECT_EQ(a.power_lost(), c.power_loss);
  EXPECT_EQ(a.words_programmed(), c.power_loss ? 2u : 4u);
  // Afterwards: the part takes the next write, or stays busy for good.
  EXPECT_EQ(b.Spi({0x05}, 1)[0] & 1, c.power_loss ? 1 : 0);
  b.Spi({0x06}, 0);
  b.Spi({0x02, 0x00, 0x50, 0x05, 0x50}, 0);
  advance_ns(10'000'000);
  EXPECT_EQ(a.ReadNvmWord(0x28), c.power_loss ? 0xFFFF : 0x5005);
  b.Release();
  b.GiveSync(0x1);
  // The controller's word registers: done, or never done.
  b.Wr(kEerd, 0x20u << 2 | 1);
  advance_ns(1'000'000);
  EXPECT_EQ((b.Rd(kEerd) & 0x2) != 0, !c.power_loss);
  // A power-up finds the words as the cut left them, and counts afresh.
  b.Reload();
  VarnAdapter& again = b.model().adapter();
  EXPECT_FALSE(again.power_lost());
  EXPECT_EQ(again.words_programmed(), 0u);
  EXPECT_EQ(again.ReadNvmWord(0x20), 0x1001);
  EXPECT_EQ(again.ReadNvmWord(0x21), old[1]);
  EXPECT_EQ(again.ReadNvmWord(0x23), c.power_loss ? old[3] : 0x4004);
}

INSTANTIATE_TEST_SUITE_P(Knobs, VarnEepromFault,
                         ::testing::Values(EepromFaultCase{"nvm_write_fail_at", false},
                                           EepromFaultCase{"nvm_power_loss_at", true}),
                         [](const ::testing::TestParamInfo<EepromFaultCase>& info) {
                           return std::string(info.param.power_loss ? "PowerLoss" : "WriteFails");
                         });

// A part whose image file the user cannot write is write-protected: the
// status shows the block-protect bits, and neither a bit-banged write nor a
// word write programs anything or starts a write cycle.
TEST(VarnSpiEeprom, AnImageThatCannotBeWrittenIsABlockProtectedPart) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("torq-varn-wp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "e.nvm";
  std::ofstream(file, std::ios::binary) << std::string(1024, '\x5A');
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  std::string error;
  auto image = NvmImage::Open(file, 1024, 0xFF, &error);
  ASSERT_TRUE(image) << error;
  SpiEepromConfig config;
  SpiEeprom part(config, image);
  auto send = [&part](const std::vector<std::uint8_t>& bytes) {
    part.Drive(false, false, false);
    for (std::uint8_t byte : bytes)
      for (int bit = 7; bit >= 0; --bit) {
        part.Drive(false, false, ((byte >> bit) & 1) != 0);
        part.Drive(false, true, ((byte >> bit) & 1) != 0);
      }
    part.Drive(false, false, false);
    part.Drive(true, false, false);
  };
  EXPECT_TRUE(part.write_protected());
  EXPECT_EQ(part.status(), 0x0C);
  send({0x06});
  EXPECT_EQ(part.status(), 0x0E);
  send({0x02, 0x00, 0x10, 0x11, 0x22});
  EXPECT_EQ(part.status(), 0x0C) << "no write cycle, write enable ended";
  EXPECT_EQ(part.ReadWord(8), 0x5A5A);
  EXPECT_TRUE(part.write_cycles().empty());
  part.WriteWord(9, 0x1234);
  EXPECT_EQ(part.ReadWord(9), 0x5A5A);
  EXPECT_FALSE(image->dirty());
  // The same part on storage it can write takes both.
  SpiEeprom open(config, NvmImage::Open({}, 1024, 0xFF, &error));
  EXPECT_FALSE(open.write_protected());
  EXPECT_EQ(open.status(), 0x00);
  open.WriteWord(9, 0x1234);
  EXPECT_EQ(open.ReadWord(9), 0x1234);
  std::filesystem::remove_all(dir);
}

// ---- Shadow RAM commit (Yarvel) ----

TEST(VarnShadowCommit, EecStartsACommitThatWritesTheOtherBankAndFlipsTheBankBit) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"commit_ms", 20}});
  VarnAdapter& a = b.model().adapter();
  EXPECT_NE(b.Rd(0x10010) & (1u << 26), 0u);  // nothing pending at power-up
  EXPECT_EQ(b.Rd(0x10010) & (1u << 25), 0u);  // bank 0
  ASSERT_TRUE(b.TakeSync(0x1));
  b.Wr(kEewr, 0x5A5Au << 16 | 0x41u << 2 | 1);
  advance_ns(10'000);
  b.Wr(0x10010, b.Rd(0x10010) | (1u << 23));
  EXPECT_EQ(b.Rd(0x10010) & (1u << 26), 0u);
  EXPECT_NE(b.Rd(0x10160) & 0x10u, 0u);  // the hardware holds the NVM while it commits
  advance_ns(20'000'000);
  const std::uint32_t eec = b.Rd(0x10010);
  EXPECT_NE(eec & (1u << 26), 0u);
  EXPECT_NE(eec & (1u << 25), 0u);
  EXPECT_EQ(b.Rd(0x10160) & 0x10u, 0u);
  EXPECT_EQ(b.ImageWord(4096 + 2 * 0x41), 0x5A5A);
  EXPECT_EQ(b.ImageWord(4096) & 0xC0, 0x40);
  EXPECT_EQ(b.ImageWord(0) & 0xC0, 0x00);  // the old bank no longer loads
  // A second commit goes back to bank 0.
  b.Wr(0x10010, b.Rd(0x10010) | (1u << 23));
  advance_ns(20'000'000);
  EXPECT_EQ(b.Rd(0x10010) & (1u << 25), 0u);
  EXPECT_EQ(a.shadow()->commits(), 2u);
  b.GiveSync(0x1);
  b.Reload();
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x41), 0x5A5A);
  EXPECT_EQ(b.model().adapter().shadow()->valid_bank(), 0);
}

TEST(VarnShadowCommit, ACommitThatNeverEndsLeavesTheOldWordsForTheNextPowerUp) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"commit_never_done", true}});
  ASSERT_TRUE(b.TakeSync(0x1));
  b.Wr(kEewr, 0x1111u << 16 | 0x42u << 2 | 1);
  advance_ns(10'000);
  b.Wr(0x10010, b.Rd(0x10010) | (1u << 23));
  advance_ns(200'000'000'000ull);
  EXPECT_EQ(b.Rd(0x10010) & (1u << 26), 0u);
  b.GiveSync(0x1);
  b.Reload();
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x42), 0xFFFF);
}

TEST(VarnShadowCommit, WithoutAValidBankTheShadowRamIsBlank) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"no_valid_bank", true}});
  EXPECT_EQ(b.model().adapter().shadow()->valid_bank(), -1);
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x15), 0xFFFF);
  EXPECT_EQ(b.Rd(0x5404), 0u);
}

// ---- host interface ----

std::vector<std::uint8_t> DriverInfo(std::uint8_t function) {
  std::vector<std::uint8_t> c = {0xDD, 5, 0, 0, function, 4, 3, 2, 1, 0, 0, 0};
  c[3] = HostChecksum(c, 9);
  return c;
}

std::uint8_t ReplyStatus(VarnBench& b) { return static_cast<std::uint8_t>(b.Rd(kHicBuffer) >> 16) & 0x1F; }

TEST(VarnHostInterface, TheFirmwareAnswersAfterItsTimeAndChecksTheChecksum) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, {{"host_interface_us", 2000}});
  ASSERT_TRUE(b.TakeSync(0x400));
  EXPECT_EQ(b.HostCommand(DriverInfo(0), 1) & 0x6, 0x2u);  // still running after 1 ms
  advance_ns(1'000'000);
  EXPECT_EQ(b.Rd(kHicr) & 0x7, 0x5u);  // done, status valid
  EXPECT_EQ(ReplyStatus(b), 1);
  ASSERT_EQ(b.model().adapter().driver_versions.size(), 1u);
  const auto& v = b.model().adapter().driver_versions[0];
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.build, 3);
  EXPECT_EQ(v.sub, 4);
  // A wrong checksum is refused; byte 3 = 0xFF carries none.
  std::vector<std::uint8_t> bad = DriverInfo(0);
  bad[3] ^= 1;
  b.HostCommand(bad);
  EXPECT_NE(ReplyStatus(b), 1);
  std::vector<std::uint8_t> unchecked = DriverInfo(0);
  unchecked[3] = 0xFF;
  b.HostCommand(unchecked);
  EXPECT_EQ(ReplyStatus(b), 1);
  b.HostCommand({0x77, 0, 0, 0x89});  // no such command
  EXPECT_NE(ReplyStatus(b), 1);
  b.GiveSync(0x400);
  // Without the manageability sync bit the command is misuse.
  b.HostCommand(DriverInfo(0));
  EXPECT_EQ(b.model().misuse_log().size(), 1u);
  b.ExpectMisuse();
}

TEST(VarnHostInterface, KnobsDisableSilenceOrCorruptTheAnswer) {
  {
    VarnBench off(VARN_DEV_ID_YARVEL_COPPER, {{"host_interface_enabled", false}});
    EXPECT_EQ(off.Rd(kHicr) & 1, 0u);
    ASSERT_TRUE(off.TakeSync(0x400));
    EXPECT_EQ(off.HostCommand(DriverInfo(0)) & 2, 0u);
    EXPECT_TRUE(off.model().adapter().host_commands.empty());
    off.GiveSync(0x400);
  }
  {
    VarnBench silent(VARN_DEV_ID_YARVEL_COPPER, {{"host_interface_silent", true}});
    ASSERT_TRUE(silent.TakeSync(0x400));
    EXPECT_EQ(silent.HostCommand(DriverInfo(0), 5000) & 2, 2u);
    silent.GiveSync(0x400);
  }
  {
    VarnBench quiet(VARN_DEV_ID_MENDO_COPPER, {{"host_interface_no_status", true}});
    ASSERT_TRUE(quiet.TakeSync(0x400));
    EXPECT_EQ(quiet.HostCommand(DriverInfo(0)) & 0x6, 0u);
    quiet.GiveSync(0x400);
  }
  {
    VarnBench given(VARN_DEV_ID_MENDO_COPPER, {{"host_interface_status", 7}, {"host_interface_oversize", 0x20}});
    ASSERT_TRUE(given.TakeSync(0x400));
    given.HostCommand(DriverInfo(0));
    EXPECT_EQ(ReplyStatus(given), 7);
    EXPECT_EQ((given.Rd(kHicBuffer) >> 8) & 0xFF, 0x20u);
    given.GiveSync(0x400);
  }
}

std::vector<std::uint8_t> ShadowRead(std::uint32_t word, std::uint32_t count) {
  const std::uint32_t address = 2 * word, bytes = 2 * count;
  return {0x31, 0x00, 0x06, 0xFF,
          static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes), 0, 0, 0, 0, 0, 0};
}

std::vector<std::uint8_t> ShadowWrite(std::uint32_t word, std::uint16_t value) {
  const std::uint32_t address = 2 * word;
  return {0x33, 0x00, 0x0A, 0xFF,
          static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          0x00, 0x02, 0, 0, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0, 0};
}

TEST(VarnHostInterface, ShadowRamReadsComeBackTwoWordsARegisterFrom0x1580C) {
  VarnBench b(VARN_DEV_ID_MENDOEM_A_SFP);
  VarnAdapter& a = b.model().adapter();
  for (std::uint32_t i = 0; i < 512; ++i) a.WriteNvmWord(0x400 + i, static_cast<std::uint16_t>(0x9000 + i));
  ASSERT_TRUE(b.TakeSync(0x401));
  b.HostCommand(ShadowRead(0x400, 512));
  const std::uint32_t header = b.Rd(kHicBuffer);
  EXPECT_EQ(header & 0xFF, 0x31u);
  // 1,024 data bytes and 8 more header bytes: 0x408, bits 8-10 in bits 5-7 of byte 2.
  EXPECT_EQ((header >> 8) & 0xFF, 0x08u);
  EXPECT_EQ((header >> 16) & 0xFF, 0x81u);
  EXPECT_EQ(b.Rd(0x1580C), 0x90019000u);
  EXPECT_EQ(b.Rd(0x1580C + 4 * 255), 0x91FF91FEu);
  // An odd count fills the low half of the last register.
  b.Wr(0x1580C + 4, 0);
  b.HostCommand(ShadowRead(0x15, 3));
  EXPECT_EQ(b.Rd(0x1580C), 0x3B072041u);
  EXPECT_EQ(b.Rd(0x1580C + 4) & 0xFFFF, a.ReadNvmWord(0x17));
  EXPECT_EQ((b.Rd(kHicBuffer) >> 8) & 0xFF, 8u + 6u);
  // More than 512 words, or past the Shadow RAM, is refused.
  b.HostCommand(ShadowRead(0, 513));
  EXPECT_NE(ReplyStatus(b), 1);
  b.HostCommand(ShadowRead(8191, 2));
  EXPECT_NE(ReplyStatus(b), 1);
  b.GiveSync(0x401);
  EXPECT_TRUE(b.model().misuse_log().empty());
  // A read without the NVM bit is misuse even with the manageability bit.
  ASSERT_TRUE(b.TakeSync(0x400));
  b.HostCommand(ShadowRead(0, 1));
  EXPECT_EQ(b.model().misuse_log().size(), 1u);
  b.GiveSync(0x400);
  b.ExpectMisuse();
}

TEST(VarnHostInterface, ShadowRamWriteAndCommitSurviveThePowerCycle) {
  VarnBench b(VARN_DEV_ID_MENDO_COPPER);
  ASSERT_TRUE(b.TakeSync(0x401));
  b.HostCommand(ShadowWrite(0x44, 0xD00D));
  EXPECT_EQ(ReplyStatus(b), 1);
  b.HostCommand(ShadowWrite(0x45, 0xF00D));
  b.GiveSync(0x1);
  b.HostCommand({0x36, 0, 0, 0xFF});
  EXPECT_EQ(ReplyStatus(b), 1);
  b.GiveSync(0x400);
  EXPECT_EQ(b.model().adapter().shadow()->valid_bank(), 1);
  ASSERT_TRUE(b.TakeSync(0x401));
  b.HostCommand(ShadowWrite(0x46, 0xBAD0));  // never committed
  b.GiveSync(0x401);
  b.Reload();
  VarnAdapter& a = b.model().adapter();
  EXPECT_EQ(a.ReadNvmWord(0x44), 0xD00D);
  EXPECT_EQ(a.ReadNvmWord(0x45), 0xF00D);
  EXPECT_EQ(a.ReadNvmWord(0x46), 0xFFFF);
}

TEST(VarnHostInterface, OnlyTheMendoFamilyServesShadowRamCommands) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  ASSERT_TRUE(b.TakeSync(0x401));
  for (const auto& command : {ShadowRead(0, 1), ShadowWrite(0x44, 1), std::vector<std::uint8_t>{0x36, 0, 0, 0xFF}}) {
    b.HostCommand(command);
    EXPECT_NE(ReplyStatus(b), 1) << int{command[0]};
  }
  b.GiveSync(0x401);
  EXPECT_EQ(b.model().adapter().shadow()->commits(), 0u);
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x44), 0xFFFF);
}

TEST(VarnFlashWindow, TheWindowAfterTheRegistersReadsTheFlashAndDropsWritesWithoutWriteEnable) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x2A, 2), 0x2041u);  // word 0x15 of bank 0
  b.model().Write(0, 0x20000 + 0x2A, 2, 0);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x2A, 2), 0x2041u);
}

// Step-indexed faults in a Shadow RAM commit, by EEC (Yarvel) and by the
// firmware (Mendo), at the first word, one in the middle and word 0 (the
// last, which marks the bank valid): the commit never reports done (the
// firmware answers failure), the old bank stays current, and a power-up
// loads the old words; a power loss leaves the commit running for good.
struct CommitFaultCase {
  const char* name;
  std::uint16_t device_id;
  bool firmware;
  bool power_loss;
  int where;  // 0 first, 1 middle, 2 last
};

class VarnCommitFault : public ::testing::TestWithParam<CommitFaultCase> {};

TEST_P(VarnCommitFault, LeavesTheOldBankCurrent) {
  const CommitFaultCase& c = GetParam();
  const std::uint32_t bank_words = FindVarnRow(c.device_id)->bank_bytes / 2;
  const std::uint32_t at = c.where == 0 ? 1 : c.where == 1 ? bank_words / 2 : bank_words;
  VarnBench b(c.device_id, {{c.power_loss ? "nvm_power_loss_at" : "nvm_write_fail_at", at}});
  VarnAdapter& a = b.model().adapter();
  const std::uint16_t old = a.ReadNvmWord(0x41);
  ASSERT_EQ(a.shadow()->valid_bank(), 0);
  if (c.firmware) {
    ASSERT_TRUE(b.TakeSync(0x401));
    b.HostCommand(ShadowWrite(0x41, 0x5A5A));
    b.GiveSync(0x1);
    const std::uint32_t control = b.HostCommand({0x36, 0, 0, 0xFF});
    EXPECT_EQ((control & 0x2) != 0, c.power_loss);  // never answered
    if (!c.power_loss) EXPECT_NE(ReplyStatus(b), 1);
    b.GiveSync(0x400);
  } else {
    ASSERT_TRUE(b.TakeSync(0x1));
    b.Wr(kEewr, 0x5A5Au << 16 | 0x41u << 2 | 1);
    advance_ns(10'000);
    b.Wr(0x10010, b.Rd(0x10010) | (1u << 23));
    advance_ns(1'000'000'000);
    const std::uint32_t eec = b.Rd(0x10010);
    EXPECT_EQ(eec & (1u << 26), 0u);                                  // no done
    EXPECT_EQ((eec & (1u << 23)) != 0, c.power_loss);                 // still running after a power loss
    EXPECT_EQ(eec & (1u << 25), 0u);                                  // bank 0 still
    b.GiveSync(0x1);
  }
  EXPECT_EQ(a.power_lost(), c.power_loss);
  EXPECT_EQ(a.shadow()->valid_bank(), 0);
  EXPECT_EQ(a.shadow()->commits(), 0u);
  EXPECT_EQ(b.ImageWord(0) & 0xC0, 0x40);  // the old bank still loads
  b.Reload();
  EXPECT_EQ(b.model().adapter().shadow()->valid_bank(), 0);
  EXPECT_EQ(b.model().adapter().ReadNvmWord(0x41), old);
}

std::vector<CommitFaultCase> CommitFaultCases() {
  std::vector<CommitFaultCase> cases;
  for (bool firmware : {false, true})
    for (bool power_loss : {false, true})
      for (int where : {0, 1, 2})
        cases.push_back({firmware ? "Mendo" : "Yarvel", firmware ? VARN_DEV_ID_MENDO_COPPER : VARN_DEV_ID_YARVEL_COPPER,
                         firmware, power_loss, where});
  return cases;
}

std::string CommitFaultName(const ::testing::TestParamInfo<CommitFaultCase>& info) {
  const char* where[] = {"First", "Middle", "Last"};
  return std::string(info.param.name) + (info.param.power_loss ? "_PowerLoss_" : "_WriteFails_") +
         where[info.param.where];
}

INSTANTIATE_TEST_SUITE_P(Knobs, VarnCommitFault, ::testing::ValuesIn(CommitFaultCases()), CommitFaultName);

}  // namespace
}  // namespace sim::varntest
