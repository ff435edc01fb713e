// Fuzz target for GANTHE packages: segment and section walk, validation,
// apply, roll-back and registration through the 40G hardware code, against a
// firmware stand-in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_ganthe_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fjelk_ganthe::Rig rig;
  const FjelkGantheCheckResult result = CheckFjelkGanthe(rig, data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "GANTHE package check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
