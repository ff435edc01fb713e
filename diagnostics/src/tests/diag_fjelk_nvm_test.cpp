// The 40G register, EEPROM, Shadow RAM and NVM auto-load tests on the
// default machine's 40G adapter and on benches with one broken knob each: a
// stuck register bit, a failing debug-register command, a Shadow RAM commit
// that does not move the valid bank.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace diag_fjelk_nvm_test {

constexpr std::uint32_t kInitFlags = diag_test_hook::kFortyGTrafficInitFlags | VOSK_INIT_FLAG_EEPROM;
constexpr OXA_STATUS kRegisterTestFailed = 0xC86B8001;
constexpr OXA_STATUS kEepromTestFailed = 0xC86B8006;
constexpr OXA_STATUS kFlashTestFailed = 0xC86B8015;
constexpr OXA_STATUS kAutoLoadFailed = 0xC86B8032;

// The default machine's 40G adapter alone; model: more model fields.
nlohmann::json FortyG(const nlohmann::json& model = nlohmann::json::object()) {
  return DiagDefaultMachineBus(0x18, model);
}

// The firmware's default function capabilities with 8 transmit queue pairs
// (0x0042) and 5 MSI-X vectors (0x0043).
nlohmann::json SmallFunction() {
  nlohmann::json list = nlohmann::json::array();
  for (const sim::FjelkCapability& c : sim::FjelkDefaultFunctionCapabilities()) {
    std::uint32_t number = c.number;
    if (c.id == 0x0042) number = 8;
    if (c.id == 0x0043) number = 5;
    list.push_back({c.id, c.major, c.minor, number, c.logical, c.physical});
  }
  return list;
}

