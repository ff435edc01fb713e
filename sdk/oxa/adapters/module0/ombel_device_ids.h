// PCI device ids of the 1G family (vendor OXA_MAKER_VENDOR_ID) by hardware
// MAC type, the named device-id groups that choose routines and behaviour in
// the hardware code and the adapter module, and the maker's own PHY
// identifiers. The one place these values live: the hardware code, the
// adapter module and the simulated controller all use this table.
//
// Device ids lie in 0x1A00-0x1AFE (0x1AFF stays unassigned: the branding
// tables answer it as an unknown device). PHY identifiers are 32-bit values
// as the PHY identification builds them (register 2 in the upper half,
// register 3 with its revision nibble cleared in the lower half).
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "sdk/oxa/src/oxa_vendor_id.h"

// ---- device ids by MAC type ----

// Faddo generation (MAC types 13-17).
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_COPPER = 0x1A00;       // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_FIBER = 0x1A01;        // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_SERDES = 0x1A02;       // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_COPPER_LP = 0x1A03;    // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_DUAL_COPPER = 0x1A04;  // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_COPPER = 0x1A05;        // 13
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_FIBER = 0x1A06;         // 13
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_SERDES = 0x1A07;        // 13
inline constexpr std::uint16_t OMBEL_DEV_ID_BRENLO_QUAD_COPPER = 0x1A08;  // 15
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_B_COPPER = 0x1A09;      // 14
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_B_FIBER = 0x1A0A;       // 14
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_B_SERDES = 0x1A0B;      // 14
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_QUAD_FIBER = 0x1A0C;    // 13
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_B_QUAD_FIBER = 0x1A0D;  // 14
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_B_QUAD_SERDES = 0x1A0E; // 14
inline constexpr std::uint16_t OMBEL_DEV_ID_CUVAT_COPPER = 0x1A10;        // 16
inline constexpr std::uint16_t OMBEL_DEV_ID_CUVAT_M88 = 0x1A11;           // 16, external m88 PHY
inline constexpr std::uint16_t OMBEL_DEV_ID_CUVAT_COPPER_B = 0x1A12;      // 16
inline constexpr std::uint16_t OMBEL_DEV_ID_PEXER_COPPER = 0x1A13;        // 17
inline constexpr std::uint16_t OMBEL_DEV_ID_PEXER_COPPER_B = 0x1A14;      // 17

// Mobry (MAC type 1).
inline constexpr std::uint16_t OMBEL_DEV_ID_MOBRY = 0x1A20;

// Kelfi and Sorvo (MAC types 2 and 3).
inline constexpr std::uint16_t OMBEL_DEV_ID_KELFI_COPPER = 0x1A24;
inline constexpr std::uint16_t OMBEL_DEV_ID_KELFI_FIBER = 0x1A25;
inline constexpr std::uint16_t OMBEL_DEV_ID_SORVO_COPPER = 0x1A26;
inline constexpr std::uint16_t OMBEL_DEV_ID_SORVO_FIBER = 0x1A27;

// Kallup, Plinde and Grotha (MAC types 4-8).
inline constexpr std::uint16_t OMBEL_DEV_ID_KALLUP_COPPER = 0x1A28;       // 4
inline constexpr std::uint16_t OMBEL_DEV_ID_KALLUP_FIBER = 0x1A29;        // 4
inline constexpr std::uint16_t OMBEL_DEV_ID_KALLUP_COPPER_LOM = 0x1A2A;   // 4
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE_COPPER = 0x1A2B;       // 5
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE_FIBER = 0x1A2C;        // 5
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE_COPPER_LOM = 0x1A2D;   // 5
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE3_COPPER = 0x1A2E;      // 6
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE3_FIBER = 0x1A2F;       // 6
inline constexpr std::uint16_t OMBEL_DEV_ID_PLINDE3_SERDES = 0x1A30;      // 6
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA_COPPER = 0x1A31;       // 7
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA_FIBER = 0x1A32;        // 7
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA3_COPPER = 0x1A33;      // 8
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA3_SERDES = 0x1A34;      // 8
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA3_QUAD_COPPER = 0x1A35; // 8
inline constexpr std::uint16_t OMBEL_DEV_ID_GROTHA3_FIBER = 0x1A36;       // 8

// Trasp and Wuzel (MAC types 9-12).
inline constexpr std::uint16_t OMBEL_DEV_ID_TRASP = 0x1A38;       // 9
inline constexpr std::uint16_t OMBEL_DEV_ID_TRASP_REV2 = 0x1A39;  // 10
inline constexpr std::uint16_t OMBEL_DEV_ID_WUZEL = 0x1A3A;       // 11
inline constexpr std::uint16_t OMBEL_DEV_ID_WUZEL_REV2 = 0x1A3B;  // 12

// Quenzal (MAC type 18).
inline constexpr std::uint16_t OMBEL_DEV_ID_QUENZAL_COPPER = 0x1A40;
inline constexpr std::uint16_t OMBEL_DEV_ID_QUENZAL_COPPER_B = 0x1A41;
inline constexpr std::uint16_t OMBEL_DEV_ID_QUENZAL_SERDES = 0x1A42;

