// The module-4 flash on a simulated board: the fixed part, single reads at
// byte offsets, whole-image reads in passes with progress, image writes with
// their sector erase, and the chip erase.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

using dunmo_test::BoardRig;

// Progress calls of the image operations, with the model's fast reads at each.
sim::DunmoModel* g_dunmo_progress_model = nullptr;
// Runs the flash calls on a simulated board and checks them against the model's bytes, its erased
// sectors and its access counters. The image tests pass a callback that records here the
// percentage and the model's read count at that moment, which shows how the work is split into
// passes. The recording is shared by the tests, so a test clears it and sets or resets the model
// pointer before it starts an image operation. The long operations also narrow the debug mask
// first, to keep their entries out of the log.
std::vector<std::pair<std::uint32_t, std::uint64_t>> g_dunmo_progress;
// The callback receives nothing but the percentage, so the model has to reach it through a global.
// With no model set the read count is recorded as 0.
void DunmoRecordProgress(std::uint32_t percent) {
  g_dunmo_progress.emplace_back(percent, g_dunmo_progress_model != nullptr ? g_dunmo_progress_model->flash_reads() : 0);
}

TEST(DunmoFlash, TheFixedPartIsInstalledWithTheFlashFlag) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(1), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(1);
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  EXPECT_EQ(OxaGetFlashSize(h, &size), 0u);
  EXPECT_EQ(size, 0x100000u);
  EXPECT_EQ(OxaGetFlashId(h, &id), 0u);
  EXPECT_EQ(id, 0x2020u);
  char name[32] = {};
  std::uint32_t length = sizeof name;
  EXPECT_EQ(OxaGetFlashName(h, name, &length), 0u);
  EXPECT_STREQ(name, "Numonyx M25P080");
  // Four bytes can't hold the name: the call fails and reports 15, the count of characters without
  // the terminator.
  length = 4;
  EXPECT_EQ(_OxaDunmoGetFlashName(h, name, &length), 0xC86A0002u);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(_OxaDunmoGetFlashName(h, nullptr, &length), 1u);
  const OXA_FLASH_PART_ENTRY& part = rig.record(1)->FlashInfo.AppliedPart;
  EXPECT_EQ(part.large_sector, 0x10000u);
  EXPECT_EQ(part.large_erase, 0xD8);
  EXPECT_EQ(part.chip_erase, 0xC7);
  EXPECT_TRUE(rig.record(1)->FlashInfo.Identified);
}

TEST(DunmoFlash, SingleReadsReturnTheBytesAtTheOffset) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  sim::DunmoModel& m = rig.model(0);
  // Offsets 0 to 5 cover the four positions within a dword and go on into the next one. A dword
  // read at offset 3 has to join bytes 3 to 6, which lie in two aligned dwords.
  for (std::uint32_t offset = 0; offset < 6; ++offset) {
    SCOPED_TRACE(offset);
    std::uint32_t dword = 0;
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    ASSERT_EQ(OxaReadFlash32(h, offset, &dword), 0u);
    ASSERT_EQ(OxaReadFlash16(h, offset, &word), 0u);
    ASSERT_EQ(OxaReadFlash8(h, offset, &byte), 0u);
    std::uint32_t expected = 0;
    for (std::uint32_t i = 0; i < 4; ++i) expected |= static_cast<std::uint32_t>(m.FlashByte(offset + i)) << (8 * i);
    EXPECT_EQ(dword, expected);
    // The shift binds tighter than the OR, so the byte at offset + 1 becomes the high half.
    EXPECT_EQ(word, static_cast<std::uint16_t>(m.FlashByte(offset) | m.FlashByte(offset + 1) << 8));
    EXPECT_EQ(byte, m.FlashByte(offset));
  }
  // The factory bytes differ from one another, so a wrong half or byte shows.
  EXPECT_NE(m.FlashByte(0), m.FlashByte(1));
}

TEST(DunmoFlash, ARefusedOpcodeTouchesNoRegister) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  const std::uint64_t before = rig.model(0).register_accesses();
  // The opcode is checked before the hardware is touched: 0x03 is refused with -24 as an unsigned
  // value, while 0x0B, the fast read, goes through.
  EXPECT_EQ(_OxaDunmoIssueFlashCommand(rig.handle(0), 0x03, 0), 0xFFFFFFE8u);
  EXPECT_EQ(rig.model(0).register_accesses(), before);
  EXPECT_EQ(_OxaDunmoIssueFlashCommand(rig.handle(0), 0x0B, 0), 0u);
  EXPECT_GT(rig.model(0).register_accesses(), before);
}

