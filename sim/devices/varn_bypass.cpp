/*
 * Decodes a two-wire serial protocol from host writes to one register. Write compares the old and
 * new pin levels to find starts, stops and clock edges; Rise collects command bits, Fall puts out
 * answer bits, and a stop after a full frame hands the command to Execute. Read overlays the
 * controller's line level on the stored register. Slow operations wait in pending fields until
 * Settle finds their time has passed.
 */
#include "sim/devices/varn_bypass.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kWriteBit = 0x20000000;
constexpr std::uint32_t kReadyBit = 0x4;
constexpr std::uint32_t kEepromWriteBit = 1u << 16;
constexpr std::uint32_t kControllerBits0 = 0xC;       // page 0 bits the controller owns
// Keeps 0x1FFFFFF3, so the ready bit in an answer comes from AnswerOf alone.
constexpr std::uint32_t kSettings0Mask = 0x1FFFFFFF & ~kControllerBits0;
constexpr std::uint32_t kSettings1Mask = 0x3FFFFFF;
constexpr std::uint32_t kStatus1Mask = 0x1C000000;
constexpr std::size_t kVarnBypassLogLimit = 4096;

}  // namespace

VarnBypass::VarnBypass(VarnGeneration generation, VarnBypassConfig config) : config_(config) {
  if (generation == VarnGeneration::kFrandle) {
    pins_ = {1u << 7, 1u << 0, 1u << 6, 1u << 15, 1u << 8, 1u << 14};
  } else {
    pins_ = {1u << 2, 1u << 0, 1u << 1, 1u << 10, 1u << 8, 1u << 9};
  }
  settings0_ = config_.settings0 & kSettings0Mask;
  settings1_ = config_.settings1 & kSettings1Mask;
}

bool VarnBypass::HostClock(std::uint32_t value) const {
  // A pin not set as output counts as high, so the initial last_ of 0 means an idle bus.
  return (value & pins_.clock_out) == 0 || (value & pins_.clock) != 0;
}

bool VarnBypass::HostSend(std::uint32_t value) const {
  return (value & pins_.send_out) == 0 || (value & pins_.send) != 0;
}

void VarnBypass::Settle() {
  const std::uint64_t now = now_ns();
  // Completion is applied lazily, so this must run before settings0_ or latch_ is used and before
  // Execute replaces a pending value; a finished store would otherwise be lost.
  if (storing_ && now >= store_done_ns_) {
    storing_ = false;
    settings0_ = pending0_;
  }
  if (reading_ && now >= latch_done_ns_) {
    reading_ = false;
    latch_ = pending_latch_;
  }
}

std::uint32_t VarnBypass::settings0() {
  Settle();
  return settings0_;
}

std::uint32_t VarnBypass::AnswerOf(std::uint32_t page) {
  Settle();
  switch (page) {
    case 0:
      return settings0_ | (storing_ ? 0u : kReadyBit);
    case 1:
      return settings1_ | (config_.status1 & kStatus1Mask);
    case 2:
      return latch_ | static_cast<std::uint32_t>(config_.log_head) << 20;
    default:
      return word3_;
  }
}

void VarnBypass::Rise() {
  if (!in_frame_) return;
  // Later edges are counted but not shifted in, so shift_ keeps the 32-bit command while bits_
  // shows that the stop's edge came.
  if (bits_ < 32) shift_ = shift_ << 1 | (HostSend(last_) ? 1u : 0u);
  ++bits_;
  // The answer is fixed here for the whole frame; a store that finishes later in the frame does
  // not change it.
  if (bits_ == 2) answer_ = 0xC0000000u | (AnswerOf(shift_ & 3u) & 0x3FFFFFFFu);
}

void VarnBypass::Fall() {
  if (!in_frame_ || bits_ == 0 || bits_ > 32) {
    drive_low_ = false;
    return;
  }
  // After the third rising edge this picks bit 29, after the 32nd bit 0. Only a 0 is driven; a 1
  // leaves the line floating high.
  const int bit = 32 - bits_;
  drive_low_ = ((answer_ >> bit) & 1u) == 0;
}

void VarnBypass::Execute(std::uint32_t command) {
  if (commands_.size() < kVarnBypassLogLimit) commands_.push_back(command);
  // A command without the write bit has done its work already: its answer went out during the
  // frame.
  if ((command & kWriteBit) == 0) return;
  Settle();
  const std::uint64_t now = now_ns();
  switch (command >> 30) {
    case 0:
      pending0_ = command & kSettings0Mask;
      storing_ = true;
      store_done_ns_ = now + config_.store_ns;
      break;
    case 1:
      settings1_ = command & kSettings1Mask;
      break;
    case 2: {
      const std::uint32_t address = (command >> 8) & 0xFF;
      if ((command & kEepromWriteBit) != 0) {
        config_.eeprom[address] = static_cast<std::uint8_t>(command);
        break;
      }
      // The byte is taken now but shown only after eeprom_ns; until then page 2 answers the old
      // latch.
      pending_latch_ = address << 8 | config_.eeprom[address];
      reading_ = true;
      latch_done_ns_ = now + config_.eeprom_ns;
      break;
    }
    default:
      word3_ = command & 0x1FFFFFFF;
      break;
  }
}

void VarnBypass::Write(std::uint32_t offset, std::uint32_t value) {
  if (offset != kEsdp || !config_.present) return;
  const bool old_clock = HostClock(last_), old_send = HostSend(last_);
  // Must follow the reading of the old levels and precede Rise, which samples the data bit from
  // last_.
  last_ = value;
  const bool clock = HostClock(value), send = HostSend(value);
  // The data line moves first, then the clock (one write may move both).
  if (old_clock && old_send != send) {
    if (!send) {  // start
      if (in_frame_) ++short_frames_;
      in_frame_ = true;
      bits_ = 0;
      shift_ = 0;
      answer_ = 0xFFFFFFFF;
      drive_low_ = false;
    } else if (in_frame_) {  // stop
      in_frame_ = false;
      drive_low_ = false;
      if (bits_ > 32) Execute(shift_);   // the 33rd edge is the stop's own
      else ++short_frames_;
    }
  }
  if (!old_clock && clock) Rise();
  if (old_clock && !clock) Fall();
}

std::uint32_t VarnBypass::Read(std::uint32_t offset, std::uint32_t stored) {
  if (offset != kEsdp || !config_.present) return stored;
  if ((stored & pins_.receive_out) != 0) return stored;   // the host drives it
  return drive_low_ ? stored & ~pins_.receive : stored | pins_.receive;
}

}  // namespace sim
