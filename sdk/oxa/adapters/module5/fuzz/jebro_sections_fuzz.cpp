// Fuzz target for the Jebro firmware module's section lookup: an uploaded
// image is outside input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/jebro_sections_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const JebroSectionsCheckResult result = CheckJebroSections(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "Jebro section check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
