// The embedded Mendo members over the simulated controller: the sideband
// window and its firmware form, the PHY token and the syncs, the firmware's
// PHY requests, the MAC reset and internal-PHY link, flow control, the
// external PHYs, and the SFP port's retimer behind its port expander.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/devices/varn_mendoem.h"
#include "sim/devices/varn_retimer.h"

namespace varn_test {
namespace {

// A command is counted by its write to the control register, so tests count those writes to tell
// an access that reached the window from one that was given up earlier or was sent through the
// firmware instead.
constexpr std::uint32_t kWindowControl = 0x11144;
constexpr std::uint32_t kWindowData = 0x11148;

// The reference points into the rig's own model, so it must not outlive the rig. It also needs a
// rig built for a device whose model has this part, because the pointer is dereferenced unchecked.
sim::VarnMendoem& Sideband(PortRig& rig) { return *rig.device().model().mendoem(); }
// Mask 0x1C0F keeps bits 0-3 and 10-12 of the sync word. That covers the whole 0x1806 mask (bits
// 1, 2, 11 and 12) used by the SFP tests, so a zero here means none of those was left taken. The
// PHY token is not part of this word and is checked through token_held().
std::uint32_t HeldSync(PortRig& rig) { return rig.device().model().adapter().sync_bits() & 0x1C0F; }

// ---- sideband window ----

TEST(VarnMendoemWindow, WriteAndReadReachTheInternalPhyAndFreeTheSync) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  ASSERT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x420C, 0, 0x20040000), VARN_SUCCESS);
  // The model's register is read directly before the driver reads it back, so a write and a read
  // that shared the same addressing mistake could not hide each other.
  EXPECT_EQ(Sideband(rig).Register(0x420C), 0x20040000u);
  std::uint32_t value = 0;
  ASSERT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x420C, 0, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x20040000u);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemWindow, ATimeOutGivesMinusThreeWithoutAnyWindowWrite) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, {{"mendoem", {{"window_stuck", true}}}});
  const std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x420C, 0, 1), VARN_ERR_PHY);
  // One wait: 100 polls 10 us apart.
  EXPECT_EQ(rig.device().NowUs() - start, 1000u);
  // The pattern is planted so that a failed read which still stored something would show. Callers
  // can rely on their variable keeping its old value when the status is an error.
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x420C, 0, &value), VARN_ERR_PHY);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_TRUE(rig.WritesTo(kWindowControl).empty());
  EXPECT_TRUE(rig.WritesTo(kWindowData).empty());
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemWindow, ErrorBitsFailTheAccessAndKeepTheCallersData) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, {{"mendoem", {{"error_code", 0x5A}}}});
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x420C, 0, &value), VARN_ERR_PHY);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x420C, 0, 7), VARN_ERR_PHY);
  // Unlike a time-out, which is noticed before anything is written, error bits appear only after
  // the command went out. The empty access list above shows that neither the read nor the write
  // touched an internal-PHY register, so a failed write leaves the old value in place.
  EXPECT_TRUE(Sideband(rig).accesses().empty());
  // Both commands reached the window: the failure came from the error bits.
  EXPECT_EQ(rig.WritesTo(kWindowControl).size(), 2u);
}

TEST(VarnMendoemWindow, MendoEmAUsesTheWindowOnlyOnItsOneGigabitBackplanePorts) {
  {
    // The device id alone decides which pair of sideband functions is installed. This port gets
    // the window versions, while the backplane port below gets the firmware versions together with
    // its own sync function, which also deals with the PHY token.
    PortRig kx(VARN_DEV_ID_MENDOEM_A_KX_1G_A);
    EXPECT_EQ(kx.hw.mac.ops.read_gemdrak_sb_reg, varn_read_gemdrak_sb_reg_mendo);
    EXPECT_EQ(kx.hw.mac.ops.write_gemdrak_sb_reg, varn_write_gemdrak_sb_reg_mendo);
  }
  PortRig kr(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
  EXPECT_EQ(kr.hw.mac.ops.read_gemdrak_sb_reg, varn_read_gemdrak_sb_reg_mendoa);
  EXPECT_EQ(kr.hw.mac.ops.acquire_swfw_sync, varn_acquire_swfw_sync_Mendoa);
}

TEST(VarnMendoemFirmwareSideband, TheFirmwareWritesAndReadsTheRegisterWithoutTheWindow) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE, {{"lan_id", 1}});
  // The port number is given twice, once to the model and once to the driver's bus data, and the
  // two must agree. Port 1's register copies lie 0x4000 above port 0's, so 0x822C is port 1's
  // 0x422C. The address is passed in full and the sideband call adds no offset of its own.
  rig.hw.bus.lan_id = 1;
  ASSERT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x822C, 0, 0x30000001), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).Register(0x822C), 0x30000001u);
  std::uint32_t value = 0;
  ASSERT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x822C, 0, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x30000001u);
  EXPECT_TRUE(rig.WritesTo(kWindowControl).empty());
}

TEST(VarnMendoemFirmwareSideband, AnOversizedReplyFailsAndLeavesTheCallersData) {
  // The reply claims more data than the driver accepts. It must be refused before anything is
  // copied out, so the caller sees the host-interface error and its old value.
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE, {{"host_interface_oversize", 40}});
  std::uint32_t value = 0x600DF00D;
  EXPECT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x422C, 0, &value), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(value, 0x600DF00Du);
}

TEST(VarnMendoemFirmwareSideband, RepliesShorterThanTheirDataAreRefused) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"mendoem", {{"short_replies", true}}}});
  std::uint32_t value = 0x600DF00D;
  EXPECT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x422C, 0, &value), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(value, 0x600DF00Du);
  // Four different values let the checks below notice a partial copy at either end of the array,
  // since a short reply could have filled the first words before the driver gave up.
  std::uint32_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(varn_fw_phy_request(&rig.hw, VARN_FW_PHY_INFO, data), VARN_ERR_HOST_INTERFACE_COMMAND);
  EXPECT_EQ(data[0], 1u);
  EXPECT_EQ(data[3], 4u);
  // A malformed reply ends the request after one try. A well-formed reply saying that the PHY
  // cannot be reached is treated differently and repeated, as the fifty-request test shows.
  EXPECT_EQ(Sideband(rig).phy_requests().size(), 1u);  // not retried
}

// ---- PHY token and syncs ----

