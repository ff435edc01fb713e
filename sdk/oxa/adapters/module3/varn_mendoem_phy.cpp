// The embedded Mendo members' PHYs outside the MAC (the external 10G copper
// PHY, the clause-22 1G PHY, the firmware-managed 1G PHY) and the SFP port's
// CS4227 retimer with its port expander and signal pins (see varn_mendoem.h).
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

constexpr std::uint32_t kMngIfSel = 0x11178;
// When this bit is set, bits 3 to 7 of the register hold the PHY's MDIO address.
constexpr std::uint32_t kMngIfSelAddressValid = 1u << 1;
constexpr std::uint32_t kMsca = 0x0425C;
constexpr std::uint32_t kMsrwd = 0x04260;
// Software sets this bit to start a command and polls until the hardware has cleared it.
constexpr std::uint32_t kMscaBusy = 1u << 30;
constexpr std::uint32_t kMscaClause22 = 1u << 28;
constexpr std::uint32_t kMscaRead22 = 0x08000000;
constexpr std::uint32_t kMscaWrite22 = 0x04000000;
constexpr std::uint32_t kEsdp = 0x00020;

constexpr std::uint8_t kDevAutoneg = 7;
constexpr std::uint8_t kDevVendor = 30;
constexpr std::uint32_t kPhyFirmware1g = 28;

// Firmware speed bits and the link-speed bits they stand for.
struct SpeedRow {
  std::uint32_t firmware, link;
};
// Read in both directions: firmware bits to link speeds for the PHY info, and advertised link
// speeds to firmware bits for the set-up word. A new row therefore affects both, and its firmware
// bit must lie within the 12 bits that the info decoder keeps.
constexpr SpeedRow kSpeedTable[] = {{0x01, VARN_LINK_SPEED_10MB}, {0x02, VARN_LINK_SPEED_100MB},
                                    {0x04, VARN_LINK_SPEED_1GB},  {0x08, VARN_LINK_SPEED_2_5GB},
                                    {0x10, VARN_LINK_SPEED_5GB},  {0x20, VARN_LINK_SPEED_10GB}};
// Bits 19 and 22, part of every set-up word. They overlap neither the speed bits 0 to 5, the pause
// bits 16 and 17, nor the EEE bit 20.
constexpr std::uint32_t kSetupAlways = 0x480000;
constexpr std::uint32_t kSetupEee = 1u << 20;
constexpr std::uint32_t kSetupRxPause = 0x20000;
constexpr std::uint32_t kSetupTxPause = 0x10000;
constexpr std::uint32_t kInfoOvertemp = 1u << 25;

// CS4227 and the port expander.
constexpr std::uint16_t kCsScratch = 0x0002;
constexpr std::uint16_t kCsGlobalStatus = 0x0181;
constexpr std::uint16_t kCsEepromStatus = 0x5001;
// The two marker values live in the CS4227 scratch register, which both ports can read. They tell
// a port whether the shared chip is ready or is being reset by the other one.
constexpr std::uint16_t kCsConfigured = 0x5AA5;
constexpr std::uint16_t kCsResetting = 0x1357;
constexpr std::uint8_t kPeAddress = 0xE0;
constexpr std::uint8_t kPeOutput = 1;
constexpr std::uint8_t kPeConfig = 3;
constexpr std::uint8_t kPeResetLine = 1u << 1;
// Used with kCsWaitMs for two loops: waiting for the semaphore or the marker, and polling the chip
// after a reset. Either loop gives up after about 15 x 30 = 450 ms of waiting.
constexpr int kCsTries = 15;
constexpr std::uint32_t kCsWaitMs = 30;

// What NW_MNG_IF_SEL is expected to read on a role; 0: any value.
std::uint32_t expected_mng_if_sel(const VARN_HW* hw) {
  // The expected value serves just to choose the log text; a mismatch does not stop the set-up.
  switch (hw->device_id) {
    case VARN_DEV_ID_MENDOEM_A_BACKPLANE:
    case VARN_DEV_ID_MENDOEM_A_KR_1G_ONLY: return 0x500;
    case VARN_DEV_ID_MENDOEM_A_SFP_INTERNAL: return 0x20000001;
    case VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY: return 0x290020FB;
    default: return 0;
  }
}

