// Fuzz target for the switch family's TLV dispatch: messages from the switch
// manager or a VF are outside input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module6/fuzz/swiv_tlv_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const swiv_tlv_fuzz::SwivTlvCheckResult result = swiv_tlv_fuzz::CheckSwivTlv(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "TLV dispatch check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
