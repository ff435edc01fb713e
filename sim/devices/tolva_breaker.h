// The circuit breaker of the chipset LAN controllers (types 19-27, behind the
// indirect register window 0x5B60-0x5B6C) and of Hosmi (type 28, registers
// 0xA000-0xAFBC, present when bit 3 of 0x5B84 is set). Its enable register
// (bits 0-1 both set: on) gates two rules on entry 0: a transmit rule
// (control bit 2 with address and prefix length) drops frames sent to the
// matching IPv4 destination before they leave, and a receive rule drops
// frames from the matching IPv4 source after the MAC has counted them
// (they never reach a receive ring). The block keeps its registers across a
// device reset: software clears it.
//
// "breaker": {"present": true, "enable_bits": 3, "filters_ignored": false}
//   present          false: the block is not there (Hosmi: 0x5B84 bit 3 clear;
//                    chipset rows: the enable register reads 0)
//   enable_bits      the enable register's bits that take a write
//   filters_ignored  the rules never drop a frame
#pragma once
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct TolvaBreakerConfig {
  bool present = true;
  std::uint32_t enable_bits = 3;
  bool filters_ignored = false;
};

void ParseTolvaBreaker(const Fields& f, TolvaBreakerConfig& c);

}  // namespace sim
