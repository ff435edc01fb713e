// The Mendo family's set-ups over the simulated controller: what each port
// role gets in its operation records, its media, PHY kind, link capabilities
// and physical layers, and the bus information of the embedded members.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {

// Expected values are bare numbers, so the test also pins the numeric values behind the names.
// Speeds are bits: 0x2 for 10M, 0x8 for 100M, 0x20 for 1G, 0x80 for 10G and 0x400 for 2.5G.
struct RoleCase {
  std::uint16_t device_id;
  std::uint32_t media;
  std::uint32_t phy_type;
  std::uint32_t speeds;
  bool autoneg;
  std::uint64_t layers;
};

TEST(VarnMendoRoles, MediaPhyKindCapabilitiesAndLayersFollowTheRole) {
  // The layer masks add up by speed: the 1G backplanes report 0x200 alone, KR adds 0x800 to make
  // 0xA00, and KX4 adds 0x80 to make 0x280. The 1G-only backplane shares PHY kind 4 with KR, so
  // its lower speed comes from the device ID and not from the PHY.
  const RoleCase cases[] = {
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 5, 4, 0xA0, true, 0xA00},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, 5, 4, 0xA0, true, 0xA00},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, 5, 5, 0x4A0, true, 0x280},
      {VARN_DEV_ID_MENDOEM_X_XFI, 5, 6, 0xA0, true, 0xA00},
      {VARN_DEV_ID_MENDOEM_A_BACKPLANE, 5, 4, 0xA0, true, 0xA00},
      {VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY, 5, 4, 0x20, true, 0x200},
      {VARN_DEV_ID_MENDOEM_A_KX_1G_A, 5, 27, 0x20, true, 0x200},
      {VARN_DEV_ID_MENDOEM_A_KX_1G_B, 5, 27, 0x20, true, 0x200},
      {VARN_DEV_ID_MENDOEM_X_COPPER_1G, 4, 8, 0x20, true, 0x2},
      {VARN_DEV_ID_MENDOEM_A_SGMII_A, 4, 28, 0x2A, true, 0x8006},
      {VARN_DEV_ID_MENDOEM_A_SGMII_B, 4, 28, 0x2A, true, 0x8006},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device_id);
    PortRig rig(c.device_id);
    // Cleared so that the kind checked below must have been filled in by the driver calls.
    rig.hw.phy.type = 0;
    // Only the SGMII ports answer with this value; the other rows must ignore it and report the
    // speeds of their role.
    rig.hw.phy.supported_speeds = 0x2A;  // 1G, 100M, 10M (the firmware-managed PHY's)
    EXPECT_EQ(varn_get_media_type(&rig.hw), c.media);
    rig.hw.phy.media_type = c.media;
    EXPECT_EQ(varn_get_supported_physical_layer(&rig.hw), c.layers);
    EXPECT_EQ(rig.hw.phy.type, c.phy_type);
    std::uint32_t speeds = 0;
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten is caught.
    bool autoneg = !c.autoneg;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speeds, c.speeds);
    EXPECT_EQ(autoneg, c.autoneg);
  }
}

// Both devices get the same bit 20 in the management interface register. Only MendoEM A acts on
// it, reporting 2.5G alone (0x400 and layer 0x10000); MendoEM X keeps its 1G and 10G answer.
TEST(VarnMendoRoles, TwoAndAHalfGigabitBackplaneOnlyOnMendoEmA) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDOEM_A_BACKPLANE, VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    PortRig rig(id, {{"mendoem", {{"mng_if_sel", 1u << 20}}}});
    const bool a = id == VARN_DEV_ID_MENDOEM_A_BACKPLANE;
    EXPECT_EQ(varn_get_supported_physical_layer(&rig.hw), a ? 0x10000u : 0xA00u);
    std::uint32_t speeds = 0;
    bool autoneg = false;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speeds, a ? 0x400u : 0xA0u);
  }
}

