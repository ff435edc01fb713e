// Fuzz target for the wildcard matcher: a name, a line end, a pattern.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/src/fuzz/wildcard_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wildcard_check::Result result = wildcard_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "wildcard check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
