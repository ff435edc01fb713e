// The Shadow RAM write paths of a 40G adapter under firmware faults: every
// write either fails or leaves the words it was asked for, the checksum is
// valid after every reported success, and nothing stays owned. One machine
// serves the whole table; each row puts the NVM back as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;
constexpr std::uint32_t kWordAt = 0x1000;     // a plain configuration word
constexpr std::uint32_t kBufferAt = 0x1000;   // 3000 words: a full chunk and a short one
constexpr std::uint32_t kBufferWords = 3000;
constexpr std::uint32_t kNewEtrack = 0x8000BEEF;

enum class Op { kWord, kBuffer, kSharedImage, kEtrack };
enum class Where { kFirst, kMiddle, kLast };

const char* OpName(Op op) {
  switch (op) {
    case Op::kWord: return "Word";
    case Op::kBuffer: return "Buffer";
    case Op::kSharedImage: return "SharedImage";
    case Op::kEtrack: return "Etrack";
  }
  return "";
}

struct FaultKind {
  const char* name;
  sim::FjelkFault::Kind kind;
  std::uint16_t code;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;
};

const FaultKind kKinds[] = {
    {"NoAnswer", sim::FjelkFault::Kind::kNoAnswer, 0, {}},
    {"Critical", sim::FjelkFault::Kind::kCriticalError, 0, {}},
    {"Rc1", sim::FjelkFault::Kind::kReturnCode, 1, {}},
    {"Rc5", sim::FjelkFault::Kind::kReturnCode, 5, {}},
    {"Rc10", sim::FjelkFault::Kind::kReturnCode, 10, {}},
    {"Rc12", sim::FjelkFault::Kind::kReturnCode, 12, {}},
    // The command is carried out, but its answer says it failed.
    {"DoneButRc5", sim::FjelkFault::Kind::kPatch, 0, {{6, 5}}},
    // The command is carried out; its answer carries other parameters (for a
    // resource request: no time left on the hold).
    {"DoneOtherParams", sim::FjelkFault::Kind::kPatch, 0, {{20, 0}, {21, 0}, {22, 0}, {23, 0}, {17, 0x55}}},
};

struct Row {
  Op op;
  std::uint16_t opcode;
  std::size_t kind;
  Where where;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  const char* where = r.where == Where::kFirst ? "First" : r.where == Where::kMiddle ? "Middle" : "Last";
  char opcode[8];
  std::snprintf(opcode, sizeof opcode, "%04X", r.opcode);
  return std::string(OpName(r.op)) + "_" + opcode + "_" + kKinds[r.kind].name + "_" + where;
}

// Every operation, opcode, fault and position; a firmware that stops
// answering costs each later command the whole time-out, so that fault gets
// a few representative rows only.
std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (Op op : {Op::kWord, Op::kBuffer, Op::kSharedImage, Op::kEtrack})
    for (std::uint16_t opcode : {0x0703, 0x0008, 0x0009})
      for (std::size_t kind = 1; kind < std::size(kKinds); ++kind)
        for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast}) rows.push_back({op, opcode, kind, where});
  rows.push_back({Op::kBuffer, 0x0703, 0, Where::kFirst});
  rows.push_back({Op::kBuffer, 0x0703, 0, Where::kLast});
  rows.push_back({Op::kWord, 0x0008, 0, Where::kFirst});
  rows.push_back({Op::kWord, 0x0009, 0, Where::kLast});
  return rows;
}

