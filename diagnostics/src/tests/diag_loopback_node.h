// One adapter node opened for transmit and receive on a small simulated
// machine that holds a single 1G function (the "tolva" model) of the given
// device id and PCI revision, shared by the tests of a suite: the machine is
// booted and the node opened once per suite. MacLoopback() restarts the
// adapter in MAC loopback with both units on, so every frame sent comes back
// through the model.
//
//   class MyTest : public DiagLoopbackNodeTest<0x1A80> {};
//   class MyTest : public DiagLoopbackNodeTest<0x1AB0, /*revision=*/0> {};
//   inline constexpr char kKnobs[] = R"({"datapath": {"link_down": true}})";
//   class MyTest : public DiagLoopbackNodeTest<0x1A80, 1, kKnobs> {};   // model knobs
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

// The machine description of one 1G function on bus 6; model: more fields of
// the function's "model" object.
inline nlohmann::json DiagOneTolvaMachine(std::uint16_t device_id, std::uint8_t revision,
                                          const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json m = model;
  m["kind"] = "tolva";
  m["device_id"] = device_id;
  m["revision"] = revision;
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "tolva0"},
      {"bus", 6},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"revision", revision},
      {"nvm", {{"file", "tolva0.nvm"}, {"size", 0x10000}}},
      {"model", m},
  }});
  return description;
}

template <std::uint16_t DeviceId, std::uint8_t Revision = 1, const char* ModelKnobs = nullptr>
class DiagLoopbackNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const nlohmann::json model =
        ModelKnobs != nullptr ? nlohmann::json::parse(ModelKnobs) : nlohmann::json::object();
    node_ = DiagOpenFirstNode(DiagOneTolvaMachine(DeviceId, Revision, model), VOSK_INIT_FLAG_TXRX, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr) << "no node for device id " << DeviceId;
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    node_->CorruptedPacket.Stored = 0;
    std::srand(20261220);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }

  // Adapter reset, MAC loopback link, both units on; then drops anything waiting.
  void MacLoopback() {
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.LoopbackMode = 1;
    ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
    const OXA_STATUS linked = OxaResetLink(handle(), &settings, nullptr);
    // The loopback needs no partner: "no link" is what a MAC loopback answers.
    ASSERT_TRUE(linked == OXA_SUCCESS || linked == 0xC86A2008) << std::hex << linked;
    ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
    (void)OxaFlushRxQueue(handle(), 0);
  }

  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

// The 1G Hosmi copper adapter and the Pembrix copper adapter.
inline constexpr std::uint16_t kDiagHosmiDeviceId = 0x1A80;
inline constexpr std::uint16_t kDiagPembrixDeviceId = 0x1AB0;
