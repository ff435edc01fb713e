// The 1G PHY layer: the MAC's PHY access paths (MDIC, I2C, pluggable-module
// bytes, mPHY, fusko), the register schemes per PHY type, the default PHY
// operation record, identification, resets and power, copper link set-up,
// and PHY information, polarity, downshift and cable length.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// ---- access paths ----
OMBEL_STATUS ombel_read_phy_reg_mdic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_mdic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_i2c(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_i2c(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_sfp_data_byte(OMBEL_HW* hw, std::uint16_t offset, std::uint8_t* data);
OMBEL_STATUS ombel_write_sfp_data_byte(OMBEL_HW* hw, std::uint16_t offset, std::uint8_t data);
bool ombel_is_mphy_ready(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_phy_reg_mphy(OMBEL_HW* hw, std::uint32_t address, std::uint32_t* data);
OMBEL_STATUS ombel_write_phy_reg_mphy(OMBEL_HW* hw, std::uint32_t address, std::uint32_t data,
                                      bool line_override);
OMBEL_STATUS __ombel_read_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool locked);
OMBEL_STATUS __ombel_write_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data, bool locked);
OMBEL_STATUS ombel_read_fusko_reg_generic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_read_fusko_reg_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_fusko_reg_generic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_write_fusko_reg_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);

// ---- register schemes ----
OMBEL_STATUS ombel_read_phy_reg_m88(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_m88(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_set_page_pandrel(OMBEL_HW* hw, std::uint16_t page);
OMBEL_STATUS __ombel_read_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                          bool locked);
OMBEL_STATUS __ombel_write_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data,
                                           bool locked);
OMBEL_STATUS ombel_read_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_read_phy_reg_pandrel_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_write_phy_reg_pandrel_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_trunsel2(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_trunsel2(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
std::uint32_t ombel_trunsel_page_phy_addr(OMBEL_HW* hw, std::uint32_t page, std::uint32_t offset);
OMBEL_STATUS ombel_access_phy_wakeup_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                                 bool read, bool page_set);
OMBEL_STATUS ombel_enable_phy_wakeup_reg_access_trunsel(OMBEL_HW* hw, std::uint16_t* saved);
OMBEL_STATUS ombel_disable_phy_wakeup_reg_access_trunsel(OMBEL_HW* hw, std::uint16_t* saved);
OMBEL_STATUS __ombel_read_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                         bool locked, bool page_set);
OMBEL_STATUS __ombel_write_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data,
                                          bool locked, bool page_set);
