// Hosmi family set-up: the installer and the MAC and NVM params
// initialisers, SW_FW_SYNC resource ownership and the PHY and NVM ownership
// built on it, the two reset sequences, the configuration-done wait,
// init_hw, counters, the MAC address, collision distance, the LED default
// and the receive-FIFO flush.
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"

namespace {

constexpr std::uint32_t kCtrlMacReset = 0x04000000;
constexpr std::uint32_t kCtrlDeviceReset = 0x20000000;
constexpr std::uint32_t kStatusDeviceResetDone = 0x00100000;
// Bits 11 to 14, a four-bit field, so the shifted value runs from 0 to 15.
constexpr std::uint32_t kEecdSizeMask = 0x7800;
constexpr std::uint32_t kEecdSizeShift = 11;
constexpr std::uint32_t kEecdWideSpi = 0x400;
constexpr std::uint32_t kEecdAutoRead = 0x100;
// Lottu has one error bit, which is acknowledged by writing it back as 1.
constexpr std::uint32_t kEecdLottuError = 0x8000;
// Fennet reports errors in bits 15 to 17 and has a separate clear bit, 18, so the two families
// need different acknowledge writes.
constexpr std::uint32_t kEecdFennetErrors = 0x38000;
constexpr std::uint32_t kEecdFennetErrorClear = 0x40000;
constexpr std::uint32_t kCollisionDistCtrl = 0x0404;
constexpr std::uint32_t kSerdesCtrl = 0x0024;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
// Queue 0's register; the others follow at steps of 0x100, which puts queue 3 at 0x2B28.
constexpr std::uint32_t kRxQueueCtrl = 0x2828;
constexpr std::uint32_t kRxQueueEnable = 0x02000000;
constexpr std::uint32_t kPcsCounter = 0x4228;
constexpr std::uint32_t kRxAuxA = 0x5004;
constexpr std::uint32_t kRxFeatureCtrl = 0x5008;
constexpr std::uint32_t kMngCtrl = 0x5820;
constexpr std::uint32_t kPcieCtrl = 0x5B00;
constexpr std::uint32_t kIndirectCtrlA = 0x5B44;
constexpr std::uint32_t kIndirectCtrlB = 0x5B48;
constexpr std::uint32_t kIndirectCtrlC = 0x5B4C;
constexpr std::uint32_t kUta = 0xA000;

// Statistics read once more by the counter clear (some twice).
constexpr std::uint32_t kHosmiCounters[] = {
    0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC,
    0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8, 0x40BC, 0x4100, 0x4124, 0x4104,
    0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120, 0x402C, 0x403C, 0x40FC, 0x4104, 0x4108, 0x410C,
    0x4110, 0x411C, 0x4118, 0x4124, 0x4128, 0x412C, 0x4130, 0x4134, 0x4138};

// One 8-bit write made through a 32-bit control register: reg names that register, offset the
// location behind it and data the byte to store.
struct ScriptWrite {
  std::uint32_t reg;
  std::uint8_t offset;
  std::uint8_t data;
};
// Applied from first to last by ombel_reset_init_script_hosmi, so the order of the entries is the
// order of the writes.
constexpr ScriptWrite kResetInitScript[] = {
    {kSerdesCtrl, 0x00, 0x0C},    {kSerdesCtrl, 0x01, 0x78},    {kSerdesCtrl, 0x1B, 0x23},
    {kSerdesCtrl, 0x23, 0x15},    {kIndirectCtrlB, 0x14, 0x00}, {kIndirectCtrlB, 0x10, 0x00},
    {kIndirectCtrlA, 0x00, 0xEC}, {kIndirectCtrlA, 0x61, 0xDF}, {kIndirectCtrlA, 0x34, 0x05},
    {kIndirectCtrlA, 0x2F, 0x81}, {kIndirectCtrlC, 0x02, 0x47}, {kIndirectCtrlC, 0x14, 0x00},
    {kIndirectCtrlC, 0x10, 0x00}};

// Maps the PCI function number to the resource bit of its PHY. Function 0 and numbers above 3 both
// end up on PHY0.
std::uint16_t PhyResourceOf(const OMBEL_HW* hw) {
  switch (hw->bus.function) {
    case 1: return OMBEL_HOSMI_SWFW_PHY1;
    case 2: return OMBEL_HOSMI_SWFW_PHY2;
    case 3: return OMBEL_HOSMI_SWFW_PHY3;
    default: return OMBEL_HOSMI_SWFW_PHY0;
  }
}

// Goes through the installed slot so that Pembrix, Zorpa and Hosmi parts get their own
// implementation. An empty slot counts as a failed acquire, so the caller does not go on as if it
// owned the resource.
OMBEL_STATUS AcquireThroughSlot(OMBEL_HW* hw, std::uint16_t mask) {
  return hw->mac.ops.acquire_swfw_sync != nullptr ? hw->mac.ops.acquire_swfw_sync(hw, mask)
                                                  : OMBEL_ERR_SWFW_SYNC;
}

void ReleaseThroughSlot(OMBEL_HW* hw, std::uint16_t mask) {
  if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, mask);
}

}  // namespace

