// Fuzz target for the part-list file reader: the input is read as an open
// file, line by line, and compared with the same input parsed in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/fuzz/fparts_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FpartsFileCheckResult result = CheckFpartsFile(reinterpret_cast<const char*>(data), size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "fparts file check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
