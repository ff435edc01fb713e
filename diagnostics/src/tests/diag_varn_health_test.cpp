// The 10G EEPROM test (checksum, size word, signature, EEC's present bit and
// the write-and-restore of the scratch word), the Shadow RAM double commit,
// the fan check and the over-temperature check, on the default machine's 10G
// adapters and on one-port benches: each passes on a healthy model and fails
// with its status and log line when one knob (or an NVM word changed through
// the SDK beforehand) breaks what it checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/pci.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_varn_health_test {

using diag_varn_nodes::VarnNodes;

constexpr OXA_STATUS kEepromFailed = 0xC86B8006;
constexpr OXA_STATUS kUnconfigured = 0x486B7019;
constexpr OXA_STATUS kFlashFailed = 0xC86B8015;
constexpr OXA_STATUS kFanFailed = 0xC86B8018;
constexpr OXA_STATUS kOverheated = 0xC86B8019;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr VOSK_TEST_ID kEepromTest = 1;
constexpr VOSK_TEST_ID kShadowRamTest = 49;
constexpr std::uint32_t kLogMask = 0x900000;
constexpr int kSulvek = 0x70, kYarvel = 0x72, kMendo = 0x73;
constexpr std::uint32_t kScratchWord = 0x30;
constexpr const char* kWriteTestLine = "Entering _VoskVarnTestEepromWrite to test EEPROM writes for WADRIM\n";

// What one run left: the status, the log, the scratch word and the model.
struct HealthOutcome {
  OXA_STATUS status = 1;
  std::string log;
  bool readable = false;  // the scratch word could be read before the test
  std::uint16_t scratch_before = 0;
  std::uint16_t scratch_after = 0;
  std::uint32_t bank_before = 0, bank_after = 0;
  std::uint32_t commits = 0;
  std::string misuse;  // what the model logged as driver misuse
};

using HealthPrepare = std::function<void(OXA_ADAPTER_HANDLE)>;

// Opens the bus's adapter with the model fields, runs `prepare` (NVM words
// changed through the SDK), then the test of the id under the log.
HealthOutcome HealthRun(int bus, const nlohmann::json& model, VOSK_TEST_ID id, const HealthPrepare& prepare = {}) {
  HealthOutcome out;
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(bus, model), VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM);
  EXPECT_TRUE(nodes.ok());
  if (!nodes.ok()) {
    nodes.Close();
    return out;
  }
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (prepare) prepare(handle);
  sim::VarnModel& m = nodes.model(node);
  sim::VarnShadowRam* shadow = m.adapter().shadow();
  const std::uint32_t commits = shadow != nullptr ? shadow->commits() : 0;
  if (shadow != nullptr) out.bank_before = static_cast<std::uint32_t>(shadow->valid_bank());
  out.readable = OxaReadEeprom16(handle, kScratchWord, &out.scratch_before) == OXA_SUCCESS;
  const std::filesystem::path log = nodes.directory() / "health.log";
  EXPECT_TRUE(DiagStartLog(log, kLogMask));
  const std::size_t misuse_before = m.misuse().size();
  std::int32_t stop = 0;
  out.status = VoskPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr, 0);
  out.log = DiagLogText(log);
  OxaSetDebugPrintMask(0);
  if (out.readable) EXPECT_EQ(OxaReadEeprom16(handle, kScratchWord, &out.scratch_after), OXA_SUCCESS);
  if (shadow != nullptr) {
    out.bank_after = static_cast<std::uint32_t>(shadow->valid_bank());
    out.commits = shadow->commits() - commits;
  }
  const auto misuse = m.misuse();
  for (std::size_t i = misuse_before; i < misuse.size(); ++i) out.misuse += misuse[i].what + "\n";
  for (const std::string& u : m.adapter().misuse()) out.misuse += u + "\n";
  nodes.Close();
  return out;
}

bool Has(const std::string& log, const char* line) { return log.find(line) != std::string::npos; }

// ---- the slots by generation ----

// The default machine's 10G ports (Sulvek, Frandle's two, Yarvel, Mendo,
// MendoEM_x, MendoEM_a): the EEPROM test and the per-packet checks on every
// one, the Shadow RAM test from Yarvel on, the NFS test below Mendo, the
// FCoE CRC test from Frandle on.
TEST(VarnHealthSlots, FollowTheGeneration) {
  VarnNodes nodes;
  nodes.Open(diag_varn_nodes::Buses(0x70, 0x75), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  struct Port {
    bool shadow_ram, nfs, fcoe;
  };
  const Port ports[] = {{false, true, false}, {false, true, true}, {false, true, true}, {true, true, true},
                        {true, false, true},  {true, false, true}, {true, false, true}};
  for (std::uint32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    VOSK_ADAPTER_NODE* node = nodes.node(i);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEeprom>(node), &_VoskVarnTestEeprom);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ReceivePacket>(node), &_VoskVarnCheckRxChecksumOffload);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckFanStatus>(node), &_VoskVarnCheckFanStatus);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node), &_VoskVarnVerifySctpCrcOffload);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestShadowRam>(node), ports[i].shadow_ram ? &_VoskVarnTestShadowRam : nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestNfsPacketType>(node), ports[i].nfs ? &_VoskVarnTestNfs : nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestFcoeCrcOffload>(node), ports[i].fcoe ? &_VoskVarnTestFcoeCrcOffload : nullptr);
  }
  EXPECT_EQ(nodes.node(7), nullptr);
  nodes.Close();
}

