// Fuzz target for the 10G adapter module's image-buffer routines: module
// lookup and sizes in a combo image, the CRC-8 section walk, the
// feature-configuration reader and the image-to-buffer write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_module_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* failure = varn_module_fuzz::CheckModuleImage(data, size);
  if (failure != nullptr) {
    std::fprintf(stderr, "10G module image check failed: %s\n", failure);
    std::abort();
  }
  return 0;
}