// One clause-22 command and its completion.
bool mdi22_command(VARN_HW* hw, std::uint32_t reg, std::uint32_t op) {
  // Register and PHY address are masked to 5 bits so that they cannot spill into the command bits.
  // Reading register 2 of PHY 1 writes 0x20000 | 0x200000 | 0x40000000 | 0x10000000 | 0x08000000 =
  // 0x58220000.
  varn_wr32(hw, kMsca, ((reg & 0x1F) << 16) | ((hw->phy.mdio_addr & 0x1F) << 21) | kMscaBusy | kMscaClause22 | op);
  // At most 100 polls 10 us apart, so a command that hangs costs about 1 ms and returns false.
  for (int i = 0; i < 100; ++i) {
    varn_usec_delay(10);
    if ((varn_rd32(hw, kMsca) & kMscaBusy) == 0) return true;
  }
  return false;
}

// Sets bits and leaves the others as they were. After a failed read nothing is written, since the
// zero in `value` would clear the rest of the register.
VARN_STATUS phy_rmw(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint16_t set) {
  std::uint16_t value = 0;
  const VARN_STATUS status = varn_read_phy_reg(hw, reg, device, &value);
  if (status != VARN_SUCCESS) return status;
  return varn_write_phy_reg(hw, reg, device, static_cast<std::uint16_t>(value | set));
}

VARN_STATUS led_t(VARN_HW* hw, std::uint32_t index, bool on) {
  // The index is added to 0xC430, so this bound keeps the access within 0xC430 to 0xC432.
  if (index > 2) return VARN_ERR_PARAM;
  std::uint16_t value = 0;
  (void)varn_read_phy_reg(hw, 0xC430 + index, kDevVendor, &value);
  // Bit 8 is switched and the other bits of the LED register are carried over. The PHY accesses
  // are best effort: the status returned below is that of the generic LED call alone.
  value = static_cast<std::uint16_t>(on ? value | 0x100 : value & ~0x100u);
  (void)varn_write_phy_reg(hw, 0xC430 + index, kDevVendor, value);
  return on ? varn_led_on_generic(hw, index) : varn_led_off_generic(hw, index);
}

// True when the PHY must be left alone, by the record's own flag or because a reset is blocked
// right now. The second test runs afresh on each call, so a later call may go through.
bool firmware_phy_untouchable(VARN_HW* hw) { return hw->phy.no_reset || varn_check_reset_blocked(hw); }

// Changes the reset line alone, because the other bits of the expander register belong to other
// pins. Clearing it in 0x0F writes 0x0D, and setting it again restores 0x0F.
VARN_STATUS pe_rmw(VARN_HW* hw, std::uint8_t reg, bool set) {
  std::uint8_t value = 0;
  const VARN_STATUS status = varn_read_pe(hw, reg, &value);
  if (status != VARN_SUCCESS) return status;
  value = static_cast<std::uint8_t>(set ? value | kPeResetLine : value & ~kPeResetLine);
  return varn_write_pe(hw, reg, value);
}

// On success the caller owns the semaphore and must release it; on failure there is nothing to
// release. The log text names varn_check_cs4227, the function that calls it.
VARN_STATUS take(VARN_HW* hw, std::uint32_t mask) {
  const VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, mask);
  if (status != VARN_SUCCESS) varn_debug("%s: semaphore failed with %d\n", "varn_check_cs4227", status);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Management-interface selection, clause-22 MDI, stubs, LEDs

