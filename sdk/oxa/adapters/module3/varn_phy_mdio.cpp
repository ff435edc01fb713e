// PHY identification, the generic PHY soft reset and the default PHY
// operation set of the 10G hardware code (see varn_phy.h).
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

// Clause-45 devices and registers used here.
constexpr std::uint32_t kDevPmaPmd = 1;
constexpr std::uint32_t kDevPhyXs = 4;
constexpr std::uint32_t kRegControl = 0;
constexpr std::uint32_t kRegIdHigh = 2;
constexpr std::uint32_t kRegIdLow = 3;
constexpr std::uint32_t kRegExtAbility = 11;
constexpr std::uint32_t kRegExternalResetDone = 0xCC02;   // device 1, PHY type 7
constexpr std::uint16_t kControlSoftReset = 0x8000;
constexpr std::uint16_t kAbility10GBaseT = 1u << 2;
constexpr std::uint16_t kAbility1000BaseT = 1u << 5;
constexpr int kResetPolls = 30;
constexpr std::uint32_t kManc = 0x042D0;
constexpr std::uint32_t kMancVeto = 1u << 0;
constexpr std::uint32_t kFixedPhyAddressShift = 3;   // nw_mng_if_sel bits 7:3
constexpr std::uint32_t kFixedPhyAddressMask = 0x1F;
constexpr std::uint32_t kMendoDefaultPhyId = 0x01540223;

// Both bounds are inclusive, and a single ID is written with first equal to last. varn_get_phy_id
// clears the low four bits of an ID, so an ID it reads ends in 0; the 0x01540223 row serves the
// default ID that varn_identify_phy_generic fills in.
struct IdRow {
  std::uint32_t first, last, type;
};
constexpr IdRow kIds[] = {
    {0x0043A400, 0x0043A400, VARN_PHY_COPPER_B},
    {0x00A19410, 0x00A19410, VARN_PHY_TN},
    {0x01410DD0, 0x01410DD0, VARN_PHY_COPPER_1G},
    {0x01410EA0, 0x01410EA0, VARN_PHY_COPPER_1G},
    {0x01540200, 0x01540200, VARN_PHY_COPPER},
    {0x01540220, 0x01540221, VARN_PHY_COPPER},
    {0x01540223, 0x01540223, VARN_PHY_COPPER},
    {0x03A1B420, 0x03A1B420, VARN_PHY_COPPER},
    {0x01540240, 0x01540242, VARN_PHY_EXTERNAL_COPPER},
    {0x01540250, 0x01540252, VARN_PHY_EXTERNAL_COPPER},
    {0x03429050, 0x03429050, VARN_PHY_NL},
};

// Goes through the operation table, so a replaced read_reg is honoured. With no read_reg set,
// value is left alone, which is why callers here preset it to 0.
VARN_STATUS ReadReg(VARN_HW* hw, std::uint32_t reg, std::uint32_t dev, std::uint16_t* value) {
  if (hw->phy.ops.read_reg == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_reg(hw, reg, dev, value);
}

}  // namespace

// Gives the operation table its starting entries. varn_init_ops_sulvek calls this first and
// replaces entries afterwards; calling it later would undo those replacements.
VARN_STATUS varn_init_phy_ops_generic(VARN_HW* hw) {
  varn_entering("varn_init_phy_ops_generic");
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  phy.identify = varn_identify_phy_generic;
  phy.identify_sfp = varn_identify_module_generic;
  phy.reset = varn_reset_phy_generic;
  phy.read_reg = varn_read_phy_reg_generic;
  phy.write_reg = varn_write_phy_reg_generic;
  phy.read_reg_mdi = varn_read_phy_reg_mdi;
  phy.write_reg_mdi = varn_write_phy_reg_mdi;
  phy.setup_link = varn_setup_phy_link_generic;
  phy.setup_link_speed = varn_setup_phy_link_speed_generic;
  // There is no generic link check, so this stays null until a type-specific set-up fills it, as
  // varn_init_phy_ops_sulvek does for the TN type.
  phy.check_link = nullptr;
  phy.get_firmware_version = varn_get_phy_firmware_version_generic;
  phy.check_overtemp = varn_tn_check_overtemp;
  phy.read_i2c_byte = varn_read_i2c_byte_locked;
  phy.write_i2c_byte = varn_write_i2c_byte_locked;
  phy.read_i2c_sff8472 = varn_read_i2c_diag_generic;
  phy.read_i2c_eeprom = varn_read_i2c_eeprom_generic;
  phy.write_i2c_eeprom = varn_write_i2c_eeprom_generic;
  phy.i2c_bus_clear = varn_i2c_bus_clear;
  phy.read_i2c_byte_unlocked = varn_read_i2c_byte_nolock;
  phy.write_i2c_byte_unlocked = varn_write_i2c_byte_nolock;
  hw->phy.sfp_type = VARN_SFP_UNKNOWN;
  return VARN_SUCCESS;
}