// Wobra/Stelp chipset generations (MAC types 19-27).
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA8_LM = 0x1A48;         // 19
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA8_LF = 0x1A49;         // 19
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA8_V = 0x1A4A;          // 19
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA8_LM_B = 0x1A4B;       // 19
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA8_LF_B = 0x1A4C;       // 19
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA9_LM = 0x1A50;         // 20
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA9_LF = 0x1A51;         // 20
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA9_V = 0x1A52;          // 20
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA10_LM = 0x1A54;        // 21
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA10_LF = 0x1A55;        // 21
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA10_V = 0x1A56;         // 21
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA10_D_LM = 0x1A57;      // 21
inline constexpr std::uint16_t OMBEL_DEV_ID_WOBRA10_D_LF = 0x1A58;      // 21
inline constexpr std::uint16_t OMBEL_DEV_ID_STELP_LM = 0x1A5C;          // 22
inline constexpr std::uint16_t OMBEL_DEV_ID_STELP_V = 0x1A5D;           // 22
inline constexpr std::uint16_t OMBEL_DEV_ID_STELP2_LM = 0x1A5E;         // 23
inline constexpr std::uint16_t OMBEL_DEV_ID_STELP2_V = 0x1A5F;          // 23
inline constexpr std::uint16_t OMBEL_DEV_ID_GARVO_LM = 0x1A60;          // 24
inline constexpr std::uint16_t OMBEL_DEV_ID_GARVO_V = 0x1A61;           // 24
inline constexpr std::uint16_t OMBEL_DEV_ID_GARVO_LM2 = 0x1A62;         // 24
inline constexpr std::uint16_t OMBEL_DEV_ID_GARVO_V2 = 0x1A63;          // 24
inline constexpr std::uint16_t OMBEL_DEV_ID_GARVO_LM3 = 0x1A64;         // 24
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK_LM = 0x1A68;        // 25
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK_V = 0x1A69;         // 25
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK_FPGA_A = 0x1A6A;    // 25
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK_FPGA_B = 0x1A6B;    // 25
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK2_LM = 0x1A6C;       // 26
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK2_V = 0x1A6D;        // 26
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK3_LM = 0x1A6E;       // 27
inline constexpr std::uint16_t OMBEL_DEV_ID_HINDRAK3_V = 0x1A6F;        // 27

// Hosmi server family (MAC types 28-32).
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_COPPER = 0x1A80;           // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_FIBER = 0x1A81;            // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_SERDES = 0x1A82;           // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_SGMII = 0x1A83;            // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_SGMII_B = 0x1A84;          // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_SGMII_C = 0x1A85;          // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_QUAD_COPPER = 0x1A86;      // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_BACKPLANE = 0x1A87;        // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_SERDES_QUAD = 0x1A88;      // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_EXT_PHY = 0x1A89;          // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_HOSMI_EXT_PHY_B = 0x1A8A;        // 28
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_COPPER = 0x1A90;          // 29
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_FIBER = 0x1A91;           // 29
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_SERDES = 0x1A92;          // 29
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_SGMII = 0x1A93;           // 29
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_COPPER = 0x1A98;           // 30
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_FIBER = 0x1A99;            // 30
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_SERDES = 0x1A9A;           // 30
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_SGMII = 0x1A9B;            // 30
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_COPPER_IT = 0x1A9C;        // 30
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_COPPER = 0x1AA0;          // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_FIBER = 0x1AA1;           // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_SERDES = 0x1AA2;          // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_SGMII = 0x1AA3;           // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_FPGA_A = 0x1AA4;          // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_FPGA_B = 0x1AA5;          // 31
inline constexpr std::uint16_t OMBEL_DEV_ID_GASPO_SGMII = 0x1AA8;            // 32
inline constexpr std::uint16_t OMBEL_DEV_ID_GASPO_BACKPLANE = 0x1AA9;        // 32
inline constexpr std::uint16_t OMBEL_DEV_ID_GASPO_BACKPLANE_2_5G = 0x1AAA;   // 32
inline constexpr std::uint16_t OMBEL_DEV_ID_GASPO_SFP = 0x1AAB;              // 32

// Pembrix, Sibbel and Zorpa (MAC types 33-35).
inline constexpr std::uint16_t OMBEL_DEV_ID_PEMBRIX_COPPER = 0x1AB0;     // 33
inline constexpr std::uint16_t OMBEL_DEV_ID_PEMBRIX_FIBER = 0x1AB1;      // 33
inline constexpr std::uint16_t OMBEL_DEV_ID_PEMBRIX_SERDES = 0x1AB2;     // 33
inline constexpr std::uint16_t OMBEL_DEV_ID_PEMBRIX_SGMII = 0x1AB3;      // 33
inline constexpr std::uint16_t OMBEL_DEV_ID_PEMBRIX_BLANK_NVM = 0x1AB4;  // 33
inline constexpr std::uint16_t OMBEL_DEV_ID_SIBBEL_COPPER = 0x1AB8;      // 34
inline constexpr std::uint16_t OMBEL_DEV_ID_SIBBEL_COPPER_B = 0x1AB9;    // 34
inline constexpr std::uint16_t OMBEL_DEV_ID_ZORPA_COPPER = 0x1AC0;       // 35
inline constexpr std::uint16_t OMBEL_DEV_ID_ZORPA_COPPER_B = 0x1AC1;     // 35
inline constexpr std::uint16_t OMBEL_DEV_ID_ZORPA_BLANK_NVM = 0x1AC4;    // 35

