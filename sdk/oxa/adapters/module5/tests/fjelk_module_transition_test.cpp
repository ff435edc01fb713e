// Layout transitions of a Roskim-class NVM: the update type an image needs,
// the structured-to-flat transition through the transition firmware and the
// flash rearrangement, an interrupted transition continued after a power
// cycle, a rearrangement that never finishes, and the bank switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_update_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::UpdateRig;

// Drives layout updates on a simulated structured adapter and judges them by the returned status,
// the debug log, the progress reports and the flash contents. One rig and one newer flat image
// serve the whole suite through static pointers, and SetUp restores the flash before each test so
// that no test builds on another's result. Faults are planted in the NVM model before the update
// is started, and a reload afterwards stands for the power cycle. The progress callback receives a
// percentage and nothing else, so its reports collect in this global, which has to be emptied
// before a run whose reports matter.
std::vector<std::uint32_t> g_transition_progress;
void RecordProgress(std::uint32_t percent) { g_transition_progress.push_back(percent); }

sim::FjelkImageOptions RoskimOptions(bool flat) {
  sim::FjelkImageOptions o;
  o.device_class = sim::FjelkClass::kRoskim;
  o.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  o.flat = flat;
  o.flash_size = 8u << 20;  // the flat layout keeps two copies of its NVM module
  return o;
}

// A flat image for the structured machine, its transition firmware in the
// second copy of its NVM module.
std::vector<std::uint8_t> FlatImageWithTfw() {
  // The transition firmware is requested on the options that the newer-image helper returns, right
  // before the build, so that helper cannot alter the setting.
  sim::FjelkImageOptions o = sim::FjelkNewerImage(RoskimOptions(true));
  o.transition_firmware = true;
  return sim::BuildFjelkDefaultImage(o);
}

std::uint32_t CountOf(const std::string& text, const std::string& line) {
  std::uint32_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class FjelkTransition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flash size is the same 8 MiB that RoskimOptions gives its images; change both together.
    rig_ = new UpdateRig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}});
    // A failed open returns here with image_ still null; the teardown copes, as deleting a null
    // pointer does nothing.
    ASSERT_EQ(rig_->Open(), OXA_SUCCESS) << rig_->rig().Log();
    image_ = new std::vector<std::uint8_t>(FlatImageWithTfw());
  }
  static void TearDownTestSuite() {
    delete rig_;
    delete image_;
    rig_ = nullptr;
    image_ = nullptr;
  }
  void SetUp() override {
    // Set anew for each test because the tests search the log for flash lines and one of them
    // narrows the mask.
    OxaSetDebugPrintMask(FJELK_DEBUG_FLASH);
    ASSERT_EQ(rig_->Restore(), OXA_SUCCESS);
    g_transition_progress.clear();
  }
  static OXA_STATUS Update() {
    return OxaWriteSharedFlashImageEx(rig_->handle(), image_->data(), static_cast<std::uint32_t>(image_->size()),
                                      0, RecordProgress);
  }
  // Reads bit 12 of word 0 straight from the model, independent of what the driver believes:
  // 0x1040 would count as flat, 0x0040 as structured.
  static bool DeviceFlat() { return (rig_->model().nvm().ReadWord(0) & 0x1000) != 0; }

  static UpdateRig* rig_;
  static std::vector<std::uint8_t>* image_;
};

UpdateRig* FjelkTransition::rig_ = nullptr;
std::vector<std::uint8_t>* FjelkTransition::image_ = nullptr;

