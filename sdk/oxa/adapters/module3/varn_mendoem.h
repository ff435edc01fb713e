// The embedded Mendo members (MendoEM_x, MendoEM_a): the GEMDRAK sideband
// window and its firmware form, the firmware's PHY token and PHY requests,
// the two sync variants, the MAC reset and the internal KR/KX PHY link of
// every port kind, flow control, the external and firmware-managed PHYs,
// and the SFP port's CS4227 retimer behind its port expander.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// ---- sideband window, firmware commands, PHY token, syncs ----

VARN_STATUS varn_gemdrak_wait(VARN_HW* hw, std::uint32_t* control);
VARN_STATUS varn_read_gemdrak_sb_reg_mendo(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                           std::uint32_t* data);
VARN_STATUS varn_write_gemdrak_sb_reg_mendo(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                            std::uint32_t data);
VARN_STATUS varn_read_gemdrak_sb_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                            std::uint32_t* data);
VARN_STATUS varn_write_gemdrak_sb_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                             std::uint32_t data);
VARN_STATUS varn_get_phy_token(VARN_HW* hw);
VARN_STATUS varn_put_phy_token(VARN_HW* hw);
// Firmware PHY request `id` with four data words in, four reply words out.
VARN_STATUS varn_fw_phy_request(VARN_HW* hw, std::uint16_t id, std::uint32_t* data);
// The over-temperature check of the firmware-managed PHY sends this stop and drops its status, so
// the caller still gets VARN_ERR_OVERTEMP when the stop itself fails.
VARN_STATUS varn_fw_phy_stop_Mendoem(VARN_HW* hw);
VARN_STATUS varn_acquire_swfw_sync_Mendoem(VARN_HW* hw, std::uint32_t mask);
void varn_release_swfw_sync_Mendoem(VARN_HW* hw, std::uint32_t mask);
void varn_set_i2c_select_Mendoem(VARN_HW* hw, bool on);
VARN_STATUS varn_acquire_swfw_sync_Mendoa(VARN_HW* hw, std::uint32_t mask);
void varn_release_swfw_sync_Mendoa(VARN_HW* hw, std::uint32_t mask);
VARN_STATUS varn_read_phy_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_mendoa(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);
#if OXA_PHY_OWNERSHIP_EX
// The same MDIO access without the PHY semaphore and token: for a caller that
// holds them (the kept PHY-flash ownership).
VARN_STATUS varn_read_phy_reg_mendoa_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                              std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_mendoa_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                               std::uint16_t data);
#endif

// PHY request ids.
inline constexpr std::uint16_t VARN_FW_PHY_RESET = 1;
// Word 0 carries speeds, pause bits and EEE in one word. The reply comes back in the same array,
// and a word 0 of exactly 1 means the PHY is too hot.
inline constexpr std::uint16_t VARN_FW_PHY_SETUP_LINK = 2;
// varn_check_overtemp_fw_Mendoem tests bit 25 of reply word 0 for over-temperature.
inline constexpr std::uint16_t VARN_FW_PHY_LINK_INFO = 3;
inline constexpr std::uint16_t VARN_FW_PHY_POWER = 4;
// Goes out before VARN_FW_PHY_RESET; if it fails, the reset request is not sent.
inline constexpr std::uint16_t VARN_FW_PHY_RESET_PREPARE = 5;
// Reply word 0 holds the speed bits in its low 12 bits and the upper half of the PHY id in its top
// 16. Word 1 holds the rest of the id, with the revision in its low 4 bits.
inline constexpr std::uint16_t VARN_FW_PHY_INFO = 7;

// ---- operation set-up of the embedded members ----

VARN_STATUS varn_init_phy_ops_Mendoem(VARN_HW* hw);
void varn_init_mac_link_ops_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_sfp_modules_Mendoem(VARN_HW* hw);

// ---- reset and internal-PHY link ----

