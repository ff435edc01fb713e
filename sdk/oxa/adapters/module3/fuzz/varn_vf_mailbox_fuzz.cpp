// Fuzz target for the PF's mailbox answers that a 10G VF reads: the model's
// PF-driver stand-in answers the VF's requests with the changes the input
// decodes (words replaced, answers never given).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sdk/oxa/adapters/module3/fuzz/varn_vf_mailbox_check.h"
#include "sdk/oxa/adapters/module3/tests/varn_model_device.cpp"
#include "sdk/oxa/adapters/module3/tests/varn_test_device.cpp"

namespace {

varn_vf_mailbox_fuzz::Rig& TheRig() {
  static varn_vf_mailbox_fuzz::Rig rig;
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const varn_vf_mailbox_fuzz::Result result = varn_vf_mailbox_fuzz::CheckVfMailbox(TheRig(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "10G VF mailbox check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
