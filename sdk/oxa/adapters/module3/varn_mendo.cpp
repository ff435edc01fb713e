/*
 * Fills the operation tables for Mendo and MendoEM adapters and implements part of what they point
 * at: media, PHY and link reporting chosen by device id, and NVM access through firmware commands.
 * Initialisation is layered: the _x and _a entry points run varn_init_ops_MendoEM, which runs
 * varn_init_ops_Mendo, which starts from the Yarvel table, so a later assignment replaces an
 * inherited one. NVM routines build a small command block, send it and take the result from the
 * reply, with the software/firmware semaphore held around reads and word writes. Checksum code
 * sums the NVM through those reads; an update then writes the new word and sends a separate commit
 * command. The hw structure carries the shared state: eeprom.size_words bounds the checksum walk,
 * and phy.type steers the link reports.
 */
#include "sdk/oxa/adapters/module3/varn_mendo.h"

#include <algorithm>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendo_misc.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace {

constexpr std::uint32_t kEecFixed = 0x10010;
// First data register of a command's reply. Reply register i is at kHiData + 4 * i and carries two
// NVM words, the lower-numbered word in the low half.
constexpr std::uint32_t kHiData = 0x1580C;
constexpr std::uint8_t kCmdRead = 0x31;
constexpr std::uint8_t kCmdWrite = 0x33;
constexpr std::uint8_t kCmdCommit = 0x36;
constexpr std::uint8_t kNoChecksum = 0xFF;
constexpr std::uint32_t kTimeoutMs = 500;
// The most words one read command asks for, 1024 bytes. Longer reads are split, while the checksum
// code's reads of 66 and at most 256 words each fit in a single command.
constexpr std::uint32_t kMaxReadWords = 512;
constexpr std::uint32_t kAreaWords = 66;
constexpr std::uint16_t kChecksumWord = 0x3F;
// Words of a section held on the stack at a time, so a long section is summed in parts instead of
// needing a buffer of its full length.
constexpr std::uint32_t kSectionChunk = 256;

const VARN_PROTECTED_BLOCK kMendoBlocks[] = {
    {0x09, 0x000001, true, 1, 3, 0xFFFF, nullptr},    {0x0A, 0x000001, true, 1, 3, 0xFFFF, nullptr},
    {0x17, 0x000080, true, 0, 0, 0xFFFF, nullptr},    {0x28, 0x000400, true, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x000800, true, 0, 9, 0xFFFF, nullptr},    {0x30, 0x000040, false, 0, 7, 0xFFFF, nullptr},
    {0x37, 0x000002, true, 0, 6, 0xFFFF, nullptr},    {0x38, 0x000020, false, 0, 1, 0x01EF, nullptr},
    {0x20, 0x001000, true, 0, 0, 0xFFFF, nullptr},    {0x01, 0x000020, false, 0, 1, 0x8F0A, nullptr},
    {0x06, 0x004000, true, 4, 4, 0xFFFF, nullptr},    {0x06, 0x000020, true, 16, 2, 0xFFFF, nullptr},
    {0x06, 0x000020, true, 28, 1, 0xFFFF, nullptr},   {0x07, 0x008000, true, 2, 1, 0x0008, nullptr},
    {0x08, 0x008000, true, 2, 1, 0x0008, nullptr},    {0x09, 0x010000, true, 4, 2, 0xFFFF, nullptr},
    {0x0A, 0x010000, true, 4, 2, 0xFFFF, nullptr},    {0x09, 0x020000, true, 6, 1, 0xFFFF, nullptr},
    {0x0A, 0x020000, true, 6, 1, 0xFFFF, nullptr},    {0x10, 0x040000, false, 0, 1, 0xFFFF, nullptr},
    {0x2C, 0x080000, false, 0, 1, 0xFFFF, nullptr},   {0x2F, 0x100000, true, 0, 512, 0xFFFF, nullptr},
    {0x06, 0x200000, true, 8, 1, 0x0001, nullptr},    {0x06, 0x002000, true, 10, 1, 0x0020, nullptr},
    {0x06, 0x000020, true, 2, 1, 0xFFFF, nullptr},    {0x06, 0x000020, true, 32, 1, 0xFFFF, nullptr},
    {0x07, 0x008000, true, 0, 2, 0xFFFF, nullptr},    {0x08, 0x008000, true, 0, 2, 0xFFFF, nullptr},
    {0x09, 0x000020, true, 0, 1, 0xFFFF, nullptr},    {0x0A, 0x000020, true, 0, 1, 0xFFFF, nullptr},
    {0x25, 0x000020, false, 0, 2, 0xFFFF, nullptr},
};
// Adding or dropping a row stops the build until this count is changed too, which catches an
// accidental edit of the table.
static_assert(sizeof(kMendoBlocks) / sizeof(kMendoBlocks[0]) == 31);

