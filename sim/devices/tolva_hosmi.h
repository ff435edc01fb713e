// The Hosmi-family side of the 1G controller (MAC types 28-35; the NVM-error
// and VLAN-filter parts only on 30-32):
//  CTRL bit 29 device reset: the part resets and sets STATUS bit 20, which a
//    write of 1 clears; CTRL_EXT bits 22-23 come back from the configured
//    link mode at every reset.
//  MNG_CFG_STATUS (0x1010): the configuration-cycle-done bit of the LAN
//    function (bits 18-21 for functions 0-3), some time after a reset (or never).
//  MDIC (Hosmi, Jarnel) or MDICNFG (0x0E04, Lottu and later) bit 31 with the
//    address in bits 21-25 when the SGMII PHY is wired to MDIO.
//  PCS (0x4200-0x421C): configuration bit 3 powers it; the link status
//    (0x420C) shows link at 1000 full, synchronised (bit 4), while powered
//    and a partner is there, and while the SerDes loops (tolva_loopback.h).
//  I2C_BITBANG_CTRL (0x102C): clock out bit 9, data out bit 10, data release
//    bit 11, data in bit 12, clock in bit 14; a thermal sensor answers at
//    device address 0xF8 (256 one-byte registers) and may hold the clock low
//    for a while at every acknowledge it gives.
//  EECD error bits: Lottu bit 15 (a write of 1 clears it), Fennet and Gaspo
//    bits 15-17 (a write of bit 18 clears them).
//  VFTA on Fennet and Gaspo: with the knob, a single write is lost; only a
//    write that repeats the previous one (same word, same value) lands.
#pragma once
#include <array>
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct TolvaModelConfig;

// Machine description: "hosmi": {"link_mode": 0-3, "sgmii_mdio": false,
//   "sgmii_mdio_address": 1, "cfg_done_ns": 1000000, "cfg_done": "normal"|"never",
//   "pcs_partner": true, "eecd_errors": 0, "vfta_drop_single": false,
//   "sfp": {"identifier": 3, "compliance": 8}, "thermal_sensor": false,
//   "clock_stretch_ns": 0, "internal_temperature": 40 (0x8100: bits 0-7 degrees, bit 8 below zero)}
struct TolvaHosmiConfig {
  int link_mode = -1;                     // CTRL_EXT bits 22-23; -1: from the device id
  bool sgmii_mdio = false;                // the SGMII PHY is on MDIO (bit 31)
  std::uint8_t sgmii_mdio_address = 1;
  std::uint64_t cfg_done_ns = 1'000'000;
  bool cfg_done_never = false;
  bool pcs_partner = true;                // a link partner on the SerDes/SGMII lane
  std::uint32_t eecd_errors = 0;          // EECD error bits set at power-up
  bool vfta_drop_single = false;
  bool thermal_sensor = false;            // a sensor at 0xF8 on the software I2C bus
  std::uint64_t clock_stretch_ns = 0;     // the sensor holds the clock low at each acknowledge
  std::uint16_t internal_temperature = 40;
  std::uint8_t internal_high_threshold = 0x64;
  std::uint8_t internal_low_threshold = 0x5A;
};

// Parses the "hosmi" object of a tolva model (also fills the module bytes
// from "sfp").
void ParseTolvaHosmi(const Fields& f, TolvaModelConfig& c);

constexpr bool TolvaIsHosmiFamily(std::int32_t mac_type) { return mac_type >= 28 && mac_type <= 35; }

// The software I2C bus and the sensor behind it.
struct TolvaI2cPins {
  enum class State : std::uint8_t { kIdle, kReceive, kAck, kSend, kMasterAck, kIgnore };
  enum class Purpose : std::uint8_t { kAddress, kPointer, kData };
  std::uint32_t pins = 0;                 // the bits software drives
  bool slave_sda = true;
  State state = State::kIdle;
  Purpose purpose = Purpose::kAddress;
  bool send_next = false;                 // after the acknowledge: send (read) or receive
  unsigned bits = 0;
  std::uint8_t shift = 0;
  std::uint8_t pointer = 0;
  std::uint64_t stretch_until_ns = 0;
  std::array<std::uint8_t, 256> sensor{};
  unsigned transactions = 0;              // addressed transactions seen
};

}  // namespace sim
