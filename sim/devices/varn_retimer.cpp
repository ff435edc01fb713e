/*
 * Models a retimer whose reset line hangs on a port expander pin. Expander writes can move the
 * line; its fall clears the retimer's registers, and its rise sets the time from which the status
 * registers read ready.
 */
#include "sim/devices/varn_retimer.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint16_t kGlobalStatus = 0x0181;
constexpr std::uint16_t kEepromStatus = 0x5001;
constexpr std::uint8_t kInput = 0, kOutput = 1, kExpanderConfiguration = 3;
constexpr std::uint8_t kResetPin = 1u << 1;

}  // namespace

VarnRetimerConfig ReadVarnRetimer(const Fields& f) {
  f.Allow({"scratch", "eeprom_not_loading", "reset_ms"});
  VarnRetimerConfig c;
  c.present = true;
  c.scratch = static_cast<std::uint16_t>(f.Unsigned("scratch", 0, 0xFFFF));
  c.eeprom_not_loading = f.Boolean("eeprom_not_loading", false);
  c.reset_ns = f.Unsigned("reset_ms", c.reset_ns / 1'000'000, 10'000) * 1'000'000;
  return c;
}

VarnRetimer::VarnRetimer(VarnRetimerConfig config) : config_(config) { regs_[kScratch] = config_.scratch; }

bool VarnRetimer::LineHigh() const {
  // A clear configuration bit makes the pin an output. Writing 0xFD to register 3 alone keeps the
  // line high, since the output register starts at 0xFF; writing 0xFD to register 1 then pulls it
  // low.
  const bool output = (expander_[kExpanderConfiguration] & kResetPin) == 0;
  return !output || (expander_[kOutput] & kResetPin) != 0;
}

void VarnRetimer::LineChanged(bool was_high) {
  const bool high = LineHigh();
  if (was_high && !high) {
    in_reset_ = true;
    ++resets_;
    regs_.clear();
  } else if (!was_high && high) {
    in_reset_ = false;
    ready_ns_ = now_ns() + config_.reset_ns;
  }
}

std::uint8_t VarnRetimer::ReadByte(std::uint8_t, std::uint8_t reg) {
  reg &= 3;
  if (reg == kInput) return static_cast<std::uint8_t>((0xFF & ~kResetPin) | (LineHigh() ? kResetPin : 0));
  return expander_[reg];
}

void VarnRetimer::WriteByte(std::uint8_t, std::uint8_t reg, std::uint8_t value) {
  reg &= 3;
  if (reg == kInput) return;
  // The level must be taken before the store, or LineChanged could not see an edge.
  const bool was_high = LineHigh();
  expander_[reg] = value;
  LineChanged(was_high);
}

std::uint16_t VarnRetimer::ReadWord(std::uint8_t, std::uint16_t reg) {
  // ready_ns_ starts at 0, so the part counts as ready until its first reset.
  const bool ready = !in_reset_ && now_ns() >= ready_ns_;
  if (reg == kGlobalStatus) return ready ? 1 : 0;
  if (reg == kIdentifier) return kIdentifierValue;
  if (reg == kEepromStatus) return ready && !config_.eeprom_not_loading ? 1 : 0;
  const auto it = regs_.find(reg);
  return it != regs_.end() ? it->second : 0;
}

void VarnRetimer::WriteWord(std::uint8_t, std::uint16_t reg, std::uint16_t value) {
  // Logged before the filter, so writes dropped during reset still appear in writes().
  writes_.emplace(reg, value);
  if (in_reset_ || reg == kGlobalStatus || reg == kEepromStatus) return;
  regs_[reg] = value;
}

}  // namespace sim
