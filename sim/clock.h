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

}  // namespace sim