class FortyGNode {
 public:
  explicit FortyGNode(const nlohmann::json& model) {
    node_ = DiagOpenFirstNode(FortyG(model), kInitFlags, machine_, list_);
  }
  ~FortyGNode() { DiagCloseNode(machine_, list_, node_); }
  FortyGNode(const FortyGNode&) = delete;
  FortyGNode& operator=(const FortyGNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  sim::FjelkModel& model() {
    return *dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::uint32_t Register(std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
  // The register test through its public entry: status and out value.
  OXA_STATUS Registers(std::uint32_t* out) {
    std::int32_t stop = 0;
    *out = 0x12345678;
    return VoskTestAdapterRegisters(node_, out, &stop);
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

std::string MisuseText(sim::FjelkModel& model) {
  std::string text;
  for (const auto& m : model.misuse()) text += m.what + "; ";
  return text;
}

class FjelkNvmTest : public testing::Test {
 protected:
  // A Shadow RAM of 8K words keeps the checksum and commit passes short.
  static void SetUpTestSuite() { bench_ = new FortyGNode({{"shadow_ram_size_code", 4}}); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(bench_->node(), nullptr); }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  static VOSK_ADAPTER_NODE* node() { return bench_->node(); }
  static OXA_ADAPTER_HANDLE handle() { return bench_->handle(); }
  static std::uint16_t Word(std::uint32_t offset) {
    std::uint16_t v = 0;
    EXPECT_EQ(OxaReadEeprom16(handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
  static void SetWord(std::uint32_t offset, std::uint16_t value) {
    ASSERT_EQ(OxaWriteEeprom16(handle(), offset, value), OXA_SUCCESS);
  }
  static inline FortyGNode* bench_ = nullptr;
};

TEST_F(FjelkNvmTest, RegisterEepromAndShadowRamTestsPassOnAHealthyAdapter) {
  for (std::uint32_t id : {1u, 3u, 49u}) {
    EXPECT_EQ(VoskPerformDiagnosticTest(node(), nullptr, 0, id, nullptr, nullptr, 0), OXA_SUCCESS) << id;
  }
  std::uint32_t out = 0;
  EXPECT_EQ(bench_->Registers(&out), OXA_SUCCESS);
  EXPECT_EQ(out, 0xFFFFFFFFu);
  // Every pattern stayed within the bits the registers let software write.
  EXPECT_EQ(MisuseText(bench_->model()), "");
}

TEST_F(FjelkNvmTest, EepromTestChecksTheShadowRamChecksum) {
  // A word changed in the Shadow RAM without its checksum.
  const std::uint32_t word = 0x30;
  const std::uint16_t kept = Word(word);
  SetWord(word, static_cast<std::uint16_t>(kept ^ 0x0100));
  EXPECT_EQ(VoskPerformDiagnosticTest(node(), nullptr, 0, 1, nullptr, nullptr, 0), kEepromTestFailed);
  SetWord(word, kept);
  EXPECT_EQ(VoskPerformDiagnosticTest(node(), nullptr, 0, 1, nullptr, nullptr, 0), OXA_SUCCESS);
}

// An auto-load module at word 0x1E00 (pointer word 0x3B): type 1 records
// naming registers that read 0, of which `mismatches` expect 1, a record of
// another type, and one type 2 array of two registers, the second of which
// expects 5.
struct AutoLoadCase {
  const char* name;
  std::uint32_t mismatches;
  std::int32_t length_delta;   // added to the module's length word
  OXA_STATUS result;
};

TEST_F(FjelkNvmTest, AutoLoadWalkToleratesTwentyFourMismatches) {
  constexpr std::uint32_t kStart = 0x1E00;
  constexpr std::uint32_t kFirstRegister = 0x0A0000;
  const std::uint16_t saved_pointer = Word(0x3B);
  std::vector<std::uint16_t> saved_words;
  for (std::uint32_t w = kStart; w < kStart + 0x100; ++w) saved_words.push_back(Word(w));

  const AutoLoadCase cases[] = {
      {"24 mismatches and the array's one: 25", 24, 0, kAutoLoadFailed},
      {"23 and the array's one", 23, 0, OXA_SUCCESS},
      {"none but the array's", 0, 0, OXA_SUCCESS},
      {"a record past the module's end", 0, -2, kAutoLoadFailed},
  };
  for (const AutoLoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> module = {0};
    for (std::uint32_t i = 0; i < 30; ++i) {
      const std::uint32_t reg = kFirstRegister + 4 * i;
      const std::uint32_t value = i < c.mismatches ? 1 : 0;
      module.push_back(static_cast<std::uint16_t>((reg << 4) | 1));
      module.push_back(static_cast<std::uint16_t>(reg >> 12));
      module.push_back(static_cast<std::uint16_t>(value));
      module.push_back(static_cast<std::uint16_t>(value >> 16));
    }
    // Type 9: three words, skipped (its value would mismatch).
    const std::uint32_t skipped = kFirstRegister + 0x200;
    for (std::uint16_t w : {static_cast<std::uint16_t>((skipped << 4) | 9), static_cast<std::uint16_t>(skipped >> 12),
                            std::uint16_t{1}})
      module.push_back(w);
    // Type 2: two 32-bit values ((w2 >> 5) x 2 = 4 words), stride 4.
    const std::uint32_t array = kFirstRegister + 0x400;
    for (std::uint16_t w : {static_cast<std::uint16_t>((array << 4) | 2), static_cast<std::uint16_t>(array >> 12),
                            static_cast<std::uint16_t>(2u << 5), std::uint16_t{0}, std::uint16_t{0},
                            std::uint16_t{5}, std::uint16_t{0}})
      module.push_back(w);
    module[0] = static_cast<std::uint16_t>(static_cast<std::int32_t>(module.size()) + c.length_delta);
    for (std::uint32_t i = 0; i < module.size(); ++i) SetWord(kStart + i, module[i]);
    SetWord(0x3B, kStart);

    ASSERT_TRUE(DiagStartLog(bench_->LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    EXPECT_EQ(_VoskFjelkVerifyNvmAutoLoad(handle(), 5), c.result);
    const std::string log = DiagLogText(bench_->LogPath());
    // The array's mismatch is logged with its value index and position.
    char line[160];
    std::snprintf(line, sizeof line, "ERROR: auto load (1) structure offset 0x%X to reg 0x%X. CSR: 0x0 != NVM: 0x5\n",
                  kStart + 1 + 120 + 3 + 5, array + 4);
    if (c.length_delta == 0) {
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("ERROR: auto load structure offset") != std::string::npos, c.result != OXA_SUCCESS) << log;
  }
  // Other reset types: 6 reads pointer word 0x3C, any other is refused.
  EXPECT_EQ(_VoskFjelkVerifyNvmAutoLoad(handle(), 7), 1u);

  for (std::uint32_t w = 0; w < saved_words.size(); ++w) SetWord(kStart + w, saved_words[w]);
  SetWord(0x3B, saved_pointer);
}

// Benches of 8 transmit queue pairs and 5 MSI-X vectors, each with one
// register bit stuck: the first register beyond each counted row, or the last
// counted register of a row.
struct StuckCase {
  const char* name;
  nlohmann::json stuck;
  OXA_STATUS result;
  std::uint32_t out;           // the failing register, or 0xFFFFFFFF
  std::uint32_t restored;      // a register the failing pattern reached, 0: none
  std::uint32_t preset;        // its value before the test
};

TEST(FjelkRegisterRows, RowCountsFollowTheFunctionsQueuePairsAndVectors) {
  const StuckCase cases[] = {
      {"the first register past each counted row",
       {{"0x104020", {"0x4", "0x4"}}, {"0x30010", {"0x4", "0x4"}}, {"0x30810", {"0x4", "0x4"}},
        {"0x31010", {"0x4", "0x4"}}, {"0x3C010", {"0x4", "0x4"}}, {"0x3A010", {"0x4", "0x4"}}},
       OXA_SUCCESS, 0xFFFFFFFF, 0, 0},
      {"the eighth queue pair's control", {{"0x10401C", {"0x4", "0x4"}}}, kRegisterTestFailed, 0x10401C, 0, 0},
      {"the fourth vector's interval", {{"0x3000C", {"0x800", "0x0"}}}, kRegisterTestFailed, 0x3000C, 0x3000C,
       0x123},
      {"the fourth vector's receive queue cause", {{"0x3A00C", {"0x1", "0x0"}}}, kRegisterTestFailed, 0x3A00C, 0, 0},
      {"the fourth vector's transmit queue cause", {{"0x3C00C", {"0x80", "0x80"}}}, kRegisterTestFailed, 0x3C00C, 0,
       0},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = {{"function_capabilities", SmallFunction()}, {"stuck_bits", c.stuck}};
    if (c.restored != 0) model["registers"] = {{"0x3000C", "0x123"}};
    FortyGNode bench(model);
    ASSERT_NE(bench.node(), nullptr);
    if (c.restored != 0) ASSERT_EQ(bench.Register(c.restored), c.preset);
    std::uint32_t out = 0;
    EXPECT_EQ(bench.Registers(&out), c.result);
    EXPECT_EQ(out, c.out);
    // The failing register has its value back.
    if (c.restored != 0) EXPECT_EQ(bench.Register(c.restored), c.preset);
    if (c.result == OXA_SUCCESS) EXPECT_EQ(MisuseText(bench.model()), "");
  }
}

TEST(FjelkRegisterRows, AFailingDebugCommandFailsTheAdminQueuePass) {
  // The debug-register write answered with an error on its first use.
  FortyGNode bench({{"faults", {{{"kind", "return_code"}, {"opcode", "0xFF04"}, {"code", 5}, {"count", 0}}}}});
  ASSERT_NE(bench.node(), nullptr);
  const std::uint32_t kept = bench.Register(0x38000);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_PASS_FAILURE));
  std::uint32_t out = 0;
  EXPECT_EQ(bench.Registers(&out), kRegisterTestFailed);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("Registers test via AQ failed.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Registers test via mapped BAR failed.\n"), std::string::npos) << log;
  EXPECT_EQ(out, 0x12345678u);
  EXPECT_EQ(bench.Register(0x38000), kept);
}

// The PHY pass of the register test on a copper port and a retimer port.
struct PhyCase {
  const char* name;
  const char* device_id;
  nlohmann::json read_only;    // PHY bits that keep their value
  OXA_STATUS result;
};

TEST(FjelkRegisterRows, ThePhyPassWritesTheCopperPhysRegisters) {
  const PhyCase cases[] = {
      {"copper port", "0x4A0A", nlohmann::json::array(), OXA_SUCCESS},
      {"copper port, a bit of 30.0x0103 stuck", "0x4A0A",
       {{{"device", 30}, {"register", "0x0103"}, {"mask", "0x0002"}}}, kRegisterTestFailed},
      {"copper port, a bit of 4.0xD401 stuck", "0x4A0A",
       {{{"device", 4}, {"register", "0xD401"}, {"mask", "0x0400"}}}, kRegisterTestFailed},
      {"retimer port: its identity only", "0x4A0B", nlohmann::json::array(), OXA_SUCCESS},
  };
  for (const PhyCase& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = {{"device_id", c.device_id}};
    if (!c.read_only.empty()) model["phy_read_only"] = c.read_only;
    if (std::string(c.device_id) == "0x4A0B") {
      // The retimer at MDIO address 1 of the port's MDIO interface 0.
      nlohmann::json caps = nlohmann::json::array();
      for (const sim::FjelkCapability& f : sim::FjelkDefaultFunctionCapabilities())
        if (f.id != 0x0063) caps.push_back({f.id, f.major, f.minor, f.number, f.logical, f.physical});
      caps.push_back({0x0063, 1, 0, 1, 0, 0});
      model["function_capabilities"] = caps;
      model["outside_parts"] = nlohmann::json::array({{{"kind", "jebro"}, {"address", 1}}});
    }
    nlohmann::json d = FortyG(model);
    d["pci"]["functions"][0]["device_id"] = c.device_id;
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(d, kInitFlags, machine, list);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) {
      const std::filesystem::path log = machine->directory() / "diag.log";
      EXPECT_TRUE(DiagStartLog(log, FJELK_DIAG_DEBUG_PASS_FAILURE));
      std::uint32_t out = 0;
      std::int32_t stop = 0;
      EXPECT_EQ(VoskTestAdapterRegisters(node, &out, &stop), c.result);
      const std::string text = DiagLogText(log);
      EXPECT_EQ(text.find("PHY registers test failed.\n") != std::string::npos, c.result != OXA_SUCCESS) << text;
      EXPECT_EQ(out, c.result == OXA_SUCCESS ? 0xFFFFFFFFu : 0u);
    }
    DiagCloseNode(machine, list, node);
  }
}

TEST(FjelkShadowRam, ACommitThatLeavesTheValidBankFailsTheTest) {
  FortyGNode bench({{"nvm_faults", {{{"kind", "no_flip"}, {"step", "commit"}}}}, {"shadow_ram_size_code", 4}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 49, nullptr, nullptr, 0), kFlashTestFailed);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("Shadow RAM test failed: ShadowRAM commit failed!\n"), std::string::npos) << log;
  // The next commits move the bank again: the test passes.
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 49, nullptr, nullptr, 0), OXA_SUCCESS);
}

}  // namespace diag_fjelk_nvm_test
