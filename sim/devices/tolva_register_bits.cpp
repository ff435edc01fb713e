// The held bits and power-up values of the 1G controller's control registers.
#include "sim/devices/tolva_register_bits.h"

namespace sim {

namespace {

struct HeldBits {
  std::uint32_t first;   // first register
  std::uint32_t count;   // consecutive registers, 4 bytes apart
  std::uint32_t bits;
};

// The first controller (hardware type 1) in its own register layout: ring
// bases on 4 KB, the second receive ring at 0x138-0x150, the flow-control
// thresholds at 0x160/0x168 and the transmit ring at 0x420-0x440.
constexpr HeldBits kFirstGeneration[] = {
    {0x0038, 1, 0x0000FFFF}, {0x0110, 1, 0xFFFFF000}, {0x0118, 1, 0x000FFF80}, {0x0120, 1, 0x0000FFFF},
    {0x0128, 1, 0x0000FFFF}, {0x0138, 1, 0xFFFFF000}, {0x0140, 1, 0x000FFF80}, {0x0148, 1, 0x0000FFFF},
    {0x0150, 1, 0x0000FFFF}, {0x0160, 1, 0x0000FFF8}, {0x0168, 1, 0x8000FFF8}, {0x0170, 1, 0x0000FFFF},
    {0x0178, 1, 0xC000FFFF}, {0x0408, 1, 0xFFFFFFC0}, {0x0410, 1, 0x3FFFFFFF}, {0x0420, 1, 0xFFFFF000},
    {0x0428, 1, 0x000FFF80}, {0x0430, 1, 0x0000FFFF}, {0x0438, 1, 0x0000FFFF}, {0x0440, 1, 0x0000FFFF},
};

// Hardware types 2-18 and the chipset LANs (19-27): 16-byte ring bases.
constexpr HeldBits kLaterGenerations[] = {
    {0x0038, 1, 0x0000FFFF}, {0x2820, 1, 0x0000FFFF}, {0x2800, 1, 0xFFFFFFF0}, {0x2808, 1, 0x000FFF80},
    {0x2810, 1, 0x0000FFFF}, {0x2818, 1, 0x0000FFFF}, {0x2168, 1, 0x0000FFF8}, {0x2160, 1, 0x8000FFF8},
    {0x0170, 1, 0x0000FFFF}, {0x0178, 1, 0xC000FFFF}, {0x0410, 1, 0x3FFFFFFF}, {0x3800, 1, 0xFFFFFFF0},
    {0x3808, 1, 0x000FFF80}, {0x3810, 1, 0x0000FFFF}, {0x3818, 1, 0x0000FFFF}, {0x3820, 1, 0x0000FFFF},
};

constexpr std::int32_t kServerGeneration = 28;

template <std::size_t N>
std::uint32_t Find(const HeldBits (&rows)[N], std::uint32_t offset) {
  for (const HeldBits& r : rows) {
    if (offset >= r.first && offset < r.first + 4 * r.count && (offset - r.first) % 4 == 0) return r.bits;
  }
  return 0xFFFFFFFFu;
}

}  // namespace

std::uint32_t TolvaHeldBits(std::int32_t mac_type, std::uint32_t offset) {
  if (mac_type == 1) return Find(kFirstGeneration, offset);
  if (mac_type >= 2 && mac_type < kServerGeneration) return Find(kLaterGenerations, offset);
  return 0xFFFFFFFFu;
}

void TolvaSetPowerUpValues(std::int32_t mac_type, std::unordered_map<std::uint32_t, std::uint32_t>& regs) {
  if (mac_type < kServerGeneration) return;
  regs[0x0028] = 0x00C28001;  // flow-control address low
  regs[0x002C] = 0x00000100;  // flow-control address high
  regs[0x0030] = 0x00008808;  // flow-control type
  regs[0x0038] = 0x81008100;  // VLAN ether type
}

std::uint32_t TolvaPowerUpCtrlBits(std::int32_t mac_type) { return mac_type >= kServerGeneration ? 0x200 : 0; }

std::uint32_t TolvaEecdFixedBits(std::int32_t mac_type) { return mac_type >= kServerGeneration ? 0x10 : 0; }

}  // namespace sim