// Virtual functions (MAC types 36 and 37).
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_VF = 0x1AD0;     // 36
inline constexpr std::uint16_t OMBEL_DEV_ID_JARNEL_VF_HV = 0x1AD1;  // 36
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_VF = 0x1AD4;     // 37
inline constexpr std::uint16_t OMBEL_DEV_ID_FENNET_VF_HV = 0x1AD5;  // 37

// Device id -> MAC type (1-37), the lookup of the MAC-type selection. Every
// type 1-37 has at least one id; no id appears twice.
struct OMBEL_DEVICE_ID_ENTRY {
  std::uint16_t device_id;
  std::int32_t mac_type;
};

inline constexpr OMBEL_DEVICE_ID_ENTRY OMBEL_DEVICE_ID_TABLE[] = {
    {OMBEL_DEV_ID_MOBRY, 1},
    {OMBEL_DEV_ID_KELFI_COPPER, 2},
    {OMBEL_DEV_ID_KELFI_FIBER, 2},
    {OMBEL_DEV_ID_SORVO_COPPER, 3},
    {OMBEL_DEV_ID_SORVO_FIBER, 3},
    {OMBEL_DEV_ID_KALLUP_COPPER, 4},
    {OMBEL_DEV_ID_KALLUP_FIBER, 4},
    {OMBEL_DEV_ID_KALLUP_COPPER_LOM, 4},
    {OMBEL_DEV_ID_PLINDE_COPPER, 5},
    {OMBEL_DEV_ID_PLINDE_FIBER, 5},
    {OMBEL_DEV_ID_PLINDE_COPPER_LOM, 5},
    {OMBEL_DEV_ID_PLINDE3_COPPER, 6},
    {OMBEL_DEV_ID_PLINDE3_FIBER, 6},
    {OMBEL_DEV_ID_PLINDE3_SERDES, 6},
    {OMBEL_DEV_ID_GROTHA_COPPER, 7},
    {OMBEL_DEV_ID_GROTHA_FIBER, 7},
    {OMBEL_DEV_ID_GROTHA3_COPPER, 8},
    {OMBEL_DEV_ID_GROTHA3_SERDES, 8},
    {OMBEL_DEV_ID_GROTHA3_QUAD_COPPER, 8},
    {OMBEL_DEV_ID_GROTHA3_FIBER, 8},
    {OMBEL_DEV_ID_TRASP, 9},
    {OMBEL_DEV_ID_TRASP_REV2, 10},
    {OMBEL_DEV_ID_WUZEL, 11},
    {OMBEL_DEV_ID_WUZEL_REV2, 12},
    {OMBEL_DEV_ID_FADDO_COPPER, 13},
    {OMBEL_DEV_ID_FADDO_FIBER, 13},
    {OMBEL_DEV_ID_FADDO_SERDES, 13},
    {OMBEL_DEV_ID_FADDO_QUAD_FIBER, 13},
    {OMBEL_DEV_ID_FADDO_B_COPPER, 14},
    {OMBEL_DEV_ID_FADDO_B_FIBER, 14},
    {OMBEL_DEV_ID_FADDO_B_SERDES, 14},
    {OMBEL_DEV_ID_FADDO_B_QUAD_FIBER, 14},
    {OMBEL_DEV_ID_FADDO_B_QUAD_SERDES, 14},
    {OMBEL_DEV_ID_BRENLO_COPPER, 15},
    {OMBEL_DEV_ID_BRENLO_FIBER, 15},
    {OMBEL_DEV_ID_BRENLO_SERDES, 15},
    {OMBEL_DEV_ID_BRENLO_COPPER_LP, 15},
    {OMBEL_DEV_ID_BRENLO_DUAL_COPPER, 15},
    {OMBEL_DEV_ID_BRENLO_QUAD_COPPER, 15},
    {OMBEL_DEV_ID_CUVAT_COPPER, 16},
    {OMBEL_DEV_ID_CUVAT_M88, 16},
    {OMBEL_DEV_ID_CUVAT_COPPER_B, 16},
    {OMBEL_DEV_ID_PEXER_COPPER, 17},
    {OMBEL_DEV_ID_PEXER_COPPER_B, 17},
    {OMBEL_DEV_ID_QUENZAL_COPPER, 18},
    {OMBEL_DEV_ID_QUENZAL_COPPER_B, 18},
    {OMBEL_DEV_ID_QUENZAL_SERDES, 18},
    {OMBEL_DEV_ID_WOBRA8_LM, 19},
    {OMBEL_DEV_ID_WOBRA8_LF, 19},
    {OMBEL_DEV_ID_WOBRA8_V, 19},
    {OMBEL_DEV_ID_WOBRA8_LM_B, 19},
    {OMBEL_DEV_ID_WOBRA8_LF_B, 19},
    {OMBEL_DEV_ID_WOBRA9_LM, 20},
    {OMBEL_DEV_ID_WOBRA9_LF, 20},
    {OMBEL_DEV_ID_WOBRA9_V, 20},
    {OMBEL_DEV_ID_WOBRA10_LM, 21},
    {OMBEL_DEV_ID_WOBRA10_LF, 21},
    {OMBEL_DEV_ID_WOBRA10_V, 21},
    {OMBEL_DEV_ID_WOBRA10_D_LM, 21},
    {OMBEL_DEV_ID_WOBRA10_D_LF, 21},
    {OMBEL_DEV_ID_STELP_LM, 22},
    {OMBEL_DEV_ID_STELP_V, 22},
    {OMBEL_DEV_ID_STELP2_LM, 23},
    {OMBEL_DEV_ID_STELP2_V, 23},
    {OMBEL_DEV_ID_GARVO_LM, 24},
    {OMBEL_DEV_ID_GARVO_V, 24},
    {OMBEL_DEV_ID_GARVO_LM2, 24},
    {OMBEL_DEV_ID_GARVO_V2, 24},
    {OMBEL_DEV_ID_GARVO_LM3, 24},
    {OMBEL_DEV_ID_HINDRAK_LM, 25},
    {OMBEL_DEV_ID_HINDRAK_V, 25},
    {OMBEL_DEV_ID_HINDRAK_FPGA_A, 25},
    {OMBEL_DEV_ID_HINDRAK_FPGA_B, 25},
    {OMBEL_DEV_ID_HINDRAK2_LM, 26},
    {OMBEL_DEV_ID_HINDRAK2_V, 26},
    {OMBEL_DEV_ID_HINDRAK3_LM, 27},
    {OMBEL_DEV_ID_HINDRAK3_V, 27},
    {OMBEL_DEV_ID_HOSMI_COPPER, 28},
    {OMBEL_DEV_ID_HOSMI_FIBER, 28},
    {OMBEL_DEV_ID_HOSMI_SERDES, 28},
    {OMBEL_DEV_ID_HOSMI_SGMII, 28},
    {OMBEL_DEV_ID_HOSMI_SGMII_B, 28},
    {OMBEL_DEV_ID_HOSMI_SGMII_C, 28},
    {OMBEL_DEV_ID_HOSMI_QUAD_COPPER, 28},
    {OMBEL_DEV_ID_HOSMI_BACKPLANE, 28},
    {OMBEL_DEV_ID_HOSMI_SERDES_QUAD, 28},
    {OMBEL_DEV_ID_HOSMI_EXT_PHY, 28},
    {OMBEL_DEV_ID_HOSMI_EXT_PHY_B, 28},
    {OMBEL_DEV_ID_JARNEL_COPPER, 29},
    {OMBEL_DEV_ID_JARNEL_FIBER, 29},
    {OMBEL_DEV_ID_JARNEL_SERDES, 29},
    {OMBEL_DEV_ID_JARNEL_SGMII, 29},
    {OMBEL_DEV_ID_LOTTU_COPPER, 30},
    {OMBEL_DEV_ID_LOTTU_FIBER, 30},
    {OMBEL_DEV_ID_LOTTU_SERDES, 30},
    {OMBEL_DEV_ID_LOTTU_SGMII, 30},
    {OMBEL_DEV_ID_LOTTU_COPPER_IT, 30},
    {OMBEL_DEV_ID_FENNET_COPPER, 31},
    {OMBEL_DEV_ID_FENNET_FIBER, 31},
    {OMBEL_DEV_ID_FENNET_SERDES, 31},
    {OMBEL_DEV_ID_FENNET_SGMII, 31},
    {OMBEL_DEV_ID_FENNET_FPGA_A, 31},
    {OMBEL_DEV_ID_FENNET_FPGA_B, 31},
    {OMBEL_DEV_ID_GASPO_SGMII, 32},
    {OMBEL_DEV_ID_GASPO_BACKPLANE, 32},
    {OMBEL_DEV_ID_GASPO_BACKPLANE_2_5G, 32},
    {OMBEL_DEV_ID_GASPO_SFP, 32},
    {OMBEL_DEV_ID_PEMBRIX_COPPER, 33},
    {OMBEL_DEV_ID_PEMBRIX_FIBER, 33},
    {OMBEL_DEV_ID_PEMBRIX_SERDES, 33},
    {OMBEL_DEV_ID_PEMBRIX_SGMII, 33},
    {OMBEL_DEV_ID_PEMBRIX_BLANK_NVM, 33},
    {OMBEL_DEV_ID_SIBBEL_COPPER, 34},
    {OMBEL_DEV_ID_SIBBEL_COPPER_B, 34},
    {OMBEL_DEV_ID_ZORPA_COPPER, 35},
    {OMBEL_DEV_ID_ZORPA_COPPER_B, 35},
    {OMBEL_DEV_ID_ZORPA_BLANK_NVM, 35},
    {OMBEL_DEV_ID_JARNEL_VF, 36},
    {OMBEL_DEV_ID_JARNEL_VF_HV, 36},
    {OMBEL_DEV_ID_FENNET_VF, 37},
    {OMBEL_DEV_ID_FENNET_VF_HV, 37},
};

