// The Jebro retimer as an outside part on a 40G board's MDIO bus. Everything
// the host reaches sits behind clause-45 registers of the part:
//  - device 31: the SBus bridge (command, address, execute, data words) to the
//    SBus master's microcontroller (receiver 0xFD) and the four SerDes lanes
//    (receivers 1-4, 0xFF all of them), each with its own instruction memory
//    that takes a burst upload only after the prepare writes; the PLOTH RAM
//    (address, data, command, control, status) and its version word; the
//    64 KB EEPROM controller, usable only while 0xF418 bit 0 is set and the
//    reset control 0xF404 holds 0x2000; the temperature sensor, read after a
//    trigger pulse; the fault and traffic counter registers;
//  - devices 1, 3, 4 and 7: the line-side registers (loopbacks, FEC, counter
//    blocks with their reset), kept as written, all zero at power-up.
// Checks are the part's own: an instruction-memory image is intact when its
// last 32-bit word is the complement of the sum of the words before it, a
// PLOTH image when its 16-bit words sum to zero. The part keeps time by the
// machine's virtual clock.
//
// Description fields beside "kind" and "address":
//   "busy": true        SBus, PLOTH RAM, EEPROM and counter-reset engines never finish
//   "silent": true      the part does not drive the bus: reads 0xFFFF, writes lost
//   "failing_check": true  every check after an upload fails
//   "reset_pin": 16     the board's GPIO pin wired to the part's reset (16 or 17)
//   "eeprom": false     no EEPROM behind the controller
//   "worn_byte": n      EEPROM address whose cell keeps its old value
//   "temperature": 40   die temperature in degrees Celsius (-75 .. 180)
//   "alarm": "normal"   the temperature alarm (0xF705 bit 6, latched when a
//                       reading first exceeds the threshold, cleared by a
//                       read): "stuck" never clears, "silent" never latches
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/description.h"
#include "sim/devices/outside_part.h"

namespace sim {

struct JebroConfig {
  bool busy = false;
  bool silent = false;
  bool failing_check = false;
  std::uint8_t reset_pin = 16;
  bool eeprom = true;
  std::optional<std::uint16_t> worn_byte;
  int temperature = 40;
  enum class Alarm { kNormal, kStuck, kSilent };
  Alarm alarm = Alarm::kNormal;
};

class JebroRetimer final : public MdioPart {
 public:
  explicit JebroRetimer(JebroConfig config);
  std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) override;
  void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) override;
  void PowerCycle() override;
  // The board drove the part's reset pin low and high again: every engine and
  // microcontroller starts over; the EEPROM keeps its contents.
  void PinReset();
  std::uint8_t reset_pin() const { return config_.reset_pin; }
  std::uint32_t pin_resets() const { return pin_resets_; }

  // What tests look at, as a probe on the board would.
  std::uint8_t EepromByte(std::uint32_t address) const { return eeprom_[address & 0xFFFF]; }
  void SetEepromByte(std::uint32_t address, std::uint8_t value) { eeprom_[address & 0xFFFF] = value; }
  std::uint16_t PlothWord(std::uint32_t address) const { return ploth_[address & 0x7FFF]; }
  // Words the SBus master's or a lane's instruction memory holds.
  const std::vector<std::uint32_t>& MasterImage() const { return master_.imem; }
  const std::vector<std::uint32_t>& LaneImage(int lane) const { return lanes_[static_cast<std::size_t>(lane & 3)].imem; }
  bool MasterRunning() const { return Running(master_); }
  bool LaneRunning(int lane) const { return LaneRuns(lanes_[static_cast<std::size_t>(lane & 3)]); }

 private:
  struct Spico {
    std::uint32_t control = 0;     // master: register 1; lane: register 7
    std::uint32_t burst = 0;       // master: register 3; lane: register 0
    std::uint32_t ecc = 0;
    std::uint32_t call = 0;        // the interrupt asked for
    std::uint32_t result = 0;      // the result register
    std::uint32_t core_interrupt = 0xFFFF;
    std::vector<std::uint32_t> imem;
    bool accepting = false;        // prepare writes seen: burst words go in
    std::map<std::uint8_t, std::uint32_t> others;
  };
  static bool Running(const Spico& s);
  static bool LaneRuns(const Spico& s);
  bool ImageIntact(const std::vector<std::uint32_t>& imem) const;
  void PowerUp();
  void SbusExecute();
  void SbusWrite(std::uint8_t receiver, std::uint8_t reg, std::uint32_t value);
  std::uint32_t SbusRead(std::uint8_t receiver, std::uint8_t reg);
  void MasterWrite(std::uint8_t reg, std::uint32_t value);
  void LaneWrite(int lane, std::uint8_t reg, std::uint32_t value);
  std::uint32_t LaneRead(int lane, std::uint8_t reg) const;
  void MasterInterrupt();
  void LaneInterrupt(int lane);
  void PlothCommand(std::uint16_t command);
  void ResetControl(std::uint16_t value);
  void EepromCommand(std::uint16_t command);
  std::uint16_t EepromStatus();
  void TemperatureTrigger(std::uint16_t value);
  void CounterBlockControl(std::uint8_t device, std::uint16_t reg, std::uint16_t value);
  std::uint16_t Stored(std::uint8_t device, std::uint16_t reg) const;

  JebroConfig config_;
  std::uint32_t pin_resets_ = 0;
  std::map<std::uint32_t, std::uint16_t> regs_;  // device << 16 | register
  // SBus bridge.
  std::uint64_t sbus_done_ns_ = 0;
  bool sbus_pending_ = false;
  Spico master_;
  std::array<Spico, 4> lanes_;
  // PLOTH RAM.
  std::vector<std::uint16_t> ploth_;
  std::uint16_t ploth_address_ = 0;
  std::uint16_t ploth_loaded_ = 0;    // words written since the RAM was last loaded
  std::uint64_t ploth_done_ns_ = 0;
  std::uint64_t ploth_load_done_ns_ = 0;
  std::uint16_t ploth_status_ = 0;
  std::uint16_t ploth_version_ = 0;
  // EEPROM.
  std::vector<std::uint8_t> eeprom_;
  std::uint64_t eeprom_done_ns_ = 0;
  std::uint16_t eeprom_result_ = 0;   // code << 8 | data once done
  bool eeprom_running_ = false;
  // Temperature sensor.
  std::uint64_t trigger_since_ns_ = 0;
  bool triggered_ = false;
  // Temperature alarm: the last reading was above the threshold; latched.
  bool above_threshold_ = false;
  bool alarm_latched_ = false;
  // Counter blocks in reset: device << 16 | control register -> reads since.
  std::map<std::uint32_t, std::uint32_t> block_reset_reads_;
};

// The builder of "kind": "jebro" (outside_parts.cpp).
std::shared_ptr<MdioPart> BuildJebroRetimer(const Fields& f);

}  // namespace sim