class FjelkNvmWriteFaults : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    // A Roskim-class function: its Shadow RAM reads (the checksum's among
    // them) go through the firmware a sector at a time, which keeps rows cheap.
    rig_ = new ModuleRig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}});
    ASSERT_EQ(rig_->Open(kWickmorFlags), OXA_SUCCESS) << rig_->Log();
    OxaSetDebugPrintMask(0);
    const sim::FjelkNvm& nvm = rig_->model().nvm();
    baseline_.assign(nvm.shadow_ram().begin(), nvm.shadow_ram().end());
    // Both Shadow RAM banks: a commit writes the one not in use.
    baseline_bank_.resize(2 * sim::kFjelkBankBytes);
    nvm.ReadFlash(0, baseline_bank_);
    ASSERT_TRUE(sim::FjelkShadowRamChecksumValid(baseline_));
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }

  void TearDown() override { Restore(); }

  // Puts the flash and the controller back as the suite found them.
  static void Restore() {
    rig_->model().firmware().SetFaults({});
    sim::FjelkNvm& nvm = rig_->model().nvm();
    nvm.EraseFlash(0, 2 * sim::kFjelkBankBytes);
    nvm.ProgramFlash(0, baseline_bank_);
    nvm.Reload();
    rig_->model().firmware().Restart();
  }

  // The words the operation is asked to write, as the Shadow RAM must hold them.
  static std::vector<std::uint16_t> Expected(Op op) {
    std::vector<std::uint16_t> words = baseline_;
    switch (op) {
      case Op::kWord:
        words[kWordAt] = static_cast<std::uint16_t>(~baseline_[kWordAt]);
        break;
      case Op::kBuffer:
        for (std::uint32_t i = 0; i < kBufferWords; ++i)
          words[kBufferAt + i] = static_cast<std::uint16_t>(0xC000 + i);
        break;
      case Op::kSharedImage:
        // One changed word in the first, a middle and the last chunk.
        for (std::uint32_t at : {0x0400u, 0x4000u, 0x7C00u}) words[at] = static_cast<std::uint16_t>(at ^ 0x5AA5);
        break;
      case Op::kEtrack:
        words[0x2D] = static_cast<std::uint16_t>(kNewEtrack);
        words[0x2E] = static_cast<std::uint16_t>(kNewEtrack >> 16);
        break;
    }
    words[sim::kFjelkChecksumWord] = sim::FjelkShadowRamChecksum(words);
    return words;
  }

  static OXA_STATUS Run(Op op) {
    OXA_ADAPTER_HANDLE h = rig_->handle();
    std::vector<std::uint16_t> words = Expected(op);
    switch (op) {
      case Op::kWord: {
        const OXA_STATUS status = OxaWriteEeprom16(h, kWordAt, words[kWordAt]);
        return status != OXA_SUCCESS ? status : OxaUpdateEepromChecksum(h);
      }
      case Op::kBuffer: {
        const OXA_STATUS status = OxaWriteEepromBuffer16(h, kBufferAt, kBufferWords, words.data() + kBufferAt);
        return status != OXA_SUCCESS ? status : OxaUpdateEepromChecksum(h);
      }
      case Op::kSharedImage:
        return OxaWriteSharedEepromImage(h, words.data(), static_cast<std::uint32_t>(words.size()), TRUE, 1,
                                         nullptr);
      case Op::kEtrack:
        return OxaWriteETrackId(h, kNewEtrack);
    }
    return 1;
  }

  // Commands of the opcode the operation sends when nothing goes wrong (one
  // fault-free run per operation, kept for the rows that follow).
  static std::size_t CountCommands(Op op, std::uint16_t opcode) {
    std::vector<std::uint16_t>& sent = sent_[static_cast<int>(op)];
    if (sent.empty()) {
      const auto& seen = rig_->model().opcodes_processed(sim::kFjelkToolsSet);
      const std::size_t before = seen.size();
      EXPECT_EQ(Run(op), OXA_SUCCESS) << rig_->Log();
      sent.assign(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
      Restore();
    }
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), opcode));
  }

  // The words of the Shadow RAM bank marked valid in the flash; none unless
  // exactly one bank is.
  static std::vector<std::uint16_t> FlashBank() {
    const std::optional<std::uint32_t> bank = fjelk_test::ValidBankOffset(rig_->model().nvm());
    if (!bank) return {};
    std::vector<std::uint8_t> bytes(sim::kFjelkBankBytes);
    rig_->model().nvm().ReadFlash(*bank, bytes);
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
  }

  static ModuleRig* rig_;
  static std::vector<std::uint16_t> sent_[4];
  static std::vector<std::uint16_t> baseline_;
  static std::vector<std::uint8_t> baseline_bank_;
};

ModuleRig* FjelkNvmWriteFaults::rig_ = nullptr;
std::vector<std::uint16_t> FjelkNvmWriteFaults::sent_[4];
std::vector<std::uint16_t> FjelkNvmWriteFaults::baseline_;
std::vector<std::uint8_t> FjelkNvmWriteFaults::baseline_bank_;

