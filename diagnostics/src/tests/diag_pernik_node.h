// One 10/100 diagnostics node on a machine that holds only the default
// machine's 10/100 function (bus 122), its model fields updated from the
// test's knobs; the log helpers write the SDK's debug log to the machine's
// folder. The model is reachable for what the controller holds.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module1/pernik_d.h"
#include "sim/devices/pernik_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

inline constexpr int kPernikDiagBus = 122;
inline constexpr std::uint32_t kPernikDiagLogMask = 0x00FF0000u | PERNIK_DIAG_DEBUG_FAILURE;

struct PernikDiagNode {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  std::filesystem::path log;

  explicit PernikDiagNode(const nlohmann::json& model = nlohmann::json::object(),
                          std::uint32_t init_flags = VOSK_INIT_FLAG_TXRX) {
    node = DiagOpenFirstNode(DiagDefaultMachineBus(kPernikDiagBus, model), init_flags, machine, list);
    if (machine != nullptr) log = machine->directory() / "pernik_diag.log";
  }
  ~PernikDiagNode() {
    OxaSetDebugPrintMask(0);
    if (node != nullptr) (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
  PernikDiagNode(const PernikDiagNode&) = delete;
  PernikDiagNode& operator=(const PernikDiagNode&) = delete;

  sim::PciFunction& function() const { return *machine->machine().functions[0]; }
  sim::PernikModel& model() const { return *dynamic_cast<sim::PernikModel*>(function().model.get()); }
  void StartLog() { ASSERT_TRUE(DiagStartLog(log, kPernikDiagLogMask)); }
  std::string LogText() {
    const std::string text = DiagLogText(log);
    OxaSetDebugPrintMask(0);
    return text;
  }
  // Runs a test by id with a stop flag, request and second argument.
  OXA_STATUS Run(VOSK_TEST_ID id, std::int32_t* stop = nullptr, std::uint32_t* request = nullptr,
                 std::uint64_t second = 0) {
    std::int32_t local = 0;
    return VoskPerformDiagnosticTest(node, nullptr, 0, id, stop != nullptr ? stop : &local, request, second);
  }
};

inline bool PernikDiagHas(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

inline std::size_t PernikDiagCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
