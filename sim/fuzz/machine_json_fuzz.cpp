// Fuzz target for machine.json loading (outside input: users edit it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/fuzz/machine_json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MachineJsonCheckResult result =
      CheckMachineJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (result.failure != nullptr) {
    std::fprintf(stderr, "machine.json check failed: %s (%s)\n", result.failure, result.error.c_str());
    std::abort();
  }
  return 0;
}
