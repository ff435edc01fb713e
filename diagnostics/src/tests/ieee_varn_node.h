// One adapter node over a small machine that holds a single 10G function
// (the "varn" model) of the given device id, opened once per suite; model
// knobs as JSON text.
//
//   inline constexpr char kKnobs[] = R"({"link_partner": {"up": false}})";
//   class MyTest : public IeeeVarnNodeTest<VARN_DEV_ID_FRANDLE_SFP, kKnobs> {};
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "host/files.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/devices/varn_model.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

// Describes a machine with one 10G PCI function in JSON and opens it as a node that the tests of a
// suite share. The function merges the model knobs with the device id, and the fixture parses its
// knob text, opens the first node before the suite and closes it afterwards. Node, list and
// machine are static, so register changes made by one test are still there for the next; TearDown
// puts back just the debug log and print mask.
inline nlohmann::json IeeeOneVarnMachine(std::uint16_t device_id, const nlohmann::json& model) {
  const sim::VarnRow* row = sim::FindVarnRow(device_id);
  if (row == nullptr) std::abort();
  nlohmann::json m = model;
  // Written after the knobs are copied, so "kind" and "device_id" in the knobs are overridden.
  m["kind"] = "varn";
  m["device_id"] = device_id;
  // A row with bank_bytes 0 gets 2048 bytes, otherwise four banks: 0x20000 gives 0x80000. The 4ull
  // makes the product 64 bits wide.
  const std::uint64_t nvm_bytes = row->bank_bytes == 0 ? 2048 : 4ull * row->bank_bytes;
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "varn0"},
      {"bus", 9},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"revision", 1},
      {"nvm", {{"file", "varn0.nvm"}, {"size", nvm_bytes}}},
      {"model", m},
  }});
  return description;
}

// A string literal cannot be a template argument, so the knobs must be a named array with static
// storage.
template <std::uint16_t DeviceId, const char* ModelKnobs = nullptr>
class IeeeVarnNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const nlohmann::json model =
        ModelKnobs != nullptr ? nlohmann::json::parse(ModelKnobs) : nlohmann::json::object();
    node_ = DiagOpenFirstNode(IeeeOneVarnMachine(DeviceId, model), VOSK_INIT_FLAG_TXRX, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override { ASSERT_NE(node_, nullptr) << "no node for device id " << DeviceId; }
  void TearDown() override {
    // LogPath is the same file for the whole suite, so a log left open would run on into the next
    // test.
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }

  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  // A failed ASSERT leaves this helper but not the calling test.
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};
