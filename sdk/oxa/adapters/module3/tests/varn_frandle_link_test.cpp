// The Frandle PHY init choosing the link operations, and the link set-up:
// auto-negotiation control with its pipeline restart, laser and rate-select
// pins, on the simulated controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

using varn_test::PortRig;

using varn_test::kEsdp;
using varn_test::kAutoc;

// The same hardware structure is initialised again for each revision, so start_hw has to be
// assigned every time and not just when it is empty. Revision 0 alone gets its own start routine.
TEST(VarnFrandleSetUp, StartFollowsTheRevision) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  for (std::uint8_t revision : {0, 1, 2}) {
    rig.hw.revision_id = revision;
    ASSERT_EQ(varn_init_ops_frandle(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.mac.ops.start_hw, revision == 0 ? varn_start_hw_rev0_frandle : varn_start_hw_frandle);
  }
  EXPECT_EQ(rig.hw.mac.ops.reset_hw, varn_reset_hw_frandle);
  EXPECT_EQ(rig.hw.phy.ops.init, varn_init_phy_ops_frandle);
}

// Device id, dual-speed module and brastel mode together decide the operations. A dual-speed
// module on the SFP port gets the multispeed routine with pin-driven rate select, while the SFP_E
// port gets it without such a module and selects the rate by software.
TEST(VarnFrandleSetUp, LinkOperationsFollowTheMediaAndTheModule) {
  struct Case {
    std::uint16_t device_id;
    bool dual_speed;
    std::uint32_t brastel_mode;
    // Whether the laser operations are expected. Only the plain SFP rows have them; SFP_E goes
    // without, although it uses the multispeed fiber set-up.
    bool lasers;
    VARN_STATUS (*setup_link)(VARN_HW*, std::uint32_t, bool);
    void (*rate_select)(VARN_HW*, std::uint32_t);
  } cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, false, 0, true, varn_setup_mac_link_frandle, nullptr},
      {VARN_DEV_ID_FRANDLE_SFP, true, 0, true, varn_setup_mac_link_multispeed_fiber, varn_set_hard_rate_select_speed},
      {VARN_DEV_ID_FRANDLE_SFP_E, false, 0, false, varn_setup_mac_link_multispeed_fiber,
       varn_set_soft_rate_select_speed},
      {VARN_DEV_ID_FRANDLE_BACKPLANE_KR, false, 1, false, varn_setup_mac_link_brastel, nullptr},
      {VARN_DEV_ID_FRANDLE_BACKPLANE_KR, false, 2, false, varn_setup_mac_link_frandle, nullptr},
      {VARN_DEV_ID_FRANDLE_QSFP, false, 0, false, varn_setup_mac_link_frandle, nullptr},
  };
  for (const Case& c : cases) {
    PortRig rig(c.device_id);
    rig.hw.phy.dual_speed_module = c.dual_speed;
    rig.hw.phy.brastel_mode = c.brastel_mode;
    // Cleared first, so that a null in the table means the init chose no routine and a pointer
    // left by the rig cannot pass for a choice.
    rig.hw.mac.ops.set_rate_select_speed = nullptr;
    varn_init_mac_link_ops_frandle(&rig.hw);
    EXPECT_EQ(rig.hw.mac.ops.setup_link, c.setup_link) << std::hex << c.device_id << " " << c.dual_speed;
    EXPECT_EQ(rig.hw.mac.ops.set_rate_select_speed, c.rate_select) << std::hex << c.device_id;
    EXPECT_EQ(rig.hw.mac.ops.flap_tx_laser != nullptr, c.lasers) << std::hex << c.device_id;
    EXPECT_EQ(rig.hw.mac.ops.disable_tx_laser != nullptr, c.lasers);
    // The multispeed routine takes over setup_link, so the single-speed routine has to remain
    // reachable through setup_mac_link.
    if (c.dual_speed) EXPECT_EQ(rig.hw.mac.ops.setup_mac_link, varn_setup_mac_link_frandle);
  }
}

