// NVM updates of a 40G adapter: single modules (whole and partial, through
// the firmware's erase and update commands), the NVM semaphore renewal, the
// whole-image update's refusals, image validation against the running NVM,
// and full structured and flat updates checked on the simulated flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_update_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::UpdateRig;

// ---------------------------------------------------------------------------
// Semaphore renewal: the time left is measured against the 32-bit timer.

struct RenewalCase {
  const char* name;
  std::uint64_t deadline;
  std::uint32_t timer;
  bool renew;
};

const RenewalCase kRenewalCases[] = {
    {"PlentyLeft", 1000 + 180000000ull, 1000, false},
    {"JustEnoughLeft", 1000 + 80000000ull, 1000, false},
    {"JustTooLittleLeft", 1000 + 79999999ull, 1000, true},
    {"SixtySecondHold", 5000 + 60000000ull, 5000, true},
    {"DeadlinePassed", 4000000, 5000000, true},
    {"DeadlineCleared", 0, 123456789, true},
    // Taken just before the timer wrapped: the deadline lies past 2^32.
    {"WrapAheadFar", 0xFFFFFF00ull + 180000000ull, 0xFFFFFF00u, false},
    {"WrapAheadNear", 0xFFFFFF00ull + 60000000ull, 0xFFFFFF00u, true},
    // The timer has wrapped since: what is left is small, not huge.
    {"WrappedNear", 0x100000000ull + 50000000ull, 10000000u, true},
    {"WrappedFar", 0x100000000ull + 190000000ull, 10000000u, false},
    {"WrappedPassed", 0x100000000ull + 5000000ull, 10000000u, true},
};

class FjelkSemaphoreRenewal : public ::testing::TestWithParam<RenewalCase> {};

TEST_P(FjelkSemaphoreRenewal, RenewsWhenTooLittleIsLeftOrTheDeadlinePassed) {
  const RenewalCase& c = GetParam();
  EXPECT_EQ(_OxaFjelkNvmSemaphoreNeedsRenewal(c.deadline, c.timer) != 0, c.renew);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkSemaphoreRenewal, ::testing::ValuesIn(kRenewalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Single modules on a structured Roskim-class NVM.

constexpr std::uint32_t kModule3 = 3;  // 8 KB, in the FPA area behind word 70

class FjelkModuleUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 8 MB: room for every area, the metadata's among them.
    rig_ = new UpdateRig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}});
    ASSERT_EQ(rig_->Open(), OXA_SUCCESS) << rig_->rig().Log();
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    OxaSetDebugPrintMask(FJELK_DEBUG_FLASH);
    ASSERT_EQ(rig_->Restore(), OXA_SUCCESS);
    rig_->model().firmware().config().nvm_write_hold_ms = 180000;
  }

  // Where a module (by its pointer word) lies in the flash.
  static std::uint32_t ModuleOffset(std::uint16_t pointer_word) {
    const std::uint16_t value = rig_->model().nvm().ReadWord(pointer_word);
    return static_cast<std::uint32_t>(value & 0x7FFF) * 4096;
  }
  static std::vector<std::uint8_t> Bytes(const std::vector<std::uint8_t>& flash, std::uint32_t at,
                                         std::uint32_t size) {
    return {flash.begin() + at, flash.begin() + at + size};
  }

  static UpdateRig* rig_;
};

UpdateRig* FjelkModuleUpdate::rig_ = nullptr;

