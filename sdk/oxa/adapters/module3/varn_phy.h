// PHY register access of the 10G hardware code: clause-45 MDIO through the
// MAC's MDI command registers, and the register operations that take the
// PHY's software/firmware semaphore around it. In zemlo's build of the SDK
// (OXA_PHY_OWNERSHIP_EX=1) also the unlocked operations, used while the
// adapter layer holds the PHY-flash ownership that kept the semaphore, and
// the MendoEM_a acquire-and-keep.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Raw MDIO to the PHY at hw->phy.mdio_addr (no semaphore): 0, or VARN_ERR_PHY
// when the MDI command does not finish.
VARN_STATUS varn_read_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);

// The same under the PHY semaphore (hw->phy.semaphore_mask): acquire, MDIO,
// release; VARN_ERR_SWFW_SYNC when the semaphore is not granted.
VARN_STATUS varn_read_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);

// Installs the PHY register operations above (and the unlocked ones in
// zemlo's build) and the PHY semaphore mask of the record's LAN port, where
// the record has none yet.
void varn_init_phy_register_ops(VARN_HW* hw);

// PHY kinds (phy.type) the identification sets.
inline constexpr std::uint32_t VARN_PHY_NOT_IDENTIFIED = 0;
inline constexpr std::uint32_t VARN_PHY_NONE = 1;
inline constexpr std::uint32_t VARN_PHY_TN = 2;
inline constexpr std::uint32_t VARN_PHY_COPPER = 3;
inline constexpr std::uint32_t VARN_PHY_EXTERNAL_COPPER = 7;   // MendoEM external copper PHY
inline constexpr std::uint32_t VARN_PHY_COPPER_1G = 8;
inline constexpr std::uint32_t VARN_PHY_UNKNOWN_COPPER = 9;    // unknown id, 10GBASE-T or 1000BASE-T ability
inline constexpr std::uint32_t VARN_PHY_COPPER_B = 10;
inline constexpr std::uint32_t VARN_PHY_NL = 12;
inline constexpr std::uint32_t VARN_PHY_GENERIC = 29;          // unknown id without either ability
// Module kinds (phy.sfp_type) the I2C code looks at.
inline constexpr std::uint32_t VARN_SFP_NOT_PRESENT = 0xFFFE;
inline constexpr std::uint32_t VARN_SFP_UNKNOWN = 0xFFFF;

// The default PHY operation set every MAC type starts from (slots whose
// routines exist; the others are left as they are); sfp_type becomes unknown.
VARN_STATUS varn_init_phy_ops_generic(VARN_HW* hw);
// Finds the PHY (the platform's fixed address, else 0-31) and its kind:
// 0 or VARN_ERR_PHY_ADDR_INVALID.
VARN_STATUS varn_identify_phy_generic(VARN_HW* hw);
// True when a PHY answers at the address; its id and kind are then set.
bool varn_probe_phy(VARN_HW* hw, std::uint32_t address);
// Stores the address and tells whether an id-high word other than 0/0xFFFF answers there.
bool varn_validate_phy_addr(VARN_HW* hw, std::uint32_t address);
// Reads id and revision of the PHY at phy.mdio_addr.
VARN_STATUS varn_get_phy_id(VARN_HW* hw);
std::uint32_t varn_get_phy_type_from_id(std::uint32_t phy_id);
// PHY soft reset through 4.0 bit 15 and its completion.
VARN_STATUS varn_reset_phy_generic(VARN_HW* hw);
// True when the manageability firmware vetoes PHY resets (MNG_VETO).
bool varn_check_reset_blocked(VARN_HW* hw);

// ---- copper PHYs and the NL PHY script (varn_phy_copper.cpp) ----

