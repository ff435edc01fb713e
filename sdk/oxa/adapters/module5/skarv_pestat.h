// The protocol engine's statistics record: per counter its register
// offset, the last raw reading and a running total that survives the
// counter's wrap. Nine counters are 32 bits wide, twenty-six 64 bits.
#pragma once
#include <cstdint>

struct SKARV_HW;

inline constexpr std::uint32_t SKARV_PESTAT_COUNTERS32 = 9;
inline constexpr std::uint32_t SKARV_PESTAT_COUNTERS64 = 26;
inline constexpr std::uint32_t SKARV_PESTAT_COUNTERS = SKARV_PESTAT_COUNTERS32 + SKARV_PESTAT_COUNTERS64;
inline constexpr std::uint32_t SKARV_PESTAT_SIGNATURE = 0x44565347;
inline constexpr std::uint32_t SKARV_PESTAT_VF_OFFSET = 0x8000;  // VF bases: PF bases + this

struct SKARV_PESTAT;

struct SKARV_PESTAT_OPS {
  void (*init)(SKARV_PESTAT* pestat, std::uint8_t index, SKARV_HW* hw, std::uint8_t is_pf);
  void (*update32)(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total);
  void (*update64)(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total);
  void (*read_all)(SKARV_PESTAT* pestat, std::uint64_t* totals);
  void (*refresh_all)(SKARV_PESTAT* pestat);
};

// Entries 0-8 are the 32-bit counters, 9-34 the 64-bit counters 0-25.
struct SKARV_PESTAT {
  std::uint32_t signature;
  SKARV_HW* hw;
  SKARV_PESTAT_OPS ops;
  std::uint64_t totals[SKARV_PESTAT_COUNTERS];
  std::uint64_t last[SKARV_PESTAT_COUNTERS];
  std::uint32_t offsets[SKARV_PESTAT_COUNTERS];
};

std::uint32_t skarv_device_init_pestat(SKARV_PESTAT* pestat);
void skarv_pestat_init(SKARV_PESTAT* pestat, std::uint8_t index, SKARV_HW* hw, std::uint8_t is_pf);
void skarv_pestat_update32(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total);
void skarv_pestat_update64(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total);
void skarv_pestat_read_all(SKARV_PESTAT* pestat, std::uint64_t* totals);
void skarv_pestat_refresh_all(SKARV_PESTAT* pestat);
