/*
 * Models the registers and the link of an Ethernet PHY. The link is not moved along by events:
 * StartAutoneg notes when it is due, and link() and LinkChanges() compare that with now_ns() when
 * asked. Read and Write settle the page, offer the access to tdr_ first, then handle registers
 * with effects of their own, and otherwise use plain storage in regs_. Methods that hold mutex_
 * call others that take it again, as speed() does with link(), so the owning thread must be able
 * to relock it.
 */
#include "sim/devices/tolva_phy.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {

namespace {
constexpr std::uint16_t kControlReset = 0x8000;
constexpr std::uint16_t kControlLoopback = 0x4000;
constexpr std::uint16_t kControlSpeedLsb = 0x2000;
constexpr std::uint16_t kControlAutoneg = 0x1000;
constexpr std::uint16_t kControlPowerDown = 0x0800;
constexpr std::uint16_t kControlRestart = 0x0200;
constexpr std::uint16_t kControlFullDuplex = 0x0100;
constexpr std::uint16_t kControlSpeedMsb = 0x0040;
constexpr std::uint16_t kStatusAbilities = 0x7949;
constexpr std::uint16_t kStatusLink = 0x0004;
constexpr std::uint16_t kStatusAutonegDone = 0x0020;
// Register 9 bits 15:13: a 1000BASE-T transmitter test mode. While one is set
// the PHY sends the test waveform instead of a link: no link, no frames.
constexpr std::uint16_t kGigTestModeBits = 0xE000;
constexpr std::uint32_t kPortControlPage = 769;
constexpr std::uint32_t kWakeupPage = 800;
constexpr std::uint32_t kLastWakeupPage = 801;
constexpr std::uint16_t kEnergyDetectPowerDown = 0x0300;  // register 16 bits 9:8
constexpr std::uint16_t kEnergyDetectStatus = 0x0010;     // register 17 bit 4
constexpr std::uint64_t kEnergyFadeNs = 1'000'000'000;
constexpr std::uint64_t kEnergySleepNs = 3'000'000'000;

bool IsWakeupPage(std::uint32_t page) { return page >= kWakeupPage && page <= kLastWakeupPage; }
std::uint32_t WakeupKey(std::uint32_t page, std::uint16_t reg) { return (page - kWakeupPage) << 16 | reg; }

// Five bits are left for the register number, so page 769 register 17 becomes 0x6031; a number
// above 31 would run into the next page's keys.
constexpr std::uint32_t TolvaPhyKey(std::uint32_t page, std::uint8_t reg) { return page << 5 | reg; }

// Registers 0-15 and the page register itself are on every page; behind a
// register-22 page select (the Marvell layout) so are 29-31.
constexpr bool Unpaged(std::uint8_t page_register, std::uint8_t reg) {
  return reg < 16 || reg == page_register || (page_register == 22 && reg >= 29);
}
}  // namespace

TolvaPhy::TolvaPhy(TolvaPhyConfig config)
    : config_(std::move(config)), tdr_(config_.tdr_layout, config_.cable) {
  PowerUp();
}

// Rebuilds the power-on state, for the constructor and for a released reset line. The configured
// registers go in after the defaults so that they win, and StartAutoneg comes last because it
// picks its delay from register 0.
void TolvaPhy::PowerUp() {
  regs_.clear();
  wakeup_.clear();
  indirect_.clear();
  mmd_.clear();
  page_at_1_ = page_at_2_ = 0;
  wakeup_address_ = indirect_address_ = mmd_control_ = mmd_address_ = 0;
  regs_[TolvaPhyKey(0, 0)] = kControlAutoneg | kControlFullDuplex | kControlSpeedMsb;
  regs_[TolvaPhyKey(0, 2)] = static_cast<std::uint16_t>(config_.id >> 16);
  regs_[TolvaPhyKey(0, 3)] = static_cast<std::uint16_t>((config_.id & 0xFFF0) | (config_.revision & 0xF));
  regs_[TolvaPhyKey(0, 4)] = 0x01E1;
  regs_[TolvaPhyKey(0, 9)] = 0x0200;
  for (const auto& [key, value] : config_.registers) regs_[key] = value;
  StartAutoneg();
}

