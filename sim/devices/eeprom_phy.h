// The EEPROM PHY: an outside PHY whose microcode sits in a 64 KB EEPROM behind
// it. Its 16-bit registers are reached over MDIO (devices 0 and 1 both lead
// to the one register space; other devices read the idle bus) or by the
// combined I2C access. Registers:
//   0x0000 chip id 0x03E5 (read only)
//   0x000D written 0xDEAD: reload the microcode from the EEPROM
//   0x0011, 0x0014 storage (the host's write-mode and end-of-write marks)
//   0x0024 version word of the loaded microcode, 0 when none loaded
//   0x5005 EEPROM command (1 read a byte, 2 write a byte), 0x5006 status
//   (bit 0 done), 0x5007 byte address, 0x5008 read data, 0x5009 write data
// Every other register is storage, 0 at power-up. A command takes byte_ns
// of virtual time; done clears when a command starts.
// Loading (power-up and reload): the microcode is taken when EEPROM byte 0
// is neither 0x00 nor 0xFF (an image write leaves byte 0 at 0 until its
// last step) and the content passes the part's check; the version word is
// then bytes 1 and 2 (high byte first), else 0.
// Knobs: "busy" (no command ever finishes), "silent" (the part answers no
// cycle: MDIO reads 0xFFFF, I2C gets no acknowledge), "failing_byte"
// (commands at that byte address never finish), "bad_checksum" (every load
// fails the check), "byte_us" (time per byte), "eeprom" (the content at
// power-up: hexadecimal bytes from address 0, the rest 0xFF).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/description.h"
#include "sim/devices/outside_part.h"

namespace sim {

struct EepromPhyConfig {
  bool busy = false;
  bool silent = false;
  std::int32_t failing_byte = -1;  // -1: none
  bool bad_checksum = false;
  std::uint64_t byte_ns = 20'000;
  std::vector<std::uint8_t> eeprom;  // power-up content from address 0
};

class EepromPhy final : public MdioPart, public CombinedI2cTarget {
 public:
  static constexpr std::uint16_t kChipId = 0x03E5;
  static constexpr std::uint32_t kEepromSize = 0x10000;

  explicit EepromPhy(EepromPhyConfig config);

  std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) override;
  void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) override;
  void PowerCycle() override;
  std::uint16_t CombinedRead(std::uint16_t reg) override { return Read(reg); }
  void CombinedWrite(std::uint16_t reg, std::uint16_t value) override { Write(reg, value); }

  bool silent() const { return config_.silent; }
  std::uint8_t eeprom(std::uint16_t address) const { return eeprom_[address]; }
  void set_eeprom(std::uint16_t address, std::uint8_t value) { eeprom_[address] = value; }
  // Register as it reads now, without side effects on the bus.
  std::uint16_t Register(std::uint16_t reg) { return Read(reg); }
  // Reloads the 0xDEAD writes started.
  unsigned reloads() const { return reloads_; }
  // Bytes the EEPROM controller wrote, in order (address, value).
  const std::vector<std::pair<std::uint16_t, std::uint8_t>>& byte_writes() const { return byte_writes_; }
  // Register reads and writes the part answered.
  std::uint64_t accesses() const { return accesses_; }

 private:
  std::uint16_t Read(std::uint16_t reg);
  void Write(std::uint16_t reg, std::uint16_t value);
  void Load();
  void Settle();

  EepromPhyConfig config_;
  std::vector<std::uint8_t> eeprom_;
  std::map<std::uint16_t, std::uint16_t> regs_;
  std::uint16_t version_ = 0;
  // The command running: its kind and when it completes.
  std::uint16_t command_ = 0;
  std::uint16_t command_address_ = 0;
  std::uint64_t done_at_ns_ = 0;
  bool running_ = false;
  bool done_ = false;
  std::uint8_t read_data_ = 0;
  unsigned reloads_ = 0;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> byte_writes_;
  std::uint64_t accesses_ = 0;
};

// "eeprom_phy": {"kind", "address", "busy", "silent", "failing_byte",
// "bad_checksum", "byte_us", "eeprom"}.
std::shared_ptr<MdioPart> BuildEepromPhy(const Fields& f);

}  // namespace sim