// An empty cage is a normal state: init succeeds with type VARN_PHY_NONE and still selects a link
// set-up routine.
TEST(VarnFrandlePhyInit, NoPhyAndNoModuleIsTypeNone) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", false}});
  EXPECT_EQ(varn_init_phy_ops_frandle(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.phy.type, VARN_PHY_NONE);
  EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_mac_link_frandle);
}

TEST(VarnFrandlePhyInit, AnUnsupportedModuleFailsButTheLinkOperationsAreChosen) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr_foreign"}});
  // Both pointers are cleared so that the checks below show they were filled in by this init, even
  // though it returned an error.
  rig.hw.mac.ops.setup_link = nullptr;
  rig.hw.mac.ops.flap_tx_laser = nullptr;
  EXPECT_EQ(varn_init_phy_ops_frandle(&rig.hw), VARN_ERR_SFP_NOT_SUPPORTED);
  EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_mac_link_frandle);
  EXPECT_NE(rig.hw.mac.ops.flap_tx_laser, nullptr);
}

TEST(VarnFrandlePhyInit, AModulePortHasNoPhyReset) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}});
  // The rig supplies a reset operation to begin with, which proves that init removed it and that
  // it was not simply missing.
  ASSERT_NE(rig.hw.phy.ops.reset, nullptr);
  EXPECT_EQ(varn_init_phy_ops_frandle(&rig.hw), VARN_SUCCESS);
  EXPECT_NE(rig.hw.phy.sfp_type, VARN_SFP_UNKNOWN);
  EXPECT_EQ(rig.hw.phy.ops.reset, nullptr);
}

// A module is plugged into the simulated port on purpose. Because sfp_type stays unknown and the
// error is not the unsupported-module one, the copper path is shown not to have probed it.
TEST(VarnFrandlePhyInit, ACopperPortWithoutItsPhyDoesNotLookForAModule) {
  PortRig rig(VARN_DEV_ID_FRANDLE_COPPER, {{"module", "sr"}});
  const VARN_STATUS status = varn_init_phy_ops_frandle(&rig.hw);
  EXPECT_NE(status, VARN_SUCCESS);
  EXPECT_NE(status, VARN_ERR_SFP_NOT_SUPPORTED);
  EXPECT_EQ(rig.hw.phy.sfp_type, VARN_SFP_UNKNOWN);
  // The copper operations are chosen although the PHY was not found, so a failing init still
  // leaves the pointers of the right media type.
  EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_copper_link_frandle);
  EXPECT_EQ(rig.hw.mac.ops.get_link_capabilities, varn_get_copper_link_capabilities_generic);
}

// ---- pins ----

TEST(VarnFrandlePins, HardRateSelectDrivesSdpFiveAndRefusesOtherSpeeds) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  varn_set_hard_rate_select_speed(&rig.hw, VARN_LINK_SPEED_10GB);
  // Bit 5 is the rate-select level, high for 10 Gb/s and low for 1 Gb/s. Bit 13 must stay set in
  // both cases.
  EXPECT_EQ(rig.Rd(kEsdp) & 0x2020u, 0x2020u);
  varn_set_hard_rate_select_speed(&rig.hw, VARN_LINK_SPEED_1GB);
  EXPECT_EQ(rig.Rd(kEsdp) & 0x2020u, 0x2000u);
  // Drops the writes recorded so far, so the empty list below speaks for the 100 Mb/s call alone,
  // which must not touch the pins.
  rig.Forget();
  varn_set_hard_rate_select_speed(&rig.hw, VARN_LINK_SPEED_100MB);
  EXPECT_TRUE(rig.WritesTo(kEsdp).empty());
}

