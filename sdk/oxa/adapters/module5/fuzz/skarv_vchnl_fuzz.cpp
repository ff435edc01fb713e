// Fuzz target for the PF side of the RDMA virtual channel: VF messages and
// the deferred works between them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_adapter.h"
#include "sdk/oxa/adapters/module5/fuzz/skarv_vchnl_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fjelk_fuzz::Adapter adapter(FJELK_DEV_ID_DERVOSK_QSFP_A,
                                     {{"kind", "fjelk"}, {"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}, 0x68001820);
  const SkarvVchnlCheckResult result = CheckSkarvVchnl(adapter.handle(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "virtual channel check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