// Installs just the four initialisers and runs none of them. The remaining slots are filled when
// those are called, so they have to run before the operations are used.
void ombel_init_function_pointers_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_hosmi;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_hosmi;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_hosmi;
  hw->mbx.ops.init_mbx_params = &ombel_init_mbx_params_pf;
}

// Media detection comes first because the setup_media_link choice further down reads
// hw->phy.media_type. Its result is ignored, so a failed detection does not stop the set-up.
OMBEL_STATUS ombel_init_mac_params_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = hw->mac.type;
  OMBEL_HOSMI_DEV_SPEC& dev_data = hw->dev_spec.hosmi;
  (void)ombel_detect_media_type_hosmi(hw);

  hw->mac.mc_table_size = 128;
  // A size of 0 makes the UTA loop in ombel_init_hw_hosmi do nothing on plain Hosmi parts.
  hw->mac.unicast_table_size = type == OMBEL_MAC_HOSMI ? 0 : 128;
  switch (type) {
    case OMBEL_MAC_JARNEL:
    case OMBEL_MAC_LOTTU: hw->mac.rx_addr_count = 24; break;
    case OMBEL_MAC_FENNET:
    case OMBEL_MAC_GASPO: hw->mac.rx_addr_count = 32; break;
    default: hw->mac.rx_addr_count = 16; break;
  }
  // This and the later range tests depend on the numeric order of the MAC type values; a new type
  // has to be placed with that order in mind.
  if (type >= OMBEL_MAC_FENNET) dev_data.eee_off = false;
  if (type >= OMBEL_MAC_PEMBRIX) dev_data.sem_force_release_once = true;

  hw->mac.mng_firmware_present = true;
  hw->mac.fwsm_present = true;
  // True when at least one of FWSM bits 1 to 3 is set: 0x4 gives true, while 0x1 gives false.
  hw->mac.arc_subsystem_ok = (ombel_rd32(hw, OMBEL_FWSM) & 0xE) != 0;

  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_pcie_generic;
  // Types up to Jarnel take the plain MAC reset; later ones take the sequence that can also reset
  // the whole device.
  ops.reset_hw = type <= OMBEL_MAC_JARNEL ? &ombel_reset_hw_hosmi : &ombel_reset_hw_lottu;
  if (type == OMBEL_MAC_PEMBRIX || type == OMBEL_MAC_SIBBEL)
    ops.init_hw = &ombel_init_hw_pembrix;
  else if (type == OMBEL_MAC_ZORPA)
    ops.init_hw = &ombel_init_hw_zorpa;
  else
    ops.init_hw = &ombel_init_hw_hosmi;
  ops.setup_link = &ombel_setup_link_generic;
  ops.setup_media_link = hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER ? &ombel_setup_copper_link_hosmi
                                                                       : &ombel_setup_serdes_link_hosmi;
  // Has to follow the media-based choice, because it replaces that choice on types after Sibbel
  // whatever the media type is.
  if (type > OMBEL_MAC_SIBBEL) ops.setup_media_link = &ombel_setup_copper_link_zorpa;
  ops.shutdown_serdes = &ombel_shutdown_serdes_link_hosmi;
  ops.power_up_serdes = &ombel_power_up_serdes_link_hosmi;
  ops.check_for_link = &ombel_check_for_link_hosmi;
  ops.get_link_up_info = &ombel_get_link_up_info_hosmi;
  ops.read_mac_addr = &ombel_read_mac_addr_hosmi;
  ops.config_collision_dist = &ombel_config_collision_dist_hosmi;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_hosmi;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  if (type == OMBEL_MAC_FENNET || type == OMBEL_MAC_GASPO) {
    ops.write_vfta = &ombel_write_vfta_fennet;
    ops.clear_vfta = &ombel_clear_vfta_fennet;
  } else {
    ops.write_vfta = &ombel_write_vfta_generic;
    ops.clear_vfta = &ombel_clear_vfta_generic;
  }
  // Earlier types keep whatever the slot held before this call.
  if (type >= OMBEL_MAC_LOTTU) ops.validate_mdi_setting = &ombel_validate_mdi_setting_crossover_generic;
  ops.id_led_init = &ombel_id_led_init_generic;
  ops.blink_led = &ombel_blink_led_generic;
  ops.setup_led = &ombel_setup_led_generic;
  ops.cleanup_led = &ombel_cleanup_led_generic;
  ops.led_on = &ombel_led_on_generic;
  ops.led_off = &ombel_led_off_generic;
  ops.get_thermal_sensor_data = &ombel_get_thermal_sensor_data_generic;
  ops.init_thermal_sensor_thresh = &ombel_init_thermal_sensor_thresh_generic;
  // PHY ownership and the device-reset resource both reach these slots through the helpers at the
  // top of the file, so acquire and release must come from the same family.
  if (type == OMBEL_MAC_PEMBRIX || type == OMBEL_MAC_SIBBEL) {
    ops.acquire_swfw_sync = &ombel_acquire_swfw_sync_pembrix;
    ops.release_swfw_sync = &ombel_release_swfw_sync_pembrix;
  } else if (type > OMBEL_MAC_SIBBEL) {
    ops.acquire_swfw_sync = &ombel_acquire_swfw_sync_zorpa;
    ops.release_swfw_sync = &ombel_release_swfw_sync_zorpa;
  } else {
    ops.acquire_swfw_sync = &ombel_acquire_swfw_sync_hosmi;
    ops.release_swfw_sync = &ombel_release_swfw_sync_hosmi;
  }

  hw->mac.device_quirk = OmbelDeviceInGroup(OMBEL_DEVICES_HOSMI_QUIRK, hw->device_id);
  // This function does not assign set_lan_function, so the call happens only if the slot was
  // filled beforehand.
  if (ops.set_lan_function != nullptr) ops.set_lan_function(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_INFO& nvm = hw->nvm;
  const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  // The field is a power of two offset by 6: a field of 2 gives exponent 8, hence 256 words.
  std::uint32_t exponent = ((eecd & kEecdSizeMask) >> kEecdSizeShift) + 6;
  // word_count is 16 bits wide, and 1 << 16 would be truncated to 0. The cap holds the size at
  // 0x8000 words for fields of 9 and above.
  if (exponent > 15) exponent = 15;
  nvm.word_count = static_cast<std::uint16_t>(1u << exponent);

  if (hw->mac.type >= OMBEL_MAC_PEMBRIX) {
    nvm.type = OMBEL_NVM_FLASH;
  } else {
    nvm.opcode_bits = 8;
    nvm.delay_us = 1;
    bool wide = (eecd & kEecdWideSpi) != 0;
    // An override of 1 forces the narrow layout and 2 the wide one; other values leave the choice
    // to the EECD bit.
    if (nvm.override == 1) wide = false;
    if (nvm.override == 2) wide = true;
    nvm.page_size = wide ? 32 : 8;
    nvm.address_bits = wide ? 16 : 8;
    // Comes after the width-based choice because the largest size uses 128-byte pages with either
    // address width.
    if (nvm.word_count == 0x8000) nvm.page_size = 128;
    nvm.type = OMBEL_NVM_SPI;
  }

  OMBEL_NVM_OPERATIONS& ops = nvm.ops;
  ops.acquire = &ombel_acquire_nvm_hosmi;
  ops.release = &ombel_release_nvm_hosmi;
  // Because of the cap above, the SPI path is taken at exactly 0x8000 words, and smaller parts
  // read through EERD.
  ops.read = nvm.word_count < 0x8000 ? &ombel_read_nvm_eerd : &ombel_read_nvm_spi;
  ops.write = &ombel_write_nvm_spi;
  // The checksum pair is chosen together so that update writes the layout that validate expects.
  switch (hw->mac.type) {
    case OMBEL_MAC_LOTTU:
      ops.validate_checksum = &ombel_validate_nvm_checksum_lottu;
      ops.update_checksum = &ombel_update_nvm_checksum_lottu;
      break;
    case OMBEL_MAC_FENNET:
    case OMBEL_MAC_GASPO:
      ops.validate_checksum = &ombel_validate_nvm_checksum_fennet;
      ops.update_checksum = &ombel_update_nvm_checksum_fennet;
      break;
    default:
      ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
      ops.update_checksum = &ombel_update_nvm_checksum_generic;
      break;
  }
  ops.valid_led_default = &ombel_valid_led_default_hosmi;
  if (hw->mac.type == OMBEL_MAC_JARNEL) ops.get_protected_blocks = &ombel_get_protected_blocks_jarnel;
  if (hw->mac.type >= OMBEL_MAC_LOTTU && hw->mac.type <= OMBEL_MAC_GASPO)
    ops.get_protected_blocks = &ombel_get_protected_blocks_lottu;
  return OMBEL_SUCCESS;
}

