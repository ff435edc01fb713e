// The simulated 10/100 controller function: a 32-byte CSR window reached
// through memory BAR 0 (4 KB) and I/O BAR 1 (32 bytes), and the option-ROM
// flash on memory BAR 2 (on Mini PCI boards it answers only while the
// expansion ROM base is enabled at that BAR). Behind the CSRs: the system
// control block (command byte taken after a short time, STAT/ACK, interrupt mask, general pointer),
// the PORT resets, a command unit that walks command blocks in DMA memory
// (NOP, address set-up, configure, simplified transmit; suspending on bit 14,
// idle after bit 15, following the link on resume), a receive unit that fills
// simplified receive frame descriptors and stops at the end of the list until
// the next RU start, counter dumps, the event register, the Microwire EEPROM on
// CSR 0x0E and an MII PHY (type A or B) with a link partner on CSR 0x10.
// Frames the command unit sends come back to the receive unit in MAC loopback
// (configure byte 10 bits 6-7), PHY loopback (PHY register 0 bit 14) or
// through a plugged loopback; otherwise they leave the wire and are counted.
//
// Machine description: "model": {"kind": "pernik", ...}; every field is listed
// at MakePernikModel in pernik_model.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/line_eeprom.h"
#include "sim/devices/parallel_flash.h"

namespace sim {

struct PciFunction;

inline constexpr int kPernikCsrBar = 0;
inline constexpr int kPernikIoBar = 1;
inline constexpr int kPernikFlashBar = 2;
inline constexpr std::uint64_t kPernikCsrBarSize = 4096;
inline constexpr std::uint64_t kPernikIoBarSize = 32;

struct PernikModelConfig {
  std::uint16_t device_id = 0;
  std::uint8_t revision = 9;
  std::uint16_t subsystem_vendor_id = 0;  // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  // EEPROM.
  std::uint32_t eeprom_words = 64;        // 64 or 256
  std::array<std::uint8_t, 6> mac = {0x00, 0x1F, 0x5A, 0x10, 0x00, 0x01};
  std::vector<std::pair<std::uint32_t, std::uint16_t>> eeprom_contents;  // words over the default image
  bool eeprom_checksum = true;            // the last word makes the sum 0xBABA
  std::uint64_t eeprom_write_ns = 5'000'000;
  bool eeprom_never_ready = false;        // a started write never finishes
  // PHY.
  std::uint32_t phy_id = 0;               // 0: the first type-A id of the family
  bool phy_silent = false;                // MDI operations never complete
  bool link = true;                       // a link partner is there
  std::uint16_t partner_ability = 0x05E1; // register 5 without the acknowledge bit
  // Units.
  bool scb_never_takes = false;           // the command byte is never accepted
  std::uint64_t scb_take_ns = 2'000;
  bool cu_stall = false;                  // the command unit completes no block
  bool ru_stall = false;                  // an RU start leaves the receive unit idle
  bool plug = false;                      // a loopback plug on the wire
  bool rfd_count_invalid = false;         // filled RFDs lack the count-valid bit 14
  // Flash.
  bool flash = true;
  std::uint32_t flash_size = 64 * 1024;
  std::uint16_t flash_id = 0xBFD4;  // a 64 KB part
  // Self-test, software interrupt and general status (pernik_selftest.cpp).
  std::uint32_t self_test_signature = 0x2B7E1516;  // the ROM signature the self-test writes
  std::uint32_t self_test_result = 0;              // 0: passed
  std::uint64_t self_test_ns = 1'000'000;          // the span before the block is written
  bool software_interrupt_silent = false;          // the mask byte's bit 1 raises nothing
  bool security = false;                           // general status bit 3: IP security features
  std::uint32_t loop_dies_after = 0;               // frames a loop returns before it loses all (0: never)
};

class PernikModel : public DeviceModel {
 public:
  explicit PernikModel(PernikModelConfig config);

  // Writes the function's identity and BAR descriptions.
  static void ConfigureFunction(PciFunction& function, const PernikModelConfig& config);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  const PernikModelConfig& config() const { return config_; }

