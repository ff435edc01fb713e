// The MDIO management interface of a simulated 10G controller and the
// clause-45 PHYs wired to it. Software writes a command to 0x0425C (register
// 15:0, device 20:16, PHY address 25:21, operation 27:26: 0 address cycle,
// 1 write, 3 read; bit 30 busy) and data to 0x04260 (bits 15:0 out, bits
// 31:16 in). A command stays busy for a set time, then acts: an address
// cycle latches the register address in the addressed PHY's device, a read
// or write cycle acts on the latched address. An address without a PHY reads
// 0xFFFF (the bus idles high).
//
// PHYs come from a small catalogue (or an explicit id and ability): id words
// 1.2/1.3, extended abilities 1.11, a PHY XS control register 4.0 whose
// bit 15 starts a soft reset that clears itself after the reset time and
// restores the power-up registers, and for the external copper kind a
// reset-done register 1.0xCC02. Clause-22 commands (bit 28 set, register in
// bits 20:16, operation 2 read, 1 write) reach a register set of their own
// (cycles() reports them with device 0x20) whose words 2/3 are the id;
// register 22 selects the page of every other clause-22 register (page 0
// holds the id). Knob "silent": the interface never finishes a command (busy
// stays set).
//
// Copper PHYs' PMA test modes: the test-mode field of the 10GBASE-T test
// control register 1.0x0084 (bits 15:13) or of the vendor 1000BASE-T test
// register 29.0xC501 (bits 15:13), once non-zero, puts the test signal on the
// line instead of the port's frames: the partner loses the link. A PMA reset
// (1.0 bit 15, self-clearing) puts 1.0x0084 back to its power-up value 0.
//
// A PHY described with a cable carries the TDR unit in device 30
// (0xC470 start, 0xC800 status, 0xC801-0xC807 distances; copper_tdr.h).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/copper_tdr.h"
#include "sim/devices/outside_part.h"
#include "sim/devices/varn_nvr.h"

namespace sim {

struct VarnPhyEntry {
  std::uint8_t address = 0;
  std::uint32_t id = 0;          // 1.2 << 16 | 1.3 (revision in the low four bits)
  std::uint16_t ability = 0;     // 1.11
  bool reset_done_register = false;  // 1.0xCC02 bits 1:0 report a finished reset
  // Copper PHYs: speed abilities 1.4 (bit 0 10G, bit 4 1G, bit 5 100M), the
  // firmware version (30.0x20, on the TN PHY 30.0xB), the over-temperature alarm
  // (1.0x9005 bit 3) and the link partner's speeds (1.4 layout, 0 = no cable).
  // A write of 7.0 bit 9 negotiates the fastest speed both advertise (10G
  // 7.0x20 bit 12, 1G 7.0xC400 bit 15 or 7.0x17 bit 14, 100M 7.0x10 bit 8);
  // 30.1 then reads bit 3 link up, bit 4 speed 1G, unless 30.0 bit 11
  // (power down) is set.
  std::uint16_t speeds = 0;
  std::uint16_t firmware = 0;
  std::uint16_t firmware_register = 0x20;  // 30.0xB on the TN PHY
  bool overtemp = false;
  std::uint16_t partner = 0;
  std::uint64_t reset_ns = 250'000'000;
  // A PHY that takes this long after the interface powers up before it
  // answers (its own power-up or firmware load): until then its address
  // idles like an empty one (reads 0xFFFF, writes are lost).
  std::uint64_t answers_after_ns = 0;
  // The NVR interface with its flash in device 30 (varn_nvr.h).
  VarnNvrConfig nvr;
  // Copper PHYs with a described cable: the TDR unit of device 30 measures
  // it (copper_tdr.h); without one the unit is absent.
  std::optional<CopperTdrConfig> cable;
};

struct VarnMdioConfig {
  std::vector<VarnPhyEntry> phys;
  // Outside parts (outside_part.h) at addresses no catalogue PHY takes: their
  // clause-45 cycles go to the part, clause-22 cycles find nothing there.
  std::vector<OutsidePartSlot> parts;
  bool silent = false;
  std::uint64_t command_ns = 20'000;
};

// A catalogue PHY by name ("tn", "copper", "copper_b", "copper_1g",
// "external_copper", "nl", "unknown_10gbase_t", "unknown_1000base_t",
// "unknown"); false for any other name.
bool VarnPhyFromCatalogue(const std::string& name, VarnPhyEntry* out);
// "phys": [{"model": "tn", "address": 1}, {"id": "0x12345678", "ability": 4, "address": 3}, ...];
// "reset_ms" is the soft reset's time, "answers_after_ms" the time before the PHY answers at all;
// a PHY with "nvr": {"jedec", "size", "power_of_two_pages", "stuck", "busy_stuck", "program_us"}
// carries the NVR interface and its flash; one with "cable": {"pairs", "measure_ms", "stuck"}
// (copper_tdr.h) carries the TDR unit over that cable.
std::vector<VarnPhyEntry> ReadVarnPhys(const nlohmann::json& list, const std::string& path);

class VarnMdio {
 public:
  static constexpr std::uint32_t kCommand = 0x0425C;
  static constexpr std::uint32_t kData = 0x04260;

