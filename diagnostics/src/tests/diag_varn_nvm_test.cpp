// The 10G NVM autoload check: MendoEM_x after its power-up autoload, a
// firmware status the autoload did not settle, and the other generations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module3/varn_d.h"

namespace diag_varn_nvm_test {

using diag_varn_nodes::VarnNodes;

struct Autoload {
  const char* name;
  int bus;
  nlohmann::json model;
  OXA_STATUS expected;
  const char* line;  // logged on the failure, or null
};

const Autoload kAutoloads[] = {
    {"MendoEmX", 0x74, nlohmann::json::object(), OXA_SUCCESS, nullptr},
    // FWSM bit 19 left set by the autoload.
    {"MendoEmXFirmwareStatus", 0x74, {{"fwsm", "0x80000"}}, 0xC86B8001, "FWSM register autoload failed! Read: 0x00088000!\n"},
    {"Mendo", 0x73, nlohmann::json::object(), 0xC86B8014, nullptr},
};

class VarnNvmAutoload : public testing::TestWithParam<Autoload> {
 protected:
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
};

TEST_P(VarnNvmAutoload, ChecksTheRegistersTheAutoloadSets) {
  const Autoload& a = GetParam();
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(a.bus, a.model), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  // Only MendoEM_x has the test in its table.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestNvmAutoload>(node) != nullptr, a.bus == 0x74);
  const std::filesystem::path log = nodes.directory() / "autoload.log";
  ASSERT_TRUE(DiagStartLog(log, 0x900000));
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskVarnTestNvmAutoload(node, &stop), a.expected);
  const std::string text = DiagLogText(log);
  if (a.line != nullptr) EXPECT_NE(text.find(a.line), std::string::npos) << text;
  if (a.line == nullptr) EXPECT_EQ(text.find("autoload failed"), std::string::npos) << text;
  nodes.Close();
}

INSTANTIATE_TEST_SUITE_P(Ports, VarnNvmAutoload, testing::ValuesIn(kAutoloads),
                         [](const testing::TestParamInfo<Autoload>& info) { return std::string(info.param.name); });

}  // namespace diag_varn_nvm_test