TEST_F(FjelkModuleUpdate, PartialUpdateMergesIntoTheWholeModuleAndKeepsTheAreasOtherModules) {
  OXA_ADAPTER_HANDLE h = rig_->handle();
  std::vector<std::uint8_t> data(0x100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  const std::vector<std::uint8_t> before = rig_->Flash();
  const std::size_t mark = rig_->Mark();

  ASSERT_EQ(_OxaFjelkUpdateFlashModule(h, kModule3, 0x1000, data.data(), 0x100), OXA_SUCCESS) << rig_->rig().Log();

  // One erase of the area, then the whole 8 KB in two chunks.
  EXPECT_EQ(rig_->Sent(0x0702, mark), 1u);
  EXPECT_EQ(rig_->Sent(0x0703, mark), 2u);
  const std::vector<std::uint8_t> after = rig_->Flash();
  const std::uint32_t at = ModuleOffset(9);
  std::vector<std::uint8_t> expected = Bytes(before, at, 0x2000);
  std::copy(data.begin(), data.end(), expected.begin() + 0x1000);
  EXPECT_TRUE(Bytes(after, at, 0x2000) == expected);
  // The area's other modules (pointer words 4, 14, 15, 61 ...) are as they were.
  for (std::uint16_t word : {4, 14, 15, 61, 84}) {
    const std::uint32_t other = ModuleOffset(word);
    EXPECT_TRUE(Bytes(after, other, 0x2000) == Bytes(before, other, 0x2000)) << "module at word " << word;
  }
}

TEST_F(FjelkModuleUpdate, WholeModuleThroughTheTableWritesExactlyItsBytes) {
  OXA_ADAPTER_HANDLE h = rig_->handle();
  std::vector<std::uint8_t> data(0x2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_EQ(OxaUpdateFlashModule(h, kModule3, data.data(), static_cast<std::uint32_t>(data.size())), OXA_SUCCESS)
      << rig_->rig().Log();
  EXPECT_TRUE(Bytes(rig_->Flash(), ModuleOffset(9), 0x2000) == data);
  // Read back through the adapter as well.
  std::vector<std::uint8_t> read(0x2000);
  ASSERT_EQ(OxaReadFlashModule(h, kModule3, 0, read.data(), 0x2000), OXA_SUCCESS);
  EXPECT_TRUE(read == data);
}

struct Refusal {
  const char* name;
  std::uint32_t id;
  std::uint32_t offset;
  std::uint32_t size;
  OXA_STATUS status;
};

const Refusal kRefusals[] = {
    {"ModuleZero", 0, 0, 0x100, OXA_INVALID_PARAMETER},
    {"NotOnThisClass", 1, 0, 0x100, FJELK_OXA_MODULE_NOT_SUPPORTED},
    {"ReadOnlyUpdateModule", 37, 0x10, 0x100, FJELK_OXA_MODULE_NOT_SUPPORTED},
    {"OffsetAtTheEnd", kModule3, 0x2000, 1, FJELK_OXA_FLASH_IMAGE_BAD},
    {"OffsetPlusSizePastTheEnd", kModule3, 0x1F00, 0x101, FJELK_OXA_FLASH_IMAGE_BAD},
    {"SizePastTheEnd", kModule3, 0, 0x2001, FJELK_OXA_FLASH_IMAGE_BAD},
    {"HugeOffsetWraps", kModule3, 0xFFFFFF00u, 0x200, FJELK_OXA_FLASH_IMAGE_BAD},
    // An area id has no area of its own to erase.
    {"AreaItself", 30, 0, 0x100, FJELK_OXA_ERASE_FAILED},
};

class FjelkModuleUpdateRefusal : public FjelkModuleUpdate, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FjelkModuleUpdateRefusal, RefusedWithNothingWrittenAndNothingHeld) {
  const Refusal& r = GetParam();
  std::vector<std::uint8_t> data(r.size, 0x5A);
  const std::size_t mark = rig_->Mark();
  EXPECT_EQ(_OxaFjelkUpdateFlashModule(rig_->handle(), r.id, r.offset, data.data(), r.size), r.status);
  EXPECT_EQ(rig_->Sent(0x0702, mark), 0u);
  EXPECT_EQ(rig_->Sent(0x0703, mark), 0u);
  EXPECT_TRUE(rig_->Flash() == rig_->original());
  EXPECT_EQ(_OxaFjelkFamily(rig_->handle())->tools_aq_references, 0);
  EXPECT_EQ(rig_->rig().record()->FlashInfo.WriteOwnershipHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkModuleUpdateRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkModuleUpdate, BusyChunksAreRetriedEveryFiftyMilliseconds) {
  sim::FjelkFault busy;
  busy.kind = sim::FjelkFault::Kind::kReturnCode;
  busy.opcode = 0x0703;
  busy.queue_set = sim::kFjelkToolsSet;
  busy.skip = 1;  // the second chunk
  busy.count = 3;
  busy.return_code = 12;
  rig_->model().firmware().SetFaults({busy});
  std::vector<std::uint8_t> data(0x2000, 0x42);
  ASSERT_EQ(OxaUpdateFlashModule(rig_->handle(), kModule3, data.data(), 0x2000), OXA_SUCCESS) << rig_->rig().Log();
  EXPECT_TRUE(Bytes(rig_->Flash(), ModuleOffset(9), 0x2000) == data);
  EXPECT_NE(rig_->rig().Log().find("Device was busy for 150 ms while updating module."), std::string::npos);
}

TEST_F(FjelkModuleUpdate, ASixtySecondHoldIsRenewedBeforeEveryChunk) {
  std::vector<std::uint8_t> data(0x2000, 0x17);
  // Resource requests of the whole update with the usual 180 s hold, then
  // with a 60 s one: less than 80 s left, so one more before each chunk.
  std::size_t mark = rig_->Mark();
  ASSERT_EQ(OxaUpdateFlashModule(rig_->handle(), kModule3, data.data(), 0x2000), OXA_SUCCESS) << rig_->rig().Log();
  const std::size_t long_hold = rig_->Sent(0x0008, mark);
  ASSERT_EQ(rig_->Restore(), OXA_SUCCESS);
  rig_->model().firmware().config().nvm_write_hold_ms = 60000;
  mark = rig_->Mark();
  ASSERT_EQ(OxaUpdateFlashModule(rig_->handle(), kModule3, data.data(), 0x2000), OXA_SUCCESS) << rig_->rig().Log();
  EXPECT_EQ(rig_->Sent(0x0008, mark), long_hold + 2u);
  EXPECT_TRUE(Bytes(rig_->Flash(), ModuleOffset(9), 0x2000) == data);
}

TEST_F(FjelkModuleUpdate, AHoldThatLapsedWhileTheFirmwareWasBusyIsTakenAgain) {
  // A 40 ms hold: the busy answer's 50 ms wait lets it run out before the
  // retry, whose deadline then lies behind the timer.
  rig_->model().firmware().config().nvm_write_hold_ms = 40;
  sim::FjelkFault busy;
  busy.kind = sim::FjelkFault::Kind::kReturnCode;
  busy.opcode = 0x0703;
  busy.queue_set = sim::kFjelkToolsSet;
  busy.count = 1;
  busy.return_code = 12;
  rig_->model().firmware().SetFaults({busy});
  std::vector<std::uint8_t> data(0x2000, 0x29);
  ASSERT_EQ(OxaUpdateFlashModule(rig_->handle(), kModule3, data.data(), 0x2000), OXA_SUCCESS) << rig_->rig().Log();
  EXPECT_TRUE(Bytes(rig_->Flash(), ModuleOffset(9), 0x2000) == data);
}

// Firmware answers to one chunk, and what the module write makes of them.
struct ChunkFault {
  const char* name;
  sim::FjelkNvmFault::Kind kind;
  sim::FjelkNvmStep step;
  std::uint32_t nth;
  OXA_STATUS write_status;   // of the module write itself
  OXA_STATUS update_status;  // of the module update around it
};

const ChunkFault kChunkFaults[] = {
    {"EventForAnotherOffset", sim::FjelkNvmFault::Kind::kOtherOffset, sim::FjelkNvmStep::kUpdate, 2,
     FJELK_OXA_UPDATE_TIMEOUT, FJELK_OXA_FLASH_WRITE_FAILED},
    {"ChunkRefused", sim::FjelkNvmFault::Kind::kError, sim::FjelkNvmStep::kUpdate, 1, FJELK_OXA_FLASH_WRITE_FAILED,
     FJELK_OXA_FLASH_WRITE_FAILED},
    {"EraseRefused", sim::FjelkNvmFault::Kind::kError, sim::FjelkNvmStep::kErase, 1, OXA_SUCCESS,
     FJELK_OXA_ERASE_FAILED},
};

class FjelkModuleChunkFault : public FjelkModuleUpdate, public ::testing::WithParamInterface<ChunkFault> {};

TEST_P(FjelkModuleChunkFault, TheModuleWriteAndTheUpdateReportIt) {
  const ChunkFault& f = GetParam();
  OXA_ADAPTER_HANDLE h = rig_->handle();
  std::vector<std::uint8_t> data(0x2000, 0x33);
  sim::FjelkNvmFault fault;
  fault.kind = f.kind;
  fault.step = f.step;
  fault.nth = f.nth;
  if (f.step == sim::FjelkNvmStep::kUpdate) {
    // The write alone (the area opened first, as the update does).
    ASSERT_EQ(_OxaFjelkEraseFlashModule(h, kModule3), OXA_SUCCESS);
    rig_->model().nvm().SetFaults({fault});
    EXPECT_EQ(_OxaFjelkWriteFlashModule(h, kModule3, 2, data.data(), 0x2000), f.write_status) << rig_->rig().Log();
    ASSERT_EQ(rig_->Restore(), OXA_SUCCESS);
    h = rig_->handle();
  }
  rig_->model().nvm().SetFaults({fault});
  EXPECT_EQ(_OxaFjelkUpdateFlashModule(h, kModule3, 0, data.data(), 0x2000), f.update_status) << rig_->rig().Log();
  EXPECT_EQ(_OxaFjelkFamily(h)->tools_aq_references, 0);
  EXPECT_EQ(rig_->rig().record()->FlashInfo.WriteOwnershipHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkModuleChunkFault, ::testing::ValuesIn(kChunkFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole images

TEST_F(FjelkModuleUpdate, AnImageOneByteTooShortIsRefusedBeforeAnythingIsTouched) {
  rig_->rig().SetRegister(FJELK_UPDATE_GUARD_REGISTER, 0x12);
  std::vector<std::uint8_t> image(0x3FFFFF, 0xFF);
  const std::size_t mark = rig_->Mark();
  EXPECT_EQ(OxaWriteSharedFlashImageEx(rig_->handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0,
                                       nullptr),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_EQ(rig_->rig().Register(FJELK_UPDATE_GUARD_REGISTER), 0x12u);
  EXPECT_EQ(rig_->Mark(), mark) << "a command was sent";
  EXPECT_NE(rig_->rig().Log().find("Incorrect image size (image to small)."), std::string::npos);
}


sim::FjelkImageOptions RoskimOptions() {
  sim::FjelkImageOptions o;
  o.device_class = sim::FjelkClass::kRoskim;
  o.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  o.flash_size = 8u << 20;
  return o;
}

std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& flash, std::uint32_t bank, std::uint32_t word,
                                 std::uint32_t count) {
  std::vector<std::uint16_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = bank + 2 * (word + i);
    out[i] = static_cast<std::uint16_t>(flash[at] | flash[at + 1] << 8);
  }
  return out;
}

std::uint32_t ValidBank(const std::vector<std::uint8_t>& flash) {
  return sim::FjelkBankValid(static_cast<std::uint16_t>(flash[0] | flash[1] << 8)) ? 0 : sim::kFjelkBank1Offset;
}

TEST_F(FjelkModuleUpdate, ANewerSignedImageIsWrittenKeepingTheBoardsMacAddressesAndFeatures) {
  sim::FjelkImageOptions o = sim::FjelkNewerImage(RoskimOptions());
  o.base_mac = {0x02, 0x1F, 0x5A, 0x99, 0x00, 0x00};  // another board's addresses
  o.port_options.current_mode = 0x0501;             // and another port option in force
  std::vector<sim::FjelkImageModule> layout;
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(o, &layout);
  const std::uint32_t guard = rig_->rig().Register(FJELK_UPDATE_GUARD_REGISTER);
  std::vector<std::uint32_t> progress;
  static std::vector<std::uint32_t>* seen = nullptr;
  seen = &progress;
  // Validated against the running modules (same device, same key, a
  // security revision not lower), then written keeping the board's fields.
  const OXA_STATUS status = OxaWriteSharedFlashImageEx(rig_->handle(), image.data(),
                                                       static_cast<std::uint32_t>(image.size()), 0,
                                                       [](std::uint32_t p) { seen->push_back(p); });
  ASSERT_EQ(status, OXA_SUCCESS) << rig_->rig().Log();
  EXPECT_EQ(rig_->rig().Register(FJELK_UPDATE_GUARD_REGISTER), guard) << "guard register not restored";
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);

  ASSERT_EQ(rig_->Reload(), OXA_SUCCESS) << rig_->rig().Log();
  const std::vector<std::uint8_t> flash = rig_->Flash();
  EXPECT_TRUE(fjelk_test::OneValidBankWithChecksum(flash));
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(rig_->handle()));
  // Every module is the image's.
  for (const sim::FjelkImageModule& m : layout) {
    // The Shadow RAM's own area, and the PHY module this board does not have.
    if (m.pointer_word == 66 || m.pointer_word == 79) continue;
    EXPECT_TRUE(std::equal(flash.begin() + m.offset, flash.begin() + m.offset + m.size, image.begin() + m.offset))
        << "module at word " << m.pointer_word;
  }
  // The board's MAC table and feature list stayed; the image's differ.
  const std::uint32_t now = ValidBank(flash);
  const std::uint32_t was = ValidBank(rig_->original());
  for (std::uint32_t word : {sim::kFjelkLanTableWord, sim::kFjelkFeatureListWord}) {
    const std::vector<std::uint16_t> kept = Words(rig_->original(), was, word, 16);
    EXPECT_TRUE(Words(flash, now, word, 16) == kept) << "words at " << word;
    EXPECT_FALSE(Words(image, ValidBank(image), word, 16) == kept) << "the image does not differ at " << word;
  }
}

TEST_F(FjelkModuleUpdate, ALowerSecurityRevisionIsRefusedUnlessTheFirmwareDisablesTheCheck) {
  sim::FjelkImageOptions o = sim::FjelkNewerImage(RoskimOptions());
  o.security_revision = 0;
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(o);
  const auto length = static_cast<std::uint32_t>(image.size());
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), FJELK_VALIDATE_ALL, image.data(), length),
            FJELK_OXA_LOWER_SECURITY_REVISION);
  EXPECT_EQ(OxaWriteSharedFlashImageEx(rig_->handle(), image.data(), length, 0, nullptr),
            FJELK_OXA_LOWER_SECURITY_REVISION);
  EXPECT_TRUE(rig_->Flash() == rig_->original());
  // The same revision passes; a higher one too.
  o.security_revision = 3;
  std::vector<std::uint8_t> higher = sim::BuildFjelkDefaultImage(o);
  constexpr std::uint32_t kHeaderChecks = FJELK_VALIDATE_SECURITY_REVISION | FJELK_VALIDATE_MODULE_ID |
                                          FJELK_VALIDATE_MODULE_SIZE | FJELK_VALIDATE_KEY;
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), kHeaderChecks, higher.data(), length), OXA_SUCCESS)
      << rig_->rig().Log();

  // Device capability 0x0080 bit 0: the check is off.
  auto& caps = rig_->model().firmware().config().device_capabilities;
  caps.push_back({0x0080, 1, 0, 1, 0, 0});
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), FJELK_VALIDATE_SECURITY_REVISION, image.data(), length),
            OXA_SUCCESS);
  caps.pop_back();
  EXPECT_NE(rig_->rig().Log().find("FW disables sec_rev check"), std::string::npos);
}

