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
// program_ns after the transaction closes; 0xC7 erases the whole chip (after a
// write enable; on the DataFlash part with the three bytes 94 80 9A instead)
// and keeps the flash busy for erase_ns; on the DataFlash part 0x3D with
// 2A 80 A6 switches to 256-byte pages from the next power cycle on.
//
// The PHY's own processor owns the interface: host commands are carried out
// only once the host has taken it over (30.C452 = 3, 30.0100 bit 13 written,
// 30.C001 bits 0 and 6 set); before that a command just stays pending (execute
// and busy set). After power-up the processor keeps the interface busy (bit
// 8) for busy_ns. 30.0000 bit 15 restarts the processor: it reads set (and
// Resetting() is true, which the PMA control bit 15 shows) for reset_ns and
// then clears itself. With versions set the PHY answers its firmware version
// words at 30.0020, 30.C885 and 30.C88F.
//
// Knobs: "stuck" (the execute bit never clears), "busy_stuck" (the flash
// never finishes a program or erase), "busy_ms" (the processor's busy time).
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
  std::uint64_t erase_ns = 300'000'000;
  std::uint64_t busy_ns = 0;
  std::uint64_t reset_ns = 300'000'000;
  bool versions = false;
  std::uint16_t version = 0;     // 30.0020
  std::uint16_t version_b = 0;   // 30.C885
  std::uint16_t version_c = 0;   // 30.C88F
};

class Fields;
// The fields of an "nvr" object (and of the outside part that carries one):
// "jedec", "size", "power_of_two_pages", "stuck", "busy_stuck", "program_us",
// "erase_ms", "busy_ms", "reset_ms", "version", "version_b", "version_c".
// The caller allows the keys.
void ReadVarnNvrConfig(const Fields& f, VarnNvrConfig* config);

class VarnNvr {
 public:
  explicit VarnNvr(VarnNvrConfig config);

  // Device-30 register accesses; false for registers the NVR does not own.
  bool Read(std::uint16_t reg, std::uint16_t* value);
  bool Write(std::uint16_t reg, std::uint16_t value);

  std::vector<std::uint8_t>& flash() { return flash_; }
  // The board lost power: the processor starts again, the flash keeps its
  // contents and takes a page size switched before.
  void PowerCycle();
  // The processor restart of 30.0000 bit 15 is running.
  bool Resetting() const;
  // The host holds the interface (the takeover is complete).
  bool HostOwns() const;
  bool power_of_two_pages() const { return config_.power_of_two_pages; }
  // The processor takes the interface for a while from now (busy, bit 8).
  void HoldFor(std::uint64_t ns);
  bool write_enabled() const { return write_enabled_; }
  unsigned resets() const { return resets_; }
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
  // Takeover, processor and power state.
  std::uint16_t global_control2_ = 0, reset_control_ = 0, provisioning2_ = 0, provisioning3_ = 0;
  bool host_request_ = false;   // 30.0100 bit 13 written
  bool pending_ = false;        // a command given before the takeover
  std::uint64_t boot_busy_until_ns_ = 0;
  std::uint64_t reset_until_ns_ = 0;
  unsigned resets_ = 0;
  bool pages_switched_ = false; // 256-byte pages from the next power cycle
};

}  // namespace sim
