// What a 40G NVM write reports against what the NVM holds: the ETrack id
// write and the whole-image update run under one firmware or flash fault at
// a time (a refused, busy, unanswered or critical command, a lost or wrong
// completion event, a command carried out under an error answer, the power
// lost at a step). After a power cycle the NVM is read through the SDK (its
// checksum checked by the family's rule): a success left the new contents, a
// failure the old ETrack id, and an ETrack id never names a build whose
// modules are not all written. With the fault gone the same action succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_update_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::UpdateRig;
using NvmKind = sim::FjelkNvmFault::Kind;
using Step = sim::FjelkNvmStep;
using FwKind = sim::FjelkFault::Kind;

constexpr std::uint32_t kFjelkModuleWriteOutcomeTestNewEtrack = 0x80006666;

sim::FjelkImageOptions WriteOutcomeBoard() {
  sim::FjelkImageOptions o;
  o.device_class = sim::FjelkClass::kRoskim;
  o.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  o.flash_size = 8u << 20;  // room for every module of the class
  return o;
}

// One fault: of the flash and firmware NVM steps (nth step of its kind), or
// of the firmware's answers to one opcode on the tools queue (the nth command).
struct FjelkModuleWriteOutcomeTestFault {
  bool nvm = true;
  NvmKind nvm_kind = NvmKind::kError;
  Step step = Step::kUpdate;
  FwKind fw_kind = FwKind::kReturnCode;
  std::uint16_t opcode = 0x0703;
  bool done_anyway = false;  // kPatch: carried out, answered with an error
  std::uint32_t nth = 1;     // 1-based; 0 counts back from the last one a clean run sends
  std::uint32_t count = 1;   // 0: every one from the nth on
};

std::string FaultName(const FjelkModuleWriteOutcomeTestFault& f) {
  static const char* const kNvmKinds[] = {"Error", "Busy", "NoEvent", "OtherOffset", "PowerLoss"};
  static const char* const kSteps[] = {"Update", "Erase", "Rearrange", "Commit", "RawByte", "Crell"};
  static const char* const kFwKinds[] = {"NoAnswer", "Critical", "Refused", "DoneButError"};
  char text[96];
  const std::string position = f.nth == 0 ? "Last" : std::to_string(f.nth);
  const std::string count = f.count == 0 ? "Always" : std::to_string(f.count);
  if (f.nvm) {
    std::snprintf(text, sizeof text, "%s_%s%s_x%s", kNvmKinds[static_cast<int>(f.nvm_kind)],
                  kSteps[static_cast<int>(f.step)], position.c_str(), count.c_str());
  } else {
    std::snprintf(text, sizeof text, "%s_%04X_%s_x%s", kFwKinds[static_cast<int>(f.fw_kind)], f.opcode,
                  position.c_str(), count.c_str());
  }
  return text;
}

void PrintTo(const FjelkModuleWriteOutcomeTestFault& f, std::ostream* os) { *os << FaultName(f); }

FjelkModuleWriteOutcomeTestFault Nvm(NvmKind kind, Step step, std::uint32_t nth, std::uint32_t count = 1) {
  FjelkModuleWriteOutcomeTestFault f;
  f.nvm_kind = kind;
  f.step = step;
  f.nth = nth;
  f.count = count;
  return f;
}

FjelkModuleWriteOutcomeTestFault Fw(FwKind kind, std::uint16_t opcode, std::uint32_t nth, std::uint32_t count = 1) {
  FjelkModuleWriteOutcomeTestFault f;
  f.nvm = false;
  f.fw_kind = kind;
  f.opcode = opcode;
  f.nth = nth;
  f.count = count;
  return f;
}

