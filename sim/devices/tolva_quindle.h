// The manageability firmware's self-test side of the simulated 1G
// controllers of the Faddo generation (types 13-17):
//  0x34 bit 27: the part carries the manageability firmware.
//  0x5B6C bits 0-15: the self-test result the firmware posts a span after
//    host-interface command 0x42 (software clears it before asking).
//  0x5B54 (FWSM) bits 18:16: the firmware's reset counter, which counts on
//    while the firmware keeps resetting.
//  0x8F14: the firmware's free-running clock (microseconds), or stopped.
//
// Machine description: "quindle": {"part": false, "result": "0x119",
//   "post": true (false: no result is ever posted), "post_ns": 300000000,
//   "reset_loop_ns": 0 (a firmware reset every that long; 0: none),
//   "clock": "running"|"stopped"}
#pragma once
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct TolvaQuindleConfig {
  bool part = false;
  std::uint16_t result = 0x119;
  bool post = true;
  std::uint64_t post_ns = 300'000'000;
  std::uint64_t reset_loop_ns = 0;
  bool clock_stopped = false;
};

void ParseTolvaQuindle(const Fields& f, TolvaQuindleConfig& c);

struct TolvaQuindleState {
  bool pending = false;
  std::uint64_t post_at_ns = 0;
  std::uint32_t result_word = 0;
};

}  // namespace sim
