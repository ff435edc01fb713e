// Fuzz target for the external flash part list parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/fuzz/fparts_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FpartsCheckResult result = CheckFpartsText(reinterpret_cast<const char*>(data), size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "fparts check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
