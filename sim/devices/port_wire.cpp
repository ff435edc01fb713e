/*
 * Turns frame sizes into wire nanoseconds and starts each frame at the later of now and the
 * previous frame's end.
 */
#include "sim/devices/port_wire.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {

std::uint64_t WireNs(std::size_t frame_bytes, std::uint64_t mbps) {
  const std::uint64_t rate = std::max<std::uint64_t>(mbps, 10);
  const std::uint64_t bits = (std::uint64_t{frame_bytes} + kWireOverheadBytes) * 8;
  // 64 bytes at 10000 Mb/s: 672000 / 10000 rounds up to 68.
  return (bits * 1000 + rate - 1) / rate;
}

std::uint64_t PortWire::Send(std::size_t frame_bytes, std::uint64_t mbps) {
  const std::uint64_t start = std::max(now_ns(), free_ns_);
  free_ns_ = start + WireNs(frame_bytes, mbps);
  charge_until_ns(free_ns_);
  return start;
}

}  // namespace sim