// ---- SW_FW_SYNC ----

OMBEL_STATUS ombel_acquire_swfw_sync_hosmi(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  // Acquire and release are given the same semaphore getter, so both guard their change to the
  // shared register with the same lock.
  return ombel_acquire_swfw_sync_bounded(hw, mask, OMBEL_HOSMI_SWFW_ATTEMPTS, __func__, &ombel_get_hw_semaphore_generic);
}

void ombel_release_swfw_sync_hosmi(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_bounded(hw, mask, __func__, &ombel_get_hw_semaphore_generic);
}

// Uses the slot, unlike the NVM functions below, which call the Hosmi implementation directly.
OMBEL_STATUS ombel_acquire_phy_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return AcquireThroughSlot(hw, PhyResourceOf(hw));
}

void ombel_release_phy_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The resource is worked out again from bus.function, so that number must not change between
  // acquire and release.
  ReleaseThroughSlot(hw, PhyResourceOf(hw));
}

// Ownership is taken in two stages: the SW_FW_SYNC resource first, then the generic NVM grant.
// Leftover error bits are cleared in between, while the resource is already held.
OMBEL_STATUS ombel_acquire_nvm_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_acquire_swfw_sync_hosmi(hw, OMBEL_HOSMI_SWFW_NVM);
  if (status != OMBEL_SUCCESS) return status;
  if (hw->mac.type == OMBEL_MAC_FENNET) {
    const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
    if ((eecd & kEecdFennetErrors) != 0) {
      // The other EECD bits are written back as read; only the clear bit is added.
      ombel_wr32(hw, OMBEL_EECD, eecd | kEecdFennetErrorClear);
      OMBEL_MSG("%s: Nvm bit banging access error detected and cleared.\n");
    }
  }
  if (hw->mac.type == OMBEL_MAC_LOTTU) {
    const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
    if ((eecd & kEecdLottuError) != 0) {
      ombel_wr32(hw, OMBEL_EECD, eecd | kEecdLottuError);
      OMBEL_MSG("%s: Nvm bit banging access error detected and cleared.\n");
    }
  }
  status = ombel_acquire_nvm_generic(hw);
  // A failed grant gives the resource back here, so the caller must call the release function only
  // after success.
  if (status != OMBEL_SUCCESS) ombel_release_swfw_sync_hosmi(hw, OMBEL_HOSMI_SWFW_NVM);
  return status;
}