constexpr std::uint32_t kMediaUnknown = 0;
constexpr std::uint32_t kMediaFiber = 1;
constexpr std::uint32_t kMediaCopper = 4;
constexpr std::uint32_t kMediaBackplane = 5;
constexpr std::uint32_t kPhyKr = 4;
constexpr std::uint32_t kPhyKx4 = 5;
constexpr std::uint32_t kPhyXfi = 6;
constexpr std::uint32_t kPhyExternalCopper = 7;
constexpr std::uint32_t kPhyCopper1gC22 = 8;
constexpr std::uint32_t kPhySfpFallback = 26;
constexpr std::uint32_t kPhyKx1g = 27;
constexpr std::uint32_t kPhyFirmware1g = 28;
// Bit of phy.nw_mng_if_sel that makes a KR port on VARN_MAC_MENDOEM_A report 2.5 Gb alone; it is
// tested before the device id, so it wins over the 1 Gb-only device.
constexpr std::uint32_t kMngIfSel2_5g = 1u << 20;

template <std::size_t N>
bool role(const std::uint16_t (&group)[N], const VARN_HW* hw) {
  return VarnDeviceInGroup(group, hw->device_id);
}

// The port's own PHY bit of the software/firmware sync.
std::uint32_t port_phy_bit(const VARN_HW* hw) { return hw->bus.lan_id != 0 ? 0x4u : 0x2u; }

// Without a hook, bus.lan_id keeps the value it had.
void set_lan_id(VARN_HW* hw) {
  if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
}

// Puts b0 in the lowest byte, so pack(0x31, 0x00, 0x06, 0xFF) gives 0xFF060031. The cast on b3
// matters: a byte promotes to int, and shifting 0xFF left by 24 would reach the sign bit.
std::uint32_t pack(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return b0 | (b1 << 8) | (b2 << 16) | (static_cast<std::uint32_t>(b3) << 24);
}

// A Shadow RAM read command for `words` words at `offset` (16 bytes).
void build_read(std::uint32_t* block, std::uint32_t offset, std::uint32_t words) {
  // The command addresses bytes while callers count words, hence the doubling. Address and length
  // go out high byte first: word 0x3F becomes byte address 0x7E and block[1] is 0x7E000000, and
  // 512 words become 0x400 bytes and block[2] is 0x00000004.
  const std::uint32_t address = offset * 2;
  const std::uint32_t bytes = words * 2;
  block[0] = pack(kCmdRead, 0x00, 0x06, kNoChecksum);
  block[1] = pack(static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                  static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address));
  block[2] = pack(static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes), 0, 0);
  block[3] = 0;
}

}  // namespace

// Overrides the Yarvel table, so the Yarvel call has to come first. Its status is kept and
// returned at the end, which means the Mendo entries are installed even when that call reports an
// error.
VARN_STATUS varn_init_ops_Mendo(VARN_HW* hw) {
  varn_entering("varn_init_ops_Mendo");
  const VARN_STATUS status = varn_init_ops_Yarvel(hw);
  varn_init_mendo_misc_ops(hw);
  // The MendoEM roles are handled here already because varn_init_ops_MendoEM builds on this
  // function and does not touch the LED entries again.
  if (role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) {
    hw->mac.ops.led_on = nullptr;
    hw->mac.ops.led_off = nullptr;
  }
  if (role(VARN_ROLE_MENDOEM_COPPER_10G, hw)) {
    hw->mac.ops.led_on = varn_led_on_t_Mendoem;
    hw->mac.ops.led_off = varn_led_off_t_Mendoem;
  }
  if (hw->device_id == VARN_DEV_ID_MENDO_FIXED_LINK) hw->mac.fixed_link_model = true;
  hw->mac.ops.get_up_to_tc_map = varn_get_user_priority_map_generic;
  VARN_EEPROM_OPERATIONS& eeprom = hw->eeprom.ops;
  eeprom.init_params = varn_init_eeprom_params_Mendo;
  eeprom.read = varn_read_ee_hostif_Mendo;
  eeprom.read_buffer = varn_read_ee_hostif_buffer_Mendo;
  eeprom.write = varn_write_ee_hostif_Mendo;
  eeprom.write_buffer = varn_write_ee_hostif_buffer_Mendo;
  eeprom.validate_checksum = varn_validate_eeprom_checksum_Mendo;
  eeprom.update_checksum = varn_update_eeprom_checksum_Mendo;
  eeprom.calc_checksum = varn_calc_eeprom_checksum_Mendo;
  eeprom.get_protected_blocks = varn_get_protected_blocks_Mendo;
  return status;
}