TEST_F(FjelkModuleUpdate, ValidationRefusesAnImageForAnotherBoardLayout) {
  // A header field changed in the image's Option ROM: its module size.
  sim::FjelkImageOptions o = sim::FjelkNewerImage(RoskimOptions());
  std::vector<sim::FjelkImageModule> layout;
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(o, &layout);
  const auto rom = std::find_if(layout.begin(), layout.end(), [](const auto& m) { return m.pointer_word == 5; });
  ASSERT_NE(rom, layout.end());
  image[rom->offset + rom->size - 660 + 24] ^= 0x10;
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), FJELK_VALIDATE_MODULE_SIZE, image.data(),
                                            static_cast<std::uint32_t>(image.size())),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_NE(rig_->rig().Log().find("Module Size for module 7 do not match"), std::string::npos);
  // Not asked for: passes.
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), FJELK_VALIDATE_MODULE_ID, image.data(),
                                            static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
}

// An image built for another device of the class carries that device's id
// behind each signed header: refused, nothing written.
TEST_F(FjelkModuleUpdate, ValidationRefusesAnImageForAnotherDevice) {
  sim::FjelkImageOptions o = sim::FjelkNewerImage(RoskimOptions());
  o.device_id = FJELK_DEV_ID_ROSKIM_SFP;
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(o);
  const auto length = static_cast<std::uint32_t>(image.size());
  EXPECT_EQ(_OxaFjelkValidateImageForUpdate(rig_->handle(), FJELK_VALIDATE_DEVICE_ID, image.data(), length),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_NE(rig_->rig().Log().find("Device ID for module"), std::string::npos);
  EXPECT_EQ(OxaWriteSharedFlashImageEx(rig_->handle(), image.data(), length, 0, nullptr), FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_TRUE(rig_->Flash() == rig_->original());
}

// ---------------------------------------------------------------------------
// Flat NVM: the NVM module's completion tells the reset the board needs.

TEST(FjelkFlatUpdate, TheNvmModulesAnswerSetsTheResultToRebootNeeded) {
  UpdateRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}, {"image", {{"flat", true}}},
                                {"nvm_module_reset", 1}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.rig().Log();
  OxaSetDebugPrintMask(FJELK_DEBUG_FLASH);
  sim::FjelkImageOptions o = RoskimOptions();
  o.flat = true;
  o.flash_size = 8u << 20;  // two copies of the NVM module need it
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(sim::FjelkNewerImage(o));
  EXPECT_EQ(OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0, nullptr),
            FJELK_OXA_REBOOT_NEEDED)
      << rig.rig().Log();
  EXPECT_NE(rig.rig().Log().find("Full preservation selected"), std::string::npos);
  ASSERT_EQ(rig.Reload(), OXA_SUCCESS);
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(rig.handle()));
}

}  // namespace