TEST(VarnMendoemSync, TheTokenMaskAloneTakesOnlyTheToken) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G);
  // The token is granted by the firmware and the sync bits live in the controller, so one acquire
  // call may take either or both depending on its mask. With the token bit alone, no sync bit may
  // stay set afterwards.
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_TOKEN), VARN_SUCCESS);
  EXPECT_TRUE(Sideband(rig).token_held());
  EXPECT_EQ(HeldSync(rig), 0u);
  varn_mac_release_swfw_sync(&rig.hw, VARN_SYNC_TOKEN);
  EXPECT_FALSE(Sideband(rig).token_held());
  // Without bit 30 it is the plain sync: no token request at all.
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_PHY0), VARN_SUCCESS);
  EXPECT_EQ(HeldSync(rig), VARN_SYNC_PHY0);
  // The count is still 1 from the first acquire, which proves that the second one, without the
  // token bit, did not go to the firmware.
  EXPECT_EQ(Sideband(rig).token_requests(), 1u);
  varn_mac_release_swfw_sync(&rig.hw, VARN_SYNC_PHY0);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemSync, ABusyTokenIsAskedForAgainUntilTheFirmwareGivesIt) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G, {{"mendoem", {{"token_busy", 3}}}});
  ASSERT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_TOKEN | VARN_SYNC_PHY0), VARN_SUCCESS);
  // Three busy answers and then the grant make four requests. Busy is the answer that is worth
  // repeating; the caller sees success and holds both the token and the PHY sync.
  EXPECT_EQ(Sideband(rig).token_requests(), 4u);
  EXPECT_TRUE(Sideband(rig).token_held());
  EXPECT_EQ(HeldSync(rig), VARN_SYNC_PHY0);
  varn_mac_release_swfw_sync(&rig.hw, VARN_SYNC_TOKEN | VARN_SYNC_PHY0);
  EXPECT_EQ(HeldSync(rig), 0u);
  // Release must use the same mask as acquire. Although four requests were sent, only the granted
  // one has to be given back, so one release is expected.
  EXPECT_EQ(Sideband(rig).token_releases(), 1u);
}

TEST(VarnMendoemSync, ATokenThatNeverComesEndsAfterItsTriesWithNothingHeld) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G, {{"mendoem", {{"token_stuck", true}}}});
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_TOKEN | VARN_SYNC_PHY0), VARN_ERR_TOKEN_RETRY);
  // The retry loop is bounded: after 999 busy answers it gives up with its own error code. The PHY
  // sync is free again by then, so a caller that gets this error holds nothing and must not
  // release.
  EXPECT_EQ(Sideband(rig).token_requests(), 999u);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemSync, AnyOtherTokenAnswerIsNotRetried) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G, {{"host_interface_status", 0x02}});
  // A status other than busy is taken as final, so the firmware is asked once. As with the
  // exhausted retries, the sync taken for the attempt is dropped before the error is returned.
  EXPECT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_TOKEN | VARN_SYNC_PHY0), VARN_ERR_FW_RESP_INVALID);
  EXPECT_EQ(Sideband(rig).token_requests(), 1u);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemSync, OnlyPortOneDrivesTheI2cSelectPin) {
  for (unsigned lan : {0u, 1u}) {
    SCOPED_TRACE(lan);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_SFP, {{"lan_id", lan}});
    rig.hw.bus.lan_id = static_cast<std::uint8_t>(lan);
    ASSERT_EQ(varn_mac_acquire_swfw_sync(&rig.hw, VARN_SYNC_I2C0), VARN_SUCCESS);
    // Bit 1 of this register is the select pin. Port 1 raises it while it holds the I2C sync and
    // lowers it on release, so pin and sync have to change together; port 0 leaves the pin alone.
    EXPECT_EQ((rig.Rd(kEsdp) & 0x2) != 0, lan == 1);
    varn_mac_release_swfw_sync(&rig.hw, VARN_SYNC_I2C0);
    EXPECT_EQ(rig.Rd(kEsdp) & 0x2, 0u);
    // Reading the pin low on port 0 would not prove that it was untouched, so the write log is
    // checked as well: it must be empty for port 0 and not empty for port 1.
    EXPECT_EQ(rig.WritesTo(kEsdp).empty(), lan == 0);
  }
}

// ---- firmware PHY requests and the firmware-managed PHY ----

TEST(VarnMendoemFirmwarePhy, AFirmwareThatCannotReachItsPhyIsAskedFiftyTimes) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"mendoem", {{"phy_silent", true}}}});
  std::uint32_t data[4] = {0, 0, 0, 0};
  EXPECT_EQ(varn_fw_phy_request(&rig.hw, VARN_FW_PHY_LINK_INFO, data), VARN_ERR_HOST_INTERFACE_COMMAND);
  // The firmware answers here but reports that its PHY did not, which may pass with time, so the
  // same request is sent up to 50 times before the host-interface error is returned.
  EXPECT_EQ(Sideband(rig).phy_requests().size(), 50u);
}

TEST(VarnMendoemFirmwarePhy, IdentificationReadsIdRevisionAndSpeeds) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"lan_id", 1}});
  rig.hw.bus.lan_id = 1;
  // Cleared first so that the 0x2A expected below can only have come from this call, which copies
  // the speeds reported by the firmware into both the supported and the advertised field.
  rig.hw.phy.advertised_speeds = 0;
  ASSERT_EQ(varn_identify_phy_fw_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.phy.type, 28u);
  EXPECT_EQ(rig.hw.phy.id, 0x01410CC0u);
  EXPECT_EQ(rig.hw.phy.revision, 2u);
  EXPECT_EQ(rig.hw.phy.supported_speeds, 0x2Au);
  EXPECT_EQ(rig.hw.phy.advertised_speeds, 0x2Au);
  // The semaphore follows the port number: port 1 must take PHY1. With the other port's bit, two
  // ports could work on one PHY at the same time.
  EXPECT_EQ(rig.hw.phy.semaphore_mask, VARN_SYNC_PHY1);
}

TEST(VarnMendoemFirmwarePhy, AnAllOnesIdIsRefused) {
  PortRig blank(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"mendoem", {{"fw_phy_id", 0xFFFFFFFFu}}}});
  EXPECT_EQ(varn_identify_phy_fw_Mendoem(&blank.hw), VARN_ERR_PHY_ADDR_INVALID);
}

TEST(VarnMendoemFirmwarePhy, LinkSetUpSendsSpeedsPauseAndEeeAndReportsOverTemperature) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_B);
  rig.hw.phy.advertised_speeds = VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB;
  rig.hw.flow_control.requested_mode = VARN_FC_TX_PAUSE;
  ASSERT_EQ(varn_setup_fw_link(&rig.hw), VARN_SUCCESS);
  // The parts do not overlap and join to 0x590006. The low 0x06 is the two advertised speeds, and
  // 0x100000 is the EEE bit, which a later test sees disappear when EEE is turned off.
  EXPECT_EQ(Sideband(rig).fw_setup_word(), 0x06u | 0x10000u | 0x480000u | 0x100000u);
  rig.hw.flow_control.requested_mode = VARN_FC_RX_PAUSE;
  // Receive-only pause cannot be advertised as such: the pause bits for it are the same as for
  // full flow control. Strict mode therefore refuses it, and does so before the firmware is asked,
  // which is why the request count must not move.
  rig.hw.flow_control.strict_ieee = true;
  const std::size_t sent = Sideband(rig).phy_requests().size();
  EXPECT_EQ(varn_setup_fw_link(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  EXPECT_EQ(Sideband(rig).phy_requests().size(), sent);
  // Strict mode has to be lifted first, or the call would stop at the pause check and never learn
  // about the temperature.
  rig.hw.flow_control.strict_ieee = false;
  Sideband(rig).set_overtemp(true);
  EXPECT_EQ(varn_setup_fw_link(&rig.hw), VARN_ERR_OVERTEMP);
}

TEST(VarnMendoemFirmwarePhy, OverTemperatureStopsThePhy) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A);
  EXPECT_EQ(varn_check_overtemp_fw_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_TRUE(Sideband(rig).fw_phy_powered());
  Sideband(rig).set_overtemp(true);
  EXPECT_EQ(varn_check_overtemp_fw_Mendoem(&rig.hw), VARN_ERR_OVERTEMP);
  EXPECT_FALSE(Sideband(rig).fw_phy_powered());
  // Reporting the heat is not enough; the driver must also send the power request. The last
  // request is examined because the temperature query comes before it.
  const auto& last = Sideband(rig).phy_requests().back();
  EXPECT_EQ(last.id, VARN_FW_PHY_POWER);
  EXPECT_EQ(last.data[0], 1u);
}