// Starts from the Mendo table, clears the entries this MAC does not offer and installs its own. A
// null entry means the operation is absent, so code that calls through the table has to allow for
// that.
VARN_STATUS varn_init_ops_MendoEM(VARN_HW* hw) {
  varn_entering("varn_init_ops_MendoEM");
  const VARN_STATUS status = varn_init_ops_Mendo(hw);
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.get_thermal_sensor_data = nullptr;
  mac.init_thermal_sensor_thresh = nullptr;
  mac.bypass_rw = nullptr;
  mac.bypass_valid_rd = nullptr;
  mac.bypass_set = nullptr;
  mac.bypass_rd_eep = nullptr;
  mac.get_san_mac_addr = nullptr;
  mac.set_san_mac_addr = nullptr;
  mac.get_wwn_prefix = nullptr;
  mac.get_fcoe_boot_status = nullptr;
  mac.disable_sec_rx_path = nullptr;
  mac.enable_sec_rx_path = nullptr;
  mac.read_autoneg_control = nullptr;
  mac.write_autoneg_control = nullptr;
  hw->mac.thermal_sensors_present = false;
  hw->bus.type = 4;
  mac.get_bus_info = varn_get_bus_info_Mendoem;
  mac.get_media_type = varn_get_media_type_Mendoem;
  mac.get_link_capabilities = varn_get_link_capabilities_Mendoem;
  mac.get_supported_physical_layer = varn_get_supported_physical_layer_Mendoem;
  mac.setup_sfp = varn_setup_sfp_modules_Mendoem;
  mac.reset_hw = varn_reset_hw_Mendoem;
  // The media type comes from the device id alone, so it can be asked for before the PHY is
  // identified. The call also has a side effect: for a KX 1G device it sets phy.type.
  mac.setup_fc = varn_get_media_type_Mendoem(hw) == kMediaCopper ? varn_setup_fc_generic : varn_setup_fc_Mendoem;
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  phy.init = varn_init_phy_ops_Mendoem;
  phy.identify = varn_identify_phy_Mendoem;
  // These role blocks must follow the general assignments above, since they replace or clear
  // entries that were just set. The firmware-managed role gets a working setup_fc back only in
  // varn_init_ops_MendoEM_a.
  if (role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw)) {
    phy.identify = varn_identify_phy_fw_Mendoem;
    mac.setup_fc = nullptr;
    phy.set_phy_power = nullptr;
    phy.get_firmware_version = nullptr;
  }
  if (role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) {
    mac.setup_fc = nullptr;
    phy.set_phy_power = nullptr;
  }
  if (varn_get_media_type_Mendoem(hw) != kMediaCopper) phy.set_phy_power = nullptr;
  if (hw->device_id == VARN_DEV_ID_MENDOEM_X_FIXED_LINK || hw->device_id == VARN_DEV_ID_MENDOEM_A_FIXED_LINK) {
    hw->mac.fixed_link_model = true;
  }
  // Puts back the Yarvel parameter routine that varn_init_ops_Mendo replaced; the other Mendo NVM
  // entries, including the reads and the checksum, stay in place.
  hw->eeprom.ops.init_params = varn_init_eeprom_params_Yarvel;
  return status;
}

VARN_STATUS varn_init_ops_MendoEM_x(VARN_HW* hw) {
  varn_entering("varn_init_ops_MendoEM_x");
  const VARN_STATUS status = varn_init_ops_MendoEM(hw);
  hw->mac.ops.read_gemdrak_sb_reg = varn_read_gemdrak_sb_reg_mendo;
  hw->mac.ops.write_gemdrak_sb_reg = varn_write_gemdrak_sb_reg_mendo;
  hw->mac.ops.acquire_swfw_sync = varn_acquire_swfw_sync_Mendoem;
#if OXA_PHY_OWNERSHIP_EX
  // The kept form is this port's own acquire (with the port-1 I2C select pin).
  hw->mac.ops.acquire_swfw_sync_keep = varn_acquire_swfw_sync_Mendoem;
#endif
  hw->mac.ops.release_swfw_sync = varn_release_swfw_sync_Mendoem;
  hw->link.ops.read_link = varn_read_link_Mendoem;
  hw->link.ops.read_link_unlocked = varn_read_link_unlocked_Mendoem;
  hw->link.ops.write_link = varn_write_link_Mendoem;
  hw->link.ops.write_link_unlocked = varn_write_link_unlocked_Mendoem;
  hw->link.i2c_addr = 0xBE;
  // Repeats the clearing of setup_fc done by the common layer and also removes the EEE and LED
  // link entries for this role.
  if (role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) {
    hw->mac.ops.setup_fc = nullptr;
    hw->mac.ops.setup_eee = nullptr;
    hw->mac.ops.init_led_link_act = nullptr;
  }
  return status;
}