// ---- groups of the hardware code ----

// Kallup family media and extended-control groups.
inline constexpr std::uint16_t OMBEL_DEVICES_KALLUP_FIBER[] = {
    OMBEL_DEV_ID_KALLUP_FIBER, OMBEL_DEV_ID_PLINDE_FIBER, OMBEL_DEV_ID_PLINDE3_FIBER,
    OMBEL_DEV_ID_GROTHA_FIBER, OMBEL_DEV_ID_GROTHA3_FIBER};
inline constexpr std::uint16_t OMBEL_DEVICES_KALLUP_SERDES[] = {OMBEL_DEV_ID_PLINDE3_SERDES,
                                                                OMBEL_DEV_ID_GROTHA3_SERDES};
inline constexpr std::uint16_t OMBEL_DEVICES_KALLUP_EXT_CTRL[] = {OMBEL_DEV_ID_KALLUP_COPPER_LOM,
                                                                  OMBEL_DEV_ID_PLINDE_COPPER_LOM};

// Faddo generation media groups and the one id that sets the device quirk
// (a Cuvat board with an external m88 PHY).
inline constexpr std::uint16_t OMBEL_DEVICES_FADDO_FIBER[] = {
    OMBEL_DEV_ID_FADDO_FIBER, OMBEL_DEV_ID_FADDO_QUAD_FIBER, OMBEL_DEV_ID_FADDO_B_FIBER,
    OMBEL_DEV_ID_FADDO_B_QUAD_FIBER, OMBEL_DEV_ID_BRENLO_FIBER};
