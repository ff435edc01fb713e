// The loopback paths of the simulated 1G controller as a frame engine sees
// them (TolvaModel::loopback()):
//  MAC loopback: RCTL (0x100) bits 7:6 = 01; frames turn round in the MAC
//    whatever the PHY's link.
//  PHY loopback: PHY register 0 bit 14 with the PHY powered; the PHY shows
//    link at the speed and duplex forced in register 0 (bits 6/13, 8).
//  SerDes loopback: SerDes control (0x24) last written with 0x410 on the
//    Faddo and Hosmi-family parts (the Gaspo's 0x24 is its mPHY window, whose
//    register 0x0004 = 0x00600770 loops its lane instead); the PCS and
//    STATUS show link at 1000 full while it holds.
// The Gaspo mPHY: 0x24 bits 0-15 address, bit 29 line override, bit 30
// opens the window, a write of bit 31 closes it (read: bit 31 while closed,
// bit 16 busy, never set here); 0x0E10 the data of the open address.
#pragma once
#include <cstdint>

namespace sim {

struct TolvaLoopbackState {
  bool mac = false;             // RCTL bits 7:6 = 01
  bool phy = false;             // PHY register 0 bit 14, PHY powered
  unsigned phy_speed = 0;       // 10, 100 or 1000 while phy
  bool phy_full_duplex = false;
  bool serdes = false;          // SerDes control 0x410, or the Gaspo mPHY loop
  bool any() const { return mac || phy || serdes; }
};

}  // namespace sim
