// Fuzz target for NVM images through the switch module's image routines
// (lookup, sizes, validation, MAC preservation into a copy, verification) on
// a simulated PEP with the factory NVM.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module6/fuzz/swiv_image_check.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static swiv_test::SwivRig* rig = [] {
    auto* r = new swiv_test::SwivRig();
    if (r->Open() != OXA_SUCCESS) std::abort();
    OxaSetDebugPrintMask(0);
    return r;
  }();
  const SwivImageCheckResult result = CheckSwivImage(rig->handle(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "switch image check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
