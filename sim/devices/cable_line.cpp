/*
 * Fills the line settings from a machine description and plays the wire for the frames one port
 * sends. Send puts a frame through the loss, corruption and bad-FCS settings and gives what
 * survives to Put, which stamps an arrival time and queues it; TakeArrived then empties the queue
 * from the front. The counted settings in config_ are used up as frames pass, so config_ is
 * running state as well as setup.
 */
#include "sim/devices/cable_line.h"

#include <algorithm>

#include "sim/description.h"

namespace sim {

void ParseCableLine(const Fields& f, CableLineConfig& c) {
  f.Allow({"delay_ns", "partner_speeds", "drop_next", "drop_every", "corrupt", "inject", "crc_errors", "unplugged"});
  c.delay_ns = f.Unsigned("delay_ns", 0, 10'000'000'000ull);
  c.partner_speeds.clear();
  if (f.Has("partner_speeds")) {
    const nlohmann::json& list = f.List("partner_speeds");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("partner_speeds") + "[" + std::to_string(i) + "]";
      const auto speed = static_cast<unsigned>(ParseUnsigned(list[i], path, 100'000));
      if (speed != 10 && speed != 100 && speed != 1000 && speed != 2500 && speed != 5000 && speed != 10000)
        throw DescriptionError(path, "expected a speed of 10, 100, 1000, 2500, 5000 or 10000");
      c.partner_speeds.push_back(speed);
    }
    // An empty list is refused because an empty vector already stands for an absent key.
    if (c.partner_speeds.empty()) throw DescriptionError(f.PathOf("partner_speeds"), "expected at least one speed");
  }
  c.drop_next = static_cast<std::uint32_t>(f.Unsigned("drop_next", 0, 0xFFFFFFFFu));
  c.drop_every = static_cast<std::uint32_t>(f.Unsigned("drop_every", 0, 0xFFFFFFFFu));
  if (f.Has("corrupt")) {
    Fields k(f.Raw("corrupt"), f.PathOf("corrupt"));
    k.Allow({"offset", "xor", "frames"});
    c.corrupt_offset = static_cast<std::uint32_t>(k.RequiredUnsigned("offset", 0xFFFF));
    c.corrupt_xor = static_cast<std::uint8_t>(k.RequiredUnsigned("xor", 0xFF));
    c.corrupt_frames = static_cast<std::uint32_t>(k.Unsigned("frames", 1, 0xFFFFFFFFu));
  }
  if (f.Has("inject")) {
    Fields k(f.Raw("inject"), f.PathOf("inject"));
    k.Allow({"bytes", "after"});
    const std::string bytes = ParseHexBytes(k.Raw("bytes"), k.PathOf("bytes"));
    if (bytes.empty()) throw DescriptionError(k.PathOf("bytes"), "expected at least one byte");
    c.inject.assign(bytes.begin(), bytes.end());
    c.inject_after = static_cast<std::uint32_t>(k.Unsigned("after", 0, 0xFFFFFFFFu));
  }
  c.crc_errors = static_cast<std::uint32_t>(f.Unsigned("crc_errors", 0, 0xFFFFFFFFu));
  c.unplugged = f.Boolean("unplugged", false);
}

void CableLine::Put(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t start_ns) {
  const std::uint64_t at = start_ns + config_.delay_ns;
  // The line keeps the order of the frames even when the delay was lowered
  // while some were in flight.
  const std::uint64_t after_last = flight_.empty() ? at : std::max(at, flight_.back().at_ns);
  // A frame sent at 1000 with delay 600 arrives at 1600; if the delay then drops to 100, one sent
  // at 1200 is held from 1300 to 1600.
  flight_.push_back({std::move(frame), bad_fcs, after_last, config_.delay_ns == 0});
}

void CableLine::Send(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t start_ns) {
  // Frames sent while unplugged are not counted and use up none of the counted settings.
  if (config_.unplugged) return;
  if (!config_.inject.empty() && !injected_ && config_.inject_after == 0) {
    injected_ = true;
    Put(config_.inject, false, start_ns);
  }
  ++sent_;
  bool lost = false;
  if (config_.drop_next > 0) {
    --config_.drop_next;
    lost = true;
  }
  // Lost frames count in sent_ too: with drop_every 3, frames 3, 6 and 9 are lost.
  if (config_.drop_every != 0 && sent_ % config_.drop_every == 0) lost = true;
  if (!lost) {
    if (config_.corrupt_frames > 0) {
      --config_.corrupt_frames;
      // A frame too short to hold the offset passes unchanged but has still used up one of
      // corrupt_frames.
      if (config_.corrupt_offset < frame.size()) frame[config_.corrupt_offset] ^= config_.corrupt_xor;
    }
    if (config_.crc_errors > 0) {
      --config_.crc_errors;
      bad_fcs = true;
    }
    Put(std::move(frame), bad_fcs, start_ns);
  }
  // This is outside the loss check, so the injected frame arrives even when the frame it follows
  // was dropped.
  if (!config_.inject.empty() && !injected_ && sent_ == config_.inject_after) {
    injected_ = true;
    Put(config_.inject, false, start_ns);
  }
}

std::vector<CableFrame> CableLine::TakeArrived(std::uint64_t now_ns) {
  std::vector<CableFrame> arrived;
  // Only the front is tested, so a frame sent without delay still waits behind an earlier one in
  // flight.
  while (!flight_.empty() && (flight_.front().at_once || flight_.front().at_ns <= now_ns)) {
    arrived.push_back(std::move(flight_.front()));
    flight_.pop_front();
  }
  return arrived;
}

}  // namespace sim