inline constexpr std::uint16_t OMBEL_DEVICES_FADDO_SERDES[] = {
    OMBEL_DEV_ID_FADDO_SERDES, OMBEL_DEV_ID_FADDO_B_SERDES, OMBEL_DEV_ID_FADDO_B_QUAD_SERDES,
    OMBEL_DEV_ID_BRENLO_SERDES};
inline constexpr std::uint16_t OMBEL_DEV_ID_FADDO_QUIRK = OMBEL_DEV_ID_CUVAT_M88;

// Kelfi and Sorvo fiber ids (one each); all others are copper.
inline constexpr std::uint16_t OMBEL_DEVICES_KELFI_FIBER[] = {OMBEL_DEV_ID_KELFI_FIBER,
                                                              OMBEL_DEV_ID_SORVO_FIBER};

// Quenzal's internal-SerDes id; all others are copper.
inline constexpr std::uint16_t OMBEL_DEV_ID_QUENZAL_SERDES_MEDIA = OMBEL_DEV_ID_QUENZAL_SERDES;

// Wobra/Stelp groups.
inline constexpr std::uint16_t ombel_wobra10_no_reset_tail_device_ids[] = {
    OMBEL_DEV_ID_WOBRA10_D_LM, OMBEL_DEV_ID_WOBRA10_D_LF};
inline constexpr std::uint16_t ombel_garvo_quirk_device_ids[] = {
    OMBEL_DEV_ID_GARVO_LM, OMBEL_DEV_ID_GARVO_V, OMBEL_DEV_ID_GARVO_LM2, OMBEL_DEV_ID_GARVO_V2};
inline constexpr std::uint16_t ombel_wobra8_lcd_device_ids[] = {OMBEL_DEV_ID_WOBRA8_LM_B,
                                                                OMBEL_DEV_ID_WOBRA8_LF_B};
inline constexpr std::uint16_t ombel_wobra10_tuning_device_id = OMBEL_DEV_ID_WOBRA10_V;

// Hosmi family: the six ids that set the device quirk (three consecutive
// ids, a fourth, and two more consecutive ids of the same block), and the
// Lottu id whose reset write is not followed by a flush read.
inline constexpr std::uint16_t OMBEL_DEVICES_HOSMI_QUIRK[] = {
    OMBEL_DEV_ID_HOSMI_SGMII,    OMBEL_DEV_ID_HOSMI_SGMII_B,  OMBEL_DEV_ID_HOSMI_SGMII_C,
    OMBEL_DEV_ID_HOSMI_BACKPLANE, OMBEL_DEV_ID_HOSMI_EXT_PHY, OMBEL_DEV_ID_HOSMI_EXT_PHY_B};
inline constexpr std::uint16_t OMBEL_DEV_ID_LOTTU_NO_RESET_FLUSH = OMBEL_DEV_ID_LOTTU_COPPER_IT;

// Platform flags of the hardware record, set by the MAC-type selection.
// FPGA platforms (chipset and Fennet boards).
inline constexpr std::uint16_t OMBEL_DEVICES_FPGA[] = {
    OMBEL_DEV_ID_HINDRAK_FPGA_A, OMBEL_DEV_ID_HINDRAK_FPGA_B, OMBEL_DEV_ID_FENNET_FPGA_A,
    OMBEL_DEV_ID_FENNET_FPGA_B};
// Chipset-generation ids whose NVM sits on the flash path of the MAC rather
// than behind the chipset's flash controller.
inline constexpr std::uint16_t OMBEL_DEVICES_FLASH_PATH[] = {OMBEL_DEV_ID_HINDRAK2_V,
                                                             OMBEL_DEV_ID_HINDRAK3_V};

// ---- groups of the adapter module ----

// The family's virtual functions.
inline constexpr std::uint16_t TOLVA_DEVICES_VF[] = {OMBEL_DEV_ID_JARNEL_VF, OMBEL_DEV_ID_JARNEL_VF_HV,
                                                     OMBEL_DEV_ID_FENNET_VF, OMBEL_DEV_ID_FENNET_VF_HV};
// The VF device id reported for a Jarnel parent.
inline constexpr std::uint16_t TOLVA_DEV_ID_JARNEL_PARENT_VF = OMBEL_DEV_ID_JARNEL_VF;

// Device ids replaced before the MAC type is decided (old steppings that
// answer with another id): from[i] becomes to[i]. The "from" ids are not in
// the MAC-type table.
inline constexpr std::uint16_t TOLVA_REPLACED_DEVICE_IDS_FROM[] = {0x1AE0, 0x1AE1};
inline constexpr std::uint16_t TOLVA_REPLACED_DEVICE_IDS_TO[] = {OMBEL_DEV_ID_HOSMI_COPPER,
                                                                 OMBEL_DEV_ID_FENNET_COPPER};

