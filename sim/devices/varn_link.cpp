/*
 * Answers the link, LED and analog-window registers of a simulated port. Define installs handlers
 * that capture this, so the object must stay in place as long as the register file can call them.
 * Writes store raw values and note when a negotiation ends. Whether the link is up is not stored:
 * Links works it out on each call from those values, the clock and the partner callback, and
 * LedLit builds on that for the activity mode.
 */
#include "sim/devices/varn_link.h"

#include <utility>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kAutocForceUp = 1u << 0;
constexpr std::uint32_t kAutocRestart = 1u << 12;
constexpr unsigned kAutocModeShift = 13;
constexpr std::uint32_t kAutoc1G = 1u << 30;
constexpr std::uint32_t kAutoc10G = 1u << 31;

constexpr std::uint32_t kLinksAnComplete = 1u << 31;
constexpr std::uint32_t kLinksUp = 1u << 30;
constexpr std::uint32_t kLinksSulvek10G = 1u << 29;
constexpr std::uint32_t kLinksAlternative = 1u << 27;
// Outside Sulvek, bits 28 and 29 form a code, so code 2 (1 Gb/s) sets bit 29, the same bit that
// means 10 Gb/s on Sulvek.
constexpr unsigned kLinksSpeedShift = 28;

constexpr std::uint32_t kSpeed1G = 2;
constexpr std::uint32_t kSpeed10G = 3;

constexpr std::uint32_t kLedModeOn = 0xE;
constexpr std::uint32_t kLedModeOff = 0xF;
constexpr std::uint32_t kLedModeActivity = 0x4;

}  // namespace

VarnLinkConfig ReadVarnLink(const Fields& f) {
  f.Allow({"autoc", "led_control", "negotiation_us", "reset_us", "reset_stuck", "autoneg_stuck",
           "serdes_signal"});
  VarnLinkConfig c;
  // The separate flag lets a given value of 0 differ from no value, which falls back to the
  // generation's own.
  if (f.Has("autoc")) {
    c.autoc_given = true;
    c.autoc = static_cast<std::uint32_t>(f.Unsigned("autoc", 0, 0xFFFFFFFFu));
  }
  c.led_control = static_cast<std::uint32_t>(f.Unsigned("led_control", c.led_control, 0xFFFFFFFFu));
  c.negotiation_ns = f.Unsigned("negotiation_us", c.negotiation_ns / 1000, 100'000'000) * 1000;
  c.reset_ns = f.Unsigned("reset_us", c.reset_ns / 1000, 1'000'000) * 1000;
  c.reset_stuck = f.Boolean("reset_stuck", false);
  c.autoneg_stuck = f.Boolean("autoneg_stuck", false);
  if (f.Has("serdes_signal"))
    c.serdes_signal = ReadVarnSerdesSignal(Fields(f.Raw("serdes_signal"), f.PathOf("serdes_signal")));
  return c;
}

// The parameter has to be copied, not moved, into config_: serdes_ is declared later and still
// reads from it.
VarnLink::VarnLink(VarnGeneration generation, VarnLinkConfig config, std::function<VarnLinkPartner()> partner)
    : generation_(generation), config_(config), partner_(std::move(partner)), serdes_(config.serdes_signal) {
  Reset();
}

std::uint32_t VarnLink::PowerUpAutoc() const {
  if (config_.autoc_given) return config_.autoc;
  // Sulvek powers up auto-negotiating both speeds (link mode 4).
  return generation_ == VarnGeneration::kSulvek ? (kAutoc10G | kAutoc1G | 4u << kAutocModeShift) : 0u;
}

// A negotiation under way ends here, as no time is before 0. The restart count and the analog
// registers are kept, so ANLP1 can still show a started negotiation after a reset.
void VarnLink::Reset() {
  autoc_ = PowerUpAutoc();
  active_autoc_ = autoc_;
  leds_ = config_.led_control;
  negotiation_end_ns_ = 0;
}