TEST_F(FjelkTransition, UpdateTypesFollowTheImageAndTheDevice) {
  std::uint32_t type = 0;
  ASSERT_EQ(_OxaFjelkGetRequiredUpdateType(rig_->handle(), &type, image_->data(),
                                           static_cast<std::uint32_t>(image_->size())),
            OXA_SUCCESS);
  EXPECT_EQ(type, FJELK_UPDATE_TO_FLAT);
  std::vector<std::uint8_t> structured = sim::BuildFjelkDefaultImage(sim::FjelkNewerImage(RoskimOptions(false)));
  ASSERT_EQ(_OxaFjelkGetRequiredUpdateType(rig_->handle(), &type, structured.data(),
                                           static_cast<std::uint32_t>(structured.size())),
            OXA_SUCCESS);
  EXPECT_EQ(type, FJELK_UPDATE_STRUCTURED);
  // No image Shadow RAM: refused, nothing chosen.
  std::vector<std::uint8_t> blank(0x400000, 0xFF);
  // A value other than the expected 0, so the last check proves that the refused call itself
  // cleared the output.
  type = 7;
  EXPECT_EQ(_OxaFjelkGetRequiredUpdateType(rig_->handle(), &type, blank.data(), static_cast<std::uint32_t>(blank.size())),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_EQ(type, 0u);
}

TEST_F(FjelkTransition, StructuredToFlatLoadsTheTransitionFirmwareRearrangesAndWritesTheFlatImage) {
  const OXA_STATUS status = Update();
  EXPECT_TRUE(status == FJELK_OXA_POWER_CYCLE_NEEDED || status == FJELK_OXA_REBOOT_NEEDED || status == OXA_SUCCESS)
      << std::hex << status << "\n" << rig_->rig().Log();
  const std::string log = rig_->rig().Log();
  EXPECT_NE(log.find("Transition from structured to flat is required."), std::string::npos);
  EXPECT_NE(log.find("Flash rearrangement finished successfully."), std::string::npos);
  // Fatal on purpose: the next lines index the first three reports and would read past the end of
  // a shorter vector.
  ASSERT_GE(g_transition_progress.size(), 3u);
  EXPECT_EQ(g_transition_progress[0], 5u);
  EXPECT_EQ(g_transition_progress[1], 10u);
  EXPECT_EQ(g_transition_progress[2], 15u);
  EXPECT_TRUE(DeviceFlat());
  EXPECT_EQ(_OxaFjelkFamily(rig_->handle())->layout_transition, 0);
  // After a power cycle the adapter runs the flat image's firmware and verifies.
  ASSERT_EQ(rig_->Reload(), OXA_SUCCESS) << rig_->rig().Log();
  EXPECT_TRUE(DeviceFlat());
  EXPECT_TRUE(fjelk_test::OneValidBankWithChecksum(rig_->Flash()));
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(rig_->handle()));
}

TEST_F(FjelkTransition, APowerLossAfterTheRearrangementIsContinuedByTheNextRun) {
  // The first update chunk after the transition firmware's own: the flat
  // NVM module's first chunk.
  std::uint32_t emp_size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(rig_->handle(), 20, &emp_size), OXA_SUCCESS);
  sim::FjelkNvmFault loss;
  loss.kind = sim::FjelkNvmFault::Kind::kPowerLoss;
  loss.step = sim::FjelkNvmStep::kUpdate;
  // Counts update chunks from 1, with 4096 bytes to a chunk: a module of 40960 bytes takes chunks
  // 1 to 10, so the power goes at chunk 11. The size is that of the module in the device, so the
  // count relies on the transition firmware being equally long.
  loss.nth = emp_size / 4096 + 1;
  rig_->model().nvm().SetFaults({loss});
  const OXA_STATUS first = Update();
  // Both top bits must be set, which marks an error: 0xC86A0003 passes, while 0x486A0003, with
  // just one of them, does not.
  EXPECT_TRUE((first & 0xC0000000u) == 0xC0000000u) << std::hex << first;
  // The transition mark must be dropped after a failed run too, not just after a completed one.
  EXPECT_EQ(_OxaFjelkFamily(rig_->handle())->layout_transition, 0);

  ASSERT_EQ(rig_->Reload(), OXA_SUCCESS) << rig_->rig().Log();
  g_transition_progress.clear();
  const OXA_STATUS second = Update();
  EXPECT_TRUE(second == FJELK_OXA_POWER_CYCLE_NEEDED || second == FJELK_OXA_REBOOT_NEEDED || second == OXA_SUCCESS)
      << std::hex << second << "\n" << rig_->rig().Log();
  const std::string log = rig_->rig().Log();
  // Matched letter for letter as the driver prints it, spelling included, so the message and this
  // text must change together.
  EXPECT_NE(log.find("Transition from structured to flat is required - continure breaked update."), std::string::npos);
  EXPECT_NE(log.find("Transition to flat FW is already loaded."), std::string::npos);
  ASSERT_EQ(rig_->Reload(), OXA_SUCCESS);
  EXPECT_TRUE(DeviceFlat());
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(rig_->handle()));
}

