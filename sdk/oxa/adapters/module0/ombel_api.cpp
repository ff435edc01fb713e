/*
 * Prepares a hardware record for its MAC family and then forwards public calls to the operation
 * slots of that record. Set-up turns the device id into a MAC type, fills the slots with generic
 * routines, lets one family installer adjust them, and can then run the parameter initialisers.
 * Most wrappers call one slot and return a fixed fallback when it is empty, so
 * ombel_setup_init_funcs has to run before they do useful work. The state they share is the
 * caller's OMBEL_HW; nothing is kept here between calls.
 */
#include "sdk/oxa/adapters/module0/ombel_api.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_faddo.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_kallup.h"
#include "sdk/oxa/adapters/module0/ombel_kelfi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_mobry.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/adapters/module0/ombel_quenzal.h"
#include "sdk/oxa/adapters/module0/ombel_trasp.h"
#include "sdk/oxa/adapters/module0/ombel_vf.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"

// Looks the device id up in the shared id table and stores the type with two platform flags.
// Device id 0x1A6D, for example, gives type 26 with the flash-path flag set and the FPGA flag
// clear, while 0x1A6A gives type 25 with the opposite flags.
OMBEL_STATUS ombel_set_mac_type(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = OmbelMacTypeOfDeviceId(hw->device_id);
  // The lookup uses 0 for an unknown id. Returning here leaves the type and both flags in the
  // record as they were.
  if (type == 0) return OMBEL_ERR_MAC_INIT;
  hw->mac.type = static_cast<OMBEL_MAC_TYPE>(type);
  hw->fpga_platform = OmbelDeviceInGroup(OMBEL_DEVICES_FPGA, hw->device_id);
  hw->flash_path_nvm = OmbelDeviceInGroup(OMBEL_DEVICES_FLASH_PATH, hw->device_id);
  return OMBEL_SUCCESS;
}

namespace {

using Installer = void (*)(OMBEL_HW*);

// The family installer of a MAC type; null for types whose family code is
// not part of this build.
Installer InstallerOf(std::int32_t type) {
  // The range tests below rely on the numeric order of the MAC type enumerators, so a new type
  // inserted inside a range is silently given that family's installer.
  if (type == OMBEL_MAC_MOBRY) return &ombel_init_function_pointers_mobry;
  if (type >= OMBEL_MAC_KALLUP && type <= OMBEL_MAC_GROTHA_REV3) return &ombel_init_function_pointers_kallup;
  if (type == OMBEL_MAC_KELFI || type == OMBEL_MAC_SORVO) return &ombel_init_function_pointers_kelfi;
  if (type >= OMBEL_MAC_TRASP && type <= OMBEL_MAC_WUZEL_REV2) return &ombel_init_function_pointers_trasp;
  if (type >= OMBEL_MAC_FADDO && type <= OMBEL_MAC_PEXER) return &ombel_init_function_pointers_faddo;
  if (type == OMBEL_MAC_QUENZAL) return &ombel_init_function_pointers_quenzal;
  // Virtual functions share one installer although their parents, Jarnel and Fennet, fall in the
  // Hosmi range tested next.
  if (type == OMBEL_MAC_JARNEL_VF || type == OMBEL_MAC_FENNET_VF) return &ombel_init_function_pointers_vf;
  if (type >= OMBEL_MAC_HOSMI && type <= OMBEL_MAC_GASPO) return &ombel_init_function_pointers_hosmi;
  if (type == OMBEL_MAC_PEMBRIX || type == OMBEL_MAC_SIBBEL) return &ombel_init_function_pointers_pembrix;
  if (type == OMBEL_MAC_ZORPA) return &ombel_init_function_pointers_zorpa;
  // One installer covers the whole chipset range, from Wobra8 through the third Hindrak
  // generation.
  if (type >= OMBEL_MAC_WOBRA8LAN && type <= OMBEL_MAC_STELP_HINDRAK3) return &ombel_init_function_pointers_wobra8lan;
  return nullptr;
}

}  // namespace

