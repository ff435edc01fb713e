// Virtual time of the simulated machine. Delays requested from the kernel-driver
// stand-in advance it instead of spinning, and device models read it, so
// second-long firmware time-outs cost nothing in tests.
#pragma once
#include <cstdint>

namespace sim {

// Nanoseconds since the machine started.
std::uint64_t now_ns();
// Moves virtual time forward.
void advance_ns(std::uint64_t ns);
// Sets virtual time (tests).
void set_ns(std::uint64_t ns);

// Bound on how far delays may move virtual time in one stretch (tests): a
// poll or retry whose own bound is wrong keeps delaying, and this turns its
// spin into a failure. Once the delays since the stretch began pass limit_ns,
// exceeded runs once, with the time advanced and the limit. 0 (the default)
// sets no bound. set_ns does not count: only advance_ns does.
using AdvanceLimitExceeded = void (*)(std::uint64_t advanced_ns, std::uint64_t limit_ns);
void set_advance_limit(std::uint64_t limit_ns, AdvanceLimitExceeded exceeded);
// Begins a new stretch (each test).
void restart_advance_stretch();
// Virtual time the delays have advanced since the stretch began.
std::uint64_t advanced_in_stretch_ns();

}  // namespace sim