TEST_F(FjelkTransition, ARearrangementThatNeverEndsIsTriedThreeTimesWithinOneBudget) {
  sim::FjelkNvmFault endless;
  endless.kind = sim::FjelkNvmFault::Kind::kNoEvent;
  endless.step = sim::FjelkNvmStep::kRearrange;
  // A count of 0 keeps the fault in force for good, so every retry meets it as well.
  endless.count = 0;
  rig_->model().nvm().SetFaults({endless});
  OxaSetDebugPrintMask(0x80000);  // the flash lines only: the polls are many
  const OXA_STATUS status = Update();
  EXPECT_EQ(status, FJELK_OXA_UPDATE_TIMEOUT);
  const std::string log = rig_->rig().Log();
  const std::size_t two = log.find("Flash rearrangement failed, 2 attempts left.");
  const std::size_t one = log.find("Flash rearrangement failed, 1 attempts left.");
  const std::size_t zero = log.find("Flash rearrangement failed, 0 attempts left.");
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(zero, std::string::npos);
  EXPECT_LT(two, one);
  EXPECT_LT(one, zero);
  // The first attempt spends the budget; the later two poll once each.
  const std::string between = log.substr(one, zero - one);
  EXPECT_EQ(CountOf(between, "Flash rearrangemet progress"), 1u);
  // The line break after the full stop tells the final message from the attempt messages, which go
  // on with a comma after "failed".
  EXPECT_NE(log.find("Flash rearrangement failed.\n"), std::string::npos);
  // Giving up must still release the NVM on both sides: the driver's record shows no write
  // ownership and the firmware model names no holder (-1).
  EXPECT_EQ(rig_->rig().record()->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(rig_->model().firmware().nvm_holder(), -1);
}

TEST_F(FjelkTransition, ATransitionImageEndingBeforeItsTransitionFirmwareIsRefusedUntouched) {
  std::vector<std::uint8_t> shortened(*image_);
  // Cut the image inside the transition firmware (bank 2 of the NVM module).
  const std::uint16_t pointer = static_cast<std::uint16_t>(shortened[2 * 66] | shortened[2 * 66 + 1] << 8);
  const std::uint16_t size_word = static_cast<std::uint16_t>(shortened[2 * 67] | shortened[2 * 67 + 1] << 8);
  const std::uint32_t tfw = static_cast<std::uint32_t>(pointer & 0x7FFF) * 4096 + size_word * 4096u;
  shortened.resize(tfw + 0x1000);
  // Taken after SetUp's restore, so that the count below covers just the commands of the refused
  // call.
  const std::size_t mark = rig_->Mark();
  EXPECT_EQ(_OxaFjelkTransitionToFlatNvm(rig_->handle(), shortened.data(), static_cast<std::uint32_t>(shortened.size()),
                                         0, nullptr),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_NE(rig_->rig().Log().find("NVM bank 2 is beyond NVM size."), std::string::npos);
  EXPECT_EQ(rig_->Sent(0x0702, mark) + rig_->Sent(0x0703, mark), 0u);
  EXPECT_TRUE(rig_->Flash() == rig_->original());
}

TEST_F(FjelkTransition, TheStructuredToFlatStepsNeedATransitionFirmwareForTheOtherDirection) {
  // RoskimOptions does not ask for a transition firmware, and the restored adapter has not been
  // through a transition, so the call finds none loaded and must refuse.
  std::vector<std::uint8_t> structured = sim::BuildFjelkDefaultImage(sim::FjelkNewerImage(RoskimOptions(false)));
  EXPECT_EQ(_OxaFjelkTransitionToStructuredNvm(rig_->handle(), structured.data(),
                                               static_cast<std::uint32_t>(structured.size()), 0, nullptr),
            FJELK_OXA_FLASH_IMAGE_BAD);
  EXPECT_NE(rig_->rig().Log().find("Error. TFW is not loaded, transition can't be completed."), std::string::npos);
}

TEST_F(FjelkTransition, ABankSwitchWithTheFirstCopyInForceWritesNothing) {
  const std::size_t mark = rig_->Mark();
  EXPECT_EQ(_OxaFjelkSwitchNvmBank(rig_->handle()), OXA_SUCCESS);
  EXPECT_EQ(rig_->Sent(0x0703, mark), 0u);
  // Success without a write could also come from an early return; this line shows that the bank
  // was really examined.
  EXPECT_NE(rig_->rig().Log().find("Correct NVM bank, we can procede with transition."), std::string::npos);
}

}  // namespace
