// The module hooks on a machine with the 40G adapter, the norlex adapter
// (module 8, which has no hook) and the yelt adapter (module 9): which hooks
// each node's initialisation asks, what they answer and what table is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sim/machine_loader.h"

namespace diag_module_hooks_test {

constexpr const char* kHooks[] = {
    "_VoskTolvaSetupFunctionTable", "_VoskPernikSetupFunctionTable", "_VoskKavraSetupFunctionTable",
    "_VoskVarnSetupFunctionTable",  "_VoskDunmoSetupFunctionTable",  "_VoskFjelkSetupFunctionTable",
    "_VoskSwivSetupFunctionTable",  "_VoskNorlSetupFunctionTable",   "_VoskYeltSetupFunctionTable"};

// The default machine's 40G (bus 0x18), norlex (0x78) and yelt (0x79) adapters.
nlohmann::json ThreeAdapters() {
  nlohmann::json d = sim::DefaultMachineDescription();
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    const int bus = f["bus"].get<int>();
    if (bus == 0x18 || bus == 0x78 || bus == 0x79) kept.push_back(f);
  }
  d["pci"]["functions"] = kept;
  return d;
}

// The hooks a log names, in the order it names them.
std::vector<std::string> HooksEntered(const std::string& log) {
  std::vector<std::string> entered;
  std::size_t at = 0;
  const std::string prefix = "Entering ";
  while ((at = log.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    const std::size_t end = log.find('\n', at);
    const std::string name = log.substr(at, end - at);
    for (const char* hook : kHooks)
      if (name == hook) entered.push_back(name);
  }
  return entered;
}

std::vector<std::string> FirstHooks(std::size_t n) { return {kHooks, kHooks + n}; }

std::uint32_t FilledSlots(const VOSK_ADAPTER_NODE* node) {
  std::uint32_t filled = 0;
  for (VOSK_TEST_FUNCTION slot : node->TestFunctions.Slots) filled += slot != nullptr ? 1 : 0;
  return filled;
}

class DiagModuleHooksTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    forty_ = DiagOpenFirstNode(ThreeAdapters(), VOSK_INIT_FLAG_EEPROM, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, forty_); }
  void SetUp() override { ASSERT_NE(forty_, nullptr); }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  VOSK_ADAPTER_NODE* Node(std::uint32_t index) { return VoskGetAdapterFromList(list_, index); }
  std::filesystem::path LogPath() { return machine_->directory() / "hooks.log"; }

  // Initialises the node with the hooks' log on; the status and the hooks asked.
  OXA_STATUS Initialize(VOSK_ADAPTER_NODE* node, std::vector<std::string>* entered) {
    EXPECT_TRUE(DiagStartLog(LogPath(), VOSK_DEBUG_MODULE_HOOKS));
    const OXA_STATUS status = VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, node);
    *entered = HooksEntered(DiagLogText(LogPath()));
    OxaSetDebugPrintMask(0);
    return status;
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* forty_ = nullptr;
};

TEST_F(DiagModuleHooksTest, EachNodeIsHandedOnUntilItsModuleTakesIt) {
  struct Case {
    const char* name;
    std::uint32_t index;           // in the adapter list
    std::size_t hooks_asked;
    OXA_STATUS chain;              // _VoskSetupFunctionTable's answer
    bool filled;
  };
  const Case cases[] = {
      {"40G: hook 6 fills the table, hooks 7-9 are not asked", 0, 6, OXA_SUCCESS, true},
      {"norlex: every hook declines", 1, 9, 0xC86B6006, false},
      {"yelt: hook 9 takes it with an empty table", 2, 9, OXA_SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VOSK_ADAPTER_NODE* node = Node(c.index);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> entered;
    // Initialisation succeeds whatever the chain answered.
    ASSERT_EQ(Initialize(node, &entered), OXA_SUCCESS);
    EXPECT_EQ(entered, FirstHooks(c.hooks_asked));
    EXPECT_EQ(_VoskSetupFunctionTable(node), c.chain);
    if (c.filled) {
      EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(node), &_VoskFjelkGetSupportedTests);
      EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node), &_VoskFjelkSelectDefaultLoopbackMode);
    } else {
      EXPECT_EQ(FilledSlots(node), 0u);
      // Tests through an empty slot are not implemented.
      for (std::uint32_t id : {11u, 22u, 55u}) {
        EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, id, nullptr, nullptr, 0), 0xC86A0003u) << id;
      }
    }
  }
}

