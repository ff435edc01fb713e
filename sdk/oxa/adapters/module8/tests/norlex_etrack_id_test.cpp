// The norlex ETrack id entry refuses a missing result pointer itself (the
// adapter layer checks it too, but the entry is reached through the
// module's operation table as well) and reads nothing then.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

namespace norlex_etrack_id_test {
namespace {

using norlex_nvm_test::NvmRig;

TEST(NorlexETrackId, TheEntryRefusesAMissingResult) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.ClearLog();
  EXPECT_EQ(_OxaNorlexReadETrackId(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.Sent(0x0701).empty());
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaNorlexReadETrackId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, sim::NorlexImageOptions{}.etrack_id);
}

}  // namespace
}  // namespace norlex_etrack_id_test
