// Fuzz target for firmware answers to the norlex admin queue's Shadow RAM
// and NVM commands: the simulated firmware's answer rules, decoded from the
// input, change the answers to the commands that Shadow RAM operations of an
// open adapter send.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module8/fuzz/norlex_nvm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norlex_nvm_fuzz::CheckResult result = norlex_nvm_fuzz::CheckNvm(norlex_fuzz::TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "norlex NVM check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
