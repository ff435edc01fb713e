// The 10G register test of each generation and the packet-buffer tests
// (memory shorts, ECC) on the default machine's 10G adapters and on ports
// whose storage has a fault: a stuck register bit, shorted cells, an ECC
// injection that does nothing; and a script line that cannot be allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_varn_memory_test {

using diag_varn_nodes::Buses;
using diag_varn_nodes::VarnNodes;

constexpr std::uint32_t kLogMask = 0x900000 | 0x100000;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string MisuseText(sim::VarnModel& model) {
  std::string text;
  for (const std::string& line : model.misuse_log()) text += line + "; ";
  return text;
}

// ---- the register test of each generation on the default machine ----

struct Generation {
  const char* name;
  std::uint32_t index;       // in the adapter list of buses 0x70-0x75
  std::uint32_t registers;   // in the generation's list
  const char* last_offset;   // of the last register, as the script log prints it
};

const Generation kGenerations[] = {
    {"Sulvek", 0, 218, "0x11010"}, {"Frandle", 1, 215, "0x11010"}, {"Yarvel", 3, 536, "0x11010"},
    {"Mendo", 4, 535, "0x3c1c"},   {"MendoEmX", 5, 535, "0x3c1c"}, {"MendoEmA", 6, 535, "0x3c1c"},
};

class VarnRegisterTest : public testing::TestWithParam<Generation> {
 protected:
  static void SetUpTestSuite() { nodes_.Open(Buses(0x70, 0x75), VOSK_INIT_FLAG_TXRX); }
  static void TearDownTestSuite() { nodes_.Close(); }
  void SetUp() override {
    ASSERT_TRUE(nodes_.ok());
    node_ = nodes_.node(GetParam().index);
    ASSERT_NE(node_, nullptr);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  static inline VarnNodes nodes_;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_P(VarnRegisterTest, PassesWithTheGenerationsList) {
  const std::filesystem::path log = nodes_.directory() / (std::string(GetParam().name) + ".log");
  ASSERT_TRUE(DiagStartLog(log, kLogMask));
  std::uint32_t offset = 0xEEEEEEEE;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestAdapterRegisters(node_, &offset, &stop), OXA_SUCCESS);
  EXPECT_EQ(offset, 0u);
  const std::string text = DiagLogText(log);
  // Four lines a register: two patterns written and compared.
  EXPECT_EQ(Count(text, "Adding Line"), 4u * GetParam().registers);
  const std::size_t last = text.rfind("Adding Line");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(text.find(std::string(", 1, ") + GetParam().last_offset + ",", last), std::string::npos)
      << text.substr(last, 80);
  EXPECT_EQ(text.find("Compare failed"), std::string::npos);
  // Only Yarvel's list holds 0x11010 from Yarvel on.
  const bool tests_11010 = text.find(", 1, 0x11010,") != std::string::npos;
  EXPECT_EQ(tests_11010, GetParam().index <= 3);
  // No line is left, the MAC reset put the tested registers back, and no
  // write touched a bit the model keeps read-only.
  EXPECT_EQ(node_->RegisterScript, nullptr);
  std::uint32_t value = 0xEEEEEEEE;
  ASSERT_EQ(OxaReadMacRegister32(node_->AdapterHandle, 0x3204, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(MisuseText(nodes_.model(node_)), "");
}

INSTANTIATE_TEST_SUITE_P(Generations, VarnRegisterTest, testing::ValuesIn(kGenerations),
                         [](const testing::TestParamInfo<Generation>& info) { return std::string(info.param.name); });

// ---- a stuck bit, per generation ----

struct StuckBit {
  const char* name;
  int bus;
  std::uint32_t offset;
  std::uint32_t bits;
};

// A register early, in the middle and last in the lists; the bit one the
// patterns set in turn.
const StuckBit kStuckBits[] = {
    {"SulvekFlowControl", 0x70, 0x3204, 0x10},
    {"FrandleReceiveBase", 0x71, 0x1040, 0x100},
    {"YarvelHighQueue", 0x72, 0xD004, 0x1},
    {"MendoLastRow", 0x73, 0x3C1C, 0x1000},
};

class VarnStuckRegisterBit : public testing::TestWithParam<StuckBit> {};

TEST_P(VarnStuckRegisterBit, FailsAtItsRegister) {
  const StuckBit& k = GetParam();
  char offset_text[16];
  std::snprintf(offset_text, sizeof offset_text, "0x%X", k.offset);
  char bits_text[16];
  std::snprintf(bits_text, sizeof bits_text, "0x%X", k.bits);
  nlohmann::json stuck = nlohmann::json::object();
  stuck[offset_text] = bits_text;
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(k.bus, {{"storage", {{"stuck_bits", stuck}}}}), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  std::uint32_t offset = 0;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestAdapterRegisters(node, &offset, &stop), 0xC86B8001u);
  EXPECT_EQ(offset, k.offset);
  EXPECT_EQ(node->RegisterScript, nullptr);
  nodes.Close();
}

INSTANTIATE_TEST_SUITE_P(Registers, VarnStuckRegisterBit, testing::ValuesIn(kStuckBits),
                         [](const testing::TestParamInfo<StuckBit>& info) { return std::string(info.param.name); });

// ---- a script line that cannot be allocated ----

TEST(VarnRegisterScriptMemory, AMissingLineFailsTheTest) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(0x70), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  // One allocation of a script line's size, about a hundred lines into
  // Sulvek's script, is refused: the test stops there instead of running a
  // script with a line missing.
  _OxaFailAllocationsOfSize(sizeof(VOSK_REGISTER_SCRIPT_LINE), 101, 1);
  std::uint32_t offset = 0;
  std::int32_t stop = 0;
  const OXA_STATUS status = VoskTestAdapterRegisters(node, &offset, &stop);
  _OxaFailAllocationsOfSize(sizeof(VOSK_REGISTER_SCRIPT_LINE), 0, 0);
  EXPECT_EQ(status, 0xC86A2013u);
  EXPECT_EQ(node->RegisterScript, nullptr);
  // Memory back, the test passes.
  EXPECT_EQ(VoskTestAdapterRegisters(node, &offset, &stop), OXA_SUCCESS);
  nodes.Close();
}

// ---- the packet buffer ----

class VarnPacketBuffer : public testing::Test {
 protected:
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
};

TEST_F(VarnPacketBuffer, ShortedCellsFailTheMemoryShortsTest) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(0x71, {{"storage", {{"shorted_cells", {{"dword", 5}, {"bits", "0x3"}}}}}}),
             VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  const std::filesystem::path log = nodes.directory() / "shorts.log";
  ASSERT_TRUE(DiagStartLog(log, kLogMask));
  std::uint32_t value = 0;
  EXPECT_EQ(VoskTestMemoryShorts(nodes.node(0), &value), 0xC86B8009u);
  const std::string text = DiagLogText(log);
  const std::size_t error = text.find(" Error: Expected 0x00000001 but read 0x00000003 from DWORD offset 5 in FIFO\n");
  ASSERT_NE(error, std::string::npos) << text;
  EXPECT_NE(text.find("Completed memory shorts test\n", error), std::string::npos);
  EXPECT_EQ(Count(text, " Error:"), 1u);
  nodes.Close();
}