VARN_STATUS varn_read_mng_if_sel_mendoem(VARN_HW* hw) {
  const std::uint32_t value = varn_rd32(hw, kMngIfSel);
  // The raw value is kept in the record even when it is not the expected one.
  hw->phy.nw_mng_if_sel = value;
  // Other MAC types, and a value without the valid bit, keep the address already in the record.
  // With value 0x2A the valid bit is set and (0x2A >> 3) & 0x1F gives address 5.
  if (hw->mac.type == VARN_MAC_MENDOEM_A && (value & kMngIfSelAddressValid) != 0)
    hw->phy.mdio_addr = (value >> 3) & 0x1F;
  const std::uint32_t expected = expected_mng_if_sel(hw);
  varn_debug(expected == 0 || expected == value ? "%s: NW_MNG_IF_SEL value: 0x%08X for device: 0x%04X\n"
                                                : "%s: Invalid NW_MNG_IF_SEL: 0x%08X for device: 0x%04X\n",
             "varn_read_mng_if_sel_mendoem", value, hw->device_id);
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_phy_reg_mdi_22(VARN_HW* hw, std::uint32_t reg, std::uint32_t, std::uint16_t* data) {
  if (data == nullptr) return VARN_ERR_PHY;
  // The MDIO data register is read after the command completes, as it would hold old data before
  // that. Read data sits in its upper 16 bits, hence the shift, while a write puts its data in the
  // lower 16.
  if (!mdi22_command(hw, reg, kMscaRead22)) {
    varn_debug("%s: PHY read command did not complete.\n\n", "varn_read_phy_reg_mdi_22");
    return VARN_ERR_PHY;
  }
  *data = static_cast<std::uint16_t>(varn_rd32(hw, kMsrwd) >> 16);
  return VARN_SUCCESS;
}

VARN_STATUS varn_write_phy_reg_mdi_22(VARN_HW* hw, std::uint32_t reg, std::uint32_t, std::uint16_t data) {
  // The data must be in place before the command is issued, because the command starts the
  // transfer at once.
  varn_wr32(hw, kMsrwd, data);
  if (!mdi22_command(hw, reg, kMscaWrite22)) {
    varn_debug("%s: PHY write cmd didn't complete\n\n", "varn_write_phy_reg_mdi_22");
    return VARN_ERR_PHY;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_phy_reg_stub_Mendoem(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*) {
  return VARN_NOT_IMPLEMENTED;
}

VARN_STATUS varn_write_phy_reg_stub_Mendoem(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t) {
  return VARN_NOT_IMPLEMENTED;
}

VARN_STATUS varn_led_on_t_Mendoem(VARN_HW* hw, std::uint32_t index) {
  varn_entering("varn_led_on_t_Mendoem");
  return led_t(hw, index, true);
}

VARN_STATUS varn_led_off_t_Mendoem(VARN_HW* hw, std::uint32_t index) {
  varn_entering("varn_led_off_t_Mendoem");
  return led_t(hw, index, false);
}

// ---------------------------------------------------------------------------
// External 10G copper PHY: alarms, interrupt, reset

VARN_STATUS varn_check_ext_phy_alarms_Mendoem(VARN_HW* hw, bool* lsc) {
  // Walks down the alarm registers from summary to cause and stops at the first level with nothing
  // set. In that case `status` is VARN_SUCCESS, so the combined early returns mean either "no
  // alarm" or a failed read. Over-temperature is handled before the link alarm.
  varn_entering("varn_check_ext_phy_alarms_Mendoem");
  *lsc = false;
  std::uint16_t value = 0;
  VARN_STATUS status = varn_read_phy_reg(hw, 0xFC00, kDevVendor, &value);
  if (status != VARN_SUCCESS || (value & 0x1) == 0) return status;
  status = varn_read_phy_reg(hw, 0xFC01, kDevVendor, &value);
  // Either bit of 0x1004 (bit 2 or bit 12) is enough to go on to the cause registers.
  if (status != VARN_SUCCESS || (value & 0x1004) == 0) return status;
  status = varn_read_phy_reg(hw, 0xCC00, kDevVendor, &value);
  if (status != VARN_SUCCESS) return status;
  // Bit 14 reports over-temperature directly. Bit 4 reports a fault whose code must be fetched
  // from 0xC850, and 0x8007 is the one code treated as over-temperature; other codes fall through
  // to the link check.
  bool overtemp = (value & (1u << 14)) != 0;
  if (!overtemp && (value & (1u << 4)) != 0) {
    std::uint16_t fault = 0;
    status = varn_read_phy_reg(hw, 0xC850, kDevVendor, &fault);
    if (status != VARN_SUCCESS) return status;
    overtemp = fault == 0x8007;
  }
  // The power-down result is dropped so that the caller learns of the heat even if the PHY did not
  // obey.
  if (overtemp) {
    (void)varn_copper_phy_power_generic(hw, false);
    return VARN_ERR_OVERTEMP;
  }
  // The link change has its own two levels in the autonegotiation device: bit 9 of the summary,
  // then bit 0 of 0xCC01.
  status = varn_read_phy_reg(hw, 0xFC00, kDevAutoneg, &value);
  if (status != VARN_SUCCESS || (value & (1u << 9)) == 0) return status;
  status = varn_read_phy_reg(hw, 0xCC01, kDevAutoneg, &value);
  if (status != VARN_SUCCESS) return status;
  if ((value & 0x1) != 0) *lsc = true;
  return VARN_SUCCESS;
}

VARN_STATUS varn_enable_phy_alarms_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_enable_phy_alarms_t_Mendoem");
  bool lsc = false;
  (void)varn_check_ext_phy_alarms_Mendoem(hw, &lsc);  // reading clears the latched alarms
  struct Step {
    std::uint32_t reg, device;
    std::uint16_t set;
  };
  // The masks match the ones varn_check_ext_phy_alarms_Mendoem tests: 0x1004 for 0xFF01 and
  // 0xFC01, 0x1 for 0xFF00 and 0xFC00. Change them together, or an enabled alarm will be ignored
  // by the check.
  constexpr Step kSteps[] = {{0xD401, kDevAutoneg, 0x1},
                             {0xD400, kDevVendor, 0x4010},
                             {0xFF01, kDevVendor, 0x1004},
                             {0xFF00, kDevVendor, 0x1}};
  for (const Step& step : kSteps) {
    // On VARN_MAC_MENDOEM_A the autonegotiation step is left out and the three vendor steps still
    // run.
    if (step.device == kDevAutoneg && hw->mac.type == VARN_MAC_MENDOEM_A) continue;
    const VARN_STATUS status = phy_rmw(hw, step.reg, step.device, step.set);
    // Steps already done stay enabled when a later one fails.
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_handle_phy_interrupt_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_handle_phy_interrupt_t_Mendoem");
  bool lsc = false;
  const VARN_STATUS status = varn_check_ext_phy_alarms_Mendoem(hw, &lsc);
  // An over-temperature error leaves here too, so the internal link is not set up towards a PHY
  // that was just powered down.
  if (status != VARN_SUCCESS) return status;
  // The internal link follows the copper link's new speed.
  return lsc ? varn_setup_internal_phy(hw) : VARN_SUCCESS;
}

VARN_STATUS varn_reset_phy_t_Mendoem(VARN_HW* hw) {
  varn_entering("varn_reset_phy_t_Mendoem");
  // The alarms are enabled after the reset, so that the reset cannot undo them. If it fails they
  // are not touched.
  const VARN_STATUS status = varn_reset_phy_generic(hw);
  if (status != VARN_SUCCESS) return status;
  return varn_enable_phy_alarms_t_Mendoem(hw);
}

// ---------------------------------------------------------------------------
// Firmware-managed 1G PHY

VARN_STATUS varn_get_phy_info_fw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_get_phy_info_fw_Mendoem");
  std::uint32_t info[4] = {0, 0, 0, 0};
  const VARN_STATUS status = varn_fw_phy_request(hw, VARN_FW_PHY_INFO, info);
  if (status != VARN_SUCCESS) return status;
  std::uint32_t speeds = 0;
  // With info[0] = 0x12340006 and info[1] = 0x5678 the speeds are 100MB and 1GB, the id is
  // 0x12345670 and the revision is 8. The 12-bit mask keeps the id half out of the speed test.
  for (const SpeedRow& row : kSpeedTable)
    if ((info[0] & 0xFFF & row.firmware) != 0) speeds |= row.link;
  hw->phy.supported_speeds = speeds;
  if (hw->phy.advertised_speeds == 0) hw->phy.advertised_speeds = speeds;
  hw->phy.id = (info[0] & 0xFFFF0000u) | (info[1] & 0xFFF0u);
  hw->phy.revision = info[1] & 0xF;
  // An id of all zeros or all ones means that no PHY answered; the all-ones case reads 0xFFFFFFF0
  // here because the revision bits were split off. The record has been overwritten by then, so its
  // PHY fields must not be used after this error.
  if (hw->phy.id == 0 || hw->phy.id == 0xFFFFFFF0u) return VARN_ERR_PHY_ADDR_INVALID;
  return VARN_SUCCESS;
}

VARN_STATUS varn_identify_phy_fw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_identify_phy_fw_Mendoem");
  // Each port has its own PHY semaphore. This mask and the type are set before the query and
  // remain set if it fails.
  hw->phy.semaphore_mask = hw->bus.lan_id != 0 ? VARN_SYNC_PHY1 : VARN_SYNC_PHY0;
  hw->phy.type = kPhyFirmware1g;
  return varn_get_phy_info_fw_Mendoem(hw);
}

VARN_STATUS varn_setup_fw_link(VARN_HW* hw) {
  varn_entering("varn_setup_fw_link");
  if (firmware_phy_untouchable(hw)) return VARN_SUCCESS;
  const std::uint32_t mode = hw->flow_control.requested_mode;
  // Receive-only pause is refused before the request is built, so the firmware keeps its former
  // settings.
  if (mode == VARN_FC_RX_PAUSE && hw->flow_control.strict_ieee) {
    varn_debug("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", "varn_setup_fw_link");
    return VARN_ERR_INVALID_LINK_SETTINGS;
  }
  // Full pause, 100MB and 1GB advertised and EEE on give 0x480000 | 0x20000 | 0x10000 | 0x2 | 0x4
  // | 0x100000 = 0x5B0006. Full mode sets both pause bits; a mode that matches none of the tests
  // sets neither.
  std::uint32_t word = kSetupAlways;
  if (mode == VARN_FC_RX_PAUSE || mode == VARN_FC_FULL) word |= kSetupRxPause;
  if (mode == VARN_FC_TX_PAUSE || mode == VARN_FC_FULL) word |= kSetupTxPause;
  for (const SpeedRow& row : kSpeedTable)
    if ((hw->phy.advertised_speeds & row.link) != 0) word |= row.firmware;
  if (hw->phy.eee_advertised != 0) word |= kSetupEee;
  std::uint32_t data[4] = {word, 0, 0, 0};
  const VARN_STATUS status = varn_fw_phy_request(hw, VARN_FW_PHY_SETUP_LINK, data);
  if (status != VARN_SUCCESS) return status;
  // A request that was delivered can still be turned down by the PHY, so the reply needs its own
  // check after the status.
  return data[0] == 1 ? VARN_ERR_OVERTEMP : VARN_SUCCESS;
}

VARN_STATUS varn_setup_fc_fw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_fc_fw_Mendoem");
  // The default is replaced in the record itself, so later set-ups that call varn_setup_fw_link
  // directly also ask for full flow control.
  if (hw->flow_control.requested_mode == VARN_FC_DEFAULT) hw->flow_control.requested_mode = VARN_FC_FULL;
  return varn_setup_fw_link(hw);
}

