// The statuses the 100G module's entry points give before doing any work: an
// adapter open or a rollback check without a valid handle, a firmware version
// asked for without a place for its text, and the failed update of a module
// the adapter does not have, which names the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_pfa.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

namespace norl_test {
namespace {

TEST(NorlGuardStatuses, NoHandleIsRefusedBeforeAnythingIsTouched) {
  EXPECT_EQ(_OxaNorlInitializeAdapter(nullptr, nullptr, nullptr, 0), NORL_OXA_INVALID_HANDLE);
  OXA_ADAPTER_HANDLE none = nullptr;
  EXPECT_EQ(_OxaNorlInitializeAdapter(nullptr, nullptr, &none, 0), NORL_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaNorlCheckRollback(nullptr, 0), OXA_INVALID_PARAMETER);
}

class NorlGuardUpdate : public NorlModuleTest {
 protected:
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<std::uint8_t> image = BuildImage(SmallLayout());
    PutPfa(image, MakePfa());
    fw().SetFlash(image);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    dev().ClearCommands();
  }
};

// The failure code carries the module id's low byte, all eight bits of it.
TEST_F(NorlGuardUpdate, AnUnknownModuleFailsWithItsIdInTheCode) {
  std::uint8_t data[16] = {};
  for (const std::uint32_t id : {0x25u, 0xE3u, 0x1FFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle(), OXA_FLASH_MODULE_ID(id), 0, data, sizeof data, 0x2080),
              0xC86A2F00u | (id & 0xFF));
  }
  EXPECT_TRUE(dev().Commands().empty());
}

TEST_F(NorlGuardUpdate, AFirmwareVersionWithoutTextIsRefusedUnasked) {
  EXPECT_EQ(_OxaNorlGetFirmwareVersion(handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(dev().Commands().empty());
  char text[NORL_FW_VERSION_TEXT_SIZE] = {};
  EXPECT_EQ(_OxaNorlGetFirmwareVersion(handle(), text), OXA_SUCCESS) << Log();
  EXPECT_EQ(std::string(text).rfind("FW:", 0), 0u) << text;
}

}  // namespace
}  // namespace norl_test
