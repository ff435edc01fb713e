// Where a simulated 10G port's loopbacks turn a sent frame back: one table of
// the control bits each loopback needs on each port kind. A row holds when
// every one of its bits reads as given; the port loops when a row of the MAC,
// PHY or transceiver kind holds. The loopback plug knob returns what leaves
// the port, except on copper PHYs that only link with themselves through a
// plug in their external-loopback mode (an external row of the port's PHY
// must then hold too).
//
// Register spaces: the MAC's BAR 0; the analog file by page (Sulvek has one
// page); an MDIO PHY's clause-45 device.register or clause-22 page.register;
// the MendoEM internal-PHY sideband by device type, port 1's copy 0x4000
// higher where the register follows the port.
#include <array>
#include <cstdint>
#include <initializer_list>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/varn_model.h"

namespace sim {

namespace {

enum class Space : std::uint8_t { kMac, kAnalog, kPhy45, kPhy22, kSideband };
enum class VarnLoopbackKind : std::uint8_t { kReturns, kPlugged };  // loops by itself / only with the plug

struct Bit {
  Space space;
  std::uint32_t unit;       // analog page, MDIO device, clause-22 page or sideband device type
  std::uint32_t reg;
  std::uint32_t mask, value;
  std::uint32_t port_step;  // sideband: added to reg per port number
};

constexpr std::uint32_t kAnyPhy = 0;
constexpr std::size_t kMaxBits = 3;
constexpr std::size_t kMaxDevices = 2;

struct Row {
  const char* what;
  VarnLoopbackKind kind;
  std::uint8_t generations;                       // bit per VarnGeneration; 0xFF any
  std::array<std::uint16_t, kMaxDevices> devices;  // {0, 0}: any device of those generations
  std::uint32_t phy_id;                           // the PHY the bits are read from; kAnyPhy: every PHY
  std::array<Bit, kMaxBits> bits;                 // unused ones have mask 0
};

constexpr std::uint8_t G(VarnGeneration g) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(g)); }
constexpr std::uint8_t kVarnLoopbackAll = 0xFF;
constexpr std::uint8_t kSulvek = G(VarnGeneration::kSulvek);
constexpr std::uint8_t kFrandle = G(VarnGeneration::kFrandle);
constexpr std::uint8_t kEmX = G(VarnGeneration::kMendoEmX);
constexpr std::uint8_t kEmA = G(VarnGeneration::kMendoEmA);

// PHY ids (revision nibble cleared) of the catalogue's copper PHYs.
constexpr std::uint32_t kCopperPhy = 0x03A1B420;
constexpr std::uint32_t kCopperPhyB = 0x0043A400;
constexpr std::uint32_t kExternalCopperPhy = 0x01540240;
constexpr std::uint32_t kGigabitPhy = 0x01410DD0;  // clause 22, paged

constexpr Bit Mac(std::uint32_t reg, std::uint32_t bit) { return {Space::kMac, 0, reg, bit, bit, 0}; }
constexpr Bit Analog(std::uint32_t page, std::uint32_t reg, std::uint32_t bit) {
  return {Space::kAnalog, page, reg, bit, bit, 0};
}
constexpr Bit Phy45(std::uint32_t device, std::uint32_t reg, std::uint32_t mask) {
  return {Space::kPhy45, device, reg, mask, mask, 0};
}
constexpr Bit Phy22(std::uint32_t page, std::uint32_t reg, std::uint32_t bit) {
  return {Space::kPhy22, page, reg, bit, bit, 0};
}
// A sideband register of the port (device type 0 unless given).
constexpr Bit Sb(std::uint32_t reg, std::uint32_t mask, std::uint32_t value, std::uint32_t device = 0,
                 std::uint32_t port_step = 0x4000) {
  return {Space::kSideband, device, reg, mask, value, port_step};
}
constexpr Bit None() { return {Space::kMac, 0, 0, 0, 0, 0}; }

