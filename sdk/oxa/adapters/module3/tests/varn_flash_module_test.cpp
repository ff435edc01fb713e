// The flash modules of the Yarvel and Mendo parts on the simulated
// controller: which ids exist and are signed, their offsets from the Shadow
// RAM pointers, sizes, reads (through the window on Yarvel, through firmware
// requests on the Mendo parts) and the firmware revision.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/varn_firmware.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"

namespace {

using varn_test::ModuleRig;

using varn_test::kNvm;
using varn_test::kPointersCorrupted;

// The full factory layout: section and module pointers, the free area.
const nlohmann::json kFullImage = {{"image", {{"layout", "full"}}}};

// Reads straight from the simulated flash array, past the module code, so a test can compare what
// an Oxa call returned with an independent copy of the same bytes.
std::vector<std::uint8_t> FlashBytes(ModuleRig& rig, std::uint32_t at, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  rig.model().adapter().flash()->Read(at, bytes.data(), count);
  return bytes;
}

// The two id lists must be in ascending order, because the test collects ids while counting up
// from 0 and compares whole vectors.
struct TableCase {
  const char* name;
  std::uint16_t device_id;
  std::vector<std::uint32_t> supported;
  std::vector<std::uint32_t> signed_ids;
};

class VarnFlashModuleTable : public ::testing::TestWithParam<TableCase> {};

// The whole id range is probed, not just the listed ids, so an id that wrongly becomes supported
// or signed fails the test as surely as one that goes missing.
TEST_P(VarnFlashModuleTable, SupportedAndSigned) {
  const TableCase& c = GetParam();
  ModuleRig rig(c.device_id, {{"unprotected", true}});
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  // Module 7 depends on this word: with 0xFFFF here a Mendo part reports it as unsupported.
  // Writing a real pointer first keeps the table independent of the rig's default image.
  rig.model().adapter().WriteNvmWord(5, 0x8010);  // an option ROM pointer
  std::vector<std::uint32_t> supported;
  std::vector<std::uint32_t> signed_ids;
  for (std::uint32_t id = 0; id < 36; ++id) {
    if (OxaIsFlashModuleSupported(rig.handle(), id)) supported.push_back(id);
    if (OxaIsFlashModuleSigned(rig.handle(), id)) signed_ids.push_back(id);
  }
  EXPECT_EQ(supported, c.supported);
  EXPECT_EQ(signed_ids, c.signed_ids);
}

// Support and signing are separate answers: Mendo supports 12 but does not report it as signed,
// and Yarvel reports no signed module at all. MendoEmX drops 9 and 12 and gains 21.
INSTANTIATE_TEST_SUITE_P(
    Devices, VarnFlashModuleTable,
    ::testing::Values(TableCase{"Yarvel", VARN_DEV_ID_YARVEL_SFP, {0, 7, 9, 20, 29}, {}},
                      TableCase{"Mendo", VARN_DEV_ID_MENDO_SFP, {0, 7, 9, 12, 20, 29}, {7, 9, 20}},
                      TableCase{"MendoEmX", VARN_DEV_ID_MENDOEM_X_SFP, {0, 7, 20, 21, 29}, {7, 20}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(VarnFlashModule, MendoOptionRomPointer) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // An erased pointer, 0xFFFF, makes module 7 unsupported, and asking for its offset reports
  // corrupted pointers instead of returning an address.
  rig.model().adapter().WriteNvmWord(5, 0xFFFF);
  EXPECT_FALSE(OxaIsFlashModuleSupported(h, 7));
  std::uint32_t offset = 1;
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 7, &offset), kPointersCorrupted);
  // Zero counts as a valid option ROM pointer on Mendo and gives offset 0. The starting value of 1
  // in offset shows that the call really stored that zero.
  rig.model().adapter().WriteNvmWord(5, 0);
  EXPECT_TRUE(OxaIsFlashModuleSupported(h, 7));
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 7, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0u);
}

