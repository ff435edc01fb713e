// PCI ids of the switch-controller family (vendor OXA_MAKER_VENDOR_ID). The
// one place the values live: the hardware code, the adapter module, the
// branding rows and the simulated switch all use them.
#pragma once
#include <cstdint>

// Physical functions (PEPs of the switch).
inline constexpr std::uint16_t SWIV_DEV_ID_PF = 0x6A00;
inline constexpr std::uint16_t SWIV_DEV_ID_PF_B = 0x6A01;
inline constexpr std::uint16_t SWIV_DEV_ID_PF_C = 0x6A02;
// Virtual function.
inline constexpr std::uint16_t SWIV_DEV_ID_VF = 0x6A08;