// Records the advertised speeds (10G/5G/2.5G/1G/100M/10M bits) and runs PHY
// setup_link (its status is not passed on): 0.
VARN_STATUS varn_setup_phy_link_speed_generic(VARN_HW* hw, std::uint32_t speeds, bool wait);
// Writes the advertisement registers for the advertised and supported speeds
// and restarts auto-negotiation unless resets are vetoed: 0.
VARN_STATUS varn_setup_phy_link_generic(VARN_HW* hw);
// Supported speeds (queried once) with auto-negotiation always on.
VARN_STATUS varn_get_copper_link_capabilities_generic(VARN_HW* hw, std::uint32_t* speeds, bool* autoneg);
// Adds the PHY's speed abilities (1.4) to phy.supported_speeds.
VARN_STATUS varn_read_copper_speeds_supported(VARN_HW* hw);
VARN_STATUS varn_check_phy_link_tnx(VARN_HW* hw, std::uint32_t* speed, bool* link_up);
VARN_STATUS varn_setup_phy_link_tnx(VARN_HW* hw);
VARN_STATUS varn_get_phy_firmware_version_tnx(VARN_HW* hw, std::uint16_t* version);
VARN_STATUS varn_get_phy_firmware_version_generic(VARN_HW* hw, std::uint16_t* version);
// Copper PHY power (30.0 bit 11): 0 or a PHY status.
VARN_STATUS varn_copper_phy_power_generic(VARN_HW* hw, bool on);
// VARN_ERR_OVERTEMP when the TN copper port's PHY reports over-temperature.
VARN_STATUS varn_tn_check_overtemp(VARN_HW* hw);
// NL PHY reset: PHY XS soft reset, then the module's init script replayed
// from the adapter EEPROM.
VARN_STATUS varn_reset_phy_nl(VARN_HW* hw);
// Replays the script whose block starts at data_offset (a check word, then
// the command words): 0 at its end marker, VARN_ERR_PHY on a bad word or a
// failed read (also past the last EEPROM word).
VARN_STATUS varn_run_phy_nl_script(VARN_HW* hw, std::uint16_t data_offset);

// ---- bit-banged I2C (varn_i2c.cpp) ----

VARN_STATUS varn_read_i2c_byte_generic_int(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                           std::uint8_t* data, bool lock);
VARN_STATUS varn_write_i2c_byte_generic_int(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                            std::uint8_t data, bool lock);
VARN_STATUS varn_read_i2c_byte_locked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data);
VARN_STATUS varn_read_i2c_byte_nolock(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data);
VARN_STATUS varn_write_i2c_byte_locked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data);
VARN_STATUS varn_write_i2c_byte_nolock(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data);
VARN_STATUS varn_read_i2c_eeprom_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data);
VARN_STATUS varn_write_i2c_eeprom_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t data);
VARN_STATUS varn_read_i2c_diag_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data);
VARN_STATUS varn_read_i2c_combined_generic_int(VARN_HW* hw, std::uint8_t dev_addr, std::uint16_t reg,
                                               std::uint16_t* value, bool lock);
VARN_STATUS varn_write_i2c_combined_generic_int(VARN_HW* hw, std::uint8_t dev_addr, std::uint16_t reg,
                                                std::uint16_t value, bool lock);
void varn_i2c_bus_clear(VARN_HW* hw);
// The shared-bus QSFP port: the byte access after winning the bus by the SDP request/grant pins.
VARN_STATUS varn_read_i2c_byte_frandle(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data);
VARN_STATUS varn_write_i2c_byte_frandle(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data);
// True for the module-presence probe: byte 0 at 0xA0 while no module answered yet.
bool varn_is_module_probe(const VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr);
// One's-complement byte sum of the combined access's checksum.
std::uint8_t varn_i2c_checksum_add(std::uint8_t a, std::uint8_t b);

#if OXA_PHY_OWNERSHIP_EX
// MDIO without the semaphore: the caller holds it.
VARN_STATUS varn_read_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                               std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                                std::uint16_t data);
// The unlocked operations of the record (0x7FFFFFFF when empty), after
// identifying the PHY while its id is 0.
VARN_STATUS varn_read_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);
// MendoEM_a acquire-and-keep: the mask's semaphore, then the PHY semaphore
// with the PHY token; nothing taken here is given back here.
VARN_STATUS varn_acquire_swfw_sync_Mendoa_keep(VARN_HW* hw, std::uint32_t mask);
#endif
