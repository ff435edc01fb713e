// Fuzz target for the PF's mailbox answers that a 1G VF reads: the model's
// PF-driver stand-in answers the VF's requests with the changes the input
// decodes (words replaced, answers never given).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module0/fuzz/ombel_fuzz_clock.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_vf_mailbox_check.h"

namespace {

ombel_vf_mailbox_fuzz::Rig& TheRig() {
  static ombel_fuzz::Clock clock;
  static ombel_vf_mailbox_fuzz::Rig rig;
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ombel_vf_mailbox_fuzz::Result result = ombel_vf_mailbox_fuzz::CheckVfMailbox(TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "1G VF mailbox check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