VARN_STATUS varn_setup_eee_fw_Mendoem(VARN_HW* hw, bool enable) {
  varn_entering("varn_setup_eee_fw_Mendoem");
  // Any nonzero advertisement counts as enabled, so this compares on/off state and not the
  // individual speeds.
  if ((hw->phy.eee_advertised != 0) == enable) return VARN_SUCCESS;
  // If eee_supported is 0, enabling leaves the advertisement at 0 and the set-up word goes out
  // without the EEE bit.
  hw->phy.eee_advertised = enable ? hw->phy.eee_supported : 0;
  return varn_setup_phy_link(hw);
}

VARN_STATUS varn_reset_phy_fw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_reset_phy_fw_Mendoem");
  if (firmware_phy_untouchable(hw)) return VARN_SUCCESS;
  // The order matters: the firmware is told to prepare before the reset is requested. The data
  // array is made anew for each request, because the reply of the first would otherwise go out as
  // the input of the second.
  for (const std::uint16_t request : {VARN_FW_PHY_RESET_PREPARE, VARN_FW_PHY_RESET}) {
    std::uint32_t data[4] = {0, 0, 0, 0};
    const VARN_STATUS status = varn_fw_phy_request(hw, request, data);
    if (status != VARN_SUCCESS) return status;
  }
  return varn_setup_fw_link(hw);
}

