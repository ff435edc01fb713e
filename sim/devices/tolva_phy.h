// The copper PHY behind the simulated 1G controller's MDIO bus: identifier,
// control and status, autonegotiation against a described link partner (in
// virtual time), and the ways past the 32 clause-22 registers that the PHY
// generations use: page select in register 22 or 31, the port-control page
// 769 opening wakeup pages 800 and 801, an indirect address/data port pair (29/30 or
// 16/17), and the MMD indirection through registers 13 and 14.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/devices/tolva_phy_tdr.h"

namespace sim {

struct TolvaLinkPartner {
  bool present = true;
  std::uint16_t ability = 0x05E1;  // 10/100 half and full, symmetric pause, selector 1
  bool gig_full = true;            // offers 1000BASE-T full duplex
  // Idle errors the PHY counts between two reads of the 1000BASE-T status
  // (register 10 bits 0-7, cleared by the read) while the link is up.
  std::uint8_t idle_errors = 0;
};

struct TolvaPhyConfig {
  std::uint32_t id = 0x01410C20;   // register 2 in the upper half, register 3 (revision 0) in the lower
  std::uint8_t revision = 0;       // low nibble of register 3
  std::vector<std::uint8_t> addresses{1};
  // Page-select register per PHY address (0: none, 22: page = value, 31:
  // page = value >> 5). Registers 0-15 are not paged.
  std::uint8_t page_register_at_1 = 0;
  std::uint8_t page_register_at_2 = 0;
  bool wakeup_page = false;        // page 769 register 17 bit 2 opens page 800 (address 17, data 18)
  std::uint8_t indirect_port = 0;  // 29 (data 30) or 16 (data 17); 0: none
  std::uint8_t indirect_address = 0;  // the PHY address the port answers at (0: any)
  bool mmd = false;                // registers 13/14 reach the MMD devices
  bool m88_status = false;         // register 17 holds the resolved speed, duplex and link
  // and the energy-detect status (bit 4, see TolvaPhy::EnergyDetected)
  bool edpd_ignored = false;       // a fault: energy-detect power-down never puts the PHY to sleep
  std::uint64_t autoneg_ns = 2'500'000'000;
  std::uint64_t forced_link_ns = 50'000'000;
  // A link that flops once: flop_after_ns after each link-up the link drops
  // for flop_down_ns, then comes back (0: it stays up).
  std::uint64_t flop_after_ns = 0;
  std::uint64_t flop_down_ns = 0;
  TolvaLinkPartner partner;
  std::map<std::uint32_t, std::uint16_t> registers;  // power-up overrides, key page << 5 | register
  // A fault: the first write to a page-0 register after each of the first n
  // soft resets (register 0 bit 15) is dropped (register -> n).
  std::map<std::uint8_t, std::uint32_t> ignored_writes;
  // The cable on the port and the layout of the PHY's cable-test unit
  // (tolva_phy_tdr.h; the model picks the layout from the identifier).
  CopperTdrConfig cable;
  TolvaTdrLayout tdr_layout = TolvaTdrLayout::kNone;
};

class TolvaPhy {
 public:
  explicit TolvaPhy(TolvaPhyConfig config);

  bool Answers(std::uint8_t address) const;
  std::uint16_t Read(std::uint8_t address, std::uint8_t reg);
  void Write(std::uint8_t address, std::uint8_t reg, std::uint16_t value);

  // The reset line from the MAC: held, the PHY does not answer; released, it
  // comes back with its power-up registers.
  void SetResetLine(bool asserted);
  bool link();
  // 1000, 100 or 10 while the link is up, else 0.
  unsigned speed();
  bool full_duplex();
  // Link changes (up or down) since power-up, for the MAC's link-status
  // change cause.
  std::uint64_t LinkChanges();

  // Model-side views (no side effects).
  std::uint16_t Peek(std::uint32_t page, std::uint8_t reg);
  // A register of a page chosen outside the PHY's own page select (the
  // Quenzal's MDIC pages): the cable-test unit answers its registers.
  std::uint16_t ReadPage(std::uint32_t page, std::uint8_t reg);
  void WritePage(std::uint32_t page, std::uint8_t reg, std::uint16_t value);
  void Poke(std::uint32_t page, std::uint8_t reg, std::uint16_t value);
  // A register of wake-up page 800 or 801.
  std::uint16_t PeekWakeup(std::uint16_t reg, std::uint32_t page = 800);
  std::uint16_t PeekIndirect(std::uint16_t reg);
  // What the PHY holds behind its indirect port, read-only registers too.
  void PokeIndirect(std::uint16_t reg, std::uint16_t value);
  std::uint16_t PeekMmd(std::uint8_t device, std::uint16_t reg);
  void PokeMmd(std::uint8_t device, std::uint16_t reg, std::uint16_t value);
  void SetPartner(const TolvaLinkPartner& partner);
  const TolvaPhyConfig& config() const { return config_; }
  // Cable measurements started since power-up.
  unsigned TdrMeasurements();
  // Where a pulse/echo measurement's echo frames go.
  void SetEchoSink(TolvaPhyTdr::EchoSink sink);

 private:
  void PowerUp();
  void StartAutoneg();
  std::uint32_t PageAt(std::uint8_t address) const;
  bool Resolve(unsigned* speed, bool* full);
  std::uint16_t StatusRegister();

  mutable std::recursive_mutex mutex_;
  TolvaPhyConfig config_;
  TolvaPhyTdr tdr_;
  bool reset_held_ = false;
  bool dropping_armed_ = false;  // a soft reset came; the next write of an ignored_writes register is lost
  std::map<std::uint32_t, std::uint16_t> regs_;  // page << 5 | register
  std::map<std::uint32_t, std::uint16_t> wakeup_;  // (page - 800) << 16 | register
  std::map<std::uint16_t, std::uint16_t> indirect_;
  std::map<std::uint32_t, std::uint16_t> mmd_;     // device << 16 | register
  std::uint32_t page_at_1_ = 0;
  std::uint32_t page_at_2_ = 0;
  std::uint16_t wakeup_address_ = 0;
  std::uint16_t indirect_address_ = 0;
  std::uint16_t mmd_control_ = 0;
  std::uint16_t mmd_address_ = 0;
  std::uint64_t link_at_ns_ = 0;
  bool link_pending_ = false;
  std::uint64_t changes_before_restart_ = 0;
  // Changes since the last restart of the link, counted at now.
  std::uint64_t ChangesSinceRestart() const;
  bool InFlop() const;
  // Register 17 bit 4 of the resolved-status layout: set while the partner's
  // energy is on the line and for a fade span after the partner goes; with
  // energy-detect power-down on (register 16 bits 9:8) set again once the
  // PHY has gone to sleep, a sleep span after the last start of the link
  // without a partner.
  bool EnergyDetected();
  std::uint64_t partner_gone_ns_ = 0;   // when the partner last went
  std::uint64_t link_started_ns_ = 0;   // the last (re)start of the link
};

}  // namespace sim
