// Fuzz target for the hex payload file reader: fuzzed texts read through an
// open stream with a fuzzed byte count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/src/fuzz/hex_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hex_file_check::Result result = hex_file_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "hex file check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