// An ID outside the table yields VARN_PHY_NOT_IDENTIFIED, which varn_probe_phy takes as its cue to
// look at the ability register. The table's ranges do not overlap, so row order has no effect.
std::uint32_t varn_get_phy_type_from_id(std::uint32_t phy_id) {
  std::uint32_t type = VARN_PHY_NOT_IDENTIFIED;
  for (const IdRow& row : kIds)
    if (phy_id >= row.first && phy_id <= row.last) type = row.type;
  varn_debug("%s: phy type found is %d\n", "varn_get_phy_type_from_id", static_cast<int>(type));
  return type;
}

// Stores the address in hw->phy before reading, and leaves it there even when nothing answers;
// callers rely on this on success and must clean up after a failure.
bool varn_validate_phy_addr(VARN_HW* hw, std::uint32_t address) {
  hw->phy.mdio_addr = address;
  std::uint16_t high = 0;
  (void)ReadReg(hw, kRegIdHigh, kDevPmaPmd, &high);
  varn_debug("%s: PHY ID HIGH is 0x%04X\n", "varn_validate_phy_addr", high);
  // A read that fails without writing leaves 0, and an MDIO bus with no device driving it reads as
  // all ones, so both values mean that no PHY is present.
  if (high != 0 && high != 0xFFFF) return true;
  varn_debug("%s: Unable to validate PHY address 0x%04X\n", "varn_validate_phy_addr", address);
  return false;
}

// Splits the two ID registers into an ID and a revision: high 0x0154 with low 0x0223 gives ID
// 0x01540220 and revision 3. If the second read fails, the ID may hold only its upper half, so
// check the status before using it.
VARN_STATUS varn_get_phy_id(VARN_HW* hw) {
  std::uint16_t high = 0, low = 0;
  VARN_STATUS status = ReadReg(hw, kRegIdHigh, kDevPmaPmd, &high);
  if (status == VARN_SUCCESS) {
    hw->phy.id = static_cast<std::uint32_t>(high) << 16;
    status = ReadReg(hw, kRegIdLow, kDevPmaPmd, &low);
    hw->phy.id |= low & 0xFFF0u;
    hw->phy.revision = low & 0xFu;
  }
  varn_debug("%s: PHY_ID_HIGH 0x%04X, PHY_ID_LOW 0x%04X\n", "varn_get_phy_id", high, low);
  return status;
}

// On a true return hw->phy holds the address, ID, revision and a type other than
// VARN_PHY_NOT_IDENTIFIED. On false the type is unchanged, but mdio_addr has already been
// overwritten.
bool varn_probe_phy(VARN_HW* hw, std::uint32_t address) {
  if (!varn_validate_phy_addr(hw, address)) return false;
  if (varn_get_phy_id(hw) != VARN_SUCCESS) return false;
  hw->phy.type = varn_get_phy_type_from_id(hw->phy.id);
  // A PHY that answers with an unlisted ID is still accepted. Either copper ability bit makes it
  // UNKNOWN_COPPER; neither bit, or a failed read that leaves 0, makes it GENERIC.
  if (hw->phy.type == VARN_PHY_NOT_IDENTIFIED) {
    std::uint16_t ability = 0;
    (void)ReadReg(hw, kRegExtAbility, kDevPmaPmd, &ability);
    hw->phy.type = (ability & (kAbility10GBaseT | kAbility1000BaseT)) != 0 ? VARN_PHY_UNKNOWN_COPPER : VARN_PHY_GENERIC;
  }
  return true;
}

