// Fuzz target for the switch family's PF/VF mailbox: the VF's half of the
// window and the control register are outside input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module6/fuzz/swiv_mbx_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const swiv_mbx_fuzz::SwivMbxCheckResult result =
      swiv_mbx_fuzz::CheckSwivMbx(swiv_mbx_fuzz::SwivMbxRigOnce(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "mailbox pass check failed after %u passes: %s\n", result.passes, result.failure);
    std::abort();
  }
  return 0;
}