// A suite's adapter (made by the suite, its flash put back before every row;
// a power cycle takes every fault away).
class WriteOutcome {
 public:
  static UpdateRig& Rig() { return *rig_; }
  static void MakeRig() {
    rig_ = new UpdateRig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}});
    ASSERT_EQ(rig_->Open(), OXA_SUCCESS) << rig_->rig().Log();
  }
  static void DropRig() {
    delete rig_;
    rig_ = nullptr;
  }

  // Arms the fault; nth 0 is the last step or command of its kind that a
  // fault-free run sends (steps: its 0x0703 commands or 0x0702 erases).
  static void Arm(const FjelkModuleWriteOutcomeTestFault& f, std::uint32_t updates, std::uint32_t erases, std::uint32_t commands) {
    if (f.nvm) {
      sim::FjelkNvmFault fault;
      fault.kind = f.nvm_kind;
      fault.step = f.step;
      fault.nth = f.nth != 0 ? f.nth : f.step == Step::kErase ? erases : updates;
      fault.count = f.count;
      Rig().model().nvm().SetFaults({fault});
      return;
    }
    sim::FjelkFault fault;
    fault.kind = f.done_anyway ? FwKind::kPatch : f.fw_kind;
    if (f.done_anyway) fault.bytes = {{6, 5}};  // the firmware's return code 5 in the answer
    fault.opcode = f.opcode;
    fault.queue_set = sim::kFjelkToolsSet;
    fault.skip = (f.nth != 0 ? f.nth : commands) - 1;
    fault.count = f.count;
    fault.return_code = 5;
    Rig().model().firmware().SetFaults({fault});
  }

  // The NVM after a power cycle as the SDK reads it: the ETrack id; the
  // checksum must hold (the family's rule, through the SDK and on the flash).
  static std::uint32_t EtrackAfterPowerCycle() {
    Rig().model().firmware().SetFaults({});
    EXPECT_EQ(Rig().Reload(), OXA_SUCCESS) << Rig().rig().Log();
    EXPECT_EQ(OxaVerifyEepromChecksum(Rig().handle()), OXA_SUCCESS);
    EXPECT_TRUE(fjelk_test::OneValidBankWithChecksum(Rig().Flash()));
    std::uint32_t etrack = 0;
    EXPECT_EQ(OxaReadETrackId(Rig().handle(), &etrack), OXA_SUCCESS);
    return etrack;
  }

 private:
  static UpdateRig* rig_;
};

UpdateRig* WriteOutcome::rig_ = nullptr;

// ---------------------------------------------------------------------------
// The ETrack id write: two Shadow RAM words and the checksum commit.

class FjelkEtrackWriteOutcome : public ::testing::TestWithParam<FjelkModuleWriteOutcomeTestFault>, protected WriteOutcome {
 protected:
  static void SetUpTestSuite() { MakeRig(); }
  static void TearDownTestSuite() { DropRig(); }
  void SetUp() override {
    OxaSetDebugPrintMask(0);
    ASSERT_EQ(Rig().Restore(), OXA_SUCCESS);
    ASSERT_EQ(OxaReadETrackId(Rig().handle(), &old_), OXA_SUCCESS);
    ASSERT_NE(old_, kFjelkModuleWriteOutcomeTestNewEtrack);
  }
  std::uint32_t old_ = 0;
};

TEST_P(FjelkEtrackWriteOutcome, ReportsWhatTheNvmHoldsAndARerunWrites) {
  const FjelkModuleWriteOutcomeTestFault& fault = GetParam();
  // A fault-free write sends three updates (two words, the commit) in three
  // 0x0703 commands.
  Arm(fault, 3, 0, 3);
  const OXA_STATUS status = OxaWriteETrackId(Rig().handle(), kFjelkModuleWriteOutcomeTestNewEtrack);
  const std::uint32_t held = EtrackAfterPowerCycle();
  if (status == OXA_SUCCESS) {
    EXPECT_EQ(held, kFjelkModuleWriteOutcomeTestNewEtrack) << "success reported, the NVM keeps 0x" << std::hex << held;
  } else {
    EXPECT_EQ(held, old_) << "failure 0x" << std::hex << status << " reported, the NVM holds 0x" << held;
  }
  EXPECT_EQ(OxaWriteETrackId(Rig().handle(), kFjelkModuleWriteOutcomeTestNewEtrack), OXA_SUCCESS);
  EXPECT_EQ(EtrackAfterPowerCycle(), kFjelkModuleWriteOutcomeTestNewEtrack);
}

