// Raw flash paths (bit-banged reads, mapped and EMP writes, erases, sectors)
// and flash modules inside NVM images of a 40G adapter on the simulated
// controller.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
// A sector of the module area, away from the Shadow RAM banks.
constexpr std::uint32_t kSector = 0x300;
// Sector number times 4096 bytes: 0x300 * 4096 = 0x300000. The sector functions take kSector
// itself, while the raw writes and the FlashByte checks take this byte offset; mixing the two
// would address another part of the flash.
constexpr std::uint32_t kSectorOffset = kSector * 4096;

// The settings come in by value and the two keys here are set last, so a caller can add its own,
// such as serial_flash_status, but can't change the device ID or leave debug mode.
nlohmann::json DebugDervosk(nlohmann::json extra = nlohmann::json::object()) {
  extra["device_id"] = FJELK_DEV_ID_DERVOSK_QSFP_A;
  extra["flash_debug"] = true;
  return extra;
}

TEST(FjelkModuleFlashPaths, BitBangedReadsMatchTheFlashInDebugMode) {
  ModuleRig rig(DebugDervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  const sim::FjelkNvm& nvm = rig.model().nvm();
  // 0x20123 is odd, so the 16-bit and 32-bit reads are also checked at an address that is not
  // aligned to their width.
  const std::uint32_t at = 0x20000 + 0x123;
  std::uint8_t byte = 0;
  std::uint16_t half = 0;
  std::uint32_t word = 0;
  ASSERT_EQ(_OxaFjelkBitBangReadFlash8(rig.handle(), at, &byte), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkBitBangReadFlash16(rig.handle(), at, &half), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkBitBangReadFlash32(rig.handle(), at, &word), OXA_SUCCESS);
  EXPECT_EQ(byte, nvm.FlashByte(at));
  // The byte at the lower address is the low half: flash bytes 0x34, 0x12 must read as 0x1234.
  EXPECT_EQ(half, nvm.FlashByte(at) | nvm.FlashByte(at + 1) << 8);
  // The fourth byte is cast to unsigned before its shift, because a value of 0x80 or more shifted
  // left by 24 as a signed int would reach the sign bit. The lower three bytes fill only 24 bits
  // and can be joined as they are.
  EXPECT_EQ(word, static_cast<std::uint32_t>(nvm.FlashByte(at) | nvm.FlashByte(at + 1) << 8 |
                                             nvm.FlashByte(at + 2) << 16) |
                      static_cast<std::uint32_t>(nvm.FlashByte(at + 3)) << 24);
  // The request is withdrawn after each transfer.
  EXPECT_EQ(rig.Register(FJELK_FLASH_CONTROL) & FJELK_FLA_REQUEST, 0u);
}

// The same device without flash_debug. Each layer answers with a status of its own: 0xC86A2014
// from asking for access, 0xC86A2052 from the bit-banged read, 0xC86A0003 from the general write
// and erase calls.
TEST(FjelkModuleFlashPaths, BitBangingOutsideBlankAndDebugModeIsRefused) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkAcquireSerialFlashAccess(rig.handle()), 0xC86A2014u);
  std::uint8_t byte = 0;
  // The read does not pass on the 0xC86A2014 of the refused access; the cause shows in the log
  // text checked next.
  EXPECT_EQ(_OxaFjelkBitBangReadFlash8(rig.handle(), 0, &byte), 0xC86A2052u);
  EXPECT_NE(rig.Log().find("FLASH bit banging read failed - FLASH access was not granted."), std::string::npos);
  // Raw write and erase slots stay empty on a locked flash.
  EXPECT_EQ(OxaWriteFlash8(rig.handle(), kSectorOffset, 0), 0xC86A0003u);
  EXPECT_EQ(OxaEraseFlashImage(rig.handle()), 0xC86A0003u);
}