VARN_STATUS varn_init_ops_MendoEM_a(VARN_HW* hw) {
  varn_entering("varn_init_ops_MendoEM_a");
  const VARN_STATUS status = varn_init_ops_MendoEM(hw);
#if OXA_PHY_OWNERSHIP_EX
  hw->mac.ops.acquire_swfw_sync_keep = varn_acquire_swfw_sync_Mendoa_keep;
#endif
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  // KX 1G devices use the same sideband accessors as the _x variant; the other devices of this
  // variant use the mendoa pair.
  const bool window = role(VARN_ROLE_MENDOEM_KX_1G, hw);
  mac.read_gemdrak_sb_reg = window ? varn_read_gemdrak_sb_reg_mendo : varn_read_gemdrak_sb_reg_mendoa;
  mac.write_gemdrak_sb_reg = window ? varn_write_gemdrak_sb_reg_mendo : varn_write_gemdrak_sb_reg_mendoa;
  mac.acquire_swfw_sync = varn_acquire_swfw_sync_Mendoa;
  mac.release_swfw_sync = varn_release_swfw_sync_Mendoa;
  // Fiber ports never negotiate pause here.
  const std::uint32_t media = varn_get_media_type_Mendoem(hw);
  if (media == kMediaFiber) {
    mac.setup_fc = nullptr;
    mac.fc_autoneg = varn_fc_autoneg_off_mendoem_a;
  } else if (media == kMediaBackplane) {
    mac.fc_autoneg = varn_fc_autoneg_backplane_mendoem_a;
    mac.setup_fc = varn_setup_fc_backplane_mendoem_a;
  }
  // This role has copper media, so neither branch above applied and setup_fc is still null from
  // the common layer. A 10G copper port, in contrast, matches nothing here and keeps
  // varn_setup_fc_generic. EEE starts out advertising everything it supports, 1 Gb and 100 Mb.
  if (role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw)) {
    mac.fc_autoneg = varn_fc_autoneg_sgmii_mendoem_a;
    mac.setup_fc = varn_setup_fc_fw_Mendoem;
    mac.setup_eee = varn_setup_eee_fw_Mendoem;
    hw->phy.eee_supported = VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB;
    hw->phy.eee_advertised = hw->phy.eee_supported;
  }
  return status;
}

// Maps the device id to a media type and yields kMediaUnknown when no role matches. It is not a
// pure query: varn_identify_phy_Mendoem has no branch for KX 1G, so that role depends on the
// phy.type assignment made here.
std::uint32_t varn_get_media_type_Mendoem(VARN_HW* hw) {
  if (role(VARN_ROLE_MENDOEM_KR, hw) || role(VARN_ROLE_MENDOEM_KX4, hw) || role(VARN_ROLE_MENDOEM_XFI, hw))
    return kMediaBackplane;
  if (role(VARN_ROLE_MENDOEM_KX_1G, hw)) {
    hw->phy.type = kPhyKx1g;
    return kMediaBackplane;
  }
  if (role(VARN_ROLE_MENDOEM_SFP_RETIMER, hw) || role(VARN_ROLE_MENDOEM_SFP, hw)) return kMediaFiber;
  if (role(VARN_ROLE_MENDOEM_COPPER_10G, hw) || role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw) ||
      role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw))
    return kMediaCopper;
  return kMediaUnknown;
}

// Reports the speeds as a bit mask. Apart from the fixed-link case it relies on hw->phy fields, so
// identification has to run first; this function does not start it. The order of the tests
// matters: a fixed link overrides what the PHY says, and fiber is settled before phy.type is
// looked at.
VARN_STATUS varn_get_link_capabilities_Mendoem(VARN_HW* hw, std::uint32_t* speed, bool* autoneg) {
  varn_entering("varn_get_link_capabilities_Mendoem");
  if (hw->mac.fixed_link_model) {
    *speed = VARN_LINK_SPEED_1GB;
    *autoneg = false;
    return VARN_SUCCESS;
  }
  if (hw->phy.type == kPhyFirmware1g) {
    *speed = hw->phy.supported_speeds;
    *autoneg = true;
    return VARN_SUCCESS;
  }
  if (hw->phy.media_type == kMediaFiber) {
    *autoneg = false;
    // Module types 11 to 14 are limited to 1 Gb. Any other type counts as 10 Gb, with 1 Gb added
    // when the module is marked as dual speed.
    if (hw->phy.sfp_type >= 11 && hw->phy.sfp_type <= 14) {
      *speed = VARN_LINK_SPEED_1GB;
    } else {
      *speed = hw->phy.dual_speed_module ? VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB : VARN_LINK_SPEED_10GB;
    }
    return VARN_SUCCESS;
  }
  *autoneg = true;
  switch (hw->phy.type) {
    case kPhyKr:
      if (hw->mac.type == VARN_MAC_MENDOEM_A) {
        if ((hw->phy.nw_mng_if_sel & kMngIfSel2_5g) != 0) *speed = VARN_LINK_SPEED_2_5GB;
        else if (hw->device_id == VARN_DEV_ID_MENDOEM_A_KR_1G_ONLY) *speed = VARN_LINK_SPEED_1GB;
        else *speed = VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB;
      } else {
        *speed = VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB;
      }
      break;
    case kPhyKx4: *speed = VARN_LINK_SPEED_2_5GB | VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB; break;
    case kPhyCopper1gC22:
    case kPhyKx1g: *speed = VARN_LINK_SPEED_1GB; break;
    default: *speed = VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB; break;
  }
  return VARN_SUCCESS;
}

