// One 1G adapter node on a small simulated machine (the bare machine and one
// 1G adapter), opened for transmit and receive once per suite. The tests put
// recording routines into the node's test-function table; SetUp empties the
// table and restores the node's loopback mode, so each test starts clean. A
// debug log in the machine's folder can be read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/clock.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

class TrafficNodeTest : public testing::Test {
 protected:
  static nlohmann::json Description() {
    nlohmann::json d = sim::DefaultDescription();
    d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
      "name": "hosmi0",
      "bus": 118, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1A80",
      "class_code": "0x020000",
      "nvm": {"file": "hosmi0.nvm", "size": 8192},
      "model": {"kind": "tolva", "device_id": "0x1A80",
                "nvm": {"words": 4096, "spi_address_bits": 16, "mac": "02:1f:5a:10:76:00"}}
    })"));
    return d;
  }

  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(Description());
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, 0);
    if (candidate != nullptr && VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, candidate) == OXA_SUCCESS) {
      node_ = candidate;
      loopback_mode_ = node_->LoopbackMode;
    }
  }

  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
    node_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(node_, nullptr) << "the 1G node did not open";
    std::memset(&node_->TestFunctions, 0, sizeof node_->TestFunctions);
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    node_->LoopbackMode = loopback_mode_;
    node_->TestState = 0;
  }

  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  std::filesystem::path LogPath() { return machine_->directory() / "traffic.log"; }
  void StartLog(std::uint32_t mask) {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }
  std::string LogText() {
    OxaCloseDebugLogFile();
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  static inline VOSK_LOOPBACK_MODE loopback_mode_ = 0;
};