void ombel_release_nvm_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Undone in the reverse order of acquire, so the grant is dropped while the resource still keeps
  // other owners out.
  ombel_release_nvm_generic(hw);
  ombel_release_swfw_sync_hosmi(hw, OMBEL_HOSMI_SWFW_NVM);
}

OMBEL_STATUS ombel_get_cfg_done_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t bit = 18;
  // Functions 1 to 3 watch bits 19 to 21; function 0 and others watch bit 18.
  if (hw->bus.function >= 1 && hw->bus.function <= 3) bit = 18u + hw->bus.function;
  bool done = false;
  // Polls up to 100 times with a 1 ms pause, about 100 ms at worst. Running out is logged and
  // success is still returned, so callers cannot detect the timeout from the status.
  for (int i = 0; i < 100; ++i) {
    if ((ombel_rd32(hw, kMngCfgStatus) & (1u << bit)) != 0) {
      done = true;
      break;
    }
    ombel_msec_delay(1);
  }
  if (!done) OMBEL_MSG("%s: MNG configuration cycle has not completed.\n");
  // With the auto-read bit clear, the PHY has not been configured from the NVM, so this PHY type
  // gets its settings from a script.
  if ((ombel_rd32(hw, OMBEL_EECD) & kEecdAutoRead) == 0 && hw->phy.type == ombel_phy_pandrel_3)
    (void)ombel_phy_init_script_pandrel3(hw);
  return OMBEL_SUCCESS;
}

