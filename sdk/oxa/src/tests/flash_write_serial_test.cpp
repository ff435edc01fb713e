// Generic writers and erasers against a simulated serial part: window plus
// bit-banged tail, region alignment, erase units, chip-erase time-out, the
// word-program and protected strategies.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"
#include "sim/clock.h"

namespace {

using flash_test::FlashRig;
using flash_test::RandomBytes;
using flash_test::RigOptions;

// Each test builds a FlashRig from a JEDEC id, a part size and a window size, then calls an entry
// and checks its status against the simulated part. Public entries go through the operations
// table, so tests that use them install the writers first, while others call the generic or serial
// functions directly. Identification fills in the part data on which the writers and erasers rely,
// and tests that leave it out expect an error status. Results are judged by the contents read back
// from the part and, in some tests, by the command log and the rig's counters.
RigOptions PartOptions(std::uint32_t jedec, std::uint32_t size, std::uint32_t window = 0) {
  RigOptions options;
  options.flash.jedec[0] = static_cast<std::uint8_t>(jedec >> 16);
  options.flash.jedec[1] = static_cast<std::uint8_t>(jedec >> 8);
  options.flash.jedec[2] = static_cast<std::uint8_t>(jedec);
  options.flash.size = size;
  options.window_size = window;
  return options;
}

// The serial family: generic writers and erasers in their slots.
void InstallSerialWriters(FlashRig& rig) {
  OXA_ADAPTER_OPERATIONS& ops = rig.operations();
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImage>(ops, &OxaGenericWriteFlashImage);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImageEx>(ops, &OxaGenericWriteFlashImageEx);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashRegion>(ops, &OxaGenericWriteFlashRegion);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(ops, &_OxaSerialFlashEraseImage);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(ops, &_OxaSerialFlashEraseFlashRegion);
}

// The progress callback receives only a percentage and no context, so its reports go to this
// global. A test has to clear it before its call, or it would see the reports of an earlier test.
std::vector<std::uint32_t> g_serial_progress;
void RecordProgress(std::uint32_t percent) { g_serial_progress.push_back(percent); }

TEST(SerialImageWriter, WindowThenBitBangedTailGivesTheImage) {
  // "Numonyx M25P10": 128 KB, 32 KB erase units, page program; the window shows 64 KB.
  FlashRig rig(PartOptions(0x202011, 128 * 1024, 64 * 1024));
  flash_test::InstallWindowAccess(rig.operations());
  InstallSerialWriters(rig);
  rig.flash().Load(RandomBytes(128 * 1024, 7));  // old contents: the writer must erase first
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  ASSERT_EQ(rig.info().ChipSize, 128u * 1024);
  // Identification has already sent commands to the part. The log is emptied here so that the
  // counts below cover the write alone.
  rig.flash().ClearCommandLog();

  std::vector<std::uint8_t> image = RandomBytes(128 * 1024, 11);
  g_serial_progress.clear();
  ASSERT_EQ(OxaWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), &RecordProgress),
            0u);
  EXPECT_EQ(rig.contents(), image);
  // The count is one per byte: the lower 64 KB go through the window. The other 65536 bytes go
  // over the pins in 256-byte pages, which gives the 256 program commands expected below.
  EXPECT_EQ(rig.model().window_writes(), 64u * 1024);
  EXPECT_EQ(rig.model().dropped_window_writes(), 0u);
  const auto& log = rig.flash().command_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), 0xD8), 4);          // four 32 KB units
  EXPECT_EQ(std::count(log.begin(), log.end(), 0x02), 64 * 4);     // the tail, a page at a time
  // A part ignores commands while it is still erasing or programming, so a count of zero shows
  // that the writer waited for each operation to end before it sent the next command.
  EXPECT_EQ(rig.flash().ignored_while_busy(), 0u);
  ASSERT_FALSE(g_serial_progress.empty());
  EXPECT_EQ(g_serial_progress.back(), 100u);
  EXPECT_EQ(FlashRig::acquires, FlashRig::releases);
}

