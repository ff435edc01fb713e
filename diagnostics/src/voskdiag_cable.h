// The cable quality record that every GetCableQuality routine fills, and the
// quality values it reports beside it.
#pragma once
#include <cstddef>
#include <cstdint>

// Per-pair and overall cable results. Status: 0 good, 1 short, 2 open, 3 test
// error or undetermined (other families add 4 impedance mismatch and 5 a
// serial-link grade); distances in meters.
struct VOSK_CABLE_QUALITY {
  std::uint32_t Status;
  std::uint32_t Distance;
  std::uint32_t FaultyPairs;
  struct {
    std::uint32_t Status;
    std::uint32_t Distance;
  } Pairs[4];
};
// Only 32-bit fields: the same layout on x86-64 and i386.
static_assert(sizeof(VOSK_CABLE_QUALITY) == 44);
static_assert(offsetof(VOSK_CABLE_QUALITY, FaultyPairs) == 8);
static_assert(offsetof(VOSK_CABLE_QUALITY, Pairs) == 12);
static_assert(alignof(VOSK_CABLE_QUALITY) == 4);

inline constexpr std::int32_t VOSK_CABLE_QUALITY_GOOD = 9;
inline constexpr std::int32_t VOSK_CABLE_QUALITY_FAULTY = 0;

inline constexpr std::uint32_t VOSK_CABLE_PAIR_GOOD = 0;
inline constexpr std::uint32_t VOSK_CABLE_PAIR_SHORT = 1;
inline constexpr std::uint32_t VOSK_CABLE_PAIR_OPEN = 2;
inline constexpr std::uint32_t VOSK_CABLE_PAIR_UNDETERMINED = 3;
