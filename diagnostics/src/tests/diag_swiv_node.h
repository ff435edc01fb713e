// The default machine's switch PEP (found by its model kind, not its bus)
// on a machine of its own, opened as a diagnostics node with the test's
// model knobs; the SDK's debug log goes to the machine's folder under the
// given mask.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

// Bus of the default machine's switch PEP (its first non-VF switch
// function); -1 when there is none.
inline int SwivDiagPepBus() {
  const nlohmann::json d = sim::DefaultMachineDescription();
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    const nlohmann::json& model = f["model"];
    if (model.value("kind", "") == "swiv" && !model.value("vf", false)) return f["bus"].get<int>();
  }
  return -1;
}

class SwivDiagPepNode {
 public:
  explicit SwivDiagPepNode(const nlohmann::json& model = nlohmann::json::object(),
                           std::uint32_t log_mask = 0xFFFFFFFFu) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(SwivDiagPepBus(), model), VOSK_INIT_FLAG_TXRX, machine_, list_);
    if (node_ != nullptr && !DiagStartLog(LogPath(), log_mask)) node_ = nullptr;
    if (node_ == nullptr) return;
    for (const auto& f : machine_->machine().functions)
      if (auto* m = dynamic_cast<sim::SwivModel*>(f->model.get()); m != nullptr && !m->config().vf) model_ = m;
  }
  ~SwivDiagPepNode() { DiagCloseNode(machine_, list_, node_); }
  SwivDiagPepNode(const SwivDiagPepNode&) = delete;
  SwivDiagPepNode& operator=(const SwivDiagPepNode&) = delete;
  // Null unless the node opened on the PEP's model.
  VOSK_ADAPTER_NODE* node() const { return model_ != nullptr ? node_ : nullptr; }
  sim::SwivModel& model() const { return *model_; }
  const sim::SwivDatapathState& datapath() const { return *model_->datapath(); }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::string Log() { return DiagLogText(LogPath()); }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  sim::SwivModel* model_ = nullptr;
};

// Runs a test by id, stopped by the operator's flag once the node has sent
// `after` frames (the library calls back with the node after each step).
struct SwivDiagStopAt {
  std::int32_t* stop = nullptr;
  std::uint64_t after = 0;
};
inline SwivDiagStopAt g_swiv_diag_stop_at;
inline void SwivDiagStopOnceSent(void* context) {
  const auto* node = static_cast<VOSK_ADAPTER_NODE*>(context);
  if (g_swiv_diag_stop_at.stop != nullptr && node->Statistics.PacketsSent >= g_swiv_diag_stop_at.after)
    *g_swiv_diag_stop_at.stop = 1;
}
inline OXA_STATUS SwivDiagRunUntilSent(VOSK_ADAPTER_NODE* node, VOSK_TEST_ID id, std::uint64_t after) {
  std::int32_t stop = 0;
  g_swiv_diag_stop_at = {&stop, after};
  const OXA_STATUS status = VoskPerformDiagnosticTest(node, SwivDiagStopOnceSent, 1, id, &stop, nullptr, 0);
  g_swiv_diag_stop_at = {};
  return status;
}
