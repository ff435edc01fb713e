// PCI device ids of the 10G family (vendor OXA_MAKER_VENDOR_ID), one list per
// MAC type, and the ids that play a particular role. The one place these
// values live: the hardware code, the adapter module and the simulated
// controller all use this table.
#pragma once
#include <cstddef>
#include <cstdint>

// Sulvek (12 ids).
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_BACKPLANE_A = 0x5C00;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_BACKPLANE_B = 0x5C01;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_A = 0x5C02;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_B = 0x5C03;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_C = 0x5C04;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_D = 0x5C05;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_E = 0x5C06;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_FIBER_NO_DA = 0x5C07;  // takes no direct-attach cable
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_COPPER_A = 0x5C08;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_COPPER_CHECKED = 0x5C09;  // extra link validation
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_OTHER_MEDIA_A = 0x5C0A;
inline constexpr std::uint16_t VARN_DEV_ID_SULVEK_OTHER_MEDIA_B = 0x5C0B;

// Frandle (19 ids).
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_BACKPLANE_A = 0x5C20;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_BACKPLANE_B = 0x5C21;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_BACKPLANE_KR = 0x5C22;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_COMBO_BACKPLANE = 0x5C23;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_OTHER_MEDIA = 0x5C24;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP = 0x5C25;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_B = 0x5C26;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_C = 0x5C27;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_D = 0x5C28;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_E = 0x5C29;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_FCOE = 0x5C2A;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_SFP_BYPASS = 0x5C2B;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_QSFP = 0x5C2C;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_QSFP_B = 0x5C2D;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_COPPER_TN = 0x5C2E;  // over-temperature check
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_COPPER = 0x5C2F;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_XAUI = 0x5C30;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_LOM = 0x5C31;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_FIXED_LINK = 0x5C32;

// Frandle virtual functions.
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_VF = 0x5C40;
inline constexpr std::uint16_t VARN_DEV_ID_FRANDLE_VF_HV = 0x5C41;

// Yarvel (5 ids). The controller has an integrated 10GBASE-T PHY: every
// Yarvel id is a copper port, the one named _SFP too (the name is kept for
// its many users).
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_COPPER = 0x5C50;
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_COPPER_B = 0x5C51;
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_SFP = 0x5C52;
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_BACKPLANE = 0x5C53;
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_FIXED_LINK = 0x5C54;

// Yarvel virtual functions.
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_VF = 0x5C58;
inline constexpr std::uint16_t VARN_DEV_ID_YARVEL_VF_HV = 0x5C59;

// Mendo (4 ids): copper ports like Yarvel's, _SFP included.
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_COPPER = 0x5C60;
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_COPPER_B = 0x5C61;
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_SFP = 0x5C62;
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_FIXED_LINK = 0x5C63;

// Mendo virtual functions.
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_VF = 0x5C68;
inline constexpr std::uint16_t VARN_DEV_ID_MENDO_VF_HV = 0x5C69;

// MendoEM_x (8 ids).
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR = 0x5C70;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4 = 0x5C71;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN = 0x5C72;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_COPPER = 0x5C73;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_COPPER_1G = 0x5C74;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_SFP = 0x5C75;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_XFI = 0x5C76;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_FIXED_LINK = 0x5C77;
// The MendoEM_x port whose IEEE test stop also clears the sideband
// fabric's target-2 pattern registers.
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_IEEE_SIDEBAND_STOP = VARN_DEV_ID_MENDOEM_X_SFP;

// MendoEM_x virtual functions.
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_VF = 0x5C78;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_X_VF_HV = 0x5C79;

// MendoEM_a (14 ids).
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_BACKPLANE = 0x5C80;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_BACKPLANE_2_5G = 0x5C81;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY = 0x5C82;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_KX_1G_A = 0x5C83;  // host-set 1G backplane link
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_KX_1G_B = 0x5C84;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SGMII_A = 0x5C85;  // firmware-set SGMII link
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SGMII_B = 0x5C86;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_COPPER_1G_A = 0x5C87;  // 1 Gb/s copper models
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_COPPER_1G_B = 0x5C88;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_COPPER_10G = 0x5C89;  // PHY set-up during identification
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SFP = 0x5C8A;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SFP_N = 0x5C8B;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_QSFP = 0x5C8C;  // LAN id from NVM word 0x45
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_FIXED_LINK = 0x5C8D;

// MendoEM_a virtual functions.
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_VF = 0x5C90;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_VF_HV = 0x5C91;

// The maker's own IEEE OUI as a module's serial-ID EEPROM carries it (bytes
// 37-39 of an SFP+, 165-167 of a QSFP+), assembled byte0 << 24 | byte1 << 16 |
// byte2 << 8. A locally administered value: held by no known maker.
inline constexpr std::uint32_t VARN_MAKER_MODULE_OUI = 0x025A1F00;

