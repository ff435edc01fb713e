// The option-ROM flash window: the Mini PCI expansion-ROM rule, the
// LAN-on-motherboard rule, the window of a large part and an image written
// and read back through the generic flash routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace pernik_test {
namespace {

// Open flag for the flash window. The tests combine it with the next flag when the open may also
// switch on the expansion ROM.
constexpr std::uint32_t kPernikFlashOpen = 0x40000000u;
constexpr std::uint32_t kPernikPciCommand = 0x08000000u;
// Offset of the expansion ROM base address register in a standard PCI header. Bit 0 enables the
// ROM and the upper bits hold its address.
constexpr std::uint32_t kPernikRom = 0x30;
constexpr std::uint16_t kPernikMiniPci = 0x3105;

// Without the PCI flag the open must leave the ROM register at 0, though it still records the
// flash BAR as the flash address.
TEST(PernikFlash, AMiniPciBoardOpenedWithoutThePciFlagKeepsItsExpansionRom) {
  ModuleRig rig({{"subsystem_id", kPernikMiniPci}});
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  EXPECT_EQ(rig.Config32(kPernikRom), 0u);
  EXPECT_EQ(rig.record()->FlashInfo.FlashAddress, kFlashBar);
}

TEST(PernikFlash, AnExpansionRomTheOpenEnabledIsRestoredAtRelease) {
  ModuleRig rig({{"subsystem_id", kPernikMiniPci}});
  ASSERT_EQ(rig.Open(kPernikFlashOpen | kPernikPciCommand), OXA_SUCCESS);
  // The ROM is placed on top of the flash BAR with the enable bit set: 0xE0100000 | 1 =
  // 0xE0100001.
  EXPECT_EQ(rig.Config32(kPernikRom), static_cast<std::uint32_t>(kFlashBar | 1));
  rig.Close();
  // Looks at the enable bit alone, so what the release leaves in the address bits is not fixed by
  // this test.
  EXPECT_EQ(rig.Config32(kPernikRom) & 1, 0u);
}

// The release may undo only what its own open did. Here the ROM was on beforehand, so the whole
// register must come through open and close unchanged.
TEST(PernikFlash, AnExpansionRomAlreadyEnabledIsLeftAsItWas) {
  ModuleRig rig({{"subsystem_id", kPernikMiniPci}});
  rig.SetConfig32(kPernikRom, static_cast<std::uint32_t>(kFlashBar | 1));
  ASSERT_EQ(rig.Open(kPernikFlashOpen | kPernikPciCommand), OXA_SUCCESS);
  rig.Close();
  EXPECT_EQ(rig.Config32(kPernikRom), static_cast<std::uint32_t>(kFlashBar | 1));
}

// A Mini PCI board's flash answers only through its expansion ROM: the part
// is identified when the open enabled the ROM at the flash BAR, and is not
// seen when the open left the ROM off.
struct PernikMiniPciCase {
  const char* name;
  // Added to the flash flag for the open; 0 leaves the ROM off.
  std::uint32_t flags;
  std::uint16_t id;
  std::uint32_t chip_size;
};

class PernikMiniPciFlash : public ::testing::TestWithParam<PernikMiniPciCase> {};

TEST_P(PernikMiniPciFlash, IsSeenOnlyThroughTheEnabledExpansionRom) {
  const PernikMiniPciCase& c = GetParam();
  ModuleRig rig({{"subsystem_id", kPernikMiniPci}});
  ASSERT_EQ(rig.Open(kPernikFlashOpen | c.flags), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->FlashInfo.JedecId, c.id);
  EXPECT_EQ(rig.record()->FlashInfo.ChipSize, c.chip_size);
}

// With the ROM on, the rig's default 64 KB part is identified. With it off, both the id and the
// size stay 0, yet the open succeeds, so callers have to look at the id and not at the open's
// status.
INSTANTIATE_TEST_SUITE_P(Opens, PernikMiniPciFlash,
                         ::testing::Values(PernikMiniPciCase{"RomEnabled", kPernikPciCommand, 0xBFD4, 0x10000},
                                           PernikMiniPciCase{"RomLeftOff", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ROM register's value before the open, and the flash address expected after it; 0 means the
// flash was given up.
struct PernikLomCase {
  std::uint32_t rom;
  std::uint64_t address;
};

class PernikLom : public ::testing::TestWithParam<PernikLomCase> {};

TEST_P(PernikLom, OnALanOnMotherboardDesignOnlyAProgrammedRomKeepsTheFlash) {
  const PernikLomCase& c = GetParam();
  // Word 3 of the EEPROM with this bit set is what makes the board count as a LAN-on-motherboard
  // design here.
  ModuleRig rig({{"eeprom", {{"contents", {{"3", "0x0800"}}}}}});
  // Has to come before the open, which decides about the flash from what the register holds at
  // that moment.
  rig.SetConfig32(kPernikRom, c.rom);
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->FlashInfo.FlashAddress, c.address);
  // Address and mapping go together: where the address was dropped, no window may be mapped
  // either.
  EXPECT_EQ(rig.record()->FlashInfo.MappedWindow != nullptr, c.address != 0);
}

// The address bits decide, not the enable bit. A register of 1 is enabled but has no address, so
// the flash is dropped; the bare BAR address without bit 0 keeps it.
INSTANTIATE_TEST_SUITE_P(Roms, PernikLom,
                         ::testing::Values(PernikLomCase{0, 0}, PernikLomCase{1, 0},
                                           PernikLomCase{static_cast<std::uint32_t>(kFlashBar), kFlashBar}));

struct PernikPartCase {
  std::uint32_t size;
  std::uint16_t id;
  std::uint32_t window;
};

class PernikFlashParts : public ::testing::TestWithParam<PernikPartCase> {};

// ChipSize tells what the part holds and FlashSize what can be reached through the window. They
// are equal for the 64 KB part, while the 128 KB part reports 131072 and 65536.
TEST_P(PernikFlashParts, ThePartIsIdentifiedWholeAndMappedUpTo64K) {
  const PernikPartCase& c = GetParam();
  ModuleRig rig({{"flash", {{"size", c.size}, {"id", c.id}}}});
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.JedecId, c.id);
  EXPECT_EQ(info.ChipSize, c.size);
  EXPECT_EQ(info.FlashSize, c.window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PernikFlashParts,
                         ::testing::Values(PernikPartCase{64 * 1024, 0xBFD4, 64 * 1024},
                                           PernikPartCase{128 * 1024, 0xBFD5, 64 * 1024}));

TEST(PernikFlash, AnImageWrittenThroughTheGenericRoutinesReadsBack) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  std::vector<std::uint8_t> image(4096);
  // The pattern wraps at 256 and differs between neighbours: bytes 0, 1, 8 and 9 hold 7, 38, 255
  // and 30. A skipped or shifted byte therefore shows up.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  ASSERT_EQ(OxaWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr), OXA_SUCCESS);
  std::vector<std::uint8_t> back(image.size());
  for (std::uint32_t i = 0; i < back.size(); ++i) ASSERT_EQ(OxaReadFlash8(rig.handle(), i, &back[i]), OXA_SUCCESS);
  EXPECT_EQ(back, image);
  // Also compares with the model's own contents, so matching mistakes in the write and read
  // routines can't cancel out. The part is larger than the image, hence the cut to 4096 bytes.
  const auto contents = rig.model().flash()->contents();
  EXPECT_EQ(std::vector<std::uint8_t>(contents.begin(), contents.begin() + 4096), image);
}

// With present set to false the rig leaves out both the BAR and its resource entry. The open must
// treat that as a board without flash, not as an error.
TEST(PernikFlash, WithoutAFlashBarTheOpenStillSucceeds) {
  ModuleRig rig({{"flash", {{"present", false}}}});
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->FlashInfo.FlashAddress, 0u);
  EXPECT_EQ(rig.record()->FlashInfo.MappedWindow, nullptr);
}

// The two low bits of the control register select the mode: 1 after enabling and 2 after
// disabling. The mask keeps the register's other bits out of the comparison.
TEST(PernikFlash, WriteEnableAndDisableSelectTheirBits) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kPernikFlashOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaFlashWriteEnable(rig.handle()), OXA_SUCCESS);
  std::uint8_t control = 0;
  ASSERT_EQ(OxaReadMacRegister8(rig.handle(), PERNIK_CSR_FLASH_CONTROL, &control), OXA_SUCCESS);
  EXPECT_EQ(control & 3, 1);
  ASSERT_EQ(OxaFlashWriteDisable(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister8(rig.handle(), PERNIK_CSR_FLASH_CONTROL, &control), OXA_SUCCESS);
  EXPECT_EQ(control & 3, 2);
}

}  // namespace
}  // namespace pernik_test