OMBEL_STATUS ombel_read_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_read_phy_reg_pilcho_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_read_phy_reg_page_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_write_phy_reg_pilcho_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_write_phy_reg_page_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
std::uint32_t ombel_pilcho_page_phy_addr(OMBEL_HW* hw, std::uint32_t page);
OMBEL_STATUS ombel_access_phy_debug_regs_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                                bool read);
OMBEL_STATUS ombel_read_phy_reg_mettol(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_mettol(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_sarvid(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_sarvid(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS __ombel_access_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device,
                                      std::uint16_t* data, bool read);
OMBEL_STATUS ombel_read_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device, std::uint16_t* data);
OMBEL_STATUS ombel_write_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device, std::uint16_t data);

// ---- defaults, identification, reset, power ----
void ombel_init_phy_ops_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_set_page(OMBEL_HW* hw, std::uint16_t page);
OMBEL_STATUS ombel_null_read_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
void ombel_null_phy_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_lplu_state(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_null_write_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_read_i2c_byte_null(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                      std::uint8_t* data);
OMBEL_STATUS ombel_write_i2c_byte_null(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                       std::uint8_t data);
OMBEL_STATUS ombel_get_phy_id(OMBEL_HW* hw);
OMBEL_PHY_TYPE ombel_phy_type_from_id(std::uint32_t id);
OMBEL_STATUS ombel_find_phy_addr(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_reset_block_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_sw_reset_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_hw_reset_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_cfg_done_generic(OMBEL_HW* hw);
// The forced-speed path for M88 PHYs calls this after writing 0x001D to register 29, when the
// first wait has ended without link, and then polls for link again.
OMBEL_STATUS ombel_phy_reset_dsp_generic(OMBEL_HW* hw);
void ombel_phy_copper_power_up(OMBEL_HW* hw);
void ombel_phy_copper_power_down(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_d3_lplu_state_generic(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_phy_init_script_pandrel3(OMBEL_HW* hw);

// ---- copper link set-up ----
OMBEL_STATUS ombel_setup_copper_link_generic(OMBEL_HW* hw);
// Drops unsupported speeds, writes the advertisement, then restarts negotiation. Whether it
// returns before negotiation has finished depends on phy.wait_for_autoneg, so success alone does
// not mean that there is a link.
OMBEL_STATUS ombel_copper_link_autoneg(OMBEL_HW* hw);
// Only prepares the advertisement registers from phy.autoneg_advertised and fc.current_mode.
// Nothing is renegotiated until the caller sets the restart bit in register 0, as
// ombel_copper_link_autoneg does.
OMBEL_STATUS ombel_phy_setup_autoneg(OMBEL_HW* hw);
// Blocks for up to about 4.5 seconds. Running out of time returns success too, so the status tells
// of register read errors and not of whether negotiation completed.
OMBEL_STATUS ombel_wait_autoneg(OMBEL_HW* hw);
// Set *link to false before the call, because it stays untouched when no read_reg hook is
// installed. Check the returned status before using *link.
OMBEL_STATUS ombel_phy_has_link_generic(OMBEL_HW* hw, std::uint32_t iterations, std::uint32_t interval_us,
                                        bool* link);
// Ends with a software reset that commits the settings, so link drops during the call. With
// phy.reset_blocked set it returns success and leaves the PHY as it was.
OMBEL_STATUS ombel_copper_link_setup_m88(OMBEL_HW* hw);
// Unlike the older M88 set-up, this one also applies phy.master_slave, after the last software
// reset.
OMBEL_STATUS ombel_copper_link_setup_m88_gen2(OMBEL_HW* hw);
// Needs the reset hook's work to be finished before it touches registers, so it sleeps 100 ms.
// Master or slave mode is applied only when autonegotiation is enabled.
OMBEL_STATUS ombel_copper_link_setup_pandrel(OMBEL_HW* hw);
// Applies crossover mode and master or slave mode by plain register writes, and resets the PHY
// only for the ombel_phy_lottu type.
OMBEL_STATUS ombel_copper_link_setup_moskel(OMBEL_HW* hw);
// Stores the mode found in the PHY in phy.master_slave_saved before applying phy.master_slave.
// Values other than 1, 2 and 3 leave the mode unchanged.
OMBEL_STATUS ombel_set_ms_type(OMBEL_HW* hw);
// Writes the MAC side itself but only edits the caller's copy of PHY register 0. The caller must
// read that register first and write it back afterwards, or MAC and PHY disagree on speed and
// duplex.
void ombel_phy_force_speed_duplex_setup(OMBEL_HW* hw, std::uint16_t* control);
// Can block for about four seconds when phy.wait_for_autoneg is set and the link stays down. That
// case still returns success.
OMBEL_STATUS ombel_phy_force_speed_duplex_m88(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_force_speed_duplex_pandrel(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_force_speed_duplex_zulmo(OMBEL_HW* hw);
// Unlike the pandrel and zulmo versions, this one changes no PHY register besides register 0.
OMBEL_STATUS ombel_phy_force_speed_duplex_moskel(OMBEL_HW* hw);
// Does nothing unless the PHY type is ombel_phy_nirpo, so callers need not test the type
// themselves.
OMBEL_STATUS ombel_link_stall_workaround_pilcho(OMBEL_HW* hw);

// ---- information ----
OMBEL_STATUS ombel_check_downshift_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_downshift(OMBEL_HW* hw);
// The four polarity checks store 1 for reversed and 0 for normal in phy.polarity, and keep the old
// value when a read fails.
OMBEL_STATUS ombel_check_polarity_m88(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_polarity_pandrel(OMBEL_HW* hw);
// Reads phy.polarity_correction_state to choose its register, so that field must be up to date
// before the call.
OMBEL_STATUS ombel_check_polarity_zulmo(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_polarity_moskel(OMBEL_HW* hw);
// Fills the minimum, maximum and midpoint from a coarse range, and fails with OMBEL_ERR_PHY on a
// range code outside the table.
OMBEL_STATUS ombel_get_cable_length_m88(OMBEL_HW* hw);
// Chooses the method by phy.id. On some PHYs it switches the page in register 22, so no other
// paged access may run in between.
OMBEL_STATUS ombel_get_cable_length_m88_gen2(OMBEL_HW* hw);
// Estimates the length from four gain readings and gives a range of 15 either side of it.
OMBEL_STATUS ombel_get_cable_length_pandrel_2(OMBEL_HW* hw);
// Updates phy.cable_length only; the minimum and maximum fields keep whatever they held.
OMBEL_STATUS ombel_get_cable_length_moskel(OMBEL_HW* hw);
// Fails with OMBEL_ERR_CONFIG when the media is not copper or there is no link, and then leaves
// the earlier PHY information in place.
OMBEL_STATUS ombel_get_phy_info_m88(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_phy_info_pandrel(OMBEL_HW* hw);
// Never measures cable length or receiver state; those fields are set to 255.
OMBEL_STATUS ombel_get_phy_info_zulmo(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_phy_info_moskel(OMBEL_HW* hw);
