// A module update of the switch refuses the module ids its NVM does not
// have (ids the adapter layer knows, below the switch's first module or past
// its last) with nothing sent to the flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace {

using swiv_test::SwivRig;

TEST(SwivUpdateModuleIds, ModulesTheSwitchDoesNotHaveAreRefused) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> data(4096, 0x5A);
  for (const OXA_FLASH_MODULE_ID id : {OXA_FLASH_MODULE_ID{0}, SWIV_MODULE_BASE - 1, SWIV_MODULE_BANK_A + 1}) {
    rig.ClearLog();
    EXPECT_EQ(OxaUpdateFlashModule(rig.handle(), id, data.data(), 4096), OXA_INVALID_PARAMETER) << id;
    const std::string log = rig.Log();
    EXPECT_EQ(log.find("Entering _OxaSwivAcquireFlashOwnership"), std::string::npos) << "flash taken for " << id;
  }
}

}  // namespace