TEST(DunmoFlash, AWholeImageReadTakesAHundredPassesWithProgress) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::vector<std::uint8_t> image(0x100000);
  // One byte short of the part. The refused call puts the needed size into length, and the second
  // call relies on that value.
  std::uint32_t length = 0xFFFFF;
  EXPECT_EQ(OxaReadFlashImage(h, image.data(), &length, nullptr), 0xC86A0002u);
  EXPECT_EQ(length, 0x100000u);
  g_dunmo_progress_model = &rig.model(0);
  g_dunmo_progress.clear();
  const std::uint64_t start = rig.model(0).flash_reads();
  // A quarter of a million reads: the debug log would only hold their entries.
  OxaSetDebugPrintMask(0);
  ASSERT_EQ(OxaReadFlashImage(h, image.data(), &length, DunmoRecordProgress), 0u);
  g_dunmo_progress_model = nullptr;
  ASSERT_EQ(g_dunmo_progress.size(), 100u);
  std::uint64_t previous = start;
  for (std::uint32_t pass = 0; pass < 100; ++pass) {
    EXPECT_EQ(g_dunmo_progress[pass].first, pass);
    // The image takes 0x100000 / 4 = 262144 dword reads. A hundredth is 2621 with 44 left over,
    // which the last pass adds: 2621 + 44 = 2665. The callback runs after the reads of its pass,
    // with 0 to 99 and never 100.
    EXPECT_EQ(g_dunmo_progress[pass].second - previous, pass < 99 ? 2621u : 2665u) << pass;
    previous = g_dunmo_progress[pass].second;
  }
  for (std::uint32_t at : {0u, 1u, 63u, 64u, 0xFFFFFu}) EXPECT_EQ(image[at], rig.model(0).FlashByte(at)) << at;
}

TEST(DunmoFlash, AnImageOfOneByteOverASectorErasesTwoSectorsAndReadsBackEqual) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::vector<std::uint8_t> image(0x10001);
  // i * 7 alone repeats every 256 bytes; adding i >> 8 makes neighbouring 256-byte blocks differ,
  // so a block programmed in the wrong place is noticed.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  // The formula would give 0 for this byte, the only one in the second sector.
  image.back() = 0x5A;
  g_dunmo_progress_model = nullptr;
  g_dunmo_progress.clear();
  // The sector erases are logged before the programming, whose entries the
  // debug log would only fill up with.
  OxaSetDebugPrintMask(0x80000);
  ASSERT_EQ(OxaWriteFlashImage(h, image.data(), static_cast<std::uint32_t>(image.size()), DunmoRecordProgress), 0u);
  EXPECT_EQ(rig.model(0).erased_sectors(), (std::vector<std::uint32_t>{0x00000, 0x10000}));
  ASSERT_EQ(g_dunmo_progress.size(), 100u);
  EXPECT_EQ(g_dunmo_progress.back().first, 99u);
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (rig.model(0).FlashByte(static_cast<std::uint32_t>(i)) != image[i]) {
      ADD_FAILURE() << "byte " << i;
      // One mismatch is enough; without the break a shifted image would report tens of thousands
      // of failures.
      break;
    }
  }
  // The byte after the image stays erased.
  EXPECT_EQ(rig.model(0).FlashByte(0x10001), 0xFFu);
  EXPECT_EQ(rig.model(0).ignored_flash_commands(), 0u);
  // The length is one byte over the part, while the vector holds far less, so the refusal has to
  // come before the image is read.
  EXPECT_EQ(OxaWriteFlashImage(h, image.data(), 0x100001, nullptr), 0xC86A2010u);
  EXPECT_NE(rig.Log().find("Erasing Sector cmd(d8) range 65536-131072"), std::string::npos);
}

TEST(DunmoFlash, AnEmptyImageErasesNoSectorAndFails) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  std::uint8_t image[4] = {};
  // The erase of zero sectors has no success to report.
  EXPECT_EQ(_OxaDunmoWriteFlashImage(rig.handle(0), image, 0, nullptr), 0xC86A0004u);
  EXPECT_TRUE(rig.model(0).erased_sectors().empty());
}

TEST(DunmoFlash, TheChipEraseEmptiesThePart) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  // Shows that the part isn't empty beforehand, since otherwise the erase would prove nothing.
  EXPECT_NE(rig.model(0).FlashByte(0), 0xFFu);
  EXPECT_EQ(OxaEraseFlashImage(rig.handle(0)), 0u);
  for (std::uint32_t at : {0u, 5u, 63u, 0xFFFFFu}) EXPECT_EQ(rig.model(0).FlashByte(at), 0xFFu) << at;
}

}  // namespace
