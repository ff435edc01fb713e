// Guards of the 100G flash helpers on the simulated controller: the module
// erase leaves the Shadow RAM and modules the adapter does not carry alone
// (the flash stays as it was), and the firmware version text and the
// rollback check refuse what they cannot use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {
namespace {

class NorlModelFlashGuards : public NorlModelAdapterTest {
 protected:
  std::vector<std::uint8_t> Flash() {
    std::vector<std::uint8_t> bytes(flash_->size());
    flash_->Read(0, bytes.data(), bytes.size());
    return bytes;
  }
};

TEST_F(NorlModelFlashGuards, EraseLeavesTheShadowRamAndUnknownModulesAlone) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const std::vector<std::uint8_t> before = Flash();
  for (const OXA_FLASH_MODULE_ID id : {OXA_FLASH_MODULE_SHADOW_RAM, static_cast<OXA_FLASH_MODULE_ID>(37)}) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_EQ(_OxaNorlEraseFlashModuleFpa(handle(), id), OXA_SUCCESS) << Log();
  }
  EXPECT_TRUE(Flash() == before);
  EXPECT_EQ(Log().find("erase failed"), std::string::npos);
}

TEST_F(NorlModelFlashGuards, VersionTextAndRollbackCheckRefuseWhatTheyCannotUse) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(_OxaNorlGetFirmwareVersion(handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlCheckRollback(nullptr, 0), OXA_INVALID_PARAMETER);
  char text[64] = {};
  EXPECT_EQ(_OxaNorlGetFirmwareVersion(handle(), text), OXA_SUCCESS) << Log();
  EXPECT_EQ(std::string(text).rfind("FW:", 0), 0u) << text;
  EXPECT_EQ(_OxaNorlCheckRollback(handle(), 0), OXA_SUCCESS) << Log();
}

}  // namespace
}  // namespace norl_test
