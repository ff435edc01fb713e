// Fuzz target for the combined I2C read path: the answers of the slave on a
// 40G port's bit-banged lines are the input's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_combined_i2c_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fjelk_combined_i2c_fuzz::CheckResult result =
      fjelk_combined_i2c_fuzz::CheckRead(fjelk_combined_i2c_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "combined I2C read check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
