// The flash window: identification through a small mapping, the mapped size
// from the detected size and the EEPROM's size code, the window's address,
// and byte access through the adapter layer's window routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace kavra_test {
namespace {

// Flash tests open the adapter with flag 0x40000000, which asks for the flash window; without it
// the address query fails. The open identifies the part and maps no more than both the part and
// the EEPROM's size code allow. Programming a byte takes a command sequence, an enabled write gate
// and time for the part to finish, whereas the image routines manage the gate themselves. Results
// are compared with the model's contents as well as with what the adapter reads back.
struct KavraFlashCase {
  const char* name;
  nlohmann::json model;
  std::uint32_t mapped;
  std::uint32_t chip;
};

class KavraFlashSize : public ::testing::TestWithParam<KavraFlashCase> {};

TEST_P(KavraFlashSize, MapsTheSmallerOfPartAndEepromSize) {
  const KavraFlashCase& c = GetParam();
  KavraRig rig(c.model);
  // Taken before the open, so that the later counts show just the mappings this adapter adds.
  const std::size_t mappings = rig.MappingCount();
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  const OXA_FLASH_INFO& flash = rig.record()->FlashInfo;
  EXPECT_EQ(flash.FlashSize, c.mapped);
  EXPECT_EQ(flash.ChipSize, c.chip);
  std::uint64_t address = 0;
  std::uint32_t physical = 0;
  // With no part there is nothing to map, and the query fails although the open itself succeeded
  // with the flash flag.
  if (c.mapped == 0) {
    EXPECT_EQ(OxaGetFlashMemoryAddress(rig.handle(), &address, &physical), 0xC86A200Du);
  } else {
    ASSERT_EQ(OxaGetFlashMemoryAddress(rig.handle(), &address, &physical), OXA_SUCCESS);
    EXPECT_EQ(physical, kKavraFlash);
    EXPECT_EQ(address, reinterpret_cast<std::uint64_t>(flash.MappedWindow));
    // Exactly two more: the small mapping used for identification must be gone again by now.
    EXPECT_EQ(rig.MappingCount(), mappings + 2);  // registers and flash
  }
  rig.Close();
  EXPECT_EQ(rig.MappingCount(), mappings);
}

// Code 0 allows 0x10000 of a 0x20000 part, and code 0x400 allows 0x40000 of a 0x80000 part. With
// code 0x600 the 0x10000 part is the limit. A bad EEPROM checksum makes code 0x200 count for
// nothing, and the mapping falls back to 0x10000.
INSTANTIATE_TEST_SUITE_P(
    FlashParts, KavraFlashSize,
    ::testing::Values(
        KavraFlashCase{"code_0_128k_part", nlohmann::json::object(), 0x10000, 0x20000},
        KavraFlashCase{"code_0x200_128k_part", {{"flash_size_code", "0x200"}}, 0x20000, 0x20000},
        KavraFlashCase{"code_0x600_64k_part",
                       {{"flash_size_code", "0x600"}, {"flash_id", "0xBF3D"}, {"flash_size", 0x10000}}, 0x10000,
                       0x10000},
        KavraFlashCase{"code_0x400_512k_part",
                       {{"flash_size_code", "0x400"}, {"flash_id", "0xBFD7"}, {"flash_size", 0x80000}}, 0x40000,
                       0x80000},
        KavraFlashCase{"stale_checksum_ignores_the_code",
                       {{"flash_size_code", "0x200"}, {"eeprom_checksum_valid", false}}, 0x10000, 0x20000},
        KavraFlashCase{"no_part", {{"flash_size", 0}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KavraFlash, WithoutTheFlashFlagThereIsNoWindow) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint64_t address = 0;
  std::uint32_t physical = 0;
  EXPECT_EQ(OxaGetFlashMemoryAddress(rig.handle(), &address, &physical), 0xC86A200Du);
}

// Sends the usual byte-program sequence: two unlock writes, the command 0xA0, then the data byte.
// The statuses cover just the access to the window and stay good when the part ignores the
// sequence, so callers must read the byte back. Programming can clear bits but not set them, so
// the target has to be blank.
void KavraFlashProgram(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  ASSERT_EQ(OxaWriteFlash8(handle, 0x5555, 0xAA), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(handle, 0x2AAA, 0x55), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(handle, 0x5555, 0xA0), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(handle, offset, value), OXA_SUCCESS);
  OxaDelayMicroseconds(100);  // the byte programs in 20 us
}

TEST(KavraFlash, BytesProgramOnlyWhileWritesAreEnabled) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  KavraFlashProgram(rig.handle(), 0x100, 0x3C);
  std::uint8_t value = 0;
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 0x100, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xFF);  // register 0x18 had not opened the flash
  ASSERT_EQ(OxaFlashWriteEnable(rig.handle()), OXA_SUCCESS);
  // Repeats the same bytes at the same offset, so the gate is the one difference between the two
  // attempts.
  KavraFlashProgram(rig.handle(), 0x100, 0x3C);
  // Closed before the read back, which shows that reading does not depend on the gate.
  ASSERT_EQ(OxaFlashWriteDisable(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 0x100, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x3C);
  EXPECT_EQ(rig.model().FlashContents()[0x100], 0x3C);
  // Past the mapped 64 KB the window routines refuse.
  EXPECT_EQ(OxaReadFlash8(rig.handle(), 0x10000, &value), 1u);
}

TEST(KavraFlash, AnImageWrittenThroughTheGenericRoutinesVerifiesAndReadsBack) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0x40000000), OXA_SUCCESS);
  KavraFlashProgram(rig.handle(), 0x10, 0x00);  // refused: writes are not enabled
  std::vector<std::uint8_t> image(0x1000);
  // Neighbouring bytes differ (7, 20, 33 and so on); the pattern wraps at 8 bits and repeats every
  // 256 bytes.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
  // The test has not enabled writes, so the image routine must open the gate on its own.
  ASSERT_EQ(OxaWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr),
            OXA_SUCCESS);
  std::uint32_t mismatch = 0;
  EXPECT_EQ(OxaVerifyFlash(rig.handle(), 0, image.data(), static_cast<std::uint32_t>(image.size()), &mismatch, nullptr),
            OXA_SUCCESS);
  const auto contents = rig.model().FlashContents();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));
  // The first byte after the image is still blank, so nothing was written past its end.
  EXPECT_EQ(contents[0x1000], 0xFF);
  // One byte changed behind the flash routines' back is found.
  image[0x123] ^= 0xFF;
  EXPECT_NE(OxaVerifyFlash(rig.handle(), 0, image.data(), static_cast<std::uint32_t>(image.size()), &mismatch, nullptr),
            OXA_SUCCESS);
  // The altered byte is in the caller's image and not in the part. The reported offset counts from
  // the start of the compared range, here 0.
  EXPECT_EQ(mismatch, 0x123u);
  // The erase leaves the part blank.
  ASSERT_EQ(OxaEraseFlashImage(rig.handle()), OXA_SUCCESS);
  // This byte held 0xCE from the image (0x123 is 291, 291 * 13 + 7 = 3790, low byte 0xCE), so 0xFF
  // can only come from the erase.
  EXPECT_EQ(rig.model().FlashContents()[0x123], 0xFF);
}

}  // namespace
}  // namespace kavra_test
