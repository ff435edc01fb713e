// Register offsets the tests and the stand-in controllers name, written from
// the register map on the tests' side (a wrong constant in the code under
// test does not pass through them).
#pragma once
#include <cstdint>

namespace norl_test {

inline constexpr std::uint32_t kPfReset = 0x91000;
inline constexpr std::uint32_t kResetTrigger = 0xB8190;
inline constexpr std::uint32_t kResetStatus = 0xB8188;
inline constexpr std::uint32_t kWindowBuffer = 0x81000;
inline constexpr std::uint32_t kWindowControl = 0x82040;
inline constexpr std::uint32_t kWindowEnable = 0x82044;

}  // namespace norl_test
