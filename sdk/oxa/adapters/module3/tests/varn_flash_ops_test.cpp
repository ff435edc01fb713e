// The 10G module's flash identification, declared size, protection and
// recovery modes, ownership and the Yarvel erase through the flash access
// register, on the simulated controller.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"

namespace {

using varn_test::ModuleRig;

using varn_test::kNvm;
// Covers two situations in these tests: an adapter opened without its flash, and a Mendo part
// whose flash is identified but has no mapped window.
constexpr OXA_STATUS kFlashNotPresent = 0xC86A200D;
using varn_test::kTimeout;
using varn_test::kEec;
// EraseStory reads this register's writes: bit 29 marks a sector erase and bits 20 to 28 hold the
// sector number.
constexpr std::uint32_t kFla = 0x1001C;
using varn_test::kSync;

TEST(VarnFlash, YarvelDeclaredSize) {
  struct Row {
    std::uint32_t size_register;
    std::uint32_t usable;
  };
  // Code 3: 512 KB; bit 13 clear takes 128 KB off. Code 4 with bit 13 set
  // declares the whole 1 MB part: nothing to trim, nothing said about it.
  for (const Row& r : {Row{0x0300, 0x60000}, Row{0x2300, 0x80000}, Row{0x0100, 0x20000}, Row{0x2400, 0x100000}}) {
    // The size code in bits 8 to 10 stands for 64 KB shifted left by the code. Row 0x0300 gives
    // 512 KB less 128 KB, or 0x60000. Row 0x0100 gives 128 KB and is not reduced, although bit 13
    // is clear there too.
    ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, {{"flash_size", 0x100000}, {"flash_size_register", r.size_register}});
    ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
    // The log message must appear exactly when the declared size is below the 1 MB chip, so the
    // check compares two conditions instead of expecting the message in each row.
    EXPECT_EQ(rig.Log().find("Physical flash size is larger than EEPROM setting") != std::string::npos,
              r.usable < 0x100000u)
        << std::hex << r.size_register;
    std::uint32_t size = 0;
    EXPECT_EQ(OxaGetFlashSize(rig.handle(), &size), OXA_SUCCESS) << std::hex << r.size_register;
    EXPECT_EQ(size, r.usable) << std::hex << r.size_register;
    // ChipSize keeps the physical size, while the size reported to callers and the mapped length
    // follow the declaration. Mixing them up would let accesses run past the declared area.
    EXPECT_EQ(rig.record()->FlashInfo.ChipSize, 0x100000u);
    EXPECT_EQ(rig.family()->Nvm.FlashMappedLength, r.usable);
    EXPECT_NE(rig.record()->FlashInfo.MappedWindow, nullptr);
    EXPECT_TRUE(rig.family()->Nvm.FlashIdentified);
  }
}

// Mendo size register: code in bits 6 and up; bit 2 clear takes 256 KB off
// a size above 256 KB. The open-corrupt mode keeps the declared size.
TEST(VarnFlash, MendoDeclaredSize) {
  // Row 0x00C0 has code 3, 512 KB, and loses 256 KB because bit 2 is clear. Code 2 is 256 KB,
  // which is not above the limit, so 0x0080 and 0x0084 both give 0x40000.
  struct Row {
    std::uint32_t size_register;
    std::uint32_t usable;
  };
  for (const Row& r : {Row{0x00C0, 0x40000}, Row{0x00C4, 0x80000}, Row{0x0080, 0x40000}, Row{0x0084, 0x40000}}) {
    ModuleRig rig(VARN_DEV_ID_MENDO_SFP, {{"flash_size", 0x100000},
                                          {"flash_size_register", r.size_register},
                                          {"unprotected", true},
                                          {"firmware_corrupt", true}});
    ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
    std::uint32_t size = 0;
    EXPECT_EQ(OxaGetFlashSize(rig.handle(), &size), OXA_SUCCESS) << std::hex << r.size_register;
    EXPECT_EQ(size, r.usable) << std::hex << r.size_register;
    EXPECT_EQ(rig.record()->FlashInfo.ChipSize, 0x100000u);
  }
}

// Opening with just the EEPROM flag leaves the flash unidentified. The id output is still written,
// as 0xFFFF, so a caller must look at the status and not at whether the id changed.
TEST(VarnFlash, WithoutFlashFlagNoFlash) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM), OXA_SUCCESS);
  std::uint16_t id = 0;
  EXPECT_EQ(OxaGetFlashId(rig.handle(), &id), kFlashNotPresent);
  EXPECT_EQ(id, 0xFFFF);
  std::uint64_t address = 0;
  EXPECT_EQ(OxaGetFlashMemoryAddress(rig.handle(), &address, nullptr), kFlashNotPresent);
}