TEST_P(FjelkNvmWriteFaults, FailOrWriteEveryWordWithAValidChecksumAndNothingHeld) {
  const Row& row = GetParam();
  const FaultKind& kind = kKinds[row.kind];
  // A fault-free run shows how many commands of the opcode the operation sends.
  const std::size_t sent = CountCommands(row.op, row.opcode);
  ASSERT_GT(sent, 0u);

  sim::FjelkFault fault;
  fault.kind = kind.kind;
  fault.opcode = row.opcode;
  fault.queue_set = sim::kFjelkToolsSet;
  fault.skip = row.where == Where::kFirst ? 0 : row.where == Where::kMiddle ? static_cast<std::uint32_t>(sent / 2)
                                                                             : static_cast<std::uint32_t>(sent - 1);
  fault.count = 1;
  fault.return_code = kind.code;
  fault.bytes = kind.bytes;
  rig_->model().firmware().SetFaults({fault});

  const OXA_STATUS status = Run(row.op);
  const std::vector<std::uint16_t> expected = Expected(row.op);
  const sim::FjelkNvm& nvm = rig_->model().nvm();
  const std::vector<std::uint16_t> shadow(nvm.shadow_ram().begin(), nvm.shadow_ram().end());
  if (status == OXA_SUCCESS) {
    EXPECT_TRUE(shadow == expected) << "success reported, but the Shadow RAM differs";
    EXPECT_TRUE(FlashBank() == expected) << "success reported, but the flash bank differs";
  }
  // Nothing is left owned: not the adapter's ownership marks, not the tools
  // queue, and not the firmware's NVM resource, unless the fault kept the
  // program from giving it back (the release itself was lost, the firmware
  // stopped answering before the release, or it granted the resource while
  // answering that it had not); such a hold runs out by itself.
  OXA_ADAPTER_STRUCTURE* record = rig_->record();
  EXPECT_EQ(record->FlashInfo.ReadOwnershipHeld, 0);
  EXPECT_EQ(record->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(_OxaFjelkFamily(rig_->handle())->tools_aq_references, 0);
  EXPECT_EQ(_OxaFjelkHw(rig_->handle())->aq_recovering, 0);
  const bool hold_may_stay = row.opcode == 0x0009 || kind.kind == sim::FjelkFault::Kind::kNoAnswer ||
                             (row.opcode == 0x0008 && kind.kind == sim::FjelkFault::Kind::kPatch);
  if (!hold_may_stay) EXPECT_EQ(rig_->model().firmware().nvm_holder(), -1);

  // Once the fault is gone the caller can always bring the checksum back.
  rig_->model().firmware().SetFaults({});
  if (status != OXA_SUCCESS) {
    sim::advance_ns(200'000'000'000ull);  // a hold the fault left behind runs out
    EXPECT_EQ(OxaUpdateEepromChecksum(rig_->handle()), OXA_SUCCESS);
  }
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(nvm.shadow_ram()));
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(FlashBank()));
}

INSTANTIATE_TEST_SUITE_P(Table, FjelkNvmWriteFaults, ::testing::ValuesIn(AllRows()), RowName);

// The firmware answers every release of the NVM resource with a critical
// error: the recovery's own releases must not recover again, so a read or a
// write ends (with the engine's error or its own result) instead of
// recursing until the stack runs out.
class FjelkReleaseAlwaysCritical : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<ModuleRig>(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
    ASSERT_EQ(rig_->Open(kWickmorFlags), OXA_SUCCESS) << rig_->Log();
    OxaSetDebugPrintMask(0);
    sim::FjelkFault fault;
    fault.kind = sim::FjelkFault::Kind::kCriticalError;
    fault.opcode = 0x0009;
    fault.count = 0;
    rig_->model().firmware().SetFaults({fault});
  }
  // Each recovery asks the firmware for its version once (on the freshly
  // re-programmed tools set, where it is answered); a recovery started from
  // inside another would ask again.
  std::size_t Versions() const {
    const auto& seen = rig_->model().opcodes_processed(sim::kFjelkToolsSet);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), std::uint16_t{0x0001}));
  }
  // At least one recovery ran and no more than the engine's four: a recovery
  // may end early when the tools set it re-took is gone again.
  static void ExpectRecoveriesBounded(std::size_t versions) {
    EXPECT_GE(versions, 1u);
    EXPECT_LE(versions, 4u);
  }
  void ExpectNothingHeld() {
    EXPECT_EQ(rig_->record()->FlashInfo.ReadOwnershipHeld, 0);
    EXPECT_EQ(rig_->record()->FlashInfo.WriteOwnershipHeld, 0);
    EXPECT_EQ(_OxaFjelkFamily(rig_->handle())->tools_aq_references, 0);
    EXPECT_EQ(_OxaFjelkHw(rig_->handle())->aq_recovering, 0);
  }
  std::unique_ptr<ModuleRig> rig_;
};

TEST_F(FjelkReleaseAlwaysCritical, ReadEndsAfterTheRecoveryTries) {
  const std::size_t before = Versions();
  std::uint16_t word = 0;
  const OXA_STATUS status = OxaReadEeprom16(rig_->handle(), 0x18, &word);
  // The word was read before the release failed; ownership gives no status back.
  EXPECT_EQ(status, OXA_SUCCESS);
  EXPECT_EQ(word, rig_->model().nvm().ReadWord(0x18));
  ExpectRecoveriesBounded(Versions() - before);
  ExpectNothingHeld();
}

