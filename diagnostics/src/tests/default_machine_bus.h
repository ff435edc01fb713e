// The default machine cut down to the bus of the one adapter a suite opens:
// the suite's node is the same function with the same model and options,
// and the machine builds, scans and releases one adapter's functions
// instead of the whole machine's (about a fifth of a suite's set-up and
// tear-down on the whole machine went to the adapters it never opens).
// The adapter list is ordered by bus, so the lowest bus holding a matching
// function holds the adapter the whole machine lists first
// (default_machine_bus_test.cpp checks it against the whole machine).
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "sim/machine_loader.h"

// The lowest bus of the default machine with a function that `matches`
// (given the function's description), or -1 when none does.
template <typename Match>
int DefaultMachineFirstBus(Match matches) {
  int first = -1;
  const nlohmann::json description = sim::DefaultMachineDescription();
  for (const nlohmann::json& f : description["pci"]["functions"]) {
    if (!matches(f)) continue;
    const int bus = f["bus"].get<int>();
    if (first < 0 || bus < first) first = bus;
  }
  return first;
}

// The default machine with only the bus of its first function matching, or
// the whole machine when none matches (the suite then finds no node, as on
// the whole machine).
template <typename Match>
nlohmann::json DefaultMachineBusOf(Match matches) {
  const int bus = DefaultMachineFirstBus(matches);
  return bus < 0 ? sim::DefaultMachineDescription() : DiagDefaultMachineBus(bus);
}

// ... of the first function with this PCI device id.
inline nlohmann::json DefaultMachineBusOfDevice(std::uint16_t device_id) {
  return DefaultMachineBusOf([device_id](const nlohmann::json& f) {
    return f.contains("device_id") && std::stoul(f["device_id"].get<std::string>(), nullptr, 16) == device_id;
  });
}

// ... of the first function whose model is of this kind ("tolva": the 1G family).
inline nlohmann::json DefaultMachineBusOfKind(const std::string& kind) {
  return DefaultMachineBusOf([&kind](const nlohmann::json& f) {
    return f.contains("model") && f["model"].value("kind", std::string()) == kind;
  });
}