TEST(FjelkModuleFlashPaths, EmpAndMappedWritesStoreDwordsInOppositeByteOrder) {
  ModuleRig rig(DebugDervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  const sim::FjelkNvm& nvm = rig.model().nvm();
  // The erase takes a sector number and leaves 0xFF bytes. Programming flash only turns ones into
  // zeros, so the byte checks below hold only if the sector is erased first.
  ASSERT_EQ(_OxaFjelkEraseFlashSector(rig.handle(), kSector), OXA_SUCCESS);
  EXPECT_EQ(nvm.FlashByte(kSectorOffset), 0xFF);
  ASSERT_EQ(_OxaFjelkEmpWriteFlash32(rig.handle(), kSectorOffset, 0x11223344), OXA_SUCCESS);
  // Eight bytes further on, clear of the dword just written. The EMP write stores 0x11223344 as 11
  // 22 33 44 in rising addresses, the mapped write as 44 33 22 11; checking the first and last
  // byte of each tells the orders apart.
  ASSERT_EQ(_OxaFjelkMemWriteFlash32(rig.handle(), kSectorOffset + 8, 0x11223344), OXA_SUCCESS);
  EXPECT_EQ(nvm.FlashByte(kSectorOffset), 0x11);
  EXPECT_EQ(nvm.FlashByte(kSectorOffset + 3), 0x44);
  EXPECT_EQ(nvm.FlashByte(kSectorOffset + 8), 0x44);
  EXPECT_EQ(nvm.FlashByte(kSectorOffset + 11), 0x11);
  // In debug mode with a window the table's writes go through the EMP port.
  ASSERT_EQ(OxaWriteFlash16(rig.handle(), kSectorOffset + 16, 0xABCD), OXA_SUCCESS);
  // The high byte of 0xABCD at the lower address is the EMP order seen above; the mapped order
  // would put 0xCD here.
  EXPECT_EQ(nvm.FlashByte(kSectorOffset + 16), 0xAB);
}

TEST(FjelkModuleFlashPaths, SectorWriteAndReadRoundTrip) {
  ModuleRig rig(DebugDervosk());
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::vector<std::uint8_t> data(4096);
  // Neighbouring bytes differ, so data shifted by one would show: i = 0 gives 3, i = 1 gives 10,
  // and i = 37 gives 262, cut to 6.
  for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_EQ(_OxaFjelkWriteFlashSector(rig.handle(), kSector, data.data(), 4096), OXA_SUCCESS);
  std::vector<std::uint8_t> back(4096, 0);
  // The length goes in as the room offered and comes back as the bytes read: 8192 in, 4096 out.
  // The read has to stop after one sector, since back holds no more than that.
  std::uint32_t length = 8192;
  ASSERT_EQ(_OxaFjelkReadFlashSector(rig.handle(), kSector, back.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(back, data);
  // Set again because the read before overwrote it. A room of 100 bytes is less than a sector, and
  // the read refuses it instead of returning a part.
  length = 100;
  EXPECT_EQ(_OxaFjelkReadFlashSector(rig.handle(), kSector, back.data(), &length), 0xC86A2052u);
  // The write refuses a short sector too, but with status 1 where the read gives 0xC86A2052.
  EXPECT_EQ(_OxaFjelkWriteFlashSector(rig.handle(), kSector, data.data(), 100), 1u);
}

TEST(FjelkModuleFlashPaths, RegionEraseUnprotectsTheSerialPartFirst) {
  // Block-protection bits set in the serial part's status register.
  ModuleRig rig(DebugDervosk({{"serial_flash_status", 0x1C}}));
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  const sim::FjelkNvm& nvm = rig.model().nvm();
  const std::uint32_t at = 0x20000;  // module data, not erased
  // Were this byte 0xFF already, an erase blocked by the protection bits could pass unnoticed.
  ASSERT_NE(nvm.FlashByte(at), 0xFF);
  ASSERT_EQ(OxaEraseFlashRegion(rig.handle(), at, 4096), OXA_SUCCESS) << rig.Log();
  // Steps of 511 take nine samples, from 0 to 4088, each at a different place within its 512-byte
  // block.
  for (std::uint32_t i = 0; i < 4096; i += 511) EXPECT_EQ(nvm.FlashByte(at + i), 0xFF) << i;
  // The first byte after the region, at 0x21000, must keep its data: an erase of 4096 bytes may
  // not spill into the next sector.
  EXPECT_NE(nvm.FlashByte(at + 4096), 0xFF);
}

// Holds no state; each test builds its own rig and image. The image is a plain buffer apart from
// the rig's flash, and the layout its builder fills in gives the offsets that the library's
// answers are compared with.
class FjelkComboImage : public ::testing::Test {
 protected:
  static std::vector<std::uint8_t> Image(sim::FjelkImageOptions options,
                                         std::vector<sim::FjelkImageModule>* layout) {
    return sim::BuildFjelkDefaultImage(options, layout);
  }
  // Returns the first module with this pointer word, or nullptr if there is none. The result
  // points into the caller's vector, so the layout must outlive it and stay unchanged.
  static const sim::FjelkImageModule* Find(const std::vector<sim::FjelkImageModule>& layout,
                                           std::uint16_t word) {
    for (const auto& m : layout)
      if (m.pointer_word == word) return &m;
    return nullptr;
  }
};

TEST_F(FjelkComboImage, FindsModulesThroughTheImagePointerWords) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  sim::FjelkImageOptions options;
  options.device_id = FJELK_DEV_ID_DERVOSK_QSFP_A;
  // With bank 1 valid, module 0 is expected at 0x10000 and not at the start of the image.
  options.valid_bank = 1;
  std::vector<sim::FjelkImageModule> layout;
  std::vector<std::uint8_t> image = Image(options, &layout);
  const auto length = static_cast<std::uint32_t>(image.size());
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), length, &module, &size), OXA_SUCCESS);
  // Module IDs and pointer words are separate numbers: module 20 is found through word 11.
  const sim::FjelkImageModule* emp = Find(layout, 11);
  ASSERT_NE(emp, nullptr);
  EXPECT_EQ(module, image.data() + emp->offset);
  EXPECT_EQ(size, 0x122000u);
  ASSERT_EQ(OxaGetModuleFromComboImage(rig.handle(), 0, image.data(), length, &module, &size), OXA_SUCCESS);
  EXPECT_EQ(module, image.data() + 0x10000);
  EXPECT_EQ(size, 0x10000u);
  // The RO update module (supported with firmware 6.x in flash) has no place in an image.
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 37, image.data(), length, &module, &size), 0xC86A0007u);

  // A module running past the end of a cut-off image is not handed out.
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), emp->offset + 100, &module, &size),
            0xC86A2010u);
  // Neither control word valid: every lookup fails.
  image[0] = image[0x10000] = 0x80;
  // The full length is passed again, so the failure comes from the control words and not from the
  // cut-off tried before. Module 0 needs a valid bank as well and now fails too.
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), length, &module, &size), 0xC86A2010u);
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 0, image.data(), length, &module, &size), 0xC86A2010u);
}

