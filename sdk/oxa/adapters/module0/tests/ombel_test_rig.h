// The fixture of the 1G hardware-code tests: a register device behind an
// adapter record of its own, a zero-filled hardware record on it (as the
// adapter module prepares it), and a simulated machine without functions
// whose kernel-driver stand-in turns every delay of the OS layer into a step
// of the virtual clock.
//
// Two devices: FakeDevice, a small stand-in with a register file, serial
// EEPROMs on the EECD lines, EERD, an MDIO PHY register file and a module on
// I2CCMD, written for these tests; and ModelDevice, the simulated 1G
// controller (sim/devices/tolva_*) reached through the same adapter record.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/src/deviceops_i.h"

struct OXA_ADAPTER_STRUCTURE;

namespace sim {
class Machine;
class TempMachine;
class TolvaModel;
struct TolvaModelConfig;
}  // namespace sim

namespace ombel_test {

// Register offsets as the tests see them (their own copy).
inline constexpr std::uint32_t kCtrl = 0x0000;
inline constexpr std::uint32_t kStatus = 0x0008;
inline constexpr std::uint32_t kEecd = 0x0010;
inline constexpr std::uint32_t kEerd = 0x0014;
inline constexpr std::uint32_t kCtrlExt = 0x0018;
inline constexpr std::uint32_t kMdic = 0x0020;
inline constexpr std::uint32_t kExtcnf = 0x0F00;
inline constexpr std::uint32_t kI2ccmd = 0x1028;
inline constexpr std::uint32_t kSwsm = 0x5B50;
inline constexpr std::uint32_t kFwsm = 0x5B54;
inline constexpr std::uint32_t kSwFwSync = 0x5B5C;
inline constexpr std::uint32_t kSrwr = 0x12018;

// The virtual clock in microseconds.
std::uint64_t NowUs();

// The program's own machine without functions (and its driver handle) is
// given up while another machine stands behind the OS layer, and comes back
// afterwards (MachineSwap and the adapter-module rig do this).
void SuspendEnvironmentMachine();
void ResumeEnvironmentMachine();

// A machine loaded from the description stands behind the OS layer (PCI
// configuration space, ports) for the guard's lifetime; the machine without
// functions comes back afterwards.
class MachineSwap {
 public:
  explicit MachineSwap(const nlohmann::json& description);
  ~MachineSwap();
  MachineSwap(const MachineSwap&) = delete;
  MachineSwap& operator=(const MachineSwap&) = delete;
  sim::Machine& machine();

 private:
  std::unique_ptr<sim::TempMachine> temp_;
  void* driver_ = nullptr;
};

// One register access the software made.
struct Access {
  bool write;
  std::uint32_t offset;
  std::uint32_t value;
};

class Device {
 public:
  virtual ~Device();
  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  const std::vector<Access>& accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }
  std::vector<std::uint32_t> WritesTo(std::uint32_t offset) const;
  int ReadsOf(std::uint32_t offset) const;

 protected:
  Device();
  virtual std::uint32_t Read(std::uint32_t offset) = 0;
  virtual void Write(std::uint32_t offset, std::uint32_t value) = 0;

 private:
  static OXA_STATUS ReadRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
  static OXA_STATUS WriteRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::vector<Access> accesses_;
};

// One SPI transaction (chip select low to high): the bytes that went out.
using SpiTransaction = std::vector<std::uint8_t>;

// One Microwire command: the bits after the start bit, as shifted out.
struct MicrowireCommand {
  std::uint32_t bits;
  unsigned count;
};

class FakeDevice : public Device {
 public:
  enum class Eeprom { kNone, kSpi, kMicrowire };
  FakeDevice();
  ~FakeDevice() override;

  std::unordered_map<std::uint32_t, std::uint32_t> regs;  // plain registers

  // Serial EEPROM on the EECD lines.
  Eeprom eeprom = Eeprom::kNone;
  std::vector<std::uint16_t> words = std::vector<std::uint16_t>(256, 0);
  unsigned spi_address_bits = 8;
  unsigned spi_page_bytes = 8;
  unsigned microwire_address_bits = 6;
  bool grant_never = false;
  bool needs_grant = true;  // the lines reach the part only while granted
  bool microwire_never_ready = false;
  std::vector<SpiTransaction> spi;
  std::vector<MicrowireCommand> microwire;
  bool microwire_write_enabled = false;

  // EERD: the 14-bit word address field; addresses asked.
  std::vector<std::uint32_t> eerd_addresses;

  // MDIO: the PHY at this address answers from the register file; any other
  // address never sets ready.
  std::uint32_t phy_address = 1;
  std::map<std::uint32_t, std::uint16_t> phy;
  // I2CCMD: 16-bit words of the module by offset.
  std::map<std::uint32_t, std::uint16_t> module_words;
  std::vector<std::uint32_t> i2c_writes;

  // SW_SEMAPHORE knobs.
  bool smbi_stuck = false;
  bool swesmbi_refused = false;
  // EXTCNF_CTRL bit 5 always reads 1.
  bool swflag_stuck = false;

 protected:
  std::uint32_t Read(std::uint32_t offset) override;
  void Write(std::uint32_t offset, std::uint32_t value) override;

 private:
  void Eecd(std::uint32_t value);
  void SpiBit(bool bit);
  void MicrowireBit(bool bit);
  std::uint32_t eecd_ = 0;
  bool selected_ = false;
  // SPI state.
  std::uint32_t spi_shift_ = 0;
  unsigned spi_bits_ = 0;
  std::uint32_t spi_byte_address_ = 0;
  unsigned spi_stage_ = 0;  // 0 opcode, 1 address, 2 data
  std::uint8_t spi_opcode_ = 0;
  unsigned spi_address_bytes_ = 0;
  bool spi_wel_ = false;
  bool data_out_ = true;
  std::uint32_t out_shift_ = 0;
  int out_left_ = 0;
  // Microwire state.
  bool mw_started_ = false;
  std::uint32_t mw_bits_ = 0;
  unsigned mw_count_ = 0;
};

// The simulated 1G controller behind the same kind of adapter record.
class ModelDevice : public Device {
 public:
  explicit ModelDevice(const sim::TolvaModelConfig& config);
  ~ModelDevice() override;
  sim::TolvaModel& model() { return *model_; }

 protected:
  std::uint32_t Read(std::uint32_t offset) override;
  void Write(std::uint32_t offset, std::uint32_t value) override;

 private:
  std::shared_ptr<sim::TolvaModel> model_;
};

// A zero-filled hardware record on the device.
struct Record {
  explicit Record(Device& device, std::uint16_t device_id = 0);
  OMBEL_HW hw{};
  int hw_addr_target = 0;
};

// Debug output of the current test: a log file the tests read back.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Whether the text has been printed since SetUp.
  bool Logged(const std::string& text);

 private:
  std::string path_;
};

}  // namespace ombel_test