TEST(SerialImageWriter, WithoutOptionBit2NothingIsTouched) {
  FlashRig rig(PartOptions(0x202011, 128 * 1024, 64 * 1024));
  InstallSerialWriters(rig);
  std::vector<std::uint8_t> image(16, 0);
  // The fourth argument is the options word. With 0 the call is refused, and the register write
  // count below shows that this happens before the hardware is changed.
  EXPECT_EQ(OxaGenericWriteFlashImageEx(rig.handle(), image.data(), 16, 0, nullptr), 0xC86A0003u);
  EXPECT_EQ(FlashRig::register_writes, 0);
  // Option value 2 is given here, so the null handle is the only reason left for a refusal.
  EXPECT_EQ(OxaGenericWriteFlashImageEx(nullptr, image.data(), 16, 2, nullptr), 0xC86A2001u);
}

TEST(SerialImageWriter, ImageLongerThanThePartIsRefused) {
  FlashRig rig(PartOptions(0x202011, 128 * 1024, 64 * 1024));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // One byte over the limit: 131073 bytes for a part of 131072.
  std::vector<std::uint8_t> image(128 * 1024 + 1, 0);
  EXPECT_EQ(OxaGenericWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr),
            0xC86A2010u);
  // A null image gets the same status as one that is too long, even for a length of 1.
  EXPECT_EQ(OxaGenericWriteFlashImage(rig.handle(), nullptr, 1, nullptr), 0xC86A2010u);
}

struct RegionCase {
  std::uint32_t offset;
  OXA_STATUS status;
};

class RegionOnSmallSectors : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionOnSmallSectors, AlignedRegionsAreWrittenOthersRefused) {
  // "Winbond W25Q Family", 1 MB, 4 KB sectors, no window: everything over the pins.
  FlashRig rig(PartOptions(0xEF4014, 1024 * 1024));
  InstallSerialWriters(rig);
  flash_test::InstallSerialAccess(rig.operations());
  rig.flash().Load(RandomBytes(1024 * 1024, 3));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // Taken after loading and identification, so a refused region must leave the part equal to this
  // snapshot byte for byte.
  const std::vector<std::uint8_t> before = rig.contents();
  std::vector<std::uint8_t> data = RandomBytes(0x300, 5);
  const RegionCase& c = GetParam();
  EXPECT_EQ(OxaWriteFlashRegion(rig.handle(), data.data(), static_cast<std::uint32_t>(data.size()), c.offset, nullptr),
            c.status);
  std::vector<std::uint8_t> expected = before;
  if (c.status == 0) {
    // The whole 4 KB sector was erased, then the region written.
    std::fill(expected.begin() + c.offset, expected.begin() + c.offset + 0x1000, 0xFF);
    // The copy must follow the fill, as in the part itself. For offset 0x1000 the data covers
    // 0x1000 to 0x12FF, and 0x1300 to 0x1FFF stays 0xFF although only 0x300 bytes were asked for.
    std::copy(data.begin(), data.end(), expected.begin() + c.offset);
  }
  EXPECT_EQ(rig.contents(), expected);
}

// Only 0x1000 is a multiple of the 4 KB sector. 0x1800 is half a sector off, 0x1001 is one byte
// off, and 0x100001 also lies beyond the end of the 1 MB part; these three share one status.
INSTANTIATE_TEST_SUITE_P(Offsets, RegionOnSmallSectors,
                         testing::Values(RegionCase{0x1000, 0}, RegionCase{0x1800, 0xC86A200F},
                                         RegionCase{0x1001, 0xC86A200F}, RegionCase{0x100001, 0xC86A200F}));

TEST(RegionWriter, PagesNeverWrapWithinAPartPage) {
  // "MX 25L Family": 256-byte sectors; a region starting mid-page of a 256-byte page program.
  FlashRig rig(PartOptions(0xC22012, 256 * 1024));
  InstallSerialWriters(rig);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> data = RandomBytes(600, 9);
  // The start lies 128 bytes into a page, so the 600 bytes must go out as 128, 256 and 216. A page
  // program that runs over the page end continues at the start of the same page: 256 bytes sent at
  // 0x1080 would spill into 0x1000 to 0x107F, which the check of 0x107F below would catch.
  ASSERT_EQ(_OxaAtmelSerialFlashWriteImage(rig.handle(), data.data(), 600, 0x1080, nullptr), 0u);
  const std::vector<std::uint8_t> flash = rig.contents();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1080));
  EXPECT_EQ(flash[0x107F], 0xFF);
  EXPECT_EQ(flash[0x1080 + 600], 0xFF);
}

