// PCI device ids of the 40G family (vendor OXA_MAKER_VENDOR_ID) and the named
// groups that choose routines and behaviour. The one place these values live:
// the hardware code, the adapter module and the simulated controller all use
// this table.
#pragma once
#include <cstddef>
#include <cstdint>

// Dervosk-class physical functions.
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_SFP = 0x4A00;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_QSFP_A = 0x4A01;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_QSFP_B = 0x4A02;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_QSFP_C = 0x4A03;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_KX_B = 0x4A04;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_KX_C = 0x4A05;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_10G_BASE_T = 0x4A06;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_10G_BASE_T4 = 0x4A07;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_20G_KR2 = 0x4A08;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC = 0x4A09;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ = 0x4A0A;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_25G_B = 0x4A0B;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_25G_SFP28 = 0x4A0C;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_BC_PHY = 0x4A0D;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_FLEX10_A = 0x4A0E;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_FLEX10_B = 0x4A0F;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_SKELLUN = 0x4A10;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_SFP_I = 0x4A11;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_EMULATION = 0x4A12;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_FPGA_A = 0x4A13;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_FPGA_B = 0x4A14;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_QSFP_D = 0x4A15;
inline constexpr std::uint16_t FJELK_DEVICE_ID_PHY_LED = 0x15FF;

// Dervosk-class virtual functions.
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_VF = 0x4A40;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_VF_HV = 0x4A41;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_ADAPTIVE_VF = 0x4A42;
inline constexpr std::uint16_t FJELK_DEV_ID_DERVOSK_VF_B = 0x4A43;

// Roskim-class physical functions.
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_KX = 0x4A80;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_QSFP = 0x4A81;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_SFP = 0x4A82;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_1G_BASE_T = 0x4A83;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_10G_BASE_T = 0x4A84;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_C45_PHY = 0x4A85;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_C22_PHY = 0x4A86;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_CORTINA = 0x4A87;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_SFP_B = 0x4A88;
// The four consecutive Roskim ports whose IEEE test stop ends a retimer
// pattern itself (retimer register 0x000D) instead of the family stop.
inline constexpr std::uint16_t FJELK_DEVICES_ROSKIM_IEEE_RETIMER_STOP[] = {
    FJELK_DEV_ID_ROSKIM_C45_PHY, FJELK_DEV_ID_ROSKIM_C22_PHY, FJELK_DEV_ID_ROSKIM_CORTINA,
    FJELK_DEV_ID_ROSKIM_SFP_B};

// Roskim-class virtual functions.
inline constexpr std::uint16_t FJELK_DEVICE_ID_ROSKIM_VF = 0x4AC0;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_VF_HV = 0x4AC1;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_VF_B = 0x4AC2;
inline constexpr std::uint16_t FJELK_DEV_ID_ROSKIM_VF_C = 0x4AC3;

// The MAC-type groups.
inline constexpr std::uint16_t FJELK_DEVICES_DERVOSK_PF[] = {
    FJELK_DEV_ID_DERVOSK_SFP,          FJELK_DEV_ID_DERVOSK_QSFP_A,     FJELK_DEV_ID_DERVOSK_QSFP_B,
    FJELK_DEV_ID_DERVOSK_QSFP_C,       FJELK_DEV_ID_DERVOSK_KX_B,       FJELK_DEV_ID_DERVOSK_KX_C,
    FJELK_DEV_ID_DERVOSK_10G_BASE_T,   FJELK_DEV_ID_DERVOSK_10G_BASE_T4, FJELK_DEV_ID_DERVOSK_20G_KR2,
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC, FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_DEV_ID_DERVOSK_25G_B,
    FJELK_DEV_ID_DERVOSK_25G_SFP28,    FJELK_DEV_ID_DERVOSK_BC_PHY,     FJELK_DEV_ID_DERVOSK_FLEX10_A,
    FJELK_DEV_ID_DERVOSK_FLEX10_B,     FJELK_DEV_ID_DERVOSK_SKELLUN,    FJELK_DEV_ID_DERVOSK_SFP_I,
    FJELK_DEV_ID_DERVOSK_EMULATION,    FJELK_DEV_ID_DERVOSK_FPGA_A,     FJELK_DEV_ID_DERVOSK_FPGA_B,
    FJELK_DEVICE_ID_PHY_LED,           FJELK_DEV_ID_DERVOSK_QSFP_D};
