// Fuzz target for the parser of the debug mask in TORQ_DEBUG_LOG: the input,
// up to its first zero byte, is the variable's value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/src/winnt_wdm/library/fuzz/debug_mask_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* failure = CheckDebugMask(debug_mask_check::VariableValue(data, size));
  if (failure != nullptr) {
    std::fprintf(stderr, "debug mask check failed: %s\n", failure);
    std::abort();
  }
  return 0;
}
