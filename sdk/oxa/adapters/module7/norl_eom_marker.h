// The 100G family's end-of-manufacturing marker: the 16-bit word that the
// manufacturing flow leaves at byte 4 of the factory settings sector. The
// one place the value lives: the adapter module and the simulated
// controller's image builder both use it.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t NORL_EOM_MARKER = 0x454D;
