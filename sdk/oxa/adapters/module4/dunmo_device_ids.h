// PCI device ids of the module-4 family (vendor OXA_MODULE4_VENDOR_ID). The one
// place these values live: the adapter module and the simulated controller
// both use them.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t DUNMO_DEV_ID_DUAL_PORT = 0x4400;
inline constexpr std::uint16_t DUNMO_DEV_ID_DUAL_PORT_B = 0x4401;
