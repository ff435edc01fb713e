// The OUI of the pre-standard (CEE) DCBX TLV. The one place this value lives:
// the hardware code's MIB parse and the simulated controller's DCBX engine
// both use it.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t NORL_CEE_DCBX_OUI = 0x001B21;
inline constexpr std::uint8_t NORL_CEE_DCBX_TYPE = 2;  // subtype of the CEE DCBX TLV