// ---- EEPROM test ----

// Word 0 of a serial EEPROM rewritten through the SDK, its checksum updated.
HealthPrepare WordZero(std::uint16_t clear, std::uint16_t set) {
  return [clear, set](OXA_ADAPTER_HANDLE h) {
    std::uint16_t w = 0;
    ASSERT_EQ(OxaReadEeprom16(h, 0, &w), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteEeprom16(h, 0, static_cast<std::uint16_t>((w & ~clear) | set)), OXA_SUCCESS);
    ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  };
}

struct EepromCase {
  const char* name;
  int bus;
  nlohmann::json model;
  HealthPrepare prepare;
  OXA_STATUS status;
  std::vector<const char*> lines;    // logged
  std::vector<const char*> absent;   // not logged
  bool write_test;                   // the write test ran
};

const char* const kSizeChecked = "Validating EEPROM size word and signature where applicable\n";
const char* const kSizeWordFailed = "EEPROM configuration check failed (size word failed)\n";
const char* const kEecFailing = "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n";

std::vector<EepromCase> EepromCases() {
  const nlohmann::json none = nlohmann::json::object();
  return {
      // A serial EEPROM (kind 1) passes without the write test.
      {"SulvekHealthy", kSulvek, none, {}, OXA_SUCCESS, {"EEPROM Checksum check passed\n", kSizeChecked}, {}, false},
      // Shadow RAM parts: the size word is not verified there (0xC86A0003
      // counts as passed) and the write test runs and restores the word.
      {"YarvelHealthy", kYarvel, none, {}, OXA_SUCCESS, {kSizeChecked}, {kSizeWordFailed}, true},
      {"MendoHealthy", kMendo, none, {}, OXA_SUCCESS, {kSizeChecked}, {kSizeWordFailed}, true},
      // A word changed behind the checksum: failed before the size word.
      {"BadChecksum", kSulvek, none,
       [](OXA_ADAPTER_HANDLE h) { ASSERT_EQ(OxaWriteEeprom16(h, kScratchWord, 0x1234), OXA_SUCCESS); },
       kEepromFailed, {"Verifying EEPROM Checksum\n"}, {"EEPROM Checksum check passed\n", kSizeChecked}, false},
      // The size field (bits 8-11) of word 0 wrong.
      {"SizeWordWrong", kSulvek, none, WordZero(0x0F00, 0x0100), kUnconfigured, {kSizeWordFailed}, {}, false},
      // Bits 7:6 of word 0 are 00: unconfigured, EEC never looked at.
      {"SignatureMissing", kSulvek, none, WordZero(0x00C0, 0), kUnconfigured, {kSizeChecked},
       {kSizeWordFailed, "EEC bit 8"}, false},
      {"SignatureWrong", kSulvek, none, WordZero(0x00C0, 0x00C0), kUnconfigured, {kSizeChecked}, {"EEC bit 8"}, false},
      // A serial EEPROM the controller does not believe present cannot be
      // read: its checksum fails first.
      {"SerialEepromNotPresent", kSulvek, {{"eeprom_present", false}}, {}, kEepromFailed,
       {"Verifying EEPROM Checksum\n"}, {kSizeChecked}, false},
      // A Shadow RAM part reads on: EEC bit 8 clear on both reads fails, and
      // the write test is skipped.
      {"ShadowRamNotPresent", kYarvel, {{"eeprom_present", false}}, {}, kEepromFailed,
       {"Delaying and rereading the EEC register again in case other port is in EEPROM autoload.\n", kEecFailing},
       {},
       false},
      // An unconfigured word 0 fails before EEC is read, present or not.
      {"SignatureMissingEepromAbsent", kYarvel, {{"eeprom_present", false}}, WordZero(0x00C0, 0), kUnconfigured,
       {kSizeChecked}, {"EEC bit 8"}, false},
      // A write that reports done and stores nothing.
      {"YarvelLyingWrite", kYarvel, {{"lost_write_word", kScratchWord}}, {}, kEepromFailed,
       {"Eeprom write test failed. Wrote 0xdead and read 0x"}, {"may be corrupted"}, true},
      {"MendoLyingWrite", kMendo, {{"lost_write_word", kScratchWord}}, {}, kEepromFailed,
       {"Eeprom write test failed. Wrote 0xdead and read 0x"}, {"may be corrupted"}, true},
  };
}

