// The switch manager's SPI controller and the flash part behind it, reached
// through four registers of the shared register space:
//   0xC26  transmit data: bytes to shift out, right-aligned, first byte most
//          significant
//   0xC27  receive data (read-only): the bytes shifted in, right-aligned
//   0xC28  header: a one-byte header is bits 0-7, a two-byte header the upper
//          half, a three-byte header bits 8-31, a four-byte header the word
//   0xC29  control: bits 0-9 clock speed, 10 enable, 11 shift the header,
//          13 shift data, 14 release the chip select at the end, 15-16 header
//          length (1, 2, 3, 0 = 4), 17-18 data length (1, 2, 3, 0 = 4), 19-20
//          a streamed chunk's length (1-3; 0 lets 17-18 decide), 21 busy
// A control write with bit 11, 13 or 14 runs a command: the chip select is
// asserted (it stays so across commands until one ends with bit 14), the
// header goes out, then the data bytes are exchanged (each byte of the
// transmit register out, the part's byte into the receive register). The
// controller is busy for a span of virtual time per byte; a command written
// while it is busy or disabled is dropped and counted. Bits 11-14 read back as
// written until the driver clears them.
//
// Faults (machine description, "flash" object): the n-th erase or page
// program loses the power (the command never reaches the part and the
// controller answers busy from then on); the n-th program reports done and
// stores nothing; the n-th erase leaves the first bytes of its unit as they
// were; the busy bit never clears.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sim/description.h"
#include "sim/devices/page_flash.h"
#include "sim/devices/spi_flash.h"
#include "sim/devices/swiv_nvm.h"

namespace sim {

class NvmImage;
struct PciFunction;
struct SwivSwitch;

// Register numbers of the controller in the shared space.
inline constexpr std::uint32_t kSwivSpiTxData = 0xC26;
inline constexpr std::uint32_t kSwivSpiRxData = 0xC27;
inline constexpr std::uint32_t kSwivSpiHeader = 0xC28;
inline constexpr std::uint32_t kSwivSpiControl = 0xC29;

// The parts a switch board carries, by id read-out.
inline constexpr std::uint32_t kSwivFlashPartSerial = 0xEF4016;   // default
inline constexpr std::uint32_t kSwivFlashPartSerial2 = 0x20BA16;  // protected at power-on
inline constexpr std::uint32_t kSwivFlashPartPaged = 0x1F2701;

struct SwivFlashConfig {
  std::uint32_t part = kSwivFlashPartSerial;
  std::uint32_t page_size = 512;       // the paged part's page size at power-on (512, 528)
  bool protected_at_power_on = false;  // the serial parts' block protection bits set
  std::uint32_t power_loss_at_erase = 0;  // 0: never
  std::uint32_t power_loss_at_page = 0;
  std::uint32_t lying_program_at = 0;
  std::uint32_t partial_erase_at = 0;
  bool busy_stuck = false;
  // The density code the paged part's id carries (the low five bits of its
  // second byte; 7 for 0x1F2701): a part whose id names another density.
  std::uint32_t density_code = (kSwivFlashPartPaged >> 8) & 0x1F;
};

// "flash": {"part": "0xEF4016" | "0x20BA16" | "0x1F2701", "page_size": 512 | 528,
//   "protected": false, "power_loss_at_erase": n, "power_loss_at_page": n,
//   "lying_program_at": n, "partial_erase_at": n, "busy_stuck": false,
//   "density_code": 0-31 (the paged part only)}
SwivFlashConfig ParseSwivFlashConfig(const Fields& flash);

// Bytes of the NVM image file the part needs.
std::size_t SwivFlashStoreSize(const SwivFlashConfig& config);

// Bytes the partial-erase fault leaves at the start of the erased unit.
inline constexpr std::uint32_t kSwivPartialEraseKept = 16;

class SwivSpiController {
 public:
  // store: SwivFlashStoreSize(config) bytes.
  SwivSpiController(SwivFlashConfig config, std::shared_ptr<NvmImage> store);
  ~SwivSpiController();

  std::uint32_t Read(std::uint32_t reg);
  void Write(std::uint32_t reg, std::uint32_t value);
  // True for the four registers above.
  static bool Owns(std::uint32_t reg) { return reg >= kSwivSpiTxData && reg <= kSwivSpiControl; }

  // Factory contents (a plain image from offset 0).
  void Seed(std::span<const std::uint8_t> image);
  // Model-side read of the array by plain byte offset (tests, the MAC registers).
  std::uint8_t ReadByte(std::uint32_t offset) const;
  // The part's view after a power cycle (the paged part's page size).
  void PowerCycle();

  bool power_lost() const { return power_lost_; }
  // Address of the erase or program the power went in (tests).
  std::uint32_t power_loss_address() const { return power_loss_address_; }
  std::uint64_t erases() const { return erases_; }
  std::uint64_t pages_programmed() const { return programs_; }
  std::uint64_t dropped_commands() const { return dropped_commands_; }
  const SwivFlashConfig& config() const { return config_; }
  PageFlash* paged() { return paged_.get(); }
  SpiFlash* serial() { return serial_.get(); }

 private:
  void RunCommand(std::uint32_t control);
  void SelectPart();
  std::uint8_t ExchangePart(std::uint8_t out);
  void DeselectPart();
  bool IsErase(std::uint8_t opcode) const;
  bool IsProgram(std::uint8_t opcode) const;
  std::uint32_t UnitBase(std::uint8_t opcode, std::uint32_t address) const;
  std::uint32_t UnitSize(std::uint8_t opcode) const;
  void WriteBack(std::uint32_t base, std::uint32_t size);

  SwivFlashConfig config_;
  std::shared_ptr<NvmImage> store_;
  std::unique_ptr<SpiFlash> serial_;
  std::unique_ptr<PageFlash> paged_;

  std::uint32_t tx_ = 0;
  std::uint32_t rx_ = 0;
  std::uint32_t header_ = 0;
  std::uint32_t control_ = 0;
  std::uint64_t busy_until_ns_ = 0;
  bool selected_ = false;
  bool power_lost_ = false;
  std::uint32_t power_loss_address_ = 0;

  // The transaction in flight: its first four bytes, and whether the rest
  // of it is kept from the part.
  std::uint8_t opening_[4] = {};
  std::uint32_t opening_count_ = 0;
  bool dropping_ = false;
  int fault_ = 0;  // what ends the transaction: see swiv_spi.cpp
  std::uint8_t kept_[kSwivPartialEraseKept] = {};

  std::uint64_t erases_ = 0;
  std::uint64_t programs_ = 0;
  std::uint64_t dropped_commands_ = 0;
};

// The controller and flash part of one switch. The part's array is the
// function's NVM image ("nvm" of the machine description, SwivFlashStoreSize
// bytes), or an image in memory without one; an image that starts erased
// gets the factory NVM ("nvm" of the model: see swiv_nvm.h) with one MAC per
// PEP number.
struct SwivSpiState {
  std::unique_ptr<SwivSpiController> controller;
  SwivNvmLayout layout;
};

// Builds the state from the model description of the switch's first PEP
// (its "flash" and "nvm" objects) and the function's NVM image.
std::shared_ptr<SwivSpiState> MakeSwivSpiState(const Fields& model, PciFunction& function);

// One access of a BAR4 register of the SPI controller: true when the
// register is the controller's (the value read in *value).
bool SwivSpiRead(SwivSwitch& sw, std::uint32_t reg, std::uint32_t* value);
bool SwivSpiWrite(SwivSwitch& sw, std::uint32_t reg, std::uint32_t value);

}  // namespace sim
