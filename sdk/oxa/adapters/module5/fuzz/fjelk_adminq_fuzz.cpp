// Fuzz target for firmware answers: faults, altered write-backs and invented
// events reach the 40G admin-queue engine through the simulated firmware.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_adminq_check.h"
#include "sdk/oxa/fuzz/fuzz_default_flags.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A silent command costs the SDK's whole poll budget (10,000 polls) and a
  // critical error several of them, many times the cost of an answered
  // input, and mutants of such an input mostly stay silent: corpus entries
  // are chosen for mutation less often the longer they ran, so the fuzzer
  // spends its time on the answers rather than on the time-outs.
  torq_fuzz::PrependDefaultFlags(argc, argv, {"-entropic_scale_per_exec_time=1"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FjelkAdminqCheckResult result = CheckFjelkAdminq(TheAdminqRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "40G admin queue check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
