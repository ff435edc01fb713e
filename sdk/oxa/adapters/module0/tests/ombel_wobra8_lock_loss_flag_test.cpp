// The Wobra8 interconnect lock-loss workaround: on after the open, read back
// as it was set, and reported off (with nothing kept) on any other MAC type.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"

namespace wobra8_lock_loss_flag_test {
namespace {

using tolva_test::ModuleRig;

TEST(Wobra8LockLossFlag, OnAfterTheOpenReadBackAsSetAndOffElsewhere) {
  ModuleRig wobra8(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(wobra8.Open(0), OXA_SUCCESS) << wobra8.Log();
  EXPECT_TRUE(ombel_get_fusko_lock_loss_workaround_wobra8lan(wobra8.hw()));
  ombel_set_fusko_lock_loss_workaround_wobra8lan(wobra8.hw(), false);
  EXPECT_FALSE(ombel_get_fusko_lock_loss_workaround_wobra8lan(wobra8.hw()));
  ombel_set_fusko_lock_loss_workaround_wobra8lan(wobra8.hw(), true);
  EXPECT_TRUE(ombel_get_fusko_lock_loss_workaround_wobra8lan(wobra8.hw()));

  ModuleRig stelp(OMBEL_DEV_ID_STELP2_LM);
  ASSERT_EQ(stelp.Open(0), OXA_SUCCESS) << stelp.Log();
  ombel_set_fusko_lock_loss_workaround_wobra8lan(stelp.hw(), true);
  EXPECT_FALSE(ombel_get_fusko_lock_loss_workaround_wobra8lan(stelp.hw()));
}

}  // namespace
}  // namespace wobra8_lock_loss_flag_test