VARN_STATUS varn_check_overtemp_fw_Mendoem(VARN_HW* hw) {
  varn_entering("varn_check_overtemp_fw_Mendoem");
  std::uint32_t info[4] = {0, 0, 0, 0};
  const VARN_STATUS status = varn_fw_phy_request(hw, VARN_FW_PHY_LINK_INFO, info);
  if (status != VARN_SUCCESS) return status;
  // A failed query was returned above as its own error, so a missing answer is not taken for a
  // cool PHY.
  if ((info[0] & kInfoOvertemp) == 0) return VARN_SUCCESS;
  (void)varn_fw_phy_stop_Mendoem(hw);
  return VARN_ERR_OVERTEMP;
}

// ---------------------------------------------------------------------------
// CS4227 retimer, port expander, SFP pins

VARN_STATUS varn_read_link_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t* value) {
  return varn_read_i2c_combined_generic_int(hw, addr, reg, value, true);
}
VARN_STATUS varn_read_link_unlocked_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                            std::uint16_t* value) {
  return varn_read_i2c_combined_generic_int(hw, addr, reg, value, false);
}
VARN_STATUS varn_write_link_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t value) {
  return varn_write_i2c_combined_generic_int(hw, addr, reg, value, true);
}
VARN_STATUS varn_write_link_unlocked_Mendoem(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                             std::uint16_t value) {
  return varn_write_i2c_combined_generic_int(hw, addr, reg, value, false);
}

