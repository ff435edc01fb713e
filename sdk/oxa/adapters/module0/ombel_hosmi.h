// Hosmi family MAC types (Hosmi, Jarnel, Lottu, Fennet, Gaspo: 28-32), also
// the base of the Pembrix and Zorpa types: set-up, SW_FW_SYNC resource
// ownership, resets, media detection and PHY access, per-port NVM sections,
// protected blocks, EEE, the VLAN filter, link set-up, the software I2C bus
// and the thermal sensors.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// SW_FW_SYNC resources (software bits; the firmware bit is 16 places higher).
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_NVM = 0x1;
// The firmware bit sits 16 places higher, so this 0x2 pairs with 0x20000. The software I2C bus
// takes this bit for its byte transfers whatever port the hardware structure describes, so holding
// it also keeps I2C traffic out.
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_PHY0 = 0x2;
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_PHY1 = 0x4;
// The port masks do not keep doubling: 0x8 and 0x10 are skipped. Shifting the port 0 mask by the
// port number would give 0x2 << 2 = 0x8 for port 2 instead of 0x20, so pick the constant by port.
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_PHY2 = 0x20;
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_PHY3 = 0x40;
// Moved up 16 places this becomes 0x1000000, which still fits a 32-bit register image but not the
// 16-bit mask parameter; callers pass the software bits only.
inline constexpr std::uint16_t OMBEL_HOSMI_SWFW_DEVICE_RESET = 0x100;
// Attempts of an acquire or release, 5 ms apart.
inline constexpr std::uint32_t OMBEL_HOSMI_SWFW_ATTEMPTS = 200;

// Positive statuses of the software I2C bus and the thermal operations.
inline constexpr OMBEL_STATUS OMBEL_HOSMI_I2C_BUSY = 13;
// Reported when the data line does not read back the level just set, when the clock does not rise,
// or when a byte is not acknowledged. The busy status above means ownership was not obtained for
// that attempt. Both are positive, so a test for negative values misses them; compare with
// OMBEL_SUCCESS.
inline constexpr OMBEL_STATUS OMBEL_HOSMI_I2C_ERROR = 19;
// Also returned when the NVM holds a table of another type. By then the entry of the internal
// sensor has already been refreshed, so this status does not mean that nothing changed.
inline constexpr OMBEL_STATUS OMBEL_HOSMI_THERMAL_NOT_SUPPORTED = 14;