inline constexpr std::uint16_t FJELK_DEVICES_DERVOSK_VF[] = {
    FJELK_DEV_ID_DERVOSK_VF, FJELK_DEV_ID_DERVOSK_VF_HV, FJELK_DEV_ID_DERVOSK_ADAPTIVE_VF,
    FJELK_DEV_ID_DERVOSK_VF_B};
inline constexpr std::uint16_t FJELK_DEVICES_ROSKIM_PF[] = {
    FJELK_DEV_ID_ROSKIM_KX,         FJELK_DEV_ID_ROSKIM_QSFP,    FJELK_DEV_ID_ROSKIM_SFP,
    FJELK_DEV_ID_ROSKIM_1G_BASE_T,  FJELK_DEV_ID_ROSKIM_10G_BASE_T, FJELK_DEV_ID_ROSKIM_C45_PHY,
    FJELK_DEV_ID_ROSKIM_C22_PHY,    FJELK_DEV_ID_ROSKIM_CORTINA, FJELK_DEV_ID_ROSKIM_SFP_B};
// The family's special device-id range of the adapter list's scan mode 10:
// the Roskim-class physical functions.
inline constexpr std::uint16_t FJELK_DEVICES_SPECIAL_RANGE[] = {
    FJELK_DEV_ID_ROSKIM_KX,         FJELK_DEV_ID_ROSKIM_QSFP,    FJELK_DEV_ID_ROSKIM_SFP,
    FJELK_DEV_ID_ROSKIM_1G_BASE_T,  FJELK_DEV_ID_ROSKIM_10G_BASE_T, FJELK_DEV_ID_ROSKIM_C45_PHY,
    FJELK_DEV_ID_ROSKIM_C22_PHY,    FJELK_DEV_ID_ROSKIM_CORTINA, FJELK_DEV_ID_ROSKIM_SFP_B};
inline constexpr std::uint16_t FJELK_DEVICES_ROSKIM_VF[] = {
    FJELK_DEVICE_ID_ROSKIM_VF, FJELK_DEV_ID_ROSKIM_VF_HV, FJELK_DEV_ID_ROSKIM_VF_B,
    FJELK_DEV_ID_ROSKIM_VF_C};

// Platform groups.
inline constexpr std::uint16_t FJELK_DEVICES_SLOW_PLATFORM[] = {FJELK_DEV_ID_DERVOSK_FPGA_A,
                                                                FJELK_DEV_ID_DERVOSK_FPGA_B};
inline constexpr std::uint16_t FJELK_DEVICES_SLOW_AQ[] = {
    FJELK_DEV_ID_DERVOSK_EMULATION, FJELK_DEV_ID_DERVOSK_FPGA_A, FJELK_DEV_ID_DERVOSK_FPGA_B};

// External PHY groups.
inline constexpr std::uint16_t FJELK_DEVICES_MDIO_CLAUSE45[] = {
    FJELK_DEV_ID_DERVOSK_10G_BASE_T,  FJELK_DEV_ID_DERVOSK_10G_BASE_T4, FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC,
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_DEV_ID_ROSKIM_10G_BASE_T, FJELK_DEV_ID_ROSKIM_C45_PHY};
inline constexpr std::uint16_t FJELK_DEVICES_MDIO_CLAUSE22[] = {FJELK_DEV_ID_ROSKIM_C22_PHY};
inline constexpr std::uint16_t FJELK_DEVICE_ROSKIM_C45_PHY[] = {FJELK_DEV_ID_ROSKIM_C45_PHY};
inline constexpr std::uint16_t FJELK_DEVICES_AQUANTIA_PHY[] = {
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC, FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_DEVICE_ID_PHY_LED};
inline constexpr std::uint16_t FJELK_DEVICES_AQUANTIA_LED[] = {FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ,
                                                               FJELK_DEVICE_ID_PHY_LED};