TEST(VarnMendoRoles, TenGigabitCopperIdentifiesItsPhyAndReadsItsAbilities) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER,
              {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}});
  EXPECT_EQ(varn_get_media_type(&rig.hw), 4u);
  // Kind and ID are wiped, so the layer query has to identify the PHY itself before it can read
  // the abilities.
  rig.hw.phy.type = 0;
  rig.hw.phy.id = 0;
  // Ability 0xA4: 10GBASE-T and 1000BASE-T count; 100BASE-TX is not offered here.
  EXPECT_EQ(varn_get_supported_physical_layer(&rig.hw), 0x3u);
  EXPECT_EQ(rig.hw.phy.type, VARN_PHY_EXTERNAL_COPPER);
}

// Module types 11 and 14 mean 1G only, and type 14 shows that this wins over the dual speed flag.
// For the other types the flag decides: 0xA0 (1G and 10G) with it, 0x80 (10G) without.
// Autonegotiation is reported as off throughout.
TEST(VarnMendoRoles, FiberCapabilitiesComeFromTheModule) {
  struct Case {
    std::uint32_t sfp_type;
    bool dual;
    std::uint32_t speeds;
  } cases[] = {{11, false, 0x20}, {14, true, 0x20}, {10, true, 0xA0}, {15, false, 0x80}, {3, false, 0x80}};
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SFP);
  EXPECT_EQ(varn_get_media_type(&rig.hw), 1u);
  rig.hw.phy.media_type = 1;
  for (const Case& c : cases) {
    rig.hw.phy.sfp_type = c.sfp_type;
    rig.hw.phy.dual_speed_module = c.dual;
    std::uint32_t speeds = 0;
    bool autoneg = true;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speeds, c.speeds) << c.sfp_type;
    EXPECT_FALSE(autoneg);
  }
}

// Identification fails on both ports as there is no module, but the external PHY port still ends
// with kind 26, its own, while the plain SFP port does not.
TEST(VarnMendoRoles, SfpThroughTheExternalPhyFallsBackToItsOwnKindWithoutAModule) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY, VARN_DEV_ID_MENDOEM_A_SFP}) {
    PortRig rig(id);
    rig.hw.phy.type = 0;
    EXPECT_NE(varn_identify_phy_Mendoem(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.phy.type == 26, id == VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY) << std::hex << id;
  }
}

// The PHY semaphore bit is chosen by port, 0x2 for port 0 and 0x4 for port 1, so the two ports do
// not lock each other's PHY. The mask is zeroed first to show that identification fills it in.
TEST(VarnMendoRoles, FirmwareManagedCopperTakesThePortsPhyBit) {
  for (unsigned lan : {0u, 1u}) {
    PortRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A, {{"lan_id", lan}});
    rig.hw.phy.semaphore_mask = 0;
    ASSERT_EQ(varn_identify_phy_Mendoem(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.phy.semaphore_mask, lan == 0 ? 0x2u : 0x4u);
  }
}

TEST(VarnMendoRoles, FixedLinkModelsAnswerOneGigabitWithoutNegotiation) {
  for (std::uint16_t id :
       {VARN_DEV_ID_MENDO_FIXED_LINK, VARN_DEV_ID_MENDOEM_X_FIXED_LINK, VARN_DEV_ID_MENDOEM_A_FIXED_LINK}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    PortRig rig(id);
    EXPECT_TRUE(rig.hw.mac.fixed_link_model);
    // Only the embedded fixed-link models are held to media type 0; the discrete one is left out
    // of this check.
    if (id != VARN_DEV_ID_MENDO_FIXED_LINK) EXPECT_EQ(varn_get_media_type(&rig.hw), 0u);
    std::uint32_t speeds = 0;
    bool autoneg = true;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speeds, VARN_LINK_SPEED_1GB);
    EXPECT_FALSE(autoneg);
  }
  // An ordinary port of the same family must not be taken for a fixed-link one.
  PortRig plain(VARN_DEV_ID_MENDO_COPPER);
  EXPECT_FALSE(plain.hw.mac.fixed_link_model);
}