// Ids of the 20-59 range that keep one transmit and one receive queue.
inline constexpr std::uint16_t TOLVA_DEVICES_SINGLE_QUEUE[] = {
    OMBEL_DEV_ID_WOBRA8_V, OMBEL_DEV_ID_WOBRA9_V, OMBEL_DEV_ID_STELP_V, OMBEL_DEV_ID_STELP2_V};

// Gaspo (OXA id 67): the link-capability pair; the second also decides the
// 2.5G backplane link mode from STATUS.
inline constexpr std::uint16_t TOLVA_DEV_ID_GASPO_1G_CAPABILITY = OMBEL_DEV_ID_GASPO_BACKPLANE;
inline constexpr std::uint16_t TOLVA_DEV_ID_GASPO_STATUS_CAPABILITY =
    OMBEL_DEV_ID_GASPO_BACKPLANE_2_5G;
inline constexpr std::uint16_t TOLVA_DEV_ID_GASPO_2_5G_LINK_MODE = OMBEL_DEV_ID_GASPO_BACKPLANE_2_5G;

// PHY loopback on FPGA platforms: the FPGA id that is left alone and the one
// forced to 100 Mb/s full (the others 10 Mb/s full).
inline constexpr std::uint16_t TOLVA_DEV_ID_FPGA_LOOPBACK_EXEMPT = OMBEL_DEV_ID_HINDRAK_FPGA_B;
inline constexpr std::uint16_t TOLVA_DEV_ID_FPGA_LOOPBACK_100M = OMBEL_DEV_ID_FENNET_FPGA_A;
// The plain 1G external-loopback case.
inline constexpr std::uint16_t TOLVA_DEV_ID_EXTERNAL_LOOPBACK_1G = OMBEL_DEV_ID_FENNET_SGMII;

// MAC-security set-up: the id that clears extended-control bit 12 and gets
// a fixed receive address.
inline constexpr std::uint16_t TOLVA_DEV_ID_TAVROTH_SPECIAL = OMBEL_DEV_ID_STELP_LM;

// Shared-code set-up done step by step (the Cuvat board with the m88 PHY).
inline constexpr std::uint16_t TOLVA_DEV_ID_SHARED_CODE_SPECIAL = OMBEL_DEV_ID_CUVAT_M88;

// Chipset-LAN ids whose flash is not identified before EEPROM detection
// (the flash-path parts).
inline constexpr std::uint16_t TOLVA_DEVICES_NO_EARLY_FLASH_ID[] = {OMBEL_DEV_ID_HINDRAK2_V,
                                                                    OMBEL_DEV_ID_HINDRAK3_V};

// The four device-id words of the flash-discovery test image of the Mirabo
// parts (word 0x0D, then words 0x42-0x44).
inline constexpr std::uint16_t TOLVA_MIRABO_TEST_IMAGE_DEVICE_IDS[] = {
    OMBEL_DEV_ID_BRENLO_COPPER, OMBEL_DEV_ID_BRENLO_COPPER, OMBEL_DEV_ID_CUVAT_COPPER,
    OMBEL_DEV_ID_PEXER_COPPER};

// Pembrix/Zorpa ids whose module operations are withdrawn in favour of the
// whole-image writer.
inline constexpr std::uint16_t TOLVA_DEVICES_WHOLE_IMAGE_WRITE[] = {OMBEL_DEV_ID_PEMBRIX_BLANK_NVM,
                                                                    OMBEL_DEV_ID_ZORPA_BLANK_NVM};

// The Faddo-generation id whose receive-unit switch clears bit 12 of 0x2814.
inline constexpr std::uint16_t TOLVA_DEV_ID_FADDO_RX_UNIT_SPECIAL = OMBEL_DEV_ID_FADDO_B_COPPER;

// Diagnostics: the id whose supported tests hold external loopback and TDR
// whatever its media (a fiber port wired for an external plug), and the one
// QUINDLE-capable device (a Mirabo-flash Brenlo, its EEPROM emulated in flash).
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_EXTERNAL_LOOPBACK = OMBEL_DEV_ID_HOSMI_FIBER;
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_QUINDLE = OMBEL_DEV_ID_BRENLO_COPPER;
// Diagnostics: the two flash-less ids whose register test also checks the
// three NVM-path registers (a blank-NVM Pembrix, and a second Sibbel).
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_FLASHLESS_FIRST = OMBEL_DEV_ID_PEMBRIX_BLANK_NVM;
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_FLASHLESS_SECOND = OMBEL_DEV_ID_SIBBEL_COPPER_B;
// Diagnostics: the pre-production board (a quad-port Hosmi copper) whose
// preconfigured loopback sends 500 packets instead of 50000 and on which the
// circuit-breaker traffic test lets the hardware settle for 1 s after each step.
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_PRE_PRODUCTION = OMBEL_DEV_ID_HOSMI_QUAD_COPPER;
// Diagnostics, circuit breaker: the Hosmi FPGA board (its block is forced on
// and counted present; the family's device list holds no such board, so the
// id is not in the MAC-type table).
inline constexpr std::uint16_t TOLVA_DEV_ID_DIAG_HOSMI_FPGA = 0x1A8B;

// ---- the maker's PHY identifiers ----

