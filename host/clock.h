// Host clock: the performance counter the OS layer stamps and times with.
// It reads the simulated machine's virtual clock.
#pragma once
#include <cstdint>

namespace host {

// Counter ticks per second (100 ns ticks).
inline constexpr std::uint64_t kPerformanceFrequency = 10'000'000;

// Current counter value; never 0 once time has started.
std::uint64_t QueryPerformanceCounter();
// Ticks per second; 0 would mean no counter.
std::uint64_t QueryPerformanceFrequency();

}  // namespace host
