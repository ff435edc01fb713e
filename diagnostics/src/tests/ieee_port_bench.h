// A small machine of 10G and 40G ports for the IEEE family modes, booted and
// opened once per suite: each port is one PCI function on its own bus with a
// model of its own, and the tests reach the model behind a node to read what
// the setup and the stop left in its registers.
//
//   class MyTest : public IeeePortBench<MyTest> {
//    public:
//     static std::vector<IeeePort> Ports() { return {{0x10, 0x5C52, {}}}; }
//   };
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

struct IeeePort {
  std::uint8_t bus;
  std::uint16_t device_id;
  nlohmann::json model;  // more fields of the function's "model"
  bool forty_g = false;
};

inline nlohmann::json IeeePortMachine(const std::vector<IeeePort>& ports) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json functions = nlohmann::json::array();
  for (const IeeePort& p : ports) {
    nlohmann::json m = p.model;
    const std::string name = (p.forty_g ? "fjelk" : "varn") + std::to_string(p.bus);
    nlohmann::json f = {{"name", name},          {"bus", p.bus},
                        {"device", 0},           {"function", 0},
                        {"vendor_id", "0x1F5A"}, {"device_id", p.device_id},
                        {"class_code", "0x020000"}};
    m["device_id"] = p.device_id;
    if (p.forty_g) {
      m["kind"] = "fjelk";
      f["bars"] = nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"size", "0x1000000"}},
                                         {{"index", 3}, {"kind", "memory64"}, {"size", "0x8000"}}});
      f["nvm"] = {{"file", name + ".nvm"}, {"size", 4194304}};
    } else {
      m["kind"] = "varn";
      const sim::VarnRow* row = sim::FindVarnRow(p.device_id);
      const std::uint64_t size = row == nullptr || row->bank_bytes == 0 ? 2048 : 4ull * row->bank_bytes;
      f["nvm"] = {{"file", name + ".nvm"}, {"size", size}};
    }
    f["model"] = m;
    functions.push_back(f);
  }
  description["pci"]["functions"] = functions;
  return description;
}

template <typename Suite>
class IeeePortBench : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    ports_ = new std::vector<IeeePort>(Suite::Ports());
    machine_ = new sim::TempMachine(IeeePortMachine(*ports_));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    for (std::uint32_t i = 0;; ++i) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, i);
      if (node == nullptr) break;
      if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node) != OXA_SUCCESS) ADD_FAILURE() << "node " << i << " did not open";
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
    delete ports_;
    ports_ = nullptr;
  }

  // The node of the port on a bus; null when it did not open.
  static VOSK_ADAPTER_NODE* Node(std::uint8_t bus) {
    for (std::uint32_t i = 0;; ++i) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, i);
      if (node == nullptr) return nullptr;
      if (OxaLocationBus(node->Location.LocationWord) == bus) return node->AdapterHandle != nullptr ? node : nullptr;
    }
  }
  static sim::DeviceModel* Model(std::uint8_t bus) {
    sim::PciFunction* f = machine_->machine().FindFunction(0, bus, 0, 0);
    return f != nullptr ? f->model.get() : nullptr;
  }
  static sim::VarnModel& Varn(std::uint8_t bus) { return *dynamic_cast<sim::VarnModel*>(Model(bus)); }
  static sim::FjelkModel& Fjelk(std::uint8_t bus) { return *dynamic_cast<sim::FjelkModel*>(Model(bus)); }

  static inline std::vector<IeeePort>* ports_ = nullptr;
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
};
