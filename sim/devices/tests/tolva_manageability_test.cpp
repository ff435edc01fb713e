// The manageability control register the firmware leaves set: its value at
// power-up and again after a device reset; without the field it reads 0.
#include <gtest/gtest.h>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

constexpr std::uint32_t kManc = 0x5820;
constexpr std::uint32_t kCtrlDeviceReset = 0x04000000;

TEST(TolvaManageability, TheFirmwaresControlWordSurvivesAReset) {
  Bench owned({{"device_id", "0x1A80"}, {"manc", "0x40000"}});
  EXPECT_EQ(owned.R(kManc), 0x40000u);
  owned.W(kManc, 0);
  owned.W(kCtrl, kCtrlDeviceReset);
  owned.Wait(10'000'000);
  EXPECT_EQ(owned.R(kManc), 0x40000u);

  Bench plain({{"device_id", "0x1A80"}});
  EXPECT_EQ(plain.R(kManc), 0u);
}

}  // namespace
}  // namespace sim::tolvatest
