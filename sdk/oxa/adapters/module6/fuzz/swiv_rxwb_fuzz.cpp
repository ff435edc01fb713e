// Fuzz target for the switch family's receive path: the descriptors the
// device writes back into the receive ring are outside input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module6/fuzz/swiv_rxwb_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const swiv_rxwb_fuzz::SwivRxwbCheckResult result =
      swiv_rxwb_fuzz::CheckSwivRxWriteBacks(swiv_rxwb_fuzz::SwivRxwbRigOnce().handle(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "receive write-back check failed at record %u: %s\n", result.records, result.failure);
    std::abort();
  }
  return 0;
}