TEST(VarnFrandlePins, TheLaserFlapsOnlyWhenPending) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}});
  const sim::VarnI2c& cage = rig.device().model().i2c();
  varn_tx_laser_disable_multispeed_fiber(&rig.hw);
  // Bit 3 set turns the transmitter off. The cage is checked as well, to show that the register
  // bit really reaches the module.
  EXPECT_NE(rig.Rd(kEsdp) & 0x8u, 0u);
  EXPECT_TRUE(cage.transmitter_disabled());
  varn_tx_laser_enable_multispeed_fiber(&rig.hw);
  EXPECT_EQ(rig.Rd(kEsdp) & 0x8u, 0u);
  EXPECT_FALSE(cage.transmitter_disabled());
  // A vetoed port leaves the laser on.
  rig.Wr(0x042D0, 1);
  // Bit 0 of register 0x042D0 is the veto. While it is set the disable request is ignored, and it
  // is cleared again so that it does not block the flap tests below.
  varn_tx_laser_disable_multispeed_fiber(&rig.hw);
  EXPECT_FALSE(cage.transmitter_disabled());
  rig.Wr(0x042D0, 0);
  rig.Forget();
  // The flag decides whether a flap does anything: when it is false, not a single pin write is
  // made.
  rig.hw.mac.laser_flap_pending = false;
  varn_flap_tx_laser_multispeed_fiber(&rig.hw);
  EXPECT_TRUE(rig.WritesTo(kEsdp).empty());
  rig.hw.mac.laser_flap_pending = true;
  varn_flap_tx_laser_multispeed_fiber(&rig.hw);
  // A flap is exactly two writes, laser off and then laser on. It clears the pending flag, so a
  // second call without a new request would do nothing.
  const std::vector<std::uint32_t> writes = rig.WritesTo(kEsdp);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0] & 0x8u, 0u);
  EXPECT_EQ(writes[1] & 0x8u, 0u);
  EXPECT_FALSE(rig.hw.mac.laser_flap_pending);
}

// ---- auto-negotiation control ----

TEST(VarnFrandleAutoc, ANewValueActsAfterThePipelineRestartWithItsLinkMode) {
  PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR);
  sim::VarnLink& link = rig.device().model().link();
  // Bits 13 to 15 hold the link mode, here 4; bit 16 is KR and bit 31 is KX4.
  const std::uint32_t value = 0x8000u | (1u << 16) | (1u << 31);
  const std::uint32_t before = link.active_autoc();
  rig.Wr(kAutoc, value);  // a plain write: the link does not follow yet
  EXPECT_EQ(link.active_autoc(), before);
  rig.Forget();
  EXPECT_EQ(varn_write_autoneg_control_frandle(&rig.hw, value, false), VARN_SUCCESS);
  const std::vector<std::uint32_t> writes = rig.WritesTo(kAutoc);
  // The order matters: first the new value, then a restart with the top link-mode bit flipped,
  // then the real mode with the restart bit, 12. For mode 4 the flipped field is 0x8000 ^ 0x8000 =
  // 0, and the link takes up the value after this sequence.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], value);
  EXPECT_EQ(writes[1] & 0xE000u, 0x0000u);  // top link-mode bit flipped, with a restart
  EXPECT_NE(writes[1] & (1u << 12), 0u);
  EXPECT_EQ(writes[2], value | (1u << 12));
  EXPECT_EQ(link.active_autoc(), value | (1u << 12));
}

TEST(VarnFrandleAutoc, ARestartThatNeverNegotiatesFailsButRestoresTheLinkMode) {
  // With negotiation stuck, the wait after the flipped mode fails. The proper link mode still has
  // to be written back, or the port would stay in the temporary one.
  PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR, {{"link", {{"autoneg_stuck", true}}}});
  const std::uint32_t value = 0xC000u | (1u << 30);
  EXPECT_EQ(varn_write_autoneg_control_frandle(&rig.hw, value, false), VARN_ERR_RESET_FAILED);
  EXPECT_EQ(rig.Rd(kAutoc), value | (1u << 12));
}

