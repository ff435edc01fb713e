// PCI device ids of the first 10G family (vendor OXA_MAKER_VENDOR_ID), in
// ascending order. The one place the values live: the hardware code, the
// adapter module and the simulated controller all use them. The optics
// identification compares the EEPROM's device id with the first (Hestran),
// the third (an XPAK module: Kortash or Fimbro) and the fourth (Lusmer).
#pragma once
#include <cstdint>

inline constexpr std::uint16_t KAVRA_DEV_ID_CX4 = 0x2A00;
inline constexpr std::uint16_t KAVRA_DEV_ID_SR = 0x2A01;
inline constexpr std::uint16_t KAVRA_DEV_ID_XPAK = 0x2A02;
inline constexpr std::uint16_t KAVRA_DEV_ID_LR = 0x2A03;