TEST_F(FjelkComboImage, OptionRomOfAFlatImageComesFromTheSecondCopyWhenWord5Differs) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"image", {{"flat", true}}}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  sim::FjelkImageOptions options;
  options.device_class = sim::FjelkClass::kRoskim;
  options.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  options.flash_size = 8u << 20;
  options.flat = true;
  std::vector<sim::FjelkImageModule> layout;
  std::vector<std::uint8_t> image = Image(options, &layout);
  const auto length = static_cast<std::uint32_t>(image.size());
  const sim::FjelkImageModule* rom = Find(layout, 68);
  ASSERT_NE(rom, nullptr);
  std::uint32_t rom_size = 0;
  // The rig is opened with a flat image like the buffer's, so its size for module 7 also gives the
  // distance between the two copies in the buffer.
  ASSERT_EQ(OxaGetFlashModuleSize(rig.handle(), 7, &rom_size), OXA_SUCCESS);
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetModuleFromComboImage(rig.handle(), 7, image.data(), length, &module, &size), OXA_SUCCESS);
  EXPECT_EQ(module, image.data() + rom->offset);
  // Words are two bytes wide, so word 5 starts at byte 10. Flipping one bit is sure to change it
  // whatever it held, while a fixed value might happen to equal word 68.
  image[2 * 5] ^= 0x01;  // word 5 no longer equals word 68
  ASSERT_EQ(OxaGetModuleFromComboImage(rig.handle(), 7, image.data(), length, &module, &size), OXA_SUCCESS);
  // The second copy follows directly on the first, one module size further on.
  EXPECT_EQ(module, image.data() + rom->offset + rom_size);
  EXPECT_EQ(size, rom_size);
}

