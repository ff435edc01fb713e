// Fuzz target for text wrapping: fuzzed texts, widths and line counts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/src/fuzz/wrap_text_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wrap_text_check::Result result = wrap_text_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "wrap text check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