// Returns a mask of physical layers, or 0 for a PHY type it does not know. It identifies the PHY
// first but ignores the status, so after a failure the answer follows whatever phy.type and
// phy.media_type then hold.
std::uint64_t varn_get_supported_physical_layer_Mendoem(VARN_HW* hw) {
  varn_entering("varn_get_supported_physical_layer_Mendoem");
  (void)varn_identify_phy(hw);
  // Either source is enough to take the SFP path: the recorded media type or the one derived from
  // the device id.
  if (hw->phy.media_type == kMediaFiber || varn_get_media_type_Mendoem(hw) == kMediaFiber)
    return varn_get_supported_phy_sfp_layer_generic(hw);
  switch (hw->phy.type) {
    case kPhyKr:
      if (hw->mac.type == VARN_MAC_MENDOEM_A) {
        if ((hw->phy.nw_mng_if_sel & kMngIfSel2_5g) != 0) return 0x10000;
        if (hw->device_id == VARN_DEV_ID_MENDOEM_A_KR_1G_ONLY) return 0x200;
      }
      return 0xA00;
    case kPhyXfi: return 0xA00;
    case kPhyKx4: return 0x280;
    case kPhyExternalCopper: {
      // The read status is dropped, so ability starts at 0 and a read that stores nothing yields
      // no layers. A value of 0x24 has bits 2 and 5 set and gives 0x3.
      std::uint16_t ability = 0;
      std::uint64_t layers = 0;
      (void)varn_read_phy_reg(hw, 0x000B, 1, &ability);
      if ((ability & (1u << 2)) != 0) layers |= 0x1;
      if ((ability & (1u << 5)) != 0) layers |= 0x2;
      return layers;
    }
    case kPhyCopper1gC22: return 0x2;
    case kPhyKx1g: return 0x200;
    case kPhyFirmware1g: {
      // Translates speed bits into layer bits one by one, because the two masks are laid out
      // differently: 1 Gb plus 100 Mb gives 0x2 | 0x4 = 0x6.
      std::uint64_t layers = 0;
      if ((hw->phy.supported_speeds & VARN_LINK_SPEED_1GB) != 0) layers |= 0x2;
      if ((hw->phy.supported_speeds & VARN_LINK_SPEED_100MB) != 0) layers |= 0x4;
      if ((hw->phy.supported_speeds & VARN_LINK_SPEED_10MB) != 0) layers |= 0x8000;
      return layers;
    }
    default: return 0;
  }
}

VARN_STATUS varn_identify_phy_Mendoem(VARN_HW* hw) {
  varn_entering("varn_identify_phy_Mendoem");
  // Must come before the firmware-managed branch, where port_phy_bit reads bus.lan_id to choose
  // between masks 0x2 and 0x4.
  set_lan_id(hw);
  (void)varn_read_mng_if_sel_mendoem(hw);
  if (role(VARN_ROLE_MENDOEM_KR, hw)) hw->phy.type = kPhyKr;
  else if (role(VARN_ROLE_MENDOEM_KX4, hw)) hw->phy.type = kPhyKx4;
  else if (role(VARN_ROLE_MENDOEM_XFI, hw)) hw->phy.type = kPhyXfi;
  else if (role(VARN_ROLE_MENDOEM_COPPER_1G_C22, hw)) hw->phy.type = kPhyCopper1gC22;
  else if (role(VARN_ROLE_MENDOEM_COPPER_1G_FW, hw)) {
    hw->phy.type = kPhyFirmware1g;
    // The bit is ORed in, so identifying the PHY again leaves the mask as it was.
    hw->phy.semaphore_mask |= port_phy_bit(hw);
  } else if (role(VARN_ROLE_MENDOEM_SFP_RETIMER, hw)) {
    // Pins and retimer are dealt with before the module is identified, and only the module's
    // status is returned.
    varn_setup_sfp_pins_Mendoem(hw);
    varn_check_cs4227(hw);
    return varn_identify_sfp_module_Mendoem(hw);
  } else if (role(VARN_ROLE_MENDOEM_SFP, hw)) {
    const VARN_STATUS status = varn_identify_sfp_module_Mendoem(hw);
    // The fallback type is recorded for this device, but the failure status is still returned, so
    // callers see both.
    if (status != VARN_SUCCESS && hw->device_id == VARN_DEV_ID_MENDOEM_A_SFP_EXTERNAL_PHY)
      hw->phy.type = kPhySfpFallback;
    return status;
  } else if (role(VARN_ROLE_MENDOEM_COPPER_10G, hw)) {
    return varn_identify_phy_generic(hw);
  }
  // Also reached by roles with no branch above, such as KX 1G; phy.type is then left unchanged and
  // success is returned.
  return VARN_SUCCESS;
}