TEST(FjelkModuleFlashPaths, AreaSizesFromAnImageBuffer) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::vector<std::uint16_t> words(0x60, 0);
  words[65] = 0x130;
  words[71] = 0x20;
  std::uint32_t size = 0;
  // The buffer length is in bytes, 0x60 * 2 = 192, although the buffer holds words. Word 65 counts
  // 4096-byte units: 0x130 * 0x1000 = 0x130000.
  ASSERT_EQ(OxaGetFlashModuleSizeFromBuffer(rig.handle(), 29, words.data(), 0x60 * 2, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x130000u);
  ASSERT_EQ(OxaGetFlashModuleSizeFromBuffer(rig.handle(), 30, words.data(), 0x60 * 2, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x20000u);
  // 142 bytes hold words 0 to 70, so word 71, which gives module 30's size, lies just past the end
  // and the call is refused.
  EXPECT_EQ(OxaGetFlashModuleSizeFromBuffer(rig.handle(), 30, words.data(), 71 * 2, &size), 1u);
  // Other modules answer from the device.
  ASSERT_EQ(OxaGetFlashModuleSizeFromBuffer(rig.handle(), 20, words.data(), 0x60 * 2, &size), OXA_SUCCESS);
  // This can't come from the buffer, where all words but 65 and 71 are zero.
  EXPECT_EQ(size, 0x122000u);
}

TEST(FjelkModuleFlashPaths, TransitionToFlatChangesTheModulesInEffect) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  // Set straight in the family's state after the open. The module queries have to look at it on
  // each call, since clearing it at the end of the test takes module 14 away again.
  _OxaFjelkFamily(rig.handle())->layout_transition = 1;
  std::vector<std::uint32_t> supported;
  for (std::uint32_t id = 0; id <= 35; ++id)
    if (OxaIsFlashModuleSupported(rig.handle(), id)) supported.push_back(id);
  EXPECT_EQ(supported, (std::vector<std::uint32_t>{0, 7, 14, 20, 29}));
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(rig.handle(), 7, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x96000u);
  ASSERT_EQ(OxaGetFlashModuleSize(rig.handle(), 14, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x1F9000u);
  std::uint32_t pointer = 0;
  ASSERT_EQ(OxaGetFlashModulePointerOffset(rig.handle(), 7, &pointer), OXA_SUCCESS);
  // The same word through which the flat image test finds its option ROM.
  EXPECT_EQ(pointer, 68u);
  _OxaFjelkFamily(rig.handle())->layout_transition = 0;
  EXPECT_FALSE(OxaIsFlashModuleSupported(rig.handle(), 14));
}

}  // namespace

namespace {

TEST(FjelkModuleFlashPaths, BlankFlashWithoutAWindowIsReadOverTheSerialLines) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"blank_mode", true}, {"flash_exposed", false}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // This check and the next are preconditions: with a mapped window the read could take another
  // way, and the comparison would say nothing about the serial lines.
  ASSERT_EQ(OxaGetFlashProtectionMode(rig.handle()), 1u);
  ASSERT_EQ(rig.record()->FlashInfo.MappedWindow, nullptr);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadFlash32(rig.handle(), 0x20010, &value), OXA_SUCCESS) << rig.Log();
  const sim::FjelkNvm& nvm = rig.model().nvm();
  EXPECT_EQ(value, static_cast<std::uint32_t>(nvm.FlashByte(0x20010) | nvm.FlashByte(0x20011) << 8 |
                                              nvm.FlashByte(0x20012) << 16) |
                       static_cast<std::uint32_t>(nvm.FlashByte(0x20013)) << 24);
}

}  // namespace
