// The norlex NVM identity entries refuse a missing result pointer
// themselves (the adapter layer checks it too, but the entries are reached
// through the module's operation table as well) and read nothing then.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

namespace norlex_missing_result_test {
namespace {

using norlex_nvm_test::NvmRig;

TEST(NorlexMissingResult, TheETrackIdEntryRefusesIt) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.ClearLog();
  EXPECT_EQ(_OxaNorlexReadETrackId(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.Sent(0x0701).empty());
  std::uint32_t id = 0;
  ASSERT_EQ(_OxaNorlexReadETrackId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, sim::NorlexImageOptions{}.etrack_id);
}

TEST(NorlexMissingResult, TheNvmVersionStringEntryRefusesIt) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  rig.ClearLog();
  EXPECT_EQ(_OxaNorlexGetNvmVersionString(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.Sent(0x0701).empty());
  char text[64] = {};
  ASSERT_EQ(_OxaNorlexGetNvmVersionString(rig.handle(), text), OXA_SUCCESS);
  EXPECT_NE(text[0], 0);
}

}  // namespace
}  // namespace norlex_missing_result_test