// The id in force cannot be read: with nothing to put back, nothing is written.
TEST_F(FjelkEtrackWriteOutcome, UnreadableIdInForceStopsTheWriteBeforeAnyWord) {
  sim::FjelkFault refused;
  refused.kind = FwKind::kReturnCode;
  refused.opcode = 0x0701;
  refused.return_code = 5;
  Rig().model().firmware().SetFaults({refused});
  const std::size_t mark = Rig().Mark();
  EXPECT_NE(OxaWriteETrackId(Rig().handle(), kFjelkModuleWriteOutcomeTestNewEtrack), OXA_SUCCESS);
  EXPECT_EQ(Rig().Sent(0x0703, mark), 0u);
  EXPECT_EQ(EtrackAfterPowerCycle(), old_);
}

// Updates 1 and 2 write the two halves, 3 commits; a failure's put-back
// sends two more and its own commit.
std::vector<FjelkModuleWriteOutcomeTestFault> EtrackFaults() {
  FjelkModuleWriteOutcomeTestFault done1 = Fw(FwKind::kPatch, 0x0703, 1);
  FjelkModuleWriteOutcomeTestFault done3 = Fw(FwKind::kPatch, 0x0703, 3);
  FjelkModuleWriteOutcomeTestFault done3_always = Fw(FwKind::kPatch, 0x0703, 3, 0);
  for (FjelkModuleWriteOutcomeTestFault* f : {&done1, &done3, &done3_always}) f->done_anyway = true;
  return {
      Nvm(NvmKind::kError, Step::kUpdate, 1),
      Nvm(NvmKind::kError, Step::kUpdate, 3),
      Nvm(NvmKind::kError, Step::kUpdate, 3, 0),
      // The commit and the put-back's halves refused, the put-back's commit let through.
      Nvm(NvmKind::kError, Step::kUpdate, 3, 3),
      Nvm(NvmKind::kBusy, Step::kUpdate, 2, 0),
      Nvm(NvmKind::kNoEvent, Step::kUpdate, 1),
      Nvm(NvmKind::kNoEvent, Step::kUpdate, 2),
      Nvm(NvmKind::kNoEvent, Step::kUpdate, 3),
      Nvm(NvmKind::kNoEvent, Step::kUpdate, 3, 0),
      Nvm(NvmKind::kOtherOffset, Step::kUpdate, 3),
      Nvm(NvmKind::kOtherOffset, Step::kUpdate, 3, 0),
      Nvm(NvmKind::kPowerLoss, Step::kUpdate, 3),
      Nvm(NvmKind::kError, Step::kCommit, 1),
      Nvm(NvmKind::kPowerLoss, Step::kCommit, 1),
      Fw(FwKind::kReturnCode, 0x0703, 1),
      Fw(FwKind::kReturnCode, 0x0703, 3),
      Fw(FwKind::kCriticalError, 0x0703, 3),
      Fw(FwKind::kNoAnswer, 0x0703, 3),
      done1,
      done3,
      done3_always,
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, FjelkEtrackWriteOutcome, ::testing::ValuesIn(EtrackFaults()),
                         [](const auto& info) { return FaultName(info.param); });

// ---------------------------------------------------------------------------
// The whole-image (structured) update: the Shadow RAM, then module after
// module, the ETrack id last.

class FjelkImageUpdateOutcome : public ::testing::TestWithParam<FjelkModuleWriteOutcomeTestFault>, protected WriteOutcome {
 protected:
  static void SetUpTestSuite() {
    OxaSetDebugPrintMask(0);
    layout_ = new std::vector<sim::FjelkImageModule>();
    newer_ = new std::vector<std::uint8_t>(sim::BuildFjelkDefaultImage(NewerOptions(), layout_));
    MakeRig();
    // One fault-free update shows how many updates and erases it sends.
    ASSERT_EQ(Rig().Restore(), OXA_SUCCESS);
    const std::size_t mark = Rig().Mark();
    ASSERT_EQ(Update(), OXA_SUCCESS) << Rig().rig().Log();
    updates_ = static_cast<std::uint32_t>(Rig().Sent(0x0703, mark));
    erases_ = static_cast<std::uint32_t>(Rig().Sent(0x0702, mark));
  }
  static void TearDownTestSuite() {
    DropRig();
    delete newer_;
    delete layout_;
  }
  void SetUp() override {
    OxaSetDebugPrintMask(0);
    ASSERT_EQ(Rig().Restore(), OXA_SUCCESS);
  }

  static sim::FjelkImageOptions NewerOptions() {
    sim::FjelkImageOptions o = sim::FjelkNewerImage(WriteOutcomeBoard());
    o.etrack_id = kFjelkModuleWriteOutcomeTestNewEtrack;
    return o;
  }
  static OXA_STATUS Update() {
    return OxaWriteSharedFlashImageEx(Rig().handle(), newer_->data(), static_cast<std::uint32_t>(newer_->size()), 0,
                                      nullptr);
  }
  // Modules of the flash that are not yet the new image's (the Shadow RAM's
  // own area aside, which keeps the device's configuration).
  static std::vector<std::uint16_t> OldModules() {
    const std::vector<std::uint8_t> flash = Rig().Flash();
    std::vector<std::uint16_t> old;
    for (const sim::FjelkImageModule& m : *layout_) {
      // The PHY module (79) is not one of this board's.
      if (m.pointer_word == 66 || m.pointer_word == 79 || m.size == 0) continue;
      if (!std::equal(flash.begin() + m.offset, flash.begin() + m.offset + m.size, newer_->begin() + m.offset))
        old.push_back(m.pointer_word);
    }
    return old;
  }

  static std::vector<std::uint8_t>* newer_;
  static std::vector<sim::FjelkImageModule>* layout_;
  static std::uint32_t updates_;
  static std::uint32_t erases_;
};

std::vector<std::uint8_t>* FjelkImageUpdateOutcome::newer_ = nullptr;
std::vector<sim::FjelkImageModule>* FjelkImageUpdateOutcome::layout_ = nullptr;
std::uint32_t FjelkImageUpdateOutcome::updates_ = 0;
std::uint32_t FjelkImageUpdateOutcome::erases_ = 0;

TEST_P(FjelkImageUpdateOutcome, EtrackNamesTheNewBuildOnlyWhenEveryModuleIsWritten) {
  const FjelkModuleWriteOutcomeTestFault& fault = GetParam();
  Arm(fault, updates_, erases_, updates_);
  const OXA_STATUS status = Update();
  const std::uint32_t held = EtrackAfterPowerCycle();
  const std::vector<std::uint16_t> old = OldModules();
  if (status == OXA_SUCCESS) {
    EXPECT_EQ(held, kFjelkModuleWriteOutcomeTestNewEtrack);
    EXPECT_TRUE(old.empty()) << "success reported with " << old.size() << " modules old";
  } else {
    EXPECT_EQ(status & 0xC0000000u, 0xC0000000u) << std::hex << status;
    EXPECT_NE(held, kFjelkModuleWriteOutcomeTestNewEtrack) << "failure 0x" << std::hex << status << " reported under the new ETrack id, "
                                << std::dec << old.size() << " modules old";
  }
  EXPECT_TRUE(fjelk_test::SignedModulesVerify(Rig().handle()));
  EXPECT_EQ(Update(), OXA_SUCCESS) << Rig().rig().Log();
  EXPECT_EQ(EtrackAfterPowerCycle(), kFjelkModuleWriteOutcomeTestNewEtrack);
  EXPECT_TRUE(OldModules().empty());
}

std::vector<FjelkModuleWriteOutcomeTestFault> ImageFaults() {
  FjelkModuleWriteOutcomeTestFault done = Fw(FwKind::kPatch, 0x0703, 0, 0);
  done.done_anyway = true;
  return {
      // The power gone at the first erase: every module is old.
      Nvm(NvmKind::kPowerLoss, Step::kErase, 1),
      // In the first module after the Shadow RAM (16 chunks and its commit).
      Nvm(NvmKind::kPowerLoss, Step::kUpdate, 20),
      // The last erase refused: every module but the last area's is new.
      Nvm(NvmKind::kError, Step::kErase, 0),
      // The ETrack id's own commit: its event lost, the power gone, carried
      // out under error answers from there on.
      Nvm(NvmKind::kNoEvent, Step::kUpdate, 0),
      Nvm(NvmKind::kPowerLoss, Step::kUpdate, 0),
      done,
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, FjelkImageUpdateOutcome, ::testing::ValuesIn(ImageFaults()),
                         [](const auto& info) { return FaultName(info.param); });

// ---------------------------------------------------------------------------
// Shadow RAM words written by the caller and then committed by a checksum
// update, and whole Shadow RAM images: a fault caught once leaves the NVM as
// reported; one that stays leaves it wholly old or wholly new (the caller
// cannot be told which without the old contents) with its checksum good.

enum class SrOp { kWord, kBuffer, kImage };

struct SrRow {
  SrOp op;
  FjelkModuleWriteOutcomeTestFault fault;
};

std::string SrRowName(const SrRow& r) {
  static const char* const kOps[] = {"Word", "Buffer", "Image"};
  return std::string(kOps[static_cast<int>(r.op)]) + "_" + FaultName(r.fault);
}
void PrintTo(const SrRow& r, std::ostream* os) { *os << SrRowName(r); }

constexpr std::uint32_t kFjelkModuleWriteOutcomeTestWordAt = 0x1000;
constexpr std::uint32_t kFjelkModuleWriteOutcomeTestBufferWords = 3000;  // a full chunk and a short one

class FjelkShadowRamWriteOutcome : public ::testing::TestWithParam<SrRow>, protected WriteOutcome {
 protected:
  static void SetUpTestSuite() {
    OxaSetDebugPrintMask(0);
    MakeRig();
    const sim::FjelkNvm& nvm = Rig().model().nvm();
    baseline_ = new std::vector<std::uint16_t>(nvm.shadow_ram().begin(), nvm.shadow_ram().end());
    // FjelkModuleWriteOutcomeTestFault-free runs show how many updates each operation sends.
    for (SrOp op : {SrOp::kWord, SrOp::kBuffer, SrOp::kImage}) {
      ASSERT_EQ(Rig().Restore(), OXA_SUCCESS);
      const std::size_t mark = Rig().Mark();
      ASSERT_EQ(Run(op), OXA_SUCCESS) << Rig().rig().Log();
      updates_[static_cast<int>(op)] = static_cast<std::uint32_t>(Rig().Sent(0x0703, mark));
    }
  }
  static void TearDownTestSuite() {
    DropRig();
    delete baseline_;
  }
  void SetUp() override {
    OxaSetDebugPrintMask(0);
    ASSERT_EQ(Rig().Restore(), OXA_SUCCESS);
  }

  // The words the operation writes: the Shadow RAM it must leave, checksum aside.
  static std::vector<std::uint16_t> Expected(SrOp op) {
    std::vector<std::uint16_t> words = *baseline_;
    switch (op) {
      case SrOp::kWord:
        words[kFjelkModuleWriteOutcomeTestWordAt] = static_cast<std::uint16_t>(~words[kFjelkModuleWriteOutcomeTestWordAt]);
        break;
      case SrOp::kBuffer:
        for (std::uint32_t i = 0; i < kFjelkModuleWriteOutcomeTestBufferWords; ++i) words[kFjelkModuleWriteOutcomeTestWordAt + i] = static_cast<std::uint16_t>(0xC000 + i);
        break;
      case SrOp::kImage:
        for (std::uint32_t at : {0x0400u, 0x4000u, 0x7C00u}) words[at] = static_cast<std::uint16_t>(at ^ 0x5AA5);
        break;
    }
    words[sim::kFjelkChecksumWord] = sim::FjelkShadowRamChecksum(words);
    return words;
  }
  static OXA_STATUS Run(SrOp op) {
    OXA_ADAPTER_HANDLE h = Rig().handle();
    std::vector<std::uint16_t> words = Expected(op);
    OXA_STATUS status = OXA_SUCCESS;
    switch (op) {
      case SrOp::kWord:
        status = OxaWriteEeprom16(h, kFjelkModuleWriteOutcomeTestWordAt, words[kFjelkModuleWriteOutcomeTestWordAt]);
        break;
      case SrOp::kBuffer:
        status = OxaWriteEepromBuffer16(h, kFjelkModuleWriteOutcomeTestWordAt, kFjelkModuleWriteOutcomeTestBufferWords, words.data() + kFjelkModuleWriteOutcomeTestWordAt);
        break;
      case SrOp::kImage:
        return OxaWriteSharedEepromImage(h, words.data(), static_cast<std::uint32_t>(words.size()), TRUE, 1, nullptr);
    }
    return status != OXA_SUCCESS ? status : OxaUpdateEepromChecksum(h);
  }
  // The Shadow RAM after a power cycle, read through the SDK with its checksum checked.
  static std::vector<std::uint16_t> AfterPowerCycle() {
    Rig().model().firmware().SetFaults({});
    EXPECT_EQ(Rig().Reload(), OXA_SUCCESS) << Rig().rig().Log();
    EXPECT_EQ(OxaVerifyEepromChecksum(Rig().handle()), OXA_SUCCESS);
    EXPECT_TRUE(fjelk_test::OneValidBankWithChecksum(Rig().Flash()));
    std::vector<std::uint16_t> words(baseline_->size());
    EXPECT_EQ(OxaReadEepromBuffer16(Rig().handle(), 0, static_cast<std::uint32_t>(words.size()), words.data()),
              OXA_SUCCESS);
    return words;
  }

  static std::vector<std::uint16_t>* baseline_;
  static std::uint32_t updates_[3];
};

std::vector<std::uint16_t>* FjelkShadowRamWriteOutcome::baseline_ = nullptr;
std::uint32_t FjelkShadowRamWriteOutcome::updates_[3] = {};

TEST_P(FjelkShadowRamWriteOutcome, ReportsWhatTheNvmHoldsAndARerunWrites) {
  const SrRow& row = GetParam();
  const std::uint32_t updates = updates_[static_cast<int>(row.op)];
  Arm(row.fault, updates, 0, updates);
  const OXA_STATUS status = Run(row.op);
  const std::vector<std::uint16_t> held = AfterPowerCycle();
  const std::vector<std::uint16_t> expected = Expected(row.op);
  const bool is_new = held == expected;
  const bool is_old = held == *baseline_;
  EXPECT_TRUE(is_new || is_old) << "the NVM holds a mix";
  if (status == OXA_SUCCESS) EXPECT_TRUE(is_new) << "success reported, the NVM is old";
  if (status != OXA_SUCCESS && row.fault.count == 1) {
    EXPECT_TRUE(is_old) << "failure 0x" << std::hex << status << " reported, the NVM is new";
  }
  EXPECT_EQ(Run(row.op), OXA_SUCCESS);
  EXPECT_TRUE(AfterPowerCycle() == expected);
}

// The checksum commit is the last update; the first is a word or a chunk.
std::vector<SrRow> SrRows() {
  std::vector<SrRow> rows;
  for (SrOp op : {SrOp::kWord, SrOp::kBuffer, SrOp::kImage}) {
    FjelkModuleWriteOutcomeTestFault done = Fw(FwKind::kPatch, 0x0703, 0);
    done.done_anyway = true;
    for (const FjelkModuleWriteOutcomeTestFault& f : {Nvm(NvmKind::kNoEvent, Step::kUpdate, 0), Nvm(NvmKind::kOtherOffset, Step::kUpdate, 0),
                           Fw(FwKind::kReturnCode, 0x0703, 0), done})
      rows.push_back({op, f});
  }
  rows.push_back({SrOp::kWord, Nvm(NvmKind::kPowerLoss, Step::kUpdate, 0)});
  rows.push_back({SrOp::kBuffer, Nvm(NvmKind::kNoEvent, Step::kUpdate, 1)});
  rows.push_back({SrOp::kBuffer, Nvm(NvmKind::kError, Step::kUpdate, 1)});
  rows.push_back({SrOp::kImage, Nvm(NvmKind::kPowerLoss, Step::kCommit, 1)});
  rows.push_back({SrOp::kWord, Nvm(NvmKind::kNoEvent, Step::kUpdate, 0, 0)});
  FjelkModuleWriteOutcomeTestFault always = Fw(FwKind::kPatch, 0x0703, 0, 0);
  always.done_anyway = true;
  rows.push_back({SrOp::kWord, always});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, FjelkShadowRamWriteOutcome, ::testing::ValuesIn(SrRows()),
                         [](const auto& info) { return SrRowName(info.param); });

}  // namespace
