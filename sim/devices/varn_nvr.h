// The NVR interface of a simulated outside copper PHY (the Aquantia kind),
// in the PHY's vendor registers (MDIO device 30), and the serial flash
// behind it. The host writes a command word to 30.0x0100 (bits 0-7 the flash
// opcode, bit 10 keep the flash transaction open for the next command, bit 14
// data to the flash, bit 15 execute); the PHY clears bits 15 and 8 (busy)
// when the command is done, command_ns later. 30.0xC450 gives the byte
// counts (bits 8-10 data, bits 4-6 dummy, bits 0-1 address), 30.0x0102 /
// 30.0x0103 the flash address (it advances by the bytes moved), 30.0x0105 /
// 30.0x0104 the data low / high words (bytes in the order low 7:0, low 15:8,
// high 7:0, high 15:8).
//
// The flash answers: 0x9F its identification (manufacturer, memory type,
// capacity); 0x05 its status (bit 0 busy, bit 1 write enabled); on a DataFlash
// part (memory type 0x24) 0xD7 its status (bit 7 ready, bit 0 256-byte pages);
// 0x06 / 0x04 write enable / disable; 0x0B reads; 0x02 (0x82 on the
// DataFlash part) programs within the address's 256-byte page (bits only go
// from 1 to 0; other parts need write enable), and the flash stays busy for
// program_ns after the transaction closes. Knobs: "stuck" (the execute bit
// never clears), "busy_stuck" (the flash never finishes a program).
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

struct VarnNvrConfig {
  bool present = false;
  std::uint32_t jedec = 0x1F4500;   // manufacturer << 16 | memory type << 8 | capacity
  std::uint32_t size = 64 * 1024;   // bytes
  bool power_of_two_pages = true;   // DataFlash status bit 0
  bool stuck = false;
  bool busy_stuck = false;
  std::uint64_t command_ns = 5'000;
  std::uint64_t program_ns = 200'000;
};

class VarnNvr {
 public:
  explicit VarnNvr(VarnNvrConfig config);

  // Device-30 register accesses; false for registers the NVR does not own.
  bool Read(std::uint16_t reg, std::uint16_t* value);
  bool Write(std::uint16_t reg, std::uint16_t value);

  std::vector<std::uint8_t>& flash() { return flash_; }
  // Command words executed, oldest first.
  const std::vector<std::uint16_t>& commands() const { return commands_; }

 private:
  bool DataFlash() const { return ((config_.jedec >> 8) & 0xFF) == 0x24; }
  bool FlashBusy() const;
  std::uint8_t Status() const;
  void Execute(std::uint16_t command);
  std::uint32_t Address() const { return static_cast<std::uint32_t>(address_high_) << 16 | address_low_; }
  void SetAddress(std::uint32_t address);

  VarnNvrConfig config_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint16_t> commands_;
  std::uint16_t command_ = 0;
  std::uint64_t command_done_ns_ = 0;
  std::uint16_t configuration_ = 0;
  std::uint16_t address_high_ = 0, address_low_ = 0;
  std::uint16_t data_high_ = 0, data_low_ = 0;
  bool write_enabled_ = false;
  bool programming_ = false;       // a program transaction is open
  std::uint32_t program_at_ = 0;   // its next byte
  std::uint32_t program_page_ = 0; // the page it started in
  bool program_allowed_ = false;
  std::uint64_t busy_until_ns_ = 0;
};

}  // namespace sim
