// Fuzz target for key-file playback: fuzzed key files played to their end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/src/fuzz/key_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const key_file_check::Result result = key_file_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "key file check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
