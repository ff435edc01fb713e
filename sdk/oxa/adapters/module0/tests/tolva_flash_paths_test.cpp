// The 1G flash paths through the public flash API on the simulated
// controllers that carry a flash: a Hosmi with a serial part behind FLA and
// its window, a Wobra with the chipset flash controller, and the older MAC
// types whose table holds the parallel-flash erase. What the flash holds is
// read from the model's own part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::ModuleRig;

constexpr std::uint32_t kPathsFlashFlags = 0x60000000;
constexpr OXA_STATUS kPathsTimeout = 0xC86A0004;
constexpr OXA_STATUS kPathsNoFlash = 0xC86A200D;

// ---------------------------------------------------------------------------
// Hosmi: serial part, 512 KB, 4 KB sectors

// The NVM size word limits the usable flash to 128 KB.
nlohmann::json PathsHosmiBench() {
  return {{"serial_flash", {{"flash", {{"size", "0x80000"}, {"jedec", "0xEF4013"}, {"sector_erase_ms", 1}}}}},
          {"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"contents", {{"0x0F", "0x0100"}}}}}};
}

class TolvaHosmiFlashApi : public testing::Test {
 protected:
  TolvaHosmiFlashApi() : rig_(OMBEL_DEV_ID_HOSMI_COPPER, PathsHosmiBench()) {}
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kPathsFlashFlags), OXA_SUCCESS) << rig_.Log();
    ASSERT_NE(rig_.record()->FlashInfo.MappedWindow, nullptr);
    h_ = rig_.handle();
  }
  std::uint8_t Byte(std::uint32_t at) { return rig_.model().serial_flash()->part().ReadByte(at); }

  ModuleRig rig_;
  OXA_ADAPTER_HANDLE h_ = nullptr;
};

TEST_F(TolvaHosmiFlashApi, WritesLandInThePartOnlyWhileEnabled) {
  ASSERT_EQ(OxaFlashWriteEnable(h_), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(h_, 0x1C001, 0x5A), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash16(h_, 0x1C010, 0x1234), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash32(h_, 0x1C020, 0xA1B2C3D4), OXA_SUCCESS);
  EXPECT_EQ(Byte(0x1C001), 0x5A);
  EXPECT_EQ(Byte(0x1C010), 0x34);
  EXPECT_EQ(Byte(0x1C011), 0x12);
  EXPECT_EQ(Byte(0x1C020), 0xD4);
  EXPECT_EQ(Byte(0x1C023), 0xA1);
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  ASSERT_EQ(OxaReadFlash16(h_, 0x1C010, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x1234);
  ASSERT_EQ(OxaReadFlash32(h_, 0x1C020, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, 0xA1B2C3D4u);

  ASSERT_EQ(OxaFlashWriteDisable(h_), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(h_, 0x1C040, 0x00), OXA_SUCCESS);
  EXPECT_EQ(Byte(0x1C040), 0xFF) << "the part takes no write while writes are disabled";
}

TEST_F(TolvaHosmiFlashApi, RegionEraseErasesTheSectorsOfTheRegionOnly) {
  sim::SpiFlash& part = rig_.model().serial_flash()->part();
  for (const std::uint32_t at : {0xFFFFu, 0x10000u, 0x10FFFu, 0x11000u}) ASSERT_TRUE(part.ProgramByte(at, 0x00));
  ASSERT_EQ(OxaEraseFlashRegion(h_, 0x10000, 0x1000), OXA_SUCCESS);
  EXPECT_EQ(Byte(0xFFFF), 0x00);
  EXPECT_EQ(Byte(0x10000), 0xFF);
  EXPECT_EQ(Byte(0x10FFF), 0xFF);
  EXPECT_EQ(Byte(0x11000), 0x00);
}

TEST_F(TolvaHosmiFlashApi, ImageWriteProgramsThePart) {
  std::vector<std::uint8_t> image(0x20000, 0xFF);
  for (std::uint32_t i = 0; i < 0x2000; ++i) image[0x10000 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(OxaWriteFlashImage(h_, image.data(), static_cast<std::uint32_t>(image.size()), nullptr), OXA_SUCCESS)
      << rig_.Log();
  for (std::uint32_t i = 0; i < 0x2000; i += 0x1FF) EXPECT_EQ(Byte(0x10000 + i), image[0x10000 + i]) << i;
}

// ---------------------------------------------------------------------------
// Wobra: the chipset flash controller's two NVM banks (region sectors 1-2)

constexpr std::uint32_t kWobraBankBytes = 4096;
constexpr std::uint32_t kWobraRegionBase = 4096;

class TolvaWobraFlashApi : public testing::Test {
 protected:
  TolvaWobraFlashApi() : rig_(OMBEL_DEV_ID_WOBRA8_LM, {{"chipset_flash", nlohmann::json::object()}}) {}
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kPathsFlashFlags), OXA_SUCCESS) << rig_.Log();
    h_ = rig_.handle();
  }
  std::uint8_t Byte(std::uint32_t at) { return rig_.model().chipset_flash()->Contents().at(at); }

  ModuleRig rig_;
  OXA_ADAPTER_HANDLE h_ = nullptr;
};