constexpr Row kVarnLoopbackRows[] = {
    // MAC loopback: the frame turns inside the MAC.
    {"MAC", VarnLoopbackKind::kReturns, kVarnLoopbackAll, {0, 0}, kAnyPhy, {Mac(0x4240, 1u << 15), None(), None()}},
    // PHY loopbacks: PCS loopback of a clause-45 PHY, the system-interface
    // loopback of the Mendo copper PHY, the gigabit PHY's own loopback (on
    // MendoEM_a its SGMII link must run at 1 Gb/s: mode-register speed field 2).
    {"PCS", VarnLoopbackKind::kReturns, kVarnLoopbackAll, {0, 0}, kAnyPhy, {Phy45(3, 0, 0x4000), None(), None()}},
    {"system interface",
     VarnLoopbackKind::kReturns,
     kVarnLoopbackAll,
     {0, 0},
     kAnyPhy,
     {Phy45(30, 0xC47A, 0x803), None(), None()}},
    {"gigabit PHY",
     VarnLoopbackKind::kReturns,
     static_cast<std::uint8_t>(kVarnLoopbackAll & ~kEmA),
     {0, 0},
     kGigabitPhy,
     {Phy22(0, 0, 0x4000), None(), None()}},
    {"gigabit PHY over SGMII",
     VarnLoopbackKind::kReturns,
     kEmA,
     {0, 0},
     kGigabitPhy,
     {Phy22(0, 0, 0x4000), Sb(0x5054, 0x70000000u, 0x20000000u), None()}},
    // Transceiver loopbacks of the serial interface between MAC and PHY.
    {"Sulvek serial", VarnLoopbackKind::kReturns, kSulvek, {0, 0}, kAnyPhy, {Analog(0, 0x24, 0x1), None(), None()}},
    {"Frandle serial", VarnLoopbackKind::kReturns, kFrandle, {0, 0}, kAnyPhy, {Analog(4, 0x86, 0x2), None(), None()}},
    {"KR backplane",
     VarnLoopbackKind::kReturns,
     kEmA,
     {VARN_DEV_ID_MENDOEM_A_BACKPLANE, 0},
     kAnyPhy,
     {Sb(0x4228, 1u << 3, 1u << 3), Sb(0x4010, 1u << 11, 1u << 11), Sb(0x420C, (1u << 29) | 0x700u, 0x400u)}},
    {"SFI",
     VarnLoopbackKind::kReturns,
     kEmA,
     {VARN_DEV_ID_MENDOEM_A_SFP, VARN_DEV_ID_MENDOEM_A_SFP_N},
     kAnyPhy,
     {Sb(0x4010, 1u << 10, 1u << 10), Sb(0x5900, 1u, 1u), None()}},
    {"SGMII",
     VarnLoopbackKind::kReturns,
     kEmA,
     {VARN_DEV_ID_MENDOEM_A_SGMII_A, VARN_DEV_ID_MENDOEM_A_SGMII_B},
     kAnyPhy,
     {Sb(0x4010, 1u << 10, 1u << 10), Sb(0x5054, 1u << 6, 1u << 6), Sb(0x5900, 0xFFFFu, 0x0001u)}},
    {"KR",
     VarnLoopbackKind::kReturns,
     kEmX,
     {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN},
     kAnyPhy,
     {Sb(0x4E08, 1u << 17, 1u << 17), Sb(0x4C18, 1u << 6, 1u << 6), None()}},
    {"KX4",
     VarnLoopbackKind::kReturns,
     kEmX,
     {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, 0},
     kAnyPhy,
     {Sb(0x4000, 1u << 5, 1u << 5, 1), Sb(0x4C, (1u << 29) | 0xB00u, 0xB00u, 2, 0), None()}},
    // External-loopback modes of copper PHYs that a plug needs.
    {"copper external",
     VarnLoopbackKind::kPlugged,
     kVarnLoopbackAll,
     {0, 0},
     kCopperPhy,
     {Phy45(1, 0xE400, 0x8000), None(), None()}},
    {"copper external",
     VarnLoopbackKind::kPlugged,
     kVarnLoopbackAll,
     {0, 0},
     kCopperPhyB,
     {Phy45(1, 0xE400, 0x8000), None(), None()}},
    {"copper external",
     VarnLoopbackKind::kPlugged,
     kVarnLoopbackAll,
     {0, 0},
     kExternalCopperPhy,
     {Phy45(1, 0xE400, 0x8000), None(), None()}},
    {"gigabit external",
     VarnLoopbackKind::kPlugged,
     kVarnLoopbackAll,
     {0, 0},
     kGigabitPhy,
     {Phy22(6, 18, 0x8), None(), None()}},
};

}  // namespace

bool VarnModel::PortLooped() {
  const std::uint16_t device = config_.device_id;
  const auto applies = [&](const Row& row) {
    if ((row.generations & G(row_.generation)) == 0) return false;
    if (row.devices[0] == 0) return true;
    for (std::uint16_t d : row.devices)
      if (d != 0 && d == device) return true;
    return false;
  };
  const auto holds = [&](const Bit& b, const VarnPhyEntry* phy) {
    if (b.mask == 0) return true;
    std::uint32_t value = 0;
    switch (b.space) {
      case Space::kMac: value = Peek(0, b.reg); break;
      case Space::kAnalog:
        value = link_->analog_page(static_cast<std::uint8_t>(b.unit), static_cast<std::uint8_t>(b.reg));
        break;
      case Space::kPhy45:
        value = mdio_->Peek(phy->address, static_cast<std::uint8_t>(b.unit), static_cast<std::uint16_t>(b.reg));
        if (value == 0xFFFF) return false;
        break;
      case Space::kPhy22:
        value = mdio_->PeekClause22(phy->address, static_cast<std::uint8_t>(b.unit), static_cast<std::uint16_t>(b.reg));
        break;
      case Space::kSideband:
        if (!mendoem_) return false;
        value = mendoem_->Sideband(b.unit, b.reg + b.port_step * lan_id_);
        break;
    }
    return (value & b.mask) == b.value;
  };
  const auto row_holds = [&](const Row& row) {
    bool phy_space = false;
    for (const Bit& b : row.bits) phy_space |= b.mask != 0 && (b.space == Space::kPhy45 || b.space == Space::kPhy22);
    if (!phy_space) {
      for (const Bit& b : row.bits)
        if (!holds(b, nullptr)) return false;
      return true;
    }
    for (const VarnPhyEntry& phy : config_.mdio.phys) {
      if (row.phy_id != kAnyPhy && (phy.id & ~0xFu) != row.phy_id) continue;
      bool all = true;
      for (const Bit& b : row.bits) all = all && holds(b, &phy);
      if (all) return true;
    }
    return false;
  };
  const auto has_phy = [&](std::uint32_t id) {
    for (const VarnPhyEntry& phy : config_.mdio.phys)
      if (id == kAnyPhy || (phy.id & ~0xFu) == id) return true;
    return false;
  };

  bool plug_needs_mode = false;
  bool plug_mode = false;
  for (const Row& row : kVarnLoopbackRows) {
    if (!applies(row)) continue;
    if (row.kind == VarnLoopbackKind::kReturns) {
      if (row_holds(row)) return true;
      continue;
    }
    if (!has_phy(row.phy_id)) continue;
    plug_needs_mode = true;
    plug_mode = plug_mode || row_holds(row);
  }
  return config_.datapath.loopback_plug && (!plug_needs_mode || plug_mode);
}

}  // namespace sim
