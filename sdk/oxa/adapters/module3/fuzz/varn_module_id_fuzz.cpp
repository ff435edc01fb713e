// Fuzz target for pluggable-module identification over arbitrary module
// EEPROM bytes, with the init-sequence list walk over an arbitrary adapter
// EEPROM (see varn_module_id_check.h for the input layout).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_module_id_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_module_id_fuzz::Result result = varn_module_id_fuzz::CheckModuleId(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "module identification check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
