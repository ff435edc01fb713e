// The MendoEM_x SFP port's CS4227 retimer and the I2C port expander that
// drives its reset line, both on the port's two-wire bus and shared by the
// adapter's ports.
//
// Retimer (0xBE): 16-bit registers by the combined access, storage unless
// named here: 0x0000 the part's identifier 0x03E5 (read-only); 0x0181 global status reads 1 once a reset has completed;
// 0x5001 EEPROM status bit 0 is set once its own EEPROM has loaded after a
// reset (knob eeprom_not_loading: never). A reset clears the registers to
// their power-up values (scratch 0x0002 to 0) and lasts from the line's
// fall until reset_ns after its rise.
//
// Port expander (0xE0): byte registers 0 input (the pins' levels), 1 output,
// 2 polarity, 3 configuration (a set bit makes the pin an input; power-up
// 0xFF). Pin 1 is the retimer's reset line, active low; as an input it is
// pulled high.
//
// Machine description: "retimer": {"scratch": n, "eeprom_not_loading":
// false, "reset_ms": n}.
#pragma once
#include <cstdint>
#include <map>

#include "sim/description.h"
#include "sim/devices/varn_i2c.h"

namespace sim {

struct VarnRetimerConfig {
  bool present = false;
  std::uint16_t scratch = 0;             // scratch register at power-up
  bool eeprom_not_loading = false;
  std::uint64_t reset_ns = 300'000'000;  // from the line's rise until the reset completes
};

VarnRetimerConfig ReadVarnRetimer(const Fields& f);

class VarnRetimer : public VarnI2cBoard {
 public:
  static constexpr std::uint8_t kRetimerAddress = 0xBE;
  static constexpr std::uint8_t kExpanderAddress = 0xE0;
  static constexpr std::uint16_t kScratch = 0x0002;
  static constexpr std::uint16_t kIdentifier = 0x0000;
  static constexpr std::uint16_t kIdentifierValue = 0x03E5;

  explicit VarnRetimer(VarnRetimerConfig config);

  bool HasByteDevice(std::uint8_t address) const override { return address == kExpanderAddress; }
  bool HasWordDevice(std::uint8_t address) const override { return address == kRetimerAddress; }
  std::uint8_t ReadByte(std::uint8_t address, std::uint8_t reg) override;
  void WriteByte(std::uint8_t address, std::uint8_t reg, std::uint8_t value) override;
  std::uint16_t ReadWord(std::uint8_t address, std::uint16_t reg) override;
  void WriteWord(std::uint8_t address, std::uint16_t reg, std::uint16_t value) override;

  // Register as the retimer holds it (status registers as they read now).
  std::uint16_t Register(std::uint16_t reg) { return ReadWord(kRetimerAddress, reg); }
  void SetRegister(std::uint16_t reg, std::uint16_t value) { regs_[reg] = value; }
  // Resets the reset line started (falls of the line).
  unsigned resets() const { return resets_; }
  // Values written to the retimer, by register, each register's oldest first.
  const std::multimap<std::uint16_t, std::uint16_t>& writes() const { return writes_; }
  std::uint8_t expander(std::uint8_t reg) const { return expander_[reg & 3]; }

 private:
  bool LineHigh() const;
  void LineChanged(bool was_high);

  VarnRetimerConfig config_;
  std::map<std::uint16_t, std::uint16_t> regs_;
  std::multimap<std::uint16_t, std::uint16_t> writes_;
  std::uint8_t expander_[4] = {0, 0xFF, 0, 0xFF};
  bool in_reset_ = false;
  std::uint64_t ready_ns_ = 0;
  unsigned resets_ = 0;
};

}  // namespace sim