std::uint32_t VarnLink::Links() {
  const VarnLinkPartner p = partner_();
  const bool forced = (autoc_ & kAutocForceUp) != 0;  // the force bit acts at once
  const bool negotiating = now_ns() < negotiation_end_ns_;
  if (generation_ == VarnGeneration::kSulvek) {
    const std::uint32_t mode = (autoc_ >> kAutocModeShift) & 7u;
    bool takes_1g = false;
    bool takes_10g = false;
    switch (mode) {
      case 0:
      case 2: takes_1g = true; break;
      case 1: takes_10g = true; break;
      case 4:
      case 6:
        takes_1g = (autoc_ & kAutoc1G) != 0;
        takes_10g = (autoc_ & kAutoc10G) != 0;
        break;
      default: break;
    }
    // A partner that lists no offers counts as offering just its speed code: code 3 becomes mask
    // 0x8.
    const std::uint32_t offered = p.offered != 0 ? p.offered : 1u << (p.speed_code & 3u);
    const bool common_10g = (offered & (1u << kSpeed10G)) != 0 && takes_10g;
    const bool common_1g = (offered & (1u << kSpeed1G)) != 0 && takes_1g;
    const bool speed_taken = !p.alternative_speed && (common_10g || common_1g);
    const bool up = (p.up && speed_taken && !negotiating) || forced;
    if (!up) return 0;
    // A link forced up without a usable partner has no common speed, so the port's own mode
    // decides, and a mode that takes neither speed reports 10 Gb/s. With the Sulvek default
    // 0xC0008000 (mode 4), a negotiating partner that offers only 0x4 gives 1 Gb/s and LINKS reads
    // 0xC0000000.
    const bool ten = forced && !(p.up && speed_taken) ? takes_10g || !takes_1g : common_10g;
    const bool autoneg = (mode == 2 || mode == 4 || mode == 6) && p.up && p.autoneg && speed_taken;
    return kLinksUp | (ten ? kLinksSulvek10G : 0u) | (autoneg ? kLinksAnComplete : 0u);
  }
  const bool up = (p.up && !negotiating) || forced;
  if (!up) return 0;
  // The best speed the partner offers (the port takes them all).
  std::uint32_t code = p.up ? (p.speed_code & 3u) : kSpeed10G;
  // The highest offered bit wins: 0xC has 28 leading zeros, so the code is 31 - 28 = 3.
  if (p.up && p.offered != 0) code = 31u - static_cast<std::uint32_t>(__builtin_clz(p.offered & 0xFu));
  return kLinksUp | code << kLinksSpeedShift | (p.up && p.alternative_speed ? kLinksAlternative : 0u) |
         (p.up && p.autoneg && !negotiating ? kLinksAnComplete : 0u);
}

// Frandle's page register (analog 1) is on every page; the other registers
// belong to the page it selects.
std::uint8_t& VarnLink::AnalogSlot(std::uint8_t reg) {
  if (generation_ != VarnGeneration::kFrandle || reg == 1) return analog_[reg];
  const std::uint8_t page = analog_[1] & 0xFu;
  // Page 0 shares its storage with analog() and set_analog(), so pages_[0] stays unused.
  return page == 0 ? analog_[reg] : pages_[page][reg];
}

std::uint8_t VarnLink::AnalogPage(std::uint8_t reg) const {
  if (generation_ != VarnGeneration::kFrandle || reg == 1) return 0;
  return analog_[1] & 0xFu;
}

// Looks into a page without moving the page register. Only the low four bits of page count, so
// 0x12 means page 2.
std::uint8_t VarnLink::analog_page(std::uint8_t page, std::uint8_t reg) const {
  if (generation_ != VarnGeneration::kFrandle || reg == 1 || (page & 0xFu) == 0) return analog_[reg];
  return pages_[page & 0xFu][reg];
}

bool VarnLink::LedLit(unsigned led) {
  // Tested before the mode, so a blinking LED counts as lit even in mode 0xF.
  if (LedBlinking(led)) return true;
  switch (LedMode(led)) {
    case kLedModeOn: return true;
    case kLedModeOff: return false;
    case kLedModeActivity: return LinkUp();
    default: return false;
  }
}