VARN_STATUS varn_identify_phy_generic(VARN_HW* hw) {
  varn_entering("varn_identify_phy_generic");
  // Done ahead of the early return below, so the semaphore mask gets set even when the type is
  // already known.
  if (hw->phy.semaphore_mask == 0) hw->phy.semaphore_mask = hw->bus.lan_id == 1 ? VARN_SYNC_PHY1 : VARN_SYNC_PHY0;
  // A known type is kept, so repeated calls cost no MDIO traffic. Set the type back to
  // VARN_PHY_NOT_IDENTIFIED to force a new search.
  if (hw->phy.type != VARN_PHY_NOT_IDENTIFIED) return VARN_SUCCESS;
  VARN_STATUS status = VARN_ERR_PHY_ADDR_INVALID;
  // A nonzero nw_mng_if_sel names one fixed address and rules out the scan: 0x28 >> 3 gives
  // address 5. Zero means trying addresses 0 to 31 and taking the first that answers.
  if (hw->phy.nw_mng_if_sel != 0) {
    const std::uint32_t address = (hw->phy.nw_mng_if_sel >> kFixedPhyAddressShift) & kFixedPhyAddressMask;
    if (varn_probe_phy(hw, address)) status = VARN_SUCCESS;
  } else {
    for (std::uint32_t address = 0; address <= 31; ++address) {
      if (varn_probe_phy(hw, address)) {
        status = VARN_SUCCESS;
        break;
      }
    }
  }
  // On Mendo an unreadable PHY is not an error: the default ID is looked up in kIds, giving
  // VARN_PHY_COPPER at address 0.
  if (hw->phy.type == VARN_PHY_NOT_IDENTIFIED && hw->mac.type == VARN_MAC_MENDO) {
    varn_debug("%s: Unable to read PHY dev ID from HW, assuming default.\n", "varn_identify_phy_generic");
    hw->phy.id = kMendoDefaultPhyId;
    hw->phy.mdio_addr = 0;
    hw->phy.type = varn_get_phy_type_from_id(hw->phy.id);
    status = VARN_SUCCESS;
  }
  // A failed probe leaves the last address tried in mdio_addr, 31 after a full scan, so it is put
  // back to 0.
  if (status != VARN_SUCCESS) hw->phy.mdio_addr = 0;
  return status;
}

// Management firmware can hold a veto on PHY resets through bit 0 of this register. Sulvek returns
// before the register is read.
bool varn_check_reset_blocked(VARN_HW* hw) {
  if (hw->mac.type == VARN_MAC_SULVEK) return false;
  if ((varn_rd32(hw, kManc) & kMancVeto) == 0) return false;
  varn_debug("%s: MNG_VETO bit detected.\n", "varn_check_reset_blocked");
  return true;
}

// Success does not prove that a reset took place: with no PHY, an overheated PHY or a management
// veto, the function returns success and leaves the PHY untouched.
VARN_STATUS varn_reset_phy_generic(VARN_HW* hw) {
  varn_entering("varn_reset_phy_generic");
  VARN_STATUS status = VARN_SUCCESS;
  if (hw->phy.type == VARN_PHY_NOT_IDENTIFIED) status = varn_identify_phy(hw);
  if (status != VARN_SUCCESS || hw->phy.type == VARN_PHY_NONE) return status;
  // An overheated PHY is left as it is unless reset_when_hot is set. Without a check_overtemp
  // operation the temperature plays no part.
  if (!hw->phy.reset_when_hot && hw->phy.ops.check_overtemp != nullptr &&
      hw->phy.ops.check_overtemp(hw) == VARN_ERR_OVERTEMP)
    return status;
  if (varn_check_reset_blocked(hw)) return status;

  if (hw->phy.ops.write_reg == nullptr) return VARN_NOT_IMPLEMENTED;
  status = hw->phy.ops.write_reg(hw, kRegControl, kDevPhyXs, kControlSoftReset);
  if (status != VARN_SUCCESS) return status;
  // Done: bit 15 of 4.0 clear, or for the MendoEM external PHY either of
  // bits 1:0 of its reset-done register set (a PHY that never reports done
  // fails the reset whatever bit 15 of that register holds).
  bool done = false;
  // Waits before the first read and polls at most 30 times, 100 ms apart, so a stuck PHY costs
  // about 3 seconds. A failed register read ends the wait at once with that error.
  for (int i = 0; i < kResetPolls && !done; ++i) {
    varn_msec_delay(100);
    std::uint16_t value = 0;
    const bool external = hw->phy.type == VARN_PHY_EXTERNAL_COPPER;
    status = external ? ReadReg(hw, kRegExternalResetDone, kDevPmaPmd, &value) : ReadReg(hw, kRegControl, kDevPhyXs, &value);
    if (status != VARN_SUCCESS) return status;
    done = external ? (value & 0x3) != 0 : (value & kControlSoftReset) == 0;
    if (done) varn_usec_delay(2);
  }
  if (!done) {
    varn_debug("%s: PHY reset polling failed to complete.\n", "varn_reset_phy_generic");
    return VARN_ERR_RESET_FAILED;
  }
  return status;
}
