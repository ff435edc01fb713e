// Two 1G copper adapters of one small simulated machine joined by a cable
// (bus 6, devices 0 and 1), both opened for transmit and receive once per
// suite: node 0 sends, node 1 answers (on a second thread where a test runs
// a responder). Each port's line knobs come from the suite's Lines() (see
// sim/devices/cable_line.h); Line(port) reaches them at run time. Port 0
// writes every frame it sends to a capture file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"

inline nlohmann::json DiagCablePairMachine(const nlohmann::json& line0, const nlohmann::json& line1,
                                           const std::string& capture) {
  nlohmann::json description = DiagOneTolvaMachine(kDiagHosmiDeviceId, 1);
  nlohmann::json first = description["pci"]["functions"][0];
  nlohmann::json second = first;
  first["model"]["nvm"] = {{"mac", "02:1f:5a:06:00:00"}};
  first["model"]["datapath"] = {{"cable", "06:01.0"}, {"line", line0}, {"capture", capture}};
  second["name"] = "tolva1";
  second["device"] = 1;
  second["nvm"]["file"] = "tolva1.nvm";
  second["model"]["nvm"] = {{"mac", "02:1f:5a:06:01:00"}};
  second["model"]["datapath"] = {{"cable", "06:00.0"}, {"line", line1}};
  description["pci"]["functions"] = nlohmann::json::array({first, second});
  return description;
}

class DiagCablePairTest : public testing::Test {
 protected:
  static void OpenPair(const nlohmann::json& line0, const nlohmann::json& line1) {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    capture_ = std::filesystem::temp_directory_path() / ("diag_cable_pair_" + std::to_string(getpid()) + ".pcap");
    std::filesystem::remove(capture_);
    machine_ = new sim::TempMachine(DiagCablePairMachine(line0, line1, capture_.string()));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    for (std::uint32_t i = 0; i < 2; ++i) {
      VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list_, i);
      if (n == nullptr || VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, n) != OXA_SUCCESS) return;
      // A receive ring deep enough for every frame one test sends: a port
      // whose thread waits for a processor while the other blasts keeps the
      // frames instead of dropping them as missed (the default 64 did not).
      if (OxaFreeReceiveResources(n->AdapterHandle) != OXA_SUCCESS ||
          OxaAllocateReceiveResources(n->AdapterHandle, kReceiveRing, nullptr) != OXA_SUCCESS)
        return;
      nodes_[i] = n;
    }
  }
  static void SetUpTestSuite() { OpenPair(nlohmann::json::object(), nlohmann::json::object()); }
  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
    std::filesystem::remove(capture_);
    nodes_[0] = nodes_[1] = nullptr;
  }
  void SetUp() override {
    for (VOSK_ADAPTER_NODE* n : nodes_) {
      ASSERT_NE(n, nullptr) << "the pair did not open";
      std::memset(&n->Statistics, 0, sizeof n->Statistics);
      std::memset(&n->TestFunctions, 0, sizeof n->TestFunctions);
      n->TestState = 0;
    }
    std::srand(20261220);
  }

  static VOSK_ADAPTER_NODE* sender() { return nodes_[0]; }
  static VOSK_ADAPTER_NODE* responder() { return nodes_[1]; }

  // Both adapters started with their units on and their receive queues empty.
  static void Start() {
    for (VOSK_ADAPTER_NODE* n : nodes_) {
      ASSERT_EQ(OxaStartAdapter(n->AdapterHandle), OXA_SUCCESS);
      ASSERT_EQ(OxaSetTransmitUnit(n->AdapterHandle, TRUE), OXA_SUCCESS);
      ASSERT_EQ(OxaSetReceiveUnit(n->AdapterHandle, TRUE), OXA_SUCCESS);
    }
    std::int32_t stop = 0;
    for (VOSK_ADAPTER_NODE* n : nodes_) {
      ASSERT_TRUE(VoskWaitForLink(n, &stop, 0));
      (void)OxaFlushRxQueue(n->AdapterHandle, 0);
    }
  }

  // The line of port 0 or 1, changed under the machine's lock.
  template <typename Change>
  static void Line(int port, Change change) {
    sim::Machine& m = machine_->machine();
    std::lock_guard lock(m.lock());
    auto* model = dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 6, static_cast<std::uint8_t>(port), 0)->model.get());
    ASSERT_NE(model, nullptr);
    change(model->datapath()->line());
  }

  // Frames in port 0's capture file so far.
  static std::uint32_t CapturedFrames() {
    std::ifstream in(capture_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t frames = 0;
    for (std::size_t at = 24; at + 16 <= bytes.size(); ++frames) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 8);
      at += 16 + (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
    return frames;
  }

  // Descriptors of each port's receive ring.
  static constexpr std::uint32_t kReceiveRing = 512;

  static inline std::filesystem::path capture_;
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* nodes_[2] = {nullptr, nullptr};
};
