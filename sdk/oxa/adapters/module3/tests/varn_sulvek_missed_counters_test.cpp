// The Sulvek statistics on the simulated controller: the eight missed-packet
// counters (0x3FA0-0x3FBC) give counters 5-12 and their sum counter 4; the
// next counter group (0x3FC0-0x3FDC, counters 64-71) is read on its own and
// never folded into the missed packets.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace varn_sulvek_missed_counters_test {
namespace {

using varn_test::ModuleRig;

VARN_STATISTICS Read(ModuleRig& rig) {
  VARN_STATISTICS s{};
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), &s, sizeof s), OXA_SUCCESS);
  return s;
}

TEST(VarnSulvekMissedCounters, MissedPacketsAreTheEightBufferCountersAlone) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_BACKPLANE_A);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  const VARN_STATISTICS start = Read(rig);  // whatever the power-up left
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < 8; ++i) {
    rig.SetRegister(0x3FA0 + 4 * i, 10 + i);
    rig.SetRegister(0x3FC0 + 4 * i, 100 + i);
    sum += 10 + i;
  }
  const VARN_STATISTICS s = Read(rig);
  EXPECT_EQ(s.Counter[4] - start.Counter[4], sum);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s.Counter[5 + i] - start.Counter[5 + i], 10u + i) << i;
    EXPECT_EQ(s.Counter[64 + i] - start.Counter[64 + i], 100u + i) << i;
  }
}

}  // namespace
}  // namespace varn_sulvek_missed_counters_test