TEST(VarnMendoemFirmwarePhy, ResetRunsItsTwoRequestsThenTheSetUpAndEeeOnlyWhenItChanges) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A);
  rig.hw.phy.advertised_speeds = VARN_LINK_SPEED_1GB;
  ASSERT_EQ(varn_reset_phy_fw_Mendoem(&rig.hw), VARN_SUCCESS);
  std::vector<std::uint16_t> ids;
  for (const auto& r : Sideband(rig).phy_requests()) ids.push_back(r.id);
  // The order matters: the two reset requests, 5 and 1, come first and the link set-up, 2,
  // follows. The reset wipes the PHY's settings, so a set-up sent earlier would be lost.
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{5, 1, 2}));
  ASSERT_NE(rig.hw.phy.eee_advertised, 0u);  // the set-up advertises EEE
  // varn_setup_eee applies a change by running the link set-up again through this slot, so it must
  // be filled before the calls below.
  rig.hw.phy.ops.setup_link = varn_setup_fw_link;
  EXPECT_EQ(varn_setup_eee(&rig.hw, true), VARN_SUCCESS);
  // EEE is already advertised after the reset, so asking for it again changes nothing and sends
  // nothing. Turning it off is a real change and costs one more set-up request, which takes the
  // total from 3 to 4.
  EXPECT_EQ(Sideband(rig).phy_requests().size(), 3u);
  EXPECT_EQ(varn_setup_eee(&rig.hw, false), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).phy_requests().size(), 4u);
  EXPECT_EQ(Sideband(rig).fw_setup_word() & 0x100000u, 0u);
  // With this flag the reset returns success without sending a request, so the firmware's PHY
  // keeps its present state and link.
  rig.hw.phy.no_reset = true;
  EXPECT_EQ(varn_reset_phy_fw_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).phy_requests().size(), 4u);
}

// ---- operation set-up by role ----

TEST(VarnMendoemSetUp, PhyInitInstallsEachPortKindsLinkAndRegisterOperations) {
  using PhySetup = VARN_STATUS (*)(VARN_HW*);
  using PhyRead = VARN_STATUS (*)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*);
  // One row for each port kind, with the PHY type and operations that init must choose. A null
  // setup_link is a valid result: the XFI port has no link set-up of its own at the PHY level, so
  // callers must allow for an empty slot.
  struct Case {
    std::uint16_t id;
    std::uint32_t type;
    PhySetup setup_link;
    PhyRead read_reg;
  } cases[] = {
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 4, varn_setup_kr_Mendoem, varn_read_phy_reg_stub_Mendoem},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, 5, varn_setup_kx4_Mendoem, varn_read_phy_reg_stub_Mendoem},
      {VARN_DEV_ID_MENDOEM_X_XFI, 6, nullptr, varn_read_phy_reg_stub_Mendoem},
      {VARN_DEV_ID_MENDOEM_A_SGMII_A, 28, varn_setup_fw_link, varn_read_phy_reg_mendoa},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    PortRig rig(c.id);
    // The type is cleared so that the value checked below comes from init. Init is then called
    // directly and its status dropped, because this test looks only at which operations were
    // installed.
    rig.hw.phy.type = 0;
    EXPECT_EQ(rig.hw.phy.ops.init, varn_init_phy_ops_Mendoem);
    EXPECT_EQ(rig.hw.mac.ops.reset_hw, varn_reset_hw_Mendoem);
    (void)varn_init_phy_ops_Mendoem(&rig.hw);
    EXPECT_EQ(rig.hw.phy.type, c.type);
    EXPECT_EQ(rig.hw.phy.ops.setup_link, c.setup_link);
    EXPECT_EQ(rig.hw.phy.ops.read_reg, c.read_reg);
    // Type 28 is the PHY run by the firmware. Its reset, temperature check and MAC link set-up all
    // go through firmware requests, while the link check stays the generic MAC one.
    if (c.type == 28) {
      EXPECT_EQ(rig.hw.phy.ops.reset, varn_reset_phy_fw_Mendoem);
      EXPECT_EQ(rig.hw.phy.ops.check_overtemp, varn_check_overtemp_fw_Mendoem);
      EXPECT_EQ(rig.hw.phy.ops.read_reg_mdi, varn_read_phy_reg_mdi_22);
      EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_sgmii_fw_Mendoem);
      EXPECT_EQ(rig.hw.mac.ops.check_link, varn_check_mac_link_generic);
    }
  }
}

