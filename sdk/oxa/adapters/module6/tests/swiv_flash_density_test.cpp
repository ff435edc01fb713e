// The paged part's size comes from the density code of its id: codes 2-16
// give 128 KB doubled per step; any other code names no size, so none is
// taken and the code is logged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"

namespace {

using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

struct SwivDensityRow {
  const char* name;
  std::uint32_t code;
  std::uint32_t chip_size;  // 0: none taken
};

class SwivFlashDensity : public ::testing::TestWithParam<SwivDensityRow> {};

TEST_P(SwivFlashDensity, TheIdsDensityGivesTheChipSizeOrNone) {
  const SwivDensityRow& row = GetParam();
  SwivRig rig(SwivOnePep({{"flash", {{"part", "0x1F2701"}, {"density_code", row.code}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.ChipSize, row.chip_size);
  const std::string log = rig.Log();
  const std::string unsupported = "Unsupported density code " + std::to_string(row.code) + ".\n";
  EXPECT_EQ(log.find(unsupported) != std::string::npos, row.chip_size == 0) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SwivFlashDensity,
    ::testing::Values(SwivDensityRow{"Zero", 0, 0}, SwivDensityRow{"One", 1, 0},
                      SwivDensityRow{"Smallest", 2, 0x20000}, SwivDensityRow{"Own", 7, 4u << 20},
                      SwivDensityRow{"Largest", 16, 0x80000000u}, SwivDensityRow{"PastLargest", 17, 0},
                      SwivDensityRow{"Highest", 31, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