void TolvaPhy::StartAutoneg() {
  const std::uint16_t control = regs_[TolvaPhyKey(0, 0)];
  // A link up at the restart goes down with it.
  const std::uint64_t changes = ChangesSinceRestart();
  // Rounding up to an even count adds the drop of a link that was up: 1 becomes 2 and 3 becomes 4,
  // while 0 and 2 stay. This has to happen before link_at_ns_ moves, as ChangesSinceRestart
  // measures from it.
  changes_before_restart_ += changes + (changes % 2);
  link_pending_ = true;
  link_started_ns_ = now_ns();
  link_at_ns_ = now_ns() + ((control & kControlAutoneg) != 0 ? config_.autoneg_ns : config_.forced_link_ns);
}

bool TolvaPhy::Answers(std::uint8_t address) const {
  std::lock_guard lock(mutex_);
  if (reset_held_) return false;
  return std::find(config_.addresses.begin(), config_.addresses.end(), address) != config_.addresses.end();
}

std::uint32_t TolvaPhy::PageAt(std::uint8_t address) const {
  return address == 2 ? page_at_2_ : page_at_1_;
}

// Works out speed and duplex, from register 0 when the mode is forced or looped back, else from
// the best mode both ends offer. With both speed bits set the forced speed is 100. On false the
// outputs are untouched.
bool TolvaPhy::Resolve(unsigned* speed, bool* full) {
  const std::uint16_t control = regs_[TolvaPhyKey(0, 0)];
  if ((control & kControlAutoneg) == 0 || (control & kControlLoopback) != 0) {
    *speed = (control & kControlSpeedMsb) != 0 && (control & kControlSpeedLsb) == 0 ? 1000
             : (control & kControlSpeedLsb) != 0                                     ? 100
                                                                                     : 10;
    *full = (control & kControlFullDuplex) != 0;
    return true;
  }
  // An own offer of 0x01E1 against a partner's 0x00A1 leaves 0x00A1; unless gigabit is agreed, bit
  // 0x0080 is met first and gives 100 half duplex.
  const std::uint16_t common = regs_[TolvaPhyKey(0, 4)] & config_.partner.ability;
  if ((regs_[TolvaPhyKey(0, 9)] & 0x0200) != 0 && config_.partner.gig_full) {
    *speed = 1000;
    *full = true;
  } else if ((common & 0x0100) != 0) {
    *speed = 100;
    *full = true;
  } else if ((common & 0x0080) != 0) {
    *speed = 100;
    *full = false;
  } else if ((common & 0x0040) != 0) {
    *speed = 10;
    *full = true;
  } else if ((common & 0x0020) != 0) {
    *speed = 10;
    *full = false;
  } else {
    return false;
  }
  return true;
}

bool TolvaPhy::link() {
  std::lock_guard lock(mutex_);
  if (reset_held_) return false;
  const std::uint16_t control = regs_[TolvaPhyKey(0, 0)];
  if ((control & kControlPowerDown) != 0) return false;
  if ((regs_[TolvaPhyKey(0, 9)] & kGigTestModeBits) != 0) return false;
  // Loopback needs neither a partner nor the waiting time, but power-down and a test mode, tested
  // above, still hold the link down.
  if ((control & kControlLoopback) != 0) return true;
  if (!config_.partner.present || !link_pending_ || now_ns() < link_at_ns_) return false;
  if (InFlop()) return false;
  unsigned s = 0;
  bool f = false;
  return Resolve(&s, &f);
}

// Tells whether now lies in the one outage configured after a link-up. With link_at_ns_ at 2 s,
// flop_after_ns 1 s and flop_down_ns 0.5 s, that is from 3 s up to but not including 3.5 s; zero
// in either setting turns it off.
bool TolvaPhy::InFlop() const {
  if (config_.flop_after_ns == 0 || config_.flop_down_ns == 0) return false;
  const std::uint64_t down_at = link_at_ns_ + config_.flop_after_ns;
  const std::uint64_t now = now_ns();
  return now >= down_at && now < down_at + config_.flop_down_ns;
}

