// The 16-byte test key of the default IPsec security association: bytes 0x00
// to 0x0F, as the four 32-bit words the adapter layer writes into it (byte 0
// lowest).
#pragma once
#include <cstdint>

inline constexpr std::uint32_t OXA_IPSEC_TEST_KEY[4] = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