// Ownership (sync register bit 0) and sector erases, in the order the
// controller saw them: A acquire, R release, E<sector>.
std::string EraseStory(ModuleRig& rig, std::uint32_t offset, std::uint32_t size, OXA_STATUS* status) {
  sim::VarnModel& model = rig.model();
  // Tracing covers just the erase call, so register writes made while opening the adapter or by
  // the test itself stay out of the story.
  model.Trace(true);
  *status = OxaEraseFlashRegion(rig.handle(), offset, size);
  std::string story;
  bool held = false;
  // Only changes of the ownership bit are recorded. Repeated writes with the same bit 0, or writes
  // that alter other bits of the sync register, add nothing to the story.
  for (const auto& w : model.traced_writes()) {
    if (w.offset == kSync) {
      const bool now = (w.value & 1) != 0;
      if (now != held) story += now ? "A" : "R";
      held = now;
    } else if (w.offset == kFla && (w.value & 0x20000000) != 0) {
      story += "E" + std::to_string((w.value >> 20) & 0x1FF);
    }
  }
  model.Trace(false);
  return story;
}

TEST(VarnFlash, YarvelEraseRegion) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, {{"flash_size", 0x40000}});
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  sim::VarnFlash* flash = rig.model().adapter().flash();
  ASSERT_NE(flash, nullptr);
  // Taken before the first erase, so the comparison at the end shows that neither the successful
  // erases nor the refused one leaves EEC changed.
  const std::uint32_t eec = rig.Register(kEec);
  // Starts as a value other than success, so the first check proves that the erase reported its
  // own result.
  OXA_STATUS status = 1;
  // Ownership is given up after every fourth sector.
  EXPECT_EQ(EraseStory(rig, 0x4000, 0x5000, &status), "AE4RAE5E6E7E8RAR");
  EXPECT_EQ(status, OXA_SUCCESS);
  // The step is half a sector, so each erased 4 KB sector is sampled at its start and its middle.
  for (std::uint32_t a = 0x4000; a < 0x9000; a += 0x800) EXPECT_EQ(flash->Read8(a), 0xFF) << std::hex << a;
  EXPECT_EQ(EraseStory(rig, 0x1000, 4096, &status), "AE1R");
  // A start that is not on a sector boundary is refused before ownership is taken, hence the empty
  // story.
  EXPECT_EQ(EraseStory(rig, 0x1001, 4096, &status), "");
  EXPECT_EQ(status, OXA_INVALID_PARAMETER);
  // EEC is back as it was.
  EXPECT_EQ(rig.Register(kEec), eec);
}

TEST(VarnFlash, BusyFlashFailsOwnershipAfterTenTries) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, {{"flash_busy_stuck", true}});
  ASSERT_EQ(rig.Open(VARN_INIT_EEPROM), OXA_SUCCESS);
  // The wait is measured on the simulated clock. At least 8000 ms over ten tries comes to about
  // 800 ms a try.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), kTimeout);
  const std::uint64_t waited_ms = (sim::now_ns() - start) / 1'000'000;
  EXPECT_GE(waited_ms, 8000u);
  EXPECT_LT(waited_ms, 8100u);
  // A failed acquire must not leave the ownership bit set, or other users of the flash would stay
  // locked out.
  EXPECT_EQ(rig.model().adapter().sync_bits() & 1, 0u);
}

TEST(VarnFlash, WriteEnableBits) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  // Bits 4 and 5 form one field: 0x20 enables flash writes and 0x10 disables them. The remaining
  // EEC bits are remembered to show that enabling leaves them alone.
  const std::uint32_t others = rig.Register(kEec) & ~0x30u;
  EXPECT_EQ(OxaFlashWriteEnable(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kEec) & 0x30, 0x20u);
  EXPECT_EQ(rig.Register(kEec) & ~0x30u, others);
  EXPECT_EQ(OxaFlashWriteDisable(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kEec) & 0x30, 0x10u);
}

