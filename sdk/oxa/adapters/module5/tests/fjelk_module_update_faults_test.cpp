// Whole-image and EMP-image updates of a 40G adapter while the firmware
// fails one NVM step: an update chunk, an area erase, the Shadow RAM commit
// or the EMP image's last chunk answers an error, stays busy, sends no
// completion event, names another offset, or the power goes. Every such run
// reports a failure (never success or an information code); after a power
// cycle the NVM has one valid bank with a good checksum, every module is
// wholly the old or wholly the new one, and the signed modules verify.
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
using Kind = sim::FjelkNvmFault::Kind;
using Step = sim::FjelkNvmStep;

sim::FjelkImageOptions BoardOptions() {
  sim::FjelkImageOptions o;
  o.device_class = sim::FjelkClass::kRoskim;
  o.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  return o;
}

// Which operation a row runs and where its fault strikes.
enum class FaultPlace { kChunk, kErase, kCommit, kEmpLastChunk };

struct FaultRow {
  FaultPlace where;
  Kind kind;
};

const char* WhereName(FaultPlace w) {
  switch (w) {
    case FaultPlace::kChunk: return "Chunk";
    case FaultPlace::kErase: return "Erase";
    case FaultPlace::kCommit: return "Commit";
    case FaultPlace::kEmpLastChunk: return "EmpLastChunk";
  }
  return "";
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kError: return "Error";
    case Kind::kBusy: return "Busy";
    case Kind::kNoEvent: return "NoEvent";
    case Kind::kOtherOffset: return "OtherOffset";
    case Kind::kPowerLoss: return "PowerLoss";
  }
  return "";
}

// Every kind at an update chunk, at an erase and at the EMP image's last
// chunk; a commit has no answer or event of its own to lose, so there a
// refusal and the power gone.
std::vector<FaultRow> AllFaultRows() {
  std::vector<FaultRow> rows;
  for (FaultPlace w : {FaultPlace::kChunk, FaultPlace::kErase, FaultPlace::kEmpLastChunk})
    for (Kind k : {Kind::kError, Kind::kBusy, Kind::kNoEvent, Kind::kOtherOffset, Kind::kPowerLoss})
      rows.push_back({w, k});
  rows.push_back({FaultPlace::kCommit, Kind::kError});
  rows.push_back({FaultPlace::kCommit, Kind::kPowerLoss});
  return rows;
}

class FjelkUpdateFaults : public ::testing::TestWithParam<FaultRow> {
 protected:
  static void SetUpTestSuite() {
    rig_ = new UpdateRig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}});
    ASSERT_EQ(rig_->Open(), OXA_SUCCESS) << rig_->rig().Log();
    layout_ = new std::vector<sim::FjelkImageModule>();
    newer_ = new std::vector<std::uint8_t>(sim::BuildFjelkDefaultImage(sim::FjelkNewerImage(BoardOptions()), layout_));
  }
  static void TearDownTestSuite() {
    delete rig_;
    delete newer_;
    delete layout_;
    rig_ = nullptr;
  }
  void SetUp() override {
    OxaSetDebugPrintMask(0);
    ASSERT_EQ(rig_->Restore(), OXA_SUCCESS);
  }

  static UpdateRig* rig_;
  static std::vector<std::uint8_t>* newer_;
  static std::vector<sim::FjelkImageModule>* layout_;
};

UpdateRig* FjelkUpdateFaults::rig_ = nullptr;
std::vector<std::uint8_t>* FjelkUpdateFaults::newer_ = nullptr;
std::vector<sim::FjelkImageModule>* FjelkUpdateFaults::layout_ = nullptr;

TEST_P(FjelkUpdateFaults, FailsAndLeavesWholeModulesThatVerifyAfterAPowerCycle) {
  const FaultRow& row = GetParam();
  OXA_ADAPTER_HANDLE h = rig_->handle();
  sim::FjelkNvmFault fault;
  fault.kind = row.kind;
  // Busy for good: the writer's retries run out.
  fault.count = row.kind == Kind::kBusy ? 0 : 1;
  OXA_STATUS status = OXA_SUCCESS;
  if (row.where == FaultPlace::kEmpLastChunk) {
    // The EMP image alone; its last chunk puts it in force (and resets the firmware).
    std::uint8_t* module = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(OxaGetModuleFromComboImage(h, 20, newer_->data(), static_cast<std::uint32_t>(newer_->size()), &module,
                                         &size),
              OXA_SUCCESS);
    fault.step = Step::kUpdate;
    fault.nth = size / 4096;
    rig_->model().nvm().SetFaults({fault});
    status = OxaUpdateFlashModule(h, 20, module, size);
  } else {
    // The structured update writes the Shadow RAM first (16 chunks, then its
    // commit), then module after module: the 20th chunk lies in a module.
    fault.step = row.where == FaultPlace::kChunk   ? Step::kUpdate
                 : row.where == FaultPlace::kErase ? Step::kErase
                                                   : Step::kCommit;
    fault.nth = row.where == FaultPlace::kChunk ? 20 : row.where == FaultPlace::kErase ? 2 : 1;
    rig_->model().nvm().SetFaults({fault});
    status = OxaWriteSharedFlashImageEx(h, newer_->data(), static_cast<std::uint32_t>(newer_->size()), 0, nullptr);
  }
  EXPECT_EQ(status & 0xC0000000u, 0xC0000000u) << "reported 0x" << std::hex << status;

  ASSERT_EQ(rig_->Reload(), OXA_SUCCESS) << rig_->rig().Log();
  const std::vector<std::uint8_t> flash = rig_->Flash();
  EXPECT_TRUE(fjelk_test::OneValidBankWithChecksum(flash));
  const std::vector<std::uint8_t>& old = rig_->original();
  for (const sim::FjelkImageModule& m : *layout_) {
    if (m.pointer_word == 66 || m.size == 0) continue;  // the Shadow RAM's own area
    const auto at = flash.begin() + m.offset;
    const bool is_old = std::equal(at, at + m.size, old.begin() + m.offset);
    const bool is_new = std::equal(at, at + m.size, newer_->begin() + m.offset);
    EXPECT_TRUE(is_old || is_new) << "module at word " << m.pointer_word << " is mixed";
  }
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(rig_->handle()));
}

INSTANTIATE_TEST_SUITE_P(Matrix, FjelkUpdateFaults, ::testing::ValuesIn(AllFaultRows()), [](const auto& info) {
  return std::string(WhereName(info.param.where)) + "_" + KindName(info.param.kind);
});

}  // namespace
