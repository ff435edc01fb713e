// The 40G board around the controller's I2C side: each port's I2C lines with
// what hangs on them, the controller's I2C command engine, and the sideband
// register window.
//
// Registers (per port p = 0..3):
//   0x881AC + 4p  I2C parameters / lines: bit 8 bit-bang enable; bits 9, 10
//                 clock and data level driven; bits 11, 13 data and clock
//                 released; bits 12, 14 data and clock line as read (the
//                 wired AND of the host and every slave on the port); other
//                 bits plain storage.
//   0x881E0 + 4p  I2C command engine: bits 0-15 data, 16-23 register, 24-26
//                 device field (I2C address 0xA0 | field << 1), bit 27 read,
//                 bit 29 ready, bit 31 error. A command is ready a set time
//                 after it is written; it fails (error bit) on an absent or
//                 refusing device and while the port's bit-bang enable is set.
//                 A word is the byte at the register (low) and the next one.
//   0xB612C       flush register (reads 0).
//   0xBE708       sideband command: bits 0-15 offset, bit 16 port, bits 18-19
//                 error, bits 28-30 target, bit 31 busy for a set time. A
//                 command reads the register into 0xBE70C unless 0xBE70C is
//                 written while it is busy, which makes it a write.
//   0xBE70C       sideband data.
// Interference: with the firmware's PHY debug mode off, the firmware itself
// uses the port's lines and engine every period; a transfer under way then
// loses its slave (bit-banged) or fails (engine). Debug mode on keeps the
// firmware off.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/combined_i2c_slave.h"
#include "sim/devices/outside_part.h"

namespace sim {

struct FjelkLinesSlotConfig {
  std::uint8_t port = 0;
  CombinedI2cSlaveConfig slave;
  std::shared_ptr<CombinedI2cTarget> target;
};

// A byte-addressed I2C device behind a port's command engine (a module's
// EEPROM at 0xA0, the board's PHY ID NVM at 0xA8, ...): 256 bytes.
struct FjelkI2cDeviceConfig {
  std::uint8_t port = 0;
  std::uint8_t device = 0xA0;
  std::vector<std::uint8_t> bytes;  // 256 bytes
  bool nack = false;                // present on the board but answering nothing
};

struct FjelkBoardConfig {
  std::vector<FjelkLinesSlotConfig> i2c_lines;
  std::vector<FjelkI2cDeviceConfig> i2c_devices;
  std::uint64_t i2c_command_ns = 200'000;
  bool i2c_silent = false;  // the engine never reports ready
  std::uint64_t sideband_busy_ns = 20'000;
  bool sideband_error = false;
  bool sideband_silent = false;  // busy never clears
  std::uint64_t interference_period_ns = 0;  // 0: the firmware never uses the lines
};

// Reads "i2c_lines", "i2c_devices", "i2c_engine", "sideband" and
// "interference_us" of a 40G description (fjelk_board.cpp lists the fields);
// a lines slot naming a part takes the outside part at that MDIO address,
// which must speak the combined protocol.
FjelkBoardConfig ReadFjelkBoard(const Fields& model, const std::vector<OutsidePartSlot>& parts);

class FjelkBoard {
 public:
  // debug_flags: the firmware's PHY debug flags now.
  FjelkBoard(FjelkBoardConfig config, std::function<std::uint8_t()> debug_flags);

  void DefineRegisters(RegisterFileModel& model);

  // The firmware's own byte access to a device behind a port (its PHY-register
  // commands with selector 2); false when nothing answers.
  bool I2cRead(std::uint8_t port, std::uint8_t device, std::uint8_t reg, std::uint8_t* value);
  bool I2cWrite(std::uint8_t port, std::uint8_t device, std::uint8_t reg, std::uint8_t value);

  // Tests: the slaves of a port's lines in description order, the bytes of a
  // device, and the engine commands a port ran.
  std::vector<CombinedI2cSlave*> LinesSlaves(std::uint8_t port);
  std::vector<std::uint8_t>* I2cDevice(std::uint8_t port, std::uint8_t device);
  std::uint32_t engine_commands(std::uint8_t port) const { return engine_[port & 3].commands; }
  std::uint32_t sideband_register(std::uint32_t target, std::uint32_t port, std::uint32_t offset) const;
  void set_sideband_register(std::uint32_t target, std::uint32_t port, std::uint32_t offset, std::uint32_t value);
  FjelkBoardConfig& config() { return config_; }

 private:
  struct Engine {
    std::uint32_t value = 0;
    bool pending = false;
    std::uint64_t done_ns = 0;
    std::uint32_t commands = 0;
  };
  struct Lines {
    std::uint32_t value = 0;
    std::vector<std::unique_ptr<CombinedI2cSlave>> slaves;
  };
  bool Interfering();
  void SettleLines(std::uint8_t port);
  std::uint32_t LinesValue(std::uint8_t port);
  void EngineWrite(std::uint8_t port, std::uint32_t value);
  std::uint32_t EngineRead(std::uint8_t port);
  void SidebandCommand(std::uint32_t value);
  std::uint32_t SidebandRead();
  FjelkI2cDeviceConfig* FindDevice(std::uint8_t port, std::uint8_t device);

  FjelkBoardConfig config_;
  std::function<std::uint8_t()> debug_flags_;
  std::array<Lines, 4> lines_;
  std::array<Engine, 4> engine_;
  std::uint64_t next_interference_ns_ = 0;
  std::uint32_t sideband_command_ = 0;
  std::uint32_t sideband_data_ = 0;
  bool sideband_pending_ = false;
  bool sideband_write_ = false;
  std::uint64_t sideband_done_ns_ = 0;
  std::map<std::uint64_t, std::uint32_t> sideband_registers_;
};

}  // namespace sim