TEST(RegionWriter, ProgressFollowsTheDataFromAnUnalignedStart) {
  // 5000 bytes from 0x1080: the first page takes 128 bytes, the others 256, so
  // no page starts on a multiple of 1024 bytes of data.
  FlashRig rig(PartOptions(0xC22012, 256 * 1024));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> data = RandomBytes(5000, 21);
  g_serial_progress.clear();
  ASSERT_EQ(_OxaAtmelSerialFlashWriteImage(rig.handle(), data.data(), 5000, 0x1080, &RecordProgress), 0u);
  const std::vector<std::uint8_t> flash = rig.contents();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1080));
  // One report per 1024 bytes of data, at the first page past each step:
  // i * 100 / (length + offset) + offset * 100 / chip size.
  EXPECT_EQ(g_serial_progress, (std::vector<std::uint32_t>{1, 13, 24, 35, 46}));
}

TEST(RegionWriter, UnidentifiedPartAndBadOffsets) {
  FlashRig rig(PartOptions(0xEF4014, 1024 * 1024));
  std::vector<std::uint8_t> data(16, 0);
  // The arguments are valid for a 1 MB part; the call fails because the rig has not been
  // identified yet.
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), data.data(), 16, 0, 0, nullptr), 0xC86A0003u);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), data.data(), 16, 0x100001, 0, nullptr), 0xC86A200Fu);
  // The start 0xFFFF0 is inside the part, but 17 bytes from there end one byte past it. The status
  // is the one for a bad length, not the one for a bad offset.
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), data.data(), 17, 0x100000 - 16, 0, nullptr), 0xC86A2010u);
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), nullptr, 16, 0, 0, nullptr), 0xC86A2010u);
}

TEST(Erasers, EraseUnitOfZeroEndsWithAnError) {
  // "Numonyx M25P Family" (capacity byte 0x18): neither small nor large erase unit.
  FlashRig rig(PartOptions(0x202018, 128 * 1024));
  InstallSerialWriters(rig);
  // Identification succeeds although the part has no usable erase unit, so callers cannot take a
  // status of 0 as proof that the part can be erased.
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  ASSERT_EQ(rig.info().AppliedPart.small_sector, 0u);
  ASSERT_EQ(rig.info().AppliedPart.large_sector, 0u);
  std::vector<std::uint8_t> data(16, 0);
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), data.data(), 16, 0x100, 0, nullptr), 0xC86A200Fu);
  // At offset 0 the region writer lets it through; the erasers refuse the unit.
  EXPECT_EQ(OxaGenericEraseFlashRegion(rig.handle(), data.data(), 16, 0, 0, nullptr), 0xC86A200Fu);
  EXPECT_EQ(_OxaSerialFlashEraseSectors(rig.handle(), 0, 16), 0xC86A200Fu);
  EXPECT_EQ(_OxaSerialFlashEraseSize(rig.handle(), 16), 0xC86A200Fu);
  // The last argument is the erase unit. A loop that advances by 0 would never reach the end of
  // the range, so this routine too has to refuse the unit itself.
  EXPECT_EQ(_OxaSerialFlashEraseSectorRange(rig.record(), 16, 0xD8, 0), 0xC86A200Fu);
}

