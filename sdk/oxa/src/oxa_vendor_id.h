// The maker's PCI vendor id. It is also the device type of the kernel driver's
// control codes. The value is held by no known maker.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t OXA_MAKER_VENDOR_ID = 0x1F5A;