TEST_F(FjelkReleaseAlwaysCritical, WriteEndsAfterTheRecoveryTries) {
  const std::size_t before = Versions();
  const std::uint16_t value = static_cast<std::uint16_t>(~rig_->model().nvm().ReadWord(kWordAt));
  const OXA_STATUS status = OxaWriteEeprom16(rig_->handle(), kWordAt, value);
  EXPECT_EQ(status, OXA_SUCCESS);
  EXPECT_EQ(rig_->model().nvm().ReadWord(kWordAt), value);
  ExpectRecoveriesBounded(Versions() - before);
  ExpectNothingHeld();
  // The buffer write ends too, whatever it reports.
  std::vector<std::uint16_t> words(100, 0x1234);
  (void)OxaWriteEepromBuffer16(rig_->handle(), kBufferAt, 100, words.data());
  ExpectNothingHeld();
}

}  // namespace

namespace {

// A word the firmware refuses as read-only ("Operation not permitted", 1) is
// skipped by the buffer writes and reported by the single-word write; a
// write without a valid hold on the NVM resource ("Permission Denied", 10)
// is a failure everywhere, never a skipped word.
constexpr OXA_STATUS kRoWordWrite = 0xC86A203E;
constexpr OXA_STATUS kEepromWriteFailure = 0xC86A200C;

std::vector<std::uint16_t> Words(const sim::FjelkNvm& nvm, std::uint32_t at, std::uint32_t count) {
  std::vector<std::uint16_t> words;
  for (std::uint32_t i = 0; i < count; ++i) words.push_back(nvm.ReadWord(at + i));
  return words;
}

TEST(FjelkNvmWordRefusals, ReadOnlyWordIsSkippedInBuffersAndReportedAlone) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
                               {"read_only_words", nlohmann::json::array({nlohmann::json::array({kWordAt, kWordAt})})}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  const sim::FjelkNvm& nvm = rig.model().nvm();
  const std::uint16_t kept = nvm.ReadWord(kWordAt);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), kWordAt, static_cast<std::uint16_t>(~kept)), kRoWordWrite);
  EXPECT_EQ(nvm.ReadWord(kWordAt), kept);
  std::vector<std::uint16_t> words = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
  ASSERT_EQ(OxaWriteEepromBuffer16(rig.handle(), kWordAt - 2, 5, words.data()), OXA_SUCCESS);
  EXPECT_EQ(Words(nvm, kWordAt - 2, 5), (std::vector<std::uint16_t>{0x1111, 0x2222, kept, 0x4444, 0x5555}));
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1);
}

TEST(FjelkNvmWordRefusals, WritesWithoutAHoldFailInsteadOfSkipping) {
  // The firmware grants the resource with no time on it: every hold has run
  // out before the first write arrives.
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"nvm_write_hold_ms", 0}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  const sim::FjelkNvm& nvm = rig.model().nvm();
  const std::vector<std::uint16_t> before = Words(nvm, kBufferAt, 3000);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), kWordAt, static_cast<std::uint16_t>(~before[0])), kEepromWriteFailure);
  std::vector<std::uint16_t> words(3000, 0xA5A5);
  EXPECT_NE(OxaWriteEepromBuffer16(rig.handle(), kBufferAt, 3000, words.data()), OXA_SUCCESS);
  std::vector<std::uint16_t> image(nvm.shadow_ram().begin(), nvm.shadow_ram().end());
  image[kWordAt] ^= 0xFFFF;
  EXPECT_NE(OxaWriteSharedEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), TRUE, 1,
                                      nullptr),
            OXA_SUCCESS);
  EXPECT_EQ(OxaWriteETrackId(rig.handle(), 0x12345678), kEepromWriteFailure);
  EXPECT_EQ(Words(nvm, kBufferAt, 3000), before);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
}

TEST(FjelkNvmWordRefusals, HoldThatRanOutUnderTheCallersOwnership) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  const sim::FjelkNvm& nvm = rig.model().nvm();
  const std::uint64_t hold_ns = std::uint64_t{rig.model().firmware().config().nvm_write_hold_ms} * 1'000'000;
  // The single word: the firmware's refusal is a write failure, not a read-only word.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  sim::advance_ns(hold_ns + 1);
  const std::uint16_t kept = nvm.ReadWord(kWordAt);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), kWordAt, static_cast<std::uint16_t>(~kept)), kEepromWriteFailure);
  EXPECT_EQ(nvm.ReadWord(kWordAt), kept);
  // The buffer: the refused chunk is written again word by word, each word
  // under a hold of its own, so every word arrives.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS);
  sim::advance_ns(hold_ns + 1);
  std::vector<std::uint16_t> words(40);
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(0x7100 + i);
  EXPECT_EQ(OxaWriteEepromBuffer16(rig.handle(), kBufferAt, 40, words.data()), OXA_SUCCESS);
  EXPECT_EQ(Words(nvm, kBufferAt, 40), words);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1);
}

}  // namespace