// A null pointer marks an operation the port does not offer. Callers have to go through the
// wrappers or test the pointer before using these.
TEST(VarnMendoSetUp, ClauseTwentyTwoCopperLosesPowerPauseEeeAndLeds) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER_1G);
  const VARN_MAC_OPERATIONS& mac = rig.hw.mac.ops;
  EXPECT_EQ(mac.setup_fc, nullptr);
  EXPECT_EQ(mac.setup_eee, nullptr);
  EXPECT_EQ(mac.init_led_link_act, nullptr);
  EXPECT_EQ(mac.led_on, nullptr);
  EXPECT_EQ(mac.led_off, nullptr);
  EXPECT_EQ(rig.hw.phy.ops.set_phy_power, nullptr);
  EXPECT_EQ(rig.hw.phy.ops.identify, varn_identify_phy_Mendoem);
}

TEST(VarnMendoSetUp, OtherRolesKeepWhatTheClauseTwentyTwoPortLoses) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_COPPER);
  EXPECT_NE(rig.hw.mac.ops.init_led_link_act, nullptr);
  EXPECT_NE(rig.hw.mac.ops.led_on, nullptr);
  EXPECT_NE(rig.hw.mac.ops.setup_fc, nullptr);
}

// Within MendoEM A the media decides: fiber has no pause set-up, backplane keeps it. The SGMII
// value 0x28 is 1G plus 100M (0x20 + 0x8), so 10M is left out of EEE although the port supports
// that speed.
TEST(VarnMendoSetUp, FiberMendoEmAHasNoPauseSetUpAndFirmwareCopperAdvertisesEee) {
  {
    PortRig fiber(VARN_DEV_ID_MENDOEM_A_SFP);
    EXPECT_EQ(fiber.hw.mac.ops.setup_fc, nullptr);
    EXPECT_EQ(fiber.hw.phy.ops.set_phy_power, nullptr);
  }
  {
    PortRig backplane(VARN_DEV_ID_MENDOEM_A_BACKPLANE);
    EXPECT_NE(backplane.hw.mac.ops.setup_fc, nullptr);
  }
  PortRig sgmii(VARN_DEV_ID_MENDOEM_A_SGMII_B);
  EXPECT_EQ(sgmii.hw.phy.eee_supported, 0x28u);
  EXPECT_EQ(sgmii.hw.phy.eee_advertised, 0x28u);
  EXPECT_EQ(sgmii.hw.phy.ops.get_firmware_version, nullptr);
  EXPECT_EQ(sgmii.hw.phy.ops.set_phy_power, nullptr);
}

// The discrete Mendo reuses Yarvel's thermal sensor reader but has its own EEPROM set-up. The
// embedded members are the other way round: no sensor or SAN MAC address operation, and Yarvel's
// EEPROM set-up.
TEST(VarnMendoSetUp, EmbeddedMembersDropTheDiscreteBoardOperations) {
  {
    PortRig mendo(VARN_DEV_ID_MENDO_COPPER);
    EXPECT_EQ(mendo.hw.mac.ops.get_thermal_sensor_data, varn_get_thermal_sensor_data_Yarvel);
    EXPECT_EQ(mendo.hw.eeprom.ops.init_params, varn_init_eeprom_params_Mendo);
    EXPECT_EQ(mendo.hw.mac.ops.get_media_type(&mendo.hw), 4u);
  }
  PortRig em(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  EXPECT_EQ(em.hw.mac.ops.get_thermal_sensor_data, nullptr);
  EXPECT_EQ(em.hw.mac.ops.get_san_mac_addr, nullptr);
  EXPECT_EQ(em.hw.eeprom.ops.init_params, varn_init_eeprom_params_Yarvel);
  EXPECT_EQ(em.hw.link.i2c_addr, 0xBE);
  EXPECT_EQ(em.hw.bus.type, 4u);
}

TEST(VarnMendoBus, EmbeddedBusIsUnknownAndTheLanIdIsRead) {
  PortRig rig(VARN_DEV_ID_MENDOEM_A_BACKPLANE, {{"lan_id", 1}});
  // Speed and width start at a stale 7 and the port number at a wrong 0, so each of the three has
  // to be written by the call to pass.
  rig.hw.bus.speed = 7;
  rig.hw.bus.width = 7;
  rig.hw.bus.lan_id = 0;
  ASSERT_EQ(varn_get_bus_info(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.bus.speed, 0u);
  EXPECT_EQ(rig.hw.bus.width, 0u);
  EXPECT_EQ(rig.hw.bus.lan_id, 1);
}

}  // namespace
}  // namespace varn_test
