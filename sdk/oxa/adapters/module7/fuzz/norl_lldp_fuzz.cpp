// Fuzz target for the LLDP MIB parse of the 100G hardware code: any bytes as
// the MIB a link partner sent, under the checks of norl_lldp_check.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module7/fuzz/norl_lldp_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NorlLldpCheckResult result = CheckNorlLldp(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "100G LLDP check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