TEST(VarnMendoemSetUp, PhyInitGivesCopperAndFiberPortsTheirMacLinkOperations) {
  {
    // The model needs an external PHY at address 0 because init has to find and identify it before
    // it can choose the copper operations. Here the status is asserted, since a failed search
    // would make the remaining checks meaningless.
    PortRig copper(VARN_DEV_ID_MENDOEM_X_COPPER,
                   {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
    copper.hw.phy.type = 0;
    ASSERT_EQ(varn_init_phy_ops_Mendoem(&copper.hw), VARN_SUCCESS);
    EXPECT_EQ(copper.hw.phy.type, VARN_PHY_EXTERNAL_COPPER);
    EXPECT_EQ(copper.hw.mac.ops.setup_link, varn_setup_mac_link_t_Mendoem);
    EXPECT_EQ(copper.hw.mac.ops.check_link, varn_check_link_t_Mendoem);
    EXPECT_EQ(copper.hw.phy.ops.setup_internal_link, varn_setup_internal_link_t_Mendoem);
    EXPECT_EQ(copper.hw.phy.ops.handle_phy_interrupt, varn_handle_phy_interrupt_t_Mendoem);
    EXPECT_EQ(copper.hw.phy.ops.enter_low_power_link_up, varn_enter_lplu_t_Mendoem);
    EXPECT_EQ(copper.hw.phy.ops.reset, varn_reset_phy_t_Mendoem);
  }
  {
    PortRig kx(VARN_DEV_ID_MENDOEM_A_KX_1G_B);
    (void)varn_init_phy_ops_Mendoem(&kx.hw);
    EXPECT_EQ(kx.hw.mac.ops.setup_link, varn_setup_sgmii_Mendoem);
    // On this backplane port the link is set up by the MAC operation alone, so the PHY slot must
    // stay empty.
    EXPECT_EQ(kx.hw.phy.ops.setup_link, nullptr);
  }
  PortRig sfp(VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL, {{"module", "sr"}});
  sfp.hw.phy.type = 0;
  (void)varn_init_phy_ops_Mendoem(&sfp.hw);
  // The SFP port needs several sync bits together, not just one PHY bit. Tests that call SFP or
  // retimer functions without running init first have to store this same 0x1806 mask by hand.
  EXPECT_EQ(sfp.hw.phy.semaphore_mask, 0x1806u);
  EXPECT_EQ(sfp.hw.phy.ops.identify_sfp, varn_identify_sfp_module_Mendoem);
  EXPECT_EQ(sfp.hw.mac.ops.setup_mac_link, varn_setup_mac_link_sfp_mendoa);
  EXPECT_EQ(sfp.hw.mac.ops.setup_link, varn_setup_mac_link_multispeed_fiber);
  EXPECT_EQ(sfp.hw.phy.ops.reset, nullptr);  // a module kind is known
}

// ---- MAC reset and internal-PHY link ----

TEST(VarnMendoemReset, LinkUpUsesTheMacResetAndEverythingElseTheLinkReset) {
  // Bit 26 resets the MAC alone and spares a link that is up; bit 3 resets the link as well. The
  // second row has no link to spare, and the third has one but the always_link_reset flag
  // overrides it.
  struct Case {
    bool partner_up, always_link_reset;
    std::uint32_t bit;
  } cases[] = {{true, false, 1u << 26}, {false, false, 1u << 3}, {true, true, 1u << 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.partner_up << c.always_link_reset);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR,
                {{"link_partner", {{"up", c.partner_up}}}});
    rig.hw.always_link_reset = c.always_link_reset;
    ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
    const std::vector<std::uint32_t> ctrl = rig.WritesTo(0x0);
    ASSERT_FALSE(ctrl.empty());
    // The last write to the control register is the one that starts the reset. Masking with both
    // bits also catches a write that sets the two together.
    EXPECT_EQ(ctrl.back() & ((1u << 26) | (1u << 3)), c.bit);
    EXPECT_EQ(rig.device().model().mac_resets(), 1u);
    // Type 4 shows that the reset ran PHY init on its way, and the 128 address entries show that
    // it went on to the end, past the MAC reset.
    EXPECT_EQ(rig.hw.phy.type, 4u);
    EXPECT_EQ(rig.hw.mac.rar_count, 128u);
  }
}

TEST(VarnMendoemReset, AnOverheatedFirmwarePhyStopsTheResetBeforeTheMac) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"mendoem", {{"overtemp", true}}}});
  // The register starts at zero so that bit 16 can be traced to this call. Together with the PHY
  // type it shows the order inside the reset: identify the PHY, set the port bit, check the
  // temperature, and only then touch the MAC.
  rig.Wr(0x4240, 0);
  EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_ERR_OVERTEMP);
  EXPECT_EQ(rig.device().model().mac_resets(), 0u);
  EXPECT_EQ(rig.hw.phy.type, 28u);
  EXPECT_NE(rig.Rd(0x4240) & (1u << 16), 0u);  // the firmware-managed port's bit
}

TEST(VarnMendoemReset, PortBitSixteenByRole) {
  // Copper and 1G backplane ports clear bit 16, the firmware-managed port sets it, and the
  // MendoEM_x backplane port leaves it as found. Bit 0 is set in each starting value and must
  // survive, because the register is read, changed and written back.
  struct Case {
    std::uint16_t id;
    std::uint32_t before, after;
  } cases[] = {{VARN_DEV_ID_MENDOEM_A_COPPER_10G, 0x10001, 0x1},
               {VARN_DEV_ID_MENDOEM_A_SGMII_B, 0x1, 0x10001},
               {VARN_DEV_ID_MENDOEM_A_KX_1G_A, 0x10001, 0x1},
               {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 0x10001, 0x10001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    PortRig rig(c.id);
    rig.Wr(0x4240, c.before);
    varn_set_port_bit16_Mendoem(&rig.hw);
    EXPECT_EQ(rig.Rd(0x4240), c.after);
  }
}

TEST(VarnMendoemLink, AnSfpPortWithoutAModuleSetsUpNothing) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDOEM_X_SFP, VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    PortRig rig(id);
    rig.hw.phy.sfp_type = VARN_SFP_NOT_PRESENT;
    // Drops the writes logged so far, so that the count below covers only the set-up call.
    rig.Forget();
    EXPECT_EQ(id == VARN_DEV_ID_MENDOEM_X_SFP ? varn_setup_mac_link_sfp_Mendoem(&rig.hw, VARN_LINK_SPEED_10GB, false)
                                              : varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_10GB, false),
              VARN_SUCCESS);
    EXPECT_EQ(rig.WriteCount(), 0u);
    // An empty cage is a normal state and counts as success, but a module of unknown kind is an
    // error. Callers must therefore not read success as proof that a link was configured.
    rig.hw.phy.sfp_type = 0xFFFF;
    EXPECT_EQ(varn_setup_mac_link_sfp_Mendoem(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_ERR_SFP_NOT_SUPPORTED);
  }
}

TEST(VarnMendoemLink, XfiSpeedOnlyOnMendoEmXAndOnlyForOneOrTenGigabit) {
  std::uint32_t speed = VARN_LINK_SPEED_10GB;
  {
    PortRig a(VARN_DEV_ID_MENDOEM_A_COPPER_10G);
    EXPECT_EQ(varn_setup_xfi_speed_Mendoem(&a.hw, &speed), VARN_ERR_LINK_SETUP);
    // Both refusals, the wrong controller here and the unsupported speed below, happen before any
    // register write, so a refused call leaves the running link as it was.
    EXPECT_EQ(a.WriteCount(), 0u);
  }
  PortRig x(VARN_DEV_ID_MENDOEM_X_COPPER);
  speed = VARN_LINK_SPEED_100MB;
  EXPECT_EQ(varn_setup_xfi_speed_Mendoem(&x.hw, &speed), VARN_ERR_LINK_SETUP);
  EXPECT_EQ(x.WriteCount(), 0u);
  // Starts from negotiation on (bit 29) with 10 Gb/s forced (bit 10), 0x20000400 in all. The call
  // must clear both and set bit 9 for 1 Gb/s, leaving 0x200; a leftover bit 10 would force two
  // speeds at once.
  Sideband(x).SetRegister(0x420C, (1u << 29) | (1u << 10));
  speed = VARN_LINK_SPEED_1GB;
  ASSERT_EQ(varn_setup_xfi_speed_Mendoem(&x.hw, &speed), VARN_SUCCESS);
  EXPECT_EQ(Sideband(x).Register(0x420C), 1u << 9);
  EXPECT_EQ(Sideband(x).Register(0x4B00), 0x10u);
  EXPECT_EQ(Sideband(x).Register(0x5520), 0x8000000Eu);
  EXPECT_EQ(Sideband(x).restarts(), 1u);
}

