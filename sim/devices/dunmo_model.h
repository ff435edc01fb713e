// The simulated module-4 controller, one model per function (port = function
// number). The functions of one board share function 0's EEPROM.
//
// BAR 0, 4 KB of registers:
//   0x20  EEPROM command: bits 9-0 word, bit 16 read, bit 17 write; the
//         command bit reads back set until the operation is done, a set time
//         after it was written (or never, knob).
//   0x24  EEPROM data (low 16 bits).
//   0x30  reset register (storage).
//   0x50 / 0x54, 0x58 / 0x5C  indirect index / data, windows 0 and 1, into the
//         port's own indirect register space. Indirect 0xA0 reads the
//         hardware-ready value (knob); every other index keeps what is
//         written.
// Every other register keeps what is written.
//
// Machine description: "model": {"kind": "dunmo", ...}; every field is
// listed at MakeDunmoModel in dunmo_model.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

struct PciFunction;

inline constexpr std::uint64_t kDunmoBarSize = 4u << 10;
inline constexpr std::uint32_t kDunmoEepromWords = 1024;

struct DunmoModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  // What indirect 0xA0 reads: the hardware initialisation runs on 0x80.
  std::uint32_t hardware_ready = 0x80;
  // EEPROM (function 0 only): time an operation takes, an operation that is
  // never done, a blank part, and the board's MAC address.
  std::uint64_t eeprom_busy_ns = 20000;
  bool eeprom_never_done = false;
  bool blank_eeprom = false;
  std::array<std::uint8_t, 6> mac = {0x02, 0x1F, 0x5B, 0x44, 0x00, 0x00};
};

// One indirect access as the controller saw it.
struct DunmoIndirectAccess {
  bool write = false;
  int window = 0;
  std::uint32_t index = 0;
  std::uint32_t value = 0;
};

// The board's EEPROM, shared by its functions.
struct DunmoEeprom {
  std::array<std::uint16_t, kDunmoEepromWords> words{};
  std::uint64_t busy_ns = 0;
  bool never_done = false;
  std::uint64_t writes = 0;  // words written since power-up
};

// The factory EEPROM image: word 0 with five records, the five sections with
// their headers and signatures, the MAC in section 2 and its checksum.
std::array<std::uint16_t, kDunmoEepromWords> DunmoFactoryEeprom(const std::array<std::uint8_t, 6>& mac);

class DunmoModel : public DeviceModel {
 public:
  explicit DunmoModel(DunmoModelConfig config);

  static void ConfigureFunction(PciFunction& function, const DunmoModelConfig& config);
  void Attach(Machine& machine, PciFunction& function) override;

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // Observations.
  std::uint32_t Register(std::uint32_t offset);
  std::uint32_t Indirect(std::uint32_t index);
  std::vector<DunmoIndirectAccess> indirect_accesses() const;
  void ClearIndirectAccesses();
  std::uint16_t EepromWord(std::uint32_t word);
  std::uint64_t eeprom_writes();
  std::vector<std::string> stray_accesses() const;

 private:
  std::uint32_t ReadDword(std::uint32_t offset);
  void WriteDword(std::uint32_t offset, std::uint32_t value);
  // Finishes the EEPROM operation under way when its time has come.
  void EepromTick();

  mutable std::recursive_mutex mutex_;
  DunmoModelConfig config_;
  std::shared_ptr<DunmoEeprom> eeprom_;
  std::array<std::uint32_t, kDunmoBarSize / 4> registers_{};
  std::map<std::uint32_t, std::uint32_t> indirect_;
  std::vector<DunmoIndirectAccess> accesses_;
  bool eeprom_pending_ = false;
  std::uint64_t eeprom_done_ns_ = 0;
  std::vector<std::string> stray_;
};

// The registry's factory for "kind": "dunmo".
std::shared_ptr<DeviceModel> MakeDunmoModel(const Fields& model, PciFunction& function);

}  // namespace sim