// The Trasp/Wuzel Pandrel PHY.
inline constexpr std::uint32_t OMBEL_PANDREL_PHY_ID = 0x02A80310;
inline constexpr std::uint32_t OMBEL_PANDREL_2_PHY_ID = 0x02A80380;
// pandrel_3: the identifier of the identifier table and its consecutive
// sibling that the server family also accepts.
inline constexpr std::uint32_t OMBEL_PANDREL_3_PHY_ID = 0x02A803B0;
inline constexpr std::uint32_t OMBEL_PANDREL_3_PHY_ID_B = 0x02A803C0;
inline constexpr std::uint32_t OMBEL_ZULMO_PHY_IDS[] = {0x02A80420, 0x02A80430, 0x02A804A0,
                                                        0x02A804B0};
// Three consecutive values and one more.
inline constexpr std::uint32_t OMBEL_NIRPO_PHY_IDS[] = {0x02A805A0, 0x02A805B0, 0x02A805C0,
                                                        0x02A805F0};
// Four consecutive values.
inline constexpr std::uint32_t OMBEL_MOSKEL_PHY_IDS[] = {0x02A80600, 0x02A80610, 0x02A80620,
                                                         0x02A80630};
inline constexpr std::uint32_t OMBEL_EBBARD_PHY_ID = 0x02A80700;
inline constexpr std::uint32_t OMBEL_NAMRI_PHY_ID = 0x02A80710;
// Lottu internal PHY: the identifier of the identifier table and the second
// Lottu internal-PHY identifier that the server family also accepts.
inline constexpr std::uint32_t OMBEL_LOTTU_PHY_ID = 0x02A80800;
inline constexpr std::uint32_t OMBEL_LOTTU_PHY_ID_B = 0x02A80810;
inline constexpr std::uint32_t OMBEL_SARVID_PHY_ID = 0x02A80900;

// ---- checks and lookups ----

// True when id is a member of group.
template <typename T, std::size_t N>
constexpr bool OmbelDeviceInGroup(const T (&group)[N], std::uint32_t id) {
  for (T member : group)
    if (member == id) return true;
  return false;
}

// The MAC type of a device id, 0 when the id is not the family's.
constexpr std::int32_t OmbelMacTypeOfDeviceId(std::uint16_t id) {
  for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE)
    if (entry.device_id == id) return entry.mac_type;
  return 0;
}

namespace ombel_device_ids_detail {
constexpr bool EveryTypeHasAnId() {
  for (std::int32_t type = 1; type <= 37; ++type) {
    bool found = false;
    for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE)
      if (entry.mac_type == type) found = true;
    if (!found) return false;
  }
  return true;
}
constexpr bool IdsAreUniqueAndInRange() {
  for (std::size_t i = 0; i < std::size(OMBEL_DEVICE_ID_TABLE); ++i) {
    const std::uint16_t id = OMBEL_DEVICE_ID_TABLE[i].device_id;
    if (id < 0x1A00 || id > 0x1AFE) return false;
    if (OMBEL_DEVICE_ID_TABLE[i].mac_type < 1 || OMBEL_DEVICE_ID_TABLE[i].mac_type > 37) return false;
    for (std::size_t j = i + 1; j < std::size(OMBEL_DEVICE_ID_TABLE); ++j)
      if (OMBEL_DEVICE_ID_TABLE[j].device_id == id) return false;
  }
  for (std::uint16_t id : TOLVA_REPLACED_DEVICE_IDS_FROM)
    if (OmbelMacTypeOfDeviceId(id) != 0) return false;
  return true;
}
template <std::size_t N>
constexpr bool AllOfTypes(const std::uint16_t (&group)[N], std::int32_t low, std::int32_t high) {
  for (std::uint16_t id : group) {
    const std::int32_t type = OmbelMacTypeOfDeviceId(id);
    if (type < low || type > high) return false;
  }
  return true;
}
}  // namespace ombel_device_ids_detail

static_assert(ombel_device_ids_detail::EveryTypeHasAnId());
static_assert(ombel_device_ids_detail::IdsAreUniqueAndInRange());
static_assert(std::size(OMBEL_DEVICES_KALLUP_FIBER) == 5 && std::size(OMBEL_DEVICES_KALLUP_SERDES) == 2 &&
              std::size(OMBEL_DEVICES_KALLUP_EXT_CTRL) == 2);
static_assert(ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_KALLUP_FIBER, 4, 8) &&
              ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_KALLUP_SERDES, 6, 8) &&
              ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_KALLUP_EXT_CTRL, 4, 8));
static_assert(std::size(OMBEL_DEVICES_FADDO_FIBER) == 5 && std::size(OMBEL_DEVICES_FADDO_SERDES) == 4);
static_assert(ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_FADDO_FIBER, 13, 17) &&
              ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_FADDO_SERDES, 13, 17));
static_assert(OmbelMacTypeOfDeviceId(OMBEL_DEV_ID_FADDO_QUIRK) == 16);
static_assert(OmbelMacTypeOfDeviceId(OMBEL_DEVICES_KELFI_FIBER[0]) == 2 &&
              OmbelMacTypeOfDeviceId(OMBEL_DEVICES_KELFI_FIBER[1]) == 3);
static_assert(OmbelMacTypeOfDeviceId(OMBEL_DEV_ID_QUENZAL_SERDES_MEDIA) == 18);
static_assert(ombel_device_ids_detail::AllOfTypes(ombel_wobra10_no_reset_tail_device_ids, 21, 21) &&
              std::size(ombel_wobra10_no_reset_tail_device_ids) == 2);
