// Machines the benchmarks run on, built from the built-in description.
#pragma once
#include <cstdio>
#include <string>

#include "sim/machine_loader.h"

namespace bench {

// The base description (an administrator's 64-bit Windows with the driver
// file and the generic PCI function) and that many 40G adapters: the default
// machine's 40G entry, copied the README's way for each further adapter
// (another name, bus, MAC and image file).
inline nlohmann::json FortyGigMachineDescription(int adapters) {
  const nlohmann::json full = sim::DefaultMachineDescription();
  nlohmann::json adapter;
  for (const nlohmann::json& f : full["pci"]["functions"])
    if (f["model"].value("kind", "") == "fjelk") adapter = f;
  nlohmann::json d = sim::DefaultDescription();
  const int first_bus = adapter["bus"].get<int>();
  for (int i = 0; i < adapters; ++i) {
    nlohmann::json copy = adapter;
    if (i > 0) {
      char mac[32];
      std::snprintf(mac, sizeof mac, "02 1f 5a 40 01 %02x", i);
      copy["name"] = "fjelk" + std::to_string(i);
      copy["bus"] = first_bus + i;
      copy["model"]["mac"] = mac;
      copy["nvm"]["file"] = "fjelk" + std::to_string(i) + ".nvm";
    }
    d["pci"]["functions"].push_back(copy);
  }
  return d;
}

}  // namespace bench
