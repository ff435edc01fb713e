// Fuzz target for the PCI capability walk: a simulated function's capability
// list laid from the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/fuzz/pci_capability_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pci_capability_check::Result result = CheckPciCapability(pci_capability_check::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "PCI capability check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