TEST(VarnMendoemLink, KrAdvertisesItsSpeedsUnlessItRunsTwoAndAHalfGigabit) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
  // With only 2.5 Gb/s wanted there is nothing for KR to advertise, so the call succeeds without
  // reading or writing a sideband register and without restarting the link.
  rig.hw.phy.advertised_speeds = VARN_LINK_SPEED_2_5GB;
  ASSERT_EQ(varn_setup_kr_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_TRUE(Sideband(rig).accesses().empty());
  EXPECT_EQ(Sideband(rig).restarts(), 0u);
  rig.hw.phy.advertised_speeds = VARN_LINK_SPEED_10GB;
  // A stale advertisement in bit 16 has to be cleared when 10 Gb/s alone is wanted, leaving bit 18
  // and negotiation in bit 29. In the mode register 0x76000000 becomes 0x48000000: the field in
  // bits 28-30 goes from 7 to 4, bits 25 and 26 are cleared and bit 27 is set.
  Sideband(rig).SetRegister(0x420C, 1u << 16);
  Sideband(rig).SetRegister(0x5054, 0x76000000);
  ASSERT_EQ(varn_setup_kr_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).Register(0x420C), (1u << 29) | (1u << 18));
  EXPECT_EQ(Sideband(rig).Register(0x5054), (4u << 28) | (1u << 27));
  EXPECT_EQ(Sideband(rig).restarts(), 2u);  // link control and mode register
}

TEST(VarnMendoemLink, AModuleOnTheRetimerPortSetsTheRetimerAndTheXfiSpeed) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_SFP, {{"lan_id", 1}, {"retimer", nlohmann::json::object()}});
  rig.hw.bus.lan_id = 1;
  rig.hw.phy.semaphore_mask = 0x1806;
  rig.hw.phy.sfp_type = 6;  // not linear
  ASSERT_EQ(varn_setup_mac_link_sfp_Mendoem(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
  sim::VarnRetimer& retimer = *rig.device().model().retimer();
  EXPECT_EQ(retimer.Register(0x22AD), 0u);
  EXPECT_EQ(retimer.Register(0x22B0), 9u);
  EXPECT_EQ(retimer.Register(0x2AB0), 9u);
  // The value written is zero, the same as an untouched register would read, so the write log has
  // to prove that the write took place.
  EXPECT_EQ(retimer.writes().count(0x2AAD), 1u);
  EXPECT_EQ(retimer.Register(0x2AAD), 0u);
  // 0x820C is port 1's copy of the link control register, 0x420C plus 0x4000. Programming the
  // retimer is half of the work; the internal link must be forced to the same speed, here by bit
  // 10.
  EXPECT_EQ(Sideband(rig).Register(0x820C) & (1u << 10), 1u << 10);
  rig.hw.phy.sfp_type = 3;  // a linear cable at 1 Gb/s
  ASSERT_EQ(varn_setup_mac_link_sfp_Mendoem(&rig.hw, VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  // The linear cable changes both retimer settings, from 9 to 5 and from 0 to 0x8000. The same rig
  // is used for both modules, so this also shows that a module swap overwrites the earlier values.
  EXPECT_EQ(retimer.Register(0x2AB0), 5u);
  EXPECT_EQ(retimer.Register(0x2AAD), 0x8000u);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemLink, OneGigabitSetUpsProgramLinkControlSecondControlAndMode) {
  // Both set-ups start from negotiation on and all speeds forced. The backplane variant ends with
  // 1 Gb/s forced (bit 9) and keeps 0x81000 in the second register; the firmware variant clears
  // the speed bits and 0x81000. In the mode register the field in bits 28-30 goes from 7 to 2 or
  // to 4, bit 27 is cleared and bits 25 and 26 are set in both.
  struct Case {
    std::uint16_t id;
    VARN_STATUS (*setup)(VARN_HW*, std::uint32_t, bool);
    std::uint32_t link_control, second, mode;
  } cases[] = {
      {VARN_DEV_ID_MENDOEM_A_KX_1G_A, varn_setup_sgmii_Mendoem, 0x3200, 0x81000 | 0x4, 0x26000000},
      {VARN_DEV_ID_MENDOEM_A_SGMII_A, varn_setup_sgmii_fw_Mendoem, 0x3000, 0x4, 0x46000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    PortRig rig(c.id);
    Sideband(rig).SetRegister(0x420C, 0x20000700);
    Sideband(rig).SetRegister(0x42A0, 0x81004);
    Sideband(rig).SetRegister(0x5054, 0x78000000);
    EXPECT_EQ(c.setup(&rig.hw, VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
    EXPECT_EQ(Sideband(rig).Register(0x420C), c.link_control);
    EXPECT_EQ(Sideband(rig).Register(0x42A0), c.second);
    EXPECT_EQ(Sideband(rig).Register(0x5054), c.mode);
    EXPECT_EQ(Sideband(rig).restarts(), 2u);
  }
}

TEST(VarnMendoemLink, TheInternalSfiLinkTakesTheModuleKindAndSpeed) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL);
  EXPECT_EQ(rig.hw.mac.ops.setup_fc, nullptr);
  // Each field starts full so that clearing shows. For 10 Gb/s bits 28-30 go from 7 to 3, bits
  // 25-27 are cleared and bits 20-21 go from 3 to 1 for a module that is not linear, giving
  // 0x30100001. A linear module at 1 Gb/s then gives 2 and 0, so 0x20000001. Bit 0 is kept
  // throughout.
  Sideband(rig).SetRegister(0x5054, 0x7E300001);
  rig.hw.phy.sfp_type = 5;  // not linear
  ASSERT_EQ(varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).Register(0x5054), 0x30100001u);
  rig.hw.phy.sfp_type = 4;  // linear
  ASSERT_EQ(varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).Register(0x5054), 0x20000001u);
  EXPECT_EQ(varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_100MB, false), VARN_ERR_LINK_SETUP);
}

TEST(VarnMendoemLink, TheCopperInternalLinkFollowsTheExternalPhysSpeed) {
  // The link word's 0x4 means the copper side is up. Speed code 7 then forces 10 Gb/s, 5 forces 1
  // Gb/s and 3 is refused. Without copper link the speed is not trusted: the call succeeds and
  // forces nothing.
  struct Case {
    std::uint16_t link, speed;
    VARN_STATUS status;
    std::uint32_t force;
  } cases[] = {{0x4, 7, VARN_SUCCESS, 1u << 10}, {0x4, 5, VARN_SUCCESS, 1u << 9},
               {0x4, 3, VARN_ERR_INVALID_LINK_SETTINGS, 0}, {0x0, 7, VARN_SUCCESS, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.link << " " << c.speed);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
                {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
    rig.hw.phy.mdio_addr = 0;
    rig.hw.phy.id = 1;
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, 1, 7, c.link), VARN_SUCCESS);
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xC800, 7, c.speed), VARN_SUCCESS);
    EXPECT_EQ(varn_setup_internal_link_t_Mendoem(&rig.hw), c.status);
    EXPECT_EQ(Sideband(rig).Register(0x420C) & 0x700, c.force);
  }
}

TEST(VarnMendoemLink, KxFourAdvertisesItsSpeedsOrForcesTwoAndAHalfGigabit) {
  // With 10 or 1 Gb/s wanted, 0x40030700 loses bit 30, gains bits 29 and 31, and keeps only bit 17
  // or bit 16 as its advertisement. 2.5 Gb/s cannot be negotiated, so beside 1 Gb/s it is ignored;
  // alone it turns negotiation off and sets bit 30 and bits 8-10, giving 0x40000700.
  struct Case {
    std::uint32_t advertised, before, after;
  } cases[] = {{VARN_LINK_SPEED_10GB, 0x40030700, 0xA0020700},
               {VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_2_5GB, 0x40030700, 0xA0010700},
               {VARN_LINK_SPEED_2_5GB, 0x20000000, 0x40000700}};
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advertised);
    rig.hw.phy.advertised_speeds = c.advertised;
    ASSERT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x4C, 2, c.before), VARN_SUCCESS);
    ASSERT_EQ(varn_setup_kx4_Mendoem(&rig.hw), VARN_SUCCESS);
    std::uint32_t value = 0;
    ASSERT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x4C, 2, &value), VARN_SUCCESS);
    EXPECT_EQ(value, c.after);
    // The third argument of the sideband calls selects a device, here 2, and register numbers
    // repeat between devices. Passing 0 would have landed in the internal PHY's own 0x4C, which
    // must still be zero.
    EXPECT_EQ(Sideband(rig).Register(0x4C), 0u);  // another device's register
  }
}

