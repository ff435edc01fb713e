// Fuzz target for the Pembrix/Zorpa image parsers: pointer words, the Shadow
// RAM bank rule, module offsets and sizes from an image and module
// extraction from a combo image, over fuzzed images and device facts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module0/fuzz/tolva_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolva_fuzz::CheckResult result = tolva_fuzz::CheckImage(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "Pembrix/Zorpa image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
