// Which bits of the 1G controller's plain control registers hold what is
// written, by generation (the rest read 0), and the power-up values of the
// registers the server generation (hardware MAC type 28 on) starts with.
#pragma once
#include <cstdint>
#include <map>
#include <unordered_map>

namespace sim {

// The bits of the register at offset that keep a written value, for the
// row's first hardware MAC type; 0xFFFFFFFF where every bit does.
std::uint32_t TolvaHeldBits(std::int32_t mac_type, std::uint32_t offset);

// Sets the power-up values of the plain registers into regs.
void TolvaSetPowerUpValues(std::int32_t mac_type, std::unordered_map<std::uint32_t, std::uint32_t>& regs);

// CTRL and EECD bits that read set after power-up (speed 1000 and the
// flash-write-disable field) on the server generation.
std::uint32_t TolvaPowerUpCtrlBits(std::int32_t mac_type);
std::uint32_t TolvaEecdFixedBits(std::int32_t mac_type);

}  // namespace sim
