// A diagnostics node opened once per suite on a small simulated machine:
// DiagOpenFirstNode boots the machine, starts the OS layer, lists the
// adapters and opens the first one; DiagCloseNode undoes every step in
// reverse, so the next suite starts from a clean process. The log helpers
// write the SDK's debug log to a file of the machine's folder and read it
// back whole.
//
//   static void SetUpTestSuite() {
//     node_ = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine_, list_);
//   }
//   static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

// The default machine with only its functions on one bus (an adapter's
// ports), each function's model fields updated from `model`.
inline nlohmann::json DiagDefaultMachineBus(int bus, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultMachineDescription();
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json f : d["pci"]["functions"]) {
    if (f["bus"].get<int>() != bus) continue;
    f["model"].update(model);
    kept.push_back(f);
  }
  d["pci"]["functions"] = kept;
  return d;
}

// Returns the opened node, or null when a step failed: the machine and the
// list made so far stay in `machine` and `list` for DiagCloseNode.
// before_open runs between the listing and the open (a test hook's scope).
inline VOSK_ADAPTER_NODE* DiagOpenFirstNode(const nlohmann::json& description, std::uint32_t init_flags,
                                            sim::TempMachine*& machine, VOSK_ADAPTER_LIST_ELEMENT*& list,
                                            VOSK_SCAN_FILTER scan = VOSK_SCAN_SUPPORTED_BY_FAMILY,
                                            void (*before_open)() = nullptr) {
  _OxaResetDebugState();
  unsetenv("TORQ_DEBUG_LOG");
  machine = new sim::TempMachine(description);
  if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return nullptr;
  if (VoskGenerateAdapterList(scan, 0, &list) != OXA_SUCCESS) return nullptr;
  VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list, 0);
  if (before_open != nullptr) before_open();
  if (candidate == nullptr || VoskInitializeAdapter(init_flags, candidate) != OXA_SUCCESS) return nullptr;
  return candidate;
}

inline void DiagCloseNode(sim::TempMachine*& machine, VOSK_ADAPTER_LIST_ELEMENT*& list, VOSK_ADAPTER_NODE*& node) {
  VoskFreeAdapterList(&list);
  node = nullptr;
  (void)OxaExitOsLayer();
  if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
  _OxaSetDriverHandle(host::kInvalidHandle);
  OxaCloseDebugLogFile();
  _OxaResetDebugState();
  delete machine;
  machine = nullptr;
}

// Starts a fresh debug log at `path` under `mask`; false when it cannot open.
[[nodiscard]] inline bool DiagStartLog(const std::filesystem::path& path, std::uint32_t mask) {
  std::filesystem::remove(path);
  if (OxaOpenDebugLogFile(path.c_str()) != 0u) return false;
  OxaSetDebugPrintMask(mask);
  return true;
}

// Closes the debug log and returns what it holds.
inline std::string DiagLogText(const std::filesystem::path& path) {
  OxaCloseDebugLogFile();
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