// Reads no bus state: speed and width are reported as zero, and only the port number is refreshed.
VARN_STATUS varn_get_bus_info_Mendoem(VARN_HW* hw) {
  varn_entering("varn_get_bus_info_Mendoem");
  hw->bus.speed = 0;
  hw->bus.width = 0;
  set_lan_id(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_init_eeprom_params_Mendo(VARN_HW* hw) {
  varn_entering("varn_init_eeprom_params_Mendo");
  // Makes the call cheap to repeat: once a type is recorded, neither the delay nor the size is
  // worked out again.
  if (hw->eeprom.type != VARN_EEPROM_UNKNOWN) return VARN_SUCCESS;
  hw->eeprom.semaphore_delay_ms = 10;
  hw->eeprom.type = VARN_EEPROM_FLASH;
  const std::uint32_t eec = varn_rd32(hw, kEecFixed);
  // Bits 11 to 14 hold the size as a power of two, offset by 6. A field of 8 gives 1 << 14 = 16384
  // words.
  hw->eeprom.size_words = static_cast<std::uint16_t>(1u << (((eec >> 11) & 0xF) + 6));
  varn_debug("%s: Eeprom params: type = %d, size = %d\n", "varn_init_eeprom_params_Mendo",
             static_cast<int>(hw->eeprom.type), hw->eeprom.size_words);
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_ee_hostif_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  varn_entering("varn_read_ee_hostif_Mendo");
  std::uint32_t block[4];
  build_read(block, offset, 1);
  // Both semaphores are held until the reply has been read, because the result sits in registers
  // shared by host commands. If the acquire fails nothing is sent and *data is left untouched; the
  // same goes for *data when the command fails.
  VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM | VARN_SYNC_MNG);
  if (status != VARN_SUCCESS) return status;
  status = varn_hic_unlocked(hw, block, sizeof(block), kTimeoutMs);
  if (status == VARN_SUCCESS) *data = static_cast<std::uint16_t>(varn_rd32(hw, kHiData));
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM | VARN_SYNC_MNG);
  return status;
}

// Holds the semaphores across all chunks, so the whole range is read under one acquisition. With
// words at 0 no command is sent and the acquire's success is returned. If a later chunk fails,
// data already contains the earlier ones.
VARN_STATUS varn_read_ee_hostif_buffer_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                             std::uint16_t* data) {
  varn_entering("varn_read_ee_hostif_buffer_Mendo");
  VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM | VARN_SYNC_MNG);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read buffer - semaphore failed\n", "varn_read_ee_hostif_buffer_Mendo");
    return status;
  }
  std::uint32_t done = 0;
  while (done < words) {
    // For 1000 words the loop sends two commands, for 512 and then 488 words. The second starts at
    // offset + 512.
    const std::uint32_t chunk = std::min<std::uint32_t>(words - done, kMaxReadWords);
    std::uint32_t block[4];
    build_read(block, offset + done, chunk);
    status = varn_hic_unlocked(hw, block, sizeof(block), kTimeoutMs);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: Host interface command failed\n", "varn_read_ee_hostif_buffer_Mendo");
      break;
    }
    // Each register gives two words, and the count is rounded up for an odd chunk. With 5 words
    // three registers are read, and the check below drops the high half of the third, which would
    // otherwise be stored past the end of data.
    for (std::uint32_t i = 0; i < (chunk + 1) / 2; ++i) {
      const std::uint32_t value = varn_rd32(hw, kHiData + 4 * i);
      data[done + 2 * i] = static_cast<std::uint16_t>(value);
      if (2 * i + 1 < chunk) data[done + 2 * i + 1] = static_cast<std::uint16_t>(value >> 16);
    }
    done += chunk;
  }
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM | VARN_SYNC_MNG);
  return status;
}

// Sends one word and takes no EEPROM semaphore itself; both callers here hold it. The address goes
// out high byte first but the data low byte first: 0x1234 for word 0x3F gives block[1] =
// 0x7E000000 and block[3] = 0x00001234.
VARN_STATUS varn_write_ee_hostif_data_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  varn_entering("varn_write_ee_hostif_data_Mendo");
  const std::uint32_t address = static_cast<std::uint32_t>(offset) * 2;
  std::uint32_t block[4] = {
      pack(kCmdWrite, 0x00, 0x0A, kNoChecksum),
      pack(static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)),
      pack(0x00, 0x02, 0, 0),
      pack(static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8), 0, 0),
  };
  const VARN_STATUS status = varn_host_interface_command(hw, block, sizeof(block), kTimeoutMs, false);
  if (status != VARN_SUCCESS) return status;
  // The firmware's verdict on the write is in the reply status.
  return varn_get_hi_status(hw, nullptr);
}

