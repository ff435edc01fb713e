// Signature constants of the ten family modules and the dispatcher's table of
// the values it expects. They only tie the dispatcher and the modules of one
// build together: a module whose constant differs from its table value may not
// open an adapter.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t OXA_MODULE_COUNT = 10;

inline constexpr std::uint32_t OXA_MODULE0_SIGNATURE = 0x4D300A01;
inline constexpr std::uint32_t OXA_MODULE1_SIGNATURE = 0x4D310A02;
inline constexpr std::uint32_t OXA_MODULE2_SIGNATURE = 0x4D320A03;
inline constexpr std::uint32_t OXA_MODULE3_SIGNATURE = 0x4D330A04;
inline constexpr std::uint32_t OXA_MODULE4_SIGNATURE = 0x4D340A05;
inline constexpr std::uint32_t OXA_MODULE5_SIGNATURE = 0x4D350A06;
inline constexpr std::uint32_t OXA_MODULE6_SIGNATURE = 0x4D360A07;
inline constexpr std::uint32_t OXA_MODULE7_SIGNATURE = 0x4D370A08;
inline constexpr std::uint32_t OXA_MODULE8_SIGNATURE = 0x4D380A09;
inline constexpr std::uint32_t OXA_MODULE9_SIGNATURE = 0x4D390A0A;

// Indexed by module number.
inline constexpr std::uint32_t OXA_MODULE_SIGNATURE_TABLE[OXA_MODULE_COUNT] = {
    OXA_MODULE0_SIGNATURE, OXA_MODULE1_SIGNATURE, OXA_MODULE2_SIGNATURE, OXA_MODULE3_SIGNATURE,
    OXA_MODULE4_SIGNATURE, OXA_MODULE5_SIGNATURE, OXA_MODULE6_SIGNATURE, OXA_MODULE7_SIGNATURE,
    OXA_MODULE8_SIGNATURE, OXA_MODULE9_SIGNATURE,
};