// The lists per MAC type, in MAC-type order 1..11.
inline constexpr std::uint16_t VARN_DEVICES_SULVEK[] = {
    VARN_DEV_ID_SULVEK_BACKPLANE_A, VARN_DEV_ID_SULVEK_BACKPLANE_B,  VARN_DEV_ID_SULVEK_FIBER_A,
    VARN_DEV_ID_SULVEK_FIBER_B,     VARN_DEV_ID_SULVEK_FIBER_C,      VARN_DEV_ID_SULVEK_FIBER_D,
    VARN_DEV_ID_SULVEK_FIBER_E,     VARN_DEV_ID_SULVEK_FIBER_NO_DA,  VARN_DEV_ID_SULVEK_COPPER_A,
    VARN_DEV_ID_SULVEK_COPPER_CHECKED, VARN_DEV_ID_SULVEK_OTHER_MEDIA_A, VARN_DEV_ID_SULVEK_OTHER_MEDIA_B};
inline constexpr std::uint16_t VARN_DEVICES_FRANDLE[] = {
    VARN_DEV_ID_FRANDLE_BACKPLANE_A, VARN_DEV_ID_FRANDLE_BACKPLANE_B, VARN_DEV_ID_FRANDLE_BACKPLANE_KR,
    VARN_DEV_ID_FRANDLE_COMBO_BACKPLANE, VARN_DEV_ID_FRANDLE_OTHER_MEDIA, VARN_DEV_ID_FRANDLE_SFP,
    VARN_DEV_ID_FRANDLE_SFP_B,       VARN_DEV_ID_FRANDLE_SFP_C,       VARN_DEV_ID_FRANDLE_SFP_D,
    VARN_DEV_ID_FRANDLE_SFP_E,       VARN_DEV_ID_FRANDLE_SFP_FCOE,    VARN_DEV_ID_FRANDLE_SFP_BYPASS,
    VARN_DEV_ID_FRANDLE_QSFP,        VARN_DEV_ID_FRANDLE_QSFP_B,      VARN_DEV_ID_FRANDLE_COPPER_TN,
    VARN_DEV_ID_FRANDLE_COPPER,      VARN_DEV_ID_FRANDLE_XAUI,        VARN_DEV_ID_FRANDLE_LOM,
    VARN_DEV_ID_FRANDLE_FIXED_LINK};
inline constexpr std::uint16_t VARN_DEVICES_FRANDLE_VF[] = {VARN_DEV_ID_FRANDLE_VF, VARN_DEV_ID_FRANDLE_VF_HV};
inline constexpr std::uint16_t VARN_DEVICES_YARVEL[] = {
    VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_YARVEL_COPPER_B, VARN_DEV_ID_YARVEL_SFP,
    VARN_DEV_ID_YARVEL_BACKPLANE, VARN_DEV_ID_YARVEL_FIXED_LINK};
inline constexpr std::uint16_t VARN_DEVICES_YARVEL_VF[] = {VARN_DEV_ID_YARVEL_VF, VARN_DEV_ID_YARVEL_VF_HV};
inline constexpr std::uint16_t VARN_DEVICES_MENDO[] = {VARN_DEV_ID_MENDO_COPPER, VARN_DEV_ID_MENDO_COPPER_B,
                                                       VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_FIXED_LINK};
inline constexpr std::uint16_t VARN_DEVICES_MENDOEM_X[] = {
    VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4,
    VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, VARN_DEV_ID_MENDOEM_X_COPPER,
    VARN_DEV_ID_MENDOEM_X_COPPER_1G,   VARN_DEV_ID_MENDOEM_X_SFP,
    VARN_DEV_ID_MENDOEM_X_XFI,         VARN_DEV_ID_MENDOEM_X_FIXED_LINK};
inline constexpr std::uint16_t VARN_DEVICES_MENDOEM_A[] = {
    VARN_DEV_ID_MENDOEM_A_BACKPLANE,    VARN_DEV_ID_MENDOEM_A_BACKPLANE_2_5G,
    VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY, VARN_DEV_ID_MENDOEM_A_KX_1G_A,
    VARN_DEV_ID_MENDOEM_A_KX_1G_B,      VARN_DEV_ID_MENDOEM_A_SGMII_A,
    VARN_DEV_ID_MENDOEM_A_SGMII_B,      VARN_DEV_ID_MENDOEM_A_COPPER_1G_A,
    VARN_DEV_ID_MENDOEM_A_COPPER_1G_B,  VARN_DEV_ID_MENDOEM_A_COPPER_10G,
    VARN_DEV_ID_MENDOEM_A_SFP,          VARN_DEV_ID_MENDOEM_A_SFP_N,
    VARN_DEV_ID_MENDOEM_A_QSFP,         VARN_DEV_ID_MENDOEM_A_FIXED_LINK};
inline constexpr std::uint16_t VARN_DEVICES_MENDO_VF[] = {VARN_DEV_ID_MENDO_VF, VARN_DEV_ID_MENDO_VF_HV};
inline constexpr std::uint16_t VARN_DEVICES_MENDOEM_X_VF[] = {VARN_DEV_ID_MENDOEM_X_VF,
                                                              VARN_DEV_ID_MENDOEM_X_VF_HV};