// Derives the count from the clock instead of recording events: 0 before the link is due, 1 from
// then on, 2 during the outage and 3 after it. StartAutoneg relies on an odd count standing for a
// link that is up.
std::uint64_t TolvaPhy::ChangesSinceRestart() const {
  if (!config_.partner.present || !link_pending_) return 0;
  const std::uint64_t now = now_ns();
  if (now < link_at_ns_) return 0;
  std::uint64_t changes = 1;
  if (config_.flop_after_ns != 0 && config_.flop_down_ns != 0) {
    const std::uint64_t down_at = link_at_ns_ + config_.flop_after_ns;
    if (now >= down_at) ++changes;
    if (now >= down_at + config_.flop_down_ns) ++changes;
  }
  return changes;
}

std::uint64_t TolvaPhy::LinkChanges() {
  std::lock_guard lock(mutex_);
  return changes_before_restart_ + ChangesSinceRestart();
}

unsigned TolvaPhy::speed() {
  std::lock_guard lock(mutex_);
  unsigned s = 0;
  bool f = false;
  return link() && Resolve(&s, &f) ? s : 0;
}

bool TolvaPhy::full_duplex() {
  std::lock_guard lock(mutex_);
  unsigned s = 0;
  bool f = false;
  return link() && Resolve(&s, &f) && f;
}

std::uint16_t TolvaPhy::StatusRegister() {
  std::uint16_t status = kStatusAbilities;
  const bool up = link();
  if (up) status |= kStatusLink;
  if (up && (regs_[TolvaPhyKey(0, 0)] & kControlAutoneg) != 0 && (regs_[TolvaPhyKey(0, 0)] & kControlLoopback) == 0)
    status |= kStatusAutonegDone;
  return status;
}

std::uint16_t TolvaPhy::Read(std::uint8_t address, std::uint8_t reg) {
  std::lock_guard lock(mutex_);
  const std::uint8_t page_register = address == 2 ? config_.page_register_at_2 : config_.page_register_at_1;
  const std::uint32_t page = Unpaged(page_register, reg) ? 0 : PageAt(address);
  if (std::uint16_t measured = 0; tdr_.Read(page, reg, &measured)) return measured;
  if (page == 0) {
    if (reg == 1) return StatusRegister();
    const bool negotiated = link() && (regs_[TolvaPhyKey(0, 0)] & kControlAutoneg) != 0;
    // Registers 5 and 10 are put together from the partner's settings and read 0 without a link;
    // an ability of 0x01E1 reads as 0x41E1.
    if (reg == 5) return negotiated ? static_cast<std::uint16_t>(config_.partner.ability | 0x4000) : 0;
    if (reg == 10) {
      if (!negotiated) return 0;
      return static_cast<std::uint16_t>((config_.partner.gig_full ? 0x3800 : 0) | config_.partner.idle_errors);
    }
    if (config_.mmd && reg == 14) {
      // The top two bits of register 13 choose what register 14 means: the address when they are
      // zero, else the data there. With 0x4007 in register 13 and address 0x3C, the key is
      // 0x7003C.
      if ((mmd_control_ >> 14) == 0) return mmd_address_;
      return mmd_[static_cast<std::uint32_t>(mmd_control_ & 0x1F) << 16 | mmd_address_];
    }
    if (config_.indirect_port != 0 && (config_.indirect_address == 0 || config_.indirect_address == address)) {
      if (reg == config_.indirect_port) return indirect_address_;
      if (reg == config_.indirect_port + 1) return indirect_[indirect_address_];
    }
    if (config_.m88_status && reg == 17) {
      unsigned s = 0;
      bool f = false;
      const std::uint16_t energy = EnergyDetected() ? kEnergyDetectStatus : 0;
      if (!link() || !Resolve(&s, &f)) return energy;
      const std::uint16_t code = s == 1000 ? 2 : s == 100 ? 1 : 0;
      return static_cast<std::uint16_t>(code << 14 | (f ? 0x2000 : 0) | 0x0800 | 0x0400 | energy);
    }
  }
  // Bit 2 of page 769 register 17 opens the wakeup space. While it is clear, registers 17 and 18
  // of these pages are plain storage. Write has to test the same condition, or a value would be
  // read from another place than it went to.
  if (config_.wakeup_page && IsWakeupPage(page) && (regs_[TolvaPhyKey(kPortControlPage, 17)] & 0x0004) != 0) {
    if (reg == 17) return wakeup_address_;
    if (reg == 18) return wakeup_[WakeupKey(page, wakeup_address_)];
  }
  return regs_[TolvaPhyKey(page, reg)];
}