void VarnLink::Define(RegisterFileModel& registers) {
  RegisterFileModel::Register autoc;
  autoc.name = "AUTOC";
  autoc.on_read = [this](std::uint32_t) { return autoc_; };
  autoc.on_write = [this](std::uint32_t, std::uint32_t written) {
    autoc_ = written;
    // Before Frandle a written value acts at once; Frandle's link pipeline
    // takes it only with a restart of auto-negotiation.
    if (generation_ == VarnGeneration::kSulvek || (written & kAutocRestart) != 0) active_autoc_ = written;
    // Each restart measures from now and replaces an earlier end. With negotiation_ns at 0 the end
    // equals now, so the link does not drop at all.
    if ((written & kAutocRestart) != 0) {
      ++restarts_;
      negotiation_end_ns_ = now_ns() + config_.negotiation_ns;
    }
  };
  registers.Define(0, kAutoc, std::move(autoc));
  RegisterFileModel::Register links;
  links.name = "LINKS";
  links.read_only_mask = 0xFFFFFFFFu;
  links.on_read = [this](std::uint32_t) { return Links(); };
  registers.Define(0, kLinks, std::move(links));
  RegisterFileModel::Register leds;
  leds.name = "LEDCTL";
  leds.on_read = [this](std::uint32_t) { return leds_; };
  leds.on_write = [this](std::uint32_t, std::uint32_t written) { leds_ = written; };
  registers.Define(0, kLedControl, std::move(leds));
  if (generation_ == VarnGeneration::kFrandle) {
    // Link partner 1: the auto-negotiation state (bits 19:16) leaves 0 once
    // a restart has started a negotiation.
    RegisterFileModel::Register anlp1;
    anlp1.name = "ANLP1";
    anlp1.read_only_mask = 0xFFFFFFFFu;
    anlp1.on_read = [this](std::uint32_t) {
      const VarnLinkPartner p = partner_();
      std::uint32_t value = restarts_ != 0 && !config_.autoneg_stuck ? 1u << 16 : 0u;
      // The partner's pause bits while it negotiates (as the link-partner
      // block answers on the other generations).
      if (p.up && p.autoneg) value |= (p.symmetric_pause ? 1u << 10 : 0u) | (p.asymmetric_pause ? 1u << 11 : 0u);
      return value;
    };
    registers.Define(0, kAnlp1, std::move(anlp1));
  }
  // Frandle reaches the same 256 registers through its core control register.
  if (generation_ != VarnGeneration::kSulvek && generation_ != VarnGeneration::kFrandle) return;
  RegisterFileModel::Register analog;
  analog.name = "analog window";
  analog.on_read = [this](std::uint32_t) { return analog_window_; };
  analog.on_write = [this](std::uint32_t, std::uint32_t written) {
    const std::uint8_t reg = static_cast<std::uint8_t>(written >> 8);
    // Taken before the write below, so a new page number in register 1 applies from the next
    // access on.
    const std::uint8_t page = AnalogPage(reg);
    if ((written & 0x10000u) != 0) {
      // Reading takes two steps: this write fetches the byte, and a following read of the window
      // returns it. For 0x12400 the cast drops bit 16 and leaves register 0x24, so the window then
      // holds 0x2400 combined with the byte.
      analog_window_ = std::uint32_t{reg} << 8 | serdes_.Read(page, reg, AnalogSlot(reg));
    } else {
      // Saved before the store because serdes_ is given both the old and the new byte.
      const std::uint8_t before = AnalogSlot(reg);
      AnalogSlot(reg) = static_cast<std::uint8_t>(written);
      serdes_.Written(page, reg, before, static_cast<std::uint8_t>(written));
      analog_window_ = written & 0xFFFFu;
    }
  };
  registers.Define(0, generation_ == VarnGeneration::kSulvek ? kAnalogWindow : kCoreControl, std::move(analog));
}

}  // namespace sim
