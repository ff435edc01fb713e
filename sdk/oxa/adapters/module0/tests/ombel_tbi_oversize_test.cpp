// The Kelfi TBI statistics correction takes a frame out of the oversize
// count only when its length (without the carrier extension byte) is the
// largest frame size, and never below zero.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_kelfi.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"

namespace ombel_test {
namespace {

TEST_F(LegacyTest, TbiCorrectionTakesOnlyMaximumSizeFramesOutOfTheOversizeCount) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_KELFI_COPPER)), OMBEL_SUCCESS);
  ombel_set_tbi_compatibility_kelfi(&hw(), true);
  ombel_set_tbi_sbp_kelfi(&hw(), true);
  ASSERT_TRUE(ombel_tbi_sbp_enabled_kelfi(&hw()));
  struct Case {
    std::uint32_t frame_length;
    std::uint64_t oversize_before;
    std::uint64_t oversize_after;
  } cases[] = {{1523, 3, 2}, {1523, 0, 0}, {1522, 3, 3}, {65, 3, 3}, {1524, 3, 3}};
  const std::uint8_t unicast[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
  for (const Case& c : cases) {
    OMBEL_HW_STATS stats{};
    stats.counters[0] = 1;
    stats.counters[35] = c.oversize_before;
    ombel_tbi_correct_rx_stats_kelfi(&hw(), &stats, c.frame_length, unicast, 1522);
    EXPECT_EQ(stats.counters[35], c.oversize_after) << c.frame_length << " " << c.oversize_before;
  }
}

}  // namespace
}  // namespace ombel_test