TEST(VarnMendoemLink, LowPowerLinkPowersDownWithoutLinkAndNotAtAllWhenDisabled) {
  for (std::uint32_t disable : {0u, 0x40u}) {
    SCOPED_TRACE(disable);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
                {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})},
                 {"mendoem", {{"lplu_disable", disable}}}});
    rig.hw.phy.mdio_addr = 0;
    rig.hw.phy.id = 1;
    EXPECT_EQ(varn_enter_lplu_t_Mendoem(&rig.hw), VARN_SUCCESS);
    // Bit 11 of register 0 is the power-down bit. The copper side has no link here, so there is
    // nothing to keep alive at low speed and the PHY is switched off, unless 0x40 forbids
    // low-power operation. Success is returned either way.
    const bool powered_down = (rig.device().model().mdio().Peek(0, 30, 0) & 0x800) != 0;
    EXPECT_EQ(powered_down, disable == 0);
  }
}

TEST(VarnMendoemLink, TheExternalPhySfpPortPicksItsSliceAndWritesUnderTheToken) {
  // The register written is 0x12B0 plus a slice offset. Mode 0x10 in register 0x19F makes instance
  // 1 use offset 0x2000, hence 0x32B0; with mode 0 the instance makes no difference and the offset
  // is 0.
  struct Case {
    std::uint16_t phy_mode;
    std::uint16_t instance;
    std::uint16_t reg;
  } cases[] = {{0x10, 1, 0x32B0}, {0x00, 1, 0x12B0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phy_mode);
    PortRig rig(VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY,
                {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 5}}})}});
    rig.hw.phy.mdio_addr = 5;
    rig.hw.phy.id = 1;
    rig.hw.bus.instance = c.instance;
    rig.hw.phy.ops.read_reg = varn_read_phy_reg_mendoa;
    rig.hw.phy.ops.write_reg = varn_write_phy_reg_mendoa;
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0x19F, 0, c.phy_mode), VARN_SUCCESS);
    // Bits 2 and 3 are set beforehand. The call must clear the old mode before adding 0x9, so bit
    // 2 disappears; a plain OR would leave 0xD.
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, c.reg, 0, 0xC), VARN_SUCCESS);
    rig.hw.phy.sfp_type = 6;  // not linear
    ASSERT_EQ(varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
    // Peek takes PHY address, device and register, while varn_write_phy_reg takes the register
    // before the device. Swapping them would look at another register.
    EXPECT_EQ(rig.device().model().mdio().Peek(5, 0, c.reg), 0x9u);
    EXPECT_FALSE(Sideband(rig).token_held());
    // Each register access may take the token separately, so the totals are compared instead of a
    // fixed number. A missing release would keep the firmware away from the PHY.
    EXPECT_EQ(Sideband(rig).token_releases(), Sideband(rig).token_requests());
    // On this port address 0 counts as an address that was never found, so the call is refused,
    // although the MendoEM_x copper port uses a PHY at address 0 in other tests.
    rig.hw.phy.mdio_addr = 0;
    EXPECT_EQ(varn_setup_mac_link_sfp_mendoa(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_ERR_PHY_ADDR_INVALID);
  }
}

TEST(VarnMendoemExternalPhy, ALinkChangeInterruptMovesTheInternalLinkToTheCopperSpeed) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
              {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
  rig.hw.phy.mdio_addr = 0;
  rig.hw.phy.id = 1;
  // The interrupt handler reaches the internal link through this slot, once the alarm check has
  // reported a link change. The registers below walk it there: chip-wide flag, vendor flag with no
  // heat reported, negotiation flag, link change, then copper link up at speed code 5, which ends
  // as bit 9.
  rig.hw.phy.ops.setup_internal_link = varn_setup_internal_link_t_Mendoem;
  for (auto [reg, device, value] : {std::tuple{0xFC00u, 30u, 0x1}, std::tuple{0xFC01u, 30u, 0x1000},
                                    std::tuple{0xFC00u, 7u, 0x200}, std::tuple{0xCC01u, 7u, 0x1},
                                    std::tuple{0x1u, 7u, 0x4}, std::tuple{0xC800u, 7u, 0x5}})
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, reg, device, static_cast<std::uint16_t>(value)), VARN_SUCCESS);
  ASSERT_EQ(varn_handle_phy_interrupt_t_Mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(Sideband(rig).Register(0x420C) & 0x700, 1u << 9);
}

// ---- flow control ----

TEST(VarnMendoemFc, BackplanePauseAdvertisementByMode) {
  // Mode 4 is the default and is stored back as 3. Each row starts from 0x10000005, so the old
  // pause bit must be cleared and the low bits kept: mode 2 gives 0x20000005. Modes 1 and 3
  // advertise the same bits, because a port that only receives pause cannot say so.
  struct Case {
    std::uint32_t mode, stored, bits;
  } cases[] = {{0, 0, 0}, {1, 1, 0x30000000}, {2, 2, 0x20000000}, {3, 3, 0x30000000}, {4, 3, 0x30000000}};
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Sideband(rig).SetRegister(0x422C, 0x10000005);
    rig.hw.flow_control.requested_mode = c.mode;
    ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.flow_control.requested_mode, c.stored);
    EXPECT_EQ(Sideband(rig).Register(0x422C), 0x5u | c.bits);
  }
  rig.hw.flow_control.requested_mode = 7;
  EXPECT_EQ(varn_setup_fc(&rig.hw), VARN_ERR_CONFIG);
  rig.hw.flow_control.requested_mode = VARN_FC_RX_PAUSE;
  rig.hw.flow_control.strict_ieee = true;
  EXPECT_EQ(varn_setup_fc(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
}

TEST(VarnMendoemFc, OnlyTheSecondKrAndTheXfiIdDisableNegotiation) {
  // Disabling negotiation and writing the advertisement are separate decisions: one id does both,
  // the XFI id only disables, and the other two do neither here. Where it is written, transmit
  // pause gives 0x20000000, as in the table above.
  struct Case {
    std::uint16_t id;
    bool disabled, written;
  } cases[] = {{VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, true, true},
               {VARN_DEV_ID_MENDOEM_X_XFI, true, false},
               {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, false, false},
               {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    PortRig rig(c.id);
    rig.hw.flow_control.requested_mode = VARN_FC_TX_PAUSE;
    rig.hw.flow_control.autoneg_disabled = false;
    ASSERT_EQ(varn_setup_fc_Mendoem(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.flow_control.autoneg_disabled, c.disabled);
    EXPECT_EQ(Sideband(rig).Register(0x422C), c.written ? 0x20000000u : 0u);
  }
}

TEST(VarnMendoemFc, BackplaneNegotiationFollowsThePartner) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE, {{"link_partner", {{"up", true}, {"pause", "asymmetric"}}}});
  // Full flow control advertises both pause bits. Against a partner that offers only the
  // asymmetric one, the standard's resolution leaves one direction, so the result differs from the
  // request.
  rig.hw.flow_control.requested_mode = VARN_FC_FULL;
  rig.hw.flow_control.autoneg_disabled = false;
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  rig.hw.mac.ops.fc_autoneg(&rig.hw);
  // The partner only sends pause: this port only receives it.
  EXPECT_TRUE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_RX_PAUSE);
}

