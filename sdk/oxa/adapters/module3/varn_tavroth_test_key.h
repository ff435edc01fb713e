// The 16-byte test key the 10G module's MAC-security (Tavroth) defaults give
// both secure channels: bytes 0x10 to 0x1F, as the four 32-bit words written
// to the key registers (byte 0 lowest).
#pragma once
#include <cstdint>

inline constexpr std::uint32_t VARN_TAVROTH_TEST_KEY[4] = {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C};
