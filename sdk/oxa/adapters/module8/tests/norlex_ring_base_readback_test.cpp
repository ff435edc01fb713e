// The norlex admin queue is opened only when each ring's base address reads
// back as written: a register that answers another value fails the open.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sim/devices/norlex_model.h"

namespace norlex_ring_base_readback_test {
namespace {

using norlex_nvm_test::NvmRig;

TEST(NorlexRingBaseReadback, ABaseThatDoesNotReadBackFailsTheOpen) {
  for (const std::uint32_t base : {sim::kNorlexSendRing.base_low, sim::kNorlexReceiveRing.base_low}) {
    NvmRig rig(nlohmann::json{{"deadbeef_registers", {base}}});
    EXPECT_NE(rig.Open(), OXA_SUCCESS) << std::hex << base;
    EXPECT_EQ(rig.model().commands_taken(), 0u) << std::hex << base;
  }
  NvmRig clean;
  EXPECT_EQ(clean.Open(), OXA_SUCCESS);
}

}  // namespace
}  // namespace norlex_ring_base_readback_test
