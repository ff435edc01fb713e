// Device ids (vendor OXA_MAKER_VENDOR_ID) of the chipset LPC bridges whose
// root-complex register block holds the SPI flash controller of the
// chipset-integrated LAN: fourteen single ids and one block of 32
// consecutive ids. The one place these values live: the SDK and the
// simulated bridge use this table.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t OXA_CHIPSET_BRIDGE_IDS[] = {
    0x2E10, 0x2E11, 0x2E12, 0x2E13, 0x2E14, 0x2E15, 0x2E16,
    0x2E17, 0x2E18, 0x2E19, 0x2E1A, 0x2E1B, 0x2E1C, 0x2E1D};
inline constexpr std::uint16_t OXA_CHIPSET_BRIDGE_RANGE_FIRST = 0x2F00;
inline constexpr std::uint16_t OXA_CHIPSET_BRIDGE_RANGE_COUNT = 32;

// TRUE for a device id of the list above.
constexpr bool OxaIsChipsetBridgeId(std::uint16_t id) {
  for (std::uint16_t member : OXA_CHIPSET_BRIDGE_IDS)
    if (member == id) return true;
  return id >= OXA_CHIPSET_BRIDGE_RANGE_FIRST && id < OXA_CHIPSET_BRIDGE_RANGE_FIRST + OXA_CHIPSET_BRIDGE_RANGE_COUNT;
}

static_assert(sizeof OXA_CHIPSET_BRIDGE_IDS / sizeof OXA_CHIPSET_BRIDGE_IDS[0] == 14);
static_assert(OxaIsChipsetBridgeId(0x2F1F) && !OxaIsChipsetBridgeId(0x2F20) && !OxaIsChipsetBridgeId(0x2EFF));
