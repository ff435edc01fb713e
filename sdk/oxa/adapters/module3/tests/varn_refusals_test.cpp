// Steps of the 10G shared code that must stop at a failed or doubtful input:
// an option ROM version whose second word cannot be read, a 1G PCS
// negotiation flagged as timed out even though it reports completion, and
// stopping an LED blink when the auto-negotiation control cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"

namespace varn_test {
namespace {

std::vector<std::uint16_t> g_refusal_words;
int g_unreadable = -1;

VARN_STATUS ReadRefusalWord(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  if (offset >= g_refusal_words.size() || offset == g_unreadable) return VARN_ERR_EEPROM;
  *data = g_refusal_words[offset];
  return VARN_SUCCESS;
}

TEST(VarnRefusals, OptionRomVersionNeedsBothOfItsWords) {
  VARN_HW hw;
  std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
  hw.mac.type = VARN_MAC_YARVEL;
  hw.eeprom.size_words = 0x400;
  hw.eeprom.ops.read = &ReadRefusalWord;
  // The boot block pointer at 0x17; the version words at +131 and +132.
  g_refusal_words.assign(0x400, 0);
  g_refusal_words[0x17] = 0x100;
  g_refusal_words[0x100 + 131] = 0x0102;
  g_refusal_words[0x100 + 132] = 0x0304;
  for (int unreadable : {-1, 0x100 + 132, 0x100 + 131}) {
    SCOPED_TRACE(unreadable);
    g_unreadable = unreadable;
    VARN_NVM_VERSION version{};
    version.or_valid = true;
    varn_get_option_rom_version_generic(&hw, &version);
    EXPECT_EQ(version.or_valid, unreadable == -1);
  }
  g_unreadable = -1;
}

TEST(VarnRefusals, PcsNegotiationFlaggedTimedOutIsNotUsed) {
  // The PCS reports completion and the time-out together; both partners
  // offer symmetric pause.
  constexpr std::uint32_t kPcsStatus = 0x420C, kPcsAdvert = 0x4218, kPcsPartner = 0x421C;
  constexpr std::uint32_t kComplete = 1u << 16, kTimedOut = 1u << 18, kSym = 0x80;
  FakeDevice device;
  DeviceRoutes routes(&device);
  VARN_HW hw;
  std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
  hw.mac.type = VARN_MAC_FRANDLE;
  hw.reg_table = &varn_reg_table_sulvek_frandle;
  device.regs[kPcsAdvert] = kSym;
  device.regs[kPcsPartner] = kSym;
  for (std::uint32_t status : {kComplete, kComplete | kTimedOut, 0u, kTimedOut}) {
    SCOPED_TRACE(status);
    device.regs[kPcsStatus] = status;
    hw.flow_control.requested_mode = VARN_FC_FULL;
    hw.flow_control.current_mode = VARN_FC_NONE;
    const VARN_STATUS result = varn_fc_autoneg_fiber(&hw);
    if (status == kComplete) {
      EXPECT_EQ(result, VARN_SUCCESS);
      EXPECT_EQ(hw.flow_control.current_mode, VARN_FC_FULL);
    } else {
      EXPECT_EQ(result, VARN_ERR_FC_NOT_NEGOTIATED);
      EXPECT_EQ(hw.flow_control.current_mode, VARN_FC_NONE);
    }
  }
}

VARN_STATUS AutocUnreadable(VARN_HW*, bool*, std::uint32_t*) { return VARN_ERR_SWFW_SYNC; }
VARN_STATUS AutocUnwritable(VARN_HW*, std::uint32_t, bool) { return VARN_ERR_SWFW_SYNC; }

TEST(VarnRefusals, BlinkStopWithoutTheAutonegControlLeavesTheLedsAlone) {
  constexpr std::uint32_t kLedControl = 0x200;
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read fails" : "write fails");
    PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
    ASSERT_EQ(varn_blink_led_start(&rig.hw, 1), VARN_SUCCESS);
    const std::uint32_t blinking = rig.Rd(kLedControl);
    if (reading) {
      rig.hw.mac.ops.read_autoneg_control = &AutocUnreadable;
    } else {
      rig.hw.mac.ops.write_autoneg_control = &AutocUnwritable;
    }
    rig.Forget();
    EXPECT_EQ(varn_blink_led_stop(&rig.hw, 1), VARN_ERR_SWFW_SYNC);
    EXPECT_TRUE(rig.WritesTo(kLedControl).empty());
    EXPECT_EQ(rig.Rd(kLedControl), blinking);
  }
}

}  // namespace
}  // namespace varn_test