void TolvaPhy::Write(std::uint8_t address, std::uint8_t reg, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  const std::uint8_t page_register = address == 2 ? config_.page_register_at_2 : config_.page_register_at_1;
  if (tdr_.Write(Unpaged(page_register, reg) ? 0 : PageAt(address), reg, value)) return;
  if (page_register != 0 && reg == page_register) {
    // With page register 31 the page sits above the low five bits: 0x6020 selects 769. Other page
    // registers take the number as written.
    const std::uint32_t page = page_register == 31 ? value >> 5 : value;
    (address == 2 ? page_at_2_ : page_at_1_) = page;
    regs_[TolvaPhyKey(0, reg)] = value;
    return;
  }
  const std::uint32_t page = Unpaged(page_register, reg) ? 0 : PageAt(address);
  if (page == 0) {
    // A reset written to register 0 arms the loss of one later write to a listed register; a count
    // of 2 allows this twice. The counts sit in config_ and are used up, so PowerUp does not
    // restore them.
    if (const auto dropped = config_.ignored_writes.find(reg);
        dropped != config_.ignored_writes.end() && dropped->second != 0 && dropping_armed_) {
      --dropped->second;
      dropping_armed_ = false;
      return;
    }
    if (reg == 0 && (value & kControlReset) != 0) dropping_armed_ = true;
    if (reg == 0) {
      const std::uint16_t old = regs_[TolvaPhyKey(0, 0)];
      // Reset and restart are never stored, so they read back as 0 at once: 0x1340 is kept as
      // 0x1140.
      regs_[TolvaPhyKey(0, 0)] = static_cast<std::uint16_t>(value & ~(kControlReset | kControlRestart));
      // Loopback is left out of the mask, so switching it alone does not restart the link.
      const bool mode_changed = ((old ^ value) & (kControlAutoneg | kControlSpeedLsb | kControlSpeedMsb |
                                                  kControlFullDuplex | kControlPowerDown)) != 0;
      if ((value & (kControlReset | kControlRestart)) != 0 || mode_changed) StartAutoneg();
      return;
    }
    if (reg == 1 || reg == 2 || reg == 3 || reg == 5 || reg == 10) return;  // read-only
    if (reg == 9) {
      // Leaving a test mode starts the link afresh.
      const bool was_testing = (regs_[TolvaPhyKey(0, 9)] & kGigTestModeBits) != 0;
      regs_[TolvaPhyKey(0, 9)] = value;
      if (was_testing && (value & kGigTestModeBits) == 0) StartAutoneg();
      return;
    }
    if (config_.mmd && reg == 13) {
      mmd_control_ = value;
      return;
    }
    if (config_.mmd && reg == 14) {
      if ((mmd_control_ >> 14) == 0)
        mmd_address_ = value;
      else
        mmd_[static_cast<std::uint32_t>(mmd_control_ & 0x1F) << 16 | mmd_address_] = value;
      return;
    }
    if (config_.indirect_port != 0 && (config_.indirect_address == 0 || config_.indirect_address == address)) {
      if (reg == config_.indirect_port) {
        indirect_address_ = value;
        return;
      }
      if (reg == config_.indirect_port + 1) {
        indirect_[indirect_address_] = value;
        return;
      }
    }
  }
  if (config_.wakeup_page && IsWakeupPage(page) && (regs_[TolvaPhyKey(kPortControlPage, 17)] & 0x0004) != 0) {
    if (reg == 17) {
      wakeup_address_ = value;
      return;
    }
    if (reg == 18) {
      wakeup_[WakeupKey(page, wakeup_address_)] = value;
      return;
    }
  }
  regs_[TolvaPhyKey(page, reg)] = value;
}

