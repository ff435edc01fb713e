// The time a frame takes on an Ethernet wire, and a port that sends frames
// one after another at its line rate. Every family's datapath puts its frames
// on the wire (or through a loopback) through a PortWire, which charges the
// wire time to the virtual clock (sim/clock.h: charge_until_ns): a transmit
// queue drains at line rate, so a test that blasts frames moves virtual time
// as the hardware would.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

// Besides the frame (FCS included): preamble and start delimiter (8 bytes)
// and the inter-frame gap (12 bytes).
inline constexpr std::uint64_t kWireOverheadBytes = 20;

// Nanoseconds a frame of frame_bytes (FCS included) occupies a wire of mbps
// megabits per second, gap included (rounded up; 0 Mb/s counts as 10).
std::uint64_t WireNs(std::size_t frame_bytes, std::uint64_t mbps);

class PortWire {
 public:
  // A frame of frame_bytes (FCS included) leaves at mbps: returns the virtual
  // time its first bit leaves (now, or when the frames before it are out);
  // the port is busy until its gap ends, and the clock is charged up to then.
  std::uint64_t Send(std::size_t frame_bytes, std::uint64_t mbps);
  // The virtual time the port is free again.
  std::uint64_t free_ns() const { return free_ns_; }
  // Power-up and reset: nothing in flight.
  void Reset() { free_ns_ = 0; }

 private:
  std::uint64_t free_ns_ = 0;
};

}  // namespace sim
