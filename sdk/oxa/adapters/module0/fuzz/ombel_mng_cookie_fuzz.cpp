// Fuzz target for the manageability cookie and mode word the 1G firmware
// leaves for the Brenlo hardware set-up, given through the model's host RAM.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module0/fuzz/ombel_fuzz_clock.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_mng_cookie_check.h"

namespace {

ombel_mng_cookie_fuzz::Rig& TheRig() {
  static ombel_fuzz::Clock clock;
  static ombel_mng_cookie_fuzz::Rig rig;
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ombel_mng_cookie_fuzz::Result result = ombel_mng_cookie_fuzz::CheckCookie(TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "1G manageability cookie check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