TEST_F(TolvaWobraFlashApi, WordsGoToTheBankBytesAndComeBack) {
  ASSERT_EQ(OxaWriteFlash32(h_, kWobraBankBytes + 8, 0xA1B2C3D4), OXA_SUCCESS);
  EXPECT_EQ(Byte(kWobraRegionBase + kWobraBankBytes + 8), 0xD4);
  EXPECT_EQ(Byte(kWobraRegionBase + kWobraBankBytes + 11), 0xA1);
  std::uint32_t dword = 0;
  ASSERT_EQ(OxaReadFlash32(h_, kWobraBankBytes + 8, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, 0xA1B2C3D4u);
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaReadFlash8(h_, kWobraBankBytes + 9, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0xC3);
}

TEST_F(TolvaWobraFlashApi, ImageEraseLeavesBothBanksBlank) {
  ASSERT_EQ(OxaWriteFlash8(h_, 0x10, 0x00), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteFlash8(h_, kWobraBankBytes + 0x10, 0x00), OXA_SUCCESS);
  ASSERT_EQ(OxaEraseFlashImage(h_), OXA_SUCCESS);
  const std::vector<std::uint8_t> all = rig_.model().chipset_flash()->Contents();
  EXPECT_TRUE(std::all_of(all.begin() + kWobraRegionBase, all.begin() + kWobraRegionBase + 2 * kWobraBankBytes,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(OxaEraseFlashRegion(h_, kWobraBankBytes, kWobraBankBytes + 1), OXA_INVALID_PARAMETER) << "past the end";
}

// ---------------------------------------------------------------------------
// Older MAC types: parallel flash

class TolvaParallelFlashApi : public testing::TestWithParam<std::uint16_t> {};

// Without a flash part the public region erase stops at the flash
// description, which says there is none, while the slot itself holds the
// parallel region erase that answers a time-out.
TEST_P(TolvaParallelFlashApi, RegionEraseWithoutAnIdentifiedPart) {
  ModuleRig rig(GetParam());
  ASSERT_EQ(rig.Open(kPathsFlashFlags), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint8_t> before = rig.NvmBytes();
  EXPECT_EQ(OxaEraseFlashRegion(rig.handle(), 0, 0x1000), kPathsNoFlash);
  const auto erase = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(rig.record()->Operations);
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase(rig.handle(), 0, 0x1000), kPathsTimeout);
  EXPECT_EQ(rig.NvmBytes(), before);
}

// A 128 KB part behind BAR 1: identified by the parallel id command through
// the window, read through it; the region erase answers a time-out and
// leaves the part alone, the image erase blanks it.
nlohmann::json ParallelBench() { return {{"parallel_flash", {{"id", "0xBFD5"}, {"size", "0x20000"}}}}; }

TEST_P(TolvaParallelFlashApi, PartIsIdentifiedAndErasesOnlyAsAWhole) {
  ModuleRig rig(GetParam(), ParallelBench());
  std::vector<std::uint8_t> image(0x20000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  rig.model().parallel_flash()->Load(image);
  ASSERT_EQ(rig.Open(kPathsFlashFlags), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.JedecId, 0xBFD5);
  EXPECT_EQ(info.ChipSize, 0x20000u);
  EXPECT_EQ(info.FlashSize, 0x20000u);
  ASSERT_NE(info.MappedWindow, nullptr);
  std::uint8_t byte = 0;
  ASSERT_EQ(OxaReadFlash8(rig.handle(), 0x1235, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, image[0x1235]);

  EXPECT_EQ(OxaEraseFlashRegion(rig.handle(), 0, 0x1000), kPathsTimeout);
  EXPECT_EQ(OxaEraseFlashRegion(rig.handle(), 0x4000, 0x10), kPathsTimeout);
  const auto contents = rig.model().parallel_flash()->contents();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));

  ASSERT_EQ(OxaEraseFlashImage(rig.handle()), OXA_SUCCESS) << rig.Log();
  const auto erased = rig.model().parallel_flash()->contents();
  EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(rig.model().parallel_flash()->chip_erases(), 1u);
}

INSTANTIATE_TEST_SUITE_P(OlderMacTypes, TolvaParallelFlashApi,
                         testing::Values(OMBEL_DEV_ID_PLINDE_COPPER, OMBEL_DEV_ID_GROTHA3_COPPER));

// ---------------------------------------------------------------------------
// The base driver's flash offset: only a table built for the base-driver path
// answers it.

TEST(TolvaBaseDriverFlashOffset, AnsweredOnTheBaseDriverPathOnly) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, PathsHosmiBench());
  ASSERT_EQ(rig.Open(kPathsFlashFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t offset = 0x1234;
  EXPECT_EQ(OxaGetBaseDriverFlashOffset(rig.handle(), &offset), 0xC86A0003u);
  EXPECT_EQ(offset, 0x1234u);
  const std::uint32_t flags = rig.record()->InitFlags;
  ASSERT_EQ(_OxaTolvaSetupFunctionPointers(rig.record(), flags | 0x2000), OXA_SUCCESS);
  EXPECT_EQ(OxaGetBaseDriverFlashOffset(rig.handle(), &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0x20000u);
  EXPECT_EQ(OxaGetBaseDriverFlashOffset(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  // The table of the open goes back before the release.
  (void)_OxaTolvaSetupFunctionPointers(rig.record(), flags);
}

}  // namespace