inline constexpr std::uint16_t VARN_DEVICES_MENDOEM_A_VF[] = {VARN_DEV_ID_MENDOEM_A_VF,
                                                              VARN_DEV_ID_MENDOEM_A_VF_HV};

// Port roles of the MendoEM members: they steer media, PHY kind and link
// operations. Ids of no role (fixed-link models aside) have media 0.
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_KR[] = {
    VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, VARN_DEV_ID_MENDOEM_A_BACKPLANE,
    VARN_DEV_ID_MENDOEM_A_BACKPLANE_2_5G, VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY};
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_KR_1G_ONLY = VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY;
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_KX4[] = {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_XFI[] = {VARN_DEV_ID_MENDOEM_X_XFI};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_SFP_RETIMER[] = {VARN_DEV_ID_MENDOEM_X_SFP};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_SFP[] = {VARN_DEV_ID_MENDOEM_A_SFP, VARN_DEV_ID_MENDOEM_A_SFP_N,
                                                           VARN_DEV_ID_MENDOEM_A_QSFP};
// The two SFP ids whose MAC link is set up by the MendoEM_a SFP routine: the
// first through the internal SFI link, the second through an external PHY.
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL = VARN_DEV_ID_MENDOEM_A_SFP_N;
inline constexpr std::uint16_t VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY = VARN_DEV_ID_MENDOEM_A_QSFP;
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_KX_1G[] = {VARN_DEV_ID_MENDOEM_A_KX_1G_A,
                                                             VARN_DEV_ID_MENDOEM_A_KX_1G_B};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_COPPER_10G[] = {VARN_DEV_ID_MENDOEM_X_COPPER,
                                                                  VARN_DEV_ID_MENDOEM_A_COPPER_10G};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_COPPER_1G_C22[] = {VARN_DEV_ID_MENDOEM_X_COPPER_1G};
inline constexpr std::uint16_t VARN_ROLE_MENDOEM_COPPER_1G_FW[] = {
    VARN_DEV_ID_MENDOEM_A_SGMII_A, VARN_DEV_ID_MENDOEM_A_SGMII_B, VARN_DEV_ID_MENDOEM_A_COPPER_1G_A,
    VARN_DEV_ID_MENDOEM_A_COPPER_1G_B};
inline constexpr std::uint16_t VARN_ROLE_FIXED_LINK[] = {VARN_DEV_ID_FRANDLE_FIXED_LINK, VARN_DEV_ID_YARVEL_FIXED_LINK,
                                                         VARN_DEV_ID_MENDO_FIXED_LINK, VARN_DEV_ID_MENDOEM_X_FIXED_LINK,
                                                         VARN_DEV_ID_MENDOEM_A_FIXED_LINK};

// The two copper boards whose outside PHY carries its firmware flash behind
// its NVR interface (the NVR PHY).
inline constexpr std::uint16_t VARN_DEVICES_NVR_PHY[] = {VARN_DEV_ID_MENDOEM_X_COPPER,
                                                         VARN_DEV_ID_MENDOEM_A_COPPER_10G};

// The two boards whose outside PHY keeps its microcode in an EEPROM: on
// MendoEM_x's two-wire bus (combined access) and on Frandle's MDIO bus.
inline constexpr std::uint16_t VARN_DEV_ID_EEPROM_PHY_I2C = VARN_DEV_ID_MENDOEM_X_XFI;
inline constexpr std::uint16_t VARN_DEV_ID_EEPROM_PHY_MDIO = VARN_DEV_ID_FRANDLE_QSFP_B;

// Devices on which the 10G diagnostics choose tests: the one port that adds
// "External Loopback" to its supported tests whatever its media, the two
// that have no time-sync test and the two that add "PHY Loopback".
inline constexpr std::uint16_t VARN_DEV_ID_DIAG_EXTERNAL_LOOPBACK = VARN_DEV_ID_FRANDLE_XAUI;
inline constexpr std::uint16_t VARN_DEVICES_DIAG_NO_TIME_SYNC[] = {VARN_DEV_ID_FRANDLE_LOM,
                                                                   VARN_DEV_ID_MENDOEM_A_KX_1G_A};
inline constexpr std::uint16_t VARN_DEVICES_DIAG_PHY_LOOPBACK[] = {VARN_DEV_ID_FRANDLE_COMBO_BACKPLANE,
                                                                   VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4};
// The copper port with an on-board fan (its failure on SDP1, ESDP 0x0020 bit
// 1) and the copper port whose PHY raises a temperature alarm.
inline constexpr std::uint16_t VARN_DEV_ID_DIAG_FAN = VARN_DEV_ID_SULVEK_COPPER_A;
inline constexpr std::uint16_t VARN_DEV_ID_DIAG_PHY_TEMPERATURE_ALARM = VARN_DEV_ID_FRANDLE_COPPER_TN;

// True when id is a member of group.
template <std::size_t N>
constexpr bool VarnDeviceInGroup(const std::uint16_t (&group)[N], std::uint16_t id) {
  for (std::uint16_t member : group)
    if (member == id) return true;
  return false;
}
