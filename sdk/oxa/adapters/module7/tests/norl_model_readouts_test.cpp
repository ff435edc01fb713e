// Read-outs of a 100G adapter on the simulated controller: with the
// firmware in recovery mode the NVM version text and the ETrack id come from
// the flash's valid Shadow RAM bank (words 0x18, 0x29, 0x2D and 0x2E of the
// bank); and the arguments
// the firmware log and the netlist version refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_eeprom_version.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"

namespace norl_test {
namespace {

class NorlModelReadouts : public NorlModelAdapterTest {};

TEST_F(NorlModelReadouts, InRecoveryVersionAndETrackComeFromTheValidBank) {
  config_.firmware_state = 0x0B;  // recovery mode 1
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_TRUE(_OxaNorlIsInRecoveryMode(handle()));
  const sim::NorlImageOptions image = SmallSignedImageOptions(kFlashSize);
  char text[64] = {};
  ASSERT_EQ(OxaGetNvmVersionString(handle(), text), OXA_SUCCESS) << Log();
  char expected[64];
  std::snprintf(expected, sizeof expected, "%x.%02x MAP%x.%02x", image.nvm_version >> 12, image.nvm_version & 0xFF,
                image.map_version >> 12, image.map_version & 0xFF);
  EXPECT_STREQ(text, expected);
  std::uint32_t etrack = 0;
  ASSERT_EQ(OxaReadETrackId(handle(), &etrack), OXA_SUCCESS) << Log();
  EXPECT_EQ(etrack, image.etrack_id);
}

// The firmware log command carries a 16-bit size: a larger one, or no
// buffer, is refused unsent (the admin queue runs: the port tool's flags).
TEST_F(NorlModelReadouts, AFirmwareLogPastSixteenBitsIsRefusedUnsent) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> buffer(0x10000);
  model().RecordCommands(true);
  model().ClearCommandsSeen();
  EXPECT_EQ(_OxaNorlGetFwLog(handle(), 0x10000, buffer.data()), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlGetFwLog(handle(), 16, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(model().commands_seen().empty());
  (void)_OxaNorlGetFwLog(handle(), 4096, buffer.data());
  EXPECT_EQ(model().commands_seen().size(), 1u);
}

// A null text is refused before anything is read.
TEST_F(NorlModelReadouts, TheNetlistVersionNeedsAText) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(_OxaNorlGetFlashModuleVersionStringFromBuffer(handle(), nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace norl_test
