// PCI device ids of the 100G family (vendor OXA_MAKER_VENDOR_ID) by hardware
// MAC type. The one place these values live: the hardware code, the adapter
// module, the port tool and the simulated controller all use this table.
#pragma once
#include <cstdint>
#include <iterator>

// Hardware MAC type 1: the first controller line (slow platform).
inline constexpr std::uint16_t NORL_DEV_ID_TALVE_BACKPLANE = 0x7A40;
inline constexpr std::uint16_t NORL_DEV_ID_TALVE_QSFP = 0x7A41;
inline constexpr std::uint16_t NORL_DEV_ID_TALVE_SFP = 0x7A42;
inline constexpr std::uint16_t NORL_DEV_ID_TALVE_10G_BASE_T = 0x7A43;

// Hardware MAC type 2: the switch-mode board (one function, up to 21 ports).
inline constexpr std::uint16_t NORL_DEV_ID_SWITCH_BOARD = 0x7A50;

// Hardware MAC type 3: the second controller line.
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_QSFP = 0x7A00;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_SFP = 0x7A01;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_BACKPLANE = 0x7A02;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_SGMII = 0x7A03;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_10G_BASE_T = 0x7A04;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_1G_BASE_T = 0x7A05;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_QSFP_B = 0x7A06;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_SFP_B = 0x7A07;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_BACKPLANE_B = 0x7A08;
inline constexpr std::uint16_t NORL_DEV_ID_SKERROW_SGMII_B = 0x7A09;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_BACKPLANE = 0x7A0A;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_QSFP = 0x7A0B;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_SFP = 0x7A0C;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_10G_BASE_T = 0x7A0D;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_SGMII = 0x7A0E;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_1G_BASE_T = 0x7A0F;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_QSFP_B = 0x7A10;
inline constexpr std::uint16_t NORL_DEV_ID_VARDE_SFP_B = 0x7A11;

inline constexpr std::uint16_t NORL_DEVICES_MAC_TYPE_1[] = {
    NORL_DEV_ID_TALVE_BACKPLANE, NORL_DEV_ID_TALVE_QSFP, NORL_DEV_ID_TALVE_SFP, NORL_DEV_ID_TALVE_10G_BASE_T};
inline constexpr std::uint16_t NORL_DEVICES_MAC_TYPE_2[] = {NORL_DEV_ID_SWITCH_BOARD};
inline constexpr std::uint16_t NORL_DEVICES_MAC_TYPE_3[] = {
    NORL_DEV_ID_SKERROW_QSFP,       NORL_DEV_ID_SKERROW_SFP,     NORL_DEV_ID_SKERROW_BACKPLANE,
    NORL_DEV_ID_SKERROW_SGMII,      NORL_DEV_ID_SKERROW_10G_BASE_T, NORL_DEV_ID_SKERROW_1G_BASE_T,
    NORL_DEV_ID_SKERROW_QSFP_B,     NORL_DEV_ID_SKERROW_SFP_B,   NORL_DEV_ID_SKERROW_BACKPLANE_B,
    NORL_DEV_ID_SKERROW_SGMII_B,    NORL_DEV_ID_VARDE_BACKPLANE, NORL_DEV_ID_VARDE_QSFP,
    NORL_DEV_ID_VARDE_SFP,          NORL_DEV_ID_VARDE_10G_BASE_T, NORL_DEV_ID_VARDE_SGMII,
    NORL_DEV_ID_VARDE_1G_BASE_T,    NORL_DEV_ID_VARDE_QSFP_B,    NORL_DEV_ID_VARDE_SFP_B};
static_assert(std::size(NORL_DEVICES_MAC_TYPE_1) == 4 && std::size(NORL_DEVICES_MAC_TYPE_2) == 1 &&
              std::size(NORL_DEVICES_MAC_TYPE_3) == 18);
