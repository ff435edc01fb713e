// Pluggable-module identification of the 10G hardware code: reads an SFP+ or
// QSFP+ module's serial-ID EEPROM (0xA0) through the PHY's I2C slots, derives
// the module kind (phy.sfp_type), its class (phy.type 13-25) and the
// multispeed flag, and decides whether the module is accepted; also the
// physical layer of the plugged module and the place of its init sequence in
// the adapter EEPROM.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Media types (MAC slot get_media_type) the identification tells apart.
inline constexpr std::uint32_t VARN_MEDIA_FIBER = 1;
inline constexpr std::uint32_t VARN_MEDIA_QSFP_FIBER = 3;

// Module kinds (phy.sfp_type); the port-1 value follows each port-0 value.
inline constexpr std::uint32_t VARN_SFP_DA_CU = 0;      // Sulvek only
inline constexpr std::uint32_t VARN_SFP_SR = 1;         // Sulvek only
inline constexpr std::uint32_t VARN_SFP_LR = 2;         // Sulvek only
inline constexpr std::uint32_t VARN_SFP_DA_CU_CORE0 = 3;
inline constexpr std::uint32_t VARN_SFP_SRLR_CORE0 = 5;
inline constexpr std::uint32_t VARN_SFP_DA_ACT_LMT_CORE0 = 7;
inline constexpr std::uint32_t VARN_SFP_1G_CU_CORE0 = 9;
inline constexpr std::uint32_t VARN_SFP_1G_SX_CORE0 = 11;
inline constexpr std::uint32_t VARN_SFP_1G_LX_CORE0 = 13;
inline constexpr std::uint32_t VARN_SFP_ER_CORE0 = 15;

// Module classes (phy.type).
inline constexpr std::uint32_t VARN_PHY_SFP_PASSIVE_OUI_A = 13;   // passive cable of OUI 0x00407600
inline constexpr std::uint32_t VARN_PHY_SFP_PASSIVE_UNKNOWN = 14;
inline constexpr std::uint32_t VARN_PHY_SFP_ACTIVE_UNKNOWN = 15;
inline constexpr std::uint32_t VARN_PHY_SFP_OUI_B = 16;           // module of OUI 0x00176A00
inline constexpr std::uint32_t VARN_PHY_SFP_OUI_C = 17;           // module of OUI 0x00906500
inline constexpr std::uint32_t VARN_PHY_SFP_OUI_C_ACTIVE = 18;    // active cable of OUI 0x00906500
inline constexpr std::uint32_t VARN_PHY_SFP_UNKNOWN = 19;
inline constexpr std::uint32_t VARN_PHY_SFP_MAKER = 20;
inline constexpr std::uint32_t VARN_PHY_QSFP_PASSIVE = 21;
inline constexpr std::uint32_t VARN_PHY_QSFP_ACTIVE = 22;
inline constexpr std::uint32_t VARN_PHY_QSFP_MAKER = 23;
inline constexpr std::uint32_t VARN_PHY_QSFP_UNKNOWN = 24;
inline constexpr std::uint32_t VARN_PHY_SFP_UNSUPPORTED = 25;

// Physical-layer bits of a module.
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_1000BASE_T = 0x2;
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_SFP_PLUS_CU = 0x8;
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_10GBASE_LR = 0x10;
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_10GBASE_SR = 0x40;
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_SFP_ACTIVE_DA = 0x2000;
inline constexpr std::uint64_t VARN_PHYSICAL_LAYER_1000BASE_SX = 0x4000;

// PHY slot identify_sfp: SFP+ or QSFP+ by the media type; -20 on other media.
VARN_STATUS varn_identify_module_generic(VARN_HW* hw);
// 0, VARN_ERR_SFP_NOT_SUPPORTED (phy.type 25) or VARN_ERR_SFP_NOT_PRESENT
// (phy.sfp_type 0xFFFE: no module, or one that cannot be read).
VARN_STATUS varn_identify_sfp_module_generic(VARN_HW* hw);
VARN_STATUS varn_identify_qsfp_module_generic(VARN_HW* hw);
// The plugged module's physical layer (0 when nothing usable is plugged).
std::uint64_t varn_get_supported_phy_sfp_layer_generic(VARN_HW* hw);
// Where the module's init sequence lies in the adapter EEPROM: the word
// offset of its list entry's data-offset word and that word's value.
VARN_STATUS varn_get_sfp_init_sequence_offsets(VARN_HW* hw, std::uint16_t* list_offset, std::uint16_t* data_offset);
