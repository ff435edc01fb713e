// Fuzz target for the 10G hardware code's image-buffer routines (Mendo
// checksum, protected blocks, raw PBA) on arbitrary words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_fuzz::ImageCheckResult result = varn_fuzz::CheckVarnImage(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "10G image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