inline constexpr std::uint16_t FJELK_DEVICES_ASTOMAR_FIRMWARE[] = {
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC, FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ};
inline constexpr std::uint16_t FJELK_DEVICE_CORTINA_PHY[] = {FJELK_DEV_ID_ROSKIM_CORTINA};
inline constexpr std::uint16_t FJELK_DEVICES_PHY_FLASH_ARBITRATION[] = {FJELK_DEV_ID_ROSKIM_CORTINA,
                                                                        FJELK_DEV_ID_ROSKIM_SFP_B};
inline constexpr std::uint16_t FJELK_DEVICES_JEBRO[] = {FJELK_DEV_ID_DERVOSK_25G_B,
                                                        FJELK_DEV_ID_DERVOSK_25G_SFP28};
inline constexpr std::uint16_t FJELK_DEVICE_BROADCOM_PHY[] = {FJELK_DEV_ID_DERVOSK_BC_PHY};
inline constexpr std::uint16_t FJELK_DEVICE_SKELLUN[] = {FJELK_DEV_ID_DERVOSK_SKELLUN};

// Feature groups.
inline constexpr std::uint16_t FJELK_DEVICES_FLEX10[] = {FJELK_DEV_ID_DERVOSK_FLEX10_A,
                                                         FJELK_DEV_ID_DERVOSK_FLEX10_B};
inline constexpr std::uint16_t FJELK_DEVICES_SR_POINTERS[] = {
    FJELK_DEV_ID_DERVOSK_SFP, FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_DEV_ID_DERVOSK_QSFP_B};
// The QSFP+ adapters whose port layout the port configuration tool changes.
inline constexpr std::uint16_t FJELK_DEVICES_PORT_CONFIG[] = {
    FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_DEV_ID_DERVOSK_QSFP_B, FJELK_DEV_ID_DERVOSK_QSFP_C,
    FJELK_DEV_ID_DERVOSK_QSFP_D};

// Diagnostics groups: the tests the family diagnostics choose by device.
// The retimer ports (PCS PHY loopback, FIFO, hardware alarms, the retimer's
// identity register).
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_RETIMER[] = {FJELK_DEV_ID_DERVOSK_25G_B,
                                                               FJELK_DEV_ID_DERVOSK_25G_SFP28};
// The copper ports whose cable quality the firmware measures.
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_CABLE_QUALITY[] = {FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ,
                                                                     FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC};
// The copper ports whose PHY registers the register test writes.
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_COPPER_PHY_REGISTERS[] = {
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC, FJELK_DEV_ID_ROSKIM_10G_BASE_T};
// The ports with a PHY loopback.
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_PHY_LOOPBACK[] = {
    FJELK_DEV_ID_DERVOSK_25G_B, FJELK_DEV_ID_DERVOSK_25G_SFP28, FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC};
// The ports without an external loopback.
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_NO_EXTERNAL_LOOPBACK[] = {
    FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ, FJELK_DEV_ID_DERVOSK_EMULATION};
// The port without the wake-up filter test.
inline constexpr std::uint16_t FJELK_DEVICES_DIAG_NO_WAKE_UP[] = {FJELK_DEV_ID_DERVOSK_10G_BASE_T_BC};
// The adapter vendor (subsystem vendor id) whose ports skip the wake-up
// filter test.
inline constexpr std::uint16_t FJELK_SUBSYSTEM_VENDOR_DIAG_NO_WAKE_UP = 0x1F6B;

// True when id is a member of group.
template <std::size_t N>
constexpr bool FjelkDeviceInGroup(const std::uint16_t (&group)[N], std::uint16_t id) {
  for (std::uint16_t member : group)
    if (member == id) return true;
  return false;
}
