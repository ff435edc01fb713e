// The 16-byte test key of the default IPsec security association, as the four
// 32-bit words the adapter layer writes into it.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t OXA_IPSEC_TEST_KEY[4] = {0x3C1A7E52, 0x9D04B6E8, 0x51F2C3A0,
                                                        0x07E9D48B};
