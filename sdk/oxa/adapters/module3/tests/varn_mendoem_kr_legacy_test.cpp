// The older KR set-up of the MendoEM internal PHY, which no operation slot
// holds: its four read-modify-writes on the port's own copy of each register,
// and the first failing sideband access ending it.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_test {
namespace kr_legacy {
namespace {

sim::VarnMendoem& Sideband(PortRig& rig) { return *rig.device().model().mendoem(); }

TEST(VarnMendoemKrLegacy, ForcesTenGigabitAndSetsTheThreeConfigurationFields) {
  for (const std::uint32_t lan : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "port " << lan);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
    rig.hw.bus.lan_id = lan;
    const std::uint32_t at = 0x4000 * lan;
    sim::VarnMendoem& sb = Sideband(rig);
    // Auto-negotiation on, 1 Gb/s forced, 10 Gb/s advertised; other bits kept.
    sb.SetRegister(0x420C + at, 0x20040300u);
    sb.SetRegister(0x4010 + at, 0x00000001u);
    sb.SetRegister(0x4E00 + at, 0x00000005u);
    sb.SetRegister(0x4B00 + at, 0x00000010u);
    const std::uint32_t other = 0x4000 * (1 - lan);
    sb.SetRegister(0x4010 + other, 0);

    ASSERT_EQ(varn_setup_kr_legacy_Mendoem(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(sb.Register(0x420C + at), 0x00040400u);
    EXPECT_EQ(sb.Register(0x4010 + at), 0x00000A01u);
    EXPECT_EQ(sb.Register(0x4E00 + at), 0x00030005u);
    EXPECT_EQ(sb.Register(0x4B00 + at), 0x00000014u);
    EXPECT_EQ(sb.Register(0x4010 + other), 0u);
  }
}

TEST(VarnMendoemKrLegacy, TheFirstFailingAccessIsReturnedAndEndsIt) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, {{"mendoem", {{"error_code", 0x5A}}}});
  EXPECT_EQ(varn_setup_kr_legacy_Mendoem(&rig.hw), VARN_ERR_PHY);
  // Only the link control read reached the window.
  EXPECT_EQ(rig.WritesTo(0x11144).size(), 1u);
  EXPECT_TRUE(rig.WritesTo(0x11148).empty());
}

}  // namespace
}  // namespace kr_legacy
}  // namespace varn_test
