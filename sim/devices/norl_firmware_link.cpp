// The link and PHY commands of the simulated 100G firmware: PHY capabilities
// (0x0600), PHY configuration (0x0601), MAC configuration (0x0603), link
// restart (0x0605), link status (0x0607) and its events, event mask
// (0x0613), MAC loopback (0x0620) and port parameters (0x0203).
#include <cstdio>

#include "sim/clock.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"

namespace sim {

namespace {
// Routes link and PHY commands to NorlPort objects, which are made on first use and then kept in
// ports_. A handler picks its port from the command or from the function's own id, and hands over
// the current time where the result depends on it. In the other direction a port calls back into
// PostLinkEvent, which wraps the link status in an event and passes it to the hook.
constexpr std::uint16_t kOpLinkStatus = 0x0607;
constexpr std::size_t kPhyCapsBytes = 560;
constexpr std::size_t kPhyConfigBytes = 24;
constexpr std::size_t kLinkStatusBytes = 32;
}  // namespace

NorlPort& NorlFirmware::port(std::uint8_t number) {
  auto it = ports_.find(number);
  if (it == ports_.end()) {
    it = ports_.emplace(number, NorlPort(number, &config_.port)).first;
    // Power-up uses the shared epoch, not the time of first use, so a port touched late has the
    // same history as one touched early. The callback is set afterwards and holds this, so the
    // firmware object must stay in place while its ports can post.
    it->second.PowerUp(ports_epoch_ns_);
    it->second.post_link_event = [this](int channel, std::uint8_t p, std::uint64_t at_ns) {
      PostLinkEvent(channel, p, at_ns);
    };
  }
  return it->second;
}

NorlPort& NorlFirmware::function_port() { return port(config_.switch_mode ? 0 : config_.pf_id); }

void NorlFirmware::PostLinkEvent(int channel, std::uint8_t p, std::uint64_t at_ns) {
  // Events are dropped without a hook or for a channel outside 0 to kNorlQueueSets - 1.
  if (!hooks_.post_event || channel < 0 || channel >= kNorlQueueSets) return;
  NorlEvent e;
  e.queue_set = channel;
  norl_answer_bytes::Put16(&e.descriptor[2], kOpLinkStatus);
  e.descriptor[16] = p;
  e.ready_ns = at_ns;
  // The status as it will be when the event is due.
  NorlPort copy = port(p);
  // Asking for a future status must not disturb the real port, so it is asked of a copy whose
  // callback is cleared and which cannot post a further event.
  copy.post_link_event = nullptr;
  const auto status = copy.LinkStatus(0, channel, at_ns);
  e.data.assign(status.begin(), status.end());
  norl_answer_bytes::Put16(&e.descriptor[4], static_cast<std::uint16_t>(e.data.size()));
  hooks_.post_event(std::move(e));
}

void NorlFirmware::GetPhyCaps(Answer& a) {
  if (a.buffer_length < kPhyCapsBytes) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const std::uint16_t mode = a.P16(18) & 0x6;
  // The port byte counts in switch mode only; otherwise the function gets its own port whatever it
  // names.
  const std::uint8_t number = config_.switch_mode ? a.P8(16) : config_.pf_id;
  const auto caps = port(number).Capabilities(mode);
  a.Output(std::vector<std::uint8_t>(caps.begin(), caps.end()));
}

void NorlFirmware::SetPhyCfg(Answer& a) {
  if (!a.Input(kPhyConfigBytes)) return;
  port(a.P8(16)).SetConfig(a.input.data(), now_ns());
  // The command brought a buffer in but returns no data.
  a.data_length = 0;
}

void NorlFirmware::SetMacCfg(Answer& a) {
  const std::uint16_t max_frame = a.P16(16);
  // Accepts 1 to 9728; zero is refused as well.
  if (max_frame == 0 || max_frame > 9728) {
    a.rc = kNorlRcInvalid;
    return;
  }
  function_port().SetMaxFrame(max_frame);
}

void NorlFirmware::RestartLink(Answer& a) {
  // Bit 1 asks for the restart and bit 2 gives its direction: 0x06 restarts up, 0x02 restarts
  // down, and 0x04 alone changes nothing.
  if ((a.P8(18) & 0x2) == 0) return;  // no restart asked
  port(a.P8(16)).Restart((a.P8(18) & 0x4) != 0, now_ns());
  char line[64];
  std::snprintf(line, sizeof(line), "link restart on port %u (%s)", a.P8(16), (a.P8(18) & 0x4) ? "up" : "down");
  Log(line);
}

void NorlFirmware::GetLinkStatus(Answer& a) {
  if (a.buffer_length < kLinkStatusBytes) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // The caller's flag word and channel go along here, while PostLinkEvent passes 0 as the flags.
  const auto status = port(a.P8(16)).LinkStatus(a.P16(18), a.channel, now_ns());
  a.Output(std::vector<std::uint8_t>(status.begin(), status.end()));
}

void NorlFirmware::SetEventMask(Answer& a) { port(a.P8(16)).SetEventMask(a.P16(24)); }

void NorlFirmware::SetMacLoopback(Answer& a) { function_port().SetMacLoopback((a.P8(16) & 1) != 0); }

void NorlFirmware::SetPortParams(Answer& a) { function_port().SetPortParams(a.P16(16), a.P16(18)); }

}  // namespace sim