TEST(VarnFlash, SizeTheNvmDeclares) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  sim::VarnAdapter& model = rig.model().adapter();
  // Word 6 is a pointer to another NVM section. Set to 0x0100, it makes word 0x107 the one that
  // holds bit 13, while the size code sits in bits 8 to 10 of word 0.
  model.WriteNvmWord(6, 0x0100);
  model.WriteNvmWord(0, static_cast<std::uint16_t>((model.ReadNvmWord(0) & ~0x0700u) | 0x0300u));
  struct Row {
    std::uint16_t io_word;
    std::uint32_t size;
  };
  // 512 KB, less 128 KB while bit 13 of word (word 6) + 7 is clear.
  for (const Row& r : {Row{0x0000, 0x60000}, Row{0x2000, 0x80000}}) {
    model.WriteNvmWord(0x107, r.io_word);
    EXPECT_EQ(OxaGetEepromFlashSize(rig.handle()), r.size) << std::hex << r.io_word;
  }
  // A Frandle image whose checksum fails declares 64 KB.
  ModuleRig frandle(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(frandle.Open(kNvm), OXA_SUCCESS);
  sim::VarnAdapter& eeprom = frandle.model().adapter();
  ASSERT_EQ(OxaWriteEeprom16(frandle.handle(), 6, 0x0100), OXA_SUCCESS);
  // On Frandle the size code and bit 13 share this word: 0x0300 means 512 KB with bit 13 clear, so
  // 0x60000 remains.
  ASSERT_EQ(OxaWriteEeprom16(frandle.handle(), 0x107, 0x0300), OXA_SUCCESS);
  // The checksum has to be renewed after the two writes, because the declared size is used only
  // while the checksum matches.
  ASSERT_EQ(OxaUpdateEepromChecksum(frandle.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaGetEepromFlashSize(frandle.handle()), 0x60000u);
  // Flipping one bit directly in the simulated NVM leaves the stored checksum stale, which brings
  // the fallback of 0x10000 bytes.
  eeprom.WriteNvmWord(0x20, static_cast<std::uint16_t>(eeprom.ReadNvmWord(0x20) ^ 1));
  EXPECT_EQ(OxaGetEepromFlashSize(frandle.handle()), 0x10000u);
}

TEST(VarnFlash, ReloadBringsBackTheFlashCopy) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  sim::VarnAdapter& model = rig.model().adapter();
  const std::uint16_t stored = model.ReadNvmWord(0x30);
  model.WriteNvmWord(0x30, static_cast<std::uint16_t>(stored ^ 0xFFFF));  // Shadow RAM only
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaReloadNvm(rig.handle()), OXA_SUCCESS);
  // The reload takes at least one second of simulated time, so callers should expect it to block.
  EXPECT_GE(sim::now_ns() - start, 1'000'000'000ull);
  EXPECT_EQ(model.ReadNvmWord(0x30), stored);
}

// The protection and recovery values are independent: the Recovery row still reports protection 0,
// and the OpenCorrupt row still reports recovery 0.
struct ModeCase {
  const char* name;
  nlohmann::json model;
  std::uint32_t protection;
  std::uint32_t recovery;
  bool window;
};

class VarnFlashMendoMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VarnFlashMendoMode, ProtectionRecoveryAndWindow) {
  const ModeCase& c = GetParam();
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP, c.model);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  EXPECT_EQ(OxaGetFlashProtectionMode(h), c.protection);
  // 99 matches no expected mode, so a call that succeeds without storing a result is caught.
  std::uint32_t recovery = 99;
  EXPECT_EQ(OxaGetFirmwareRecoveryMode(h, &recovery), OXA_SUCCESS);
  EXPECT_EQ(recovery, c.recovery);
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashSize(h, &size), OXA_SUCCESS);
  EXPECT_EQ(size, rig.model().adapter().flash()->size());
  std::uint64_t address = 0;
  EXPECT_EQ(OxaGetFlashMemoryAddress(h, &address, nullptr), c.window ? OXA_SUCCESS : kFlashNotPresent);
  EXPECT_EQ(rig.record()->FlashInfo.MappedWindow != nullptr, c.window);
  const auto& commands = rig.model().adapter().host_commands;
  // The firmware is sent command 0x37 just when protection mode 0 is expected. In modes 1 and 4
  // the command must not appear at all.
  const bool asked_firmware = std::find(commands.begin(), commands.end(), 0x37) != commands.end();
  EXPECT_EQ(asked_firmware, c.protection == 0);
  // The Mendo flash operations are in: module reads through the firmware.
  EXPECT_EQ(rig.record()->Operations.ReadFlashModule != nullptr, !c.window);
}

// OpenCorrupt is the only row with a mapped window, and so the only one without the
// ReadFlashModule operation; in the other rows module reads go through the firmware.
INSTANTIATE_TEST_SUITE_P(
    Modes, VarnFlashMendoMode,
    ::testing::Values(ModeCase{"Secured", nlohmann::json::object(), 0, 0, false},
                      ModeCase{"OpenValid", {{"unprotected", true}}, 1, 0, false},
                      ModeCase{"OpenCorrupt", {{"unprotected", true}, {"firmware_corrupt", true}}, 4, 0, true},
                      ModeCase{"Recovery", {{"recovery", true}}, 0, 4, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
