// The thermal sensor of the simulated 1G server parts (Hosmi family on):
//  0x8100 the temperature (bits 0-7 degrees, bit 8 negative; measured:
//    "hosmi": {"internal_temperature"}); while the override (0x811C bit 31)
//    is on, the sensor reports 0x811C bits 0-8 instead.
//  0x8104 / 0x8108 / 0x810C the low, mid and high thresholds (bits 0-7
//    degrees, bits 16-23 hysteresis) with their alarm enables (bit 25, 28
//    and 31 respectively).
//  0x8110 bit 30 low, bit 1 mid, bit 0 high alarm: an alarm sets when the
//    reported temperature rises above its threshold and clears when it
//    falls below the threshold minus the hysteresis.
//
// Machine description: "thermal": {"alarm_late": 0 (degrees past a
//   threshold before its alarm sets)}
#pragma once
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct TolvaThermalConfig {
  std::uint32_t alarm_late = 0;
};

void ParseTolvaThermal(const Fields& f, TolvaThermalConfig& c);

// The latched alarms behind 0x8110 (bit 30 low, bit 1 mid, bit 0 high).
struct TolvaThermalState {
  std::uint32_t alarms = 0;
};

}  // namespace sim
