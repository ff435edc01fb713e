// PCI device id of the yelt family (vendor OXA_MAKER_VENDOR_ID). The one place
// the value lives: the hardware code, the adapter module and the simulated
// controller all use it.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t YELT_DEV_ID_UMBRITH = 0x9A00;
