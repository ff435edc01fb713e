// Flash identification over the bit-banged pins of a simulated serial part,
// the status-register writer, and parallel identification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/oxa/src/oxa_flash_manufacturer_code.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"
#include "sim/clock.h"

namespace {

using flash_test::FlashRig;
using flash_test::RigOptions;

// Searches the whole command log, so it tells whether an opcode was sent at some point, not when
// or how often.
bool Sent(const sim::SpiFlash& flash, std::uint8_t opcode) {
  const auto& log = flash.command_log();
  return std::find(log.begin(), log.end(), opcode) != log.end();
}

// One read-out and the row it must select. The three answer bytes are packed into jedec with the
// first byte in bits 23 to 16.
struct JedecCase {
  std::uint32_t jedec;
  // The id expected in the flash info afterwards. It need not equal the first two answer bytes:
  // 0xEF4014 gives 0xEF40, but 0x202011 gives 0x20FD.
  std::uint16_t id;
  const char* name;
  std::uint32_t chip_size;
  std::uint32_t small_sector;
  std::uint8_t small_erase;
  std::uint8_t large_erase;
};

class JedecIdentification : public testing::TestWithParam<JedecCase> {};

TEST_P(JedecIdentification, SelectsTheRowAndChipSize) {
  const JedecCase& c = GetParam();
  RigOptions options;
  // Unpacks the answer in the order the part sends it: 0x1F6604 becomes 0x1F, 0x66, 0x04.
  options.flash.jedec[0] = static_cast<std::uint8_t>(c.jedec >> 16);
  options.flash.jedec[1] = static_cast<std::uint8_t>(c.jedec >> 8);
  options.flash.jedec[2] = static_cast<std::uint8_t>(c.jedec);
  FlashRig rig(options);
  // An assertion rather than an expectation, because the fields checked below are only meaningful
  // once identification has succeeded.
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  const OXA_FLASH_INFO& f = rig.info();
  EXPECT_EQ(f.JedecId, c.id);
  EXPECT_STREQ(f.AppliedPart.name, c.name);
  // The size must arrive in two places, the info's own ChipSize and the size of the applied row,
  // and both must agree.
  EXPECT_EQ(f.ChipSize, c.chip_size);
  EXPECT_EQ(f.AppliedPart.size, c.chip_size);
  EXPECT_EQ(f.AppliedPart.small_sector, c.small_sector);
  EXPECT_EQ(f.AppliedPart.small_erase, c.small_erase);
  EXPECT_EQ(f.AppliedPart.large_erase, c.large_erase);
  EXPECT_EQ(f.Identified, 1);
  // The JEDEC read-out answered: the legacy commands were never sent.
  EXPECT_FALSE(Sent(rig.flash(), 0x90));
}

// The first three cases share the bytes 0x20 0x20 and differ only in the third, yet expect ids
// 0x20FD, 0x20FE and 0x2020, so the third byte takes part in choosing the row. For the 0x20 and
// 0xEF cases the expected size is 1 shifted left by that byte: 0x14 is 20, giving 1u << 20. The
// other two do not follow this: 0x1F6604 expects 524288 bytes and 0x9D7C00, whose third byte is
// zero, expects 128 KB.
INSTANTIATE_TEST_SUITE_P(
    ReadOuts, JedecIdentification,
    testing::Values(JedecCase{0x202011, 0x20FD, "Numonyx M25P10", 128 * 1024, 0, 0x00, 0xD8},
                    JedecCase{0x202013, 0x20FE, "Numonyx M25P", 1u << 19, 0, 0x00, 0xD8},
                    JedecCase{0x202018, 0x2020, "Numonyx M25P Family", 1u << 24, 0, 0x00, 0x00},
                    JedecCase{0x208015, 0x20FB, "Numonyx M25PE16", 2 * 1024 * 1024, 4096, 0x20, 0xD8},
                    JedecCase{0x208014, 0x2080, "Numonyx M25PE Family", 1u << 20, 256, 0xDB, 0xD8},
                    JedecCase{0x1F6604, 0x1F66, "Atmel 25FS Family", 4 * 131072, 4096, 0xD7, 0x00},
                    JedecCase{0xEF4014, 0xEF40, "Winbond W25Q Family", 1u << 20, 4096, 0x20, 0xD8},
                    JedecCase{0x9D7C00, 0x9D7C, "PMC 25LV010", 128 * 1024, 4096, 0xD7, 0xD8}));

struct LegacyCase {
  const char* answers;    // the one legacy command the part answers
  std::uint16_t id;
  const char* name;
  std::uint32_t chip_size;
};

class LegacyIdentification : public testing::TestWithParam<LegacyCase> {};

// Turns off the JEDEC answer and gives the part an id for just one legacy command, so
// identification has to fall through to that command.
TEST_P(LegacyIdentification, FindsAPartThatIgnoresTheJedecCommand) {
  const LegacyCase& c = GetParam();
  RigOptions options;
  options.flash.answers_jedec = false;
  const std::string answers = c.answers;
  // The listed cases each match exactly one of these branches; the other two ids keep their
  // defaults from RigOptions.
  if (answers == "90") options.flash.id_90 = c.id;
  if (answers == "AB") options.flash.id_ab = c.id;
  if (answers == "15") options.flash.id_15 = c.id;
  FlashRig rig(options);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  EXPECT_EQ(rig.info().JedecId, c.id);
  EXPECT_STREQ(rig.info().AppliedPart.name, c.name);
  EXPECT_EQ(rig.info().ChipSize, c.chip_size);  // the row's size, no derivation
  EXPECT_TRUE(Sent(rig.flash(), 0x9F));
  EXPECT_TRUE(Sent(rig.flash(), 0x90));
  // 0x15 is the last resort: it must be sent when it is the command that answers, and must be
  // absent when 0x90 or 0xAB has already produced an id. 0x9F and 0x90 are expected in every case.
  EXPECT_EQ(Sent(rig.flash(), 0x15), answers == "15");
}

// The 0xC220 row expects a chip size of 0 together with a successful return, so a zero size does
// not by itself mean that identification failed.
INSTANTIATE_TEST_SUITE_P(Commands, LegacyIdentification,
                         testing::Values(LegacyCase{"90", 0x1F60, "Atmel 25F1024", 128 * 1024},
                                         LegacyCase{"AB", 0xBF49, "SST 25VF010", 128 * 1024},
                                         LegacyCase{"AB", 0xC220, "MX 25L Family", 0},
                                         LegacyCase{"15", 0x9D7E, "PMC 25LV040", 512 * 1024}));

TEST(FlashIdentification, NoFlashLeavesTheNoFlashIdAndKeepsTheRest) {
  RigOptions options;
  options.flash.present = false;
  FlashRig rig(options);
  OXA_FLASH_INFO& f = rig.info();
  static const char kEarlier[] = "earlier part";
  // Marker values planted as if an earlier identification had filled the info; the checks below
  // show which of them a failed run may overwrite.
  f.Identified = 1;
  f.ChipSize = 0x1234;
  f.AppliedPart.name = kEarlier;
  f.AppliedPart.small_sector = 4096;
  EXPECT_EQ(_OxaIdentifyFlashPart(rig.record()), 0xC86A200Du);
  // Both id fields are rewritten even though the call reports an error.
  EXPECT_EQ(f.JedecId, 0xFDFD);
  EXPECT_EQ(f.AppliedPart.id, 0xFDFD);
  EXPECT_EQ(f.Identified, 1);
  EXPECT_EQ(f.ChipSize, 0x1234u);
  // Compares the pointer, not the text, so the field itself must be untouched.
  EXPECT_EQ(f.AppliedPart.name, kEarlier);
  EXPECT_EQ(f.AppliedPart.small_sector, 4096u);
}

TEST(FlashIdentification, UnprotectRowClearsTheBlockProtection) {
  RigOptions options;
  options.flash.jedec[0] = 0xBF;  // "SST 25VF080B": word program, unprotect
  options.flash.jedec[1] = 0x8E;
  options.flash.jedec[2] = 0x00;
  // 0x1C sets bits 2, 3 and 4, all of which lie inside the 0xBC mask checked after identification.
  options.flash.status = 0x1C;
  FlashRig rig(options);
  // Confirms that the part starts out protected; otherwise the later check would pass without any
  // unprotect having happened.
  ASSERT_TRUE(rig.flash().is_protected());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  EXPECT_EQ(rig.info().AppliedPart.strategy, OXA_FLASH_STRATEGY_WORD_PROGRAM);
  EXPECT_FALSE(rig.flash().is_protected());
  EXPECT_EQ(rig.flash().status() & 0xBC, 0);
  EXPECT_TRUE(Sent(rig.flash(), 0x50));  // the status-write enable of word-program parts
}

TEST(FlashIdentification, UnprotectWithoutStatusWriterStillWaits10Ms) {
  RigOptions options;
  FlashRig rig(options);
  // With no writer installed, the wait is the only part of the unprotect step left to observe.
  rig.operations().WriteFlashStatusRegister = nullptr;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  std::uint16_t id = 0xEF4F;  // not a part: the generic row, which asks for unprotect
  // The look-up reports a miss but still sets row, and the calls below depend on that.
  ASSERT_FALSE(_OxaFindFlashPart(&id, &row));
  // Time comes from the simulated clock in nanoseconds, and only the difference counts, so
  // 10'000'000 is 10 ms whatever the rig has used before.
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(_OxaApplyFlashPartInfo(rig.record(), row, 0x20000), 0u);
  EXPECT_GE(sim::now_ns() - before, 10'000'000u);
  EXPECT_EQ(rig.info().JedecId, 0xFDFD);
  EXPECT_EQ(rig.info().ChipSize, 0x20000u);
  // A missing row and a missing record are each refused with status 1.
  EXPECT_EQ(_OxaApplyFlashPartInfo(rig.record(), nullptr, 1), 1u);
  EXPECT_EQ(_OxaApplyFlashPartInfo(nullptr, row, 1), 1u);
}

struct StatusWriteCase {
  OXA_FLASH_WRITE_STRATEGY strategy;
  std::uint8_t unprotect;
  std::uint8_t enable_opcode;
  bool protected_after;
  std::uint8_t status_after;  // the writable status bits
};

class StatusRegisterWrite : public testing::TestWithParam<StatusWriteCase> {};

TEST_P(StatusRegisterWrite, SendsTheEnableAndTheStatusByte) {
  const StatusWriteCase& c = GetParam();
  FlashRig rig(RigOptions{});
  // The strategy is set by hand because no identification runs here, which also keeps the command
  // log empty until the write.
  rig.info().AppliedPart.strategy = c.strategy;
  EXPECT_EQ(_OxaSerialFlashWriteStatusRegister(rig.handle(), c.unprotect), 0u);
  const auto& log = rig.flash().command_log();
  // The log holds opcodes only: the enable and 0x01 make two entries, and the status byte is
  // visible only through status(). Asserting the size also keeps the indexing below in range.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], c.enable_opcode);
  EXPECT_EQ(log[1], 0x01);
  EXPECT_EQ(rig.flash().is_protected(), c.protected_after);
  // Masking leaves out bits a status write cannot set: after 0xBE is written, 0xBC is expected.
  EXPECT_EQ(rig.flash().status() & sim::SpiFlash::kWritableStatusBits, c.status_after);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, StatusRegisterWrite,
    testing::Values(StatusWriteCase{OXA_FLASH_STRATEGY_PAGE_PROGRAM, 1, 0x06, false, 0x00},
                    StatusWriteCase{OXA_FLASH_STRATEGY_PAGE_PROGRAM, 0, 0x06, true, 0xBC},  // 0xBE written
                    StatusWriteCase{OXA_FLASH_STRATEGY_WORD_PROGRAM, 1, 0x50, false, 0x00}));

TEST(FlashIdentification, StatusWriterRefusesAnInvalidHandle) {
  EXPECT_EQ(_OxaSerialFlashWriteStatusRegister(nullptr, 1), 0xC86A2001u);
}

TEST(ParallelIdentification, ReadsTheIdInIdModeAndLeavesIt) {
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part({.id = 0xBFD5});
  // These bytes differ from the id bytes 0xBF and 0xD5, so the read at address 0 further down can
  // tell array data from id output.
  part.Load(std::vector<std::uint8_t>{0x12, 0x34});
  flash_test::InstallParallelAccess(rig.operations(), &part);
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  ASSERT_EQ(_OxaGetFlashIdAndSize(rig.handle(), &size, &id), 0u);
  EXPECT_EQ(id, 0xBFD5);
  EXPECT_EQ(size, 128u * 1024);
  std::uint8_t first = 0;
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 0, &first), 0u);
  EXPECT_EQ(first, 0x12);  // back in read mode
  // Both outputs are required; leaving out either one gives status 1.
  EXPECT_EQ(_OxaGetFlashIdAndSize(rig.handle(), nullptr, &id), 1u);
  EXPECT_EQ(_OxaGetFlashIdAndSize(rig.handle(), &size, nullptr), 1u);
}

TEST(ParallelIdentification, SizeTable) {
  // Puts the maker code in the high byte, where the ids below carry it. OR-ing in the device byte
  // yields an int, hence the casts back to 16 bits inside the braces.
  const std::uint16_t maker = OXA_MAKER_FLASH_MANUFACTURER_CODE << 8;
  const struct {
    std::uint16_t id;
    std::uint32_t size;
  } cases[] = {{0x1FDC, 32 * 1024},  {0xBFD4, 64 * 1024},           {0x31B4, 128 * 1024},
               {static_cast<std::uint16_t>(maker | 0xB4), 128 * 1024}, {0x012A, 256 * 1024},
               {static_cast<std::uint16_t>(maker | 0xBD), 256 * 1024}, {0xBFD7, 512 * 1024},
               {0xEF70, 0xFA0000}, {0xBFD8, 0},                 {0x0000, 0}};
  // An id without a table entry gives size 0, as 0xBFD8 and 0x0000 show. Sizes need not be powers
  // of two: 0xFA0000 is 16384000 bytes. The id is streamed in hex so that a failure names the
  // case.
  for (const auto& c : cases) EXPECT_EQ(_OxaGetParallelFlashSize(c.id), c.size) << std::hex << c.id;
}

}  // namespace