TEST(Erasers, SectorRangeAndSectors) {
  FlashRig rig(PartOptions(0xEF4014, 1024 * 1024));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // Filled with 0x00 so that erased bytes, which read 0xFF, stand out from those left alone.
  rig.flash().Load(std::vector<std::uint8_t>(1024 * 1024, 0x00));
  // An empty range is an error and not a silent success. The empty size and the null handle below
  // give the same status, which is also the one for an erase that times out.
  EXPECT_EQ(_OxaSerialFlashEraseSectorRange(rig.record(), 0, 0x20, 4096), 0xC86A0004u);
  EXPECT_EQ(_OxaSerialFlashEraseSectors(rig.handle(), 0x3000, 0), 0xC86A0004u);
  EXPECT_EQ(_OxaSerialFlashEraseSectors(nullptr, 0x3000, 1), 0xC86A0004u);
  // The size is rounded up to whole sectors: 0x1001 bytes is one byte more than a 4 KB sector, so
  // 0x3000 to 0x4FFF is erased. The bytes at 0x2FFF and 0x5000 guard both edges.
  ASSERT_EQ(_OxaSerialFlashEraseSectors(rig.handle(), 0x3000, 0x1001), 0u);  // two sectors
  const std::vector<std::uint8_t> flash = rig.contents();
  EXPECT_EQ(flash[0x2FFF], 0x00);
  EXPECT_TRUE(std::all_of(flash.begin() + 0x3000, flash.begin() + 0x5000, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(flash[0x5000], 0x00);
}

TEST(Erasers, SectorThatStaysBusyTimesOut) {
  RigOptions options = PartOptions(0xEF4014, 1024 * 1024);
  options.flash.sector_erase_ns = 11'000'000'000ull;  // longer than 100 waits of 100 ms
  FlashRig rig(options);
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  EXPECT_EQ(_OxaSerialFlashEraseSectors(rig.handle(), 0, 4096), 0xC86A0004u);
}

// The parameter is the time, in nanoseconds of the simulated clock, that the part needs for a
// whole erase.
class ChipErase : public testing::TestWithParam<std::uint64_t> {};

TEST_P(ChipErase, ReportsATimeoutWhenThe60SecondWaitRunsOut) {
  RigOptions options = PartOptions(0x202011, 128 * 1024);
  options.flash.chip_erase_ns = GetParam();
  FlashRig rig(options);
  InstallSerialWriters(rig);
  rig.flash().Load(std::vector<std::uint8_t>(128 * 1024, 0x5A));
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  const std::uint64_t start = sim::now_ns();
  const bool too_long = GetParam() > 60'000'000'000ull;
  EXPECT_EQ(OxaEraseFlashImage(rig.handle()), too_long ? 0xC86A0004u : 0u);
  // Checked in both directions: a time-out may not be reported before 60 seconds have passed, and
  // a successful erase must return once the part is ready instead of sitting out the full wait.
  EXPECT_EQ(sim::now_ns() - start >= 60'000'000'000ull, too_long);
  if (!too_long) {
    const auto flash = rig.contents();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// 2 and 70 seconds, one on each side of the 60-second limit.
INSTANTIATE_TEST_SUITE_P(Durations, ChipErase, testing::Values(2'000'000'000ull, 70'000'000'000ull));

TEST(Erasers, WholeEraseWithoutPartOrOpcodeDoesNotCallItself) {
  FlashRig rig(PartOptions(0x202011, 128 * 1024));
  InstallSerialWriters(rig);
  // Not identified: the size-wise eraser falls back to the whole-erase entry, which is the serial eraser.
  EXPECT_EQ(OxaEraseFlashImage(rig.handle()), 0x086A200Eu);
  // Called directly, the size-wise eraser takes the same fallback and must end with the same
  // status. Without a stop, the two erasers would call each other until the stack ran out.
  EXPECT_EQ(_OxaSerialFlashEraseSize(rig.handle(), 4096), 0x086A200Eu);
  EXPECT_TRUE(rig.flash().command_log().empty());
}

TEST(SerialWritePath, WordProgramStrategyWritesOddLengths) {
  // "SST 25VF080B": 1 MB, auto-increment word program; no window.
  FlashRig rig(PartOptions(0xBF8E00, 1024 * 1024));
  InstallSerialWriters(rig);
  flash_test::InstallSerialAccess(rig.operations());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  // An odd length leaves one byte over after 500 words. The byte after the data, at 0x23E9, must
  // still read 0xFF, so completing the last word may not disturb its neighbour.
  std::vector<std::uint8_t> data = RandomBytes(1001, 13);
  ASSERT_EQ(OxaWriteFlashRegion(rig.handle(), data.data(), 1001, 0x2000, nullptr), 0u);
  const auto flash = rig.contents();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x2000));
  EXPECT_EQ(flash[0x2000 + 1001], 0xFF);
  EXPECT_EQ(rig.flash().ignored_while_busy(), 0u);
}

TEST(SerialWritePath, ProtectedStrategyHasNoBitBangedWriter) {
  FlashRig rig(PartOptions(0x1C3014, 1024 * 1024));  // "EON EN25Q  Family": strategy 2
  InstallSerialWriters(rig);
  flash_test::InstallSerialAccess(rig.operations());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  std::vector<std::uint8_t> data(64, 0x11);
  // Cleared after the installers have run, so that none of them can fill the slot again.
  rig.operations().WriteFlash8 = nullptr;  // neither window nor byte operation
  const std::vector<std::uint8_t> before = rig.contents();
  rig.flash().ClearCommandLog();
  EXPECT_EQ(_OxaSerialFlashWriteImage(rig.handle(), data.data(), 64, 0, nullptr), 0x086A200Eu);
  // Nothing reached the part: no program command, the contents as they were.
  const auto& log = rig.flash().command_log();
  // Only program opcodes are counted, so other commands, such as status reads, would not fail the
  // test.
  EXPECT_EQ(std::count(log.begin(), log.end(), 0x02), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), 0xAD), 0);
  EXPECT_EQ(rig.contents(), before);
}

// The other arguments are valid, so the null handle alone decides. _OxaSerialFlashEraseSectors is
// not in this list because it answers a null handle with 0xC86A0004.
TEST(SerialWritePath, InvalidHandleIsRefusedByEveryEntry) {
  std::vector<std::uint8_t> data(4, 0);
  EXPECT_EQ(_OxaSerialFlashWriteImage(nullptr, data.data(), 4, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaSerialFlashUsingBarsWriteImage(nullptr, data.data(), 4, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaAtmelSerialFlashWriteImage(nullptr, data.data(), 4, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaSstSerialFlashWriteImage(nullptr, data.data(), 4, 0, nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaSerialFlashEraseImage(nullptr), 0xC86A2001u);
  EXPECT_EQ(_OxaSerialFlashEraseSize(nullptr, 4096), 0xC86A2001u);
  EXPECT_EQ(OxaGenericEraseFlashRegion(nullptr, data.data(), 4, 0, 0, nullptr), 0xC86A2001u);
}

TEST(SerialWritePath, UnidentifiedPartIsUnknown) {
  FlashRig rig(PartOptions(0x202011, 128 * 1024, 64 * 1024));
  std::vector<std::uint8_t> data(4, 0);
  // The writer gives an unidentified part the same status as a part whose strategy has no writer,
  // whereas OxaGenericEraseFlashRegion returns 0xC86A0003 for it.
  EXPECT_EQ(_OxaSerialFlashWriteImage(rig.handle(), data.data(), 4, 0, nullptr), 0x086A200Eu);
}

TEST(SerialWritePath, WindowWriteThatDoesNotStickFailsAfter25Tries) {
  FlashRig rig(PartOptions(0x202011, 128 * 1024, 64 * 1024));
  flash_test::InstallWindowAccess(rig.operations());
  ASSERT_EQ(_OxaIdentifyFlashPart(rig.record()), 0u);
  rig.operations().FlashWriteEnable = nullptr;  // the window stays closed for writes
  std::vector<std::uint8_t> data = {0x00, 0x01};
  EXPECT_EQ(_OxaSerialFlashUsingBarsWriteImage(rig.handle(), data.data(), 2, 0x10, nullptr), 0xC86A2051u);
  // All 25 drops belong to the first byte: the writer gives up there and does not try the second,
  // or the count would be higher.
  EXPECT_EQ(rig.model().dropped_window_writes(), 25u);
  EXPECT_EQ(FlashRig::acquires, 1);
  // The flash is released on the error path too, exactly once for the one acquire.
  EXPECT_EQ(FlashRig::releases, 1);
}

}  // namespace
