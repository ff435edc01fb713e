// The factory images' module filler: byte i of a module is
// first + 13 * i + (i >> 9) (mod 256). Within each 512-byte run the bytes
// step by 13 from a start that moves on by one per run, so every run is a
// window of the sequence 13 * m and is copied from one table instead of
// being computed byte by byte (a machine build fills megabytes of it).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace sim {

inline void FillStepPattern(std::uint8_t* out, std::uint32_t size, std::uint8_t first) {
  static constexpr std::array<std::uint8_t, 768> kSteps = [] {
    std::array<std::uint8_t, 768> steps{};
    for (std::uint32_t m = 0; m < steps.size(); ++m) steps[m] = static_cast<std::uint8_t>(13u * m);
    return steps;
  }();
  constexpr std::uint32_t kRun = 512;
  for (std::uint32_t run = 0; std::uint64_t{run} * kRun < size; ++run) {
    const auto start = static_cast<std::uint8_t>(first + run);
    // 13 * 197 = 1 (mod 256): the run begins where the sequence reaches start.
    const auto from = static_cast<std::uint8_t>(start * 197u);
    const std::uint32_t at = run * kRun;
    std::memcpy(out + at, kSteps.data() + from, std::min(kRun, size - at));
  }
}

}  // namespace sim
