// The generic flash security test on the 1G and 40G models: the flash's
// protection mode decides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_flash_security.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/temp_machine.h"

namespace diag_flash_security_test {

// Boots the machine, opens its first adapter with the test-only hook, runs
// the body on the node and takes everything down again.
void WithNode(const nlohmann::json& description, const std::function<void(VOSK_ADAPTER_NODE*)>& body) {
  // Debug state and the driver handle are global to the process, so both are reset around every
  // machine; otherwise one case's log settings or handle would reach the next.
  _OxaResetDebugState();
  unsetenv("TORQ_DEBUG_LOG");
  auto machine = std::make_unique<sim::TempMachine>(description);
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  {
    // The hook lives only in this inner block: it outlasts the adapter list, which is freed at the
    // block's end, and is gone before the OS layer exits.
    DiagTestHookScope hook;
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list), OXA_SUCCESS);
    VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, 0);
    ASSERT_NE(node, nullptr);
    if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node) == OXA_SUCCESS) {
      // A fixed seed gives each body the same rand() sequence, so a run can be repeated.
      std::srand(20261220);
      body(node);
    } else {
      ADD_FAILURE() << "the node did not open";
    }
    VoskFreeAdapterList(&list);
  }
  (void)OxaExitOsLayer();
  // The handle is checked after the OS layer's exit: one still valid is closed here, and the
  // stored value is then made invalid so that the next boot cannot pick it up.
  if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
  _OxaSetDriverHandle(host::kInvalidHandle);
  OxaCloseDebugLogFile();
  _OxaResetDebugState();
}

nlohmann::json OneG(const nlohmann::json& model) { return DiagOneTolvaMachine(kDiagHosmiDeviceId, 1, model); }

// The flash size stands in two places, the model's shadow RAM and the function's nvm entry. Both
// are 2097152 bytes (2 MiB) and are changed together.
nlohmann::json Pembrix(bool secured) {
  nlohmann::json d = DiagOneTolvaMachine(kDiagPembrixDeviceId, 1,
                                         {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash_size", 2097152}, {"secured", secured}}}});
  d["pci"]["functions"][0]["nvm"]["size"] = 2097152;
  return d;
}

// Replaces the default function list instead of adding to it, so the 40G port is the only function
// and the first node in the list.
nlohmann::json FortyG(bool blank) {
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
  function["model"]["blank_mode"] = blank;
  description["pci"]["functions"] = nlohmann::json::array({function});
  return description;
}

TEST(DiagFlashSecurity, TheProtectionModeDecides) {
  struct Case {
    const char* name;
    nlohmann::json machine;
    OXA_STATUS result;
  };
  // A mode that reads as unprotected and a missing mode give different codes: 0xC86B8029 for the
  // unsecured 1G flash and for 40G blank mode, 0xC86B8014 where the 1G adapter has no mode at all.
  const Case cases[] = {
      {"1G secured flash", Pembrix(true), OXA_SUCCESS},
      {"1G flash not secured", Pembrix(false), 0xC86B8029},
      {"1G without a protection mode", OneG(nlohmann::json::object()), 0xC86B8014},
      {"40G", FortyG(false), OXA_SUCCESS},
      {"40G in blank-flash mode", FortyG(true), 0xC86B8029},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithNode(c.machine, [&](VOSK_ADAPTER_NODE* node) {
      // The slot is overwritten so that the generic routine runs on both families, whatever the
      // node had there.
      VoskSetSlot<VOSK_SLOT_TestFlashSecurity>(node, VoskGenericTestFlashSecurity);
      EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, 55, nullptr, nullptr, 0), c.result);
      EXPECT_EQ(node->TestState, 0u);
    });
  }
  // Called directly, since without a node there is no slot to go through; the result is plain 1,
  // not a 0xC86B code.
  EXPECT_EQ(VoskGenericTestFlashSecurity(nullptr), 1u);
}

}  // namespace diag_flash_security_test
