// Small parts of the simulated 100G controller: the pluggable module's
// EEPROM behind the function's port (devices 0xA0 and 0xA2, the lower half
// and the upper pages of each, page select at byte 127), the firmware's NVM
// configuration records, the sideband access enable, and the registers that
// hold fixed or plainly stored values (interrupt control, the function's
// queue allocation, the status registers a register test reads).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

class Fields;
class RegisterFileModel;

inline constexpr std::uint8_t kNorlModuleA0 = 0xA0;
inline constexpr std::uint8_t kNorlModuleA2 = 0xA2;
inline constexpr std::size_t kNorlModuleHalf = 128;
inline constexpr std::uint16_t kNorlModulePageSelect = 127;

// The module in the function's cage. lower: bytes 0-127 of a device; upper:
// bytes 128-255 of a device by page. Pages not given read 0.
struct NorlModuleEepromConfig {
  bool present = true;
  std::map<std::uint8_t, std::array<std::uint8_t, kNorlModuleHalf>> lower;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::array<std::uint8_t, kNorlModuleHalf>> upper;
};
// A QSFP28 direct-attach cable: identifier, connector, vendor name and part number.
NorlModuleEepromConfig NorlDefaultModuleEeprom();

// One NVM configuration record as the firmware keeps it.
struct NorlNvmConfigRecord {
  std::uint16_t id = 0;
  std::uint16_t value = 0;
};

struct NorlMiscConfig {
  NorlModuleEepromConfig module = NorlDefaultModuleEeprom();
  // The sideband access enable never takes a write (targets stay unreachable).
  bool sideband_stays_off = false;
  // Feature records (command flag bit 1 clear) and immediate fields (bit 1 set).
  std::vector<NorlNvmConfigRecord> feature_records{{0x0001, 0x0000}, {0x0002, 0x0010}, {0x0007, 0x0003}};
  std::vector<NorlNvmConfigRecord> immediate_fields{{0x0001, 0x0000}, {0x0002, 0x1234}, {0x0005, 0x00FF}};
};

// The module EEPROM as a two-wire device sees it.
class NorlModuleEeprom {
 public:
  explicit NorlModuleEeprom(NorlModuleEepromConfig config) : config_(std::move(config)) {}
  bool present() const { return config_.present; }
  // Devices 0xA0 and 0xA2 answer (when a module is present).
  bool Answers(std::uint8_t device) const;
  // A byte at address 0-255; the upper half comes from the page given, or
  // from the device's page select byte when none is.
  std::uint8_t Read(std::uint8_t device, std::uint16_t address, std::optional<std::uint8_t> page) const;
  // Only the page select byte and user bytes (device 0xA0 upper page 2,
  // device 0xA2 page 0 bytes 128-247) take a write; others are left as they are.
  void Write(std::uint8_t device, std::uint16_t address, std::optional<std::uint8_t> page, std::uint8_t value);
  std::uint8_t page_select(std::uint8_t device) const { return Read(device, kNorlModulePageSelect, std::nullopt); }

 private:
  std::uint8_t* Byte(std::uint8_t device, std::uint16_t address, std::optional<std::uint8_t> page);
  NorlModuleEepromConfig config_;
};

// State of these parts inside the firmware.
struct NorlMiscState {
  explicit NorlMiscState(const NorlMiscConfig& config);
  NorlModuleEeprom module;
  bool sideband_enabled = false;  // low byte of 0x2300F0 is 0xFF
  std::map<std::uint16_t, std::uint16_t> feature_records;
  std::map<std::uint16_t, std::uint16_t> immediate_fields;
  std::map<std::uint8_t, bool> led_identify;  // by logical port: blinking for identification
};

// Registers of these parts.
inline constexpr std::uint32_t kNorlRegSidebandEnable = 0x2300F0;
inline constexpr std::uint8_t kNorlSidebandDestinations = 16;
inline constexpr std::uint32_t kNorlRegInterruptControl = 0x9DF00;
inline constexpr std::uint32_t kNorlRegTxQueueAlloc = 0x1D2580;
inline constexpr std::uint32_t kNorlRegRxQueueAlloc = 0x1D2500;
inline constexpr std::uint32_t kNorlQueuesPerPf = 16;
inline constexpr std::uint32_t kNorlRegPortStatus = 0xB8100;
inline constexpr std::uint32_t kNorlRegPciStatus1 = 0x9DA00;
inline constexpr std::uint32_t kNorlRegVendorId = 0x9DEC8;
inline constexpr std::uint32_t kNorlRegMacRxEnable = 0x1E30E0;
inline constexpr std::uint32_t kNorlRegPfState = 0x88000;

// Defines the registers on the model; state() reaches the firmware's state
// when a register is written.
void NorlDefineMiscRegisters(RegisterFileModel& model, const NorlMiscConfig& config, std::uint8_t pf_id,
                             std::function<NorlMiscState&()> state);
// The description's "module_eeprom" object and "sideband_stays_off".
void NorlMiscFromDescription(const Fields& f, NorlMiscConfig& config);

}  // namespace sim