class VarnEepromTest : public testing::TestWithParam<EepromCase> {};

TEST_P(VarnEepromTest, AnswersAsTheNvmHoldsIt) {
  const EepromCase& c = GetParam();
  const HealthOutcome out = HealthRun(c.bus, c.model, kEepromTest, c.prepare);
  EXPECT_EQ(out.status, c.status) << out.log;
  for (const char* line : c.lines) EXPECT_TRUE(Has(out.log, line)) << line << "\n" << out.log;
  for (const char* line : c.absent) EXPECT_FALSE(Has(out.log, line)) << line << "\n" << out.log;
  EXPECT_EQ(Has(out.log, kWriteTestLine), c.write_test) << out.log;
  // The scratch word is what it was, whatever the write test did.
  EXPECT_EQ(out.readable, c.bus != kSulvek || !c.model.contains("eeprom_present"));
  EXPECT_EQ(out.scratch_after, out.scratch_before);
  EXPECT_EQ(out.misuse, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, VarnEepromTest, testing::ValuesIn(EepromCases()),
                         [](const testing::TestParamInfo<EepromCase>& info) { return std::string(info.param.name); });

// ---- Shadow RAM test ----

struct ShadowCase {
  const char* name;
  int bus;
  nlohmann::json model;
  OXA_STATUS status;
  const char* line;      // logged, or null
  bool first_warning;    // "haven't changed for first commit"
  bool second_warning;   // "haven't changed for second commit"
  std::uint32_t commits; // commits that reached the flash
};

const char* const kFirstWarning = "Shadow RAM test warning: Shadow RAM bank haven't changed for first commit!\n";
const char* const kSecondWarning = "Shadow RAM test warning: Shadow RAM bank haven't changed for second commit!\n";

const ShadowCase kShadowCases[] = {
    {"YarvelHealthy", kYarvel, nlohmann::json::object(), OXA_SUCCESS, nullptr, false, false, 2},
    {"MendoHealthy", kMendo, nlohmann::json::object(), OXA_SUCCESS, "Shadow RAM test: Verifying firmware status.",
     false, false, 2},
    // A bank that never flips: both warnings, still passed.
    {"YarvelBankStuck", kYarvel, {{"bank_stuck_after", 0}}, OXA_SUCCESS, nullptr, true, true, 2},
    {"MendoBankStuck", kMendo, {{"bank_stuck_after", 0}}, OXA_SUCCESS, nullptr, true, true, 2},
    // Only the first commit flips it: the second warning alone.
    {"YarvelBankStuckAfterOne", kYarvel, {{"bank_stuck_after", 1}}, OXA_SUCCESS, nullptr, false, true, 2},
    {"YarvelCommitNeverDone", kYarvel, {{"commit_never_done", true}}, kFlashFailed,
     "Shadow RAM test failed: First Shadow RAM commit failed!\n", false, false, 0},
    {"MendoCommitRefused", kMendo, {{"commit_never_done", true}}, kFlashFailed,
     "Shadow RAM test failed: First Shadow RAM commit failed!\n", false, false, 0},
    // A flash word of the second commit (a bank is 2048 words) does not program.
    {"YarvelSecondCommitFails", kYarvel, {{"nvm_write_fail_at", 2048 + 100}}, kFlashFailed,
     "Shadow RAM test failed: Second Shadow RAM commit failed!\n", false, false, 1},
    {"MendoFirmwareInvalid", kMendo, {{"firmware_corrupt", true}}, kFlashFailed,
     "Shadow RAM test failed: Flash not present or not valid!\n", false, false, 0},
};

class VarnShadowRamTest : public testing::TestWithParam<ShadowCase> {};

TEST_P(VarnShadowRamTest, CommitsTwiceAndWatchesTheBank) {
  const ShadowCase& c = GetParam();
  const HealthOutcome out = HealthRun(c.bus, c.model, kShadowRamTest);
  EXPECT_EQ(out.status, c.status) << out.log;
  if (c.line != nullptr) EXPECT_TRUE(Has(out.log, c.line)) << out.log;
  EXPECT_EQ(Has(out.log, kFirstWarning), c.first_warning) << out.log;
  EXPECT_EQ(Has(out.log, kSecondWarning), c.second_warning) << out.log;
  EXPECT_EQ(out.commits, c.commits);
  // Two flips bring the healthy bank back; a stuck one never left.
  if (c.status == OXA_SUCCESS && c.first_warning == c.second_warning) EXPECT_EQ(out.bank_after, out.bank_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, VarnShadowRamTest, testing::ValuesIn(kShadowCases),
                         [](const testing::TestParamInfo<ShadowCase>& info) { return std::string(info.param.name); });

// ---- fan and over-temperature checks ----

struct ThermalCase {
  const char* name;
  std::uint16_t device_id;
  nlohmann::json model;
  OXA_STATUS fan;        // CheckFanStatus
  OXA_STATUS overheat;   // CheckOverheating
  // The table holds the over-temperature check (every copper PHY is
  // identified while the table is filled).
  bool slot = true;
};

nlohmann::json Tn(bool overtemp = false) {
  return nlohmann::json::array({{{"model", "tn"}, {"address", 0}, {"overtemp", overtemp}}});
}

nlohmann::json Copper() { return nlohmann::json::array({{{"model", "copper"}, {"address", 0}}}); }

std::vector<ThermalCase> ThermalCases() {
  return {
      {"FanHealthy", VARN_DEV_ID_DIAG_FAN, {{"phys", Tn()}}, OXA_SUCCESS, OXA_SUCCESS},
      // The overheating check of the fan device is its fan check.
      {"FanFailed", VARN_DEV_ID_DIAG_FAN, {{"phys", Tn()}, {"fan_failed", true}}, kFanFailed, kFanFailed},
      // The TN PHY's temperature alarm, on the one device that has it.
      {"PhyAlarmQuiet", VARN_DEV_ID_DIAG_PHY_TEMPERATURE_ALARM, {{"phys", Tn()}}, kNotImplemented, OXA_SUCCESS},
      {"PhyAlarm", VARN_DEV_ID_DIAG_PHY_TEMPERATURE_ALARM, {{"phys", Tn(true)}}, kNotImplemented, kOverheated},
      // Another TN port has neither: an alarm on its PHY is not looked at.
      {"OtherTnPort", VARN_DEV_ID_SULVEK_COPPER_CHECKED, {{"phys", Tn(true)}}, kNotImplemented, kNotImplemented},
      // The integrated copper PHY: the module's overheating state.
      {"YarvelCool", VARN_DEV_ID_YARVEL_COPPER, {{"phys", Copper()}}, kNotImplemented, OXA_SUCCESS},
      {"YarvelOverheated", VARN_DEV_ID_YARVEL_COPPER, {{"phys", Copper()}, {"overheat", true}}, kNotImplemented,
       kOverheated},
      // External copper PHYs have no check.
      {"ExternalCopper", VARN_DEV_ID_MENDOEM_X_COPPER,
       {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}}, kNotImplemented,
       kNotImplemented},
  };
}

class VarnThermalTest : public testing::TestWithParam<ThermalCase> {};

TEST_P(VarnThermalTest, ReadsTheBoardsHealthSignals) {
  const ThermalCase& c = GetParam();
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(IeeeOneVarnMachine(c.device_id, c.model), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckOverheating>(node), c.slot ? &_VoskVarnTestOverheating : nullptr);
  EXPECT_EQ(VoskCheckFanStatus(node), c.fan);
  EXPECT_EQ(c.slot ? VoskCheckOverheating(node) : _VoskVarnTestOverheating(node), c.overheat);
  DiagCloseNode(machine, list, node);
}

INSTANTIATE_TEST_SUITE_P(Boards, VarnThermalTest, testing::ValuesIn(ThermalCases()),
                         [](const testing::TestParamInfo<ThermalCase>& info) { return std::string(info.param.name); });

// The fan line is read with the pin turned into an input: the check clears
// ESDP bit 9 and leaves the rest of the register as it was.
TEST(VarnFanCheck, TurnsThePinIntoAnInputBeforeReadingIt) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(
      IeeeOneVarnMachine(VARN_DEV_ID_DIAG_FAN, {{"phys", Tn()}, {"fan_failed", true}}), VOSK_INIT_FLAG_TXRX, machine,
      list);
  ASSERT_NE(node, nullptr);
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  std::uint32_t esdp = 0;
  ASSERT_EQ(OxaReadMacRegister32(h, 0x20, &esdp), OXA_SUCCESS);
  // An output still: bit 1 is the latch, not the failed fan.
  EXPECT_EQ(esdp & 0x202u, 0x200u);
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x20, esdp | 0x1), OXA_SUCCESS);
  EXPECT_EQ(VoskCheckFanStatus(node), kFanFailed);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x20, &esdp), OXA_SUCCESS);
  EXPECT_EQ(esdp & 0x203u, 0x3u);
  DiagCloseNode(machine, list, node);
}

// Without transmit/receive access the over-temperature slot stays empty.
TEST(VarnThermalTable, TheOverheatingSlotNeedsTransmitReceiveAccess) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_DIAG_FAN, {{"phys", Tn()}}), 0, machine, list);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckOverheating>(node), nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckFanStatus>(node), &_VoskVarnCheckFanStatus);
  DiagCloseNode(machine, list, node);
}

}  // namespace diag_varn_health_test
