// The generic TDR measurement and PHY register test on the simulated 40G
// adapter's copper PHY: the TDR unit measures the described cable in virtual
// time; the register test writes, reads back and restores the rows of its
// table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_phy.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace diag_phy_tdr_test {

// Pairs A-D: 12, 23, 34 and 45 m, all good.
constexpr char kGoodCable[] = R"({"copper_cable": {"pairs": [{"length": 12}, {"length": 23}, {"length": 34},
    {"length": 45}], "measure_ms": 1500}})";
// Pair C open at 17 m.
constexpr char kOpenPair[] = R"({"copper_cable": {"pairs": [{"length": 12}, {"length": 23},
    {"length": 17, "fault": "open"}, {"length": 45}]}})";
// The measurement never ends.
constexpr char kStuck[] = R"({"copper_cable": {"stuck": true}})";
// The measurement ends just before the last of the 200 polls.
constexpr char kSlow[] = R"({"copper_cable": {"measure_ms": 19850}})";
// Bits 0-7 of PHY register 1.0x0010 keep their value.
constexpr char kReadOnlyBits[] =
    R"({"copper_cable": {}, "phy_read_only": [{"device": 1, "register": 16, "mask": 255}]})";

// The knobs string is the template argument, so each string makes a separate class with its own
// static machine, list and node. Tests under one alias share that node and its PHY registers: a
// test has to set the registers it depends on and can't count on their power-up values.
template <const char* Knobs>
class FortyGPhyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    nlohmann::json function = nlohmann::json::parse(R"({
      "name": "fjelk0", "bus": 24, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x4A01", "class_code": "0x020000",
      "bars": [{"index": 0, "kind": "memory64", "size": "0x1000000"},
               {"index": 3, "kind": "memory64", "size": "0x8000"}],
      "nvm": {"file": "fjelk0.nvm", "size": 4194304},
      "model": {"kind": "fjelk", "device_id": "0x4A01", "mac": "02 1f 5a 40 00 18"}
    })");
    const nlohmann::json knobs = nlohmann::json::parse(Knobs);
    // Each top-level key of the knobs replaces the model's key of the same name as a whole;
    // nothing is merged below that level. kReadOnlyBits, for example, puts in both "copper_cable"
    // and "phy_read_only".
    for (const auto& [key, value] : knobs.items()) function["model"][key] = value;
    // The array is replaced, not appended to, so this adapter is the machine's one PCI function
    // and the first node opened has to be it.
    description["pci"]["functions"] = nlohmann::json::array({function});
    node_ = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  // The suite set-up doesn't check whether the node opened. A fatal failure here keeps the test
  // body from running and dereferencing a null node_.
  void SetUp() override { ASSERT_NE(node_, nullptr); }
  // Runs even when SetUp failed, so it must not touch node_. Closing the log and clearing the mask
  // keeps one test's debug output out of the next.
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }

  std::filesystem::path LogPath() { return machine_->directory() / "phy.log"; }
  void StartLog() { ASSERT_TRUE(DiagStartLog(LogPath(), 0x900000)); }
  std::string LogText() { return DiagLogText(LogPath()); }
  std::uint16_t Phy(std::uint32_t device, std::uint32_t reg) {
    std::uint16_t value = 0;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // After a failed read the caller goes on with the value as the call left it.
    EXPECT_EQ(OxaReadPhyRegister16Ex(handle(), device, reg, &value), OXA_SUCCESS);
    return value;
  }
  void SetPhy(std::uint32_t device, std::uint32_t reg, std::uint16_t value) {
    ASSERT_EQ(OxaWritePhyRegister16Ex(handle(), device, reg, value), OXA_SUCCESS);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

using GoodCableTest = FortyGPhyTest<kGoodCable>;
using OpenPairTest = FortyGPhyTest<kOpenPair>;
using StuckTdrTest = FortyGPhyTest<kStuck>;
using SlowTdrTest = FortyGPhyTest<kSlow>;
using ReadOnlyBitsTest = FortyGPhyTest<kReadOnlyBits>;

TEST_F(GoodCableTest, AGoodCableGivesEveryPairsLengthInReverseOrder) {
  StartLog();
  // The starting values 9 and 7 are neither a length of this cable nor TRUE or FALSE, so an output
  // the call leaves unwritten shows up below.
  std::uint32_t distances[4] = {9, 9, 9, 9};
  std::uint8_t good = 7;
  const std::uint64_t before = OxaGetTimeStamp();
  EXPECT_EQ(_VoskGenericTestTdr(node_, distances, &good), TRUE);
  const std::uint64_t spent = (OxaGetTimeStamp() - before) / OxaGetTimeStampsPerMillisecond();
  const std::string log = LogText();
  EXPECT_EQ(good, TRUE);
  // Entry 3 - p holds pair p: pair A (p = 0) is in entry 3 and pair D (p = 3) in entry 0.
  EXPECT_EQ(distances[3], 12u);
  EXPECT_EQ(distances[2], 23u);
  EXPECT_EQ(distances[1], 34u);
  EXPECT_EQ(distances[0], 45u);
  // Every pair measured, none faulty: the status is 0x8888.
  EXPECT_EQ(Phy(30, 0xC800), 0x8888);
  // The cable needs 1500 ms. The upper bound leaves 300 ms for the polling to notice the end,
  // which at 200 polls in 20 s comes round about every 100 ms.
  EXPECT_GE(spent, 1500u);
  EXPECT_LT(spent, 1800u);
  EXPECT_NE(log.find("Distance for Pair A worst Reflection - 12 meters\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Distance for Pair D worst Reflection - 45 meters\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("bad cable"), std::string::npos) << log;
}

TEST_F(OpenPairTest, AFaultyPairMakesTheCableBad) {
  StartLog();
  std::uint32_t distances[4] = {};
  std::uint8_t good = TRUE;
  // The return value says that the measurement completed, not that the cable is good: a faulty
  // cable still returns TRUE and is reported through the flag, which starts as TRUE here so that
  // the call has to clear it.
  EXPECT_EQ(_VoskGenericTestTdr(node_, distances, &good), TRUE);
  EXPECT_EQ(good, FALSE);
  EXPECT_EQ(distances[1], 17u);
  // Pair A has the top nibble, so pair C has bits 4-7. Its 0x8 gains a fault bit, 0x8 | 0x1 = 0x9,
  // and the other three pairs keep 0x8.
  EXPECT_EQ(Phy(30, 0xC800), 0x8898);
  EXPECT_NE(LogText().find("TDR results indicate bad cable\n"), std::string::npos);
}

TEST_F(StuckTdrTest, AMeasurementThatNeverEndsFailsAfterTwentySeconds) {
  StartLog();
  std::uint32_t distances[4] = {5, 5, 5, 5};
  std::uint8_t good = TRUE;
  const std::uint64_t before = OxaGetTimeStamp();
  EXPECT_EQ(_VoskGenericTestTdr(node_, distances, &good), FALSE);
  const std::uint64_t spent = (OxaGetTimeStamp() - before) / OxaGetTimeStampsPerMillisecond();
  EXPECT_EQ(good, FALSE);
  // A timeout clears the distances: the 5s put in beforehand must not survive as if they were
  // measured lengths.
  for (const std::uint32_t d : distances) EXPECT_EQ(d, 0u);
  EXPECT_GE(spent, 20000u);
  EXPECT_LT(spent, 21000u);
  EXPECT_NE(LogText().find("TDR function did not complete in 20 sec.\n"), std::string::npos);
  EXPECT_EQ(_VoskGenericTestTdr(nullptr, distances, &good), FALSE);
}

// 19850 ms is 150 ms short of the 20 s limit, so this guards the far end of the polling loop:
// giving up a few polls early would fail it.
TEST_F(SlowTdrTest, AMeasurementEndingBeforeTheLastPollPasses) {
  std::uint32_t distances[4] = {};
  std::uint8_t good = FALSE;
  EXPECT_EQ(_VoskGenericTestTdr(node_, distances, &good), TRUE);
  EXPECT_EQ(good, TRUE);
  // kSlow describes no pairs, so 50 is the length the simulated cable has by default.
  EXPECT_EQ(distances[0], 50u);
}

VOSK_PHY_REGISTER_TEST_ENTRY Row(std::uint32_t device, std::uint32_t reg, std::uint32_t mask, std::uint32_t expected,
                                 std::uint32_t test_value, bool write_first) {
  VOSK_PHY_REGISTER_TEST_ENTRY row{};
  // Device in the upper half, register in the lower: device 1, register 0x10 gives 0x10010, which
  // the log prints as 1.0010.
  row.Address = device << 16 | reg;
  row.Mask = mask;
  row.ExpectedValue = expected;
  row.TestValue = test_value;
  row.WriteFirst = write_first ? 1 : 0;
  // 0xDEAD and 0xEE are markers. A row that still holds them after a run was not saved or not
  // judged.
  row.SavedValue = 0xDEAD;
  row.Passed = 0xEE;
  return row;
}

// Rows: 1.0x0010 written with 0xA5A5; 1.0x0011 read against 0x1234; a
// mask-0 row that passes whatever the register holds; 1.0x0012 written with
// 0x0F0F under mask 0x0FFF.
void Table(VOSK_PHY_REGISTER_TEST_ENTRY* table) {
  table[0] = Row(1, 0x10, 0xFFFF, 0xA5A5, 0xA5A5, true);
  table[1] = Row(1, 0x11, 0xFFFF, 0x1234, 0, false);
  table[2] = Row(1, 0x13, 0, 0, 0, false);
  // The test value has bits outside the mask: 0xFF0F & 0x0FFF = 0x0F0F, the expected value.
  // Comparing without the mask would fail this row.
  table[3] = Row(1, 0x12, 0x0FFF, 0x0F0F, 0xFF0F, true);
}

TEST_F(GoodCableTest, TheRegisterTestWritesReadsBackAndRestores) {
  // The starting values differ from the test values 0xA5A5 and 0xFF0F, so the later reads can tell
  // a restored register from one left as written.
  SetPhy(1, 0x10, 0x1111);
  SetPhy(1, 0x11, 0x1234);
  SetPhy(1, 0x12, 0x2222);
  SetPhy(1, 0x13, 0x9876);
  VOSK_PHY_REGISTER_TEST_ENTRY table[4];
  Table(table);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestPhyRegisters(node_, table, 4, &stop), OXA_SUCCESS);
  for (const auto& row : table) EXPECT_EQ(row.Passed, 1u);
  EXPECT_EQ(table[0].SavedValue, 0x1111u);
  EXPECT_EQ(table[3].SavedValue, 0x2222u);
  EXPECT_EQ(table[1].SavedValue, 0xDEADu) << "a read-only row saves nothing";
  EXPECT_EQ(Phy(1, 0x10), 0x1111);
  EXPECT_EQ(Phy(1, 0x12), 0x2222);

  // A mismatch in row 1 still tests the rows after it.
  SetPhy(1, 0x11, 0x4321);
  // The run writes its results into the rows, so the table is rebuilt before it is used again.
  Table(table);
  StartLog();
  // The status reports the mismatch although the rows after it pass; the Passed fields tell which
  // row it was.
  EXPECT_EQ(_VoskGenericTestPhyRegisters(node_, table, 4, &stop), 0xC86B8001u);
  EXPECT_NE(LogText().find("Offset 1.0011 not expected value. Expected/Masked = 0x1234/0x4321, Register = 0x4321\n"),
            std::string::npos);
  const std::uint8_t passed[4] = {table[0].Passed, table[1].Passed, table[2].Passed, table[3].Passed};
  EXPECT_EQ(passed[0], 1u);
  EXPECT_EQ(passed[1], 0u);
  EXPECT_EQ(passed[2], 1u);
  EXPECT_EQ(passed[3], 1u);

  // No table to go with a count, or no node: an invalid argument.
  EXPECT_EQ(_VoskGenericTestPhyRegisters(node_, nullptr, 3, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestPhyRegisters(nullptr, table, 4, &stop), 1u);

  // The stop word already 1: nothing touched.
  Table(table);
  stop = 1;
  // A stopped run returns success as well, so the status can't show that no row was tested. The
  // untouched markers do.
  EXPECT_EQ(_VoskGenericTestPhyRegisters(node_, table, 4, &stop), OXA_SUCCESS);
  for (const auto& row : table) {
    EXPECT_EQ(row.Passed, 0xEEu);
    EXPECT_EQ(row.SavedValue, 0xDEADu);
  }
  EXPECT_EQ(Phy(1, 0x10), 0x1111);
}

TEST_F(ReadOnlyBitsTest, BitsThatDoNotTakeTheWriteFailTheRowAndTheRegisterIsRestored) {
  // Bits 0-7 of 1.0x0010 power up as 1s and stay so.
  SetPhy(1, 0x10, 0x1111);
  // The upper byte takes the write and the lower one stays 0xFF: 0x1111 becomes 0x11FF. That is
  // the value the row has to save and put back.
  ASSERT_EQ(Phy(1, 0x10), 0x11FF);
  // Row 1 has to find 0x1234 so that row 0 is the one failure. 1.0x0013 needs no value, as its row
  // has mask 0.
  SetPhy(1, 0x11, 0x1234);
  SetPhy(1, 0x12, 0x2222);
  VOSK_PHY_REGISTER_TEST_ENTRY table[4];
  Table(table);
  std::int32_t stop = 0;
  StartLog();
  // Row 0 writes 0xA5A5 and reads back 0xA5FF, which fails under the full mask 0xFFFF.
  EXPECT_EQ(_VoskGenericTestPhyRegisters(node_, table, 4, &stop), 0xC86B8001u);
  EXPECT_NE(LogText().find("Offset 1.0010 not expected value. Expected/Masked = 0xa5a5/0xa5ff, Register = 0xa5ff\n"),
            std::string::npos);
  EXPECT_EQ(table[0].Passed, 0u);
  EXPECT_EQ(table[0].SavedValue, 0x11FFu);
  EXPECT_EQ(table[3].Passed, 1u);
  EXPECT_EQ(Phy(1, 0x10), 0x11FF) << "restored after the mismatch";
}

}  // namespace diag_phy_tdr_test