// varn_check_cs4227 and varn_reset_cs4227 rely on this being unlocked: they run the whole sequence
// under a semaphore taken once, and a locking access would try to take it again.
VARN_STATUS varn_read_cs4227(VARN_HW* hw, std::uint16_t reg, std::uint16_t* value) {
  return varn_read_i2c_combined_unlocked(hw, hw->link.i2c_addr, reg, value);
}

VARN_STATUS varn_write_cs4227(VARN_HW* hw, std::uint16_t reg, std::uint16_t value) {
  return varn_write_i2c_combined_unlocked(hw, hw->link.i2c_addr, reg, value);
}

VARN_STATUS varn_read_pe(VARN_HW* hw, std::uint8_t reg, std::uint8_t* value) {
  const VARN_STATUS status = varn_read_i2c_byte_unlocked(hw, reg, kPeAddress, value);
  if (status != VARN_SUCCESS) varn_debug("%s: port expander access failed with %d\n\n", "varn_read_pe", status);
  return status;
}

VARN_STATUS varn_write_pe(VARN_HW* hw, std::uint8_t reg, std::uint8_t value) {
  const VARN_STATUS status = varn_write_i2c_byte_unlocked(hw, reg, kPeAddress, value);
  if (status != VARN_SUCCESS) varn_debug("%s: port expander access failed with %d\n\n", "varn_write_pe", status);
  return status;
}

VARN_STATUS varn_reset_cs4227(VARN_HW* hw) {
  varn_entering("varn_reset_cs4227");
  // The output is set high before the config bit is cleared, so that the line does not drop at the
  // moment the expander starts to drive it. The third write pulls it low, and the reset pulse
  // begins there.
  VARN_STATUS status = pe_rmw(hw, kPeOutput, true);
  if (status == VARN_SUCCESS) status = pe_rmw(hw, kPeConfig, false);
  if (status == VARN_SUCCESS) status = pe_rmw(hw, kPeOutput, false);
  if (status != VARN_SUCCESS) return status;
  // The line stays low for at least 500 us, and the chip then gets 450 ms to start before the
  // first poll.
  varn_usec_delay(500);
  status = pe_rmw(hw, kPeOutput, true);
  if (status != VARN_SUCCESS) return status;
  varn_msec_delay(450);
  bool done = false;
  for (int i = 0; i < kCsTries && !done; ++i) {
    std::uint16_t value = 0;
    // A failed read counts as "not ready yet", because the chip may not answer on the bus while it
    // starts.
    done = varn_read_cs4227(hw, kCsGlobalStatus, &value) == VARN_SUCCESS && value == 1;
    if (!done) varn_msec_delay(kCsWaitMs);
  }
  if (!done) {
    varn_debug("%s: CS4227 reset did not complete.\n", "varn_reset_cs4227");
    return VARN_ERR_PHY;
  }
  // A chip that is running but has not loaded its EEPROM lacks its configuration, so this counts
  // as a failed reset as well.
  std::uint16_t value = 0;
  if (varn_read_cs4227(hw, kCsEepromStatus, &value) == VARN_SUCCESS && (value & 0x1) != 0) return VARN_SUCCESS;
  varn_debug("%s: CS4227 EEPROM did not load successfully.\n", "varn_reset_cs4227");
  return VARN_ERR_PHY;
}

