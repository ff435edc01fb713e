/*
 * Answers management reads and writes for one PHY from stored registers, except that a 10G type's
 * status registers are computed from its run state. Write45 moves that state through reset, start
 * and the two-step kick; Read45 turns it, the configuration and now_ns into heartbeat, readiness,
 * link and speed. Clause-22 registers sit in an array of their own.
 */
#include "sim/devices/dunmo_phy.h"

#include "sim/clock.h"

namespace sim {

DunmoPhy::DunmoPhy(DunmoPhyConfig config) : config_(config) {
  // A PHY that powers up running counts as kicked too, so its status needs no prior write.
  if (config_.firmware_running && ten_gig()) {
    running_ = true;
    kicked_ = true;
    started_ns_ = now_ns();
  }
  c22_[0] = 0x1140;
  c22_[1] = 0x7949;
  c22_[2] = 0x0141;
  c22_[3] = 0x0CC2;
  c22_[4] = 0x01E1;
  c22_[9] = 0x0F08;
  registers_[1u << 16 | 2] = 0x0043;
  registers_[1u << 16 | 3] = 0xA401;
}

bool DunmoPhy::ten_gig() const {
  const std::uint32_t t = config_.type;
  return t == 3 || t == 4 || t == 8 || t >= 9;
}

std::uint16_t DunmoPhy::Read45(std::uint32_t mmd, std::uint32_t reg) {
  if (ten_gig()) {
    // Adding 1 makes the first millisecond read 1; cut to 16 bits, the count wraps to 0 at 65535
    // ms.
    if (mmd == 3 && reg == 0xD7EE && running_) return static_cast<std::uint16_t>((now_ns() - started_ns_) / 1'000'000 + 1);
    if (mmd == 3 && reg == 0xD7FD) {
      if (!running_ || !kicked_) return 0;
      if (config_.never_ready) return 0x10;
      return config_.link ? 0x70 : 0x30;
    }
    if (mmd == 3 && reg == 0x0021) {
      const std::uint16_t stored = registers_[3u << 16 | 0x21];
      // Bit 15 is computed, so a stored value cannot fake the link.
      return static_cast<std::uint16_t>((stored & 0x7FFF) | (running_ && kicked_ && config_.link ? 0x8000 : 0));
    }
    if (mmd == 7 && reg == 0x0030) return running_ ? config_.speed : 0;
  }
  const auto it = registers_.find(mmd << 16 | reg);
  return it != registers_.end() ? it->second : 0;
}

void DunmoPhy::Write45(std::uint32_t mmd, std::uint32_t reg, std::uint16_t value) {
  registers_[mmd << 16 | reg] = value;
  if (!ten_gig()) return;
  if (mmd == 1 && reg == 0x0000 && (value & 0x8000) != 0) {
    running_ = false;
    kicked_ = false;
    kick_armed_ = false;
  } else if (mmd == 1 && reg == 0xC300 && value == 2) {
    running_ = true;
    started_ns_ = now_ns();
  } else if (mmd == 3 && reg == 0xE854) {
    if (value == 0xC0) {
      // Arming may precede the start, but the 0x40 counts only while running.
      kick_armed_ = true;
    } else if (value == 0x40 && kick_armed_ && running_) {
      kicked_ = true;
    }
  }
}

std::uint16_t DunmoPhy::Read22(std::uint32_t reg) { return c22_[reg & 31]; }

void DunmoPhy::Write22(std::uint32_t reg, std::uint16_t value) {
  // The reset bit is done as soon as it is written.
  if ((reg & 31) == 0) value &= 0x7FFF;
  c22_[reg & 31] = value;
}

}  // namespace sim