  explicit VarnMdio(VarnMdioConfig config);

  // BAR 0 accesses; false when the offset is not the interface's.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // Register of the catalogue PHY at an address as it holds it now; 0xFFFF
  // without one (an outside part is reached through part()).
  std::uint16_t Peek(std::uint8_t address, std::uint8_t device, std::uint16_t reg);
  // Clause-22 register of a page (register 22 selects the page of the others).
  std::uint16_t PeekClause22(std::uint8_t address, std::uint8_t page, std::uint16_t reg);
  // Auto-negotiations (7.0 bit 9 writes) the PHY at the address has run.
  unsigned negotiations(std::uint8_t address) const;
  // The outside part at the address; null without one.
  MdioPart* part(std::uint8_t address);
  // The NVR interface of the PHY at the address; null without one.
  VarnNvr* nvr(std::uint8_t address);
  // Whether a PHY sends a PMA test signal (1.0x0084 or 29.0xC501 bits 15:13
  // non-zero) instead of frames.
  bool TestSignal();
  // PMA resets (1.0 bit 15 writes) the PHY at the address took.
  unsigned pma_resets(std::uint8_t address) const;
  // Soft resets the PHY at the address has started.
  unsigned resets(std::uint8_t address) const;
  // Cycles the interface completed, oldest first (operation 0 address, 1 write, 3 read).
  struct Cycle {
    std::uint8_t op, address, device;
    std::uint16_t reg;
  };
  const std::vector<Cycle>& cycles() const { return cycles_; }

 private:
  struct Phy {
    VarnPhyEntry entry;
    std::map<std::uint32_t, std::uint16_t> regs;  // device << 16 | register
    std::map<std::uint8_t, std::uint16_t> latched;  // per device: the address cycle's register
    std::uint64_t reset_end_ns = 0;
    std::uint64_t answers_from_ns = 0;
    unsigned resets = 0;
    unsigned pma_resets = 0;
    unsigned negotiations = 0;
    std::uint16_t negotiated = 0;  // 1.4 bit of the speed auto-negotiation found, 0 none
    std::shared_ptr<VarnNvr> nvr;
    std::shared_ptr<CopperTdr> tdr;
  };
  void PowerUp(Phy& phy);
  void Settle();
  void Negotiate(Phy& phy);
  void Complete(std::uint32_t command);
  std::uint16_t PhyRead(Phy& phy, std::uint8_t device, std::uint16_t reg);
  void PhyWrite(Phy& phy, std::uint8_t device, std::uint16_t reg, std::uint16_t value);
  Phy* At(std::uint8_t address);

  VarnMdioConfig config_;
  std::vector<Phy> phys_;
  // Per outside part's address and device: the address cycle's register.
  std::map<std::uint16_t, std::uint16_t> part_latched_;
  std::uint32_t command_ = 0;
  std::uint32_t data_ = 0;
  bool busy_ = false;
  std::uint64_t done_ns_ = 0;
  std::vector<Cycle> cycles_;
};

}  // namespace sim