static_assert(ombel_device_ids_detail::AllOfTypes(ombel_garvo_quirk_device_ids, 24, 24) &&
              std::size(ombel_garvo_quirk_device_ids) == 4);
static_assert(ombel_device_ids_detail::AllOfTypes(ombel_wobra8_lcd_device_ids, 19, 19));
static_assert(OmbelMacTypeOfDeviceId(ombel_wobra10_tuning_device_id) == 21);
static_assert(std::size(OMBEL_DEVICES_HOSMI_QUIRK) == 6 &&
              ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_HOSMI_QUIRK, 28, 32));
static_assert(OMBEL_DEVICES_HOSMI_QUIRK[1] == OMBEL_DEVICES_HOSMI_QUIRK[0] + 1 &&
              OMBEL_DEVICES_HOSMI_QUIRK[2] == OMBEL_DEVICES_HOSMI_QUIRK[1] + 1 &&
              OMBEL_DEVICES_HOSMI_QUIRK[5] == OMBEL_DEVICES_HOSMI_QUIRK[4] + 1);
static_assert(OmbelMacTypeOfDeviceId(OMBEL_DEV_ID_LOTTU_NO_RESET_FLUSH) == 30);
static_assert(ombel_device_ids_detail::AllOfTypes(OMBEL_DEVICES_FLASH_PATH, 19, 27) &&
              std::size(OMBEL_DEVICES_FLASH_PATH) == 2);
static_assert(std::size(TOLVA_DEVICES_VF) == 4 &&
              ombel_device_ids_detail::AllOfTypes(TOLVA_DEVICES_VF, 36, 37));
static_assert(std::size(TOLVA_DEVICES_SINGLE_QUEUE) == 4 &&
              ombel_device_ids_detail::AllOfTypes(TOLVA_DEVICES_SINGLE_QUEUE, 13, 27));
static_assert(ombel_device_ids_detail::AllOfTypes(TOLVA_REPLACED_DEVICE_IDS_TO, 1, 37));
static_assert(OmbelDeviceInGroup(OMBEL_DEVICES_FPGA, TOLVA_DEV_ID_FPGA_LOOPBACK_EXEMPT) &&
              OmbelDeviceInGroup(OMBEL_DEVICES_FPGA, TOLVA_DEV_ID_FPGA_LOOPBACK_100M));
static_assert(OmbelMacTypeOfDeviceId(TOLVA_DEV_ID_GASPO_1G_CAPABILITY) == 32 &&
              OmbelMacTypeOfDeviceId(TOLVA_DEV_ID_GASPO_STATUS_CAPABILITY) == 32);
static_assert(ombel_device_ids_detail::AllOfTypes(TOLVA_DEVICES_WHOLE_IMAGE_WRITE, 33, 35));
static_assert(ombel_device_ids_detail::AllOfTypes(TOLVA_MIRABO_TEST_IMAGE_DEVICE_IDS, 15, 17));
// The maker's PHY identifiers lie outside the m88 block, their revision
// nibble is 0, and the rows said to be consecutive are.
namespace ombel_device_ids_detail {
constexpr bool MakerPhyId(std::uint32_t id) { return (id >> 12) != 0x01410 && (id & 0xF) == 0; }
template <std::size_t N>
constexpr bool MakerPhyIds(const std::uint32_t (&ids)[N]) {
  for (std::uint32_t id : ids)
    if (!MakerPhyId(id)) return false;
  return true;
}
}  // namespace ombel_device_ids_detail
static_assert(ombel_device_ids_detail::MakerPhyId(OMBEL_PANDREL_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_PANDREL_2_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_PANDREL_3_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_PANDREL_3_PHY_ID_B) &&
              ombel_device_ids_detail::MakerPhyIds(OMBEL_ZULMO_PHY_IDS) &&
              ombel_device_ids_detail::MakerPhyIds(OMBEL_NIRPO_PHY_IDS) &&
              ombel_device_ids_detail::MakerPhyIds(OMBEL_MOSKEL_PHY_IDS) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_EBBARD_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_NAMRI_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_LOTTU_PHY_ID) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_LOTTU_PHY_ID_B) &&
              ombel_device_ids_detail::MakerPhyId(OMBEL_SARVID_PHY_ID));
static_assert((OMBEL_PANDREL_3_PHY_ID_B - OMBEL_PANDREL_3_PHY_ID) == 0x10);
static_assert(OMBEL_NIRPO_PHY_IDS[1] == OMBEL_NIRPO_PHY_IDS[0] + 0x10 &&
              OMBEL_NIRPO_PHY_IDS[2] == OMBEL_NIRPO_PHY_IDS[1] + 0x10);
static_assert(OMBEL_MOSKEL_PHY_IDS[1] == OMBEL_MOSKEL_PHY_IDS[0] + 0x10 &&
              OMBEL_MOSKEL_PHY_IDS[2] == OMBEL_MOSKEL_PHY_IDS[1] + 0x10 &&
              OMBEL_MOSKEL_PHY_IDS[3] == OMBEL_MOSKEL_PHY_IDS[2] + 0x10);

// The word that unlocks OTP programming in the Pembrix/Zorpa OTP control
// register (0 locks it again).
inline constexpr std::uint32_t TOLVA_OTP_UNLOCK_WORD = 0x5EC0DE01;