  // Observations.
  std::uint16_t eeprom_word(std::uint32_t index);
  std::uint16_t phy_register(std::uint32_t reg);
  const std::array<std::uint8_t, 32>& configure_map() const { return configure_; }
  const std::array<std::uint8_t, 6>& individual_address() const { return address_; }
  std::uint64_t cu_starts() const { return cu_starts_; }
  std::uint64_t ru_starts() const { return ru_starts_; }
  std::uint64_t configure_commands() const { return configure_commands_; }
  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t frames_dropped() const { return frames_dropped_; }
  std::uint64_t software_resets() const { return software_resets_; }
  std::uint64_t self_tests() const { return self_tests_; }
  std::uint64_t software_interrupts() const { return software_interrupts_; }
  std::uint8_t scb_command_written(std::size_t index) const { return index < commands_.size() ? commands_[index] : 0; }
  const std::vector<std::uint8_t>& scb_commands() const { return commands_; }
  std::vector<std::string> stray_accesses() const;
  ParallelFlash* flash() { return flash_.get(); }

 private:
  enum class Cu : std::uint8_t { kIdle = 0, kSuspended = 1, kActive = 2 };
  enum class Ru : std::uint8_t { kIdle = 0, kNoResources = 2, kReady = 4 };

  std::uint8_t ReadCsr(std::uint32_t offset);
  void WriteCsr(std::uint32_t offset, std::uint8_t value);
  void Command(std::uint8_t command);
  void RunCommandUnit(std::uint32_t address);
  void Transmit(const std::uint8_t* frame, std::uint32_t length);
  void Receive(const std::uint8_t* frame, std::uint32_t length);
  void Dump();
  void SoftwareReset();
  // pernik_selftest.cpp: the PORT self-test, the software interrupt and the
  // general status byte.
  void StartSelfTest(std::uint32_t block);
  void FinishSelfTest();
  void WriteInterruptMask(std::uint8_t value);
  std::uint8_t GeneralStatus() const;
  void Mdi(std::uint32_t value);
  std::uint16_t PhyRead(std::uint32_t reg);
  void PhyWrite(std::uint32_t reg, std::uint16_t value);
  void PhyReset();
  bool PhyLink() const;
  std::uint32_t SpeedCode() const;
  bool TypeB() const;
  std::uint32_t PhyAddress() const;
  void Stray(int bar, std::uint64_t offset, bool write);
  bool FlashDecoded() const;
  std::uint16_t Dma16(std::uint64_t address);
  std::uint32_t Dma32(std::uint64_t address);
  void DmaWrite16(std::uint64_t address, std::uint16_t value);

  mutable std::recursive_mutex mutex_;
  PernikModelConfig config_;
  std::array<std::uint8_t, 32> csr_{};
  std::uint64_t command_taken_ns_ = 0;   // the command byte reads 0 from then on
  bool command_pending_ = false;
  Cu cu_ = Cu::kIdle;
  std::uint32_t cu_block_ = 0;           // the block the unit is suspended on
  Ru ru_ = Ru::kIdle;
  std::uint32_t ru_rfd_ = 0;             // the next descriptor to fill
  std::uint32_t dump_address_ = 0;
  std::array<std::uint32_t, 16> counters_{};
  std::array<std::uint8_t, 32> configure_{};
  std::array<std::uint8_t, 6> address_{};
  std::array<std::uint16_t, 32> phy_{};
  LineMicrowireEeprom eeprom_;
  std::unique_ptr<ParallelFlash> flash_;
  std::uint64_t cu_starts_ = 0;
  std::uint64_t ru_starts_ = 0;
  std::uint64_t configure_commands_ = 0;
  std::uint64_t frames_sent_ = 0;
  std::uint64_t frames_dropped_ = 0;
  std::uint64_t software_resets_ = 0;
  bool self_test_pending_ = false;
  std::uint32_t self_test_block_ = 0;
  std::uint64_t self_test_due_ns_ = 0;
  std::uint64_t self_tests_ = 0;
  std::uint64_t software_interrupts_ = 0;
  std::uint64_t frames_looped_ = 0;
  std::vector<std::uint8_t> commands_;   // SCB command bytes accepted, in order
  std::vector<std::string> stray_;
};

// The registry's factory for "kind": "pernik".
std::shared_ptr<DeviceModel> MakePernikModel(const Fields& model, PciFunction& function);

}  // namespace sim