TEST(VarnFrandleAutoc, SpeedsOutsideTheCapabilitiesWriteNothing) {
  PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR, {{"link", {{"autoc", 0xC000u | (1u << 16) | (1u << 30)}}}});
  // The link set-up writes AUTOC through this pointer, so the Frandle routine is installed to get
  // the real restart sequence.
  rig.hw.mac.ops.write_autoneg_control = varn_write_autoneg_control_frandle;
  // 100 Mb/s is not among the speeds this link mode offers, so nothing remains to set up and the
  // call fails before any write.
  EXPECT_EQ(varn_setup_mac_link_frandle(&rig.hw, VARN_LINK_SPEED_100MB, false), VARN_ERR_LINK_SETUP);
  EXPECT_TRUE(rig.WritesTo(kAutoc).empty());
  // 1G only: KR and KX4 go, KX stays.
  EXPECT_EQ(varn_setup_mac_link_frandle(&rig.hw, VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  // Bit 16 is KR, bit 31 is KX4 and bit 30 is KX. KR and KX4 carry 10 Gb/s and are removed,
  // leaving just bit 30.
  EXPECT_EQ(rig.Rd(kAutoc) & ((1u << 16) | (1u << 30) | (1u << 31)), 1u << 30);
}

TEST(VarnFrandleAutoc, TenGigabitKeepsKrOnlyOutsideADownshift) {
  const std::uint32_t saved = 0x8000u | (1u << 16) | (1u << 31) | (1u << 30);
  for (bool downshift : {false, true}) {
    // The register starts with KX alone, while the saved value has all three bits. KR and KX4 in
    // the result can therefore only come from the saved settings, and KX goes because 1 Gb/s was
    // not requested.
    PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR, {{"link", {{"autoc", 0x8000u | (1u << 30)}}}});
    rig.hw.mac.ops.write_autoneg_control = varn_write_autoneg_control_frandle;
    rig.hw.mac.saved_autoneg_control = saved;
    rig.hw.mac.link_settings_saved = true;
    // While a downshift is active KR is held back, so 10 Gb/s is offered through KX4 alone: bit 31
    // without bit 16.
    rig.hw.phy.brastel_active = downshift;
    EXPECT_EQ(varn_setup_mac_link_frandle(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
    EXPECT_EQ(rig.Rd(kAutoc) & ((1u << 16) | (1u << 31) | (1u << 30)),
              downshift ? (1u << 31) : ((1u << 16) | (1u << 31)));
  }
}

// With the partner down no attempt brings up a link. The routine first tries with KR, then without
// it, and must finally put KR back so that the port is not left with reduced abilities.
TEST(VarnFrandleAutoc, ADownshiftWithoutLinkDropsKrThenRestoresIt) {
  const std::uint32_t all = 0x8000u | (1u << 16) | (1u << 31) | (1u << 30);
  PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR,
              {{"link", {{"autoc", all}}}, {"link_partner", {{"up", false}, {"speed", "10G"}}}});
  rig.hw.mac.ops.write_autoneg_control = varn_write_autoneg_control_frandle;
  rig.hw.mac.saved_autoneg_control = all;
  rig.hw.mac.link_settings_saved = true;
  EXPECT_EQ(varn_setup_mac_link_brastel(&rig.hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  const std::vector<std::uint32_t> writes = rig.WritesTo(kAutoc);
  // Each restart makes three AUTOC writes, so writes[0] is the first value of the attempt without
  // KR and writes[3] the first value of the one that restores it. The opening attempt adds none,
  // as the register already holds the wanted value.
  ASSERT_EQ(writes.size(), 6u);  // two pipeline restarts: without KR, then with it
  EXPECT_EQ(writes[0] & (1u << 16), 0u);
  EXPECT_NE(writes[0] & (1u << 31), 0u);
  EXPECT_EQ(writes[3] & (1u << 16), 1u << 16);
  EXPECT_EQ(rig.Rd(kAutoc) & all, all);
  // The downshift flag must be cleared along with KR coming back; left set, it would keep KR out
  // of the next 10 Gb/s set-up.
  EXPECT_FALSE(rig.hw.phy.brastel_active);
  // The advertised speeds keep both requested values, although the link never came up.
  EXPECT_EQ(rig.hw.phy.advertised_speeds, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB);
}

}  // namespace
