// A small machine with one simulated 1G adapter (a Hosmi with a 4096-word
// SPI EEPROM and a copper PHY) whose model takes the suite's extra fields,
// and its node opened once per suite. Suites derive from it and call Open
// and Close from their suite set-up and tear-down.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

class RegisterNodeSuite : public testing::Test {
 protected:
  // model: fields merged into the adapter's "model" record.
  static void Open(const nlohmann::json& model) {
    nlohmann::json d = sim::DefaultDescription();
    nlohmann::json function = nlohmann::json::parse(R"({
      "name": "hosmi0", "bus": 118, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1A80", "class_code": "0x020000",
      "nvm": {"file": "hosmi0.nvm", "size": 8192},
      "model": {"kind": "tolva", "device_id": "0x1A80",
                "nvm": {"words": 4096, "spi_address_bits": 16, "mac": "02:1f:5a:10:76:00"}}
    })");
    function["model"].merge_patch(model);
    d["pci"]["functions"].push_back(function);
    node_ = DiagOpenFirstNode(d, VOSK_INIT_FLAG_EEPROM, machine_, list_);
    ASSERT_NE(node_, nullptr);
  }

  static void Close() {
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }

  void SetUp() override { ASSERT_NE(node_, nullptr); }

  static OXA_ADAPTER_HANDLE handle() { return node_->AdapterHandle; }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};