// ---- resets ----

OMBEL_STATUS ombel_set_pcie_completion_timeout_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t value = ombel_rd32(hw, kPcieCtrl);
  // The 0x1000 default goes in only when bits 12 to 15 are zero and bit 18 is clear. Thus 0x10000
  // becomes 0x1000, 0x12000 becomes 0x2000 and 0x40000 stays as it is.
  if ((value & 0xF000) == 0 && (value & 0x40000) == 0) value |= 0x1000;
  value &= ~0x10000u;
  ombel_wr32(hw, kPcieCtrl, value);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_reset_init_script_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The other types that share the reset sequence return here with success and no writes.
  if (hw->mac.type != OMBEL_MAC_HOSMI) return OMBEL_SUCCESS;
  OMBEL_MSG("%s: Running reset init script for Hosmi\n");
  // The status of a write is dropped, so one failure does not stop the rest of the script.
  for (const ScriptWrite& w : kResetInitScript) (void)ombel_write_8bit_ctrl_reg_generic(hw, w.reg, w.offset, w.data);
  return OMBEL_SUCCESS;
}

namespace {

void QuiesceForReset(OMBEL_HW* hw) {
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // Interrupts are masked before receive and transmit are stopped, so the shutdown itself raises
  // none.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 8);
  // Pushes the posted writes out to the device, so that the 10 ms wait starts after they have
  // arrived.
  ombel_flush(hw);
  ombel_msec_delay(10);
}

}  // namespace

OMBEL_STATUS ombel_reset_hw_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failure is only logged, since the reset has to go ahead even with bus mastering still
  // active.
  if (ombel_disable_pcie_master_generic(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: PCI-E Master disable polling has failed.\n");
  (void)ombel_set_pcie_completion_timeout_hosmi(hw);
  QuiesceForReset(hw);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: Issuing a global reset to MAC\n");
  // The bit is added to the current CTRL value, which keeps the other settings in the write that
  // starts the reset.
  ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlMacReset);
  if (ombel_get_auto_rd_done_generic(hw) != OMBEL_SUCCESS) OMBEL_MSG("%s: Auto Read Done did not complete\n");
  // The script stands in for the NVM load, so it runs only when the auto-read bit is clear after
  // the reset.
  if ((ombel_rd32(hw, OMBEL_EECD) & kEecdAutoRead) == 0) (void)ombel_reset_init_script_hosmi(hw);
  // The reset can undo the earlier mask, so interrupts are masked again, and reading ICR then
  // discards causes that are already pending.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  return ombel_check_alt_mac_addr_generic(hw);
}