VARN_STATUS varn_reset_hw_Mendoem(VARN_HW* hw);
void varn_set_port_bit16_Mendoem(VARN_HW* hw);
VARN_STATUS varn_start_ext_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_kr_link_Mendoem(VARN_HW* hw, std::uint32_t speed);
VARN_STATUS varn_setup_kr_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_kx4_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_xfi_speed_Mendoem(VARN_HW* hw, std::uint32_t* speed);
VARN_STATUS varn_setup_xfi_tuning_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_sfi_Mendoem(VARN_HW* hw, std::uint32_t speed);
VARN_STATUS varn_restart_an_internal_phy_mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_mac_link_sfp_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_setup_mac_link_sfp_mendoa(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_setup_mac_link_t_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_check_link_t_Mendoem(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait);
VARN_STATUS varn_setup_internal_link_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_ext_phy_link_Mendoem(VARN_HW* hw, bool* up);
VARN_STATUS varn_setup_sgmii_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_setup_sgmii_fw_Mendoem(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_supported_sfp_modules_Mendoem(VARN_HW* hw, bool* linear);
VARN_STATUS varn_identify_sfp_module_Mendoem(VARN_HW* hw);
VARN_STATUS varn_enter_lplu_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_get_lowest_speed_Mendoem(VARN_HW* hw, std::uint32_t* speed);
VARN_STATUS varn_setup_kr_legacy_Mendoem(VARN_HW* hw);

// Internal-PHY registers of the record's port (port 1 at +0x4000).
inline constexpr std::uint32_t VARN_KRM_LINK_CTRL = 0x420C;
inline constexpr std::uint32_t VARN_KRM_SECOND_CTRL = 0x42A0;
inline constexpr std::uint32_t VARN_KRM_MODE = 0x5054;
inline constexpr std::uint32_t VARN_KRM_LINK_STATUS = 0x4200;
inline constexpr std::uint32_t VARN_KRM_AN_CTRL1 = 0x422C;
inline constexpr std::uint32_t VARN_KRM_LP_BASE_PAGE = 0x436C;
std::uint32_t varn_krm_reg(const VARN_HW* hw, std::uint32_t port0_reg);

// ---- flow control ----

VARN_STATUS varn_setup_fc_Mendoem(VARN_HW* hw);
VARN_STATUS varn_setup_fc_backplane_mendoem_a(VARN_HW* hw);
void varn_fc_autoneg_backplane_mendoem_a(VARN_HW* hw);
void varn_fc_autoneg_sgmii_mendoem_a(VARN_HW* hw);
void varn_fc_autoneg_off_mendoem_a(VARN_HW* hw);

// ---- external and firmware-managed PHY (varn_mendoem_phy.cpp) ----

VARN_STATUS varn_read_mng_if_sel_mendoem(VARN_HW* hw);
// Clause 22 has no device number, so `device` is ignored and `reg` is cut to 5 bits. A null `data`
// gives VARN_ERR_PHY before the hardware is touched.
VARN_STATUS varn_read_phy_reg_mdi_22(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_mdi_22(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint16_t data);
// The stub pair touches neither the hardware nor `data`, so a caller must look at the status
// before it uses the value.
VARN_STATUS varn_read_phy_reg_stub_Mendoem(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                           std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_stub_Mendoem(VARN_HW* hw, std::uint32_t reg, std::uint32_t device,
                                            std::uint16_t data);
// Valid for index 0 to 2; a higher index gives VARN_ERR_PARAM with no register access.
VARN_STATUS varn_led_on_t_Mendoem(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_led_off_t_Mendoem(VARN_HW* hw, std::uint32_t index);
// `lsc` is cleared on entry and becomes true when the PHY reports a link status change.
// Over-temperature powers the PHY down and returns VARN_ERR_OVERTEMP with `lsc` still false.
VARN_STATUS varn_check_ext_phy_alarms_Mendoem(VARN_HW* hw, bool* lsc);
VARN_STATUS varn_enable_phy_alarms_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_handle_phy_interrupt_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_reset_phy_t_Mendoem(VARN_HW* hw);
VARN_STATUS varn_identify_phy_fw_Mendoem(VARN_HW* hw);
// Refreshes the id, revision and supported speeds. Advertised speeds are filled in just when they
// were 0, so an earlier choice survives a second call.
VARN_STATUS varn_get_phy_info_fw_Mendoem(VARN_HW* hw);
// Returns success without sending anything when a PHY reset is forbidden, so success does not
// prove that the firmware took the settings.
VARN_STATUS varn_setup_fw_link(VARN_HW* hw);
VARN_STATUS varn_setup_fc_fw_Mendoem(VARN_HW* hw);
// A change goes through the PHY link set-up, which may bring the link down; asking for the state
// already in force does nothing.
VARN_STATUS varn_setup_eee_fw_Mendoem(VARN_HW* hw, bool enable);
// Ends with varn_setup_fw_link, so speeds, pause and EEE are sent again and its errors can come
// back from here.
VARN_STATUS varn_reset_phy_fw_Mendoem(VARN_HW* hw);
VARN_STATUS varn_check_overtemp_fw_Mendoem(VARN_HW* hw);

// ---- CS4227 retimer, port expander, SFP pins (varn_mendoem_phy.cpp) ----

VARN_STATUS varn_read_link_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t* value);
// The unlocked forms pass false as the lock argument of the combined I2C access: the caller must
// already hold the semaphore.
VARN_STATUS varn_read_link_unlocked_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                            std::uint16_t* value);
VARN_STATUS varn_write_link_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t value);
VARN_STATUS varn_write_link_unlocked_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                             std::uint16_t value);
// Both CS4227 accessors use the unlocked I2C path at hw->link.i2c_addr, so the address must be set
// and the semaphore held before the call.
VARN_STATUS varn_read_cs4227(VARN_HW* hw, std::uint16_t reg, std::uint16_t* value);
VARN_STATUS varn_write_cs4227(VARN_HW* hw, std::uint16_t reg, std::uint16_t value);
// The expander accessors are unlocked too. They log a failure themselves, so callers need just
// pass the status on.
VARN_STATUS varn_read_pe(VARN_HW* hw, std::uint8_t reg, std::uint8_t* value);
VARN_STATUS varn_write_pe(VARN_HW* hw, std::uint8_t reg, std::uint8_t value);
// Call with the semaphore held. It blocks for at least 450 ms, and for about twice that when the
// chip does not come up.
VARN_STATUS varn_reset_cs4227(VARN_HW* hw);
// Takes and releases the semaphore itself, so it must not be called with it held. Failures are
// logged or dropped, since there is no status to return.
void varn_check_cs4227(VARN_HW* hw);
void varn_setup_sfp_pins_Mendoem(VARN_HW* hw);
