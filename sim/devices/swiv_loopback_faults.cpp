// Faults of the switch's loopback path, set through the machine description:
// a switch that does not take the loopback bit of register 1 (it reads back
// clear and frames leave by the external port), and a frame damaged on its
// way round (its last byte inverted, so the receiver's compare sees it).
#include <cstdint>
#include <vector>

#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"

namespace sim {
namespace {

constexpr std::uint32_t kSwivLbFaultLoopbackReg = 0x1;
constexpr std::uint32_t kSwivLbFaultLoopbackBit = 0x4;

}  // namespace

void SwivLoopbackFaultsRead(const Fields& model, SwivDatapathConfig* config) {
  config->switch_loopback_refused = model.Boolean("switch_loopback_refused", false);
  config->corrupt_frame = model.Unsigned("corrupt_frame", 0, 1u << 30);
}

void SwivLoopbackFaultsAfterWrite(SwivModel& model, const SwivDatapathState& dp, std::uint32_t reg) {
  if (!dp.config.switch_loopback_refused || reg != kSwivLbFaultLoopbackReg) return;
  model.SetBar0(reg, model.Bar0(reg) & ~kSwivLbFaultLoopbackBit);
}

// Called with the frame's number already counted in frames_sent.
void SwivLoopbackFaultsDamage(SwivDatapathState& dp, std::vector<std::uint8_t>& frame) {
  if (dp.config.corrupt_frame == 0 || dp.frames_sent != dp.config.corrupt_frame || frame.empty()) return;
  frame.back() = static_cast<std::uint8_t>(~frame.back());
  ++dp.corrupted_by_knob;
}

}  // namespace sim