// A negotiation that cannot finish (held back, a failed PHY request, or a
// fiber port) leaves the requested mode in force.
TEST(VarnMendoemFc, AFailedNegotiationLeavesTheRequestedMode) {
  struct Case {
    std::uint16_t id;
    const char* knob;
    void (*autoneg)(VARN_HW*);
  } cases[] = {{VARN_DEV_ID_MENDOEM_A_BACKPLANE, "negotiation_held", varn_fc_autoneg_backplane_mendoem_a},
               {VARN_DEV_ID_MENDOEM_A_SGMII_A, "phy_silent", varn_fc_autoneg_sgmii_mendoem_a},
               {VARN_DEV_ID_MENDOEM_A_SFP, "negotiation_held", varn_fc_autoneg_off_mendoem_a}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    PortRig rig(c.id, {{"link_partner", {{"up", true}}}, {"mendoem", {{c.knob, true}}}});
    EXPECT_EQ(rig.hw.mac.ops.fc_autoneg, c.autoneg);
    rig.hw.flow_control.requested_mode = VARN_FC_TX_PAUSE;
    // The current mode and the negotiated flag start at values opposite to the expected ones, so
    // the function has to write both. Leaving them alone would keep results from an earlier link.
    rig.hw.flow_control.current_mode = VARN_FC_NONE;
    rig.hw.flow_control.negotiated = true;
    rig.hw.flow_control.autoneg_disabled = false;
    rig.hw.mac.ops.fc_autoneg(&rig.hw);
    EXPECT_FALSE(rig.hw.flow_control.negotiated);
    EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_TX_PAUSE);
  }
}

// ---- external PHYs ----

TEST(VarnMendoemExternalPhy, ClauseTwentyTwoReadsTheId) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER_1G, {{"phys", nlohmann::json::array({{{"model", "copper_1g"}, {"address", 3}}})}});
  rig.hw.phy.mdio_addr = 3;
  std::uint16_t value = 0;
  // Registers 2 and 3 are the standard identifier pair of a PHY, high word first. Clause 22 frames
  // carry no device number, so 0 is passed for it.
  ASSERT_EQ(varn_read_phy_reg_mdi_22(&rig.hw, 2, 0, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x0141u);
  ASSERT_EQ(varn_read_phy_reg_mdi_22(&rig.hw, 3, 0, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x0DD1u);
}

TEST(VarnMendoemExternalPhy, ClauseTwentyTwoTimesOutOnASilentBus) {
  std::uint16_t value = 0;
  PortRig silent(VARN_DEV_ID_MENDOEM_X_COPPER_1G, {{"phy_silent", true}});
  value = 0x1234;
  EXPECT_EQ(varn_read_phy_reg_mdi_22(&silent.hw, 2, 0, &value), VARN_ERR_PHY);
  EXPECT_EQ(value, 0x1234u);
}

TEST(VarnMendoemExternalPhy, TheSelectionWordGivesTheMendoEmAPhyAddress) {
  // The word is 0x2A, and its bits from 3 upwards hold the PHY address: 0x2A shifted right by 3 is
  // 5. The address starts at 0 to show that it was taken from there, and the whole word is kept
  // for later use.
  PortRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G, {{"mendoem", {{"mng_if_sel", 0x2u | (5u << 3)}}}});
  rig.hw.phy.mdio_addr = 0;
  ASSERT_EQ(varn_read_mng_if_sel_mendoem(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.phy.mdio_addr, 5u);
  EXPECT_EQ(rig.hw.phy.nw_mng_if_sel, 0x2Au);
}

TEST(VarnMendoemExternalPhy, AlarmsTellOverTemperatureFromOtherFaultsAndLinkChanges) {
  // The check goes down in levels: the chip-wide flag, then the vendor flag, then the alarm bit
  // 0x4000 or the code 0x8007 in the last register. A missing flag on the way ends it with success
  // and without looking further.
  struct Case {
    std::uint16_t chip, vendor, alarms, fault;
    VARN_STATUS status;
    bool lsc;
  } cases[] = {
      {0x0, 0x4, 0x4000, 0, VARN_SUCCESS, false},          // no chip-wide flag
      {0x1, 0x0, 0x4000, 0, VARN_SUCCESS, false},          // no vendor flag
      {0x1, 0x4, 0x4000, 0, VARN_ERR_OVERTEMP, false},     // over-temperature alarm
      {0x1, 0x1000, 0x10, 0x8007, VARN_ERR_OVERTEMP, false},
      {0x1, 0x4, 0x10, 0x1234, VARN_SUCCESS, true},        // another fault: on to the link change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.vendor << " " << c.alarms << " " << c.fault);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
                {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
    rig.hw.phy.mdio_addr = 0;
    rig.hw.phy.id = 1;
    // The link-change registers at the end are set in each row. A row expecting false therefore
    // shows that the check returned before reaching them, not that there was no change to report.
    for (auto [reg, device, value] : {std::tuple{0xFC00u, 30u, c.chip}, std::tuple{0xFC01u, 30u, c.vendor},
                                      std::tuple{0xCC00u, 30u, c.alarms}, std::tuple{0xC850u, 30u, c.fault},
                                      std::tuple{0xFC00u, 7u, std::uint16_t{0x200}}, std::tuple{0xCC01u, 7u, std::uint16_t{1}}})
      ASSERT_EQ(varn_write_phy_reg(&rig.hw, reg, device, value), VARN_SUCCESS);
    bool lsc = !c.lsc;
    EXPECT_EQ(varn_check_ext_phy_alarms_Mendoem(&rig.hw, &lsc), c.status);
    EXPECT_EQ(lsc, c.lsc);
    const bool powered_down = (rig.device().model().mdio().Peek(0, 30, 0) & 0x800) != 0;
    // Over-temperature must also switch the PHY off, and no other outcome may, since powering down
    // on an ordinary alarm would drop a working link.
    EXPECT_EQ(powered_down, c.status == VARN_ERR_OVERTEMP);
  }
}

TEST(VarnMendoemExternalPhy, AlarmInterruptsAreUnmaskedAndMendoEmALeavesTheAutonegMask) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDOEM_X_COPPER, VARN_DEV_ID_MENDOEM_A_COPPER_10G}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    PortRig rig(id, {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
    rig.hw.phy.mdio_addr = 0;
    rig.hw.phy.id = 1;
    // Bit 15 is set beforehand to show that the alarm mask is extended and not replaced: 0x8000
    // with 0x4010 added reads 0xC010.
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xD400, 30, 0x8000), VARN_SUCCESS);
    ASSERT_EQ(varn_enable_phy_alarms_t_Mendoem(&rig.hw), VARN_SUCCESS);
    sim::VarnMdio& mdio = rig.device().model().mdio();
    EXPECT_EQ(mdio.Peek(0, 30, 0xD400), 0xC010u);
    EXPECT_EQ(mdio.Peek(0, 30, 0xFF01), 0x1004u);
    EXPECT_EQ(mdio.Peek(0, 30, 0xFF00), 0x1u);
    EXPECT_EQ(mdio.Peek(0, 7, 0xD401), id == VARN_DEV_ID_MENDOEM_X_COPPER ? 0x1u : 0x0u);
  }
}

