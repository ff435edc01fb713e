// The MAC link of a simulated 10G port: the auto-negotiation control
// register (0x42A0), the link status register LINKS (0x42A4) and the LED
// control register (0x200).
//
// LINKS is answered from the port's link partner (varn_tables.h) and the
// auto-negotiation control value: a write with the restart bit 12 takes the
// link down for the negotiation time; bit 0 forces the link up. On Sulvek the
// link mode (bits 13-15) and the speed bits 30 (1 Gb/s) and 31 (10 Gb/s)
// decide which partner speeds can come up: link mode 0 and 2 give 1 Gb/s,
// 1 gives 10 Gb/s, 4 and 6 the speeds of bits 30-31; 2, 4 and 6
// auto-negotiate (LINKS bit 31 once up). LINKS bit 29 is 10 Gb/s on Sulvek;
// later generations report the partner's speed code in bits 28-29.
//
// LEDs: one byte per LED (bits 0-3 mode, bit 7 blink); mode 0xE is on, 0xF
// off, 4 link activity (lit while the link is up).
//
// Sulvek's analog register window (0x4800): bits 8-15 the register, bits 0-7
// the data; a write with bit 16 reads the register into bits 0-7, one
// without writes it. The 256 analog registers power up as 0. Frandle has the
// same window at its core control register (0x14F00), and its analog file is
// paged: register 1 selects one of 16 pages for every other register.
//
// A MAC reset (CTRL bit 26 or 3) stays set for the reset time (0 by
// default: at once), then clears itself and restores the power-up values of
// these registers (the model reloads receive address 0 as well). Knob
// "reset_stuck": it never clears.
//
// On Frandle a written value reaches the link pipeline (active_autoc) only
// with a restart (bit 12; the force bit 0 acts at once);
// the auto-negotiation state of ANLP1 (0x42B0, bits 19:16) leaves 0 at the
// first restart (knob "autoneg_stuck": never).
//
// Frandle's analog page 1 also answers the SerDes signal figures
// (varn_serdes.h).
//
// Machine description: "link": {"autoc": n, "led_control": n,
// "negotiation_us": n, "reset_us": n, "reset_stuck": false, "autoneg_stuck": false,
// "serdes_signal": {...}}.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/varn_nvm.h"
#include "sim/devices/varn_serdes.h"
#include "sim/devices/varn_tables.h"

namespace sim {

struct VarnLinkConfig {
  bool autoc_given = false;
  std::uint32_t autoc = 0;                  // power-up value when given, else the generation's
  std::uint32_t led_control = 0x00040100;   // LED 1 mode 1, LED 2 link activity
  std::uint64_t negotiation_ns = 0;         // link down after a restart
  std::uint64_t reset_ns = 0;               // CTRL reset bits stay set this long
  bool reset_stuck = false;
  bool autoneg_stuck = false;               // Frandle: a restart never leaves state 0
  VarnSerdesSignalConfig serdes_signal;     // Frandle: analog page 1's signal figures
};

VarnLinkConfig ReadVarnLink(const Fields& f);

class VarnLink {
 public:
  static constexpr std::uint32_t kLedControl = 0x200;
  static constexpr std::uint32_t kAutoc = 0x42A0;
  static constexpr std::uint32_t kLinks = 0x42A4;
  static constexpr std::uint32_t kAnalogWindow = 0x4800;
  static constexpr std::uint32_t kCoreControl = 0x14F00;  // Frandle's analog window
  static constexpr std::uint32_t kAnlp1 = 0x42B0;         // Frandle: auto-negotiation state

  VarnLink(VarnGeneration generation, VarnLinkConfig config, std::function<VarnLinkPartner()> partner);

  // Defines the three registers in the register file (replacing earlier definitions).
  void Define(RegisterFileModel& registers);

  // The power-up values again (after a MAC reset).
  void Reset();

  const VarnLinkConfig& config() const { return config_; }
  std::uint32_t autoc() const { return autoc_; }
  // The value the link follows: on Frandle the one of the last restart.
  std::uint32_t active_autoc() const { return active_autoc_; }
  std::uint32_t Links();
  bool LinkUp() { return (Links() & (1u << 30)) != 0; }
  // Analog registers (Sulvek; on Frandle the page register and page 0).
  std::uint8_t analog(std::uint8_t reg) const { return analog_[reg]; }
  void set_analog(std::uint8_t reg, std::uint8_t value) { analog_[reg] = value; }
  // A Frandle analog register of a page (page 0 on Sulvek).
  std::uint8_t analog_page(std::uint8_t page, std::uint8_t reg) const;
  // Restarts of auto-negotiation software asked for.
  unsigned restarts() const { return restarts_; }

  std::uint32_t LedMode(unsigned led) const { return (leds_ >> (8 * led)) & 0xFu; }
  bool LedBlinking(unsigned led) const { return ((leds_ >> (8 * led)) & 0x80u) != 0; }
  // Whether the LED shines (a blinking one counts as shining).
  bool LedLit(unsigned led);

 private:
  std::uint32_t PowerUpAutoc() const;

  VarnGeneration generation_;
  VarnLinkConfig config_;
  std::function<VarnLinkPartner()> partner_;
  std::uint32_t autoc_ = 0;
  std::uint32_t active_autoc_ = 0;  // the value the link follows (Frandle: since the last restart)
  std::uint32_t leds_ = 0;
  std::uint64_t negotiation_end_ns_ = 0;
  unsigned restarts_ = 0;
  std::uint8_t& AnalogSlot(std::uint8_t reg);
  // The page a register of the analog window is on now (0 on Sulvek).
  std::uint8_t AnalogPage(std::uint8_t reg) const;
  VarnSerdesSignal serdes_;
  std::array<std::uint8_t, 256> analog_{};
  std::array<std::array<std::uint8_t, 256>, 16> pages_{};  // Frandle: pages 1-15 (page 0 is analog_)
  std::uint32_t analog_window_ = 0;
};

}  // namespace sim