VARN_STATUS varn_write_ee_hostif_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  varn_entering("varn_write_ee_hostif_Mendo");
  // Whatever the acquire returned is replaced by VARN_ERR_SWFW_SYNC, whereas the buffer form below
  // passes the acquire's own status on.
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) {
    varn_debug("%s: write ee hostif failed to get semaphore", "varn_write_ee_hostif_Mendo");
    return VARN_ERR_SWFW_SYNC;
  }
  const VARN_STATUS status = varn_write_ee_hostif_data_Mendo(hw, offset, data);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

// Sends one command per word under a single acquisition. It stops at the first failure, and the
// words before it stay written. No commit is sent here; that is varn_update_flash_Mendo's job.
VARN_STATUS varn_write_ee_hostif_buffer_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                              std::uint16_t* data) {
  varn_entering("varn_write_ee_hostif_buffer_Mendo");
  VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM write buffer - semaphore failed\n", "varn_write_ee_hostif_buffer_Mendo");
    return status;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    status = varn_write_ee_hostif_data_Mendo(hw, static_cast<std::uint16_t>(offset + i), data[i]);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: Eeprom buffered write failed\n", "varn_write_ee_hostif_buffer_Mendo");
      varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
      return status;
    }
  }
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return VARN_SUCCESS;
}

// Sends the commit command, a single word 0xFF000036. Success needs both the command to go through
// and the reply status to be good.
VARN_STATUS varn_update_flash_Mendo(VARN_HW* hw) {
  varn_entering("varn_update_flash_Mendo");
  std::uint32_t block[1] = {pack(kCmdCommit, 0x00, 0x00, kNoChecksum)};
  const VARN_STATUS status = varn_host_interface_command(hw, block, sizeof(block), kTimeoutMs, false);
  if (status != VARN_SUCCESS) return status;
  return varn_get_hi_status(hw, nullptr);
}

// Adds one section to *sum, wrapping at 16 bits. A nonzero fixed_size sums that many words from
// pointer; zero means the first word holds the length and is itself left out. With a buffer the
// words come from it, otherwise they are read from the NVM in parts. An error during a later part
// leaves *sum partly advanced, so the caller must discard it.
VARN_STATUS varn_checksum_ptr_mendo(VARN_HW* hw, std::uint16_t pointer, std::uint16_t fixed_size, std::uint16_t* sum,
                                    const std::uint16_t* buffer, std::uint32_t buffer_words) {
  std::uint16_t local[kSectionChunk];
  const std::uint16_t* area = nullptr;
  const std::uint32_t size = hw->eeprom.size_words;
  std::uint32_t at = pointer;
  std::uint32_t area_words = 0;
  if (buffer == nullptr) {
    // Only words that exist are read: at most up to the end of the NVM.
    area_words = std::min<std::uint32_t>(kSectionChunk, size > at ? size - at : 0);
    if (area_words == 0) return VARN_ERR_PARAM;
    const VARN_STATUS status = varn_read_ee_hostif_buffer_Mendo(hw, static_cast<std::uint16_t>(at),
                                                                static_cast<std::uint16_t>(area_words), local);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: Failed to read EEPROM image\n", "varn_checksum_ptr_mendo");
      return status;
    }
    area = local;
  } else {
    if (at >= buffer_words) return VARN_ERR_PARAM;
    area = buffer + at;
    area_words = buffer_words - at;
  }
  std::uint32_t start = 0;
  std::uint32_t length = fixed_size;
  if (fixed_size == 0) {
    start = 1;
    length = area[0];
    // An empty, blank or overlong section counts as absent: it adds nothing and is not an error.
    if (length == 0 || length == 0xFFFF || at + length >= size) return VARN_SUCCESS;
  }
  // This bound is what keeps the loop from reaching the refill step when a buffer is given.
  if (buffer != nullptr && at + start + length > buffer_words) return VARN_ERR_PARAM;
  std::uint32_t index = start;
  while (length > 0) {
    // Example: a section at 0x100 whose first word is 600, in an NVM large enough. The first read
    // brings 256 words and sums 255 of them, skipping the length; refills at 0x200 and 0x300 then
    // bring 256 and 89 words, making 600.
    if (index == area_words) {
      // Past the words read so far (only without a buffer: a buffer holds
      // the whole section): read the next part.
      at += area_words;
      area_words = std::min<std::uint32_t>({length, kSectionChunk, size > at ? size - at : 0});
      if (area_words == 0) return VARN_ERR_PARAM;
      const VARN_STATUS status = varn_read_ee_hostif_buffer_Mendo(hw, static_cast<std::uint16_t>(at),
                                                                  static_cast<std::uint16_t>(area_words), local);
      if (status != VARN_SUCCESS) {
        varn_debug("%s: Failed to read EEPROM image\n", "varn_checksum_ptr_mendo");
        return status;
      }
      index = 0;
    }
    *sum = static_cast<std::uint16_t>(*sum + area[index]);
    ++index;
    --length;
  }
  return VARN_SUCCESS;
}