TEST(VarnFlashModule, YarvelFirmwarePointer) {
  // The flash size is fixed at 0x80000 because the option ROM size checked at the end of this test
  // is measured against the end of the part.
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, {{"flash_size", 0x80000}});
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  struct Row {
    std::uint16_t word;
    OXA_STATUS status;
    std::uint32_t offset;
  };
  // Bit 15 selects the unit of the pointer. With it set, the low bits count 4 KB units, so 0x8012
  // gives 0x12 * 0x1000 = 0x12000; with it clear, 0x2000 is taken as it stands. Both 0 and 0xFFFF
  // are refused here, although Mendo accepts 0 for its option ROM.
  for (const Row& r : {Row{0x8012, OXA_SUCCESS, 0x12000}, Row{0x2000, OXA_SUCCESS, 0x2000},
                       Row{0, kPointersCorrupted, 0}, Row{0xFFFF, kPointersCorrupted, 0}}) {
    rig.model().adapter().WriteNvmWord(15, r.word);
    std::uint32_t offset = 0;
    EXPECT_EQ(OxaGetFlashModuleOffset(h, 20, &offset), r.status) << std::hex << r.word;
    if (r.status == OXA_SUCCESS) {
      EXPECT_EQ(offset, r.offset) << std::hex << r.word;
    }
  }
  // The option ROM is cut where the part ends.
  rig.model().adapter().WriteNvmWord(5, 0x8010);
  // Pointer 0x8010 places the option ROM at 0x10000, so in a flash of 0x80000 bytes only 0x70000
  // bytes remain for it.
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashModuleSize(h, 7, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x70000u);
}

TEST(VarnFlashModule, YarvelReadPastTheModuleKeepsTheTail) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  std::uint32_t bank = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 0, &bank), OXA_SUCCESS);
  // Module 0 is 4096 bytes long. Starting 16 bytes in leaves 4080 bytes to read, so this buffer of
  // 4112 bytes has a tail of 32 bytes beyond the module. It starts as zeros, so the 0xFF expected
  // in that tail can only come from the call.
  std::vector<std::uint8_t> buffer(4096 + 16, 0x00);
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 0, 16, buffer.data(), static_cast<std::uint32_t>(buffer.size())),
            OXA_SUCCESS);
  const std::vector<std::uint8_t> expected = FlashBytes(rig, bank + 16, 4096 - 16);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  for (std::size_t i = 4096 - 16; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xFF) << i;
  // A read may run over the end of the module but may not start there: offset 4096 is the first
  // one refused, even for 4 bytes.
  EXPECT_EQ(OxaReadFlashModule(rig.handle(), 0, 4096, buffer.data(), 4), OXA_INVALID_PARAMETER);
}

// A read of 10 bytes becomes three firmware requests: one of 8 bytes for the two whole dwords,
// then one for each remaining byte, at module + 8 and module + 9.
TEST(VarnFlashModule, MendoReadIsWholeWordsThenBytes) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP, kFullImage);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  std::uint32_t module = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 20, &module), OXA_SUCCESS);
  sim::VarnFirmwareState& firmware = rig.model().adapter().firmware();
  // Opening the adapter and looking up the offset may have sent requests of their own, so the list
  // is emptied to count just those of the read.
  firmware.requests.clear();
  std::uint8_t buffer[10] = {};
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 20, 0, buffer, 10), OXA_SUCCESS);
  ASSERT_EQ(firmware.requests.size(), 3u);
  EXPECT_EQ(firmware.requests[0].code, 0x30);
  EXPECT_EQ(firmware.requests[0].address, module);
  EXPECT_EQ(firmware.requests[0].count, 8u);
  EXPECT_EQ(firmware.requests[1].address, module + 8);
  EXPECT_EQ(firmware.requests[2].address, module + 9);
  const std::vector<std::uint8_t> expected = FlashBytes(rig, module, 10);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
}