OMBEL_STATUS ombel_reset_hw_lottu(OMBEL_HW* hw) {
  OMBEL_ENTER();
  bool device_reset = hw->dev_spec.hosmi.device_reset_request;
  // The request is used up at once, so a device reset that cannot be carried out is not tried
  // again by the next call.
  hw->dev_spec.hosmi.device_reset_request = false;
  // Lottu itself gets the MAC reset even when a device reset was requested.
  if (hw->mac.type == OMBEL_MAC_LOTTU) device_reset = false;
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  if (ombel_disable_pcie_master_generic(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: PCI-E Master disable polling has failed.\n");
  QuiesceForReset(hw);
  // Without the shared resource the request falls back to a MAC reset, which needs no such
  // ownership.
  if (device_reset && AcquireThroughSlot(hw, OMBEL_HOSMI_SWFW_DEVICE_RESET) != OMBEL_SUCCESS) device_reset = false;
  // Remembers ownership apart from the kind of reset issued: if the status bit below is already
  // set, a MAC reset is issued while the resource is still held and must be released.
  const bool resource_held = device_reset;
  if (device_reset && (ombel_rd32(hw, OMBEL_STATUS_REG) & kStatusDeviceResetDone) == 0)
    ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlDeviceReset);
  else
    ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlMacReset);
  // One device ID must not be read straight after the reset write, so it relies on the 5 ms delay
  // alone.
  if (hw->device_id != OMBEL_DEV_ID_LOTTU_NO_RESET_FLUSH) ombel_flush(hw);
  ombel_msec_delay(5);
  if (ombel_get_auto_rd_done_generic(hw) != OMBEL_SUCCESS) OMBEL_MSG("%s: Auto Read Done did not complete\n");
  ombel_wr32(hw, OMBEL_STATUS_REG, ombel_rd32(hw, OMBEL_STATUS_REG) | kStatusDeviceResetDone);
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  if (ombel_reset_mdicnfg_lottu(hw) != OMBEL_SUCCESS) OMBEL_MSG("%s: Could not reset MDICNFG based on EEPROM\n");
  const OMBEL_STATUS result = ombel_check_alt_mac_addr_generic(hw);
  // Released only after the MDICNFG and address steps, and before returning whatever the address
  // check reported.
  if (resource_held) ReleaseThroughSlot(hw, OMBEL_HOSMI_SWFW_DEVICE_RESET);
  return result;
}

// ---- initialisation and housekeeping ----

OMBEL_STATUS ombel_init_hw_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failed LED set-up is logged and does not affect the returned status.
  if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: Error initializing identification LED\n");
  OMBEL_MSG("%s: Initializing the IEEE VLAN\n");
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  // The address filters are put into a known state before setup_link runs, so old entries are gone
  // when the link comes up.
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) ombel_wr32_array(hw, OMBEL_MTA, i, 0);
  OMBEL_MSG("%s: Zeroing the UTA\n");
  for (std::uint32_t i = 0; i < hw->mac.unicast_table_size; ++i) ombel_wr32_array(hw, kUta, i, 0);
  const OMBEL_STATUS result =
      hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  hw->dev_spec.hosmi.frame_limit = 1500;
  // Comes last so that events counted during link set-up do not show in later statistics.
  ombel_clear_hw_cntrs_hosmi(hw);
  return result;
}

void ombel_clear_hw_cntrs_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  // These registers clear when read, so the values are thrown away.
  for (std::uint32_t reg : kHosmiCounters) (void)ombel_rd32(hw, reg);
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES || hw->dev_spec.hosmi.sgmii_in_use)
    (void)ombel_rd32(hw, kPcsCounter);
}

OMBEL_STATUS ombel_read_mac_addr_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The alternate-address check runs before RAR 0 is read, so that the address loaded is the one
  // in force. If it fails, the address held in hw is not reloaded here.
  const OMBEL_STATUS status = ombel_check_alt_mac_addr_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_load_mac_addr_from_rar0(hw);
}

void ombel_config_collision_dist_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Clears bits 10 to 19 and stores 63 there, since 63 << 10 is 0xFC00. A register value of
  // 0x00040000 becomes 0x0000FC00.
  ombel_wr32(hw, kCollisionDistCtrl, (ombel_rd32(hw, kCollisionDistCtrl) & 0xFFF003FF) | 0xFC00);
  ombel_flush(hw);
}

