// Generic image writing and erasing on simulated parallel parts, reached
// through the family's byte-wide flash operations.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/oxa/src/oxa_flash_manufacturer_code.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/tests/flash_test_rig.h"

namespace {

using flash_test::FlashRig;
using flash_test::RandomBytes;
using flash_test::RigOptions;

constexpr std::uint32_t kParallelSize = 4096;  // the part is larger; the family shows 4 KB of it

struct ParallelCase {
  const char* writer;
  sim::ParallelFlashConfig part;
};

class ParallelImage : public testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelImage, ErasesAndWritesTheImage) {
  const ParallelCase& c = GetParam();
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part(c.part);
  part.Load(RandomBytes(kParallelSize, 31));
  flash_test::InstallParallelAccess(rig.operations(), &part);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(rig.operations(), &_OxaParallelFlashEraseImage);
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  ASSERT_EQ(_OxaGetFlashIdAndSize(rig.handle(), &size, &id), 0u);
  ASSERT_EQ(id, c.part.id);
  rig.info().JedecId = id;
  rig.info().FlashSize = kParallelSize;

  std::vector<std::uint8_t> image = RandomBytes(kParallelSize, 32);
  std::fill(image.begin() + 100, image.begin() + 200, 0xFF);
  ASSERT_EQ(OxaGenericWriteFlashImage(rig.handle(), image.data(), kParallelSize, nullptr), 0u);
  const auto flash = part.contents();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_GE(part.chip_erases(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ParallelImage,
    testing::Values(ParallelCase{"byte", {.id = 0xBFD5}},
                    ParallelCase{"page", {.id = 0x1FDC, .page_size = 64}},
                    ParallelCase{"program-verify", {.id = 0x31B4, .program_verify = true}},
                    ParallelCase{"program-verify, maker's own part",
                                 {.id = static_cast<std::uint16_t>(OXA_MAKER_FLASH_MANUFACTURER_CODE << 8 | 0xB4),
                                  .program_verify = true}},
                    ParallelCase{"program-verify, maker's own 256 KB part",
                                 {.id = static_cast<std::uint16_t>(OXA_MAKER_FLASH_MANUFACTURER_CODE << 8 | 0xBD),
                                  .program_verify = true}}),
    [](const testing::TestParamInfo<ParallelCase>& info) { return "Case" + std::to_string(info.index); });

TEST(ParallelErase, AnErasedPartIsLeftAlone) {
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part({.id = 0xBFD5});
  flash_test::InstallParallelAccess(rig.operations(), &part);
  rig.info().FlashSize = kParallelSize;
  EXPECT_FALSE(_OxaParallelFlashNeedsErase(rig.handle()));
  EXPECT_EQ(_OxaParallelFlashEraseImage(rig.handle()), 0u);
  EXPECT_EQ(part.chip_erases(), 0u);
  EXPECT_EQ(_OxaParallelFlashEraseRegion(rig.handle(), 0, 1), 0xC86A0004u);
  EXPECT_EQ(_OxaParallelFlashEraseImage(nullptr), 0xC86A2001u);
}

TEST(ParallelWriters, ByteWriterSkipsErasedBytes) {
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part({.id = 0xBFD5});
  flash_test::InstallParallelAccess(rig.operations(), &part);
  const std::vector<std::uint8_t> image = {0xFF, 0x00, 0xFF, 0x7E};
  const int reads_before = FlashRig::flash_reads;
  ASSERT_EQ(_OxaParallelFlashByteWriteImage(rig.handle(), image.data(), 4, nullptr), 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), part.contents().begin()));
  // Two programmed bytes: each polls the toggle bit and reads back; skipped bytes cost nothing.
  EXPECT_LT(FlashRig::flash_reads - reads_before, 20);
}

TEST(ParallelWriters, ProgramVerifyWriterStopsTryingOnceAByteReadsBack) {
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part({.id = 0x31B4, .program_verify = true});
  flash_test::InstallParallelAccess(rig.operations(), &part);
  const std::vector<std::uint8_t> image = {0x12, 0x00, 0xA5, 0x7E};
  const int reads_before = FlashRig::flash_reads;
  ASSERT_EQ(_OxaParallelFlashProgramVerifyImage(rig.handle(), image.data(), 4, nullptr), 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), part.contents().begin()));
  EXPECT_EQ(FlashRig::flash_reads - reads_before, 4);  // one verifying read per byte
}

// A part that stays busy far longer than any wait: the toggle bit never settles.
TEST(ParallelWriters, TogglePollingGivesUpAfterItsLimits) {
  FlashRig rig(RigOptions{});
  sim::ParallelFlash part({.id = 0xBFD5, .byte_program_ns = 3'600'000'000'000ull});
  flash_test::InstallParallelAccess(rig.operations(), &part);
  part.Write(0x5555, 0xAA);
  part.Write(0x2AAA, 0x55);
  part.Write(0x5555, 0xA0);
  part.Write(0x10, 0x00);  // a program that does not end
  int reads_before = FlashRig::flash_reads;
  EXPECT_EQ(_OxaParallelFlashWaitToggle(rig.handle()), 0xC86A2051u);
  EXPECT_EQ(FlashRig::flash_reads - reads_before, 2 * 1000);  // 1000 polls of two reads

  // The byte writer waits for the toggle bit at most 200 times, then reads
  // the byte back 25 times before it gives up.
  const std::vector<std::uint8_t> image = {0x81};  // never what a busy part answers
  reads_before = FlashRig::flash_reads;
  EXPECT_EQ(_OxaParallelFlashByteWriteImage(rig.handle(), image.data(), 1, nullptr), 0xC86A2051u);
  EXPECT_EQ(FlashRig::flash_reads - reads_before, 200 * 2 * 1000 + 25);
}

}  // namespace
