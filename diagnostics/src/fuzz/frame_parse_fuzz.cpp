// Fuzz target for the received-frame parser: fuzzed frames of every length,
// each in a buffer of exactly its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/src/fuzz/frame_parse_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const frame_parse_check::Result result = frame_parse_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "frame parse check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