OMBEL_STATUS ombel_valid_led_default_hosmi(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  const OMBEL_STATUS status =
      hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, 4, 1, data) : OMBEL_ERR_CONFIG;
  // Forces the blank pattern after a failed read, so that data still receives a usable default
  // while the failure is returned.
  if (status != OMBEL_SUCCESS) *data = 0xFFFF;
  // 0x0000 and 0xFFFF both count as unprogrammed. A word of 0xFFFF turns into 0x1118 on internal
  // SerDes and 0x8911 on other media; a word such as 0x8911 passes through unchanged.
  if (*data == 0x0000 || *data == 0xFFFF)
    *data = hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES ? 0x1118 : 0x8911;
  return status;
}

void ombel_rx_fifo_flush_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t feature = ombel_rd32(hw, kRxFeatureCtrl) | 0x10000;
  ombel_wr32(hw, kRxFeatureCtrl, feature);
  // The register write above applies to every type; the flush itself runs only on plain Hosmi with
  // bit 17 of kMngCtrl set.
  if (hw->mac.type != OMBEL_MAC_HOSMI || (ombel_rd32(hw, kMngCtrl) & 0x20000) == 0) return;
  std::uint32_t queues[4];
  for (std::uint32_t q = 0; q < 4; ++q) {
    // The full register is saved before the enable bit is cleared, so a queue that was off stays
    // off after the restore.
    queues[q] = ombel_rd32(hw, kRxQueueCtrl + 0x100 * q);
    ombel_wr32(hw, kRxQueueCtrl + 0x100 * q, queues[q] & ~kRxQueueEnable);
  }
  bool disabled = false;
  // Allows ten passes of 1 ms. The four registers are ORed together, so a single queue still
  // enabled keeps the loop going. A timeout is logged and the flush carries on.
  for (int pass = 0; pass < 10 && !disabled; ++pass) {
    ombel_msec_delay(1);
    std::uint32_t any = 0;
    for (std::uint32_t q = 0; q < 4; ++q) any |= ombel_rd32(hw, kRxQueueCtrl + 0x100 * q);
    disabled = (any & kRxQueueEnable) == 0;
  }
  if (!disabled) OMBEL_MSG("%s: Queue disable timed out after 10ms\n");
  ombel_wr32(hw, kRxFeatureCtrl, feature & ~0x40000u);
  const std::uint32_t aux = ombel_rd32(hw, kRxAuxA);
  ombel_wr32(hw, kRxAuxA, 0);
  const std::uint32_t rctl = ombel_rd32(hw, OMBEL_RCTL);
  // Drops bits 1 and 2 and sets bit 5: 0x8006 becomes 0x8020. The next two writes differ only in
  // bit 1, giving 0x8020 and then 0x8022, so the receiver is switched off and on with the queues
  // disabled.
  const std::uint32_t flushing = (rctl & ~0x6u) | 0x20;
  ombel_wr32(hw, OMBEL_RCTL, flushing);
  ombel_wr32(hw, OMBEL_RCTL, flushing | 0x2);
  ombel_flush(hw);
  // Gives the FIFO time to drain before the saved settings return.
  ombel_msec_delay(2);
  // The queues are restored ahead of RCTL, so they are ready when normal reception resumes.
  for (std::uint32_t q = 0; q < 4; ++q) ombel_wr32(hw, kRxQueueCtrl + 0x100 * q, queues[q]);
  ombel_wr32(hw, OMBEL_RCTL, rctl);
  ombel_flush(hw);
  ombel_wr32(hw, kRxAuxA, aux);
  // Puts bit 18 back as it was found and keeps the 0x10000 set on entry. The reads that follow
  // discard the error counts the flush produced.
  ombel_wr32(hw, kRxFeatureCtrl, feature);
  (void)ombel_rd32(hw, 0x40AC);
  (void)ombel_rd32(hw, 0x40A0);
  (void)ombel_rd32(hw, 0x4010);
}
