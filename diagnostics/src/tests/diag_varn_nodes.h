// The default machine's 10G functions on chosen buses, every node of such a
// machine opened once per suite, and the simulated function behind a node.
#pragma once
#include <cstdint>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace diag_varn_nodes {

// The default machine with only the functions on the given buses.
inline nlohmann::json Buses(int first, int last) {
  nlohmann::json d = sim::DefaultMachineDescription();
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    const int bus = f["bus"].get<int>();
    if (bus >= first && bus <= last) kept.push_back(f);
  }
  d["pci"]["functions"] = kept;
  return d;
}

// A machine whose nodes are all opened for transmit/receive once per suite.
class VarnNodes {
 public:
  void Open(const nlohmann::json& description, std::uint32_t flags) {
    first_ = DiagOpenFirstNode(description, flags, machine_, list_);
    if (first_ == nullptr) return;
    for (std::uint32_t i = 1; VoskGetAdapterFromList(list_, i) != nullptr; ++i) {
      if (VoskInitializeAdapter(flags, VoskGetAdapterFromList(list_, i)) != OXA_SUCCESS) first_ = nullptr;
    }
  }
  void Close() { DiagCloseNode(machine_, list_, first_); }
  bool ok() const { return first_ != nullptr; }
  VOSK_ADAPTER_NODE* node(std::uint32_t i) const { return VoskGetAdapterFromList(list_, i); }
  // The simulated 10G function behind a node.
  sim::VarnModel& model(const VOSK_ADAPTER_NODE* node) const {
    const std::uint32_t where = node->Location.LocationWord;
    sim::PciFunction* f = machine_->machine().FindFunction(0, where & 0xFF, (where >> 8) & 0x1F, (where >> 13) & 7);
    return *dynamic_cast<sim::VarnModel*>(f->model.get());
  }
  const std::filesystem::path& directory() const { return machine_->directory(); }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* first_ = nullptr;
};

}  // namespace diag_varn_nodes
