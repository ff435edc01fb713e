// The chipset flash controller of the simulated Wobra/Stelp rows, driven
// through the register window as software drives it: cycles that take time,
// programming that only clears bits, erase units by the size code, the
// descriptor-valid bit, the dword halves of the later types inside BAR0, and
// the image file behind the flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_model.h"
#include "sim/nvm_image.h"

namespace sim {
namespace {

// Window offsets and bits, written here on their own.
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kControl = 0x06;
constexpr std::uint32_t kAddress = 0x08;
constexpr std::uint32_t kData = 0x10;
constexpr std::uint32_t kLateWindow = 0xE000;

// One cycle through the separate window (types below 25): kind 0 read,
// 2 program, 3 erase; returns the status after it ended.
std::uint32_t Cycle(TolvaModel& m, unsigned kind, std::uint32_t address, unsigned bytes, std::uint32_t data = 0) {
  const int bar = TolvaModel::kChipsetBar;
  m.Write(bar, kStatus, 2, 0x7);
  m.Write(bar, kAddress, 4, address);
  m.Write(bar, kData, 4, data);
  m.Write(bar, kControl, 2, ((bytes - 1) << 8) | (kind << 1) | 1);
  EXPECT_NE(m.Read(bar, kStatus, 2) & 0x20, 0u) << "a cycle takes time";
  for (int i = 0; i < 100000 && (m.Read(bar, kStatus, 2) & 0x1) == 0; ++i) advance_ns(1000);
  return static_cast<std::uint32_t>(m.Read(bar, kStatus, 2));
}

TolvaModelConfig Config(std::uint16_t device_id) {
  TolvaModelConfig c;
  c.device_id = device_id;
  c.phy.id = 0x02A80710;
  return c;
}

TEST(TolvaChipsetFlash, FactoryBanksRegionAndProgramming) {
  TolvaModel m(Config(OMBEL_DEV_ID_STELP_LM));
  const int bar = TolvaModel::kChipsetBar;
  // Sectors 1-2: the NVM's two 4 KB banks from 4 KB on.
  EXPECT_EQ(m.Read(bar, 0x00, 4), 0x00020001u);
  EXPECT_NE(m.Read(bar, kStatus, 2) & 0x4000, 0u);
  // Bank 0 valid (byte 39 = 10b in bits 7:6), bank 1 erased.
  EXPECT_EQ(Cycle(m, 0, 4096 + 38, 2) & 0x3, 0x1u);
  EXPECT_EQ(m.Read(bar, kData, 4) & 0xC000, 0x8000u);
  EXPECT_EQ(Cycle(m, 0, 8192 + 38, 2) & 0x3, 0x1u);
  EXPECT_EQ(m.Read(bar, kData, 4), 0xFFFFu);
  // Programming only takes bits to zero.
  Cycle(m, 2, 8192, 1, 0xF0);
  Cycle(m, 2, 8192, 1, 0x3C);
  Cycle(m, 0, 8192, 1);
  EXPECT_EQ(m.Read(bar, kData, 4), 0x30u);
  // Beyond the flash: the error bit.
  EXPECT_EQ(Cycle(m, 0, 3 * 4096, 1) & 0x3, 0x3u);
}

TEST(TolvaChipsetFlash, EraseUnitsFollowTheSizeCode) {
  struct Case {
    unsigned code;
    std::uint32_t unit;
  };
  for (const Case c : {Case{0, 256}, Case{1, 4096}}) {
    TolvaModel m(Config(OMBEL_DEV_ID_WOBRA10_LM));
    m.chipset_flash()->SetEraseCode(c.code);
    EXPECT_EQ((m.Read(TolvaModel::kChipsetBar, kStatus, 2) >> 3) & 3, c.code);
    Cycle(m, 2, 4096 + 300, 1, 0x00);
    Cycle(m, 2, 4096 + 10, 1, 0x00);
    EXPECT_EQ(Cycle(m, 3, 4096 + 260, 1) & 0x3, 0x1u);
    const std::vector<std::uint8_t> bytes = m.chipset_flash()->Contents();
    // The unit around the address is erased, whatever lies outside it stays.
    EXPECT_EQ(bytes[4096 + 300], 0xFF) << c.code;
    EXPECT_EQ(bytes[4096 + 10], c.unit == 256 ? 0x00 : 0xFF) << c.code;
    ASSERT_EQ(m.chipset_flash()->erases().size(), 1u);
    EXPECT_EQ(m.chipset_flash()->erases()[0], 4096 + 260 / c.unit * c.unit);
  }
}

TEST(TolvaChipsetFlash, InvalidDescriptorFailsCycles) {
  TolvaModel m(Config(OMBEL_DEV_ID_WOBRA8_LM));
  m.chipset_flash()->SetDescriptorValid(false);
  EXPECT_EQ(m.Read(TolvaModel::kChipsetBar, kStatus, 2) & 0x4000, 0u);
  EXPECT_EQ(Cycle(m, 2, 8192, 1, 0) & 0x3, 0x3u);
  EXPECT_EQ(m.chipset_flash()->Contents()[8192], 0xFF);
}

TEST(TolvaChipsetFlash, LaterTypesUseDwordHalvesInsideTheRegisterBar) {
  TolvaModel m(Config(OMBEL_DEV_ID_HINDRAK_LM));
  // Geometry code 1 in register 0x000C bits 5:1, kept across writes.
  m.Write(0, 0x000C, 4, 0x8086);
  EXPECT_EQ((m.Read(0, 0x000C, 4) >> 1) & 0x1F, 1u);
  EXPECT_EQ(m.Read(TolvaModel::kChipsetBar, kStatus, 2), ~0ull);
  // A dword read at word 0x12 of bank 0: word 0x13 carries the signature.
  m.Write(0, kLateWindow + kStatus, 4, 0x7);
  m.Write(0, kLateWindow + kAddress, 4, 0x24);
  m.Write(0, kLateWindow + kStatus, 4, (0x300u | 1u) << 16);
  for (int i = 0; i < 1000 && (m.Read(0, kLateWindow + kStatus, 2) & 0x1) == 0; ++i) advance_ns(1000);
  EXPECT_EQ(m.Read(0, kLateWindow + kStatus, 2) & 0x3, 0x1u);
  EXPECT_EQ(m.Read(0, kLateWindow + kData, 4) >> 30, 2u);
  // The status half of a control write clears nothing; its own write clears done.
  m.Write(0, kLateWindow + kStatus, 4, 0x300u << 16);
  EXPECT_EQ(m.Read(0, kLateWindow + kStatus, 2) & 0x1, 0x1u);
  m.Write(0, kLateWindow + kStatus, 4, 0x1);
  EXPECT_EQ(m.Read(0, kLateWindow + kStatus, 2) & 0x1, 0x0u);
}

TEST(TolvaChipsetFlash, ImageFileBacksTheFlash) {
  auto image = NvmImage::Open("", 3 * 4096, 0xFF, nullptr);
  ASSERT_TRUE(image);
  {
    TolvaModel m(Config(OMBEL_DEV_ID_WOBRA10_LM));
    m.BindImage(image);
    // A blank image receives the factory contents.
    EXPECT_EQ(image->Read8(4096 + 39) & 0xC0, 0x80);
    Cycle(m, 2, 4096 + 39, 1, 0x00);
    EXPECT_EQ(image->Read8(4096 + 39), 0x00);
  }
  // A written image is what the next part holds.
  TolvaModel again(Config(OMBEL_DEV_ID_WOBRA10_LM));
  again.BindImage(image);
  Cycle(again, 0, 4096 + 39, 1);
  EXPECT_EQ(again.Read(TolvaModel::kChipsetBar, kData, 4), 0x00u);
}

}  // namespace
}  // namespace sim
