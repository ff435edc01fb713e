// The module-4 port's side of the cable: a frame sent in PHY loopback, or
// through a loopback plug, comes back to the port's receive queue; the
// cable knobs lose every Nth returning frame or damage the last byte of each.
#include <utility>
#include <vector>

#include "sim/devices/dunmo_model.h"

namespace sim {

void DunmoModel::Loop(std::vector<std::uint8_t> frame) {
  if (!PhyLoopback() && !config_.loopback_plug) {
    wire_.push_back(std::move(frame));
    return;
  }
  ++returning_frames_;
  if (config_.loopback_drop_every != 0 && returning_frames_ % config_.loopback_drop_every == 0) {
    queue_events_.push_back({"lost", qp_.id, static_cast<std::uint32_t>(frame.size())});
    return;
  }
  if (config_.loopback_corrupt && !frame.empty()) frame.back() ^= 0xFF;
  Deliver(frame);
}

}  // namespace sim
