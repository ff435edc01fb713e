// The yelt ownership request waits between attempts only: a free resource is
// taken by the first attempt, with no wait before it. Register access on a
// record without a register window reads nothing and writes nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"
#include "sdk/oxa/adapters/module9/yelt_common.h"
#include "sdk/oxa/adapters/module9/yelt_i.h"
#include "sdk/oxa/adapters/module9/yelt_osdep.h"
#include "sim/clock.h"

namespace yelt_test {
namespace {

constexpr std::uint32_t kOwnershipRegister = 0x880;

TEST(YeltAcquireWait, AFreeResourceIsTakenWithoutWaiting) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  YELT_HW* hw = _OxaYeltHw(rig.handle());
  ASSERT_NE(hw, nullptr);
  const std::uint64_t reads = rig.model().semaphore_reads();
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(yelt_acquire_res(hw, 0x2), YELT_SUCCESS);
  // One attempt, and less than the 5 ms between attempts.
  EXPECT_EQ(rig.model().semaphore_reads() - reads, 1u);
  EXPECT_LT(sim::now_ns() - start, 5'000'000u);
  EXPECT_EQ(rig.model().Register(kOwnershipRegister) & 0x2u, 0x2u);
  EXPECT_EQ(yelt_release_res(hw, 0x2), YELT_SUCCESS);
}

TEST(YeltRegisterAccess, ARecordWithoutAWindowReadsZeroAndWritesNothing) {
  YELT_HW unmapped{};
  EXPECT_EQ(yelt_rd32(&unmapped, kOwnershipRegister), 0u);
  yelt_wr32(&unmapped, kOwnershipRegister, 0x2);
  EXPECT_EQ(yelt_rd32(nullptr, kOwnershipRegister), 0u);
  // A write through no window must not reach memory at the bare offset.
  yelt_wr32(nullptr, kOwnershipRegister, 0x2);
}

}  // namespace
}  // namespace yelt_test