// While the line is held, Answers and link() give false but the registers keep their values; the
// power-on state is loaded on release. Releasing a line that was not held changes nothing.
void TolvaPhy::SetResetLine(bool asserted) {
  std::lock_guard lock(mutex_);
  if (reset_held_ && !asserted) {
    PowerUp();
    tdr_.Reset();
  }
  reset_held_ = asserted;
}

// Gives the stored value, so registers that Read works out, such as 1, 5 and 10, do not show their
// live contents here.
std::uint16_t TolvaPhy::Peek(std::uint32_t page, std::uint8_t reg) {
  std::lock_guard lock(mutex_);
  return regs_[TolvaPhyKey(page, reg)];
}
std::uint16_t TolvaPhy::ReadPage(std::uint32_t page, std::uint8_t reg) {
  std::lock_guard lock(mutex_);
  if (std::uint16_t measured = 0; tdr_.Read(page, reg, &measured)) return measured;
  return regs_[TolvaPhyKey(page, reg)];
}
void TolvaPhy::WritePage(std::uint32_t page, std::uint8_t reg, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  if (!tdr_.Write(page, reg, value)) regs_[TolvaPhyKey(page, reg)] = value;
}
void TolvaPhy::Poke(std::uint32_t page, std::uint8_t reg, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  regs_[TolvaPhyKey(page, reg)] = value;
}
// Reaches the wakeup space without the enable bit that Read asks for; other pages give 0.
std::uint16_t TolvaPhy::PeekWakeup(std::uint16_t reg, std::uint32_t page) {
  std::lock_guard lock(mutex_);
  return IsWakeupPage(page) ? wakeup_[WakeupKey(page, reg)] : 0;
}
std::uint16_t TolvaPhy::PeekIndirect(std::uint16_t reg) {
  std::lock_guard lock(mutex_);
  return indirect_[reg];
}
void TolvaPhy::PokeIndirect(std::uint16_t reg, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  indirect_[reg] = value;
}
std::uint16_t TolvaPhy::PeekMmd(std::uint8_t device, std::uint16_t reg) {
  std::lock_guard lock(mutex_);
  return mmd_[static_cast<std::uint32_t>(device) << 16 | reg];
}
void TolvaPhy::PokeMmd(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  mmd_[static_cast<std::uint32_t>(device) << 16 | reg] = value;
}
void TolvaPhy::SetEchoSink(TolvaPhyTdr::EchoSink sink) {
  std::lock_guard lock(mutex_);
  tdr_.SetEchoSink(std::move(sink));
}
unsigned TolvaPhy::TdrMeasurements() {
  std::lock_guard lock(mutex_);
  return tdr_.measurements();
}
bool TolvaPhy::EnergyDetected() {
  if (config_.partner.present) return true;
  const std::uint64_t now = now_ns();
  if (now < partner_gone_ns_ + kEnergyFadeNs) return true;
  const bool power_down = (regs_[TolvaPhyKey(0, 16)] & kEnergyDetectPowerDown) != 0;
  return power_down && !config_.edpd_ignored && now >= link_started_ns_ + kEnergySleepNs;
}

void TolvaPhy::SetPartner(const TolvaLinkPartner& partner) {
  std::lock_guard lock(mutex_);
  // The time is taken on the step from present to absent, so the old partner must be looked at
  // before it is replaced; setting an absent partner again does not extend the fade.
  if (config_.partner.present && !partner.present) partner_gone_ns_ = now_ns();
  config_.partner = partner;
  StartAutoneg();
}

}  // namespace sim