void varn_check_cs4227(VARN_HW* hw) {
  varn_entering("varn_check_cs4227");
  const std::uint32_t mask = hw->phy.semaphore_mask;
  // kDone and kReset leave the loop with the semaphore held, kRetry leaves it without. The code
  // after the loop depends on this.
  enum class Next { kRetry, kReset, kDone } next = Next::kRetry;
  for (int attempt = 0; attempt < kCsTries && next == Next::kRetry; ++attempt) {
    // A busy semaphore uses up one of the 15 tries, just like a chip found in reset.
    if (take(hw, mask) != VARN_SUCCESS) {
      varn_msec_delay(kCsWaitMs);
      continue;
    }
    std::uint16_t scratch = 0;
    const VARN_STATUS status = varn_read_cs4227(hw, kCsScratch, &scratch);
    if (status == VARN_SUCCESS && scratch == kCsConfigured) {
      next = Next::kDone;
    } else if (status == VARN_SUCCESS && scratch == kCsResetting) {
      // The other port is resetting it: wait for its marker.
      varn_mac_release_swfw_sync(hw, mask);
      varn_msec_delay(kCsWaitMs);
    } else {
      // A failed read and an unknown scratch value both lead here. The semaphore is kept, so the
      // other port cannot start a reset of its own in between.
      next = Next::kReset;
    }
  }
  // The tries ran out without an answer. The port then resets the chip itself, so a "resetting"
  // marker left behind by the other port cannot hold it up forever.
  if (next == Next::kRetry) {
    if (take(hw, mask) != VARN_SUCCESS) return;
    next = Next::kReset;
  }
  if (next == Next::kReset) {
    const VARN_STATUS status = varn_reset_cs4227(hw);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: CS4227 reset failed: %d\n", "varn_check_cs4227", status);
    } else {
      (void)varn_write_cs4227(hw, kCsScratch, kCsResetting);
      // The semaphore is given up for 10 ms while the scratch register says "resetting". A port
      // that gets in during this gap sees the marker and waits instead of resetting the chip
      // again.
      varn_mac_release_swfw_sync(hw, mask);
      varn_msec_delay(10);
      if (take(hw, mask) != VARN_SUCCESS) return;
      (void)varn_write_cs4227(hw, kCsScratch, kCsConfigured);
    }
  }
  // Reached with the semaphore held on all paths; the two early returns come right after a failed
  // take, where there is nothing to release.
  varn_mac_release_swfw_sync(hw, mask);
  varn_msec_delay(hw->eeprom.semaphore_delay_ms);
}

void varn_setup_sfp_pins_Mendoem(VARN_HW* hw) {
  varn_entering("varn_setup_sfp_pins_Mendoem");
  std::uint32_t esdp = varn_rd32(hw, kEsdp);
  // Port 1 alone has bits 1 and 17 cleared and bit 9 set; both ports then lose bits 8 and 16. From
  // 0x00030102 port 1 ends at 0x00000200 and port 0 at 0x00020002.
  if (hw->bus.lan_id == 1) esdp = (esdp & ~((1u << 1) | (1u << 17))) | (1u << 9);
  esdp &= ~((1u << 8) | (1u << 16));
  varn_wr32(hw, kEsdp, esdp);
  // The flush pushes the register write out to the device before the caller goes on to use the
  // pins.
  varn_flush(hw);
}
