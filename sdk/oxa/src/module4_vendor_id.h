// The PCI vendor id of the module-4 family's devices: a vendor id of its own,
// not the maker's. A forced device id leaves it in place. The value is held
// by no known maker.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t OXA_MODULE4_VENDOR_ID = 0x1F5B;