TEST_F(VarnPacketBuffer, EccInjectionEmptiesReadsUnlessIgnored) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "healthy");
    VarnNodes nodes;
    nodes.Open(DiagDefaultMachineBus(0x73, {{"storage", {{"ecc_ignored", ignored}}}}), VOSK_INIT_FLAG_TXRX);
    ASSERT_TRUE(nodes.ok());
    VOSK_ADAPTER_NODE* node = nodes.node(0);
    const std::filesystem::path log = nodes.directory() / "ecc.log";
    ASSERT_TRUE(DiagStartLog(log, kLogMask));
    std::uint32_t value = 0;
    EXPECT_EQ(VoskTestEcc(node, &value), ignored ? 0xC86B8009u : OXA_SUCCESS);
    const std::string text = DiagLogText(log);
    EXPECT_NE(text.find("Starting ECC test.\n"), std::string::npos);
    EXPECT_EQ(text.find(" Error (ECC on): Expected 0 but read 0x00000001 from DWORD offset 0 in FIFO\n") !=
                  std::string::npos,
              ignored)
        << text;
    // The injection registers are left off.
    std::uint32_t inject = 1;
    ASSERT_EQ(OxaReadMacRegister32(node->AdapterHandle, 0x3F70, &inject), OXA_SUCCESS);
    EXPECT_EQ(inject, 0u);
    ASSERT_EQ(OxaReadMacRegister32(node->AdapterHandle, 0xCF70, &inject), OXA_SUCCESS);
    EXPECT_EQ(inject, 0u);
    EXPECT_EQ(MisuseText(nodes.model(node)), "");
    nodes.Close();
  }
}

TEST_F(VarnPacketBuffer, SulvekHasNoEccTestAndItsRoutineTouchesNoBuffer) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(0x70), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEcc>(node), nullptr);
  sim::VarnModel& model = nodes.model(node);
  model.Trace(true);
  std::uint32_t value = 0;
  EXPECT_EQ(_VoskVarnTestEcc(node, &value), OXA_SUCCESS);
  for (const sim::VarnModel::TracedWrite& w : model.traced_writes()) {
    EXPECT_NE(w.offset, 0x3600u);
    EXPECT_NE(w.offset, 0xC600u);
    EXPECT_NE(w.offset, 0x3F70u);
  }
  model.Trace(false);
  nodes.Close();
}

}  // namespace diag_varn_memory_test