TEST_F(DiagModuleHooksTest, EveryHookDeclinesAnotherModulesDevice) {
  // The 40G location asked of each hook directly: only its own takes it.
  VOSK_MODULE_HOOK hooks[] = {_VoskTolvaSetupFunctionTable, _VoskPernikSetupFunctionTable,
                              _VoskKavraSetupFunctionTable, _VoskVarnSetupFunctionTable,
                              _VoskDunmoSetupFunctionTable, _VoskFjelkSetupFunctionTable,
                              _VoskSwivSetupFunctionTable,  _VoskNorlSetupFunctionTable,
                              _VoskYeltSetupFunctionTable};
  for (std::uint32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(kHooks[i]);
    std::memset(&forty_->TestFunctions, 0, sizeof forty_->TestFunctions);
    const OXA_STATUS answer = hooks[i](&forty_->Location, forty_);
    EXPECT_EQ(answer, i == 5 ? OXA_SUCCESS : 0xC86A201Fu);
    EXPECT_EQ(FilledSlots(forty_) != 0, i == 5);
  }
  // Hook 9 on a yelt location, the others on it: 0 only from hook 9.
  VOSK_ADAPTER_NODE* yelt = Node(2);
  for (std::uint32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(kHooks[i]);
    EXPECT_EQ(hooks[i](&yelt->Location, yelt), i == 8 ? OXA_SUCCESS : 0xC86A201Fu);
  }
}

TEST_F(DiagModuleHooksTest, ReinitialisingClearsWhatThePreviousTableHeld) {
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, forty_), OXA_SUCCESS);
  const std::uint32_t filled = FilledSlots(forty_);
  ASSERT_NE(filled, 0u);
  // A slot the 40G table leaves empty, filled from outside.
  ASSERT_EQ(VoskSlot<VOSK_SLOT_TestIovMailbox>(forty_), nullptr);
  forty_->TestFunctions.Slots[VOSK_SLOT_TestIovMailbox] = forty_->TestFunctions.Slots[VOSK_SLOT_TestLink];
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, forty_), OXA_SUCCESS);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestIovMailbox>(forty_), nullptr);
  EXPECT_EQ(FilledSlots(forty_), filled);
}

TEST_F(DiagModuleHooksTest, AHookWithoutItsFamilysTableDeclines) {
  // A program without the 40G diagnostics (a tool) has hook 6 decline the
  // device it claims; the chain then goes on to hooks 7-9.
  const VOSK_FAMILY_ATTACH attach = _VoskSetFamilyAttach(5, nullptr);
  ASSERT_EQ(attach, &_VoskFjelkFillTestFunctionTable);
  std::vector<std::string> entered;
  EXPECT_EQ(Initialize(forty_, &entered), OXA_SUCCESS);
  EXPECT_EQ(_VoskSetFamilyAttach(5, attach), nullptr);
  EXPECT_EQ(entered, FirstHooks(9));
  EXPECT_EQ(FilledSlots(forty_), 0u);
  // Modules without a hook of their own have nothing to register.
  EXPECT_EQ(_VoskSetFamilyAttach(8, attach), nullptr);
  EXPECT_EQ(_VoskSetFamilyAttach(8, nullptr), nullptr);
  ASSERT_EQ(VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, forty_), OXA_SUCCESS);
  EXPECT_NE(FilledSlots(forty_), 0u);
}

}  // namespace diag_module_hooks_test
