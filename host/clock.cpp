#include "host/clock.h"

#include "sim/clock.h"

namespace host {

std::uint64_t QueryPerformanceCounter() {
  // Offset by one tick so a reading is never 0: the debug log treats a first
  // time stamp of 0 as "not taken yet".
  return sim::now_ns() / 100 + 1;
}

std::uint64_t QueryPerformanceFrequency() { return kPerformanceFrequency; }

}  // namespace host