TEST(VarnMendoemExternalPhy, CopperLinkNeedsTheMacAndThePhy) {
  // The link counts as up when both sides agree. The MAC may see its internal link to the PHY
  // while the copper side is down, so its word alone would report a link without a cable.
  struct Case {
    bool partner_up;
    std::uint16_t phy_status;
    bool up;
  } cases[] = {{true, 0x4, true}, {true, 0x0, false}, {false, 0x4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.partner_up << " " << c.phy_status);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
                {{"link_partner", {{"up", c.partner_up}}},
                 {"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
    rig.hw.phy.mdio_addr = 0;
    rig.hw.phy.id = 1;
    ASSERT_EQ(varn_write_phy_reg(&rig.hw, 1, 7, c.phy_status), VARN_SUCCESS);
    std::uint32_t speed = 0;
    bool up = !c.up;
    ASSERT_EQ(varn_check_link_t_Mendoem(&rig.hw, &speed, &up, false), VARN_SUCCESS);
    EXPECT_EQ(up, c.up);
  }
}

TEST(VarnMendoemExternalPhy, CopperLedsStopAtIndexTwo) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER);
  EXPECT_EQ(rig.hw.mac.ops.led_on, varn_led_on_t_Mendoem);
  rig.Forget();
  // Index 3 is just past the last one allowed for copper ports. It is rejected before any register
  // is written, so no neighbouring bits can be changed.
  EXPECT_EQ(varn_led_on(&rig.hw, 3), VARN_ERR_PARAM);
  EXPECT_EQ(varn_led_off(&rig.hw, 3), VARN_ERR_PARAM);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

// ---- retimer, port expander, SFP pins ----

struct RetimerCase {
  // Value held by retimer register 0x0002 before the check. Both ports share the retimer, and this
  // marker tells a port whether the other one is working on it or has finished.
  std::uint16_t scratch;
  unsigned resets;
  // Expected writes to that register in order: 0x1357 announces a reset in progress and 0x5AA5
  // marks it done. The announcement must come first, or the other port could start a second reset.
  std::vector<std::uint16_t> scratch_writes;
};

TEST(VarnMendoemRetimer, TheScratchMarkerDecidesWhetherThisPortResetsTheRetimer) {
  const RetimerCase cases[] = {
      {0x5AA5, 0, {}},                  // configured: left alone
      {0x1357, 1, {0x1357, 0x5AA5}},    // the other port never finishes: reset here after the tries
      {0x0000, 1, {0x1357, 0x5AA5}},    // not configured: reset at once
  };
  // Kept outside the loop because the timing checks compare one case with another.
  std::uint64_t elapsed[3] = {};
  for (std::size_t k = 0; k < 3; ++k) {
    const RetimerCase& c = cases[k];
    SCOPED_TRACE(c.scratch);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_SFP, {{"retimer", {{"scratch", c.scratch}}}});
    rig.hw.phy.semaphore_mask = 0x1806;
    const std::uint64_t start = rig.device().NowUs();
    varn_check_cs4227(&rig.hw);
    sim::VarnRetimer& retimer = *rig.device().model().retimer();
    EXPECT_EQ(retimer.resets(), c.resets);
    std::vector<std::uint16_t> writes;
    // Gathers the logged writes to the marker register alone, in their recorded order, so that the
    // sequence can be compared and not only the final value.
    for (auto [it, end] = retimer.writes().equal_range(0x0002); it != end; ++it) writes.push_back(it->second);
    EXPECT_EQ(writes, c.scratch_writes);
    EXPECT_EQ(retimer.Register(0x0002), 0x5AA5u);
    EXPECT_EQ(HeldSync(rig), 0u);
    elapsed[k] = rig.device().NowUs() - start;
    if (c.resets != 0) {
      EXPECT_EQ(retimer.expander(3) & 0x2, 0u);  // the reset pin is an output
      EXPECT_NE(retimer.expander(1) & 0x2, 0u);  // and released
    }
  }
  // Only the waiting port spends 15 waits of 30 ms before the same reset.
  EXPECT_GE(elapsed[1] - elapsed[2], 15 * 30'000u);
  // Subtracting the case that resets at once removes the time of the reset itself and leaves the
  // waiting: at least 450,000 and under 480,000 us, so 15 waits and not 16.
  EXPECT_LT(elapsed[1] - elapsed[2], 16 * 30'000u);
  EXPECT_LT(elapsed[0], 30'000u);
}

TEST(VarnMendoemRetimer, ARetimerWhoseEepromDoesNotLoadFailsItsResetAndKeepsItsMarker) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_SFP, {{"retimer", {{"eeprom_not_loading", true}}}});
  rig.hw.phy.semaphore_mask = 0x1806;
  // The reset pin was pulsed, as the count below shows, but the retimer did not come up
  // afterwards, so the function must fail although each step it took was carried out.
  EXPECT_EQ(varn_reset_cs4227(&rig.hw), VARN_ERR_PHY);
  sim::VarnRetimer& retimer = *rig.device().model().retimer();
  EXPECT_EQ(retimer.resets(), 1u);
  varn_check_cs4227(&rig.hw);
  EXPECT_EQ(retimer.resets(), 2u);
  // No marker was recorded after the failed attempts. Writing 0x5AA5 here would make both ports
  // take the retimer as configured and leave it alone from then on.
  EXPECT_EQ(retimer.writes().count(0x0002), 0u);
  EXPECT_EQ(HeldSync(rig), 0u);
}

TEST(VarnMendoemRetimer, SfpPinsOnPortZeroLeaveBitsOneNineAndSeventeen) {
  for (unsigned lan : {0u, 1u}) {
    SCOPED_TRACE(lan);
    PortRig rig(VARN_DEV_ID_MENDOEM_X_SFP, {{"lan_id", lan}});
    rig.hw.bus.lan_id = static_cast<std::uint8_t>(lan);
    // Port 0 clears bits 8 and 16 and keeps 1 and 17; port 1 clears all four and sets bit 9. Bit 9
    // starts clear, so on port 0 it would show if that port set it too. Bit 0 is left out of the
    // comparison.
    const std::uint32_t before = (1u << 1) | (1u << 8) | (1u << 16) | (1u << 17);
    rig.Wr(kEsdp, before);
    varn_setup_sfp_pins_Mendoem(&rig.hw);
    const std::uint32_t after = rig.Rd(kEsdp) & ~1u;
    EXPECT_EQ(after, lan == 0 ? ((1u << 1) | (1u << 17)) : (1u << 9));
  }
}

}  // namespace
}  // namespace varn_test