// Makes a record usable in a fixed order: MAC type, mapped registers, generic slots, family
// installer, then optionally the parameters. With init_params false it stops once the slots are
// filled, so a caller can run the parameter initialisers itself.
OMBEL_STATUS ombel_setup_init_funcs(OMBEL_HW* hw, bool init_params) {
  OMBEL_STATUS status = ombel_set_mac_type(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: ERROR: MAC type could not be set properly.\n");
    return status;
  }
  // Checked before any slot is installed or called, because the operations need mapped registers
  // to work on.
  if (hw->hw_addr == nullptr) {
    OMBEL_MSG("%s: ERROR: Registers not mapped\n");
    return OMBEL_ERR_CONFIG;
  }
  // Generic routines go in first so that the family installer can replace just those that differ.
  // Running them after the installer would overwrite the family's choices.
  ombel_init_mac_ops_generic(hw);
  ombel_init_phy_ops_generic(hw);
  ombel_init_nvm_ops_generic(hw);
  ombel_init_mbx_ops_generic(hw);
  const std::int32_t type = hw->mac.type;
  // The bounds match the types 1 to 37 that the id table can give. If no installer is found, the
  // call fails with the generic slots already in place, so filled slots alone do not prove that
  // set-up succeeded.
  Installer installer = type >= 1 && type <= 37 ? InstallerOf(type) : nullptr;
  if (installer == nullptr) {
    OMBEL_MSG("%s: Hardware not supported\n");
    return OMBEL_ERR_CONFIG;
  }
  installer(hw);
  if (!init_params) return OMBEL_SUCCESS;
  // MAC, NVM, PHY and mailbox parameters are initialised in this order, and the first failure ends
  // the sequence with its status. Parts after the failing one stay uninitialised.
  status = ombel_init_mac_params(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_init_nvm_params(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_init_phy_params(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_init_mbx_params(hw);
}

// Runs the family's MAC initialiser. An empty slot is a configuration error here, unlike in many
// wrappers below, because set-up cannot go on without it.
OMBEL_STATUS ombel_init_mac_params(OMBEL_HW* hw) {
  if (hw->mac.ops.init_mac_params == nullptr) {
    OMBEL_MSG("%s: mac.init_mac_params was NULL\n");
    return OMBEL_ERR_CONFIG;
  }
  const OMBEL_STATUS status = hw->mac.ops.init_mac_params(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: MAC Initialization Error\n");
  return status;
}

OMBEL_STATUS ombel_init_nvm_params(OMBEL_HW* hw) {
  // Set before the slot is tested or called, so the family's initialiser can still choose another
  // delay; the value also stays when this function fails.
  hw->nvm.release_delay_ms = 10;
  if (hw->nvm.ops.init_nvm_params == nullptr) {
    OMBEL_MSG("%s: nvm.init_nvm_params was NULL\n");
    return OMBEL_ERR_CONFIG;
  }
  const OMBEL_STATUS status = hw->nvm.ops.init_nvm_params(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM Initialization Error\n");
  return status;
}

// Passes the family's PHY status on unchanged; the message only adds a trace. An empty slot gives
// OMBEL_ERR_CONFIG.
OMBEL_STATUS ombel_init_phy_params(OMBEL_HW* hw) {
  if (hw->phy.ops.init_phy_params == nullptr) {
    OMBEL_MSG("%s: phy.init_phy_params was NULL\n");
    return OMBEL_ERR_CONFIG;
  }
  const OMBEL_STATUS status = hw->phy.ops.init_phy_params(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: PHY Initialization Error\n");
  return status;
}

// Last step of the parameter set-up, so its status becomes the result of ombel_setup_init_funcs
// when everything before it succeeded.
OMBEL_STATUS ombel_init_mbx_params(OMBEL_HW* hw) {
  if (hw->mbx.ops.init_mbx_params == nullptr) {
    OMBEL_MSG("%s: mbx.init_mbx_params was NULL\n");
    return OMBEL_ERR_CONFIG;
  }
  const OMBEL_STATUS status = hw->mbx.ops.init_mbx_params(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Mailbox Initialization Error\n");
  return status;
}

// ---- wrappers ----

// Calls the slot with the arguments, or gives the fallback for an empty slot.
#define OMBEL_SLOT(ops, slot, fallback, ...) \
  ((hw)->ops.slot != nullptr ? (hw)->ops.slot(hw __VA_OPT__(, ) __VA_ARGS__) : (fallback))
// For slots without a result; an empty one is skipped silently. Both macros use a variable named
// hw from the calling function, so each wrapper must name its parameter that way. With OMBEL_SLOT,
// the arguments phy.ops, read_reg, 0, offset, data call hw->phy.ops.read_reg(hw, offset, data), or
// give 0 if that slot is null. The do-while makes the macro act as one statement.
#define OMBEL_SLOT_VOID(ops, slot, ...) \
  do {                                  \
    if ((hw)->ops.slot != nullptr) (hw)->ops.slot(hw __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)

void ombel_power_up_serdes_link(OMBEL_HW* hw) { OMBEL_SLOT_VOID(mac.ops, power_up_serdes); }
void ombel_shutdown_serdes_link(OMBEL_HW* hw) { OMBEL_SLOT_VOID(mac.ops, shutdown_serdes); }
// A fallback of 0, here and in the wrappers like it, means a caller cannot tell an empty slot from
// a routine that returned 0.
OMBEL_STATUS ombel_set_obff_timer(OMBEL_HW* hw, std::uint32_t timer) {
  return OMBEL_SLOT(mac.ops, set_obff_timer, 0, timer);
}
OMBEL_STATUS ombel_get_bus_info(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, get_bus_info, 0); }
void ombel_clear_vfta(OMBEL_HW* hw) { OMBEL_SLOT_VOID(mac.ops, clear_vfta); }
void ombel_write_vfta(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value) {
  OMBEL_SLOT_VOID(mac.ops, write_vfta, index, value);
}
// Link, reset and hardware initialisation report OMBEL_ERR_CONFIG for an empty slot, so a missing
// routine is not mistaken for work done.
OMBEL_STATUS ombel_check_for_link(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, check_for_link, OMBEL_ERR_CONFIG);
}
OMBEL_STATUS ombel_reset_hw(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, reset_hw, OMBEL_ERR_CONFIG); }
OMBEL_STATUS ombel_init_hw(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, init_hw, OMBEL_ERR_CONFIG); }
OMBEL_STATUS ombel_setup_link(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, setup_link, OMBEL_ERR_CONFIG);
}
// With an empty slot neither speed nor duplex is written, so check the status before using them.
OMBEL_STATUS ombel_get_link_up_info(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  return OMBEL_SLOT(mac.ops, get_link_up_info, OMBEL_ERR_CONFIG, speed, duplex);
}
void ombel_config_collision_dist(OMBEL_HW* hw) { OMBEL_SLOT_VOID(mac.ops, config_collision_dist); }
OMBEL_STATUS ombel_rar_set(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  return OMBEL_SLOT(mac.ops, rar_set, 0, address, index);
}
// Goes directly to the generic hash and not through a slot, so a family installer cannot change it
// by filling one.
std::uint32_t ombel_hash_mc_addr(OMBEL_HW* hw, const std::uint8_t* address) {
  return ombel_hash_mc_addr_generic(hw, address);
}
void ombel_update_mc_addr_list(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count) {
  OMBEL_SLOT_VOID(mac.ops, update_mc_addr_list, list, count);
}
OMBEL_STATUS ombel_setup_led(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, setup_led, 0); }
OMBEL_STATUS ombel_cleanup_led(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, cleanup_led, 0); }
// Although named for a reset, this asks the PHY slots, not the MAC slots.
OMBEL_STATUS ombel_check_reset_block(OMBEL_HW* hw) {
  return OMBEL_SLOT(phy.ops, check_reset_block, 0);
}
OMBEL_STATUS ombel_blink_led(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, blink_led, 0); }
OMBEL_STATUS ombel_led_on(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, led_on, 0); }
OMBEL_STATUS ombel_led_off(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, led_off, 0); }
OMBEL_STATUS ombel_id_led_init(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, id_led_init, 0); }
OMBEL_STATUS ombel_get_cable_length(OMBEL_HW* hw) {
  return OMBEL_SLOT(phy.ops, get_cable_length, 0);
}
OMBEL_STATUS ombel_validate_mdi_setting(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, validate_mdi_setting, 0);
}
// An empty slot returns 0 without writing data, so callers should give the variable a defined
// value beforehand.
OMBEL_STATUS ombel_read_phy_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return OMBEL_SLOT(phy.ops, read_reg, 0, offset, data);
}
OMBEL_STATUS ombel_write_phy_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return OMBEL_SLOT(phy.ops, write_reg, 0, offset, data);
}
OMBEL_STATUS ombel_get_phy_info(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, get_info, 0); }
void ombel_release_phy(OMBEL_HW* hw) { OMBEL_SLOT_VOID(phy.ops, release); }
OMBEL_STATUS ombel_acquire_phy(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, acquire, 0); }
OMBEL_STATUS ombel_cfg_on_link_up(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, cfg_on_link_up, 0); }
OMBEL_STATUS ombel_phy_hw_reset(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, reset, 0); }
OMBEL_STATUS ombel_phy_commit(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, sw_reset, 0); }
// Powers the PHY up before setting up the link. The power-up slot yields no status, so the result
// is that of the link set-up alone, which runs even when the power-up slot is empty.
OMBEL_STATUS ombel_power_up_phy(OMBEL_HW* hw) {
  OMBEL_SLOT_VOID(phy.ops, power_up);
  return ombel_setup_link(hw);
}
void ombel_power_down_phy(OMBEL_HW* hw) { OMBEL_SLOT_VOID(phy.ops, power_down); }
// The fallback is itself a call, but the conditional expression evaluates it only when the slot is
// empty. The address is then loaded from receive address register 0.
OMBEL_STATUS ombel_read_mac_addr(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, read_mac_addr, ombel_load_mac_addr_from_rar0(hw));
}
// The three PBA readers call the generic code directly and have no slot of their own here.
OMBEL_STATUS ombel_read_pba_num(OMBEL_HW* hw, std::uint32_t* number) {
  return ombel_read_pba_num_generic(hw, number);
}
OMBEL_STATUS ombel_read_pba_string(OMBEL_HW* hw, std::uint8_t* buffer, std::uint32_t size) {
  return ombel_read_pba_string_generic(hw, buffer, size);
}
OMBEL_STATUS ombel_read_pba_length(OMBEL_HW* hw, std::uint32_t* length) {
  return ombel_read_pba_length_generic(hw, length);
}
void ombel_reload_nvm(OMBEL_HW* hw) { OMBEL_SLOT_VOID(nvm.ops, reload); }
OMBEL_STATUS ombel_update_nvm_checksum(OMBEL_HW* hw) {
  return OMBEL_SLOT(nvm.ops, update_checksum, OMBEL_ERR_CONFIG);
}
OMBEL_STATUS ombel_validate_nvm_checksum(OMBEL_HW* hw) {
  return OMBEL_SLOT(nvm.ops, validate_checksum, OMBEL_ERR_CONFIG);
}
// Reading without a slot is an error, since data would stay unwritten; the write wrapper below
// returns 0 in that case.
OMBEL_STATUS ombel_read_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                            std::uint16_t* data) {
  return OMBEL_SLOT(nvm.ops, read, OMBEL_ERR_CONFIG, offset, words, data);
}
OMBEL_STATUS ombel_write_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                             std::uint16_t* data) {
  return OMBEL_SLOT(nvm.ops, write, 0, offset, words, data);
}
OMBEL_STATUS ombel_set_d3_lplu_state(OMBEL_HW* hw, bool active) {
  return OMBEL_SLOT(phy.ops, set_d3_lplu_state, 0, active);
}
OMBEL_STATUS ombel_set_d0_lplu_state(OMBEL_HW* hw, bool active) {
  return OMBEL_SLOT(phy.ops, set_d0_lplu_state, 0, active);
}
// An empty slot reads as management mode being off.
bool ombel_check_mng_mode(OMBEL_HW* hw) { return OMBEL_SLOT(mac.ops, check_mng_mode, false); }
OMBEL_STATUS ombel_get_thermal_sensor_data(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, get_thermal_sensor_data, 0);
}
OMBEL_STATUS ombel_init_thermal_sensor_thresh(OMBEL_HW* hw) {
  return OMBEL_SLOT(mac.ops, init_thermal_sensor_thresh, 0);
}
OMBEL_STATUS ombel_check_polarity(OMBEL_HW* hw) { return OMBEL_SLOT(phy.ops, check_polarity, 0); }
void ombel_get_mac_addr(OMBEL_HW* hw, std::uint8_t* address) {
  OMBEL_SLOT_VOID(mac.ops, get_mac_addr, address);
}
void ombel_clear_hw_cntrs(OMBEL_HW* hw) { OMBEL_SLOT_VOID(mac.ops, clear_hw_cntrs); }
// The protected-block wrappers all return OMBEL_ERR_CONFIG for an empty slot and leave the block
// and image arguments untouched in that case.
OMBEL_STATUS ombel_get_protected_block_size(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                            std::uint16_t* image, std::uint32_t image_words) {
  return OMBEL_SLOT(nvm.ops, get_protected_block_size, OMBEL_ERR_CONFIG, block, image, image_words);
}
OMBEL_STATUS ombel_get_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                        std::uint16_t* count, std::uint32_t kind_mask,
                                        std::uint16_t* image, std::uint32_t image_words) {
  return OMBEL_SLOT(nvm.ops, get_protected_blocks, OMBEL_ERR_CONFIG, blocks, count, kind_mask,
                    image, image_words);
}
OMBEL_STATUS ombel_read_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                         std::uint16_t count, std::uint16_t* image,
                                         std::uint32_t image_words) {
  return OMBEL_SLOT(nvm.ops, read_protected_blocks, OMBEL_ERR_CONFIG, blocks, count, image,
                    image_words);
}
OMBEL_STATUS ombel_write_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                          std::uint16_t count, std::uint16_t* image,
                                          std::uint32_t image_words) {
  return OMBEL_SLOT(nvm.ops, write_protected_blocks, OMBEL_ERR_CONFIG, blocks, count, image,
                    image_words);
}