TEST(VarnFlashModule, MendoReadMayEndAtTheFlashEnd) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP, kFullImage);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t flash = 0;
  ASSERT_EQ(OxaGetFlashSize(h, &flash), OXA_SUCCESS);
  std::uint32_t area = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(h, 29, &area), OXA_SUCCESS);
  // Module 29 placed so that it ends exactly at the end of the flash.
  const std::uint16_t last = static_cast<std::uint16_t>(0x8000 | ((flash - area) / 4096));
  // Word 64 holds the pointer of module 29, in 4 KB units because bit 15 is set. The last 64 bytes
  // of the module are then also the last 64 bytes of the flash.
  rig.model().adapter().WriteNvmWord(64, last);
  std::vector<std::uint8_t> buffer(64);
  EXPECT_EQ(OxaReadFlashModule(h, 29, area - 64, buffer.data(), 64), OXA_SUCCESS);
  EXPECT_EQ(buffer, FlashBytes(rig, flash - 64, 64));
  // One unit further it would pass the end.
  rig.model().adapter().WriteNvmWord(64, static_cast<std::uint16_t>(last + 1));
  // The module now starts 4096 bytes later, so the same module offset maps to flash + 4096 - 64,
  // which lies outside the part, and the read is refused.
  EXPECT_EQ(OxaReadFlashModule(h, 29, area - 64, buffer.data(), 64), OXA_INVALID_PARAMETER);
}

// Module 21 is supported and has a size on this part, yet its contents cannot be read, so support
// alone does not promise that a read will work.
TEST(VarnFlashModule, MendoEmAModule21) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  EXPECT_TRUE(OxaIsFlashModuleSupported(rig.handle(), 21));
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashModuleSize(rig.handle(), 21, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 8192u);
  std::uint8_t buffer[16];
  EXPECT_EQ(OxaReadFlashModule(rig.handle(), 21, 0, buffer, 16), OXA_INVALID_PARAMETER);
}

TEST(VarnFlashModule, MendoFirmwareRevision) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP, kFullImage);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  std::uint32_t module = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 20, &module), OXA_SUCCESS);
  // The revision is a little-endian word 656 bytes into the firmware module. The high byte is
  // printed first, so bytes 0x05, 0x02 would give REV:2.5.
  const std::vector<std::uint8_t> word = FlashBytes(rig, module + 656, 2);
  char text[64] = {};
  ASSERT_EQ(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  EXPECT_EQ(std::string(text), "REV:" + std::to_string(word[1]) + "." + std::to_string(word[0]));
}

// The module is located by the pointers inside the caller's image, not by those in the adapter's
// NVM, and the result points into that image rather than to a copy.
TEST(VarnFlashModule, ComboImageThroughTheAdapter) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  std::vector<std::uint8_t> image(0x60000, 0);
  image[0] = 0x40;
  // Word 15 is stored low byte first, so these two bytes form 0x8012, which places the firmware
  // module at 0x12000.
  image[2 * 15] = 0x12;
  image[2 * 15 + 1] = 0x80;
  std::uint8_t* module = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), static_cast<std::uint32_t>(image.size()),
                                       &module, &length),
            OXA_SUCCESS);
  EXPECT_EQ(module, image.data() + 0x12000);
  // The module ends at 0x12000 + 0x40000 = 0x52000, so an image of exactly that length would still
  // hold it and one byte less is too short.
  EXPECT_EQ(length, 0x40000u);
  // The same module does not fit a shorter image.
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 20, image.data(), 0x52000 - 1, &module, &length), 0xC86A2010);
  // On failure the output pointer is cleared, so the address from the earlier successful call does
  // not survive.
  EXPECT_EQ(module, nullptr);
  // Module 12 is not among the ids Yarvel supports, so it is refused as a parameter error and not
  // as a short image.
  EXPECT_EQ(OxaGetModuleFromComboImage(rig.handle(), 12, image.data(), 0x60000, &module, &length),
            OXA_INVALID_PARAMETER);
}

}  // namespace
