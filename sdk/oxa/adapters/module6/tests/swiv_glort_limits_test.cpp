// A glort plan with a field at its largest value is taken, and its decoder
// carries that value.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_pf.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

namespace {

using swiv_regs_test::SwivRegsRig;

constexpr std::uint32_t kSwivGlortLimitsDecoder = 0x38;  // decoder registers, one per plan index

struct SwivGlortLimitRow {
  const char* name;
  void (*set)(swiv_dglort_plan&);
  std::uint32_t decoder;
};

TEST(SwivGlortLimits, EachFieldAtItsLargestValueIsProgrammed) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const SwivGlortLimitRow rows[] = {
      {"rss", [](swiv_dglort_plan& p) { p.rss_bits = 7; }, 7u << 24},
      {"class", [](swiv_dglort_plan& p) { p.class_bits = 3; }, 3u << 14},
      {"vsi", [](swiv_dglort_plan& p) { p.vsi_bits = 6; }, 6u << 4},
      {"queue", [](swiv_dglort_plan& p) { p.queue_bits = 8; }, 8u},
  };
  for (const SwivGlortLimitRow& row : rows) {
    swiv_dglort_plan plan{};
    plan.glort = 0x200;
    plan.index = 1;
    row.set(plan);
    rig.Write(kSwivGlortLimitsDecoder + 1, 0);
    EXPECT_EQ(swiv_configure_dglort_map(rig.hw(), &plan), 0) << row.name;
    EXPECT_EQ(rig.Read(kSwivGlortLimitsDecoder + 1), row.decoder) << row.name;
  }
}

}  // namespace
