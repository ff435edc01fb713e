// Fuzz target for the NL PHY reset over arbitrary adapter EEPROM images: the
// init-sequence list walk and the PHY script it leads to (see
// varn_nl_script_check.h for the input layout).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_nl_script_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_nl_script_fuzz::Result result = varn_nl_script_fuzz::CheckNlScript(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "NL script check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