// ---- set-up, ownership, reset ----
void ombel_init_function_pointers_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_swfw_sync_hosmi(OMBEL_HW* hw, std::uint16_t mask);
void ombel_release_swfw_sync_hosmi(OMBEL_HW* hw, std::uint16_t mask);
OMBEL_STATUS ombel_acquire_phy_hosmi(OMBEL_HW* hw);
void ombel_release_phy_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_nvm_hosmi(OMBEL_HW* hw);
void ombel_release_nvm_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_cfg_done_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_lottu(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_pcie_completion_timeout_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_init_script_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_hosmi(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_mac_addr_hosmi(OMBEL_HW* hw);
void ombel_config_collision_dist_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_valid_led_default_hosmi(OMBEL_HW* hw, std::uint16_t* data);
void ombel_rx_fifo_flush_hosmi(OMBEL_HW* hw);

// ---- media detection and PHY access ----
OMBEL_STATUS ombel_detect_media_type_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_sfp_media_type_hosmi(OMBEL_HW* hw);
bool ombel_sgmii_active_hosmi(OMBEL_HW* hw);
bool ombel_sgmii_uses_mdio_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_phy_id_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_mdicnfg_lottu(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_hw_reset_sgmii_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_phy_reg_sgmii_hosmi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_sgmii_hosmi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_lottu(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_lottu(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_initialize_M88E1512_phy(OMBEL_HW* hw);
OMBEL_STATUS ombel_initialize_M88E1543_phy(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_d0_lplu_state_lottu(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d3_lplu_state_lottu(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d0_lplu_state_hosmi(OMBEL_HW* hw, bool active);
void ombel_power_down_phy_copper_hosmi(OMBEL_HW* hw);
OMBEL_STATUS __ombel_access_emi_reg(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data, bool read);
OMBEL_STATUS ombel_read_emi_reg(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data);

// ---- NVM sections, protected blocks, EEE, VLAN filter ----
OMBEL_STATUS ombel_validate_nvm_checksum_with_offset(OMBEL_HW* hw, std::uint16_t offset);
OMBEL_STATUS ombel_update_nvm_checksum_with_offset(OMBEL_HW* hw, std::uint16_t offset);
OMBEL_STATUS ombel_validate_nvm_checksum_lottu(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_lottu(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_nvm_checksum_fennet(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_fennet(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_protected_blocks_jarnel(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                               std::uint16_t* count, std::uint32_t kind_mask,
                                               std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS ombel_get_protected_blocks_lottu(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                              std::uint16_t* count, std::uint32_t kind_mask,
                                              std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS __ombel_write_nvm_srwr(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                    std::uint16_t* data);
OMBEL_STATUS ombel_set_eee_fennet(OMBEL_HW* hw, bool eee_1000, bool eee_100);
OMBEL_STATUS ombel_set_eee_gaspo(OMBEL_HW* hw, bool eee_1000, bool eee_100);
OMBEL_STATUS ombel_get_eee_status_gaspo(OMBEL_HW* hw, bool* lpi_seen);
void ombel_write_vfta_fennet(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value);
void ombel_clear_vfta_fennet(OMBEL_HW* hw);
std::uint16_t ombel_decode_size_code_hosmi(std::uint32_t code);

// ---- link ----
OMBEL_STATUS ombel_setup_copper_link_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_serdes_link_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_link_hosmi(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_link_media_swap(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_link_up_info_hosmi(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
OMBEL_STATUS ombel_get_pcs_speed_and_duplex_hosmi(OMBEL_HW* hw, std::uint16_t* speed,
                                                  std::uint16_t* duplex);
void ombel_shutdown_serdes_link_hosmi(OMBEL_HW* hw);
void ombel_power_up_serdes_link_hosmi(OMBEL_HW* hw);

// ---- software I2C bus and thermal sensors ----
OMBEL_STATUS ombel_read_i2c_byte_generic(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                         std::uint8_t* data);
// Makes a single attempt, while the byte read makes up to ten, so a caller that wants a retry has
// to repeat the call. The address goes out as given, so pass the 8-bit form with the low bit
// clear.
OMBEL_STATUS ombel_write_i2c_byte_generic(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                          std::uint8_t data);
// Takes no ownership and returns no status. Failed data checks are dropped on the way, so only the
// next transaction shows whether the bus came back.
void ombel_i2c_bus_clear(OMBEL_HW* hw);
// Serves as both the first and the repeated start. It returns with the clock low, the only state
// in which the bit steps may change the data line.
void ombel_i2c_start(OMBEL_HW* hw);
void ombel_i2c_stop(OMBEL_HW* hw);
// Stops at the first bit that fails and lets go of the data line in either case. The acknowledge
// is not part of it: call ombel_get_i2c_ack next.
OMBEL_STATUS ombel_clock_out_i2c_byte(OMBEL_HW* hw, std::uint8_t data);
void ombel_clock_in_i2c_byte(OMBEL_HW* hw, std::uint8_t* data);
OMBEL_STATUS ombel_get_i2c_ack(OMBEL_HW* hw);
OMBEL_STATUS ombel_clock_out_i2c_bit(OMBEL_HW* hw, bool data);
void ombel_clock_in_i2c_bit(OMBEL_HW* hw, bool* data);
// The pin steps share the caller's image of the control register: each edits it in place and
// writes it back whole. Pass an image read from the register, or unrelated bits are overwritten
// with old values.
void ombel_raise_i2c_clk(OMBEL_HW* hw, std::uint32_t* image);
void ombel_lower_i2c_clk(OMBEL_HW* hw, std::uint32_t* image);
OMBEL_STATUS ombel_set_i2c_data(OMBEL_HW* hw, std::uint32_t* image, bool level);
// Looks at the image only and does not touch the register, so read the register into the image
// first to get the present level.
bool ombel_get_i2c_data(std::uint32_t* image);
// The transfer steps only carry the enable bit over from the register and do not set it
// themselves, so enable the pins before the first transfer.
OMBEL_STATUS ombel_set_i2c_bb(OMBEL_HW* hw);
// Refreshes the temperatures only; locations and thresholds stay as the init function left them.
OMBEL_STATUS ombel_get_thermal_sensor_data_generic(OMBEL_HW* hw);
// Resets each sensor entry first, temperatures included, so call it before collecting data; a
// later call discards the readings.
OMBEL_STATUS ombel_init_thermal_sensor_thresh_generic(OMBEL_HW* hw);