// Sums words 0 to 65 except the checksum word, then the sections reached through pointers. The
// parameters are set up first because size_words bounds every pointer. The result is 0 to 0xFFFF
// on success; callers take a negative value as an error status. A supplied buffer must hold at
// least the 66 words.
std::int32_t varn_calc_checksum_Mendo(VARN_HW* hw, const std::uint16_t* buffer, std::uint32_t buffer_words) {
  varn_entering("varn_calc_checksum_Mendo");
  (void)varn_init_eeprom_params(hw);
  std::uint16_t local[kAreaWords];
  const std::uint16_t* area = local;
  if (buffer == nullptr) {
    const VARN_STATUS status = varn_read_ee_hostif_buffer_Mendo(hw, 0, kAreaWords, local);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: Failed to read EEPROM image\n", "varn_calc_checksum_Mendo");
      return status;
    }
  } else {
    if (buffer_words < kAreaWords) return VARN_ERR_PARAM;
    area = buffer;
  }
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < kAreaWords; ++i) {
    if (i != kChecksumWord) sum = static_cast<std::uint16_t>(sum + area[i]);
  }
  // Words 2 to 14 except 4 and 5 are section pointers. Zero, 0xFFFF or a pointer beyond the NVM
  // means no section. Pointers 6, 7 and 8 lead to sections of fixed length, 36, 8 and 8 words; the
  // others start with their own length.
  for (std::uint32_t i = 2; i <= 14; ++i) {
    if (i == 4 || i == 5) continue;
    const std::uint16_t pointer = area[i];
    if (pointer == 0 || pointer == 0xFFFF || pointer >= hw->eeprom.size_words) continue;
    const std::uint16_t fixed = i == 6 ? 36 : (i == 7 || i == 8) ? 8 : 0;
    const VARN_STATUS status = varn_checksum_ptr_mendo(hw, pointer, fixed, &sum, buffer, buffer_words);
    if (status != VARN_SUCCESS) return status;
  }
  // Chosen so that the sum plus the stored word equals 0xBABA modulo 0x10000. A sum of 0x1234
  // gives 0xA886, and 0xC000 wraps to 0xFABA. The cast also keeps a valid result from being
  // negative.
  return static_cast<std::uint16_t>(0xBABA - sum);
}

std::int32_t varn_calc_eeprom_checksum_Mendo(VARN_HW* hw) { return varn_calc_checksum_Mendo(hw, nullptr, 0); }

VARN_STATUS varn_validate_eeprom_checksum_Mendo(VARN_HW* hw, std::uint16_t* checksum) {
  varn_entering("varn_validate_eeprom_checksum_Mendo");
  // Only the status of this read matters: it shows that the NVM answers before the longer
  // calculation starts.
  std::uint16_t word = 0;
  VARN_STATUS status = varn_read_eeprom(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_validate_eeprom_checksum_Mendo");
    return status;
  }
  const std::int32_t computed = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw)
                                                                        : VARN_NOT_IMPLEMENTED;
  // The computed value and the error codes share one return type, so a failure is passed on here
  // before the value is treated as a checksum.
  if (computed < 0 || computed == VARN_NOT_IMPLEMENTED) return computed;
  std::uint16_t stored = 0;
  status = varn_read_ee_hostif_Mendo(hw, kChecksumWord, &stored);
  if (status == VARN_SUCCESS) {
    if (stored != static_cast<std::uint16_t>(computed)) {
      varn_debug("%s: Invalid EEPROM checksum\n", "varn_validate_eeprom_checksum_Mendo");
      status = VARN_ERR_EEPROM_CHECKSUM;
    }
    // Filled in on a mismatch too, so the caller can see the value that was expected.
    if (checksum != nullptr) *checksum = static_cast<std::uint16_t>(computed);
  }
  return status;
}

VARN_STATUS varn_update_eeprom_checksum_Mendo(VARN_HW* hw) {
  varn_entering("varn_update_eeprom_checksum_Mendo");
  std::uint16_t word = 0;
  VARN_STATUS status = varn_read_ee_hostif_Mendo(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_update_eeprom_checksum_Mendo");
    return status;
  }
  // The order is calculate, write, commit. Any failure ends the sequence, so a commit is only sent
  // after the checksum word was written successfully.
  const std::int32_t computed = varn_calc_checksum_Mendo(hw, nullptr, 0);
  if (computed < 0) return computed;
  status = varn_write_ee_hostif_Mendo(hw, kChecksumWord, static_cast<std::uint16_t>(computed));
  if (status != VARN_SUCCESS) return status;
  return varn_update_flash_Mendo(hw);
}

VARN_STATUS varn_get_protected_blocks_Mendo(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                            std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words) {
  varn_entering("varn_get_protected_blocks_Mendo");
  // Only count is checked here; the other arguments go to the shared table routine as they are.
  if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  return varn_get_protected_blocks_from_table(hw, kMendoBlocks, sizeof(kMendoBlocks) / sizeof(kMendoBlocks[0]),
                                              blocks, count, type_mask, image, image_words);
}
