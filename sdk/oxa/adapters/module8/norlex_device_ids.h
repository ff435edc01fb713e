// PCI device id of the norlex family (vendor OXA_MAKER_VENDOR_ID). The one
// place the value lives: the hardware code, the adapter module and the
// simulated controller all use it.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t NORLEX_DEV_ID_TARVEL = 0x8A00;
